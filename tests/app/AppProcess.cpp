#include "app/AppProcess.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

AppProcess::AppProcess(const std::string& executable, const std::string& workingDirectory,
                       const std::map<std::string, std::string>& env, const std::string& logPath)
    : logPath_(logPath) {
    // Emptied before the child exists, so that no read of the log can still see a
    // previous run's lines (the same log may serve several runs).
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        const int devnull = open("/dev/null", O_RDWR);
        if (log >= 0) dup2(log, 2);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
        }
        execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (log >= 0) close(log);
}

AppProcess::~AppProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
    }
    passOnSanitizerReports();
}

// The program's standard error goes to a log of the test's own, which nobody but the test
// reads. What a sanitized build's runtime printed there (a race, a memory error, a leak at
// the exit, a fatal stop) belongs to the test's run: once the program has ended, the log is
// copied to the test's own standard error, where whoever runs the test (the sanitizer
// runner) reads and judges it as the test program's own reports.
void AppProcess::passOnSanitizerReports() {
    if (pid_ <= 0 || !exited_ || reportsPassedOn_) return;
    reportsPassedOn_ = true;
    const std::string text = log();
    if (text.find("Sanitizer") == std::string::npos && text.find(": runtime error: ") == std::string::npos) return;
    std::fprintf(stderr, "---- the standard error of the program (process %d, %s) ----\n", pid_, logPath_.c_str());
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stderr);
    std::fprintf(stderr, "---- end of the standard error of process %d ----\n", pid_);
    std::fflush(stderr);
}

std::string AppProcess::log() const { return readFileBytes(logPath_); }

std::vector<std::string> AppProcess::lines() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    const std::string prefix = "-- zav: ";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

bool AppProcess::waitForLog(const std::string& text, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log().find(text) != std::string::npos;
}

bool AppProcess::running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        passOnSanitizerReports();
        return false;
    }
    return true;
}

std::string AppProcess::state() {
    if (pid_ <= 0) return "not started";
    if (!running()) {
        if (WIFSIGNALED(status_)) return "ended by signal " + std::to_string(WTERMSIG(status_));
        return "ended with status " + std::to_string(WIFEXITED(status_) ? WEXITSTATUS(status_) : -1);
    }
    FILE* out = popen(("gdb -p " + std::to_string(pid_) +
                       " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'")
                          .c_str(),
                      "r");
    std::string stacks = "still running; its threads:\n";
    if (!out) return stacks + "(gdb could not be started)";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) stacks.append(buffer, n);
    pclose(out);
    return stacks;
}

void AppProcess::signal(int number) {
    if (pid_ > 0 && !exited_) kill(pid_, number);
}

int AppProcess::waitExit(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -2;
}

int findLine(const std::vector<std::string>& lines, const std::string& text, int from) {
    for (int i = from < 0 ? 0 : from; i < int(lines.size()); ++i)
        if (lines[size_t(i)].compare(0, text.size(), text) == 0) return i;
    return -1;
}

int countLines(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& line : lines) n += line == text ? 1 : 0;
    return n;
}
