// The program as a child process of a test: its own home, runtime folder and
// installation copy, a private X server, its diagnostics log read from standard error.
// Once it has ended, the sanitizer output of a sanitized build's program in that log is
// passed on to the test's own standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

class AppProcess {
public:
    // env: variables set for the child on top of the test's own environment (an empty
    // value unsets one).
    AppProcess(const std::string& executable, const std::string& workingDirectory,
               const std::map<std::string, std::string>& env, const std::string& logPath);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    std::string log() const;
    // The log lines without the "-- zav: " prefix.
    std::vector<std::string> lines() const;
    bool waitForLog(const std::string& text, int timeoutMs) const;
    bool running();
    // For a failure message: how the program ended, or, while it runs, every thread's stack.
    std::string state();
    void signal(int number);
    // The exit status (-1 when it did not end in time, -2 killed by a signal).
    int waitExit(int timeoutMs);

private:
    void passOnSanitizerReports();

    int pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    bool reportsPassedOn_ = false;
    std::string logPath_;
};

// Position of the first line equal to (or starting with) the text, -1 when none.
int findLine(const std::vector<std::string>& lines, const std::string& text, int from = 0);
int countLines(const std::vector<std::string>& lines, const std::string& text);
