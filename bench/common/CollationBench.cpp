// Sorting a library's titles in the user's locale: comparing with the collator on
// every step against making one sort key per title first.
#include "common/MvCollation.h"
#include "common/MvString.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<MvString> titles(int count) {
    // Fourteen words; the 14 in random() % 14 below must stay equal to this count, or picks run
    // past the array.
    static const char* const words[] = {"Night", "\xc3\xa9t\xc3\xa9", "Dance", "love", "Zebra", "\xc3\x84rger",
                                        "apple", "Banana", "Club", "Mix", "Extended", "radio", "Edit", "The"};
    // A fixed seed gives the same titles on every run, so both sorts work on identical input.
    std::mt19937 random(7);
    std::vector<MvString> out;
    for (int i = 0; i < count; ++i) {
        std::string t;
        // Each title is four picked words joined by single spaces, with none after the last.
        for (int w = 0; w < 4; ++w) t += std::string(words[random() % 14]) + (w < 3 ? " " : "");
        out.emplace_back(t.c_str());
    }
    return out;
}

}  // namespace

static void BM_SortTitlesByCompare(benchmark::State& state) {
    // Both benchmarks set the same locale before building titles, so the comparisons and the sort
    // keys follow the same rules.
    setCollationLocale("en_US.UTF-8");
    const std::vector<MvString> source = titles(int(state.range(0)));
    for (auto _ : state) {
        std::vector<const MvString*> list;
        for (const MvString& s : source) list.push_back(&s);
        // Every comparison goes to compareNoCase; 10,000 titles need on the order of n log2 n,
        // about 133,000, of them per sort.
        std::sort(list.begin(), list.end(), [](const MvString* a, const MvString* b) { return a->compareNoCase(*b) < 0; });
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortTitlesByCompare)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_SortTitlesBySortKeys(benchmark::State& state) {
    setCollationLocale("en_US.UTF-8");
    const std::vector<MvString> source = titles(int(state.range(0)));
    for (auto _ : state) {
        std::vector<std::pair<std::string, const MvString*>> list;
        list.reserve(source.size());
        // One sortKey per title, then std::sort orders the pairs by key bytes, with equal keys
        // ordered by pointer.
        for (const MvString& s : source) list.emplace_back(s.sortKey(true), &s);
        std::sort(list.begin(), list.end());
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortTitlesBySortKeys)->Arg(10000)->Unit(benchmark::kMillisecond);
