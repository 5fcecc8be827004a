// Suggestion sorting: the comparison chain checked against std::sort with a
// plain key comparator, the shuffle and round robin checked for reaching
// every order and start, and the modes' answers for short arrays.
#include "kernel/dare/dare_session_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/dast/test/dast_person_base.h"

namespace {

// Sort records of two fields: a string and a quality each, or no qualities.
struct Item {
  std::string s0, s1;
  int q0 = -1;  // -1: the record holds no qualities
  unsigned id = 0;
};

class Suggs {
public:
  explicit Suggs(const std::vector<Item>& items) : items_(items) {
    for (const Item& it : items_) {
      const char* strings[2] = {it.s0.c_str(), it.s1.c_str()};
      records_.emplace_back(new DastRecord(strings, 2, 0));
      if (it.q0 >= 0) records_.back()->set_quality(0, it.q0);
      suggs_.push_back(DareSortSuggestion{records_.back().get(), it.id});
    }
    for (DareSortSuggestion& s : suggs_) ptrs.push_back(&s);
  }
  std::vector<unsigned> ids() const {
    std::vector<unsigned> out;
    for (const DareSortSuggestion* s : ptrs) out.push_back(s->recordId);
    return out;
  }
  const Item& item(const DareSortSuggestion* s) const { return items_[s->recordId]; }

  std::vector<DareSortSuggestion*> ptrs;

private:
  std::vector<Item> items_;
  std::vector<std::unique_ptr<DastRecord>> records_;
  std::vector<DareSortSuggestion> suggs_;
};

std::vector<Item> numbered(int n) {
  std::vector<Item> items((size_t)n);
  for (int i = 0; i < n; ++i) items[(size_t)i].id = (unsigned)i;
  return items;
}

std::vector<Item> random_items(int n, std::mt19937& rng) {
  std::vector<Item> items = numbered(n);
  for (Item& it : items) {
    it.s0 = std::string(1, (char)('a' + rng() % 4)) + (char)('a' + rng() % 3);
    it.s1 = std::string(1, (char)('a' + rng() % 5));
    it.q0 = (int)(rng() % 6) - 1;  // -1 .. 4: no qualities or few distinct ones
  }
  return items;
}

TEST(SuggestionSort, ChainOrdersLikeStdSortOnTheKeys) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    Suggs s(random_items(1 + (int)(rng() % 60), rng));
    DareSessionSort sort;
    sort.set_random_mode(DareSessionSort::SORT);
    // Quality of field 0 falling (records without qualities last), then
    // field 1 descending, then field 0 ascending.
    SortFunction* chain[3] = {new QualitySortFunc(0), new ReversedSortFunc(new BasicLexicalSortFunc(1)),
                              new BasicLexicalSortFunc(0)};
    ASSERT_EQ(sort.set_sort_functions(chain, 3), 0);
    ASSERT_EQ(sort.sort_suggestions(s.ptrs.data(), (int)s.ptrs.size()), 0);

    auto key = [&](const DareSortSuggestion* x) {
      const Item& it = s.item(x);
      return std::make_tuple(-it.q0, std::string(it.s1), it.s0);
    };
    std::vector<DareSortSuggestion*> want = s.ptrs;
    std::sort(want.begin(), want.end(), [&](const DareSortSuggestion* a, const DareSortSuggestion* b) {
      const Item &ia = s.item(a), &ib = s.item(b);
      if (ia.q0 != ib.q0) return ia.q0 > ib.q0;
      if (ia.s1 != ib.s1) return ia.s1 > ib.s1;
      return ia.s0 < ib.s0;
    });
    ASSERT_EQ(want.size(), s.ptrs.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(key(s.ptrs[i]), key(want[i])) << "position " << i;
    std::vector<unsigned> got = s.ids();
    std::sort(got.begin(), got.end());
    for (unsigned i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "an element was lost";
  }
}

TEST(SuggestionSort, RecordWithoutQualitiesComesAfterQualityZero) {
  std::vector<Item> items = numbered(3);
  items[0].q0 = -1;
  items[1].q0 = 0;
  items[2].q0 = 7;
  Suggs s(items);
  DareSessionSort sort;
  sort.set_random_mode(DareSessionSort::SORT);
  SortFunction* chain[1] = {new QualitySortFunc(0)};
  ASSERT_EQ(sort.set_sort_functions(chain, 1), 0);
  EXPECT_EQ(sort.sort_suggestions(s.ptrs.data(), 3), 0);
  EXPECT_EQ(s.ids(), (std::vector<unsigned>{2, 1, 0}));
}

TEST(SuggestionSort, ShortArraysAndUnknownModes) {
  struct Case {
    int mode;
    int n;
    int want;
  };
  const Case cases[] = {
      {DareSessionSort::KEEP_ORDER, 0, 0}, {DareSessionSort::ROUND_ROBIN, 1, 0},
      {DareSessionSort::SHUFFLE, 1, 0},    {DareSessionSort::SORT, 0, 0},
      {7, 1, 0},                           {7, 2, -1},
      {-1, 5, -1},                         {DareSessionSort::KEEP_ORDER, 5, 0},
  };
  for (const Case& c : cases) {
    Suggs s(numbered(c.n));
    std::vector<unsigned> before = s.ids();
    DareSessionSort sort;
    sort.set_random_mode(c.mode);
    EXPECT_EQ(sort.sort_suggestions(s.ptrs.data(), c.n), c.want) << "mode " << c.mode << " n " << c.n;
    EXPECT_EQ(s.ids(), before) << "mode " << c.mode << " n " << c.n;
  }
}

TEST(SuggestionSort, EmptyChainKeepsEverySuggestion) {
  Suggs s(numbered(20));
  DareSessionSort sort;
  sort.set_random_mode(DareSessionSort::SORT);
  EXPECT_EQ(sort.compare_suggs(s.ptrs[0], s.ptrs[1]), 0);
  EXPECT_EQ(sort.sort_suggestions(s.ptrs.data(), 20), 0);
  std::vector<unsigned> got = s.ids();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, Suggs(numbered(20)).ids());
}

TEST(SuggestionSort, SetSortFunctionsRefusesBadCountsAndReplacesTheChain) {
  DareSessionSort sort;
  SortFunction* one[1] = {new QualitySortFunc(0)};
  EXPECT_EQ(sort.set_sort_functions(nullptr, 2), -1);
  EXPECT_EQ(sort.set_sort_functions(one, DareSessionSort::MAX_SORT_FUNCS + 1), -1);
  EXPECT_EQ(sort.set_sort_functions(one, -1), -1);
  EXPECT_EQ(sort.numSortFuncs, 0);
  ASSERT_EQ(sort.set_sort_functions(one, 1), 0);
  SortFunction* two[2] = {new BasicLexicalSortFunc(0), new ReversedSortFunc(new QualitySortFunc(1))};
  ASSERT_EQ(sort.set_sort_functions(two, 2), 0);  // the first chain is deleted (leak check)
  EXPECT_EQ(sort.numSortFuncs, 2);
  sort.set_string_sort(0);
  sort.set_qual_sort(100);
  EXPECT_TRUE(sort.field_is_string_sort(0));
  EXPECT_FALSE(sort.field_is_string_sort(1));
  EXPECT_TRUE(sort.field_is_qual_sort(100));
  EXPECT_FALSE(sort.field_is_qual_sort(36));
}

// The index of a permutation of 0..n-1 among all n! (lexicographic rank).
int perm_rank(const std::vector<unsigned>& p) {
  int rank = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    int smaller = 0;
    for (size_t j = i + 1; j < p.size(); ++j) smaller += p[j] < p[i];
    int f = 1;
    for (size_t k = 2; k < p.size() - i; ++k) f *= (int)k;
    rank += smaller * f;
  }
  return rank;
}

TEST(SuggestionShuffle, EveryPermutationOfTwoAndThreeOccursEvenly) {
  srand(12345);
  for (int n : {2, 3}) {
    const int perms = n == 2 ? 2 : 6, runs = 600 * perms;
    std::vector<int> count((size_t)perms, 0);
    DareSessionSort sort;
    sort.set_random_mode(DareSessionSort::SHUFFLE);
    for (int r = 0; r < runs; ++r) {
      Suggs s(numbered(n));
      ASSERT_EQ(sort.sort_suggestions(s.ptrs.data(), n), 0);
      ++count[(size_t)perm_rank(s.ids())];
    }
    for (int k = 0; k < perms; ++k) {
      EXPECT_GT(count[(size_t)k], 400) << "n " << n << " permutation " << k;
      EXPECT_LT(count[(size_t)k], 800) << "n " << n << " permutation " << k;
    }
  }
}

TEST(SuggestionShuffle, EveryElementReachesEveryPosition) {
  srand(777);
  const int n = 10, runs = 5000;
  std::vector<std::vector<int>> at((size_t)n, std::vector<int>((size_t)n, 0));
  DareSessionSort sort;
  for (int r = 0; r < runs; ++r) {
    Suggs s(numbered(n));
    ASSERT_EQ(sort.shuffle_suggestions(s.ptrs.data(), n), 0);
    std::vector<unsigned> ids = s.ids();
    std::vector<unsigned> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, Suggs(numbered(n)).ids());
    for (int p = 0; p < n; ++p) ++at[ids[(size_t)p]][(size_t)p];
  }
  for (int e = 0; e < n; ++e)
    for (int p = 0; p < n; ++p) {
      EXPECT_GT(at[(size_t)e][(size_t)p], 300) << "element " << e << " position " << p;
      EXPECT_LT(at[(size_t)e][(size_t)p], 700) << "element " << e << " position " << p;
    }
}

TEST(SuggestionRoundRobin, RotatesToAnyStartIncludingTheLast) {
  srand(4242);
  for (int n : {2, 5}) {
    std::map<unsigned, int> starts;
    DareSessionSort sort;
    sort.set_random_mode(DareSessionSort::ROUND_ROBIN);
    for (int r = 0; r < 400 * n; ++r) {
      Suggs s(numbered(n));
      ASSERT_EQ(sort.sort_suggestions(s.ptrs.data(), n), 0);
      std::vector<unsigned> ids = s.ids();
      for (int i = 0; i < n; ++i) ASSERT_EQ(ids[(size_t)i], (ids[0] + (unsigned)i) % (unsigned)n);
      ++starts[ids[0]];
    }
    ASSERT_EQ((int)starts.size(), n) << "n " << n;
    for (auto& [start, c] : starts) {
      EXPECT_GT(c, 250) << "n " << n << " start " << start;
      EXPECT_LT(c, 550) << "n " << n << " start " << start;
    }
  }
}

TEST(SuggestionShuffle, SameSeedSameOrder) {
  auto shuffled = [](unsigned seed, int mode) {
    srand(seed);
    Suggs s(numbered(30));
    DareSessionSort sort;
    sort.set_random_mode(mode);
    sort.sort_suggestions(s.ptrs.data(), 30);
    return s.ids();
  };
  for (int mode : {DareSessionSort::SHUFFLE, DareSessionSort::ROUND_ROBIN}) {
    EXPECT_EQ(shuffled(7, mode), shuffled(7, mode));
  }
  EXPECT_NE(shuffled(7, DareSessionSort::SHUFFLE), shuffled(8, DareSessionSort::SHUFFLE));
}

// A base field that orders itself: the records sort by its order, reversed
// by ReversedSortFunc, without strings in the sort records.
TEST(SuggestionSort, AdvancedLexicalFollowsTheBaseFieldOrder) {
  dast_test::BuiltPersons persons(300, 5);
  ASSERT_TRUE(persons.built);
  const DastBaseFieldRecall* last = persons.base->get_field(dast_test::LAST);
  ASSERT_NE(last, nullptr);
  ASSERT_FALSE(last->is_basic());
  ASSERT_NE(last->can_sort(), 0);
  std::vector<Item> items = numbered(300);
  for (Item& it : items) it.id = it.id + 1;  // record ids 1..300; strings stay empty
  for (bool reversed : {false, true}) {
    std::vector<DareSortSuggestion> suggs;
    for (const Item& it : items) suggs.push_back(DareSortSuggestion{nullptr, it.id});
    std::vector<DareSortSuggestion*> ptrs;
    for (DareSortSuggestion& s : suggs) ptrs.push_back(&s);
    DareSessionSort sort;
    sort.set_random_mode(DareSessionSort::SORT);
    SortFunction* f = new AdvancedLexicalSortFunc(last);
    if (reversed) f = new ReversedSortFunc(f);
    SortFunction* chain[1] = {f};
    ASSERT_EQ(sort.set_sort_functions(chain, 1), 0);
    ASSERT_EQ(sort.sort_suggestions(ptrs.data(), (int)ptrs.size()), 0);
    for (size_t i = 1; i < ptrs.size(); ++i) {
      const int c = last->compare_lexicographic(ptrs[i - 1]->recordId, ptrs[i]->recordId);
      if (reversed)
        ASSERT_GE(c, 0) << i;
      else
        ASSERT_LE(c, 0) << i;
    }
  }
}

}  // namespace
