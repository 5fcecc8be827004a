// The DOUBLE method: recall options and printing, reading queries, the
// qualities, the build, the saved section byte for byte (buffer, stream and
// mapping; damaged sections), the outward recall in every call mode against a
// plain per-record scorer, its worked edge cases, re-evaluation, threads and
// registration.
#include "kernel/dime/dime_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/test/dime_double_support.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

using dime_double_test::build;
using dime_double_test::Cands;
using dime_double_test::Rule;
using dime_test::Hits;
using dime_test::Lines;

namespace {

std::string printed(const DimeDoubleRecallOptions& o, double v) {
  ZodAttach at;
  const char* s = o.print(v, &at);
  return s ? s : "<null>";
}

std::string hits_text(DastBaseMethod* m, const std::string& q, DastOptions::Call mode) {
  return dime_test::show(dime_test::lookup_hits(m, q, mode));
}

// ---------------------------------------------------------------- recall options

TEST(DoubleRecallOptions, DefaultsAndApply) {
  DimeDoubleRecallOptions o;
  EXPECT_EQ(o.evalMode, DimeDoubleRecallOptions::LINEAR);
  EXPECT_EQ(o.minIntPlaces, 1);
  EXPECT_EQ(o.numDecPlaces, 4);
  EXPECT_EQ(o.scaleFactor, 100.0);
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  ASSERT_EQ(o.apply("-factor 2500 -min_int_place 3 -num_dec_place 2 -function SQRT_OF_DIFF -min_value 7"), 0);
  EXPECT_EQ(o.scaleFactor, 25.0);
  EXPECT_EQ(o.minIntPlaces, 3);
  EXPECT_EQ(o.numDecPlaces, 2);
  EXPECT_EQ(o.evalMode, DimeDoubleRecallOptions::SQRT_OF_DIFF);
  EXPECT_EQ(o.primaryOptions.minValue, 7);
  // Options not named take their defaults again.
  ASSERT_EQ(o.apply("-function DIFF_OF_LOGS"), 0);
  EXPECT_EQ(o.evalMode, DimeDoubleRecallOptions::DIFF_OF_LOGS);
  EXPECT_EQ(o.scaleFactor, 100.0);
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_EQ(o.evalMode, DimeDoubleRecallOptions::LINEAR);
}

// Unknown names and values are refused with the choices named, never taken
// as a default; the options stay as they were.
TEST(DoubleRecallOptions, RefusedNamesAndValues) {
  const char* refused[] = {"-function LINEARR", "-function linear", "-smth 3", "-factor -1",
                           "-num_dec_place -2", "-min_int_place 900 -num_dec_place 200", "-factor x"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    DimeDoubleRecallOptions o;
    ASSERT_EQ(o.apply("-function SQRT_OF_DIFF -min_value 9"), 0);
    zod_test::ScopedCollect log;
    EXPECT_EQ(o.apply(text), -1);
    EXPECT_EQ(o.evalMode, DimeDoubleRecallOptions::SQRT_OF_DIFF);
    EXPECT_EQ(o.primaryOptions.minValue, 9);
    EXPECT_GE(log.collect.errors(), 1);
  }
  DimeDoubleRecallOptions o;
  zod_test::ScopedCollect log;
  EXPECT_EQ(o.apply("-function HALF"), -1);
  EXPECT_TRUE(log.collect.has("LINEAR, DIFF_OF_LOGS or SQRT_OF_DIFF"));
}

TEST(DoubleRecallOptions, PrintedValues) {
  const struct {
    const char* opts;
    double value;
    const char* text;
  } rows[] = {
      {"", 3.14159, "3.1416"},      {"", 0.5, "0.5000"},   {"-min_int_place 3", 3.14159, "003.1416"},
      {"", 12.5, "12.5000"},        {"", -3.5, "-3.5000"}, {"-num_dec_place 0", 2.5, "02"},
      {"-min_int_place 6 -num_dec_place 1", -2.25, "-00002.2"},
  };
  for (const auto& r : rows) {
    DimeDoubleRecallOptions o;
    ASSERT_EQ(o.apply(r.opts), 0);
    EXPECT_EQ(printed(o, r.value), r.text) << r.opts;
  }
  // A text is cut at 1,023 characters.
  DimeDoubleRecallOptions wide;
  ASSERT_EQ(wide.apply("-num_dec_place 1000"), 0);
  EXPECT_EQ(printed(wide, 1e300).size(), 1023u);
}

// Printing takes a short road for the common values: it must print
// exactly what the C format prints, ties (rounded half to even) included.
TEST(DoubleRecallOptions, PrintedAsTheCFormat) {
  std::mt19937_64 rng(5);
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 1e-300, -1e-300, 5e-324,
                                0.00005, 0.00015, 1234.56785, 999999.99995, 1e16, 9.999999999999999e16,
                                -7.0000499999, 4503599627370495.5, 4503599627370496.0};
  for (int i = 0; i < 20000; ++i) {
    // Random bits over a wide exponent range, and exact binary ties.
    values.push_back(std::ldexp((double)(rng() >> 11), (int)(rng() % 90) - 100));
    values.push_back(std::ldexp((double)(rng() % 100000 * 2 + 1), -(int)(rng() % 12)));
    values.push_back((double)(int64_t)(rng() % 2000000 - 1000000) / 10000.0);
  }
  for (int places = 0; places <= 11; ++places)
    for (int ints : {0, 1, 3, 12, 40}) {
      DimeDoubleRecallOptions o;
      o.numDecPlaces = places;
      o.minIntPlaces = ints;
      for (double v : values)
        for (double s : {v, -v}) {
          char want[1100];
          snprintf(want, sizeof want, "%0*.*f", ints + places + 1, places, s);
          ASSERT_EQ(printed(o, s), want) << places << " " << ints;
        }
    }
}

TEST(DoubleRecallOptions, SavedBlockByteForByte) {
  DimeDoubleRecallOptions o;
  ASSERT_EQ(o.apply("-factor 150 -min_int_place 2 -num_dec_place 3 -function DIFF_OF_LOGS -min_value 11 "
                    "-max_dist 22 -num_cands 33"),
            0);
  const std::string bytes = zod_test::image_of([&](ZodFile* f) { o.save(f); });
  const std::string want = zod_test::image_of([](ZodFile* f) {
    f->put_int(magic_number("DOROP"));
    for (int v : {11, 22, 33, 1, 2, 3}) f->put_int(v);
    f->put_double(1.5);
  });
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(bytes.size(), 4u * 7 + 4 + 8);  // the double aligned to 8
  ZodFile in;
  std::vector<uint64_t> words(bytes.size() / 8 + 1);
  memcpy(words.data(), bytes.data(), bytes.size());
  ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(words.data()), (VInt)bytes.size()), 0);
  DimeDoubleRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(zod_test::image_of([&](ZodFile* f) { back.save(f); }), bytes);
  // Another magic or a mode no recall knows is refused.
  for (int damage : {0, 16}) {
    std::string bad = bytes;
    bad[damage] ^= 0x40;
    std::vector<uint64_t> w(bad.size() / 8 + 1);
    memcpy(w.data(), bad.data(), bad.size());
    ZodFile f;
    ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(w.data()), (VInt)bad.size()), 0);
    DimeDoubleRecallOptions r;
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(dime_test::guarded_read(&r, &f), -1) << damage;
    EXPECT_EQ(r.evalMode, DimeDoubleRecallOptions::LINEAR);
  }
}

// ---------------------------------------------------------------- queries and qualities

TEST(DoubleValues, ConvertReadsOneNumberOrARange) {
  const struct {
    const char* text;
    int rc;
    double from, to;
  } rows[] = {
      {"10;20", 0, 10, 20},   {"20;10", 0, 10, 20},  {"10;", 0, 10, 10},     {" 7 ; 8 ", 0, 7, 8},
      {"2.5", 0, 2.5, 2.5},   {"-3;-1e1", 0, -10, -3}, {"abc", -1, 99, 99},  {"", -1, 99, 99},
      {";4", -1, 99, 99},     {"nan", -1, 99, 99},   {"NaN;4", -1, 99, 99},  {"4;nan", 0, 4, 4},
  };
  for (const auto& r : rows) {
    double from = 99, to = 99;
    EXPECT_EQ(DimeDoubleMethod::convert(r.text, &from, &to), r.rc) << r.text;
    EXPECT_EQ(from, r.from) << r.text;
    EXPECT_EQ(to, r.to) << r.text;
  }
}

TEST(DoubleValues, DistanceQualitiesOfTheModels) {
  DimeDoubleMethod m;
  EXPECT_EQ(m.compare(10.0, 10.5), 205);
  EXPECT_EQ(m.compare(10.0, 9.375), 192);  // 192.5 truncated
  EXPECT_EQ(m.compare(10.0, 13.0), 0);
  ASSERT_EQ(m.configure_recall_options("-function SQRT_OF_DIFF"), 0);
  EXPECT_EQ(m.compare(10.0, 10.25), 205);
  ASSERT_EQ(m.configure_recall_options("-function DIFF_OF_LOGS"), 0);
  EXPECT_EQ(m.compare(1.0, std::exp(0.498)), 205);
  // With the smallest value 0, a query at or below it scores every value 0.
  EXPECT_EQ(m.compare(0.0, 1.0), 0);
  EXPECT_EQ(m.compare(-1.0, 1.0), 0);
  EXPECT_EQ(m.compare(1.0, 0.0), 0);
  // Without a scale only equal values score.
  ASSERT_EQ(m.configure_recall_options("-factor 0"), 0);
  EXPECT_EQ(m.compare(4.0, 4.0), 255);
  EXPECT_EQ(m.compare(4.0, 4.0001), 0);
  ASSERT_EQ(m.configure_recall_options(""), 0);
  EXPECT_EQ(m.compare(INFINITY, INFINITY), 0);
  EXPECT_EQ(m.compare(10, 20, INFINITY, DimeDoubleMethod::AT_LEAST), 255);
}

TEST(DoubleValues, RangeQualityByEvaluationType) {
  DimeDoubleMethod m;
  const struct {
    DimeDoubleMethod::EvalType type;
    double v;
    int q;
  } rows[] = {
      {DimeDoubleMethod::ABOUT, 15, 255},    {DimeDoubleMethod::ABOUT, 9.5, 205},
      {DimeDoubleMethod::ABOUT, 20.5, 205},  {DimeDoubleMethod::EQUAL, 9.5, 0},
      {DimeDoubleMethod::EQUAL, 20, 255},    {DimeDoubleMethod::AT_LEAST, 30, 255},
      {DimeDoubleMethod::AT_LEAST, 9.5, 205}, {DimeDoubleMethod::AT_MOST, 1, 255},
      {DimeDoubleMethod::AT_MOST, 20.5, 205}, {DimeDoubleMethod::AT_MOST, NAN, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(m.compare(10, 20, r.v, r.type), r.q) << r.type << " " << r.v;
  EXPECT_EQ(DimeDoubleMethod::eval_type(DastOptions::APPROX), DimeDoubleMethod::ABOUT);
  EXPECT_EQ(DimeDoubleMethod::eval_type(DastOptions::EXACT), DimeDoubleMethod::EQUAL);
  EXPECT_EQ(DimeDoubleMethod::eval_type(DastOptions::COMPLETE), DimeDoubleMethod::AT_LEAST);
  EXPECT_EQ(DimeDoubleMethod::eval_type(DastOptions::DETECT), DimeDoubleMethod::AT_MOST);
  EXPECT_EQ(DimeDoubleMethod::eval_type(DastOptions::DETECT4), DimeDoubleMethod::ABOUT);
}

TEST(DoubleValues, BinarySearch) {
  auto m = build({{"1", 1}, {"3", 2}, {"5", 3}});
  const struct {
    double v;
    int up, down;
  } rows[] = {{0, 0, -1}, {1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 2, 1}, {6, 3, 2}};
  for (const auto& r : rows) {
    EXPECT_EQ(m->bin_search(r.v, 0), r.up) << r.v;
    EXPECT_EQ(m->bin_search(r.v, 1), r.down) << r.v;
  }
}

// ---------------------------------------------------------------- build

TEST(DoubleBuild, DistinctSortedValuesWithTheirRecords) {
  auto m = build({{"3", 1}, {" 12.5 ", 2}, {"1e-1", 3}, {"3.0", 4}, {"12.5", 5}});
  ASSERT_EQ(m->numKeys, 3);
  EXPECT_EQ(m->keyArray[0], 0.1);
  EXPECT_EQ(m->keyArray[1], 3.0);
  EXPECT_EQ(m->keyArray[2], 12.5);
  const Large* ids = nullptr;
  ASSERT_EQ(m->infoHandle->get_array(1, &ids), 2u);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 4u);
  ZodAttach at;
  EXPECT_STREQ(m->show(2, &at), "12.5000");
  EXPECT_STREQ(m->get_item(0, &at), "0.1000");
  EXPECT_STREQ(m->get_item((Large)-1, &at), "");
  EXPECT_EQ(m->get_item(3, &at), nullptr);
  Large* keys = nullptr;
  EXPECT_EQ(m->get_items(4, &keys, &at), 1);
  EXPECT_EQ(keys[0], 1u);
  EXPECT_EQ(m->get_items(99, &keys, &at), 0);
  EXPECT_TRUE(m->can_sort());
  EXPECT_EQ(m->get_num_items(), 3);
}

// A value that does not read (or reads as NaN) warns and counts as 0,
// which the default smallest value 0 refuses: the build fails, reported.
TEST(DoubleBuild, NotADoubleWarnsAndSmallestFailsTheBuild) {
  for (const char* bad : {"12.5x", "nan", "-NaN", "x"}) {
    SCOPED_TRACE(bad);
    DimeDoubleMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    zod_test::CollectReporter rep;
    zod_test::ScopedCollect errors;
    tera_edit_test::VectorReader reader({{"1", 1}, {bad, 2}});
    EXPECT_EQ(m.make(&reader, 0, &rep, nullptr), -1);
    EXPECT_TRUE(rep.has(std::string("'") + bad + "' not double, using key 0.000000"));
    EXPECT_TRUE(rep.has("Key 0.000000 is smaller than or equal the minimal value 0.000000"));
    EXPECT_GE(errors.collect.errors(), 1);
  }
  // Below the smallest value, a zero reads as a key.
  auto m = build({{"12.5x", 1}, {"", 2}, {"-2", 3}}, "-smallest -5");
  ASSERT_EQ(m->numKeys, 2);
  EXPECT_EQ(m->keyArray[0], -2.0);
  EXPECT_EQ(m->keyArray[1], 0.0);
  DimeDoubleMethod low;
  ASSERT_EQ(low.configure_build_options("-smallest 3", nullptr), 0);
  tera_edit_test::VectorReader reader({{"3", 1}});
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(low.make(&reader, 0, ZodReporter::null(), nullptr), -1);
}

TEST(DoubleBuild, SecondaryBuildsNothingAndServesEval) {
  DimeDoubleMethod m;
  ASSERT_EQ(m.configure_build_options("-secondary", nullptr), 0);
  tera_edit_test::VectorReader reader({{"1", 1}});
  EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -2);
  EXPECT_EQ(m.lookup("1", DastOptions::APPROX, ZodReporter::null()), nullptr);
  TeraQuery* q = m.eval(DastOptions::APPROX, "10", ZodReporter::null());
  EXPECT_EQ(q->compare("10.5"), 205);
  q->unref();
  EXPECT_FALSE(m.can_sort());
  zod_test::ScopedCollect log;
  EXPECT_EQ(m.configure_build_options("-secondry", nullptr), -1);
  // A smallest value that is no number would refuse every value.
  EXPECT_EQ(m.configure_build_options("-smallest nan", nullptr), -1);
}

// ---------------------------------------------------------------- saved section

std::string section(const DimeDoubleMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

TEST(DoubleSection, ByteForByte) {
  auto m = build({{"2.5", 7}, {"1", 9}, {"2.5", 8}}, "-smallest -1", "-factor 300 -num_dec_place 2");
  const std::string bytes = section(*m);
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(1);
    f->put_int(magic_number("DOROP"));
    for (int v : {190, 255, 2500, 0, 1, 2}) f->put_int(v);
    f->put_double(3.0);
    f->put_double(-1.0);
    f->put_int(2);
    const double keys[] = {1.0, 2.5};
    f->put_arr(2, keys);
    m->infoHandle->save(f);
  });
  EXPECT_EQ(bytes, want);
  // The key array starts on a multiple of 8 with zero padding before it.
  // features, magic, six ints, factor, smallest, count, padding
  const size_t keys_at = 4 + 4 + 24 + 8 + 8 + 4 + 4;
  double first = 0;
  memcpy(&first, bytes.data() + keys_at, 8);
  EXPECT_EQ(first, 1.0);
  EXPECT_EQ(bytes.substr(keys_at - 4, 4), std::string(4, '\0'));
}

// Save, read, save gives the same bytes from every source; a mapping keeps
// the keys where they lie.
TEST(DoubleSection, RoundTripInEveryReadMode) {
  const Lines lines = dime_double_test::generated_field(300, 5);
  auto m = build(lines, "", "-min_value 120 -function SQRT_OF_DIFF");
  const std::string bytes = section(*m);
  zod_test::TempDir dir;
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.file("double"), bytes);
    ASSERT_TRUE(in.ok);
    DimeDoubleMethod back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_EQ(section(back), bytes);
    EXPECT_EQ(back.isMapped != 0, mode != zod_test::STREAM);
    EXPECT_EQ(in.inside(back.keyArray), mode != zod_test::STREAM);
    for (const char* q : {"3", "2;9", "40"})
      for (DastOptions::Call c : dime_double_test::all_modes())
        EXPECT_EQ(hits_text(&back, q, c), hits_text(m.get(), q, c)) << q;
    back.clean();
  }
  // A secondary method saves no id map.
  DimeDoubleMethod secondary;
  ASSERT_EQ(secondary.configure_build_options("-secondary", nullptr), 0);
  const std::string short_bytes = section(secondary);
  zod_test::Loaded in(zod_test::BUFFER, dir.file("secondary"), short_bytes);
  DimeDoubleMethod back;
  ASSERT_EQ(back.read(&in.file), 0);
  EXPECT_TRUE(in.file.is_fully_read());
  EXPECT_EQ(section(back), short_bytes);
}

// Every cut and a set of damaged counts: -1 or a method that answers,
// never a read outside the bytes.
TEST(DoubleSection, DamagedSectionsFail) {
  auto m = build(dime_double_test::generated_field(40, 3));
  const std::string bytes = section(*m);
  zod_test::ScopedCollect quiet;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint64_t> words(cut / 8 + 1);
    memcpy(words.data(), bytes.data(), cut);
    ZodFile f;
    if (cut == 0) continue;
    ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(words.data()), (VInt)cut), 0);
    DimeDoubleMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &f), -1) << cut;
    EXPECT_EQ(back.numKeys, 0);
  }
  const size_t count_at = 4 + 4 + 24 + 8 + 8;
  const struct {
    size_t at;
    int value;
  } damages[] = {{count_at, 0x7fffffff}, {count_at, -1}, {count_at, 1 << 20}, {0, 6}};
  for (const auto& d : damages) {
    std::string bad = bytes;
    memcpy(&bad[d.at], &d.value, 4);
    zod_test::Loaded in(zod_test::BUFFER, "", bad);
    DimeDoubleMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in.file), -1) << d.at << " " << d.value;
  }
  // Keys out of order are no array we wrote.
  std::string swapped = bytes;
  const size_t keys_at = count_at + 8;
  std::string first = swapped.substr(keys_at, 8);
  swapped.replace(keys_at, 8, swapped.substr(keys_at + 8, 8));
  swapped.replace(keys_at + 8, 8, first);
  zod_test::Loaded in(zod_test::BUFFER, "", swapped);
  DimeDoubleMethod back;
  EXPECT_EQ(dime_test::guarded_read(&back, &in.file), -1);
}

// ---------------------------------------------------------------- recall

// Every call mode and distance model against the plain scorer, which
// applies the quality rule to every record.
TEST(DoubleRecall, EveryModeAsThePlainScorer) {
  const struct {
    const char* build;
    const char* recall;
    Rule rule;
  } settings[] = {
      {"", "-num_cands 100000", {0, 100, 0, 190, 255}},
      {"", "-num_cands 100000 -min_value 0 -factor 1000", {0, 10, 0, 0, 255}},
      {"", "-num_cands 100000 -function SQRT_OF_DIFF -min_value 100 -max_dist 40", {2, 100, 0, 100, 40}},
      {"", "-num_cands 100000 -function DIFF_OF_LOGS -factor 20000 -min_value 50", {1, 200, 0, 50, 255}},
      {"-smallest -1", "-num_cands 100000 -function DIFF_OF_LOGS -min_value 10", {1, 100, -1, 10, 255}},
      {"", "-num_cands 100000 -factor 0 -min_value 0", {0, 0, 0, 0, 255}},
  };
  const Lines lines = dime_double_test::generated_field(400, 17);
  const std::vector<std::string> queries = dime_double_test::generated_queries(lines, 60, 4);
  for (const auto& s : settings) {
    SCOPED_TRACE(s.recall);
    auto m = build(lines, s.build, s.recall);
    int nonempty = 0;
    for (DastOptions::Call mode : dime_double_test::all_modes())
      for (const std::string& q : queries) {
        const Hits want = dime_double_test::plain_recall(lines, q, dime_double_test::rule_mode(mode), s.rule);
        const Hits got = dime_test::lookup_hits(m.get(), q, mode);
        EXPECT_EQ(dime_test::show(got), dime_test::show(want)) << "'" << q << "' mode " << mode;
        nonempty += !got.empty();
      }
    EXPECT_GT(nonempty, 100);
  }
}

TEST(DoubleRecall, QueryThatDoesNotReadRecallsNothing) {
  auto m = build({{"0.5", 1}, {"1", 2}}, "-smallest -1", "-min_value 0");
  for (const char* q : {"abc", "", "nan", ";"})
    for (DastOptions::Call mode : dime_double_test::all_modes()) {
      TeraScanGraph* g = m->lookup(q, mode, ZodReporter::null());
      ASSERT_NE(g, nullptr);
      EXPECT_TRUE(dime_double_test::cands_of(g).empty()) << q;
      g->unref();
    }
}

TEST(DoubleRecall, WorkedEdgeCases) {
  auto m = build({{"5", 1}, {"10", 2}, {"15", 3}, {"20", 4}, {"20.5", 5}, {"25", 6}}, "", "");
  const struct {
    const char* query;
    DastOptions::Call mode;
    const char* hits;
  } rows[] = {
      {"10;20", DastOptions::APPROX, "2:255 3:255 4:255 5:205 "},
      {"20;10", DastOptions::APPROX, "2:255 3:255 4:255 5:205 "},
      {"10;", DastOptions::EXACT, "2:255 "},
      {"20", DastOptions::APPROX, "4:255 5:205 "},
      {"20", DastOptions::EXACT, "4:255 "},
      {"30", DastOptions::APPROX, ""},
      {"25.5", DastOptions::APPROX, "6:205 "},
      {"19.5", DastOptions::EXACT, ""},
      {"4", DastOptions::DETECT, ""},
      {"5", DastOptions::DETECT, "1:255 "},
      {"4.5", DastOptions::DETECT, "1:205 "},
      {"12", DastOptions::DETECT, "1:255 2:255 "},
      {"20", DastOptions::COMPLETE, "4:255 5:255 6:255 "},
      {"19.5", DastOptions::COMPLETE, "4:255 5:255 6:255 "},
  };
  for (const auto& r : rows) EXPECT_EQ(hits_text(m.get(), r.query, r.mode), r.hits) << r.query << " " << r.mode;
  // One candidate per key, the key printed.
  Cands c = dime_double_test::lookup_cands(m.get(), "20", DastOptions::APPROX);
  EXPECT_EQ(dime_double_test::show(c), "20.5000/205[5,] 20.0000/255[4,] ");
}

// With exactly the biggest group of keys above the range, COMPLETE gives the
// placeholder alone; with exactly that many below, DETECT lists them all.
TEST(DoubleRecall, PlaceholderForTooManyPerfectKeys) {
  const int limit = TeraResult::DEFAULT_BIGGEST_GROUP;
  Lines lines;
  for (int i = 1; i <= limit + 1; ++i) lines.emplace_back(std::to_string(i), (Large)i);
  auto m = build(lines, "", "-num_cands 1000000");
  // Keys 2 .. limit + 1 lie above 1.
  Cands above = dime_double_test::lookup_cands(m.get(), "1", DastOptions::COMPLETE);
  ASSERT_EQ(above.size(), 1u);
  EXPECT_EQ(dime_double_test::show(above), ".../255[] ");
  Cands fewer = dime_double_test::lookup_cands(m.get(), "2", DastOptions::COMPLETE);
  EXPECT_EQ(fewer.size(), (size_t)limit);
  // Keys 1 .. limit lie below limit + 1.
  Cands below = dime_double_test::lookup_cands(m.get(), std::to_string(limit + 1), DastOptions::DETECT);
  EXPECT_EQ(below.size(), (size_t)limit + 1);
  Cands too_many = dime_double_test::lookup_cands(m.get(), std::to_string(limit + 2), DastOptions::DETECT);
  EXPECT_EQ(dime_double_test::show(too_many), ".../255[] ");
  // A range holding more keys than the limit.
  Cands range = dime_double_test::lookup_cands(m.get(), "0;" + std::to_string(limit + 5), DastOptions::APPROX);
  EXPECT_EQ(dime_double_test::show(range), ".../255[] ");
}

// ---------------------------------------------------------------- re-evaluation

TEST(DoubleEval, ComparesStringsAsThePlainScorer) {
  auto m = build({{"1", 1}}, "", "-function SQRT_OF_DIFF -factor 5000");
  const Rule rule{2, 50, 0, 0, 255};
  const Lines lines = dime_double_test::generated_field(200, 9);
  for (const std::string& q : dime_double_test::generated_queries(lines, 30, 2))
    for (DastOptions::Call mode : dime_double_test::all_modes()) {
      TeraQuery* query = m->eval(mode, q.c_str(), ZodReporter::null());
      ASSERT_NE(query, nullptr);
      double from = 0, to = 0;
      const bool reads = dime_double_test::plain_bounds(q, &from, &to);
      for (const auto& [text, id] : lines) {
        const int want = reads ? dime_double_test::plain_quality(from, to, strtod(text.c_str(), nullptr),
                                                                 dime_double_test::rule_mode(mode), rule)
                               : 0;
        EXPECT_EQ(query->compare(text.c_str()), want) << q << " " << text;
      }
      query->unref();
    }
  TeraQuery* q = m->eval(DastOptions::APPROX, "3", ZodReporter::null());
  EXPECT_EQ(q->compare(""), 0);
  EXPECT_EQ(q->compare((const char*)nullptr), 0);
  EXPECT_EQ(q->compare("3abc"), 255);
  q->unref();
}

// ---------------------------------------------------------------- threads

TEST(DoubleThreads, EightThreadsAnswerAsOne) {
  const Lines lines = dime_double_test::generated_field(600, 21);
  auto m = build(lines, "", "-min_value 60 -num_cands 100000");
  ASSERT_TRUE(m->is_parallelizable());
  const std::vector<std::string> queries = dime_double_test::generated_queries(lines, 25, 8);
  std::vector<int> bad = dime_test::threaded_mismatches(m.get(), queries, dime_double_test::all_modes(), 8);
  for (int n : bad) EXPECT_EQ(n, 0);
  // Re-evaluation from eight threads as well.
  std::vector<int> one;
  auto eval_all = [&](std::vector<int>* out) {
    for (const std::string& q : queries) {
      TeraQuery* query = m->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null());
      for (const auto& [text, id] : lines) out->push_back(query->compare(text.c_str()));
      query->unref();
    }
  };
  eval_all(&one);
  std::vector<std::vector<int>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      eval_all(&got[(size_t)t]);
    });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

// ---------------------------------------------------------------- registration

TEST(DoubleRegistration, ConstructorAndParsers) {
  EXPECT_EQ(DimeDoubleMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(magic_number("DOUBL")));
  ASSERT_NE(by_magic, nullptr);
  EXPECT_STREQ(by_magic->get_name(), "DOUBLE");
  EXPECT_NE(dynamic_cast<DimeDoubleMethod*>(by_magic.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("double"));
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name->magic(), magic_number("DOUBL"));
  EXPECT_EQ(dast_build_options_parser("DOUBLE", nullptr), DimeDoubleMethod::get_build_parser());
  EXPECT_EQ(dast_recall_options_parser("DOUBLE", nullptr), DimeDoubleRecallOptions::get_parser());
  // A new method: no feature bits, no keys, the recall defaults.
  DimeDoubleMethod fresh;
  EXPECT_EQ(fresh.doubleFeatures, 0);
  EXPECT_EQ(fresh.numKeys, 0);
  EXPECT_EQ(fresh.recallOpts.scaleFactor, 100.0);
}

TEST(DoubleRegistration, ReconfigureTakesOptionsNotKeys) {
  auto a = build({{"1", 1}}, "", "-min_value 33 -function SQRT_OF_DIFF");
  auto b = build({{"2", 2}, {"3", 3}});
  ASSERT_EQ(b->reconfigure(static_cast<DastBaseMethod*>(a.get())), 0);
  EXPECT_EQ(b->recallOpts.primaryOptions.minValue, 33);
  EXPECT_EQ(b->recallOpts.evalMode, DimeDoubleRecallOptions::SQRT_OF_DIFF);
  EXPECT_EQ(b->numKeys, 2);
  zod_test::ScopedCollect quiet;
  DastBaseMethod* not_double = nullptr;
  EXPECT_EQ(b->reconfigure(not_double), -1);
}

}  // namespace

namespace {

// The fuzz target's section seeds, written by the method itself with
// ZANDREL_WRITE_SEEDS=<corpus root>; each must read back to the same answers.
TEST(DoubleSection, FuzzSeedsReadBack) {
  struct Seed {
    const char* build;
    const char* recall;
    Lines lines;
  };
  const std::vector<Seed> seeds = {
      {"", "", {{"1", 1}, {"2.5", 2}, {"2.5", 3}, {"7", 4}}},
      {"-smallest -10", "-function DIFF_OF_LOGS -factor 5000 -min_int_place 3", dime_double_test::generated_field(60, 2)},
      {"-secondary", "-function SQRT_OF_DIFF -num_dec_place 1", {}},
      {"", "-min_value 0 -max_dist 40 -num_cands 10", {}},
  };
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  for (size_t i = 0; i < seeds.size(); ++i) {
    DimeDoubleMethod m;
    ASSERT_EQ(m.configure_build_options(seeds[i].build, nullptr), 0);
    ASSERT_EQ(m.configure_recall_options(seeds[i].recall), 0);
    if (!seeds[i].lines.empty()) {
      tera_edit_test::VectorReader reader(seeds[i].lines);
      ASSERT_GE(m.make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), 1);
    }
    const std::string bytes = dime_test::section_image(m);
    std::unique_ptr<DastBaseMethod> back = dime_test::reread(bytes);
    ASSERT_NE(back, nullptr);
    if (m.doubleFeatures & DimeDoubleMethod::IS_PRIMARY) {
      EXPECT_EQ(hits_text(back.get(), "2.5", DastOptions::APPROX), hits_text(&m, "2.5", DastOptions::APPROX));
    }
    EXPECT_EQ(dime_test::section_image(*back), bytes);
    if (root != nullptr) zod_test::spit(std::string(root) + "/dime_double/seed-" + std::to_string(i), bytes);
  }
}

}  // namespace
