#pragma once
// The storage the service glue hands to the streaming client: the cache in the program's
// data folder ("Brightcrate").
#include "brightcrate/pl-ref/StorageStrategy.h"

namespace mv_pl {

class StorageStrategy : public pl::ref::StorageStrategy {
public:
    StorageStrategy();
    ~StorageStrategy() override;
};

}  // namespace mv_pl
