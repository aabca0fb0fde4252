// The library browser's part of start-up and shutdown.
#pragma once

class MvMainFrame;
class MvNodeBrowser;
class MvPreferences;

// The browser node of the main window's skin manager, or null.
MvNodeBrowser* getBrowserNode(MvMainFrame* frame);
// After database.xml was read: the browser hands its lists to the track list nodes
// "playlist" and "sidelist" (from the next frame on) and its history list becomes the
// database's history.
void connectBrowserAtStart(MvMainFrame* frame);
// At shutdown: the expanded state of the browser's five top folders into the store.
void storeBrowserFolderStates(MvMainFrame* frame, MvPreferences* store);
// At shutdown: the view modes of "playlist" and "sidelist" and the lists' text size.
void storeListViewStates(MvMainFrame* frame, MvPreferences* store);
