// Running the command-line tools that make fixtures and read our files back.
#pragma once

#include <string>

struct CommandResult {
    int status = -1;     // exit status, -1 when the command could not run
    std::string output;  // standard output (standard error is discarded)
};

// Runs a shell command line; arguments must already be quoted with shellQuote.
CommandResult runCommand(const std::string& commandLine);
std::string shellQuote(const std::string& text);
// Runs a fixture-making command and reports whether it succeeded and made the file.
bool makeFixture(const std::string& commandLine, const std::string& expectedFile);
