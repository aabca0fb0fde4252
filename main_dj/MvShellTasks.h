// Blocking work that handlers and the per-frame tick hand off, so that no drawing and no
// GUI event waits for a disk or a decoder: finishing a sampler recording (the file is
// written and decoded), the first run's samples. One worker thread runs the tasks one at
// a time in the order they came; a task hands its result back through the thread-safe
// node setters and engine calls it makes.
//
// Threads: post from any thread; stop on the GUI thread (shutdown, before the engine
// objects the tasks use go).
#pragma once

#include <functional>

// Queues the task; the worker starts with the first one. After stopShellTasks the task
// runs on the caller's thread (nothing is lost at the end of the run).
void postShellTask(std::function<void()> task);
// Runs every queued task to its end and stops the worker. Safe to call twice.
void stopShellTasks();
// Tests: waits until every task posted so far has run.
void waitForShellTasks();
// Tests: while held, queued tasks wait (to see what a caller does before its task ran).
void holdShellTasks(bool held);
// Tests: after a program's shutdown in the test process stopped the worker, the next task
// starts a new one again (the tests after it hand their tasks off as the program does).
void restartShellTasks();
