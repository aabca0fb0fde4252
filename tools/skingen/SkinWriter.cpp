// The default skin's XML file, written through the XML writing helpers.
#include "tools/skingen/SkinWriter.h"

#include "common/MvSafeFileWriter.h"
#include "common/MvString.h"
#include "common/MvXml.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinPainter.h"

#include <sys/stat.h>

namespace skingen {
namespace {

// Writes one element and, nested one level deeper, every element whose parent is its index, in the
// order they appear in the layout; finding the children scans the whole list each time.
void writeElement(MvSafeFileWriter& out, const Layout& layout, int index, int depth) {
    const Element& e = layout.elements[size_t(index)];
    // Two spaces per depth, so a top-level element written at depth 2 gets four spaces, inside the
    // window tag.
    const std::string indent(size_t(depth) * 2, ' ');
    out << indent << "<" << e.type << " action=\"" << escapeXMLText(e.action) << "\"";
    // A negative deck leaves the attribute out, and a zorder of 0 is likewise left out.
    if (e.deck >= 0) out << " deck=\"" << e.deck << "\"";
    out << " posx=\"" << e.r.x << "\" posy=\"" << e.r.y << "\" width=\"" << e.r.w << "\" height=\"" << e.r.h << "\"";
    if (e.zorder != 0) out << " zorder=\"" << e.zorder << "\"";
    for (const auto& [name, value] : e.attrs) out << " " << name << "=\"" << escapeXMLText(value) << "\"";
    bool hasChildren = false;
    // Only whether a child exists decides between a self-closing tag and an open and close pair.
    for (size_t k = 0; k < layout.elements.size() && !hasChildren; ++k) hasChildren = layout.elements[k].parent == index;
    if (!hasChildren) {
        out << "/>\n";
        return;
    }
    out << ">\n";
    for (size_t k = 0; k < layout.elements.size(); ++k)
        if (layout.elements[k].parent == index) writeElement(out, layout, int(k), depth + 1);
    out << indent << "</" << e.type << ">\n";
}

bool writeXml(const std::string& path, const Layout& layout, std::string* error) {
    MvSafeFileWriter out;
    if (!writeXMLHeader(out, MvString(path.c_str()))) {
        if (error) *error = "cannot create '" + path + "'";
        return false;
    }
    // The screen size written here is the skin's own unit grid; the image entries below carry each
    // variant's pixel size.
    out << "<skin targetversion=\"3\" skinname=\"" << escapeXMLText(kSkinName) << "\" screenwidth=\"" << kScreenWidth
        << "\" screenheight=\"" << kScreenHeight << "\" hintfontsize=\"" << kHintFontSize << "\">\n";
    out << "  <aspectratios_supported>\n";
    out << "    <aspectratio_supported name=\"16:9\" aspectratio=\"1.778\">\n";
    for (const SkinImageFile& f : skinImageFiles()) {
        // Only the base images are listed, here the 1280 and 1920 files; their "-x2" companions
        // are written to the folder but named nowhere in the XML.
        if (f.name.find("-x2.") != std::string::npos) continue;
        out << "      <image name=\"" << escapeXMLText(f.name) << "\" resolutionx=\"" << f.resolutionX
            << "\" resolutiony=\"" << f.resolutionY << "\"/>\n";
    }
    out << "    </aspectratio_supported>\n";
    out << "  </aspectratios_supported>\n";
    out << "  <window action=\"main\">\n";
    for (size_t k = 0; k < layout.elements.size(); ++k)
        if (layout.elements[k].parent < 0) writeElement(out, layout, int(k), 2);
    out << "  </window>\n";
    out << "</skin>\n";
    if (!out.commit()) {
        if (error) *error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace

std::string skinXmlFileName() { return std::string(kSkinFileBase) + ".xml"; }

std::vector<SkinImageFile> skinImageFiles() {
    const std::string base = kSkinFileBase;
    // The scale is pixels per skin unit: 1920 / 1280 gives 1.5, and each "-x2" file doubles its
    // base, giving 2.0 and 3.0.
    return {
        {base + "_1280.png", 1280, 720, 1.0},
        {base + "_1280-x2.png", 1280, 720, 2.0},
        {base + "_1920.png", 1920, 1080, 1.5},
        {base + "_1920-x2.png", 1920, 1080, 3.0},
    };
}

// The folder is made if it can be, layout faults are reported before any file is touched, then the
// images and last the XML are written, stopping at the first failure.
bool generateSkin(const std::string& folder, std::string* error) {
    ::mkdir(folder.c_str(), 0755);
    // The mkdir result is ignored because the folder may already exist; this check decides
    // instead.
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "'" + folder + "' is no folder";
        return false;
    }
    const Layout& layout = defaultLayout();
    const std::vector<std::string> problems = layoutProblems(layout);
    if (!problems.empty()) {
        if (error) {
            *error = "the layout has " + std::to_string(problems.size()) + " faults:";
            for (const std::string& p : problems) *error += "\n  " + p;
        }
        return false;
    }
    for (const SkinImageFile& f : skinImageFiles())
        if (!writeSkinImage(layout, f.scale, folder + "/" + f.name, error)) return false;
    return writeXml(folder + "/" + skinXmlFileName(), layout, error);
}

}  // namespace skingen
