#pragma once
// The streaming client's thread pool: four workers at normal priority take queued tasks in
// order and wait out each task's time themselves before running it (a waiting task occupies
// its worker). A task that throws is logged ("error: task failed '%s'") and its worker goes
// on. Destruction ends every wait at once, lets a running task finish, and drops the queue;
// tasks offered once destruction has begun are dropped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pl/Strategies.h"

namespace mv_pl {

class TaskStrategy : public pl::TaskStrategy {
public:
    static constexpr int kWorkers = 4;
    // Shorter delays than this run at once.
    static constexpr pl::time::Ticks kMinDelay{10000};

    TaskStrategy();
    ~TaskStrategy() override;
    TaskStrategy(const TaskStrategy&) = delete;
    TaskStrategy& operator=(const TaskStrategy&) = delete;

    void runNow(const Task& task) override;
    void runAsync(const Task& task) override;
    void runAt(const Task& task, pl::time::TimePoint when) override;
    void runAfter(const Task& task, pl::time::Ticks delay) override;
    void runEvery(const RepeatingTask& task, pl::time::Ticks period) override;

    // Timed waits the workers have begun (a wait of zero or less is not one).
    int64_t waitCount() const { return waits_.load(); }
    // True once destruction has begun.
    bool isStopping();

private:
    struct QueuedTask {
        Task task;
        RepeatingTask repeatingTask;
        pl::time::Ticks delay{0};
        pl::time::TimePoint when{};
        bool repeating = false;
        bool atTime = false;
    };
    class TSThread;

    void enqueue(QueuedTask task);
    bool popTask(QueuedTask& out);

    std::vector<std::unique_ptr<TSThread>> workers_;
    std::deque<QueuedTask> tasks_;
    std::mutex taskMutex_;
    std::condition_variable taskCondition_;
    bool stopping_ = false;  // guarded by taskMutex_
    std::atomic<int64_t> waits_{0};
};

}  // namespace mv_pl
