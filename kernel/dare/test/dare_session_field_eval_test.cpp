// Field evaluation: the recall of a field's query against a brute-force scan
// of the base's values scored by the field method's comparison, limits of
// the context against a std::set model of the records whose values fall in
// the ranges, the re-evaluation query of each query form, single-field
// qualities against the method's comparison, the field's values within a
// context, the query classes, and the failures that must be reported (an
// unparsable limit, a free-search resolution without a graph).
#include "kernel/dare/dare_session_field_eval.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using Call = DastOptions::Call;
using IdSet = std::set<Large>;

enum { F_FIRST = 0, F_LAST = 1, F_CITY = 2 };
constexpr int kRecallMin = 120;

const PersonEvalBase& persons() {
  static PersonEvalBase b(
      300, 23,
      std::vector<PersonFieldSpec>{
          {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0",
           "-min_value 120"}});
  return b;
}

DastBase* base() { return persons().base; }
DastBaseField* bfield(int f) { return base()->get_base_field(f); }

std::unique_ptr<DareSessionField> bound_field(int bf, DastBaseFieldRecall* field = nullptr) {
  return std::make_unique<DareSessionField>("F", 0, bf, field ? field : base()->get_field(bf), -1);
}

// The field's query and mode set as a command would set them.
void ask(DareSessionField* f, const std::string& q, Call mode, DareHistory* h) {
  f->set_query(q.c_str(), h);
  f->set_mode(mode, h);
  f->set_state(DareSessionField::NEED_REBUILD);
}

// The records of a candidate of base field `bf`.
IdSet records_of(DastBaseFieldRecall* field, const TeraCand* cand) {
  ZodAttach at;
  IdSet out;
  DastInfoList* l = field->get_info_list(cand, &at);
  if (l == nullptr) return out;
  Large* ids = nullptr;
  VInt n = l->get_single(&ids, &at);
  for (VInt i = 0; i < n; ++i) out.insert(ids[i]);
  return out;
}

IdSet ids_of(const DastInfoList* l) {
  IdSet out;
  if (l == nullptr) return out;
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = l->get_single(&ids, &at);
  for (VInt i = 0; i < n; ++i) out.insert(ids[i]);
  return out;
}

// Every record of the graph with the best quality of a candidate holding it.
std::map<Large, int> graph_records(DastBaseFieldRecall* field, TeraScanGraph* g) {
  std::map<Large, int> out;
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next())
      for (TeraCandGroup* gr = e->get_result() ? e->get_result()->candGroups : nullptr; gr;
           gr = gr->nextGroup)
        for (TeraCand* c = gr->candList; c; c = c->nextCand)
          for (Large r : records_of(field, c)) out[r] = std::max(out[r], (int)gr->candValue);
  return out;
}

// The record's best quality by the comparison of `eval`, and the first
// value position reaching it (in the base field's order of the values).
std::pair<int, int> brute_quality(DastBaseFieldRecall* field, TeraQuery* eval, Large r) {
  ZodAttach at;
  Large buf[256];
  Large* ids = nullptr;
  VInt n = field->get_base_ids(r, &ids, &at, buf, 256, nullptr, nullptr, 0);
  int best = -1, pos = -1;
  for (VInt i = 0; i < n; ++i) {
    const char* s = field->get_string_by_baseid(ids[i], &at);
    int q = s != nullptr ? eval->compare(s) : -1;
    if (q > best) {
      best = q;
      pos = (int)i;
    }
  }
  return {best, pos};
}

std::unique_ptr<DastContext> context_of(const IdSet& ids) {
  auto c = std::make_unique<DastContext>(base()->get_num_records() - 1);
  EXPECT_EQ(c->add_logic(nullptr), 0);
  std::vector<Large> v(ids.begin(), ids.end());
  DastInfoList l((int)v.size(), v.data(), nullptr);
  EXPECT_EQ(c->set_default_context(&l), 0);
  return c;
}

// A base field that shares everything with a built one but answers its own
// type word and, when asked to, fails to parse limits.
class AlteredField : public DastBaseField {
public:
  AlteredField(const DastBaseField* orig, int type_on, int type_off, bool limits_fail)
      : DastBaseField(orig), failLimits(limits_fail) {
    isDestroyed = true;  // a sharing copy: the parts stay the original's
    fieldType = (fieldType | type_on) & ~type_off;
  }
  int get_limits(LimitsContainer* limits, const char* s, ZodAttach* at) const override {
    return failLimits ? -1 : DastBaseField::get_limits(limits, s, at);
  }
  bool failLimits;
};

// ---------------------------------------------------------------- recall

TEST(FieldRecall, MatchesABruteForceScanOfTheValues) {
  ASSERT_TRUE(persons().ok) << persons().error;
  const PersonEvalBase& b = persons();
  dare_test::Rng rng(7);
  int found = 0;
  for (int k = 0; k < 24; ++k) {
    const int bf = k % 3;
    const std::string q = dare_test::person_query(b, rng)[(size_t)bf];
    SCOPED_TRACE(q);
    DastBaseFieldRecall* field = base()->get_field(bf);
    auto f = bound_field(bf);
    DareHistory h;
    ask(f.get(), q, DastOptions::APPROX, &h);
    ASSERT_EQ(f->process_fixed_query(nullptr, &h, ZodReporter::null()), 0);
    EXPECT_FALSE(f->has_state(DareSessionField::NEED_REBUILD));
    TeraScanGraph* g = f->get_graph();
    ASSERT_NE(g, nullptr);

    TeraQuery* eval = field->eval(q.c_str(), DastOptions::APPROX, 0, ZodReporter::null());
    ASSERT_NE(eval, nullptr);
    std::map<Large, int> want;
    std::map<Large, std::pair<int, int>> brute;
    for (Large r = 1; r < b.num_records(); ++r) {
      brute[r] = brute_quality(field, eval, r);
      if (brute[r].first >= kRecallMin) want[r] = brute[r].first;
    }
    EXPECT_EQ(graph_records(field, g), want);
    found += (int)want.size();

    // The unified list holds exactly the recalled records.
    IdSet want_ids;
    for (const auto& rq : want) want_ids.insert(rq.first);
    int abstract = -1;
    EXPECT_EQ(ids_of(f->get_unified(&abstract)), want_ids);
    EXPECT_EQ(abstract, 0);

    // Single-field qualities: the recalled quality, 0 for records the
    // recall left out; the position of the best value.
    for (Large r = 1; r < b.num_records(); ++r) {
      int best = -7;
      ZodAttach at;
      int got = f->get_quality(r, nullptr, &best, &at);
      const auto& bq = brute[r];
      if (bq.first >= kRecallMin) {
        EXPECT_EQ(got, bq.first) << "record " << r;
        EXPECT_EQ(best, bq.second) << "record " << r;
      } else {
        EXPECT_EQ(got, 0) << "record " << r;
      }
    }
    eval->unref();
  }
  EXPECT_GT(found, 24);
}

TEST(FieldRecall, ContextEventMakesTheAnswerOne) {
  ASSERT_TRUE(persons().ok);
  auto f = bound_field(F_LAST);
  DareHistory h;
  ask(f.get(), persons().values[F_LAST].strings[0], DastOptions::EXACT, &h);
  f->set_event(3, &h);
  EXPECT_EQ(f->process_fixed_query(nullptr, &h, ZodReporter::null()), 1);
  EXPECT_NE(f->get_graph(), nullptr);
}

// As multi-select does: every field processed on a thread of its own, each
// with its own history, gives what processing them one after another gives.
TEST(FieldRecall, FieldsOnTheirOwnThreadsMatchOneThread) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  dare_test::Rng rng(41);
  struct Job {
    int bf;
    std::string query;
    Call mode;
  };
  std::vector<Job> jobs;
  for (int k = 0; k < 8; ++k) {
    const int bf = k % 3;
    const std::string q = dare_test::person_query(b, rng)[(size_t)bf];
    jobs.push_back({bf, k % 4 == 3 ? b.values[(size_t)bf].strings[(size_t)k] : q,
                    k % 4 == 3 ? DastOptions::ARRAYOP : DastOptions::APPROX});
  }
  DastContext open(base()->get_num_records() - 1);
  auto run = [&](bool threaded) {
    std::vector<std::unique_ptr<DareSessionField>> fields;
    std::vector<std::unique_ptr<DareHistory>> histories;
    for (const Job& j : jobs) {
      fields.push_back(bound_field(j.bf));
      histories.push_back(std::make_unique<DareHistory>());
      ask(fields.back().get(), j.query, j.mode, histories.back().get());
    }
    std::vector<int> answers(jobs.size(), -9);
    auto task = [&](size_t i) {
      answers[i] = fields[i]->process_fixed_query(&open, histories[i].get(), ZodReporter::null());
    };
    if (threaded) {
      std::vector<std::thread> threads;
      for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
          ZodThreadSafe registered;
          task(i);
        });
      for (std::thread& t : threads) t.join();
    } else {
      for (size_t i = 0; i < jobs.size(); ++i) task(i);
    }
    std::vector<std::map<Large, int>> out;
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(answers[i], 0) << i;
      std::map<Large, int> recs;
      if (fields[i]->get_graph() != nullptr)
        recs = graph_records(base()->get_field(jobs[i].bf), fields[i]->get_graph());
      for (Large r = 1; r < b.num_records(); r += 7) {
        ZodAttach at;
        recs[1000000 + r] = fields[i]->get_quality(r, nullptr, nullptr, &at);
      }
      out.push_back(recs);
    }
    return out;
  };
  const auto one = run(false);
  EXPECT_EQ(run(true), one);
}

// ---------------------------------------------------------------- processing edge cases

struct ProcessCase {
  const char* name;
  Call mode;
  const char* query;     // null: a value of the base
  int typeOn, typeOff;   // type bits the base field is given or loses
  bool secondaryOnly;
  int answer;
  bool graph;            // a graph made
  bool rebuildLeft;      // NEED_REBUILD still set
};

TEST(FieldProcessing, EdgeCasesOfTheFixedForm) {
  ASSERT_TRUE(persons().ok);
  const std::string value = persons().values[F_FIRST].strings[1];
  const ProcessCase cases[] = {
      {"recall", DastOptions::APPROX, nullptr, 0, 0, false, 0, true, false},
      {"noop", DastOptions::NOOP, nullptr, 0, 0, false, 0, false, false},
      {"empty query without empty index", DastOptions::EXACT, "", 0, 0, false, 0, false, false},
      {"empty query with empty index", DastOptions::EXACT, "", FIELD_INDEX_EMPTY, 0, false, 0, true,
       false},
      {"secondary only", DastOptions::APPROX, nullptr, 0, 0, true, 0, false, false},
      {"no primary index", DastOptions::APPROX, nullptr, 0, FIELD_INDEXED, false, 0, false, false},
      {"limits", DastOptions::ARRAYOP, nullptr, 0, 0, false, 0, true, false},
      {"empty limit without empty index", DastOptions::ARRAYOP, "", 0, 0, false, 0, false, false},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    AlteredField altered(bfield(F_FIRST), c.typeOn, c.typeOff, false);
    auto f = bound_field(F_FIRST, &altered);
    f->get_primary()->set_empty_qual(200);
    if (c.secondaryOnly) f->set_reeval_mode(DareSessionFieldConfig::SECONDARY_ONLY);
    DareHistory h;
    ask(f.get(), c.query ? c.query : value, c.mode, &h);
    EXPECT_EQ(f->process_fixed_query(nullptr, &h, ZodReporter::null()), c.answer);
    EXPECT_EQ(f->get_graph() != nullptr, c.graph);
    EXPECT_EQ(f->has_state(DareSessionField::NEED_REBUILD), c.rebuildLeft);
    if (c.mode != DastOptions::NOOP && c.mode != DastOptions::ARRAYOP) {
      // The empty value is entered with the field's empty quality.
      ASSERT_NE(f->get_primary()->get_qual_cache(), nullptr);
      EXPECT_EQ(f->get_primary()->get_qual_cache()->lookup(0), 200);
    }
  }
}

TEST(FieldProcessing, NoopKeepsTheGraphUntouched) {
  ASSERT_TRUE(persons().ok);
  auto f = bound_field(F_FIRST);
  DareHistory h;
  ask(f.get(), persons().values[F_FIRST].strings[0], DastOptions::EXACT, &h);
  ASSERT_EQ(f->process_fixed_query(nullptr, &h, ZodReporter::null()), 0);
  TeraScanGraph* g = f->get_graph();
  ASSERT_NE(g, nullptr);
  f->set_mode(DastOptions::NOOP, &h);
  f->set_state(DareSessionField::NEED_REBUILD);
  EXPECT_EQ(f->process_fixed_query(nullptr, &h, ZodReporter::null()), 0);
  EXPECT_EQ(f->get_graph(), g);
  EXPECT_FALSE(f->has_state(DareSessionField::NEED_REBUILD));
}

TEST(FieldProcessing, FailuresAreReportedAndLeaveTheFieldToRebuild) {
  ASSERT_TRUE(persons().ok);
  zod_test::ScopedCollect quiet;
  DareHistory h;
  // A control field is no recall field.
  DareSessionField ctl("C", 0, -1, nullptr, -1);
  ask(&ctl, "x", DastOptions::APPROX, &h);
  EXPECT_EQ(ctl.process_fixed_query(nullptr, &h, ZodReporter::null()), -1);
  EXPECT_EQ(ctl.process_fs_query(&h, base(), ZodReporter::null()), -1);
  EXPECT_TRUE(ctl.has_state(DareSessionField::NEED_REBUILD));

  // A limit the base field cannot parse is an error, not an unlimited field.
  AlteredField failing(bfield(F_CITY), 0, 0, true);
  auto f = bound_field(F_CITY, &failing);
  ask(f.get(), persons().values[F_CITY].strings[0], DastOptions::ARRAYOP, &h);
  DastContext open(base()->get_num_records() - 1);
  EXPECT_EQ(f->process_fixed_query(&open, &h, ZodReporter::null()), -1);
  EXPECT_TRUE(f->has_state(DareSessionField::NEED_REBUILD));
  EXPECT_EQ(f->get_graph(), nullptr);
  EXPECT_EQ(f->limit_context(&open, "x", 0), nullptr);
  EXPECT_EQ(f->single_eval(ZodReporter::null()), nullptr);
  EXPECT_EQ(f->limit_context(&open, "x", 5), nullptr);  // no such evaluation field

  // A free-search field without a graph has nothing to resolve.
  auto fs = bound_field(F_CITY);
  EXPECT_EQ(fs->fs_resolve(), -1);
  // A free-search query scans the text into the field's graph.
  const std::string city = persons().values[F_CITY].strings[0];
  ask(fs.get(), city, DastOptions::FS_DETECT, &h);
  EXPECT_EQ(fs->process_fs_query(&h, base(), ZodReporter::null()), 0);
  EXPECT_FALSE(fs->has_state(DareSessionField::NEED_REBUILD));
  ASSERT_NE(fs->get_graph(), nullptr);
  EXPECT_STREQ(fs->get_graph()->get_orig_query(), city.c_str());
  // Without a query there is nothing to scan.
  auto none = bound_field(F_CITY);
  none->set_mode(DastOptions::FS_DETECT, &h);
  none->set_state(DareSessionField::NEED_REBUILD);
  EXPECT_EQ(none->process_fs_query(&h, base(), ZodReporter::null()), 0);
  EXPECT_FALSE(none->has_state(DareSessionField::NEED_REBUILD));
  EXPECT_NE(none->get_primary()->get_flex_cache(), nullptr);
  EXPECT_GT(quiet.collect.texts.size(), 0u);
}

// ---------------------------------------------------------------- limits

// Whether a value lies in a limit word: a range "from-to" (either side open
// when empty; one word w stands for w-w) from the first value not below
// `from` up to the last value at or below `to` or beginning with it, in the
// field's collation. A record without value holds the empty one.
bool in_limit(DastBaseFieldRecall* field, const std::string& v, const std::string& word) {
  size_t dash = word.find('-');
  const std::string from = word.substr(0, dash);
  const std::string to = dash == std::string::npos ? word : word.substr(dash + 1);
  if (!from.empty() && field->compare_collation(v.c_str(), from.c_str(), 0) < 0) return false;
  if (to.empty()) return true;
  return field->compare_collation(v.c_str(), to.c_str(), 0) <= 0 || v.rfind(to, 0) == 0;
}

TEST(FieldLimits, MatchASetModelOfTheRecordsInTheRanges) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  dare_test::Rng rng(31);
  int nonempty = 0;
  for (int k = 0; k < 30; ++k) {
    const int bf = k % 2 ? F_CITY : F_LAST;
    DastBaseFieldRecall* field = base()->get_field(bf);
    std::vector<std::string> sorted = b.values[(size_t)bf].strings;
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& x, const std::string& y) {
      return field->compare_collation(x.c_str(), y.c_str(), 0) < 0;
    });
    auto pick = [&]() { return sorted[rng.below((uint32_t)sorted.size())]; };
    std::vector<std::string> words;
    const int num = 1 + (int)rng.below(3);
    for (int w = 0; w < num; ++w) {
      switch (rng.below(4)) {
        case 0: {
          std::string x = pick(), y = pick();
          if (field->compare_collation(x.c_str(), y.c_str(), 0) > 0) std::swap(x, y);
          words.push_back(x + "-" + y);
          break;
        }
        case 1: words.push_back("-" + pick()); break;
        default: words.push_back(pick());
      }
    }
    std::string query;
    for (const std::string& w : words) query += (query.empty() ? "" : "|") + w;
    SCOPED_TRACE(query);

    // The context: everything, or a random part of the base.
    IdSet in_context;
    std::unique_ptr<DastContext> ctx;
    if (k % 3 == 0) {
      ctx = std::make_unique<DastContext>(base()->get_num_records() - 1);
      for (Large r = 1; r < b.num_records(); ++r) in_context.insert(r);
    } else {
      while (in_context.size() < 120) in_context.insert(1 + rng.below((uint32_t)b.num_records() - 1));
      ctx = context_of(in_context);
    }
    IdSet want, holding;
    for (Large r = 1; r < b.num_records(); ++r) {
      std::vector<std::string> vals;
      for (int v = 0; v < b.values[(size_t)bf].count(r); ++v) vals.push_back(b.values[(size_t)bf].value(r, v));
      if (vals.empty()) vals.push_back("");
      for (const std::string& v : vals)
        for (const std::string& w : words)
          if (in_limit(field, v, w)) {
            holding.insert(r);
            if (in_context.count(r)) want.insert(r);
          }
    }

    auto f = bound_field(bf);
    DareHistory h;
    ask(f.get(), query, DastOptions::ARRAYOP, &h);
    ASSERT_EQ(f->process_fixed_query(ctx.get(), &h, ZodReporter::null()), 0);
    TeraScanGraph* g = f->get_graph();
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->is_resolved());
    int abstract = 0;
    IdSet unified = ids_of(f->get_unified(&abstract));
    EXPECT_EQ(abstract, 1);
    // Entries reach whole runs of records: within the context exactly the
    // model, outside it only records that hold such a value.
    IdSet inside;
    for (Large r : unified) {
      EXPECT_TRUE(holding.count(r)) << "record " << r << " " << b.joined(r, bf);
      if (in_context.count(r)) inside.insert(r);
    }
    EXPECT_EQ(inside, want);
    nonempty += !want.empty();
    EXPECT_TRUE(f->get_volatile_pattern() == ctx->restrictPattern);

    // The re-evaluation query admits exactly the values of the limits.
    TeraQuery* q = f->single_eval(ZodReporter::null());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(num > 1, dynamic_cast<DareMultiLimitQuery*>(q) != nullptr);
    for (const std::string& v : b.values[(size_t)bf].strings) {
      bool admitted = false;
      for (const std::string& w : words) admitted = admitted || in_limit(field, v, w);
      EXPECT_EQ(q->compare(v.c_str()), admitted ? 255 : 0) << v;
    }
    q->unref();
  }
  EXPECT_GT(nonempty, 15);
}

TEST(FieldLimits, QueryWithoutLimitGivesAnEmptyResult) {
  ASSERT_TRUE(persons().ok);
  auto f = bound_field(F_CITY);
  DastContext open(base()->get_num_records() - 1);
  TeraScanGraph* g = f->limit_context(&open, "", 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->get_num_candidates(), 0);
  EXPECT_EQ(g->get_first_result()->get_query(), nullptr);
  g->unref();
}

TEST(FieldLimits, RangeQueriesAnswerByIdAndByChain) {
  DareLimitQuery* q = new DareLimitQuery(nullptr, 10, 20);
  q->nextQuery = new DareLimitQuery(nullptr, 30, 31);
  const std::pair<Large, int> ids[] = {{9, 0}, {10, 255}, {19, 255}, {20, 0}, {30, 255}, {31, 0}};
  for (const auto& [id, want] : ids) EXPECT_EQ(q->compare(id), want) << id;
  EXPECT_FALSE(q->is_empty());
  EXPECT_EQ(q->compare("anything"), 0);  // no base field: no item
  q->unref();
  DareLimitQuery empty(nullptr, 0, 1);
  EXPECT_TRUE(empty.is_empty());

  // A multi-limit query keeps its own copy of the limits.
  DareMultiLimitQuery* m;
  {
    ZodAttach at;
    LimitsContainer limits(&at);
    LimitStruct* a = limits.append();
    a->limitWord = at.attach("a");
    a->fromBaseID = 5;
    a->toBaseID = 7;
    LimitStruct* c = limits.append();
    c->limitWord = at.attach("c");
    c->fromBaseID = 100;
    c->toBaseID = 200;
    m = new DareMultiLimitQuery(nullptr, &limits);
  }
  EXPECT_EQ(m->limitsObj.numLimits, 2);
  EXPECT_STREQ(m->limitsObj.limitList[1].limitWord, "c");
  const std::pair<Large, int> mids[] = {{4, 0}, {5, 255}, {6, 255}, {7, 0}, {150, 255}, {200, 0}};
  for (const auto& [id, want] : mids) EXPECT_EQ(m->compare(id), want) << id;
  m->unref();
}

// ---------------------------------------------------------------- single_eval

enum EvalKind { NONE_Q, BLANK_Q, COMPLETE_Q, OR_Q, OWN_Q };

struct EvalCase {
  const char* name;
  const char* query;  // null: no query
  Call mode;
  bool control;
  EvalKind kind;
};

TEST(SingleEval, QueryObjectOfEachForm) {
  ASSERT_TRUE(persons().ok);
  const EvalCase cases[] = {
      {"no query", nullptr, DastOptions::APPROX, false, NONE_Q},
      {"empty complete", "", DastOptions::COMPLETE, false, COMPLETE_Q},
      {"empty exact", "", DastOptions::EXACT, false, BLANK_Q},
      {"empty approx", "", DastOptions::APPROX, false, BLANK_Q},
      {"empty detect", "", DastOptions::DETECT, false, NONE_Q},
      {"empty limit", "", DastOptions::ARRAYOP, false, NONE_Q},
      {"empty on control", "", DastOptions::EXACT, true, BLANK_Q},
      {"control", "abc", DastOptions::APPROX, true, NONE_Q},
      {"plain", "Anna", DastOptions::APPROX, false, OWN_Q},
      {"escaped bar", "An\\|na", DastOptions::APPROX, false, OWN_Q},
      {"two parts", "Anna|Bert", DastOptions::APPROX, false, OR_Q},
      {"empty part", "Anna||Bert", DastOptions::EXACT, false, OR_Q},
  };
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DareSessionField> f =
        c.control ? std::make_unique<DareSessionField>("C", 0, -1, nullptr, -1) : bound_field(F_FIRST);
    DareHistory h;
    if (c.query) f->set_query(c.query, &h);
    f->set_mode(c.mode, &h);
    TeraQuery* q = f->single_eval(ZodReporter::null());
    switch (c.kind) {
      case NONE_Q: EXPECT_EQ(q, nullptr); break;
      case BLANK_Q: EXPECT_NE(dynamic_cast<BlankQuery*>(q), nullptr); break;
      case COMPLETE_Q: EXPECT_NE(dynamic_cast<CompleteQuery*>(q), nullptr); break;
      case OR_Q: EXPECT_NE(dynamic_cast<DareOrQuery*>(q), nullptr); break;
      case OWN_Q:
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(dynamic_cast<DareOrQuery*>(q), nullptr);
        break;
    }
    if (q) q->unref();
  }
}

TEST(SingleEval, OrQueryAnswersAtLeastEachPart) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  DastBaseFieldRecall* field = base()->get_field(F_LAST);
  dare_test::Rng rng(3);
  for (int k = 0; k < 10; ++k) {
    const std::string x = b.values[F_LAST].strings[rng.below((uint32_t)b.values[F_LAST].strings.size())];
    const std::string y = dare_test::with_typos(x, 2, rng);
    auto f = bound_field(F_LAST);
    DareHistory h;
    ask(f.get(), x + "|" + y, DastOptions::APPROX, &h);
    TeraQuery* q = f->single_eval(ZodReporter::null());
    DareOrQuery* orq = dynamic_cast<DareOrQuery*>(q);
    ASSERT_NE(orq, nullptr);
    ASSERT_EQ(orq->numQueries, 2);
    TeraQuery* px = field->eval(x.c_str(), DastOptions::APPROX, 0, ZodReporter::null());
    TeraQuery* py = field->eval(y.c_str(), DastOptions::APPROX, 0, ZodReporter::null());
    for (const std::string& v : b.values[F_LAST].strings) {
      const int want = std::max({px->compare(v.c_str()), py->compare(v.c_str()), 0});
      EXPECT_EQ(q->compare(v.c_str()), want) << v;
    }
    EXPECT_EQ(q->compare(""), 0);
    EXPECT_EQ(q->compare((const char*)nullptr), 0);
    px->unref();
    py->unref();
    q->unref();
  }
}

// A part that answers 255 for its own text and counts the comparisons.
class CountingPart : public TeraQuery {
public:
  CountingPart(std::string t, int* calls, int id_answer = 0)
      : text(std::move(t)), counter(calls), idAnswer(id_answer) {}
  int compare(const char* ref) override {
    ++*counter;
    return text == ref ? 255 : (int)std::min<size_t>(text.size(), 100);
  }
  int compare(Large) override { return idAnswer; }
  const char* display(const char* ref, ZodAttach*) override {
    return text[0] == 'x' ? text.c_str() : ref;
  }
  std::string text;
  int* counter;
  int idAnswer;
};

DareOrQuery* or_query(const std::vector<std::string>& texts, int* calls, bool sorted) {
  DareOrQuery* q = new DareOrQuery();
  q->numQueries = (int)texts.size();
  q->singleQuery = (TeraQuery**)q->calloc(sizeof(TeraQuery*) * texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    q->singleQuery[i] = texts[i].empty() ? nullptr : new CountingPart(texts[i], calls, (int)i * 10);
  if (sorted) {
    q->stringLengths = (int*)q->alloc(sizeof(int) * texts.size());
    for (size_t i = 0; i < texts.size(); ++i) q->stringLengths[i] = (int)texts[i].size();
  }
  return q;
}

TEST(OrQuery, ManyPartsStartAtTheComparedLengthAndStopAtPerfect) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(std::string((size_t)(i / 2 + 1), (char)('a' + i)));
  int calls = 0;
  DareOrQuery* q = or_query(texts, &calls, true);
  for (size_t i = 0; i < texts.size(); i += 2) {
    calls = 0;
    EXPECT_EQ(q->compare(texts[i].c_str()), 255) << texts[i];
    EXPECT_EQ(calls, 1) << texts[i];
  }
  // The second part of a length: the first of that length, then a shorter
  // one, then the longer neighbour.
  calls = 0;
  EXPECT_EQ(q->compare(texts[5].c_str()), 255);
  EXPECT_EQ(calls, 3);
  // No perfect part: every part is asked, the best answer kept.
  calls = 0;
  EXPECT_EQ(q->compare("zzzz"), 10);
  EXPECT_EQ(calls, 20);
  q->unref();

  // Built by the field: parts sorted by length with their lengths kept.
  ASSERT_TRUE(persons().ok);
  std::string query;
  std::vector<std::string> parts;
  for (int i = 0; i < 20; ++i) parts.push_back(persons().values[F_FIRST].strings[(size_t)i]);
  for (const std::string& p : parts) query += (query.empty() ? "" : "|") + p;
  auto f = bound_field(F_FIRST);
  DareHistory h;
  ask(f.get(), query, DastOptions::APPROX, &h);
  TeraQuery* built = f->single_eval(ZodReporter::null());
  DareOrQuery* orq = dynamic_cast<DareOrQuery*>(built);
  ASSERT_NE(orq, nullptr);
  ASSERT_EQ(orq->numQueries, 20);
  ASSERT_NE(orq->stringLengths, nullptr);
  EXPECT_TRUE(std::is_sorted(orq->stringLengths, orq->stringLengths + 20));
  for (const std::string& p : parts) EXPECT_EQ(built->compare(p.c_str()), 255) << p;
  built->unref();
}

TEST(OrQuery, IdComparisonAndDisplay) {
  int calls = 0;
  DareOrQuery* q = or_query({"a", "bb", "x1"}, &calls, false);
  EXPECT_EQ(q->compare((Large)7), 20);
  q->idCompare = 0;
  EXPECT_EQ(q->compare((Large)7), TeraQuery::NOT_SUPPORTED);
  ZodAttach at;
  EXPECT_STREQ(q->display("ref", &at), "x1");
  q->unref();
  DareOrQuery* missing = or_query({"a", "", "x1", "x2"}, &calls, false);
  EXPECT_EQ(missing->compare((Large)7), TeraQuery::NOT_SUPPORTED);
  EXPECT_STREQ(missing->display("ref", &at), "x1|x2");
  missing->unref();
  DareOrQuery* plain = or_query({"a", "b"}, &calls, false);
  EXPECT_STREQ(plain->display("ref", &at), "ref");
  plain->unref();
}

TEST(BlankAndCompleteQueries, AnswerByLength) {
  BlankQuery blank;
  CompleteQuery complete;
  const struct {
    std::string s;
    int blank, complete;
  } cases[] = {
      {"", 255, 255}, {"x", 0, 254}, {"abcde", 0, 250}, {std::string(254, 'a'), 0, 1},
      {std::string(255, 'a'), 0, 0}, {std::string(400, 'a'), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blank.compare(c.s.c_str()), c.blank) << c.s.size();
    EXPECT_EQ(complete.compare(c.s.c_str()), c.complete) << c.s.size();
  }
  EXPECT_EQ(blank.compare((const char*)nullptr), 255);
  EXPECT_EQ(complete.compare((const char*)nullptr), 255);
  EXPECT_EQ(blank.compare((Large)3), TeraQuery::NOT_SUPPORTED);
}

// ---------------------------------------------------------------- qualities

TEST(FieldQuality, BestValueAndTiesThroughFlexCaches) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  DastBaseFieldRecall* field = base()->get_field(F_FIRST);
  // A record with several values.
  Large rec = 0;
  for (Large r = 1; r < b.num_records() && rec == 0; ++r)
    if (b.values[F_FIRST].count(r) >= 2) rec = r;
  ASSERT_NE(rec, 0u);
  ZodAttach at;
  Large buf[256];
  Large* ids = nullptr;
  const VInt n = field->get_base_ids(rec, &ids, &at, buf, 256, nullptr, nullptr, 0);
  ASSERT_GE(n, 2);

  auto f = bound_field(F_FIRST);
  // Without graph, evaluation query or flex cache nothing is scored.
  int best = -1;
  EXPECT_EQ(f->get_quality(rec, nullptr, &best, &at), 0);
  EXPECT_EQ(best, -1);

  const int fields = base()->get_num_fields();
  std::vector<const DastFlexCache* const*> table((size_t)fields, nullptr);
  const struct {
    std::vector<int> quals;  // per value position
    int want, pos;
  } cases[] = {{{100, 180}, 180, 1}, {{180, 100}, 180, 0}, {{150, 150}, 150, 0}, {{0, 90}, 90, 1}};
  for (const auto& c : cases) {
    DastFlexCache* cache = new DastFlexCache(field->get_all_base_ids());
    for (size_t i = 0; i < c.quals.size(); ++i)
      if (c.quals[i] > 0) cache->insert(ids[i], c.quals[i], 0, 1);
    const DastFlexCache* entry[2] = {cache, nullptr};
    table[F_FIRST] = entry;
    best = -1;
    EXPECT_EQ(f->get_quality(rec, table.data(), &best, &at), c.want);
    EXPECT_EQ(best, c.pos);
    ZodTracer::set("RESULT_DISABLE_FLEX_CACHE_QUALITY", 1);
    EXPECT_EQ(f->get_quality(rec, table.data(), &best, &at), 0);
    ZodTracer::set("RESULT_DISABLE_FLEX_CACHE_QUALITY", 0);
    cache->destroy();
  }

  // A field shown without aliases has no single-field quality.
  f->set_alias_display(DastOptions::NONE);
  EXPECT_EQ(f->get_quality(rec, nullptr, &best, &at), -1);
  // Nor has a control field without a graph.
  DareSessionField ctl("C", 0, -1, nullptr, -1);
  EXPECT_EQ(ctl.get_quality(rec, nullptr, &best, &at), -1);
}

TEST(FieldQuality, EvaluationQueryScoresLikeTheMethod) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  DastBaseFieldRecall* field = base()->get_field(F_LAST);
  dare_test::Rng rng(11);
  for (int k = 0; k < 6; ++k) {
    const std::string q = dare_test::person_query(b, rng)[F_LAST];
    auto f = bound_field(F_LAST);
    DareHistory h;
    ask(f.get(), q, DastOptions::APPROX, &h);
    TeraQuery* eval = f->single_eval(ZodReporter::null());
    ASSERT_NE(eval, nullptr);
    f->set_eval_query(eval);  // the field takes the reference
    for (Large r = 1; r < b.num_records(); ++r) {
      int best = -1;
      ZodAttach at;
      const auto want = brute_quality(field, eval, r);
      EXPECT_EQ(f->get_quality(r, nullptr, &best, &at), std::max(want.first, 0)) << r;
      if (want.first > 0) {
        EXPECT_EQ(best, want.second) << r;
      }
    }
  }
}

TEST(FieldQuality, ForcedExactnessKeepsPerfectForTheSameText) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  DastBaseFieldRecall* field = base()->get_field(F_LAST);
  // The method ignores blanks: a trailing one still scores perfect.
  const std::string value = b.values[F_LAST].strings[3], variant = value + " ";
  {
    TeraQuery* e = field->eval(variant.c_str(), DastOptions::APPROX, 0, ZodReporter::null());
    ASSERT_EQ(e->compare(value.c_str()), 255);
    e->unref();
  }
  Large rec = 0;
  for (Large r = 1; r < b.num_records() && rec == 0; ++r)
    if (b.values[F_LAST].count(r) == 1 && b.values[F_LAST].value(r, 0) == value) rec = r;
  ASSERT_NE(rec, 0u);
  for (const auto& [query, want] : {std::pair<std::string, int>{value, 255}, {variant, 254}}) {
    SCOPED_TRACE(query);
    auto f = bound_field(F_LAST);
    f->set_force_exact(true);
    DareHistory h;
    ask(f.get(), query, DastOptions::APPROX, &h);
    ASSERT_EQ(f->process_fixed_query(nullptr, &h, ZodReporter::null()), 0);
    int best = -1;
    ZodAttach at;
    EXPECT_EQ(f->get_quality(rec, nullptr, &best, &at), want);
    Large bid = field->get_base_id(value.c_str(), nullptr, ZodReporter::null());
    EXPECT_EQ(f->force_exact(bid), want);
  }
}

// ---------------------------------------------------------------- values in context

TEST(FieldCands, ListTheValuesOfTheContext) {
  ASSERT_TRUE(persons().ok);
  const PersonEvalBase& b = persons();
  zod_test::ScopedCollect quiet;
  dare_test::Rng rng(5);
  for (int bf : {F_FIRST, F_CITY}) {
    auto f = bound_field(bf);
    IdSet chosen;
    while (chosen.size() < 40) chosen.insert(1 + rng.below((uint32_t)b.num_records() - 1));
    auto ctx = context_of(chosen);
    std::set<std::string> want;
    for (Large r : chosen)
      for (int v = 0; v < b.values[(size_t)bf].count(r); ++v) want.insert(b.values[(size_t)bf].value(r, v));
    TeraResult result("", 0, 100000, 255, nullptr);
    EXPECT_GE(f->get_field_cands(ctx.get(), 100000, &result, 0, 0), 0);
    std::set<std::string> got;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand)
        for (const std::string& s : dare_test::split_values(TeraCand::shown(c->repString)))
          got.insert(s);
    EXPECT_EQ(got, want) << bf;
  }
  auto f = bound_field(F_CITY);
  TeraResult result("", 0, 100, 255, nullptr);
  EXPECT_EQ(f->get_field_cands(nullptr, 100, &result, 0, 0), 0);
  EXPECT_EQ(f->get_field_cands(nullptr, 100, nullptr, 0, 0), -1);
  auto empty = context_of({});
  EXPECT_EQ(f->get_field_cands(empty.get(), 100, &result, 0, 0), 0);
  EXPECT_EQ(result.num_cands(), 0);
  DareSessionField ctl("C", 0, -1, nullptr, -1);
  DastContext open(base()->get_num_records() - 1);
  EXPECT_EQ(ctl.get_field_cands(&open, 100, &result, 0, 0), -1);
  EXPECT_EQ(f->get_field_cands(&open, 100, &result, 0, 7), -1);
}

// A control field whose graph holds records 3, 5, 9 at 200 and 5, 11 at 150.
std::unique_ptr<DareSessionField> control_field_with_graph() {
  std::unique_ptr<DareSessionField> ctl(new DareSessionField("C", 0, -1, nullptr, -1));
  TeraResult* r = new TeraResult("q", 0, 100, 255, nullptr);
  static const Large a[] = {3, 5, 9};
  static const Large c[] = {5, 11};
  r->add(200, new TeraCand(3, a, "a"));
  r->add(150, new TeraCand(2, c, "c"));
  ctl->set_local_graph(new TeraScanGraph(r, "q", -1), GrandMask());
  return ctl;
}

TEST(FieldUnified, NoGraphNoList) {
  ASSERT_TRUE(persons().ok);
  auto f = bound_field(F_CITY);
  int abstract = 5;
  EXPECT_EQ(f->get_unified(&abstract), nullptr);
  EXPECT_EQ(abstract, 5);
  // A control field's candidates are its records.
  auto ctl = control_field_with_graph();
  EXPECT_EQ(ids_of(ctl->get_unified(nullptr)), (IdSet{3, 5, 9, 11}));
}

// Without cached qualities a record scores by the best hit of the graph.
TEST(FieldQuality, ControlFieldScoresByItsGraph) {
  auto ctl = control_field_with_graph();
  const std::pair<Large, int> cases[] = {{3, 200}, {5, 200}, {11, 150}, {4, 0}};
  ZodAttach at;
  for (const auto& [rec, want] : cases) EXPECT_EQ(ctl->get_quality(rec, nullptr, nullptr, &at), want) << rec;
  ZodTracer::set("RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY", 1);
  EXPECT_EQ(ctl->get_quality(3, nullptr, nullptr, &at), 0);
  ZodTracer::set("RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY", 0);
}

}  // namespace
