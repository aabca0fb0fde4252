#pragma once
// The three services the host program supplies to the streaming client: where content
// objects and media files are kept, how HTTP requests travel, and where tasks run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "pl/Content.h"
#include "pl/Http.h"
#include "pl/JSONNode.h"
#include "pl/PlError.h"
#include "pl/PlTime.h"

namespace pl {

class StorageStrategy {
public:
    // The area of a media file: 0 temporary (evicted when the area is full), else permanent.
    enum Permanence : int { Temporary = 0, Permanent = 1 };

    virtual ~StorageStrategy() = default;

    virtual void saveObject(const JSONNode& object) = 0;
    // Saves each object; one that fails is logged and skipped, the others are kept. The
    // base saves them one by one; a cache may save them together.
    virtual void saveObjects(const std::list<JSONNode>& objects);
    virtual std::list<JSONNode> findObjects(Object::Type type, const std::string& column, const int64_t& value) = 0;
    // The first <limit> objects of findObjects, in its order. The base reads them all and keeps
    // those; a cache may read no further.
    virtual std::list<JSONNode> findFirstObjects(Object::Type type, const std::string& column, const int64_t& value,
                                                 size_t limit);
    virtual std::list<JSONNode> searchObjects(Object::Type type, const std::string& column,
                                              const std::string& pattern) = 0;
    virtual JSONNode fetchObject(Object::Type type, int64_t id) = 0;
    virtual void removeObject(Object::Type type, const JSONNode& object) = 0;
    virtual void removeObjectById(Object::Type type, int64_t id) = 0;

    virtual std::shared_ptr<std::istream> _openStream(const std::string& name, Permanence permanence) = 0;
    virtual std::shared_ptr<std::iostream> _createStream(const std::string& name, Permanence permanence) = 0;
    virtual void _removeStream(const std::string& name, Permanence permanence) = 0;

    // A media file being written (a download): nothing registers it and no _openStream
    // finds it until commit; dropped without a commit, it is deleted.
    class PartialStream {
    public:
        virtual ~PartialStream() = default;
        virtual std::ostream& stream() = 0;
        // Makes what was written the media file <name> of its area and registers it,
        // replacing an earlier one. Raises storage::StorageError when it cannot (nothing is
        // registered then).
        virtual void commit() = 0;
    };
    // The base keeps the bytes in memory and commits them through _createStream; a cache
    // on disk writes them to a private file instead.
    virtual std::unique_ptr<PartialStream> _createPartialStream(const std::string& name, Permanence permanence);

    // Between these (they nest), _openStream may keep the access dates it records and write
    // them together when the last batch ends: a locker synchronisation opens every stored
    // song. The base records nothing.
    virtual void _beginAccessBatch() {}
    virtual void _endAccessBatch() {}

    // Removes the cached songs that no locker and no playlist lists and that are not among
    // <inUse> (what the decks hold), with what only they use; how many went. The base keeps
    // them all.
    virtual size_t _removeUnusedSongs(const std::vector<int64_t>& /*inUse*/) { return 0; }

    // The bytes free on the disk that holds the area (UINT64_MAX: not known, as in the base).
    virtual uint64_t _freeBytes(Permanence) { return UINT64_MAX; }
    // Removes the least recently used files of the temporary area until its disk has <wanted>
    // bytes free or the area is empty; the bytes then free. The base removes nothing.
    virtual uint64_t _makeTemporaryRoom(uint64_t /*wanted*/) { return _freeBytes(Temporary); }
};

// What a listener for service messages asks for, and one message.
struct MessageRequest {
    std::string channel;
};
struct Message {
    std::string channel;
    std::string text;
};

class NetworkStrategy {
public:
    using ResponseFunction = std::function<void(const http::Response&)>;
    using StreamFunction = std::function<void(const http::StreamResponse&)>;
    using ErrorFunction = std::function<void(const Error&)>;
    using MessageFunction = std::function<bool(const Message&)>;

    virtual ~NetworkStrategy() = default;
    // Exactly one of the two functions is called later, on a thread of the strategy.
    virtual void send(const http::Request& request, const ResponseFunction& onResponse,
                      const ErrorFunction& onError) = 0;
    virtual void sendForStream(const http::Request& request, const StreamFunction& onStream,
                               const ErrorFunction& onError) = 0;
    // A header sent with every later request unless the request sets the same name.
    virtual void setHeader(const std::string& name, const std::string& value) = 0;
    // Service messages; the base delivers none.
    virtual void listen(const MessageRequest&, const MessageFunction&, const ErrorFunction&) {}
};

class TaskStrategy {
public:
    using Task = std::function<void()>;
    using RepeatingTask = std::function<bool()>;

    virtual ~TaskStrategy() = default;
    virtual void runNow(const Task& task) = 0;
    virtual void runAsync(const Task& task) = 0;
    virtual void runAt(const Task& task, time::TimePoint when) = 0;
    virtual void runAfter(const Task& task, time::Ticks delay) = 0;
    // Calls the task once a period, the first time one period after it is taken, while it
    // returns true.
    virtual void runEvery(const RepeatingTask& task, time::Ticks period) = 0;
};

}  // namespace pl
