// The record sorter: filling and sorting 1,000,000 records with about three
// descriptors each, drawn from a Zipf-like distribution over 100,000
// descriptors, against what a user would do by hand: std::stable_sort of the
// records by their most frequent descriptor. Both report records per second;
// the counter "neighbours" is the share of adjacent record pairs that share a
// descriptor, which is what the order is for; "sort_s" is the time of the
// sort step alone, the rest being the filling of the sorter. Arg: sort
// workers (the top level's groups sorted side by side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/tera/tera_sort_head.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kDescs = 100000;

struct Data {
    std::vector<std::vector<int>> recs;  // descriptors of each record, distinct
    std::vector<VInt> count;             // records per descriptor
};

const Data& data() {
    static const Data d = [] {
        Data out;
        std::vector<double> cdf(kDescs);
        double sum = 0;
        for (int i = 0; i < kDescs; ++i) {
            sum += 1.0 / (i + 1);
            cdf[i] = sum;
        }
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> unit(0.0, sum);
        std::uniform_int_distribution<int> links(1, 5);  // three on average
        out.recs.resize(kRecords);
        out.count.assign(kDescs, 0);
        for (auto& r : out.recs) {
            int n = links(rng);
            while (static_cast<int>(r.size()) < n) {
                int desc = static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), unit(rng)) - cdf.begin());
                desc = std::min(desc, kDescs - 1);
                if (std::find(r.begin(), r.end(), desc) == r.end())
                    r.push_back(desc);
            }
            for (int desc : r)
                ++out.count[desc];
        }
        return out;
    }();
    return d;
}

double neighbours(const std::vector<int>& order) {
    const Data& d = data();
    int64_t shared = 0;
    for (size_t i = 1; i < order.size(); ++i) {
        const auto& a = d.recs[order[i - 1]];
        const auto& b = d.recs[order[i]];
        for (int x : a)
            if (std::find(b.begin(), b.end(), x) != b.end()) {
                ++shared;
                break;
            }
    }
    return static_cast<double>(shared) / static_cast<double>(order.size() - 1);
}

void BM_SortHead(benchmark::State& state) {
    const Data& d = data();
    VInt refs = 0;
    for (VInt c : d.count)
        refs += c;
    std::vector<int> order;
    double sort_seconds = 0;
    for (auto _ : state) {
        SortHead head(kRecords, nullptr, 50);
        head.init(refs, kDescs, kRecords);
        std::vector<SortDesc*> descs(kDescs);
        for (int i = 0; i < kDescs; ++i)
            descs[i] = head.make_desc(d.count[i], "", 0);
        head.make_desc(0, "<TERM>", 0);
        for (int i = 0; i < kRecords; ++i) {
            head.begin_record(i);
            for (int desc : d.recs[i])
                head.add_rec_ref(descs[desc]);
            head.finish_record();
        }
        head.finish_build();
        auto start = std::chrono::steady_clock::now();
        if (head.sort(nullptr, static_cast<int>(state.range(0))) != 0)
            state.SkipWithError("sort failed");
        sort_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        head.clean_temp();
        order.clear();
        for (SortRecord* r = SortHead::next_record(head.start_record()); r; r = SortHead::next_record(r))
            order.push_back(static_cast<int>(SortHead::get_old_index(r)));
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["neighbours"] = neighbours(order);
    state.counters["sort_s"] = sort_seconds / static_cast<double>(state.iterations());  // sort() alone
}

void BM_StableSortByTopDescriptor(benchmark::State& state) {
    const Data& d = data();
    std::vector<int> order;
    for (auto _ : state) {
        // Key: the record's most frequent descriptor; ties by descriptor number.
        std::vector<std::pair<int64_t, int>> keyed(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            int best = d.recs[i][0];
            for (int desc : d.recs[i])
                if (d.count[desc] > d.count[best] || (d.count[desc] == d.count[best] && desc < best))
                    best = desc;
            keyed[i] = {-d.count[best] * int64_t{kDescs} + best, i};
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        order.resize(kRecords);
        for (int i = 0; i < kRecords; ++i)
            order[i] = keyed[i].second;
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["neighbours"] = neighbours(order);
}

}  // namespace

BENCHMARK(BM_SortHead)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StableSortByTopDescriptor)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
