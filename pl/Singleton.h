#pragma once
// One process-wide instance of T, made with create() and reached with getInstance().
#include <memory>
#include <mutex>
#include <utility>

#include "pl/PlError.h"

namespace pl {

template <typename T>
class Singleton {
public:
    // Makes the instance (replacing an earlier one) and returns it.
    template <typename... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto made = std::make_shared<T>(std::forward<Args>(args)...);
        std::lock_guard<std::mutex> hold(mutex());
        slot() = made;
        return made;
    }
    static std::shared_ptr<T> getInstance() {
        std::lock_guard<std::mutex> hold(mutex());
        if (!slot())
            PL_THROW(SingletonError, 1, "No singleton instance created yet.", "pl::Singleton::getInstance");
        return slot();
    }
    static bool exists() {
        std::lock_guard<std::mutex> hold(mutex());
        return slot() != nullptr;
    }
    static void destroy() {
        std::shared_ptr<T> old;
        std::lock_guard<std::mutex> hold(mutex());
        old.swap(slot());
    }

private:
    static std::shared_ptr<T>& slot() {
        static std::shared_ptr<T> instance;
        return instance;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
};

}  // namespace pl
