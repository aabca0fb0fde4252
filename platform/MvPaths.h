// The user's folders and the program's data folder (freedesktop user-dirs layout).
#pragma once

#include <string>

// The user's home folder: $HOME, else the password database's entry; no trailing '/'.
std::string getHomeFolder();

// A folder of ~/.config/user-dirs.dirs ($XDG_CONFIG_HOME/user-dirs.dirs when set), e.g.
// key "XDG_DOCUMENTS_DIR"; when the file or the key is missing, home + "/" + fallbackName.
std::string getUserFolder(const char* key, const char* fallbackName);

// The documents folder (XDG_DOCUMENTS_DIR, else ~/Documents).
std::string getDocumentsFolder();
// The music folder (XDG_MUSIC_DIR, else ~/Music).
std::string getMusicFolder();
// The videos folder (XDG_VIDEOS_DIR, else ~/Videos).
std::string getVideosFolder();
// The folder when it is there (a folder, not a file), else the home folder.
std::string existingFolderOrHome(const std::string& folder);
// The program's data folder: "Qova-RUX3" in the documents folder; no trailing '/'.
std::string getDataFolder();
// The program's private folder for one user of karaoke archives (one per deck or
// player): "Temp/Karaoke-<use>" in the data folder. Nothing of the user's lives there,
// so its files may be replaced and deleted freely.
std::string getKaraokeFolder(int use);
