// Environment variables, and variables given as the content of a file named
// by the companion variable NAME_FILE.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "support/halm/halm_environment.h"

namespace fs = std::filesystem;

namespace {

const char* const kVar = "HALM_ENV_TEST_VALUE";
const char* const kCompanion = "HALM_ENV_TEST_VALUE_FILE";

void write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class HalmEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halm_env_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        unsetenv(kVar);
        unsetenv(kCompanion);
    }
    void TearDown() override {
        unsetenv(kVar);
        unsetenv(kCompanion);
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // The exception's texts, or empty texts when nothing was thrown.
    std::pair<std::string, std::string> thrown_by_fileenv() {
        ZodAttach at;
        try {
            halm_fileenv(kVar, &at);
        } catch (const ZodException& e) {
            EXPECT_EQ(at.memList, nullptr);  // nothing handed to the caller's owner
            return {e.get_cond() ? e.get_cond() : "", e.get_info() ? e.get_info() : ""};
        }
        return {"", ""};
    }

    std::string dir;
};

TEST_F(HalmEnvironmentTest, GetSetAndRemove) {
    ZodAttach at;
    EXPECT_EQ(halm_getenv(kVar, &at), nullptr);
    EXPECT_EQ(halm_setenv(kVar, "one", 0), 0);
    char* value = halm_getenv(kVar, &at);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "one");
    EXPECT_NE(value, getenv(kVar));  // a copy owned by `at`
    EXPECT_EQ(halm_setenv(kVar, "two", 0), 0);
    EXPECT_STREQ(halm_getenv(kVar, &at), "one");
    EXPECT_EQ(halm_setenv(kVar, "two", 1), 0);
    EXPECT_STREQ(halm_getenv(kVar, &at), "two");
    EXPECT_EQ(halm_usetenv(kVar), 0);
    EXPECT_EQ(halm_getenv(kVar, &at), nullptr);
    EXPECT_EQ(halm_setenv("", "x", 1), -1);
}

TEST_F(HalmEnvironmentTest, FileenvPlainCases) {
    ZodAttach at;
    EXPECT_EQ(halm_fileenv(kVar, &at), nullptr);  // neither given

    setenv(kVar, "direct", 1);
    EXPECT_STREQ(halm_fileenv(kVar, &at), "direct");
    setenv(kVar, "", 1);
    char* empty = halm_fileenv(kVar, &at);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");

    unsetenv(kVar);
    setenv(kCompanion, "", 1);
    EXPECT_EQ(halm_fileenv(kVar, &at), nullptr);
}

TEST_F(HalmEnvironmentTest, FileenvReadsTheFileByteForByte) {
    const std::string secret("s3cret-value\0with zero\n", 23);
    write_all(path("secret"), secret);
    setenv(kCompanion, path("secret").c_str(), 1);
    ZodAttach at;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    char* value = halm_fileenv(kVar, &at);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(memcmp(value, secret.data(), secret.size()), 0);
    EXPECT_EQ(value[secret.size()], '\0');
    EXPECT_EQ(out.find("s3cret"), std::string::npos);  // never printed
}

TEST_F(HalmEnvironmentTest, FileenvReadsLargeFilesAndPipesWhole) {
    std::string big(100000, 'z');
    big += "end\n";
    write_all(path("big"), big);
    setenv(kCompanion, path("big").c_str(), 1);
    ZodAttach at;
    char* value = halm_fileenv(kVar, &at);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), big);

    // A pipe announces no size: it is read to its end all the same.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ofstream out(path("fifo"), std::ios::binary);
        out << big;
        out.close();
        _exit(0);
    }
    setenv(kCompanion, path("fifo").c_str(), 1);
    value = halm_fileenv(kVar, &at);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), big);
}

TEST_F(HalmEnvironmentTest, FileenvFailures) {
    struct Case {
        const char* var;        // null: not set
        const char* companion;  // null: not set
        const char* cond;
        std::string info;
    };
    write_all(path("secret"), "s");
    fs::create_directory(path("a_dir"));
    const std::string both = std::string("Both ") + kVar + " and " + kCompanion + " are set (but are exclusive)";
    const Case cases[] = {
        {"v", "", "Cannot read environment variable", both},
        {"v", "/some/file", "Cannot read environment variable", both},
        {"", "/some/file", "Cannot read environment variable", both},
        {nullptr, "/nonexistent/halm/secret", "File does not exist",
         std::string("File referenced by ") + kCompanion + " does not exist"},
        {nullptr, "a_dir", "File cannot be opened",
         std::string("File referenced by ") + kCompanion + " could not be opened"},
    };
    for (const Case& c : cases) {
        unsetenv(kVar);
        unsetenv(kCompanion);
        if (c.var)
            setenv(kVar, c.var, 1);
        std::string companion = c.companion;
        if (companion == "a_dir")
            companion = path("a_dir");
        setenv(kCompanion, companion.c_str(), 1);
        testing::internal::CaptureStdout();
        auto texts = thrown_by_fileenv();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(texts.first, c.cond) << companion;
        EXPECT_EQ(texts.second, c.info) << companion;
    }
}

}  // namespace
