// Evaluation fields: defaults, pessimism, base values, qualities of base ids
// (cache, empty values, global aliases), slot values of records, display
// strings, copies and clones with their caches, and the flexform-cache
// operations. Fakes of a base field show what a small real base cannot (alias
// maps, missing strings, fetch counts); a real base of generated person
// records with EDIT fields is scored record by record against a plain scorer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_wrap.h"

namespace {

// A query scoring strings from a table (0 for others) and, when asked to,
// base ids from another; counts its comparisons.
class TableQuery : public TeraQuery {
public:
  std::map<std::string, int> byString;
  std::map<Large, int> byId;  // empty: comparison by id not supported
  bool empty = false;
  int stringCalls = 0;
  int idCalls = 0;

  int is_empty() override { return empty ? 1 : 0; }
  int compare(const char* ref) override {
    ++stringCalls;
    auto it = byString.find(ref);
    return it == byString.end() ? 0 : it->second;
  }
  int compare(Large id) override {
    ++idCalls;
    if (byId.empty()) return NOT_SUPPORTED;
    auto it = byId.find(id);
    return it == byId.end() ? 0 : it->second;
  }
};

// A base field whose records, strings and aliases the test sets.
class FakeField : public DastBaseField {
public:
  std::map<Large, std::vector<Large>> recordIds;    // record -> base ids
  std::map<Large, std::string> strings;             // base id -> string; absent: none
  std::map<Large, std::vector<TeraAlias>> aliases;  // base id -> aliases leading to it
  Large aliasOffset = 0;                            // added to every alias id
  std::map<Large, std::pair<Large, Large>> runs;    // record -> run of its display string
  std::map<Large, std::string> display;             // record -> display string
  bool basic = false;
  bool inIndex = false;
  std::string method = "EDIT";
  Large numIds = 100;
  int numEntries = -1;
  mutable int recordFetches = 0;
  // What fs_resolve or fs_resolve_apart was given.
  mutable int resolveFrom = -1, resolveTo = -1, resolveAmortized = -1;
  mutable const DastFlexCache* resolveCache = nullptr;
  mutable const DastFlexHits* resolveHits = nullptr;

  Large get_all_base_ids() const override { return numIds; }
  const char* get_method_name() const override { return method.c_str(); }
  const char* get_name() const override { return "FAKE"; }
  bool is_basic() const override { return basic; }
  bool has_in_index_storage() const override { return inIndex; }
  bool has_global_aliases() const override { return !basic && !aliases.empty(); }
  TeraAliasList get_global_aliases(Large base_id, Large* offset) const override {
    *offset = aliasOffset;
    auto it = aliases.find(base_id);
    if (it == aliases.end()) return TeraAliasList();
    return TeraAliasList(it->second.data(), (int)it->second.size());
  }
  VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable, int num_usable,
                    Large*, Large*, int) const override {
    *base_ids = nullptr;
    auto it = recordIds.find(record_id);
    if (it == recordIds.end()) return 0;
    const std::vector<Large>& v = it->second;
    Large* out = (int)v.size() <= num_usable ? usable : (Large*)at->alloc(sizeof(Large) * v.size());
    std::copy(v.begin(), v.end(), out);
    *base_ids = out;
    return (VInt)v.size();
  }
  const char* get_string_by_baseid(Large base_id, ZodAttach* at) const override {
    auto it = strings.find(base_id);
    return it == strings.end() ? nullptr : at->attach(it->second.c_str());
  }
  const char* get_string_by_recordid(Large record_id, Large* from, Large* to, ZodAttach* at,
                                     AliasDisplay) const override {
    ++recordFetches;
    auto r = runs.find(record_id);
    if (r != runs.end() && from != nullptr && to != nullptr) {
      *from = r->second.first;
      *to = r->second.second;
    }
    auto d = display.find(record_id);
    return d == display.end() ? nullptr : at->attach(d->second.c_str());
  }
  int get_num_entries(DastInfoListCache*) const override { return numEntries; }
  TeraQuery* eval(const char* query, DastOptions::Call, int, ZodReporter*) const override {
    if (query == nullptr) return nullptr;
    auto* q = new TableQuery();
    q->byString[query] = 255;
    return q;
  }
  int fs_resolve(TeraResult**, DastFlexCache* cache, int from, int to,
                 int amortized) const override {
    resolveCache = cache;
    return resolved(from, to, amortized);
  }
  int fs_resolve_apart(TeraResult**, DastFlexHits* hits, int from, int to,
                       int amortized) const override {
    resolveHits = hits;
    return resolved(from, to, amortized);
  }
  int resolved(int from, int to, int amortized) const {
    resolveFrom = from;
    resolveTo = to;
    resolveAmortized = amortized;
    return 0;
  }
};

// A one-edge graph whose result has the given best frequent and next value.
TeraScanGraph* graph_of(int best_frequent, int next_value) {
  TeraResult* r = new TeraResult("q", 0, 100, 255, nullptr);
  r->set_best_frequent(best_frequent);
  r->set_next_value(next_value);
  return new TeraScanGraph(r, "q", 0);
}

// Restores the pessimism of a base field id after a test.
struct PessimismGuard {
  int id;
  ~PessimismGuard() { DareField::set_field_pessimism(id, 0); }
};

// Sets a trace switch for a scope.
struct TraceGuard {
  const char* name;
  explicit TraceGuard(const char* n) : name(n) { ZodTracer::set(name, 1); }
  ~TraceGuard() { ZodTracer::set(name, 0); }
};

// A field over a fake base field with a table query attached.
struct FakeSetup {
  FakeField bfield;
  DareSessionFieldConfig config{"F", 0, 2, -1};
  DareField field{2, &bfield, &config, 10};
  TableQuery* query = new TableQuery();  // held by the field

  FakeSetup() {
    field.set_eval_query(query);
    field.update_rescale();
  }
};

// ---------------------------------------------------------------- defaults and settings

TEST(DareField, NewFieldHasTheDocumentedDefaults) {
  DareSessionFieldConfig config("NAME", 3, 1, -1);
  DareField f(1, nullptr, &config, 50);
  EXPECT_EQ(f.update_rescale(), 0);
  struct Case {
    const char* what;
    int got;
    int want;
  } cases[] = {
      {"weight", f.get_weight(), 100},
      {"logic id", f.get_logic_id(), -1},
      {"base value", f.get_base_value(), -1},
      {"raw base", f.get_raw_base(), -1},
      {"threshold", f.get_rescale_threshold(), 190},
      {"penalty", f.get_rescale_penalty(), 0},
      {"shape", f.get_rescale_type(), TeraRescaleConfig::IDENTITY},
      {"empty conf", f.get_empty_conf(), 0},
      {"empty qual", f.get_empty_qual(), 0},
      {"inhibit", f.get_inhibit_eval(), 0},
      {"reeval count", f.get_reeval_count(), 0},
      {"cache misses", f.get_cache_misses(), 0},
      {"num records", f.get_num_records(), 50},
      {"array id", f.get_array_id(), 3},
      {"identity table", f.reshape(77), 77},
      {"display", f.get_display(), DastOptions::ALL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_STREQ(f.get_shape_name(), "IDENTITY");
  EXPECT_STREQ(f.get_session_name(), "NAME");
  EXPECT_EQ(f.get_qual_cache(), nullptr);
  EXPECT_EQ(f.get_flex_cache(), nullptr);
  EXPECT_EQ(f.get_eval_query(), nullptr);
}

TEST(DareField, ShapeSettingsTakeEffectAtTheNextTable) {
  DareField f(0, nullptr, nullptr, 1);
  ASSERT_EQ(f.update_rescale(), 0);
  EXPECT_EQ(f.set_shape_name("optional"), 0);
  EXPECT_EQ(f.set_shape_name("NO_SUCH_SHAPE"), -1);
  f.set_reshape_threhold(150);
  f.set_reshape_penalty(5);
  EXPECT_EQ(f.reshape(10), 10);  // the old table until update_rescale
  ASSERT_EQ(f.update_rescale(), 0);
  EXPECT_STREQ(f.get_shape_name(), "OPTIONAL");
  EXPECT_EQ(f.reshape(10), 145);
  EXPECT_EQ(f.reshape(200), 195);
  // A custom shape without values cannot be built: reported, and scores
  // fall back to the plain quality instead of crashing.
  ASSERT_EQ(f.set_shape_name("CUSTOM"), 0);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(f.update_rescale(), -1);
  EXPECT_EQ(f.get_rescale(), nullptr);
  EXPECT_EQ(f.reshape(300), 255);
  EXPECT_TRUE(quiet.collect.has("rescaleShape = TeraRescale::create_rescale(&rescaleConfig)"));
}

TEST(DareField, SessionFieldConfigRefusesIdsOutsideTheMasks) {
  for (int id : {-1, 128, 1000})
    EXPECT_THROW(DareSessionFieldConfig("X", id, 0, -1), ZodException) << id;
  DareSessionFieldConfig ok("X", 127, -1, -1);
  EXPECT_EQ(ok.get_display(), DastOptions::ALL);  // no base field
  ok.aliasDisplay = DastOptions::FIRST;
  EXPECT_EQ(ok.get_display(), DastOptions::ALL);
  DareSessionFieldConfig with_base(nullptr, 0, 4, -1);
  with_base.aliasDisplay = DastOptions::FIRST;
  EXPECT_EQ(with_base.get_display(), DastOptions::FIRST);
  EXPECT_STREQ(with_base.fieldName, "");
}

// ---------------------------------------------------------------- pessimism and base values

TEST(DareField, PessimismOutsideItsRangesIsRefused) {
  PessimismGuard guard{3};
  struct Case {
    int id, percentage, want;
    const char* warning;
  } cases[] = {
      {3, 101, -1, "Pessimism 101 is not within valid range 0 <= pessimism <= 100"},
      {3, -1, -1, "Pessimism -1 is not within valid range 0 <= pessimism <= 100"},
      {64, 10, -1, "Field id 64 is not within valid range"},
      {-1, 10, -1, "Field id -1 is not within valid range"},
      {1 << 30, 10, -1, "Field id 1073741824 is not within valid range"},
      {3, 100, 0, nullptr},
      {3, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    zod_test::ScopedCollect events;
    EXPECT_EQ(DareField::set_field_pessimism(c.id, c.percentage), c.want)
        << c.id << " " << c.percentage;
    if (c.warning != nullptr) {
      EXPECT_TRUE(events.collect.has(c.warning)) << c.warning;
      EXPECT_EQ(events.collect.codes.at(0), "wQELT_0000");
    } else {
      EXPECT_TRUE(events.collect.texts.empty());
    }
  }
  EXPECT_EQ(DareField::get_field_pessimism(64), 0);
  EXPECT_EQ(DareField::get_field_pessimism(-5), 0);
}

TEST(DareField, PessimismLowersTheBaseValue) {
  PessimismGuard guard{3};
  TeraScanGraph* g = graph_of(0, 200);
  struct Case {
    int pessimism, want;
  } cases[] = {{20, 160}, {0, 200}, {100, 0}, {33, 134}};
  for (const Case& c : cases) {
    ASSERT_EQ(DareField::set_field_pessimism(3, c.pessimism), 0);
    DareField f(3, nullptr, nullptr, 1);
    ASSERT_EQ(f.update_rescale(), 0);
    f.set_field_graph(g);
    EXPECT_EQ(f.recalculate_base_val(190), 1);
    EXPECT_EQ(f.get_raw_base(), 200);
    EXPECT_EQ(f.get_base_value(), c.want) << c.pessimism;
  }
  // Another base field id is not touched by field 3's pessimism.
  ASSERT_EQ(DareField::set_field_pessimism(3, 50), 0);
  DareField other(4, nullptr, nullptr, 1);
  other.set_field_graph(g);
  other.recalculate_base_val(190);
  EXPECT_EQ(other.get_base_value(), 200);
  g->unref();
}

TEST(DareField, ComputeBaseValueTakesTheLargerOfShareAndNextValue) {
  struct Case {
    int bestFrequent, partial, next, want;
  } cases[] = {
      {200, 190, 120, 149},  // 190 * 200 / 255 = 149
      {200, 255, 120, 200}, {100, 190, 120, 120}, {0, 190, 120, 120},
      {0, 0, 0, 0},         {255, 0, 30, 30},
  };
  for (const Case& c : cases) {
    TeraScanGraph* g = graph_of(c.bestFrequent, c.next);
    EXPECT_EQ(DareField::compute_base_value(g, c.partial), c.want)
        << c.bestFrequent << " " << c.partial << " " << c.next;
    g->unref();
  }
  // The lowest next value over several edges counts; the best frequent
  // over all of them.
  TeraScanGraph* g = new TeraScanGraph(0, "a b", 128, 10, 255, 0);
  ASSERT_EQ(g->init(3), 3);
  TeraScanGraph::Edge* e1 = g->create_edge(0, 1, "a", TeraScanGraph::NO_ORIGIN, 0, 0);
  TeraScanGraph::Edge* e2 = g->create_edge(1, 2, "b", TeraScanGraph::NO_ORIGIN, 0, 0);
  ASSERT_NE(e1, nullptr);
  ASSERT_NE(e2, nullptr);
  e1->get_result()->set_next_value(180);
  e1->get_result()->set_best_frequent(100);
  e2->get_result()->set_next_value(140);
  e2->get_result()->set_best_frequent(210);
  EXPECT_EQ(DareField::compute_base_value(g, 255), 210);
  EXPECT_EQ(DareField::compute_base_value(g, 100), 140);  // 100 * 210 / 255 = 82
  g->unref();
  EXPECT_EQ(DareField::compute_base_value(nullptr, 190), 0);
  // A graph without nodes gives nothing.
  TeraScanGraph empty(0, "", 128, 10, 255, 0);
  EXPECT_EQ(DareField::compute_base_value(&empty, 190), 0);
}

TEST(DareField, BaseValueFollowsModeTableAndGraph) {
  TeraScanGraph* g = graph_of(0, 200);
  TeraScanGraph* frequent = graph_of(100, 50);  // 190 * 100 / 255 = 74
  struct Case {
    const char* what;
    DareSessionFieldConfig::ReevalMode mode;
    const char* shape;
    TeraScanGraph* graph;
    int raw, base;
  } cases[] = {
      {"on demand, identity", DareSessionFieldConfig::ON_DEMAND, "IDENTITY", g, 200, 200},
      {"primary only gets table[0]", DareSessionFieldConfig::PRIMARY_ONLY, "OPTIONAL", g, 0, 190},
      {"primary only, identity", DareSessionFieldConfig::PRIMARY_ONLY, "IDENTITY", g, 0, 0},
      {"filtered entry stays negative", DareSessionFieldConfig::ON_DEMAND, "FILTER",
       graph_of(0, 100), 100, TeraRescale::FILTERED},
      {"filtered entry with a frequent candidate", DareSessionFieldConfig::ON_DEMAND, "FILTER",
       frequent, 74, 0},
      {"no graph", DareSessionFieldConfig::ON_DEMAND, "OPTIONAL", nullptr, 0, 0},
  };
  std::vector<TeraScanGraph*> owned = {g, frequent, cases[3].graph};
  for (const Case& c : cases) {
    DareSessionFieldConfig config("F", 0, 0, -1);
    config.reevalMode = c.mode;
    DareField f(0, nullptr, &config, 1);
    ASSERT_EQ(f.set_shape_name(c.shape), 0);
    ASSERT_EQ(f.update_rescale(), 0);
    f.set_field_graph(c.graph);
    EXPECT_EQ(f.recalculate_base_val(190), 1);
    EXPECT_EQ(f.get_raw_base(), c.raw) << c.what;
    EXPECT_EQ(f.get_base_value(), c.base) << c.what;
  }
  for (TeraScanGraph* o : owned) o->unref();
}

// ---------------------------------------------------------------- evaluation query

TEST(DareField, EvalQueryComesFromTheCallerOrTheGraph) {
  DareField f(0, nullptr, nullptr, 1);
  EXPECT_EQ(f.set_eval_query(nullptr), -1);  // neither query nor graph
  TeraScanGraph* g = graph_of(0, 100);
  f.set_field_graph(g);
  EXPECT_EQ(f.set_eval_query(nullptr), 0);
  EXPECT_NE(f.get_eval_query(), nullptr);
  f.clean();
  EXPECT_EQ(f.get_eval_query(), nullptr);
  TableQuery* q = new TableQuery();
  q->ref();  // the test keeps one share
  EXPECT_EQ(f.set_eval_query(q), 0);
  EXPECT_EQ(q->refCount, 1);
  f.clean();
  EXPECT_EQ(q->refCount, 0);  // the field gave its share back
  q->unref();
  g->unref();
}

// ---------------------------------------------------------------- qualities of base ids

TEST(DareField, InternalReevaluationComparesByIdThenByStringAndCaches) {
  FakeSetup s;
  s.bfield.strings = {{5, "alpha"}, {6, ""}};
  s.query->byString = {{"alpha", 230}};
  // Comparison by id unsupported: the string is compared.
  EXPECT_EQ(s.field.reevaluate_internal(5), 230);
  EXPECT_EQ(s.query->idCalls, 1);
  EXPECT_EQ(s.query->stringCalls, 1);
  EXPECT_EQ(s.field.get_qual_cache()->lookup(5), 230);
  EXPECT_EQ(s.field.get_qual_cache()->lookup_orig_qual(5), 230);
  // Empty or absent strings give the negative answer.
  EXPECT_EQ(s.field.reevaluate_internal(6), TeraQuery::NOT_SUPPORTED);
  EXPECT_EQ(s.field.reevaluate_internal(7), TeraQuery::NOT_SUPPORTED);
  EXPECT_EQ(s.field.get_cache_misses(), 3);
  // A query comparing ids is not asked for strings.
  s.query->byId = {{8, 99}};
  EXPECT_EQ(s.field.reevaluate_internal(8), 99);
  EXPECT_EQ(s.query->stringCalls, 1);
  // Cached qualities are not computed again.
  EXPECT_EQ(s.field.reevaluate_entry(5, false), 230);
  EXPECT_EQ(s.field.get_cache_misses(), 4);
  // Without a query there is nothing to compare.
  DareField bare(0, &s.bfield, nullptr, 1);
  EXPECT_EQ(bare.reevaluate_internal(5), -1);
}

TEST(DareField, WordsMethodWarnsUnlessSwitchedOff) {
  FakeSetup s;
  s.bfield.method = "WORDS";
  s.bfield.strings = {{5, "alpha"}};
  {
    zod_test::ScopedCollect events;
    s.field.reevaluate_internal(5);
    EXPECT_TRUE(
        events.collect.has("A words method is used with secondary reevaluation on field FAKE."));
    EXPECT_TRUE(events.collect.has("DISABLE_WORDS_SECONDARY_WARNING"));
  }
  {
    TraceGuard off("DISABLE_WORDS_SECONDARY_WARNING");
    zod_test::ScopedCollect events;
    s.field.reevaluate_internal(5);
    EXPECT_TRUE(events.collect.texts.empty());
  }
}

TEST(DareField, EmptyValuesOfABasicFieldTakeTheEmptyQuality) {
  FakeSetup s;
  s.bfield.basic = true;
  s.bfield.strings = {{9, ""}, {10, "x"}};
  s.field.set_empty_qual(180);
  s.field.create_qual_cache();
  EXPECT_EQ(s.field.lookup_basic_empty(9), -1);  // base id 0 not cached yet
  EXPECT_EQ(s.field.insert_empty(), 0);
  EXPECT_EQ(s.field.get_qual_cache()->lookup(0), 180);
  struct Case {
    Large id;
    bool inIndex;
    int want;
  } cases[] = {{9, false, 180}, {10, false, -1}, {11, false, -1}, {11, true, 180}};
  for (const Case& c : cases) {
    s.bfield.inIndex = c.inIndex;
    EXPECT_EQ(s.field.lookup_basic_empty(c.id), c.want) << c.id;
  }
  EXPECT_EQ(s.field.get_qual_cache()->lookup(9), 180);
  // Not basic, or no empty quality: never.
  s.bfield.basic = false;
  EXPECT_EQ(s.field.lookup_basic_empty(12), -1);
  s.bfield.basic = true;
  s.field.set_empty_qual(0);
  EXPECT_EQ(s.field.lookup_basic_empty(12), -1);
}

TEST(DareField, GlobalAliasesRaiseAndExcludingAliasesCap) {
  struct Case {
    const char* what;
    std::vector<TeraAlias> aliases;
    int want;
  } cases[] = {
      {"alias 250 with penalty 10", {{7, 10}}, 240},
      {"excluding alias caps at 510 - 275", {{7, 10}, {8, -20}}, 235},
      {"excluding alias alone", {{8, -20}}, -1},
      {"best of two aliases", {{7, 10}, {9, 0}}, 240},
      {"unknown alias neither raises nor caps", {{7, 10}, {11, -20}}, 240},
  };
  for (const Case& c : cases) {
    FakeSetup s;
    s.bfield.strings = {{7, "seven"}, {8, "eight"}, {9, "nine"}};
    s.query->byString = {{"seven", 250}, {"eight", 255}, {"nine", 120}};
    s.bfield.aliases[5] = c.aliases;
    EXPECT_EQ(s.field.reevaluate_aliases(5, 1), c.want) << c.what;
    if (c.want >= 0) {
      EXPECT_EQ(s.field.get_qual_cache()->lookup(5), c.want) << c.what;
      EXPECT_EQ(s.field.get_qual_cache()->lookup_orig_qual(5), 0) << c.what;
    }
  }
  // Without evaluation only cached alias qualities count.
  FakeSetup s;
  s.bfield.strings = {{7, "seven"}};
  s.query->byString = {{"seven", 250}};
  s.bfield.aliases[5] = {{7, 10}};
  EXPECT_EQ(s.field.reevaluate_aliases(5, 0), -1);
  EXPECT_EQ(s.field.reevaluate_aliases(6, 1), -1);  // no aliases
}

// A field that numbers its aliases apart (the union of a main and an
// incremental field) answers an offset: alias 2 with offset 5 is base id 7.
TEST(DareField, GlobalAliasIdsTakeTheFieldsOffset) {
  FakeSetup s;
  s.bfield.strings = {{2, "two"}, {7, "seven"}};
  s.query->byString = {{"two", 90}, {"seven", 250}};
  s.bfield.aliases[5] = {{2, 10}};
  s.bfield.aliasOffset = 5;
  EXPECT_EQ(s.field.reevaluate_aliases(5, 1), 240);
  EXPECT_EQ(s.field.get_qual_cache()->lookup_orig_qual(7), 250);
  EXPECT_LT(s.field.get_qual_cache()->lookup_orig_qual(2), 0);
}

TEST(DareField, EntryQualityIsTheBetterOfOwnAndAliasQuality) {
  FakeSetup s;
  s.bfield.strings = {{5, "five"}, {7, "seven"}};
  s.query->byString = {{"five", 100}, {"seven", 250}};
  s.bfield.aliases[5] = {{7, 10}};
  EXPECT_EQ(s.field.reevaluate_entry(5, true), -1);  // nothing cached, nothing computed
  EXPECT_EQ(s.field.reevaluate_entry(5, false), 240);
  EXPECT_EQ(s.field.reevaluate_entry(5, true), 240);  // now from the cache
  DareField no_base(0, nullptr, nullptr, 1);
  EXPECT_EQ(no_base.reevaluate_entry(5, false), -1);
}

TEST(DareField, GetQualityHonoursItsSwitches) {
  FakeSetup s;
  s.bfield.strings = {{5, "five"}, {7, "seven"}};
  s.query->byString = {{"five", 100}, {"seven", 250}};
  s.bfield.aliases[5] = {{7, 10}};
  {
    TraceGuard off("RESULT_DISABLE_REEVALUATE_QUALITY");
    EXPECT_EQ(s.field.get_quality(5, 1, 0), -1);  // eval counts as 0, alias 7 unknown
    EXPECT_EQ(s.query->stringCalls, 0);
  }
  {
    TraceGuard off("RESULT_DISABLE_GLOBAL_ALIAS_QUALITY");
    EXPECT_EQ(s.field.get_quality(5, 1, 0), 100);
  }
  EXPECT_EQ(s.field.get_quality(5, 1, 1), 100);  // aliases not asked
  EXPECT_EQ(s.field.get_quality(5, 1, 0), 100);  // cached: returned at once
  FakeSetup t;
  t.bfield.strings = {{5, "five"}, {7, "seven"}};
  t.query->byString = {{"five", 100}, {"seven", 250}};
  t.bfield.aliases[5] = {{7, 10}};
  EXPECT_EQ(t.field.get_quality(5, 1, 0), 240);
  // Neither cache nor base field.
  DareField bare(0, nullptr, nullptr, 1);
  EXPECT_EQ(bare.get_quality(5, 1, 0), -1);
}

// ---------------------------------------------------------------- slot values of records

TEST(DareField, RecordSlotValuesFollowTheEmptyRules) {
  struct Case {
    const char* what;
    std::vector<Large> ids;  // record 1's base ids; absent when empty and `none`
    bool emptyQuery;
    int emptyQual;
    int want;  // before the weight
  } cases[] = {
      {"best value scores its table entry", {5, 6}, false, 0, 195},
      {"no values: empty score", {}, false, 200, 195},
      {"no values, negative empty quality", {}, false, -5, DareField::FILTER_MISS},
      {"no values, no empty quality", {}, false, 0, 0},
      {"empty value first", {0}, false, 200, 195},
      {"values of quality 0 score table[0]", {6}, false, 200, 145},
      {"unknown values score table[0]", {7}, false, 200, 145},
      {"empty query, empty record", {}, true, 0, 250},
      {"empty query, base id 0", {0, 5}, true, 0, 250},
      {"empty query, empty string", {9, 5}, true, 0, 250},
      {"empty query, missing string", {7}, true, 0, 250},
      {"empty query, a value", {6}, true, 0, 145},
  };
  for (const Case& c : cases) {
    FakeSetup s;
    ASSERT_EQ(s.field.set_shape_name("OPTIONAL"), 0);
    s.field.set_reshape_threhold(150);
    s.field.set_reshape_penalty(5);
    ASSERT_EQ(s.field.update_rescale(), 0);
    s.field.set_weight(7);
    s.field.set_empty_qual(c.emptyQual);
    s.bfield.strings = {{5, "five"}, {6, "six"}, {9, ""}};
    // An empty query matches nothing.
    if (!c.emptyQuery) s.query->byString = {{"five", 200}};
    s.query->empty = c.emptyQuery;
    if (!c.ids.empty()) s.bfield.recordIds[1] = c.ids;
    EXPECT_EQ(s.field.reevaluate(1, false), c.want * 7) << c.what;
  }
}

TEST(DareField, RecordsWithManyValuesAndCountsOfReevaluations) {
  FakeSetup s;
  std::vector<Large> ids;
  for (Large i = 1; i <= 300; ++i) {
    ids.push_back(i);
    s.bfield.strings[i] = "v" + std::to_string(i);
  }
  s.bfield.numIds = 400;
  s.query->byString = {{"v299", 210}};
  s.bfield.recordIds[4] = ids;  // more than the stack buffer holds
  EXPECT_EQ(s.field.reevaluate(4, false), 210 * 100);
  EXPECT_EQ(s.field.get_reeval_count(), 300);
  EXPECT_EQ(s.field.get_cache_misses(), 300);
  EXPECT_EQ(s.field.reevaluate(4, true), 210 * 100);
  EXPECT_EQ(s.field.get_cache_misses(), 300);
  s.field.clean();
  EXPECT_EQ(s.field.get_reeval_count(), 0);
  EXPECT_EQ(s.field.get_cache_misses(), 0);
  EXPECT_EQ(s.field.get_base_value(), -1);
  EXPECT_NE(s.field.get_qual_cache(), nullptr);  // the cache stays
}

// ---------------------------------------------------------------- display strings

TEST(DareField, StringCacheFetchesOncePerRunAndMode) {
  FakeSetup s;
  for (Large r = 10; r < 20; ++r) {
    s.bfield.runs[r] = {10, 20};
    s.bfield.display[r] = "run";
  }
  s.bfield.display[25] = "single";  // a field that reports no run
  struct Step {
    Large record;
    DastOptions::AliasDisplay display;
    Large end;
    int fetches;
    const char* string;
  } steps[] = {
      {12, DastOptions::ALL, 20, 1, "run"},      {15, DastOptions::ALL, 20, 1, "run"},
      {19, DastOptions::ALL, 20, 1, "run"},      {15, DastOptions::FIRST, 20, 2, "run"},
      {25, DastOptions::FIRST, 26, 3, "single"}, {25, DastOptions::FIRST, 26, 3, "single"},
      {10, DastOptions::FIRST, 20, 4, "run"},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(s.field.update_string_cache(st.record, st.display), st.end) << st.record;
    EXPECT_EQ(s.bfield.recordFetches, st.fetches) << st.record;
    EXPECT_STREQ(s.field.get_cached_string(), st.string);
    EXPECT_EQ(s.field.get_cache_end(), st.end);
  }
  s.field.clean();
  EXPECT_EQ(s.field.get_cached_string(), nullptr);
  EXPECT_EQ(s.field.get_cache_end(), 0u);
  DareField bare(0, nullptr, nullptr, 1);
  EXPECT_EQ(bare.update_string_cache(7, DastOptions::ALL), 8u);
}

TEST(DareField, EntryStringWithBestQualityAndAlias) {
  FakeSetup s;
  s.bfield.recordIds[3] = {5, 6, 7};
  s.bfield.display[3] = "five|six|seven";
  s.field.create_qual_cache();
  s.field.get_qual_cache()->insert(6, 200, 200);
  s.field.get_qual_cache()->insert(7, 200, 200);
  ZodAttach at;
  int qual = -7, alias = -7;
  EXPECT_STREQ(s.field.get_entry(3, &at, &qual, &alias), "five|six|seven");
  EXPECT_EQ(qual, 200);
  EXPECT_EQ(alias, 1);
  s.bfield.recordIds[4] = {5};
  s.bfield.display[4] = "five";
  EXPECT_STREQ(s.field.get_entry(4, &at, &qual, &alias), "five");
  EXPECT_EQ(qual, 0);
  EXPECT_EQ(alias, -1);
  DareField bare(0, nullptr, nullptr, 1);
  EXPECT_STREQ(bare.get_entry(4, &at, &qual, &alias), "");
  EXPECT_EQ(qual, 0);
}

TEST(DareField, ControlEntryNamesTheCandidateCarryingTheRecord) {
  TeraResult* r = new TeraResult("q", 0, 100, 255, nullptr);
  static const Large ids_blank[] = {3, 4};
  static const Large ids_undef[] = {8};
  r->add(200, new TeraCand(2, ids_blank, ""));
  r->add(190, new TeraCand(1, ids_undef, nullptr));
  r->add(180, new TeraCand((Large)5, "Bristol"));
  r->add(170, TeraCand::create_frequent_cand("often"));
  TeraScanGraph* g = new TeraScanGraph(r, "q", 0);
  DareField f(0, nullptr, nullptr, 1);
  f.set_field_graph(g);
  ZodAttach at;
  struct Case {
    Large record;
    const char* want;
  } cases[] = {{4, "-BLANK-"}, {3, "-BLANK-"}, {8, "%%%UNDEF%%%"}, {5, "Bristol"}, {6, nullptr}};
  for (const Case& c : cases) {
    const char* got = f.get_control_entry(c.record, &at);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr) << c.record;
    else
      EXPECT_STREQ(got, c.want) << c.record;
  }
  f.set_field_graph(nullptr);
  EXPECT_EQ(f.get_control_entry(4, &at), nullptr);
  g->unref();
}

// ---------------------------------------------------------------- context sizes

TEST(DareField, EntriesOfAContext) {
  FakeSetup s;
  s.bfield.numEntries = 42;
  EXPECT_EQ(s.field.get_num_entries(nullptr), 42);
  s.bfield.numEntries = -3;
  EXPECT_EQ(s.field.get_num_entries(nullptr), -1);
  DastBaseRecall* none = nullptr;
  EXPECT_EQ(s.field.update_num_records(none, nullptr), 10);  // unchanged
  DareField bare(0, nullptr, nullptr, 11);
  EXPECT_EQ(bare.get_num_entries(nullptr), 10);
  DastInfoList list;
  Large pair[2] = {1, 5};
  ASSERT_GE(list.init_from_to(2, pair), 0);
  DastInfoListCache ctx(&list);
  EXPECT_EQ(bare.get_num_entries(&ctx), list.get_size());
  EXPECT_EQ(bare.update_num_records(nullptr, &ctx), list.get_size());
}

// ---------------------------------------------------------------- copies, clones and caches

TEST(DareField, CopyKeepsSettingsAndItsOwnCustomTable) {
  auto orig = std::make_unique<DareField>(2, nullptr, nullptr, 9);
  std::string values;
  for (int i = 0; i < 256; ++i) values += std::to_string(255 - i) + ";";
  ASSERT_EQ(orig->set_custom_shape(values.c_str()), 0);
  ASSERT_EQ(orig->set_shape_name("CUSTOM"), 0);
  orig->set_weight(3);
  orig->set_logic_id(4);
  orig->set_base_value(77);
  orig->set_empty_qual(12);
  orig->set_inhibit_eval(1);
  orig->create_qual_cache();
  DareField copy(orig.get());
  orig.reset();                   // the copy's table must not depend on the original
  zod_test::ScopedCollect quiet;  // the table falls: a monotonicity warning
  ASSERT_EQ(copy.update_rescale(), 0);
  EXPECT_EQ(copy.reshape(0), 255);
  EXPECT_EQ(copy.reshape(255), 0);
  EXPECT_EQ(copy.get_weight(), 3);
  EXPECT_EQ(copy.get_logic_id(), 4);
  EXPECT_EQ(copy.get_base_value(), 77);
  EXPECT_EQ(copy.get_empty_qual(), 12);
  EXPECT_EQ(copy.get_inhibit_eval(), 1);
  EXPECT_EQ(copy.get_num_records(), 9);
  EXPECT_EQ(copy.get_qual_cache(), nullptr);
  EXPECT_EQ(copy.get_field_graph(), nullptr);
}

TEST(DareField, CloneAndMergeEvalShareWhatTheyShould) {
  FakeSetup s;
  s.bfield.strings = {{5, "five"}, {6, "six"}};
  s.query->byString = {{"five", 200}, {"six", 150}};
  s.bfield.recordIds = {{1, {5}}, {2, {6}}};
  TeraScanGraph* g = graph_of(0, 100);
  s.field.set_field_graph(g);
  ASSERT_EQ(s.field.create_flex_cache(), 0);
  s.field.flex_cache_insert(5, 180, 0, 1);
  EXPECT_EQ(s.field.reevaluate(1, false), 200 * 100);
  DareField* c = s.field.clone();
  EXPECT_EQ(c->get_field_graph(), g);
  // The clone reads the original's query and table, holding no reference.
  EXPECT_EQ(c->get_eval_query(), s.query);
  EXPECT_EQ(s.query->refCount, 0);
  ASSERT_NE(c->get_rescale(), nullptr);
  EXPECT_EQ(c->get_rescale(), s.field.get_rescale());
  const int rescaled = s.field.get_rescale()->rescale(170);
  EXPECT_NE(c->get_qual_cache(), s.field.get_qual_cache());
  EXPECT_EQ(c->get_qual_cache()->lookup(5), 200);
  EXPECT_EQ(c->get_flex_cache(), s.field.get_flex_cache());
  EXPECT_EQ(s.field.get_flex_cache()->refCount, 2);
  // The clone works on its own cache.
  EXPECT_EQ(c->reevaluate(2, false), 150 * 100);
  EXPECT_EQ(s.field.get_qual_cache()->lookup(6), -1);
  const CacheEntry* before = s.field.get_flex_cache()->get_list(5);
  EXPECT_EQ(s.field.merge_eval(c), 0);
  EXPECT_EQ(s.field.get_qual_cache()->lookup(6), 150);
  EXPECT_EQ(s.field.get_reeval_count(), 2);
  EXPECT_EQ(s.field.get_cache_misses(), 2);
  // Merging the shared flexform cache into itself changes nothing.
  EXPECT_EQ(s.field.get_flex_cache()->get_list(5), before);
  EXPECT_EQ(before->next, nullptr);
  delete c;
  // Its end leaves the original's table and query to the original.
  EXPECT_EQ(s.field.get_rescale()->rescale(170), rescaled);
  EXPECT_EQ(s.field.get_eval_query(), s.query);
  EXPECT_EQ(s.query->refCount, 0);
  EXPECT_EQ(s.field.get_flex_cache()->refCount, 1);
  // A field without a cache takes a copy of the other's.
  DareField empty(2, &s.bfield, nullptr, 1);
  EXPECT_EQ(empty.merge_eval(&s.field), 0);
  ASSERT_NE(empty.get_qual_cache(), nullptr);
  EXPECT_EQ(empty.get_qual_cache()->lookup(5), 200);
  EXPECT_EQ(empty.merge_eval(nullptr), 0);
  EXPECT_EQ(empty.merge_eval(&empty), 0);
  g->unref();
}

TEST(DareField, MergeEvalOfDifferentCachesMergesOrReports) {
  FakeSetup a, b;
  ASSERT_EQ(a.field.create_flex_cache(), 0);
  ASSERT_EQ(b.field.create_flex_cache(), 0);
  a.field.flex_cache_insert(5, 100, 0, 1);
  b.field.flex_cache_insert(5, 200, 0, 1);
  b.field.flex_cache_insert(6, 120, 1, 1);
  EXPECT_EQ(a.field.merge_eval(&b.field), 0);
  EXPECT_EQ(a.field.get_flex_cache()->lookup(5, nullptr, 0), 200);
  EXPECT_EQ(a.field.get_flex_cache()->lookup(6, nullptr, 0), 120);
  // Quality caches of different kinds cannot merge.
  a.field.create_qual_cache();  // flat, 100 ids
  b.bfield.numIds = DastQualityCache::TREE_SIZE;
  b.field.create_qual_cache();  // tree
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(a.field.merge_eval(&b.field), -1);
  EXPECT_TRUE(quiet.collect.has("qualCache->merge(other->qualCache)"));
}

// A clone reads its original's query without a reference: its cleaning
// leaves the query to the original, and a query set on the clone is the
// clone's own, which its end gives back.
TEST(DareField, CloneLeavesTheOriginalsQueryToTheOriginal) {
  FakeSetup s;
  s.bfield.strings = {{5, "five"}};
  s.bfield.recordIds = {{1, {5}}};
  s.query->byString = {{"five", 200}};
  DareField* c = s.field.clone(false);
  c->clean();
  EXPECT_EQ(c->get_eval_query(), nullptr);
  EXPECT_EQ(s.query->refCount, 0);
  EXPECT_EQ(s.field.reevaluate(1, false), 200 * 100);
  struct Counted : TableQuery {
    bool* gone;
    explicit Counted(bool* g) : gone(g) {}
    ~Counted() override { *gone = true; }
  };
  bool gone = false;
  auto* own = new Counted(&gone);
  own->byString = {{"five", 120}};
  ASSERT_EQ(c->set_eval_query(own), 0);
  EXPECT_EQ(c->reevaluate(1, false), 120 * 100);
  delete c;
  EXPECT_TRUE(gone);
  // Straight over the original's: the clone then holds the new one.
  DareField* d = s.field.clone(false);
  bool other_gone = false;
  ASSERT_EQ(d->set_eval_query(new Counted(&other_gone)), 0);
  EXPECT_EQ(s.query->refCount, 0);
  delete d;
  EXPECT_TRUE(other_gone);
  EXPECT_EQ(s.field.get_eval_query(), s.query);
  EXPECT_EQ(s.field.reevaluate(1, false), 200 * 100);
}

TEST(DareField, CleanCacheDropsOnlyTheFieldsReferences) {
  FakeSetup s;
  ASSERT_EQ(s.field.create_flex_cache(), 0);
  s.field.create_qual_cache();
  DastFlexCache* held = s.field.get_flex_cache()->reference();
  EXPECT_EQ(held->refCount, 2);
  EXPECT_EQ(s.field.clean_cache(), 0);
  EXPECT_EQ(s.field.get_flex_cache(), nullptr);
  EXPECT_EQ(s.field.get_qual_cache(), nullptr);
  EXPECT_EQ(held->refCount, 1);
  EXPECT_EQ(held->destroy(), 0);
  // A second flexform cache replaces the first without leaking it.
  ASSERT_EQ(s.field.create_flex_cache(), 0);
  ASSERT_EQ(s.field.create_flex_cache(), 0);
  EXPECT_EQ(s.field.get_flex_cache()->refCount, 1);
}

// ---------------------------------------------------------------- flexform cache

TEST(DareField, FlexformCacheOperations) {
  FakeSetup s;
  s.bfield.strings = {{5, "five"}};
  EXPECT_EQ(s.field.add_range_query(1, 3, 200, 0), -1);  // no cache yet
  EXPECT_EQ(s.field.flex_cache_insert(5, 200, 0, 1), -1);
  ASSERT_EQ(s.field.create_flex_cache(), 0);
  DastFlexCache* cache = s.field.get_flex_cache();
  EXPECT_EQ(cache->test_max_entry_idx(), 100u);
  EXPECT_EQ(s.field.flex_cache_insert(5, 200, 0, 2), 1);
  EXPECT_EQ(s.field.add_range_query(10, 20, 150, 3), 0);
  ASSERT_NE(cache->rangeList, nullptr);
  EXPECT_EQ(cache->rangeList->fromBid, 10u);
  EXPECT_EQ(cache->rangeList->queryPos, 3);
  // A query over a part of the text: the cache keeps its own copy of the
  // text and gets a string fetcher over the base field.
  std::string text = "five";
  EXPECT_EQ(s.field.cache_query(1, 2, text.c_str(), 20, DastOptions::APPROX, nullptr), 0);
  ASSERT_NE(cache->queryList, nullptr);
  EXPECT_NE(cache->queryList->detectorQuery, text.c_str());
  EXPECT_STREQ(cache->queryList->detectorQuery, "five");
  EXPECT_EQ(cache->queryList->detectorPenalty, 20);
  EXPECT_EQ(cache->queryList->hitPos, 1);
  EXPECT_EQ(cache->queryList->hitLen, 2);
  CacheStrFetcher* fetcher = cache->get_str_fetcher();
  ASSERT_NE(dynamic_cast<StrFetcher*>(fetcher), nullptr);
  ZodAttach at;
  EXPECT_STREQ(cache->get_string(5, &at), "five");
  EXPECT_EQ(cache->get_string(6, &at), nullptr);
  EXPECT_EQ(s.field.cache_query(0, 1, "x", 0, DastOptions::APPROX, nullptr), 0);
  EXPECT_EQ(cache->get_str_fetcher(), fetcher);  // installed once
  // A dynamic cache's hits move into the flexform cache.
  DastDynFlexCache dyn(100, 3);
  dyn.insert(7, 190, 2, 1);
  EXPECT_EQ(s.field.merge_back_dyn_cache(&dyn), 0);
  EXPECT_EQ(cache->lookup(7, nullptr, 0), 190);
  EXPECT_EQ(s.field.merge_back_dyn_cache(nullptr), -1);
}

TEST(DareField, FlexformResolveHandsTheEdgeResultToTheBaseField) {
  FakeSetup s;
  ASSERT_EQ(s.field.create_flex_cache(), 0);
  TeraScanGraph g(0, "a b c", 128, 10, 255, 0);
  ASSERT_EQ(g.init(4), 4);
  TeraScanGraph::Edge* e =
      g.create_edge(1, 3, "b c", TeraScanGraph::NO_ORIGIN, TeraScanGraph::AMORTIZE_HITS, 0);
  ASSERT_NE(e, nullptr);
  TeraResult* r = e->get_result();
  EXPECT_EQ(s.field.flexform_resolve(e, 1), 0);
  EXPECT_EQ(e->get_result(), r);
  // The hits go through a list of their own into the field's cache.
  EXPECT_NE(s.bfield.resolveHits, nullptr);
  EXPECT_EQ(s.bfield.resolveFrom, 1);
  EXPECT_EQ(s.bfield.resolveTo, 3);
  EXPECT_NE(s.bfield.resolveAmortized, 0);
  // An edge without result has nothing to resolve.
  TeraResult* taken = e->detach_result();
  s.bfield.resolveFrom = -1;
  EXPECT_EQ(s.field.flexform_resolve(e, 1), 0);
  EXPECT_EQ(s.bfield.resolveFrom, -1);
  EXPECT_EQ(e->replace_result(taken), 0);
  EXPECT_EQ(s.field.flexform_resolve(nullptr, 0), -1);
}

// Where nothing is there (no base field, graph, query or cache) the field
// answers without crashing.
TEST(DareField, FieldWithoutBaseFieldGraphOrQueryStaysUsable) {
  zod_test::ScopedCollect quiet;
  DareField f(-1, nullptr, nullptr, 5);
  ASSERT_EQ(f.update_rescale(), 0);
  EXPECT_EQ(f.recalculate_base_val(190), 1);
  EXPECT_EQ(f.get_base_value(), 0);
  EXPECT_EQ(f.get_raw_base(), 0);
  EXPECT_EQ(f.reevaluate(3, false), 0);  // no values, no empty quality
  EXPECT_EQ(f.reevaluate_internal(3), -1);
  EXPECT_EQ(f.reevaluate_aliases(3, 1), -1);
  EXPECT_EQ(f.get_quality(3, 1, 0), -1);
  EXPECT_EQ(f.lookup_basic_empty(3), -1);
  EXPECT_EQ(f.cache_control_result(nullptr), -1);
  EXPECT_EQ(f.create_flex_cache(), -1);
  EXPECT_EQ(f.cache_query(0, 1, "x", 0, DastOptions::APPROX, nullptr), -1);
  EXPECT_EQ(f.merge_back_dyn_cache(nullptr), -1);
  EXPECT_EQ(f.get_display(), DastOptions::ALL);
  EXPECT_EQ(f.get_session_name(), nullptr);
  EXPECT_EQ(f.get_array_id(), -1);
  EXPECT_EQ(f.get_reeval_mode(), DareSessionFieldConfig::ON_DEMAND);
  EXPECT_EQ(f.create_qual_cache(), 1);
  EXPECT_TRUE(f.get_qual_cache()->test_is_tree());
  EXPECT_EQ(f.insert_empty(), 0);
  f.clean();
  EXPECT_EQ(f.clean_cache(), 0);
  DareField* c = f.clone();
  EXPECT_EQ(f.merge_eval(c), 0);
  delete c;
}

TEST(DareField, ControlResultQualitiesAreCached) {
  FakeSetup s;
  TeraResult r("q", 0, 100, 255, nullptr);
  static const Large ids[] = {4, 9};
  r.add(210, new TeraCand(2, ids, "x"));
  r.add(180, new TeraCand((Large)11, "y"));
  EXPECT_EQ(s.field.cache_control_result(&r), 0);
  EXPECT_EQ(s.field.get_quality(4, 0, 1), 210);
  EXPECT_EQ(s.field.get_quality(9, 0, 1), 210);
  EXPECT_EQ(s.field.get_quality(11, 0, 1), 180);
  EXPECT_EQ(s.query->stringCalls + s.query->idCalls, 0);
}

// ---------------------------------------------------------------- against a plain scorer

const char* const kFields[] = {"FIRST", "LAST", "CITY"};
const int kFieldIndex[] = {dast_test::FIRST, dast_test::LAST, dast_test::CITY};

// A base of generated person records with EDIT fields FIRST (with '|'
// aliases), LAST and CITY; record r holds lines[r - 1].
struct EditPersons {
  zod_test::TempDir dir;
  DastBase* base = nullptr;
  std::vector<std::string> lines;

  EditPersons(size_t n, uint64_t seed) {
    std::vector<std::string> rows;
    for (const std::string& l : dast_test::person_lines(n, seed)) {
      std::string row;
      for (int k = 0; k < 3; ++k) row += (k ? "\t" : "") + dast_test::field_of(l, kFieldIndex[k]);
      rows.push_back(row);
    }
    const std::string src = dir.file("people.txt"), copy = dir.file("copy.txt");
    EXPECT_TRUE(dast_test::write_lines_file(src, rows));
    base =
        new DastBase(3, kFields, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(base->assign(kFields[k], dast_test::kPersonBaseTypes[kFieldIndex[k]], 0, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                             ZodReporter::null(), 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
      EXPECT_NE(m, nullptr);
      EXPECT_EQ(base->configure_field(kFields[k], m), k);
    }
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(base->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect), 0);
    EXPECT_EQ(base->make_all_access(&quiet.collect), 0);
    lines = zod_test::slurp_lines(copy);
    EXPECT_EQ(lines.size(), n);
  }
  ~EditPersons() { base->destroy(); }
};

// The score shapes the comparison runs under.
struct Shape {
  const char* name;
  int threshold, penalty, emptyQual, weight;
};

// The plain scorer: every value of the record compared with the query, the
// best quality through the table, times the weight; a record without values
// takes the empty score.
int plain_score(const std::string& value, TeraQuery* q, const TeraRescale* table,
                const DareField& f) {
  std::set<std::string> values = dast_test::values_of(value);
  if (values.empty()) {
    int e = f.get_empty_conf();
    return (e < 0 ? DareField::FILTER_MISS : e) * f.get_weight();
  }
  int best = -1;
  for (const std::string& v : values) best = std::max(best, q->compare(v.c_str()));
  return table->rescale(best > 0 ? best : 0) * f.get_weight();
}

TEST(DareFieldVsPlainScorer, EveryRecordScoresLikeItsValues) {
  EditPersons persons(600, 17);
  ASSERT_EQ(persons.lines.size(), 600u);
  const Shape shapes[] = {{"IDENTITY", 190, 0, 0, 100},
                          {"OPTIONAL", 150, 5, 200, 7},
                          {"MANDATORY", 170, 0, -5, 3},
                          {"RESCALE", 120, 10, 90, 11}};
  for (int k = 0; k < 3; ++k) {
    DastBaseFieldRecall* bf = persons.base->get_field(k);
    ASSERT_NE(bf, nullptr);
    // Queries: a few stored values with a typo and one without.
    std::vector<std::string> queries;
    for (size_t i = 0; queries.size() < 4 && i < persons.lines.size(); i += 97) {
      std::string v = dast_test::field_of(persons.lines[i], k);
      if (v.empty()) continue;
      v = *dast_test::values_of(v).begin();
      if (queries.size() % 2 == 1 && v.size() > 2) v[1] = v[1] == 'e' ? 'a' : 'e';
      queries.push_back(v);
    }
    for (const std::string& text : queries) {
      for (const Shape& sh : shapes) {
        SCOPED_TRACE(std::string(kFields[k]) + " '" + text + "' " + sh.name);
        DareSessionFieldConfig config(kFields[k], k, k, -1);
        DareField f(k, bf, &config, (int)persons.lines.size() + 1);
        ASSERT_EQ(f.set_shape_name(sh.name), 0);
        f.set_reshape_threhold(sh.threshold);
        f.set_reshape_penalty(sh.penalty);
        f.set_empty_qual(sh.emptyQual);
        f.set_weight(sh.weight);
        ASSERT_EQ(f.update_rescale(), 0);
        TeraQuery* q = bf->eval(text.c_str(), DastOptions::APPROX, 0, ZodReporter::null());
        ASSERT_NE(q, nullptr);
        q->ref();  // the reference scorer keeps its own share
        ASSERT_EQ(f.set_eval_query(q), 0);
        std::set<std::string> distinct;
        int mismatches = 0, several = 0, empty = 0;
        for (Large r = 1; r <= persons.lines.size(); ++r) {
          const std::string value = dast_test::field_of(persons.lines[r - 1], k);
          const std::set<std::string> values = dast_test::values_of(value);
          distinct.insert(values.begin(), values.end());
          several += values.size() > 1;
          empty += values.empty();
          int want = plain_score(value, q, f.get_rescale(), f);
          int got = f.reevaluate(r, false);
          if (got != want && ++mismatches < 5)
            ADD_FAILURE() << "record " << r << " '" << value << "': " << got << " vs " << want;
          // The cached second pass answers alike.
          if (f.reevaluate(r, true) != want && ++mismatches < 5)
            ADD_FAILURE() << "cached record " << r;
        }
        EXPECT_EQ(mismatches, 0);
        // Records without a value (last names are never missing), and first
        // names with aliases.
        if (k != 1) {
          EXPECT_GT(empty, 0);
        }
        if (k == 0) {
          EXPECT_GT(several, 0);
        }
        // Each distinct value was compared at most once.
        EXPECT_LE(f.get_cache_misses(), (int)distinct.size());
        EXPECT_GT(f.get_cache_misses(), 0);
        f.clean();
        q->unref();
      }
    }
  }
}

}  // namespace

namespace {

// A field of a real recall: the merged query of its scan graph scores every
// record like the plain scorer, and its base value stays within the graph's
// refused qualities.
TEST(DareFieldVsPlainScorer, RecalledGraphGivesTheQueryAndBaseValue) {
  EditPersons persons(500, 23);
  ASSERT_EQ(persons.lines.size(), 500u);
  DastBaseFieldRecall* bf = persons.base->get_field(1);  // LAST
  ASSERT_NE(bf, nullptr);
  std::string text = dast_test::field_of(persons.lines[40], 1);
  ASSERT_GT(text.size(), 3u);
  text[2] = text[2] == 'a' ? 'o' : 'a';
  TeraScanGraph* g =
      bf->full_scan_resolve(DastOptions::APPROX, text.c_str(), nullptr, 0, 0, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  DareSessionFieldConfig config("LAST", 0, 1, -1);
  DareField f(1, bf, &config, (int)persons.lines.size() + 1);
  ASSERT_EQ(f.update_rescale(), 0);
  f.set_field_graph(g);
  ASSERT_EQ(f.set_eval_query(nullptr), 0);
  ASSERT_NE(f.get_eval_query(), nullptr);
  EXPECT_EQ(f.recalculate_base_val(190), 1);
  EXPECT_EQ(f.get_raw_base(), DareField::compute_base_value(g, 190));
  EXPECT_EQ(f.get_base_value(), f.reshape(f.get_raw_base()));
  // Records outside the hit lists score below what the recall accepted.
  ASSERT_NE(g->get_first_result(), nullptr);
  const int accepted = g->get_first_result()->minValue;
  EXPECT_GE(f.get_raw_base(), 0);
  EXPECT_LT(f.get_raw_base(), accepted);
  int hits = 0;
  for (Large r = 1; r <= persons.lines.size(); ++r) {
    const std::string value = dast_test::field_of(persons.lines[r - 1], 1);
    int want = plain_score(value, f.get_eval_query(), f.get_rescale(), f);
    EXPECT_EQ(f.reevaluate(r, false), want) << r << " '" << value << "'";
    hits += want >= accepted * f.get_weight();
  }
  EXPECT_GT(hits, 0);
  f.clean();
  g->unref();
}

}  // namespace

namespace {

// Parallel parts evaluate on clones, one thread each, and are merged back:
// every record scores as on one field, and the merged cache answers every
// record from the cache alone.
TEST(DareFieldVsPlainScorer, ClonesOnThreadsAnswerAsOneField) {
  EditPersons persons(800, 31);
  const Large n = persons.lines.size();
  ASSERT_EQ(n, 800u);
  DastBaseFieldRecall* bf = persons.base->get_field(0);  // FIRST, with aliases
  ASSERT_NE(bf, nullptr);
  DareSessionFieldConfig config("FIRST", 0, 0, -1);
  auto make_field = [&]() {
    auto f = std::make_unique<DareField>(0, bf, &config, (int)n + 1);
    EXPECT_EQ(f->set_shape_name("OPTIONAL"), 0);
    f->set_reshape_threhold(160);
    f->set_empty_qual(120);
    f->set_weight(9);
    EXPECT_EQ(f->update_rescale(), 0);
    EXPECT_EQ(f->set_eval_query(bf->eval("Rosa", DastOptions::APPROX, 0, ZodReporter::null())), 0);
    return f;
  };
  std::unique_ptr<DareField> one = make_field();
  std::vector<int> single(n + 1);
  for (Large r = 1; r <= n; ++r) single[r] = one->reevaluate(r, false);

  std::unique_ptr<DareField> field = make_field();
  ASSERT_EQ(field->create_flex_cache(), 0);
  constexpr int kParts = 4;
  std::vector<DareField*> clones;
  for (int p = 0; p < kParts; ++p) clones.push_back(field->clone());
  EXPECT_EQ(field->get_flex_cache()->refCount, kParts + 1);
  std::vector<int> got(n + 1, -7);
  got[0] = 0;  // no record 0
  std::vector<std::thread> threads;
  for (int p = 0; p < kParts; ++p)
    threads.emplace_back([&, p] {
      ZodThreadSafe registered;
      for (Large r = 1 + p * n / kParts; r <= (p + 1) * n / kParts; ++r)
        got[r] = clones[p]->reevaluate(r, false);
    });
  for (std::thread& t : threads) t.join();
  for (DareField* c : clones) {
    EXPECT_EQ(field->merge_eval(c), 0);
    delete c;
  }
  EXPECT_EQ(field->get_flex_cache()->refCount, 1);
  EXPECT_EQ(got, single);
  EXPECT_EQ(field->get_reeval_count(), one->get_reeval_count());
  for (Large r = 1; r <= n; ++r) EXPECT_EQ(field->reevaluate(r, true), single[r]) << r;
}

}  // namespace
