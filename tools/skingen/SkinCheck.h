// Checks the skins of a folder the way the program reads them: the skin list
// (header, variant choice at 1280 x 720 and 1920 x 1080 with and without the
// high-resolution images) and the real loader with its load report, plus what only
// the file shows: unknown element names, actions outside the vocabulary, missing
// images, images whose size does not fit their variant's scale, node ids neither
// placed nor listed as left out, and overlapping hit areas.
//
// GUI thread; the skin manager's node classes must be registered first
// (registerStandardNodeClasses) and the image handlers set up (initImageHandlers).
#pragma once

#include <string>
#include <vector>

namespace skingen {

struct SkinFinding {
    std::string skin;  // the XML file's name
    std::string kind;  // "unknown element", "unknown action", "missing image", ...
    std::string detail;
};

struct SkinCheckResult {
    std::vector<SkinFinding> findings;
    std::vector<std::string> notes;  // things that are fine but worth knowing (node classes not built yet)
    int skins = 0;
};

// Checks every "*.xml" file of the folder; a folder without skins is a finding.
SkinCheckResult checkSkinFolder(const std::string& folder);

}  // namespace skingen
