// Sort keys and comparison of a field: the key functions, the sort key a
// field hands out for each shape of field (entry-to-base map, method,
// record intervals, abstraction sorters, instant extension), and record
// comparison checked against a plain sort of the records' strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_fake_field_ext.h"
#include "kernel/dast/test/dast_test_maps.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

using Ids = std::vector<Large>;
constexpr Large kNone = 0xFFFFFFFFU;

int sign(long v) { return (v > 0) - (v < 0); }

// A COARSER or FINER single map over the runs given by their borders (one
// reference, handed to the field that takes it).
DastInfoMap* run_map(const Ids& borders, DastInfoMap::FieldLevel level) {
  DastInterval runs;
  for (Large b : borders) runs.add(b, 1);
  return DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, level);
}

// An advanced field by hand: base id b holds values[b] (0 is the empty
// value), entry e (a record, or a run with an info map) holds lists[e].
void make_advanced(DastBaseField* f, const std::vector<std::string>& values,
                   const std::vector<Ids>& lists) {
  f->set_type(FIELD_ADVANCED);
  f->set_name("city");
  f->stringStorage = DastStringStorage::create_array_storage("ascii");
  for (size_t b = 1; b < values.size(); ++b)
    f->stringStorage->add_entry((Large)b, values[b].c_str());
  f->entryToBase = id_map(lists);
  f->numBaseIDs = f->allBaseIDs = (Large)values.size();
  f->numEntryIDs = (Large)lists.size();
}

// A method whose items of id i are items[i].
class ItemMethod : public DastTestMethod {
public:
  std::map<Large, Ids> items;
  int sortable = 1;
  int get_items(Large id, Large** ids, ZodAttach* at) override {
    auto it = items.find(id);
    *ids = nullptr;
    if (it == items.end() || it->second.empty()) return 0;
    *ids = (Large*)at->alloc(sizeof(Large) * it->second.size());
    std::copy(it->second.begin(), it->second.end(), *ids);
    return (int)it->second.size();
  }
  int get_num_items() override { return 40; }
  int can_sort() const override { return sortable; }
};

// Logical record L stands for the base records groups[L].
class GroupContextMap : public DastContextMap {
public:
  std::map<Large, Ids> groups;
  DastInfoList* forward(DastInfoList*, ZodAttach*) override { return nullptr; }
  DastInfoList* reverse(DastInfoList* list, ZodAttach* at) override {
    const Large* ids = nullptr;
    int n = list->get(&ids);
    std::set<Large> out;
    for (int i = 0; i < n; ++i)
      for (Large r : groups[ids[i]]) out.insert(r);
    Large* arr = (Large*)at->alloc(sizeof(Large) * (out.size() + 1));
    std::copy(out.begin(), out.end(), arr);
    return DastInfoList::create(at, DastInfoList((int)out.size(), arr, false));
  }
};

int key(const SortKey* k, Large record) { return k->func(record, k->arg); }

std::vector<std::string> dictionary_words(size_t n, unsigned seed) {
  std::ifstream in("/usr/share/dict/american-english");
  std::vector<std::string> all;
  for (std::string w; std::getline(in, w);)
    if (!w.empty()) all.push_back(w);
  std::mt19937 rng(seed);
  std::shuffle(all.begin(), all.end(), rng);
  if (all.size() > n) all.resize(n);
  return all;
}

}  // namespace

// ---------------------------------------------------------------- key functions

TEST(DastFieldSortKey, KeyFunctionsAnswerTheirSources) {
  ZodIdMap* map = id_map({{}, {7, 3}, {}, {12}});
  EXPECT_EQ(DastBaseField::sort_info_key(1, map), 7);
  EXPECT_EQ(DastBaseField::sort_info_key(3, map), 12);
  EXPECT_EQ(DastBaseField::sort_info_key(2, map), -1);   // no value: sorts last
  EXPECT_EQ(DastBaseField::sort_info_key(40, map), -1);  // beyond the map
  delete map;

  ItemMethod method;
  method.items = {{4, {9, 2}}};
  EXPECT_EQ(DastBaseField::sort_method_key(4, &method), 9);
  EXPECT_EQ(DastBaseField::sort_method_key(5, &method), 0);

  ZodAttach at;
  TwoStepArray<int> steps(10, 700, 0, &at);
  steps.set(11, 5);
  steps.set(690, 8);
  EXPECT_EQ(DastBaseField::sort_step_key(11, &steps), 5);
  EXPECT_EQ(DastBaseField::sort_step_key(690, &steps), 8);
  // Never written, in an absent block, or outside the span: 0, and no block made.
  for (Large r : {12u, 300u, 9u, 701u, 0xFFFFFFFFu})
    EXPECT_EQ(DastBaseField::sort_step_key(r, &steps), 0) << r;
  EXPECT_FALSE(steps.has_block(300));
}

// ---------------------------------------------------------------- get_sort_key

TEST(DastFieldSortKey, NoKeyWithoutRecordsOrWithoutSortableValues) {
  ZodAttach at;
  DastBaseField f;
  make_advanced(&f, {"", "alpha", "beta"}, {{}, {1}, {2}});
  Ids recs = {1, 2};
  EXPECT_EQ(f.get_sort_key(recs.data(), 0, &at, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(f.get_sort_key(recs.data(), -3, &at, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(f.get_compare_function(recs.data(), 0, &at, 0, nullptr, nullptr, nullptr), nullptr);
  DastBaseField bare;  // no storage, no method: cannot sort
  EXPECT_EQ(bare.get_sort_key(recs.data(), 2, &at, 0, nullptr, nullptr), nullptr);
}

TEST(DastFieldSortKey, AdvancedFieldUsesTheEntryToBaseMap) {
  ZodAttach at;
  DastBaseField f;
  make_advanced(&f, {"", "alpha", "beta", "gamma"}, {{}, {3}, {1, 2}, {2}});
  Ids recs = {1, 2, 3};
  SortKey* k = f.get_sort_key(recs.data(), 3, &at, 0, nullptr, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->func, &DastBaseField::sort_info_key);
  EXPECT_EQ(k->maxKey, 3);  // the map's largest base id
  EXPECT_EQ(key(k, 1), 3);
  EXPECT_EQ(key(k, 2), 1);
  EXPECT_EQ(key(k, 3), 2);
  // The comparison object orders records by those keys.
  ZodCompareFunction* cmp =
      f.get_compare_function(recs.data(), 3, &at, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(cmp, nullptr);
  EXPECT_LT(cmp->cmp(2, 3), 0);
  EXPECT_GT(cmp->cmp(1, 3), 0);
  EXPECT_EQ(cmp->cmp(3, 3), 0);
}

TEST(DastFieldSortKey, MethodFieldUsesTheMethodItems) {
  ZodAttach at;
  DastBaseField f;
  f.set_type(FIELD_BASIC);
  auto* m = new ItemMethod();
  m->items = {{1, {30}}, {2, {10}}};
  f.reconfigure(m);
  Ids recs = {1, 2, 3};
  SortKey* k = f.get_sort_key(recs.data(), 3, &at, 0, nullptr, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->func, &DastBaseField::sort_method_key);
  EXPECT_EQ(k->maxKey, 40);  // the method's item count
  EXPECT_EQ(key(k, 1), 30);
  EXPECT_EQ(key(k, 3), 0);
  // A method that cannot sort leaves the field without keys.
  m->sortable = 0;
  EXPECT_EQ(f.get_sort_key(recs.data(), 3, &at, 0, nullptr, nullptr), nullptr);
}

TEST(DastFieldSortKey, IntervalFieldPrecomputesKeysPerRun) {
  ZodAttach at;
  DastBaseField f;
  // Entry 1 covers records 1-3, entry 2 records 4-8.
  make_advanced(&f, {"", "alpha", "beta", "gamma", "delta", "eps"}, {{}, {5}, {2, 4}});
  f.infoMap = run_map({0, 1, 4, 9}, DastInfoMap::COARSER);
  Ids recs = {2, 3, 5, 7};
  SortKey* k = f.get_sort_key(recs.data(), (int)recs.size(), &at, 0, nullptr, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->func, &DastBaseField::sort_step_key);
  EXPECT_EQ(k->maxKey, 5);
  struct Case {
    Large record;
    int key;
  } cases[] = {{2, 5}, {3, 5}, {5, 2}, {7, 2}, {4, 0}, {6, 0}, {1, 0}, {8, 0}, {900, 0}};
  for (const Case& c : cases) EXPECT_EQ(key(k, c.record), c.key) << c.record;
}

TEST(DastFieldSortKey, RecordOutsideEveryBlockHasKeyZero) {
  ZodAttach at;
  DastBaseField f;
  std::vector<Ids> lists(1001);
  for (Large e = 1; e <= 1000; ++e) lists[e] = {e % 7 + 1};
  make_advanced(&f, {"", "a", "b", "c", "d", "e", "f", "g"}, lists);
  f.infoMap = run_map({0, 1, 1001}, DastInfoMap::COARSER);  // one entry: records 1-1000
  // Only the first and the last block of the span are written.
  Ids recs = {1, 1000};
  SortKey* k = f.get_sort_key(recs.data(), 2, &at, 0, nullptr, nullptr);
  ASSERT_NE(k, nullptr);
  auto* steps = static_cast<TwoStepArray<int>*>(k->arg);
  EXPECT_EQ(key(k, 1), 2);
  EXPECT_EQ(key(k, 1000), 2);
  EXPECT_FALSE(steps->has_block(500));
  EXPECT_EQ(key(k, 500), 0);
  EXPECT_FALSE(steps->has_block(500));
}

TEST(DastFieldSortKey, AbstractionModesSortLogicalRecords) {
  // A view field: logical record L covers base records (its FINER map's
  // entries are the base records themselves).
  DastBaseField f;
  std::vector<Ids> lists = {{}, {9}, {4}, {6}, {2}, {7}};
  make_advanced(&f, {"", "a", "b", "c", "d", "e", "f", "g", "h", "i"}, lists);
  f.infoMap = run_map({0, 1, 4, 6}, DastInfoMap::FINER);
  GroupContextMap groups;
  groups.groups = {{1, {1, 2, 3}}, {2, {4, 5}}};
  Ids recs = {1, 2};
  struct Case {
    int mode;
    int key1, key2;
  } cases[] = {{SORT_ABSTR_FIRST, 9, 2}, {SORT_ABSTR_MIN, 4, 2}, {SORT_ABSTR_MAX, 9, 7}};
  for (const Case& c : cases) {
    ZodAttach at;
    SortKey* k = f.get_sort_key(recs.data(), 2, &at, c.mode, nullptr, &groups);
    ASSERT_NE(k, nullptr) << c.mode;
    EXPECT_EQ(k->func, &DastBaseField::sort_step_key);
    EXPECT_EQ(key(k, 1), c.key1) << c.mode;
    EXPECT_EQ(key(k, 2), c.key2) << c.mode;
  }
  // Without a sorter to use there is no key.
  ZodAttach at;
  EXPECT_EQ(f.get_sort_key(recs.data(), 2, &at, 3, nullptr, &groups), nullptr);
  EXPECT_EQ(DastBaseField::get_context_sorter(3), nullptr);
  // A sorter given stays the caller's, initialised from the field.
  ContextSorter* mine = DastBaseField::get_context_sorter(SORT_ABSTR_MIN);
  SortKey* k = f.get_sort_key(recs.data(), 2, &at, 0, mine, &groups);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(key(k, 1), 4);
  EXPECT_EQ(mine->entryToBase, f.entryToBase);
  EXPECT_EQ(mine->get_key(2), 2u);
  delete mine;
}

// ---------------------------------------------------------------- base ids and records

TEST(DastFieldSortKey, RecordsSharingTheirFirstBaseIdCompareEqual) {
  DastBaseField f;
  make_advanced(&f, {"", "alpha", "beta", "gamma"}, {{}, {2, 1}, {2, 3}, {1}, {}});
  struct Case {
    Large r1, r2;
    int cmp;
  } cases[] = {{1, 2, 0}, {2, 1, 0}, {1, 3, 1}, {3, 1, -1}, {3, 3, 0}, {4, 1, 1}, {1, 4, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(f.compare_lexicographic(c.r1, c.r2), c.cmp) << c.r1 << " " << c.r2;
  EXPECT_EQ(f.get_first_base_by_rec_id(2), 2u);
  EXPECT_EQ(f.get_first_base_by_rec_id(4), kNone);
  Large from = 0, to = 0;
  EXPECT_EQ(f.get_lexicographic_sort_key(3, &from, &to, nullptr, nullptr), 1);
  EXPECT_EQ(from, 3u);
  EXPECT_EQ(to, 4u);
  EXPECT_EQ(f.get_lexicographic_sort_key(Large(17)), 17);
}

TEST(DastFieldSortKey, BasicFieldComparesByMethodItems) {
  DastBaseField f;
  f.set_type(FIELD_BASIC);
  auto* m = new ItemMethod();
  m->items = {{1, {30}}, {2, {10}}, {3, {10}}};
  f.reconfigure(m);
  EXPECT_EQ(f.comp_lex_by_base_id(1, 2), 1);
  EXPECT_EQ(f.comp_lex_by_base_id(2, 3), 0);
  EXPECT_EQ(f.comp_lex_by_base_id(4, 2), -1);    // no item: 0
  EXPECT_EQ(f.get_first_base_by_rec_id(3), 3u);  // the entry id itself
  EXPECT_EQ(f.get_lexicographic_sort_key(1, nullptr, nullptr, nullptr, nullptr), 30);
  m->sortable = 0;
  EXPECT_EQ(f.comp_lex_by_base_id(1, 2), -1);  // plain ids
  EXPECT_EQ(f.get_lexicographic_sort_key(1, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST(DastFieldSortKey, InstantMainBaseIdsAreSpreadOut) {
  DastBaseField f;
  make_advanced(&f, {"", "alpha", "beta", "gamma", "delta", "eps", "zeta"}, {{}, {5}, {2}});
  auto* ext = new FakeFieldExt();
  ext->firstBaseId = 7;
  ext->firstEntryId = 3;
  ext->numBaseIds = 9;
  ext->strings = {{7, "beta2"}, {8, "aaa"}};
  ext->mainPos = {{7, 2}, {8, 0}};
  ext->lexKeys = {{7, 129}, {8, 1}};
  ext->entryFirst = {{3, 7}, {4, 8}};
  f.instFieldExt = ext;
  EXPECT_EQ(f.get_lexicographic_sort_key(Large(5)), 5);  // not enabled yet
  f.instExtEnabled = true;
  struct Case {
    Large base_id;
    Huge key;
  } cases[] = {{5, 320}, {0, 0}, {6, 384}, {7, 129}, {8, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(f.get_lexicographic_sort_key(c.base_id), c.key) << c.base_id;
  // Records: main ones through the map, instant ones through the extension.
  EXPECT_EQ(f.get_lexicographic_sort_key(1, nullptr, nullptr, nullptr, nullptr), 320);
  EXPECT_EQ(f.get_lexicographic_sort_key(3, nullptr, nullptr, nullptr, nullptr), 129);
  EXPECT_EQ(f.get_first_base_by_rec_id(4), 8u);
  ZodAttach at;
  Ids recs = {1, 2, 3, 4};
  SortKey* k = f.get_sort_key(recs.data(), 4, &at, 0, nullptr, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->func, &DastBaseField::sort_field_key);
  EXPECT_EQ(k->maxKey, 8 << 6);
  EXPECT_EQ(key(k, 2), 128);
  // Instant ids at their main position; the same position: the strings decide.
  EXPECT_EQ(f.comp_lex_by_base_id(7, 3), -1);
  EXPECT_EQ(f.comp_lex_by_base_id(7, 2), 1);  // "beta2" after "beta"
  EXPECT_EQ(f.comp_lex_by_base_id(8, 1), -1);
  EXPECT_EQ(f.compare_lexicographic(4, 2), -1);
}

// ---------------------------------------------------------------- against a plain sort

// Records of an advanced field (one or two values each) and, optionally,
// instant records with new or main values. Sorting the records by the
// field's comparison and by its sort keys must give the order a plain
// std::sort of the records' first strings gives under the field's collation.
TEST(DastFieldSortKey, RecordOrderMatchesAPlainSortOfTheStrings) {
  for (bool instant : {false, true}) {
    SCOPED_TRACE(instant ? "with instant records" : "built records only");
    std::mt19937 rng(instant ? 11 : 5);
    DastStringStorage* probe = DastStringStorage::create_array_storage("ascii");
    auto less = [&](const std::string& a, const std::string& b) {
      return probe->compare(a.c_str(), b.c_str(), 0) < 0;
    };
    std::vector<std::string> words = dictionary_words(400, instant ? 3 : 4);
    std::sort(words.begin(), words.end(), less);
    words.erase(
        std::unique(words.begin(), words.end(),
                    [&](const std::string& a, const std::string& b) { return !less(a, b); }),
        words.end());
    // Every third word arrives later, by instant update.
    std::vector<std::string> main = {""}, later;
    for (size_t i = 0; i < words.size(); ++i)
      (instant && i % 3 == 0 ? later : main).push_back(words[i]);
    const Large num_main = 300;
    std::vector<Ids> lists(num_main + 1);
    std::vector<std::string> first(num_main + 1);
    for (Large r = 1; r <= num_main; ++r) {
      Large b = 1 + rng() % (main.size() - 1);
      lists[r] = {b};
      if (rng() % 4 == 0) lists[r].push_back(1 + rng() % (main.size() - 1));
      first[r] = main[b];
    }
    DastBaseField f;
    make_advanced(&f, main, lists);
    Large num_records = num_main;
    if (instant) {
      auto* ext = new FakeFieldExt();
      ext->firstBaseId = (Large)main.size();
      ext->firstEntryId = num_main + 1;
      ext->numBaseIds = (Large)(main.size() + later.size());
      std::map<Large, int> at_pos;
      for (size_t i = 0; i < later.size(); ++i) {
        Large id = ext->firstBaseId + (Large)i;
        Large pos =
            (Large)(std::lower_bound(main.begin() + 1, main.end(), later[i], less) - main.begin()) -
            1;
        ext->strings[id] = later[i];
        ext->mainPos[id] = pos;
        // `later` is sorted, so ranks at one position follow its order.
        ext->lexKeys[id] = ((Huge)pos << 6) + ++at_pos[pos];
      }
      for (Large r = num_main + 1; r <= num_main + 150; ++r) {
        bool fresh = rng() % 2 == 0;
        Large b = fresh ? ext->firstBaseId + (Large)(rng() % later.size())
                        : 1 + rng() % (main.size() - 1);
        ext->entryFirst[r] = b;
        first.push_back(fresh ? later[b - ext->firstBaseId] : main[b]);
      }
      num_records = num_main + 150;
      f.instFieldExt = ext;
      f.instExtEnabled = true;
    }
    Ids recs;
    for (Large r = 1; r <= num_records; ++r) recs.push_back(r);
    std::vector<std::string> expected(first.begin() + 1, first.end());
    std::sort(expected.begin(), expected.end(), less);

    Ids by_compare = recs;
    std::sort(by_compare.begin(), by_compare.end(),
              [&](Large a, Large b) { return f.compare_lexicographic(a, b) < 0; });
    ZodAttach at;
    ZodCompareFunction* cmp =
        f.get_compare_function(recs.data(), (int)recs.size(), &at, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(cmp, nullptr);
    Ids by_key = recs;
    std::sort(by_key.begin(), by_key.end(), [&](Large a, Large b) { return cmp->cmp(a, b) < 0; });
    std::vector<std::string> got_compare, got_key;
    for (Large r : by_compare) got_compare.push_back(first[r]);
    for (Large r : by_key) got_key.push_back(first[r]);
    EXPECT_EQ(got_compare, expected);
    EXPECT_EQ(got_key, expected);
    for (int k = 0; k < 2000; ++k) {
      Large a = 1 + rng() % num_records, b = 1 + rng() % num_records;
      int want = sign(probe->compare(first[a].c_str(), first[b].c_str(), 0));
      ASSERT_EQ(f.compare_lexicographic(a, b), want) << a << " " << b;
      ASSERT_EQ(f.comp_lex_by_base_id(f.get_first_base_by_rec_id(a), f.get_first_base_by_rec_id(b)),
                want);
    }
    delete probe;
  }
}
