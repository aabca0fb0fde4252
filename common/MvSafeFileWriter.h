// MvSafeFileWriter: writes a file so that a failure never costs the old one.
//
// The content goes to a temporary file in the target's folder. commit() flushes it,
// checks that every byte reached the disk (fsync) and only then renames it over the
// target, so readers see either the whole old file or the whole new one. A full disk,
// a write error or a crash before commit leaves the old file as it was; the failure
// is reported by commit() and logged.
//
//     MvSafeFileWriter out;
//     if (!out.open(path)) return false;
//     out << "text " << 42 << '\n';
//     return out.commit();            // false: the old file is untouched
//
// An object destroyed without commit() throws its temporary file away; one left by a
// process that was killed while saving is removed by the next process that saves in
// that folder.
// XML files are written through writeXMLHeader() (common/MvXml.h), which opens the
// writer and sets the number format.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

class MvString;

class MvSafeFileWriter : public std::ostream {
public:
    MvSafeFileWriter();
    ~MvSafeFileWriter() override;
    MvSafeFileWriter(const MvSafeFileWriter&) = delete;
    MvSafeFileWriter& operator=(const MvSafeFileWriter&) = delete;

    // Creates the temporary file next to the target (the folder must exist) and clears
    // the stream state. A symbolic link as target is kept: its destination is replaced.
    // The new file gets the permission bits of the file it replaces, or the default
    // ones for a new file. False (and the fail state) when the temporary file cannot
    // be created or a file is already open.
    bool open(const MvString& path);
    bool open(const std::string& utf8Path);
    bool open(const char* utf8Path) { return open(std::string(utf8Path ? utf8Path : "")); }
    bool isOpen() const { return fd_ >= 0; }
    // Narrows the file being written to read and write by its owner only (for files
    // holding secrets), whatever the file it replaces allowed. False when nothing is open.
    bool restrictToOwner();

    // Flushes, syncs and closes the temporary file and renames it over the target.
    // False when anything failed on the way (the stream's fail state included); then the
    // temporary file is removed and the target is what it was before open().
    bool commit();
    // Throws the temporary file away; the target stays as it was.
    void discard();

    // The path being written (UTF-8), empty when nothing is open.
    const std::string& targetPath() const { return target_; }

    // Removes the temporary files (".<name>.tmp<pid>-<n>") that saves of processes
    // which no longer run left in the folder when they were killed; returns how many.
    // open() does this once per folder and process before the first file it writes
    // there, so every folder the program saves to is cleaned.
    static int removeStaleTemporaryFiles(const std::string& folder);

private:
    class Buffer : public std::streambuf {
    public:
        Buffer();
        void attach(int fd);
        int error() const { return error_; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

    private:
        bool drain();
        bool writeAll(const char* data, size_t size);
        int fd_ = -1;
        int error_ = 0;
        char data_[65536];
    };

    void closeAndRemove();

    Buffer buffer_;
    int fd_ = -1;
    std::string target_;
    std::string temp_;
};
