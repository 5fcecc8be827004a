// Hit-list merging: 10 to 50 candidates over 10,000,000 records merged in a
// heap ordered by HitList::cmp, the running weight kept per record event,
// against the plain reference that adds every candidate's weights into one
// array of all records and scans it. Both answer the number of records whose
// weight reaches a threshold; "events" counts the hit-list events per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernel/dast/dast_hitlist.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_heap.h"

namespace {

constexpr Large NUM_RECORDS = 10000000;
constexpr int THRESHOLD = 3;

// One candidate: ascending record ids (density about 1 in `spread`) or,
// for every third candidate, record ranges after a leading 0.
struct Candidates {
  std::vector<std::vector<Large>> ids;
  std::vector<std::unique_ptr<TeraCand>> cands;
  std::vector<int> weights;
};

Candidates make_candidates(int k) {
  Candidates c;
  std::mt19937 rng(12345 + k);
  for (int i = 0; i < k; ++i) {
    std::vector<Large> v;
    if (i % 3 == 2) {
      v.push_back(0);
      Large pos = 1 + rng() % 1000;
      while (pos < NUM_RECORDS - 200) {
        Large len = 1 + rng() % 100;
        v.push_back(pos);
        v.push_back(pos + len);
        pos += len + 1 + rng() % 5000;
      }
    } else {
      unsigned spread = 50 + rng() % 200;
      Large id = 1;
      while (true) {
        id += 1 + rng() % spread;
        if (id >= NUM_RECORDS) break;
        v.push_back(id);
      }
    }
    c.ids.push_back(std::move(v));
    c.weights.push_back(1 + (int)(rng() % 3));
  }
  for (auto& v : c.ids) c.cands.emplace_back(new TeraCand((int)v.size(), v.data(), "c"));
  return c;
}

int heap_cmp(HitList* a, HitList* b) { return HitList::cmp(a, b); }

// Records at or above the threshold, by the library's heap of hit lists
// (the top is promoted and sifted down in place); `events` counts.
long sweep(const Candidates& c, long* events) {
  DynHeap<HitList*> heap(heap_cmp, (int)c.cands.size());
  for (size_t i = 0; i < c.cands.size(); ++i) {
    HitList* l = HitList::make_hit_iterator(c.cands[i].get(), 0, nullptr, nullptr, 255,
                                            c.weights[i], (Mask)1 << (i % 64), 0, (int)i, 0, 0,
                                            false);
    if (l && l->nextRecord != HitList::NO_RECORD)
      heap.insert(l);
    else
      delete l;
  }
  Mask flags = 0;
  long running = 0, hits = 0, n = 0;
  Large at = 0;
  while (!heap.empty()) {
    HitList* l = heap.get_min();
    Large r = l->nextRecord;
    if (r != at) {
      if (running >= THRESHOLD) hits += r - at;
      at = r;
    }
    running += l->promote(&flags);
    ++n;
    if (l->nextRecord != HitList::NO_RECORD) {
      heap.demote_min();
    } else {
      heap.del_min();
      delete l;
    }
  }
  *events = n;
  return hits;
}

// The same count by a weight array over all records.
long reference(const Candidates& c, std::vector<int>* weight) {
  std::fill(weight->begin(), weight->end(), 0);
  for (size_t i = 0; i < c.ids.size(); ++i) {
    const std::vector<Large>& v = c.ids[i];
    int w = c.weights[i];
    if (v.size() >= 3 && v[0] == 0) {
      for (size_t k = 1; k + 1 < v.size(); k += 2)
        for (Large r = v[k]; r < v[k + 1]; ++r) (*weight)[r] += w;
    } else {
      Large last = HitList::NO_RECORD;
      for (Large r : v)
        if (r != last) (*weight)[r] += w, last = r;
    }
  }
  long hits = 0;
  for (int x : *weight) hits += x >= THRESHOLD;
  return hits;
}

void BM_HitListMerge(benchmark::State& state) {
  Candidates c = make_candidates((int)state.range(0));
  std::vector<int> weight(NUM_RECORDS);
  long events = 0;
  long expect = reference(c, &weight);
  long total = 0;
  for (auto _ : state) {
    long hits = sweep(c, &events);
    if (hits != expect) state.SkipWithError("sweep and reference disagree");
    total += events;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["events"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
  state.counters["events_per_iter"] = (double)events;
}

void BM_HitListReferenceArray(benchmark::State& state) {
  Candidates c = make_candidates((int)state.range(0));
  std::vector<int> weight(NUM_RECORDS);
  long events = 0;
  long expect = sweep(c, &events);
  long total = 0;
  for (auto _ : state) {
    long hits = reference(c, &weight);
    if (hits != expect) state.SkipWithError("sweep and reference disagree");
    total += events;  // the same work measured in hit-list events
    benchmark::DoNotOptimize(hits);
  }
  state.counters["events"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_HitListMerge)->Arg(10)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitListReferenceArray)->Arg(10)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
