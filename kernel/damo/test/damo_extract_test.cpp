// Field extraction: output fields (sources, sub-fields, transformations,
// caching, repeats, cleaning) and the run (header, deletions, statistics,
// error correction, refusals and the wrong-count failure).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/damo/damo_storage.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

// A test transformation: upper-cases single values; the multi-valued form
// splits at '|', answers 0 for "none" and -1 for "skip".
class SplitUpper : public TeraTransform {
public:
  int* calls;
  explicit SplitUpper(int* counter = nullptr) : calls(counter) {}
  char* code(const char* query, ZodAttach* at) override {
    if (calls) ++*calls;
    if (query == nullptr) return nullptr;
    char* out = at->attach(query);
    for (char* p = out; *p; ++p) *p = (char)toupper((unsigned char)*p);
    return out;
  }
  int code(const char* query, char*** out, ZodAttach* at) override {
    if (strcmp(query, "none") == 0) return 0;
    if (strcmp(query, "skip") == 0) return -1;
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = query;; ++p) {
      if (*p == '|' || *p == 0) {
        parts.push_back(cur);
        cur.clear();
        if (*p == 0) break;
      } else {
        cur += *p;
      }
    }
    *out = (char**)at->alloc(sizeof(char*) * parts.size());
    for (size_t i = 0; i < parts.size(); ++i) (*out)[i] = at->attach(parts[i].c_str());
    return (int)parts.size();
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) const override { return nullptr; }
  TeraTransform* copy() const override { return new SplitUpper(calls); }
};

DamoField* field(const char* name, int source, TeraTransform* norm = nullptr, bool control = false) {
  DamoField* f = new DamoField(name);
  f->set_source(source);
  if (norm) f->set_transform(norm);
  if (control) f->set_use_control();
  return f;
}

std::vector<std::string> values_of(DamoField* f, const std::vector<const char*>& src) {
  ZodAttach at;
  char** out = nullptr;
  int n = f->transform(src.data(), (int)src.size(), &out, &at);
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(out[i]);
  return v;
}

TEST(DamoField, SourcesAndCleaning) {
  std::unique_ptr<DamoField> empty(field("e", -1));
  EXPECT_EQ(values_of(empty.get(), {"a"}), (std::vector<std::string>{""}));
  std::unique_ptr<DamoField> out_of_range(field("o", 1));
  try {
    values_of(out_of_range.get(), {"a"});
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Field source out of range");
    EXPECT_STREQ(e.get_info(), "Count 1, Source 1");
  }
  std::unique_ptr<DamoField> tabs(field("t", 0, new SplitUpper));
  EXPECT_EQ(values_of(tabs.get(), {"a\tb\nc\rd"}), (std::vector<std::string>{"A B C D"}));
  std::unique_ptr<DamoField> own_sep(field("s", 0));
  own_sep->set_field_sep(';');
  EXPECT_EQ(values_of(own_sep.get(), {"a;b\tc"}), (std::vector<std::string>{"a b\tc"}));
}

TEST(DamoField, ControlAndCache) {
  std::unique_ptr<DamoField> ctl(field("c", 0, new SplitUpper, true));
  EXPECT_EQ(values_of(ctl.get(), {"x|y|z"}), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(values_of(ctl.get(), {"none"}).empty());
  // Many values: the output array grows past its first room of 10.
  std::string many;
  for (int i = 0; i < 150; ++i) many += (i ? "|" : "") + std::to_string(i);
  std::vector<std::string> got = values_of(ctl.get(), {many.c_str()});
  ASSERT_EQ(got.size(), 150u);
  EXPECT_EQ(got[149], "149");

  // A negative count drops that value only.
  std::unique_ptr<DamoField> joined(new DamoField("j"));
  joined->add_subfield(field("a", 0));
  joined->add_subfield(field("b", 1));
  joined->set_concat("+");
  joined->set_transform(new SplitUpper);
  joined->set_use_control();
  EXPECT_EQ(values_of(joined.get(), {"p|q", "r"}), (std::vector<std::string>{"p", "q+r"}));

  int calls = 0;
  std::unique_ptr<DamoField> cached(field("k", 0, new SplitUpper(&calls)));
  cached->set_use_cache();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(values_of(cached.get(), {i % 2 ? "ab" : "cd"}), (std::vector<std::string>{i % 2 ? "AB" : "CD"}));
  EXPECT_EQ(calls, 2);
}

TEST(DamoField, CombineRepeatsPairsByPosition) {
  char a0[] = "a";
  char b0[] = "b0", b1[] = "b1", b2[] = "b2";
  char c0[] = "c0", c1[] = "c1";
  char* a[] = {a0};
  char* b[] = {b0, b1, b2};
  char* c[] = {c0, c1};
  char** repeats[] = {a, b, c};
  int counts[] = {1, 3, 2};
  ZodAttach at;
  char** out = nullptr;
  ASSERT_EQ(DamoField::combine_repeats(3, counts, repeats, '\t', &out, &at), 3);
  EXPECT_STREQ(out[0], "a\tb0\tc0");
  EXPECT_STREQ(out[1], "a\tb1\tc1");
  EXPECT_STREQ(out[2], "a\tb2\tc1");
  ASSERT_EQ(DamoField::combine_repeats(3, counts, repeats, ", ", &out, &at), 3);
  EXPECT_STREQ(out[2], "a, b2, c1");
}

class DamoExtractTest : public ::testing::Test {
protected:
  zod_test::TempDir dir;
  std::string source(const std::string& text) {
    std::string path = dir.next_file(".src");
    zod_test::spit(path, text);
    return path;
  }
  std::string out() { return dir.file("out.zd"); }
};

TEST_F(DamoExtractTest, RepeatsDeletionsAndHeader) {
  std::string src = source("id\tname\tcity\n1\tAnn|Anna\tBonn|Köln|Ulm\n<del>\t2\tx|y\tz\n3\tnone\tq\n4\tskip\tw\n");
  std::string dest = out();
  DamoExtract job(3, 1, dest.c_str(), 0, 0);
  job.simple_file('\t', 1, src.c_str());
  job.add_field(field("id", 0));
  job.add_field(field("city", 2, new SplitUpper, true));
  job.add_field(field("name", 1, new SplitUpper, true));
  zod_test::CollectReporter rep;
  DamoStatistic in_st(3, 0, '\t', nullptr), out_st(3, 0, '\t', nullptr);
  EXPECT_EQ(job.extract(0, nullptr, 0, &rep, &in_st, &out_st, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(dest),
            "id\tcity\tname\n"
            "1\tBonn\tAnn\n1\tKöln\tAnna\n1\tUlm\tAnna\n"
            "<del>\t2\tz\tx\n2\tz\ty\n");
  EXPECT_TRUE(rep.has("Skipping header line in data source\n"));
  EXPECT_TRUE(rep.has("Header: 'id\tname\tcity'\n"));
  EXPECT_EQ(in_st.numLines, 4u);
  EXPECT_EQ(out_st.numLines, 5u);
}

TEST_F(DamoExtractTest, NoOutputStillReadsAndCounts) {
  std::string src = source("a\tb\nc\td\n");
  std::string dest = out();
  DamoExtract job(1, 0, dest.c_str(), 0, 0);
  job.simple_file('\t', 0, src.c_str());
  job.add_field(field("f", 1));
  DamoStatistic in_st(2, 0, '\t', nullptr), out_st(1, 0, '\t', nullptr);
  EXPECT_EQ(job.extract(0, nullptr, 1, nullptr, &in_st, &out_st, 0, 1), 0);
  EXPECT_EQ(in_st.numLines, 2u);
  EXPECT_EQ(out_st.numLines, 0u);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(DamoExtractTest, CorrectedErrorsReportedAboveTen) {
  for (int bad : {10, 11}) {
    std::string text;
    for (int i = 0; i < bad; ++i) text += "x\n";
    text += "a\tb\n";
    std::string src = source(text);
    std::string dest = out();
    DamoExtract job(1, 0, dest.c_str(), 2, 0);
    job.simple_file('\t', 0, src.c_str());
    job.add_field(field("f", 0));
    zod_test::CollectReporter rep;
    EXPECT_EQ(job.extract(DamoInput::IGNORE_LINE, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(zod_test::slurp(dest), "a\n");
    EXPECT_EQ(rep.has("Total number of errors corrected: 11"), bad == 11);
  }
}

TEST_F(DamoExtractTest, WrongFieldCountEndsTheRun) {
  std::string src = source("a\tb\nc\td\ne\n");
  std::string dest = out();
  DamoExtract job(1, 0, dest.c_str(), 0, 0);
  job.simple_file('\t', 0, src.c_str());
  job.add_field(field("f", 0));
  zod_test::CollectReporter rep;
  try {
    job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Record has incorrect format for extraction (incorrect number of fields)");
    EXPECT_STREQ(e.get_info(), ". Error record: 2. Expected 2 fields but read 1");
  }
  EXPECT_EQ(zod_test::slurp(dest), "a\nc\n");
  EXPECT_TRUE(rep.has("Expected 2 fields but read 1"));
}

TEST_F(DamoExtractTest, OutputNamingTheSourceIsRefused) {
  std::string src = source("a\tb\n");
  DamoExtract job(1, 0, src.c_str(), 0, 0);
  job.simple_file('\t', 0, src.c_str());
  job.add_field(field("f", 0));
  zod_test::CollectReporter rep;
  EXPECT_EQ(job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), -1);
  EXPECT_EQ(zod_test::slurp(src), "a\tb\n");
  EXPECT_TRUE(rep.has(src));
  // An output that cannot be opened or written answers -1 with its name too.
  DamoExtract nodir(1, 0, dir.file("no/out").c_str(), 0, 0);
  nodir.simple_file('\t', 0, src.c_str());
  nodir.add_field(field("f", 0));
  EXPECT_EQ(nodir.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), -1);
  EXPECT_TRUE(rep.has(dir.file("no/out")));
  DamoExtract full(1, 0, "/dev/full", 0, 0);
  full.simple_file('\t', 0, src.c_str());
  full.add_field(field("f", 0));
  EXPECT_EQ(full.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), -1);
}

TEST_F(DamoExtractTest, ConfigurationErrors) {
  DamoExtract job(1, 0, out().c_str(), 2, 0);
  try {
    job.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "There are no source fields configured, unable to perform extract");
  }
  job.add_field(field("f", 0));
  std::unique_ptr<DamoField> extra(field("g", 0));
  EXPECT_EQ(job.add_field(extra.get()), -1);  // no room: the caller keeps it
  try {
    job.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_NE(strstr(e.get_cond(), "Source type not defined"), nullptr);
  }
  const char* paths[] = {"a"};
  EXPECT_THROW(job.xml_file("/r", paths, 1, nullptr, 0, "x.xml"), ZodException);
  EXPECT_THROW(job.json_lines("x.jsonl", 0, paths, 1), ZodException);
}

TEST_F(DamoExtractTest, CsvFixedAndPartsEndToEnd) {
  std::string csv = source("\"a,1\",\"x\"\"y\"\nb,\"multi\nline\"\n");
  std::string dest = out();
  DamoExtract job(2, 0, dest.c_str(), 0, 0);
  job.csv_file(csv.c_str(), ',', 0, 0, '"', 0);
  job.add_field(field("one", 0));
  job.add_field(field("two", 1));
  EXPECT_EQ(job.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(dest), "a,1\tx\"y\nb\tmulti line\n");

  std::string fixed = source("abcdef\nghijkl\nmnopqr\n");
  int stops[] = {2, 6};
  std::string joined;
  for (int part = 0; part < 3; ++part) {
    DamoExtract fj(2, 0, dest.c_str(), 0, 0);
    int stop_copy[] = {stops[0], stops[1]};
    fj.fixed_width(fixed.c_str(), 0, stop_copy, 2);
    fj.add_field(field("b", 1));
    fj.add_field(field("a", 0));
    EXPECT_EQ(fj.extract(0, nullptr, 0, nullptr, nullptr, nullptr, part, 3), 0);
    joined += zod_test::slurp(dest);
  }
  EXPECT_EQ(joined, "cdef\tab\nijkl\tgh\nopqr\tmn\n");
}

TEST_F(DamoExtractTest, ExtractLineAndTiming) {
  DamoExtract job(2, 0, out().c_str(), 0, 1);
  job.add_field(field("first", 0, new SplitUpper, true));
  job.add_field(field("second", 1));
  const char* fields[] = {"a|b", "c"};
  ZodAttach at;
  EXPECT_STREQ(job.extract_line(fields, 2, &at), "a\tc\nb\tc");
  const char* nothing[] = {"none", "c"};
  EXPECT_STREQ(job.extract_line(nothing, 2, &at), "");

  std::string src = source("x\ty\n");
  job.simple_file('\t', 0, src.c_str());
  zod_test::CollectReporter rep;
  EXPECT_EQ(job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_TRUE(rep.has("Total time used for extraction: "));
  EXPECT_TRUE(rep.has("Timing for single fields:"));
  EXPECT_TRUE(rep.has("second "));
}

// Values written into the storage during a record are gone after the run.
class StoreValue : public SplitUpper {
public:
  char* code(const char* query, ZodAttach* at) override {
    DamoStorage::get_instance()->write_variable("damo_extract_test", "last", query);
    return SplitUpper::code(query, at);
  }
};

TEST_F(DamoExtractTest, StorageClearedAfterEachRecord) {
  DamoStorage* s = DamoStorage::get_instance();
  s->create_storage("damo_extract_test");
  s->declare_variable("damo_extract_test", "last");
  std::string src = source("p\nq\n");
  DamoExtract job(1, 0, out().c_str(), 0, 0);
  job.simple_file('\t', 0, src.c_str());
  job.add_field(field("f", 0, new StoreValue));
  EXPECT_EQ(job.extract(0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(out()), "P\nQ\n");
  EXPECT_STREQ(s->read_variable("damo_extract_test", "last"), "");
}

}  // namespace
