// The large string set against std::set<std::string>: insertion and lookup of
// one million random words. Counters: "bytes_per_key" is what the heap holds
// per distinct key (glibc's count of bytes in use), and for the big set
// "counted_per_key" is its own memory count per key.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/zod_bigtree_template.h"

namespace {

constexpr size_t kWords = 1000000;

const std::vector<std::string>& words() {
    static const std::vector<std::string> list = [] {
        std::mt19937 rng(17);
        std::vector<std::string> w(kWords);
        for (std::string& s : w) {
            size_t len = 4 + rng() % 12;
            for (size_t i = 0; i < len; ++i)
                s.push_back(static_cast<char>('a' + rng() % 26));
        }
        return w;
    }();
    return list;
}

double heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return double(mi.uordblks + mi.hblkhd);
}

// A root driven as the big string tree drives it.
class BigSet {
public:
    BigSet() : cmp_([](const char* a, const char* b) { return strcmp(a, b); }) {
        root_ = new ZodBigSet<long>(1, &cmp_);
        root_->root_init();
    }
    ~BigSet() {
        root_->remove();
        delete root_;
    }
    BigSet(const BigSet&) = delete;
    BigSet& operator=(const BigSet&) = delete;

    long* insert(const char* key) {
        ZodBigSet<long>* low = nullptr;
        ZodBigSet<long>* high = nullptr;
        long* v = root_->insert_worker(key, key, &low, &high, &mem_);
        if (high != nullptr)
            root_->root_split(low, high);
        return v;
    }
    long* search(const char* key) const { return root_->search(key); }
    int size() const { return root_->size(); }
    Huge memory() const { return mem_; }

private:
    CompareFunc cmp_;
    ZodBigSet<long>* root_;
    Huge mem_ = ZodBigNode::NODE_BYTES;
};

void BM_BigSetInsert(benchmark::State& state) {
    const auto& w = words();
    double heap = 0;
    double counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double before = heap_in_use();
        state.ResumeTiming();
        BigSet set;
        for (const std::string& s : w)
            ++*set.insert(s.c_str());
        state.PauseTiming();
        // The empty key the tree keeps is not one of the words.
        heap = (heap_in_use() - before) / (set.size() - 1);
        counted = double(set.memory()) / (set.size() - 1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w.size()));
    state.counters["bytes_per_key"] = heap;
    state.counters["counted_per_key"] = counted;
}

void BM_StdSetInsert(benchmark::State& state) {
    const auto& w = words();
    double heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double before = heap_in_use();
        state.ResumeTiming();
        std::set<std::string> set;
        for (const std::string& s : w)
            set.insert(s);
        state.PauseTiming();
        heap = (heap_in_use() - before) / double(set.size());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w.size()));
    state.counters["bytes_per_key"] = heap;
}

void BM_BigSetLookup(benchmark::State& state) {
    const auto& w = words();
    BigSet set;
    for (const std::string& s : w)
        set.insert(s.c_str());
    for (auto _ : state) {
        long found = 0;
        for (const std::string& s : w)
            found += set.search(s.c_str()) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w.size()));
}

void BM_StdSetLookup(benchmark::State& state) {
    const auto& w = words();
    std::set<std::string> set(w.begin(), w.end());
    for (auto _ : state) {
        long found = 0;
        for (const std::string& s : w)
            found += set.find(s) != set.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w.size()));
}

BENCHMARK(BM_BigSetInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigSetLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetLookup)->Unit(benchmark::kMillisecond);

}  // namespace
