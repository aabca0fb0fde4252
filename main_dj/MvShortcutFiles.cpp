// Reading and writing the shortcut files.
#include "main_dj/MvShortcutFiles.h"

#include "common/MvLog.h"
#include "common/MvSafeFileWriter.h"
#include "common/MvString.h"
#include "common/MvXml.h"
#include "gui/MvDrawNode.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvLearnedMappings.h"
#include "main_dj/tables/MvNodeTables.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include <sys/stat.h>

namespace {

// Guards g_badFiles; markBad, isMarkedBad, unmarkBad and resetShortcutFileState each hold it for
// one set operation, because loads mark paths and saves check and clear them.
std::mutex g_badMutex;
std::set<std::string> g_badFiles;  // paths read as unreadable, not yet kept as ".bad"

// Any stat failure counts as absent, so the loaders treat the file as missing and return true
// without reading.
bool fileExists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

void markBad(const char* path) {
    std::lock_guard<std::mutex> lock(g_badMutex);
    g_badFiles.insert(path);
}

bool isMarkedBad(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_badMutex);
    return g_badFiles.count(path) != 0;
}

void unmarkBad(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_badMutex);
    g_badFiles.erase(path);
}

// Before a save replaces a file that start-up could not read: copies it to
// "<path>.bad". False when the copy could not be made (the old file must stay).
bool keepUnreadableFile(const std::string& path) {
    // A path never marked passes straight through, so an ordinary save writes no ".bad" copy.
    if (!isMarkedBad(path)) return true;
    // The unreadable file is gone, so there is nothing to keep; dropping the mark stops later
    // saves from checking again.
    if (!fileExists(path.c_str())) {
        unmarkBad(path);
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into memory; only a stream error stops the copy, and an empty file
    // gives an empty ".bad" file.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        debugLog("error: %s could not be read to keep it; it is not replaced", path.c_str());
        return false;
    }
    MvSafeFileWriter copy;
    const std::string badPath = path + ".bad";
    if (!copy.open(badPath)) {
        debugLog("error: %s could not be created; %s is not replaced", badPath.c_str(), path.c_str());
        return false;
    }
    // The copy is written through its own writer, so "<path>.bad" appears only when commit
    // succeeds.
    copy.write(bytes.data(), std::streamsize(bytes.size()));
    if (!copy.commit()) {
        debugLog("error: %s could not be written; %s is not replaced", badPath.c_str(), path.c_str());
        return false;
    }
    debugLog("the unreadable file %s is kept as %s", path.c_str(), badPath.c_str());
    // The mark is cleared only after the copy is committed, so a copy that failed is tried again
    // by the next save.
    unmarkBad(path);
    return true;
}

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The "action" and "deck" of a node element: the node id (-1 without "action", 0 for an
// unknown name) and the deck. False when the deck is outside -1..3.
bool readNodeElement(xmlNodePtr element, int* nodeId, int* deck) {
    *deck = getXMLAttrInt(element, "deck");
    // The deck is checked before the action, so an element with deck 4 is skipped with all its
    // children.
    if (!inRange(*deck, -1, 3)) return false;
    bool found = false;
    xmlChar* action = getXMLAttr(element, "action", &found);
    *nodeId = found ? getNodeIdByName(reinterpret_cast<const char*>(action)) : -1;
    // The attribute string is freed only when one was returned; a missing attribute leaves nothing
    // to free.
    if (action) xmlFree(action);
    return true;
}

bool isElement(xmlNodePtr node, const char* name) {
    // A null node returns false, and text or comment nodes between elements fail the type test.
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The node that an element names, or null: only vocabulary ids address nodes.
MvDrawNode* elementNode(int nodeId, int deck) {
    // Ids outside the vocabulary range never reach getControlNode; the loaders then skip every
    // child of that element.
    return nodeId >= kFirstNodeId && nodeId <= kLastNodeId ? getControlNode(nodeId, deck) : nullptr;
}

// Calls fn(node, perDeck) for every learnable node by id, per-deck ids deck 0..3.
template <class Fn>
void forEachLearnableNode(Fn fn) {
    // A global id is visited once with deck -1, and a per-deck id four times with decks 0..3.
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        const bool global = isGlobalNodeId(id);
        for (int deck = global ? -1 : 0; deck <= (global ? -1 : 3); ++deck) {
            MvDrawNode* node = getControlNode(id, deck);
            // Null and non-learnable nodes are skipped, so the files hold only nodes of the
            // current skin that can learn.
            if (node && node->isLearnable()) fn(node, id, global ? -1 : deck);
        }
    }
}

void writeElementStart(MvSafeFileWriter& out, const char* element, int nodeId, int deck, int capacity) {
    out << '<' << element << " action=\"" << escapeXMLText(getNodeIdName(nodeId)) << '"';
    // Global nodes (deck -1) are written without a deck attribute.
    if (deck >= 0) out << " deck=\"" << deck << '"';
    out << " keys=\"" << capacity << "\">\n";
}

}  // namespace

// After this, a save over a file that was marked unreadable writes no ".bad" copy.
void resetShortcutFileState() {
    std::lock_guard<std::mutex> lock(g_badMutex);
    g_badFiles.clear();
}

bool FLoadShortcuts_KB(const char* path) {
    // A null path or a missing file counts as success, because there is nothing to read.
    if (!path || !fileExists(path)) return true;
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    if (!openXMLFile(path, "settings", &doc, &node, true, false)) {
        debugLog("error: FLoadShortcuts_KB: XML not ok");
        // The path is marked so that the first save keeps a copy before writing over it; the nodes
        // and tables stay as they were.
        markBad(path);
        return false;
    }
    for (; node; node = node->next) {
        if (!isElement(node, "shortcut_kb")) continue;
        int nodeId = -1, deck = -1;
        if (!readNodeElement(node, &nodeId, &deck)) continue;
        MvDrawNode* target = elementNode(nodeId, deck);
        // The slot counts every key element, skipped ones included. For example, if the third key
        // is invalid it still takes slot 2, and the next key goes to slot 3.
        int slot = 0;
        for (xmlNodePtr key = node->children; key; key = key->next) {
            if (!isElement(key, "key")) continue;
            const int thisSlot = slot++;
            const int code = getXMLAttrInt(key, "code");
            const int modifiers = getXMLAttrInt(key, "shift");
            if (!target || !inRange(code, 0, kKeyMappingCodes - 1) || !inRange(modifiers, 0, kKeyMappingModifiers - 1))
                continue;
            // A key beyond the node's capacity, such as slot 3 on a node with capacity 2, still
            // goes into the key mapping table but not onto the node.
            if (thisSlot < target->getShortcutCapacity()) target->setShortcut(thisSlot, code, modifiers);
            setKeyMapping(code, modifiers, TKeyMapping{nodeId, deck});
        }
    }
    closeXMLFile(doc);
    return true;
}

bool FLoadShortcuts_MIDI(const char* path) {
    if (!path || !fileExists(path)) return true;
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    if (!openXMLFile(path, "settings", &doc, &node, true, false)) {
        debugLog("error: FLoadShortcuts_MIDI: XML not ok");
        markBad(path);
        return false;
    }
    for (; node; node = node->next) {
        if (!isElement(node, "shortcut_midi")) continue;
        int nodeId = -1, deck = -1;
        if (!readNodeElement(node, &nodeId, &deck)) continue;
        MvDrawNode* target = elementNode(nodeId, deck);
        for (xmlNodePtr midi = node->children; midi; midi = midi->next) {
            if (!isElement(midi, "midi")) continue;
            const int channel = getXMLAttrInt(midi, "channel");
            const int number = getXMLAttrInt(midi, "keyorcc");
            // "iskey" chooses between the note table and the control table; setMidiAssignment,
            // unlike setShortcut, takes no slot.
            const bool isNote = getXMLAttrBool(midi, "iskey");
            const bool toggle = getXMLAttrBool(midi, "togglemode");
            if (!target || !inRange(number, 0, kMidiMappingNumbers - 1) ||
                !inRange(channel, 0, kMidiMappingChannels - 1))
                continue;
            target->setMidiAssignment(channel, isNote, number, toggle);
            TMidiMapping entry;
            entry.nodeId = nodeId;
            entry.deck = deck;
            entry.toggle = toggle;
            if (isNote)
                setMidiNoteMapping(number, channel, entry);
            else
                setMidiControlMapping(number, channel, entry);
        }
    }
    closeXMLFile(doc);
    return true;
}

bool FSaveShortcuts_KB(const char* path) {
    if (!path) return false;
    MvSafeFileWriter out;
    // A header failure returns before anything is written, so the old file is untouched.
    if (!writeXMLHeader(out, MvString(path))) return false;
    out << "<settings version=\"2\">\n";
    forEachLearnableNode([&out](MvDrawNode* node, int nodeId, int deck) {
        bool open = false;
        const int capacity = node->getShortcutCapacity();
        for (int slot = 0; slot < capacity; ++slot) {
            int code = -1, modifiers = 0;
            node->getShortcut(slot, &code, &modifiers);
            // Empty slots (code < 0) are skipped, and the element is opened only at the first used
            // slot, so a node without keys writes nothing.
            if (code < 0) continue;
            if (!open) writeElementStart(out, "shortcut_kb", nodeId, deck, capacity);
            open = true;
            // The modifiers go into the "shift" attribute the loader reads, and "ch" is always 0.
            out << "\t<key code=\"" << code << "\" shift=\"" << modifiers << "\" ch=\"0\" />\n";
        }
        if (open) out << "</shortcut_kb>\n";
    });
    out << "</settings>\n";
    // The unreadable file is kept only after the whole document is built and before the commit; a
    // failure returns false without committing, so the old file stays.
    if (!keepUnreadableFile(path)) return false;
    return out.commit();
}

bool FSaveShortcuts_MIDI(const char* path) {
    if (!path) return false;
    MvSafeFileWriter out;
    if (!writeXMLHeader(out, MvString(path))) return false;
    out << "<settings version=\"2\">\n";
    forEachLearnableNode([&out](MvDrawNode* node, int nodeId, int deck) {
        const int capacity = node->getMidiCapacity();
        // Nodes without MIDI capacity are skipped, and each node writes one assignment at most.
        if (capacity < 1) return;
        int channel = 0, number = -1;
        bool isNote = false, toggle = false;
        node->getMidiAssignment(&channel, &isNote, &number, &toggle);
        // A negative number means no assignment, so no element is written for that node.
        if (number < 0) return;
        writeElementStart(out, "shortcut_midi", nodeId, deck, capacity);
        out << "\t<midi channel=\"" << channel << "\" iskey=\"" << (isNote ? 1 : 0) << "\" keyorcc=\"" << number
            << "\" togglemode=\"" << (toggle ? 1 : 0) << "\" />\n";
        out << "</shortcut_midi>\n";
    });
    out << "</settings>\n";
    if (!keepUnreadableFile(path)) return false;
    return out.commit();
}
