/*
 * Keeps one fixed table of external effect entries behind one mutex. Entries are added in order,
 * looked up by index (optionally counting only one type), appended from an XML file, saved to one,
 * or replaced by an LV2 scan through lilv. Every addition goes through addLocked, so the capacity
 * check lives in one place. Reading appends to the table, while scanning empties it first. Lookups
 * return pointers into the static array, and a later clear, add, read or scan can overwrite those
 * slots.
 */
#include "audio/MvExternalEffects.h"

#include <lilv/lilv.h>

#include <cstring>
#include <mutex>

#include "common/MvLog.h"
#include "common/MvSafeFileWriter.h"
#include "common/MvXml.h"
#include "platform/MvText.h"

namespace {

// Each public function takes this lock; addLocked expects the caller to hold it. std::mutex is not
// recursive, so calling a public function while holding the lock would deadlock.
std::mutex g_tableMutex;
// Only the first g_count slots are live. Clearing just resets the count, so old slots keep their
// strings until they are overwritten.
MvExternalEffectEntry g_entries[kMaxExternalEffects];
int g_count = 0;

// The longest path, in UTF-8 bytes, that readExternalEffects accepts.
constexpr int kMaxPathBytes = 4095;
// The port classes the scan counts: a plug-in must have an audio port that is an input and one
// that is an output.
constexpr const char* kLv2AudioPort = "http://lv2plug.in/ns/lv2core#AudioPort";
constexpr const char* kLv2InputPort = "http://lv2plug.in/ns/lv2core#InputPort";
constexpr const char* kLv2OutputPort = "http://lv2plug.in/ns/lv2core#OutputPort";

// The text as UTF-8 of at most `limit` bytes, never ending inside a character.
std::string utf8Within(const MvString& text, size_t limit) {
    std::string s = text.toStdString();
    s.resize(utf8CutLength(s.data(), s.size(), limit));
    return s;
}

// The caller holds g_tableMutex. Fills the next free slot and then bumps the count. A full table
// changes nothing and returns false. There is no duplicate check, so the same effect can be
// entered twice.
bool addLocked(int type, int subType, int componentId, const MvString& filename, const MvString& name) {
    if (g_count >= kMaxExternalEffects)
        return false;
    MvExternalEffectEntry& e = g_entries[g_count];
    e.type = type;
    e.subType = subType;
    e.componentId = componentId;
    e.filename = filename;
    e.name = name;
    ++g_count;
    return true;
}

}  // namespace

void clearExternalEffects() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    g_count = 0;
}

bool addExternalEffect(int type, int subType, int componentId, const MvString& filename, const MvString& name) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return addLocked(type, subType, componentId, filename, name);
}

// With a type, n counts only matching entries. For example, with types [110, 5, 110] and n = 1,
// index 0 only decrements n to 0, index 1 is skipped, and index 2 is returned. The early n >=
// g_count test is then only an upper bound.
const MvExternalEffectEntry* getExternalEffect(int n, int type) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (n < 0 || n >= g_count)
        return nullptr;
    if (type == -1)
        return &g_entries[n];
    for (int i = 0; i < g_count; ++i)
        if (g_entries[i].type == type && n-- == 0)
            return &g_entries[i];
    return nullptr;
}

int countExternalEffects(int type) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (type == -1)
        return g_count;
    int n = 0;
    for (int i = 0; i < g_count; ++i)
        if (g_entries[i].type == type)
            ++n;
    return n;
}

// Empty or over-long paths are rejected before the file is touched. Entries are appended to
// whatever the table already holds.
bool readExternalEffects(const MvString& path) {
    const std::string file = path.toStdString();
    if (file.empty() || file.size() > kMaxPathBytes) {
        debugLog("readExternalEffects: unusable path");
        return false;
    }
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    if (!openXMLFile(file.c_str(), "exteffects", &doc, &node, true, false))
        return false;
    bool complete = true;
    {
        // The lock is held over the whole loop, so no other thread can add or clear between two
        // entries of this file.
        std::lock_guard<std::mutex> lock(g_tableMutex);
        for (; node; node = node->next) {
            // Text, comments and elements not named exteffect are skipped; strcmp is nonzero when
            // the names differ.
            if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), "exteffect"))
                continue;
            const int type = getXMLAttrInt(node, "type");
            const int subType = getXMLAttrInt(node, "subType");
            const int componentId = getXMLAttrInt(node, "componentId");
            const MvString name = getXMLAttrString(node, "name");
            const MvString filename = getXMLAttrString(node, "filename");
            if (!addLocked(type, subType, componentId, filename, name)) {
                debugLog("readExternalEffects: more than %d entries in %s", kMaxExternalEffects, file.c_str());
                complete = false;
                break;
            }
        }
    }
    // The document is closed on both the complete and the overflow path.
    closeXMLFile(doc);
    return complete;
}

// Writes a UTF-8 byte-order mark, the declaration, and then one self-closing exteffect element per
// entry with CRLF line ends, using the attribute names readExternalEffects reads back.
bool writeExternalEffects(const MvString& path) {
    MvSafeFileWriter out;
    if (!out.open(path))
        return false;
    out << "\xEF\xBB\xBF" << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";
    out << "<exteffects version=\"100\">\r\n";
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        for (int i = 0; i < g_count; ++i) {
            const MvExternalEffectEntry& e = g_entries[i];
            out << "<exteffect type=\"" << e.type << "\" subType=\"" << e.subType << "\" componentId=\""
                << e.componentId << "\" name=\"" << escapeXMLText(utf8Within(e.name, kExternalEffectTextBytes))
                << "\" filename=\"" << escapeXMLText(utf8Within(e.filename, kExternalEffectTextBytes)) << "\" />\r\n";
        }
    }
    out << "</exteffects>\r\n";
    // commit's result decides whether the new file replaces the old one and is returned as is.
    return out.commit();
}

// The world is loaded before the lock is taken, so the table stays readable during the slow part.
int scanExternalEffects(const std::vector<std::string>& bundleFolders) {
    LilvWorld* world = lilv_world_new();
    if (!world) {
        debugLog("scanExternalEffects: no LV2 world");
        return 0;
    }
    if (bundleFolders.empty()) {
        lilv_world_load_all(world);
    } else {
        for (const std::string& folder : bundleFolders) {
            std::string dir = folder;
            if (dir.empty())
                continue;
            // Bundles are directories given as file URIs with a trailing slash, as
            // lilv_world_load_bundle expects. Empty folder names are skipped.
            if (dir.back() != '/')
                dir += '/';
            LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
            if (bundle) {
                lilv_world_load_bundle(world, bundle);
                lilv_node_free(bundle);
            }
        }
    }
    LilvNode* audioPort = lilv_new_uri(world, kLv2AudioPort);
    LilvNode* inputPort = lilv_new_uri(world, kLv2InputPort);
    LilvNode* outputPort = lilv_new_uri(world, kLv2OutputPort);
    int added = 0;
    {
        std::lock_guard<std::mutex> lock(g_tableMutex);
        g_count = 0;
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        int position = 0;
        LILV_FOREACH(plugins, it, plugins) {
            const LilvPlugin* plugin = lilv_plugins_get(plugins, it);
            const uint32_t ins = lilv_plugin_get_num_ports_of_class(plugin, audioPort, inputPort, nullptr);
            const uint32_t outs = lilv_plugin_get_num_ports_of_class(plugin, audioPort, outputPort, nullptr);
            // position counts every plug-in lilv lists, filtered or not, so component ids have
            // gaps. If the second of three plug-ins lacks an audio input, the entries get 0 and 2.
            const int component = position++;
            if (ins < 1 || outs < 1)
                continue;
            const char* uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
            LilvNode* nameNode = lilv_plugin_get_name(plugin);
            const char* name = nameNode ? lilv_node_as_string(nameNode) : nullptr;
            // A plug-in without a name is entered under its URI; without a URI, both texts are
            // empty.
            const bool ok = addLocked(kExternalEffectType, 0, component, MvString(uri ? uri : ""),
                                      MvString(name ? name : (uri ? uri : "")));
            // The name node is the caller's to free in lilv, and it is freed whether or not the
            // add succeeded.
            lilv_node_free(nameNode);
            // A full table stops the scan. Entries already added stay, and the returned count
            // covers only them.
            if (!ok) {
                debugLog("scanExternalEffects: more than %d effect plug-ins, the rest left out", kMaxExternalEffects);
                break;
            }
            ++added;
        }
    }
    lilv_node_free(audioPort);
    lilv_node_free(inputPort);
    lilv_node_free(outputPort);
    lilv_world_free(world);
    return added;
}
