// The library browser's part of start-up and shutdown.
#pragma once

#include "library/MvTrackList.h"

class MvMainFrame;
class MvNodeBrowser;
class MvPreferences;

// The browser node of the main window's skin manager, or null.
MvNodeBrowser* getBrowserNode(MvMainFrame* frame);
// After database.xml was read: the browser hands its lists to the track list nodes
// "playlist" and "sidelist" (from the next frame on) and its history list becomes the
// database's history.
void connectBrowserAtStart(MvMainFrame* frame);
// After the browser is connected: the automix list (the side list's queue) calls
// onChange after every notified change, and once now. Nothing without the browser or
// its list.
void connectAutomixListChanges(MvMainFrame* frame, MvTrackListChangeCallback onChange);
// At shutdown: the expanded state of the browser's five top folders into the store.
void storeBrowserFolderStates(MvMainFrame* frame, MvPreferences* store);
// At shutdown: the view modes of "playlist" and "sidelist" and the lists' text size.
void storeListViewStates(MvMainFrame* frame, MvPreferences* store);
