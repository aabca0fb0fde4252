/*
 * Starts this executable again as a child that runs only the tests matching a GoogleTest filter,
 * with the caller's variables laid over the inherited environment, and can wait for its exit
 * status.
 */
#include "support/ThisTestProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

pid_t startThisTestProgram(const std::string& test, const std::map<std::string, std::string>& env) {
    char self[4096];
    // readlink writes no terminator, so one byte is held back for the one added below; a length of
    // 0 or -1 means the path is unknown.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    // Everything the child needs is made before it exists: between fork and exec it only
    // opens, duplicates and executes.
    std::vector<std::string> variables;
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    for (char** e = environ; *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        const std::string name(*e, equals ? size_t(equals - *e) : std::strlen(*e));
        // An inherited variable that the map also names is dropped, so the child sees only the
        // map's value for it.
        if (!env.count(name)) variables.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self, filter.data(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
        }
        execve(self, argv, envp.data());
        // Only reached when execve fails; runThisTestProgram then sees exit status 127.
        _exit(127);
    }
    return child;
}

int runThisTestProgram(const std::string& test, const std::map<std::string, std::string>& env) {
    const pid_t child = startThisTestProgram(test, env);
    if (child <= 0) return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
