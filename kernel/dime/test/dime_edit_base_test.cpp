// EDIT and NUMBER fields of a real base: methods made by name and configured
// through their option strings, built from the base's strings files, saved
// inside the base file and re-created from their magic codes when the base is
// read; recall of the read base checked against a brute-force reference over
// the field's strings file. Also writes the seeds of fuzz/dime_edit (with
// ZANDREL_WRITE_SEEDS naming the corpus root).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_number_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/zod_wrap.h"

using namespace dime_test;

namespace {

const char* const kNames[] = {"LAST", "POSTCODE", "CITY"};
const char* const kTypes[] = {"ADVANCED|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
                              "ADVANCED|OPTIMIZED|FULL|ORIGINAL"};
const char* const kMethods[] = {"EDIT", "NUMBER", "edit"};
const char* const kBuild[] = {"-filter 0", "-num_digits 6", ""};
const char* const kRecall[] = {"-min_value 180", "-do_transpose -eval_type LEVENSHTEIN", "-no_transpose"};

// (string, id) lines of a strings file (hexadecimal id, TAB, string).
Lines strings_file(const std::string& path) {
  Lines out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.emplace_back(line.substr(tab + 1), (Large)strtoul(line.substr(0, tab).c_str(), nullptr, 16));
  }
  return out;
}

// Person records cut to the last name, postcode and city.
std::vector<std::string> records(size_t n) {
  std::vector<std::string> out;
  for (const std::string& line : dast_test::person_lines(n, 5)) {
    std::vector<std::string> f;
    size_t at = 0;
    for (int i = 0; i < 8; ++i) {
      size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      at = tab == std::string::npos ? line.size() : tab + 1;
    }
    out.push_back(f[1] + "\t" + f[4] + "\t" + f[5]);
  }
  return out;
}

}  // namespace

TEST(DimeEditBase, ConfiguredFieldsBuildSaveReadAndRecall) {
  zod_test::TempDir dir;
  const std::string src = dir.file("people.txt");
  ASSERT_TRUE(dast_test::write_lines_file(src, records(3000)));
  DastBase* b = new DastBase(3, kNames, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(b->assign(kNames[i], kTypes[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(kMethods[i]);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->configure_build_options(kBuild[i], nullptr), 0);
    ASSERT_EQ(m->configure_recall_options(kRecall[i]), 0);
    ASSERT_EQ(b->configure_field(kNames[i], m), i);
  }
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
  ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
  std::vector<char> image((size_t)b->size());
  ASSERT_EQ(b->collect(image.data(), (Huge)image.size()), (VInt)image.size());
  b->destroy();

  DastBase* r = new DastBase();
  ASSERT_EQ(r->read_with_magic(image.data(), image.size()), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kNames[i]);
    DastBaseMethod* m = r->get_method(i);
    ASSERT_NE(m, nullptr);
    const Lines lines = strings_file(dir.file(std::string(kNames[i]) + ".tera"));
    ASSERT_GT(lines.size(), 10u);
    if (i == 1) {
      auto* n = dynamic_cast<DimeNumberMethod*>(m);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->numDigits, 6);
      EXPECT_TRUE(n->recallOpts.doTranspose);
      Lines padded;
      ZodAttach at;
      for (const auto& [text, id] : lines) padded.emplace_back(n->add_leading(text.c_str(), &at), id);
      DimeNumberRecallOptions o(DastOptions::APPROX, n->recallOpts);
      Settings s{o.evalAlgorithm, o.evalModel, TeraEval::TRANSPOSE, o.get_min_value(), o.get_max_dist()};
      for (const std::string& q : typo_queries(lines, 30, 2, "0123456789")) {
        std::string pq = n->add_leading(q.c_str(), &at);
        EXPECT_EQ(lookup_hits(m, q, DastOptions::APPROX), reference(padded, pq.c_str(), m->get_map(), s)) << q;
      }
      continue;
    }
    auto* e = dynamic_cast<DimeEditMethod*>(m);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->filterLog, i == 0 ? 0 : 3);
    const DimeEditRecallOptions& o = e->recallOpts;
    Settings s{o.get_eval_algorithm(DastOptions::APPROX), o.get_eval_model(DastOptions::APPROX),
               o.get_no_transpose(DastOptions::APPROX) ? 0 : TeraEval::TRANSPOSE,
               o.get_min_value(DastOptions::APPROX), o.get_max_dist(DastOptions::APPROX)};
    for (const std::string& q : typo_queries(lines, 40, 3, "aeinrst"))
      EXPECT_EQ(lookup_hits(m, q, DastOptions::APPROX), reference(lines, q.c_str(), m->get_map(), s)) << q;
    // Exact lookups of the field go through the method.
    DastBaseField* f = r->get_base_field(i);
    for (size_t k = 0; k < lines.size(); k += lines.size() / 10 + 1)
      EXPECT_EQ(f->get_base_id(lines[k].first.c_str(), nullptr, ZodReporter::null()), lines[k].second)
          << lines[k].first;
  }
  r->destroy();
}

// Seeds of fuzz/dime_edit: sections of every layout the methods write.
TEST(DimeEditBase, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  const Lines words = tera_edit_test::generated_words(300, 7, 3, "abcde");
  Lines numbers;
  for (int i = 1; i <= 300; ++i) numbers.emplace_back(std::to_string(i * 7919 % 100000), (Large)i);
  struct EditCase {
    const char* build;
    const char* recall;
    int type;
  } edits[] = {{"-filter 0", "", 0},
               {"-filter 3", "-no_glob -allow_wildcards -eval_type SEQ", 8},
               {"-filter 0 -compact -secondary", "-no_transpose -orig_weight 30", 8}};
  for (const EditCase& c : edits) {
    DimeEditMethod m;
    ASSERT_EQ(m.configure_build_options(c.build, nullptr), 0);
    ASSERT_EQ(m.configure_recall_options(c.recall), 0);
    VectorReader reader(words);
    ASSERT_GT(m.make(&reader, c.type, ZodReporter::null(), nullptr), 0);
    seeds.push_back(section_image(m));
  }
  {
    DimeEditMethod empty;
    seeds.push_back(section_image(empty));
  }
  for (const char* build : {"", "-num_digits 8 -leading 9"}) {
    DimeNumberMethod m;
    ASSERT_EQ(m.configure_build_options(build, nullptr), 0);
    ASSERT_EQ(m.configure_recall_options("-do_transpose -allow_wildcards"), 0);
    VectorReader reader(numbers);
    ASSERT_GT(m.make(&reader, 8, ZodReporter::null(), nullptr), 0);
    seeds.push_back(section_image(m));
  }
  for (const std::string& s : seeds) {
    ZodFile in;
    ASSERT_EQ(in.init_read(s.data(), (VInt)s.size()), 0);
    std::unique_ptr<DastBaseMethod> back(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->read(&in), 0);
    EXPECT_TRUE(in.is_fully_read());
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/dime_edit";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}
