#include "gui_nodes/MvITunesImportDialog.h"

#include <vector>

#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "library/MvITunesLibrary.h"

namespace {
constexpr int kITunesNotInstalledText = 42;  // "txt_itunes_not_installed"
constexpr int kAddSongsTitleText = 80;       // "txt_addsongs_title"
}  // namespace

void showITunesImportDialog(MvTrackList* target) {
    if (!isITunesLibraryOK()) {
        showMessage(getLanguageText(kITunesNotInstalledText), MvString());
        return;
    }
    std::vector<MvString> choices{MvString("iTunes Library")};
    const int count = getITunesPlaylistCount();
    for (int i = 0; i < count; ++i) {
        MvString name;
        getITunesPlaylistInfo(i, &name, nullptr);
        choices.push_back(name);
    }
    const int chosen = askChoice(getLanguageText(kAddSongsTitleText), choices, 0);
    if (chosen >= 0) importITunesPlaylist(chosen - 1, target);
}
