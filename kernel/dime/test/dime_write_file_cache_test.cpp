// WriteFileCache: positions of appended strings, files opened once and
// emptied on first use, close and reopen, failed opens that leave the other
// files alone, the answer with the file name, and the files complete once
// the cache is gone.
#include "kernel/dime/dime_fulltext.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::slurp;
using zod_test::spit;
using zod_test::TempDir;

std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// The dynamic text of the exception `body` throws; "" when it throws none.
template <class F>
std::string open_failure(F body) {
  try {
    body();
  } catch (const ZodException& e) {
    EXPECT_EQ(e.get_cond(), nullptr);
    return e.get_info() ? e.get_info() : "";
  }
  return "";
}

TEST(WriteFileCache, PositionsCountEachStringAndItsNul) {
  TempDir dir;
  std::string f = dir.file("strings");
  WriteFileCache cache(nullptr);
  EXPECT_STREQ(cache.put_string(f.c_str(), "a", 0), "0000000000000");
  EXPECT_STREQ(cache.put_string(f.c_str(), "bc", 0), "0000000000002");
  EXPECT_STREQ(cache.put_string(nullptr, "", 0), "0000000000005");
  std::string big(100000, 'x');
  EXPECT_STREQ(cache.put_string(f.c_str(), big.c_str(), 0), "0000000000006");
  EXPECT_STREQ(cache.put_string(f.c_str(), "d", 0), "0000000100007");
  EXPECT_EQ(cache.close(), 1);
  EXPECT_EQ(slurp(f), bytes("a\0bc\0\0", 6) + big + bytes("\0d\0", 3));
}

TEST(WriteFileCache, FilesAreOpenedOnceAndAppended) {
  TempDir dir;
  std::string a = dir.file("A"), b = dir.file("B");
  WriteFileCache cache(nullptr);
  EXPECT_STREQ(cache.put_string(a.c_str(), "one", 0), "0000000000000");
  FILE* stream_a = cache.currentStream;
  EXPECT_STREQ(cache.currentName, a.c_str());
  EXPECT_STREQ(cache.put_string(b.c_str(), "two", 0), "0000000000000");
  EXPECT_STREQ(cache.currentName, b.c_str());
  EXPECT_STREQ(cache.put_string(a.c_str(), "three", 0), "0000000000004");
  EXPECT_EQ(cache.currentStream, stream_a);
  EXPECT_EQ(cache.openFiles.search(a.c_str()), stream_a);
  EXPECT_EQ(cache.openFiles.num_strings(), 2);
  EXPECT_EQ(cache.close(), 2);
  EXPECT_EQ(slurp(a), bytes("one\0three\0", 10));
  EXPECT_EQ(slurp(b), bytes("two\0", 4));
}

TEST(WriteFileCache, ConstructorEmptiesItsFileAtOnce) {
  TempDir dir;
  std::string f = dir.file("old");
  spit(f, "old content");
  WriteFileCache cache(f.c_str());
  EXPECT_EQ(slurp(f), "");
  EXPECT_STREQ(cache.currentName, f.c_str());
  ASSERT_NE(cache.currentStream, nullptr);
  EXPECT_STREQ(cache.put_string(nullptr, "new", 0), "0000000000000");
  EXPECT_EQ(cache.close(), 1);
  EXPECT_EQ(slurp(f), bytes("new\0", 4));
}

TEST(WriteFileCache, WithoutNameNothingIsOpened) {
  WriteFileCache cache(nullptr);
  EXPECT_EQ(cache.currentStream, nullptr);
  EXPECT_EQ(cache.currentName, nullptr);
  EXPECT_TRUE(cache.openFiles.empty());
  // No current file: refused, never a crash.
  EXPECT_EQ(cache.put_string(nullptr, "lost", 0), nullptr);
  EXPECT_THROW(cache.open(nullptr), ZodNullpointerException);
  EXPECT_EQ(cache.close(), 0);
}

TEST(WriteFileCache, CloseForgetsEveryFile) {
  TempDir dir;
  std::string a = dir.file("A"), b = dir.file("B");
  WriteFileCache cache(nullptr);
  cache.put_string(a.c_str(), "one", 0);
  cache.put_string(b.c_str(), "two", 0);
  EXPECT_EQ(cache.close(), 2);
  EXPECT_EQ(cache.currentStream, nullptr);
  EXPECT_EQ(cache.currentName, nullptr);
  EXPECT_TRUE(cache.openFiles.empty());
  EXPECT_EQ(cache.close(), 0);
  EXPECT_EQ(cache.put_string(nullptr, "lost", 0), nullptr);
  // Named again: opened anew, so emptied.
  EXPECT_STREQ(cache.put_string(a.c_str(), "again", 0), "0000000000000");
  EXPECT_EQ(cache.close(), 1);
  EXPECT_EQ(slurp(a), bytes("again\0", 6));
  EXPECT_EQ(slurp(b), bytes("two\0", 4));
}

TEST(WriteFileCache, FailedOpenKeepsTheOtherFiles) {
  TempDir dir;
  std::string good = dir.file("good");
  std::string bad = dir.file("missing/dir/file");
  WriteFileCache cache(nullptr);
  cache.put_string(good.c_str(), "one", 0);
  EXPECT_EQ(open_failure([&] { cache.put_string(bad.c_str(), "lost", 0); }),
            "Unable to open file for writing '" + bad + "'");
  EXPECT_EQ(cache.currentStream, nullptr);
  EXPECT_EQ(cache.currentName, nullptr);
  EXPECT_TRUE(cache.openFiles.contains(bad.c_str()));
  EXPECT_EQ(cache.put_string(nullptr, "lost", 0), nullptr);
  // The file kept open is not emptied again.
  EXPECT_STREQ(cache.put_string(good.c_str(), "two", 0), "0000000000004");
  // The name is tried again, and succeeds once its directory exists.
  std::filesystem::create_directories(dir.file("missing/dir"));
  EXPECT_STREQ(cache.put_string(bad.c_str(), "found", 0), "0000000000000");
  EXPECT_EQ(cache.close(), 2);
  EXPECT_EQ(slurp(good), bytes("one\0two\0", 8));
  EXPECT_EQ(slurp(bad), bytes("found\0", 6));
}

TEST(WriteFileCache, FailedOpenInTheConstructorThrows) {
  TempDir dir;
  std::string bad = dir.file("missing/file");
  EXPECT_EQ(open_failure([&] { WriteFileCache cache(bad.c_str()); }),
            "Unable to open file for writing '" + bad + "'");
}

TEST(WriteFileCache, NullStringWritesNothing) {
  TempDir dir;
  std::string f = dir.file("f");
  WriteFileCache cache(f.c_str());
  EXPECT_EQ(cache.put_string(f.c_str(), nullptr, 0), nullptr);
  EXPECT_STREQ(cache.put_string(f.c_str(), "x", 0), "0000000000000");
  cache.close();
  EXPECT_EQ(slurp(f), bytes("x\0", 2));
}

TEST(WriteFileCache, AnswerWithFileName) {
  TempDir dir;
  std::string long_name = dir.file(std::string(200, 'l'));
  std::string short_name = dir.file("s");
  WriteFileCache cache(nullptr);
  EXPECT_EQ(std::string(cache.put_string(long_name.c_str(), "a", 1)), long_name + "#0000000000000");
  // The buffer follows the newest file opened; the long name must still fit.
  EXPECT_EQ(std::string(cache.put_string(short_name.c_str(), "b", 1)), short_name + "#0000000000000");
  EXPECT_EQ(std::string(cache.put_string(long_name.c_str(), "c", 1)), long_name + "#0000000000002");
  EXPECT_STREQ(cache.put_string(long_name.c_str(), "d", 0), "0000000000004");
}

TEST(WriteFileCache, DeletingTheCacheClosesAndFlushes) {
  TempDir dir;
  std::string a = dir.file("A"), b = dir.file("B");
  auto* cache = new WriteFileCache(a.c_str());
  cache->put_string(nullptr, "one", 0);
  cache->put_string(b.c_str(), "two", 0);
  // Buffered, not yet in the files.
  EXPECT_EQ(slurp(a), "");
  delete cache;
  EXPECT_EQ(slurp(a), bytes("one\0", 4));
  EXPECT_EQ(slurp(b), bytes("two\0", 4));
}

TEST(WriteFileCache, FilesAreClosedOnExec) {
  TempDir dir;
  std::string f = dir.file("f");
  WriteFileCache cache(f.c_str());
  ASSERT_NE(cache.currentStream, nullptr);
  int flags = fcntl(fileno(cache.currentStream), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST(WriteFileCache, CloseActionCountsStreams) {
  EXPECT_EQ(WriteFileCache::close_action(nullptr), 0);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(WriteFileCache::close_action(f), 1);
}

}  // namespace
