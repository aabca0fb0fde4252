#include "gui_nodes/MvITunesImportDialog.h"

#include <vector>

#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

namespace {
constexpr int kITunesNotInstalledText = 42;  // "txt_itunes_not_installed"
constexpr int kAddSongsTitleText = 80;       // "txt_addsongs_title"

// The question, once the library is read; the chosen playlist is imported on the
// database's worker, which notifies the list when its rows are in.
void askAndImport(const MvTrackListRef& target) {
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
    askChoice(getLanguageText(kAddSongsTitleText), choices, 0, [target](int chosen) {
        if (chosen >= 0) queueITunesPlaylistImport(chosen - 1, target.get());
    });
}

}  // namespace

void showITunesImportDialog(MvTrackList* target) {
    const MvTrackListRef ref(target);
    if (isITunesLibraryReady()) {
        askAndImport(ref);
        return;
    }
    // The library's first use locates and reads it (a large one takes seconds): on the
    // database's worker, which then asks.
    MvMusicDatabase::getInstance()->queueTask([ref] { askAndImport(ref); }, nullptr);
}
