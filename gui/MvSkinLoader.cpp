// Loading a skin file into the skin manager: the file is parsed and checked, the skin
// image decoded, and only then is the old layout replaced. The standard nodes are
// moved and re-read, custom nodes made, and the skin script text assembled.
#include "common/MvAttributeList.h"
#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "common/MvXml.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "main_dj/tables/MvNodeTables.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
MvSkinHooks g_hooks;

bool isElement(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE; }

// Every attribute of the element, in document order.
void collectAttributes(xmlNodePtr element, MvAttributeList& list) {
    list.clear();
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        list.add(reinterpret_cast<const char*>(a->name), value ? reinterpret_cast<const char*>(value) : "");
        if (value) xmlFree(value);
    }
}

// The element's name, cut to a printable length for the report.
std::string shortText(const char* text, size_t limit = 200) {
    if (!text) return std::string();
    std::string s(text);
    if (s.size() > limit) s.resize(limit);
    return s;
}

std::string scriptFunction(const std::string& head, const char* body) {
    std::string piece;
    piece.reserve(head.size() + std::strlen(body) + 24);
    piece += "\nfunction ";
    piece += head;
    piece += "\n{\n  ";
    piece += body;
    piece += "\n}\n";
    return piece;
}
}  // namespace

void setSkinHooks(const MvSkinHooks& hooks) { g_hooks = hooks; }
const MvSkinHooks& getSkinHooks() { return g_hooks; }

bool callNodeScriptFunction(MvDrawNode* node, const char* suffix, int a, int b, int c) {
    if (!node || !suffix || !g_hooks.callSkinScriptFunction) return false;
    const std::string name = node->getName().toStdString();
    if (name.empty()) return false;
    return g_hooks.callSkinScriptFunction((name + suffix).c_str(), a, b, c);
}

void MvSkinLoadReport::add(Reason reason, const char* element, const char* action) {
    skipped.push_back({reason, shortText(element), shortText(action)});
}

int MvSkinLoadReport::count(Reason reason) const {
    int n = 0;
    for (const Entry& e : skipped) n += e.reason == reason;
    return n;
}

const char* skinLoadReasonText(MvSkinLoadReport::Reason reason) {
    switch (reason) {
    case MvSkinLoadReport::kUnknownElement: return "unknown element name";
    case MvSkinLoadReport::kUnknownAction: return "action not in the vocabulary";
    case MvSkinLoadReport::kSlotNotFound: return "slot outside the node array or of the wrong deck";
    case MvSkinLoadReport::kFilteredOs: return "filtered by \"os\"";
    case MvSkinLoadReport::kFilteredAspect: return "filtered by \"aspectratio\"";
    case MvSkinLoadReport::kNameTooLong: return "over-long name";
    case MvSkinLoadReport::kScriptTooLong: return "script piece does not fit";
    case MvSkinLoadReport::kNodeNotCreated: return "node type without a class";
    case MvSkinLoadReport::kPlacedInsideItself: return "node placed inside itself";
    }
    return "";
}

bool MvSkinManager::loadSkin(const MvString& xmlPath, const MvString& imagePath, int windowWidth, int windowHeight) {
    const std::string xml8 = xmlPath.toStdString();
    if (std::this_thread::get_id() != guiThread_) {
        debugLog("error: loadSkin '%s' refused: not on the GUI thread", xml8.c_str());
        return false;
    }
    if (loading_) {
        debugLog("error: loadSkin '%s' refused: a skin load is running", xml8.c_str());
        return false;
    }
    if (windowWidth < 1 || windowHeight < 1) {
        debugLog("error: loadSkin '%s' refused: window size %d x %d", xml8.c_str(), windowWidth, windowHeight);
        return false;
    }
    loading_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loading_};

    // The file first: a skin that does not parse changes nothing, not even the image.
    // Parsing and decoding take no lock: the screen keeps drawing meanwhile.
    debugLog("loading skin '%s'", xml8.c_str());
    if (!MvFileSystem::fileExists(xmlPath)) {
        debugLog("error: XML not parsed successfully '%s' (file does not exist)", xml8.c_str());
        return false;
    }
    xmlDocPtr doc = nullptr;
    xmlNodePtr skin = nullptr;
    if (!openXMLFile(xml8.c_str(), "skin", &doc, &skin, false, false)) return false;

    MvString chosenImage = imagePath;
    bool highResolution = false;
    if (highResolutionAllowed) {
        const MvString x2 = imagePath.getPathAndName() + MvString("-x2.png");
        if (MvFileSystem::fileExists(x2)) {
            chosenImage = x2;
            highResolution = true;
            debugLog("using RETINA version of the skin");
        }
    }
    DecodedImage image;
    if (!decodeSkinImage(chosenImage, image)) {
        debugLog("error: can not load png file");
        closeXMLFile(doc);
        return false;
    }

    // The skin's own sizes and the window: what the placements are read against.
    int fileWidth = getXMLAttrInt(skin, "screenwidth");
    int fileHeight = getXMLAttrInt(skin, "screenheight");
    if (fileWidth < 10) fileWidth = 800;
    if (fileHeight < 10) fileHeight = 600;
    bool found = false;
    float hintFontSize = getXMLAttrFloat(skin, "hintfontsize", &found);
    if (!found || !(hintFontSize >= 1.0f)) hintFontSize = 10.0f;

    // Every element is read, scaled, filtered and matched to its node here, without the
    // lock: under it the nodes only take the attributes already read.
    SkinPlan plan;
    plan.windowAspect = float(windowWidth) / float(windowHeight);
    plan.scaled = fileWidth != windowWidth;
    plan.scaleFactor = plan.scaled ? double(windowWidth) / double(fileWidth) : 1.0;
    report_.skipped.clear();
    std::string script;
    script.reserve(4096);
    {
        MvAttributeList rootAttributes;
        collectAttributes(skin, rootAttributes);
        addSkinScriptFunctions(&rootAttributes, script);
    }
    for (xmlNodePtr w = skin->children; w; w = w->next) {
        if (!isElement(w) || std::strcmp(reinterpret_cast<const char*>(w->name), "window") != 0) continue;
        if (xmlHasProp(w, BAD_CAST "action")) plan.entries.emplace_back().kind = SkinPlan::kCover;
        planElements(w->children, -1, plan);
    }

    {
        // The swap: nothing is laid out, decoded or written to the log under the lock
        // (the held log lines follow once it is given back).
        MvLogHoldScope logHold;
        MvLockExclusive guard(&lock);
        MvSwapHoldScope swapHold;
        const auto heldSince = std::chrono::steady_clock::now();
        installSkinImage(image);

        // From here on the load cannot fail: the new skin replaces the old one.
        dontUsePercentOnPitch = getXMLAttrBool(skin, "dontusepercentonpitch");
        highlightAllControls = getXMLAttrBool(skin, "highlightallcontrols");
        windowAspect = plan.windowAspect;
        scaleFactor = plan.scaleFactor;
        scaled = plan.scaled;
        if (scaled) {
            screenWidth = windowWidth;
            screenHeight = windowHeight;
        } else {
            screenWidth = fileWidth;
            screenHeight = fileHeight;
        }

        clearLayout();
        highResolutionUsed_ = highResolution;
        setNodeScale(highResolution ? 2.0f : 1.0f);
        placeElements(plan, script);

        if (hintNode && getNodeClassTable().setHintFontSize)
            getNodeClassTable().setHintFontSize(hintNode, float(double(hintFontSize) * scaleFactor));
        if (g_hooks.updateEnableVideoButton) g_hooks.updateEnableVideoButton();
        const long long held = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - heldSince)
                                   .count();
        lastSwapHoldUs_.store(held, std::memory_order_relaxed);
        if (held > longestSwapHoldUs_.load(std::memory_order_relaxed))
            longestSwapHoldUs_.store(held, std::memory_order_relaxed);
    }
    closeXMLFile(doc);
    // The old skin image goes with the decoded image, after the lock.
    image.release();

    // The script engine takes no part in the swap: it is made and started after it.
    scriptText_ = script;
    if (g_hooks.createSkinScript) g_hooks.createSkinScript(scriptText_.c_str());
    if (g_hooks.skinScriptInit) g_hooks.skinScriptInit();
    return true;
}

void MvSkinManager::clearLayout() {
    skinReloaded = true;
    if (root) root->removeAllChildren(true);
    resetHover(true, false, -1, -1, 0, -1, -1, 0);
    hoverList_.clear();
    captured_ = nullptr;
    setLearnTarget(nullptr);
    focused_.store(nullptr);
    dropTarget_ = nullptr;
    deleteCustomNodes();
    for (MvDrawNode* n : nodes) {
        if (!n) continue;
        n->setVisible(false, false);
        // Groups of the old skin let go of their children: every node is placed anew.
        n->removeAllChildren(true);
    }
}

void MvSkinManager::appendScript(std::string& script, const std::string& piece, const char* what) {
    if (script.size() + piece.size() > kMaxScriptBytes) {
        debugLog("warning: skin script '%s' (%zu bytes) left out: the script text holds at most %zu bytes", what,
                 piece.size(), kMaxScriptBytes);
        report_.add(MvSkinLoadReport::kScriptTooLong, "script", what);
        return;
    }
    script += piece;
}

void MvSkinManager::addSkinScriptFunctions(MvAttributeList* attributes, std::string& script) {
    if (const char* js = attributes->find("jscode"); js && js[0]) appendScript(script, js, "jscode");
    static const struct {
        const char* attribute;
        const char* head;
    } kFunctions[] = {
        {"onnotificationreceived", "notificationReceived(uniqueId,name,deck,param1,param2,param3)"},
        {"oninit", "skinInit(uniqueId)"},
        {"ondeinit", "skinDeinit(uniqueId)"},
        {"ontimertick", "timerTick(uniqueId)"},
    };
    for (const auto& f : kFunctions) {
        const char* body = attributes->find(f.attribute);
        if (body && body[0]) appendScript(script, scriptFunction(f.head, body), f.attribute);
    }
}

void MvSkinManager::addNodeScriptFunctions(MvDrawNode* node, int nodeType, const char* action,
                                           MvAttributeList* attributes, std::string& script) {
    static const char* const kEvents[] = {"onmousedown", "onmouseup", "oncellclick"};
    bool any = false;
    for (const char* event : kEvents) {
        const char* body = attributes->find(event);
        if (!body || !body[0]) continue;
        const std::string head = std::string(action) + "_" + event + "(xx,yy,button,value)";
        appendScript(script, scriptFunction(head, body), (std::string(action) + "_" + event).c_str());
        node->tag = node->nodeId;
        any = true;
    }
    if (any && (nodeType == nt_button || nodeType == nt_grid) && getNodeClassTable().bindScriptCallbacks)
        getNodeClassTable().bindScriptCallbacks(node, nodeType);
}

void MvSkinManager::planElements(xmlNodePtr element, int parent, SkinPlan& plan) {
    for (; element; element = element->next) {
        if (!isElement(element)) continue;
        const char* elementName = reinterpret_cast<const char*>(element->name);
        SkinPlan::Entry& e = plan.entries.emplace_back();
        MvAttributeList& list = e.attributes;
        collectAttributes(element, list);
        const char* actionText = list.find("action");
        if (!actionText) actionText = "";
        // Dropped again when the element is skipped: its report line says why.
        auto skip = [&](MvSkinLoadReport::Reason reason, const char* action) {
            report_.add(reason, elementName, action);
            plan.entries.pop_back();
        };

        if (std::strlen(elementName) > kMaxElementNameBytes || std::strlen(actionText) > kMaxActionBytes) {
            skip(MvSkinLoadReport::kNameTooLong, actionText);
            continue;
        }
        if (plan.scaled) {
            for (int i = 0; i < list.count; ++i) {
                if (!isScaledAttributeName(list.names[i].c_str())) continue;
                const float v = float(std::atof(list.values[i].c_str()) * plan.scaleFactor);
                char text[64];
                auto r = std::to_chars(text, text + sizeof text - 1, double(v), std::chars_format::fixed, 2);
                if (r.ec != std::errc()) continue;  // beyond any screen: left as written
                *r.ptr = 0;
                list.values[i] = text;
            }
        }
        // Read many times by its node under the lock: looked up by halving from here on.
        list.buildIndex();
        const int os = list.getInt("os", -1);
        if (os > 0 && !(os & 1)) {
            skip(MvSkinLoadReport::kFilteredOs, actionText);
            continue;
        }
        const float aspect = list.getFloat("aspectratio", 0.0f);
        if (aspect > 0.0f && !(std::fabs(aspect - plan.windowAspect) < 0.05f)) {
            skip(MvSkinLoadReport::kFilteredAspect, actionText);
            continue;
        }

        // The action fits its 63 bytes here, so the copy the node keeps is whole.
        std::memcpy(e.action, actionText, std::strlen(actionText) + 1);
        const char* action = e.action;
        const int deck = list.getInt("deck", -1);
        const int id = getNodeIdByName(action);
        e.type = getNodeTypeByName(elementName);
        e.element = elementName;
        e.parent = parent;
        const int index = int(plan.entries.size()) - 1;

        if (id >= kFirstNodeId && id <= kLastNodeId) {
            const int64_t slot = (int64_t(deck) + 1) * kNodeIdsPerBlock + id;
            MvDrawNode* node = slot >= 0 && slot < int64_t(nodes.size()) ? nodes[size_t(slot)] : nullptr;
            if (!node) {
                skip(MvSkinLoadReport::kSlotNotFound, action);
                continue;
            }
            // The placements it would sit in, read from the plan: what the node's
            // parents will be once it is placed.
            bool inside = false;
            for (int p = parent; p >= 0 && !inside; p = plan.entries[size_t(p)].parent)
                inside = plan.entries[size_t(p)].node == node;
            if (inside) {
                skip(MvSkinLoadReport::kPlacedInsideItself, action);
                continue;
            }
            e.kind = SkinPlan::kStandard;
            e.node = node;
            if (e.type == nt_group) {
                debugLog("* RECURSIVE for STANDARD group '%s'", action);
                planElements(element->children, index, plan);
            }
            continue;
        }
        if (action[0] != '_') {
            skip(MvSkinLoadReport::kUnknownAction, action);
            continue;
        }
        if (e.type == nt_none) {
            skip(MvSkinLoadReport::kUnknownElement, action);
            continue;
        }
        e.kind = SkinPlan::kCustom;
        if (e.type == nt_group) {
            debugLog("* RECURSIVE for CUSTOM group '%s'", action);
            planElements(element->children, index, plan);
        }
    }
}

void MvSkinManager::placeElements(SkinPlan& plan, std::string& script) {
    for (SkinPlan::Entry& e : plan.entries) {
        if (e.kind == SkinPlan::kCover) {
            if (!root) continue;
            MvAttributeList cover;
            cover.add("posx", "0");
            cover.add("posy", "0");
            cover.setInt("width", screenWidth);
            cover.setInt("height", screenHeight);
            root->loadAttributes(&cover);
            continue;
        }
        // A custom node that could not be made takes its placements with it.
        MvDrawNode* parent = e.parent < 0 ? root : plan.entries[size_t(e.parent)].node;
        if (!parent) {
            e.node = nullptr;
            continue;
        }
        if (e.kind == SkinPlan::kStandard) {
            e.node->setParent(parent);
            e.node->loadAttributes(&e.attributes);
            continue;
        }
        ++lastCustomId;
        MvDrawNode* node = createNode(e.type, lastCustomId, -1, nullptr, true);
        e.node = node;
        if (!node) {
            report_.add(MvSkinLoadReport::kNodeNotCreated, e.element, e.action);
            continue;
        }
        node->setParent(parent);
        node->loadAttributes(&e.attributes);
        node->setName(MvString(e.action));
        addCustomNode(node);
        addNodeScriptFunctions(node, e.type, e.action, &e.attributes, script);
        if (e.type != nt_group) debugLog("* created new CUSTOM control '%s'", e.action);
    }
    // Every parent orders its children once they are all placed.
    if (root) root->sortChildren();
    for (const SkinPlan::Entry& e : plan.entries)
        if (e.node && e.type == nt_group) e.node->sortChildren();
}
