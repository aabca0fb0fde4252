// The node vocabulary: node names and ids, node types, node slots, UI text names,
// window kinds and the skin attributes that scale with the UI.
//
// Every on-screen element the program knows by name is one node of a fixed vocabulary.
// Skin files, language files, shortcut files, scripts and the handler binding all name
// nodes by these names; the code addresses them by their ids (see MvNodeIds.h, made
// from these tables at build time by tools/make_node_ids.py).
// All tables are constant; every lookup compares names byte for byte (case-sensitive),
// scans its table from the first row, allocates nothing and is safe on every thread.
#pragma once

#include <cstdint>

constexpr int kNodeIdCount = 638;    // ids 0 ("action_none") .. 637 ("action_lastaction")
constexpr int kNodeIdsPerBlock = 637;
constexpr int kNodeSlotCount = 3185; // 5 blocks: global, decks A..D
constexpr int kUiTextCount = 279;    // UI text ids 0 ("_txt_none") .. 278
constexpr int kNodeTypeCount = 27;
constexpr int kWindowKindCount = 4;  // including the count entry "_window_MAX"
constexpr int kScaledAttributeCount = 88;
constexpr int kFirstNodeId = 1;      // real nodes are ids 1 .. 636
constexpr int kLastNodeId = 636;

// Node types; skin files name them with the node type names ("button", "slider", ...).
enum MvNodeType : int32_t {
    nt_none = 0,
    nt_button = 1,
    nt_slider = 2,
    nt_textarea = 3,
    nt_image = 4,
    nt_backsolid = 5,
    nt_dropzone = 6,
    nt_dropdownlist = 7,
    nt_browser = 8,
    nt_list = 9,
    nt_editarea = 10,
    nt_vumeter = 11,
    nt_sounddisplay = 12,
    nt_xypad = 13,
    nt_rounded_progress = 14,
    nt_playlive = 15,
    nt_wheel = 16,
    nt_beatpos = 17,
    nt_beatdiff = 18,
    nt_video = 19,
    nt_flow = 20,
    nt_seqpos = 21,
    nt_cfcurve = 22,
    nt_waveform = 23,
    nt_grid = 24,
    nt_group = 25,
    nt_unknown = 26,
};

// Windows a skin lays out.
enum MvWindowKind : int {
    wk_main = 0,
    wk_dialog_confirm = 1,
    wk_dialog_message = 2,
    wk_MAX = 3,
};

// One row of the node-id table; the node id is the row index.
struct TNodeIdEntry {
    const char* name; // lower case with underscores; "" for the one unused row (542)
    int32_t nodeType; // MvNodeType
    int32_t isLabel;  // 1: a text area that shows the node's label from the language file
    int32_t isGlobal; // 1: one node for the application; 0: one node per deck
};

extern const TNodeIdEntry g_nodeIdTable[kNodeIdCount];
// UI text names by text id; "" for ids the program does not use.
extern const char* const g_textIdNames[kUiTextCount];
extern const char* const g_nodeTypeNames[kNodeTypeCount];
extern const char* const g_windowKindNames[kWindowKindCount];
extern const char* const g_scaledAttributeNames[kScaledAttributeCount];

// Node id of the first row whose name equals the given one; 0 when null, empty or unknown
// (and for "action_none" itself).
int getNodeIdByName(const char* name);
// The row's name; "" for an id outside 0..637.
const char* getNodeIdName(int nodeId);
// The row's node type; 0 for an id outside 0..637 or an unknown name.
int getNodeIdType(int nodeId);
int getNodeIdType(const char* name);
// The row's label flag (0 or 1); 0 for an id outside 0..637 or an unknown name.
int isLabelNodeId(int nodeId);
int isLabelNodeId(const char* name);
// True when the id has one node for the whole application; false for per-deck ids and ids
// outside 0..637.
bool isGlobalNodeId(int nodeId);

// Node type 0..26 of a type name; 0 ("none") when null or unknown.
int getNodeTypeByName(const char* name);
// The type's name; "" outside 0..26.
const char* getNodeTypeName(int nodeType);

// UI text id 0..276 of a text name; -1 when null, empty or unknown.
int getTextIdByName(const char* name);
// The text id's name; "" for an unused id or one outside 0..276.
const char* getTextIdName(int textId);

// Window kind 0..3 of a name; 0 (the main window) when null, -1 when unknown.
int getWindowKindByName(const char* name);
// The kind's name; "" outside 0..3.
const char* getWindowKindName(int windowKind);

// True when the skin attribute's numeric value is multiplied by the UI scale.
bool isScaledAttributeName(const char* name);

// Node slot of a node: (deck + 1) x 637 + node id, deck -1 for global ids and 0..3 for
// per-deck ids; -1 for a null or empty name, an unknown name, the two bounds "action_none"
// and "action_lastaction", or a deck that does not fit the id. A name beginning with '_', or a deck below -1, names a custom
// node of the loaded skin: its own slot id from the custom node lookup, or -1.
// Every lookup answers -1 while no custom node lookup is installed (no main window).
int getNodeSlotByName(const char* name, int deck);

// The skin manager's lookup of a custom node by name: that node's own slot id or -1.
using MvCustomNodeSlotLookup = int (*)(const char* name);
// Installed when the main window exists, removed (null) before it goes away.
void setCustomNodeSlotLookup(MvCustomNodeSlotLookup lookup);

// The slot of a node id in a deck's block (deck -1: the global block), unchecked.
constexpr int nodeSlotOf(int nodeId, int deck) { return (deck + 1) * kNodeIdsPerBlock + nodeId; }
