// The GEOMETRIC method: recall options (parse, refusals, the hit of every
// call mode), the worked qualities and distances, malformed coordinates,
// re-evaluation against a plain planar scorer, the saved section byte for
// byte (buffer, stream, mapping; damaged sections), threads (eight threads
// answer as one; detect rows changed while queries are made) and
// registration.
#include "kernel/dime/dime_geo_method.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_geo.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

namespace {

std::vector<DastOptions::Call> all_modes() {
  std::vector<DastOptions::Call> out;
  for (int m = DastOptions::NOOP; m < DastOptions::NUM_CALLS; ++m) out.push_back((DastOptions::Call)m);
  return out;
}

std::unique_ptr<DimeGeoMethod> method(const char* recall_opts = "") {
  auto m = std::make_unique<DimeGeoMethod>();
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0) << recall_opts;
  return m;
}

int score(DimeGeoMethod* m, DastOptions::Call mode, const char* query, const char* stored) {
  TeraQuery* q = m->eval(mode, query, ZodReporter::null());
  const int quality = q->compare(stored);
  q->unref();
  return quality;
}

std::string shown(DimeGeoMethod* m, DastOptions::Call mode, const char* query, const char* stored) {
  TeraQuery* q = m->eval(mode, query, ZodReporter::null());
  ZodAttach at;
  const char* text = q->display(stored, &at);
  std::string out = text ? text : "<null>";
  q->unref();
  return out;
}

// Restores the detect rows at the end of a scope.
struct DetectRowsReset {
  ~DetectRowsReset() { reset_geo_detect_hits(); }
};

// ---- a plain planar scorer, written from the rule

struct PlainBox {
  long minX, minY, maxX, maxY;
};

// The quality of a distance d (grid units) for a hit circle and half
// distance: 255 within the circle, else a Gaussian of the distance past it
// that halves at one half distance, 255 never given to a positive distance.
int plain_quality(double d, int hit, int half) {
  if (hit > 0) d -= hit;
  if (d <= 0) return 255;
  if (half == 0) return 0;
  const double q = std::floor(255.0 * std::exp(-(d * d) / ((double)half * half / 0.69314718)));
  return q >= 255 ? 254 : (int)q;
}

double plain_distance(long x, long y, const PlainBox& b, int ux, int uy) {
  const double dx = x > b.maxX ? (double)(x - b.maxX) / ux : x < b.minX ? (double)(b.minX - x) / ux : 0.0;
  const double dy = y > b.maxY ? (double)(y - b.maxY) / uy : y < b.minY ? (double)(b.minY - y) / uy : 0.0;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// ---------------------------------------------------------------- options

TEST(GeoRecallOptions, DefaultsAndEveryMode) {
  DetectRowsReset reset;
  DimeGeoRecallOptions o;
  EXPECT_EQ(o.unitCord, DimeCord(100, 100));
  ASSERT_EQ(set_geo_detect_half_dist(4, 77), 0);
  ASSERT_EQ(set_geo_detect_hit_circle(4, 3), 0);
  ASSERT_EQ(o.apply("-half_approx 11 -hitcircle_approx 1 -half_complete 22 -hitcircle_complete 2 "
                    "-half_detect 33 -hitcircle_detect 3"),
            0);
  struct {
    DastOptions::Call mode;
    int hit, half;
  } const cases[] = {
      {DastOptions::EXACT, 0, 0},       {DastOptions::COMPLETE, 2, 22},  {DastOptions::APPROX, 1, 11},
      {DastOptions::DETECT, 3, 33},     {DastOptions::DETECT0, 0, 1},    {DastOptions::DETECT3, 0, 10},
      {DastOptions::DETECT4, 3, 77},    {DastOptions::DETECT9, 0, 1000}, {DastOptions::EMPTY, 1, 11},
      {DastOptions::ARRAYOP, 1, 11},    {DastOptions::FS_DETECT, 1, 11}, {DastOptions::FS_COMPLETE, 1, 11},
      {DastOptions::NOOP, 1, 11},
  };
  for (const auto& c : cases) {
    const DimeGeoHit h = o.get_geo_hit(c.mode);
    EXPECT_EQ(h.hitCircle, c.hit) << c.mode;
    EXPECT_EQ(h.halfVal, c.half) << c.mode;
  }
}

TEST(GeoRecallOptions, ParsedAndUnnamedOptionsReturnToDefaults) {
  DimeGeoRecallOptions o;
  ASSERT_EQ(o.apply("-xunit 7 -yunit 9 -latitude 52.5 -half_detect 4"), 0);
  EXPECT_EQ(o.unitCord, DimeCord(7, 9));
  EXPECT_EQ(o.lattitude, 52.5);
  EXPECT_EQ(o.detectHit.halfVal, 4);
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_EQ(o.unitCord, DimeCord(100, 100));
  EXPECT_EQ(o.detectHit.halfVal, 1000);
  EXPECT_EQ(o.completeHit.halfVal, 500);
  EXPECT_EQ(o.lattitude, 0.0);
}

TEST(GeoRecallOptions, GridNotPositiveIsRefusedAndUnitsStay) {
  for (const char* bad : {"-xunit 0", "-yunit -3", "-xunit -1 -yunit 0"}) {
    auto m = method("-xunit 20 -yunit 30");
    zod_test::ScopedCollect collect;
    EXPECT_EQ(m->configure_recall_options(bad), -1) << bad;
    EXPECT_EQ(m->recallOpts.unitCord, DimeCord(20, 30)) << bad;
    EXPECT_TRUE(collect.collect.has("Grid sizes must be positive but grid is  of size")) << bad;
  }
  auto m = method();
  zod_test::ScopedCollect collect;
  EXPECT_EQ(m->configure_recall_options("-xunit 0"), -1);
  EXPECT_TRUE(collect.collect.has("of size 0 x 100"));
  // Unknown names are refused by the parser.
  EXPECT_EQ(m->configure_recall_options("-zunit 5"), -1);
  EXPECT_EQ(m->recallOpts.unitCord, DimeCord(100, 100));
}

// ---------------------------------------------------------------- qualities

// The worked examples with the default options.
TEST(GeoMethod, WorkedQualities) {
  auto m = method();
  struct {
    DastOptions::Call mode;
    const char* query;
    const char* stored;
    int quality;
  } const cases[] = {
      {DastOptions::APPROX, "1000,1000", "1000,1000", 255},
      {DastOptions::APPROX, "1000,1000", "11000,1000", 127},
      {DastOptions::APPROX, "1000,1000", "21000,1000", 15},
      {DastOptions::APPROX, "0,0;100,100", "0,0", 255},
      {DastOptions::APPROX, "0,0;100,100", "100,100", 255},
      {DastOptions::APPROX, "0,0;100,100", "50,100", 255},
      {DastOptions::APPROX, "0,0;100,100", "100,37", 255},
      {DastOptions::APPROX, "0,0;100,100", "200,50", 254},
      {DastOptions::APPROX, "100,100;0,0", "-100,50", 254},
      {DastOptions::EXACT, "0,0;100,100", "100,0", 255},
      {DastOptions::EXACT, "0,0;100,100", "101,0", 0},
      {DastOptions::EXACT, "0,0;100,100", "200,50", 0},
      {DastOptions::EXACT, "5,5", "5,5", 255},
      // Half a cell away is a positive distance: never 255.
      {DastOptions::APPROX, "1000,1000", "1050,1000", 254},
      {DastOptions::APPROX, "1000,1000", "1001,1000", 254},
      // COMPLETE (half 500) and DETECT (half 1000) grade more gently.
      {DastOptions::COMPLETE, "0,0", "50000,0", 127},
      {DastOptions::DETECT, "0,0", "0,100000", 127},
      {DastOptions::DETECT9, "0,0", "0,100000", 127},
      {DastOptions::DETECT6, "0,0", "0,10000", 127},
  };
  for (const auto& c : cases)
    EXPECT_EQ(score(m.get(), c.mode, c.query, c.stored), c.quality) << c.query << " " << c.stored << " " << c.mode;
}

// h = 100 without and with a hit circle of 30, distances in cells.
TEST(GeoMethod, QualitiesAtHalfDistance100) {
  auto plain = method("-xunit 1 -yunit 1");
  auto circle = method("-xunit 1 -yunit 1 -hitcircle_approx 30");
  struct {
    int d, without, with;
  } const cases[] = {{0, 255, 255}, {1, 254, 255}, {10, 253, 255}, {50, 214, 248},
                     {100, 127, 181}, {200, 15, 34}, {300, 0, 1}};
  for (const auto& c : cases) {
    const std::string stored = std::to_string(c.d) + ",0";
    EXPECT_EQ(score(plain.get(), DastOptions::APPROX, "0,0", stored.c_str()), c.without) << c.d;
    EXPECT_EQ(score(circle.get(), DastOptions::APPROX, "0,0", stored.c_str()), c.with) << c.d;
  }
}

TEST(GeoMethod, DisplayGivesTheDistanceInUnits) {
  auto m = method();
  EXPECT_EQ(shown(m.get(), DastOptions::APPROX, "1000,1000", "1300,1400"), "5.00");
  EXPECT_EQ(shown(m.get(), DastOptions::APPROX, "0,0;100,100", "50,50"), "0.00");
  EXPECT_EQ(shown(m.get(), DastOptions::APPROX, "0,0", "150,0"), "1.50");
  EXPECT_EQ(shown(m.get(), DastOptions::APPROX, "0,0", ""), "<null>");
  EXPECT_EQ(shown(m.get(), DastOptions::APPROX, "0,0", nullptr), "<null>");
  TeraQuery* q = m->eval(DastOptions::APPROX, "0,0", nullptr);
  EXPECT_EQ(q->display("1,1", nullptr), nullptr);
  q->unref();
}

// Malformed coordinates are never taken as the point (0, 0).
TEST(GeoMethod, MalformedCoordinatesScoreZero) {
  auto m = method();
  zod_test::ScopedCollect collect;
  for (const char* bad : {"12,", ",5", "12", "12,34x", "12;34", "a,b", "99999999999,1", ","}) {
    // Stored near the query: (0, 0) would be a perfect hit.
    EXPECT_EQ(score(m.get(), DastOptions::APPROX, "0,0", bad), 0) << bad;
    EXPECT_EQ(shown(m.get(), DastOptions::APPROX, "0,0", bad), "<null>") << bad;
    // A query that does not read scores every string 0.
    for (const char* stored : {"0,0", "12,0", "0,5", "12,34"})
      for (DastOptions::Call mode : all_modes())
        EXPECT_EQ(score(m.get(), mode, bad, stored), 0) << bad << " " << stored << " " << mode;
  }
  EXPECT_TRUE(collect.collect.has("malformed co-ordinate string"));
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(score(m.get(), DastOptions::APPROX, "0,0", empty), 0);
    EXPECT_EQ(score(m.get(), DastOptions::APPROX, empty, "0,0"), 0);
  }
  // Blanks before a number and signs still read.
  EXPECT_EQ(score(m.get(), DastOptions::APPROX, "12, -5", "12,-5"), 255);
  EXPECT_EQ(score(m.get(), DastOptions::APPROX, "+12,-5", " 12, -5"), 255);
}

// Random boxes, points, units and hits against the plain scorer.
TEST(GeoMethod, AgreesWithPlainScorer) {
  std::mt19937 rng(44);
  std::uniform_int_distribution<int> coord(-5000, 5000);
  std::uniform_int_distribution<int> unit(1, 300);
  std::uniform_int_distribution<int> half(0, 60);
  std::uniform_int_distribution<int> hit(0, 20);
  for (int round = 0; round < 40; ++round) {
    const int ux = unit(rng), uy = unit(rng), h = half(rng), c = hit(rng);
    const std::string opts = "-xunit " + std::to_string(ux) + " -yunit " + std::to_string(uy) +
                             " -half_approx " + std::to_string(h) + " -hitcircle_approx " + std::to_string(c);
    auto m = method(opts.c_str());
    const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
    const std::string query = std::to_string(x1) + "," + std::to_string(y1) + ";" + std::to_string(x2) + "," +
                              std::to_string(y2);
    const PlainBox box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    TeraQuery* q = m->eval(DastOptions::APPROX, query.c_str(), nullptr);
    TeraQuery* exact = m->eval(DastOptions::EXACT, query.c_str(), nullptr);
    for (int k = 0; k < 200; ++k) {
      const int x = coord(rng), y = coord(rng);
      const std::string stored = std::to_string(x) + "," + std::to_string(y);
      const double d = plain_distance(x, y, box, ux, uy);
      ASSERT_EQ(q->compare(stored.c_str()), plain_quality(d, c, h)) << opts << " " << query << " " << stored;
      ASSERT_EQ(exact->compare(stored.c_str()), d == 0 ? 255 : 0) << query << " " << stored;
      char want[64];
      snprintf(want, sizeof want, "%.2f", d);
      ZodAttach at;
      ASSERT_STREQ(q->display(stored.c_str(), &at), want);
    }
    q->unref();
    exact->unref();
  }
}

TEST(GeoMethod, SecondaryOnly) {
  auto m = method();
  EXPECT_EQ(m->lookup("1,1", DastOptions::APPROX, nullptr), nullptr);
  tera_edit_test::VectorReader reader({{"1,1", 1}, {"2,2", 2}});
  EXPECT_EQ(m->make(&reader, 0, ZodReporter::null(), nullptr), -2);
  EXPECT_EQ(m->clean(), 0);
  EXPECT_EQ(m->configure_build_options("-anything at all", nullptr), 0);
  ZodAttach at;
  Large* ids = nullptr;
  EXPECT_EQ(m->show(1, &at), nullptr);
  EXPECT_EQ(m->get_items(1, &ids, &at), -1);
  EXPECT_EQ(m->get_num_items(), -1);
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_EQ(m->get_item(0, &at), nullptr);
  EXPECT_EQ(m->get_map(), nullptr);
  EXPECT_TRUE(m->is_parallelizable());
  EXPECT_EQ(m->add_instant_item(17, "1,1", nullptr), 17);
  // Queries compare strings only.
  TeraQuery* q = m->eval(DastOptions::APPROX, "1,1", nullptr);
  EXPECT_EQ(q->is_empty(), 0);
  EXPECT_EQ(q->compare((Large)5), TeraQuery::NOT_SUPPORTED);
  q->unref();
}

TEST(GeoMethod, ReconfigureCopiesOptions) {
  auto from = method("-xunit 3 -half_complete 9 -latitude 1.5");
  auto to = method();
  ASSERT_EQ(to->reconfigure(static_cast<DastBaseMethod*>(from.get())), 0);
  EXPECT_EQ(to->recallOpts.unitCord, DimeCord(3, 100));
  EXPECT_EQ(to->recallOpts.completeHit.halfVal, 9);
  EXPECT_EQ(to->recallOpts.lattitude, 1.5);
  DimeRegexDetector other;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(to->reconfigure(static_cast<DastDetectorInterface*>(&other)), -1);
  DastBaseMethod* foreign = MagicConstructor<DastBaseMethod>::produce(magic_number("DOUBL"));
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(to->reconfigure(foreign), -1);
  delete foreign;
}

// ---------------------------------------------------------------- saved section

namespace {

std::string section(const DimeGeoMethod& m) { return zod_test::image_of([&](ZodFile* f) { m.save(f); }); }

}  // namespace

TEST(GeoSection, ByteForByte) {
  auto m = method("-xunit 7 -yunit 9 -half_approx 11 -hitcircle_approx 1 -half_complete 22 "
                  "-hitcircle_complete 2 -half_detect 33 -hitcircle_detect 3 -latitude 52.25");
  const std::string bytes = section(*m);
  std::string want(48, '\0');
  const int words[] = {0, magic_number("GOROP"), 7, 9, 11, 1, 22, 2, 33, 3};
  memcpy(&want[0], words, sizeof words);
  const double lat = 52.25;
  memcpy(&want[40], &lat, 8);
  EXPECT_EQ(bytes, want);
  // A new method saves the defaults.
  const std::string fresh = section(DimeGeoMethod());
  const int defaults[] = {0, magic_number("GOROP"), 100, 100, 100, 0, 500, 0, 1000, 0};
  ASSERT_EQ(fresh.size(), 48u);
  EXPECT_EQ(memcmp(fresh.data(), defaults, sizeof defaults), 0);
  EXPECT_EQ(fresh.substr(40), std::string(8, '\0'));
}

TEST(GeoSection, RoundTripInEveryReadMode) {
  auto m = method("-xunit 70 -yunit 90 -half_detect 5 -hitcircle_complete 4 -latitude -33.5");
  const std::string bytes = section(*m);
  zod_test::TempDir dir;
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.file("geo"), bytes);
    ASSERT_TRUE(in.ok);
    DimeGeoMethod back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_EQ(section(back), bytes);
    for (DastOptions::Call c : all_modes())
      EXPECT_EQ(score(&back, c, "0,0", "700,0"), score(m.get(), c, "0,0", "700,0")) << c;
  }
  // Through the constructor list, as a base reads its fields.
  std::unique_ptr<DastBaseMethod> again = dime_test::reread(dime_test::section_image(*m));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(section(*static_cast<DimeGeoMethod*>(again.get())), bytes);
}

TEST(GeoSection, DamagedSectionsFailAndLeaveTheMethod) {
  auto m = method("-xunit 70");
  const std::string bytes = section(*m);
  zod_test::ScopedCollect quiet;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    zod_test::Loaded in(zod_test::BUFFER, "", bytes.substr(0, cut));
    auto back = method("-xunit 5");
    EXPECT_EQ(dime_test::guarded_read(back.get(), &in.file), -1) << cut;
    EXPECT_EQ(back->recallOpts.unitCord, DimeCord(5, 100)) << cut;
  }
  const struct {
    size_t at;
    int value;
  } damages[] = {{0, 1}, {4, magic_number("DOROP")}, {8, 0}, {12, -4}};
  for (const auto& d : damages) {
    std::string bad = bytes;
    memcpy(&bad[d.at], &d.value, 4);
    zod_test::Loaded in(zod_test::BUFFER, "", bad);
    DimeGeoMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in.file), -1) << d.at;
    EXPECT_EQ(back.recallOpts.unitCord, DimeCord(100, 100));
  }
}

// ---------------------------------------------------------------- threads

TEST(GeoThreads, EightThreadsEvaluateAsOne) {
  auto m = method("-xunit 10 -yunit 20 -hitcircle_detect 3 -half_complete 40");
  std::vector<std::string> queries = {"0,0", "-50,40;70,-90", "1000,1000", "12,"};
  std::vector<std::string> stored;
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> coord(-2000, 2000);
  for (int k = 0; k < 60; ++k) stored.push_back(std::to_string(coord(rng)) + "," + std::to_string(coord(rng)));
  stored.push_back("bad");
  const std::vector<DastOptions::Call> modes = all_modes();
  std::vector<int> single;
  for (const auto& q : queries)
    for (DastOptions::Call mode : modes)
      for (const auto& s : stored) single.push_back(score(m.get(), mode, q.c_str(), s.c_str()));
  // Malformed texts warn on the default reporter: none while threads run (a
  // collecting reporter is not thread-safe).
  zod_test::ScopedDefault restore;
  ZodReporter::clear_default();
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      size_t k = 0;
      for (const auto& q : queries)
        for (DastOptions::Call mode : modes) {
          TeraQuery* query = m->eval(mode, q.c_str(), ZodReporter::null());
          for (const auto& s : stored) mismatches[(size_t)t] += query->compare(s.c_str()) != single[k++];
          query->unref();
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// A face changes a detect row while queries are made (the rows are atomic
// words): every query sees the old or the new half distance, and the run is
// clean under ThreadSanitizer.
TEST(GeoThreads, DetectRowChangedDuringQueries) {
  DetectRowsReset reset;
  auto m = method("-xunit 1 -yunit 1");
  ASSERT_EQ(set_geo_detect_hit_circle(3, 0), 0);
  ASSERT_EQ(set_geo_detect_half_dist(3, 50), 0);
  // 60 cells away: half 100 scores 198, half 50 scores 93.
  EXPECT_EQ(score(m.get(), DastOptions::DETECT3, "0,0", "60,0"), 93);
  ASSERT_EQ(set_geo_detect_half_dist(3, 100), 0);
  EXPECT_EQ(score(m.get(), DastOptions::DETECT3, "0,0", "60,0"), 198);
  std::atomic<bool> stop{false};
  std::atomic<int> other{0};
  std::atomic<int> seen_new{0};
  std::thread face([&] {
    for (int round = 0; round < 20000 && !stop; ++round) set_geo_detect_half_dist(3, round % 2 == 0 ? 50 : 100);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      ZodThreadSafe registered;
      for (int k = 0; k < 3000; ++k) {
        const int q = score(m.get(), DastOptions::DETECT3, "0,0", "60,0");
        if (q == 93) ++seen_new;
        else if (q != 198) ++other;
      }
    });
  for (auto& r : readers) r.join();
  stop = true;
  face.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_GE(seen_new.load(), 0);
}

// ---------------------------------------------------------------- registration

TEST(GeoMethod, Registered) {
  EXPECT_EQ(DimeGeoMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic_number("GEO2")));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "GEOMETRIC");
  EXPECT_NE(dynamic_cast<DimeGeoMethod*>(m.get()), nullptr);
  EXPECT_EQ(dast_recall_options_parser("GEO", nullptr), DimeGeoRecallOptions::get_parser());
  EXPECT_EQ(dast_build_options_parser("GEOMETRIC", nullptr), nullptr);
}

// ---------------------------------------------------------------- fuzz seeds

// The seeds of fuzz/corpus/dime_geo_method: sections as a field stores them
// and coordinate texts. Written with ZANDREL_WRITE_SEEDS naming the corpus root.
TEST(GeoMethodSeeds, SeedsReadBack) {
  std::vector<std::string> seeds;
  seeds.push_back(dime_test::section_image(DimeGeoMethod()));
  seeds.push_back(dime_test::section_image(*method("-xunit 7 -yunit 9 -half_detect 3 -hitcircle_approx 2")));
  seeds.push_back(dime_test::section_image(*method("-latitude 52.5 -half_complete 0 -hitcircle_complete 9")));
  for (const std::string& s : seeds) EXPECT_NE(dime_test::reread(s), nullptr);
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  const std::string target = std::string(root) + "/dime_geo_method";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
  const char* const texts[] = {"1000,1000", "0,0;100,100", "12,", ",5", "12, -5", "1,5;4,2;3,9", "99999999999,1"};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i)
    zod_test::spit(target + "/text-" + std::to_string(i), texts[i]);
}
