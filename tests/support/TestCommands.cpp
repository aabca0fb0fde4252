/*
 * Runs shell command lines through popen, discarding standard error and collecting standard output
 * and the exit status; makeFixture accepts a fixture only when its command exits 0 and leaves a
 * non-empty file.
 */
#include "support/TestCommands.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

CommandResult runCommand(const std::string& commandLine) {
    CommandResult r;
    std::string full = commandLine + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    // A command that ended by a signal reports -1, the same as one that could not start.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool makeFixture(const std::string& commandLine, const std::string& expectedFile) {
    if (runCommand(commandLine).status != 0) return false;
    struct stat st;
    return stat(expectedFile.c_str(), &st) == 0 && st.st_size > 0;
}
