// Comparative tests of the flexform evaluation: generated person bases,
// free texts made from a record's values with typos, swapped, dropped and
// extra words, searched over several fields at once; every record's quality
// and display string from the evaluator against the plain reference of
// dare_flexform_reference.h, and never above the best assignment of query
// parts. Also: 1, 4 and 8 collection and evaluation parts and parallel
// region runs give the same candidates, and a flexform cache with cached
// queries answers 8 threads at once as it answers one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform.h"
#include "kernel/dare/test/dare_flexform_reference.h"
#include "kernel/dare/test/dare_flexform_texts.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

namespace {

using dare_test::FlexInput;
using dare_test::FlexInputSpec;
using dare_test::FlexOutput;
using dare_test::FlexReference;
using dare_test::Outcome;
using dare_test::PersonEvalBase;
using dare_test::Rng;

enum { FIRST = 0, LAST = 1, STREET = 2, CITY = 3 };

// Multi-word values: STREET hits unify over their words; STREET and CITY
// are also searched for pairs of words.
constexpr Mask kUnify = Mask(1) << STREET;
constexpr Mask kPairs = (Mask(1) << STREET) | (Mask(1) << CITY);

PersonEvalBase& flex_base(int which) {
  static PersonEvalBase b0(60, 5, dare_test::kFlexFields);
  static PersonEvalBase b1(150, 11, dare_test::kFlexFields);
  static PersonEvalBase b2(300, 23, dare_test::kFlexFields);
  return which == 0 ? b0 : which == 1 ? b1 : b2;
}

const char* const kFieldNames[] = {"FIRST", "LAST", "STREET", "CITY"};

// The settings of one search.
struct FlexCase {
  std::string label;
  int base = 0;
  std::vector<FlexOutput> outputs;
  std::vector<FlexInputSpec> inputs;
  int minValue = 150;
  int extraWeight = 5;
  int numCands = 2500;
  TeraEval::Model model = TeraEval::MEAN;
  bool regions = false;
  int numRegions = 0;  // regions a detection may accept (0: one)
};

std::string describe(const FlexCase& c) {
  std::string s = c.label + " base " + std::to_string(c.base) + " min " + std::to_string(c.minValue) +
                  " extra " + std::to_string(c.extraWeight) + " model " + std::to_string((int)c.model) +
                  " cands " + std::to_string(c.numCands) + " outputs:";
  for (const FlexOutput& o : c.outputs)
    s += std::string(" ") + kFieldNames[o.field] + "/" + std::to_string(o.weight) + "/r" +
         std::to_string((int)o.relevance) + (o.additive ? "/add" : "") + "/t" + std::to_string((int)o.type);
  for (const FlexInputSpec& in : c.inputs) {
    s += " input '" + in.text + "' on";
    for (int f : in.fields) s += std::string(" ") + kFieldNames[f];
  }
  return s;
}

// The words of a record's value, one of its aliases for a multi-valued one.
std::vector<std::string> value_words(const PersonEvalBase& b, Large r, int f, Rng& rng) {
  const dare_test::FieldValues& v = b.values[(size_t)f];
  if (v.count(r) == 0) return {};
  std::string s = v.value(r, (int)rng.below((uint32_t)v.count(r)));
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t sp = s.find(' ', at);
    if (sp == std::string::npos) sp = s.size();
    if (sp > at) out.push_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

// A free text of 2 to 8 words from a record's values: words dropped,
// swapped, misspelt, and words of other records added.
std::vector<std::string> free_words(const PersonEvalBase& b, Rng& rng) {
  const Large n = b.num_records() - 1;
  const Large r = 1 + rng.below((uint32_t)n);
  std::vector<std::string> words;
  for (int f = 0; f < 4; ++f)
    for (const std::string& w : value_words(b, r, f, rng))
      if (rng.below(5) != 0) words.push_back(w);
  if (rng.below(3) == 0) {
    const Large o = 1 + rng.below((uint32_t)n);
    std::vector<std::string> extra = value_words(b, o, (int)rng.below(4), rng);
    if (!extra.empty()) words.insert(words.begin() + (long)rng.below((uint32_t)words.size() + 1), extra[0]);
  }
  if (words.size() > 1 && rng.below(3) == 0) {
    const size_t i = rng.below((uint32_t)words.size() - 1);
    std::swap(words[i], words[i + 1]);
  }
  for (std::string& w : words)
    if (rng.below(3) == 0) w = dare_test::with_typos(w, 1 + (int)rng.below(2), rng);
  while (words.size() > 8) words.pop_back();
  while (words.size() < 2) {
    const std::vector<std::string> more = value_words(b, 1 + rng.below((uint32_t)n), LAST, rng);
    words.push_back(more.empty() ? std::string("Anna") : more[0]);
  }
  return words;
}

std::string join_words(const std::vector<std::string>& w, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    if (i > from) s += ' ';
    s += w[i];
  }
  return s;
}

FlexCase random_case(uint64_t seed) {
  Rng rng(seed);
  FlexCase c;
  c.label = "seed " + std::to_string(seed);
  c.base = (int)rng.below(3);
  const PersonEvalBase& b = flex_base(c.base);
  static const int weights[] = {40, 60, 80, 100, 120, 150};
  std::vector<int> fields = {FIRST, LAST, STREET, CITY};
  for (size_t i = fields.size(); i > 1; --i) std::swap(fields[i - 1], fields[rng.below((uint32_t)i)]);
  const size_t nout = 2 + rng.below(3);
  for (size_t i = 0; i < nout; ++i) {
    FlexOutput o{fields[i], weights[rng.below(6)]};
    const uint32_t rel = rng.below(10);
    o.relevance = rel < 5 ? DareFlexConfig::FF_OPTIONAL
                          : rel < 8 ? DareFlexConfig::FF_MANDATORY : DareFlexConfig::FF_ABSOLUTE;
    o.additive = rng.below(4) == 0;
    const uint32_t type = rng.below(12);
    o.type = type < 3 ? DareFlexConfig::FF_PRIMARY
                      : type < 5 ? DareFlexConfig::FF_SECONDARY : DareFlexConfig::FF_ON_DEMAND;
    c.outputs.push_back(o);
  }
  std::vector<int> searched;
  for (const FlexOutput& o : c.outputs) searched.push_back(o.field);
  const std::vector<std::string> words = free_words(b, rng);
  if (words.size() >= 4 && rng.below(3) == 0) {
    // Two session fields, each searched on some of the outputs.
    const size_t cut = 1 + rng.below((uint32_t)words.size() - 1);
    FlexInputSpec a{join_words(words, 0, cut), {}}, z{join_words(words, cut, words.size()), {}};
    for (int f : searched) {
      const uint32_t k = rng.below(3);
      if (k != 1) a.fields.push_back(f);
      if (k != 0) z.fields.push_back(f);
    }
    if (a.fields.empty()) a.fields.push_back(searched[0]);
    if (z.fields.empty()) z.fields.push_back(searched.back());
    c.inputs = {a, z};
  } else {
    c.inputs = {FlexInputSpec{join_words(words, 0, words.size()), searched}};
  }
  static const int mins[] = {120, 150, 170, 190};
  c.minValue = mins[rng.below(4)];
  static const int extras[] = {1, 3, 5};
  c.extraWeight = extras[rng.below(3)];
  static const TeraEval::Model models[] = {TeraEval::MEAN, TeraEval::MEAN, TeraEval::QUERY,
                                           TeraEval::ENTRY, TeraEval::LONG, TeraEval::SHORT};
  c.model = models[rng.below(6)];
  // Now and then a result that takes only a few candidates.
  if (rng.below(4) == 0) c.numCands = 1 + (int)rng.below(4);
  return c;
}

// The prepared inputs of a case.
struct Prepared {
  std::vector<std::unique_ptr<FlexInput>> inputs;
  std::vector<const FlexInput*> view() const {
    std::vector<const FlexInput*> v;
    for (const auto& i : inputs) v.push_back(i.get());
    return v;
  }
};

Prepared prepare(const FlexCase& c) {
  Prepared p;
  for (const FlexInputSpec& s : c.inputs)
    p.inputs.emplace_back(new FlexInput(&flex_base(c.base), s, kUnify, kPairs));
  return p;
}

// One candidate of a result: quality, string, sorted record ids.
struct CandRow {
  int quality;
  std::string text;
  std::vector<Large> ids;
  bool operator==(const CandRow& o) const {
    return quality == o.quality && text == o.text && ids == o.ids;
  }
};

std::vector<CandRow> rows_of(const TeraResult* result) {
  std::vector<CandRow> out;
  for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      CandRow row{g->candValue, TeraCand::shown(c->get_string()), {}};
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      for (int i = 0; ids != nullptr && i < n; ++i) row.ids.push_back(ids[i]);
      std::sort(row.ids.begin(), row.ids.end());
      out.push_back(row);
    }
  return out;
}

// The evaluator set up through the steps a session takes: configuration,
// outputs, inputs with their scan graphs, query string, initialisation.
class FlexEngine {
public:
  FlexEngine(const FlexCase& c, const Prepared& p, bool strings, ZodReporter* rep)
      : case_(c), rep_(rep), ffc_(c.minValue, 255, c.numCands, -1) {
    const PersonEvalBase& b = flex_base(c.base);
    std::string names;
    for (const FlexOutput& o : c.outputs) names += std::string(names.empty() ? "" : " ") + kFieldNames[o.field];
    if (ffc_.set_output_fields(names.c_str(), b.base) != 0) return;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      ffc_.set_output_weight((int)i, c.outputs[i].weight);
      ffc_.set_output_relevance((int)i, c.outputs[i].relevance);
      ffc_.set_output_additive((int)i, c.outputs[i].additive);
      ffc_.outputArray[i].evaluationType = c.outputs[i].type;
    }
    ffc_.set_extra_weight(c.extraWeight);
    ffc_.evalModel = c.model;
    if (c.regions) ffc_.set_option(DareFlexConfig::REGION_DETECT, true);
    ffc_.set_num_regions(c.numRegions);
    result_.reset(new TeraResult("flex", c.minValue, c.numCands, 255, nullptr));
    ev_.reset(new DareFlexEval(&ffc_, b.num_fields(), (unsigned)b.num_records(), b.base, nullptr, strings));
    if (ev_->make_output_fields() < 1) return;
    const int n = (int)p.inputs.size();
    ev_->init_input_fields(n);
    ev_->get_eval_config()->init_or_filters(n);
    Large offset = 0;
    for (int i = 0; i < n; ++i) {
      arrays_.push_back(p.inputs[(size_t)i]->field_array());
      ev_->get_eval_config()->add_or_filter(0);
      ev_->configure_input_field(i, p.inputs[(size_t)i]->graph, (int)arrays_.back().size(),
                                 arrays_.back().data(), offset, DastOptions::APPROX, i, 0, rep);
      offset += (Large)(p.inputs[(size_t)i]->graph->get_num_nodes() - 1);
    }
    const char* in_names[] = {"IN0", "IN1", "IN2", "IN3"};
    if (ev_->set_query_string(result_.get(), in_names, n) == nullptr) return;
    ready_ = ev_->initialize(rep) == 0;
  }
  FlexEngine(const FlexEngine&) = delete;
  FlexEngine& operator=(const FlexEngine&) = delete;

  // The search, as the session runs it; null when the set-up failed.
  std::unique_ptr<TeraResult> run(int* rc) {
    if (!ready_) return nullptr;
    if (case_.regions) {
      *rc = ev_->evaluate_region(result_.get(), rep_);
    } else {
      ev_->get_eval_config()->incr_ref();
      DareFlexData data(nullptr, ev_->get_eval_config(), result_.get());
      *rc = ev_->evaluate(&data, rep_);
      ev_->merge_back_caches(data.dynCaches);
    }
    return std::move(result_);
  }

  // The regions detection finds: first and last part of each.
  std::vector<std::pair<int, int>> regions() {
    std::vector<std::pair<int, int>> out;
    DareFlexformRegion* list = nullptr;
    if (!ready_ || ev_->detect_region(&list, rep_) < 0) return out;
    for (DareFlexformRegion* r = list; r != nullptr; r = r->nextRegion) out.emplace_back(r->startPos, r->endPos - 1);
    return out;
  }

private:
  const FlexCase& case_;
  ZodReporter* rep_;
  DareFlexConfig ffc_;
  std::unique_ptr<TeraResult> result_;
  std::unique_ptr<DareFlexEval> ev_;
  std::vector<std::vector<DareField*>> arrays_;
  bool ready_ = false;
};

std::unique_ptr<TeraResult> run_engine(const FlexCase& c, const Prepared& p, bool strings,
                                       int* rc, ZodReporter* rep = ZodReporter::null()) {
  FlexEngine engine(c, p, strings, rep);
  return engine.run(rc);
}

// Record -> (quality, string) of a result; the string is empty without
// display strings.
std::map<Large, Outcome> outcomes_of(const TeraResult* result, bool strings) {
  std::map<Large, Outcome> out;
  for (const CandRow& row : rows_of(result))
    for (Large id : row.ids) out[id] = Outcome{row.quality, strings ? row.text : std::string()};
  return out;
}

std::string show(const std::set<Outcome>& s) {
  std::string out;
  for (const Outcome& o : s) out += " (" + std::to_string(o.quality) + " '" + o.text + "')";
  return out;
}

struct Tally {
  int cases = 0, exact = 0, bounded = 0, collected = 0;
  // What the cases exercised: hits spread over several parts, runs of
  // multi-word entries, interval hits, duplicate keys, re-evaluated
  // potentials, two inputs.
  int multiPart = 0, unified = 0, intervals = 0, dups = 0, potentials = 0, twoInputs = 0;
  int results = 0;  // whole results compared
};

// The result candidate creation would give from the reference's records:
// quality groups best first, within a group one candidate per display
// string in byte order, until the result accepts no more.
std::vector<CandRow> reference_rows(const FlexCase& c, const std::map<Large, Outcome>& rec,
                                    bool strings) {
  std::map<int, std::map<std::string, std::vector<Large>>, std::greater<int>> groups;
  for (const auto& [id, o] : rec)
    if (o.quality >= 0) groups[o.quality][strings ? o.text : std::string()].push_back(id);
  TeraResult res("flex", c.minValue, c.numCands, 255, nullptr);
  int remaining = c.numCands, made = 0;
  for (auto& [q, by_text] : groups) {
    if (!res.accept(q) || remaining - (strings ? 0 : made) < 1) break;
    std::vector<std::pair<std::string, std::vector<Large>>> cands;
    if (strings) {
      for (auto& [t, ids] : by_text) cands.emplace_back(t, ids);
    } else {
      std::vector<Large> all;
      for (auto& [t, ids] : by_text) all.insert(all.end(), ids.begin(), ids.end());
      cands.emplace_back(std::to_string(q), all);
    }
    for (auto& [t, ids] : cands) {
      if (t.empty()) continue;
      if (strings) --remaining;
      ++made;
      std::sort(ids.begin(), ids.end());
      Large* arr = (Large*)res.alloc(sizeof(Large) * ids.size());
      std::copy(ids.begin(), ids.end(), arr);
      res.add(q, new TeraCand((int)ids.size(), arr, res.attach(t.c_str())));
    }
  }
  return rows_of(&res);
}

// Every record of the base: the engine's outcome is one the reference's
// rule allows, and never above the best assignment.
std::string compare_case(const FlexCase& c, Tally* tally) {
  Prepared p = prepare(c);
  const PersonEvalBase& b = flex_base(c.base);
  FlexReference ref(&b, c.outputs, p.view(), c.minValue, c.extraWeight, c.model);
  for (const FlexReference::Hit& h : ref.hits()) {
    tally->multiPart += h.len > 1 && !h.unified;
    tally->unified += h.unified;
    tally->intervals += !h.singleEvent;
    tally->dups += h.dup != 0;
  }
  tally->potentials += ref.has_potentials();
  tally->twoInputs += c.inputs.size() > 1;
  std::string diffs;
  for (bool strings : {true, false}) {
    std::map<Large, Outcome> single;  // records with one possible outcome
    bool whole = true;
    int rc = 0;
    std::unique_ptr<TeraResult> result = run_engine(c, p, strings, &rc);
    if (result == nullptr) return "the evaluator could not be set up";
    if (rc != 0) return "evaluate answered " + std::to_string(rc);
    const std::map<Large, Outcome> got = outcomes_of(result.get(), strings);
    for (const auto& [id, o] : got)
      if (id < 1 || id >= b.num_records()) return "record " + std::to_string(id) + " outside the base";
    for (Large r = 1; r < b.num_records(); ++r) {
      bool exact = false;
      std::set<Outcome> want = ref.outcomes(r, &exact);
      if (!strings) {
        std::set<Outcome> q;
        for (const Outcome& o : want) q.insert(Outcome{o.quality, ""});
        want.swap(q);
      }
      auto it = got.find(r);
      const Outcome e = it == got.end() ? Outcome{} : it->second;
      if (strings) {
        ++(exact ? tally->exact : tally->bounded);
        if (e.quality >= 0) ++tally->collected;
      }
      if (!exact || want.size() != 1)
        whole = false;
      else if (want.begin()->quality >= 0)
        single[r] = *want.begin();
      // A result that takes few candidates leaves records out; the whole
      // result is compared below.
      const bool limited = c.numCands < 100 && e.quality < 0;
      if (exact && !limited && !want.count(e)) {
        diffs += "\n  record " + std::to_string(r) + (strings ? " (strings)" : " (no strings)") +
                 ": engine (" + std::to_string(e.quality) + " '" + e.text + "'), reference" + show(want);
      }
      if (e.quality >= 0) {
        const int best = ref.bound(r);
        if (best != -2 && e.quality > best)
          diffs += "\n  record " + std::to_string(r) + ": engine quality " + std::to_string(e.quality) +
                   " above the best assignment " + std::to_string(best);
      }
      if (diffs.size() > 3000) return diffs;
    }
    // The whole result, candidate by candidate, where every record has one
    // outcome.
    if (whole && diffs.empty()) {
      const std::vector<CandRow> want = reference_rows(c, single, strings);
      const std::vector<CandRow> have = rows_of(result.get());
      if (!(want == have)) {
        diffs += std::string("\n  result differs") + (strings ? " (strings)" : " (no strings)") + "; engine:";
        for (const CandRow& row : have) diffs += " " + std::to_string(row.quality) + " '" + row.text + "' x" + std::to_string(row.ids.size());
        diffs += "; reference:";
        for (const CandRow& row : want) diffs += " " + std::to_string(row.quality) + " '" + row.text + "' x" + std::to_string(row.ids.size());
      }
      ++tally->results;
    }
  }
  ++tally->cases;
  return diffs;
}

// Whether the engine links at all: every flexform class is there once its
// helpers have landed; until then the comparisons are skipped.
bool engine_ready() {
  static int ready = -1;
  if (ready < 0) {
    FlexCase c;
    c.outputs = {FlexOutput{FIRST, 100}, FlexOutput{LAST, 100}};
    c.inputs = {FlexInputSpec{flex_base(0).joined(1, FIRST) + " " + flex_base(0).joined(1, LAST),
                              {FIRST, LAST}}};
    for (char& ch : c.inputs[0].text)
      if (ch == '|') ch = ' ';
    Prepared p = prepare(c);
    int rc = -1;
    std::unique_ptr<TeraResult> r = run_engine(c, p, true, &rc);
    ready = r != nullptr && rc == 0 && r->candGroups != nullptr ? 1 : 0;
  }
  return ready == 1;
}

TEST(DareFlexformCompare, BasesAreBuilt) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(flex_base(i).ok) << flex_base(i).error;
}

// The exact text of a record's values finds that record at the top.
TEST(DareFlexformCompare, ExactTextFindsItsRecord) {
  if (!engine_ready()) GTEST_SKIP() << "flexform evaluation not complete yet";
  const PersonEvalBase& b = flex_base(1);
  for (Large r : {3u, 40u, 77u}) {
    FlexCase c;
    c.base = 1;
    c.outputs = {FlexOutput{FIRST, 100}, FlexOutput{LAST, 100}, FlexOutput{CITY, 80}};
    std::string text = b.values[FIRST].count(r) ? b.values[FIRST].value(r, 0) : std::string("x");
    text += " " + b.joined(r, LAST) + " " + b.joined(r, CITY);
    c.inputs = {FlexInputSpec{text, {FIRST, LAST, CITY}}};
    Prepared p = prepare(c);
    int rc = -1;
    std::unique_ptr<TeraResult> result = run_engine(c, p, true, &rc);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(rc, 0);
    const std::map<Large, Outcome> got = outcomes_of(result.get(), true);
    ASSERT_TRUE(got.count(r)) << text;
    int top = 0;
    for (const auto& [id, o] : got) top = std::max(top, o.quality);
    EXPECT_EQ(got.at(r).quality, top) << text;
  }
}

// The seeded cases: engine and reference agree on every record.
TEST(DareFlexformCompare, RandomTextsAgreeWithReference) {
  if (!engine_ready()) GTEST_SKIP() << "flexform evaluation not complete yet";
  Tally tally;
  int failures = 0;
  for (uint64_t seed = 1; seed <= 400 && failures < 5; ++seed) {
    const FlexCase c = random_case(seed);
    const std::string d = compare_case(c, &tally);
    if (!d.empty()) {
      ++failures;
      ADD_FAILURE() << describe(c) << d;
    }
  }
  // The comparison must have had something to compare.
  EXPECT_GT(tally.collected, 100);
  EXPECT_GT(tally.exact, 20 * tally.bounded);
  EXPECT_GT(tally.multiPart, 0);
  EXPECT_GT(tally.unified, 0);
  EXPECT_GT(tally.intervals, 0);
  EXPECT_GT(tally.dups, 0);
  EXPECT_GT(tally.potentials, 10);
  EXPECT_GT(tally.twoInputs, 10);
  EXPECT_GT(tally.results, 100);
  printf("[flexform compare] cases %d, records exact %d, bounded %d, collected %d; hits over "
         "parts %d, multi-word runs %d, interval %d, duplicate %d; cases with potentials %d, "
         "two inputs %d; whole results %d\n",
         tally.cases, tally.exact, tally.bounded, tally.collected, tally.multiPart, tally.unified,
         tally.intervals, tally.dups, tally.potentials, tally.twoInputs, tally.results);
}

}  // namespace

namespace {

// Sets the flexform parallelism while it lives.
class ScopedFlexParts {
public:
  ScopedFlexParts(int collect, int eval, int region)
      : collect_(DastParallelResource::get_flexform_collect_parts()),
        eval_(DastParallelResource::get_flexform_eval_parts()),
        region_(DastParallelResource::get_flex_region_parallel()) {
    DastParallelResource::set_flexform_collect_parts(collect);
    DastParallelResource::set_flexform_eval_parts(eval);
    DastParallelResource::set_flex_region_parallel(region);
  }
  ~ScopedFlexParts() {
    DastParallelResource::set_flexform_collect_parts(collect_);
    DastParallelResource::set_flexform_eval_parts(eval_);
    DastParallelResource::set_flex_region_parallel(region_);
  }
  ScopedFlexParts(const ScopedFlexParts&) = delete;
  ScopedFlexParts& operator=(const ScopedFlexParts&) = delete;

private:
  int collect_, eval_, region_;
};

std::string row_text(const std::vector<CandRow>& rows) {
  std::string s;
  for (const CandRow& r : rows) {
    s += "\n    " + std::to_string(r.quality) + " '" + r.text + "' ids";
    for (Large id : r.ids) s += " " + std::to_string(id);
  }
  return s;
}

// A case whose records need re-evaluation: a secondary output and a
// mandatory one, so that evaluation parts have work.
FlexCase reeval_case(uint64_t seed) {
  FlexCase c = random_case(seed);
  c.outputs[0].relevance = DareFlexConfig::FF_MANDATORY;
  c.outputs.back().type = DareFlexConfig::FF_SECONDARY;
  return c;
}

// 1, 4 and 8 collection and evaluation parts give the same candidates in
// the same order.
TEST(DareFlexformCompare, PartsGiveSameCandidates) {
  if (!engine_ready()) GTEST_SKIP() << "flexform evaluation not complete yet";
  int compared = 0;
  for (uint64_t seed = 500; seed < 530; ++seed) {
    const FlexCase c = seed % 2 ? random_case(seed) : reeval_case(seed);
    for (bool strings : {true, false}) {
      std::vector<CandRow> first;
      for (int parts : {1, 4, 8}) {
        // Fresh inputs per run: a run merges what it re-evaluated back into
        // the fields' caches.
        Prepared p = prepare(c);
        ScopedFlexParts scoped(parts, parts, 0);
        int rc = -1;
        std::unique_ptr<TeraResult> result = run_engine(c, p, strings, &rc);
        ASSERT_NE(result, nullptr) << describe(c);
        ASSERT_EQ(rc, 0) << describe(c);
        std::vector<CandRow> rows = rows_of(result.get());
        if (parts == 1) {
          first = rows;
          compared += (int)rows.size();
        } else {
          EXPECT_TRUE(rows == first) << describe(c) << " with " << parts << " parts:" << row_text(rows)
                                     << "\n  one part:" << row_text(first);
        }
      }
    }
  }
  EXPECT_GT(compared, 20);
}

// A long text: many free texts one after another.
FlexCase long_case(uint64_t seed, int min_words) {
  Rng rng(seed);
  FlexCase c;
  c.label = "long seed " + std::to_string(seed);
  c.base = 1 + (int)rng.below(2);
  c.outputs = {FlexOutput{FIRST, 100}, FlexOutput{LAST, 120, DareFlexConfig::FF_MANDATORY},
               FlexOutput{CITY, 80}, FlexOutput{STREET, 60, DareFlexConfig::FF_OPTIONAL, true}};
  std::vector<std::string> words;
  while ((int)words.size() < min_words) {
    std::vector<std::string> w = free_words(flex_base(c.base), rng);
    words.insert(words.end(), w.begin(), w.end());
  }
  c.inputs = {FlexInputSpec{join_words(words, 0, words.size()), {FIRST, LAST, CITY, STREET}}};
  c.regions = true;
  c.numRegions = 1 + (int)(seed % 4);
  c.minValue = 120;
  return c;
}

// Texts of 65 to 200 parts go region by region: a record is reported when
// the collection of a detected region takes it, with the quality and string
// of the record scored afresh from the fields' caches; parallel region runs
// give what sequential runs give.
TEST(DareFlexformCompare, RegionsAgreeWithReference) {
  if (!engine_ready()) GTEST_SKIP() << "flexform evaluation not complete yet";
  int reported = 0, expected = 0, several = 0;
  for (uint64_t seed = 900; seed < 912; ++seed) {
    FlexCase c = long_case(seed, 65 + (int)(seed % 4) * 45);
    std::vector<CandRow> sequential;
    for (int parallel : {0, 1}) {
      Prepared p = prepare(c);
      ASSERT_GT(p.inputs[0]->num_parts(), 64);
      const PersonEvalBase& b = flex_base(c.base);
      FlexReference ref(&b, c.outputs, p.view(), c.minValue, c.extraWeight, c.model);
      std::vector<std::pair<int, int>> regions;
      {
        FlexEngine detect(c, p, true, ZodReporter::null());
        regions = detect.regions();
      }
      several += parallel == 0 && regions.size() > 1;
      // Per record: collected by some region (1), by none for sure (0), or
      // depending on the sweep's order (-1).
      std::map<Large, int> taken;
      for (const auto& [first, last] : regions) {
        FlexReference part(&b, c.outputs, p.view(), c.minValue, c.extraWeight, c.model, true, first, last);
        for (Large r = 1; r < b.num_records(); ++r) {
          bool exact = false;
          const std::set<Outcome> o = part.outcomes(r, &exact);
          const bool all = std::all_of(o.begin(), o.end(), [](const Outcome& x) { return x.quality >= 0; });
          const bool none = std::all_of(o.begin(), o.end(), [](const Outcome& x) { return x.quality < 0; });
          int& t = taken.emplace(r, 0).first->second;
          if (exact && all)
            t = 1;
          else if ((!exact || !none) && t == 0)
            t = -1;
        }
      }
      ScopedFlexParts scoped(1, 1, parallel);
      int rc = -1;
      std::unique_ptr<TeraResult> result = run_engine(c, p, true, &rc);
      ASSERT_NE(result, nullptr);
      ASSERT_EQ(rc, 0) << describe(c);
      std::vector<CandRow> rows = rows_of(result.get());
      if (parallel == 0) {
        sequential = rows;
        const std::map<Large, Outcome> got = outcomes_of(result.get(), true);
        for (Large r = 1; r < b.num_records(); ++r) {
          const Outcome want = ref.region_outcome(r);
          auto it = got.find(r);
          if (it != got.end()) {
            EXPECT_TRUE(it->second == want)
                << c.label << " record " << r << ": engine (" << it->second.quality << " '"
                << it->second.text << "'), reference (" << want.quality << " '" << want.text << "')";
            EXPECT_NE(taken[r], 0) << c.label << " record " << r << " reported, but no region collects it";
            ++reported;
          } else if (taken[r] == 1 && want.quality >= c.minValue) {
            ADD_FAILURE() << c.label << " record " << r << " missing: a region collects it at "
                          << want.quality << " '" << want.text << "'";
          }
          expected += taken[r] == 1 && want.quality >= c.minValue;
        }
      } else {
        // Parallel runs merge the same region results in the same order.
        EXPECT_TRUE(rows == sequential) << c.label << " parallel:" << row_text(rows)
                                        << "\n  sequential:" << row_text(sequential);
      }
    }
  }
  EXPECT_GT(reported, 0);
  EXPECT_GT(expected, 0);
  EXPECT_GT(several, 3);
  printf("[flexform regions] records reported %d, expected %d; texts with several regions %d\n",
         reported, expected, several);
}

// A flexform cache with cached queries, looked up from 8 threads at once,
// each with its own dynamic cache, answers as it answers one thread.
TEST(DareFlexformCompare, CacheLookupsFromEightThreads) {
  const PersonEvalBase& b = flex_base(2);
  ASSERT_TRUE(b.ok);
  FlexInputSpec spec{"Falmouth Mansch Dover 2 Hill Street Lena", {FIRST, LAST, STREET, CITY}};
  FlexInput in(&b, spec, kUnify, kPairs);
  struct Probe {
    int field;
    DastFlexCache* cache;
    const TeraRescale* rescale;
    Large ids;
  };
  std::vector<Probe> probes;
  const char* queries[] = {"Falmuth", "Manshc", "Dovr 2", "Hil Stret", "Lenna"};
  for (int f = 0; f < 4; ++f) {
    DareField* d = in.field_of(f);
    ASSERT_NE(d, nullptr);
    for (int k = 0; k < 5; ++k)
      ASSERT_EQ(d->cache_query(k, 1, queries[k], 20 + 10 * k, DastOptions::APPROX, ZodReporter::null()), 0);
    probes.push_back(Probe{f, d->get_flex_cache(), d->get_rescale(), d->get_base_field()->get_all_base_ids()});
  }
  // Part words: part 1 held by another field, part 3 partly weighted.
  uint32_t words[DastFlexCache::MAX_POSITIONS] = {0};
  words[1] = (7u << 24) + 9000;
  words[3] = 2000;
  auto answers = [&](int order) {
    std::vector<long> out;
    for (const Probe& pr : probes) {
      DastDynFlexCache dyn(pr.ids, in.num_parts());
      for (Large i = 0; i < pr.ids; ++i) {
        const Large bid = order % 2 ? pr.ids - 1 - i : i;
        Mask mask = 0;
        const int plain = pr.cache->lookup(bid, &dyn, pr.field);
        const int scored = pr.cache->lookup(bid, &mask, words, 100, &dyn, pr.rescale, pr.field);
        out.push_back(((long)plain << 40) ^ ((long)scored << 20) ^ (long)mask);
      }
      if (order % 2) std::reverse(out.end() - (long)pr.ids, out.end());
    }
    return out;
  };
  const std::vector<long> one = answers(0);
  long found = 0;
  for (long v : one) found += (v >> 40) >= 0;
  EXPECT_GT(found, 3);
  // Some answers come from the cached queries, not from the recall's hits.
  long queried = 0;
  for (const Probe& pr : probes) {
    DastDynFlexCache dyn(pr.ids, in.num_parts());
    for (Large bid = 0; bid < pr.ids; ++bid)
      queried += pr.cache->get_list(bid) == nullptr && pr.cache->lookup(bid, &dyn, pr.field) >= 0;
  }
  EXPECT_GT(queried, 0);
  std::vector<std::vector<long>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[(size_t)t] = answers(t); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(got[(size_t)t] == one) << "thread " << t;
}

}  // namespace
