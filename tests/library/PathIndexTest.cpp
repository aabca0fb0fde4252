// The path index on its own: entries found through the records' paths, removals that
// move the entries behind them back, growth, and paths sharing one hash.
#include "library/MvPathIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The "records": the path of each id.
struct Paths {
    std::map<int32_t, std::u16string> byId;
    std::u16string_view operator()(int32_t id) const {
        auto it = byId.find(id);
        return it == byId.end() ? std::u16string_view() : std::u16string_view(it->second);
    }
};

std::u16string pathOf(int i) {
    const std::string s = "/music/folder " + std::to_string(i % 37) + "/track " + std::to_string(i) + ".mp3";
    return std::u16string(s.begin(), s.end());
}

}  // namespace

TEST(PathIndex, EntriesSurviveRemovalsInAnyOrderAndGrowth) {
    Paths paths;
    MvPathIndex index;
    constexpr int kCount = 5000;
    for (int i = 0; i < kCount; ++i) {
        paths.byId[i] = pathOf(i);
        index.assign(paths.byId[i], i, paths);
    }
    EXPECT_EQ(index.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(index.find(pathOf(i), paths), i) << i;
    EXPECT_EQ(index.find(u"/music/none.mp3", paths), -1);

    // Every other entry removed, in a shuffled order: the rest are all still found.
    std::vector<int> order;
    for (int i = 0; i < kCount; i += 2) order.push_back(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        ASSERT_TRUE(index.erase(MvPathIndex::hash(pathOf(i)), i));
        paths.byId.erase(i);
    }
    EXPECT_EQ(index.size(), size_t(kCount / 2));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(index.find(pathOf(i), paths), i % 2 ? i : -1) << i;
    // A second removal, or one naming another id, finds nothing.
    EXPECT_FALSE(index.erase(MvPathIndex::hash(pathOf(0)), 0));
    EXPECT_FALSE(index.erase(MvPathIndex::hash(pathOf(1)), 3));
    EXPECT_EQ(index.find(pathOf(1), paths), 1);
}

TEST(PathIndex, APathTakenByAnotherIdNamesTheLaterOne) {
    Paths paths;
    MvPathIndex index;
    paths.byId[1] = u"/a.mp3";
    index.assign(paths.byId[1], 1, paths);
    paths.byId[2] = u"/a.mp3";
    index.assign(paths.byId[2], 2, paths);
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.find(u"/a.mp3", paths), 2);
    // The earlier id's removal leaves the later one's entry.
    EXPECT_FALSE(index.erase(MvPathIndex::hash(u"/a.mp3"), 1));
    EXPECT_EQ(index.find(u"/a.mp3", paths), 2);
    // Empty paths and paths that differ only in case are keys of their own.
    paths.byId[3] = u"";
    paths.byId[4] = u"/A.mp3";
    index.assign(paths.byId[3], 3, paths);
    index.assign(paths.byId[4], 4, paths);
    EXPECT_EQ(index.find(u"", paths), 3);
    EXPECT_EQ(index.find(u"/A.mp3", paths), 4);
    EXPECT_EQ(index.find(u"/a.mp3", paths), 2);
}
