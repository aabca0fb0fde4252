#pragma once
// Messages of the streaming client to its host program: commands (stop playing, log out,
// other) and log messages (a JSON object whose member "message" is the text). The host
// installs one handler of each kind; a new one replaces the old. The root makes the centre
// when it starts and drops it when it stops.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "pl/JSONNode.h"
#include "pl/Singleton.h"

namespace pl {

class CommandMessage {
public:
    enum Command : int32_t { StopPlaying = 0, LogOut = 1, Other = 2 };
    explicit CommandMessage(int32_t command) : command_(command) {}
    int32_t getCommand() const { return command_; }

private:
    int32_t command_;
};

class LogMessage {
public:
    explicit LogMessage(JSONNode json) : json_(std::move(json)) {}
    const JSONNode& getJSON() const { return json_; }

private:
    JSONNode json_;
};

class MessageCenter {
public:
    using CommandHandler = std::function<void(const CommandMessage&)>;
    using LogHandler = std::function<void(const LogMessage&)>;

    static std::shared_ptr<MessageCenter> getInstance() { return Singleton<MessageCenter>::getInstance(); }

    void setCommandHandler(CommandHandler handler);
    void setLogHandler(LogHandler handler);
    // Hands a message to the installed handler (none: dropped). Any thread; the handler
    // runs on the calling thread, without the centre's lock.
    void post(const CommandMessage& message);
    void post(const LogMessage& message);

private:
    std::mutex mutex_;
    CommandHandler commandHandler_;
    LogHandler logHandler_;
};

}  // namespace pl
