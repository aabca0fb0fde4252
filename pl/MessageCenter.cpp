/*
 * Stores the host's two handlers under one mutex and passes each posted message to a copy of the
 * current one.
 */
#include "pl/MessageCenter.h"

namespace pl {

void MessageCenter::setCommandHandler(CommandHandler handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    commandHandler_ = std::move(handler);
}

void MessageCenter::setLogHandler(LogHandler handler) {
    std::lock_guard<std::mutex> hold(mutex_);
    logHandler_ = std::move(handler);
}

void MessageCenter::post(const CommandMessage& message) {
    CommandHandler handler;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Copied under the lock and called outside it, so a handler may post or replace handlers
        // without deadlocking.
        handler = commandHandler_;
    }
    if (handler) handler(message);
}

void MessageCenter::post(const LogMessage& message) {
    LogHandler handler;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        handler = logHandler_;
    }
    if (handler) handler(message);
}

}  // namespace pl
