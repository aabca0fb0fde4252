// Helpers shared by the tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Captures every debugLog line while it lives (lines without prefix and line feed).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    // Every line, of whatever thread.
    std::vector<std::string> lines();
    // The lines logged on the thread that made the capture: what the test's own calls
    // logged, without the lines of the threads its fixture started (a library reader,
    // a worker), which may log at any moment. A test that checks the whole log of its
    // calls (these lines and no others) looks at these.
    std::vector<std::string> ownLines();
    bool contains(const std::string& text);
    void clear();

private:
    static void sink(const char* line, int length, void* user);
    std::mutex mutex_;
    std::thread::id owner_;
    std::vector<std::string> lines_;
    std::vector<bool> own_;  // per line: logged on the owner's thread
};

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);

// Sets an environment variable (null: unsets it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Hides the ALSA devices for the life of the object (an empty ALSA configuration), so
// a JACK server started by the test is the program's device 0.
class HiddenAlsa {
public:
    HiddenAlsa();

private:
    TempDir dir_;
    std::optional<ScopedEnv> env_;
};

// Switches the process locale (LC_ALL, and the environment's LC_ALL) to a locale that
// is generated on first use with localedef into a private folder ("de_DE.UTF-8",
// "en_US.UTF-8"); everything is restored when the object goes. ok() is false when the
// locale could not be made (the caller skips).
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    std::string oldLocale_;
    std::optional<ScopedEnv> locPath_;
    std::optional<ScopedEnv> lcAll_;
};

