// The multi-key record sort of a base and of its abstraction views, checked
// against a plain std::stable_sort over the same keys: the sort is stable, so
// records with equal key tuples keep their input order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_record_sort.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"

using namespace dast_test;

namespace {

constexpr Large kNoKey = 0xFFFFFFFFu;

struct Key {
  int field;
  int mode;
};

// Key of one record per sort key; kNoKey sorts after every other key.
using KeyFn = std::function<Large(int key_index, Large record)>;

std::vector<Large> tuple_of(const std::vector<Key>& keys, const KeyFn& key_of, Large r) {
  std::vector<Large> t;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k].field != -2) t.push_back(key_of((int)k, r));
  return t;
}

// The plain reference: std::stable_sort by the key tuples, descending keys
// negated.
std::vector<Large> reference_sort(std::vector<Large> ids, const std::vector<Key>& keys,
                                  const KeyFn& key_of) {
  std::stable_sort(ids.begin(), ids.end(), [&](Large a, Large b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].field == -2) continue;
      Large ka = key_of((int)k, a), kb = key_of((int)k, b);
      if (ka == kb) continue;
      bool less = ka < kb;  // kNoKey is the largest key
      return (keys[k].mode & 1) ? !less : less;
    }
    return false;
  });
  return ids;
}

int sort_by(const DastBaseRecall* base, const std::vector<Key>& keys, std::vector<Large>* ids,
            ContextSorter* const* sorters = nullptr) {
  std::vector<int> fields, modes;
  for (const Key& k : keys) {
    fields.push_back(k.field);
    modes.push_back(k.mode);
  }
  return base->sort_records((int)keys.size(), fields.data(), modes.data(), ids->data(),
                            (Large)ids->size(), sorters, ZodReporter::null());
}

// Same ids, the same key tuple at every position, and ties in input order.
void expect_same_order(const std::vector<Large>& got, const std::vector<Large>& want,
                       const std::vector<Key>& keys, const KeyFn& key_of, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::vector<Large> a = got, b = want;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << what;
  int wrong = 0, moved_ties = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    wrong += tuple_of(keys, key_of, got[i]) != tuple_of(keys, key_of, want[i]);
    moved_ties += got[i] != want[i];
  }
  EXPECT_EQ(wrong, 0) << what;
  EXPECT_EQ(moved_ties, 0) << what;
}

// The key of a record in a field of the full base: the first value of the
// record's entry (its base id; base ids follow the sorted values).
Large record_key(const DastBase* b, int field, Large r) {
  Huge k = b->get_base_field(field)->get_lexicographic_sort_key(r, nullptr, nullptr, nullptr,
                                                                nullptr);
  return k < 0 || k >= (Huge)kNoKey ? kNoKey : (Large)k;
}

std::vector<Large> shuffled_records(Large num_records, uint32_t seed, size_t keep) {
  std::vector<Large> ids;
  for (Large r = 1; r < num_records; ++r) ids.push_back(r);
  std::mt19937 rng(seed);
  std::shuffle(ids.begin(), ids.end(), rng);
  if (keep < ids.size()) ids.resize(keep);
  return ids;
}

}  // namespace

// Base ids of a sorting field follow its sorted values, so a record's first
// base id is a sound sort key for the reference.
TEST(DastRecordSort, BaseIdsFollowTheSortedValues) {
  BuiltPersons p(1500, 3);
  ASSERT_TRUE(p.built);
  for (int f : {FIRST, STREET, CITY}) {
    const DastBaseField* field = p.base->get_base_field(f);
    ZodAttach at;
    std::string prev;
    int wrong = 0;
    for (Large b = 0; b < field->get_num_base_ids(); ++b, at.release()) {
      const char* s = field->get_string_by_baseid(b, &at);
      std::string cur = s ? s : "";
      if (b > 0) wrong += field->compare_collation(prev.c_str(), cur.c_str(), 0) > 0;
      prev = cur;
    }
    EXPECT_EQ(wrong, 0) << kPersonFieldNames[f];
  }
}

TEST(DastRecordSort, SeveralKeysAscendingAndDescendingMatchThePlainSort) {
  BuiltPersons p(3000, 7);
  ASSERT_TRUE(p.built);
  const DastBase* b = p.base;
  std::vector<std::vector<Key>> cases = {
      {{FIRST, 0}},
      {{FIRST, 1}},
      {{CITY, 0}, {FIRST, 1}},
      {{CITY, 1}, {STREET, 0}, {FIRST, 0}},
      {{POSTCODE, 0}, {CITY, 1}},
      {{-2, 0}, {FIRST, 0}},
      {{STREET, 1}, {-2, 1}, {CITY, 0}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::vector<Key>& keys = cases[c];
    KeyFn key_of = [&](int k, Large r) { return record_key(b, keys[k].field, r); };
    for (size_t keep : {(size_t)5, (size_t)6, (size_t)7, (size_t)200, (size_t)100000}) {
      std::vector<Large> ids = shuffled_records(p.num_records(), (uint32_t)(c * 31 + keep), keep);
      std::vector<Large> want = reference_sort(ids, keys, key_of);
      ASSERT_EQ(sort_by(b, keys, &ids), 0) << "case " << c;
      expect_same_order(ids, want, keys, key_of, "case " + std::to_string(c) + " keep " +
                                                     std::to_string(keep));
    }
  }
}

// Sorted by a second key where the first key ties: the whole file by city
// names, then first names, read back as strings.
TEST(DastRecordSort, SecondKeyOrdersRecordsOfEqualFirstKeys) {
  BuiltPersons p(2000, 11);
  ASSERT_TRUE(p.built);
  std::vector<Large> ids = shuffled_records(p.num_records(), 5, 100000);
  ASSERT_EQ(sort_by(p.base, {{CITY, 0}, {FIRST, 1}}, &ids), 0);
  int wrong = 0;
  for (size_t i = 1; i < ids.size(); ++i) {
    Large a = ids[i - 1], c = ids[i];
    int by_city = (int)(record_key(p.base, CITY, a) > record_key(p.base, CITY, c)) -
                  (int)(record_key(p.base, CITY, a) < record_key(p.base, CITY, c));
    wrong += by_city > 0;
    if (by_city == 0) wrong += record_key(p.base, FIRST, a) < record_key(p.base, FIRST, c);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(DastRecordSort, BadKeysFailAndLeaveTheIdsAlone) {
  BuiltPersons p(300, 2);
  ASSERT_TRUE(p.built);
  const std::vector<Large> input = shuffled_records(p.num_records(), 9, 100);
  ASSERT_EQ(p.base->get_base_field(PHONE)->can_sort(), 0);
  struct Case {
    const char* what;
    std::vector<Key> keys;
  } cases[] = {
      {"no key", {}},
      {"field past the last", {{FIRST, 0}, {kPersonMaxFields, 0}}},
      {"negative field", {{-1, 0}}},
      {"field that cannot sort", {{FIRST, 0}, {PHONE, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<Large> ids = input;
    std::vector<int> fields, modes;
    for (const Key& k : c.keys) {
      fields.push_back(k.field);
      modes.push_back(k.mode);
    }
    EXPECT_EQ(p.base->sort_records((int)c.keys.size(), fields.data(), modes.data(), ids.data(),
                                   (Large)ids.size(), nullptr, ZodReporter::null()),
              -1)
        << c.what;
    EXPECT_EQ(ids, input) << c.what;
  }
  // Zero records succeed at once, whatever the keys.
  int bad_field = 99, mode = 0;
  EXPECT_EQ(p.base->sort_records(1, &bad_field, &mode, nullptr, 0, nullptr, nullptr), 0);
}

// Keys that are all placeholders compare every pair equal: the stable sort
// leaves the ids as they came.
TEST(DastRecordSort, PlaceholderKeysKeepTheIds) {
  BuiltPersons p(300, 4);
  ASSERT_TRUE(p.built);
  std::vector<Large> ids = shuffled_records(p.num_records(), 1, 100000);
  std::vector<Large> before = ids;
  ASSERT_EQ(sort_by(p.base, {{-2, 0}, {-2, 1}}, &ids), 0);
  EXPECT_EQ(ids, before);
}

// A key table that counts its comparisons.
struct CountingKeys : ZodCompareFunction {
  std::vector<Large> key;
  mutable long calls = 0;
  int cmp(Large a, Large b) const override {
    ++calls;
    return (key[a] > key[b]) - (key[a] < key[b]);
  }
};

// Records whose values are n0, n1, ... n199999 in record order: their sort
// keys (the values' ranks) once drove the middle-pivot quicksort quadratic
// (about 117 s). Every input must stay within n log n comparisons.
TEST(DastRecordSort, KeyOrdersOfTextNumbersStayWithinNLogNComparisons) {
  const Large n = 200000;
  std::vector<std::string> values;
  for (Large r = 0; r < n; ++r) values.push_back("n" + std::to_string(r));
  std::vector<Large> by_value(n);
  for (Large r = 0; r < n; ++r) by_value[r] = r;
  std::sort(by_value.begin(), by_value.end(),
            [&](Large a, Large b) { return values[a] < values[b]; });
  CountingKeys ranks;
  ranks.key.assign(n, 0);
  for (Large rank = 0; rank < n; ++rank) ranks.key[by_value[rank]] = rank;
  CountingKeys descending_ranks = ranks;
  ZodReverseCompare reversed(&descending_ranks);

  const double bound = 2.0 * (double)n * std::log2((double)n);
  struct Case {
    const char* what;
    ZodCompareFunction* key;
    const CountingKeys* counter;
  } cases[] = {{"ascending", &ranks, &ranks}, {"descending", &reversed, &descending_ranks}};
  for (const Case& c : cases) {
    std::vector<Large> ids(n);
    for (Large r = 0; r < n; ++r) ids[r] = r;
    ZodCompareFunction* chain[] = {c.key, nullptr};
    record_sort(ids.data(), n, chain);
    EXPECT_LE((double)c.counter->calls, bound) << c.what;
    std::vector<Large> want(n);
    for (Large r = 0; r < n; ++r) want[r] = r;
    std::stable_sort(want.begin(), want.end(),
                     [&](Large a, Large b) { return c.key->cmp(a, b) < 0; });
    EXPECT_EQ(ids, want) << c.what;
  }
}

// 3,000 rows of few distinct keys: every tie keeps its record order, as
// std::stable_sort keeps it.
TEST(DastRecordSort, TiedRowsKeepTheirOrderAsInAStableSort) {
  std::mt19937 rng(21);
  CountingKeys keys;
  const Large n = 3000;
  for (Large r = 0; r < n; ++r) keys.key.push_back(rng() % 7);
  for (Large size : {(Large)2, (Large)6, (Large)7, (Large)8, (Large)100, n}) {
    std::vector<Large> ids(size);
    for (Large r = 0; r < size; ++r) ids[r] = r;
    std::shuffle(ids.begin(), ids.end(), rng);
    std::vector<Large> want = ids;
    std::stable_sort(want.begin(), want.end(),
                     [&](Large a, Large b) { return keys.key[a] < keys.key[b]; });
    ZodCompareFunction* chain[] = {&keys, nullptr};
    record_sort(ids.data(), size, chain);
    EXPECT_EQ(ids, want) << size;
  }
}

// The chain answers the first non-zero comparison; an empty chain ties.
TEST(DastRecordSort, ComparisonChainTakesTheFirstDecidingKey) {
  struct ByTable : ZodCompareFunction {
    std::vector<int> key;
    explicit ByTable(std::vector<int> k) : key(std::move(k)) {}
    int cmp(Large a, Large b) const override { return (key[a] > key[b]) - (key[a] < key[b]); }
  };
  ByTable first({0, 1, 1, 2}), second({0, 9, 3, 3});
  ZodReverseCompare second_desc(&second);
  ZodCompareFunction* chain[] = {&first, &second_desc, nullptr};
  ZodCompareFunction* empty[] = {nullptr};
  EXPECT_LT(record_cmp_func(0, 1, chain), 0);
  EXPECT_LT(record_cmp_func(1, 2, chain), 0);  // a tie on the first key, 9 before 3 descending
  EXPECT_GT(record_cmp_func(2, 1, chain), 0);
  EXPECT_EQ(record_cmp_func(2, 2, chain), 0);
  EXPECT_EQ(record_cmp_func(1, 3, empty), 0);
}

// Records of an abstraction view hold several first names; the modes pick
// the first, the smallest or the largest of them, and an explicit sorter
// does the same as its mode.
TEST(DastRecordSort, AbstractionModesPickFirstMinOrMaxOfAViewRecord) {
  BuiltPersons p(2500, 13);
  ASSERT_TRUE(p.built);
  DastBaseRecall* view = p.base->make_abstract_copy((Mask)1 << CITY);
  ASSERT_NE(view, nullptr);
  const DastInterval* runs = static_cast<DastAbstractBase*>(view)->ownAbstraction;
  ASSERT_NE(runs, nullptr);
  const ZodIdMap* values = p.base->get_base_field(FIRST)->entryToBase;
  ASSERT_NE(values, nullptr);
  // The view record's first names: those of its base records, in record order.
  auto names_of = [&](Large v) {
    std::vector<Large> out;
    Large from = 0, to = 0;
    if (!runs->get_range(v, &from, &to)) return out;
    for (Large r = from; r < to; ++r) {
      const Large* a = nullptr;
      Large n = values->get_array(r, &a);
      for (Large i = 0; i < n; ++i) out.push_back(a[i]);
    }
    return out;
  };
  auto pick = [&](int mode, Large v) {
    std::vector<Large> n = names_of(v);
    if (n.empty()) return kNoKey;
    if (mode == SORT_ABSTR_FIRST) return n[0];
    return mode == SORT_ABSTR_MIN ? *std::min_element(n.begin(), n.end())
                                  : *std::max_element(n.begin(), n.end());
  };
  std::vector<Large> all;
  for (Large v = 1; v < view->get_num_records(); ++v) all.push_back(v);
  ASSERT_GT(all.size(), 20u);
  for (int mode : {SORT_ABSTR_FIRST, SORT_ABSTR_MIN, SORT_ABSTR_MAX}) {
    for (int desc : {0, 1}) {
      std::vector<Key> keys = {{FIRST, mode | desc}};
      KeyFn key_of = [&](int, Large v) { return pick(mode, v); };
      std::vector<Large> ids = all;
      std::reverse(ids.begin(), ids.end());
      std::vector<Large> want = reference_sort(ids, keys, key_of);
      ASSERT_EQ(sort_by(view, keys, &ids), 0) << mode;
      expect_same_order(ids, want, keys, key_of, "mode " + std::to_string(mode | desc));

      // The same sorter handed in explicitly, the mode bits left empty.
      ContextSorter* sorter = dast_make_context_sorter(mode);
      std::vector<Large> again = all;
      ASSERT_EQ(sort_by(view, {{FIRST, desc}}, &again, &sorter), 0);
      expect_same_order(again, reference_sort(all, keys, key_of), keys, key_of,
                        "sorter " + std::to_string(mode | desc));
      delete sorter;
    }
  }
  // Without a mode or sorter a view field of several values per record has
  // no key: the sort fails and leaves the ids.
  std::vector<Large> ids = all;
  EXPECT_EQ(sort_by(view, {{FIRST, 0}}, &ids), -1);
  EXPECT_EQ(ids, all);
}

// Records without a value in the key field have no key: last ascending,
// first descending.
TEST(DastRecordSort, RecordsWithoutAValueSortLastAscendingFirstDescending) {
  const char* names[] = {"a"};
  DastBase* b = new DastBase(1, names, nullptr, nullptr, "/tmp", "utf-8", 0, 0, nullptr, 0, 0);
  b->numRecords = 6;
  DastBaseField* a = b->get_base_field(0);
  a->set_type(FIELD_ADVANCED);
  // Records 1 to 5: values 5, none, 3, none, 4.
  const Large none = kNoKey;
  const Large values[] = {0, 5, none, 3, none, 4};
  ZodBulk bulk(1024);
  std::vector<ZodBulk::List*> lists(6, nullptr);
  for (Large r = 1; r <= 5; ++r)
    if (values[r] != none) bulk.inc(lists[r], values[r]);
  a->entryToBase = new ZodIdMap();
  ASSERT_EQ(a->entryToBase->build(6, lists.data(), nullptr), 0);
  a->numEntryIDs = 6;

  std::vector<Large> ids = {1, 2, 3, 4, 5};
  ASSERT_EQ(sort_by(b, {{0, 0}}, &ids), 0);
  EXPECT_EQ(std::vector<Large>(ids.begin(), ids.begin() + 3), (std::vector<Large>{3, 5, 1}));
  std::sort(ids.begin() + 3, ids.end());
  EXPECT_EQ(std::vector<Large>(ids.begin() + 3, ids.end()), (std::vector<Large>{2, 4}));

  ASSERT_EQ(sort_by(b, {{0, 1}}, &ids), 0);
  std::sort(ids.begin(), ids.begin() + 2);
  EXPECT_EQ(ids, (std::vector<Large>{2, 4, 1, 5, 3}));
  b->destroy();
}
