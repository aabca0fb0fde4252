#include "control/MvJavaScript.h"

#include "common/MvGuiWait.h"
#include "common/MvLog.h"
#include "control/MvScriptArrayBuffers.h"
#include "control/MvScriptTimeWindow.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kArrayBufferLimit = size_t(64) << 20;  // all ArrayBuffers together
constexpr size_t kOldSpaceLimit = size_t(128) << 20;
constexpr size_t kHeapUnwindRoom = size_t(64) << 20;     // lent to a stopped script to unwind
constexpr size_t kHeapMostRoom = size_t(256) << 20;      // at most this much is lent in all

std::atomic<int> g_callLimitMs{2000};
// The engine of the outermost running entry, for the watchdog to name the one it stops:
// the script that asked for everything nested in its call.
std::atomic<const void*> g_runningForWatchdog{nullptr};
std::atomic<int> g_topLevelLimitMs{5000};

// ---------------------------------------------------------------------------------
// The watchdog: one thread that stops the outermost running entry once it has run
// past its limit. Time spent inside a GUI-wait mark of the entry's own thread does not
// count. The thread polls while scripts run and sleeps for good after a quiet second.
class Watchdog {
public:
    explicit Watchdog(v8::Isolate* isolate) : isolate_(isolate), lastActivity_(Clock::now()) {
        std::thread([this] { run(); }).detach();
    }

    // what names the entry (its function, or "top level") and lives as long as it.
    void begin(const char* what, int limitMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = true;
        what_ = what;
        stuckLogged_ = false;
        owner_ = std::this_thread::get_id();
        start_ = Clock::now();
        paused_ = Clock::duration::zero();
        pauseDepth_ = 0;
        limit_ = std::chrono::milliseconds(limitMs);
        fired_ = false;
        culprit_ = nullptr;
        if (sleeping_) wake_.notify_one();
    }

    // Ends the watch; true when it stopped the entry. No stop request is made after.
    bool end() {
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = false;
        lastActivity_ = Clock::now();
        return fired_;
    }

    void guiWait(bool waiting) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!active_ || owner_ != std::this_thread::get_id()) return;
        if (waiting) {
            if (pauseDepth_++ == 0) pauseStart_ = Clock::now();
        } else if (pauseDepth_ > 0 && --pauseDepth_ == 0) {
            paused_ += Clock::now() - pauseStart_;
        }
    }

    // True when the current watch has stopped its entry.
    bool hasFired() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

    // True when the current watch stopped its entry and named engine (the outermost).
    bool stoppedWhileRunning(const void* engine) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_ && culprit_ == engine;
    }

    // True when another thread holds the engine lock while it waits for the GUI thread.
    bool otherThreadWaitsForGui() {
        std::lock_guard<std::mutex> lock(mutex_);
        return active_ && pauseDepth_ > 0 && owner_ != std::this_thread::get_id();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!active_ && Clock::now() - lastActivity_ > std::chrono::seconds(1)) {
                sleeping_ = true;
                wake_.wait(lock, [this] { return active_; });
                sleeping_ = false;
            } else {
                wake_.wait_for(lock, std::chrono::milliseconds(10));
            }
            if (!active_ || pauseDepth_ != 0) continue;
            const Clock::duration ran = Clock::now() - start_ - paused_;
            if (!fired_ && ran >= limit_) {
                fired_ = true;
                culprit_ = g_runningForWatchdog.load();
                isolate_->TerminateExecution();
            } else if (fired_ && !stuckLogged_ && ran >= limit_ + std::chrono::seconds(5)) {
                // Built-in functions running in the engine's own code do not look at the
                // request; the stop comes when they return.
                stuckLogged_ = true;
                debugLog("JS ERROR(v8): '%s' was stopped but runs on inside a built-in function", what_);
            }
        }
    }

    v8::Isolate* isolate_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool sleeping_ = false;
    bool active_ = false;
    bool fired_ = false;
    bool stuckLogged_ = false;
    const char* what_ = "";
    const void* culprit_ = nullptr;
    std::thread::id owner_;
    Clock::time_point start_;
    Clock::time_point lastActivity_;
    Clock::time_point pauseStart_;
    Clock::duration paused_{};
    Clock::duration limit_{};
    int pauseDepth_ = 0;
};

// ---------------------------------------------------------------------------------
// The process-wide V8 state: started once, never disposed. The platform's foreground
// tasks are never run: the collector does its work when scripts allocate, and no
// finalizer callback (FinalizationRegistry) can run code of an engine that is gone.
struct V8Process {
    std::unique_ptr<v8::Platform> platform;
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator{newCappedArrayBufferAllocator(kArrayBufferLimit)};
    v8::Isolate* isolate = nullptr;
    Watchdog* watchdog = nullptr;
};

V8Process* g_v8 = nullptr;
std::once_flag g_v8Once;

}  // namespace

class MvJavaScript_GoogleV8;

namespace {

// What the running entries share; touched only under the isolate lock.
int g_entryDepth = 0;
MvJavaScript_GoogleV8* g_runningEngine = nullptr;
// CPU time that engines entered from inside the running engine's frame computed, to be
// taken off what that frame is charged.
int64_t g_frameNestedUs = 0;
bool g_heapStopLogged = false;

size_t onNearHeapLimit(void*, size_t currentLimit, size_t);
void onGuiWait(bool waiting) {
    if (g_v8 && g_v8->watchdog) g_v8->watchdog->guiWait(waiting);
}

void onFatalError(const char* location, const char* message) {
    debugLog("JS ERROR(v8): fatal error in %s: %s; the process ends", location ? location : "?",
             message ? message : "?");
}

void onOutOfMemory(const char* location, bool isHeap) {
    debugLog("JS ERROR(v8): out of %s memory in %s; the process ends", isHeap ? "heap" : "process",
             location ? location : "?");
}

void startV8() {
    auto* process = new V8Process();
    v8::V8::SetFlagsFromString("--no-expose-wasm");
    process->platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(process->platform.get());
    v8::V8::Initialize();
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = process->allocator.get();
    params.allow_atomics_wait = false;
    params.constraints.set_max_old_generation_size_in_bytes(kOldSpaceLimit);
    process->isolate = v8::Isolate::New(params);
    process->isolate->SetFatalErrorHandler(&onFatalError);
    process->isolate->SetOOMErrorHandler(&onOutOfMemory);
    process->isolate->AddNearHeapLimitCallback(&onNearHeapLimit, nullptr);
    // Once a stopped script's engine is gone and its garbage collected, the lent room
    // goes back.
    process->isolate->AutomaticallyRestoreInitialHeapLimit(0.5);
    process->watchdog = new Watchdog(process->isolate);
    g_v8 = process;
    setGuiWaitHook(&onGuiWait);
}

V8Process& v8Process() {
    std::call_once(g_v8Once, startV8);
    return *g_v8;
}

// The isolate, for a thread about to take its lock.
v8::Isolate* lockableIsolate() {
    v8::Isolate* isolate = v8Process().isolate;
    // Start-up and shutdown run scripts on the GUI thread, the render thread runs them in
    // between: no thread may wait here for a lock held across a GUI wait.
    assert(v8::Locker::IsLocked(isolate) || !g_v8->watchdog->otherThreadWaitsForGui());
    return isolate;
}

// The longest prefix of text (length bytes) of at most maxBytes that ends on a UTF-8
// character boundary.
size_t cutUtf8(const char* text, size_t length, size_t maxBytes) {
    if (length <= maxBytes) return length;
    size_t n = maxBytes;
    // Step back over continuation bytes (at most three) to the start of the cut character.
    for (int i = 0; i < 4 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++i) --n;
    return n;
}

void copyCut(char* out, int outSize, const char* text) {
    if (!out || outSize <= 0) return;
    if (!text) text = "";
    size_t n = cutUtf8(text, std::strlen(text), size_t(outSize - 1));
    std::memmove(out, text, n);
    out[n] = 0;
}

v8::Local<v8::String> newString(v8::Isolate* isolate, const char* utf8, size_t length) {
    v8::Local<v8::String> s;
    if (length > size_t(v8::String::kMaxLength) ||
        !v8::String::NewFromUtf8(isolate, utf8, v8::NewStringType::kNormal, int(length)).ToLocal(&s))
        return v8::String::Empty(isolate);
    return s;
}

// ---------------------------------------------------------------------------------
// The functions registered by all engines, each known by the token its script function
// carries as data. A deleted engine's tokens are gone, so nothing a script does can
// make the host call into a released engine.
struct NativeBinding {
    MvJavaScript_GoogleV8* engine;
    MvNativeFunction native;
    std::string name;
};

std::mutex g_bindingsMutex;
std::unordered_map<uint64_t, NativeBinding> g_bindings;
uint64_t g_nextToken = 1;

// ---------------------------------------------------------------------------------
// The log budget of a script, counted while its natives run.

std::atomic<MvScriptLogClock> g_logClock{nullptr};

int64_t logClockMs() {
    if (MvScriptLogClock clock = g_logClock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The gate of MvLogGateScope over a script's budget: a line goes through while the
// second has room for it. Dropping lines is said once a flood begins (not again while
// it goes on from second to second).
bool scriptLogGate(void* user, int length) {
    MvScriptBudget& budget = *static_cast<MvScriptBudget*>(user);
    const int64_t second = logClockMs() / 1000;
    if (second != budget.logSecond) {
        budget.logSecond = second;
        budget.logLines = 0;
        budget.logBytes = 0;
    }
    if (budget.logLines < kScriptLogLinesPerSecond && length <= kScriptLogBytesPerSecond - budget.logBytes) {
        ++budget.logLines;
        budget.logBytes += length;
        return true;
    }
    if (budget.logRefusedSecond < second - 1)
        debugLog("js debug error: a script logs at most %d lines and %d bytes a second; the others are dropped",
                 kScriptLogLinesPerSecond, kScriptLogBytesPerSecond);
    budget.logRefusedSecond = second;
    return false;
}

void nativeTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info);

}  // namespace

// ---------------------------------------------------------------------------------
class MvJavaScript_GoogleV8 final : public MvJavaScript {
public:
    explicit MvJavaScript_GoogleV8(const char* source);
    ~MvJavaScript_GoogleV8() override;

    bool isOk() override { return ok.load(std::memory_order_acquire) && !failed.load(std::memory_order_acquire); }
    bool wasStopped() override { return stoppedByLimit.load(std::memory_order_acquire); }
    int64_t runMicroseconds() override { return runUs.load(std::memory_order_relaxed); }
    bool registerFunction(const char* name, MvNativeFunction native) override;
    bool hasFunction(const char* name) override;
    bool call(const char* name, int argc, const TScriptValue* argv) override;
    bool callInt(const char* name, int argc, const TScriptValue* argv, int& out, int defaultValue) override;
    bool callString(const char* name, int argc, const TScriptValue* argv, char* out, const char* defaultText,
                    int outSize) override;

    void markFailed() { failed.store(true, std::memory_order_release); }

    std::map<std::string, MvNativeFunction> natives;
    std::atomic<bool> ok{false};
    v8::Global<v8::Context> context;
    // Promise jobs of this engine's scripts: run at the end of each of its calls.
    std::unique_ptr<v8::MicrotaskQueue> microtasks;
    std::vector<uint64_t> tokens;
    // Set once a script of this engine filled the heap; the engine stays not ok.
    std::atomic<bool> failed{false};
    // Set once a call ran past its time limit while this engine ran innermost.
    std::atomic<bool> stoppedByLimit{false};
    // The CPU time its own code computed, in microseconds.
    std::atomic<int64_t> runUs{0};
    // Entries of this engine now on the stack (under the isolate lock).
    int entries = 0;

private:
    enum class CallOutcome { Missing, Threw, Returned };
    CallOutcome invoke(const char* name, int argc, const TScriptValue* argv, v8::Local<v8::Context> ctx,
                       v8::Local<v8::Value>* result);
};

namespace {

// Entering the engine: the isolate lock, the isolate, a handle scope, the engine's
// context and a silent try-catch; the outermost entry is watched. Leaving the
// outermost entry cancels any stop request before the lock goes, so nothing stays
// pending into the next call.
//
// What an engine is charged: the CPU time of the thread from the entry that switched to
// it (the outermost one, or one from a native of another engine) until that entry
// leaves, less what the engines entered meanwhile computed, which they are charged. A
// thread that waits in a native (a lock, a USB transfer, a disk) or is pre-empted
// computes nothing and is charged nothing; the limit of the call is the watchdog's, on
// the wall clock.
class Entry {
public:
    Entry(MvJavaScript_GoogleV8* engine, const char* what, int limitMs)
        : isolate_(lockableIsolate()), locker_(isolate_), isolateScope_(isolate_), handles_(isolate_),
          tryCatch_(isolate_), engine_(engine), what_(what) {
        tryCatch_.SetVerbose(false);
        if (++g_entryDepth == 1) {
            g_heapStopLogged = false;
            g_runningForWatchdog.store(engine);
            g_v8->watchdog->begin(what, limitMs);
            limitMs_ = limitMs;
        }
        outerEngine_ = g_runningEngine;
        if (engine != outerEngine_) {
            framed_ = true;
            outerNestedUs_ = g_frameNestedUs;
            g_frameNestedUs = 0;
            frameStartUs_ = scriptThreadCpuUs();
        }
        g_runningEngine = engine;
        ++engine->entries;
        if (!engine->context.IsEmpty()) {
            context_ = engine->context.Get(isolate_);
            context_->Enter();
        }
    }

    ~Entry() {
        if (!context_.IsEmpty()) context_->Exit();
        if (g_v8->watchdog->stoppedWhileRunning(engine_)) engine_->stoppedByLimit.store(true, std::memory_order_release);
        --engine_->entries;
        g_runningEngine = outerEngine_;
        if (framed_) {
            const int64_t computedUs = std::max<int64_t>(0, scriptThreadCpuUs() - frameStartUs_);
            const int64_t ownUs = computedUs - g_frameNestedUs;
            if (ownUs > 0) engine_->runUs.fetch_add(ownUs, std::memory_order_relaxed);
            g_frameNestedUs = outerNestedUs_ + computedUs;
        }
        if (--g_entryDepth == 0) {
            const bool fired = g_v8->watchdog->end();
            if (fired) debugLog("JS ERROR(v8): '%s' ran longer than %d ms and was stopped", what_, limitMs_);
            g_runningForWatchdog.store(nullptr);
            isolate_->CancelTerminateExecution();
        }
    }

    v8::Isolate* isolate() const { return isolate_; }
    v8::Local<v8::Context> context() const { return context_; }
    v8::TryCatch& tryCatch() { return tryCatch_; }

    bool stopped() const { return g_v8->watchdog->hasFired() || !engine_->isOk(); }

    // Runs the engine's promise jobs (unless the entry was stopped).
    void runMicrotasks() {
        if (engine_->microtasks && !isolate_->IsExecutionTerminating()) engine_->microtasks->PerformCheckpoint(isolate_);
    }

private:
    v8::Isolate* isolate_;
    v8::Locker locker_;
    v8::Isolate::Scope isolateScope_;
    v8::HandleScope handles_;
    v8::TryCatch tryCatch_;
    v8::Local<v8::Context> context_;
    MvJavaScript_GoogleV8* engine_;
    MvJavaScript_GoogleV8* outerEngine_ = nullptr;
    const char* what_;
    int limitMs_ = 0;
    bool framed_ = false;        // this entry switched to its engine: it charges the engine
    int64_t frameStartUs_ = 0;   // the thread's CPU time then
    int64_t outerNestedUs_ = 0;  // the outer frame's nested time, put back on the way out
};

// True once the running entry was told to stop (time limit or full heap).
bool stopRequested() {
    return g_v8->watchdog->hasFired() || (g_runningEngine && g_runningEngine->failed.load(std::memory_order_acquire));
}

size_t onNearHeapLimit(void*, size_t currentLimit, size_t initialLimit) {
    // Only a running script is stopped: a stop request made outside every entry (a
    // collection while an engine is deleted) would stay pending and stop the next call
    // of whatever engine comes, as no entry's end cancels it.
    if (g_entryDepth > 0) {
        if (g_runningEngine) g_runningEngine->markFailed();
        // Said whatever the script logged before (a native may be allocating).
        MvLogGateScope ungated(nullptr, nullptr);
        if (!g_heapStopLogged) {
            g_heapStopLogged = true;
            debugLog("JS ERROR(v8): heap limit reached, script stopped");
        }
        g_v8->isolate->TerminateExecution();
    }
    // Room for the stopped script to unwind; taken back once the heap is small again.
    // A script inside a built-in function that never looks at the stop request (a
    // generic fill of a sparse array) keeps allocating: the room is bounded, and past
    // it V8 ends the process (logged by the out-of-memory handler).
    const size_t ceiling = initialLimit + kHeapMostRoom;
    if (currentLimit >= ceiling) {
        debugLog("JS ERROR(v8): the stopped script does not unwind and the heap is exhausted");
        return currentLimit;
    }
    return std::min(currentLimit + kHeapUnwindRoom, ceiling);
}

// ---------------------------------------------------------------------------------
// Conversions.

struct ArrayBudget {
    int elementsLeft = kScriptArrayMaxElements;
    bool exceeded = false;
};

void setNoValue(TScriptValue& out) {
    out.type = 0;
    out.intValue = 0;
    out.floatValue = 0.0f;
    out.boolValue = false;
    out.items = nullptr;
    out.count = 0;
}

void fromV8(v8::Isolate* isolate, v8::Local<v8::Context> ctx, v8::Local<v8::Value> value, TScriptValue& out,
            int depth, ArrayBudget& budget) {
    setNoValue(out);
    if (value.IsEmpty()) return;
    if (value->IsArray()) {
        v8::Local<v8::Array> array = value.As<v8::Array>();
        const uint32_t length = array->Length();
        if (length == 0) return;
        if (depth >= kScriptArrayMaxDepth || length > uint32_t(budget.elementsLeft)) {
            budget.exceeded = true;
            return;
        }
        budget.elementsLeft -= int(length);
        out.type = 4;
        out.items = new TScriptValue[length];
        out.count = int32_t(length);
        for (uint32_t i = 0; i < length && !budget.exceeded; ++i) {
            v8::Local<v8::Value> element;
            if (!array->Get(ctx, i).ToLocal(&element)) element = v8::Local<v8::Value>();
            fromV8(isolate, ctx, element, out.items[i], depth + 1, budget);
        }
        return;
    }
    if (value->IsString()) {
        out.type = 3;
        v8::String::Value utf16(isolate, value);
        if (*utf16) out.text = MvString(reinterpret_cast<const char16_t*>(*utf16));
        return;
    }
    out.type = 1;
    out.intValue = value->Int32Value(ctx).FromMaybe(0);
    out.floatValue = float(value->NumberValue(ctx).FromMaybe(0.0));
    out.boolValue = value->BooleanValue(isolate);
}

// The arguments of one native call share one element budget; an argument whose arrays
// go beyond it (or nest too deep) arrives as "no value", with one log line per call.
void argumentsFromV8(v8::Isolate* isolate, v8::Local<v8::Context> ctx, const v8::FunctionCallbackInfo<v8::Value>& info,
                     TScriptValue* argv, int argc) {
    ArrayBudget budget;
    bool logged = false;
    for (int i = 0; i < argc; ++i) {
        budget.exceeded = false;
        fromV8(isolate, ctx, info[i], argv[i], 0, budget);
        if (!budget.exceeded) continue;
        releaseScriptValue(argv[i]);
        setNoValue(argv[i]);
        if (!logged)
            debugLog("JS ERROR(v8): an array of more than %d elements or %d levels was passed as no value",
                     kScriptArrayMaxElements, kScriptArrayMaxDepth);
        logged = true;
    }
}

v8::Local<v8::Value> toV8(v8::Isolate* isolate, v8::Local<v8::Context> ctx, const TScriptValue& value,
                          int depth = 0) {
    switch (value.type) {
        case 0:
            return v8::Integer::New(isolate, value.intValue);
        case 1:
            return v8::Number::New(isolate, double(value.floatValue));
        case 2:
            return v8::Boolean::New(isolate, value.boolValue);
        case 3: {
            const std::string utf8 = value.text.toStdString();
            return newString(isolate, utf8.data(), cutUtf8(utf8.data(), utf8.size(), kScriptTextMaxBytes));
        }
        case 4: {
            if (value.count <= 0 || !value.items || depth >= kScriptArrayMaxDepth) return v8::Integer::New(isolate, 0);
            v8::Local<v8::Array> array = v8::Array::New(isolate, value.count);
            for (int i = 0; i < value.count; ++i) {
                if (array->Set(ctx, uint32_t(i), toV8(isolate, ctx, value.items[i], depth + 1)).IsNothing()) break;
            }
            return array;
        }
        default:
            return v8::Integer::New(isolate, 0);
    }
}

std::string exceptionText(v8::Isolate* isolate, v8::Local<v8::Context> ctx, v8::TryCatch& caught) {
    v8::Local<v8::Value> exception = caught.Exception();
    v8::TryCatch inner(isolate);
    v8::Local<v8::String> text;
    if (exception.IsEmpty() || !exception->ToString(ctx).ToLocal(&text)) {
        v8::Local<v8::Message> message = caught.Message();
        if (message.IsEmpty()) return std::string();
        text = message->Get();
    }
    v8::String::Utf8Value utf8(isolate, text);
    if (!*utf8) return std::string();
    return std::string(*utf8, cutUtf8(*utf8, size_t(utf8.length()), kScriptTextMaxBytes));
}

void logScriptError(const char* stage, v8::Isolate* isolate, v8::Local<v8::Context> ctx, v8::TryCatch& caught) {
    if (caught.HasTerminated()) return;  // the watchdog or the heap limit said why
    int line = 0, column = 0;
    v8::Local<v8::Message> message = caught.Message();
    if (!message.IsEmpty()) {
        line = message->GetLineNumber(ctx).FromMaybe(0);
        column = message->GetStartColumn(ctx).FromMaybe(0);
    }
    const std::string text = exceptionText(isolate, ctx, caught);
    debugLog("JS ERROR(v8): %s [line %d : column %d]:\n %s", stage, line, column, text.c_str());
}

// ---------------------------------------------------------------------------------
void nativeTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    info.GetReturnValue().SetUndefined();
    v8::Local<v8::Value> data = info.Data();
    if (data.IsEmpty() || !data->IsExternal()) return;
    const uint64_t token = uint64_t(reinterpret_cast<uintptr_t>(data.As<v8::External>()->Value()));
    MvNativeFunction native = nullptr;
    MvJavaScript_GoogleV8* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_bindingsMutex);
        auto it = g_bindings.find(token);
        if (it != g_bindings.end()) {
            native = it->second.native;
            engine = it->second.engine;
        }
    }
    if (!native) {
        debugLog("JS ERROR(v8): a native function of a released engine was called; ignored");
        return;
    }
    // What is logged from here on is logged for the script: its arguments, the native
    // and whatever the native reaches.
    MvLogGateScope logBudget(&scriptLogGate, &engine->budget());
    v8::HandleScope scope(isolate);
    // A getter or valueOf that throws while the arguments are read does not reach the
    // script: natives never throw (a stop request still goes through).
    v8::TryCatch quiet(isolate);
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    const int argc = info.Length();
    TScriptValue* argv = argc > 0 ? new TScriptValue[argc] : nullptr;
    argumentsFromV8(isolate, ctx, info, argv, argc);
    TScriptValue result;
    // A script stopped while its arguments were read does not get its native run.
    const bool answered = !quiet.HasTerminated() && !stopRequested() && native(argc, argv, result);
    releaseScriptValueArray(argv, argc);
    if (answered && !stopRequested()) {
        v8::Local<v8::Value> v = toV8(isolate, ctx, result);
        if (!v.IsEmpty()) info.GetReturnValue().Set(v);
    }
    releaseScriptValue(result);
}

}  // namespace

// ---------------------------------------------------------------------------------
MvJavaScript_GoogleV8::MvJavaScript_GoogleV8(const char* source) {
    v8::Isolate* isolate = v8Process().isolate;
    Entry entry(this, "top level", g_topLevelLimitMs.load());
    v8::TryCatch& caught = entry.tryCatch();

    microtasks = v8::MicrotaskQueue::New(isolate, v8::MicrotasksPolicy::kExplicit);
    v8::Local<v8::ObjectTemplate> globalTemplate = v8::ObjectTemplate::New(isolate);
    globalTemplate->SetInternalFieldCount(1);
    v8::Local<v8::Context> ctx =
        v8::Context::New(isolate, nullptr, globalTemplate, v8::MaybeLocal<v8::Value>(),
                         v8::DeserializeInternalFieldsCallback(), microtasks.get());
    if (ctx.IsEmpty()) {
        debugLog("JS ERROR(v8): cannot create a script context");
        return;
    }
    context.Reset(isolate, ctx);
    v8::Context::Scope contextScope(ctx);

    // The engine object, as a read-only and undeletable global. The host itself never
    // reads it back: natives find their engine through their own function data.
    v8::Local<v8::Object> self;
    if (globalTemplate->NewInstance(ctx).ToLocal(&self)) {
        self->SetInternalField(0, v8::External::New(isolate, this));
        const auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete | v8::DontEnum);
        if (ctx->Global()->DefineOwnProperty(ctx, newString(isolate, "thispointer", 11), self, attributes).IsNothing())
            debugLog("JS ERROR(v8): cannot set up the engine object");
    }

    const char* text = source ? source : "";
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(ctx, newString(isolate, text, std::strlen(text))).ToLocal(&script)) {
        logScriptError("compiling", isolate, ctx, caught);
        return;
    }
    v8::Local<v8::Value> ignored;
    if (!script->Run(ctx).ToLocal(&ignored)) {
        logScriptError("running", isolate, ctx, caught);
        return;
    }
    ok.store(true, std::memory_order_release);
    entry.runMicrotasks();
    // A top-level run stopped inside its promise jobs, or a full heap, leaves it failed.
    if (entry.stopped()) ok.store(false, std::memory_order_release);
}

MvJavaScript_GoogleV8::~MvJavaScript_GoogleV8() {
    v8::Isolate* isolate = v8Process().isolate;
    v8::Locker locker(isolate);
    v8::Isolate::Scope isolateScope(isolate);
    // The owner must keep an engine until its calls have returned; what follows would
    // free what they still use.
    if (entries > 0) debugLog("JS ERROR(v8): an engine was deleted while %d of its calls ran", entries);
    {
        std::lock_guard<std::mutex> lock(g_bindingsMutex);
        for (uint64_t token : tokens) g_bindings.erase(token);
    }
    context.Reset();
    microtasks.reset();
    natives.clear();
    // An engine that filled the heap leaves it full of what is garbage now. No full
    // collection is forced here: V8 hit its limit, was told to stop and was lent room a
    // moment ago, and a forced, compacting collection of every page at once right after
    // that is the path that crashed inside V8's pointer updating. V8 is told the memory
    // is wanted back instead: it marks the heap step by step as the next scripts
    // allocate and then collects it, and the lent room goes back once the heap is small.
    if (failed.load()) isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kModerate);
}

bool MvJavaScript_GoogleV8::registerFunction(const char* name, MvNativeFunction native) {
    if (!name || !native) return false;
    Entry entry(this, name, g_callLimitMs.load());
    v8::Isolate* isolate = entry.isolate();
    v8::Local<v8::Context> ctx = entry.context();
    if (ctx.IsEmpty()) return false;
    uint64_t token;
    {
        std::lock_guard<std::mutex> lock(g_bindingsMutex);
        token = g_nextToken++;
        g_bindings.emplace(token, NativeBinding{this, native, name});
    }
    tokens.push_back(token);
    v8::Local<v8::External> data = v8::External::New(isolate, reinterpret_cast<void*>(uintptr_t(token)));
    const v8::Local<v8::String> key = newString(isolate, name, std::strlen(name));
    v8::Local<v8::Function> function;
    bool set = v8::Function::New(ctx, &nativeTrampoline, data, 0, v8::ConstructorBehavior::kThrow).ToLocal(&function);
    if (set) {
        function->SetName(key);
        set = ctx->Global()->Set(ctx, key, function).FromMaybe(false);
    }
    if (!set) {
        debugLog("JS ERROR(v8): cannot register the function '%s'", name);
        return false;
    }
    natives[name] = native;
    return true;
}

bool MvJavaScript_GoogleV8::hasFunction(const char* name) {
    if (!name) return false;
    Entry entry(this, name, g_callLimitMs.load());
    v8::Local<v8::Context> ctx = entry.context();
    if (ctx.IsEmpty()) return false;
    v8::Local<v8::Value> value;
    if (!ctx->Global()->Get(ctx, newString(entry.isolate(), name, std::strlen(name))).ToLocal(&value)) return false;
    return value->IsFunction();
}

MvJavaScript_GoogleV8::CallOutcome MvJavaScript_GoogleV8::invoke(const char* name, int argc, const TScriptValue* argv,
                                                                 v8::Local<v8::Context> ctx,
                                                                 v8::Local<v8::Value>* result) {
    v8::Isolate* isolate = ctx->GetIsolate();
    v8::Local<v8::Value> value;
    if (!ctx->Global()->Get(ctx, newString(isolate, name, std::strlen(name))).ToLocal(&value) || !value->IsFunction())
        return CallOutcome::Missing;
    argc = std::max(0, argc);
    std::vector<v8::Local<v8::Value>> args;
    args.reserve(size_t(argc));
    for (int i = 0; i < argc; ++i) args.push_back(argv ? toV8(isolate, ctx, argv[i]) : v8::Local<v8::Value>());
    for (auto& a : args)
        if (a.IsEmpty()) a = v8::Undefined(isolate);
    const bool returned =
        value.As<v8::Function>()->Call(ctx, ctx->Global(), argc, args.empty() ? nullptr : args.data()).ToLocal(result);
    // A call stopped on its way out (inside a native, say) ends as if it had thrown.
    if (returned && g_v8->watchdog->hasFired()) return CallOutcome::Threw;
    return returned ? CallOutcome::Returned : CallOutcome::Threw;
}

bool MvJavaScript_GoogleV8::call(const char* name, int argc, const TScriptValue* argv) {
    if (!name) return false;
    Entry entry(this, name, g_callLimitMs.load());
    if (entry.context().IsEmpty()) return false;
    v8::Local<v8::Value> result;
    const CallOutcome outcome = invoke(name, argc, argv, entry.context(), &result);
    entry.runMicrotasks();
    return outcome != CallOutcome::Missing;
}

bool MvJavaScript_GoogleV8::callInt(const char* name, int argc, const TScriptValue* argv, int& out, int defaultValue) {
    out = defaultValue;
    if (!name) return false;
    Entry entry(this, name, g_callLimitMs.load());
    v8::Local<v8::Context> ctx = entry.context();
    if (ctx.IsEmpty()) return false;
    v8::Local<v8::Value> result;
    const CallOutcome outcome = invoke(name, argc, argv, ctx, &result);
    if (outcome == CallOutcome::Missing) return false;
    bool answered = false;
    out = 0;
    if (outcome == CallOutcome::Returned) {
        if (result->IsBoolean()) {
            out = result->IsTrue() ? 1 : 0;
            answered = true;
        } else {
            v8::Maybe<int32_t> number = result->Int32Value(ctx);
            answered = number.IsJust();
            out = number.FromMaybe(0);
        }
    }
    entry.runMicrotasks();
    return answered;
}

bool MvJavaScript_GoogleV8::callString(const char* name, int argc, const TScriptValue* argv, char* out,
                                       const char* defaultText, int outSize) {
    copyCut(out, outSize, defaultText);
    if (!name || !out || outSize <= 0) return false;
    Entry entry(this, name, g_callLimitMs.load());
    v8::Local<v8::Context> ctx = entry.context();
    if (ctx.IsEmpty()) return false;
    v8::Local<v8::Value> result;
    const CallOutcome outcome = invoke(name, argc, argv, ctx, &result);
    bool answered = false;
    if (outcome == CallOutcome::Returned && result->IsString()) {
        // Whole characters only; unpaired surrogates become U+FFFD.
        const int written = result.As<v8::String>()->WriteUtf8(
            entry.isolate(), out, outSize - 1, nullptr,
            v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
        out[std::clamp(written, 0, outSize - 1)] = 0;
        answered = true;
    }
    entry.runMicrotasks();
    return answered;
}

// ---------------------------------------------------------------------------------
static_assert(sizeof(v8::Locker) <= 4 * sizeof(void*) && alignof(v8::Locker) <= alignof(void*),
              "MvScriptEnginesLock holds a v8::Locker");

MvScriptEnginesLock::MvScriptEnginesLock() { new (locker_) v8::Locker(lockableIsolate()); }

MvScriptEnginesLock::~MvScriptEnginesLock() { reinterpret_cast<v8::Locker*>(locker_)->~Locker(); }

// ---------------------------------------------------------------------------------
MvJavaScript* createJavaScript(const char* source) { return new (std::nothrow) MvJavaScript_GoogleV8(source); }

void releaseScriptValueArray(TScriptValue* items, int count) {
    if (!items) return;
    for (int i = 0; i < count; ++i)
        if (items[i].type == 4 && items[i].count > 0) releaseScriptValue(items[i]);
    delete[] items;
}

void releaseScriptValue(TScriptValue& value) {
    if (value.items && value.count > 0) releaseScriptValueArray(value.items, value.count);
    else delete[] value.items;
    value.items = nullptr;
    value.count = 0;
}

int scriptNumberToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(INT_MIN)) return INT_MIN;
    if (value >= double(INT_MAX)) return INT_MAX;
    return int(value);
}

MvJavaScript* runningJavaScript() {
    // The running entries belong to the thread that holds the engine lock.
    if (!g_v8 || !v8::Locker::IsLocked(g_v8->isolate)) return nullptr;
    return g_runningEngine;
}

void setScriptLogClock(MvScriptLogClock clock) { g_logClock.store(clock); }

int scriptCallLimitMs() { return g_callLimitMs.load(); }

void setScriptTimeLimits(int callMs, int topLevelMs) {
    g_callLimitMs.store(std::max(1, callMs));
    g_topLevelLimitMs.store(std::max(1, topLevelMs));
}
