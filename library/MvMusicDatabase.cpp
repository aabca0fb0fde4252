#include "library/MvMusicDatabase.h"

#include <atomic>

namespace {
std::atomic<MvMusicDatabase*> g_database{nullptr};
}

MvMusicDatabase* MvMusicDatabase::getInstance() { return g_database.load(std::memory_order_acquire); }

void MvMusicDatabase::setInstance(MvMusicDatabase* database) {
    g_database.store(database, std::memory_order_release);
}
