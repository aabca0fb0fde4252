// This test program started again as a child for one of its tests, as tests do that need a
// fresh process (settings read once at start-up, a process killed at a random moment).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

// Starts this test program again to run the test named (a --gtest_filter pattern), with
// the variables given set in its environment. Its GoogleTest output goes to /dev/null; its
// standard error is this process's own, so that what a sanitized build's runtime prints
// there (a race, a memory error, a leak at the exit) reaches whoever runs this test, as
// this process's own reports do. Returns the child's process id, -1 when it could not
// start.
pid_t startThisTestProgram(const std::string& test, const std::map<std::string, std::string>& env);

// Starts it as above and waits for it: its exit status, -1 when it could not start or
// ended by a signal.
int runThisTestProgram(const std::string& test, const std::map<std::string, std::string>& env);
