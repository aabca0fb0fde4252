/*
 * Writes a file through a temporary sibling that commit renames over the target. The stream's
 * Buffer gathers output in 64 KiB and writes it to the temporary file's descriptor, keeping the
 * first write error as a sticky error_. commit turns any stream failure or error_ into a failed
 * save that removes the temporary file. Temporary names carry the process id and a per-process
 * counter. Before the first save in a folder, cleanFolderOnce removes such files whose process no
 * longer exists. Calls go open, output, then commit or discard; the destructor discards an
 * unfinished file.
 */
#include "common/MvSafeFileWriter.h"

#include "common/MvLog.h"
#include "common/MvString.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> g_tempCounter{0};

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id of one of our temporary files (".<name>.tmp<pid>-<n>"), or 0.
long tempFileOwner(const char* entry) {
    // Example: ".config.xml.tmp1234-7" gives 1234. A name without the leading dot, without digits
    // before the '-', or with anything after the counter gives 0.
    if (entry[0] != '.') return 0;
    const char* tmp = std::strstr(entry, ".tmp");
    const char* last = nullptr;
    for (; tmp; tmp = std::strstr(tmp + 1, ".tmp")) last = tmp;  // the suffix is the last ".tmp"
    // last == entry means the name begins with ".tmp", so there is no name part before the suffix.
    if (!last || last == entry) return 0;
    const char* p = last + 4;
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-') return 0;
    const char* counter = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    return (p != counter && *p == 0) ? pid : 0;
}

// kill with signal 0 only tests whether the process exists. Only ESRCH counts as gone; EPERM means
// it exists under another user, and its file is kept.
bool processIsGone(long pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Once per folder and process, before the first file is written there.
void cleanFolderOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first caller for a folder gets past here. The scan itself runs outside the
        // mutex.
        if (!cleaned.insert(folder).second) return;
    }
    MvSafeFileWriter::removeStaleTemporaryFiles(folder);
}

void syncFolder(const std::string& folder) {
    // fsync on the folder makes the rename itself durable, not only the file's content.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);  // best effort: the rename itself has already happened
    ::close(dfd);
}

}  // namespace

// ---- Buffer ---------------------------------------------------------------------------

MvSafeFileWriter::Buffer::Buffer() { setp(data_, data_ + sizeof(data_)); }

// Resets error_ and empties the buffer; commit and closeAndRemove call it with -1 to detach.
void MvSafeFileWriter::Buffer::attach(int fd) {
    fd_ = fd;
    error_ = 0;
    setp(data_, data_ + sizeof(data_));
}

bool MvSafeFileWriter::Buffer::writeAll(const char* data, size_t size) {
    // error_ is sticky: after the first failure nothing more is written.
    if (error_) return false;
    if (fd_ < 0) {
        error_ = EBADF;
        return false;
    }
    // Loops over partial writes and retries interrupted ones; a write that returns 0 is treated as
    // EIO so the loop cannot spin.
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        if (n == 0) {
            error_ = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool MvSafeFileWriter::Buffer::drain() {
    size_t n = size_t(pptr() - pbase());
    // The buffer is emptied before writing, so after a failure the bytes are dropped and only
    // error_ records it.
    setp(data_, data_ + sizeof(data_));
    return n == 0 || writeAll(data_, n);
}

MvSafeFileWriter::Buffer::int_type MvSafeFileWriter::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An eof argument only asks for a flush, which drain has already done.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize MvSafeFileWriter::Buffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    std::streamsize room = epptr() - pptr();
    if (n <= room) {
        std::memcpy(pptr(), s, size_t(n));
        pbump(int(n));
        return n;
    }
    if (!drain()) return 0;
    // Example: with 100 bytes buffered, a 70000-byte block first drains those 100 bytes and then
    // goes straight to the file. A 30000-byte block would be copied into the now empty buffer.
    if (n >= std::streamsize(sizeof(data_))) return writeAll(s, size_t(n)) ? n : 0;
    std::memcpy(pptr(), s, size_t(n));
    pbump(int(n));
    return n;
}

int MvSafeFileWriter::Buffer::sync() { return drain() ? 0 : -1; }

// ---- MvSafeFileWriter -------------------------------------------------------------------

int MvSafeFileWriter::removeStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(dir)) {
        const long pid = tempFileOwner(e->d_name);
        if (!processIsGone(pid)) continue;
        const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + e->d_name;
        struct stat st {};
        // lstat with the regular-file test means links and folders with a matching name are never
        // unlinked.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            debugLog("removed the temporary file '%s' of an interrupted save", path.c_str());
            ++removed;
        }
    }
    ::closedir(dir);
    return removed;
}

MvSafeFileWriter::MvSafeFileWriter() : std::ostream(nullptr) { rdbuf(&buffer_); }

MvSafeFileWriter::~MvSafeFileWriter() {
    if (fd_ >= 0) {
        debugLog("discarding unfinished file '%s'", target_.c_str());
        closeAndRemove();
    }
}

bool MvSafeFileWriter::open(const MvString& path) { return open(path.toStdString()); }

bool MvSafeFileWriter::open(const std::string& utf8Path) {
    if (fd_ >= 0 || utf8Path.empty()) {
        setstate(std::ios::failbit);
        return false;
    }
    std::string target = utf8Path;

    // Write through a symbolic link to its destination instead of replacing the link.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // If realpath fails, the link's own path stays the target.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // stat follows links, so a dangling link or a folder as destination ends here.
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        debugLog("error: '%s' is not a plain file", target.c_str());
        setstate(std::ios::failbit);
        return false;
    }

    std::string folder = folderOf(target);
    std::string name = nameOf(target);
    cleanFolderOnce(folder);
    // The suffix adds a dot, ".tmp", the pid, a '-' and the counter, so 180 bytes leave room for
    // them.
    if (name.size() > 180) name.resize(180);  // leave room for the suffix within NAME_MAX
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + name + ".tmp" + std::to_string(::getpid()) + "-" +
               std::to_string(g_tempCounter.fetch_add(1));
        // O_EXCL never opens an existing file. On EEXIST the next counter value is tried, up to
        // 100 times; any other error stops at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        debugLog("error: can not create '%s': %s", temp.c_str(), std::strerror(errno));
        setstate(std::ios::failbit);
        return false;
    }
    // Only when replacing a file: a new file keeps 0666 as reduced by the process umask.
    if (exists) ::fchmod(fd, st.st_mode & 07777);

    fd_ = fd;
    target_ = target;
    temp_ = temp;
    buffer_.attach(fd);
    // Clears any fail state left by an earlier failed open, commit or discard of this stream.
    clear();
    return true;
}

bool MvSafeFileWriter::restrictToOwner() {
    if (fd_ < 0) return false;
    return ::fchmod(fd_, S_IRUSR | S_IWUSR) == 0;
}

void MvSafeFileWriter::closeAndRemove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.attach(-1);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    target_.clear();
}

void MvSafeFileWriter::discard() {
    closeAndRemove();
    setstate(std::ios::failbit);
}

bool MvSafeFileWriter::commit() {
    if (fd_ < 0) {
        setstate(std::ios::failbit);
        return false;
    }
    int err = 0;
    // pubsync writes the buffered rest; a failure there sets badbit, which fail() below also
    // reports.
    if (!bad() && rdbuf()->pubsync() != 0) setstate(std::ios::badbit);
    if (fail()) err = buffer_.error() ? buffer_.error() : EIO;
    if (!err && ::fsync(fd_) != 0) err = errno;
    int fd = fd_;
    // fd_ is cleared before close, so closeAndRemove on an error path does not close the
    // descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0 && !err) err = errno;
    // The rename runs only after the content is synced and closed without error, so the target is
    // never replaced by a partial file.
    if (!err && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;

    if (err) {
        debugLog("error writing '%s': %s", target_.c_str(), std::strerror(err));
        closeAndRemove();
        setstate(std::ios::badbit);
        return false;
    }
    syncFolder(folderOf(target_));
    // temp_ is emptied because the temporary name is now the target, and later cleanup must not
    // unlink it.
    temp_.clear();
    target_.clear();
    buffer_.attach(-1);
    return true;
}
