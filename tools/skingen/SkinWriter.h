// Writes the default skin into a folder: its XML file and its four images.
#pragma once

#include <string>
#include <vector>

namespace skingen {

struct SkinImageFile {
    std::string name;  // file name in the skin folder
    int resolutionX, resolutionY;  // the variant's image resolution (the window size)
    double scale;                  // pixels per skin unit of the file
};

// The XML file's name and the image files it lists, with their "-x2" companions.
std::string skinXmlFileName();
std::vector<SkinImageFile> skinImageFiles();

// Writes everything; false with a message on the first failure.
bool generateSkin(const std::string& folder, std::string* error);

}  // namespace skingen
