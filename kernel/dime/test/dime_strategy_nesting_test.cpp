// Strategies inside one another: a SWITCH routing to a VOTE over a PRUNE and
// a SUPPORT, each over EDIT methods, built from generated person names,
// saved, read back through the method registry (buffer and mapping) and
// asked the same queries; and a base whose field holds such a strategy,
// dumped and loaded with its methods.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/dime/dime_vote_strategy.h"
#include "kernel/dime/test/dime_strategy_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

using dime_strategy_test::Hits;
using dime_strategy_test::Lines;
using dime_strategy_test::VectorReader;
using dime_strategy_test::image;
using dime_strategy_test::lookup;
using dime_strategy_test::new_edit;

// VOTE { PRUNE(EDIT filter, EDIT evaluation), SUPPORT(EDIT, SOUNDEX) }.
DastBaseMethod* vote_of_prune_and_support() {
  auto* prune = new DimePruneStrategy(new_edit(), new_edit(), 1, "");
  const char* trans[] = {"SOUNDEX"};
  auto* support = new DimeSupportStrategy(new_edit(), 1, trans);
  std::vector<DastBaseMethod*> voters{prune, support};
  return new DimeVoteStrategy(2, voters.data(), nullptr);
}

// The first letter routes: names from A to K go to the nested VOTE,
// the others to a plain EDIT.
std::unique_ptr<DastBaseMethod> nested_switch(const Lines& lines, const std::string& dir) {
  std::vector<std::pair<long, std::string>> rows;
  for (const auto& [text, id] : lines) rows.emplace_back(text[0] <= 'K' ? 10 : 200, text);
  const std::string classes = dir + "/classes.txt";
  dime_strategy_test::write_classes(classes, rows);
  std::vector<DastBaseMethod*> subs{vote_of_prune_and_support(), new_edit()};
  const int thresholds[] = {0, 100};
  return std::make_unique<DimeSwitchStrategy>(2, subs.data(), thresholds, nullptr, classes.c_str(), nullptr, 0,
                                              nullptr, nullptr);
}

std::vector<std::string> queries_of(const Lines& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); i += lines.size() / 25)
    out.push_back(dime_strategy_test::with_typo(lines[i].first, (unsigned)i));
  out.push_back("zzzz");
  return out;
}

TEST(StrategyNesting, SwitchOverVoteOverPruneAndSupportReadsBackAndRecallsTheSame) {
  zod_test::TempDir dir;
  const Lines lines = dime_strategy_test::person_field(600, 1);
  std::unique_ptr<DastBaseMethod> s = nested_switch(lines, dir.path());
  VectorReader reader(lines);
  const std::string field = dir.file("field.tera");
  ASSERT_GE(s->make(&reader, 0, ZodReporter::null(), field.c_str()), 0);
  const std::string bytes = image(*s);

  std::unique_ptr<DastBaseMethod> copy = dime_test::reread(bytes);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(image(*copy) == bytes);

  // The same bytes from a mapped file.
  zod_test::Loaded in(zod_test::MAPPED, dir.file("nested.bin"), bytes);
  ASSERT_TRUE(in.ok);
  std::unique_ptr<DastBaseMethod> mapped(MagicConstructor<DastBaseMethod>::produce(in.file.get_int()));
  ASSERT_NE(mapped, nullptr);
  ASSERT_EQ(mapped->read(&in.file), 0);
  EXPECT_TRUE(image(*mapped) == bytes);

  size_t found = 0;
  for (const std::string& q : queries_of(lines))
    for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX}) {
      const Hits want = lookup(s.get(), q, mode);
      EXPECT_EQ(lookup(copy.get(), q, mode), want) << q << " " << mode;
      EXPECT_EQ(lookup(mapped.get(), q, mode), want) << q << " " << mode;
      found += want.size();
    }
  EXPECT_GT(found, 0u);
}

// A base keeps the nested strategy of its field through dump and load.
TEST(StrategyNesting, BaseWithANestedStrategyDumpsLoadsAndRecalls) {
  zod_test::TempDir dir;
  const std::string src = dir.file("persons.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 800, 5, 2));
  DastBase* b = new DastBase(2, dast_test::kPersonFieldNames, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0,
                             "v1", 0, 0);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(b->assign(dast_test::kPersonFieldNames[i], dast_test::kPersonBaseTypes[i], 30, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  ASSERT_EQ(b->configure_field(dast_test::kPersonFieldNames[0], new_edit()), 0);
  ASSERT_EQ(b->configure_field(dast_test::kPersonFieldNames[1], vote_of_prune_and_support()), 1);
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
  ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
  const std::string path = dir.file("persons.zdd");
  ASSERT_EQ(b->dump(path.c_str(), nullptr), 0);
  const std::string saved = zod_test::slurp(path);

  const Lines lines = dime_strategy_test::person_field(800, 1, 5);
  DastBaseMethod* built = b->fieldComp[1]->get_method();
  ASSERT_NE(built, nullptr);
  for (int mode : {0, 1}) {
    DastBase* r = new DastBase();
    ASSERT_EQ(r->load(path.c_str(), mode, nullptr), 0) << mode;
    DastBaseMethod* back = r->fieldComp[1]->get_method();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->magic(), built->magic());
    for (const std::string& q : queries_of(lines))
      EXPECT_EQ(lookup(back, q, DastOptions::APPROX), lookup(built, q, DastOptions::APPROX)) << q << " " << mode;
    const std::string again = dir.file("again.zdd");
    ASSERT_EQ(r->dump(again.c_str(), nullptr), 0);
    EXPECT_TRUE(zod_test::slurp(again) == saved) << mode;
    r->destroy();
  }
  b->destroy();
}

}  // namespace
