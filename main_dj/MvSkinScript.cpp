#include "main_dj/MvSkinScript.h"

#include "common/MvLog.h"
#include "control/MvJavaScript.h"
#include "control/MvScriptTimeWindow.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvScriptNatives.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

struct TSkinScriptRequest {
    enum Kind { kCreate, kInit, kCall } kind = kCall;
    std::string text;  // the script text (kCreate) or the function name (kCall)
    int a = 0, b = 0, c = 0;
};

// The engine: swapped and called on the render thread; the recursive lock lets a script
// reach its own custom node functions through a node command. Its calls come from inside
// other scripts too (a controller's native clicking a custom node, with the lock of all
// script engines held), so that lock is always taken first: a call takes the engines'
// lock, then this one, and the engine is deleted with none of the two taken by us.
std::recursive_mutex g_engineMutex;
MvJavaScript* g_engine = nullptr;
std::atomic<bool> g_hasScript{false};
std::atomic<std::thread::id> g_renderThread{std::thread::id()};

// What other threads left for the next tick, in order.
std::mutex g_queueMutex;
std::deque<TSkinScriptRequest> g_queue;

// The custom node functions the current engine had when it was made.
std::mutex g_namesMutex;
std::set<std::string> g_functionNames;

bool isRenderThread() { return g_renderThread.load() == std::this_thread::get_id(); }

void enqueue(TSkinScriptRequest request) {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_queue.push_back(std::move(request));
}

bool isIdentifierChar(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' || (static_cast<unsigned char>(ch) & 0x80);
}

// The names in the text that end in a custom node suffix, those the engine has as
// functions.
std::set<std::string> customFunctionNames(const std::string& text, MvJavaScript* engine) {
    static const char* const kSuffixes[] = {"_onmousedown", "_onmouseup", "_oncellclick"};
    std::set<std::string> names;
    for (const char* suffix : kSuffixes) {
        const size_t n = std::strlen(suffix);
        for (size_t at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at + n)) {
            const size_t end = at + n;
            if (end < text.size() && isIdentifierChar(text[end])) continue;
            size_t begin = at;
            while (begin > 0 && isIdentifierChar(text[begin - 1])) --begin;
            std::string name = text.substr(begin, end - begin);
            if (name.size() > n && !names.count(name) && engine->hasFunction(name.c_str())) names.insert(name);
        }
    }
    return names;
}

// The function of the call that was stopped, for the log line (under g_engineMutex).
std::string g_stoppedIn;
// What the current engine's calls computed lately.
MvScriptTimeWindow g_timeWindow;

void deleteEngine() {
    MvJavaScript* engine = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_engineMutex);
        g_stoppedIn.clear();
        g_timeWindow.reset();
        engine = g_engine;
        g_engine = nullptr;
        g_hasScript.store(false);
        std::lock_guard<std::mutex> names(g_namesMutex);
        g_functionNames.clear();
    }
    // Deleting takes the engines' lock (held already when a call releases its engine).
    delete engine;
}

bool makeEngine(const std::string& text) {
    deleteEngine();
    MvJavaScript* engine = createJavaScript(text.c_str());
    if (engine && engine->isOk()) {
        registerSkinScriptNatives(engine);
        std::set<std::string> names = customFunctionNames(text, engine);
        std::lock_guard<std::recursive_mutex> lock(g_engineMutex);
        g_engine = engine;
        g_hasScript.store(true);
        std::lock_guard<std::mutex> guard(g_namesMutex);
        g_functionNames = std::move(names);
        return true;
    }
    if (!text.empty()) debugLog("error - skin script object was not created/evaluated ok");
    delete engine;
    return false;
}

// Calls into the engine nest (a custom node function may reach another through a node
// command): the depth, under g_engineMutex.
int g_callDepth = 0;

bool stopped(MvJavaScript* engine) { return !engine->isOk() || engine->wasStopped(); }

// Stops the script that computed the most when the scripts together went over their
// share (under g_engineMutex, outside every call of it).
void stopOverShare() {
    MvLogGateScope ungated(nullptr, nullptr);
    debugLog("error - the skin script computed %lld ms of the last %d s, the most of all scripts, which together "
             "computed more than %d %% of that time, and was stopped; the skin goes on without it",
             (long long)(g_timeWindow.overShareUs() / 1000), kScriptShareHorizonMs / 1000, kScriptSharePercent);
    deleteEngine();
}

// One call into the engine, under g_engineMutex. An engine that was stopped (its script
// filled the heap or ran past its time) is not called again; once the outermost call
// has returned it is released: the skin goes on without its script until a skin is
// loaded again. Skins are downloaded: a loop in a handler that every changed
// notification reaches would otherwise cost the time limit again and again, with the
// render thread and the skin's lock held. So is a script that stalls the render thread
// again and again, computes more than the limit of a call in one pass, or computes the
// most when the scripts together take too much of it (control/MvScriptTimeWindow.h).
template <class Call>
bool callEngine(const char* function, Call call) {
    // Without a script nothing is locked (nor the script engines started).
    if (!g_hasScript.load()) return false;
    // The skin's lock first (what the natives reach), then the engines', then this one's.
    struct ScriptCall {
        ScriptCall() { enterScriptCall(); }
        ~ScriptCall() { leaveScriptCall(); }
    } skinLock;
    MvScriptEnginesLock engines;
    std::lock_guard<std::recursive_mutex> lock(g_engineMutex);
    if (!g_engine || stopped(g_engine)) return false;
    if (g_callDepth == 0 && g_timeWindow.overShare()) {
        // Chosen as the heaviest while another script's call went over the share.
        stopOverShare();
        return false;
    }
    MvJavaScript* engine = g_engine;
    const int64_t ranBefore = engine->runMicroseconds();
    ++g_callDepth;
    const bool called = call(g_engine);
    --g_callDepth;
    if (g_engine && stopped(g_engine) && g_stoppedIn.empty()) g_stoppedIn = function;
    if (g_callDepth == 0 && g_engine && stopped(g_engine)) {
        // Whatever the script logged before, this is said.
        MvLogGateScope ungated(nullptr, nullptr);
        if (!g_engine->isOk())
            debugLog("error - the skin script filled the heap and was stopped; the skin goes on without it");
        else
            debugLog("error - the skin script ran too long in '%s' and was stopped; the skin goes on without it",
                     g_stoppedIn.c_str());
        g_stoppedIn.clear();
        deleteEngine();
    } else if (g_callDepth == 0 && g_engine == engine) {
        const int64_t computedUs = engine->runMicroseconds() - ranBefore;
        const bool initialisation = !std::strcmp(function, "skinInit");
        switch (g_timeWindow.add(scriptSteadyUs(), computedUs, initialisation)) {
            case MvScriptTimeWindow::kKeep: break;
            case MvScriptTimeWindow::kStalls: {
                static_assert(kScriptStallCalls == 3, "the line says three times");
                MvLogGateScope ungated(nullptr, nullptr);
                debugLog("error - the skin script computed more than %d ms in one call or pass three times within %d s, "
                         "the last in '%s', and was stopped; the skin goes on without it",
                         kScriptStallMs, kScriptStallHorizonMs / 1000, function);
                deleteEngine();
                break;
            }
            case MvScriptTimeWindow::kOverShare: stopOverShare(); break;
            case MvScriptTimeWindow::kPassPastLimit: {
                MvLogGateScope ungated(nullptr, nullptr);
                debugLog("error - the skin script computed more than %d ms in one pass, the last in '%s', and was "
                         "stopped; the skin goes on without it",
                         scriptCallLimitMs(), function);
                deleteEngine();
                break;
            }
        }
    }
    return called;
}

bool callNow(const char* name, int a, int b, int c) {
    TScriptValue args[3];
    args[0].intValue = a;
    args[1].intValue = b;
    args[2].intValue = c;
    return callEngine(name, [&](MvJavaScript* engine) { return engine->call(name, 3, args); });
}

class MvSkinScriptReceiver : public MvNotificationReceiver {
public:
    void notificationReceived(const char* name, int deck, int intValue, double value, const char* text) override {
        if (!name || !g_hasScript.load()) return;
        TScriptValue args[6];
        args[0].intValue = -1;
        args[1].type = 3;
        args[1].text = MvString(name);
        args[2].intValue = deck;
        args[3].intValue = intValue;
        args[4].type = 1;
        args[4].floatValue = float(value);
        args[5].type = 3;
        args[5].text = MvString(text ? text : "");
        callEngine("notificationReceived",
                   [&](MvJavaScript* engine) { return engine->call("notificationReceived", 6, args); });
    }
};

MvSkinScriptReceiver g_receiver;
std::once_flag g_installed;

}  // namespace

bool createSkinScript(const char* text) {
    TSkinScriptRequest request;
    request.kind = TSkinScriptRequest::kCreate;
    request.text = text ? text : "";
    enqueue(std::move(request));
    return true;
}

void skinScriptInit() {
    TSkinScriptRequest request;
    request.kind = TSkinScriptRequest::kInit;
    enqueue(std::move(request));
}

bool callSkinScriptFunction(const char* name, int a, int b, int c) {
    if (!name || !name[0]) return false;
    if (isRenderThread()) return callNow(name, a, b, c);
    {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        if (!g_functionNames.count(name)) return false;
    }
    TSkinScriptRequest request;
    request.kind = TSkinScriptRequest::kCall;
    request.text = name;
    request.a = a;
    request.b = b;
    request.c = c;
    enqueue(std::move(request));
    return true;
}

void installSkinScript() {
    std::call_once(g_installed, [] {
        MvSkinHooks hooks = getSkinHooks();
        hooks.createSkinScript = &createSkinScript;
        hooks.skinScriptInit = &skinScriptInit;
        hooks.callSkinScriptFunction = &callSkinScriptFunction;
        setSkinHooks(hooks);
        addNotificationReceiver(&g_receiver, kSkinScriptReceiverRank, false);
    });
}

void tickSkinScript() {
    g_renderThread.store(std::this_thread::get_id());
    std::deque<TSkinScriptRequest> requests;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (g_queue.empty()) return;
        requests.swap(g_queue);
    }
    for (const TSkinScriptRequest& r : requests) {
        switch (r.kind) {
            case TSkinScriptRequest::kCreate: makeEngine(r.text); break;
            case TSkinScriptRequest::kInit: {
                TScriptValue arg;
                arg.intValue = -1;
                callEngine("skinInit", [&](MvJavaScript* engine) { return engine->call("skinInit", 1, &arg); });
                break;
            }
            case TSkinScriptRequest::kCall: callNow(r.text.c_str(), r.a, r.b, r.c); break;
        }
    }
}

bool hasSkinScript() { return g_hasScript.load(); }

void releaseSkinScript() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.clear();
    }
    deleteEngine();
}
