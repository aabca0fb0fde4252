/*
 * These tests check MvLockedList, a list of void* entries that each carry two int32 values. insert
 * places an entry after a given index or at the end, removeAt unlinks by position, and indexOf
 * finds the first match. A walk is beginIteration, then getNext until it returns false, then
 * endIteration. On a locked list, a walk keeps other threads out until endIteration, yet the
 * walking thread may still call indexOf, insert and removeAt without blocking itself.
 */
#include "common/MvLockedList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Collects every entry with one full walk, passing null for both value pointers, which getNext is
// expected to accept. endIteration must come last, or later walks and other threads would stay
// shut out.
std::vector<void*> items(MvLockedList& list) {
    std::vector<void*> out;
    list.beginIteration();
    void* item;
    while (list.getNext(&item, nullptr, nullptr))
        out.push_back(item);
    list.endIteration();
    return out;
}

// These only serve as distinct addresses; their values are never read.
int A, B, C, D, E;

}  // namespace

TEST(MvLockedList, InsertPutsEntriesAfterTheIndexOrAtTheEnd) {
    // A list built with and without its lock must give the same order and counts.
    for (bool locked : {true, false}) {
        MvLockedList list(locked);
        EXPECT_TRUE(list.insert(&A, 1, 10, -1));
        EXPECT_TRUE(list.insert(&B, 2, 20, -1));
        EXPECT_TRUE(list.insert(&C, 3, 30, -1));
        EXPECT_EQ(items(list), (std::vector<void*>{&A, &B, &C}));
        // Index 0 means after the first entry, so A, B, C becomes A, D, B, C.
        list.insert(&D, 4, 40, 0);  // after the first, never before it
        EXPECT_EQ(items(list), (std::vector<void*>{&A, &D, &B, &C}));
        // Index 99 is past the last of four entries, so E is appended and ends at index 4.
        list.insert(&E, 5, 50, 99);
        EXPECT_EQ(items(list), (std::vector<void*>{&A, &D, &B, &C, &E}));
        EXPECT_EQ(list.getCount(), 5);
        EXPECT_EQ(list.indexOf(&E), 4);
    }
}

TEST(MvLockedList, InsertIntoAnEmptyListIgnoresTheIndex) {
    MvLockedList list(true);
    // With no entries there is nothing to insert after, so index 7 still gives the one-entry list.
    list.insert(&A, 0, 0, 7);
    EXPECT_EQ(items(list), (std::vector<void*>{&A}));
}

TEST(MvLockedList, GetNextReturnsBothValues) {
    MvLockedList list(true);
    list.insert(&A, 7, -3, -1);
    list.beginIteration();
    void* item = nullptr;
    int32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(list.getNext(&item, &v1, &v2));
    EXPECT_EQ(item, &A);
    EXPECT_EQ(v1, 7);
    EXPECT_EQ(v2, -3);
    // After the only entry, getNext reports the end with false.
    EXPECT_FALSE(list.getNext(&item, &v1, &v2));
    list.endIteration();
}

TEST(MvLockedList, RemoveAtRelinksAndRefusesBadIndexes) {
    MvLockedList list(true);
    for (int* p : {&A, &B, &C, &D})
        list.insert(p, 0, 0, -1);
    // Valid indexes run from 0 to count minus 1: with four entries, 4 and -1 are refused.
    EXPECT_FALSE(list.removeAt(4));
    EXPECT_FALSE(list.removeAt(-1));
    EXPECT_TRUE(list.removeAt(1));  // middle
    EXPECT_EQ(items(list), (std::vector<void*>{&A, &C, &D}));
    EXPECT_TRUE(list.removeAt(2));  // last
    // From A, C, D, removing index 2 drops D and then index 0 drops A, leaving only C as both head
    // and tail.
    EXPECT_TRUE(list.removeAt(0));  // first
    EXPECT_EQ(items(list), (std::vector<void*>{&C}));
    list.insert(&E, 0, 0, -1);  // the ends are still right
    EXPECT_EQ(items(list), (std::vector<void*>{&C, &E}));
    EXPECT_TRUE(list.removeAt(0));
    EXPECT_TRUE(list.removeAt(0));
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_FALSE(list.removeAt(0));
}

TEST(MvLockedList, IndexOfMissingOrNullIsMinusOne) {
    MvLockedList list(true);
    list.insert(&A, 0, 0, -1);
    // Duplicates are kept, and indexOf returns the first match, 0.
    list.insert(&A, 0, 0, -1);
    EXPECT_EQ(list.indexOf(&A), 0);
    EXPECT_EQ(list.indexOf(&B), -1);
    EXPECT_EQ(list.indexOf(nullptr), -1);
}

TEST(MvLockedList, GetNextWithoutAnOpenWalkIsFalse) {
    MvLockedList list(true);
    list.insert(&A, 0, 0, -1);
    void* item;
    // No walk is open yet, so there is nothing to step through.
    EXPECT_FALSE(list.getNext(&item, nullptr, nullptr));
    list.beginIteration();
    list.endIteration();
    EXPECT_FALSE(list.getNext(&item, nullptr, nullptr));
}

TEST(MvLockedList, TheWalkingThreadMayChangeTheListWithoutDeadlock) {
    MvLockedList list(true);
    for (int* p : {&A, &B, &C})
        list.insert(p, 0, 0, -1);
    list.beginIteration();
    list.beginIteration();  // a second begin is ignored: the cursor stays
    void* item;
    ASSERT_TRUE(list.getNext(&item, nullptr, nullptr));
    EXPECT_EQ(item, &A);
    // Called by the thread that holds the walk, this must not wait on the walk's own lock.
    EXPECT_EQ(list.indexOf(&C), 2);
    EXPECT_TRUE(list.removeAt(1));  // the entry under the cursor: the walk goes on with C
    // D goes to the end, and the open walk still reaches it.
    list.insert(&D, 0, 0, -1);
    ASSERT_TRUE(list.getNext(&item, nullptr, nullptr));
    EXPECT_EQ(item, &C);
    ASSERT_TRUE(list.getNext(&item, nullptr, nullptr));
    EXPECT_EQ(item, &D);
    EXPECT_FALSE(list.getNext(&item, nullptr, nullptr));
    list.endIteration();
    // Changes made during the walk persist: B is gone and D is present.
    EXPECT_EQ(items(list), (std::vector<void*>{&A, &C, &D}));
}

TEST(MvLockedList, AWalkExcludesOtherThreads) {
    MvLockedList list(true);
    list.insert(&A, 0, 0, -1);
    list.beginIteration();
    std::atomic<int> stage{0};
    std::thread other([&] {
        list.insert(&B, 0, 0, -1);  // waits for the walk
        stage = 1;
        list.beginIteration();
        int n = 0;
        while (list.getNext(nullptr, nullptr, nullptr))
            ++n;
        list.endIteration();
        // stage becomes 1 plus the number of entries walked, so 3 means two were seen.
        stage = 1 + n;
    });
    // 50 ms gives the other thread time to insert if it were not blocked; stage still 0 shows its
    // insert waited for the walk.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 0);
    void* item;
    EXPECT_TRUE(list.getNext(&item, nullptr, nullptr));
    EXPECT_FALSE(list.getNext(&item, nullptr, nullptr));
    list.endIteration();
    other.join();
    EXPECT_EQ(stage.load(), 3);  // the other thread saw both entries
}

TEST(MvLockedList, DestroyingWithAnOpenWalkReleasesIt) {
    auto* list = new MvLockedList(true);
    list->insert(&A, 0, 0, -1);
    list->insert(&B, 0, 0, -1);
    list->beginIteration();
    delete list;  // must not hang
    SUCCEED();
}
