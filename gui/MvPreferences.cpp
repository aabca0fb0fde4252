/*
 * Keeps every setting as a typed value in a map guarded by lock_ and mirrors the map to an XML
 * file. All three setters go through store, which changes the map under the exclusive lock, marks
 * dirty_ and advances generation_ only on a real change, and calls the change callback after the
 * lock is released. load parses the whole file into a list before touching the map, merges it,
 * then reports every value to the callback. save copies the map and its generation under a shared
 * lock, writes without holding it, and clears dirty_ only when no change came in meanwhile.
 */
#include "gui/MvPreferences.h"
#include "platform/MvText.h"

#include "common/MvLog.h"
#include "common/MvString.h"
#include "common/MvXml.h"

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

using ValueList = std::vector<std::pair<std::string, MvPreferenceValue>>;

// The length of the first bytes of text that fit into max bytes without cutting a
// UTF-8 character (continuation bytes of a cut character are left out).
size_t cutLength(const char* text, size_t max) { return utf8CutLength(text, std::strlen(text), max); }

void copyText(char* out, size_t size, const char* text) {
    // Copies at most size - 1 bytes, cut on a UTF-8 boundary, and always terminates, so size must
    // be at least 1. getString checks for 0, and stringValue passes its fixed 128-byte buffer. A
    // 200-byte text copied into 128 bytes keeps at most 127.
    size_t length = cutLength(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

MvPreferenceValue intValue(int value) {
    // Each builder fills only its own type's field. The other fields keep the zero defaults of
    // MvPreferenceValue, and the callback receives them as well.
    MvPreferenceValue v;
    v.type = kPreferenceInt;
    v.intValue = value;
    return v;
}

MvPreferenceValue floatValue(float value) {
    MvPreferenceValue v;
    v.type = kPreferenceFloat;
    v.floatValue = value;
    return v;
}

MvPreferenceValue stringValue(const char* text) {
    MvPreferenceValue v;
    v.type = kPreferenceString;
    copyText(v.stringValue, sizeof(v.stringValue), text ? text : "");
    return v;
}

bool sameValue(const MvPreferenceValue& a, const MvPreferenceValue& b) {
    // A different type counts as a change even when the numbers match, so replacing int 1 by float
    // 1.0 marks the store dirty. Floats compare with ==; both paths that create them, setFloat and
    // readFile, reject non-finite values first.
    if (a.type != b.type) return false;
    switch (a.type) {
        case kPreferenceInt: return a.intValue == b.intValue;
        case kPreferenceFloat: return a.floatValue == b.floatValue;
        default: return std::strcmp(a.stringValue, b.stringValue) == 0;
    }
}

bool isPrefElement(xmlNodePtr node) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "pref") == 0;
}

// The entries of a preferences file in file order; false when it cannot be read.
bool readFile(const char* path, ValueList* entries) {
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    if (!openXMLFile(path, "preferences", &doc, &root, false, false)) return false;
    // Anything but a pref element is skipped. So is an entry with no name, an empty name, or a
    // type other than 1, 2 or 3. Every entry for a repeated name goes into the list in file order.
    for (xmlNodePtr node = root->children; node; node = node->next) {
        if (!isPrefElement(node)) continue;
        int type = getXMLAttrInt(node, "type");
        xmlChar* name = getXMLAttr(node, "name");
        if (!name) continue;
        std::string name8(reinterpret_cast<const char*>(name));
        xmlFree(name);
        if (name8.empty()) continue;
        if (type == kPreferenceInt) {
            entries->emplace_back(std::move(name8), intValue(getXMLAttrInt(node, "value")));
        } else if (type == kPreferenceFloat) {
            const float value = getXMLAttrFloat(node, "value");
            // A non-finite float from the file is logged and dropped, so the name keeps whatever
            // value the table already held.
            if (!std::isfinite(value)) {
                debugLog("error: preference '%s' is no finite number; the value is not used", name8.c_str());
                continue;
            }
            entries->emplace_back(std::move(name8), floatValue(value));
        } else if (type == kPreferenceString) {
            xmlChar* text = getXMLAttr(node, "value");
            if (!text) continue;
            entries->emplace_back(std::move(name8), stringValue(reinterpret_cast<const char*>(text)));
            // Freed only after stringValue has copied the text into the value's own buffer.
            xmlFree(text);
        }
    }
    closeXMLFile(doc);
    return true;
}

}  // namespace

MvPreferences::MvPreferences(const char* path, MvPreferenceCallback changeCallback)
    : path_(path ? path : ""), changeCallback_(changeCallback) {}

MvPreferences::~MvPreferences() = default;

// ---- reading values ---------------------------------------------------------------------------

bool MvPreferences::getInt(const char* name, int* out) const {
    // out is zeroed before any check, so a caller that ignores the result reads 0 for a missing
    // name or for one holding another type.
    if (out) *out = 0;
    if (!name) return false;
    MvLockShared guard(&lock_);
    auto it = values_.find(name);
    if (it == values_.end() || it->second.type != kPreferenceInt) return false;
    if (out) *out = it->second.intValue;
    return true;
}

bool MvPreferences::getFloat(const char* name, float* out) const {
    if (out) *out = 0.0f;
    if (!name) return false;
    MvLockShared guard(&lock_);
    auto it = values_.find(name);
    if (it == values_.end() || it->second.type != kPreferenceFloat) return false;
    if (out) *out = it->second.floatValue;
    return true;
}

bool MvPreferences::getString(const char* name, char* out, size_t size) const {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!name) return false;
    MvLockShared guard(&lock_);
    auto it = values_.find(name);
    if (it == values_.end() || it->second.type != kPreferenceString) return false;
    copyText(out, size, it->second.stringValue);
    return true;
}

int MvPreferences::getType(const char* name) const {
    if (!name) return kPreferenceNone;
    MvLockShared guard(&lock_);
    auto it = values_.find(name);
    return it == values_.end() ? kPreferenceNone : it->second.type;
}

bool MvPreferences::isDirty() const {
    MvLockShared guard(&lock_);
    return dirty_;
}

// ---- setting values -----------------------------------------------------------------------------

void MvPreferences::setInt(const char* name, int value, int onlyIfAbsent, int fromDialog, int fromLoad) {
    store(name, intValue(value), onlyIfAbsent, fromDialog, fromLoad);
}

void MvPreferences::setFloat(const char* name, float value, int onlyIfAbsent, int fromDialog, int fromLoad) {
    if (!std::isfinite(value)) {
        debugLog("error: preference '%s' is no finite number; the value is not used", name ? name : "");
        return;
    }
    store(name, floatValue(value), onlyIfAbsent, fromDialog, fromLoad);
}

void MvPreferences::setString(const char* name, const char* text, int onlyIfAbsent, int fromDialog, int fromLoad) {
    store(name, stringValue(text), onlyIfAbsent, fromDialog, fromLoad);
}

void MvPreferences::store(const char* name, const MvPreferenceValue& value, int onlyIfAbsent, int fromDialog,
                          int fromLoad) {
    if (!name) return;
    {
        MvLockExclusive guard(&lock_);
        auto it = values_.find(name);
        bool changed = true;
        if (it != values_.end()) {
            // An existing name is left alone and the callback is not called. The guard releases
            // the lock on this return.
            if (onlyIfAbsent) return;
            // An equal value still replaces the stored one and still reaches the callback below;
            // it only leaves dirty_ and generation_ as they are.
            changed = !sameValue(it->second, value);
            it->second = value;
        } else {
            values_.emplace(name, value);
        }
        // The same value again changes nothing the file would have to say.
        if (changed) {
            dirty_ = true;
            ++generation_;
        }
    }
    // Outside the lock: the callback may read and set values itself.
    if (changeCallback_)
        changeCallback_(this, name, value.type, value.intValue, value.floatValue, value.stringValue, fromDialog,
                        fromLoad);
}

// ---- the file -----------------------------------------------------------------------------------

bool MvPreferences::load(const char* path) {
    const char* file = path ? path : path_.c_str();
    ValueList entries;
    // The file is parsed completely before the lock is taken, so a failed read leaves the table
    // untouched.
    if (!readFile(file, &entries)) return false;

    std::set<std::string> named;
    // named counts distinct names. With defaults A, B and C registered, a file naming A and B
    // leaves three values against two names, so dirty_ becomes true; a file naming all three
    // leaves it false.
    for (const auto& entry : entries) named.insert(entry.first);
    ValueList applied;
    {
        MvLockExclusive guard(&lock_);
        // Later entries overwrite earlier ones, so for a name listed twice the last value in the
        // file wins.
        for (auto& [name, value] : entries) values_[name] = value;
        // The table is what its own file says unless it holds names the file lacks (the
        // defaults of keys the file does not know yet): only then does the next save
        // have anything to write. Read from another file, it is written either way.
        dirty_ = values_.size() != named.size() || (path && path_ != path);
        // Advanced on every load, so a save running meanwhile keeps the store dirty.
        ++generation_;
        // This copy in name order lets the callback run outside the lock, where it may set values
        // itself.
        applied.assign(values_.begin(), values_.end());
    }
    if (changeCallback_) {
        for (const auto& [name, value] : applied)
            changeCallback_(this, name.c_str(), value.type, value.intValue, value.floatValue, value.stringValue, 0,
                            1);
    }
    return true;
}

bool MvPreferences::save(const char* path) {
    // Serialises saves, so two writers never interleave and each generation check belongs to its
    // own write.
    std::lock_guard<std::mutex> saving(saveMutex_);
    ValueList values;
    uint64_t generation = 0;
    // Another file than the store's own is written whatever its own holds.
    const bool own = !path || path_ == path;
    {
        MvLockShared guard(&lock_);
        if (own && !dirty_) return true;
        // The snapshot is written without holding lock_, so setters are not blocked by file I/O.
        values.assign(values_.begin(), values_.end());
        generation = generation_;
    }
    std::string target = path ? path : path_;

    MvSafeFileWriter out;
    if (!writeXMLHeader(out, MvString(target.c_str()))) {
        debugLog("error: can not write the preferences file '%s'", target.c_str());
        return false;
    }
    // The file holds passwords: the owner's alone, also when an older one was wider.
    if (!out.restrictToOwner()) debugLog("error: can not restrict the permissions of '%s'", target.c_str());
    out << "<preferences version=\"100\">\n";
    for (const auto& [name, value] : values) {
        // Names and texts are XML-escaped, and numbers use the stream's own formatting. type is
        // written as its number so readFile can match it against kPreferenceInt, kPreferenceFloat
        // and kPreferenceString.
        out << "\t<pref name=\"" << escapeXMLText(name) << "\" value=\"";
        switch (value.type) {
            case kPreferenceInt: out << value.intValue; break;
            case kPreferenceFloat: out << value.floatValue; break;
            default: out << escapeXMLText(value.stringValue); break;
        }
        out << "\" type=\"" << value.type << "\" />\n";
    }
    out << "</preferences>\n";
    if (!out.commit()) {
        debugLog("error: can not write the preferences file '%s'", target.c_str());
        return false;
    }

    // Suppose the snapshot was taken at generation 5 and a setter made it 6 during the write. Then
    // dirty_ stays true and the next save writes the newer value.
    MvLockExclusive guard(&lock_);
    // A change made while writing still needs a save; the own file still needs one after
    // another was written.
    if (own && generation_ == generation) dirty_ = false;
    return true;
}
