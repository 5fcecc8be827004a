// Context counts and count iterators against plain counters that visit
// every record of the context.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_count_iterator.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/dast/test/dast_table_query.h"
#include "kernel/dast/test/dast_test_maps.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using Ids = std::vector<Large>;

// Collects the events of the default reporter while it lives.
class CaptureDefault : public ZodReporter {
public:
  std::vector<std::string> events;
  CaptureDefault() : previous(ZodReporter::use_default()) { set_as_default(); }
  ~CaptureDefault() override { previous->set_as_default(); }
  int event_func(const char* text, const char*) override {
    events.push_back(text);
    return 0;
  }
  int report_func(const char*) override { return 0; }

private:
  ZodReporter* previous;
};

// Sets a trace switch for one scope.
class TraceSwitch {
public:
  TraceSwitch(const char* name, int value) : flag(name) { ZodTracer::set(flag, value); }
  ~TraceSwitch() { ZodTracer::set(flag, 0); }

private:
  const char* flag;
};

// A random advanced field over records 1..n-1: sorted distinct values (base
// id 0 the empty value), 0 to 3 values per entry; with runs, every entry
// covers a run of records.
struct TestField {
  DastBaseField field;
  std::vector<std::string> values;
  std::vector<Ids> entryValues;  // per entry
  Ids borders;                   // runs of the entries (with intervals)
  Large numRecords;

  Large entry_of(Large r) const {
    if (borders.empty()) return r;
    return (Large)(std::upper_bound(borders.begin(), borders.end(), r) - borders.begin()) - 1;
  }
  const Ids& values_of(Large r) const { return entryValues[entry_of(r)]; }
};

std::unique_ptr<TestField> random_field(std::mt19937& rng, Large n, int num_values,
                                        bool intervals) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto t = std::make_unique<TestField>();
  t->numRecords = n;
  std::set<std::string> words;
  while ((int)words.size() < num_values - 1) {
    std::string w;
    for (int k = rnd(1, 4); k > 0; --k) w += (char)('a' + rnd(0, 7));
    words.insert(w);
  }
  t->values.push_back("");
  t->values.insert(t->values.end(), words.begin(), words.end());
  Large entries = n;
  if (intervals) {
    t->borders = {0, 1};
    while (t->borders.back() < n) t->borders.push_back(std::min<Large>(n, t->borders.back() + rnd(1, 5)));
    entries = (Large)t->borders.size() - 1;
  }
  t->entryValues.assign(entries, Ids());
  for (Large e = 1; e < entries; ++e) {
    std::set<Large> v;
    for (int k = rnd(0, 3); k > 0; --k) v.insert((Large)rnd(0, num_values - 1));
    t->entryValues[e].assign(v.begin(), v.end());
  }
  DastBaseField& f = t->field;
  f.set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_ORIGINAL);
  f.stringStorage = DastStringStorage::create_array_storage("ascii");
  for (size_t b = 1; b < t->values.size(); ++b) f.stringStorage->add_entry((Large)b, t->values[b].c_str());
  std::vector<Ids> b2e(t->values.size());
  for (Large e = 1; e < entries; ++e)
    for (Large b : t->entryValues[e]) b2e[b].push_back(e);
  f.entryToBase = id_map(entries, t->entryValues);
  f.baseToEntry = id_map((Large)t->values.size(), b2e);
  f.numEntryIDs = entries;
  f.numBaseIDs = f.allBaseIDs = (Large)t->values.size();
  if (intervals) {
    DastInterval runs;
    for (Large b : t->borders) runs.add(b, 1);
    f.infoMap = DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC,
                                      DastInfoMap::COARSER);
  }
  return t;
}

// A numeric relation field: record r holds the number rel[r] (no value for 0).
struct RelField {
  DastBaseField field;
  std::vector<long> rel;
};

std::unique_ptr<RelField> relation_field(std::mt19937& rng, Large n) {
  auto r = std::make_unique<RelField>();
  r->field.set_type(FIELD_ADVANCED | FIELD_NUMERIC);
  r->field.stringStorage = DastStringStorage::create_numeric_storage(1000, n);
  r->field.numEntryIDs = n;
  r->rel.assign(n, 0);
  for (Large i = 1; i < n; ++i) {
    r->rel[i] = std::uniform_int_distribution<int>(1, 40)(rng);
    r->field.stringStorage->add_entry(i, std::to_string(r->rel[i]).c_str());
  }
  return r;
}

// Context forms over the same records.
struct Context {
  Ids ids;
  DastInfoList list;
  Ids records;  // what it covers, ascending
};

std::unique_ptr<Context> random_context(std::mt19937& rng, Large n, int form) {
  auto c = std::make_unique<Context>();
  auto rnd = [&](Large lo, Large hi) { return std::uniform_int_distribution<Large>(lo, hi)(rng); };
  if (form == 0) {  // whole base
    for (Large r = 1; r < n; ++r) c->records.push_back(r);
    return c;
  }
  std::set<Large> recs;
  if (form == 1) {
    for (int k = (int)rnd(1, n); k > 0; --k) recs.insert(rnd(0, n - 1));
    c->ids.assign(recs.begin(), recs.end());
    c->list = DastInfoList((int)c->ids.size(), c->ids.data(), false);
  } else {
    Ids b;
    for (int k = 2 * (int)rnd(1, 8); k > 0; --k) b.push_back(rnd(0, n));
    std::sort(b.begin(), b.end());
    c->ids = b;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
      for (Large r = b[i]; r < b[i + 1]; ++r) recs.insert(r);
    c->list = DastInfoList((int)c->ids.size(), c->ids.data(), true);
  }
  c->records.assign(recs.begin(), recs.end());
  return c;
}

// The candidates of a count result: value string -> first info.
std::map<std::string, long> counts_of(const TeraResult& r) {
  std::map<std::string, long> m;
  for (TeraCandGroup* g = r.get_first_group(); g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = c->get(&ids);
      m[c->get_string() ? c->get_string() : ""] = n > 0 ? (long)ids[0] : -1;
    }
  return m;
}

DastCount make_count(const TestField& t, const Context& c, int rel_op = DastCount::SUM,
                     const DastBaseField* rel = nullptr, const char* limit = nullptr,
                     DastOptions::Call mode = DastOptions::NOOP) {
  return DastCount(&t.field, c.list.get_type() == DastInfoList::NOT_USED ? nullptr : &c.list,
                   t.numRecords, 0, mode, 0, 0, 0, 0, 0, 0, 0, limit, rel_op, rel ? 1 : -1, rel);
}

TeraResult* count_result() {
  TeraResult* r = new TeraResult("", 0, 1000, 255, nullptr);
  r->set_biggest_group(INT_MAX);
  return r;
}

// ------------------------------------------------------------ plain counts

struct CountCase {
  const char* name;
  bool intervals;
  int form;  // 0 whole base, 1 single ids, 2 ranges
  bool sparse;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountContextTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountContextTest, MatchesPlainCounter) {
  const CountCase& cc = GetParam();
  for (int seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed * 31 + cc.form);
    Large n = 400;
    auto t = random_field(rng, n, 30, cc.intervals);
    auto c = random_context(rng, n, cc.form);
    std::map<std::string, long> expect;
    for (Large r : c->records) {
      if (r == 0) continue;  // record 0 carries no value
      for (Large b : t->values_of(r)) ++expect[t->values[b]];
    }
    TraceSwitch sw("SPARSE_COUNT_WORKER", cc.sparse ? 1 : 0);
    std::unique_ptr<TeraResult> res(count_result());
    DastCount count = make_count(*t, *c);
    int made = count.count_context(res.get(), nullptr);
    EXPECT_EQ(counts_of(*res), expect);
    EXPECT_EQ(made, (int)expect.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CountContextTest,
    ::testing::Values(CountCase{"whole", false, 0, false}, CountCase{"single", false, 1, false},
                      CountCase{"ranges", false, 2, false}, CountCase{"whole_sparse", false, 0, true},
                      CountCase{"single_sparse", false, 1, true}, CountCase{"ranges_sparse", false, 2, true},
                      CountCase{"runs_whole", true, 0, false}, CountCase{"runs_single", true, 1, false},
                      CountCase{"runs_ranges", true, 2, false}, CountCase{"runs_single_sparse", true, 1, true},
                      CountCase{"runs_ranges_sparse", true, 2, true}),
    [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// ----------------------------------------------------------- relation counts

struct RelCase {
  const char* name;
  int op;
  bool intervals;
  bool sparse;
};

void PrintTo(const RelCase& c, std::ostream* os) { *os << c.name; }

class RelationCountTest : public ::testing::TestWithParam<RelCase> {};

TEST_P(RelationCountTest, AggregatesMatchPlainWalk) {
  const RelCase& rc = GetParam();
  for (int seed = 1; seed <= 6; ++seed) {
    for (int form = 0; form <= 2; ++form) {
      SCOPED_TRACE(seed * 10 + form);
      std::mt19937 rng(seed * 7 + form);
      Large n = 300;
      auto t = random_field(rng, n, 25, rc.intervals);
      auto rel = relation_field(rng, n);
      auto c = random_context(rng, n, form);
      // value -> aggregate over the context records carrying it
      std::map<std::string, long> expect;
      if (rc.op == DastCount::DEDUP) {
        std::map<Large, long> last;
        for (Large r : c->records) {
          if (r == 0) continue;
          for (Large b : t->values_of(r)) {
            auto it = last.find(b);
            if (it != last.end() && it->second == rel->rel[r]) continue;
            last[b] = rel->rel[r];
            ++expect[t->values[b]];
          }
        }
      } else if (!rc.intervals) {
        for (Large r : c->records) {
          if (r == 0) continue;
          for (Large b : t->values_of(r)) {
            long v = rel->rel[r];
            auto it = expect.find(t->values[b]);
            if (it == expect.end()) expect[t->values[b]] = v;
            else if (rc.op == DastCount::SUM) it->second += v;
            else if (rc.op == DastCount::MIN) it->second = std::min(it->second, v);
            else it->second = std::max(it->second, v);
          }
        }
      } else {
        // The records of one entry merge first; the entry then counts once.
        std::map<Large, long> per_entry;
        for (Large r : c->records) {
          if (r == 0) continue;
          Large e = t->entry_of(r);
          long v = rel->rel[r];
          auto it = per_entry.find(e);
          if (it == per_entry.end()) per_entry[e] = v;
          else if (rc.op == DastCount::SUM) it->second += v;
          else if (rc.op == DastCount::MIN) it->second = std::min(it->second, v);
          else it->second = std::max(it->second, v);
        }
        for (const auto& [e, v] : per_entry)
          for (Large b : t->entryValues[e]) {
            auto it = expect.find(t->values[b]);
            if (it == expect.end()) expect[t->values[b]] = v;
            else if (rc.op == DastCount::SUM) it->second += v;
            else if (rc.op == DastCount::MIN) it->second = std::min(it->second, v);
            else it->second = std::max(it->second, v);
          }
      }
      TraceSwitch sw("SPARSE_COUNT_WORKER", rc.sparse ? 1 : 0);
      std::unique_ptr<TeraResult> res(count_result());
      DastCount count = make_count(*t, *c, rc.op, &rel->field);
      count.count_context(res.get(), nullptr);
      EXPECT_EQ(counts_of(*res), expect);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, RelationCountTest,
    ::testing::Values(RelCase{"sum", DastCount::SUM, false, false},
                      RelCase{"min", DastCount::MIN, false, false},
                      RelCase{"max", DastCount::MAX, false, false},
                      RelCase{"dedup", DastCount::DEDUP, false, false},
                      RelCase{"sum_sparse", DastCount::SUM, false, true},
                      RelCase{"max_sparse", DastCount::MAX, false, true},
                      RelCase{"dedup_sparse", DastCount::DEDUP, false, true},
                      RelCase{"sum_runs", DastCount::SUM, true, false},
                      RelCase{"min_runs", DastCount::MIN, true, false},
                      RelCase{"max_runs_sparse", DastCount::MAX, true, true}),
    [](const ::testing::TestParamInfo<RelCase>& i) { return std::string(i.param.name); });

TEST(RelationCount, RangesSumAsSingleIds) {
  std::mt19937 rng(5);
  Large n = 200;
  auto t = random_field(rng, n, 20, true);
  auto rel = relation_field(rng, n);
  Ids ranges = {3, 40, 77, 150};
  Ids singles;
  for (size_t i = 0; i < ranges.size(); i += 2)
    for (Large r = ranges[i]; r < ranges[i + 1]; ++r) singles.push_back(r);
  Context a, b;
  a.ids = ranges;
  a.list = DastInfoList((int)ranges.size(), a.ids.data(), true);
  b.ids = singles;
  b.list = DastInfoList((int)singles.size(), b.ids.data(), false);
  std::unique_ptr<TeraResult> ra(count_result()), rb(count_result());
  make_count(*t, a, DastCount::SUM, &rel->field).count_context(ra.get(), nullptr);
  make_count(*t, b, DastCount::SUM, &rel->field).count_context(rb.get(), nullptr);
  EXPECT_FALSE(counts_of(*ra).empty());
  EXPECT_EQ(counts_of(*ra), counts_of(*rb));
}

TEST(RelationCount, NonNumericRelationCountsNothing) {
  std::mt19937 rng(2);
  auto t = random_field(rng, 50, 10, false);
  auto other = random_field(rng, 50, 10, false);
  Context c;
  std::unique_ptr<TeraResult> r(count_result());
  EXPECT_EQ(make_count(*t, c, DastCount::SUM, &other->field).count_context(r.get(), nullptr), 0);
  EXPECT_EQ(r->get_first_group(), nullptr);
}

// -------------------------------------------------------- counting choices

TEST(CountContext, SparseBelowAThousandthOfTheValues) {
  // One value at base id 999,999 makes the count size 1,000,000; the order
  // of the candidates tells the worker (dense: ascending base ids, sparse:
  // descending).
  TestField t;
  t.numRecords = 2001;
  t.values = {"", "a", "b"};
  std::vector<Ids> ev(2001);
  for (Large e = 1; e < 2001; ++e) ev[e] = {e % 2 ? 1u : 2u};
  ev[2000] = {999999};
  t.field.set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_ORIGINAL);
  t.field.stringStorage = DastStringStorage::create_array_storage("ascii");
  t.field.stringStorage->add_entry(1, "a");
  t.field.stringStorage->add_entry(2, "b");
  t.field.entryToBase = id_map(2001, ev);
  t.field.numEntryIDs = 2001;
  t.field.numBaseIDs = t.field.allBaseIDs = 3;
  ASSERT_EQ(t.field.get_count_size(), 1000000u);
  struct Row {
    int size;
    bool ascending;
  } rows[] = {{999, false}, {1000, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    Context c;
    for (int i = 1; i <= row.size; ++i) c.ids.push_back((Large)i);
    c.list = DastInfoList((int)c.ids.size(), c.ids.data(), false);
    std::unique_ptr<TeraResult> r(count_result());
    make_count(t, c).count_context(r.get(), nullptr);
    TeraCand* first = r->get_first_group()->candList;
    ASSERT_TRUE(first && first->nextCand);
    EXPECT_EQ(std::string(first->get_string()), row.ascending ? "a" : "b");
  }
}

TEST(CountContext, ActionLimitWarnsAndCountsNothing) {
  std::mt19937 rng(3);
  auto t = random_field(rng, 100, 10, false);
  Context c;
  TraceSwitch sw("MAX_COUNT_ACTIONS", 50);
  CaptureDefault cap;
  std::unique_ptr<TeraResult> r(count_result());
  EXPECT_EQ(make_count(*t, c).count_context(r.get(), nullptr), 0);
  EXPECT_EQ(r->get_first_group(), nullptr);
  ASSERT_EQ(cap.events.size(), 1u);
  int estimate = 2 * (int)t->field.get_count_size() + 99;  // whole base: records 1..99
  EXPECT_EQ(cap.events[0], "Estimated number of " + std::to_string(estimate) +
                               " count actions crosses limit of 50. Breaking counting.");
}

TEST(CountContext, EmptyContextCountsNothing) {
  std::mt19937 rng(3);
  auto t = random_field(rng, 100, 10, false);
  Context c;
  c.list = DastInfoList(0, nullptr, false);
  std::unique_ptr<TeraResult> r(count_result());
  EXPECT_EQ(make_count(*t, c).count_context(r.get(), nullptr), 0);
}

TEST(CountContext, LimitsInArrayModeCountOnlyValuesInside) {
  std::mt19937 rng(8);
  auto t = random_field(rng, 300, 30, false);
  Context c;
  const char* limit = "b-d";
  std::map<std::string, long> expect;
  for (Large r = 1; r < 300; ++r)
    for (Large b : t->values_of(r)) {
      const std::string& s = t->values[b];
      if (!s.empty() && s >= "b" && (s < "d" || s[0] == 'd')) ++expect[s];
    }
  std::unique_ptr<TeraResult> res(count_result());
  make_count(*t, c, DastCount::SUM, nullptr, limit, DastOptions::ARRAYOP).count_context(res.get(), nullptr);
  EXPECT_EQ(counts_of(*res), expect);
}

// ------------------------------------------------------------ limit strings

TEST(CountLimitString, FixedGroupsFromItems) {
  struct Case {
    std::string limit;
    std::vector<std::string> groups;
    Mask outer;
  } cases[] = {
      {"a-c|x|m-p-t", {"a-c", "x-x", "m-p", "p-t"}, 0b1011},
      {"a-b-c", {"a-b", "b-c"}, 0b10},
      {"w", {"w-w"}, 0b1},
  };
  std::mt19937 rng(1);
  auto t = random_field(rng, 10, 5, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Context ctx;
    DastCount count = make_count(*t, ctx, DastCount::SUM, nullptr, c.limit.c_str());
    ZodAttach at;
    EXPECT_EQ(count.parse_limit_string(0, nullptr, &at), 0);
    std::vector<std::string> got;
    for (int i = 0; i < count.countOptions->numFixedGroups; ++i)
      got.push_back(count.countOptions->groupBorders[i]);
    EXPECT_EQ(got, c.groups);
    EXPECT_EQ(count.countOptions->isOuterGroup, c.outer);
  }
  // At most 64 groups: an item of 70 borders stops at the 64th.
  std::string many = "b0";
  for (int i = 1; i < 70; ++i) many += "-b" + std::to_string(i);
  Context ctx;
  DastCount count = make_count(*t, ctx, DastCount::SUM, nullptr, many.c_str());
  ZodAttach at;
  count.parse_limit_string(0, nullptr, &at);
  EXPECT_EQ(count.countOptions->numFixedGroups, 64);
  EXPECT_STREQ(count.countOptions->groupBorders[63], "b63-b64");
  DastCount none = make_count(*t, ctx);
  EXPECT_EQ(none.parse_limit_string(1, nullptr, &at), 0);
}

TEST(CountOptions, SwitchesSetTheirBits) {
  std::mt19937 rng(1);
  auto t = random_field(rng, 10, 5, false);
  struct Row {
    int args[8];  // is_utf group blank dedup equidistant collapse enforce remove
    int rel_op;
    int flags;
  } rows[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0}, 0, DastCount::IS_UTF},
      {{0, 0, 1, 0, 0, 0, 0, 0}, 0, DastCount::DISABLE_BLANK},
      {{0, 0, 0, 1, 0, 0, 0, 0}, 0, DastCount::INNER_REC_DEDUP},
      {{0, 0, 0, 0, 0, 0, 0, 0}, DastCount::DEDUP, DastCount::INNER_REC_DEDUP},
      {{0, 0, 0, 0, 1, 0, 0, 0}, 0, DastCount::GROUP_EQUIDISTANT | DastCount::GROUP},
      {{0, 0, 0, 0, 0, 1, 0, 0}, 0, DastCount::COLLAPSE_ARRAY | DastCount::GROUP},
      {{0, 0, 0, 0, 0, 0, 3, 0}, 0, DastCount::ENFORCE_GROUP_NO | DastCount::GROUP},
      {{0, 0, 0, 0, 0, 0, 0, 1}, 0, DastCount::REMOVE_EMPTY},
      {{0, 1, 0, 0, 0, 0, 0, 0}, 0, DastCount::GROUP},
  };
  for (const Row& r : rows) {
    DastCount c(&t->field, nullptr, 10, r.args[0], DastOptions::EXACT, r.args[1], r.args[2],
                r.args[3], r.args[4], r.args[5], r.args[6], r.args[7], nullptr, r.rel_op, -1,
                nullptr);
    EXPECT_EQ(c.countOptions->optionFlags, r.flags);
    EXPECT_EQ(c.countOptions->denseCounting, 1);
    EXPECT_EQ(c.countOptions->callMode, DastOptions::EXACT);
  }
}

// ------------------------------------------------------------ dedup, widen

TEST(DedupContext, KeepsTheFirstRecordOfEachNewValue) {
  for (int seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto t = random_field(rng, 300, 40, false);
    auto c = random_context(rng, 300, 1 + seed % 2);
    if (c->records.empty()) continue;
    Ids expect;
    std::set<Large> marked;
    for (Large r : c->records) {
      if (r == 0) continue;
      // A value met again in the record kept last stays unmarked.
      for (Large b : t->values_of(r)) {
        if (marked.count(b) || (!expect.empty() && expect.back() == r)) continue;
        marked.insert(b);
        expect.push_back(r);
      }
    }
    std::unique_ptr<TeraResult> res(count_result());
    EXPECT_EQ(make_count(*t, *c).dedup_context(res.get()), 0);
    Ids got;
    if (TeraCandGroup* g = res->get_first_group()) {
      ASSERT_EQ(g->candValue, 255);
      EXPECT_STREQ(g->candList->get_string(), "DEDUP");
      const Large* ids = nullptr;
      int n = g->candList->get(&ids);
      got.assign(ids, ids + n);
    }
    EXPECT_EQ(got, expect);
  }
}

TEST(DedupContext, RefusesRunsAndWarnsWithoutContext) {
  std::mt19937 rng(4);
  auto runs = random_field(rng, 50, 10, true);
  Context some;
  some.ids = {3, 4};
  some.list = DastInfoList(2, some.ids.data(), false);
  std::unique_ptr<TeraResult> r(count_result());
  EXPECT_THROW(make_count(*runs, some).dedup_context(r.get()), ZodException);
  EXPECT_EQ(r->get_first_group(), nullptr);
  auto plain = random_field(rng, 50, 10, false);
  Context none;
  CaptureDefault cap;
  EXPECT_EQ(make_count(*plain, none).dedup_context(r.get()), 0);
  ASSERT_EQ(cap.events.size(), 1u);
  EXPECT_EQ(cap.events[0], "Trying to deduplicate without a context");
  EXPECT_EQ(r->get_first_group(), nullptr);
}

TEST(WidenContext, NothingWithoutContext) {
  std::mt19937 rng(4);
  auto t = random_field(rng, 50, 10, false);
  std::unique_ptr<TeraResult> r(count_result());
  Context none;
  EXPECT_EQ(make_count(*t, none).widen_context(r.get(), 0, nullptr), 0);
  Context empty;
  empty.list = DastInfoList(0, nullptr, false);
  EXPECT_EQ(make_count(*t, empty).widen_context(r.get(), 0, nullptr), 0);
  EXPECT_EQ(r->get_first_group(), nullptr);
}

TEST(CountContext, RecalledQueryLimitsTheValues) {
  // The whole base counted under an exact query: only the values that the
  // field's method recalls are counted.
  std::mt19937 rng(12);
  auto t = random_field(rng, 300, 20, false);
  auto* m = new dast_lookup_test::ExactMethod();
  m->hits.emplace("q", 1);
  m->hits.emplace("q", 3);
  t->field.baseMethod = m;
  std::map<std::string, long> expect;
  for (Large r = 1; r < 300; ++r)
    for (Large b : t->values_of(r))
      if (b == 1 || b == 3) ++expect[t->values[b]];
  Context whole;
  std::unique_ptr<TeraResult> res(new TeraResult("q", 0, 1000, 255, nullptr));
  res->set_biggest_group(INT_MAX);
  make_count(*t, whole, DastCount::SUM, nullptr, nullptr, DastOptions::EXACT)
      .count_context(res.get(), nullptr);
  EXPECT_EQ(m->lookups, 1);
  EXPECT_EQ(counts_of(*res), expect);
}

TEST(WidenContext, AddsEveryEntrySharingAValue) {
  for (int seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto t = random_field(rng, 200, 60, false);
    Context c;
    c.ids = {(Large)(1 + seed), (Large)(50 + seed), (Large)(120 + seed)};
    c.list = DastInfoList((int)c.ids.size(), c.ids.data(), false);
    std::set<Large> vals;
    for (Large r : c.ids)
      for (Large b : t->values_of(r)) vals.insert(b);
    std::set<Large> expect;
    for (Large e = 1; e < 200; ++e)
      for (Large b : t->entryValues[e])
        if (vals.count(b)) expect.insert(e);
    std::unique_ptr<TeraResult> res(count_result());
    make_count(*t, c).widen_context(res.get(), 0, nullptr);
    std::set<Large> got;
    for (TeraCandGroup* g = res->get_first_group(); g; g = g->nextGroup)
      for (TeraCand* x = g->candList; x; x = x->nextCand) {
        const Large* ids = nullptr;
        int n = x->get(&ids);
        for (int i = 0; i < n && ids; ++i) got.insert(ids[i]);
      }
    EXPECT_EQ(got, expect);
  }
}

// ------------------------------------------------------------ count iterators

class IteratorTest : public ::testing::TestWithParam<bool> {};

TEST_P(IteratorTest, PositionsAndCountsMatchPlainWalk) {
  bool intervals = GetParam();
  const char* limits[] = {"b-d", "a|c-e", "-BLANK-", nullptr, "ff-"};
  for (int seed = 1; seed <= 4; ++seed) {
    for (const char* limit : limits) {
      SCOPED_TRACE(std::to_string(seed) + " " + (limit ? limit : "(none)"));
      std::mt19937 rng(seed);
      Large n = 300;
      auto t = random_field(rng, n, 30, intervals);
      // The allowed values, as the field reads the limit.
      std::vector<bool> allowed(t->values.size(), limit == nullptr);
      if (limit) {
        ZodAttach at;
        LimitsContainer lc(&at);
        t->field.get_limits(&lc, limit, &at);
        for (int i = 0; i < lc.numLimits; ++i)
          for (Large b = lc.limitList[i].fromBaseID; b < lc.limitList[i].toBaseID && b < allowed.size(); ++b)
            allowed[b] = true;
      }
      std::unique_ptr<TeraResult> res(count_result());
      std::unique_ptr<CountIterator> it(t->field.create_iterator(limit, res.get()));
      ASSERT_TRUE(it);
      std::vector<long> expect(t->values.size(), 0);
      std::vector<bool> seen(t->values.size(), false);
      for (Large r = 0; r < n; ++r) {
        bool pass = false;
        for (Large b : t->values_of(r)) pass = pass || allowed[b];
        ASSERT_EQ(it->set_position(r), pass ? 1 : 0) << "record " << r;
        if (pass || r % 7 == 0) {  // passing records, and now and then any other
          it->increment();
          for (Large b : t->values_of(r)) {
            ++expect[b];
            seen[b] = true;
          }
        }
      }
      int* counts = nullptr;
      ASSERT_EQ(it->get_count_array(&counts), (int)t->values.size());
      for (Large b = 0; b < t->values.size(); ++b) {
        long want = seen[b] ? expect[b] : (allowed[b] ? 0 : -1);
        ASSERT_EQ(counts[b], want) << "value " << b;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IteratorTest, ::testing::Values(false, true));

using dast_test::TableQuery;

// A method worker stands for itself on the counted values.
class ItemMethodWorker : public MethodCountWorker {
public:
  int count_items() override { return primaryWorker ? primaryWorker->get_num() : -1; }
};

// With a method count worker (outside the DEDUP relation) the worker stack
// does not rate values by the result's query, dense or sparse: a value the
// query rates below the result's threshold is still counted. Without one,
// both kinds rate and skip it.
TEST(CountWorkers, MethodWorkerCountsWithoutRatingByTheQuery) {
  std::mt19937 rng(21);
  auto t = random_field(rng, 40, 10, false);
  Context whole;
  struct Case {
    bool dense;
    bool method;
    bool withInfo;
    bool rated;  // the low-rated value is skipped
  } cases[] = {
      {true, false, false, true},  {false, false, false, true}, {true, true, false, false},
      {false, true, false, false}, {false, true, true, false},  {false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dense ? "dense" : "sparse") + (c.method ? " method" : "") +
                 (c.withInfo ? " info" : ""));
    TableQuery* q = new TableQuery(250);
    q->quals[3] = 100;
    TeraResult res("q", 200, 1000, 255, q);
    DastCount count = make_count(*t, whole);
    count.countOptions->denseCounting = c.dense ? 1 : 0;
    if (c.withInfo) count.countOptions->optionFlags |= DastCount::WITH_INFO;
    ItemMethodWorker method;
    std::unique_ptr<FullCountWorker> w(
        count.create_count_worker(nullptr, &res, (int)t->values.size(), c.method ? &method : nullptr));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->count(1, 3, 1), c.rated ? 0 : 1);
    EXPECT_EQ(w->count(2, 4, 1), 1);
    EXPECT_EQ(w->get_qual(3), c.rated ? 100 : 255);
    if (c.withInfo) {
      ZodAttach at;
      Large* ids = nullptr;
      EXPECT_EQ(w->get_hits(4, &ids, &at), 1);
    }
  }
}

TEST(CountIterator, SingleQueryRatesValuesAndIgnoresLimits) {
  std::mt19937 rng(9);
  Large n = 200;
  auto t = random_field(rng, n, 20, false);
  TableQuery* q = new TableQuery(0);
  for (Large b = 0; b < t->values.size(); ++b) q->quals[b] = b % 3 == 0 ? 250 : 100;
  TeraResult res("", 200, 1000, 255, q);
  std::unique_ptr<CountIterator> it(t->field.create_iterator("-BLANK-", &res));
  for (Large r = 0; r < n; ++r) {
    bool pass = false;
    for (Large b : t->values_of(r)) pass = pass || b % 3 == 0;
    ASSERT_EQ(it->set_position(r), pass ? 1 : 0) << "record " << r;
  }
}

TEST(CountIterator, FieldWithoutValueMapPassesNothing) {
  DastBaseField f;
  f.set_type(FIELD_ADVANCED);
  EXPECT_EQ(f.get_count_size(), 0u);
  std::unique_ptr<CountIterator> it(f.create_iterator(nullptr, nullptr));
  for (Large r = 0; r < 10; ++r) EXPECT_EQ(it->set_position(r), 0);
  int* counts = nullptr;
  EXPECT_EQ(it->get_count_array(&counts), 0);
}

}  // namespace

// ------------------------------------------------------------ instant values

namespace {

TEST(CountContext, InstantEntriesCountInSortOrder) {
  // Built: records 1..9 over "b" (1) and "d" (2); instant records 10..14
  // carry "c" (3), "e" (4) and the built "b".
  TestField t;
  t.numRecords = 15;
  t.values = {"", "b", "d"};
  std::vector<Ids> ev = {{}, {1}, {2}, {1, 2}, {1}, {2}, {}, {1}, {2}, {2}};
  t.field.set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_ORIGINAL);
  t.field.stringStorage = DastStringStorage::create_array_storage("ascii");
  t.field.stringStorage->add_entry(1, "b");
  t.field.stringStorage->add_entry(2, "d");
  t.field.entryToBase = id_map(10, ev);
  t.field.numEntryIDs = 10;
  t.field.numBaseIDs = t.field.allBaseIDs = 3;
  auto* ext = new dast_lookup_test::FakeFieldExt();
  ext->firstBaseId = 3;
  ext->strings = {{0, ""}, {1, "b"}, {2, "d"}, {3, "c"}, {4, "e"}};
  ext->basesOfEntry = {{10, {3}}, {11, {4}}, {12, {3, 1}}, {13, {}}, {14, {4}}};
  ext->sortWalk = {{3, 1}, {4, 2}};
  t.field.instFieldExt = ext;
  t.field.instExtEnabled = true;
  ASSERT_EQ(t.field.get_count_size(), 5u);

  Ids recs = {2, 3, 4, 10, 12, 13, 14};
  Context c;
  c.ids = recs;
  c.list = DastInfoList((int)recs.size(), c.ids.data(), false);
  std::map<std::string, long> expect = {{"b", 3}, {"c", 2}, {"d", 2}, {"e", 1}};
  for (int sparse = 0; sparse <= 1; ++sparse) {
    SCOPED_TRACE(sparse);
    TraceSwitch sw("SPARSE_COUNT_WORKER", sparse);
    std::unique_ptr<TeraResult> r(count_result());
    EXPECT_EQ(make_count(t, c).count_context(r.get(), nullptr), 4);
    EXPECT_EQ(counts_of(*r), expect);
    std::vector<std::string> order;
    for (TeraCand* x = r->get_first_group()->candList; x; x = x->nextCand) order.push_back(x->get_string());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d", "e"}));
  }
}

}  // namespace
