// HID pages: how a controller's HID reports become script actions, and how scripts
// fill output reports by action name.
#include "common/MvLog.h"
#include "control/MvHardwareController.h"
#include "control/MvJavaScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The first byte and the byte count of a field; false for a field that has none
// (negative offset, 2 or more elements).
bool fieldBytes(const THidField& f, int64_t* first, int* count) {
    // A field's offset counts in units of its own width, not in bytes: a word at offset 3 starts
    // at byte 6 and a dword at offset 2 at byte 8. Sizes of -1 (the default), 0 and 1 are
    // accepted.
    if (f.offset < 0 || f.size >= 2) return false;
    // Widened to 64 bits so that offset * 4 cannot overflow int for large offsets.
    const int64_t offset = f.offset;
    switch (f.fieldType) {
    case kHidFieldByte:
    case kHidFieldUByte: *first = offset; *count = 1; return true;
    case kHidFieldWord:
    case kHidFieldUWord: *first = offset * 2; *count = 2; return true;
    case kHidFieldDWord: *first = offset * 4; *count = 4; return true;
    // Bits and any unknown type code land here. The offset counts bits, most significant first:
    // offset 13 is byte 1, masked with 0x80 >> 5 = 0x04.
    default: *first = offset / 8; *count = 1; return true;
    }
}

}  // namespace

// A null name is treated like an unknown one and gives a bit.
int hidFieldTypeCode(const char* name) {
    if (!name) return kHidFieldBit;
    if (std::strcmp(name, "byte") == 0) return kHidFieldByte;
    if (std::strcmp(name, "ubyte") == 0) return kHidFieldUByte;
    if (std::strcmp(name, "word") == 0) return kHidFieldWord;
    if (std::strcmp(name, "uword") == 0) return kHidFieldUWord;
    if (std::strcmp(name, "dword") == 0) return kHidFieldDWord;
    return kHidFieldBit;
}

// A null name gives a plain action.
int hidActionKind(const char* name) {
    if (!name) return kHidActionPlain;
    if (std::strcmp(name, "encoder") == 0 || std::strcmp(name, "enc") == 0) return kHidActionEncoder;
    if (std::strcmp(name, "jog-wheel") == 0 || std::strcmp(name, "jogwheel") == 0 || std::strcmp(name, "jw") == 0)
        return kHidActionJogWheel;
    return kHidActionPlain;
}

// Unsigned types, bits and unknown codes start at 0.
float hidFieldDefaultMin(int type) {
    switch (type) {
    case kHidFieldByte: return -128.0f;
    case kHidFieldWord: return -32768.0f;
    // Both dword bounds are held as floats; 2147483647 cannot be represented exactly and rounds to
    // 2147483648.0f.
    case kHidFieldDWord: return -2147483648.0f;
    default: return 0.0f;
    }
}

float hidFieldDefaultMax(int type) {
    switch (type) {
    case kHidFieldByte: return 127.0f;
    case kHidFieldUByte: return 255.0f;
    case kHidFieldWord: return 32767.0f;
    case kHidFieldUWord: return 65535.0f;
    case kHidFieldDWord: return 2147483647.0f;
    default: return 1.0f;
    }
}

// Multi-byte values are little-endian.
bool readHidField(const THidField& f, const uint8_t* report, int length, int* value) {
    int64_t first = 0;
    int count = 0;
    if (!report || !value || !fieldBytes(f, &first, &count)) return false;
    // The report must hold every byte of the field: a dword at offset 2 needs bytes 8..11, so a
    // length of at least 12.
    if (first + count > length) return false;
    const uint8_t* p = report + first;
    switch (f.fieldType) {
    case kHidFieldByte: *value = int8_t(p[0]); return true;
    case kHidFieldUByte: *value = p[0]; return true;
    // The int16 cast gives the sign: bytes FE FF read as -2, while as a uword they read as 65534.
    case kHidFieldWord: *value = int16_t(uint16_t(p[0] | (p[1] << 8))); return true;
    case kHidFieldUWord: *value = uint16_t(p[0] | (p[1] << 8)); return true;
    case kHidFieldDWord:
        *value = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
        return true;
    // A bit reads as 0 or its mask (0x04 for offset 13), not as 0 or 1.
    default: *value = p[0] & (0x80 >> (f.offset % 8)); return true;
    }
}

bool writeHidField(const THidField& f, uint8_t* buffer, int value) {
    int64_t first = 0;
    int count = 0;
    if (!buffer || !fieldBytes(f, &first, &count)) return false;
    // Field offsets count from byte 1 (byte 0 is the report number).
    if (1 + first + count > kHidPageBytes) return false;
    uint8_t* p = buffer + 1 + first;
    // Through uint32_t the shifts work on the two's-complement bits, so -1 in a byte field writes
    // 0xFF.
    const uint32_t v = uint32_t(value);
    switch (f.fieldType) {
    case kHidFieldByte:
    case kHidFieldUByte: p[0] = uint8_t(v); return true;
    case kHidFieldWord:
    case kHidFieldUWord:
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        return true;
    case kHidFieldDWord:
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
        return true;
    // Only the field's bit changes: any nonzero value sets it, zero clears it, and the other bits
    // of the byte are kept.
    default: {
        const uint8_t mask = uint8_t(0x80 >> (f.offset % 8));
        if (value != 0)
            p[0] |= mask;
        else
            p[0] &= uint8_t(~mask);
        return true;
    }
    }
}

// Signed types map onto 0..1 with 0 at 0.5. For a byte, -128 gives 0, 0 gives 0.5 and 127 gives 1.
// A zero bound gives 0 instead of dividing by zero. Unsigned types scale by max, so 128 of 255
// gives about 0.502.
float normaliseHidValue(const THidField& f, int v) {
    const float fv = float(v);
    switch (f.fieldType) {
    case kHidFieldByte:
    case kHidFieldWord:
    case kHidFieldDWord:
        if (v < 0) return f.min != 0.0f ? ((-fv) / f.min + 1.0f) * 0.5f : 0.0f;
        return f.max != 0.0f ? (fv / f.max + 1.0f) * 0.5f : 0.0f;
    case kHidFieldUByte:
    case kHidFieldUWord: return f.max != 0.0f ? fv / f.max : 0.0f;
    default: return v != 0 ? 1.0f : 0.0f;
    }
}

// ---- the controller's pages ----

bool CMvHardwareController::addHidPage(const char* pageName, bool isInputPage) {
    // A null name is taken as the empty name.
    const std::string name = pageName ? pageName : "";
    // One bound covers input and output pages together. A name that already exists skips this test
    // and reaches the duplicate errors below. The line is logged only on the first refusal.
    if (inPages_.size() + outPages_.size() >= size_t(kHidMaxPages) && !inPages_.count(name) && !outPages_.count(name)) {
        if (!hidPagesRefused_)
            debugLog("error: a controller has at most %d HID pages; '%s' and later ones are refused", kHidMaxPages,
                     name.c_str());
        hidPagesRefused_ = true;
        return false;
    }
    if (inPages_.count(name)) {
        debugLog("error: HID page name='%s' already exists (defined as an 'IN' page)", name.c_str());
        return false;
    }
    if (outPages_.count(name)) {
        debugLog("error: HID page name='%s' already exists (defined as an 'OUT' page)", name.c_str());
        return false;
    }
    (isInputPage ? inPages_ : outPages_)[name];
    return true;
}

// Since addHidPage keeps names unique across both maps, at most one of the two lookups can
// succeed.
THidPage* CMvHardwareController::findPage(const char* pageName) {
    const std::string name = pageName ? pageName : "";
    if (auto it = inPages_.find(name); it != inPages_.end()) return &it->second;
    if (auto it = outPages_.find(name); it != outPages_.end()) return &it->second;
    debugLog("error: HID page name='%s' does NOT exist (looked in both in/out pages)", name.c_str());
    return nullptr;
}

// A single count, shared by every page's actions and detects; nothing here lowers it.
bool CMvHardwareController::takeHidField(const char* what) {
    if (hidFields_ < kHidMaxFields) {
        ++hidFields_;
        return true;
    }
    if (!hidFieldsRefused_)
        debugLog("error: a controller has at most %d HID actions and detects; '%s' and later ones are refused",
                 kHidMaxFields, what);
    hidFieldsRefused_ = true;
    return false;
}

// The detect's key is deck -1 with a text made of its type, offset and size, e.g.
// "type2-offset0-size0". Defining the same field again replaces its value without taking another
// count. lastValue holds the value a report must carry for parseHidReport to pick the page.
bool CMvHardwareController::addHidPageDetect(const char* pageName, int type, int offset, int size, int value) {
    THidPage* page = findPage(pageName);
    if (!page) return false;
    THidField f;
    f.kind = kHidActionPlain;
    f.fieldType = type;
    f.offset = offset;
    f.size = size;
    f.lastValue = value;
    f.min = -1.0f;
    f.max = -1.0f;
    f.hasLast = 1;
    char key[64];
    std::snprintf(key, sizeof(key), "type%d-offset%d-size%d", type, offset, size);
    const THidKey detectKey(-1, key);
    if (!page->detects.count(detectKey) && !takeHidField(key)) return false;
    page->detects[detectKey] = f;
    // Output pages carry their detect values as fixed report fields.
    if (outPages_.count(pageName ? pageName : "")) writeHidField(f, page->buffer, value);
    return true;
}

bool CMvHardwareController::addHidPageAction(const char* pageName, const char* actionName, int deck, int type,
                                             int offset, int size, float min, float max, int kind) {
    THidPage* page = findPage(pageName);
    if (!page) return false;
    // Actions are keyed by deck and name together, so one name may be defined once per deck.
    const THidKey key(deck, actionName ? actionName : "");
    if (page->actions.count(key)) {
        debugLog("error: HID action name='%s' already exists", key.second.c_str());
        return false;
    }
    if (!takeHidField(key.second.c_str())) return false;
    THidField f;
    f.kind = kind;
    f.fieldType = type;
    f.offset = offset;
    f.size = size;
    f.lastValue = 0;
    // -1 stands for the type's default bound, e.g. 0..255 for a ubyte.
    f.min = min == -1.0f ? hidFieldDefaultMin(type) : min;
    f.max = max == -1.0f ? hidFieldDefaultMax(type) : max;
    // Bits start with a known value of 0, so a first report with the bit clear calls nothing.
    // Other types take their first read value as the baseline in parseHidReport.
    f.hasLast = type == kHidFieldBit ? 1 : 0;
    page->actions[key] = f;
    return true;
}

void CMvHardwareController::defineHidPage(const char* pageName, bool isInputPage) { addHidPage(pageName, isInputPage); }

void CMvHardwareController::defineHidPageDetect(const char* pageName, int type, int offset, int size, int value) {
    addHidPageDetect(pageName, type, offset, size, value);
}

// The script's integer bounds become floats, and the special type name becomes the action kind.
void CMvHardwareController::defineHidPageAction(const char* pageName, const char* actionName, int deck, int type,
                                                int offset, int size, int min, int max, const char* specialTypeName) {
    addHidPageAction(pageName, actionName, deck, type, offset, size, float(min), float(max),
                     hidActionKind(specialTypeName));
}

// Only output pages are searched. Every output page holding the deck and name is written and
// marked, and sendChangedPages sends them later.
void CMvHardwareController::callHidPageAction(const char* actionName, int deck, float value) {
    const THidKey key(deck, actionName ? actionName : "");
    bool found = false;
    for (auto& [name, page] : outPages_) {
        auto it = page.actions.find(key);
        if (it == page.actions.end()) continue;
        found = true;
        writeHidField(it->second, page.buffer, scriptNumberToInt(double(value)));
        page.changed = 1;
    }
    if (!found)
        debugLog("error: action NOT found - callHidPageAction actionName=%s, deck=%d, value=%f", key.second.c_str(),
                 deck, double(value));
}

// std::map order makes the first matching input page the one used, by name. A page with no detects
// matches any report. Each report feeds the actions of one page at most.
void CMvHardwareController::parseHidReport(const uint8_t* report, int length) {
    THidPage* matched = nullptr;
    for (auto& [name, page] : inPages_) {
        bool ok = true;
        for (const auto& [key, d] : page.detects) {
            int v = 0;
            // A detect that lies outside a short report fails its page.
            if (!readHidField(d, report, length, &v) || v != d.lastValue) {
                ok = false;
                break;
            }
        }
        if (ok) {
            matched = &page;
            break;
        }
    }
    if (!matched) return;
    for (auto& [key, a] : matched->actions) {
        int v = 0;
        if (!readHidField(a, report, length, &v)) continue;
        if (a.hasLast && v == a.lastValue) continue;
        // For encoders and jog wheels the first value read only sets the baseline, because its
        // difference below is 0 and no call is made.
        if (!a.hasLast) {
            a.lastValue = v;
            a.hasLast = 1;
        }
        TScriptValue args[4];
        args[0].intValue = selfId_;
        args[1].type = 3;
        args[2].intValue = key.first;
        args[3].type = 1;
        if (a.kind == kHidActionPlain) {
            a.lastValue = v;
            args[1].text = MvString(key.second.c_str());
            args[3].floatValue = normaliseHidValue(a, v);
            // With no matched script, lastValue still follows the report, so changes are not saved
            // up.
            if (script_ >= 0) {
                if (MvControllerScript* s = getControllerScript(script_)) s->call("actionReceived", 4, args);
            }
            continue;
        }
        // The difference wraps around the range. For 0..255 the range is 256: a move from 250 to 3
        // gives -247, whose size exceeds 128, so it becomes +9; a move from 3 to 250 becomes -9.
        int d = v - a.lastValue;
        const float range = a.max - a.min + 1.0f;
        if (std::fabs(float(d)) > range * 0.5f) d = int(d > 0 ? float(d) - range : float(d) + range);
        a.lastValue = v;
        if (d == 0) continue;
        args[1].text = MvString(key.second.c_str());
        args[3].floatValue = float(d);
        if (script_ >= 0) {
            if (MvControllerScript* s = getControllerScript(script_)) s->call("actionReceived", 4, args);
        }
    }
}

// The flag is cleared before the send, so a page whose write fails is not retried until an action
// marks it again.
void CMvHardwareController::sendChangedPages() {
    for (auto& [name, page] : outPages_) {
        if (!page.changed) continue;
        page.changed = 0;
        // Sends at most the whole 256-byte buffer, starting with its report number. With the
        // default size of 255, the buffer's last byte is left out.
        sendHidReport(page.buffer, std::min(hidOutputSize_, kHidPageBytes));
    }
}

void CMvHardwareController::sendHidReport(const uint8_t* data, int size) {
    // MIDI controllers, and HID controllers whose open failed, have no handle and send nothing.
    if (!hidHandle_ || !data || size <= 0) return;
    MvHidBackend* backend = hidBackend();
    const int written = backend->write(hidHandle_, data, size);
    if (written < 0) {
        // A device that went away fails every send (a script keeping its lights lit
        // sends every pass): one line, with the report's first bytes, until a write
        // goes through again.
        if (hidWriteFailing_) return;
        hidWriteFailing_ = true;
        char error[256];
        const std::wstring text = backend->lastError(hidHandle_);
        wideToUtf8(text.c_str(), error, int(sizeof(error)));
        constexpr int kShownBytes = 16;
        // Room for 16 bytes as "XX" plus 15 × " XX" (47 characters), " ..." (4) and the
        // terminator: 52 bytes.
        char bytes[kShownBytes * 3 + 4] = {};
        int used = 0;
        for (int i = 0; i < size && i < kShownBytes; ++i)
            used += std::snprintf(bytes + used, sizeof(bytes) - size_t(used), i ? " %02X" : "%02X", data[i]);
        if (size > kShownBytes) std::snprintf(bytes + used, sizeof(bytes) - size_t(used), " ...");
        debugLog("error: SendHID (size=%d) numw=%d err='%s' data=%s", size, written, error, bytes);
        return;
    }
    // A write that goes through allows the next failure to be logged again.
    hidWriteFailing_ = false;
    // The first successful write made while the size is still the default sets the output size.
    // For example, 65 bytes written means later pages send 65 bytes.
    if (hidOutputSize_ == kHidDefaultReportSize && written > 0) {
        debugLog("-- hidPageSizeOut=%d", written);
        hidOutputSize_ = written;
    }
}
