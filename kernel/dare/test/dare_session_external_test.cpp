#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <typeinfo>

#include "kernel/dare/dare_session_external.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_trie.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using zod_test::ScopedCollect;
using zod_test::TempDir;

// A saved class whose factory gives no type name; it counts its deletions.
int untyped_deleted = 0;

class UntypedSample : public ZodWrap {
public:
  int value = 0;
  ~UntypedSample() override { ++untyped_deleted; }
  VInt save(ZodFile* file) const override {
    file->put_magic("EXTST");
    file->put_int(value);
    return 0;
  }
  VInt read(ZodFile* file) override {
    if (file->get_magic("EXTST") < 0) return -1;
    value = file->get_int();
    return file->has_failed() ? -1 : 0;
  }
};

ZodWrap* untyped_create() { return new UntypedSample(); }
ZodWrap* untyped_factory(ZodFile* file) { return read_or_decline(file, "EXTST", untyped_create); }
MagicFactory<ZodWrap> untyped_factory_instance(untyped_factory, untyped_create, nullptr);

const char* trie_type() { return typeid(ZodStringTrie*).name(); }

std::string save_trie(TempDir* dir, const char* key, const char* value) {
  ZodStringTrie trie;
  EXPECT_EQ(trie.insert(key, value), 0);
  std::string path = dir->next_file(".trie");
  EXPECT_GE(trie.dump(path.c_str()), 0);
  return path;
}

std::string save_untyped(TempDir* dir, int value) {
  UntypedSample s;
  s.value = value;
  std::string path = dir->next_file(".ext");
  EXPECT_GE(s.dump(path.c_str()), 0);
  return path;
}

std::string write_bytes(TempDir* dir, const std::string& bytes) {
  std::string path = dir->next_file(".raw");
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

struct Registry {
  DareSessionExternal* reg = new DareSessionExternal();
  ~Registry() {
    if (reg) reg->unref();
  }
};

TEST(DareSessionExternal, AddedObjectsAreFoundByIdentifierAndType) {
  TempDir dir;
  Registry r;
  ASSERT_EQ(r.reg->add("streets", save_trie(&dir, "main", "street").c_str()), 0);
  ASSERT_EQ(r.reg->add("cities", save_trie(&dir, "berlin", "city").c_str()), 0);
  auto* streets = dynamic_cast<ZodStringTrie*>(r.reg->get("streets", trie_type()));
  auto* cities = dynamic_cast<ZodStringTrie*>(r.reg->get("cities", trie_type()));
  ASSERT_NE(streets, nullptr);
  ASSERT_NE(cities, nullptr);
  EXPECT_STREQ(streets->search("main"), "street");
  EXPECT_STREQ(cities->search("berlin"), "city");
  EXPECT_EQ(r.reg->extObjects.num_strings(), 2);
}

TEST(DareSessionExternal, GetAnswersNullForAnotherTypeOrAnUnknownIdentifier) {
  TempDir dir;
  Registry r;
  ASSERT_EQ(r.reg->add("streets", save_trie(&dir, "a", "b").c_str()), 0);
  EXPECT_EQ(r.reg->get("streets", typeid(ZodFile*).name()), nullptr);
  EXPECT_EQ(r.reg->get("streets", nullptr), nullptr);
  EXPECT_EQ(r.reg->get("street", trie_type()), nullptr);
  EXPECT_EQ(r.reg->get(nullptr, trie_type()), nullptr);
}

TEST(DareSessionExternal, AnObjectWithoutTypeNameMatchesAnyType) {
  TempDir dir;
  Registry r;
  ASSERT_EQ(r.reg->add("plain", save_untyped(&dir, 42).c_str()), 0);
  for (const char* type : {trie_type(), "anything", (const char*)nullptr}) {
    auto* s = dynamic_cast<UntypedSample*>(r.reg->get("plain", type));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, 42);
  }
}

TEST(DareSessionExternal, ASecondFileUnderTheSameIdentifierIsRefusedAndDeleted) {
  TempDir dir;
  Registry r;
  ASSERT_EQ(r.reg->add("x", save_untyped(&dir, 1).c_str()), 0);
  std::string second = save_untyped(&dir, 2);
  int deleted = untyped_deleted;
  {
    ScopedCollect quiet;
    EXPECT_EQ(r.reg->add("x", second.c_str()), -1);
  }
  EXPECT_EQ(untyped_deleted, deleted + 1);
  auto* s = dynamic_cast<UntypedSample*>(r.reg->get("x", nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->value, 1);
}

TEST(DareSessionExternal, FilesThatAreNoSavedObjectAreRefused) {
  TempDir dir;
  Registry r;
  std::string good = save_untyped(&dir, 7);
  std::string bytes;
  {
    FILE* f = fopen(good.c_str(), "rb");
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  std::string wrong_magic = bytes;
  wrong_magic[3] ^= 0x10;
  std::string unknown_code = bytes;
  unknown_code[4] ^= 0x01;
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing file", dir.file("absent")},
      {"empty file", write_bytes(&dir, "")},
      {"short magic", write_bytes(&dir, bytes.substr(0, 2))},
      {"wrong version magic", write_bytes(&dir, wrong_magic)},
      {"no factory knows it", write_bytes(&dir, unknown_code)},
      {"cut object", write_bytes(&dir, bytes.substr(0, bytes.size() - 2))},
      {"bytes behind the object", write_bytes(&dir, bytes + std::string(8, '\0'))},
  };
  int deleted = untyped_deleted;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedCollect quiet;
    EXPECT_EQ(r.reg->add(c.what, c.path.c_str()), -1);
    EXPECT_EQ(r.reg->get(c.what, nullptr), nullptr);
  }
  EXPECT_EQ(r.reg->extObjects.num_strings(), 0);
  // The cut object and the one followed by extra bytes were made and deleted.
  EXPECT_EQ(untyped_deleted, deleted + 2);
  ScopedCollect quiet;
  EXPECT_EQ(r.reg->add(nullptr, good.c_str()), -1);
  EXPECT_EQ(r.reg->add("id", nullptr), -1);
}

TEST(DareSessionExternal, TheLastUnrefDestroysTheRegistryAndItsObjects) {
  TempDir dir;
  auto* reg = new DareSessionExternal();
  ASSERT_EQ(reg->add("a", save_untyped(&dir, 1).c_str()), 0);
  ASSERT_EQ(reg->add("b", save_untyped(&dir, 2).c_str()), 0);
  EXPECT_EQ(reg->ref(), reg);
  EXPECT_EQ(reg->refCount.load(), 2);
  int deleted = untyped_deleted;
  EXPECT_EQ(reg->unref(), 1);
  EXPECT_EQ(untyped_deleted, deleted);
  EXPECT_EQ(reg->unref(), 0);
  EXPECT_EQ(untyped_deleted, deleted + 2);
}

}  // namespace
