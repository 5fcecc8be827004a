// HalmFile: existence tests, directories, removal of trees (never through a
// symbolic link, never by changing the working directory), listing, copying
// and reading.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_string.h"
#include "support/halm/halm_file.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string working_directory() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Every test works in a temporary directory of its own and checks at the end
// that the working directory has not moved.
class HalmFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halm_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        cwd = working_directory();
    }
    void TearDown() override {
        EXPECT_EQ(working_directory(), cwd);
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // tree/a.txt, tree/sub/b.txt, tree/sub/deeper/c.txt, tree/.hidden
    void make_tree(const std::string& root) {
        fs::create_directories(root + "/sub/deeper");
        write_all(root + "/a.txt", "a");
        write_all(root + "/sub/b.txt", "b");
        write_all(root + "/sub/deeper/c.txt", "c");
        write_all(root + "/.hidden", "h");
    }
    // outside/keep.txt: what a link inside a tree points at.
    std::string make_outside() {
        std::string outside = path("outside");
        fs::create_directories(outside + "/inner");
        write_all(outside + "/keep.txt", "precious");
        write_all(outside + "/inner/keep2.txt", "precious too");
        return outside;
    }
    void expect_outside_intact(const std::string& outside) {
        EXPECT_EQ(read_all(outside + "/keep.txt"), "precious");
        EXPECT_EQ(read_all(outside + "/inner/keep2.txt"), "precious too");
    }

    std::string dir;
    std::string cwd;
};

// ---------------------------------------------------------------------------
// Existence and directories

TEST_F(HalmFileTest, ExistenceTests) {
    write_all(path("f"), "x");
    fs::create_directory(path("d"));
    fs::create_directory_symlink(path("d"), path("link_d"));
    fs::create_symlink(path("nowhere"), path("dangling"));
    struct Case {
        std::string name;
        int file, directory;
    };
    const Case cases[] = {
        {path("f"), 1, 0},      {path("d"), 1, 1},       {path("link_d"), 1, 1},
        {path("missing"), 0, 0}, {path("dangling"), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HalmFile::file_exists(c.name.c_str()), c.file) << c.name;
        EXPECT_EQ(HalmFile::directory_exists(c.name.c_str()), c.directory) << c.name;
    }
}

TEST_F(HalmFileTest, CreateAndRemoveEmptyDirectory) {
    std::string d = path("new");
    EXPECT_EQ(HalmFile::create_directory(d.c_str()), 0);
    struct stat status;
    ASSERT_EQ(stat(d.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(HalmFile::create_directory(d.c_str()), -1);  // exists
    write_all(d + "/f", "x");
    EXPECT_EQ(HalmFile::remove_empty_dir(d.c_str()), -1);  // not empty
    fs::remove(d + "/f");
    EXPECT_EQ(HalmFile::remove_empty_dir(d.c_str()), 0);
    EXPECT_FALSE(fs::exists(d));
}

// ---------------------------------------------------------------------------
// remove

TEST_F(HalmFileTest, RemoveFileAndTree) {
    write_all(path("f"), "x");
    EXPECT_EQ(HalmFile::remove(path("f").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("f")));
    make_tree(path("tree"));
    EXPECT_EQ(HalmFile::remove(path("tree").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("tree")));
    EXPECT_EQ(HalmFile::remove(path("missing").c_str()), -1);
}

TEST_F(HalmFileTest, RemoveOfLinkToDirectoryRemovesLinkOnly) {
    std::string outside = make_outside();
    fs::create_directory_symlink(outside, path("link"));
    EXPECT_EQ(HalmFile::remove(path("link").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("link"))));
    expect_outside_intact(outside);
}

TEST_F(HalmFileTest, RemoveTreeDoesNotFollowLinksInside) {
    std::string outside = make_outside();
    make_tree(path("tree"));
    fs::create_directory_symlink(outside, path("tree/sub/to_outside"));
    fs::create_symlink(outside + "/keep.txt", path("tree/file_link"));
    EXPECT_EQ(HalmFile::remove(path("tree").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("tree")));
    expect_outside_intact(outside);
}

// ---------------------------------------------------------------------------
// clear_directory

TEST_F(HalmFileTest, ClearDirectoryKeepsExactlyTheNamedEntries) {
    std::string root = path("tree");
    make_tree(root);
    write_all(root + "/keep.txt", "k");
    write_all(root + "/Keep.txt", "K");
    write_all(root + "/keep.txt.bak", "b");
    const char* keep[] = {"keep.txt", nullptr};
    EXPECT_EQ(HalmFile::clear_directory(root.c_str(), keep), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_all(root + "/keep.txt"), "k");
}

TEST_F(HalmFileTest, ClearDirectoryWithoutKeepListAndFailures) {
    std::string root = path("tree");
    make_tree(root);
    EXPECT_EQ(HalmFile::clear_directory(root.c_str(), nullptr), 0);
    EXPECT_TRUE(fs::is_empty(root));

    testing::internal::CaptureStdout();
    EXPECT_EQ(HalmFile::clear_directory(path("missing").c_str(), nullptr), -2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot read directory '" + path("missing") + "'. Error code = 2\n"), std::string::npos)
        << out;

    write_all(path("f"), "x");
    EXPECT_EQ(HalmFile::clear_directory(path("f").c_str(), nullptr), -1);
    EXPECT_EQ(read_all(path("f")), "x");
}

TEST_F(HalmFileTest, ClearDirectoryRefusesLinkToDirectory) {
    std::string outside = make_outside();
    fs::create_directory_symlink(outside, path("link"));
    EXPECT_EQ(HalmFile::clear_directory(path("link").c_str(), nullptr), -1);
    expect_outside_intact(outside);
    EXPECT_TRUE(fs::is_symlink(path("link")));
}

// ---------------------------------------------------------------------------
// remove_directory

TEST_F(HalmFileTest, RemoveDirectoryTree) {
    EXPECT_EQ(HalmFile::remove_directory(path("missing").c_str()), 0);
    make_tree(path("tree"));
    EXPECT_EQ(HalmFile::remove_directory(path("tree").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("tree")));
}

TEST_F(HalmFileTest, RemoveDirectoryNeverFollowsLinks) {
    std::string outside = make_outside();
    // The tree itself named through a link: neither the link nor the target
    // is touched.
    fs::create_directory_symlink(outside, path("link"));
    EXPECT_EQ(HalmFile::remove_directory(path("link").c_str()), -1);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    expect_outside_intact(outside);

    // Links inside the tree are removed as links.
    make_tree(path("tree"));
    fs::create_directory_symlink(outside, path("tree/to_outside"));
    fs::create_directory_symlink(outside + "/inner", path("tree/sub/to_inner"));
    EXPECT_EQ(HalmFile::remove_directory(path("tree").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("tree")));
    expect_outside_intact(outside);
}

// ---------------------------------------------------------------------------
// list_directory

TEST_F(HalmFileTest, ListDirectoryMatchesInSortedOrder) {
    for (const char* name : {"b.txt", "a.txt", "c.log", "d.txt"})
        write_all(path(name), "x");
    fs::create_directory(path("sub.txt"));
    ZodAttach at;
    char** names = nullptr;
    int n = HalmFile::list_directory(dir.c_str(), "*.txt", &names, &at);
    ASSERT_EQ(n, 4);
    std::vector<std::string> got(names, names + n);
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt", "d.txt", "sub.txt"}));
}

TEST_F(HalmFileTest, ListDirectoryWithoutMatchLeavesArrayUnset) {
    write_all(path("a.txt"), "x");
    ZodAttach at;
    char* sentinel[1] = {nullptr};
    char** names = sentinel;
    EXPECT_EQ(HalmFile::list_directory(dir.c_str(), "*.none", &names, &at), 0);
    EXPECT_EQ(names, sentinel);
    EXPECT_EQ(HalmFile::list_directory(path("missing").c_str(), "*", &names, &at), 0);
    EXPECT_EQ(names, sentinel);
}

TEST_F(HalmFileTest, ListDirectoryTakesDirectoryNameLiterally) {
    std::string odd = path("odd[1]*?");
    fs::create_directory(odd);
    write_all(odd + "/x.txt", "x");
    ZodAttach at;
    char** names = nullptr;
    ASSERT_EQ(HalmFile::list_directory(odd.c_str(), "*.txt", &names, &at), 1);
    EXPECT_STREQ(names[0], "x.txt");
}

// ---------------------------------------------------------------------------
// copy_file

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = (char)(gen() & 0xff);
    return s;
}

TEST_F(HalmFileTest, CopyFileResultsTellSuccessFromFailure) {
    // Sizes whose last block holds 1 byte, or exactly one block: success is
    // 0 whatever the last block held, never 1 ("target exists").
    for (size_t size : {(size_t)1, (size_t)4096, (size_t)4097, (size_t)10000}) {
        std::string src = path("src"), dst = path("dst" + std::to_string(size));
        std::string content = random_bytes(size, (unsigned)size);
        write_all(src, content);
        EXPECT_EQ(HalmFile::copy_file(src.c_str(), dst.c_str()), 0) << size;
        EXPECT_EQ(read_all(dst), content);
        EXPECT_FALSE(fs::exists(dst + "~"));
        EXPECT_EQ(fs::status(dst).permissions() & fs::perms::others_write, fs::perms::none);
    }
}

TEST_F(HalmFileTest, CopyFileOntoExistingTargetChangesNothing) {
    write_all(path("src"), "source");
    write_all(path("dst"), "target");
    EXPECT_EQ(HalmFile::copy_file(path("src").c_str(), path("dst").c_str()), 1);
    EXPECT_EQ(read_all(path("src")), "source");
    EXPECT_EQ(read_all(path("dst")), "target");
    // A dangling link in the target's place counts as a target too.
    fs::create_symlink(path("nowhere"), path("dst_link"));
    EXPECT_EQ(HalmFile::copy_file(path("src").c_str(), path("dst_link").c_str()), 1);
    EXPECT_FALSE(fs::exists(path("nowhere")));
}

TEST_F(HalmFileTest, CopyEmptySourceOverLeftoverTemporary) {
    write_all(path("empty"), "");
    write_all(path("dst~"), "leftover from an earlier run");
    EXPECT_EQ(HalmFile::copy_file(path("empty").c_str(), path("dst").c_str()), 0);
    EXPECT_TRUE(fs::exists(path("dst")));
    EXPECT_EQ(read_all(path("dst")), "");
    EXPECT_FALSE(fs::exists(path("dst~")));
}

TEST_F(HalmFileTest, CopyFileFailures) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(HalmFile::copy_file(path("missing").c_str(), path("dst").c_str()), -ENOENT);
    EXPECT_FALSE(fs::exists(path("dst")));
    write_all(path("src"), "source");
    EXPECT_EQ(HalmFile::copy_file(path("src").c_str(), path("no_dir/dst").c_str()), -ENOENT);
    // Reading a directory fails after both files were opened.
    fs::create_directory(path("a_dir"));
    EXPECT_EQ(HalmFile::copy_file(path("a_dir").c_str(), path("dst").c_str()), -EISDIR);
    EXPECT_FALSE(fs::exists(path("dst")));
    EXPECT_FALSE(fs::exists(path("dst~")));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("opening source file " + path("missing") + " failed (No such file or directory)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("opening destination file " + path("no_dir/dst~") + " failed"), std::string::npos);
    EXPECT_NE(out.find("copying file " + path("a_dir") + " to " + path("dst~") + " failed while reading ("),
              std::string::npos)
        << out;
}

TEST_F(HalmFileTest, CopyFileRefusesLinkAsTemporary) {
    std::string outside = make_outside();
    write_all(path("src"), "source");
    fs::create_symlink(outside + "/keep.txt", path("dst~"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(HalmFile::copy_file(path("src").c_str(), path("dst").c_str()), -ELOOP);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(path("dst")));
    expect_outside_intact(outside);
}

// ---------------------------------------------------------------------------
// read_file and constants

TEST_F(HalmFileTest, ReadFileAppendsText) {
    std::string long_line(3000, 'L');
    write_all(path("text"), "first line\n" + long_line + "\nlast");
    ZodString text;
    text.append("before|");
    EXPECT_EQ(HalmFile::read_file(path("text").c_str(), &text), 0);
    ZodAttach at;
    EXPECT_EQ(std::string(text.string(&at)), "before|first line\n" + long_line + "\nlast");

    testing::internal::CaptureStdout();
    EXPECT_EQ(HalmFile::read_file(path("missing").c_str(), &text), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not open '" + path("missing") + "': No such file or directory\n"),
              std::string::npos)
        << out;
}

TEST(HalmFileConstants, RuntimeAndVersion) {
    ZodAttach at;
    EXPECT_STREQ(HalmFile::get_default_runtime(&at), "../../run");
    EXPECT_STREQ(HalmFile::get_version("/any/file", &at), "No version info");
    EXPECT_STREQ(HalmFile::get_version(nullptr, &at), "No version info");
}

}  // namespace
