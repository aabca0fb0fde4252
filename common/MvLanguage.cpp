/*
 * Keeps one process-wide set of tables (UI texts, node labels, node hints) and a list of language
 * files, all inside a single state object guarded by one lock. scanLanguageFiles reads a folder of
 * XML files, sorts them, keeps those with a usable root and version, publishes the list under the
 * exclusive lock and can fill a choice control with it. checkLanguageFile validates one file, and
 * loadLanguageStrings parses one file's entries and writes them into the tables. The getters take
 * the shared lock and range-check their index, returning an empty text when it is out of range.
 * fillPlaceholder substitutes values into the looked-up texts.
 */
#include "common/MvLanguage.h"
#include "platform/MvText.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "common/MvThread.h"
#include "common/MvXml.h"
#include "main_dj/tables/MvNodeTables.h"

#include <wx/ctrlsub.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kCfgNodeId = 58;   // "cfg": its label and hint also serve "cfg2"
constexpr int kCfg2NodeId = 59;  // "cfg2"

// Every member is read or written only while holding lock. Each table is indexed by its id, and
// loadLanguageStrings never writes slot 0 because it accepts only ids above zero.
struct LanguageState {
    MvLock lock;
    MvString texts[kUiTextCount];
    MvString labels[kNodeIdCount];
    MvString hints[kNodeIdCount];
    std::vector<MvLanguageFile> files;  // at most kMaxLanguageFiles
    int defaultFile = 0;
};

// A function-local static is built on first use, so calls made during other files' static
// initialization still find it constructed.
LanguageState& state() {
    static LanguageState s;
    return s;
}

bool isElement(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// A value as the tables keep it: at most kMaxLanguageValueBytes bytes (never cutting a
// character), each backslash + 'n' turned into CR LF.
MvString languageValue(const char* value, const char* element, const char* action) {
    size_t length = std::strlen(value);
    if (length > size_t(kMaxLanguageValueBytes)) {
        debugLog("lang: value of %s '%s' is longer than %d bytes, cut", element, action, kMaxLanguageValueBytes);
        length = utf8CutLength(value, length, size_t(kMaxLanguageValueBytes));
    }
    std::string text;
    text.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        // Only a backslash directly followed by 'n' is converted. A lone trailing backslash is
        // kept, and "\\n" becomes a backslash followed by CR LF, because the first backslash is
        // not followed by 'n'.
        if (value[i] == '\\' && i + 1 < length && value[i + 1] == 'n') {
            text += "\r\n";
            ++i;
        } else {
            text += value[i];
        }
    }
    return MvString(text.c_str());
}

// One entry of a language file about to go into a table.
struct Entry {
    MvString* slot;
    MvString* alsoSlot;  // the "cfg2" copy of a "cfg" entry, or null
    MvString value;
};

std::string utf8(const MvString& text) { return text.toStdString(); }

}  // namespace

// ---- checking and loading ----------------------------------------------------------------

bool checkLanguageFile(const MvString& path, bool deleteIfBad) {
    // A missing file is rejected without logging and is never deleted.
    if (!MvFileSystem::fileExists(path)) return false;
    // Closes the document (null when none is open or it was already closed) and deletes the file
    // when asked. Each caller logs its own reason afterwards.
    auto refuse = [&](xmlDocPtr doc) {
        closeXMLFile(doc);
        if (deleteIfBad) MvFileSystem::deleteFile(path);
        return false;
    };
    std::string path8 = utf8(path);
    xmlDocPtr doc = parseXMLFile(path8.c_str());
    if (!doc) {
        refuse(nullptr);
        debugLog("lang: xml is bad formed");
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) {
        refuse(doc);
        debugLog("lang: xml root element does not exist");
        return false;
    }
    if (xmlStrcmp(root->name, BAD_CAST "languagestrings") != 0) {
        refuse(doc);
        debugLog("lang: xml root element is not languagestrings");
        return false;
    }
    int version = getXMLAttrInt(root, "targetversion");
    closeXMLFile(doc);
    // The document is already closed here, so refuse gets null and only the deletion remains.
    if (version < kOldestLanguageVersion) {
        refuse(nullptr);
        debugLog("lang: xml targetversion is not correct - oldestCompatibleVer=%d, ver=%d", kOldestLanguageVersion,
                 version);
        return false;
    }
    return true;
}

bool loadLanguageStrings(const MvString& path) {
    std::string path8 = utf8(path);
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    if (!openXMLFile(path8.c_str(), "languagestrings", &doc, &root, false, false)) return false;

    LanguageState& s = state();
    std::vector<Entry> entries;
    // Only direct children of the root are read. Text nodes and other element names are ignored.
    for (xmlNodePtr node = root->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        const char* element = reinterpret_cast<const char*>(node->name);
        bool isString = isElement(node, "string");
        bool isLabel = isElement(node, "label");
        bool isHint = isElement(node, "hint");
        if (!isString && !isLabel && !isHint) continue;

        xmlChar* action = getXMLAttr(node, "action");
        const char* action8 = action ? reinterpret_cast<const char*>(action) : "";
        Entry entry{nullptr, nullptr, MvString()};
        if (isString) {
            int textId = getTextIdByName(action8);
            // An id outside 1..kUiTextCount-1, including one for an unknown action name, drops the
            // entry without a log line.
            if (textId > 0 && textId < kUiTextCount) entry.slot = &s.texts[textId];
        } else {
            int nodeId = getNodeIdByName(action8);
            if (nodeId > 0 && nodeId < kNodeIdCount) {
                MvString* table = isLabel ? s.labels : s.hints;
                entry.slot = &table[nodeId];
                if (nodeId == kCfgNodeId) entry.alsoSlot = &table[kCfg2NodeId];
            }
        }
        // An entry without a value attribute is dropped. The slot then keeps whatever an earlier
        // loaded file put there, so a later file overrides only the texts it names.
        if (entry.slot) {
            xmlChar* value = getXMLAttr(node, "value");
            if (value) {
                entry.value = languageValue(reinterpret_cast<const char*>(value), element, action8);
                entries.push_back(std::move(entry));
                xmlFree(value);
            }
        }
        if (action) xmlFree(action);
    }
    closeXMLFile(doc);

    // Parsing happens before the lock is taken, so readers wait only for the assignments. Entries
    // are applied in document order, so when the same action appears twice, the later value wins.
    MvLockExclusive guard(&s.lock);
    for (const Entry& entry : entries) {
        *entry.slot = entry.value;
        if (entry.alsoSlot) *entry.alsoSlot = entry.value;
    }
    return true;
}

// ---- the language-file list ------------------------------------------------------------------

int scanLanguageFiles(const MvString& folder, wxItemContainer* choice) {
    // Cleared first so that the control is left empty when no file qualifies.
    if (choice) choice->Clear();

    // The file names, in the alphabetical order the user expects from the list.
    std::vector<MvString> names;
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    for (bool more = MvFileSystem::findFirstFile(folder, MvString(u"*.xml"), &handle, &name, &isFolder); more;
         more = MvFileSystem::findNextFile(handle, &name, &isFolder)) {
        if (!isFolder) names.push_back(name);
    }
    MvFileSystem::findClose(handle);
    // Sorted by collation keys (ignoring case, then with case for names that differ
    // only in case), made once per name.
    std::vector<std::tuple<std::string, std::string, size_t>> keys;
    // Tuples sort by the case-insensitive key, then the case-sensitive key, then the original
    // index. For example, "Deutsch.xml" and "deutsch.xml" tie on the first key and are ordered by
    // the second.
    for (size_t i = 0; i < names.size(); ++i) keys.emplace_back(names[i].sortKey(true), names[i].sortKey(false), i);
    std::sort(keys.begin(), keys.end());
    std::vector<MvString> sorted;
    for (const auto& key : keys) sorted.push_back(names[std::get<2>(key)]);
    names.swap(sorted);

    MvString base = folder;
    base.addSeparatorAtEnd();
    std::vector<MvLanguageFile> files;
    int defaultFile = 0;
    for (const MvString& fileName : names) {
        // The loop continues past the limit so that every file left out gets its own log line.
        if (int(files.size()) >= kMaxLanguageFiles) {
            debugLog("lang: more than %d language files, '%s' is not listed", kMaxLanguageFiles,
                     utf8(fileName).c_str());
            continue;
        }
        MvString path = base + fileName;
        std::string path8 = utf8(path);
        xmlDocPtr doc = parseXMLFile(path8.c_str());
        // A file that does not parse is skipped silently.
        if (!doc) continue;
        xmlNodePtr root = xmlDocGetRootElement(doc);
        bool found = false;
        MvLanguageFile file;
        if (root && xmlStrcmp(root->name, BAD_CAST "languagestrings") == 0)
            file.language = getXMLAttrString(root, "language", &found);
        // found is set only when the root is languagestrings and has a language attribute, so any
        // other file leaves path and version unset and is skipped below.
        if (found) {
            bool hasLocale = false;
            file.locale = getXMLAttrString(root, "locale", &hasLocale);
            // Without a locale attribute, the language name is shown in its place, e.g. "english
            // (english)".
            if (!hasLocale) file.locale = file.language;
            file.path = path;
            file.targetVersion = getXMLAttrInt(root, "targetversion");
        }
        closeXMLFile(doc);
        if (!found || file.targetVersion < kOldestLanguageVersion) continue;
        // The default is the last listed file whose language is exactly "english", or index 0 when
        // there is none.
        if (file.language == MvString(u"english")) defaultFile = int(files.size());
        files.push_back(std::move(file));
    }

    LanguageState& s = state();
    {
        MvLockExclusive guard(&s.lock);
        // The list is copied into the shared state, so the local copy can fill the control after
        // the lock is released.
        s.files = files;
        s.defaultFile = defaultFile;
    }
    if (choice) {
        for (const MvLanguageFile& file : files)
            choice->Append((file.locale + MvString(u" (") + file.language + MvString(u")")).toWxString());
        if (!files.empty()) choice->SetSelection(defaultFile);
    }
    return int(files.size());
}

int getLanguageFileCount() {
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    return int(s.files.size());
}

MvString getLanguageFilePath(int index) {
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    if (index < 0 || index >= int(s.files.size())) return MvString();
    return s.files[size_t(index)].path;
}

MvString getLanguageFileLine(int index) {
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    if (index < 0 || index >= int(s.files.size())) return MvString();
    const MvLanguageFile& file = s.files[size_t(index)];
    return file.locale + MvString(u" (") + file.language + MvString(u")");
}

// This is 0 even when the list is empty, so callers need getLanguageFileCount to know whether the
// index exists.
int getDefaultLanguageFile() {
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    return s.defaultFile;
}

// ---- lookups ------------------------------------------------------------------------------------

MvString getLanguageText(int textId) {
    // The range check happens before locking, so an invalid id never waits on the lock.
    if (textId < 0 || textId >= kUiTextCount) return MvString();
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    return s.texts[textId];
}

MvString getNodeLabelText(int nodeId) {
    if (nodeId < 0 || nodeId >= kNodeIdCount) return MvString();
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    return s.labels[nodeId];
}

MvString getNodeHintText(int nodeId) {
    if (nodeId < 0 || nodeId >= kNodeIdCount) return MvString();
    LanguageState& s = state();
    MvLockShared guard(&s.lock);
    return s.hints[nodeId];
}

// ---- placeholders -----------------------------------------------------------------------------

MvString fillPlaceholder(const MvString& text, const MvString& placeholder, const MvString& value) {
    // A null text or value counts as empty.
    std::u16string source(text.text ? text.text : u"");
    std::u16string key(placeholder.text ? placeholder.text : u"");
    // An empty key would be found at the same position again and again without advancing from, so
    // the text is returned as is.
    if (key.empty()) return text;
    std::u16string insert(value.text ? value.text : u"");
    std::u16string result;
    result.reserve(source.size());
    size_t from = 0;
    // Matches are replaced left to right without overlap, and the search resumes after each match
    // in the source, so the inserted value is never searched again. For example, "%1 of %1" with
    // "%1" → "3" gives "3 of 3".
    for (size_t at = source.find(key); at != std::u16string::npos; at = source.find(key, from)) {
        result.append(source, from, at - from);
        result += insert;
        from = at + key.size();
    }
    result.append(source, from, std::u16string::npos);
    return MvString(result.c_str());
}

// The number is written in decimal with a leading minus sign when negative, so -5 becomes "-5".
MvString fillPlaceholder(const MvString& text, const MvString& placeholder, int value) {
    return fillPlaceholder(text, placeholder, MvString(std::to_string(value).c_str()));
}
