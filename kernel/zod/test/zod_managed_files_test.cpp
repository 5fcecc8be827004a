// The registry of managed files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_managed_files.h"
#include "kernel/zod/zod_parallel.h"

namespace {

// A file that exists for the life of the object.
class TempFile {
public:
  explicit TempFile(const char* tag)
      : path(std::string(::testing::TempDir()) + "zod_managed_" + tag + "_" +
             std::to_string(getpid())) {
    FILE* out = fopen(path.c_str(), "w");
    if (out) fclose(out);
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

TEST(ZodManagedFiles, LocalModeAnswersReadableFiles) {
  TempFile file("local");
  ZodManagedFiles registry;
  EXPECT_EQ(registry.get_file(file.path.c_str()), file.path.c_str());
  std::string missing = file.path + ".missing";
  EXPECT_EQ(registry.get_file(missing.c_str()), nullptr);
  EXPECT_EQ(registry.get_file(""), nullptr);
  EXPECT_EQ(registry.get_file(nullptr), nullptr);
}

TEST(ZodManagedFiles, RegistryModeAnswersRegisteredNamesOnly) {
  TempFile file("registry");
  ZodManagedFiles registry;
  registry.set_local_mode(0);
  EXPECT_EQ(registry.get_file(file.path.c_str()), nullptr);

  std::string path = "/run/rules.txt";
  EXPECT_EQ(registry.add_file(path.c_str(), "rules"), 1);
  path[1] = 'X';  // the registry keeps its own copy
  EXPECT_STREQ(registry.get_file("rules"), "/run/rules.txt");
  EXPECT_EQ(registry.get_file("rule"), nullptr);
  EXPECT_EQ(registry.get_file("rules "), nullptr);

  EXPECT_EQ(registry.add_file("/a/map.bin", "map"), 2);
  EXPECT_EQ(registry.add_file("/b/map.bin", "map"), 2);
  EXPECT_STREQ(registry.get_file("map"), "/b/map.bin");
}

TEST(ZodManagedFiles, AddFileRejectsNullAndEmpty) {
  ZodManagedFiles registry;
  registry.set_local_mode(0);
  EXPECT_EQ(registry.add_file(nullptr, "a"), -1);
  EXPECT_EQ(registry.add_file("", "a"), -1);
  EXPECT_EQ(registry.add_file("/p", nullptr), -1);
  EXPECT_EQ(registry.add_file("/p", ""), -1);
  EXPECT_EQ(registry.fileSet.num_strings(), 0);
  EXPECT_EQ(registry.get_file("a"), nullptr);
}

TEST(ZodManagedFiles, ConcurrentRegistrationAndLookup) {
  ZodManagedFiles registry;
  registry.set_local_mode(0);
  const int kThreads = 4;
  const int kNames = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&registry, t] {
      ZodThreadSafe registered;
      for (int i = 0; i < kNames; i++) {
        std::string name = "n" + std::to_string(t) + "_" + std::to_string(i);
        std::string path = "/p/" + name;
        registry.add_file(path.c_str(), name.c_str());
        const char* found = registry.get_file(name.c_str());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(path, found);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(registry.fileSet.num_strings(), kThreads * kNames);
}

// The process-wide registry changes mode once, so its whole story is one test.
TEST(ZodManagedFiles, ProcessWideRegistry) {
  TempFile file("global");
  std::string missing = file.path + ".missing";
  ZodManagedFiles* registry = ZodManagedFiles::get_singleton();
  // Local mode ends for good: a repeated run starts in registry mode.
  if (registry->localDirMode) {
    EXPECT_EQ(zod_get_managed_file(file.path.c_str()), file.path.c_str());
    EXPECT_EQ(zod_get_managed_file(missing.c_str()), nullptr);
  }

  // A failed registration still ends local mode.
  EXPECT_EQ(zod_add_managed_file("", "rules"), -1);
  EXPECT_EQ(registry->localDirMode, 0);
  EXPECT_EQ(zod_get_managed_file(file.path.c_str()), nullptr);

  EXPECT_EQ(zod_add_managed_file("/first/rules.txt", "rules"), 1);
  EXPECT_EQ(zod_add_managed_file("/second/rules.txt", "rules"), 1);
  EXPECT_STREQ(zod_get_managed_file("rules"), "/second/rules.txt");
  EXPECT_EQ(zod_get_managed_file("never"), nullptr);
  EXPECT_EQ(zod_get_managed_file(nullptr), nullptr);
}

}  // namespace
