// The background analysis of library files: the library handlers queue file paths,
// and a worker thread started at the end of start-up takes one path every 950 ms at
// idle priority, checks whether the track still lacks tempo, duration, gain or its
// tempo text, and runs the batch analyser on it, which writes the results into the
// music database. While it works it keeps a status line ("Analyzing name [ n ]") that
// the per-frame tick shows in the node "status_background_processing".
//
// Threads: the queue is lock-free (any number of producers, the worker the only
// consumer). The status text is replaced as a whole under a lock, never edited in
// place. The recreate flag is written by the preference apply path (GUI or render
// thread) and read by the worker.
#pragma once

#include "common/MvString.h"

#include <atomic>
#include <cstddef>
#include <string>

// Set when "UseOldBpmDetection" or "DetectMusicalKey" changed: the next file that needs
// an analysis gets a new analyser built from the preferences of that moment.
extern std::atomic<bool> g_recreateAnalyzer;

// Any thread: queues a copy of the path; the worker frees it after use.
void queueTrackForAnalysis(const MvString& path);
// The number of queued paths as the queue reports it at this moment.
size_t getAnalysisQueueSize();
// Frees every queued path; returns how many there were.
size_t clearAnalysisQueue();

// The worker step: nothing without the main window; otherwise analyseQueuedTrackStep.
int analyseNextQueuedTrack(void* userData);
// One step without the main window check (tests run it themselves): pops one path,
// analyses it when it needs it, and empties the status line once the queue is empty.
int analyseQueuedTrackStep();
// Whether the file should be analysed, and its database id (-1 when the database does
// not know it). A missing file is not analysed unless its path ends with "$".
bool trackNeedsAnalysis(const MvString& path, int* trackId);

// The status line the worker shows now (empty when idle).
std::string getAnalysisStatus();

// Start-up: starts the worker (950 ms, idle priority); nothing when it runs already.
void startAnalysisWorker();
// Shutdown, first of all: a running analysis ends between two of its blocks (storing
// nothing) and no queued file starts, so that stopping the worker never waits for a
// long file.
void requestAnalysisStop();
// Shutdown, before the preferences go: stops the worker (requesting the stop first), frees the analyser and every
// path still queued. Safe to call twice or without a worker.
void stopAnalysisWorker();
bool isAnalysisWorkerRunning();
// Frees the analyser (the next file that needs one builds a new one).
void deleteBatchAnalyzer();
// How many analysers were built so far (every build is logged).
int getBatchAnalyzerBuildCount();
