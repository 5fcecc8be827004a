// One comparative tester: COLOR recalls, from the built tree alone and with
// added records in the instant extension, against a plain scorer of every
// record's colour distance, in every call mode, with clustered and
// duplicate colours, in both colour spaces, under limits that cut and
// limits that keep everything: the same records with the same qualities.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/dime/dime_color_method.h"
#include "kernel/dime/test/dime_color_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dime_color_test::all_modes;
using dime_color_test::hex;
using dime_color_test::plain_recall;
using dime_test::Lines;

constexpr Large kFirstBaseId = 5000;

struct Setting {
  const char* build;
  const char* recall;
};

const Setting kSettings[] = {
    {"-internal_cs 1", ""},
    {"-internal_cs 2", ""},
    {"-internal_cs 2", "-lum_weight 0 -min_value 0 -max_dist 255 -num_cands 100000"},
    {"-internal_cs 1", "-min_value 120 -max_dist 30 -num_cands 7"},
    {"-internal_cs 2", "-lum_weight 150 -half_approx 60 -hitcircle_approx 0 -half_detect 3 -hitcircle_detect 40 "
                       "-min_value 60 -max_dist 200 -num_cands 25"},
};

std::vector<std::string> queries(const Lines& lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out = {"#000000", "#ffffff", "^0,0,50", "no colour"};
  for (int i = 0; i < 12; ++i) out.push_back(lines[rng() % lines.size()].first);
  for (int i = 0; i < 6; ++i) out.push_back(hex((int)(rng() & 255), (int)(rng() & 255), (int)(rng() & 255)));
  return out;
}

TEST(ColorCompare, StaticAsThePlainScorer) {
  zod_test::ScopedCollect quiet;  // texts that are no colour warn
  for (const Setting& s : kSettings) {
    const Lines lines = dime_color_test::random_colors(1200, 11, 1, 5);
    auto m = dime_color_test::build(lines, s.build, s.recall);
    for (const std::string& q : queries(lines, 5))
      for (DastOptions::Call mode : all_modes())
        ASSERT_EQ(dime_test::lookup_hits(m.get(), q, mode), plain_recall(*m, lines, q, mode))
            << s.build << " " << s.recall << " query " << q << " mode " << mode;
  }
}

TEST(ColorCompare, InstantAsThePlainScorer) {
  zod_test::ScopedCollect quiet;
  for (const Setting& s : kSettings) {
    const Lines built = dime_color_test::random_colors(600, 13, 1, 4);
    Lines added = dime_color_test::random_colors(500, 14, kFirstBaseId, 4);
    // Some added records repeat built colours.
    for (size_t i = 0; i < added.size(); i += 9) added[i].first = built[i % built.size()].first;
    auto m = dime_color_test::build(built, s.build, s.recall);
    dime_instant_test::InstantFile file;
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
    Lines stored;
    for (const auto& [text, id] : added)
      if (m->add_instant_item(id, text.c_str(), ZodReporter::null()) == id) stored.emplace_back(text, id);
    for (Large limit : {kFirstBaseId, kFirstBaseId + 250})
    {
      ASSERT_EQ(m->set_from_limit(limit), (int)limit);
      for (const std::string& q : queries(built, 9))
        for (DastOptions::Call mode : all_modes())
          ASSERT_EQ(dime_test::lookup_hits(m.get(), q, mode), plain_recall(*m, built, q, mode, stored, limit))
              << s.build << " " << s.recall << " query " << q << " mode " << mode << " limit " << limit;
    }
  }
}

// Many records of few colours: every record comes back, each once.
TEST(ColorCompare, DuplicateColours) {
  Lines lines;
  for (Large id = 1; id <= 3000; ++id) lines.emplace_back(id % 3 ? "#336699" : "#336698", id);
  auto m = dime_color_test::build(lines, "-internal_cs 1", "-num_cands 100000 -min_value 0 -max_dist 255");
  for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX})
    EXPECT_EQ(dime_test::lookup_hits(m.get(), "#336699", mode), plain_recall(*m, lines, "#336699", mode));
  EXPECT_EQ(dime_test::lookup_hits(m.get(), "#336699", DastOptions::APPROX).size(), 3000u);
}

}  // namespace
