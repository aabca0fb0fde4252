/*
 * Runs the background analysis: a lock-free queue of heap-copied paths feeds a worker thread that
 * pops at most one path per tick. For each path it asks the music database whether tempo,
 * duration, gain or the tempo tag is missing, and then runs an analyser that is built only when
 * first needed. The analyser is rebuilt from two preferences whenever g_recreateAnalyzer is set. A
 * shared stop flag is handed to the analyser, so shutdown can end a running analysis and skip
 * queued files. The status text is kept under a mutex for readers and also pushed to
 * setAnalysisStatusText on every change.
 */
#include "main_dj/MvAnalysisWorker.h"

#include "audio/MvBatchAnalyzer.h"
#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvThread.h"
#include "gui/MvPreferences.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/tables/MvNodeTables.h"

#include <concurrentqueue.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

std::atomic<bool> g_recreateAnalyzer{false};

namespace {

constexpr int kAnalysisPeriodMs = 950;
constexpr int kAnalysisPriority = 0;  // idle
// A stored tempo below 10 counts as missing, so such a track is analysed again.
constexpr float kLowestTempo = 10.0f;

moodycamel::ConcurrentQueue<MvString*> g_analysisQueue;

// Only the worker's thread uses the analyser while the worker runs; start and stop
// (GUI thread) touch it only while no step runs.
std::unique_ptr<MvBatchAnalyzer> g_batchAnalyzer;
// Counts successful builds only; a failed allocation does not add to it.
std::atomic<int> g_analyzerBuilds{0};

// Set to end a running analysis between its blocks (shutdown); cleared when the worker
// starts.
std::atomic<bool> g_analysisStop{false};

std::mutex g_workerMutex;  // start and stop
MvWorkerThread* g_analysisWorker = nullptr;

std::mutex g_statusMutex;
std::string g_analysisStatusText;

// The copy made under the lock serves getAnalysisStatus; the display call is made after the lock
// is released.
void setStatus(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_analysisStatusText = text;
    }
    setAnalysisStatusText(text);
}

bool statusIsEmpty() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_analysisStatusText.empty();
}

// With no preference store, or when the name is not found, the result is 0, so both options read
// as off.
int preference(const char* name) {
    int value = 0;
    if (MvPreferences* store = g_preferences.load()) store->getInt(name, &value);
    return value;
}

// A new analyser from the preferences of this moment, when asked for or when none.
bool ensureAnalyzer() {
    // The exchange clears the flag on every call. The analyser is kept only when the flag was
    // clear and one exists; a set flag rebuilds it even when one is there.
    if (!g_recreateAnalyzer.exchange(false) && g_batchAnalyzer) return true;
    g_batchAnalyzer.reset();
    const bool oldTempo = preference("UseOldBpmDetection") != 0;
    const bool detectKey = preference("DetectMusicalKey") != 0;
    g_batchAnalyzer.reset(new (std::nothrow) MvBatchAnalyzer(oldTempo));
    // When the build fails the caller skips the analysis, and the path it already took from the
    // queue is freed without being analysed.
    if (!g_batchAnalyzer) {
        debugLog("error: the background analyser could not be made");
        return false;
    }
    g_batchAnalyzer->setDetectMusicalKey(detectKey);
    // The analyser reads this flag between its blocks, which is how requestAnalysisStop ends a
    // long file early.
    g_batchAnalyzer->setStopFlag(&g_analysisStop);
    ++g_analyzerBuilds;
    debugLog("background analyser made (old tempo detection %d, key detection %d)", oldTempo ? 1 : 0,
             detectKey ? 1 : 0);
    return true;
}

// The count passed in is the queue size taken before the pop, so the first of three queued files
// shows " [ 3 ]".
std::string statusLine(const MvString& path, size_t count) {
    char counter[32];
    std::snprintf(counter, sizeof(counter), " [ %zu ]", count);
    const MvString text = getLanguageText(getTextIdByName("txt_analyzing")) + MvString(" ") + path.getNameAndExt();
    return text.toStdString() + counter;
}

void workerCallback(void* userData) { analyseNextQueuedTrack(userData); }

}  // namespace

void queueTrackForAnalysis(const MvString& path) {
    MvString* copy = new (std::nothrow) MvString(path);
    if (!copy) {
        debugLog("error: no memory to queue '%s' for the analysis", path.toStdString().c_str());
        return;
    }
    // When enqueue fails the copy is freed here; once queued, the worker owns it.
    if (!g_analysisQueue.enqueue(copy)) {
        debugLog("error: '%s' could not be queued for the analysis", path.toStdString().c_str());
        delete copy;
    }
}

size_t getAnalysisQueueSize() { return g_analysisQueue.size_approx(); }

size_t clearAnalysisQueue() {
    size_t count = 0;
    MvString* path = nullptr;
    while (g_analysisQueue.try_dequeue(path)) {
        delete path;
        ++count;
    }
    return count;
}

bool trackNeedsAnalysis(const MvString& path, int* trackId) {
    if (trackId) *trackId = -1;
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    if (!database) return false;
    if (!MvFileSystem::fileExists(path) && !path.endsWith(MvString("$"))) return false;
    bool needed = true;
    // Id -1 makes the lookup go by path. An unknown track is always analysed; a known one is
    // analysed only when one of the four checks fails.
    const bool known = database->readTrackByIdOrPath(-1, path, [&](const MvTrackDetails& track) {
        if (trackId) *trackId = track.id;
        needed = track.bpm < kLowestTempo || track.duration_ms <= 0 || !track.pgainValid ||
                 track.tags[kTagBpm].isEmpty();
    });
    return !known || needed;
}

// Without the main window the queue is left untouched until a later tick.
int analyseNextQueuedTrack(void*) {
    if (!g_mainFrame.load()) return 0;
    return analyseQueuedTrackStep();
}

int analyseQueuedTrackStep() {
    const size_t count = g_analysisQueue.size_approx();
    if (count > 0) {
        MvString* path = nullptr;
        // Another consumer may have emptied the queue since size_approx, and a null entry is
        // dropped.
        if (!g_analysisQueue.try_dequeue(path) || !path) return 0;
        // Owning the path here frees it on every way out, whether it was analysed, skipped or
        // failed.
        std::unique_ptr<MvString> owned(path);
        int trackId = -1;
        // Once a stop has been requested, each path taken from the queue is freed unanalysed, so
        // the queue drains without work.
        if (!g_analysisStop.load() && trackNeedsAnalysis(*owned, &trackId)) {
            setStatus(statusLine(*owned, count));
            if (ensureAnalyzer()) {
                debugLog("analysing '%s' (track id %d)", owned->toStdString().c_str(), trackId);
                g_batchAnalyzer->analyzeFile(*owned);
            }
        }
    } else if (!statusIsEmpty()) {
        setStatus(std::string());
    }
    return 0;
}

std::string getAnalysisStatus() {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    return g_analysisStatusText;
}

void startAnalysisWorker() {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    if (g_analysisWorker) return;
    // The flag is cleared before the thread exists, so a stop left over from before cannot make
    // the first steps skip their files.
    g_analysisStop.store(false);
    g_analysisWorker = new (std::nothrow) MvWorkerThread(&workerCallback, nullptr, kAnalysisPriority, kAnalysisPeriodMs);
    if (!g_analysisWorker) debugLog("error: cannot start the analysis worker");
}

void requestAnalysisStop() { g_analysisStop.store(true, std::memory_order_release); }

void stopAnalysisWorker() {
    // The stop is requested before the lock is taken, so a running analysis ends between blocks
    // and the worker's stop() does not wait for a whole file.
    requestAnalysisStop();
    {
        std::lock_guard<std::mutex> lock(g_workerMutex);
        if (g_analysisWorker) {
            g_analysisWorker->stop();
            delete g_analysisWorker;
            g_analysisWorker = nullptr;
        }
    }
    // The analyser is freed only after the worker is gone, so no step can still be using it.
    deleteBatchAnalyzer();
    if (const size_t dropped = clearAnalysisQueue())
        debugLog("analysis worker stopped; %zu queued files not analysed", dropped);
    setStatus(std::string());
    // The flag is cleared last, so a later startAnalysisWorker or queued file is not skipped.
    g_analysisStop.store(false);
}

bool isAnalysisWorkerRunning() {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    return g_analysisWorker != nullptr;
}

void deleteBatchAnalyzer() { g_batchAnalyzer.reset(); }

int getBatchAnalyzerBuildCount() { return g_analyzerBuilds.load(); }
