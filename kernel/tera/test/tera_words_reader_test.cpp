// Record sources of the multi-word build: word-list lines, the spooling
// adapter of any reader (exclusive spool, removed on every path, bounded
// positional reads) and the readers of the lookups' builds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"

namespace {

using zod_test::spit;
using zod_test::slurp;
using zod_test::TempDir;

// A reader over fixed (info, text) entries; `extra` is appended to every
// text from the second pass on (a source that changes under the spool).
class VectorReader : public TeraReader {
public:
    std::vector<std::pair<Large, std::string>> entries;
    std::string extra;
    bool grow = false;
    size_t pos = 0;
    int passes = 0;
    std::string current;

    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= entries.size()) return 0;
        current = entries[pos].second + (grow && passes > 0 ? extra : "");
        *string = current.c_str();
        *info = entries[pos].first;
        *line_num = (VInt)pos++;
        return 1;
    }
    int rewind() override {
        pos = 0;
        ++passes;
        return 0;
    }
};

bool file_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(TeraMultiBuildReader, ChopInfoTable) {
    struct Case {
        const char* line;
        Large info;
        const char* rest;
    } cases[] = {
        {"2a\tabc def", 42, "abc def"},
        {"abc def", 0, "abc def"},
        {"0000002A\tx", 42, "x"},
        {"ffffffff\tx", 0xffffffffU, "x"},
        {"\tlead", 0, "lead"},
        {"12 \tx", 0, "12 \tx"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string copy = c.line;
        char* p = copy.data();
        EXPECT_EQ(FileWordsReader::chop_info(&p), c.info) << c.line;
        EXPECT_STREQ(p, c.rest) << c.line;
    }
}

TEST(TeraMultiBuildReader, FileReaderPositionsFromStreamAndMapping) {
    TempDir dir;
    std::string path = dir.file("words.txt");
    spit(path, "00000001\talpha beta\n2a\tgamma\nno tab line\n\n00000003\tdelta\n");
    FileWordsReader reader(path.c_str());
    ASSERT_TRUE(reader.is_open());
    ZodAttach at;
    std::vector<std::tuple<Huge, Large, std::string>> seen;
    for (;;) {
        Huge pos = reader.get_pos();
        char* line = nullptr;
        Large info = 7;
        if (reader.get_line(&line, &info, &at) < 0) break;
        seen.emplace_back(pos, info, line);
    }
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(std::get<2>(seen[0]), "alpha beta");
    EXPECT_EQ(std::get<1>(seen[1]), 42u);
    EXPECT_EQ(std::get<2>(seen[2]), "no tab line");
    EXPECT_EQ(std::get<1>(seen[2]), 0u);
    EXPECT_EQ(std::get<2>(seen[3]), "");
    for (int mapped = 0; mapped < 2; ++mapped) {
        if (mapped) {
            ASSERT_EQ(reader.map(nullptr), 0);
        }
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            char* line = nullptr;
            Large info = 7;
            ASSERT_GE(reader.get_line(&line, &info, &at, std::get<0>(*it)), 0);
            EXPECT_EQ(info, std::get<1>(*it));
            EXPECT_EQ(std::string(line), std::get<2>(*it));
        }
    }
    char* line = nullptr;
    Large info = 0;
    EXPECT_LT(reader.get_line(&line, &info, &at, -1), 0);
    EXPECT_EQ(reader.rewind() < 0 ? 0 : 1, 1);
}

TEST(TeraMultiBuildReader, FileReaderMissingFile) {
    TempDir dir;
    FileWordsReader reader(dir.file("absent").c_str());
    EXPECT_FALSE(reader.is_open());
    ZodAttach at;
    char* line = nullptr;
    Large info = 0;
    EXPECT_LT(reader.get_line(&line, &info, &at), 0);
}

// Runs the build's pattern: a counting pass, a spooling pass taking
// positions, then reads by position in reverse.
void spool_round_trip(ReaderWordsReader* reader, const VectorReader& source) {
    ZodAttach at;
    char* line = nullptr;
    Large info = 0;
    size_t n = 0;
    while (reader->get_line(&line, &info, &at) >= 0) ++n;
    ASSERT_EQ(n, source.entries.size());
    ASSERT_EQ(reader->rewind(), 0);
    std::vector<Huge> positions;
    for (;;) {
        Huge pos = reader->get_pos();
        if (reader->get_line(&line, &info, &at) < 0) break;
        positions.push_back(pos);
    }
    ASSERT_EQ(positions.size(), source.entries.size());
    for (size_t i = positions.size(); i-- > 0;) {
        ASSERT_EQ(reader->get_line(&line, &info, &at, positions[i]), 0);
        EXPECT_EQ(info, source.entries[i].first);
        EXPECT_EQ(std::string(line), source.entries[i].second);
    }
}

TEST(TeraMultiBuildReader, SpoolRoundTripAndRemoval) {
    TempDir dir;
    std::string spool = dir.file("spool.bin");
    VectorReader source;
    source.entries = {{5, "first record"}, {0, ""}, {0xffffffffU, "x"}, {9, std::string(70000, 'y')}};
    {
        ReaderWordsReader reader(&source, spool.c_str());
        spool_round_trip(&reader, source);
        EXPECT_TRUE(file_exists(spool));
        EXPECT_EQ(reader.chunkSize, (Huge)(12 + 5 + 0 + 5 + 1 + 5 + 70000 + 5));
        ZodAttach at;
        char* line = nullptr;
        Large info = 0;
        EXPECT_EQ(reader.get_line(&line, &info, &at, -1), -1);
        EXPECT_EQ(reader.get_line(&line, &info, &at, reader.chunkSize), -1);
        EXPECT_EQ(reader.get_line(&line, &info, &at, reader.chunkSize - 3), -1);
        // The last line's NUL is the spool's last byte: one byte in, no NUL after.
        EXPECT_EQ(reader.get_line(&line, &info, &at, reader.chunkSize - 1), -1);
    }
    EXPECT_FALSE(file_exists(spool));
}

TEST(TeraMultiBuildReader, EmptySourceMakesNoSpool) {
    TempDir dir;
    std::string spool = dir.file("spool.bin");
    VectorReader source;
    ReaderWordsReader reader(&source, spool.c_str());
    ZodAttach at;
    char* line = nullptr;
    Large info = 0;
    EXPECT_EQ(reader.get_line(&line, &info, &at), -1);
    EXPECT_EQ(reader.rewind(), 0);
    EXPECT_FALSE(reader.has_spool());
    EXPECT_FALSE(file_exists(spool));
    EXPECT_EQ(reader.get_line(&line, &info, &at, 0), -1);
}

TEST(TeraMultiBuildReader, SpoolRefusesExistingFileAndLink) {
    TempDir dir;
    VectorReader source;
    source.entries = {{1, "a b"}};
    std::string planted = dir.file("planted");
    spit(planted, "keep me");
    std::string link = dir.file("link");
    std::string target = dir.file("target");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& spool : {planted, link}) {
        zod_test::ScopedCollect quiet;
        ReaderWordsReader reader(&source, spool.c_str());
        ZodAttach at;
        char* line = nullptr;
        Large info = 0;
        EXPECT_GE(reader.get_line(&line, &info, &at), 0);
        source.rewind();
        EXPECT_LT(reader.rewind(), 0) << spool;
        EXPECT_FALSE(reader.has_spool());
    }
    // Neither the planted file nor the link's target were touched or removed.
    EXPECT_EQ(slurp(planted), "keep me");
    EXPECT_TRUE(file_exists(link));
    EXPECT_FALSE(file_exists(target));
}

TEST(TeraMultiBuildReader, SourceGrowingUnderSpoolIsRefused) {
    TempDir dir;
    std::string spool = dir.file("spool.bin");
    VectorReader source;
    source.entries = {{1, "a"}, {2, "b"}};
    source.grow = true;
    source.extra = "longer";
    ReaderWordsReader reader(&source, spool.c_str());
    ZodAttach at;
    char* line = nullptr;
    Large info = 0;
    while (reader.get_line(&line, &info, &at) >= 0) {
    }
    ASSERT_EQ(reader.rewind(), 0);
    zod_test::ScopedCollect quiet;
    EXPECT_GE(reader.get_line(&line, &info, &at), 0);
    EXPECT_EQ(reader.get_line(&line, &info, &at), -1);
    EXPECT_LE(reader.get_pos(), reader.chunkSize);
}

// Spool sizes and positions are 64-bit: a line written past 4 GiB (in a
// sparse spool) reads back by its position.
TEST(TeraMultiBuildReader, SpoolPositionsPastFourGiB) {
    TempDir dir;
    std::string spool = dir.file("spool.bin");
    VectorReader source;
    source.entries = {{77, "far away"}};
    ReaderWordsReader reader(&source, spool.c_str());
    ZodAttach at;
    char* line = nullptr;
    Large info = 0;
    ASSERT_GE(reader.get_line(&line, &info, &at), 0);
    const Huge far = (Huge)5 << 30;
    reader.chunkSize += far;
    ASSERT_EQ(reader.rewind(), 0);
    reader.currentOffset = far;
    ASSERT_GE(reader.get_line(&line, &info, &at), 0);
    EXPECT_EQ(reader.get_pos(), far + 13);
    ASSERT_EQ(reader.get_line(&line, &info, &at, far), 0);
    EXPECT_EQ(info, 77u);
    EXPECT_STREQ(line, "far away");
}

TEST(TeraMultiBuildReader, IndexReaderAnswersEntriesWithNumbers) {
    const char* strings[] = {"", "b", "c"};
    TeraIndex index;
    ASSERT_EQ(index.make(3, strings, false, 0, nullptr), 0);
    TeraIndexReader reader(&index);
    for (int pass = 0; pass < 2; ++pass) {
        for (Large i = 0; i < 3; ++i) {
            const char* s = nullptr;
            Large info = 99;
            VInt line = 99;
            ASSERT_EQ(reader.get_line(&s, &info, &line), 1);
            EXPECT_STREQ(s, strings[i]);
            EXPECT_EQ(info, i);
            EXPECT_EQ(line, (VInt)i);
        }
        const char* s = nullptr;
        Large info = 0;
        VInt line = 0;
        EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
        reader.rewind();
    }
}

TEST(TeraMultiBuildReader, BigTreeReaderStartsWithEmptyKey) {
    ZodBigTree<long> tree;
    *tree.insert("new york") = 3;
    *tree.insert("la paz") = 4;
    BigTreeReader reader(&tree);
    std::vector<std::pair<std::string, Large>> got;
    const char* s = nullptr;
    Large info = 0;
    VInt line = 0;
    while (reader.get_line(&s, &info, &line) == 1) {
        EXPECT_EQ(line, (VInt)got.size());
        got.emplace_back(s, info);
    }
    std::vector<std::pair<std::string, Large>> want = {{"", 0}, {"la paz", 4}, {"new york", 3}};
    EXPECT_EQ(got, want);
}

}  // namespace
