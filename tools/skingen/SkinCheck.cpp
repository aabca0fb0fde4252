// The skin checker: the file's own faults, then the skin list and the real loader.
#include "tools/skingen/SkinCheck.h"

#include "common/MvString.h"
#include "common/MvXml.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinList.h"
#include "gui/MvSkinManager.h"
#include "main_dj/tables/MvNodeTables.h"
#include "tools/skingen/SkinLayout.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <utility>

namespace skingen {
namespace {

// Images wider or taller than this are reported but still checked further.
constexpr int kMaxImageSide = 8192;

// Only regular files count, so a folder that has an image's name reads as missing.
bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Width and height from a PNG file's header; false for anything else.
bool pngSize(const std::string& path, int* width, int* height) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(h, kSignature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) return false;
    auto be32 = [](const unsigned char* p) { return int((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]); };
    *width = be32(h + 16);
    *height = be32(h + 20);
    return *width > 0 && *height > 0;
}

std::string attr(xmlNodePtr node, const char* name, bool* found = nullptr) {
    return getXMLAttrString(node, name, found).toStdString();
}

// Case-insensitive; any other text, including 1, is false.
bool isTrue(const std::string& text) {
    std::string up = text;
    for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
    return up == "YES" || up == "TRUE";
}

// A present attribute is parsed with atof, so text that is no number gives 0, not the fallback.
double number(xmlNodePtr node, const char* name, double fallback) {
    bool found = false;
    const std::string text = attr(node, name, &found);
    return found ? std::atof(text.c_str()) : fallback;
}

// One laid-out element in skin units; a missing position or size stays -1, and deck is -1 without
// a deck attribute.
struct Placed {
    std::string element;
    std::string action;
    int deck;
    int nodeType;  // of the element name
    double x, y, w, h;
};

std::string describe(const Placed& p) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, " at %g,%g %gx%g", p.x, p.y, p.w, p.h);
    return p.element + " '" + p.action + "'" + (p.deck >= 0 ? " deck " + std::to_string(p.deck) : std::string()) +
           buffer;
}

// Checks one skin file and is made anew per file, so the atlas and the placed and visible sets
// start empty, while findings go to the shared result and the skin manager is shared across files.
class Checker {
public:
    Checker(const std::string& folder, SkinCheckResult& result, std::unique_ptr<MvSkinManager>& manager)
        : folder_(folder), result_(result), manager_(manager) {}

    // The element walk fills placed_ and visible_ before checkCoverage and checkOverlaps read
    // them; checkLoads then runs the real loader on the file.
    void checkFile(const std::string& fileName) {
        skin_ = fileName;
        const std::string path = folder_ + "/" + fileName;
        ++result_.skins;
        xmlDocPtr doc = nullptr;
        xmlNodePtr root = nullptr;
        if (!openXMLFile(path.c_str(), "skin", &doc, &root, false, false)) {
            find("unreadable", "the file does not parse or its root is not \"skin\"");
            return;
        }
        screenWidth_ = getXMLAttrInt(root, "screenwidth");
        screenHeight_ = getXMLAttrInt(root, "screenheight");
        // Sizes below 10 fall back to 800 x 600, the screen that checkImage compares every image
        // against and that keeps the scale division defined.
        if (screenWidth_ < 10) screenWidth_ = 800;
        if (screenHeight_ < 10) screenHeight_ = 600;
        for (xmlNodePtr child = root->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            const char* name = reinterpret_cast<const char*>(child->name);
            if (std::strcmp(name, "window") == 0) {
                bool found = false;
                const std::string kind = attr(child, "action", &found);
                // _window_MAX is rejected whatever the lookup returns.
                if (!found || getWindowKindByName(kind.c_str()) < 0 || kind == "_window_MAX")
                    find("unknown action", "window action '" + kind + "'");
                walk(child->children, false);
            } else if (std::strcmp(name, "aspectratios_supported") == 0) {
                checkImages(child);
            } else {
                find("unknown element", std::string("'") + name + "' below the root");
            }
        }
        // The document is closed before the remaining checks, which use only what the walk
        // collected.
        closeXMLFile(doc);
        checkCoverage();
        checkOverlaps();
        checkLoads(path);
    }

private:
    void find(const std::string& kind, const std::string& detail) { result_.findings.push_back({skin_, kind, detail}); }

    // Layout elements: names, actions, what is placed and where.
    void walk(xmlNodePtr element, bool hiddenAbove) {
        for (; element; element = element->next) {
            if (element->type != XML_ELEMENT_NODE) continue;
            const std::string name = reinterpret_cast<const char*>(element->name);
            const int type = getNodeTypeByName(name.c_str());
            bool hasAction = false;
            const std::string action = attr(element, "action", &hasAction);
            // nt_none is accepted only for elements literally named none.
            if (type == nt_none && name != "none") {
                find("unknown element", "'" + name + "'" + (hasAction ? " (action '" + action + "')" : ""));
                continue;
            }
            // Elements meant for other systems or window shapes do not count here.
            const int os = getXMLAttrInt(element, "os");
            const double aspect = number(element, "aspectratio", 0);
            // An os value above 0 with its lowest bit clear, or an aspect ratio differing from
            // 16/9 (about 1.778) by 0.05 or more, skips the element and its children: 1.6 is
            // skipped, 1.77 kept.
            if ((os > 0 && !(os & 1)) || (aspect > 0 && std::fabs(aspect - 16.0 / 9.0) >= 0.05)) continue;
            const int id = getNodeIdByName(action.c_str());
            // Actions starting with an underscore skip the id check and are never recorded as
            // placed.
            const bool custom = !action.empty() && action[0] == '_';
            if (!custom && (id < kFirstNodeId || id > kLastNodeId)) {
                find("unknown action", "'" + action + "' on a '" + name + "' element");
                continue;
            }
            const int deck = hasAttr(element, "deck") ? getXMLAttrInt(element, "deck") : -1;
            // Placed is keyed by id and deck, so checkCoverage can ask for each deck separately;
            // hidden elements count as placed too.
            if (!custom) placed_.insert({id, deck});
            // Hidden passes down to every child of a hidden group, and hidden elements stay out of
            // the overlap check.
            const bool hidden = hiddenAbove || isTrue(attr(element, "hidden"));
            Placed p{name, action, deck, type, number(element, "posx", -1), number(element, "posy", -1),
                     number(element, "width", -1), number(element, "height", -1)};
            const double size = number(element, "size", -1);
            // A size attribute above 0 sets both width and height.
            if (size > 0) p.w = p.h = size;
            if (!hidden) visible_.push_back(p);
            if (type == nt_list) checkTrackListRows(element, action);
            // Only groups are descended into.
            if (type == nt_group) walk(element->children, hidden);
        }
    }

    // A track list's rows must hold their text: in compact mode the title (font size
    // x 1.1666) above the artist inside the row's box (row height less two margins of
    // 5/42 of it), in columns mode one line in the header and row height (0.45 of the
    // line size). Heights as the canvas measures the skin's font.
    void checkTrackListRows(xmlNodePtr element, const std::string& action) {
        // Line size defaults to 42 and is at least 10; font size defaults to 12.
        const int line = std::max(10, int(std::lround(number(element, "linesize", 42))));
        const double fontSize = number(element, "fontsize", 12);
        bool named = false;
        std::string font = attr(element, "fontname", &named);
        if (!named) font = "Arial";
        float titleW = 0, titleH = 0, lineW = 0, lineH = 0;
        startCanvasGraphics();
        // Both heights measure the same sample text between the canvas start and stop calls, the
        // title at 1.1666 times the font size.
        measureTextSize(MvString("Ag"), MvString(font.c_str()), float(fontSize * 1.1666), -1, &titleW, &titleH, 1.0f);
        measureTextSize(MvString("Ag"), MvString(font.c_str()), float(fontSize), 0, &lineW, &lineH, 1.0f);
        stopCanvasGraphics();
        // Integer arithmetic: a line of 42 gives margins of 5 and a box of 32; a line of 30 gives
        // margins of 3 and a box of 24.
        const int box = line - 2 * (line * 5 / 42);
        if (float(box) < titleH + lineH)
            find("track list rows too small",
                 "'" + action + "': compact rows of " + std::to_string(line) + " units hold " + std::to_string(box) +
                     " units of text, title and artist need " + std::to_string(int(std::ceil(titleH + lineH))));
        // 0.45 of the line, rounded: a line of 42 gives 19.
        const int header = int(std::lround(double(line) * 0.45));
        if (float(header) < lineH)
            find("track list rows too small",
                 "'" + action + "': the column header and rows of " + std::to_string(header) +
                     " units are lower than a line of text (" + std::to_string(int(std::ceil(lineH))) + ")");
    }

    static bool hasAttr(xmlNodePtr element, const char* name) {
        bool found = false;
        getXMLAttrString(element, name, &found);
        return found;
    }

    // Every image of every variant and its high-resolution companion: present, of
    // the size its variant's scale asks for, and not too large.
    void checkImages(xmlNodePtr ratios) {
        for (xmlNodePtr v = ratios->children; v; v = v->next) {
            if (v->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(v->name), "aspectratio_supported"))
                continue;
            for (xmlNodePtr image = v->children; image; image = image->next) {
                if (image->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(image->name), "image"))
                    continue;
                const std::string file = attr(image, "name");
                const int resolutionX = getXMLAttrInt(image, "resolutionx");
                // Pixels per skin unit: a resolutionx of 2560 on a 1280-unit screen gives 2, and a
                // resolutionx of 0 gives 0, which is reported below.
                const double scale = double(resolutionX) / screenWidth_;
                std::string x2 = file;
                const size_t dot = x2.rfind('.');
                // The companion name replaces the extension with -x2.png: bg.png becomes
                // bg-x2.png, and a name without a dot just gets the suffix.
                x2 = (dot == std::string::npos ? x2 : x2.substr(0, dot)) + "-x2.png";
                checkImage(file, scale);
                // At twice the scale, the companion must cover the same skin units as its image.
                checkImage(x2, scale * 2);
            }
        }
    }

    void checkImage(const std::string& file, double scale) {
        const std::string path = folder_ + "/" + file;
        if (!fileExists(path)) {
            find("missing image", "'" + file + "'");
            return;
        }
        int w = 0, h = 0;
        if (!pngSize(path, &w, &h)) {
            find("unreadable image", "'" + file + "' is no PNG file");
            return;
        }
        if (w > kMaxImageSide || h > kMaxImageSide)
            find("image too large", "'" + file + "' is " + std::to_string(w) + " x " + std::to_string(h));
        if (scale <= 0) {
            find("image size", "'" + file + "' belongs to a variant without a resolution");
            return;
        }
        // The image in skin units: the same atlas for every image of the skin, at least
        // as large as the screen it is the background of.
        const double unitsW = w / scale, unitsH = h / scale;
        const double tolerance = 1.0 / scale;
        if (unitsW + tolerance < screenWidth_ || unitsH + tolerance < screenHeight_) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "'%s' is %d x %d, smaller than the %d x %d screen at scale %.3g",
                          file.c_str(), w, h, screenWidth_, screenHeight_, scale);
            find("image size", buffer);
            return;
        }
        // The first image that passes the screen test sets the atlas size that the others are
        // compared with.
        if (atlasW_ < 0) {
            atlasW_ = unitsW;
            atlasH_ = unitsH;
            atlasFile_ = file;
        }
        if (std::fabs(unitsW - atlasW_) > tolerance || std::fabs(unitsH - atlasH_) > tolerance) {
            char buffer[256];
            std::snprintf(buffer, sizeof buffer, "'%s' is %d x %d, which at scale %.3g is not the %g x %g units of '%s'",
                          file.c_str(), w, h, scale, atlasW_, atlasH_, atlasFile_.c_str());
            find("image size", buffer);
        }
    }

    void checkCoverage() {
        // Node ids without a name, or with a type that is never laid out, are skipped, as are
        // those unplacedReason excuses.
        for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
            const int type = getNodeIdType(id);
            const char* name = getNodeIdName(id);
            if (name[0] == '\0' || type == nt_none || type == nt_dropzone || type == nt_playlive || type == nt_flow ||
                type == nt_unknown)
                continue;
            if (unplacedReason(name)) continue;
            // Global nodes must be placed without a deck attribute; all others must be placed on
            // each of decks 0 to 3, so a deck element without its deck attribute does not count.
            if (isGlobalNodeId(id)) {
                if (!placed_.count({id, -1})) find("not placed", std::string("'") + name + "'");
            } else {
                for (int deck = 0; deck < 4; ++deck)
                    if (!placed_.count({id, deck}))
                        find("not placed", std::string("'") + name + "' deck " + std::to_string(deck));
            }
        }
    }

    // Shared edges count as inside.
    static bool contains(const Placed& outer, const Placed& inner) {
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
               inner.y + inner.h <= outer.y + outer.h;
    }
    static bool isContainer(const Placed& p) {
        return p.nodeType == nt_group || p.nodeType == nt_image || p.nodeType == nt_backsolid;
    }

    void checkOverlaps() {
        for (size_t a = 0; a < visible_.size(); ++a) {
            const Placed& pa = visible_[a];
            // Boxes of zero or negative size, including missing ones at -1, take no part.
            if (pa.w <= 0 || pa.h <= 0) continue;
            for (size_t b = a + 1; b < visible_.size(); ++b) {
                const Placed& pb = visible_[b];
                if (pb.w <= 0 || pb.h <= 0) continue;
                // The comparisons are strict, so boxes that only touch do not intersect.
                const bool intersect =
                    pa.x < pb.x + pb.w && pb.x < pa.x + pa.w && pa.y < pb.y + pb.h && pb.y < pa.y + pa.h;
                if (!intersect) continue;
                // A group, image or solid background that wholly holds the other element is a
                // container, not an overlap.
                if ((isContainer(pa) && contains(pa, pb)) || (isContainer(pb) && contains(pb, pa))) continue;
                find("overlap", describe(pa) + " and " + describe(pb));
            }
        }
    }

    // The real skin list and loader, at both image resolutions, with and without the
    // high-resolution images.
    void checkLoads(const std::string& path) {
        MvSkinInfo info;
        char key[MvSkinList::kKeyBufferSize] = {};
        // A file the skin list refuses is not loaded at all.
        if (!MvSkinList::readSkinHeader(path.c_str(), nullptr, &info, key, true)) {
            find("header", "the skin list does not take the file (target version, variants)");
            return;
        }
        MvSkinList list;
        // The list scans the whole folder for each file, and findBestVariant then picks from it by
        // the header's key.
        list.scanSkins(MvString(folder_.c_str()), nullptr);
        if (!manager_) manager_ = std::make_unique<MvSkinManager>(nullptr);
        // Two screens, each loaded without and with high-resolution images, make four loads per
        // file.
        const std::pair<int, int> screens[2] = {{1280, 720}, {1920, 1080}};
        // The same text from several of the four loads is reported once per file.
        std::set<std::string> reported;
        for (const auto& [sw, sh] : screens) {
            for (bool high : {false, true}) {
                const std::string where = std::to_string(sw) + " x " + std::to_string(sh) + (high ? ", high resolution" : "");
                MvString xml, image;
                int iw = 0, ih = 0;
                if (!list.findBestVariant(key, sw, sh, &xml, &image, &iw, &ih)) {
                    find("variant", "no variant for " + where);
                    continue;
                }
                // A chosen image wider than the screen is reported, but the load still runs.
                if (iw > sw) find("variant", "the image chosen for " + where + " is " + std::to_string(iw) + " wide");
                manager_->highResolutionAllowed = high;
                if (!manager_->loadSkin(xml, image, iw, ih)) {
                    find("load failed", "loadSkin at " + where + " with '" + image.toStdString() + "'");
                    continue;
                }
                for (const MvSkinLoadReport::Entry& e : manager_->getLoadReport().skipped) {
                    // A missing slot whose action has no node class becomes a note, not a finding.
                    if (e.reason == MvSkinLoadReport::kSlotNotFound && !classExists(e.action)) {
                        const std::string note = "no node class yet for '" + e.action + "' (" + e.element + ")";
                        if (reported.insert(note).second) result_.notes.push_back(skin_ + ": " + note);
                        continue;
                    }
                    // The file walk above already names unknown elements and actions.
                    if (e.reason == MvSkinLoadReport::kUnknownElement || e.reason == MvSkinLoadReport::kUnknownAction)
                        continue;
                    const std::string text = std::string(skinLoadReasonText(e.reason)) + ": " + e.element + " '" + e.action + "'";
                    // Other skipped entries become findings, each distinct text once.
                    if (reported.insert(text).second) find("load report", text);
                }
            }
        }
    }

    static bool classExists(const std::string& action) {
        const int type = getNodeIdType(action.c_str());
        // The type is range-checked before it indexes the class table; 0 and below count as no
        // class.
        return type > 0 && type < MvNodeClassTable::kTypeCount && getNodeClassTable().byType[type] != nullptr;
    }

    std::string folder_;
    SkinCheckResult& result_;
    std::string skin_;
    int screenWidth_ = 800;
    int screenHeight_ = 600;
    // -1 until the first image sets the atlas.
    double atlasW_ = -1, atlasH_ = -1;
    std::string atlasFile_;
    // Pairs of node id and deck, with -1 for none.
    std::set<std::pair<int, int>> placed_;
    // Boxes of visible elements, in file order.
    std::vector<Placed> visible_;
    std::unique_ptr<MvSkinManager>& manager_;  // made at the first load, shared by the files
};

}  // namespace

// Checks every .xml file of the folder in name order, because readdir gives no order; a name of
// only .xml is skipped, and an unreadable folder gives the same no-skins finding as an empty one.
SkinCheckResult checkSkinFolder(const std::string& folder) {
    SkinCheckResult result;
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) files.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) result.findings.push_back({"", "no skins", "no \".xml\" file in '" + folder + "'"});
    std::unique_ptr<MvSkinManager> manager;
    for (const std::string& file : files) {
        Checker checker(folder, result, manager);
        checker.checkFile(file);
    }
    return result;
}

}  // namespace skingen
