// A base with a multi-word (WORDS) field: built from a record file, saved,
// read back from its image and searched through a session; a misspelt
// firm name with its words in another order finds the record, an exact
// query finds exactly the records of that name.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_field_context.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_words_method.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dare_test::IdSet;

// Firm names of 2-3 words from 300 generated words; record r is line r - 1.
std::vector<std::string> firm_names(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> pool;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    int len = 5 + (int)(rng() % 4);
    for (int k = 0; k < len; ++k) w += (char)('a' + rng() % 26);
    pool.push_back(w);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    int words = 2 + (int)(rng() % 2);
    std::string s;
    for (int w = 0; w < words; ++w) s += (w ? " " : "") + pool[rng() % pool.size()];
    out.push_back(s);
  }
  return out;
}

const char* const kSessionConfig =
    "FIELDS\t{\n\tFIRM\t{\n\t\tBUILD_FIELD\tFIRM\n\t}\n}\n"
    "COMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(FIRM)\n"
    "\t\t\tFIELDS\t{\n\t\t\t\tFIRM\t{\n\t\t\t\t\tWEIGHT\t100\n\t\t\t\t}\n\t\t\t}\n\t\t}\n"
    "\t\tMIN_CONF\t150\n\t\tNUM_ALTS\t50\n\t\tMAX_DIST\t255\n\t}\n}\n";

TEST(DareWordsSession, BuiltSavedReadAndSearched) {
  zod_test::TempDir dir;
  const std::vector<std::string> names = firm_names(400, 17);
  const std::string src = dir.file("firms.txt");
  {
    std::ofstream out(src);
    for (const std::string& n : names) out << n << '\n';
  }
  const char* fields[] = {"FIRM"};
  DastBase* b = new DastBase(1, fields, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1",
                             0, 0);
  ASSERT_EQ(b->assign("FIRM", "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
            0);
  DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("WORDS");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->configure_build_options("", nullptr), 0);
  ASSERT_EQ(m->configure_recall_options("-min_value 120"), 0);
  ASSERT_EQ(b->configure_field("FIRM", m), 0);
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0)
      << quiet.collect.joined();
  ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
  std::vector<char> image((size_t)b->size());
  ASSERT_EQ(b->collect(image.data(), (Huge)image.size()), (VInt)image.size());
  b->destroy();

  DastBase* r = new DastBase();
  ASSERT_EQ(r->read_with_magic(image.data(), image.size()), 0);
  ASSERT_NE(dynamic_cast<DimeWordsMethod*>(r->get_method(0)), nullptr);
  {
    auto s = std::make_unique<DastSession>(r, false);
    ASSERT_EQ(s->config_session(kSessionConfig, ZodReporter::null()), 0);
    int checked = 0;
    for (size_t i = 0; i < names.size(); i += 37) {
      const std::string& name = names[i];
      const Large record = (Large)i + 1;
      IdSet same;
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) same.insert((Large)k + 1);
      EXPECT_EQ(dare_test::field_context(s.get(), name, DastOptions::EXACT), same) << name;
      // One letter changed and the first word moved to the end.
      std::string typo = name;
      typo[1] = typo[1] == 'z' ? 'y' : 'z';
      size_t blank = typo.find(' ');
      std::string moved = typo.substr(blank + 1) + " " + typo.substr(0, blank);
      EXPECT_TRUE(dare_test::field_context(s.get(), moved, DastOptions::APPROX).count(record)) << moved;
      ++checked;
    }
    EXPECT_GT(checked, 5);
  }
  r->destroy();
}

}  // namespace
