// Path, time and size helpers of ZodFile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace {

struct NameCase {
  const char* path;
  const char* expected;
};

TEST(ZodPath, GetExtension) {
  const NameCase cases[] = {
      {"dir.d/file", ""}, {"x.tar.gz", "gz"}, {".rc", "rc"},   {"a/b.c", "c"},
      {"plain", ""},      {"dir/", ""},       {"name.", ""},   {"", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    const char* ext = ZodFile::get_extension(c.path);
    EXPECT_STREQ(ext, c.expected);
    // Always a pointer into the given text.
    EXPECT_GE(ext, c.path);
    EXPECT_LE(ext, c.path + strlen(c.path));
  }
  EXPECT_EQ(ZodFile::get_extension(nullptr), nullptr);
}

TEST(ZodPath, GetBasename) {
  const NameCase cases[] = {
      {"/data/r2.5/base", "base"}, {"a/b.c.d", "b.c"}, {"a/.rc", ""}, {"", ""},
      {"name.ext", "name"},        {"dir/", ""},       {"x", "x"},    {"a.b/c", "c"},
  };
  ZodAttach at;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(ZodFile::get_basename(c.path, &at), c.expected);
  }
  EXPECT_EQ(ZodFile::get_basename(nullptr, &at), nullptr);
}

TEST(ZodPath, GetCorename) {
  const NameCase cases[] = {
      {"dir/base.kind.ext", ".kind"},
      {"dir/plain", "plain"},
      {"sales.session.ses", ".session"},
      {"a.b.c.d", ".b.c"},
      {"one.ext", "one"},
      {"", ""},
  };
  ZodAttach at;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(ZodFile::get_corename(c.path, &at), c.expected);
  }
  EXPECT_EQ(ZodFile::get_corename(nullptr, &at), nullptr);
}

TEST(ZodPath, GetFileParts) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;  // null: the extension pointer is left as it was
  };
  const Case cases[] = {
      {"dir/sub/name.ext", "dir/sub", "name", "ext"},
      {"plain", "", "plain", nullptr},
      {"/name.x", "", "name", "x"},
      {"a.b/c", "a.b", "c", nullptr},
      {"dir/.rc", "dir", "", "rc"},
      {"x.tar.gz", "", "x.tar", "gz"},
      {"", "", "", nullptr},
  };
  ZodAttach at;
  char untouched[] = "untouched";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char* dir = nullptr;
    char* base = nullptr;
    char* ext = untouched;
    ASSERT_EQ(ZodFile::get_file_parts(c.path, &dir, &base, &ext, &at), 0);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(base, c.base);
    if (c.ext)
      EXPECT_STREQ(ext, c.ext);
    else
      EXPECT_EQ(ext, untouched);
    EXPECT_STREQ(ZodFile::get_dirname(c.path, &at), c.dir);
  }
  // Only the requested parts are stored.
  char* base = nullptr;
  EXPECT_EQ(ZodFile::get_file_parts("d/n.e", nullptr, &base, nullptr, &at), 0);
  EXPECT_STREQ(base, "n");
  EXPECT_EQ(ZodFile::get_file_parts(nullptr, nullptr, &base, nullptr, &at), -1);
}

TEST(ZodPath, JoinsTreatNullAsEmpty) {
  struct Case {
    const char* first;
    const char* second;
    const char* path;
    const char* ext;
  };
  const Case cases[] = {
      {"/data", "base", "/data/base", "/data.base"},
      {nullptr, "f", "/f", ".f"},
      {"d", nullptr, "d/", "d."},
      {nullptr, nullptr, "/", "."},
      {"", "", "/", "."},
  };
  ZodAttach at;
  for (const Case& c : cases) {
    EXPECT_STREQ(ZodFile::join_path(c.first, c.second, &at), c.path);
    EXPECT_STREQ(ZodFile::join_ext(c.first, c.second, &at), c.ext);
  }
}

TEST(ZodPath, TidyPath) {
  struct Case {
    const char* in;
    const char* out;
    int removed;
  };
  const Case cases[] = {
      {"a\\b\\c\\", "a/b/c", 1}, {"a/b/", "a/b", 1}, {"a//", "a/", 1},
      {"/", "", 1},              {"", "", 0},        {"a\\b", "a/b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf(c.in);
    EXPECT_EQ(ZodFile::tidy_path(buf.data()), c.removed);
    EXPECT_STREQ(buf.c_str(), c.out);
  }
  EXPECT_EQ(ZodFile::tidy_path(nullptr), 0);
}

TEST(ZodPath, Normalize) {
  struct Case {
    const char* in;
    int start;  // offset of the lowest position; -1: null
    const char* out;
    int removed;
  };
  const Case cases[] = {
      {"a/b/../c", -1, "a/c", 5},
      {"x/y/", -1, "x/y", 1},
      {"/a/../c", -1, "/a/../c", 0},
      {"a/b/c/../../d", -1, "a/d", 10},
      {"a/b/../c/", -1, "a/c", 6},
      {"a/b/..", -1, "a", 5},
      {"a/b/..x/c", -1, "a/b/..x/c", 0},  // not a component
      {"a/b..", -1, "a/b..", 0},          // not preceded by '/'
      {"../a/b/../c", -1, "../a/c", 5},
      {"a/../b", -1, "a/../b", 0},        // the previous '/' would lie at base
      {"r/s/t/../u", 2, "r/s/u", 5},
      {"r/s/../u", 1, "r/s/../u", 0},     // no '/' after base before the ".."
      {"r/../u", 2, "r/../u", 0},         // ".." lies exactly at base
      {"", -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf(c.in);
    char* start = c.start < 0 ? nullptr : buf.data() + c.start;
    EXPECT_EQ(ZodFile::normalize(buf.data(), start), c.removed);
    EXPECT_STREQ(buf.c_str(), c.out);
  }
}

TEST(ZodPath, FormatFileSize) {
  struct Case {
    Huge value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "1 KB"},
      {1048575, "1023 KB"},
      {1048576, "1 MB"},
      {5368709120LL, "5 GB"},
      {1LL << 40, "1 TB"},
      {1LL << 50, "1024 TB"},
      {INT64_MAX, "8388607 TB"},
      {-5, ""},
  };
  ZodAttach at;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(ZodFile::format_file_size(c.value, &at), c.text);
  }
}

TEST(ZodPath, FileTimes) {
  std::string path =
      std::string(::testing::TempDir()) + "zod_path_times_" + std::to_string(getpid());
  std::remove(path.c_str());
  EXPECT_EQ(ZodFile::get_modification_time(path.c_str()), -1);
  EXPECT_EQ(ZodFile::get_creation_time(path.c_str()), -1);
  EXPECT_EQ(ZodFile::get_access_time(path.c_str()), -1);
  for (const char* bad : {(const char*)nullptr, ""}) {
    EXPECT_EQ(ZodFile::get_modification_time(bad), -1);
    EXPECT_EQ(ZodFile::get_creation_time(bad), -1);
    EXPECT_EQ(ZodFile::get_access_time(bad), -1);
  }

  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  fclose(out);
  struct utimbuf times = {1000000000, 1200000000};  // access, modification
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  EXPECT_EQ(ZodFile::get_modification_time(path.c_str()), 1200000000);
  EXPECT_EQ(ZodFile::get_creation_time(path.c_str()), 1200000000);
  EXPECT_EQ(ZodFile::get_access_time(path.c_str()), 1000000000);
  std::remove(path.c_str());

  EXPECT_GT(ZodFile::get_current_time(), 1600000000);
  EXPECT_EQ(ZodFile::get_time_resolution(), 1);
}

}  // namespace
