// Saved objects: images in files, buffers and counts; loading in every mode;
// version magic; truncated and corrupt images; the factory and constructor
// registries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

// A saved object with ints, texts and an array; in a mapping or a copied
// image its texts and array point into the data.
class WrapSample : public ZodWrap {
public:
  int count = 0;
  Huge big = 0;
  const char* name = nullptr;
  const char* note = nullptr;
  int numVals = 0;
  const int* vals = nullptr;
  bool pointsIntoData = false;
  ZodAttach own;

  VInt save(ZodFile* file) const override {
    file->put_magic("WRTST");
    file->put_int(count);
    file->put_huge(big);
    file->mem_open("texts");
    file->put_string(name);
    file->put_string(note);
    file->mem_close();
    file->put_int(numVals);
    file->put_arr(numVals, vals);
    return 0;
  }

  VInt read(ZodFile* file) override {
    if (file->get_magic("WRTST") < 0) return ZOD_ERROR("file->get_magic(\"WRTST\")", -1, -1);
    count = file->get_int();
    big = file->get_huge();
    name = file->get_string(&own);
    note = file->get_string(&own);
    numVals = file->get_int();
    // Nothing in the file is trusted: the count must fit into what is left.
    if (numVals < 0 || (Huge)numVals * (Huge)sizeof(int) > file->get_size() - file->get_pos())
      return ZOD_ERROR("numVals", numVals, -1);
    int* arr = nullptr;
    if (file->get_arr(numVals, &arr, &own) < 0) return ZOD_ERROR("file->get_arr(numVals)", -1, -1);
    vals = arr;
    pointsIntoData = file->is_mapped();
    if (file->has_failed()) return ZOD_ERROR("file->has_failed()", -1, -1);
    return 0;
  }
};

// Accepts the images of WrapSample; an object whose read failed (or threw)
// is deleted, not handed out.
ZodWrap* WrapSamplefactory(ZodFile* file) {
  if (file->preview_int() != magic_number("WRTST")) return nullptr;
  std::unique_ptr<WrapSample> made(new WrapSample());
  if (made->read(file) < 0) return nullptr;
  return made.release();
}

ZodWrap* WrapSamplefactoryCreate() { return new WrapSample(); }

static MagicFactory<ZodWrap> WrapSamplefactory_instance(WrapSamplefactory, WrapSamplefactoryCreate,
                                                        typeid(WrapSample*).name());

// An object whose image is the 19-byte example: a code, an int and a text.
class WrapTidx : public ZodWrap {
public:
  VInt save(ZodFile* file) const override {
    file->put_magic("TIDX");
    file->put_int(3);
    file->put_string("ab");
    return 0;
  }
  VInt read(ZodFile* file) override { return file->get_magic("TIDX") < 0 ? -1 : 0; }
};

// An object whose save fails.
class WrapBroken : public ZodWrap {
public:
  VInt save(ZodFile* file) const override {
    file->put_magic("BROKN");
    return -3;
  }
  VInt read(ZodFile*) override { return -3; }
};

// Constructor lists: a base with a code and a name, two registered classes.
class WrapMethod {
public:
  virtual ~WrapMethod() {}
  virtual int magic() const = 0;
  virtual const char* get_name() const = 0;
};

class WrapEditMethod : public WrapMethod {
public:
  int magic() const override { return magic_number("WEDIT"); }
  const char* get_name() const override { return "EDITWRAP"; }
};

class WrapDateMethod : public WrapMethod {
public:
  int magic() const override { return magic_number("WDATE"); }
  const char* get_name() const override { return "DATEWRAP"; }
};

WrapMethod* make_edit_method() { return new WrapEditMethod(); }
WrapMethod* make_date_method() { return new WrapDateMethod(); }

static MagicConstructor<WrapMethod> WrapEditMethod_constructor(make_edit_method);
static MagicConstructor<WrapMethod> WrapDateMethod_constructor(make_date_method);

namespace {

using namespace zod_test;

// Mappings of `name` in this process.
int count_mappings(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) n += line.find(name) != std::string::npos;
  return n;
}

struct Sample {
  int count;
  Huge big;
  const char* name;
  const char* note;
  std::vector<int> vals;
};

void fill(WrapSample* w, const Sample& s) {
  w->count = s.count;
  w->big = s.big;
  w->name = s.name;
  w->note = s.note;
  w->numVals = (int)s.vals.size();
  w->vals = s.vals.data();
}

void expect_same(const WrapSample& w, const Sample& s, const std::string& where) {
  EXPECT_EQ(w.count, s.count) << where;
  EXPECT_EQ(w.big, s.big) << where;
  if (s.name == nullptr) {
    EXPECT_EQ(w.name, nullptr) << where;
  } else {
    EXPECT_STREQ(w.name, s.name) << where;
  }
  if (s.note == nullptr) {
    EXPECT_EQ(w.note, nullptr) << where;
  } else {
    EXPECT_STREQ(w.note, s.note) << where;
  }
  ASSERT_EQ(w.numVals, (int)s.vals.size()) << where;
  for (size_t i = 0; i < s.vals.size(); i++) EXPECT_EQ(w.vals[i], s.vals[i]) << where << " " << i;
}

const int kAllModes[] = {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP, ZodWrap::FROM_LOCKED_MAP,
                         ZodWrap::FROM_TOUCHED_MAP};

std::vector<char*> g_copies;
void* keep_copy(size_t size) {
  g_copies.push_back((char*)zod_alloc(size));
  return g_copies.back();
}
size_t g_asked = 0;
void* remember_size(size_t size) {
  g_asked = size;
  return keep_copy(size);
}

class ZodWrapTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (char* c : g_copies) zod_delete(c);
    g_copies.clear();
  }

  std::string file_name() { return dir.next_file(".bin"); }

  std::string dump_sample(const Sample& s) {
    WrapSample w;
    fill(&w, s);
    std::string name = file_name();
    EXPECT_EQ(w.dump(name.c_str(), nullptr), 0);
    return name;
  }

  // Loads `bytes` in every mode and from memory: the results.
  std::vector<VInt> load_everywhere(const std::string& bytes) {
    std::string name = file_name();
    spit(name, bytes);
    std::vector<VInt> results;
    for (int mode : kAllModes) {
      WrapSample w;
      results.push_back(w.load(name.c_str(), mode, nullptr));
    }
    WrapSample w;
    results.push_back(w.read_with_magic(bytes.data(), bytes.size()));
    return results;
  }

  TempDir dir;
  CollectReporter collect;
  ScopedDefault installed{&collect};
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {7, (Huge)1 << 40, "name", "a note", {1, -2, 3, 1 << 30}},
      {-1, -5, "", nullptr, {}},
      {0, 0, nullptr, "x", {42}},
      {123456, 99, "a longer name with some bytes in it", "", std::vector<int>(1000, 17)},
  };
  return all;
}

TEST_F(ZodWrapTest, RoundTripInEveryMode) {
  for (size_t i = 0; i < samples().size(); i++) {
    const Sample& s = samples()[i];
    std::string name = dump_sample(s);
    for (int mode : kAllModes) {
      WrapSample w;
      std::string where = "sample " + std::to_string(i) + " mode " + std::to_string(mode);
      ASSERT_EQ(w.load(name.c_str(), mode, nullptr), 0) << where;
      expect_same(w, s, where);
      EXPECT_EQ(w.pointsIntoData, mode != ZodWrap::FROM_FILE) << where;
      if (mode == ZodWrap::FROM_FILE) {
        EXPECT_EQ(w.mapFile, nullptr) << where;
      } else {
        ASSERT_NE(w.mapFile, nullptr) << where;
        const char* base = w.mapFile->get_address();
        if (s.name && *s.name) {
          EXPECT_GE(w.name, base) << where;
          EXPECT_LT(w.name, base + w.mapFile->get_size()) << where;
        }
      }
    }
    // The image from memory, through copy and through collect.
    WrapSample orig;
    fill(&orig, s);
    VInt sz = orig.copy(keep_copy);
    ASSERT_GT(sz, 0);
    std::string bytes = slurp(name);
    ASSERT_EQ(std::string(g_copies.back(), (size_t)sz), bytes);
    std::vector<char> buf((size_t)sz);
    ASSERT_EQ(orig.collect(buf.data(), sz), sz);
    ASSERT_EQ(std::string(buf.data(), buf.size()), bytes);
    WrapSample from_memory;
    ASSERT_EQ(from_memory.read_with_magic(buf.data(), buf.size()), 0);
    std::fill(buf.begin(), buf.end(), 0);  // the object keeps its own copy
    expect_same(from_memory, s, "memory " + std::to_string(i));
    EXPECT_NE(from_memory.staticBuffer, nullptr);
  }
  EXPECT_EQ(collect.errors(), 0);
}

TEST_F(ZodWrapTest, SizeEqualsFileAndCopyAsksOneMore) {
  for (const Sample& s : samples()) {
    WrapSample w;
    fill(&w, s);
    std::string name = dump_sample(s);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(w.size(), st.st_size);
    EXPECT_EQ(w.copy(remember_size), st.st_size);
    EXPECT_EQ(g_asked, (size_t)st.st_size + 1);
  }
}

TEST_F(ZodWrapTest, NineteenByteImage) {
  WrapTidx w;
  EXPECT_EQ(w.size(), 19);
  std::string name = file_name();
  ASSERT_EQ(w.dump(name.c_str(), nullptr), 0);
  const unsigned char expect[19] = {0x5a, 0x00, 0x08, 0xff, 0, 0, 0, 0, 3, 0, 0, 0,
                                    3,    0,    0,    0,    'a', 'b', 0};
  std::string bytes = slurp(name);
  ASSERT_EQ(bytes.size(), 19u);
  int code = magic_number("TIDX");
  EXPECT_EQ(memcmp(bytes.data() + 4, &code, 4), 0);
  for (int i = 0; i < 19; i++) {
    if (i < 4 || i >= 8) {
      EXPECT_EQ((unsigned char)bytes[i], expect[i]) << i;
    }
  }
  WrapTidx back;
  EXPECT_EQ(back.load(name.c_str(), ZodWrap::FROM_MAP, nullptr), -1);  // the text is left over
}

TEST_F(ZodWrapTest, WrongVersionMagic) {
  std::string good = slurp(dump_sample(samples()[0]));
  const struct {
    unsigned char bytes[4];
    VInt result;
  } cases[] = {
      {{0x5a, 0x00, 0x08, 0xfe}, -8},
      {{0x5b, 0x00, 0x08, 0xff}, -5},
      {{0x5a, 0x01, 0x08, 0xff}, -6},
      {{0x5a, 0x00, 0x09, 0xff}, -7},
      {{0xff, 0x00, 0x08, 0x00}, -8},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    memcpy(&bytes[0], c.bytes, 4);
    collect.texts.clear();
    for (VInt r : load_everywhere(bytes)) EXPECT_EQ(r, c.result);
    EXPECT_EQ(collect.errors(), 0);  // a version mismatch is left to the caller
  }
  EXPECT_EQ(ZodFile::get_version_magic_reason((int)ZodFile::get_version_magic()), 0);
}

TEST_F(ZodWrapTest, OpenFailures) {
  std::string missing = testing::TempDir() + "zod_wrap_missing.bin";
  std::string empty = file_name();
  spit(empty, "");
  for (int mode : kAllModes) {
    WrapSample w;
    collect.texts.clear();
    EXPECT_EQ(w.load(missing.c_str(), mode, nullptr), -2) << mode;
    EXPECT_EQ(collect.errors(), 2) << mode;  // the open, then the load step
    WrapSample v;
    EXPECT_EQ(v.load(empty.c_str(), mode, nullptr), mode == ZodWrap::FROM_FILE ? -1 : -3) << mode;
    EXPECT_EQ(v.mapFile, nullptr);
  }
  WrapSample w;
  std::string name = dump_sample(samples()[0]);
  EXPECT_LT(w.load(name.c_str(), ZodWrap::FROM_LOADED_MAP, nullptr), 0);
  EXPECT_LT(w.load(name.c_str(), -1, nullptr), 0);
  EXPECT_EQ(w.mapFile, nullptr);
  EXPECT_LT(w.read_with_magic("", 0), 0);
  EXPECT_LT(w.read_with_magic("\x5a\x00\x08", 3), 0);
  EXPECT_EQ(w.staticBuffer, nullptr);
}

TEST_F(ZodWrapTest, TruncatedImagesFailInEveryMode) {
  std::string good = slurp(dump_sample(samples()[0]));
  for (size_t len = 0; len < good.size(); len++) {
    collect.texts.clear();
    std::vector<VInt> results = load_everywhere(good.substr(0, len));
    for (size_t m = 0; m < results.size(); m++) EXPECT_LT(results[m], 0) << len << " mode " << m;
    std::string name = file_name();
    spit(name, good.substr(0, len));
    EXPECT_EQ(ZodWrap::factory(name.c_str(), typeid(WrapSample*).name()), nullptr) << len;
  }
}

TEST_F(ZodWrapTest, LeftOverBytesFail) {
  std::string good = slurp(dump_sample(samples()[0]));
  for (VInt r : load_everywhere(good + std::string(8, '\0'))) EXPECT_EQ(r, -1);
}

TEST_F(ZodWrapTest, CorruptCountsAndLengthsFail) {
  const Sample& s = samples()[0];
  std::string good = slurp(dump_sample(s));
  // Offsets: version 0, code 4, count 8, big 16, name length 24, name 32,
  // note length 40, note 48, numVals 56, vals 64.
  const struct {
    size_t offset;
    int value;
  } cases[] = {
      {4, magic_number("WRTSU")}, {24, 0x7fffffff}, {24, -7}, {24, 4},
      {40, 0x7ffffff0},           {56, 0x7fffffff}, {56, -1}, {56, 5},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    memcpy(&bytes[c.offset], &c.value, 4);
    collect.texts.clear();
    std::vector<VInt> results = load_everywhere(bytes);
    for (size_t m = 0; m < results.size(); m++)
      EXPECT_LT(results[m], 0) << "offset " << c.offset << " mode " << m;
    EXPECT_GE(collect.errors(), (int)results.size());
  }
}

TEST_F(ZodWrapTest, RandomCorruptionNeverCrashes) {
  std::string good = slurp(dump_sample(samples()[0]));
  std::mt19937 rng(3);
  for (int round = 0; round < 200; round++) {
    std::string bytes = good;
    int flips = 1 + (int)(rng() % 4);
    for (int i = 0; i < flips; i++) bytes[rng() % bytes.size()] ^= (char)(1 + rng() % 255);
    if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
    std::vector<VInt> results = load_everywhere(bytes);
    // Every mode reaches the same verdict on the same bytes.
    for (size_t m = 1; m < results.size(); m++)
      EXPECT_EQ(results[m] < 0, results[0] < 0) << "round " << round << " mode " << m;
  }
}

TEST_F(ZodWrapTest, CollectRefusesSmallBuffer) {
  WrapSample w;
  fill(&w, samples()[3]);
  VInt sz = w.size();
  for (VInt room : {sz - 1, sz / 2, (VInt)3, (VInt)0}) {
    std::vector<char> buf((size_t)sz + 64, '#');
    collect.texts.clear();
    EXPECT_EQ(w.collect(buf.data(), room), -1) << room;
    EXPECT_EQ(collect.errors(), 1);
    for (size_t i = (size_t)room; i < buf.size(); i++) ASSERT_EQ(buf[i], '#') << room << " " << i;
  }
  std::vector<char> buf((size_t)sz + 8, '#');
  EXPECT_EQ(w.collect(buf.data(), sz + 8), sz);
  EXPECT_EQ(w.collect(nullptr, sz), -1);
}

TEST_F(ZodWrapTest, FailedSaveIsReported) {
  WrapBroken b;
  collect.texts.clear();
  EXPECT_EQ(b.size(), -1);
  EXPECT_EQ(b.copy(keep_copy), -1);
  char buf[64];
  EXPECT_EQ(b.collect(buf, sizeof buf), -1);
  EXPECT_EQ(b.memory_usage("broken"), nullptr);
  EXPECT_EQ(collect.errors(), 4);
  EXPECT_EQ(b.dump(file_name().c_str(), nullptr), -3);
}

// Dumping onto the file an object is mapped from (its own, or another
// object's dump) replaces the file whole: the mapping keeps the old image.
TEST_F(ZodWrapTest, DumpOntoAMappedFile) {
  for (int mode : {ZodWrap::FROM_MAP, ZodWrap::FROM_LOCKED_MAP, ZodWrap::FROM_TOUCHED_MAP}) {
    std::string name = dump_sample(samples()[3]);
    WrapSample w;
    ASSERT_EQ(w.load(name.c_str(), mode, nullptr), 0) << mode;
    ASSERT_EQ(w.dump(name.c_str(), nullptr), 0);
    expect_same(w, samples()[3], "own dump");
    WrapSample other;
    fill(&other, samples()[0]);
    ASSERT_EQ(other.dump(name.c_str(), nullptr), 0);
    expect_same(w, samples()[3], "another dump");
    WrapSample fresh;
    ASSERT_EQ(fresh.load(name.c_str(), mode, nullptr), 0);
    expect_same(fresh, samples()[0], "the new file");
  }
}

// A dump that fails leaves the file it was to replace as it was.
TEST_F(ZodWrapTest, FailedDumpKeepsTheOldFile) {
  std::string name = dump_sample(samples()[0]);
  std::string before = slurp(name);
  WrapBroken b;
  EXPECT_EQ(b.dump(name.c_str(), nullptr), -3);
  EXPECT_EQ(slurp(name), before);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

// A pipe is no saved file: loads in every mode, the factory and a dump
// refuse it at once instead of waiting for its other end.
TEST_F(ZodWrapTest, PipesAreRefusedWithoutWaiting) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int rc = run_in_child([&] {
    int wrong = 0;
    for (int mode : kAllModes) {
      WrapSample w;
      wrong += w.load(fifo.c_str(), mode, nullptr) != -2;
    }
    WrapSample w;
    fill(&w, samples()[0]);
    wrong += w.dump(fifo.c_str(), nullptr) != -1;
    wrong += ZodWrap::factory(fifo.c_str(), typeid(WrapSample*).name()) != nullptr;
    return wrong;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(ZodWrapTest, MappingOutlivesFileOnDisk) {
  const Sample& s = samples()[3];
  std::string name = dump_sample(s);
  {
    WrapSample w;
    ASSERT_EQ(w.load(name.c_str(), ZodWrap::FROM_MAP, nullptr), 0);
    EXPECT_EQ(count_mappings(name), 1);
    ASSERT_EQ(unlink(name.c_str()), 0);
    expect_same(w, s, "after unlink");
  }
  EXPECT_EQ(count_mappings(name), 0);
}

TEST_F(ZodWrapTest, FailedReadKeepsMappingWithObject) {
  std::string good = slurp(dump_sample(samples()[0]));
  std::string name = file_name();
  spit(name, good + "xxxxxxxx");
  WrapSample w;
  EXPECT_EQ(w.load(name.c_str(), ZodWrap::FROM_MAP, nullptr), -1);
  ASSERT_NE(w.mapFile, nullptr);
  EXPECT_STREQ(w.name, "name");  // the object's pointers stay valid
}

TEST_F(ZodWrapTest, SecondImageIsRefused) {
  std::string name = dump_sample(samples()[0]);
  std::string bytes = slurp(name);
  WrapSample w;
  ASSERT_EQ(w.load(name.c_str(), ZodWrap::FROM_MAP, nullptr), 0);
  const char* before = w.name;
  EXPECT_EQ(w.load(name.c_str(), ZodWrap::FROM_MAP, nullptr), -1);
  EXPECT_EQ(w.read_with_magic(bytes.data(), bytes.size()), -1);
  EXPECT_EQ(w.name, before);
  EXPECT_STREQ(w.name, "name");
  WrapSample v;
  ASSERT_EQ(v.load(name.c_str(), ZodWrap::FROM_FILE, nullptr), 0);
  EXPECT_EQ(v.load(name.c_str(), ZodWrap::FROM_FILE, nullptr), 0);  // nothing kept, nothing to guard
}

TEST_F(ZodWrapTest, DumpWithReporter) {
  WrapSample w;
  fill(&w, samples()[0]);
  CollectReporter rep;
  std::string name = file_name();
  ASSERT_EQ(w.dump(name.c_str(), &rep), 0);
  bool digest = false;
  for (const std::string& t : rep.texts) digest |= t.rfind("MD5 hash of file '" + name + "': ", 0) == 0;
  EXPECT_TRUE(digest);
  EXPECT_EQ(w.dump((testing::TempDir() + "no_such_dir/x.bin").c_str(), nullptr), -1);
}

TEST_F(ZodWrapTest, MemoryUsageReport) {
  WrapSample w;
  fill(&w, samples()[0]);
  ZodMemPoint* report = w.memory_usage("sample");
  ASSERT_NE(report, nullptr);
  std::vector<std::string> comments;
  std::vector<int> types;
  Huge last = -1;
  for (ZodMemPoint* p = report; p; p = p->get_next(0)) {
    comments.push_back(p->get_comment());
    types.push_back(p->get_type());
    last = p->get_pos();
  }
  EXPECT_EQ(comments, (std::vector<std::string>{"sample", "texts", "---END---", "END_OF_OBJECT"}));
  EXPECT_EQ(types, (std::vector<int>{ZodMemPoint::TITLE, ZodMemPoint::DOWN, ZodMemPoint::UP,
                                     ZodMemPoint::TITLE}));
  EXPECT_EQ(last, w.size());
  ZodMemPoint::remove(report);
}

TEST_F(ZodWrapTest, FactoryByFileAndByName) {
  std::string name = dump_sample(samples()[0]);
  const char* expected = typeid(WrapSample*).name();
  ZodFile file;
  ASSERT_EQ(file.map(name.c_str()), 0);
  const char* type_name = nullptr;
  std::unique_ptr<ZodWrap> made(ZodWrap::factory(&file, &type_name));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(type_name, expected);
  expect_same(*dynamic_cast<WrapSample*>(made.get()), samples()[0], "factory");
  made.reset();

  std::unique_ptr<ZodWrap> by_name(ZodWrap::factory(name.c_str(), expected));
  ASSERT_NE(by_name, nullptr);
  expect_same(*dynamic_cast<WrapSample*>(by_name.get()), samples()[0], "by name");
  EXPECT_EQ(ZodWrap::factory(name.c_str(), "P8TeraEdit"), nullptr);
  EXPECT_EQ(MagicFactory<ZodWrap>::produce(nullptr, nullptr), nullptr);
}

TEST_F(ZodWrapTest, FactoryDeclinesUnknownCodeAndWrongVersion) {
  const struct {
    int first;
    int second;
  } cases[] = {
      {(int)ZodFile::get_version_magic(), magic_number("QQQQ9")},
      {(int)0xfe08005a, magic_number("WRTST")},
  };
  for (const auto& c : cases) {
    alignas(8) int image[4] = {c.first, c.second, 0, 0};
    ZodFile file;
    file.init_read((const char*)image, sizeof image);
    const char* type_name = "unchanged";
    EXPECT_EQ(ZodWrap::factory(&file, &type_name), nullptr);
    EXPECT_STREQ(type_name, "unchanged");
    EXPECT_EQ(file.get_pos(), 4);
  }
  // Too short even for the code: null, no crash.
  alignas(8) int only_version = (int)ZodFile::get_version_magic();
  ZodFile file;
  file.init_read((const char*)&only_version, 4);
  EXPECT_EQ(ZodWrap::factory(&file, nullptr), nullptr);
}

bool g_steal = false;
ZodWrap* stealing_factory(ZodFile* file) {
  if (!g_steal || file->preview_int() != magic_number("WRTST")) return nullptr;
  file->get_int();
  return new WrapTidx();
}

TEST_F(ZodWrapTest, NewestFactoryIsAskedFirst) {
  static MagicFactory<ZodWrap> stealing(stealing_factory, nullptr, "stealer");
  EXPECT_EQ(MagicFactory<ZodWrap>::factoryList, &stealing);
  std::string name = dump_sample(samples()[0]);
  g_steal = true;
  ZodFile file;
  ASSERT_EQ(file.prep(name.c_str(), nullptr), 0);
  const char* type_name = nullptr;
  std::unique_ptr<ZodWrap> made(ZodWrap::factory(&file, &type_name));
  g_steal = false;
  EXPECT_NE(made, nullptr);
  EXPECT_STREQ(type_name, "stealer");
}

TEST(ZodMagicConstructor, ProduceByCodeAndCreateByName) {
  std::unique_ptr<WrapMethod> edit(MagicConstructor<WrapMethod>::produce(magic_number("WEDIT")));
  ASSERT_NE(edit, nullptr);
  EXPECT_STREQ(edit->get_name(), "EDITWRAP");
  EXPECT_EQ(MagicConstructor<WrapMethod>::produce(magic_number("WNONE")), nullptr);
  std::unique_ptr<WrapMethod> date(MagicConstructor<WrapMethod>::create("dateWrap"));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->magic(), magic_number("WDATE"));
  EXPECT_EQ(MagicConstructor<WrapMethod>::create("nowrap"), nullptr);
  EXPECT_EQ(MagicConstructor<WrapMethod>::create(nullptr), nullptr);
  EXPECT_EQ(MagicConstructor<WrapMethod>::get_constructors(), &WrapDateMethod_constructor);
  EXPECT_STREQ(WrapDateMethod_constructor.magicName, "DATEWRAP");
}

}  // namespace
