// The quality cache: kind by size, the raising rule, reading absent ids,
// primary results and resolution trees, copies and merges, every kind
// against a std::map model under random raising, and the concurrent mode
// against one thread's raising.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

TEST(DastQualityCache, KindFollowsTheSize) {
  DastQualityCache flat(49999), two(50000), tree(DastQualityCache::TREE_SIZE);
  EXPECT_NE(flat.intSimpleCache, nullptr);
  EXPECT_FALSE(flat.is_two_step());
  EXPECT_TRUE(two.is_two_step());
  EXPECT_EQ(two.num_blocks(), 196u);
  EXPECT_TRUE(tree.test_is_tree());
  EXPECT_EQ(tree.maxEntryIdx, 0xFFFFFFFFu);
  EXPECT_EQ(flat.get_max_value(), 0);
}

struct InsertStep {
  int16_t qual, orig;
  int16_t cached_after, orig_after;
};

TEST(DastQualityCache, QualitiesAreOnlyRaised) {
  const std::vector<std::vector<InsertStep>> sequences = {
      {{120, 120, 120, 120}, {90, 200, 120, 200}},
      {{-2, -2, -2, -2}, {5, 5, 5, 5}, {-1, -1, 5, 5}},
      {{0, 0, 0, 0}, {-3, -3, 0, 0}},
  };
  for (Large size : {100u, 60000u, DastQualityCache::TREE_SIZE}) {
    for (const auto& seq : sequences) {
      DastQualityCache c(size);
      for (const InsertStep& s : seq) {
        EXPECT_EQ(c.insert(7, s.qual, s.orig), 0);
        DastCacheElement e = c.lookup_elem(7);
        EXPECT_EQ(e.cachedQual, s.cached_after) << size;
        EXPECT_EQ(e.origQual, s.orig_after) << size;
      }
    }
  }
}

TEST(DastQualityCache, MaxValueIgnoresQualitiesOfZeroAndBelow) {
  DastQualityCache c(100);
  c.insert(1, 0, 0);
  c.insert(2, -5, 40);
  EXPECT_EQ(c.get_max_value(), 0);
  c.insert(3, 77, 0);
  c.insert(4, 50, 250);
  EXPECT_EQ(c.get_max_value(), 77);
}

TEST(DastQualityCache, IdsBeyondTheSize) {
  DastQualityCache flat(50), tree(DastQualityCache::TREE_SIZE);
  flat.insert(60000, 100, 100);
  EXPECT_EQ(flat.lookup(60000), -1);
  EXPECT_EQ(flat.get_max_value(), 0);
  tree.insert(60000, 100, 100);
  EXPECT_EQ(tree.lookup(60000), 100);
}

TEST(DastQualityCache, ReadingAnUnwrittenBlockCreatesNothing) {
  DastQualityCache c(100000);
  DastCacheElement e = c.lookup_elem(70000);
  EXPECT_EQ(e.cachedQual, -1);
  EXPECT_EQ(e.origQual, -1);
  EXPECT_FALSE(c.intArrayCache->has_block(70000));
  c.insert(70001, 3, 3);
  EXPECT_TRUE(c.intArrayCache->has_block(70000));
  EXPECT_EQ(c.lookup(70000), -1);
  EXPECT_EQ(c.lookup(70001), 3);
}

TEST(DastQualityCache, TreeReadAddsAnUnsetElement) {
  DastQualityCache c(DastQualityCache::TREE_SIZE);
  EXPECT_EQ(c.lookup(5), -1);
  EXPECT_EQ(c.avlCache->num_elements(), 1);
}

TEST(DastQualityCache, PrimaryResultSkipsSpecialCandidates) {
  TeraResult r("q", 0, 1000, 255, nullptr);
  r.add(200, new TeraCand(5, "five"));
  const Large two[] = {7, 9};
  r.add(180, new TeraCand(2, two, "pair"));
  r.add(250, TeraCand::create_frequent_cand("freq"));
  const Large group[] = {0, 3, 6};
  r.add(240, new TeraCand(3, group, "group"));
  r.add(230, TeraCand::create_null_cand("none"));
  DastQualityCache c(DastQualityCache::TREE_SIZE);
  EXPECT_EQ(c.cache_primary_result(&r, 1000), 0);
  EXPECT_EQ(c.lookup(1005), 200);
  EXPECT_EQ(c.lookup_orig_qual(1005), 200);
  EXPECT_EQ(c.lookup(1007), 180);
  EXPECT_EQ(c.lookup(1009), 180);
  EXPECT_EQ(c.get_max_value(), 200);
  EXPECT_EQ(c.avlCache->num_elements(), 3);
}

TEST(DastQualityCache, BaseIdTreeStoresZeroAsUnset) {
  DastBaseIdTree tree(DastCacheElement{0, 0});
  tree[3] = DastCacheElement{0, 0};
  tree[4] = DastCacheElement{210, 0};
  tree[8] = DastCacheElement{-205, 230};
  DastQualityCache c(100);
  EXPECT_EQ(c.cache_base_ids(&tree, 10), 0);
  EXPECT_EQ(c.lookup(13), -1);
  EXPECT_EQ(c.lookup_orig_qual(13), -1);
  EXPECT_EQ(c.lookup(14), 210);
  EXPECT_EQ(c.lookup_orig_qual(14), -1);
  EXPECT_EQ(c.lookup(18), -1);
  EXPECT_EQ(c.lookup_orig_qual(18), 230);
}

// Threads inserting distinct entries of a flat cache at once leave what
// inserting them one by one leaves, the highest quality raised included
// once their tops are raised into the cache; the other kinds refuse.
TEST(DastQualityCache, InsertsApartEqualOneByOne) {
  const Large n = 20000;
  std::mt19937 rng(5);
  std::vector<std::pair<Large, DastCacheElement>> elements;
  for (Large e = 0; e < n + 10; e += 1 + rng() % 3)
    elements.push_back({e, DastCacheElement{int16_t(int(rng() % 300) - 40), int16_t(int(rng() % 300) - 40)}});
  DastQualityCache one(n), apart(n);
  one.insert(9, 120, 120);
  apart.insert(9, 120, 120);
  for (const auto& [e, v] : elements) one.insert_element(e, v);
  const int threads = 4;
  std::vector<int16_t> tops(threads, 0);
  std::vector<std::thread> run;
  for (int t = 0; t < threads; ++t)
    run.emplace_back([&, t] {
      for (size_t i = (size_t)t; i < elements.size(); i += threads)
        EXPECT_EQ(apart.insert_element_apart(elements[i].first, elements[i].second, &tops[(size_t)t]), 0);
    });
  for (std::thread& t : run) t.join();
  for (int16_t top : tops) apart.raise_max(top);
  EXPECT_EQ(apart.get_max_value(), one.get_max_value());
  for (Large e = 0; e < n; ++e) {
    ASSERT_EQ(apart.lookup(e), one.lookup(e)) << e;
    ASSERT_EQ(apart.lookup_orig_qual(e), one.lookup_orig_qual(e)) << e;
  }
  int16_t top = 0;
  DastQualityCache two_step(DastQualityCache::TWO_STEP_FROM), tree(DastQualityCache::TREE_SIZE);
  EXPECT_EQ(two_step.insert_element_apart(1, DastCacheElement{100, 100}, &top), -1);
  EXPECT_EQ(tree.insert_element_apart(1, DastCacheElement{100, 100}, &top), -1);
  EXPECT_EQ(top, 0);
}

TEST(DastQualityCache, InsertArrayAddsTheOffset) {
  DastQualityCache c(100);
  const Large ids[] = {1, 4};
  c.insert_array(ids, 2, 90, 80, 20);
  EXPECT_EQ(c.lookup(21), 90);
  EXPECT_EQ(c.lookup_orig_qual(24), 80);
}

TEST(DastQualityCache, MergingAKindIntoAnotherFails) {
  DastQualityCache flat(100), tree(DastQualityCache::TREE_SIZE);
  tree.insert(1, 5, 5);
  EXPECT_EQ(flat.merge(&tree), -1);
  EXPECT_EQ(flat.lookup(1), -1);
}

// Random raising of every kind against a std::map model, then a copy that
// is raised further and merged back.
TEST(DastQualityCache, KindsMatchAMapModelThroughCopyAndMerge) {
  std::mt19937 rng(77);
  for (Large size : {300u, 70000u, DastQualityCache::TREE_SIZE}) {
    SCOPED_TRACE(size);
    Large span = size == DastQualityCache::TREE_SIZE ? 100000 : size + 50;
    DastQualityCache cache(size);
    std::map<Large, DastCacheElement> model;
    int max_qual = 0;
    auto raise = [](int16_t* stored, int16_t q) {
      if (*stored == -1 || (q >= 0 && q > *stored)) *stored = q;
    };
    auto apply = [&](DastQualityCache* c, std::map<Large, DastCacheElement>* m, int* mq,
                     Large id, int16_t q, int16_t o) {
      c->insert(id, q, o);
      if (id >= size && size != DastQualityCache::TREE_SIZE) return;
      DastCacheElement& e = (*m)[id];
      int16_t before = e.cachedQual;
      raise(&e.cachedQual, q);
      if (e.cachedQual != before && e.cachedQual > *mq) *mq = e.cachedQual;
      raise(&e.origQual, o);
    };
    auto check = [&](DastQualityCache* c, const std::map<Large, DastCacheElement>& m, int mq) {
      EXPECT_EQ(c->get_max_value(), mq);
      for (const auto& [id, e] : m) {
        DastCacheElement got = c->lookup_elem(id);
        ASSERT_EQ(got.cachedQual, e.cachedQual) << id;
        ASSERT_EQ(got.origQual, e.origQual) << id;
      }
      for (int i = 0; i < 200; ++i) {
        Large id = rng() % span;
        if (m.count(id)) continue;
        EXPECT_EQ(c->lookup(id), -1) << id;
        EXPECT_EQ(c->lookup_orig_qual(id), -1) << id;
      }
    };
    auto random_step = [&](DastQualityCache* c, std::map<Large, DastCacheElement>* m, int* mq) {
      Large id = rng() % span;
      int16_t q = (int16_t)((int)(rng() % 260) - 4);
      int16_t o = (int16_t)((int)(rng() % 260) - 4);
      apply(c, m, mq, id, q, o);
    };
    for (int i = 0; i < 3000; ++i) random_step(&cache, &model, &max_qual);
    check(&cache, model, max_qual);

    // Copies raised apart, as the parts of an evaluation, merged back one
    // after the other: a few raises (most stretches still equal to the
    // original) and many.
    for (int steps : {20, 2000}) {
      SCOPED_TRACE(steps);
      std::vector<std::unique_ptr<DastQualityCache>> copies;
      std::vector<std::map<Large, DastCacheElement>> copy_models;
      for (int c = 0; c < 2; ++c) {
        copies.emplace_back(new DastQualityCache(&cache));
        check(copies.back().get(), model, max_qual);
        copy_models.push_back(model);
        int copy_max = max_qual;
        for (int i = 0; i < steps; ++i) random_step(copies.back().get(), &copy_models.back(), &copy_max);
      }
      check(&cache, model, max_qual);  // the original is untouched
      for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(cache.merge(copies[size_t(c)].get()), 0);
        // Merging raises by every element whose cached quality is set and
        // not negative (a tree merges every element).
        for (const auto& [id, e] : copy_models[size_t(c)]) {
          if (size != DastQualityCache::TREE_SIZE && e.cachedQual < 0) continue;
          DastCacheElement& mine = model[id];
          int16_t before = mine.cachedQual;
          raise(&mine.cachedQual, e.cachedQual);
          if (mine.cachedQual != before && mine.cachedQual > max_qual) max_qual = mine.cachedQual;
          raise(&mine.origQual, e.origQual);
        }
        check(&cache, model, max_qual);
      }
    }
  }
}

TEST(DastQualityCache, TreeHasNoConcurrentMode) {
  DastQualityCache tree(DastQualityCache::TREE_SIZE), flat(10);
  EXPECT_FALSE(tree.set_concurrent(true));
  EXPECT_FALSE(tree.is_concurrent());
  EXPECT_TRUE(flat.set_concurrent(true));
  EXPECT_TRUE(flat.is_concurrent());
}

constexpr int kThreads = 8;

// Runs work(t, start, checked) on kThreads threads at once, `shared` in its
// concurrent mode. Each thread arrives at `start` once it is ready and calls
// checked(id) after each store, which counts a look-up above the element
// `serial` ends with. Afterwards `shared` must hold what `serial` holds for
// every id below `end`.
template <class Work>
void expect_ends_as_serial(DastQualityCache& shared, DastQualityCache& serial, Large end, Work work) {
  ASSERT_TRUE(shared.set_concurrent(true));
  std::vector<int> above(kThreads, 0);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto checked = [&](Large id) {
        DastCacheElement seen = shared.lookup_elem(id), last = serial.lookup_elem(id);
        above[size_t(t)] += seen.cachedQual > last.cachedQual || seen.origQual > last.origQual;
      };
      work(t, start, checked);
    });
  for (std::thread& t : threads) t.join();
  shared.set_concurrent(false);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(above[size_t(t)], 0);
  EXPECT_EQ(shared.get_max_value(), serial.get_max_value());
  for (Large id = 0; id < end; ++id) {
    DastCacheElement a = shared.lookup_elem(id), b = serial.lookup_elem(id);
    ASSERT_EQ(a.cachedQual, b.cachedQual) << id;
    ASSERT_EQ(a.origQual, b.origQual) << id;
  }
}

// Raises by qualities of 0 or more commute: threads sharing out the raises
// of the same ids end where one thread doing them all ends (a lost raise
// stays lost), and a reader never sees a quality above the final one.
TEST(DastQualityCache, ConcurrentRaisesEndAsSerialOnes) {
  for (Large size : {300u, 70000u}) {
    SCOPED_TRACE(size);
    std::mt19937 rng(5);
    struct Raise {
      Large id;
      int16_t qual, orig;
    };
    std::vector<Raise> raises;
    for (int i = 0; i < 60000; ++i)
      raises.push_back({Large(rng() % (size + 40)), int16_t(rng() % 256), int16_t(rng() % 256)});
    DastQualityCache serial(size), shared(size);
    for (const Raise& r : raises) serial.insert(r.id, r.qual, r.orig);
    expect_ends_as_serial(shared, serial, size + 40, [&](int t, std::latch& start, auto checked) {
      std::vector<Raise> mine;
      for (size_t i = size_t(t); i < raises.size(); i += kThreads) mine.push_back(raises[i]);
      start.arrive_and_wait();
      for (const Raise& r : mine) {
        shared.insert(r.id, r.qual, r.orig);
        checked(r.id);
      }
    });
  }
}

// The threads of a parallel evaluation store the qualities their values
// have by themselves: one quality per id, however many threads store it at
// once, over what the cache held before (set, half set or unset).
TEST(DastQualityCache, ConcurrentOwnQualitiesEndAsSerialOnes) {
  for (Large size : {300u, 70000u}) {
    SCOPED_TRACE(size);
    std::mt19937 rng(9);
    auto own = [](Large id) { return int16_t(id * 37 % 256); };
    DastQualityCache serial(size), shared(size);
    for (int i = 0; i < 2000; ++i) {
      const Large id = Large(rng() % size);
      const int16_t q = int16_t(rng() % 256), o = int16_t(rng() % 256);
      // A resolution may leave the cached quality unset beside a set one.
      const int16_t cached = i % 3 == 0 ? int16_t(-1) : q;
      serial.insert(id, cached, o);
      shared.insert(id, cached, o);
    }
    std::vector<Large> ids;
    for (int i = 0; i < 60000; ++i) ids.push_back(Large(rng() % (size + 40)));
    for (Large id : ids) serial.insert_own(id, own(id));
    expect_ends_as_serial(shared, serial, size + 40, [&](int t, std::latch& start, auto checked) {
      // Every thread stores every id, each from its own place in the list.
      const size_t from = ids.size() * size_t(t) / kThreads;
      start.arrive_and_wait();
      for (size_t k = 0; k < ids.size(); ++k) {
        const Large id = ids[(from + k) % ids.size()];
        shared.insert_own(id, own(id));
        checked(id);
      }
    });
  }
}

}  // namespace
