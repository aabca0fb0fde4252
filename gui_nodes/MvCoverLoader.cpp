/*
 * Runs cover decoding for every slot through one process-wide loader, which starts its single
 * worker thread on the first push and drains a FIFO of jobs. Each job keeps its slot alive through
 * a shared reference and carries the sequence number that request() gave it, plus the path, the
 * target size and the pixel order. The worker skips a job whose slot sequence has moved on.
 * Otherwise it reads the cover bytes, decodes them and calls publish(), which keeps the picture
 * only if the sequence still matches. outstanding_ counts queued and running jobs under mutex_ for
 * waitForCoverLoader, while the slot's pending_ backs busy().
 */
#include "gui_nodes/MvCoverLoader.h"

#include "platform/MvLog.h"
#include "gui/MvImageDecode.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "library/MvTagFile.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace {
// Atomic because it is set from a test thread and read by the worker before each decode.
std::atomic<MvCoverDecodeHook> g_decodeHook{nullptr};

// False when the file does not open, has no cover or reports size 0; the buffer getCoverArt hands
// back is deleted here whether or not it was copied.
bool readCoverDirect(const MvString& path, std::vector<uint8_t>& bytes) {
    MvTagFile file;
    if (!file.open(path)) return false;
    uint8_t* data = nullptr;
    int size = 0;
    const bool found = file.getCoverArt(&data, &size) && data && size > 0;
    if (found) bytes.assign(data, data + size);
    delete[] data;
    file.close();
    return found;
}
}  // namespace

void setCoverDecodeHook(MvCoverDecodeHook hook) { g_decodeHook.store(hook); }

class MvCoverLoader {
public:
    struct Job {
        std::shared_ptr<MvCoverSlot> slot;
        uint64_t sequence;
        MvString path;
        int width;
        int height;
        bool bgra;
    };

    // A function-local static, built on first use; its destructor at exit stops and joins the
    // worker.
    static MvCoverLoader& instance() {
        static MvCoverLoader loader;
        return loader;
    }

    // outstanding_ rises under the same lock as the enqueue, so waitIdle can never see zero while
    // a job is queued; the notify comes after the lock is released.
    void push(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            ++outstanding_;
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

    // The predicate is checked before waiting, so an idle loader returns true at once, even with
    // timeout 0.
    bool waitIdle(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return outstanding_ == 0; });
    }

    // Jobs still queued when stop_ is seen are never run; they are dropped with the deque.
    ~MvCoverLoader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Example: request() gives 1, a second request gives 2; job 1 then meets sequence_ 2
            // and is skipped undecoded, and only job 2 is decoded.
            if (job.slot->sequence_.load() == job.sequence) {
                if (MvCoverDecodeHook hook = g_decodeHook.load()) hook();
                job.slot->publish(job.sequence, decode(job));
            }
            // Decremented for skipped jobs too, so busy() turns false once every request is
            // processed; the slot is released before outstanding_ falls, so an idle report means
            // the worker holds no slot.
            job.slot->pending_.fetch_sub(1);
            job.slot.reset();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --outstanding_;
            }
            idle_.notify_all();
        }
    }

    // Always returns a picture; null pixels (no cover, or undecodable bytes) still reach publish,
    // so the node learns the file had nothing usable. An installed reader replaces the direct tag
    // read.
    static MvCoverPicture* decode(const Job& job) {
        auto* picture = new MvCoverPicture;
        picture->path = job.path;
        std::vector<uint8_t> bytes;
        MvCoverArtReader reader = getCoverArtReader();
        const bool found = reader ? reader(job.path, bytes) : readCoverDirect(job.path, bytes);
        if (found && !bytes.empty()) {
            decodeImageFromMemory(bytes.data(), int(bytes.size()), &picture->pixels, &picture->alpha,
                                  &picture->width, &picture->height, nullptr, job.width, job.height, job.bgra);
            if (!picture->pixels) debugLog("cover picture of %s could not be decoded", job.path.toStdString().c_str());
        }
        return picture;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    int outstanding_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// fetch_add returns the old value, so the first request on a new slot gets 1 and leaves sequence_
// at 1; pending_ rises before the push so busy() is true at once. The slot must be owned by a
// shared_ptr for shared_from_this.
void MvCoverSlot::request(const MvString& path, int width, int height, bool bgra) {
    const uint64_t sequence = sequence_.fetch_add(1) + 1;
    pending_.fetch_add(1);
    MvCoverLoader::instance().push({shared_from_this(), sequence, path, width, height, bgra});
}

// Bumping the sequence makes every queued job stale, and the lock keeps a publish from landing
// between the bump and the delete of an untaken result.
void MvCoverSlot::cancel() {
    std::lock_guard<std::mutex> lock(publishMutex_);
    sequence_.fetch_add(1);
    delete result_.exchange(nullptr);
}

// Under the lock shared with cancel(); a result the draw pass has not taken yet is replaced and
// freed.
void MvCoverSlot::publish(uint64_t sequence, MvCoverPicture* picture) {
    std::lock_guard<std::mutex> lock(publishMutex_);
    if (sequence_.load() != sequence) {
        delete picture;
        return;
    }
    delete result_.exchange(picture);
}

bool waitForCoverLoader(int timeoutMs) { return MvCoverLoader::instance().waitIdle(timeoutMs); }
