// The EDIT field method: its per-mode recall settings, recall options and
// build options, every call mode's recall against a brute-force reference
// that scores every field string with the standard word comparison,
// detection over the full-scan modes, the re-evaluation query, the saved
// section and its damage, registration, and recall from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_wrap.h"

using namespace dime_test;
using zod_test::ScopedCollect;

namespace {

const char kAlphabet[] = "abcdef";

const Lines& field_lines() {
  static const Lines lines = tera_edit_test::generated_words(1200, 8, 11, kAlphabet);
  return lines;
}

// A method built from the generated field strings with `build` options.
std::unique_ptr<DimeEditMethod> built(const char* build = "", const char* recall = "",
                                      int field_type = 0) {
  auto m = std::make_unique<DimeEditMethod>();
  EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  VectorReader reader(field_lines());
  EXPECT_GT(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

Settings settings_of(const DimeEditRecallOptions& o, DastOptions::Call mode) {
  return Settings{o.get_eval_algorithm(mode), o.get_eval_model(mode),
                  (o.noGlob ? TeraEval::NO_GLOB : 0) | (o.get_no_transpose(mode) ? 0 : TeraEval::TRANSPOSE),
                  o.get_min_value(mode), o.get_max_dist(mode)};
}

}  // namespace

// ---------------------------------------------------------------- settings

TEST(DimeEditRecallOptions, PerModeSettingsFollowTheModeTable) {
  DimeEditRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 200 -max_dist 40 -num_cands 77 -no_transpose -eval_type SEQ "
                    "-eval_model LONG"),
            0);
  struct Row {
    DastOptions::Call mode;
    int min, dist, cands;
    TeraEval::Model model;
    TeraEval::Mode algorithm;
    bool noTranspose;
  } rows[] = {
      {DastOptions::EXACT, 255, 1, 77, TeraEval::MAXIMUM, TeraEval::WILDCARD, true},
      {DastOptions::COMPLETE, 200, 40, 77, TeraEval::SHORT, TeraEval::PREFIX, true},
      {DastOptions::DETECT, 200, 40, 77, TeraEval::LONG, TeraEval::COVER, true},
      {DastOptions::APPROX, 200, 40, 77, TeraEval::LONG, TeraEval::SEQ, true},
      {DastOptions::ARRAYOP, 200, 40, 77, TeraEval::LONG, TeraEval::SEQ, true},
      {DastOptions::FS_DETECT, 200, 40, 77, TeraEval::LONG, TeraEval::SEQ, true},
      // The detect rows: their mode and model, the options' limits (-1 in
      // the row), transpositions allowed by the row whatever the option says.
      {DastOptions::DETECT0, 200, 40, 77, TeraEval::MAXIMUM, TeraEval::SEQ, false},
      {DastOptions::DETECT1, 200, 40, 77, TeraEval::PARTIAL, TeraEval::BLOCKEDIT, false},
      {DastOptions::DETECT3, 200, 40, 77, TeraEval::LONG, TeraEval::EXTEND, false},
      {DastOptions::DETECT9, 200, 40, 77, TeraEval::ENTRY, TeraEval::SUPERSET, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(DastOptions::get_call_string(r.mode));
    EXPECT_EQ(o.get_min_value(r.mode), r.min);
    EXPECT_EQ(o.get_max_dist(r.mode), r.dist);
    EXPECT_EQ(o.get_num_cands(r.mode), r.cands);
    EXPECT_EQ(o.get_eval_model(r.mode), r.model);
    EXPECT_EQ(o.get_eval_algorithm(r.mode), r.algorithm);
    EXPECT_EQ(o.get_no_transpose(r.mode), r.noTranspose);
  }
}

TEST(DimeEditRecallOptions, DetectRowsAreReadAtEveryCall) {
  DimeEditRecallOptions o;
  // On defaults DETECT3 recalls with EXTEND and LONG and the options' limits.
  EXPECT_EQ(o.get_eval_algorithm(DastOptions::DETECT3), TeraEval::EXTEND);
  EXPECT_EQ(o.get_eval_model(DastOptions::DETECT3), TeraEval::LONG);
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT3), 190);
  EXPECT_EQ(o.get_max_dist(DastOptions::DETECT3), 255);
  EXPECT_EQ(o.get_num_cands(DastOptions::DETECT3), 2500);
  EXPECT_FALSE(o.get_no_transpose(DastOptions::DETECT3));
  SavedRow keep(3);
  ASSERT_EQ(set_edit_detect_min(3, 222), 0);
  ASSERT_EQ(set_edit_detect_dist(3, 9), 0);
  ASSERT_EQ(set_edit_detect_cands(3, 5), 0);
  ASSERT_EQ(set_edit_detect_option_transpose(3, 0), 0);
  ASSERT_EQ(set_edit_detect_algorithm(3, "MID", "PARTIAL"), 0);
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT3), 222);
  EXPECT_EQ(o.get_max_dist(DastOptions::DETECT3), 9);
  EXPECT_EQ(o.get_num_cands(DastOptions::DETECT3), 5);
  EXPECT_TRUE(o.get_no_transpose(DastOptions::DETECT3));
  EXPECT_EQ(o.get_eval_algorithm(DastOptions::DETECT3), TeraEval::MID);
  EXPECT_EQ(o.get_eval_model(DastOptions::DETECT3), TeraEval::PARTIAL);
  // Other rows are untouched.
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT4), 190);
}

// ---------------------------------------------------------------- options

TEST(DimeEditRecallOptions, ApplyTakesEveryValueAndGivesDefaultsBack) {
  DimeEditRecallOptions o;
  ASSERT_EQ(o.apply("-no_glob -no_transpose -subset_cont -allow_wildcards -orig_weight 70 "
                    "-eval_type block -eval_model partial -min_value 150 -max_dist 20 "
                    "-num_cands 10"),
            0);
  EXPECT_TRUE(o.noGlob && o.noTranspose && o.subsetCont && o.allowWildcards);
  EXPECT_EQ(o.origWeight, 70);
  EXPECT_EQ(o.evalAlgorithm, TeraEval::BLOCKEDIT);
  EXPECT_EQ(o.evalModel, TeraEval::PARTIAL);
  EXPECT_EQ(o.primaryOptions.minValue, 150);
  EXPECT_EQ(o.primaryOptions.maxDist, 20);
  EXPECT_EQ(o.primaryOptions.numCands, 10);
  ASSERT_EQ(o.apply(""), 0);
  DimeEditRecallOptions fresh;
  EXPECT_EQ(memcmp(&o.primaryOptions, &fresh.primaryOptions, sizeof fresh.primaryOptions), 0);
  EXPECT_FALSE(o.noGlob || o.noTranspose || o.subsetCont || o.allowWildcards);
  EXPECT_EQ(o.origWeight, 50);
  EXPECT_EQ(o.evalAlgorithm, TeraEval::LEVENSHTEIN);
  EXPECT_EQ(o.evalModel, TeraEval::REDUNDANT);
}

TEST(DimeEditRecallOptions, BadOptionStringsAreRefusedAndChangeNothing) {
  const char* bad[] = {"-no_such_option", "-orig_weight", "-orig_weight x", "-eval_type LEVENSTEIN",
                       "-eval_model NOPE", "-eval_type \"\""};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    DimeEditRecallOptions o;
    ASSERT_EQ(o.apply("-orig_weight 33 -eval_type SEQ"), 0);
    ScopedCollect quiet;
    EXPECT_EQ(o.apply(text), -1);
    EXPECT_EQ(o.origWeight, 33);
    EXPECT_EQ(o.evalAlgorithm, TeraEval::SEQ);
    EXPECT_GT(quiet.collect.errors(), 0);
  }
}

TEST(DimeEditRecallOptions, SaveAndReadRoundTrip) {
  DimeEditRecallOptions o;
  ASSERT_EQ(o.apply("-no_transpose -allow_wildcards -orig_weight 61 -eval_type SUFFIX "
                    "-eval_model SHORT -min_value 201 -max_dist 17 -num_cands 99"),
            0);
  std::string image = zod_test::image_of([&](ZodFile* f) { o.save(f); });
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  DimeEditRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  EXPECT_EQ(zod_test::image_of([&](ZodFile* f) { back.save(f); }), image);
  EXPECT_TRUE(back.noTranspose && back.allowWildcards && !back.noGlob && !back.subsetCont);
  EXPECT_EQ(back.evalAlgorithm, TeraEval::SUFFIX);
  EXPECT_EQ(back.primaryOptions.numCands, 99);
}

TEST(DimeEditRecallOptions, DamagedBlocksAreRefused) {
  DimeEditRecallOptions o;
  std::string good = zod_test::image_of([&](ZodFile* f) { o.save(f); });
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string wrong_magic = good;
  wrong_magic[0] ^= 2;
  std::string bad_algorithm = good;
  int big = 999;
  memcpy(&bad_algorithm[good.size() - 8], &big, 4);
  std::string bad_model = good;
  memcpy(&bad_model[good.size() - 4], &big, 4);
  Case cases[] = {{"wrong magic", wrong_magic},
                  {"truncated", good.substr(0, good.size() - 3)},
                  {"only the magic", good.substr(0, 4)},
                  {"algorithm out of range", bad_algorithm},
                  {"model out of range", bad_model}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZodFile in;
    ASSERT_EQ(in.init_read(c.bytes.data(), (VInt)c.bytes.size()), 0);
    DimeEditRecallOptions back;
    back.origWeight = 7;
    ScopedCollect quiet;
    EXPECT_EQ(guarded_read(&back, &in), -1);
    EXPECT_EQ(back.origWeight, 7);  // nothing taken from a refused block
  }
}

TEST(DimeEditMethod, BuildOptionsSetBitsAndStrings) {
  struct Case {
    const char* options;
    int makeOpts;
    int features;
    int filter;
    int refine;
    const char* alias;
  } cases[] = {
      {"", 0, DimeEditMethod::IS_PRIMARY, 3, 1000, ""},
      {"-secondary", 0, 0, 3, 1000, ""},
      {"-allow_glob -compact -filter 0 -refine 5", TeraEdit::ALLOW_ALT | TeraEdit::COMPACT,
       DimeEditMethod::IS_PRIMARY, 0, 5, ""},
      {"-alias {}", 0, DimeEditMethod::IS_PRIMARY, 3, 1000, ""},
      {"-alias /some/aliases.txt", 0, DimeEditMethod::IS_PRIMARY, 3, 1000, "/some/aliases.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    DimeEditMethod m;
    ASSERT_EQ(m.configure_build_options(c.options, nullptr), 0);
    EXPECT_EQ(m.makeOpts, c.makeOpts);
    EXPECT_EQ(m.editFeatures, c.features);
    EXPECT_EQ(m.filterLog, c.filter);
    EXPECT_EQ(m.filterRefine, c.refine);
    EXPECT_EQ(m.aliasFile, c.alias);
  }
  // A flag once given stays: bits are only ever added.
  DimeEditMethod m;
  ASSERT_EQ(m.configure_build_options("-compact", nullptr), 0);
  ASSERT_EQ(m.configure_build_options("", nullptr), 0);
  EXPECT_EQ(m.makeOpts, TeraEdit::COMPACT);
  ScopedCollect quiet;
  EXPECT_EQ(m.configure_build_options("-filter", nullptr), -1);
  EXPECT_TRUE(quiet.collect.has("parse_options(config_string)"));
}

TEST(DimeEditMethod, SecondaryMethodStillBuildsItsDictionary) {
  auto m = built("-secondary");
  EXPECT_EQ(m->editFeatures & DimeEditMethod::IS_PRIMARY, 0);
  EXPECT_GT(m->editStruct.get_num_entries(), 0u);
}

// ---------------------------------------------------------------- recall

// Local to this file: another test file has a ModeCase of its own.
namespace {

struct ModeCase {
  DastOptions::Call mode;
  const char* recall;  // recall options
  int rowModel;        // with a detect mode: the row recalls LEVENSHTEIN with this model
  int rowMin;          // and these row values (-1: the option's)
  int rowTranspose;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << DastOptions::get_call_string(c.mode) << " {" << c.recall << "}";
}

}  // namespace

class DimeEditRecall : public testing::TestWithParam<ModeCase> {};

// Every mode the dictionary recalls finds exactly the field strings the plain
// comparison scores at or above the mode's threshold, with the mode's
// algorithm, model, limits and transposition.
TEST_P(DimeEditRecall, MatchesBruteForceReference) {
  const ModeCase& c = GetParam();
  const bool row = c.mode >= DastOptions::DETECT0 && c.mode <= DastOptions::DETECT9;
  const int n = row ? c.mode - DastOptions::DETECT0 : 0;
  SavedRow keep(n);
  if (row) {
    ASSERT_EQ(set_edit_detect_algorithm_enum(n, TeraEval::LEVENSHTEIN, c.rowModel), 0);
    ASSERT_EQ(set_edit_detect_min(n, c.rowMin), 0);
    ASSERT_EQ(set_edit_detect_option_transpose(n, c.rowTranspose), 0);
  }
  for (const char* build : {"-filter 0", "-filter 3", "-filter 0 -compact"}) {
    SCOPED_TRACE(build);
    auto m = built(build, c.recall);
    Settings s = settings_of(m->recallOpts, c.mode);
    for (const std::string& q : typo_queries(field_lines(), 60, 5, kAlphabet)) {
      Hits want = reference(field_lines(), q.c_str(), m->get_map(), s);
      Hits got = lookup_hits(m.get(), q, c.mode);
      EXPECT_EQ(got, want) << "query " << q << "\n got  " << show(got) << "\n want " << show(want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DimeEditRecall,
    testing::Values(ModeCase{DastOptions::EXACT, "", 0, 0, 0}, ModeCase{DastOptions::APPROX, "", 0, 0, 0},
                    ModeCase{DastOptions::APPROX, "-no_transpose -min_value 160", 0, 0, 0},
                    ModeCase{DastOptions::APPROX, "-eval_model MAXIMUM -max_dist 30", 0, 0, 0},
                    ModeCase{DastOptions::APPROX, "-eval_model LONG -min_value 200", 0, 0, 0},
                    ModeCase{DastOptions::ARRAYOP, "-eval_model SHORT", 0, 0, 0},
                    ModeCase{DastOptions::DETECT0, "-min_value 150", TeraEval::MAXIMUM, -1, 1},
                    ModeCase{DastOptions::DETECT1, "-no_transpose", TeraEval::PARTIAL, 170, 1},
                    ModeCase{DastOptions::DETECT5, "", TeraEval::REDUNDANT, 210, 0},
                    ModeCase{DastOptions::DETECT9, "-max_dist 20", TeraEval::ENTRY, -1, 0}),
    [](const testing::TestParamInfo<ModeCase>& info) {
      return std::string(DastOptions::get_call_string(info.param.mode)) + "_" +
             std::to_string(info.index);
    });

// An algorithm without a dictionary kernel (SUBWORD, SCAN) fails the recall
// with a report, never with a partial or made-up answer; the same query with
// a carried algorithm answers.
TEST(DimeEditMethod, ModesTheDictionaryCannotRecallFailWithAReport) {
  const struct {
    const char* name;
    TeraEval::Mode mode;
  } refused[] = {{"SUBWORD", TeraEval::SUBWORD}, {"SCAN", TeraEval::SCAN}};
  for (const auto& [algorithm, algorithm_mode] : refused) {
    SCOPED_TRACE(algorithm);
    auto m = built("-filter 0", (std::string("-eval_type ") + algorithm).c_str());
    ASSERT_EQ(m->recallOpts.get_eval_algorithm(DastOptions::APPROX), algorithm_mode);
    EditTableau* kernel = nullptr;
    ASSERT_LT(select_edit_tableau(m->recallOpts.get_eval_algorithm(DastOptions::APPROX), 0, &kernel), 0);
    ScopedCollect out;
    EXPECT_EQ(m->lookup("abcd", DastOptions::APPROX, nullptr), nullptr);
    EXPECT_TRUE(out.collect.has(
        "editStruct.recall(result, eval_type, eval_model, 0, 0, options, orig_weight, rep)"));
    EXPECT_TRUE(out.collect.has("result = scan(mode, query, rep)"));
  }
  auto m = built("-filter 0", "-eval_type LEVENSHTEIN");
  TeraScanGraph* g = m->lookup("abcd", DastOptions::APPROX, nullptr);
  EXPECT_NE(g, nullptr);
  if (g) g->unref();
}

TEST(DimeEditMethod, EmptyModeNullQueryAndEmptyDictionaryGiveNull) {
  auto m = built();
  ScopedCollect out;
  EXPECT_EQ(m->lookup("abc", DastOptions::EMPTY, nullptr), nullptr);
  EXPECT_TRUE(out.collect.has("result = scan(mode, query, rep)"));
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, nullptr), nullptr);
  EXPECT_EQ(m->lookup("abc", DastOptions::NOOP, nullptr), nullptr);
  EXPECT_EQ(m->lookup("abc", (DastOptions::Call)DastOptions::NUM_CALLS, nullptr), nullptr);
  EXPECT_EQ(m->lookup(nullptr, DastOptions::FS_DETECT, nullptr), nullptr);
  EXPECT_TRUE(out.collect.has("graph = detect(mode, query)"));
  DimeEditMethod unbuilt;
  EXPECT_EQ(unbuilt.lookup("abc", DastOptions::APPROX, nullptr), nullptr);
  EXPECT_EQ(unbuilt.scan(DastOptions::APPROX, "abc", nullptr), nullptr);
}

TEST(DimeEditMethod, LookupWrapsTheResultAsOneEdgeOverTheQuery) {
  auto m = built();
  const std::string q = field_lines()[3].first;
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::APPROX, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->get_num_nodes(), 2);
  EXPECT_EQ(g->get_node(0)->get_num_edges(), 1);
  EXPECT_STREQ(g->get_orig_query(), q.c_str());
  EXPECT_EQ(hits_of(g).at(field_lines()[3].second), 255);
  g->unref();
}

// ---------------------------------------------------------------- detection

// A query without words splits into at most one node: an empty graph, not
// null. One word is one stretch between two nodes.
TEST(DimeEditMethod, DetectionWithoutWordsIsAnEmptyGraph) {
  auto m = built();
  for (DastOptions::Call mode : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
    for (const char* q : {"", "  "}) {
      TeraScanGraph* g = m->lookup(q, mode, nullptr);
      ASSERT_NE(g, nullptr) << "'" << q << "'";
      EXPECT_EQ(g->get_num_nodes(), 0) << "'" << q << "'";
      EXPECT_STREQ(g->get_orig_query(), q);
      g->unref();
    }
    TeraScanGraph* one = m->lookup(field_lines()[0].first.c_str(), mode, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->get_num_nodes(), 2);
    EXPECT_EQ(hits_of(one).at(field_lines()[0].second), 255);
    one->unref();
  }
}

// Each word of a several-word query is found as in a plain scan of the
// dictionary; FS_COMPLETE is FS_DETECT.
TEST(DimeEditMethod, DetectionScansEveryStretch) {
  auto m = built();
  const Lines& lines = field_lines();
  for (int k = 0; k < 20; ++k) {
    std::string q = lines[(size_t)k * 7].first + " " + lines[(size_t)k * 11 + 1].first + " " +
                    lines[(size_t)k * 13 + 2].first;
    TeraScanGraph* det = m->lookup(q.c_str(), DastOptions::FS_DETECT, nullptr);
    TeraScanGraph* comp = m->lookup(q.c_str(), DastOptions::FS_COMPLETE, nullptr);
    ASSERT_NE(det, nullptr);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(det->get_num_nodes(), 4);
    EXPECT_EQ(det->get_options() & 14, 14);
    EXPECT_EQ(hits_of(det), hits_of(comp));
    // Every word's own record is found at full quality on its own edge.
    for (int w = 0; w < 3; ++w) {
      const auto& entry = lines[(size_t)k * (w == 0 ? 7 : w == 1 ? 11 : 13) + (size_t)w];
      Hits words;
      for (TeraScanGraph::Edge* e = det->get_node(w)->get_first_edge(); e; e = e->get_next())
        if (e->get_target() == w + 1 && e->get_result())
          for (TeraCandGroup* g = e->get_result()->candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand) add_cand_ids(c, g->candValue, &words);
      EXPECT_EQ(words[entry.second], 255) << q << " word " << w;
    }
    // The same as the dictionary's own scan of the query.
    TeraScanGraph plain(14, q.c_str(), 190, 2500, 255, -1);
    TeraSplitResult split(q.c_str(), TeraEval::TRANSPOSE, m->get_map(), nullptr, nullptr);
    plain.init(&split, TeraScanGraph::NO_ORIGIN, 0);
    ASSERT_GE(m->editStruct.scan(&plain, TeraEval::REDUNDANT, TeraEval::TRANSPOSE, &split, 50, nullptr), 0);
    EXPECT_EQ(hits_of(det), hits_of(&plain)) << q;
    det->unref();
    comp->unref();
  }
}

// ---------------------------------------------------------------- eval

TEST(DimeEditMethod, EvalBuildsTheModesQuery) {
  struct Case {
    const char* recall;
    DastOptions::Call mode;
    const char* query;
    TeraEval::Mode mode_want;
    TeraEval::Model model_want;
    int options_want;
  } cases[] = {
      {"", DastOptions::APPROX, "abc", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE},
      {"-no_glob -no_transpose", DastOptions::APPROX, "abc", TeraEval::LEVENSHTEIN,
       TeraEval::REDUNDANT, TeraEval::NO_GLOB},
      {"", DastOptions::COMPLETE, "ab*", TeraEval::PREFIX, TeraEval::SHORT, TeraEval::TRANSPOSE},
      {"-allow_wildcards", DastOptions::APPROX, "ab*", TeraEval::WILDCARD, TeraEval::QUERY, 0},
      {"-allow_wildcards", DastOptions::APPROX, "abc", TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0},
      {"-allow_wildcards -no_glob", DastOptions::APPROX, "ab*", TeraEval::LEVENSHTEIN,
       TeraEval::REDUNDANT, TeraEval::NO_GLOB},
      {"", DastOptions::DETECT8, "abc", TeraEval::SUBSET, TeraEval::QUERY, TeraEval::TRANSPOSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recall) + " / " + c.query);
    auto m = built("", c.recall);
    TeraQuery* q = m->eval(c.mode, c.query, nullptr);
    ASSERT_NE(q, nullptr);
    auto* sq = dynamic_cast<TeraStandardQuery*>(q);
    ASSERT_NE(sq, nullptr);
    EXPECT_EQ(sq->get_mode(), c.mode_want);
    EXPECT_EQ(sq->get_model(), c.model_want);
    EXPECT_EQ(sq->wordOptions, c.options_want);
    EXPECT_STREQ(sq->get_string(), c.query);
    q->unref();
  }
}

// ---------------------------------------------------------------- file

TEST(DimeEditMethod, SavedSectionReadsBackThroughItsMagic) {
  zod_test::TempDir dir;
  const std::string alias = dir.file("aliases.txt");
  {
    std::ofstream out(alias);
    out << field_lines()[0].first << "\t10\t" << "fedcba" << "\n";
  }
  auto m = built(("-filter 0 -alias " + alias).c_str(), "-no_glob -orig_weight 40 -min_value 170");
  std::string image = section_image(*m);
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  auto* e = dynamic_cast<DimeEditMethod*>(back.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->aliasFile, alias);
  EXPECT_TRUE(e->phoneTrafo.empty());
  EXPECT_EQ(e->filterLog, 0);
  EXPECT_TRUE(e->recallOpts.noGlob);
  EXPECT_EQ(e->recallOpts.origWeight, 40);
  // The dictionary writes a read image a little differently from a built
  // one; from the first read on the image stays the same.
  const std::string again = section_image(*e);
  EXPECT_TRUE(section_image(*reread(again)) == again);
  for (const std::string& q : typo_queries(field_lines(), 20, 9, kAlphabet))
    EXPECT_EQ(lookup_hits(e, q, DastOptions::APPROX), lookup_hits(m.get(), q, DastOptions::APPROX)) << q;
  // The alias brings its target's record to the alias text.
  EXPECT_EQ(lookup_hits(e, "fedcba", DastOptions::APPROX).count(field_lines()[0].second), 1u);
}

TEST(DimeEditMethod, DamagedSectionsAreRefusedWithoutCrash) {
  auto m = built("-filter 0");
  std::string image = section_image(*m);
  // The options block is the last 32 bytes: magic, three ints, four flags,
  // weight, algorithm, model.
  size_t opts_at = image.size() - 32;
  std::string wrong_magic = image;
  wrong_magic[opts_at] ^= 4;
  std::vector<std::string> damaged = {wrong_magic, image.substr(0, image.size() / 2),
                                      image.substr(0, opts_at), image.substr(0, 8)};
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    ZodFile in;
    ASSERT_EQ(in.init_read(damaged[i].data(), (VInt)damaged[i].size()), 0);
    std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
    ASSERT_NE(back, nullptr);
    ScopedCollect quiet;
    EXPECT_LT(guarded_read(back.get(), &in), 0);
  }
}

// ---------------------------------------------------------------- registration

TEST(DimeEditMethod, RegisteredAsMethodAndDetectorWithParsers) {
  EXPECT_EQ(DimeEditMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(magic_number("MEDIT")));
  ASSERT_NE(by_magic, nullptr);
  EXPECT_STREQ(by_magic->get_name(), "EDIT");
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("edit"));
  ASSERT_NE(dynamic_cast<DimeEditMethod*>(by_name.get()), nullptr);
  std::unique_ptr<DastDetectorInterface> detector(
      MagicConstructor<DastDetectorInterface>::produce(magic_number("MEDIT")));
  EXPECT_NE(dynamic_cast<DimeEditMethod*>(detector.get()), nullptr);
  EXPECT_EQ(dast_recall_options_parser("EDIT", nullptr), DimeEditRecallOptions::get_parser());
  EXPECT_EQ(dast_build_options_parser("edit", nullptr), DimeEditMethod::get_build_parser());
  std::string recall_defaults = get_recall_options_defaults("EDIT");
  EXPECT_NE(recall_defaults.find("-orig_weight 50"), std::string::npos) << recall_defaults;
  EXPECT_NE(recall_defaults.find("-eval_type LEVENSHTEIN"), std::string::npos) << recall_defaults;
  EXPECT_NE(recall_defaults.find("-min_value 190"), std::string::npos) << recall_defaults;
  std::string build_defaults = get_build_options_defaults("EDIT");
  EXPECT_NE(build_defaults.find("-filter 3"), std::string::npos) << build_defaults;
  EXPECT_NE(build_defaults.find("-refine 1000"), std::string::npos) << build_defaults;
}

TEST(DimeEditMethod, ReconfigureTakesOverRecallOptionsOfAnotherEdit) {
  DimeEditMethod a, b;
  ASSERT_EQ(b.configure_recall_options("-no_glob -orig_weight 12 -max_dist 3"), 0);
  EXPECT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(&b)), 0);
  EXPECT_TRUE(a.recallOpts.noGlob);
  EXPECT_EQ(a.recallOpts.origWeight, 12);
  EXPECT_EQ(a.recallOpts.primaryOptions.maxDist, 3);
  ScopedCollect quiet;
  EXPECT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(nullptr)), -1);
  EXPECT_EQ(a.set_instant_enabled(true), -1);
  EXPECT_TRUE(quiet.collect.has("Edit method has no instant extension.\n"));
  EXPECT_EQ(a.set_instant_enabled(false), 0);
}

TEST(DimeEditMethod, ShowAndParallelism) {
  auto m = built("", "", FIELD_IN_INDEX);
  ZodAttach at;
  for (size_t i = 0; i < 50; ++i) {
    const char* s = m->show(field_lines()[i].second, &at);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, field_lines()[i].first);
  }
  EXPECT_TRUE(m->is_parallelizable());
  EXPECT_EQ(m->get_items(1, nullptr, &at), -1);
  EXPECT_EQ(m->get_num_items(), -1);
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_EQ(m->get_item(1, &at), nullptr);
}

// ---------------------------------------------------------------- threads

TEST(DimeEditMethod, EightThreadsRecallAsOne) {
  auto m = built();
  ASSERT_TRUE(m->is_parallelizable());
  const std::vector<std::string> queries = typo_queries(field_lines(), 200, 21, kAlphabet);
  const std::vector<int> mismatches = threaded_mismatches(
      m.get(), queries,
      {DastOptions::APPROX, DastOptions::EXACT, DastOptions::ARRAYOP, DastOptions::FS_DETECT}, 8);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
