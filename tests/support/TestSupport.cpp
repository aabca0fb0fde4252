/*
 * Helpers for tests, each undoing its effect when it goes. LogCapture registers itself as the
 * debug log sink on construction and records each line together with whether the constructing
 * thread logged it, under a mutex because the sink may run on any thread. TempDir, ScopedEnv,
 * ScopedLocale and HiddenAlsa restore or remove what they changed in their destructors.
 * ScopedLocale builds its locale with localedef into one temporary folder for the whole process,
 * remembers per name whether that worked, and points LOCPATH and LC_ALL at it.
 */
#include "support/TestSupport.h"

#include "common/MvLog.h"

#include <clocale>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

LogCapture::LogCapture() : owner_(std::this_thread::get_id()) { setDebugLogSink(&LogCapture::sink, this); }
// The replacement returns once no thread is inside this capture's sink any more.
LogCapture::~LogCapture() { setDebugLogSink(nullptr, nullptr); }

void LogCapture::sink(const char* line, int length, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::string s(line, size_t(length));
    // rfind with position 0 only matches at the start, so the prefix is removed only when the line
    // begins with it.
    if (s.rfind("-- zav: ", 0) == 0) s.erase(0, 8);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // The thread is checked before taking the lock; the flag is stored at the same index as its
    // line.
    const bool own = std::this_thread::get_id() == self->owner_;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(std::move(s));
    // own_ runs parallel to lines_, so ownLines() can pair them by index; clear() empties both to
    // keep them aligned.
    self->own_.push_back(own);
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::ownLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> own;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (own_[i]) own.push_back(lines_[i]);
    return own;
}

bool LogCapture::contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& l : lines_)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    own_.clear();
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qova-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so tmpl holds the created path
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, since later environment changes may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    // A variable that did not exist before is unset again rather than left empty.
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

namespace {

// The folder of generated locales, made once per process and kept until its end.
const std::string& localeFolder() {
    // The pointer is never deleted, so the folder survives static destruction at exit.
    static TempDir* folder = new TempDir;
    return folder->path();
}

bool generateLocale(const std::string& name) {
    static std::mutex mutex;
    // Failures are cached as well as successes, so localedef runs at most once per name.
    static std::map<std::string, bool> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    // "de_DE.UTF-8" gives input de_DE and charmap UTF-8; "de_DE" without a dot gives de_DE with
    // UTF-8.
    const size_t dot = name.find('.');
    const std::string source = name.substr(0, dot);
    const std::string charmap = dot == std::string::npos ? "UTF-8" : name.substr(dot + 1);
    const std::string command = "localedef -i " + source + " -f " + charmap + " '" + localeFolder() + "/" + name +
                                "' >/dev/null 2>&1";
    int rc = std::system(command.c_str());
    // localedef reports warnings with exit code 1 while still writing the locale.
    bool ok = (rc == 0 || rc == 256) && std::filesystem::exists(localeFolder() + "/" + name);
    made[name] = ok;
    return ok;
}

}  // namespace

ScopedLocale::ScopedLocale(const char* name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    oldLocale_ = old ? old : "C";
    // On failure ok_ stays false and the environment is untouched; the destructor still sets
    // oldLocale_ back.
    if (!generateLocale(name)) return;
    // LOCPATH is set before setlocale so the C library looks for the locale in the private folder.
    locPath_.emplace("LOCPATH", localeFolder().c_str());
    lcAll_.emplace("LC_ALL", name);
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() {
    std::setlocale(LC_ALL, oldLocale_.c_str());
    lcAll_.reset();
    locPath_.reset();
}

HiddenAlsa::HiddenAlsa() {
    // The file exists before ALSA_CONFIG_PATH points at it.
    writeFileBytes(dir_.file("empty.conf"), "\n");
    env_.emplace("ALSA_CONFIG_PATH", dir_.file("empty.conf").c_str());
}
