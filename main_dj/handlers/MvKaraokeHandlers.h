// Karaoke: the side list is the queue of singers (each row may carry a singer's name).
// `load_next_singer` loads the first row into deck 1 and plays it; the side list menu
// edits a row's singer name; the "Next singer ..." banner over the video mix lists the
// first three named rows among the side list's first ten.
//
// Threads: clicks and menus come on the GUI thread, MIDI and scripts on the render
// thread, side list changes on whichever thread made them (also the database worker).
// FLoadNextSinger off the GUI thread queues itself on the GUI thread and returns: its
// question never holds the render thread. The banner's updates run on the calling
// thread, one at a time under the banner's lock; each fills a bank of items the video
// renderer has released and hands it over. With no bank free, the newest content
// waits; once a bank is released the per-frame tick hands it to the shell's worker
// (main_dj/MvShellTasks.h), which reads the picture, lays out the texts and hands the
// bank over: the tick itself does neither.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class MvDrawNode;
class MvSkinManager;
class MvTrackList;
struct MvOverlayItem;

constexpr int kBannerItems = 6;  // background, heading, three singer lines, one spare
constexpr int kBannerLines = 3;
constexpr int kBannerRowsExamined = 10;
constexpr std::size_t kSingerNameBytes = 24;
constexpr std::size_t kArtistTitleBytes = 15;
inline constexpr char kBannerBackground[] = "black160x90.png";
inline constexpr char kBannerHeading[] = "Next singer ...";
inline constexpr char kEmptySidelistMessage[] = "Please put some tracks in the sidelist";

// Start-up: binds `load_next_singer` (release).
void bindKaraokeHandlers(MvSkinManager* manager);

// The release handler of `load_next_singer`.
void FLoadNextSinger(int value, int tag, int deck, MvDrawNode* node);
// The side list menu's singer name command on row (the cursor row).
void OnAddEditSingerNameSidelist(int row, int tag, int deck, MvDrawNode* node);
// The automix list's change callback.
void OnSidelistChanged(MvTrackList* list);

// Asks the shell's worker to rebuild the banner from the side list (as it is when the
// worker comes to it) and hand it to the video renderer; returns at once, on any thread.
// Nothing after shutdown saved everything or without the side list's track list.
void updateNextSingerBanner();
// The tick: hands the content that waited for a free bank to the shell's worker, when
// one is free now (once until the worker took it). Cheap when nothing waits.
void retryPendingNextSingerBanner();
// Whether content waits for a free bank.
bool nextSingerBannerPending();
// The singer lines of the banner handed over last (empty for none or a removed banner).
std::vector<std::string> nextSingerBannerLines();

// The text cut to at most limit bytes at the end of a whole UTF-8 character, with
// "..." after it; unchanged when it fits.
std::string cutUtf8(const std::string& text, std::size_t limit);

// Fill one banner record (every field set; nothing without an item or a text). The
// font is "Arial" when none is given.
void initTextOverlayItem(MvOverlayItem* item, const char* text, double left, double top, double width, double height,
                         int fontSize, const char* fontName, float red, float green, float blue, double opacity,
                         double rotation, int fontStyle);
void initImageOverlayItem(MvOverlayItem* item, const char* path, double left, double top, double width, double height,
                          double opacity, double rotation);

// Tests: the banks back to their start (graphics freed; only while no list of theirs
// is handed over or being drawn).
void resetNextSingerBanner();
