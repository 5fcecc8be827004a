#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/dare_ldb_file.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;
using zod_test::TempDir;

typedef std::map<std::string, std::vector<std::string>> Values;

const char* const kSingleKeys[] = {"main_zdd", "main_cfg", "main_zds", "insert_zdd", "insert_zds", "delete_bin"};
const char* const kListKeys[] = {"main_zdfs", "ses", "sss", "ebd", "managed", "sss_dependencies"};

std::vector<std::string> strings_of(const char* const* arr, int n) {
    EXPECT_GE(n, 0);
    EXPECT_EQ(arr == nullptr, n == 0);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(arr[i]);
    return out;
}

// What the object holds, key by key (keys without values left out).
Values values_of(const DareLdbFile& f) {
    Values v;
    auto one = [&](const char* key, const char* value) {
        if (value)
            v[key] = {value};
    };
    auto many = [&](const char* key, const char* const* arr, int n) {
        if (n > 0)
            v[key] = strings_of(arr, n);
        else
            EXPECT_EQ(arr, nullptr) << key;
    };
    one("main_zdd", f.mainZdd);
    one("main_cfg", f.mainCfg);
    many("main_zdfs", f.mainZdf, f.numMainZdf);
    one("main_zds", f.mainZds);
    one("insert_zdd", f.incZdd);
    one("insert_zds", f.incZds);
    one("delete_bin", f.binDelSet);
    many("ses", f.sesFiles, f.numSesFiles);
    many("sss", f.sssFiles, f.numSssFiles);
    many("ebd", f.ebdFiles, f.numEbdFiles);
    many("managed", f.managedFiles, f.numManagedFiles);
    many("sss_dependencies", f.sssDependencies, f.numSssDependencies);
    return v;
}

std::vector<std::string> file_list(DareLdbFile* f) {
    const char** list = nullptr;
    int n = f->get_file_list(&list);
    return strings_of(list, n);
}

// An ldb text written to a fresh file and read into a fresh object, the
// default reporter collecting.
struct ReadText {
    TempDir dir;
    std::string path;
    DareLdbFile ldb;
    ScopedCollect collected;
    int rc;

    explicit ReadText(const std::string& text) : path(dir.file("deploy.ldb")) {
        zod_test::spit(path, text);
        rc = ldb.read_from_file(path.c_str(), nullptr, nullptr);
    }
    const CollectReporter& rep() const { return collected.collect; }
};

// ---------------------------------------------------------------- reading

struct TextCase {
    const char* what;
    std::string text;
    int rc;
    Values values;
    const char* message;  // a text some report line holds; null: no report at all
};

TEST(DareLdbFile, ReadsKeysAndValuesAsTheLinesSay) {
    const TextCase cases[] = {
        {"line feeds", "main_zdd\tb.zdd\nses\ta.ses\n", 2, {{"main_zdd", {"b.zdd"}}, {"ses", {"a.ses"}}}, nullptr},
        {"carriage return and line feed", "main_zdd\tb.zdd\r\nses\ta.ses\r\n", 2,
         {{"main_zdd", {"b.zdd"}}, {"ses", {"a.ses"}}}, nullptr},
        {"lone carriage returns", "main_zdd\tb.zdd\rses\ta.ses", 2, {{"main_zdd", {"b.zdd"}}, {"ses", {"a.ses"}}},
         nullptr},
        {"a single-value key takes the first", "main_zdd\ta.zdd\tb.zdd\n", 1, {{"main_zdd", {"a.zdd"}}}, nullptr},
        {"a list key takes every value", "ses\ta\tb\n", 1, {{"ses", {"a", "b"}}}, nullptr},
        {"a later line replaces the list", "ses\ta\tb\nses\tc\n", 2, {{"ses", {"c"}}}, nullptr},
        {"a later line replaces the single value", "main_cfg\tx\nmain_cfg\ty\n", 2, {{"main_cfg", {"y"}}}, nullptr},
        {"a key without TAB is skipped", "main_zdd\nsss\ts.tcl\n", 1, {{"sss", {"s.tcl"}}}, nullptr},
        {"comments and empty lines", "# main_zdd\tno\n\n\n#x\nebd\te.ebd\n", 1, {{"ebd", {"e.ebd"}}}, nullptr},
        {"empty values name no file", "managed\t\ta.b\t\nmain_zdd\t\tlater\n", 2, {{"managed", {"a.b"}}}, nullptr},
        {"a line of empty values clears the key", "ses\ta\nses\t\n", 2, {}, nullptr},
        {"dots inside names are no '..'", "sss_dependencies\ta..b\t...\tdir/.x\t./y\n", 1,
         {{"sss_dependencies", {"a..b", "...", "dir/.x", "./y"}}}, nullptr},
        {"an empty file", "", 0, {}, nullptr},
        {"a key in capitals is unknown", "ses\ta\nMAIN_ZDD\tb\nsss\tc\n", -1, {{"ses", {"a"}}},
         "ERROR in assign_var(parts, num_parts), error code -1"},
        {"an absolute name is refused", "main_zdd\tm\nebd\tok\t/etc/passwd\n", -1, {{"main_zdd", {"m"}}},
         "File name '/etc/passwd' of 'ebd' in the ldb file refused: an absolute name"},
        {"a '..' component is refused", "ses\tsub/../../x.ses\n", -1, {},
         "File name 'sub/../../x.ses' of 'ses' in the ldb file refused: '..' is not allowed in the name"},
        {"a final '..' is refused", "delete_bin\tdir/..\n", -1, {}, "error code -2"},
        {"a NUL byte ends the read", std::string("ses\ta\nsss\tb\0c\n", 14), -1, {{"ses", {"a"}}},
         "holds a NUL byte"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReadText r(c.text);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(values_of(r.ldb), c.values);
        if (c.message)
            EXPECT_TRUE(r.rep().has(c.message)) << r.rep().joined();
        else
            EXPECT_TRUE(r.rep().texts.empty()) << r.rep().joined();
        EXPECT_STREQ(r.ldb.ldbName, r.path.c_str());
    }
}

TEST(DareLdbFile, UnknownKeyGivesOneErrorLine) {
    ReadText r("main_zdd\tm\nMain_zdd\tx\n");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.rep().errors(), 1);
    ASSERT_EQ(r.rep().texts.size(), 1u);
    EXPECT_NE(r.rep().texts[0].find("dare_ldb:"), std::string::npos) << r.rep().texts[0];
}

// A plain model of the format: the last line of each key wins, a single-value
// key keeps its first value unless it is empty, a list key its non-empty
// values. Random texts of valid keys, comments, lines without TAB and mixed
// line ends must read alike.
TEST(DareLdbFile, RandomTextsReadAsThePlainModel) {
    std::mt19937 rng(1919);
    const char* const ends[] = {"\n", "\r\n", "\r", "\n\n"};
    const char* const names[] = {"a.zdd", "b", "sub/c.ses", "", "x.y.tera.zdf", "d e", "#h"};
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        std::string text;
        Values model;
        int lines = 0;
        int num_lines = (int)(rng() % 12);
        for (int i = 0; i < num_lines; i++) {
            int kind = (int)(rng() % 8);
            if (kind == 0) {
                text += "# ses\tcomment";
            } else if (kind == 1) {
                text += "ses";  // no TAB: skipped
            } else {
                bool single = kind < 5;
                std::string key = single ? kSingleKeys[rng() % 6] : kListKeys[rng() % 6];
                int nv = 1 + (int)(rng() % 4);
                std::vector<std::string> vals;
                text += key;
                for (int k = 0; k < nv; k++) {
                    std::string v = names[rng() % 7];
                    text += "\t" + v;
                    vals.push_back(v);
                }
                std::vector<std::string> kept;
                for (size_t k = 0; k < (single ? 1 : vals.size()); k++)
                    if (!vals[k].empty())
                        kept.push_back(vals[k]);
                if (kept.empty())
                    model.erase(key);
                else
                    model[key] = kept;
                lines++;
            }
            text += ends[rng() % 4];
        }
        ReadText r(text);
        EXPECT_EQ(r.rc, lines);
        EXPECT_EQ(values_of(r.ldb), model);
        EXPECT_EQ(r.rep().errors(), 0);
    }
}

TEST(DareLdbFile, AssignVarAnswersValuesTaken) {
    DareLdbFile f;
    const char* one[] = {"ses"};
    const char* single[] = {"main_zdd", "a", "b"};
    const char* list[] = {"ses", "a", "", "b"};
    const char* unknown[] = {"nope", "a"};
    ScopedCollect quiet;
    EXPECT_EQ(f.assign_var(one, 1), 0);
    EXPECT_EQ(f.assign_var(nullptr, 2), 0);
    EXPECT_EQ(f.assign_var(single, 3), 1);
    EXPECT_EQ(f.assign_var(list, 4), 2);
    EXPECT_EQ(f.assign_var(unknown, 2), -1);
    // The values are copies: the caller's line may go.
    std::string mine = "managed";
    std::string value = "m.rules";
    const char* owned[] = {mine.c_str(), value.c_str()};
    EXPECT_EQ(f.assign_var(owned, 2), 1);
    value = "changed";
    EXPECT_STREQ(f.managedFiles[0], "m.rules");
    EXPECT_EQ(values_of(f), (Values{{"main_zdd", {"a"}}, {"ses", {"a", "b"}}, {"managed", {"m.rules"}}}));
}

// ---------------------------------------------------------------- opening

TEST(DareLdbFile, LooksInRunPathThenBuildPathThenTheName) {
    TempDir run, build, plain;
    zod_test::spit(run.file("d.ldb"), "main_zdd\trun.zdd\n");
    zod_test::spit(build.file("d.ldb"), "main_zdd\tbuild.zdd\n");
    zod_test::spit(build.file("only_build.ldb"), "main_zdd\tbuild.zdd\n");
    zod_test::spit(plain.file("p.ldb"), "main_zdd\tplain.zdd\n");
    struct Case {
        std::string name;
        const char* build;
        const char* run;
        const char* main;
    } cases[] = {
        {"d.ldb", build.path().c_str(), run.path().c_str(), "run.zdd"},
        {"d.ldb", build.path().c_str(), nullptr, "build.zdd"},
        {"d.ldb", build.path().c_str(), "", "build.zdd"},
        {"only_build.ldb", build.path().c_str(), run.path().c_str(), "build.zdd"},
        {plain.file("p.ldb"), nullptr, nullptr, "plain.zdd"},
        // An absolute name is joined to the paths first, then taken as given.
        {plain.file("p.ldb"), build.path().c_str(), run.path().c_str(), "plain.zdd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + (c.run ? c.run : "-"));
        DareLdbFile f;
        EXPECT_EQ(f.read_from_file(c.name.c_str(), c.build, c.run), 1);
        ASSERT_NE(f.mainZdd, nullptr);
        EXPECT_STREQ(f.mainZdd, c.main);
        EXPECT_STREQ(f.ldbName, c.name.c_str());
    }
}

TEST(DareLdbFile, UnopenableFileWarnsAndLeavesTheObjectEmpty) {
    TempDir dir;
    mkdir(dir.file("a_dir.ldb").c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file("fifo.ldb").c_str(), 0644), 0);
    const std::string missing = dir.file("missing.ldb");
    for (std::string name : {missing, dir.file("a_dir.ldb"), dir.file("fifo.ldb"), std::string()}) {
        SCOPED_TRACE(name);
        ScopedCollect s;
        DareLdbFile f;
        EXPECT_EQ(f.read_from_file(name.c_str(), dir.path().c_str(), dir.path().c_str()), -1);
        ASSERT_EQ(s.collect.texts.size(), 1u);
        EXPECT_EQ(s.collect.texts[0], "Cannot open ldb file '" + name + "'. File does not exist");
        EXPECT_EQ(s.collect.codes[0][0], 'w');
        EXPECT_EQ(f.ldbName, nullptr);
        EXPECT_EQ(file_list(&f), std::vector<std::string>{});
        // Nothing was read, so a read of a good file still works.
        zod_test::spit(dir.file("good.ldb"), "ses\ts\n");
        EXPECT_EQ(f.read_from_file(dir.file("good.ldb").c_str(), nullptr, nullptr), 1);
    }
    ScopedCollect s;
    DareLdbFile f;
    EXPECT_EQ(f.read_from_file(nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(s.collect.has("Cannot open ldb file ''. File does not exist"));
}

TEST(DareLdbFile, SecondReadFailsAndChangesNothing) {
    ReadText r("main_zdd\tm.zdd\nses\ta\tb\n");
    ASSERT_EQ(r.rc, 2);
    std::vector<std::string> before = file_list(&r.ldb);
    TempDir other;
    zod_test::spit(other.file("o.ldb"), "main_zdd\tother.zdd\nsss\ts\n");
    EXPECT_EQ(r.ldb.read_from_file(other.file("o.ldb").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(r.ldb.read_from_file("missing.ldb", nullptr, nullptr), -1);
    EXPECT_EQ(file_list(&r.ldb), before);
    EXPECT_STREQ(r.ldb.ldbName, r.path.c_str());
    EXPECT_TRUE(r.rep().texts.empty()) << r.rep().joined();
}

// ---------------------------------------------------------------- file list

TEST(DareLdbFile, FileListOrderIsFixedWhateverTheLineOrder) {
    const std::string text =
        "sss_dependencies\tdep1.jar\tdep2.jar\nmanaged\tm.rules\nebd\te.ebd\nsss\ts.tcl\nses\ts1.ses\ts2.ses\n"
        "delete_bin\tdel.bin\ninsert_zds\tins#0.zds\ninsert_zdd\tins.zdd\nmain_zds\tmain#0.zds\n"
        "main_zdfs\ta.NAME.tera.zdf\tb.D.det.zdf\nmain_cfg\tcfg.zdd\nmain_zdd\tmain.zdd\n";
    ReadText r(text);
    ASSERT_EQ(r.rc, 12);
    const std::vector<std::string> expected = {
        r.path,      "main.zdd", "cfg.zdd", "a.NAME.tera.zdf", "b.D.det.zdf", "main#0.zds", "ins.zdd",
        "ins#0.zds", "del.bin",  "s1.ses",  "s2.ses",          "s.tcl",       "e.ebd",      "m.rules",
        "dep1.jar",  "dep2.jar"};
    EXPECT_EQ(file_list(&r.ldb), expected);
}

TEST(DareLdbFile, OnlyMainBaseGivesTwoFiles) {
    ReadText r("main_zdd\tmain.zdd\n");
    EXPECT_EQ(file_list(&r.ldb), (std::vector<std::string>{r.path, "main.zdd"}));
}

TEST(DareLdbFile, FileListIsCachedUntilAValueChanges) {
    ReadText r("main_zdd\tmain.zdd\nses\ta\n");
    const char** first = nullptr;
    const char** again = nullptr;
    EXPECT_EQ(r.ldb.get_file_list(&first), 3);
    EXPECT_EQ(r.ldb.get_file_list(&again), 3);
    EXPECT_EQ(first, again);
    EXPECT_EQ(r.ldb.get_file_list(nullptr), 3);
    const char* line[] = {"ses", "x", "y"};
    EXPECT_EQ(r.ldb.assign_var(line, 3), 2);
    EXPECT_EQ(file_list(&r.ldb), (std::vector<std::string>{r.path, "main.zdd", "x", "y"}));
    // The old array stays readable for whoever still holds it.
    EXPECT_STREQ(first[2], "a");
}

TEST(DareLdbFile, FileListBeforeAnyReadIsEmptyAndNotKept) {
    DareLdbFile f;
    const char** list = reinterpret_cast<const char**>(&f);
    EXPECT_EQ(f.get_file_list(&list), 0);
    EXPECT_EQ(list, nullptr);
    TempDir dir;
    zod_test::spit(dir.file("e.ldb"), "# nothing\n");
    EXPECT_EQ(f.read_from_file(dir.file("e.ldb").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(file_list(&f), std::vector<std::string>{dir.file("e.ldb")});
}

// ---------------------------------------------------------------- paths

std::string real(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string s = r ? r : "";
    free(r);
    return s;
}

TEST(DareLdbFile, ResolvePathStaysInsideTheDeploymentDirectory) {
    TempDir top;
    const std::string deploy = top.file("deploy");
    ASSERT_EQ(mkdir(deploy.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((deploy + "/sub").c_str(), 0755), 0);
    zod_test::spit(deploy + "/a.zdd", "x");
    zod_test::spit(deploy + "/sub/b.ses", "x");
    zod_test::spit(top.file("outside.txt"), "secret");
    ASSERT_EQ(symlink("a.zdd", (deploy + "/link_in").c_str()), 0);
    ASSERT_EQ(symlink("sub", (deploy + "/dir_in").c_str()), 0);
    ASSERT_EQ(symlink("../outside.txt", (deploy + "/link_out").c_str()), 0);
    ASSERT_EQ(symlink(top.path().c_str(), (deploy + "/dir_out").c_str()), 0);
    ASSERT_EQ(symlink("missing", (deploy + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (deploy + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("/", (deploy + "/root").c_str()), 0);
    const std::string root = real(deploy);

    struct Case {
        const char* name;
        std::string path;    // expected; empty: refused
        const char* reason;  // the refusal's reason
    } cases[] = {
        {"a.zdd", root + "/a.zdd", nullptr},
        {"./a.zdd", root + "/a.zdd", nullptr},
        {"sub//b.ses", root + "/sub/b.ses", nullptr},
        {"new#0.zds", root + "/new#0.zds", nullptr},  // still to be made
        {"sub/new.bin", root + "/sub/new.bin", nullptr},
        {"a..b", root + "/a..b", nullptr},
        {"link_in", root + "/a.zdd", nullptr},
        {"dir_in/b.ses", root + "/sub/b.ses", nullptr},
        {"dir_in/later", root + "/sub/later", nullptr},
        {"sub", root + "/sub", nullptr},
        {"", "", "no file name"},
        {"/etc/passwd", "", "an absolute name"},
        {"../outside.txt", "", "'..' is not allowed in the name"},
        {"sub/../a.zdd", "", "'..' is not allowed in the name"},
        {"sub/..", "", "'..' is not allowed in the name"},
        {"link_out", "", "it leads outside the deployment directory"},
        {"dir_out/outside.txt", "", "it leads outside the deployment directory"},
        {"dir_out/new", "", "it leads outside the deployment directory"},
        {"root/etc/passwd", "", "it leads outside the deployment directory"},
        {"dangling", "", "a dangling symbolic link or a link loop"},
        {"loop", "", "a dangling symbolic link or a link loop"},
        {"missing/x", "", "its directory does not exist"},
        {"a.zdd/x", "", "Not a directory"},
        {".", "", "it names the deployment directory itself"},
        {"dir_in/.", root + "/sub", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZodAttach at;
        CollectReporter rep;
        char* got = DareLdbFile::resolve_path(deploy.c_str(), c.name, &at, &rep);
        EXPECT_EQ(got ? std::string(got) : std::string(), c.path);
        if (c.reason) {
            ASSERT_EQ(rep.texts.size(), 1u);
            EXPECT_EQ(rep.texts[0], std::string("File name '") + c.name + "' refused: " + c.reason);
            EXPECT_EQ(rep.codes[0][0], 'w');
        } else {
            EXPECT_TRUE(rep.texts.empty()) << rep.joined();
        }
    }
}

TEST(DareLdbFile, ResolvePathOfTheDirectoryArgument) {
    TempDir top;
    zod_test::spit(top.file("a.zdd"), "x");
    ASSERT_EQ(symlink(top.path().c_str(), top.file("alias").c_str()), 0);
    ZodAttach at;
    CollectReporter rep;
    // A directory reached through a link is resolved too.
    const char* got = DareLdbFile::resolve_path(top.file("alias").c_str(), "a.zdd", &at, &rep);
    EXPECT_EQ(got ? std::string(got) : "", real(top.path()) + "/a.zdd");
    // No directory: the working directory, never the root.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    got = DareLdbFile::resolve_path(nullptr, "not_there_ldb_test", &at, &rep);
    EXPECT_EQ(got ? std::string(got) : "", real(cwd) + "/not_there_ldb_test");
    got = DareLdbFile::resolve_path("", "not_there_ldb_test.zdd", &at, &rep);
    EXPECT_EQ(got ? std::string(got) : "", real(cwd) + "/not_there_ldb_test.zdd");
    EXPECT_TRUE(rep.texts.empty()) << rep.joined();
    // A missing directory refuses every name; a null reporter means the default.
    ScopedCollect s;
    EXPECT_EQ(DareLdbFile::resolve_path(top.file("nope").c_str(), "a.zdd", &at, nullptr), nullptr);
    ASSERT_EQ(s.collect.texts.size(), 1u);
    EXPECT_EQ(s.collect.texts[0], "File name 'a.zdd' refused: the deployment directory '" + top.file("nope") +
                                      "' cannot be resolved (No such file or directory)");
    EXPECT_EQ(DareLdbFile::resolve_path(top.path().c_str(), nullptr, &at, nullptr), nullptr);
    EXPECT_EQ(DareLdbFile::resolve_path(top.path().c_str(), "a.zdd", nullptr, nullptr), nullptr);
}

// Every name an ldb file can hold resolves inside the directory or not at all.
TEST(DareLdbFile, NamesOfAReadFileResolveInsideOrAreRefused) {
    ReadText r("main_zdd\tmain.zdd\nses\tsub/s.ses\tlink\nebd\t.\n");
    ASSERT_EQ(r.rc, 3);
    ASSERT_EQ(mkdir(r.dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/etc/passwd", r.dir.file("link").c_str()), 0);
    const std::string root = real(r.dir.path());
    const char** list = nullptr;
    int n = r.ldb.get_file_list(&list);
    ASSERT_EQ(n, 5);
    std::vector<std::string> resolved;
    for (int i = 1; i < n; i++) {
        ZodAttach at;
        const char* p = DareLdbFile::resolve_path(r.dir.path().c_str(), list[i], &at, ZodReporter::null());
        resolved.push_back(p ? p : "");
    }
    EXPECT_EQ(resolved, (std::vector<std::string>{root + "/main.zdd", root + "/sub/s.ses", "", ""}));
}

// ---------------------------------------------------------------- seeds

// Seeds of fuzz/ldb_file: every key, the line ends, comments, refused names,
// unknown keys and a NUL byte. With ZANDREL_WRITE_SEEDS naming a directory
// they are written there as <dir>/ldb_file/seed-<n>.
TEST(DareLdbFileSeeds, SeedTextsRead) {
    struct Seed {
        std::string text;
        int rc;
    } seeds[] = {
        {"# a deployment\nmain_zdd\tmain.zdd\nmain_cfg\tcfg.zdd\nmain_zdfs\tx.FIRST.tera.zdf\ty.DET.det.zdf\n"
         "main_zds\tmain#0.zds\ninsert_zdd\tins.zdd\ninsert_zds\tins#0.zds\ndelete_bin\tdel.bin\n"
         "ses\tperson.ses\tcompany.ses\nsss\tinit.tcl\nebd\tnames.auto\nmanaged\trules.xml\n"
         "sss_dependencies\tlib/a.jar\n",
         12},
        {"main_zdd\ta.zdd\tb.zdd\r\nses\ta\tb\r\nses\tc\r\nmain_cfg\r\n\r\n", 3},
        {"main_zdd\tm\rsss\ts1\ts2\t\rebd\t\t\r#\r", 3},
        {"main_zdd\tm\nMAIN_ZDD\tx\n", -1},
        {"main_zdd\t/abs/m.zdd\n", -1},
        {"ses\tsub/../../up.ses\n", -1},
        {"managed\ta.b..c\tsub/./d\n", 1},
        {std::string("ses\ta\nsss\tb\0c\n", 14), -1},
    };
    std::vector<std::string> texts;
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(texts.size());
        ReadText r(seed.text);
        EXPECT_EQ(r.rc, seed.rc) << r.rep().joined();
        texts.push_back(seed.text);
    }
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string target = std::string(root) + "/ldb_file";
    mkdir(root, 0777);
    mkdir(target.c_str(), 0777);
    for (size_t i = 0; i < texts.size(); ++i)
        zod_test::spit(target + "/seed-" + std::to_string(i), texts[i]);
}

}  // namespace
