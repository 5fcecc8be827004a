// Deletion sets: key files compiled into record-id files, the file layout,
// refused files, the key-to-record resolution of one line and of a full
// record, and the seeds of the fuzz target dast_delset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/zod/zod_alloc.h"

using namespace dast_lookup_test;

namespace {

struct BaseDeleter {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseDeleter>;

// A private directory removed with its files.
class TempDir {
public:
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/dast_delset_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string& name, const std::string& text) const {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

std::string read_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The layout of a set: count, four zero bytes when there are ids, the ids.
std::string set_image(const std::vector<Large>& ids, int count) {
  std::string out((const char*)&count, 4);
  if (count > 0 || !ids.empty()) out += std::string(4, '\0');
  for (Large id : ids) out += std::string((const char*)&id, 4);
  return out;
}

std::vector<Large> ids_of(const DastInfoList* list) {
  const Large* a = nullptr;
  int n = list ? list->get(&a) : 0;
  return n > 0 ? std::vector<Large>(a, a + n) : std::vector<Large>();
}

const char* const kLastFirst[] = {"last", "first"};

}  // namespace

TEST(DastDelset, CompileWritesTheDistinctRecordsOfTheKeyLines) {
  BasePtr b(person_base());
  TempDir dir;
  // last as primary, first as secondary.
  std::string keys = dir.file("keys.txt",
                              "smith\tanna\n"
                              "\n"
                              "jones\tbob\n"
                              "smith\tanna\n"      // the same record again: counted once
                              "nobody\tx\n"
                              "smith\tanna\tmore\n"  // one value too many
                              "jones\tdave\n");
  zod_test::CollectReporter rep;
  EXPECT_EQ(b->compile_delset(keys.c_str(), 1, kLastFirst, 1, kLastFirst + 1, &rep), 0);
  // jones/bob: record 2 holds bob|carl, which is not "bob".
  EXPECT_EQ(read_bytes(keys + ".bin"), set_image({1}, 1));
  EXPECT_NE(rep.joined().find("Processing deletion set file '" + keys + "'"), std::string::npos);
  EXPECT_NE(rep.joined().find("Skipping line 6 in deletion set. Expected 2 fields but found 3"),
            std::string::npos);
  EXPECT_NE(rep.joined().find("with a total of 1 actually deleted records"), std::string::npos);

  ZodAttach at;
  DastInfoList* back = b->load_delset((keys + ".bin").c_str(), &at);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ids_of(back), (std::vector<Large>{1}));
}

TEST(DastDelset, KeyLinesOfTwoPrimaryFields) {
  BasePtr b(person_base());
  TempDir dir;
  struct Case {
    const char* keys;
    std::vector<Large> ids;
  } cases[] = {
      {"nobody\tanna\nsmith\tbob\n", {}},     // nothing matches: the count alone
      {"smith\tanna\njones\tcarl\n", {1, 2}},
      {"jones\t\n", {6}},                     // first empty: record 6 only
      {"smith\t\n", {}},
      {"jones\tcarl\njones\tbob\n", {2}},     // two lines, one record
  };
  for (const Case& c : cases) {
    std::string keys = dir.file("k.txt", c.keys);
    ASSERT_EQ(b->compile_delset(keys.c_str(), 2, kLastFirst, 0, nullptr, nullptr), 0) << c.keys;
    std::string image = read_bytes(keys + ".bin");
    EXPECT_EQ(image, set_image(c.ids, (int)c.ids.size())) << c.keys;
    if (c.ids.empty()) {
      EXPECT_EQ(image.size(), 4u);
    }
  }
}

TEST(DastDelset, CompileRefusesBadConfigurationAndFiles) {
  BasePtr b(person_base());
  TempDir dir;
  std::string keys = dir.file("keys.txt", "smith\tanna\n");
  const char* unknown[] = {"nope"};
  zod_test::CollectReporter rep;
  EXPECT_EQ(b->compile_delset(keys.c_str(), 0, nullptr, 0, nullptr, &rep), -1);
  EXPECT_NE(rep.joined().find("Cannot compile deletion set without ID fields"), std::string::npos);
  EXPECT_EQ(b->compile_delset(keys.c_str(), 1, unknown, 0, nullptr, &rep), -2);
  EXPECT_NE(rep.joined().find("Primary ID field 'nope' does not exist"), std::string::npos);
  EXPECT_EQ(b->compile_delset(keys.c_str(), 1, kLastFirst, 1, unknown, &rep), -3);
  EXPECT_NE(rep.joined().find("Secondary ID field 'nope' does not exist"), std::string::npos);
  EXPECT_FALSE(std::ifstream(keys + ".bin").good());  // nothing read, nothing written

  // A key file that cannot be opened is a failure, not an empty set.
  std::string missing = dir.path + "/missing.txt";
  EXPECT_EQ(b->compile_delset(missing.c_str(), 1, kLastFirst, 0, nullptr, nullptr), -1);
  EXPECT_FALSE(std::ifstream(missing + ".bin").good());

  // The set is never written through a link planted where it is to be.
  std::string victim = dir.file("victim", "keep");
  ASSERT_EQ(symlink(victim.c_str(), (keys + ".bin").c_str()), 0);
  EXPECT_EQ(b->compile_delset(keys.c_str(), 1, kLastFirst, 0, nullptr, nullptr), -1);
  EXPECT_EQ(read_bytes(victim), "keep");
  // A set that cannot be written is a failure.
  std::string locked = dir.path + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  std::string inside = dir.file("locked/keys.txt", "smith\tanna\n");
  ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
  if (access(locked.c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_EQ(b->compile_delset(inside.c_str(), 1, kLastFirst, 0, nullptr, nullptr), -1);
  }
  chmod(locked.c_str(), 0700);
}

TEST(DastDelset, LoadReadsSoundSetsOnly) {
  BasePtr b(person_base());  // records 1..6
  TempDir dir;
  ZodAttach at;
  std::string three = dir.file("three.bin", set_image({2, 4, 6}, 3));
  DastInfoList* l = b->load_delset(three.c_str(), &at);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), DastInfoList::SINGLE);
  EXPECT_EQ(ids_of(l), (std::vector<Large>{2, 4, 6}));
  l = b->load_delset(dir.file("zero.bin", set_image({}, 0)).c_str(), &at);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->is_empty());

  struct Bad {
    const char* why;
    std::string bytes;
  } bad[] = {
      {"empty file", ""},
      {"short count", std::string("\x01\x00", 2)},
      {"negative count", set_image({1}, -1)},
      {"count above the ids", set_image({1, 2}, 3)},
      {"count below the ids", set_image({1, 2, 3}, 2)},
      {"huge count", set_image({1}, 0x7fffffff)},
      {"descending ids", set_image({4, 2}, 2)},
      {"repeated id", set_image({2, 2}, 2)},
      {"record 0", set_image({0, 2}, 2)},
      {"beyond the records", set_image({2, 7}, 2)},
      {"padding not zero", set_image({2}, 1).replace(4, 1, "\x01")},
      {"zero count with padding", set_image({}, 0) + std::string(4, '\0')},
  };
  for (const Bad& c : bad) {
    std::string p = dir.file("bad.bin", c.bytes);
    EXPECT_EQ(b->load_delset(p.c_str(), &at), nullptr) << c.why;
  }
  EXPECT_EQ(b->load_delset((dir.path + "/missing.bin").c_str(), &at), nullptr);
  EXPECT_EQ(b->load_delset(dir.path.c_str(), &at), nullptr);  // a directory
}

TEST(DastDelset, RecordIdsOfOneKeyLine) {
  BasePtr b(person_base());
  ZodAttach at;
  const int prim[] = {0, 1};
  const int sec[] = {1};
  struct Case {
    std::vector<const char*> values;
    int num_primary, num_sec;
    int rc;
    std::vector<Large> ids;
  } cases[] = {
      {{"smith"}, 1, 0, 2, {1, 3}},
      {{"smith", "carl"}, 2, 0, 1, {3}},
      {{"smith", "bob"}, 2, 0, 0, {}},
      {{"jones", ""}, 2, 0, 1, {6}},
      {{"jones", "bob|carl"}, 1, 1, 1, {2}},  // a secondary value compares with all values
      {{"nobody"}, 1, 0, 0, {}},
      {{""}, 1, 0, -1, {}},                   // frequent value: cannot look up
  };
  for (const Case& c : cases) {
    Large* ids = nullptr;
    int n = b->get_record_ids(c.values.data(), c.num_primary, prim, c.num_sec, sec, &ids, &at,
                              nullptr);
    EXPECT_EQ(n, c.rc) << c.values[0];
    if (n > 0) {
      EXPECT_EQ(std::vector<Large>(ids, ids + n), c.ids) << c.values[0];
    }
  }
  // Field indexes are checked, not trusted.
  const int bad[] = {9};
  const char* one[] = {"smith"};
  Large* ids = nullptr;
  EXPECT_EQ(b->get_record_ids(one, 1, bad, 0, nullptr, &ids, &at, nullptr), -1);
  EXPECT_EQ(b->get_records_by_id(-1, "smith", &ids, &at, nullptr), -1);
  EXPECT_EQ(b->get_records_by_id(0, "smith", &ids, &at, nullptr), 2);
}

TEST(DastDelset, DeletionIdsOfAFullRecord) {
  BasePtr b(person_base());
  ZodAttach at;
  Large* ids = nullptr;
  const char* rec[] = {"smith", "anna", "berlin", "k1"};
  EXPECT_EQ(b->get_del_ids(rec, &ids, &at, nullptr), 0);  // no ID fields
  int prim[] = {0};
  int sec[] = {1};
  ASSERT_EQ(b->set_index_fields(prim, 1, sec, 1), 0);
  struct Case {
    std::vector<const char*> values;
    std::vector<Large> ids;
  } cases[] = {
      {{"smith", "anna", "x", "x"}, {1}},
      {{"smith", "carl", "x", "x"}, {3}},
      {{"jones", "carl", "x", "x"}, {2}},  // one of record 2's values
      {{"jones", "", "x", "x"}, {6}},
      {{"jones", "dave", "x", "x"}, {}},
      {{"", "anna", "x", "x"}, {}},        // no primary value
  };
  for (bool del_only : {false, true}) {
    b->instDelOnly = del_only;
    for (const Case& c : cases) {
      int n = b->get_del_ids(c.values.data(), &ids, &at, nullptr);
      EXPECT_EQ(n, (int)c.ids.size()) << c.values[0] << c.values[1];
      if (n > 0) {
        EXPECT_EQ(std::vector<Large>(ids, ids + n), c.ids);
      }
    }
  }
  // Two primary fields, the second empty in the diff: its records must be empty too.
  int two[] = {0, 1};
  ASSERT_EQ(b->set_index_fields(two, 2, nullptr, 0), 0);
  b->instDelOnly = false;
  const char* v[] = {"jones", "", "x", "x"};
  EXPECT_EQ(b->get_del_ids(v, &ids, &at, nullptr), 1);
  EXPECT_EQ(ids[0], 6u);
}

namespace {

class FakeBaseExt : public DastInstantBaseExt {
public:
  Large get_max_record_id() const override { return 9; }
  DastInfoList* make_delset(ZodAttach* at) override {
    Large* ids = (Large*)at->alloc(sizeof(Large) * 2);
    ids[0] = 7;
    ids[1] = 8;
    return DastInfoList::create(at, DastInfoList(2, ids, nullptr));
  }
};

}  // namespace

TEST(DastDelset, InstantDeletionSetComesFromTheExtension) {
  BasePtr b(person_base());
  ZodAttach at;
  EXPECT_EQ(b->make_instant_delset(&at), nullptr);
  b->instBaseExt = new FakeBaseExt();
  EXPECT_EQ(b->make_instant_delset(&at), nullptr);  // not enabled
  b->instExtEnabled = true;
  EXPECT_EQ(ids_of(b->make_instant_delset(&at)), (std::vector<Large>{7, 8}));
  // Instant records count as records of the base for a loaded set.
  TempDir dir;
  EXPECT_NE(b->load_delset(dir.file("s.bin", set_image({3, 8}, 2)).c_str(), &at), nullptr);
  b->instExtEnabled = false;
  EXPECT_EQ(b->load_delset(dir.file("s.bin", set_image({3, 8}, 2)).c_str(), &at), nullptr);
}

// Seeds of the fuzz target dast_delset, written by compile_delset. With the
// environment variable ZANDREL_WRITE_SEEDS naming a directory, they are
// also written there as <dir>/dast_delset/seed-<n>.
TEST(DastFuzzSeeds, DeletionSetSeedsLoadBack) {
  BasePtr b(person_base());
  TempDir dir;
  struct Seed {
    const char* keys;
    int num_sec;
  } key_files[] = {{"nobody\tx\n", 1},
                   {"smith\tanna\n", 1},
                   {"smith\njones\n", 0},
                   {"jones\t\nbrown\tanna\nsmith\tcarl\n", 1}};
  std::vector<std::string> seeds;
  for (const Seed& k : key_files) {
    std::string keys = dir.file("seed.txt", k.keys);
    ASSERT_EQ(b->compile_delset(keys.c_str(), 1, kLastFirst, k.num_sec, kLastFirst + 1, nullptr), 0);
    seeds.push_back(read_bytes(keys + ".bin"));
    ZodAttach at;
    EXPECT_NE(b->load_delset((keys + ".bin").c_str(), &at), nullptr);
  }
  EXPECT_EQ(seeds[2], set_image({1, 2, 3, 6}, 4));
  EXPECT_EQ(seeds[3], set_image({3, 4, 6}, 3));
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string out = std::string(root) + "/dast_delset";
  mkdir(out.c_str(), 0755);
  for (size_t i = 0; i < seeds.size(); ++i)
    std::ofstream(out + "/seed-" + std::to_string(i), std::ios::binary) << seeds[i];
}
