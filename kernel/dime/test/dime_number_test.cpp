// The NUMBER field method: padding of strings and queries, its per-mode
// recall options, every call mode's recall against a brute-force reference
// over the padded field strings, the padding re-evaluation query, options,
// the saved section and its damage, registration, and recall from several
// threads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_number_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_wrap.h"

using namespace dime_test;
using zod_test::ScopedCollect;

namespace {

// Distinct numbers of 1 to 12 digits (some longer than the padding), a few
// with hexadecimal letters; ids from 1.
const Lines& number_lines() {
  static const Lines lines = [] {
    srand(77);
    std::set<std::string> seen;
    Lines out;
    const char digits[] = "0123456789ABCDEF";
    while (out.size() < 1500) {
      int len = 1 + rand() % 12;
      std::string s;
      for (int i = 0; i < len; ++i) s += digits[rand() % (i == 0 ? 9 : (rand() % 10 ? 10 : 16)) + (i == 0)];
      if (seen.insert(s).second) out.emplace_back(s, (Large)out.size() + 1);
    }
    return out;
  }();
  return lines;
}

std::unique_ptr<DimeNumberMethod> built(const char* build = "", const char* recall = "") {
  auto m = std::make_unique<DimeNumberMethod>();
  EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  VectorReader reader(number_lines());
  EXPECT_GT(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return m;
}

// The field strings as the dictionary keeps them: padded.
Lines padded_lines(const DimeNumberMethod& m) {
  Lines out;
  ZodAttach at;
  for (const auto& [text, id] : number_lines()) out.emplace_back(m.add_leading(text.c_str(), &at), id);
  return out;
}

}  // namespace

TEST(DimeNumberMethod, PaddingFillsToTheDigitCount) {
  DimeNumberMethod m;
  ZodAttach at;
  struct Case {
    const char* options;
    const char* in;
    const char* out;
  } cases[] = {
      {"", "4711", "0000004711"},        {"", "", "0000000000"},
      {"", "1234567890", "1234567890"},  {"", "123456789012", "123456789012"},
      {"-num_digits 6 -leading X", "42", "XXXX42"}, {"-num_digits 0", "42", "42"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(m.configure_build_options(c.options, nullptr), 0);
    EXPECT_STREQ(m.add_leading(c.in, &at), c.out) << c.options << " " << c.in;
  }
  EXPECT_EQ(m.add_leading(nullptr, &at), nullptr);
}

TEST(DimeNumberMethod, BadBuildOptionsAreRefused) {
  for (const char* text : {"-num_digits -1", "-num_digits 5000", "-num_digits", "-digits 4"}) {
    DimeNumberMethod m;
    ScopedCollect quiet;
    EXPECT_EQ(m.configure_build_options(text, nullptr), -1) << text;
    EXPECT_EQ(m.numDigits, 10);
  }
}

TEST(DimeNumberRecallOptions, PerModeOptionsChangeACopy) {
  DimeNumberRecallOptions base;
  ASSERT_EQ(base.apply("-do_transpose -min_value 150 -eval_type LEVENSHTEIN -eval_model LONG"), 0);
  struct Row {
    DastOptions::Call mode;
    bool transpose, noNorm;
    TeraEval::Model model;
    TeraEval::Mode algorithm;
    int min;
  } rows[] = {
      {DastOptions::EXACT, false, false, TeraEval::MAXIMUM, TeraEval::EXACT, 150},
      {DastOptions::COMPLETE, true, true, TeraEval::QUERY, TeraEval::FACTOR, 150},
      {DastOptions::DETECT, true, false, TeraEval::ENTRY, TeraEval::LEVENSHTEIN, 150},
      {DastOptions::DETECT0, true, false, TeraEval::LONG, TeraEval::LEVENSHTEIN, 150},
      {DastOptions::DETECT1, true, false, TeraEval::PARTIAL, TeraEval::BLOCKEDIT, 150},
      {DastOptions::DETECT8, true, false, TeraEval::QUERY, TeraEval::SUBSET, 150},
      {DastOptions::APPROX, true, false, TeraEval::LONG, TeraEval::LEVENSHTEIN, 150},
      {DastOptions::FS_DETECT, true, false, TeraEval::LONG, TeraEval::LEVENSHTEIN, 150},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(DastOptions::get_call_string(r.mode));
    DimeNumberRecallOptions o(r.mode, base);
    EXPECT_EQ(o.doTranspose, r.transpose);
    EXPECT_EQ(o.noNormalization, r.noNorm);
    EXPECT_EQ(o.evalModel, r.model);
    EXPECT_EQ(o.evalAlgorithm, r.algorithm);
    EXPECT_EQ(o.get_min_value(), r.min);
  }
  SavedRow keep(2);
  ASSERT_EQ(set_edit_detect_min(2, 230), 0);
  ASSERT_EQ(set_edit_detect_cands(2, 4), 0);
  ASSERT_EQ(set_edit_detect_option_transpose(2, 0), 0);
  DimeNumberRecallOptions o(DastOptions::DETECT2, base);
  EXPECT_EQ(o.get_min_value(), 230);
  EXPECT_EQ(o.get_num_cands(), 4);
  EXPECT_EQ(o.get_max_dist(), 255);
  EXPECT_FALSE(o.doTranspose);
}

TEST(DimeNumberRecallOptions, ParseSaveReadAndDamage) {
  DimeNumberRecallOptions o;
  ASSERT_EQ(o.apply("-no_normalization -allow_wildcards -eval_type FACTOR -eval_model ENTRY "
                    "-num_cands 12"),
            0);
  std::string image = zod_test::image_of([&](ZodFile* f) { o.save(f); });
  {
    ZodFile in;
    ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
    DimeNumberRecallOptions back;
    ASSERT_EQ(back.read(&in), 0);
    EXPECT_TRUE(in.is_fully_read());
    EXPECT_TRUE(back.noNormalization && back.allowWildcards && !back.doTranspose);
    EXPECT_EQ(back.evalAlgorithm, TeraEval::FACTOR);
    EXPECT_EQ(back.evalModel, TeraEval::ENTRY);
    EXPECT_EQ(back.primaryOptions.numCands, 12);
  }
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_FALSE(o.noNormalization || o.allowWildcards);
  EXPECT_EQ(o.evalAlgorithm, TeraEval::SEQ);
  EXPECT_EQ(o.evalModel, TeraEval::MAXIMUM);
  ScopedCollect quiet;
  EXPECT_EQ(o.apply("-eval_model WHAT"), -1);
  EXPECT_EQ(o.apply("-transpose"), -1);
  std::string wrong = image;
  wrong[1] ^= 8;
  int big = 4000;
  std::string bad_model = image;
  memcpy(&bad_model[image.size() - 4], &big, 4);
  for (const std::string& bytes : {wrong, bad_model, image.substr(0, 10)}) {
    ZodFile in;
    ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
    DimeNumberRecallOptions back;
    EXPECT_EQ(guarded_read(&back, &in), -1);
  }
}

// ---------------------------------------------------------------- recall

// Local to this file: another test file has a ModeCase of its own.
namespace {

struct ModeCase {
  DastOptions::Call mode;
  const char* recall;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << DastOptions::get_call_string(c.mode) << " {" << c.recall << "}";
}

}  // namespace

class DimeNumberRecall : public testing::TestWithParam<ModeCase> {};

TEST_P(DimeNumberRecall, MatchesBruteForceReferenceOverPaddedStrings) {
  const ModeCase& c = GetParam();
  auto m = built("", c.recall);
  DimeNumberRecallOptions o(c.mode, m->recallOpts);
  Settings s{o.evalAlgorithm, o.evalModel, o.doTranspose ? TeraEval::TRANSPOSE : 0, o.get_min_value(),
             o.get_max_dist()};
  const Lines padded = padded_lines(*m);
  ZodAttach at;
  for (const std::string& q : typo_queries(number_lines(), 60, 3, "0123456789")) {
    const char* query = o.noNormalization ? q.c_str() : m->add_leading(q.c_str(), &at);
    Hits want = reference(padded, query, m->get_map(), s);
    Hits got = lookup_hits(m.get(), q, c.mode);
    EXPECT_EQ(got, want) << "query " << q << "\n got  " << show(got) << "\n want " << show(want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DimeNumberRecall,
    testing::Values(ModeCase{DastOptions::APPROX, "-eval_type LEVENSHTEIN"},
                    ModeCase{DastOptions::APPROX, "-eval_type LEVENSHTEIN -do_transpose -min_value 170"},
                    ModeCase{DastOptions::APPROX, "-eval_type LEVENSHTEIN -eval_model REDUNDANT"},
                    ModeCase{DastOptions::EXACT, "-do_transpose"},
                    ModeCase{DastOptions::DETECT, "-eval_type LEVENSHTEIN"},
                    ModeCase{DastOptions::DETECT0, "-eval_type LEVENSHTEIN -eval_model LONG"},
                    ModeCase{DastOptions::FS_DETECT, "-eval_type LEVENSHTEIN -do_transpose"},
                    ModeCase{DastOptions::EMPTY, "-eval_type LEVENSHTEIN"}),
    [](const testing::TestParamInfo<ModeCase>& info) {
      return std::string(DastOptions::get_call_string(info.param.mode)) + "_" +
             std::to_string(info.index);
    });

// An algorithm without a dictionary kernel (SUBWORD, SCAN) fails with a
// report; the default SEQ answers.
TEST(DimeNumberMethod, AlgorithmsTheDictionaryCannotRecallFailWithAReport) {
  const struct {
    const char* name;
    TeraEval::Mode mode;
  } refused[] = {{"SUBWORD", TeraEval::SUBWORD}, {"SCAN", TeraEval::SCAN}};
  for (const auto& [algorithm, algorithm_mode] : refused) {
    SCOPED_TRACE(algorithm);
    auto m = built("", (std::string("-eval_type ") + algorithm).c_str());
    const TeraEval::Mode mode = DimeNumberRecallOptions(DastOptions::APPROX, m->recallOpts).evalAlgorithm;
    ASSERT_EQ(mode, algorithm_mode);
    EditTableau* kernel = nullptr;
    ASSERT_LT(select_edit_tableau(mode, 0, &kernel), 0);
    ScopedCollect out;
    EXPECT_EQ(m->lookup("4711", DastOptions::APPROX, nullptr), nullptr);
    EXPECT_TRUE(out.collect.has("editStruct.recall(result, eval_mode, eval_model, 0, 0, options, 100, rep)"));
  }
  auto m = built();
  TeraScanGraph* g = m->lookup("4711", DastOptions::APPROX, nullptr);
  EXPECT_NE(g, nullptr);
  if (g) g->unref();
}

TEST(DimeNumberMethod, NullQueryAndModesOutsideTheTableGiveNull) {
  auto m = built("", "-eval_type LEVENSHTEIN");
  ScopedCollect out;
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, nullptr), nullptr);
  EXPECT_EQ(m->lookup("4711", DastOptions::NOOP, nullptr), nullptr);
  EXPECT_EQ(m->lookup("4711", (DastOptions::Call)DastOptions::NUM_CALLS, nullptr), nullptr);
  EXPECT_EQ(out.collect.errors(), 3);
  EXPECT_EQ(m->eval(DastOptions::APPROX, nullptr, nullptr), nullptr);
}

TEST(DimeNumberMethod, PaddedQueryMatchesPaddedEntryExactly) {
  Lines lines = {{"4711", 1}, {"0815", 2}, {"123456789012", 3}};
  DimeNumberMethod m;
  ASSERT_EQ(m.configure_build_options("", nullptr), 0);
  ASSERT_EQ(m.configure_recall_options("-eval_type LEVENSHTEIN"), 0);
  VectorReader reader(lines);
  ASSERT_GT(m.make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), 0);
  ZodAttach at;
  EXPECT_STREQ(m.show(1, &at), "0000004711");
  EXPECT_STREQ(m.show(3, &at), "123456789012");  // longer: neither padded nor cut
  EXPECT_EQ(lookup_hits(&m, "4711", DastOptions::EXACT), (Hits{{1, 255}}));
  EXPECT_EQ(lookup_hits(&m, "0004711", DastOptions::EXACT), (Hits{{1, 255}}));
  EXPECT_EQ(lookup_hits(&m, "123456789012", DastOptions::EXACT), (Hits{{3, 255}}));
  // COMPLETE leaves the query as it is: one digit is looked up inside the
  // padded entries.
  Hits part = lookup_hits(&m, "7", DastOptions::COMPLETE);
  EXPECT_EQ(part.count(1), 1u);
  EXPECT_EQ(part.count(2), 0u);
  // The result carries the padding query.
  TeraScanGraph* g = m.lookup("4711", DastOptions::APPROX, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->get_orig_query(), "0000004711");
  auto* lq = dynamic_cast<LeadingQuery*>(g->get_first_result()->singleQuery);
  ASSERT_NE(lq, nullptr);
  EXPECT_EQ(lq->compare("4711"), 255);
  EXPECT_EQ(lq->compare("0000004711"), 255);
  g->unref();
}

TEST(DimeNumberMethod, EvalPadsAndFollowsTheMode) {
  auto m = built("", "-do_transpose -eval_model LONG -allow_wildcards");
  struct Case {
    DastOptions::Call mode;
    const char* query;
    const char* want_query;
    TeraEval::Mode mode_want;
    TeraEval::Model model_want;
    int options_want;
  } cases[] = {
      {DastOptions::APPROX, "42", "0000000042", TeraEval::SEQ, TeraEval::LONG, TeraEval::TRANSPOSE},
      {DastOptions::EXACT, "42", "0000000042", TeraEval::EXACT, TeraEval::LONG, 0},
      {DastOptions::DETECT1, "42", "0000000042", TeraEval::BLOCKEDIT, TeraEval::PARTIAL, TeraEval::TRANSPOSE},
      {DastOptions::COMPLETE, "42", "0000000042", TeraEval::SEQ, TeraEval::LONG, TeraEval::TRANSPOSE},
      {DastOptions::APPROX, "4*", "000000004*", TeraEval::WILDCARD, TeraEval::QUERY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    TeraQuery* q = m->eval(c.mode, c.query, nullptr);
    auto* lq = dynamic_cast<LeadingQuery*>(q);
    ASSERT_NE(lq, nullptr);
    EXPECT_STREQ(lq->get_string(), c.want_query);
    EXPECT_EQ(lq->get_mode(), c.mode_want);
    EXPECT_EQ(lq->get_model(), c.model_want);
    EXPECT_EQ(lq->wordOptions, c.options_want);
    q->unref();
  }
}

// ---------------------------------------------------------------- file

TEST(DimeNumberMethod, SavedSectionReadsBackAndDamageIsRefused) {
  auto m = built("-num_digits 12 -leading 0", "-do_transpose -min_value 170 -eval_type LEVENSHTEIN");
  m->numberFeatures = 5;
  std::string image = section_image(*m);
  {
    ZodFile in;
    ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
    std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
    auto* n = dynamic_cast<DimeNumberMethod*>(back.get());
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->read(&in), 0);
    EXPECT_TRUE(in.is_fully_read());
    EXPECT_EQ(n->numDigits, 12);
    EXPECT_EQ(n->numberFeatures, 5);
    EXPECT_TRUE(n->recallOpts.doTranspose);
    EXPECT_EQ(n->recallOpts.evalAlgorithm, TeraEval::LEVENSHTEIN);
    const std::string again = section_image(*n);
    EXPECT_TRUE(section_image(*reread(again)) == again);
    for (const std::string& q : typo_queries(number_lines(), 20, 8, "0123456789"))
      EXPECT_EQ(lookup_hits(n, q, DastOptions::APPROX), lookup_hits(m.get(), q, DastOptions::APPROX)) << q;
  }
  // numDigits sits right before the 1-byte padding character (3 bytes of
  // alignment after it) and the 28-byte options block.
  const size_t digits_at = image.size() - 28 - 4 - 4;
  ASSERT_EQ(image[digits_at + 4], '0');
  std::string huge = image, negative = image, no_char = image, wrong_magic = image;
  int v = 0x7fffffff;
  memcpy(&huge[digits_at], &v, 4);
  v = -3;
  memcpy(&negative[digits_at], &v, 4);
  no_char[digits_at + 4] = 0;
  wrong_magic[image.size() - 28] ^= 2;
  for (const std::string& bytes : {huge, negative, no_char, wrong_magic, image.substr(0, 40)}) {
    ZodFile in;
    ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
    DimeNumberMethod back;
    in.get_int();
    ScopedCollect quiet;
    EXPECT_LT(guarded_read(&back, &in), 0);
    EXPECT_EQ(back.numDigits, 10);
  }
}

// ---------------------------------------------------------------- registration

TEST(DimeNumberMethod, RegisteredAsMethodOnly) {
  EXPECT_EQ(DimeNumberMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(magic_number("MNUMB")));
  ASSERT_NE(dynamic_cast<DimeNumberMethod*>(by_magic.get()), nullptr);
  EXPECT_STREQ(by_magic->get_name(), "NUMBER");
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("number"));
  EXPECT_NE(dynamic_cast<DimeNumberMethod*>(by_name.get()), nullptr);
  EXPECT_EQ(MagicConstructor<DastDetectorInterface>::produce(magic_number("MNUMB")), nullptr);
  EXPECT_EQ(dast_recall_options_parser("NUMBER", nullptr), DimeNumberRecallOptions::get_parser());
  EXPECT_EQ(dast_build_options_parser("NUMBER", nullptr), DimeNumberMethod::get_build_parser());
  std::string defaults = get_build_options_defaults("NUMBER");
  EXPECT_NE(defaults.find("-num_digits 10"), std::string::npos) << defaults;
  std::string recall = get_recall_options_defaults("NUMBER");
  EXPECT_NE(recall.find("-eval_type SEQ"), std::string::npos) << recall;
}

TEST(DimeNumberMethod, ReconfigureTakesRecallOptionsNotPadding) {
  DimeNumberMethod a, b;
  ASSERT_EQ(b.configure_build_options("-num_digits 4 -leading 9", nullptr), 0);
  ASSERT_EQ(b.configure_recall_options("-do_transpose -max_dist 7"), 0);
  b.numberFeatures = 3;
  EXPECT_EQ(a.reconfigure(static_cast<DastBaseMethod*>(&b)), 0);
  EXPECT_TRUE(a.recallOpts.doTranspose);
  EXPECT_EQ(a.recallOpts.primaryOptions.maxDist, 7);
  EXPECT_EQ(a.numberFeatures, 3);
  EXPECT_EQ(a.numDigits, 10);
  EXPECT_EQ(a.leadingChar, '0');
  ScopedCollect quiet;
  EXPECT_EQ(a.set_instant_enabled(true), -1);
  EXPECT_TRUE(quiet.collect.has("Edit method has no instant extension.\n"));
}

TEST(DimeNumberMethod, EightThreadsRecallAsOne) {
  auto m = built("", "-eval_type LEVENSHTEIN -do_transpose");
  ASSERT_TRUE(m->is_parallelizable());
  const std::vector<std::string> queries = typo_queries(number_lines(), 150, 4, "0123456789");
  const std::vector<int> mismatches = threaded_mismatches(m.get(), queries, {DastOptions::APPROX}, 8);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
