// MvSkinList: every installed skin by its key, from the headers of the skin files,
// and the choice of a skin, its aspect-ratio variant and its image for a screen.
//
// The key is the skin's "skinname", followed by a blank and the folder's tag when the
// folder was scanned with one ("RUX Night [extra]"). Keys are kept in byte order; a
// skin scanned later under a key already known replaces the earlier one.
//
// Text buffers handed in and out are bounded: names up to kMaxNameBytes, paths up to
// kMaxPathBytes and keys up to kMaxKeyBytes bytes (each plus the terminator); a skin
// whose name, key or path does not fit is left out of the list with a log line.
//
// Built once at start-up on the GUI thread and only read afterwards.
#pragma once

#include "common/MvString.h"

#include <map>
#include <string>
#include <vector>

class wxItemContainer;

struct MvSkinImage {
    MvString file;  // relative to the skin's folder
    int resolutionX = -1;
    int resolutionY = -1;
};

struct MvSkinVariant {
    MvString name;
    float aspectRatio = 1.6f;
    std::vector<MvSkinImage> images;
};

struct MvSkinInfo {
    std::string name;     // "skinname", UTF-8
    std::string xmlPath;  // UTF-8
    int screenWidth = -1;
    int screenHeight = -1;
    std::vector<MvSkinVariant> variants;

    void clear();
};

class MvSkinList {
public:
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kMaxPathBytes = 2047;
    static constexpr size_t kMaxKeyBytes = 511;
    static constexpr size_t kKeyBufferSize = kMaxKeyBytes + 1;

    // The one list of the program, made on first use.
    static MvSkinList& getInstance();

    // Adds every "*.xml" file of the folder (names ending in ".xml" exactly).
    void scanSkins(const MvString& folder, const char* tag);
    // Reads one header into info and its key into keyOut (kKeyBufferSize bytes).
    // False for a file that cannot be read, whose root is not "skin", whose
    // "targetversion" is not 3, whose texts do not fit, or (withAspectRatios) that
    // has no variant with an image.
    static bool readSkinHeader(const char* xmlPath, const char* tag, MvSkinInfo* info, char* keyOut,
                               bool withAspectRatios);

    // Clears the control when asked, then appends every key in key order.
    void fillSkinNames(wxItemContainer* control, bool clearFirst) const;
    std::vector<std::string> getKeys() const;
    int getCount() const { return int(skins_.size()); }
    // Exact key lookup. Every non-null output is cleared first; xmlPathOut holds
    // kMaxPathBytes + 1 bytes, nameOut kMaxNameBytes + 1.
    bool getSkinInfo(const char* key, char* xmlPathOut, char* nameOut, int* screenWidth, int* screenHeight) const;
    const MvSkinInfo* find(const char* key) const;

    // The variant nearest the screen's aspect ratio (within 1.0) and its widest image
    // not wider than the screen; when none is that narrow, the narrowest image (the
    // window then shows the skin scaled to the screen). False for an unknown key or
    // no variant within 1.0.
    bool findBestVariant(const char* key, int screenWidth, int screenHeight, MvString* xmlPath, MvString* imagePath,
                         int* imageWidth, int* imageHeight) const;
    // The first skin (key order) named preferredName ignoring case; else the largest
    // skin that fits the screen. keyOut holds kKeyBufferSize bytes.
    bool findSkinForResolution(const char* preferredName, int width, int height, char* keyOut) const;
    // The first skin whose file name (no folder, no extension) equals pattern, else the
    // first whose path contains it. keyOut holds kKeyBufferSize bytes.
    bool findSkinByFileName(const char* pattern, char* keyOut) const;

    void clear() { skins_.clear(); }

private:
    std::map<std::string, MvSkinInfo> skins_;  // std::string compares bytes
};
