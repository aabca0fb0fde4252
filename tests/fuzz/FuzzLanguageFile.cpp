// libFuzzer target: the language file check and loader over arbitrary file contents.
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "tests/fuzz/FuzzScratch.h"

#include <string>

namespace {
void quiet(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        setDebugLogSink(quiet, nullptr);
        return true;
    }();
    (void)init;
    const std::string path = fuzzScratchPath(".xml");
    if (!writeFuzzInput(path, data, size)) return 0;
    const MvString file(path.c_str());
    const bool usable = checkLanguageFile(file, false);
    const bool loaded = loadLanguageStrings(file);
    if (usable && !loaded) __builtin_trap();  // a usable file always loads
    // The texts are bounded and fill placeholders without surprises.
    for (int id : {0, 1, 2, 100, 273}) {
        MvString text = getLanguageText(id);
        if (text.length() > 2 * kMaxLanguageValueBytes) __builtin_trap();
        (void)fillPlaceholder(text, MvString(u"{deck}"), MvString(u"A"));
    }
    for (int id : {0, 1, 300, 637}) {
        (void)getNodeLabelText(id);
        (void)getNodeHintText(id);
    }
    return 0;
}
