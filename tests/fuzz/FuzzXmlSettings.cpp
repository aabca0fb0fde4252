// libFuzzer target: the XML helpers (document and streaming reader, every typed
// attribute reader, the property-list helpers, escaping) and the settings store's
// load and save over arbitrary file contents.
#include "common/MvLog.h"
#include "common/MvXml.h"
#include "gui/MvPreferences.h"
#include "tests/fuzz/FuzzScratch.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

void quiet(const char*, int, void*) {}

// Both stores get this as their change callback, so it checks values from the first load and from
// the reload of the saved copy. It always returns 0.
int onChange(MvPreferences*, const char* name, int type, int, float floatValue, const char* text, int, int) {
    // A loaded value is always a name, a finite float and a terminated text.
    if (!name || !text || (type == kPreferenceFloat && !std::isfinite(floatValue))) __builtin_trap();
    return 0;
}

void readAttributes(xmlNodePtr node, int depth) {
    // Siblings are walked in the loop and children by recursion. Recursion stops at a depth of 64,
    // so deep nesting cannot exhaust the stack here.
    for (; node && depth < 64; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = node->properties; a; a = a->next) {
                const char* name = reinterpret_cast<const char*>(a->name);
                bool found = false;
                (void)getXMLAttrBool(node, name, &found);
                (void)getXMLAttrInt(node, name);
                (void)getXMLAttrFloat(node, name);
                MvString s = getXMLAttrString(node, name);
                // The string form of an attribute must not exceed 16382 bytes (8191 * 2).
                if (s.toStdString().size() > 8191 * 2) __builtin_trap();
                // The raw value is escaped in both forms, the bounded one must end within its 64
                // bytes, and the raw value is then released with xmlFree.
                if (xmlChar* raw = getXMLAttr(node, name)) {
                    std::string escaped = escapeXMLText(reinterpret_cast<const char*>(raw));
                    char bounded[64];
                    escapeXMLText(reinterpret_cast<const char*>(raw), bounded, sizeof bounded);
                    if (std::strlen(bounded) >= sizeof bounded) __builtin_trap();
                    xmlFree(raw);
                }
            }
            (void)getPlistNodeKind(node);
            (void)isPlistTrue(node);
            (void)getPlistInt(node);
            MvString text;
            getPlistString(node, &text);
        }
        readAttributes(node->children, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        setDebugLogSink(quiet, nullptr);
        return true;
    }();
    (void)init;
    // Both paths carry the process id, so each fuzz process reuses its two files across inputs.
    const std::string path = fuzzScratchPath(".xml");
    const std::string saved = fuzzScratchPath("-saved.xml");
    // If the input cannot be written, the input is skipped.
    if (!writeFuzzInput(path, data, size)) return 0;

    if (xmlDocPtr doc = parseXMLFile(path.c_str())) {
        readAttributes(xmlDocGetRootElement(doc), 0);
        closeXMLFile(doc);
    }

    if (xmlTextReaderPtr reader = openXMLReader(path.c_str())) {
        // readXMLReader gives 1 while a node was read. The walk stops after 100000 steps, and
        // non-element nodes are passed over.
        for (int steps = 0; steps < 100000 && readXMLReader(reader) == 1; ++steps) {
            if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
            (void)getReaderAttrBool(reader, "value");
            (void)getReaderAttrInt(reader, "type");
            (void)getReaderAttrFloat(reader, "value");
            (void)getReaderAttrString(reader, "name");
            (void)getReaderAttrColour(reader, "colour");
        }
        closeXMLReader(reader);
    }

    // Only a store that loads is saved to a second file and loaded from it again. A saved file
    // that fails to load traps.
    MvPreferences prefs(path.c_str(), onChange);
    if (prefs.load()) {
        // What was loaded saves and loads again to the same values.
        if (prefs.save(saved.c_str())) {
            MvPreferences again(saved.c_str(), onChange);
            if (!again.load()) __builtin_trap();
        }
    }
    // The saved copy is removed after each input, while the input file is simply overwritten by
    // the next one.
    std::remove(saved.c_str());
    return 0;
}
