/*
 * Runs posted tasks one at a time, in posting order, on a single background worker that starts on
 * the first post. All state sits in one Tasks object under a single mutex. One condition variable
 * wakes both the worker and the waiters. Holding pauses dispatch without dropping tasks. Stopping
 * drains the queue and joins the worker, after which posts run inline on the caller. A restart
 * allows queuing again once a stop has finished, and the next post starts a new worker.
 */
#include "main_dj/MvShellTasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Never destroyed: a worker a test process never stopped may still wait on it at exit.
struct Tasks {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::thread* worker = nullptr;
    bool stopping = false;
    bool stopped = false;
    bool held = false;
    bool running = false;  // a task runs now
};

Tasks& tasks() {
    static Tasks* t = new Tasks;
    return *t;
}

void runTasks() {
    Tasks& t = tasks();
    std::unique_lock<std::mutex> lock(t.mutex);
    for (;;) {
        // Wakes for work only when not held; when stopping, it waits until the queue drains.
        // stopShellTasks clears held, so queued tasks still run.
        t.changed.wait(lock, [&] { return (!t.queue.empty() && !t.held) || (t.stopping && t.queue.empty()); });
        if (t.queue.empty()) return;  // stopping, nothing left
        std::function<void()> task = std::move(t.queue.front());
        t.queue.pop_front();
        // Kept true while a task runs outside the lock, so waitForShellTasks cannot return
        // mid-task.
        t.running = true;
        lock.unlock();
        task();
        lock.lock();
        t.running = false;
        t.changed.notify_all();
    }
}

}  // namespace

void postShellTask(std::function<void()> task) {
    if (!task) return;
    Tasks& t = tasks();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.stopping) {
            if (!t.worker) t.worker = new std::thread(&runTasks);
            t.queue.push_back(std::move(task));
            t.changed.notify_all();
            return;
        }
    }
    // Once stopping has begun, the task runs synchronously on the posting thread.
    task();
}

void stopShellTasks() {
    Tasks& t = tasks();
    std::thread* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        // A second stop returns at once, even while the first is still joining.
        if (t.stopping) return;
        t.stopping = true;
        t.held = false;
        worker = t.worker;
        t.worker = nullptr;
        t.changed.notify_all();
    }
    if (worker) {
        worker->join();
        delete worker;
    }
    std::lock_guard<std::mutex> lock(t.mutex);
    // Marks the join done; only now can restartShellTasks reopen the queue.
    t.stopped = true;
}

void waitForShellTasks() {
    Tasks& t = tasks();
    std::unique_lock<std::mutex> lock(t.mutex);
    t.changed.wait(lock, [&] { return t.queue.empty() && !t.running; });
}

void holdShellTasks(bool held) {
    Tasks& t = tasks();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.held = held;
    t.changed.notify_all();
}

void restartShellTasks() {
    Tasks& t = tasks();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A stop still joining its worker is left to end.
    if (!t.stopped) return;
    t.stopping = false;
    t.stopped = false;
}
