// The catalogue of external effect plug-ins found on the machine, offered by the
// effects menu: a table of at most 300 entries, read from and written to
// "fx_scanned.xml" and filled by a scan of the installed LV2 plug-ins. Nothing
// here loads or runs a plug-in.
#pragma once

#include <string>
#include <vector>

#include "common/MvString.h"

constexpr int kMaxExternalEffects = 300;
// The type the effects menu lists; LV2 plug-ins are entered with it.
constexpr int kExternalEffectType = 110;
// Name and file name are stored with at most this many bytes of UTF-8.
constexpr int kExternalEffectTextBytes = 4095;

struct MvExternalEffectEntry {
    int type = 0;
    int subType = 0;
    int componentId = 0;
    MvString filename;  // for LV2 plug-ins their URI
    MvString name;
};

void clearExternalEffects();
// False when the table is full (nothing changes).
bool addExternalEffect(int type, int subType, int componentId, const MvString& filename, const MvString& name);
// With type -1 the n-th entry, otherwise the n-th entry of that type; null when
// there is none.
const MvExternalEffectEntry* getExternalEffect(int n, int type);
// With type -1 all entries, otherwise those of that type.
int countExternalEffects(int type);
// Appends the entries of an "exteffects" file. False for an unreadable or
// malformed file, a wrong root, or when the table filled up (the entries read so
// far stay).
bool readExternalEffects(const MvString& path);
// Writes the table through a temporary file that replaces the old one only when
// every byte was written; false (old file untouched) on any failure.
bool writeExternalEffects(const MvString& path);

// Replaces the table with the LV2 plug-ins that have at least one audio input and
// one audio output: type 110, sub-type 0, component id their position in the
// scan, the plug-in's name and its URI. With bundle folders only those bundles
// are scanned, otherwise LV2's standard locations. Returns the number entered.
int scanExternalEffects(const std::vector<std::string>& bundleFolders = {});
