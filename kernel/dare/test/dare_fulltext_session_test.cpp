// A base with a full-text (FULLTEXT) field: records name generated documents
// of dictionary words; the base is built from a record file, saved, read
// back from its image and searched through a session. An exact word finds
// exactly the records whose documents hold it, two must words those holding
// both, a misspelt rare word the records holding the word, and an identifier
// its record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_field_context.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_fulltext_method.h"
#include "kernel/dime/test/dime_fulltext_docs.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dare_test::IdSet;

const char* const kSessionConfig =
    "FIELDS\t{\n\tDOC\t{\n\t\tBUILD_FIELD\tDOC\n\t}\n}\n"
    "COMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(DOC)\n"
    "\t\t\tFIELDS\t{\n\t\t\t\tDOC\t{\n\t\t\t\t\tWEIGHT\t100\n\t\t\t\t}\n\t\t\t}\n\t\t}\n"
    "\t\tMIN_CONF\t1\n\t\tNUM_ALTS\t500\n\t\tMAX_DIST\t255\n\t}\n}\n";

TEST(DareFulltextSession, BuiltSavedReadAndSearched) {
  const std::vector<std::string> dict = dime_ft_test::dictionary_words();
  if (dict.size() < 1000) GTEST_SKIP() << "no dictionary at " << dime_ft_test::dictionary_path();
  zod_test::TempDir dir;
  const std::string docs = dir.file("docs");
  mkdir(docs.c_str(), 0755);
  const dime_ft_test::Corpus corpus =
      dime_ft_test::write_documents(dict, docs, 150, 20, 80, 3000, 5);
  const std::string src = dir.file("records.txt");
  {
    std::ofstream out(src);
    for (const std::string& n : corpus.names) out << n << '\n';
  }
  const char* fields[] = {"DOC"};
  DastBase* b =
      new DastBase(1, fields, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  ASSERT_EQ(b->assign("DOC", "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
            0);
  DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("FULLTEXT");
  ASSERT_NE(m, nullptr);
  const std::string build_opts = "-store_text -file_loc " + docs;
  ASSERT_EQ(m->configure_build_options(build_opts.c_str(), nullptr), 0);
  ASSERT_EQ(m->configure_recall_options("-min_value 100"), 0);
  ASSERT_EQ(b->configure_field("DOC", m), 0);
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0)
      << quiet.collect.joined();
  ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
  std::vector<char> image((size_t)b->size());
  ASSERT_EQ(b->collect(image.data(), (Huge)image.size()), (VInt)image.size());
  b->destroy();

  DastBase* r = new DastBase();
  ASSERT_EQ(r->read_with_magic(image.data(), image.size()), 0);
  ASSERT_NE(dynamic_cast<DimeFulltextMethod*>(r->get_method(0)), nullptr);
  {
    auto s = std::make_unique<DastSession>(r, false);
    ASSERT_EQ(s->config_session(kSessionConfig, ZodReporter::null()), 0);
    const auto index = corpus.inverted();
    std::vector<std::string> rare;
    for (const auto& [w, ids] : index)
      if (ids.size() <= 4 && w.size() >= 6) rare.push_back(w);
    ASSERT_GE(rare.size(), 20u);
    int checked = 0;
    for (size_t i = 0; i + 1 < rare.size() && checked < 15; i += rare.size() / 15, ++checked) {
      const std::string& w = rare[i];
      EXPECT_EQ(dare_test::field_context(s.get(), "=" + w, DastOptions::APPROX), index.at(w)) << w;
      std::string typo = w;
      typo[2] = typo[2] == 'z' ? 'y' : 'z';
      IdSet found = dare_test::field_context(s.get(), typo, DastOptions::APPROX);
      for (Large id : index.at(w)) EXPECT_TRUE(found.count(id)) << typo << " record " << id;
      const std::string& v = rare[i + 1];
      IdSet both;
      for (Large id : index.at(w))
        if (index.at(v).count(id)) both.insert(id);
      EXPECT_EQ(dare_test::field_context(s.get(), "+=" + w + " +=" + v, DastOptions::APPROX), both) << w << " " << v;
    }
    EXPECT_GE(checked, 10);
    for (size_t i = 0; i < corpus.names.size(); i += 29)
      EXPECT_EQ(dare_test::field_context(s.get(), corpus.names[i], DastOptions::EXACT), IdSet{(Large)i + 1})
          << corpus.names[i];
  }
  r->destroy();
}

}  // namespace
