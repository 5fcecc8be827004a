// TeraTableStrings: a table's strings by stretches, against the strings it
// was made from, for plain and compressed tables and several block sizes.
#include "kernel/tera/tera_table_strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_report.h"

namespace {

TEST(TeraTableStrings, StretchesAnswerTheTableStringsInBothKeeps) {
  std::vector<std::string> model;
  for (int i = 0; i < 203; ++i) model.push_back("s" + std::to_string(i * 7919 % 1000));
  std::vector<const char*> p;
  for (const std::string& s : model) p.push_back(s.c_str());
  const Large n = (Large)model.size();
  for (bool compress : {false, true}) {
    for (int log : {0, 2, 5}) {
      TeraIndex table(0, 0);
      ASSERT_EQ(table.make(n, p.data(), compress, log, ZodReporter::null()), 0);
      std::mt19937 rng(static_cast<unsigned>(log * 2 + compress));
      // Ascending stretches (a recall's), then any (a scan's, whose earlier
      // answers must stay valid).
      TeraTableStrings latest(&table, TeraTableStrings::LATEST_BLOCK);
      TeraTableStrings all(&table, TeraTableStrings::ALL_BLOCKS);
      std::vector<std::pair<Large, const char*>> kept;
      Large base = 0;
      for (int step = 0; step < 150; ++step) {
        const Large count = 1 + rng() % 40;
        std::vector<const char*> out(count, "unset");
        latest.get(base, count, out.data());
        for (Large k = 0; k < count; ++k) {
          if (base + k < n) {
            ASSERT_NE(out[k], nullptr);
            EXPECT_EQ(out[k], model[base + k]) << "latest " << compress << log << " at " << base + k;
          } else {
            EXPECT_EQ(out[k], nullptr);
          }
        }
        base = std::min<Large>(base + rng() % 30, n + 5);
        const Large any = rng() % (n + 10);
        all.get(any, count, out.data());
        for (Large k = 0; k < count; ++k) {
          if (any + k < n) {
            ASSERT_NE(out[k], nullptr);
            EXPECT_EQ(out[k], model[any + k]) << "all " << compress << log << " at " << any + k;
            kept.emplace_back(any + k, out[k]);
          } else {
            EXPECT_EQ(out[k], nullptr);
          }
        }
      }
      for (const auto& [i, s] : kept) ASSERT_EQ(s, model[i]) << "kept answer " << i;
    }
  }
}

}  // namespace
