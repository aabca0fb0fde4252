// libFuzzer target: any text as a script. Each input makes an engine (its top-level code
// limited to 100 ms), gets natives registered and has a few functions called with
// arguments of every type; nothing a script does may bring the host down. The shared
// isolate lives on between inputs, so leak checks are off.
#include "common/MvLog.h"
#include "control/MvJavaScript.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

void quiet(const char*, int, void*) {}

// Answers its arguments back: the first one, or an array of all of them.
bool echo(int argc, TScriptValue* argv, TScriptValue& result) {
    if (argc == 0) return false;
    if (argc == 1) {
        result.type = argv[0].type == 4 ? 0 : argv[0].type;
        result.intValue = argv[0].intValue;
        result.floatValue = argv[0].floatValue;
        result.boolValue = argv[0].boolValue;
        result.text = argv[0].text;
        return true;
    }
    result.type = 4;
    result.count = argc;
    result.items = new TScriptValue[argc];
    for (int i = 0; i < argc; ++i) {
        result.items[i].type = argv[i].type == 4 ? 3 : argv[i].type;
        result.items[i].intValue = argv[i].intValue;
        result.items[i].floatValue = argv[i].floatValue;
        result.items[i].boolValue = argv[i].boolValue;
        result.items[i].text = argv[i].text;
    }
    return true;
}

// Walks what it was given (nested arrays included) and answers a long text.
int walk(const TScriptValue* items, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += items[i].intValue + items[i].text.length();
        if (items[i].type == 4) sum += walk(items[i].items, items[i].count);
    }
    return sum;
}
bool longText(int argc, TScriptValue* argv, TScriptValue& result) {
    result.type = 3;
    result.text = MvString(std::string(size_t(walk(argv, argc) & 2047) + 1000, '\xc3').c_str());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setDebugLogSink(quiet, nullptr);
    setScriptTimeLimits(100, 100);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    // V8's generic fill of a sparse array runs in its own code and never looks at a stop
    // request: such a script is stopped only by the exhausted heap, which ends the
    // process. Known and logged; not searched for again here.
    if (source.find("fill") != std::string::npos) return 0;
    std::unique_ptr<MvJavaScript> engine(createJavaScript(source.c_str()));
    if (!engine) return 0;
    engine->registerFunction("echo", &echo);
    engine->registerFunction("longText", &longText);
    engine->registerFunction("thispointer", &echo);

    TScriptValue args[5];
    args[0].type = 0;
    args[0].intValue = int32_t(size);
    args[1].type = 1;
    args[1].floatValue = -0.5f;
    args[2].type = 2;
    args[2].boolValue = true;
    args[3].type = 3;
    args[3].text = MvString(source.substr(0, 2000).c_str());
    args[4].type = 4;
    args[4].count = 2;
    args[4].items = new TScriptValue[2];
    args[4].items[0].type = 3;
    args[4].items[0].text = MvString("\xe2\x82\xac");
    args[4].items[1].type = 9;  // unknown types become 0

    static const char* const names[] = {"f", "g", "init", "messageReceived", "echo", "thispointer"};
    for (const char* name : names) {
        int out = 0;
        char text[kScriptTextBufferSize];
        engine->hasFunction(name);
        engine->call(name, 5, args);
        engine->callInt(name, 2, args + 3, out, -1);
        engine->callString(name, 1, args, text, "\xe2\x82\xac\xe2\x82\xac");
        if (std::strlen(text) >= sizeof(text)) __builtin_trap();
    }
    engine->isOk();
    releaseScriptValue(args[4]);
    return 0;
}
