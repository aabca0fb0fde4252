// What the application shell does with the library browser's branches: the streaming
// service and the favourites at start-up and shutdown, and the Explorer's refresh when
// a volume arrives or goes. GUI thread.
#pragma once

class MvSkinManager;

// After the music database was read: the streaming-service entry (and client, when the
// application installed a factory), the favourites from the data folder's
// "Database/favorites.xml", and the volume hook of the asynchronous messages.
void startBrowserBranches(MvSkinManager* manager);
// At shutdown: the favourites are written (only when start-up read them, so a run that
// ended early never empties the user's file) and the streaming client goes.
void stopBrowserBranches(MvSkinManager* manager);
// The favourites alone (once per run, only when start-up read them).
void saveBrowserFavorites(MvSkinManager* manager);
// The column layouts of "playlist" and "sidelist": read from the database folder's
// "columns_currentlist.xml" and "columns_sidelist.xml" at start-up, written back at
// shutdown (only when start-up read them, and once per run).
void loadListColumns(MvSkinManager* manager);
void saveListColumns(MvSkinManager* manager);
