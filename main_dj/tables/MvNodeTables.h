// The node vocabulary: node names and ids, node types, node slots, UI text names.
#pragma once

constexpr int kNodeIdCount = 638;    // ids 0 ("action_none") .. 637 ("action_lastaction")
constexpr int kNodeIdsPerBlock = 637;
constexpr int kNodeSlotCount = 3185; // 5 blocks: global, decks A..D
constexpr int kUiTextCount = 274;    // UI text ids 0 ("_txt_none") .. 273

// Node id of the entry whose name equals the given one exactly; 0 when null or unknown.
int getNodeIdByName(const char* name);
// UI text id 0..273 of a text name; -1 when unknown.
int getTextIdByName(const char* name);
// Node slot of a name for deck -1 (global) or 0..3; -1 when unknown.
int getNodeSlotByName(const char* name, int deck);
