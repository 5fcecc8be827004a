// The record operations of a base on bases built from generated persons:
// record strings, exact lookups, field and record index checks, the count
// hand-over, abstraction intervals, contexts and results moved between a
// base and its abstraction view, and the memory figures of the instant map.
// Expectations come from the record lines themselves (plain models).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

using namespace dast_test;

namespace {

// Fields whose stored strings read back exactly as the record lines hold them.
constexpr int kPlainFields[] = {FIRST, STREET, HOUSE, CITY, BIRTH};

std::vector<Large> singles(const DastInfoList* list) {
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = list ? list->get_single(&ids, &at) : 0;
  return n > 0 ? std::vector<Large>(ids, ids + n) : std::vector<Large>();
}

std::vector<Large> borders(const DastInterval* runs) {
  return runs ? std::vector<Large>(runs->intList, runs->intList + runs->numInts) : std::vector<Large>();
}

std::vector<Large> ids_of(const TeraCand* c) {
  const Large* a = nullptr;
  int n = c->get(&a);
  return a && n > 0 ? std::vector<Large>(a, a + n) : std::vector<Large>();
}

// The records a candidate stands for, its ranges written out.
std::vector<Large> covered(const TeraCand* c) {
  DastInfoList list(c);
  return singles(&list);
}

// The records of field f holding `value` among their '|'-separated values.
std::vector<Large> records_with(const BuiltPersons& p, int f, const std::string& value) {
  std::vector<Large> out;
  for (Large r = 1; r < p.num_records(); ++r)
    if (values_of(p.value(r, f)).count(value)) out.push_back(r);
  return out;
}

}  // namespace

// ---- record strings ----

TEST(DastBaseRecordOps, GetLineGivesEveryFieldOfTheRecord) {
  BuiltPersons p(1200, 21);
  ASSERT_TRUE(p.built);
  const DastBase* b = p.base;
  ZodAttach at;
  int wrong = 0, checked = 0;
  for (Large r = 1; r < p.num_records(); ++r, at.release()) {
    int len[kPersonMaxFields];
    const char* text[kPersonMaxFields];
    std::fill(len, len + kPersonMaxFields, -7);
    ASSERT_EQ(b->get_line(r, len, text, &at), kPersonMaxFields);
    for (int f = 0; f < kPersonMaxFields; ++f) {
      // A field without content leaves its length slot alone.
      wrong += text[f] == nullptr ? len[f] != -7 : len[f] != (int)strlen(text[f]);
      const char* single = nullptr;
      ASSERT_EQ(b->get_single_field(f, r, &single, &at), 0);
      wrong += (single == nullptr) != (text[f] == nullptr) ||
               (single && strcmp(single, text[f]) != 0);
    }
    for (int f : kPlainFields) {
      ++checked;
      wrong += values_of(text[f] ? text[f] : "") != values_of(p.value(r, f));
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, 5000);
}

TEST(DastBaseRecordOps, FieldAndRecordIndexesOutsideTheBaseAnswerMinusOne) {
  BuiltPersons p(200, 22);
  ASSERT_TRUE(p.built);
  const DastBase* b = p.base;
  ZodAttach at;
  const char* text = "untouched";
  struct Case {
    int field;
    Large record;
  } bad[] = {{-1, 1}, {-2, 1}, {kPersonMaxFields, 1}, {1000, 1}, {0, p.num_records()},
             {0, 0xFFFFFFFFu}};
  for (const Case& c : bad)
    EXPECT_EQ(b->get_single_field(c.field, c.record, &text, &at), -1) << c.field << " " << c.record;
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(b->get_single_field(0, 1, nullptr, &at), -1);
  const char* line[kPersonMaxFields];
  int len[kPersonMaxFields];
  EXPECT_EQ(b->get_line(p.num_records(), len, line, &at), -1);
  EXPECT_EQ(b->get_line(1, len, nullptr, &at), -1);
  // The lengths are optional.
  EXPECT_EQ(b->get_line(1, nullptr, line, &at), kPersonMaxFields);

  EXPECT_EQ(b->eval_field(-1, "x", DastOptions::EXACT, 0, ZodReporter::null()), nullptr);
  EXPECT_EQ(b->eval_field(kPersonMaxFields, "x", DastOptions::EXACT, 0, ZodReporter::null()),
            nullptr);
}

// ---- exact lookups ----

TEST(DastBaseRecordOps, GetExactFindsTheEntriesOfAValue) {
  BuiltPersons p(2000, 23);
  ASSERT_TRUE(p.built);
  const DastBase* b = p.base;
  // Every value of the plain and the interval fields, aliases included.
  for (int f : {FIRST, STREET, CITY, POSTCODE}) {
    std::set<std::string> all;
    for (Large r = 1; r < p.num_records(); ++r)
      for (const std::string& v : values_of(p.value(r, f))) all.insert(v);
    ASSERT_GT(all.size(), 5u);
    const DastInfoMap* map = b->get_base_field(f)->infoMap;
    int wrong = 0;
    for (const std::string& v : all) {
      ZodAttach at;
      const Large* entries = nullptr;
      VInt n = b->get_exact(f, v.c_str(), &entries, &at, ZodReporter::null());
      std::vector<Large> records;
      for (VInt i = 0; i < n; ++i) {
        if (map == nullptr) {
          records.push_back(entries[i]);
        } else {
          for (Large r : singles(map->down(entries[i], &at))) records.push_back(r);
        }
      }
      std::sort(records.begin(), records.end());
      records.erase(std::unique(records.begin(), records.end()), records.end());
      wrong += records != records_with(p, f, v);
    }
    EXPECT_EQ(wrong, 0) << kPersonFieldNames[f];
  }
}

TEST(DastBaseRecordOps, GetExactAnswersZeroForWhatItCannotLookUp) {
  BuiltPersons p(300, 24);
  ASSERT_TRUE(p.built);
  ZodAttach at;
  const Large* ids = reinterpret_cast<const Large*>(&at);
  struct Case {
    int field;
    const char* str;
  } cases[] = {{FIRST, "Nobody"}, {FIRST, ""}, {FIRST, nullptr}, {-1, "Anna"},
               {kPersonMaxFields, "Anna"}};
  for (const Case& c : cases) {
    EXPECT_EQ(p.base->get_exact(c.field, c.str, &ids, &at, ZodReporter::null()), 0) << c.field;
    EXPECT_EQ(ids, nullptr);
  }
  EXPECT_GT(p.base->get_exact(FIRST, "Anna", &ids, &at, ZodReporter::null()), 0);
}

// ---- counts ----

// Each count operation runs the DastCount of its field over the context's
// full list; a field (or relation field) outside the base is refused.
TEST(DastBaseRecordOps, CountsHandOverToTheFieldsCountOrRefuseBadFields) {
  BuiltPersons p(500, 25);
  ASSERT_TRUE(p.built);
  const DastBase* b = p.base;
  DastInfoList all;
  DastInfoListCache context(&all);
  auto fresh = [] { return new TeraResult("", 0, 1000, 255, nullptr); };
  struct Bad {
    int field, rel_field;
  } bad[] = {{-1, -1}, {kPersonMaxFields, -1}, {CITY, kPersonMaxFields}, {CITY, -2}};
  for (const Bad& c : bad) {
    TeraResult* r = fresh();
    EXPECT_EQ(b->count_context(c.field, r, &context, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0,
                               nullptr, DastCount::SUM, c.rel_field, ZodReporter::null()),
              -1)
        << c.field << " " << c.rel_field;
    EXPECT_EQ(r->num_cands(), 0);
    delete r;
  }
  EXPECT_EQ(b->dedup_context(-1, nullptr, &context), -1);
  EXPECT_EQ(b->widen_context(kPersonMaxFields, nullptr, &context, 0, ZodReporter::null()), -1);
  EXPECT_EQ(b->count_context(CITY, nullptr, &context, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0,
                             nullptr, DastCount::SUM, -1, ZodReporter::null()),
            -1);

  // The same answer and candidates as the count made by hand.
  TeraResult* via_base = fresh();
  TeraResult* direct = fresh();
  int got = b->count_context(CITY, via_base, &context, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0,
                             nullptr, DastCount::SUM, -1, ZodReporter::null());
  DastCount count(b->get_base_field(CITY), &all, b->get_num_records(), b->is_utf(),
                  DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0, nullptr, DastCount::SUM, -1, nullptr);
  EXPECT_EQ(got, count.count_context(direct, ZodReporter::null()));
  EXPECT_EQ(via_base->num_cands(), direct->num_cands());
  delete via_base;
  delete direct;
}

// ---- abstraction intervals ----

TEST(DastBaseRecordOps, AbstractionIntervalsOfStoredLevelsAndIntervalFields) {
  BuiltPersons p(1500, 26);
  ASSERT_TRUE(p.built);
  DastBase* b = p.base;
  const DastInterval* street = b->get_base_field(STREET)->infoMap->get_intervals();
  const DastInterval* postcode = b->get_base_field(POSTCODE)->infoMap->get_intervals();
  const DastInterval* city = b->get_base_field(CITY)->infoMap->get_intervals();
  ASSERT_TRUE(street && postcode && city);
  const Large end = city->get_num_records();
  // Two stored levels: a coarse one over STREET|CITY that the two fields
  // would compose differently, and one over FIRST (no interval field).
  b->abstractionLevel = (DastInterval**)b->memAt.calloc(sizeof(DastInterval*) * 2);
  b->abstractionPattern = (Mask*)b->memAt.calloc(sizeof(Mask) * 2);
  b->numAbstractions = 2;
  b->abstractionLevel[0] = new DastInterval();
  for (Large x : {0u, 1u, end}) b->abstractionLevel[0]->add(x);
  b->abstractionPattern[0] = ((Mask)1 << STREET) | ((Mask)1 << CITY);
  b->abstractionLevel[1] = new DastInterval();
  for (Large x : {0u, 1u, end / 3, end / 2, end}) b->abstractionLevel[1]->add(x);
  b->abstractionPattern[1] = (Mask)1 << FIRST;

  auto united = [](std::vector<const DastInterval*> lists) {
    std::set<Large> s;
    for (const DastInterval* l : lists)
      for (Large x : borders(l)) s.insert(x);
    return std::vector<Large>(s.begin(), s.end());
  };
  auto bit = [](int f) { return (Mask)1 << f; };
  struct Case {
    const char* what;
    Mask mask;
    bool made;
    std::vector<Large> want;
  } cases[] = {
      {"one interval field", bit(CITY), true, borders(city)},
      {"stored level of exactly the mask", bit(STREET) | bit(CITY), true,
       borders(b->abstractionLevel[0])},
      {"two interval fields", bit(STREET) | bit(POSTCODE), true, united({street, postcode})},
      {"stored level and a field", bit(FIRST) | bit(CITY), true,
       united({b->abstractionLevel[1], city})},
      {"three pieces", bit(FIRST) | bit(POSTCODE) | bit(CITY), true,
       united({b->abstractionLevel[1], postcode, city})},
      {"a field nothing covers", bit(LAST), false, {}},
      {"an uncovered field beside a covered one", bit(LAST) | bit(CITY), false, {}},
      {"no field", 0, false, {}},
  };
  for (const Case& c : cases) {
    DastInterval* got = b->get_abstr_interval(c.mask);
    EXPECT_EQ(got != nullptr, c.made) << c.what;
    if (got != nullptr) {
      EXPECT_EQ(borders(got), c.want) << c.what;
    }
    delete got;
  }
}

// ---- contexts and results between a base and its view ----

class ViewOfCities : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(p.built);
    view = p.base->make_abstract_copy((Mask)1 << CITY);
    ASSERT_NE(view, nullptr);
    runs = static_cast<DastAbstractBase*>(view)->ownAbstraction;
    ASSERT_NE(runs, nullptr);
    ASSERT_GT(runs->get_num_entries(), 20u);
  }
  // The view record of a base record.
  Large up(Large r) const { return runs->get_entry(r); }
  std::vector<Large> records_of(Large v) const {
    Large from = 0, to = 0;
    std::vector<Large> out;
    if (runs->get_range(v, &from, &to))
      for (Large r = from; r < to; ++r) out.push_back(r);
    return out;
  }

  BuiltPersons p{2000, 27};
  DastBaseRecall* view = nullptr;
  const DastInterval* runs = nullptr;
};

TEST_F(ViewOfCities, ContextsMoveIntoTheViewAndBack) {
  std::mt19937 rng(3);
  std::vector<Large> base_ids;
  for (Large r = 1; r < p.num_records(); ++r)
    if (rng() % 9 == 0) base_ids.push_back(r);
  ZodAttach at;
  DastInfoList context((int)base_ids.size(), base_ids.data(), nullptr);
  std::set<Large> want_up;
  for (Large r : base_ids) want_up.insert(up(r));
  std::vector<Large> got_up = singles(view->abstract_context(&context, &at));
  EXPECT_EQ(got_up, std::vector<Large>(want_up.begin(), want_up.end()));

  std::vector<Large> want_down;
  for (Large v : got_up)
    for (Large r : records_of(v)) want_down.push_back(r);
  DastInfoList view_context((int)got_up.size(), got_up.data(), nullptr);
  EXPECT_EQ(singles(view->unabstract_context(&view_context, &at)), want_down);

  // A full base has no map between levels.
  EXPECT_EQ(p.base->abstract_context(&context, &at), nullptr);
  EXPECT_EQ(p.base->unabstract_context(&context, &at), nullptr);
}

TEST_F(ViewOfCities, ResultsMoveIntoTheViewAndBack) {
  // Three base records in different runs, and one run given as a range.
  Large a = 3, c = p.num_records() / 2, d = p.num_records() - 2;
  std::vector<Large> group_run = records_of(up(c));
  Large from = group_run.front(), to = group_run.back() + 1;

  TeraResult* res = new TeraResult("q", 0, 1000, 255, nullptr);
  Large* three = (Large*)res->alloc(sizeof(Large) * 3);
  three[0] = a;
  three[1] = c;
  three[2] = d;
  Large* group = (Large*)res->alloc(sizeof(Large) * 3);
  group[0] = 0;
  group[1] = from;
  group[2] = to;
  res->add(255, new TeraCand(3, three, "three"));
  res->add(250, new TeraCand(c, nullptr));                      // one id, no string
  res->add(245, TeraCand::create_frequent_cand("frequent"));
  res->add(240, new TeraCand(3, group, ""));                    // a group, empty string
  TeraScanGraph* graph = new TeraScanGraph(res, "q", 0);

  // The full base changes nothing.
  ASSERT_EQ(p.base->abstract_result(graph), 0);
  std::map<int, TeraCand*> by_quality;
  for (TeraCandGroup* g = res->get_first_group(); g; g = g->nextGroup) by_quality[g->candValue] = g->candList;
  ASSERT_EQ(by_quality.size(), 4u);
  EXPECT_EQ(ids_of(by_quality[255]), (std::vector<Large>{a, c, d}));
  EXPECT_EQ(by_quality[250]->get_string(), nullptr);

  ASSERT_EQ(view->abstract_result(graph), 0);
  std::set<Large> ups = {up(a), up(c), up(d)};
  EXPECT_EQ(ids_of(by_quality[255]), std::vector<Large>(ups.begin(), ups.end()));
  EXPECT_STREQ(by_quality[255]->get_string(), "three");
  EXPECT_EQ(ids_of(by_quality[250]), (std::vector<Large>{up(c)}));
  EXPECT_STREQ(by_quality[250]->get_string(), TeraCand::UNDEF_STRING);
  EXPECT_TRUE(by_quality[245]->is_frequent());
  EXPECT_EQ(ids_of(by_quality[240]), (std::vector<Large>{0, up(c), up(c) + 1}));
  EXPECT_STREQ(by_quality[240]->get_string(), TeraCand::BLANK_STRING);

  // Back in base records a view record stands for its run: ranges, so the
  // candidates come back as group candidates.
  ASSERT_EQ(view->unabstract_result(graph), 0);
  std::vector<Large> back;
  for (Large v : ups)
    for (Large r : records_of(v)) back.push_back(r);
  EXPECT_EQ(covered(by_quality[255]), back);
  EXPECT_EQ(covered(by_quality[250]), records_of(up(c)));
  EXPECT_EQ(ids_of(by_quality[250]), (std::vector<Large>{0, from, to}));
  EXPECT_TRUE(by_quality[245]->is_frequent());
  EXPECT_EQ(ids_of(by_quality[240]), (std::vector<Large>{0, from, to}));
  graph->unref();
}

// ---- the instant-update map ----

TEST(DastBaseRecordOps, InstantMemoryFiguresFollowTheFileMap) {
  BuiltPersons p(50, 28);
  ASSERT_TRUE(p.built);
  DastBase* b = p.base;
  EXPECT_EQ(b->get_instant_memory_usage(), 0);
  EXPECT_EQ(b->get_instant_free_memory(), 0);
  b->mapMem = new ZodFileMapMem(p.dir.file("instant").c_str(), 1024);
  const Huge unit = (Huge)1 << b->mapMem->get_alloc_log2();
  const Huge space = ((Huge)0xFFFFFFFFu - b->mapMem->get_ini_size()) * unit;
  Huge used = b->get_instant_memory_usage();
  EXPECT_EQ(used, (Huge)b->mapMem->get_mem_next() * unit);
  EXPECT_GT(used, 0);
  EXPECT_EQ(used + b->get_instant_free_memory(), space);
  ASSERT_NE(b->mapMem->alloc_bytes(4000, 4), FM_NONE);
  EXPECT_EQ(b->get_instant_memory_usage(), used + 4000);
  EXPECT_EQ(b->get_instant_memory_usage() + b->get_instant_free_memory(), space);
}

// ---- cross counts ----

namespace {

struct CountedValue {
  Large count;
  std::string text;
  bool operator==(const CountedValue& o) const { return count == o.count && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const CountedValue& v) {
  return os << v.text << ":" << v.count;
}

// The candidates of a cross-count result in list order.
std::vector<CountedValue> counted(const TeraResult* r) {
  std::vector<CountedValue> out;
  for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup) {
    EXPECT_EQ(g->candValue, 255);
    for (TeraCand* c = g->candList; c; c = c->nextCand)
      out.push_back({c->infoValue, TeraCand::shown(c->get_string())});
  }
  return out;
}

// The plain model: each record's base ids from its line, each field's limit
// through the field's own limit parser, the counting rule written out.
std::vector<std::vector<CountedValue>> model_cross_count(const BuiltPersons& p,
                                                         const std::vector<int>& fields,
                                                         const std::vector<const char*>& limits,
                                                         const std::vector<Large>& records,
                                                         const std::vector<int>& reverse,
                                                         int no_blank) {
  size_t n = fields.size();
  ZodAttach at;
  std::vector<LimitsContainer*> lim(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    if (limits[i] == nullptr) continue;
    lim[i] = new (&at) LimitsContainer(&at);
    p.base->get_base_field(fields[i])->get_limits(lim[i], limits[i], &at);
    if (lim[i]->numLimits == 0) lim[i] = nullptr;
  }
  std::vector<std::map<Large, Large>> counts(n);
  for (Large r : records) {
    std::vector<std::set<Large>> ids(n);
    std::vector<bool> pass(n);
    int failed = 0;
    for (size_t i = 0; i < n; ++i) {
      const DastBaseField* f = p.base->get_base_field(fields[i]);
      std::set<std::string> vals = values_of(p.value(r, fields[i]));
      if (vals.empty()) vals.insert("");
      for (const std::string& v : vals) ids[i].insert(f->get_base_id(v.c_str(), nullptr, nullptr));
      pass[i] = lim[i] == nullptr;
      for (Large b : ids[i]) pass[i] = pass[i] || lim[i]->is_allowed(b);
      failed += !pass[i];
    }
    for (size_t i = 0; i < n; ++i)
      if (failed == 0 || (failed == 1 && !pass[i]))
        for (Large b : ids[i]) ++counts[i][b];
  }
  std::vector<std::vector<CountedValue>> out(n);
  for (size_t i = 0; i < n; ++i) {
    const DastBaseField* f = p.base->get_base_field(fields[i]);
    for (const auto& [b, count] : counts[i]) {
      const char* s = f->get_string_by_baseid(b, &at);
      if (no_blank && (s == nullptr || s[0] == 0)) continue;
      out[i].push_back({count, TeraCand::shown(s)});
    }
    if (reverse[i]) std::reverse(out[i].begin(), out[i].end());
  }
  return out;
}

}  // namespace

TEST(DastBaseRecordOps, CrossCountMatchesThePlainModel) {
  BuiltPersons p(2500, 29);
  ASSERT_TRUE(p.built);
  const std::vector<int> fields = {CITY, FIRST, STREET};
  for (int f : fields) ASSERT_TRUE(p.base->get_base_field(f)->can_count()) << f;

  std::vector<Large> every, some, ranges;
  for (Large r = 1; r < p.num_records(); ++r) {
    every.push_back(r);
    if (r % 7 == 3 || r % 11 == 0) some.push_back(r);
  }
  std::vector<Large> pairs = {10, 400, 900, 901, 1500, 2200};
  for (size_t k = 0; k < pairs.size(); k += 2)
    for (Large r = pairs[k]; r < pairs[k + 1]; ++r) ranges.push_back(r);
  DastInfoList unset;
  DastInfoList single_list((int)some.size(), some.data(), nullptr);
  DastInfoList range_list((int)pairs.size(), pairs.data(), true);
  struct Context {
    const char* what;
    const DastInfoList* list;
    const std::vector<Large>* records;
  } contexts[] = {{"unset", &unset, &every}, {"single ids", &single_list, &some},
                  {"ranges", &range_list, &ranges}};
  struct Limits {
    std::vector<const char*> limits;
    std::vector<int> reverse;
    int no_blank;
  } settings[] = {
      {{nullptr, nullptr, nullptr}, {0, 0, 0}, 0},
      {{"Dover|Exeter|Hull", nullptr, nullptr}, {0, 1, 0}, 0},
      {{"Dover|Exeter|Hull", "Anna-Hanna", "Mill Road"}, {1, 0, 0}, 1},
      {{"Nowhere", "Bob", nullptr}, {0, 0, 1}, 1},
  };
  // First names counted per setting over all contexts: the limits of the
  // other fields must restrict them.
  std::vector<Large> totals(std::size(settings), 0);
  for (const Context& c : contexts) {
    for (size_t s = 0; s < std::size(settings); ++s) {
      const Limits& l = settings[s];
      std::vector<TeraResult*> results;
      for (size_t i = 0; i < fields.size(); ++i)
        results.push_back(new TeraResult("", 0, 1000000, 255, nullptr));
      DastInfoListCache cache(c.list);
      ASSERT_EQ(p.base->cross_count((int)fields.size(), fields.data(), l.limits.data(),
                                    results.data(), &cache, l.reverse.data(), l.no_blank),
                0);
      auto want = model_cross_count(p, fields, l.limits, *c.records, l.reverse, l.no_blank);
      Large first_total = 0;
      for (const CountedValue& v : want[1]) first_total += v.count;
      totals[s] += first_total;
      for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(counted(results[i]), want[i]) << c.what << " setting " << s << " field " << i;
        delete results[i];
      }
    }
  }
  EXPECT_GT(totals[0], 3000u);
  EXPECT_LT(totals[2], totals[0]);
  EXPECT_LT(totals[3], totals[2]);
}

// Without limits every record counts for every field; without a context
// cache the whole base is walked; a field that cannot count gets nothing.
TEST(DastBaseRecordOps, CrossCountWithoutLimitsCountsEveryValue) {
  BuiltPersons p(800, 30);
  ASSERT_TRUE(p.built);
  ASSERT_FALSE(p.base->get_base_field(PHONE)->can_count());
  const int fields[] = {CITY, PHONE, 99};
  TeraResult city("", 0, 1000000, 255, nullptr), phone("", 0, 1000000, 255, nullptr),
      bad("", 0, 1000000, 255, nullptr);
  TeraResult* results[] = {&city, &phone, &bad};
  ASSERT_EQ(p.base->cross_count(3, fields, nullptr, results, nullptr, nullptr, 0), 0);
  std::map<std::string, Large> want;
  for (Large r = 1; r < p.num_records(); ++r) ++want[TeraCand::shown(p.value(r, CITY).c_str())];
  std::map<std::string, Large> got;
  for (const CountedValue& v : counted(&city)) got[v.text] = v.count;
  EXPECT_EQ(got, want);
  EXPECT_EQ(phone.num_cands(), 0);
  EXPECT_EQ(bad.num_cands(), 0);
}
