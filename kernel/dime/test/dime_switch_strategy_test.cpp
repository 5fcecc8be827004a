// The SWITCH strategy: routing and bias by the worked examples, the build
// (classification, files in a private directory, pattern index), storage
// (byte-identical round trips, damaged and over-deep images), nesting,
// registration, the recall faults and the re-evaluation query.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/dime/test/dime_strategy_support.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using dime_strategy_test::CountingEdit;
using dime_strategy_test::Hits;
using dime_strategy_test::LeadingNumber;
using dime_strategy_test::Lines;
using dime_strategy_test::VectorReader;
using dime_strategy_test::image;
using dime_strategy_test::lookup;
using dime_strategy_test::new_edit;
using dime_strategy_test::write_classes;

// Entries of a field the strategy is built from in a directory of its own.
struct Field {
  zod_test::TempDir dir;
  std::string file() const { return dir.file("field.tera"); }
  // Names the directory holds (the build must leave none behind).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir.path().c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
    return out;
  }
};

std::vector<DastBaseMethod*> edits(int n, const char* recall = "") {
  std::vector<DastBaseMethod*> out;
  for (int i = 0; i < n; ++i) out.push_back(new_edit(recall));
  return out;
}

// A strategy over `methods`, routed by the classification file `rows`
// (written into `f`), with biases and an identity pattern map when asked.
std::unique_ptr<DimeSwitchStrategy> make_switch(const Field& f, std::vector<DastBaseMethod*> methods,
                                                const std::vector<int>& thresholds,
                                                const std::vector<std::pair<long, std::string>>& rows, bool bias,
                                                bool pattern) {
  const std::string classes = f.dir.file("classes.txt");
  write_classes(classes, rows);
  return std::make_unique<DimeSwitchStrategy>((int)methods.size(), methods.data(),
                                              thresholds.empty() ? nullptr : thresholds.data(), nullptr,
                                              classes.c_str(), nullptr, bias ? 1 : 0,
                                              pattern ? TeraMap::get_ident_map() : nullptr, nullptr);
}

int build(DimeSwitchStrategy* s, const Lines& lines, const Field& f, ZodReporter* rep = ZodReporter::null()) {
  VectorReader reader(lines);
  return s->make(&reader, 0, rep, f.file().c_str());
}

// Lines of three groups the classification sends to three sub-methods.
const Lines kLines = {{"anna", 1}, {"anne", 2}, {"berta", 3}, {"bertram", 4}, {"carla", 5}, {"carl", 6}};
const std::vector<std::pair<long, std::string>> kClasses = {{10, "anna"},   {10, "anne"},  {120, "berta"},
                                                            {130, "bertram"}, {220, "carla"}, {250, "carl"}};

// ---------------------------------------------------------------- routing and bias

struct RouteCase {
  std::vector<int> thresholds;  // empty: none given
  long category;
  int expected;
};

TEST(SwitchRouting, CategoriesGoToTheSubMethodOfTheirThresholds) {
  const RouteCase cases[] = {
      {{0, 100, 200}, 50, 0},   {{0, 100, 200}, 100, 1}, {{0, 100, 200}, 150, 1}, {{0, 100, 200}, 200, 2},
      {{0, 100, 200}, 255, 2},  {{0, 100, 200}, -1, 0},  {{}, 254, 0},            {{}, 255, 2},
      {{}, 1000, 2},            {{0, 0, 0}, 0, 2},       {{0, 0, 0}, 77, 2},      {{0, 0, 0}, -1, 0},
  };
  for (const RouteCase& c : cases) {
    auto methods = edits(3);
    DimeSwitchStrategy s(3, methods.data(), c.thresholds.empty() ? nullptr : c.thresholds.data(), nullptr,
                         nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(s.get_submethod(c.category), c.expected) << "category " << c.category;
  }
}

TEST(SwitchRouting, OneSubMethodTakesEverything) {
  auto methods = edits(1);
  const int t[] = {100};
  DimeSwitchStrategy s(1, methods.data(), t, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  for (long c : {-5L, 0L, 99L, 100L, 5000L}) EXPECT_EQ(s.get_submethod(c), 0);
}

TEST(SwitchBias, CategoriesLiftQualitiesAsTheWorkedExampleSays) {
  Field f;
  const int t[] = {0};
  auto methods = edits(1);
  // Categories of a file are unsigned; a function gives negative ones too.
  DimeSwitchStrategy s(1, methods.data(), t, nullptr, nullptr, new LeadingNumber, 1, nullptr, nullptr);
  ASSERT_GE(build(&s, {{"100 anna", 1}, {"300 berta", 2}, {"-1 carla", 4}, {"0 dora", 5}}, f), 0);
  struct {
    Large id;
    int value, expected;
  } cases[] = {
      {1, 255, 255}, {1, 0, 71},   {1, 155, 183},  // bias 100
      {2, 0, 127},   {2, 255, 255},                // 300 clamps to 255
      {4, 80, 80},   {5, 80, 80},  {3, 80, 80},    // -1, no entry, no category: no bias
      {99, 80, 80},                                // beyond the array
  };
  for (const auto& c : cases) EXPECT_EQ(s.get_bias(c.id, c.value), c.expected) << c.id << " " << c.value;
  EXPECT_EQ(s.numBias, 6u);
}

// ---------------------------------------------------------------- build

TEST(SwitchBuild, EntriesAreRecalledThroughTheirSubMethodOnly) {
  Field f;
  auto s = make_switch(f, edits(3, "-min_value 150"), {0, 100, 200}, kClasses, false, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  Hits h = lookup(s.get(), "anna", DastOptions::EXACT);
  EXPECT_EQ(h.count(1), 1u);
  EXPECT_EQ(h.count(3), 0u);
  // Each sub-method holds only its own entries.
  for (int i = 0; i < 3; ++i) {
    Hits sub = lookup(s->subMethods[(size_t)i], "bertram", DastOptions::EXACT);
    EXPECT_EQ(sub.count(4), i == 1 ? 1u : 0u) << i;
  }
  EXPECT_TRUE(f.leftovers().size() == 1 && f.leftovers()[0] == "classes.txt");
}

TEST(SwitchBuild, WithoutClassificationEverythingGoesToTheFirstSubMethod) {
  Field f;
  auto methods = edits(2);
  DimeSwitchStrategy s(2, methods.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  zod_test::ScopedCollect scope;
  ASSERT_GE(build(&s, kLines, f, &scope.collect), 0);
  EXPECT_TRUE(scope.collect.has("No classification file or function given. All entries will be places in the "
                                "first sub-method.\n"));
  EXPECT_EQ(lookup(s.subMethods[0], "carl", DastOptions::EXACT).count(6), 1u);
  EXPECT_TRUE(lookup(s.subMethods[1], "carl", DastOptions::EXACT).empty());
}

TEST(SwitchBuild, AFunctionDecidesOverTheFile) {
  Field f;
  const std::string classes = f.dir.file("classes.txt");
  write_classes(classes, {{0, "150 x"}});
  auto methods = edits(3);
  const int t[] = {0, 100, 200};
  DimeSwitchStrategy s(3, methods.data(), t, nullptr, classes.c_str(), new LeadingNumber, 0, nullptr, nullptr);
  // The worked example: 150 goes to 1, -1 to 0.
  ASSERT_GE(build(&s, {{"150 x", 1}, {"-1 y", 2}, {"250 z", 3}}, f), 0);
  EXPECT_EQ(lookup(s.subMethods[1], "150 x", DastOptions::EXACT).count(1), 1u);
  EXPECT_EQ(lookup(s.subMethods[0], "-1 y", DastOptions::EXACT).count(2), 1u);
  EXPECT_EQ(lookup(s.subMethods[2], "250 z", DastOptions::EXACT).count(3), 1u);
}

TEST(SwitchBuild, DuplicateClassificationsWarnAndTheLaterWins) {
  Field f;
  zod_test::ScopedCollect scope;
  auto s = make_switch(f, edits(2), {0, 100}, {{10, "anna"}, {120, "anna"}}, false, false);
  ASSERT_GE(build(s.get(), {{"anna", 1}}, f, &scope.collect), 0);
  EXPECT_TRUE(scope.collect.has("Classification for anna specified multiple times\n"));
  EXPECT_EQ(s->classifyObject.get_category("anna"), 120);
  EXPECT_EQ(lookup(s->subMethods[1], "anna", DastOptions::EXACT).count(1), 1u);
}

TEST(SwitchBuild, OnlyTheFirstAlternativeOfATransformationIsWritten) {
  // A transformation that answers "first|second".
  class Alternatives : public LeadingNumber {
  public:
    char* code(const char* query, ZodAttach* at) override {
      return at->attach((std::string(query) + "x|" + query + "y").c_str());
    }
  };
  Field f;
  auto methods = edits(1);
  TeraTransform* trafos[] = {new Alternatives};
  DimeSwitchStrategy s(1, methods.data(), nullptr, trafos, nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_GE(build(&s, {{"anna", 1}}, f), 0);
  EXPECT_EQ(lookup(s.subMethods[0], "annax", DastOptions::EXACT).count(1), 1u);
  EXPECT_TRUE(lookup(s.subMethods[0], "annax|annay", DastOptions::EXACT).empty());
  // The strategy transforms the query the same way.
  EXPECT_EQ(lookup(&s, "anna", DastOptions::EXACT).count(1), 1u);
}

TEST(SwitchBuild, AFailingSubMethodFailsTheBuildAndLeavesNoFiles) {
  class FailingEdit : public DimeEditMethod {
  public:
    using DimeEditMethod::make;
    int make(const char*, int, ZodReporter*) override { return -1; }
  };
  Field f;
  std::vector<DastBaseMethod*> methods = {new_edit(), new FailingEdit};
  auto s = make_switch(f, methods, {0, 100}, kClasses, true, true);
  zod_test::ScopedCollect scope;
  EXPECT_LT(build(s.get(), kLines, f), 0);
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{"classes.txt"});
}

TEST(SwitchBuild, PatternListsKeepTheUnionOfSubMethods) {
  Field f;
  auto s = make_switch(f, edits(2), {0, 100}, {{10, "anna"}, {120, "anna "}}, false, true);
  ASSERT_GE(build(s.get(), {{"anna", 1}, {"bert", 2}}, f), 0);
  ASSERT_NE(s->patternIndex, nullptr);
  EXPECT_TRUE(s->switchFeatures & DimeSwitchStrategy::USE_PATTERN_INDEX);
  EXPECT_TRUE(s->pattern_exists("anna", 0, ZodReporter::null()));
  EXPECT_FALSE(s->pattern_exists("anna", 1, ZodReporter::null()));
  EXPECT_FALSE(s->pattern_exists("carla", 0, ZodReporter::null()));
}

// ---------------------------------------------------------------- construction limits

TEST(SwitchLimits, MoreThanThirtyTwoSubMethodsAreRefusedAtConstruction) {
  zod_test::ScopedCollect scope;
  auto methods = edits(33);
  DimeSwitchStrategy s(33, methods.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_FALSE(s.is_valid());
  EXPECT_EQ(s.numMethods, 0);
  Field f;
  EXPECT_LT(build(&s, kLines, f), 0);
  EXPECT_EQ(s.lookup("anna", DastOptions::APPROX, ZodReporter::null()), nullptr);
  auto ok = edits(32);
  DimeSwitchStrategy full(32, ok.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(full.is_valid());
}

// The image of a strategy whose saved method count is replaced by `count`.
std::string with_count(const std::string& img, int count) {
  // magic, features, "SWROP" block (magic, 2 bools, 3 ints, 3 ints), count.
  ZodFile in;
  EXPECT_EQ(in.init_read(img.data(), (VInt)img.size()), 0);
  in.get_int();
  in.get_int();
  DimeSwitchRecallOptions o;
  EXPECT_EQ(o.read(&in), 0);
  const Huge at = (in.get_pos() + 3) & ~(Huge)3;
  std::string out = img;
  memcpy(&out[at], &count, 4);
  return out;
}

TEST(SwitchLimits, ReadingRefusesCountsBeyondTheSection) {
  Field f;
  auto s = make_switch(f, edits(2), {0, 100}, kClasses, true, true);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  const std::string img = image(*s);
  zod_test::ScopedCollect scope;
  for (int count : {33, -1, 1000000}) {
    const std::string bad = with_count(img, count);
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    in.get_int();
    DimeSwitchStrategy read;
    EXPECT_LT(dime_test::guarded_read(&read, &in), 0) << count;
    EXPECT_EQ(read.numMethods, 0);
  }
  // Every cut of the image fails cleanly.
  for (size_t cut = 4; cut < img.size(); cut += 1 + cut / 16) {
    ZodFile in;
    ASSERT_EQ(in.init_read(img.data(), (VInt)cut), 0);
    in.get_int();
    DimeSwitchStrategy read;
    EXPECT_LT(dime_test::guarded_read(&read, &in), 0) << cut;
  }
}

// A strategy nesting `depth` strategies of one sub-method around an EDIT method.
DastBaseMethod* nested(int depth) {
  DastBaseMethod* inner = new_edit();
  for (int d = 0; d < depth; ++d) {
    DastBaseMethod* one[] = {inner};
    inner = new DimeSwitchStrategy(1, one, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  }
  return inner;
}

TEST(SwitchNesting, NestedStrategiesBuildSaveReadAndRecall) {
  Field f;
  std::vector<DastBaseMethod*> methods = {nested(2), new_edit()};
  auto s = make_switch(f, methods, {0, 100}, kClasses, true, true);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{"classes.txt"});
  const std::string img = image(*s);
  std::unique_ptr<DastBaseMethod> copy = dime_test::reread(img);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(image(*copy), img);
  for (const char* q : {"anna", "berta", "carl", "bertam"})
    EXPECT_EQ(lookup(copy.get(), q, DastOptions::APPROX), lookup(s.get(), q, DastOptions::APPROX)) << q;
  EXPECT_EQ(lookup(copy.get(), "anne", DastOptions::EXACT).count(2), 1u);
}

TEST(SwitchNesting, ReadingStopsAtTheNestingLimit) {
  Field f;
  std::unique_ptr<DastBaseMethod> ok(nested(DimeSwitchStrategy::MAX_NESTING));
  VectorReader reader(kLines);
  ASSERT_GE(ok->make(&reader, 0, ZodReporter::null(), f.file().c_str()), 0);
  EXPECT_NE(dime_test::reread(image(*ok)), nullptr);
  std::unique_ptr<DastBaseMethod> deep(nested(DimeSwitchStrategy::MAX_NESTING + 1));
  VectorReader again(kLines);
  ASSERT_GE(deep->make(&again, 0, ZodReporter::null(), f.file().c_str()), 0);
  const std::string img = image(*deep);
  zod_test::ScopedCollect scope;
  ZodFile in;
  ASSERT_EQ(in.init_read(img.data(), (VInt)img.size()), 0);
  in.get_int();
  DimeSwitchStrategy read;
  EXPECT_LT(read.read(&in), 0);
}

// ---------------------------------------------------------------- storage

TEST(SwitchStorage, SaveReadSaveGivesTheSameBytesFromBufferStreamAndMapping) {
  Field f;
  const int ts[] = {0, 100, 200};
  (void)ts;
  auto s = make_switch(f, edits(3), {0, 100, 200}, kClasses, true, true);
  ASSERT_GE(s->configure_recall_options("-best_pattern_only -pattern_min_value 150 -sub_mode EXACT"), 0);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  const std::string img = image(*s);
  // Buffer.
  std::unique_ptr<DastBaseMethod> buffered = dime_test::reread(img);
  ASSERT_NE(buffered, nullptr);
  EXPECT_EQ(image(*buffered), img);
  // Stream and mapping of a saved file.
  const std::string path = f.dir.file("saved.bin");
  {
    ZodFile out;
    ASSERT_EQ(out.build(path.c_str(), ZodReporter::null()), 0);
    out.put_int(s->magic());
    ASSERT_EQ(s->save(&out), 0);
    ASSERT_EQ(out.close(), 0);
  }
  for (bool mapped : {false, true}) {
    ZodFile in;
    ASSERT_EQ(mapped ? in.map(path.c_str()) : in.prep(path.c_str(), ZodReporter::null()), 0);
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->read(&in), 0) << mapped;
    EXPECT_EQ(image(*m), img) << mapped;
    auto* sw = dynamic_cast<DimeSwitchStrategy*>(m.get());
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->get_bias(1, 0), s->get_bias(1, 0));
    EXPECT_TRUE(sw->recallOpts.bestPattern);
    EXPECT_EQ(sw->recallOpts.subMode, DastOptions::EXACT);
    EXPECT_EQ(lookup(m.get(), "bertram", DastOptions::APPROX), lookup(s.get(), "bertram", DastOptions::APPROX));
    if (mapped) {
      // Thresholds and biases stay in the mapping.
      const char* base = in.get_address();
      EXPECT_TRUE((const char*)sw->subThresholds >= base && (const char*)sw->subThresholds < base + in.get_size());
      EXPECT_TRUE((const char*)sw->biasValues >= base && (const char*)sw->biasValues < base + in.get_size());
    }
  }
}

TEST(SwitchStorage, AnUnknownSubMethodCodeFailsTheRead) {
  Field f;
  auto s = make_switch(f, edits(1), {}, {}, false, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  std::string img = image(*s);
  const int edit_code = magic_number("MEDIT");
  const size_t at = img.rfind(std::string((const char*)&edit_code, 4));
  ASSERT_NE(at, std::string::npos);
  const int unknown = magic_number("QQQQQ");
  memcpy(&img[at], &unknown, 4);
  zod_test::ScopedCollect scope;
  ZodFile in;
  ASSERT_EQ(in.init_read(img.data(), (VInt)img.size()), 0);
  in.get_int();
  DimeSwitchStrategy read;
  EXPECT_LT(read.read(&in), 0);
  EXPECT_EQ(read.numMethods, 0);
}

// Sections as a field stores them of strategies of every feature, and
// option strings; every section reads back to the same bytes. With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dime_switch/seed-<n> and option-<n>.
TEST(SwitchSeeds, Write) {
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  std::vector<std::string> images;
  {
    Field f;
    auto s = make_switch(f, edits(3), {0, 100, 200}, kClasses, true, true);
    ASSERT_GE(build(s.get(), kLines, f), 0);
    images.push_back(image(*s));
  }
  {
    Field f;
    auto s = make_switch(f, edits(2, "-min_value 100"), {}, {}, false, false);
    ASSERT_GE(s->configure_recall_options("-localize_pattern -sub_mode EXACT"), 0);
    ASSERT_GE(build(s.get(), kLines, f), 0);
    images.push_back(image(*s));
  }
  {
    Field f;
    std::vector<DastBaseMethod*> methods = {nested(2), new_edit()};
    TeraTransform* trafos[] = {nullptr, TeraTransform::factory("trim_all", nullptr)};
    const std::string classes = f.dir.file("classes.txt");
    write_classes(classes, kClasses);
    const int t[] = {0, 100};
    DimeSwitchStrategy s(2, methods.data(), t, trafos, classes.c_str(), nullptr, 1, TeraMap::get_ident_map(),
                         nullptr);
    ASSERT_GE(build(&s, kLines, f), 0);
    images.push_back(image(s));
  }
  for (size_t i = 0; i < images.size(); ++i) {
    std::unique_ptr<DastBaseMethod> back = dime_test::reread(images[i]);
    ASSERT_NE(back, nullptr) << i;
    EXPECT_EQ(image(*back), images[i]) << i;
    if (root != nullptr) zod_test::spit(std::string(root) + "/dime_switch/seed-" + std::to_string(i), images[i]);
  }
  const char* options[] = {"-best_pattern_only -pattern_mode PREFIX -pattern_num_cands 5",
                           "-localize_pattern -pattern_model QUERY -sub_mode COMPLETE", "-sub_mode NOPE", ""};
  for (size_t i = 0; root != nullptr && i < sizeof options / sizeof *options; ++i)
    zod_test::spit(std::string(root) + "/dime_switch/option-" + std::to_string(i), options[i]);
}

// ---------------------------------------------------------------- registration

TEST(SwitchRegistration, MethodDetectorAndParserAreRegistered) {
  const int code = magic_number("SWTCH");
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(code));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "SWITCH");
  EXPECT_NE(dynamic_cast<DimeSwitchStrategy*>(m.get()), nullptr);
  std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(code));
  ASSERT_NE(d, nullptr);
  EXPECT_NE(dynamic_cast<DimeSwitchStrategy*>(d.get()), nullptr);
  std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("switch"));
  EXPECT_NE(by_name, nullptr);
  EXPECT_EQ(dast_recall_options_parser("switch", nullptr), DimeSwitchRecallOptions::get_parser());
  EXPECT_EQ(dast_build_options_parser("SWITCH", nullptr), nullptr);
  EXPECT_EQ(m->configure_build_options("", nullptr), -1);
  EXPECT_EQ(DimeSwitchStrategy_init(), 1);
}

// ---------------------------------------------------------------- recall

TEST(SwitchRecall, TheMergedResultHoldsEachSubMethodsBiasedCandidates) {
  Field f;
  auto s = make_switch(f, edits(3, "-min_value 100"), {0, 100, 200}, kClasses, true, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  for (const char* q : {"anna", "bertran", "carla", "zzz"}) {
    Hits want;
    for (int i = 0; i < 3; ++i)
      for (const auto& [id, quality] : lookup(s->subMethods[(size_t)i], q, DastOptions::APPROX)) {
        const int lifted = s->get_bias(id, quality);
        if (lifted >= 100) want[id] = lifted;
      }
    EXPECT_EQ(lookup(s.get(), q, DastOptions::APPROX), want) << q;
  }
}

TEST(SwitchRecall, RuledOutSubMethodsAreNotAsked) {
  Field f;
  std::vector<DastBaseMethod*> methods = {new CountingEdit, new CountingEdit, new CountingEdit};
  for (DastBaseMethod* m : methods) ASSERT_EQ(m->configure_build_options("", nullptr), 0);
  auto s = make_switch(f, methods, {0, 100, 200}, kClasses, false, true);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  auto counts = [&] {
    std::vector<int> out;
    for (DastBaseMethod* m : s->subMethods) out.push_back(static_cast<CountingEdit*>(m)->lookups.exchange(0));
    return out;
  };
  counts();
  EXPECT_EQ(lookup(s.get(), "bertram", DastOptions::APPROX).count(4), 1u);
  EXPECT_EQ(counts(), (std::vector<int>{0, 1, 0}));
  // No pattern at all: nothing is asked, the result is empty at 255 and 1.
  TeraResult* none = s->scan(DastOptions::APPROX, "qqqqqqqqqq", ZodReporter::null());
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->num_cands(), 0);
  EXPECT_EQ(none->get_min_value(), 255);
  EXPECT_EQ(none->get_num_cands(), 1);
  delete none;
  EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0}));
}

TEST(SwitchRecall, BestPatternOnlyAndTheDetectSubModeChooseWhatIsAsked) {
  Field f;
  std::vector<DastBaseMethod*> methods = {new CountingEdit, new CountingEdit, new CountingEdit};
  for (DastBaseMethod* m : methods) ASSERT_EQ(m->configure_build_options("", nullptr), 0);
  // "carl" routed to 0 and "carla" to 2: one query near both patterns.
  auto s = make_switch(f, methods, {0, 100, 200}, {{10, "carl"}, {220, "carla"}, {120, "berta"}}, false, true);
  ASSERT_GE(build(s.get(), {{"carl", 1}, {"carla", 2}, {"berta", 3}}, f), 0);
  auto sub = [&](int i) { return static_cast<CountingEdit*>(s->subMethods[(size_t)i]); };
  auto asked = [&] {
    std::vector<int> out;
    for (int i = 0; i < 3; ++i) out.push_back(sub(i)->lookups.exchange(0));
    return out;
  };
  ASSERT_EQ(s->configure_recall_options("-pattern_min_value 150"), 0);
  lookup(s.get(), "carla", DastOptions::APPROX);
  EXPECT_EQ(asked(), (std::vector<int>{1, 0, 1}));
  ASSERT_EQ(s->configure_recall_options("-best_pattern_only -pattern_min_value 150 -sub_mode EXACT"), 0);
  lookup(s.get(), "carla", DastOptions::APPROX);
  EXPECT_EQ(asked(), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(sub(2)->lastMode.load(), (int)DastOptions::APPROX);
  // DETECT asks the sub-methods with the sub mode; other modes pass through.
  lookup(s.get(), "carla", DastOptions::DETECT);
  EXPECT_EQ(sub(2)->lastMode.load(), (int)DastOptions::EXACT);
  asked();
  // Without a pattern map every sub-method is asked, and the query allows all.
  Field g;
  std::vector<DastBaseMethod*> more = {new CountingEdit, new CountingEdit};
  for (DastBaseMethod* m : more) ASSERT_EQ(m->configure_build_options("", nullptr), 0);
  auto plain = make_switch(g, more, {0, 100}, kClasses, false, false);
  ASSERT_GE(build(plain.get(), kLines, g), 0);
  EXPECT_EQ(plain->patternIndex, nullptr);
  lookup(plain.get(), "zzzz", DastOptions::APPROX);
  for (DastBaseMethod* m : plain->subMethods) EXPECT_EQ(static_cast<CountingEdit*>(m)->lookups.load(), 1);
  TeraQuery* q = plain->eval(DastOptions::APPROX, "anna", ZodReporter::null());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(static_cast<SwitchQuery*>(q)->allowedSearch, -1);
  q->unref();
}

TEST(SwitchRecall, AGraphWithoutEdgesGivesNoResultAndNoCrash) {
  Field f;
  auto* empty = new CountingEdit;
  empty->noEdges = true;
  std::vector<DastBaseMethod*> methods = {empty, new_edit()};
  for (DastBaseMethod* m : methods) m->configure_build_options("", nullptr);
  auto s = make_switch(f, methods, {0, 100}, kClasses, false, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  Hits h = lookup(s.get(), "berta", DastOptions::APPROX);
  EXPECT_EQ(h.count(3), 1u);
  EXPECT_EQ(h.count(1), 0u);
  EXPECT_EQ(empty->lookups.load(), 1);
}

TEST(SwitchRecall, SubRecallsOnOneFourAndEightThreadsEqualSequentialOnes) {
  Field f;
  std::vector<DastBaseMethod*> methods = edits(8, "-min_value 120");
  std::vector<std::pair<long, std::string>> rows;
  Lines lines = dime_strategy_test::person_field(400, 1);
  for (const auto& [text, id] : lines) rows.emplace_back((long)(text[0] % 8) * 10, text);
  auto s = make_switch(f, methods, {0, 10, 20, 30, 40, 50, 60, 70}, rows, true, true);
  ASSERT_GE(build(s.get(), lines, f), 0);
  std::vector<std::string> queries;
  for (size_t i = 0; i < lines.size(); i += 13)
    queries.push_back(dime_strategy_test::with_typo(lines[i].first, (unsigned)i));
  // Trace switches are announced on first use, from any of the threads.
  ZodTracer::make_trace_threadsafe();
  // Fan out however short the sub-recalls are.
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", -1);
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 1);
  EXPECT_EQ(s->recall_threads(), 1);
  std::vector<Hits> sequential;
  for (const std::string& q : queries) sequential.push_back(lookup(s.get(), q, DastOptions::APPROX));
  for (int threads : {4, 8}) {
    ZodTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
    EXPECT_EQ(s->recall_threads(), threads);
    for (size_t k = 0; k < queries.size(); ++k)
      EXPECT_EQ(lookup(s.get(), queries[k], DastOptions::APPROX), sequential[k]) << threads << " " << queries[k];
  }
  // Eight callers at once, each fanning out.
  for (int n : dime_test::threaded_mismatches(s.get(), queries, {DastOptions::APPROX, DastOptions::EXACT}, 8))
    EXPECT_EQ(n, 0);
  // Re-evaluation from eight callers scores as from one.
  auto scores = [&] {
    std::vector<int> out;
    for (const std::string& q : queries) {
      TeraQuery* e = s->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null());
      for (size_t k = 0; e != nullptr && k < lines.size(); k += 37) out.push_back(e->compare(lines[k].first.c_str()));
      if (e != nullptr) e->unref();
    }
    return out;
  };
  const std::vector<int> alone = scores();
  std::vector<std::vector<int>> together(8);
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      ZodThreadSafe registered;
      together[(size_t)t] = scores();
    });
  for (std::thread& t : callers) t.join();
  for (const auto& got : together) EXPECT_EQ(got, alone);
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", 0);
}

// Everything a caller can read of a merged result: groups in order, each
// candidate's string, form and values, and what the answered query
// displays for the string.
std::string result_text(TeraResult* r) {
  std::string out = std::to_string(r->get_min_value()) + "/" + std::to_string(r->next_value()) + "/" +
                    std::to_string(r->stateFlags) + "\n";
  ZodAttach at;
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup) {
    out += "group " + std::to_string((int)g->candValue) + " " + std::to_string(g->numCands) + "\n";
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      out += std::string(" ") + c->get_string() + " #" + std::to_string(c->entryNumber) + ":";
      for (int k = 0; ids != nullptr && k < n; ++k) out += " " + std::to_string(ids[k]);
      const char* shown = r->get_query()->display(c->get_string(), &at);
      out += std::string(" -> ") + (shown ? shown : "(null)") + "\n";
    }
  }
  return out;
}

// An EDIT method whose lookup fails for queries holding "!".
class FailingEdit : public DimeEditMethod {
public:
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override {
    if (strchr(query, '!') != nullptr) throw std::runtime_error("sub-recall failed");
    return DimeEditMethod::lookup(query, mode, rep);
  }
};

TEST(SwitchRecall, MergedResultsAndDisplayAreTheSameOnOneFourAndEightThreads) {
  Field f;
  std::vector<DastBaseMethod*> methods = edits(8, "-min_value 120");
  std::vector<std::pair<long, std::string>> rows;
  Lines lines = dime_strategy_test::person_field(400, 1);
  for (const auto& [text, id] : lines) rows.emplace_back((long)(text[0] % 8) * 10, text);
  auto s = make_switch(f, methods, {0, 10, 20, 30, 40, 50, 60, 70}, rows, true, false);
  ASSERT_GE(build(s.get(), lines, f), 0);
  ZodTracer::make_trace_threadsafe();
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", -1);
  auto texts = [&] {
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); i += 17) {
      TeraResult* r = s->scan(DastOptions::APPROX, dime_strategy_test::with_typo(lines[i].first, (unsigned)i).c_str(),
                              ZodReporter::null());
      out.push_back(r ? result_text(r) : "null");
      delete r;
    }
    return out;
  };
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 1);
  const std::vector<std::string> sequential = texts();
  size_t shown_elsewhere = 0;
  for (const std::string& t : sequential) shown_elsewhere += t.find(" -> ") != std::string::npos;
  EXPECT_GT(shown_elsewhere, 0u);
  for (int threads : {4, 8}) {
    ZodTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
    // Twice: the second round starts with the learnt sub-recall order.
    for (int round = 0; round < 2; ++round) EXPECT_EQ(texts(), sequential) << threads;
  }
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", 0);
}

// An EDIT method whose lookups take `pause` and note their threads.
class SlowEdit : public DimeEditMethod {
public:
  std::chrono::milliseconds pause{2};
  std::mutex lock;
  std::set<std::thread::id> threads;

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(pause);
    return DimeEditMethod::lookup(query, mode, rep);
  }
};

TEST(SwitchRecall, SubRecallsFanOutOnlyWhenTheOthersBesideTheLongestTakeLongEnough) {
  Field f;
  std::vector<SlowEdit*> slow;
  std::vector<DastBaseMethod*> methods;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(new SlowEdit);
    methods.push_back(slow.back());
    methods.back()->configure_build_options("", nullptr);
  }
  auto s = make_switch(f, methods, {0, 100, 200, 300}, kClasses, false, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  ZodTracer::make_trace_threadsafe();
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 4);
  auto threads_used = [&] {
    for (SlowEdit* m : slow) m->threads.clear();
    for (int k = 0; k < 3; ++k) lookup(s.get(), "berta", DastOptions::APPROX);
    std::set<std::thread::id> all;
    for (SlowEdit* m : slow) all.insert(m->threads.begin(), m->threads.end());
    return all.size();
  };
  // Three other sub-recalls of 2 ms each beside the longest: helpers pay.
  EXPECT_GT(threads_used(), 1u);
  // A limit above what they take keeps every call on its thread.
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", 60000);
  for (int k = 0; k < 40; ++k) lookup(s.get(), "berta", DastOptions::APPROX);  // the estimate settles
  EXPECT_EQ(threads_used(), 1u);
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", 0);
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
}

TEST(SwitchRecall, AFailingSubRecallReachesTheCallerOnEveryThreadCount) {
  Field f;
  std::vector<DastBaseMethod*> methods = edits(7);
  methods.insert(methods.begin() + 3, new FailingEdit);
  for (DastBaseMethod* m : methods) m->configure_build_options("", nullptr);
  std::vector<std::pair<long, std::string>> rows;
  Lines lines = dime_strategy_test::person_field(200, 1);
  for (const auto& [text, id] : lines) rows.emplace_back((long)(text[0] % 8) * 10, text);
  auto s = make_switch(f, methods, {0, 10, 20, 30, 40, 50, 60, 70}, rows, false, false);
  ASSERT_GE(build(s.get(), lines, f), 0);
  ZodTracer::make_trace_threadsafe();
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", -1);
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 1);
  const Hits before = lookup(s.get(), lines[5].first, DastOptions::APPROX);
  EXPECT_FALSE(before.empty());
  for (int threads : {1, 4, 8}) {
    ZodTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
    for (int k = 0; k < 20; ++k)
      EXPECT_THROW(s->lookup((lines[(size_t)k].first + "!").c_str(), DastOptions::APPROX, ZodReporter::null()),
                   std::runtime_error)
          << threads;
    // The pool and the strategy still answer afterwards.
    EXPECT_EQ(lookup(s.get(), lines[5].first, DastOptions::APPROX), before) << threads;
  }
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
  ZodTracer::set("SWITCH_RECALL_MIN_SLACK_US", 0);
}

TEST(SwitchRecall, OneThreadUnlessEverythingIsParallelisable) {
  class Serial : public LeadingNumber {
  public:
    bool is_parallelizable() const override { return false; }
  };
  auto methods = edits(2);
  TeraTransform* trafos[] = {nullptr, new Serial};
  DimeSwitchStrategy s(2, methods.data(), nullptr, trafos, nullptr, nullptr, 0, nullptr, nullptr);
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 8);
  EXPECT_FALSE(s.is_parallelizable());
  EXPECT_EQ(s.recall_threads(), 1);
  auto more = edits(2);
  DimeSwitchStrategy parallel(2, more.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(parallel.recall_threads(), 2);
  ZodTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
}

TEST(SwitchRecall, DetectModesUseTheirOwnOptionSets) {
  Field f;
  auto s = make_switch(f, edits(2), {0, 100}, kClasses, false, true);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  ASSERT_EQ(s->configure_recall_options("-sub_mode EXACT"), 0);
  EXPECT_EQ(s->options_for(DastOptions::DETECT).subMode, DastOptions::EXACT);
  EXPECT_EQ(s->options_for(DastOptions::DETECT3).subMode, DastOptions::APPROX);
  ASSERT_EQ(DetectModeResource<DimeSwitchRecallOptions>::set_custom_opts(DastOptions::DETECT3,
                                                                         "-best_pattern_only -sub_mode COMPLETE"),
            3);
  EXPECT_TRUE(s->options_for(DastOptions::DETECT3).bestPattern);
  EXPECT_EQ(s->options_for(DastOptions::DETECT3).subMode, DastOptions::COMPLETE);
  EXPECT_FALSE(s->options_for(DastOptions::DETECT4).bestPattern);
  DetectModeResource<DimeSwitchRecallOptions>::set_custom_opts(DastOptions::DETECT3, "");
}

TEST(SwitchRecall, LocalizePatternCutsTheQueryToTheMatchedPart) {
  Field f;
  auto s = make_switch(f, edits(2), {0, 100}, kClasses, false, true);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  struct {
    const char* options;
    const char* cut;
  } cases[] = {
      {"-localize_pattern -pattern_mode FACTOR -pattern_min_value 150", "bertram"},
      {"-localize_pattern -pattern_mode PREFIX -pattern_min_value 150", "xx bertram"},
      {"-localize_pattern -pattern_mode SUFFIX -pattern_min_value 150", "bertram yy"},
      // Without the option the query stays whole.
      {"-pattern_mode FACTOR -pattern_min_value 150", "xx bertram yy"},
  };
  for (const auto& c : cases) {
    DimeSwitchRecallOptions o;
    ASSERT_EQ(o.apply(c.options), 0);
    ZodAttach at;
    const char* q = "xx bertram yy";
    EXPECT_EQ(s->pattern_recall(o, q, &at, ZodReporter::null()), 2) << c.options;
    EXPECT_STREQ(q, c.cut) << c.options;
  }
}

TEST(SwitchRecall, TheQueryOutlivesItsStrategy) {
  Field f;
  TeraTransform* trafos[] = {TeraTransform::factory("trim_all", nullptr), nullptr};
  auto methods = edits(2);
  const std::string classes = f.dir.file("classes.txt");
  write_classes(classes, kClasses);
  const int t[] = {0, 100};
  auto s = std::make_unique<DimeSwitchStrategy>(2, methods.data(), t, trafos, classes.c_str(), nullptr, 0, nullptr,
                                                nullptr);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  TeraQuery* q = s->eval(DastOptions::APPROX, "anna", ZodReporter::null());
  ASSERT_NE(q, nullptr);
  TeraResult* r = s->scan(DastOptions::APPROX, "berta", ZodReporter::null());
  ASSERT_NE(r, nullptr);
  TeraQuery* rq = r->get_query()->ref();
  delete r;
  const int before = q->compare(" anna ");
  s.reset();
  EXPECT_EQ(q->compare(" anna "), before);
  EXPECT_GT(before, 200);
  ZodAttach at;
  EXPECT_NE(q->display("anna", &at), nullptr);
  EXPECT_GT(rq->compare("berta"), 200);
  q->unref();
  rq->unref();
}

TEST(SwitchQueryTest, CompareTakesTheBestSubQueryAndUnsupportedCountsAsZero) {
  class Unsupported : public TeraQuery {
  public:
    int compare(const char*) override { return NOT_SUPPORTED; }
  };
  SwitchQuery none(2, nullptr, nullptr, -1);
  none.set_sub_query(0, new Unsupported);
  none.subQueries[0]->unref();  // the query holds the only reference now
  EXPECT_EQ(none.compare("x"), 0);
  EXPECT_EQ(none.compare(1u), TeraQuery::NOT_SUPPORTED);
  ZodAttach at;
  EXPECT_EQ(none.display(nullptr, &at), nullptr);
  const char* empty = "";
  EXPECT_EQ(none.display(empty, &at), empty);
}

TEST(SwitchRecall, EvalAsksTheSubMethodsWithTheSubMode) {
  Field f;
  auto s = make_switch(f, edits(2), {0, 100}, kClasses, false, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  TeraQuery* q = s->eval(DastOptions::EXACT, "bertram", ZodReporter::null());
  ASSERT_NE(q, nullptr);
  // APPROX sub-queries score near misses, which EXACT ones would not.
  EXPECT_GT(q->compare("bertran"), 0);
  EXPECT_EQ(q->compare("bertram"), 255);
  q->unref();
}

TEST(SwitchRecall, DetectionMergesTheSubMethodsGraphs) {
  Field f;
  auto s = make_switch(f, edits(2), {0, 100}, kClasses, false, false);
  ASSERT_GE(build(s.get(), kLines, f), 0);
  TeraScanGraph* g = s->lookup("anna berta", DastOptions::FS_DETECT, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  Hits h = dime_test::hits_of(g);
  g->unref();
  EXPECT_EQ(h.count(1), 1u);
  EXPECT_EQ(h.count(3), 1u);
}

// ---------------------------------------------------------------- configuration

TEST(SwitchConfiguration, ReconfigureTakesOptionsAndOnlyFeaturesItCanHold) {
  Field f;
  auto a = make_switch(f, edits(2), {0, 100}, kClasses, false, false);
  ASSERT_GE(build(a.get(), kLines, f), 0);
  auto b = make_switch(f, edits(2), {0, 100}, kClasses, true, true);
  ASSERT_GE(build(b.get(), kLines, f), 0);
  ASSERT_EQ(b->configure_recall_options("-best_pattern_only"), 0);
  ASSERT_EQ(a->reconfigure(static_cast<DastBaseMethod*>(b.get())), 0);
  EXPECT_TRUE(a->recallOpts.bestPattern);
  EXPECT_EQ(a->switchFeatures, DimeSwitchStrategy::USE_BIAS);
  // A strategy saved after that reads back.
  EXPECT_NE(dime_test::reread(image(*a)), nullptr);
  std::unique_ptr<DastBaseMethod> other(new_edit());
  EXPECT_EQ(a->reconfigure(other.get()), 0);
}

TEST(SwitchConfiguration, EnablingWithoutExtensionWarns) {
  auto methods = edits(1);
  DimeSwitchStrategy s(1, methods.data(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  zod_test::ScopedCollect scope;
  EXPECT_EQ(s.set_instant_enabled(true), -1);
  EXPECT_TRUE(scope.collect.has("Switch strategy has no instant extension.\n"));
  EXPECT_EQ(s.get_items(1, nullptr, nullptr), -1);
  EXPECT_EQ(s.get_num_items(), -1);
  EXPECT_EQ(s.can_sort(), 0);
}

}  // namespace
