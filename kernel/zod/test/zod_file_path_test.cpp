// Static path helpers of ZodFile.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

TEST(ZodFilePath, FilenameAndDirname) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b"},
      {"rel/c", "c", "rel"},
      {"plain", "plain", ""},
      {"dir/", "", "dir"},
      {"/top", "top", ""},
      {"", "", ""},
  };
  ZodAttach at;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* inside = ZodFile::get_filename(c.path);
    EXPECT_STREQ(inside, c.name);
    EXPECT_GE(inside, c.path);  // points into the given text
    char* copy = ZodFile::get_filename(c.path, &at);
    EXPECT_STREQ(copy, c.name);
    EXPECT_NE(copy, inside);
    EXPECT_STREQ(ZodFile::get_dirname(c.path, &at), c.dir);
  }
  EXPECT_EQ(ZodFile::get_filename(nullptr), nullptr);
  EXPECT_EQ(ZodFile::get_filename(nullptr, &at), nullptr);
  EXPECT_EQ(ZodFile::get_dirname(nullptr, &at), nullptr);
}

TEST(ZodFilePath, Joins) {
  ZodAttach at;
  EXPECT_STREQ(ZodFile::join_path("/data", "base", &at), "/data/base");
  EXPECT_STREQ(ZodFile::join_path("", "base", &at), "/base");
  EXPECT_STREQ(ZodFile::join_ext("base", "idx", &at), "base.idx");
  EXPECT_STREQ(ZodFile::join_ext("base", "", &at), "base.");
  EXPECT_STREQ(ZodFile::join_path(nullptr, "x", &at), "/x");
  EXPECT_STREQ(ZodFile::join_ext("x", nullptr, &at), "x.");
}

TEST(ZodFilePath, OpenAndExists) {
  std::string path = zod_test::temp_path("file_path");
  std::remove(path.c_str());
  EXPECT_EQ(ZodFile::exists(path.c_str()), 0);
  EXPECT_EQ(ZodFile::open(path.c_str(), "r"), nullptr);
  FILE* out = ZodFile::open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  fclose(out);
  EXPECT_EQ(ZodFile::exists(path.c_str()), 1);
  EXPECT_EQ(ZodFile::exists(nullptr), 0);
  std::remove(path.c_str());
}
