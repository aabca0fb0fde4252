/*
 * Roots the reference storage cache at the program's data folder.
 */
#include "brightcrate/PlStorageStrategy.h"

#include "platform/MvPaths.h"

namespace mv_pl {

StorageStrategy::StorageStrategy() : pl::ref::StorageStrategy(getDataFolder()) {}

StorageStrategy::~StorageStrategy() = default;

}  // namespace mv_pl
