// The POSTCODE field method: the position-weighted comparison's worked
// numbers, leading-zero aliases, prefix requests, completion, recall against
// a per-record scorer with the method's own query, the saved section byte
// for byte through every way of reading, refused sections, the registration
// and lookups on several threads.
#include "kernel/dime/dime_postcode_method.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

// ASCII with the glob characters, as a field's map has them.
TeraMap* glob_map() {
  static TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_glob_chars(1);
    return config.compile();
  }();
  return map;
}

std::unique_ptr<DimePostCodeMethod> build(const Lines& lines, const char* recall_opts = "",
                                          int field_type = FIELD_IN_INDEX) {
  auto m = std::make_unique<DimePostCodeMethod>();
  EXPECT_EQ(m->configure_build_options(nullptr, glob_map()), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 1);
  return m;
}

int score(DimePostCodeMethod* m, DastOptions::Call mode, const char* query, const char* ref) {
  std::unique_ptr<TeraQuery> q(m->eval(mode, query, ZodReporter::null()));
  EXPECT_NE(q, nullptr);
  return q ? q->compare(ref) : -1;
}

const Lines kSmall = {{"01234", 1}, {"12345", 2}, {"00123", 3}, {"12399", 4},
                      {"54321", 5}, {"1234", 6},  {"99999", 7}, {"12000", 8}};

// ---------------------------------------------------------------- worked numbers

struct ScoreRow {
  const char* options;
  DastOptions::Call mode;
  const char* query;
  const char* ref;
  int quality;
};

const int kFull = 255;
const ScoreRow kScoreRows[] = {
    // The padded query 01234 matches fully; the leading zero costs 20.
    {"", DastOptions::APPROX, "1234", "01234", kFull - 20},
    {"-lead_zero_pen 50", DastOptions::APPROX, "1234", "01234", kFull - 50},
    {"", DastOptions::APPROX, "12345", "12345", kFull},
    {"", DastOptions::APPROX, "12345", "", 0},
    {"", DastOptions::APPROX, "", "12345", 0},
    // Weights 5-4-3-2-1: one wrong last digit loses the least.
    {"-min_value 0", DastOptions::APPROX, "12345", "12346",
     TeraEval::get_model_func(TeraEval::MAXIMUM, 0)(15, 14, 15)},
    {"-min_value 0", DastOptions::APPROX, "12345", "22345",
     TeraEval::get_model_func(TeraEval::MAXIMUM, 0)(15, 10, 15)},
    {"-min_value 0 -weight_str 1", DastOptions::APPROX, "12345", "22345",
     TeraEval::get_model_func(TeraEval::MAXIMUM, 0)(5, 4, 5)},
    // Completion: the matched weights 5+4+3; the two expected positions
    // missing at the end count into the entry weight.
    {"", DastOptions::COMPLETE, "123", "123",
     TeraEval::get_model_func(TeraEval::SHORT, 0)(12, 12, 15)},
    {"", DastOptions::EXACT, "12345", "12345", kFull},
    {"", DastOptions::EXACT, "12*", "12999", kFull},
};

TEST(PostCodeMethod, WorkedNumbers) {
  for (const ScoreRow& r : kScoreRows) {
    SCOPED_TRACE(std::string(r.options) + " " + DastOptions::get_call_string(r.mode) + " " +
                 r.query + " vs " + r.ref);
    auto m = build(kSmall, r.options);
    EXPECT_EQ(score(m.get(), r.mode, r.query, r.ref), r.quality);
  }
  auto m = build(kSmall);
  // Without a leading zero on the stored side there is no alternative.
  EXPECT_LT(score(m.get(), DastOptions::APPROX, "1234", "11234"), kFull - 20);
  // A query that starts with 0 gets no leading-zero alternative.
  EXPECT_LT(score(m.get(), DastOptions::APPROX, "0123", "00123"), kFull - 20);
  // Nor does a query two positions short.
  EXPECT_LT(score(m.get(), DastOptions::APPROX, "123", "00123"), kFull - 20);
}

// Candidates with their strings, scored again: an alias list counts by its
// first spelling; a candidate without ids is dropped.
TEST(PostCodeMethod, ReevaluationComparesTheFirstSpelling) {
  auto m = build(kSmall, "-min_value 0");
  TeraResult first("12345", 0, 100, 255, nullptr);
  const Large one = 7, two = 8;
  first.add(100, new TeraCand(1, &one, "12345|99999"));
  first.add(100, new TeraCand(1, &two, "99999|12345"));
  first.add(100, new TeraCand(0, nullptr, "12345"));
  std::unique_ptr<TeraResult> scored(m->reevaluate(&first, DastOptions::APPROX, nullptr));
  ASSERT_NE(scored, nullptr);
  Hits h;
  for (TeraCandGroup* g = scored->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) dime_test::add_cand_ids(c, g->candValue, &h);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[7], kFull);
  EXPECT_EQ(h[8], score(m.get(), DastOptions::APPROX, "12345", "99999"));
}

// ---------------------------------------------------------------- recall

// The automaton reaches 00123 through its aliases; the candidate is then
// scored by the stored spelling, the first of "00123|123".
TEST(PostCodeMethod, LeadingZeroAliasesFindTheWholePostcode) {
  auto m = build(kSmall, "-min_value 0");
  for (const char* q : {"00123", "0123", "123"}) {
    Hits h = dime_test::lookup_hits(m.get(), q, DastOptions::APPROX);
    ASSERT_TRUE(h.count(3)) << q << ": " << dime_test::show(h);
    EXPECT_EQ(h[3], score(m.get(), DastOptions::APPROX, q, "00123")) << q;
  }
  auto plain = build(kSmall);
  Hits h = dime_test::lookup_hits(plain.get(), "1234", DastOptions::APPROX);
  EXPECT_EQ(h[6], kFull);
  EXPECT_EQ(h[1], kFull - 20);
}

TEST(PostCodeMethod, PrefixRequests) {
  auto m = build(kSmall);
  Hits h = dime_test::lookup_hits(m.get(), "12*", DastOptions::EXACT);
  EXPECT_EQ(h, (Hits{{2, kFull}, {4, kFull}, {6, kFull}, {8, kFull}}));
  EXPECT_EQ(m->lookup("1*", DastOptions::EXACT, ZodReporter::null()), nullptr);
  Hits exact = dime_test::lookup_hits(m.get(), "12345", DastOptions::EXACT);
  EXPECT_EQ(exact, (Hits{{2, kFull}}));
  auto literal = build(kSmall, "-no_glob");
  EXPECT_TRUE(dime_test::lookup_hits(literal.get(), "12*", DastOptions::EXACT).empty());
}

TEST(PostCodeMethod, CompletionCountsMissingPositions) {
  auto m = build(kSmall, "-min_value 0");
  Hits h = dime_test::lookup_hits(m.get(), "123", DastOptions::COMPLETE);
  ASSERT_TRUE(h.count(2)) << dime_test::show(h);
  EXPECT_EQ(h[2], score(m.get(), DastOptions::COMPLETE, "123", "12345"));
  EXPECT_EQ(h[4], score(m.get(), DastOptions::COMPLETE, "123", "12399"));
}

// Generated postcodes; the recall in each mode against every record scored
// by the method's own query: each hit carries its record's score, and every
// record within one edit of the query that the limits admit is found.
Lines generated_postcodes(int n, unsigned seed) {
  std::mt19937 rng(seed);
  Lines lines;
  for (int i = 0; i < n; ++i) {
    std::string s;
    int len = 4 + (int)(rng() % 2);
    for (int k = 0; k < len; ++k) s += (char)('0' + rng() % (k == 0 ? 3 : 10));
    lines.push_back({s, (Large)(i + 1)});
  }
  return lines;
}

TEST(PostCodeMethod, RecallAgreesWithPerRecordScorer) {
  const Lines lines = generated_postcodes(1500, 3);
  for (const char* opts : {"-min_value 150", "-min_value 150 -weight_str 3-3-2-2-1-1",
                           "-min_value 150 -restricted_length 0"}) {
    auto m = build(lines, opts);
    int nonempty = 0;
    for (const std::string& q : dime_test::typo_queries(lines, 60, 21, "0123456789")) {
      for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::EMPTY}) {
        Hits got = dime_test::lookup_hits(m.get(), q, mode);
        std::unique_ptr<TeraQuery> pq(m->eval(mode, q.c_str(), nullptr));
        for (const auto& line : lines) {
          const int want = pq->compare(line.first.c_str());
          auto it = got.find(line.second);
          if (it != got.end()) {
            // Alias candidates are scored by the stored spelling too.
            EXPECT_EQ(it->second, want) << q << " vs " << line.first << " " << opts;
            EXPECT_GE(it->second, m->recallOpts.get_min_value());
          } else if (want >= m->recallOpts.get_min_value() &&
                     tera_auto_test::edit_distance(q, line.first, true) <= 1) {
            ADD_FAILURE() << "missed " << line.first << " (" << want << ") for " << q << " "
                          << opts;
          }
        }
        nonempty += !got.empty();
      }
    }
    EXPECT_GT(nonempty, 40) << opts;
  }
}

TEST(PostCodeMethod, DetectionScoresEachStretch) {
  auto m = build(kSmall, "-min_value 150");
  TeraScanGraph* g = m->lookup("12345 Berlin", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  Hits h = dime_test::hits_of(g);
  g->unref();
  EXPECT_EQ(h[2], kFull) << dime_test::show(h);
  Hits full = dime_test::lookup_hits(m.get(), "12345", DastOptions::DETECT);
  EXPECT_EQ(full[2], kFull);
}

TEST(PostCodeMethod, EightThreadsAnswerAsOne) {
  const Lines lines = generated_postcodes(800, 5);
  auto m = build(lines, "-min_value 120");
  std::vector<std::string> queries = dime_test::typo_queries(lines, 25, 9, "0123456789");
  queries.push_back("12*");
  std::vector<int> mismatches = dime_test::threaded_mismatches(
      m.get(), queries,
      {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT,
       DastOptions::FS_DETECT},
      8);
  for (int n : mismatches) EXPECT_EQ(n, 0);
}

// ---------------------------------------------------------------- configuration

TEST(PostCodeMethod, ConfigurationAndRegistration) {
  DimePostCodeMethod m;
  EXPECT_EQ(m.configure_build_options("", nullptr), 0);
  EXPECT_EQ(m.configure_build_options("-fast", nullptr), -1);
  EXPECT_EQ(m.magic(), magic_number("PCODE"));
  EXPECT_STREQ(m.get_name(), "POSTCODE");
  EXPECT_TRUE(m.is_parallelizable());
  EXPECT_TRUE(m.is_extendable());
  EXPECT_EQ(m.set_instant_enabled(true), -1);
  EXPECT_EQ(m.set_instant_enabled(false), 0);
  EXPECT_EQ(m.add_instant_item(5, "12345", ZodReporter::null()), (Large)-1);
  std::unique_ptr<DastBaseMethod> made(
      MagicConstructor<DastBaseMethod>::produce(magic_number("PCODE")));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->get_name(), "POSTCODE");
  EXPECT_EQ(made->configure_recall_options("-weight_str 0-0"), -1);

  auto a = build(kSmall, "-lead_zero_pen 33 -weight_str 2-1");
  a->postcodeFeatures = 6;
  DimePostCodeMethod b;
  ASSERT_EQ(b.reconfigure(static_cast<DastBaseMethod*>(a.get())), 0);
  EXPECT_EQ(b.recallOpts.get_lead_zero_penalty(), 33);
  EXPECT_EQ(b.recallOpts.get_expected_len(), 2);
  EXPECT_EQ(b.postcodeFeatures, 6);
  EXPECT_EQ(b.reconfigure(static_cast<DastBaseMethod*>(nullptr)), -1);
}

TEST(PostCodeMethod, ValuesAndSortKeys) {
  auto m = build(kSmall);
  ZodAttach at;
  EXPECT_STREQ(m->get_item(0, &at), "");
  EXPECT_GE(m->get_num_items(), (int)kSmall.size());
  EXPECT_TRUE(m->can_sort());
  Large* keys = nullptr;
  EXPECT_EQ(m->get_items(1, &keys, &at), 1);
  ASSERT_NE(keys, nullptr);
}

// ---------------------------------------------------------------- saved section

std::string section(const DimePostCodeMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_GE(m.save(f), 0); });
}

TEST(PostCodeMethodSection, SameBytesEveryWay) {
  auto m = build(generated_postcodes(300, 11), "-no_transpose -weight_str 4-4-2 -lead_zero_pen 9");
  m->postcodeFeatures = 3;
  zod_test::TempDir dir;
  const std::string bytes =
      zod_test::save_image(dir.file("pc"), [&](ZodFile* f) { EXPECT_GE(m->save(f), 0); });
  const Hits want = dime_test::lookup_hits(m.get(), "01234", DastOptions::APPROX);
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.next_file(".img"), bytes);
    ASSERT_TRUE(in.ok);
    DimePostCodeMethod back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_EQ(section(back), bytes);
    EXPECT_EQ(back.postcodeFeatures, 3);
    EXPECT_EQ(back.recallOpts.get_expected_len(), 3);
    EXPECT_EQ(dime_test::lookup_hits(&back, "01234", DastOptions::APPROX), want);
  }
}

// A section in an 8-byte aligned buffer that lives as long as this: a
// method read from it points into it.
struct Image {
  std::vector<uint64_t> words;
  VInt read_into(DimePostCodeMethod* m, const std::string& bytes) {
    words.assign(bytes.size() / 8 + 1, 0);
    memcpy(words.data(), bytes.data(), bytes.size());
    ZodFile f;
    if (f.init_read(reinterpret_cast<const char*>(words.data()), (VInt)bytes.size()) != 0) return -9;
    return dime_test::guarded_read(m, &f);
  }
};

// Every image stays until the end of the test program.
VInt read_section(DimePostCodeMethod* m, const std::string& bytes) {
  static std::deque<Image> kept;
  kept.emplace_back();
  return kept.back().read_into(m, bytes);
}

TEST(PostCodeMethodSection, DamagedSectionsAreRefused) {
  auto m = build(kSmall);
  const std::string bytes = section(*m);
  for (size_t n = 0; n < bytes.size(); n += 3) {
    DimePostCodeMethod back;
    EXPECT_LT(read_section(&back, bytes.substr(0, n)), 0) << n;
    EXPECT_EQ(back.get_num_items(), 0);
  }
  // The value after the automaton must be 1: refused without a message.
  const size_t one_at = bytes.size() - 172 - 4;
  int one;
  memcpy(&one, bytes.data() + one_at, 4);
  ASSERT_EQ(one, 1);
  std::string two = bytes;
  const int bad = 2;
  memcpy(two.data() + one_at, &bad, 4);
  DimePostCodeMethod back;
  EXPECT_EQ(read_section(&back, two), -1);
  // A method stays usable after a refused read.
  ASSERT_EQ(read_section(&back, bytes), 0);
  EXPECT_EQ(dime_test::lookup_hits(&back, "12345", DastOptions::EXACT), (Hits{{2, kFull}}));
}

}  // namespace

// Sections as a field stores them (magic, then the section), and the
// recall-option blocks of the four address methods. With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dime_postcode/seed-<n>, led by the byte that picks the reader.
TEST(PostCodeMethodSection, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  {
    auto m = build(kSmall, "-weight_str 3-2 -no_glob");
    seeds.push_back(std::string(1, '\0') + dime_test::section_image(*m));
    auto n = build(generated_postcodes(40, 2));
    seeds.push_back(std::string(1, '\0') + dime_test::section_image(*n));
  }
  {
    DimePostCodeRecallOptions o;
    ASSERT_EQ(o.apply("-weight_str 9-1 -eval_mode PREFIX"), 0);
    seeds.push_back(std::string(1, '\1') +
                    zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(o.save(f), 0); }));
    DimeWordsRecallOptions w;
    ASSERT_EQ(w.apply("-complete_markers * -decompose"), 0);
    seeds.push_back(std::string(1, '\2') +
                    zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(w.save(f), 0); }));
    DimeStreetRecallOptions s;
    seeds.push_back(std::string(1, '\3') +
                    zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(s.save(f), 0); }));
    DimePremiseRecallOptions p;
    ASSERT_EQ(p.apply("-use_lcs"), 0);
    seeds.push_back(std::string(1, '\4') +
                    zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(p.save(f), 0); }));
  }
  auto reread = dime_test::reread(seeds[0].substr(1));
  ASSERT_NE(reread, nullptr);
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root != nullptr)
    for (size_t i = 0; i < seeds.size(); ++i)
      zod_test::spit(std::string(root) + "/dime_postcode/seed-" + std::to_string(i), seeds[i]);
}
