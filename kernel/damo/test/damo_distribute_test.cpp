// Distribution of several readers into one record file, and the value
// storage.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/damo/damo_distribute.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/damo/damo_storage.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

class DamoDistributeTest : public ::testing::Test {
protected:
  zod_test::TempDir dir;
  std::vector<std::unique_ptr<DamoInput>> readers;

  DamoInput* reader(const std::string& text, char sep = '\t', int num_fields = 0) {
    std::string path = dir.next_file(".txt");
    zod_test::spit(path, text);
    readers.emplace_back(DamoStandardInput(path.c_str(), sep, nullptr, num_fields));
    return readers.back().get();
  }
  std::vector<DamoInput*> all() const {
    std::vector<DamoInput*> out;
    for (const auto& r : readers) out.push_back(r.get());
    return out;
  }
};

TEST_F(DamoDistributeTest, ReadersInOrderWithoutDeletionMarks) {
  reader("a;b\n<del>;c;d\ne;f\n", ';', 2);
  reader("g\th\ni\tj\n", '\t', 2);
  std::string out = dir.file("out.txt");
  DamoStatistic st(2, 0, '\t', nullptr);
  zod_test::CollectReporter rep;
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), (int)in.size(), out.c_str(), 2);
  job.set_statistic(&st);
  EXPECT_EQ(job.process(&rep), 2);
  EXPECT_EQ(zod_test::slurp(out), "a\tb\nc\td\ne\tf\ng\th\ni\tj\n");
  EXPECT_EQ(st.numLines, 5u);
  EXPECT_TRUE(rep.has("Distributed 5 records to output file '" + out + "'"));
  EXPECT_TRUE(rep.has("Distributing to output file '" + out + "'"));
}

TEST_F(DamoDistributeTest, EmptyReaderContributesNothing) {
  reader("");
  reader("x\ty\n");
  std::string out = dir.file("out.txt");
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), 2, out.c_str(), 2);
  EXPECT_EQ(job.process(nullptr), 2);
  EXPECT_EQ(zod_test::slurp(out), "x\ty\n");
}

TEST_F(DamoDistributeTest, WrongFieldCountThrowsAndKeepsEarlierLines) {
  reader("a\tb\n");
  reader("c\td\te\n");
  std::string out = dir.file("out.txt");
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), 2, out.c_str(), 2);
  try {
    job.process(nullptr);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Wrong number of fields in input source line.");
    EXPECT_STREQ(e.get_info(), "Input: 1, Line: 0, Number of fields: 3");
  }
  EXPECT_EQ(zod_test::slurp(out), "a\tb\n");
}

TEST_F(DamoDistributeTest, RefusedRecordEndsTheJob) {
  reader("a\tb\nc\n");
  std::string out = dir.file("out.txt");
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), 1, out.c_str(), 2);
  EXPECT_THROW(job.process(nullptr), ZodException);
  EXPECT_EQ(zod_test::slurp(out), "a\tb\n");
}

TEST_F(DamoDistributeTest, OutputNamingAnInputIsRefused) {
  DamoInput* first = reader("a\tb\n");
  std::string input = first->get_source_name();
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), 1, input.c_str(), 2);
  try {
    job.process(nullptr);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Cannot open output file for writing.");
  }
  EXPECT_EQ(zod_test::slurp(input), "a\tb\n");
}

TEST_F(DamoDistributeTest, OutputThatCannotBeOpened) {
  reader("a\tb\n");
  std::string out = dir.file("no/such/out.txt");
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), 1, out.c_str(), 2);
  try {
    job.process(nullptr);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Cannot open output file for writing.");
    EXPECT_EQ(std::string(e.get_info()), "Filename: " + out);
  }
}

TEST_F(DamoDistributeTest, WriteErrorsAreChecked) {
  reader("a\tb\n");
  std::vector<DamoInput*> in = all();
  DamoDistribute job(in.data(), 1, "/dev/full", 2);
  EXPECT_THROW(job.process(nullptr), ZodException);
}

// ------------------------------------------------------------ storage

std::string message(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZodException& e) {
    EXPECT_EQ(e.get_cond(), nullptr);
    return e.get_info() ? e.get_info() : "";
  }
  return "<no exception>";
}

TEST(DamoStorage, ValuesAndReset) {
  DamoStorage s;
  s.create_storage("st");
  s.declare_variable("st", "v");
  s.declare_variable("st", "w");
  EXPECT_STREQ(s.read_variable("st", "v"), "");
  const char* bytes = "x";
  EXPECT_EQ(s.read_variable_raw("st", "v", &bytes), -1);
  EXPECT_EQ(bytes, nullptr);
  s.write_variable("st", "v", "");
  EXPECT_EQ(s.read_variable_raw("st", "v", &bytes), 1);
  EXPECT_STREQ(s.read_variable("st", "v"), "");
  s.write_variable("st", "v", "hello");
  s.write_variable_raw("st", "w", 3, "a\0b");
  EXPECT_STREQ(s.read_variable("st", "v"), "hello");
  EXPECT_EQ(s.read_variable_raw("st", "w", &bytes), 3);
  EXPECT_EQ(std::string(bytes, 3), std::string("a\0b", 3));
  s.write_variable("st", "v", nullptr);
  EXPECT_EQ(s.read_variable_raw("st", "v", &bytes), -1);
  s.write_variable("st", "v", "again");
  EXPECT_EQ(s.reset_data(), 0);
  EXPECT_STREQ(s.read_variable("st", "v"), "");
  EXPECT_EQ(s.read_variable_raw("st", "w", &bytes), -1);
  EXPECT_EQ(message([&] { s.declare_variable("st", "v"); }), "The variable 'v' is already defined");
}

TEST(DamoStorage, Misuse) {
  DamoStorage s;
  s.create_storage("st");
  s.declare_variable("st", "v");
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { s.create_storage(""); }, "Can't create a storage with empty name"},
      {[&] { s.create_storage("st"); }, "A storage with the name 'st' already exists"},
      {[&] { s.declare_variable("", "x"); }, "Storages with empty name aren't allowed"},
      {[&] { s.declare_variable("none", "x"); }, "The storage 'none' isn't defined"},
      {[&] { s.read_variable("", "v"); }, "Storages with empty names aren't allowed"},
      {[&] { s.read_variable("st", ""); }, "No variable name given"},
      {[&] { s.read_variable("none", "v"); }, "The storage 'none' is not existing"},
      {[&] { s.write_variable("st", "u", "x"); }, "The variable 'u' is undeclared in storage 'st"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.call), c.text);
  EXPECT_STREQ(s.read_variable("st", "v"), "");
}

TEST(DamoStorage, TableGrowsAndKeepsVariables) {
  DamoStorage s;
  for (int i = 0; i < 11; ++i) {
    std::string name = "s" + std::to_string(i);
    s.create_storage(name.c_str());
    s.declare_variable(name.c_str(), "v");
    s.write_variable(name.c_str(), "v", name.c_str());
  }
  EXPECT_EQ(s.arrLength, 20);
  for (int i = 0; i < 11; ++i) {
    std::string name = "s" + std::to_string(i);
    EXPECT_EQ(std::string(s.read_variable(name.c_str(), "v")), name);
  }
}

TEST(DamoStorage, OneInstance) {
  EXPECT_EQ(DamoStorage::get_instance(), DamoStorage::get_instance());
  EXPECT_NE(DamoStorage::get_instance(), nullptr);
}

}  // namespace
