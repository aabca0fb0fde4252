/*
 * Runs the streaming client's tasks on a fixed set of worker threads that share one queue. Each
 * offer fills a QueuedTask and appends it under taskMutex_. An idle worker takes the front task in
 * popTask, sleeps out its delay or time on its own condition variable, then runs it. A repeating
 * task keeps its worker until it returns false or a stop is requested. Stopping takes two flags:
 * stopping_ in the strategy, which closes the queue, and each worker's stop_, which ends its loop
 * and skips tasks not yet begun.
 */
#include "brightcrate/PlTaskStrategy.h"

#include <chrono>
#include <exception>

#include "common/MvLog.h"

namespace mv_pl {

// One worker: its thread starts in the constructor and loops in run until popTask fails or stop_
// is set; the destructor wakes any timed wait and joins.
class TaskStrategy::TSThread {
public:
    TSThread(int index, TaskStrategy* owner) : index_(index), owner_(owner), thread_([this] { run(); }) {}
    ~TSThread() {
        // Without the wake a worker in a long timed wait would hold up the join until its
        // deadline.
        requestStop();
        if (thread_.joinable()) thread_.join();
    }
    TSThread(const TSThread&) = delete;
    TSThread& operator=(const TSThread&) = delete;

    // Sets the stop flag and ends a timed wait early.
    void requestStop() {
        stop_.store(true);
        {
            std::lock_guard<std::mutex> hold(wakeMutex_);
            woken_ = true;
        }
        wakeCondition_.notify_all();
    }
    // Unlike requestStop this leaves a running timed wait alone; it only makes the worker skip the
    // task when the wait ends.
    void setStopFlag() { stop_.store(true); }

private:
    void run();
    void runTask(QueuedTask& task);
    void sleepFor(pl::time::Ticks duration);
    void sleepUntil(pl::time::TimePoint when) {
        // The wall-clock gap is turned into a length once and waited on the steady clock, so a
        // later change of the system time does not move the run. Example: a time 2 s ahead is a 2
        // s wait; a past time gives a negative length and runs at once.
        sleepFor(std::chrono::duration_cast<pl::time::Ticks>(when - std::chrono::system_clock::now()));
    }

    int index_;
    std::atomic<bool> stop_{false};
    std::condition_variable wakeCondition_;
    std::mutex wakeMutex_;
    bool woken_ = false;  // guarded by wakeMutex_
    TaskStrategy* owner_;
    std::thread thread_;  // last: starts once the rest is set up
};

void TaskStrategy::TSThread::sleepFor(pl::time::Ticks duration) {
    // Only a positive wait is counted in waits_.
    if (duration <= pl::time::Ticks::zero()) return;
    owner_->waits_.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock<std::mutex> hold(wakeMutex_);
    // woken_ is never set back to false, so once requestStop has run every later wait of this
    // worker returns at once.
    wakeCondition_.wait_until(hold, deadline, [this] { return woken_; });
}

void TaskStrategy::TSThread::runTask(QueuedTask& task) {
    // A repeating task first waits one period, then calls the function; a false return or a stop
    // ends it. With a period of zero or less the calls follow one another without a wait.
    if (task.repeating) {
        for (;;) {
            sleepFor(task.delay);
            if (stop_.load() || !task.repeatingTask()) return;
        }
    }
    if (task.atTime)
        sleepUntil(task.when);
    else if (task.delay >= kMinDelay)
        sleepFor(task.delay);
    // A stop that came during the wait drops the task instead of running it.
    if (!stop_.load()) task.task();
}

void TaskStrategy::TSThread::run() {
    while (!stop_.load()) {
        QueuedTask task;
        // The second stop check keeps a worker that was set to stop from starting a task it has
        // just taken.
        if (!owner_->popTask(task) || stop_.load()) return;
        try {
            runTask(task);
        } catch (const pl::Error& e) {
            debugLog("error: task failed '%s'", e.toString().c_str());
        } catch (const std::exception& e) {
            debugLog("error: task failed '%s'", e.what());
        } catch (...) {
            debugLog("error: task failed '%s'", "unknown exception");
        }
    }
}

TaskStrategy::TaskStrategy() {
    // Each TSThread starts its thread on construction, so the workers are already taking tasks
    // when this constructor returns.
    workers_.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) workers_.push_back(std::make_unique<TSThread>(i, this));
}

TaskStrategy::~TaskStrategy() {
    {
        std::lock_guard<std::mutex> hold(taskMutex_);
        // Set under the lock so that enqueue and popTask see it together: no task is queued after
        // this point and every waiting popTask returns false.
        stopping_ = true;
    }
    // Every flag is set before the first join, so a worker whose wait ends while an earlier one is
    // being joined skips its task.
    for (auto& worker : workers_) worker->setStopFlag();
    taskCondition_.notify_all();
    // Each reset runs ~TSThread: a wake of the timed wait and then a join, one worker at a time.
    for (auto& worker : workers_) worker.reset();
    workers_.clear();
    std::deque<QueuedTask> dropped;
    // The hold is declared after dropped, so it is released first and the dropped tasks' functions
    // are destroyed with taskMutex_ free.
    std::lock_guard<std::mutex> hold(taskMutex_);
    dropped.swap(tasks_);
}

bool TaskStrategy::isStopping() {
    std::lock_guard<std::mutex> hold(taskMutex_);
    return stopping_;
}

// Runs on the caller's thread before returning; the queue and the workers are not involved.
void TaskStrategy::runNow(const Task& task) { task(); }

void TaskStrategy::runAsync(const Task& task) {
    QueuedTask queued;
    queued.task = task;
    enqueue(std::move(queued));
}

void TaskStrategy::runAt(const Task& task, pl::time::TimePoint when) {
    QueuedTask queued;
    queued.task = task;
    queued.when = when;
    queued.atTime = true;
    enqueue(std::move(queued));
}

void TaskStrategy::runAfter(const Task& task, pl::time::Ticks delay) {
    QueuedTask queued;
    queued.task = task;
    queued.delay = delay;
    enqueue(std::move(queued));
}

void TaskStrategy::runEvery(const RepeatingTask& task, pl::time::Ticks period) {
    QueuedTask queued;
    queued.repeatingTask = task;
    queued.delay = period;
    queued.repeating = true;
    enqueue(std::move(queued));
}

void TaskStrategy::enqueue(QueuedTask task) {
    {
        std::lock_guard<std::mutex> hold(taskMutex_);
        // Offers after destruction began are dropped without any notice to the caller.
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    // Notified after unlocking; if all workers are busy the task stays queued until one returns to
    // popTask.
    taskCondition_.notify_one();
}

bool TaskStrategy::popTask(QueuedTask& out) {
    std::unique_lock<std::mutex> hold(taskMutex_);
    // The loop handles spurious wakeups; once stopping_ is set it returns false even when tasks
    // are still queued.
    while (!stopping_) {
        if (!tasks_.empty()) {
            out = std::move(tasks_.front());
            tasks_.pop_front();
            return true;
        }
        taskCondition_.wait(hold);
    }
    return false;
}

}  // namespace mv_pl
