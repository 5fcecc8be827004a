#include "kernel/tera/tera_spelling.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "spell_" + std::to_string(getpid()) + "_" + name;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, long> patterns_of(TeraCorrect& c) {
    std::map<std::string, long> out;
    c.patternTree.const_action([&](const char* k, const long* v) -> long {
        if (*k)
            out[k] = *v;
        return 0;
    });
    return out;
}

TEST(TeraSpelling, EnterPatterns) {
    struct Case {
        const char* query;
        const char* cand;
        const char* pattern;
    } cases[] = {
        {"hallo", "hello", "oahel"},  // a replaced by e between h and l
        {"helo", "hello", "+llo"},    // the second l missing
        {"hell", "hello", "+lo_"},
        {"ello", "hello", "+_he"},
        {"helllo", "hello", "x"},     // one extra l; its neighbours depend on the alignment
    };
    for (const Case& c : cases) {
        TeraCorrect corr(TeraMap::get_ident_map());
        ASSERT_EQ(corr.enter(c.query, c.cand, 1), 0) << c.query;
        auto p = patterns_of(corr);
        ASSERT_EQ(p.size(), 1u) << c.query;
        if (std::string(c.pattern).size() == 1) {
            EXPECT_EQ(p.begin()->first[0], 'x');
            EXPECT_EQ(p.begin()->first.size(), 4u);
        } else {
            EXPECT_EQ(p.begin()->first, c.pattern) << c.query;
        }
    }
}

TEST(TeraSpelling, EnterCounts) {
    TeraCorrect corr(TeraMap::get_ident_map());
    EXPECT_EQ(corr.enter("hallo", "hello", 1), 0);
    EXPECT_EQ(corr.enter("hallo", "hello", 3), 0);
    EXPECT_EQ(patterns_of(corr)["oahel"], 4);
    EXPECT_EQ(corr.normValue, 4);
    EXPECT_EQ(corr.maxFreq, 4);
    EXPECT_EQ(corr.enter("hello", "hello", 7), 0);  // no difference: nothing entered
    EXPECT_EQ(corr.normValue, 4);
    EXPECT_EQ(corr.enter(nullptr, "hello", 1), -1);
}

TEST(TeraSpelling, Improve) {
    TeraCorrect corr(TeraMap::get_ident_map());
    // Empty model: the correction is 0, not a division by zero.
    int64_t plain = corr.improve("hallo", "hello", TeraEval::QUERY);
    EXPECT_GE(plain, 0);
    EXPECT_LE(plain, 255);
    int64_t same = corr.improve("hello", "hello", TeraEval::QUERY);
    EXPECT_EQ(same, 255);
    corr.enter("hallo", "hello", 5);
    int64_t better = corr.improve("hallo", "hello", TeraEval::QUERY);
    EXPECT_GT(better, plain);
    EXPECT_EQ(corr.improve("hello", "hello", TeraEval::QUERY), same);
    EXPECT_EQ(corr.improve("hallo", "hello", (TeraEval::Model)42), -1);
    EXPECT_EQ(patterns_of(corr).size(), 1u);  // improve inserts nothing
}

TEST(TeraSpelling, PatternFileRoundTripAndFilter) {
    TeraCorrect corr(TeraMap::get_ident_map());
    corr.enter("hallo", "hello", 2);
    corr.enter("helo", "hello", 1);
    std::string path = temp_path("patterns.txt");
    ASSERT_EQ(corr.write(path.c_str()), 0);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().substr(0, 49), "# Pattern total freq: 3\n# Pattern max freq: 2\n0\t\n");

    TeraCorrect back(TeraMap::get_ident_map());
    ASSERT_EQ(back.read(path.c_str()), 0);
    EXPECT_EQ(patterns_of(back), patterns_of(corr));
    EXPECT_EQ(back.normValue, 3);
    EXPECT_EQ(back.maxFreq, 2);

    write_text(path, "3\toahel\n0\t+abc\n2\t+ab\n# comment\n-4\t+abc\n5\toabcdef\n9\tqabc\n\n");
    TeraCorrect filt(TeraMap::get_ident_map());
    ASSERT_EQ(filt.read(path.c_str()), 0);
    auto p = patterns_of(filt);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p["oahel"], 3);
    EXPECT_EQ(filt.normValue, 3);

    // A line longer than any buffer is one malformed line, not several.
    write_text(path, std::string(5000, '7') + "\t+abc" + std::string(300, ' ') + "1\toabcd\n");
    TeraCorrect longl(TeraMap::get_ident_map());
    ASSERT_EQ(longl.read(path.c_str()), 0);
    EXPECT_TRUE(patterns_of(longl).empty());

    EXPECT_EQ(filt.clean(), 0);
    EXPECT_TRUE(patterns_of(filt).empty());
    EXPECT_EQ(filt.maxFreq, 0);
    EXPECT_THROW(filt.read((path + ".missing").c_str()), ZodException);
    EXPECT_EQ(corr.write("/nonexistent-dir/x/patterns.txt"), -1);
    std::remove(path.c_str());
}

TEST(TeraSpelling, LevelThresholds) {
    EXPECT_EQ(TeraTransition::threshold(0), 4);
    EXPECT_EQ(TeraTransition::threshold(13), 40);
    EXPECT_EQ(TeraTransition::threshold(14), 48);
    EXPECT_EQ(TeraTransition::threshold(17), 80);
    EXPECT_EQ(TeraTransition::threshold(18), 96);
    EXPECT_EQ(TeraTransition::threshold(109), 671088640);
}

TEST(TeraSpelling, TransitionEval) {
    tera_test::MapBuilder b;
    b.tokens("abc");
    TeraMap& map = b.build();
    for (bool triple : {false, true}) {
        TeraTransition t(&map, triple);
        EXPECT_EQ(t.eval("abc"), 0);
        for (int i = 0; i < 3; ++i)
            t.stat("abc");
        EXPECT_EQ(t.eval("cba"), 0) << "fewer than 4 strings";
        t.stat("abc");
        EXPECT_EQ(t.eval("abc"), 0);
        if (!triple) {
            EXPECT_EQ(t.eval("cba"), 4);
        } else {
            EXPECT_GT(t.eval("cba"), 0);
        }
    }
}

TEST(TeraSpelling, TransitionSaveReadRoundTrip) {
    tera_test::MapBuilder b;
    b.tokens("abc");
    TeraMap& map = b.build();
    for (bool triple : {false, true}) {
        TeraTransition t(&map, triple);
        for (const char* s : {"abc", "abc", "acb", "abc", "bca", "ccc", "ab"})
            t.stat(s);
        std::string path = temp_path(triple ? "trans3.bin" : "trans2.bin");
        ASSERT_GE(t.dump(path.c_str()), 0);

        for (int mode : {0, 1}) {
            TeraTransition back(nullptr, !triple);
            ZodFile f;
            ASSERT_EQ(mode == 0 ? f.prep(path.c_str(), nullptr) : f.map(path.c_str()), 0);
            f.get_int();  // the version word save_with_magic wrote
            ASSERT_EQ(back.read(&f), 0);
            EXPECT_EQ(back.hasTriple, triple ? 1 : 0);
            EXPECT_EQ(back.totalCnt, t.totalCnt);
            EXPECT_EQ(back.isMapped, mode);
            for (const char* q : {"abc", "cba", "aaa", "", "bca"})
                EXPECT_EQ(back.eval(q), t.eval(q)) << q;
            if (mode == 1) {
                EXPECT_EQ(back.stat("abc"), -1);  // read-only
                EXPECT_EQ(back.eval("abc"), t.eval("abc"));
            } else {
                EXPECT_EQ(back.stat("abc"), 0);
            }
            back.clean();
        }
        std::remove(path.c_str());
    }
}

TEST(TeraSpelling, TransitionReadRejectsBadImages) {
    tera_test::MapBuilder b;
    b.tokens("abc");
    TeraTransition t(&b.build(), false);
    t.stat("abc");
    VInt size = t.size();
    ASSERT_GT(size, 0);
    std::string image((size_t)size, '\0');
    ASSERT_EQ(t.collect(image.data(), size), size);
    // Every truncation fails cleanly.
    for (VInt cut = 4; cut < size; cut += 7) {
        ZodFile f;
        f.init_read(image.data(), cut);
        f.get_int();
        TeraTransition back(nullptr, false);
        EXPECT_EQ(back.read(&f) == 0, false) << cut;
        EXPECT_EQ(back.tokenCnt, nullptr);
    }
    // A wrong magic code.
    ZodFile w;
    char buf[64] = {};
    w.init_write(buf, sizeof(buf));
    w.put_magic("COUNT");
    ZodFile r;
    r.init_read(buf, sizeof(buf));
    TeraTransition back(nullptr, false);
    EXPECT_EQ(back.read(&r), -1);
}

TEST(TeraSpelling, MakeFromWordList) {
    tera_test::MapBuilder b;
    b.tokens("abc");
    TeraTransition t(&b.build(), false);
    std::string path = temp_path("words.txt");
    write_text(path, "1\tabc\n2\tabc\n\n3\tabc\nabc\n");
    EXPECT_EQ(t.make(path.c_str()), 0);
    EXPECT_EQ(t.totalCnt, 4);
    EXPECT_EQ(t.eval("cba"), 4);
    EXPECT_EQ(t.clean(), 0);
    EXPECT_EQ(t.eval("cba"), 0);
    std::remove(path.c_str());
}

}  // namespace
