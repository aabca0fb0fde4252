/*
 * Builds and queries the program's single skin list. scanSkins walks a folder's XML files and
 * readSkinHeader parses each header into an MvSkinInfo and a key. Each result goes into the
 * byte-ordered map skins_, which every lookup reads. The lookups pick a skin by name, by screen
 * fit or by file name, and findBestVariant then picks the aspect-ratio variant and image for a
 * screen. Caller buffers are filled through copyOut, which cuts the text to the buffer and
 * terminates it.
 */
#include "gui/MvSkinList.h"

#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "common/MvXml.h"
#include "gui/MvWxStrings.h"

#include <cmath>
#include <cstring>

#include <wx/ctrlsub.h>

namespace {
// True only for an element node whose name matches exactly, case-sensitively, so text nodes,
// comment nodes and null pointers are passed over.
bool named(xmlNodePtr n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// A byte comparison of the tail, so case counts: "a.XML" does not end with ".xml".
bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Copies at most size - 1 bytes and then terminates. For example, size 4 and "abcdef" give "abc".
// A null buffer or zero size writes nothing.
void copyOut(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}
}  // namespace

void MvSkinInfo::clear() {
    name.clear();
    xmlPath.clear();
    // -1 is the cleared size, and findSkinForResolution passes over any size below 1.
    screenWidth = screenHeight = -1;
    variants.clear();
}

MvSkinList& MvSkinList::getInstance() {
    static MvSkinList list;
    return list;
}

void MvSkinList::scanSkins(const MvString& folder, const char* tag) {
    MvFindHandle handle = nullptr;
    MvString entry;
    bool isFolder = false;
    // The handle is closed once, after the loop, whether or not the first call found anything.
    bool more = MvFileSystem::findFirstFile(folder, MvString("*.xml"), &handle, &entry, &isFolder);
    for (; more; more = MvFileSystem::findNextFile(handle, &entry, &isFolder)) {
        if (isFolder) continue;
        const std::string path = (folder + MvString("/") + entry).toStdString();
        // The suffix is checked again here, case-sensitively, whatever the wildcard matched.
        if (!endsWith(path, ".xml")) continue;
        MvSkinInfo info;
        char key[kKeyBufferSize];
        // A rejected header adds nothing, and a later header with the same key overwrites the
        // earlier skin.
        if (readSkinHeader(path.c_str(), tag, &info, key, true)) skins_[key] = std::move(info);
    }
    MvFileSystem::findClose(handle);
}

bool MvSkinList::readSkinHeader(const char* xmlPath, const char* tag, MvSkinInfo* info, char* keyOut,
                                bool withAspectRatios) {
    // keyOut is emptied first, so every false return leaves an empty key.
    if (keyOut) keyOut[0] = 0;
    if (!info || !xmlPath) return false;
    info->clear();
    const size_t pathLength = std::strlen(xmlPath);
    // Checked before parsing so a stored path always fits getSkinInfo's kMaxPathBytes + 1 byte
    // buffer.
    if (pathLength > kMaxPathBytes) {
        debugLog("error: skin file path of %zu bytes left out (at most %zu)", pathLength, kMaxPathBytes);
        return false;
    }
    xmlDocPtr doc = nullptr;
    xmlNodePtr skin = nullptr;
    if (!openXMLFile(xmlPath, "skin", &doc, &skin, false, false)) return false;
    // Any other targetversion rejects the file before anything is stored in info.
    if (getXMLAttrInt(skin, "targetversion") != 3) {
        closeXMLFile(doc);
        return false;
    }
    info->xmlPath = xmlPath;
    info->screenWidth = getXMLAttrInt(skin, "screenwidth");
    info->screenHeight = getXMLAttrInt(skin, "screenheight");
    if (xmlChar* name = getXMLAttr(skin, "skinname")) {
        info->name = reinterpret_cast<const char*>(name);
        xmlFree(name);
    }
    // info is cleared on this and the key check below, so a rejected skin leaves no partial data
    // behind.
    if (info->name.size() > kMaxNameBytes) {
        debugLog("error: skin name of %zu bytes in '%s' left out (at most %zu)", info->name.size(), xmlPath,
                 kMaxNameBytes);
        closeXMLFile(doc);
        info->clear();
        return false;
    }
    std::string key = info->name;
    // With tag "[extra]" and name "RUX Night" the key is "RUX Night [extra]". A null tag leaves
    // the bare name.
    if (tag) key = key + " " + tag;
    if (key.size() > kMaxKeyBytes) {
        debugLog("error: skin key of %zu bytes for '%s' left out (at most %zu)", key.size(), xmlPath, kMaxKeyBytes);
        closeXMLFile(doc);
        info->clear();
        return false;
    }
    copyOut(keyOut, kKeyBufferSize, key);
    debugLog("found xml skin name='%s', w=%d, h=%d, filename='%s', key='%s'", info->name.c_str(), info->screenWidth,
             info->screenHeight, xmlPath, key.c_str());

    if (withAspectRatios) {
        for (xmlNodePtr group = skin->children; group; group = group->next) {
            if (!named(group, "aspectratios_supported")) continue;
            for (xmlNodePtr v = group->children; v; v = v->next) {
                if (!named(v, "aspectratio_supported")) continue;
                MvSkinVariant variant;
                variant.name = getXMLAttrString(v, "name");
                variant.aspectRatio = getXMLAttrFloat(v, "aspectratio");
                // The negated test also catches NaN, and any ratio below 1.0 becomes 1.6.
                if (!(variant.aspectRatio >= 1.0f)) variant.aspectRatio = 1.6f;
                debugLog("  aspectratio name='%s' aspectratio='%.3f'", variant.name.toStdString().c_str(),
                         double(variant.aspectRatio));
                for (xmlNodePtr im = v->children; im; im = im->next) {
                    if (!named(im, "image")) continue;
                    MvSkinImage image;
                    image.file = getXMLAttrString(im, "name");
                    image.resolutionX = getXMLAttrInt(im, "resolutionx");
                    image.resolutionY = getXMLAttrInt(im, "resolutiony");
                    debugLog("    image name='%s' resolutionx='%d' resolutiony='%d'",
                             image.file.toStdString().c_str(), image.resolutionX, image.resolutionY);
                    variant.images.push_back(std::move(image));
                }
                debugLog("    found %d images", int(variant.images.size()));
                // A variant without images is dropped, so it never counts toward acceptance.
                if (!variant.images.empty()) info->variants.push_back(std::move(variant));
            }
        }
    }
    closeXMLFile(doc);
    debugLog("  found %d aspectratios", int(info->variants.size()));
    // Without aspect ratios, a header is accepted once its key fits. With them, at least one
    // variant holding an image is required.
    return !withAspectRatios || !info->variants.empty();
}

void MvSkinList::fillSkinNames(wxItemContainer* control, bool clearFirst) const {
    if (!control) return;
    if (clearFirst) control->Clear();
    // Keys arrive in the map's byte order. Without clearFirst they are added after whatever the
    // control already holds.
    for (const auto& entry : skins_) control->Append(wxStringFromUTF8(entry.first.c_str()));
}

std::vector<std::string> MvSkinList::getKeys() const {
    std::vector<std::string> keys;
    keys.reserve(skins_.size());
    for (const auto& entry : skins_) keys.push_back(entry.first);
    return keys;
}

const MvSkinInfo* MvSkinList::find(const char* key) const {
    if (!key) return nullptr;
    auto it = skins_.find(key);
    return it == skins_.end() ? nullptr : &it->second;
}

bool MvSkinList::getSkinInfo(const char* key, char* xmlPathOut, char* nameOut, int* screenWidth,
                             int* screenHeight) const {
    if (xmlPathOut) xmlPathOut[0] = 0;
    if (nameOut) nameOut[0] = 0;
    if (screenWidth) *screenWidth = 0;
    if (screenHeight) *screenHeight = 0;
    const MvSkinInfo* info = find(key);
    if (!info) return false;
    copyOut(xmlPathOut, kMaxPathBytes + 1, info->xmlPath);
    copyOut(nameOut, kMaxNameBytes + 1, info->name);
    if (screenWidth) *screenWidth = info->screenWidth;
    if (screenHeight) *screenHeight = info->screenHeight;
    return true;
}

bool MvSkinList::findBestVariant(const char* key, int screenWidth, int screenHeight, MvString* xmlPath,
                                 MvString* imagePath, int* imageWidth, int* imageHeight) const {
    const MvSkinInfo* info = find(key);
    // A height below 1 is rejected before the division, so the aspect ratio is always finite.
    if (!info || screenHeight < 1) return false;
    const float screenAspect = float(screenWidth) / float(screenHeight);

    const MvSkinVariant* variant = nullptr;
    // Starting at 1.0, only variants nearer than 1.0 qualify, and ties keep the earlier one. For
    // example, a 1920x1080 screen has aspect 1.778, so 1.6 (distance 0.178) beats 1.333 (distance
    // 0.444).
    float best = 1.0f;
    for (const MvSkinVariant& v : info->variants) {
        debugLog("    aspectratio=%.3f", double(v.aspectRatio));
        const float distance = std::fabs(screenAspect - v.aspectRatio);
        if (distance < best) {
            best = distance;
            variant = &v;
        }
    }
    if (!variant || variant->images.empty()) {
        debugLog("error: no aspect ratio of skin '%s' suits %d x %d", key, screenWidth, screenHeight);
        return false;
    }

    const MvSkinImage* image = nullptr;
    int widthTaken = 0;
    for (const MvSkinImage& im : variant->images) {
        debugLog("    image w=%d h=%d", im.resolutionX, im.resolutionY);
        // Picks the widest image not wider than the screen, and equal widths keep the first. For
        // example, a 1366 screen with images 1280, 1920 and 1024 takes 1280.
        if (im.resolutionX <= screenWidth && im.resolutionX > widthTaken) {
            widthTaken = im.resolutionX;
            image = &im;
        }
    }
    if (!image) {
        // Nothing as narrow as the screen: the narrowest, shown scaled into the screen.
        for (const MvSkinImage& im : variant->images)
            if (!image || im.resolutionX < image->resolutionX) image = &im;
        debugLog("no image of skin '%s' fits a width of %d: taking the narrowest (%d)", key, screenWidth,
                 image->resolutionX);
    }
    const std::string file = image->file.toStdString();
    debugLog("best skin/aspect-ratio/resolution we found: '%s' / %.3f / %d x %d (image:'%s')", key,
             double(variant->aspectRatio), image->resolutionX, image->resolutionY, file.c_str());
    const MvString xml(info->xmlPath.c_str());
    // Image files are named relative to the XML's folder, so the folder of xmlPath is joined with
    // the image file name.
    const MvString img = xml.getPath() + MvString("/") + image->file;
    debugLog("xml='%s', img='%s'", info->xmlPath.c_str(), img.toStdString().c_str());
    if (xmlPath) *xmlPath = xml;
    if (imagePath) *imagePath = img;
    if (imageWidth) *imageWidth = image->resolutionX;
    if (imageHeight) *imageHeight = image->resolutionY;
    return true;
}

bool MvSkinList::findSkinForResolution(const char* preferredName, int width, int height, char* keyOut) const {
    if (keyOut) keyOut[0] = 0;
    // A case-insensitive name match wins even when that skin is larger than the screen. The first
    // match in key order is returned, so of two tagged copies of one name the smaller key wins.
    if (preferredName) {
        const MvString preferred(preferredName);
        for (const auto& [key, info] : skins_) {
            if (MvString(info.name.c_str()).compareNoCase(preferred) == 0) {
                copyOut(keyOut, kKeyBufferSize, key);
                return true;
            }
        }
    }
    const std::string* bestKey = nullptr;
    // Keeps the largest area that fits both dimensions, and ties keep the first key. The product
    // is taken in long long so large sizes do not overflow int. For example, on 1280x800, a
    // 1280x720 skin (921600) beats a 1024x768 one (786432).
    long long bestArea = 0;
    for (const auto& [key, info] : skins_) {
        if (info.screenWidth < 1 || info.screenHeight < 1) continue;  // size not written
        if (info.screenWidth > width || info.screenHeight > height) continue;
        const long long area = (long long)info.screenWidth * info.screenHeight;
        if (!bestKey || area > bestArea) {
            bestKey = &key;
            bestArea = area;
        }
    }
    // Nothing fitting, or an empty list, gives false with keyOut left empty.
    if (!bestKey || bestArea <= 0) return false;
    copyOut(keyOut, kKeyBufferSize, *bestKey);
    return true;
}

bool MvSkinList::findSkinByFileName(const char* pattern, char* keyOut) const {
    if (keyOut) keyOut[0] = 0;
    // A null or empty pattern matches nothing, since every path would otherwise contain it.
    if (!pattern || !pattern[0]) return false;
    const MvString wanted(pattern);
    for (const auto& [key, info] : skins_) {
        // The exact file-name pass runs over all skins first, so it wins over a substring hit on
        // an earlier key.
        if (MvString(info.xmlPath.c_str()).getName().compare(wanted) == 0) {
            copyOut(keyOut, kKeyBufferSize, key);
            return true;
        }
    }
    for (const auto& [key, info] : skins_) {
        // The fallback is a case-sensitive byte search of the full stored path, folder included.
        if (info.xmlPath.find(pattern) != std::string::npos) {
            copyOut(keyOut, kKeyBufferSize, key);
            return true;
        }
    }
    return false;
}
