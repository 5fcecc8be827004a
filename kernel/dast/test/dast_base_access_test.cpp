// Field methods and detectors of a base: which fields take part in making,
// saving, loading and dropping their methods, what a method without
// primary access does to its field, and the answers for indexes and names
// that name nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/test/zod_test_support.h"

using zod_test::CollectReporter;
using zod_test::ScopedCollect;
using zod_test::TempDir;

namespace {

// A method whose make answers -2 whatever the field type.
class NoPrimaryMethod : public DastTestMethod {
public:
  static DastBaseMethod* construct() { return new NoPrimaryMethod(); }
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* f) override {
    DastTestMethod::make(reader, field_type, rep, f);
    return CANNOT_STORE_STRINGS;
  }
  using DastBaseMethod::make;
};

// Fields "name" (indexed), "city" (indexed, a method without primary access
// when asked for), "zip" (no index); each has a strings file in the access
// directory.
struct AccessBase {
  TempDir dir;
  DastBase* base;
  DastTestMethod* name_method = new DastTestMethod();

  explicit AccessBase(bool city_without_primary = false) {
    const char* names[] = {"name", "city", "zip"};
    base = new DastBase(3, names, nullptr, "records.txt", dir.path().c_str(), "utf-8", 0, 0, "v1",
                        0, 0);
    base->get_base_field(0)->set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_STRINGS_FILE);
    base->get_base_field(1)->set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_STRINGS_FILE);
    base->get_base_field(2)->set_type(FIELD_BASIC);
    base->access(0, name_method);
    base->access(1, city_without_primary ? new NoPrimaryMethod() : new DastTestMethod());
    base->access(2, new DastTestMethod());
    write("name", "00000001\tanna\n00000002\tbert\n");
    write("city", "00000001\tbonn\n");
    write("zip", "00000001\t53111\n");
  }
  ~AccessBase() { base->destroy(); }

  void write(const std::string& field, const std::string& text) {
    std::ofstream out(dir.file(field + ".tera"), std::ios::binary);
    out << text;
  }
  DastTestMethod* method(int i) { return static_cast<DastTestMethod*>(base->get_method(i)); }
};

int add_detectors(DastBase* b) {
  const char* one[] = {"name"};
  const char* two[] = {"city"};
  int rc = b->assign_detector("names", DastBase::REGEXP, nullptr, 1, one, 0, nullptr, nullptr, 0,
                              nullptr);
  return rc | b->assign_detector("cities", DastBase::REGEXP, nullptr, 1, two, 0, nullptr, nullptr,
                                 0, nullptr);
}

}  // namespace

TEST(DastBaseAccess, MakeAccessBuildsOnlyIndexedFieldsInRange) {
  AccessBase a;
  CollectReporter rep;
  struct Case {
    int field;
    int answer;
  } cases[] = {{-1, -1}, {3, -1}, {1000, -1}, {2, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(a.base->make_access(c.field, &rep), c.answer) << c.field;
  EXPECT_EQ(a.method(0)->entries, (std::vector<std::string>{"", "anna", "bert"}));
  EXPECT_TRUE(a.method(2)->entries.empty());  // not indexed: nothing built
  EXPECT_TRUE(a.method(1)->entries.empty());  // not asked
}

TEST(DastBaseAccess, MethodWithoutPrimaryAccessUnindexesItsField) {
  AccessBase a(true);
  CollectReporter rep;
  EXPECT_EQ(a.base->make_access(1, &rep), -2);
  EXPECT_EQ(a.base->get_base_field(1)->fieldType & FIELD_INDEXED, 0);
  EXPECT_TRUE(rep.has("Method doesn't support primary access!\n"));
  // The field no longer takes part.
  EXPECT_EQ(a.base->make_access(1, &rep), 0);
}

TEST(DastBaseAccess, MakeAllAccessGoesOnPastAMethodWithoutPrimaryAccess) {
  AccessBase a(true);
  CollectReporter rep;
  EXPECT_EQ(a.base->make_all_access(&rep), 0);
  EXPECT_TRUE(rep.has("No Primary access for method."));
  // Within make_all_access the field keeps its type; the next field is built.
  EXPECT_NE(a.base->get_base_field(1)->fieldType & FIELD_INDEXED, 0);
  EXPECT_EQ(a.method(0)->entries.size(), 3u);
  EXPECT_EQ(a.method(1)->entries, (std::vector<std::string>{"", "bonn"}));
  EXPECT_TRUE(a.method(2)->entries.empty());
}

TEST(DastBaseAccess, MakeAllAccessStopsAtTheFirstFailure) {
  ScopedCollect out;
  {
    AccessBase a;
    std::remove(a.dir.file("name.tera").c_str());  // the first field cannot be made
    EXPECT_EQ(a.base->make_all_access(&out.collect), -1);
    EXPECT_TRUE(a.method(1)->entries.empty());
  }
  {
    // Detectors are made after the methods; one that cannot be made fails.
    AccessBase a;
    ASSERT_EQ(add_detectors(a.base), 0);
    EXPECT_EQ(a.base->make_all_access(&out.collect), -1);
    EXPECT_EQ(a.method(1)->entries.size(), 2u);
  }
}

TEST(DastBaseAccess, DumpAndLoadFieldAccessByName) {
  AccessBase a;
  ASSERT_EQ(a.base->make_access(0, nullptr), 0);
  a.name_method->width = 7;
  std::string file = a.dir.file("name.method");
  EXPECT_EQ(a.base->dump_access(0, file.c_str(), nullptr), 0);
  struct Case {
    int field;
    int answer;
  } cases[] = {{-1, -1}, {3, -1}, {2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(a.base->dump_access(c.field, a.dir.file("x").c_str(), nullptr), c.answer) << c.field;

  AccessBase b;
  for (int map : {0, 1}) {
    EXPECT_EQ(b.base->load_field_access("name", file.c_str(), map, nullptr), 0) << map;
    EXPECT_EQ(b.method(0)->entries, (std::vector<std::string>{"", "anna", "bert"}));
    EXPECT_EQ(b.method(0)->width, 7);
  }
}

// A method file of 0 to 3 bytes holds no version magic: every load mode
// answers a code (a mapping shorter than the magic used to throw), and the
// field's method file that a pipe stands for is refused without waiting.
TEST(DastBaseAccess, ShortOrPipedMethodFilesAnswerACode) {
  ScopedCollect quiet;
  AccessBase a;
  const std::string magic("\x5a\x00\x08", 3);
  for (size_t len = 0; len <= 3; ++len) {
    std::string file = a.dir.file("short" + std::to_string(len) + ".method");
    std::ofstream(file, std::ios::binary) << magic.substr(0, len);
    for (int map = 0; map <= 3; ++map) {
      int rc = 0;
      EXPECT_NO_THROW(rc = a.base->load_field_access("name", file.c_str(), map, nullptr));
      EXPECT_LT(rc, 0) << len << " bytes, map " << map;
    }
  }
  std::string fifo = a.dir.file("fifo.method");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int wrong = zod_test::run_in_child([&] {
    int n = 0;
    for (int map = 0; map <= 3; ++map) n += a.base->load_field_access("name", fifo.c_str(), map, nullptr) >= 0;
    n += a.base->dump_access(0, fifo.c_str(), nullptr) >= 0;
    return n;
  });
  EXPECT_EQ(wrong, 0);
}

TEST(DastBaseAccess, LoadFieldAccessRefusesNamesOfNoIndexField) {
  AccessBase a;
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"nosuch", "Cannot load access file 'f.bin': 'nosuch' is not recognized as an index field"},
      {"zip", "Cannot load access file 'f.bin': 'zip' is not recognized as an index field"},
      {nullptr, "Cannot load access file 'f.bin': '' is not recognized as an index field"},
  };
  for (const Case& c : cases) {
    CollectReporter rep;
    EXPECT_EQ(a.base->load_field_access(c.name, "f.bin", 0, &rep), -1);
    ASSERT_EQ(rep.texts.size(), 1u);
    EXPECT_EQ(rep.texts[0], c.text);
    EXPECT_EQ(rep.codes[0], "wQELT_0000");
  }
}

TEST(DastBaseAccess, DelAccessDropsIndexedMethodsOnly) {
  AccessBase a;
  struct Case {
    int field;
    int answer;
  } cases[] = {{-1, -1}, {3, -1}, {2, 0}, {0, 1}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(a.base->del_access(c.field), c.answer) << c.field;
  EXPECT_EQ(a.base->get_method(0), nullptr);
  EXPECT_NE(a.base->get_method(2), nullptr);
}

TEST(DastBaseAccess, DetectorIndexesOutOfRangeAnswerMinusOne) {
  ScopedCollect quiet;
  AccessBase a;
  ASSERT_EQ(add_detectors(a.base), 0);
  std::string file = a.dir.file("d.det.bin");
  for (int idx : {-1, 2, 99}) {
    EXPECT_EQ(a.base->make_detector(idx, nullptr), -1) << idx;
    EXPECT_EQ(a.base->load_detector(idx, file.c_str(), 0, nullptr), -1) << idx;
    EXPECT_EQ(a.base->dump_detector(idx, file.c_str(), nullptr), -1) << idx;
    EXPECT_EQ(a.base->del_detector(idx), -1) << idx;
  }
  // Nothing was written or loaded.
  EXPECT_FALSE(std::ifstream(file).good());
  EXPECT_STREQ(a.base->get_detector(0)->detectorName, "names");
  EXPECT_STREQ(a.base->get_detector(1)->detectorName, "cities");
}

TEST(DastBaseAccess, DetectorsAreSavedAndLoadedAsObjects) {
  AccessBase a;
  ASSERT_EQ(add_detectors(a.base), 0);
  std::string file = a.dir.file("names.det.bin");
  EXPECT_GE(a.base->dump_detector(0, file.c_str(), nullptr), 0);
  EXPECT_EQ(a.base->del_detector(0), 0);  // no implementation: nothing to drop

  AccessBase b;
  ASSERT_EQ(add_detectors(b.base), 0);
  EXPECT_EQ(b.base->load_detector(1, file.c_str(), 0, nullptr), 0);
  EXPECT_STREQ(b.base->get_detector(1)->detectorName, "names");
  EXPECT_EQ(b.base->get_detector(1)->fieldFlag, 1u);

  AccessBase c;
  ASSERT_EQ(add_detectors(c.base), 0);
  EXPECT_EQ(c.base->load_detector_access("cities", file.c_str(), 0, nullptr), 0);
  EXPECT_STREQ(c.base->get_detector(1)->detectorName, "names");
  CollectReporter rep;
  EXPECT_EQ(c.base->load_detector_access("nosuch", file.c_str(), 0, &rep), -1);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.texts[0],
            "Cannot load access file '" + file + "': 'nosuch' is not recognized as a detector");
  // A damaged detector file is an error, not a crash.
  ScopedCollect quiet;
  std::ofstream(a.dir.file("bad.det.bin"), std::ios::binary) << "garbage";
  EXPECT_LT(c.base->load_detector(0, a.dir.file("bad.det.bin").c_str(), 0, nullptr), 0);
}
