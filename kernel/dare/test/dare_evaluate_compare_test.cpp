// The fixed-form evaluation against a plain reference: generated person
// bases with EDIT (and in one case AUTO) fields, combinations with AND, OR, plus groups and
// NOT, many queries with typos. The reference scores every record by the
// fields' evaluation queries, score tables and weights and the logic's
// integer formulas; the evaluation's suggestions must carry exactly the
// reference's qualities and, above the quality where the result was cut,
// be the reference's records. One search run on 1, 2, 4 and 8 parts gives
// the same suggestions in the same order.
//
// Tolerance: an interval whose records show the same strings in every
// displayed field is reported by its first record only, so the records
// above the cut are compared by their displayed strings (and every
// reported record by its quality); the records themselves must all be the
// reference's.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_hit_slots.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/dast/dast_resolve_ahead.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_task_pool.h"

using dare_test::Limits;
using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::PersonSession;
using dare_test::ReferenceScorer;
using dare_test::Scored;

namespace {

// FIRST carries aliases ("Bob|Robert"), STREET, POSTCODE and CITY form
// record runs. The edit-distance method (without its prefilter) recalls
// every value that reaches its minimum quality, so the fields' base values
// bound what a record that no hit list holds can score, which makes the
// evaluation exact.
constexpr int kRecallMin = 120;

std::vector<PersonFieldSpec> person_fields(const char* city_method, const char* city_build,
                                            const char* city_recall) {
  return {
      {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"POSTCODE", 4, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", city_method, city_build, city_recall},
  };
}

// One base of each kind per process: the build is the slow part.
PersonEvalBase& small_base() {
  static PersonEvalBase b(4000, 17, person_fields("EDIT", "-filter 0", "-min_value 120"));
  return b;
}

// CITY recalled by the automaton method, whose walks stop at a number of
// edits: a value it does not reach may score above the field's base value.
PersonEvalBase& auto_city_base() {
  static PersonEvalBase b(3000, 23, person_fields("AUTO", "", "-min_value 120 -max_edit 2"));
  return b;
}

// What one run of the evaluation shows, in result order: per group its
// quality and its candidates (string and record ids).
std::string listing(const TeraResult* r) {
  std::string out;
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
    out += std::to_string(g->candValue) + ":";
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      out += " ";
      out += TeraCand::shown(c->repString);
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      for (int i = 0; ids != nullptr && i < n; ++i) out += (i ? "," : "=") + std::to_string(ids[i]);
    }
    out += "\n";
  }
  return out;
}

TEST(PersonEvalBase, KeepsEveryRecordsValues) {
  PersonEvalBase& b = small_base();
  ASSERT_TRUE(b.ok) << b.error;
  for (int f = 0; f < b.num_fields(); ++f) {
    SCOPED_TRACE(b.fieldSpecs[(size_t)f].name);
    DastBaseFieldRecall* bf = b.recall_field(f);
    ZodAttach at;
    for (Large r = 1; r < b.num_records(); ++r) {
      Large buf[256];
      Large* ids = nullptr;
      Large from = 0, to = 0;
      const VInt n = bf->get_base_ids(r, &ids, &at, buf, 256, &from, &to, 0);
      std::multiset<std::string> got, want;
      for (VInt i = 0; i < n; ++i)
        if (ids[i] != 0) got.insert(bf->get_string_by_baseid(ids[i], &at));
      for (int k = 0; k < b.values[(size_t)f].count(r); ++k) want.insert(b.values[(size_t)f].value(r, k));
      ASSERT_EQ(got, want) << "record " << r;
    }
  }
}

// What makes the comparison exact: the recall of every field finds every
// value that reaches the minimum quality, with the quality that the field's
// evaluation query gives it.
TEST(PersonEvalBase, RecallFindsEveryValueAtItsQuality) {
  PersonEvalBase& b = small_base();
  ASSERT_TRUE(b.ok) << b.error;
  dare_test::Rng rng(5);
  int values = 0;
  for (int k = 0; k < 30; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    for (int f = 0; f < b.num_fields(); ++f) {
      SCOPED_TRACE(q[(size_t)f]);
      TeraScanGraph* g = b.recall_field(f)->full_scan_resolve(DastOptions::APPROX, q[(size_t)f].c_str(),
                                                              nullptr, 0, 0, ZodReporter::null());
      ASSERT_NE(g, nullptr);
      TeraQuery* eval = g->create_merged_query();
      std::map<std::string, int> recalled;
      for (int i = 0; i < g->get_num_nodes(); ++i)
        for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
          for (TeraCandGroup* gr = e->get_result() ? e->get_result()->candGroups : nullptr; gr;
               gr = gr->nextGroup)
            for (TeraCand* c = gr->candList; c != nullptr; c = c->nextCand)
              recalled[TeraCand::shown(c->repString)] = gr->candValue;
      for (const std::string& v : b.values[(size_t)f].strings) {
        const int quality = eval->compare(v.c_str());
        auto it = recalled.find(v);
        if (quality >= kRecallMin) {
          ++values;
          ASSERT_NE(it, recalled.end()) << v << " at " << quality;
        }
        if (it != recalled.end()) {
          EXPECT_EQ(it->second, quality) << v;
        }
      }
      eval->unref();
      g->unref();
    }
  }
  EXPECT_GT(values, 100);
}

struct Case {
  const char* name;
  bool autoCity;  // CITY by the automaton method: suggestions checked by quality only
  const char* logic;
  std::vector<int> weights;  // per base field
  std::vector<std::string> shapes;
  Limits limits;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " " << c.logic; }

// Each minimum confidence lies above what a record that no hit list holds
// can reach (every field of it scores below the recall minimum of 120, a
// NOT over a field at most its full weight), so the evaluation never has a
// reason to skip a record the reference keeps.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"And3", false, "(FIRST&LAST&CITY)", {100, 100, 100, 100, 50}, {}, {150, 50, 255}},
      {"AndWeighted4", false, "(LAST&STREET&FIRST&POSTCODE)", {150, 200, 60, 100, 100}, {}, {140, 30, 40}},
      {"OrGroup", false, "(CITY&STREET&(FIRST|POSTCODE))", {100, 120, 80, 100, 60}, {}, {150, 80, 255}},
      {"PlusGroup", false, "(FIRST&(STREET:POSTCODE)&CITY)", {100, 100, 100, 70, 100}, {}, {150, 40, 255}},
      {"Mixed5", false, "(FIRST&(LAST:STREET)&(POSTCODE|CITY))", {90, 110, 70, 50, 100}, {}, {140, 100, 255}},
      {"NotCity", false, "(FIRST&STREET&!CITY)", {100, 100, 100, 100, 50}, {}, {175, 60, 255}},
      {"MandatoryShape", false, "(FIRST&LAST&(STREET|POSTCODE))", {100, 100, 100, 100, 100},
       {"", "MANDATORY", "", "", ""}, {150, 60, 255}},
      {"FewSuggestions", false, "(CITY&FIRST&POSTCODE)", {100, 100, 100, 100, 100}, {}, {130, 5, 255}},
      {"NarrowDistance", false, "(CITY&FIRST&POSTCODE)", {100, 100, 100, 100, 100}, {}, {130, 500, 20}},
      {"FilterCity", false, "(FIRST&LAST&CITY)", {100, 100, 100, 100, 100},
       {"", "", "", "", "FILTER"}, {140, 60, 255}},
      {"AutoCity", true, "(FIRST&(STREET:POSTCODE)&CITY)", {100, 100, 100, 70, 100}, {}, {150, 40, 255}},
  };
  return all;
}

class EvaluateVsReference : public ::testing::TestWithParam<Case> {};

// Every suggestion carries its reference quality; above the cut the
// suggestions are the reference's records (by displayed strings); without
// display strings the result keeps the qualities the reference's records
// give, one candidate each.
TEST_P(EvaluateVsReference, SuggestionsAndQualitiesAsReference) {
  const Case& c = GetParam();
  PersonEvalBase& b = c.autoCity ? auto_city_base() : small_base();
  ASSERT_TRUE(b.ok) << b.error;
  PersonSession s(&b, c.logic, c.weights, c.limits, c.shapes);
  ASSERT_TRUE(s.parsed) << c.logic;
  dare_test::Rng rng(std::hash<std::string>()(c.name));
  int nonempty = 0, shared = 0;
  for (int k = 0; k < 40; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    ASSERT_EQ(s.prepare(q), 0);
    const bool strings = k % 2 == 1;
    // Half of the queries gather the ids of every run field's candidate
    // group once, however small, instead of walking them for the part; a
    // quarter walk them and search the view of every run list of more than
    // one entry.
    s.shareRunsFrom = k % 4 >= 2 ? 1 : DareEvaluate::SHARED_RUNS_MIN_CANDS;
    s.wholeCheck = k % 4 == 1 ? 1 : DareEvaluate::WHOLE_CHECK;
    SCOPED_TRACE(s.queryText + (strings ? " (strings)" : " (collector)") +
                 (k % 4 >= 2 ? " (shared runs)" : k % 4 == 1 ? " (searched views)" : ""));
    std::unique_ptr<TeraResult> result = s.evaluate(strings);
    ASSERT_NE(result, nullptr);
    ReferenceScorer ref(s);
    const std::vector<Scored> want = ref.score_all(c.limits.minConf);
    EXPECT_EQ(dare_test::differences(s, result.get(), want, strings, !c.autoCity), "");
    nonempty += !want.empty();
    shared += s.lastSharedGroups;
  }
  EXPECT_GT(nonempty, 10);
  EXPECT_GT(shared, 10);
}

INSTANTIATE_TEST_SUITE_P(Combinations, EvaluateVsReference, ::testing::ValuesIn(cases()), case_name);

// A date over 40,000 records, its runs mostly of one record: a quality's
// group holds a few dozen dates whose runs lie far apart, fewer than an
// eighth of a word of the runs' bits each, which the group takes through
// the sort. The minimum confidence lies above every base value the recall
// leaves (it cuts its lowest qualities past a few thousand dates). On one
// part and on four, the suggestions and qualities are the reference's.
TEST(EvaluateVsReference, SpreadDateGroupsAsReference) {
  static PersonEvalBase b(40000, 37, {{"BIRTH", 6, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0",
                                      "-min_value 120"}});
  ASSERT_TRUE(b.ok) << b.error;
  const Limits limits{200, 5000, 255};
  PersonSession s(&b, "(BIRTH)", {100}, limits);
  ASSERT_TRUE(s.parsed);
  dare_test::Rng rng(41);
  size_t suggestions = 0;
  for (int k = 0; k < 12; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    for (int parts : {1, 4}) {
      dare_test::ScopedEvalParts scoped(parts);
      ASSERT_EQ(s.prepare(q), 0);
      ASSERT_LT(s.logicFields[0]->get_base_value(), limits.minConf);
      const bool strings = k % 2 == 1;
      SCOPED_TRACE(s.queryText + (strings ? " (strings)" : " (collector)") + " on " + std::to_string(parts) +
                   " parts");
      std::unique_ptr<TeraResult> result = s.evaluate(strings);
      ASSERT_NE(result, nullptr);
      ReferenceScorer ref(s);
      const std::vector<Scored> want = ref.score_all(limits.minConf);
      EXPECT_EQ(dare_test::differences(s, result.get(), want, strings), "");
      suggestions += dare_test::result_records(result.get()).size();
    }
  }
  EXPECT_GT(suggestions, 100u);
}

// Every field by the edit-distance method with its default pre-filter, whose
// hit threshold never falls back for longer entries: a short house number
// ("1") leaves out values of more tokens ("10") that reach the minimum.
PersonEvalBase& prefiltered_base() {
  static PersonEvalBase b(6000, 31, [] {
    std::vector<PersonFieldSpec> f = person_fields("EDIT", "", "-min_value 120");
    for (PersonFieldSpec& s : f) s.build = "";
    f[2] = {"HOUSE", 3, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "", "-min_value 120"};
    return f;
  }());
  return b;
}

// CITY with a partial index: a city of more than 25 records is recalled as
// a frequent value, whose records no hit list holds.
PersonEvalBase& frequent_city_base() {
  static PersonEvalBase b(3000, 29, [] {
    std::vector<PersonFieldSpec> f = person_fields("EDIT", "-filter 0", "-min_value 120");
    f[4].type = "ADVANCED|OPTIMIZED|PARTIAL|ORIGINAL";
    f[4].partialFreq = 25;
    return f;
  }());
  return b;
}

// Sets base field pessimisms while it lives.
class ScopedPessimism {
public:
  explicit ScopedPessimism(const std::vector<int>& per_field) : fields_(per_field.size()) {
    for (size_t f = 0; f < per_field.size(); ++f) DareField::set_field_pessimism((int)f, per_field[f]);
  }
  ~ScopedPessimism() {
    for (size_t f = 0; f < fields_; ++f) DareField::set_field_pessimism((int)f, 0);
  }
  ScopedPessimism(const ScopedPessimism&) = delete;
  ScopedPessimism& operator=(const ScopedPessimism&) = delete;

private:
  size_t fields_;
};

enum class LoopBase { PLAIN, AUTO_CITY, FREQUENT_CITY, PREFILTERED };

struct LoopCase {
  const char* name;
  LoopBase base;
  const char* logic;
  std::vector<int> pessimism;  // per base field
  Limits limits;
  bool exact;  // whether the early stop stays
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name << " " << c.logic; }

// Where base values do not bound what re-evaluation gives a record that no
// hit list holds, the loop must empty the store as the plain loop does.
const std::vector<LoopCase>& loop_cases() {
  static const std::vector<LoopCase> all = {
      {"BaseValuesBound", LoopBase::PLAIN, "(FIRST&(STREET:POSTCODE)&CITY)", {}, {140, 20, 255}, true},
      {"BaseValuesBoundWithNot", LoopBase::PLAIN, "(FIRST&STREET&!CITY)", {}, {150, 20, 255}, true},
      {"Pessimism", LoopBase::PLAIN, "(FIRST&(STREET:POSTCODE)&CITY)", {0, 40, 60, 0, 30}, {140, 20, 255},
       false},
      {"PessimismOnOne", LoopBase::PLAIN, "(CITY&FIRST&LAST)", {0, 50}, {150, 10, 255}, false},
      {"FrequentValues", LoopBase::FREQUENT_CITY, "(FIRST&CITY&STREET)", {}, {140, 20, 255}, false},
      {"AutoRecall", LoopBase::AUTO_CITY, "(FIRST&(STREET:POSTCODE)&CITY)", {}, {140, 20, 255}, false},
      {"AutoRecallOr", LoopBase::AUTO_CITY, "(LAST&(CITY|POSTCODE))", {}, {140, 20, 255}, false},
      {"PrefilteredRecall", LoopBase::PREFILTERED, "(FIRST&(HOUSE:POSTCODE)&CITY)", {}, {140, 20, 255}, false},
  };
  return all;
}

std::string loop_case_name(const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; }

class EvaluateVsPartLoop : public ::testing::TestWithParam<LoopCase> {};

// The evaluation with its early stop gives the suggestions of the loop that
// empties the interval store, in the same order, with and without display
// strings; the stop is kept exactly where base values bound re-evaluation.
TEST_P(EvaluateVsPartLoop, EarlyStopNeverDropsARecordOfTheLoop) {
  const LoopCase& c = GetParam();
  PersonEvalBase& b = c.base == LoopBase::AUTO_CITY       ? auto_city_base()
                      : c.base == LoopBase::FREQUENT_CITY ? frequent_city_base()
                      : c.base == LoopBase::PREFILTERED   ? prefiltered_base()
                                                          : small_base();
  ASSERT_TRUE(b.ok) << b.error;
  ScopedPessimism pessimism(c.pessimism);
  PersonSession s(&b, c.logic, {100, 100, 100, 100, 100}, c.limits);
  ASSERT_TRUE(s.parsed) << c.logic;
  dare_test::Rng rng(std::hash<std::string>()(c.name));
  int suggested = 0;
  for (int k = 0; k < 24; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    for (bool strings : {false, true}) {
      SCOPED_TRACE(s.queryText + (strings ? " (strings)" : " (collector)"));
      ASSERT_EQ(s.prepare(q), 0);
      s.partLoop = true;
      std::unique_ptr<TeraResult> full = s.evaluate(strings);
      ASSERT_NE(full, nullptr);
      EXPECT_EQ(s.lastStopSlack, -1);
      ASSERT_EQ(s.prepare(q), 0);
      s.partLoop = false;
      std::unique_ptr<TeraResult> stopped = s.evaluate(strings);
      ASSERT_NE(stopped, nullptr);
      EXPECT_EQ(s.lastStopSlack >= 0, c.exact);
      EXPECT_EQ(listing(stopped.get()), listing(full.get()));
      suggested += full->candGroups != nullptr;
    }
  }
  EXPECT_GT(suggested, 10);
}

INSTANTIATE_TEST_SUITE_P(Loops, EvaluateVsPartLoop, ::testing::ValuesIn(loop_cases()), loop_case_name);

// The qualities a session's fields hold cached after an evaluation, as
// field: id=quality lines. Probing adds unset elements to a tree cache,
// which changes no quality.
std::string cached_qualities(PersonSession& s) {
  std::string out;
  for (DareField* f : s.logicFields) {
    DastQualityCache* c = f->get_qual_cache();
    const DastBaseFieldRecall* bf = f->get_base_field();
    if (c == nullptr || bf == nullptr) continue;
    out += std::to_string(f->get_logic_id()) + ":";
    for (Large id = 0; id < bf->get_all_base_ids(); ++id)
      if (int q = c->lookup(id); q >= 0) out += " " + std::to_string(id) + "=" + std::to_string(q);
    out += "\n";
  }
  return out;
}

// One search run on 1, 2, 4 and 8 parts gives the same suggestions in the
// same order, with and without display strings. Without strings the
// threshold stays put, so every part count re-evaluates the same values:
// the quality caches the parts shared, or copied and merged back, hold what
// one part's cache holds, and so do sweeps that split pieces off parts.
TEST(EvaluateParts, SameSuggestionsOnAnyNumberOfParts) {
  PersonEvalBase& b = small_base();
  ASSERT_TRUE(b.ok) << b.error;
  const int saved = DastParallelResource::get_multifield_eval_parts();
  PersonSession mixed(&b, "(FIRST&(LAST:STREET)&(POSTCODE|CITY))", {90, 110, 70, 50, 100}, {140, 100, 255});
  PersonSession grouped(&b, "(CITY&STREET&(FIRST|POSTCODE))", {100, 120, 80, 100, 60}, {150, 400, 255});
  ASSERT_TRUE(mixed.parsed && grouped.parsed);
  mixed.qualCaches = grouped.qualCaches = true;
  dare_test::Rng rng(77);
  size_t suggestions = 0;
  int shared = 0, shared_in_parts = 0, shared_caches = 0;
  for (int k = 0; k < 16; ++k) {
    PersonSession& s = k % 2 ? grouped : mixed;
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    for (bool strings : {false, true}) {
      std::string first, first_cached;
      bool have_first = false;
      // Each part count also with the ids of every run field's candidate
      // group gathered once for all parts (two candidates a stretch of the
      // gathering), the parts' quality caches copied and merged in ranges
      // of 64 entries, and pieces of any size split off parts. With
      // strings, the parts walking the candidates themselves search the
      // view of every run list of more than one entry.
      for (int parts : {1, 2, 4, 8})
        for (size_t share_from : {DareEvaluate::SHARED_RUNS_MIN_CANDS, size_t(1)}) {
          dare_test::ScopedEvalParts scoped(parts);
          struct ScopedMinSplit {
            Large saved;
            explicit ScopedMinSplit(Large m) : saved(HitSlotsHeap::defaultMinSplit.exchange(m)) {}
            ~ScopedMinSplit() { HitSlotsHeap::defaultMinSplit = saved; }
          } any_split(share_from == 1 ? 1 : HitSlotsHeap::defaultMinSplit.load());
          s.shareRunsFrom = share_from;
          s.gatherStretch = share_from == 1 ? 2 : DareEvaluate::GATHER_STRETCH;
          s.wholeCheck = share_from != 1 && strings ? 1 : DareEvaluate::WHOLE_CHECK;
          s.mergeRange = share_from == 1 ? 64 : DareEvaluate::MERGE_RANGE;
          s.shareCaches = share_from != 1;
          ASSERT_EQ(s.prepare(q), 0);
          SCOPED_TRACE(s.queryText + (strings ? " (strings)" : " (collector)") +
                       (share_from == 1 ? " (shared runs, ranged merges)" : strings ? " (searched views)" : ""));
          std::unique_ptr<TeraResult> result = s.evaluate(strings);
          ASSERT_NE(result, nullptr) << parts << " parts";
          shared += s.lastSharedGroups;
          if (parts > 1) {
            // The parts' tasks gather these themselves.
            shared_in_parts += s.lastSharedGroups;
            EXPECT_EQ(s.lastSharedCaches > 0, s.shareCaches);
            shared_caches += s.lastSharedCaches;
          }
          const std::string shown = listing(result.get());
          const std::string cached = strings ? "" : cached_qualities(s);
          if (!have_first) {
            have_first = true;
            first = shown;
            first_cached = cached;
            suggestions += dare_test::result_records(result.get()).size();
          } else {
            EXPECT_EQ(shown, first) << parts << " parts";
            EXPECT_EQ(cached, first_cached) << parts << " parts";
          }
        }
    }
  }
  EXPECT_GT(suggestions, 500u);
  EXPECT_GT(shared, 100);
  EXPECT_GT(shared_in_parts, 300);
  EXPECT_GT(shared_caches, 100);
  EXPECT_EQ(DastParallelResource::get_multifield_eval_parts(), saved);
}

// A date two typos away recalls thousands of values, made side by side and
// resolved in the tasks that make them: the resolved graph and the quality
// cache are those of the recall on one thread, and the making tasks' pieces
// are taken whenever the recall makes its candidates in tasks.
TEST(PersonEvalBase, ADateRecalledInTasksResolvesAsOnOneThread) {
  static PersonEvalBase b(40000, 29, {{"BIRTH", 6, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "", "-min_value 120"}});
  ASSERT_TRUE(b.ok) << b.error;
  DastBaseField* bf = b.base->get_base_field(0);
  dare_test::Rng rng(31);
  int taken = 0;
  for (int k = 0; k < 12; ++k) {
    Large r = 1 + (Large)(rng.next() % (b.num_records() - 1));
    while (b.values[0].count(r) == 0) r = r % (b.num_records() - 1) + 1;
    std::string q = b.values[0].value(r, 0);
    for (int typo = 0; typo < 2; ++typo) {
      const size_t at = (size_t)(rng.next() % q.size());
      if (q[at] != '-') q[at] = (char)('0' + (q[at] - '0' + 1 + (int)(rng.next() % 8)) % 10);
    }
    SCOPED_TRACE(q);
    // The graph's listing and what the cache learnt.
    auto recall = [&](int threads, bool by_hand, bool* was_taken) {
      ZodTaskBudget budget(threads);
      DastQualityCache cache(bf->get_all_base_ids() + 1);
      TeraScanGraph* g = nullptr;
      if (by_hand) {
        // As full_scan_resolve does, to see whether the pieces were taken.
        DastResolveAhead ahead(bf);
        {
          TeraMadeHook::Scope scope(&ahead);
          g = bf->full_scan(q.c_str(), DastOptions::APPROX, 0, ZodReporter::null());
        }
        EXPECT_NE(g, nullptr);
        if (g == nullptr) return std::string();
        EXPECT_EQ(bf->resolve(g, &cache, 0, &ahead), 0);
        *was_taken = ahead.taken;
      } else {
        g = bf->full_scan_resolve(DastOptions::APPROX, q.c_str(), &cache, 0, 0, ZodReporter::null());
        EXPECT_NE(g, nullptr);
        if (g == nullptr) return std::string();
      }
      std::string out = listing(g->get_first_result());
      for (Large id = 0; id < bf->get_all_base_ids(); ++id)
        if (const int c = cache.lookup(id); c > 0) out += " " + std::to_string(id) + "=" + std::to_string(c);
      g->unref();
      return out;
    };
    bool ignored = false, in_tasks = false;
    const std::string one = recall(1, false, &ignored);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(recall(6, false, &ignored), one);
    EXPECT_EQ(recall(6, true, &in_tasks), one);
    taken += in_tasks;
  }
  EXPECT_GT(taken, 6);
}

}  // namespace
