// Language texts: every text the user sees comes from the loaded language file.
//
// Three tables hold the texts: the UI texts by UI text id (dialogs, message boxes,
// menus) and the label and the hint (tool tip) of each skin node by node id; the ids
// are those of main_dj/tables/MvNodeTables.h. A language file fills them:
//
//     <languagestrings language="english" locale="English" targetversion="100">
//       <string action="txt_ok" value="OK"/>
//       <label action="deck_play_pause" value="Play"/>
//       <hint action="deck_play_pause" value="Starts and pauses the deck"/>
//     </languagestrings>
//
// In a value the two characters backslash and 'n' stand for a line break (CR LF).
// Files below targetversion 100 are refused.
//
// A language text is outside input: it is never used as a format. Values go into a
// text by plain substitution of its placeholders ({deck}, {count}, {percent}):
//
//     MvString title = fillPlaceholder(getNodeLabelText(nid_label_deck), "{deck}", "B");
//
// The tables and the language-file list are filled on the GUI thread at start-up (and
// while the language choice is open); the lookups may be called from every thread.
#pragma once

#include <cstdint>

#include "common/MvString.h"

class wxItemContainer;

// Files with a lower "targetversion" are refused.
constexpr int kOldestLanguageVersion = 100;
// The language-file list holds at most this many files.
constexpr int kMaxLanguageFiles = 32;
// Longer values are cut (on a character boundary) when a file is loaded.
constexpr int kMaxLanguageValueBytes = 4999;

// One usable language file of the list built by scanLanguageFiles.
struct MvLanguageFile {
    MvString language;      // the file's "language"
    MvString locale;        // its "locale", or the language when it has none
    MvString path;          // full path of the file
    int32_t targetVersion = -1;
};

// True when the file at the path can be used as a language file: it exists, parses,
// its root is "languagestrings" and its "targetversion" is at least 100. Otherwise
// false with a "lang:" diagnostics line (nothing logged for a missing file), after
// deleting the file when deleteIfBad is set.
bool checkLanguageFile(const MvString& path, bool deleteIfBad);

// Reads the language file into the text tables. Entries the file does not name keep
// their earlier texts; a later entry for the same id replaces an earlier one; unknown
// names and entries without a value are skipped. False (tables unchanged) when the
// file is missing, does not parse or its root is not "languagestrings".
bool loadLanguageStrings(const MvString& path);

// Rebuilds the language-file list from the "*.xml" files of the folder (file names
// in alphabetical order, ignoring case). A file is listed when it is a language file
// with a "language" and a targetversion of at least 100; at most kMaxLanguageFiles
// are listed. The English file ("english", exactly) is the default choice, else the
// first. With a choice control (a wxChoice or wxListBox; GUI thread only), the control
// is emptied, gets one line per listed file (see getLanguageFileLine) and the default
// choice is selected. Returns the number of listed files.
int scanLanguageFiles(const MvString& folder, wxItemContainer* choice);
// The number of listed files.
int getLanguageFileCount();
// The path of the listed file; the empty text when the index is below 0 or not below
// the count.
MvString getLanguageFilePath(int index);
// The line shown for the listed file: locale + " (" + language + ")"; empty for an
// index outside the list.
MvString getLanguageFileLine(int index);
// The index of the default choice (0 when no English file is listed).
int getDefaultLanguageFile();

// A copy of the text of a UI text id (0..276); empty when the loaded files have none
// or the id is outside the table.
MvString getLanguageText(int textId);
// A copy of the label / hint of a node id (0..637); empty when the loaded files have
// none or the id is outside the table.
MvString getNodeLabelText(int nodeId);
MvString getNodeHintText(int nodeId);

// The text with every occurrence of the placeholder replaced by the value. The value
// is inserted as it is and never searched again; an empty placeholder changes nothing.
MvString fillPlaceholder(const MvString& text, const MvString& placeholder, const MvString& value);
// The same with the decimal text of a number.
MvString fillPlaceholder(const MvString& text, const MvString& placeholder, int value);
