// Word-list readers: the read form of word-list lines, the mapped,
// transforming, single-word and merging readers, alias files, tree filling,
// dumping, the function runner and the line writers. Failed entries (-1) are
// skipped by every consumer, never taken for the end of the input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;
using zod_test::slurp;
using zod_test::spit;
using zod_test::TempDir;

struct Got {
    std::string string;
    Large info;
    VInt line;
    bool operator==(const Got& o) const {
        return string == o.string && info == o.info && line == o.line;
    }
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << "(" << g.string << ", " << g.info << ", " << g.line << ")";
}

// Every delivered entry until 0; -1 answers are recorded as "<failed>".
std::vector<Got> read_all(TeraReader* r, size_t limit = 100000) {
    std::vector<Got> out;
    const char* s = nullptr;
    Large info = 0;
    VInt line = 0;
    int rc;
    while ((rc = r->get_line(&s, &info, &line)) != 0 && out.size() < limit) {
        if (rc < 0)
            out.push_back({"<failed>", 0, -1});
        else
            out.push_back({s, info, line});
    }
    return out;
}

// Lines of an array; the line number of a line is its index.
struct Lines {
    std::vector<const char*> lines;
    ZodArrayReader reader;
    explicit Lines(std::vector<const char*> l)
        : lines(std::move(l)), reader((int)lines.size(), lines.data()) {}
};

// A reader that plays a script of answers; rewind starts it again.
class ScriptReader : public TeraReader {
public:
    struct Step {
        int rc;
        const char* string;
        Large info;
    };
    explicit ScriptReader(std::vector<Step> s, int rewind_rc = 0)
        : steps(std::move(s)), rewindRc(rewind_rc) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= steps.size())
            return 0;
        const Step& st = steps[pos];
        *line_num = (VInt)pos++;
        if (st.rc > 0) {
            *string = st.string;
            *info = st.info;
        }
        return st.rc;
    }
    int rewind() override {
        if (rewindRc >= 0)
            pos = 0;
        return rewindRc;
    }
    VInt get_estimate() override { return (VInt)steps.size(); }

    std::vector<Step> steps;
    size_t pos = 0;
    int rewindRc;
};

// Codes "a|b|c" for "abc" (each character an output), nothing for "fail".
class SplitTransform : public TeraTransform {
public:
    char* code(const char* query, ZodAttach* at) override {
        if (!query || strcmp(query, "fail") == 0)
            return nullptr;
        std::string out;
        for (const char* p = query; *p; ++p) {
            if (p != query)
                out.push_back('|');
            out.push_back(*p);
        }
        return at->attach(out.c_str());
    }
    int magic() const override { return 0; }
    TeraTransform* make(const char*, const char*) const override { return nullptr; }
    TeraTransform* copy() const override { return nullptr; }
};

struct FoldMap {
    tera_test::MapBuilder b;
    const TeraMap* map;
    FoldMap() {
        b.tokens("abcdefghijklmnopqrstuvwxyz0123456789")
            .pairs("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
            .globs();
        map = &b.build();
    }
};

std::string tokens_of(const TeraMap* map, const char* text) {
    ZodAttach at;
    return reinterpret_cast<const char*>(map->convert(text, true, &at));
}

// ---------------------------------------------------------------- standard

TEST(TeraStandardReader, ReadFormInBase16) {
    Lines in({"0000002a\tabc", "ffffffff\tx", "zz\tword", "00000000\tabc", "word",
              "00000001\ta\tb", "#7\thash", "", "0x10\tq", "-1\tneg", "1 junk\tmore",
              "123456789\tbig"});
    TeraStandardReader r(&in.reader, 16);
    std::vector<Got> want = {
        {"abc", 42, 0},   {"x", 1, 1},      {"word", 2, 2},  {"abc", 3, 3},
        {"word", 4, 4},   {"a\tb", 1, 5},   {"hash", 6, 6},  {"", 7, 7},
        {"q", 16, 8},     {"neg", 9, 9},    {"more", 1, 10}, {"big", 0x23456789, 11},
    };
    EXPECT_EQ(read_all(&r), want);
}

TEST(TeraStandardReader, ReadFormInBase10) {
    Lines in({"0\tfirst", "12 34\tword", "  7\tseven", "4294967295\tallones", "4294967296\twraps"});
    TeraStandardReader r(&in.reader, 10);
    std::vector<Got> want = {
        {"first", 0, 0}, {"word", 12, 1}, {"seven", 7, 2}, {"allones", 3, 3}, {"wraps", 4, 4},
    };
    EXPECT_EQ(read_all(&r), want);
}

// The info is read from the field before the TAB only: an empty field is no
// number, whatever the string holds.
TEST(TeraStandardReader, InfoComesFromTheFieldBeforeTheTab) {
    Large info = 99;
    EXPECT_STREQ(TeraStandardReader::scan("\t42", &info, 10), "42");
    EXPECT_EQ(info, 0u);
    EXPECT_STREQ(TeraStandardReader::scan("  \t\tab", &info, 16), "\tab");
    EXPECT_EQ(info, 0u);
    EXPECT_STREQ(TeraStandardReader::scan("plain", &info, 16), "plain");
    EXPECT_EQ(info, 0u);
    std::string padded = std::string(100, '0') + "2a\tlong";
    EXPECT_STREQ(TeraStandardReader::scan(padded.c_str(), &info, 16), "long");
    EXPECT_EQ(info, 42u);

    Lines in({"x", "\t42"});
    TeraStandardReader r(&in.reader, 10);
    std::vector<Got> want = {{"x", 0, 0}, {"42", 1, 1}};
    EXPECT_EQ(read_all(&r), want);
}

TEST(TeraStandardReader, EstimateAndRewind) {
    Lines in({"a", "b", "c"});
    TeraStandardReader r(&in.reader, 16);
    EXPECT_EQ(r.get_estimate(), -1000000);
    std::vector<Got> first = read_all(&r);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(r.get_estimate(), 2);
    EXPECT_EQ(r.rewind(), 0);
    EXPECT_EQ(read_all(&r), first);
    EXPECT_EQ(r.get_estimate(), 2);

    ZodCustomReader host([](const char**, void*) { return -1; }, nullptr);
    TeraStandardReader no_rewind(&host, 16);
    EXPECT_LT(no_rewind.rewind(), 0);
    TeraStandardReader none(nullptr, 16);
    EXPECT_TRUE(read_all(&none).empty());
}

TEST(TeraReader, BaseOperations) {
    ScriptReader r({});
    EXPECT_EQ(r.TeraReader::rewind(), -1);
    EXPECT_EQ(r.TeraReader::get_estimate(), -3000000);
    SingleWordReader single(nullptr, nullptr);
    EXPECT_EQ(single.get_estimate(), -3000000);
    MultiStreamReader merge(0, nullptr, nullptr, false);
    EXPECT_EQ(merge.get_estimate(), -3000000);
}

// ---------------------------------------------------------------- mapped

TEST(TeraMappedReader, WithoutMapEntriesPassUnchanged) {
    ScriptReader inner({{1, "Abc", 5}, {-1, nullptr, 0}, {1, "dE", 6}});
    TeraMappedReader r(&inner, nullptr, true);
    std::vector<Got> want = {{"Abc", 5, 0}, {"<failed>", 0, -1}, {"dE", 6, 2}};
    EXPECT_EQ(read_all(&r), want);
    EXPECT_EQ(r.get_estimate(), 3);
}

TEST(TeraMappedReader, WithMapOnlyDeliveredEntriesAreConverted) {
    FoldMap fm;
    ScriptReader inner({{1, "Abc", 5}, {-1, nullptr, 0}, {1, "d-E", 6}});
    TeraMappedReader r(&inner, fm.map, true);
    std::vector<Got> want = {
        {tokens_of(fm.map, "abc"), 5, 0}, {"<failed>", 0, -1}, {tokens_of(fm.map, "de"), 6, 2}};
    EXPECT_EQ(read_all(&r), want);
    EXPECT_EQ(r.rewind(), 0);
    EXPECT_EQ(read_all(&r), want);
}

// ---------------------------------------------------------------- transforming

TEST(TeraTransformReader, EveryOutputOrOnlyTheFirst) {
    SplitTransform t;
    ScriptReader inner({{1, "abc", 7}, {1, "de", 8}});
    TeraTransformReader all(&inner, &t, false);
    std::vector<Got> want = {{"a", 7, 0}, {"b", 7, 0}, {"c", 7, 0}, {"d", 8, 1}, {"e", 8, 1}};
    EXPECT_EQ(read_all(&all), want);
    EXPECT_EQ(all.get_estimate(), 2);

    ScriptReader inner2({{1, "abc", 7}, {1, "de", 8}});
    TeraTransformReader first(&inner2, &t, true);
    std::vector<Got> want_first = {{"a", 7, 0}, {"d", 8, 1}};
    EXPECT_EQ(read_all(&first), want_first);
}

// A coding that fails and an inner entry that failed each fail one entry;
// the entries after them are still delivered.
TEST(TeraTransformReader, FailedEntriesDoNotEndTheReader) {
    SplitTransform t;
    ScriptReader inner({{1, "ab", 1}, {1, "fail", 2}, {-1, nullptr, 0}, {1, "c", 4}});
    TeraTransformReader r(&inner, &t, false);
    std::vector<Got> want = {
        {"a", 1, 0}, {"b", 1, 0}, {"<failed>", 0, -1}, {"<failed>", 0, -1}, {"c", 4, 3}};
    EXPECT_EQ(read_all(&r), want);
}

TEST(TeraTransformReader, RewindDropsPendingOutputs) {
    SplitTransform t;
    ScriptReader inner({{1, "xyz", 1}});
    TeraTransformReader r(&inner, &t, false);
    const char* s;
    Large info;
    VInt line;
    ASSERT_EQ(r.get_line(&s, &info, &line), 1);
    EXPECT_STREQ(s, "x");
    EXPECT_EQ(r.rewind(), 0);
    EXPECT_EQ(r.pendingLine, nullptr);
    std::vector<Got> want = {{"x", 1, 0}, {"y", 1, 0}, {"z", 1, 0}};
    EXPECT_EQ(read_all(&r), want);
}

// ---------------------------------------------------------------- single words

TEST(SingleWordReader, SplitsAtBlanksAndAddedSeparators) {
    Lines in({"a,b  c", "d"});
    SingleWordReader r(&in.reader, ",");
    std::vector<Got> want = {{"a", 1, 0}, {"b", 2, 0}, {"", 3, 0}, {"c", 4, 0}, {"d", 5, 1}};
    EXPECT_EQ(read_all(&r), want);
    EXPECT_EQ(r.rewind(), 0);
    std::vector<Got> again = read_all(&r);
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(again[0], (Got{"a", 6, 0}));  // infos go on counting
    EXPECT_EQ(again[4], (Got{"d", 10, 1}));
}

TEST(SingleWordReader, EmptyLineDoesNotEndTheReader) {
    Lines in({"a b", "", "c"});
    SingleWordReader r(&in.reader, nullptr);
    std::vector<Got> want = {{"a", 1, 0}, {"b", 2, 0}, {"", 3, 1}, {"c", 4, 2}};
    EXPECT_EQ(read_all(&r), want);
}

TEST(SingleWordReader, LongLinesGiveEveryWord) {
    std::string line;
    for (int i = 0; i < 1000; ++i)
        line += (i ? " w" : "w") + std::to_string(i);
    Lines in({line.c_str(), "last"});
    SingleWordReader r(&in.reader, nullptr);
    std::vector<Got> got = read_all(&r);
    ASSERT_EQ(got.size(), 1001u);
    EXPECT_EQ(got[299], (Got{"w299", 300, 0}));
    EXPECT_EQ(got[999], (Got{"w999", 1000, 0}));
    EXPECT_EQ(got[1000], (Got{"last", 1001, 1}));
}

// ---------------------------------------------------------------- merging

// An open stream holding `text`.
FILE* stream_of(const std::string& text) {
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

TEST(MultiStreamReader, MergesDescendingStreamsInStreamOrder) {
    FILE* streams[3] = {stream_of("00000001\tb\n00000002\ta\n"), stream_of(""),
                        stream_of("0000000b\tc\n0000000c\ta\n")};
    MultiStreamReader r(3, streams, nullptr, false);
    std::vector<Got> want = {{"c", 11, 0}, {"b", 1, 1}, {"a", 2, 2}, {"a", 12, 3}};
    EXPECT_EQ(read_all(&r), want);
    EXPECT_EQ(r.get_estimate(), -3000000);
}

TEST(MultiStreamReader, MapsEveryStreamAndRewindsTheOpenOnes) {
    FoldMap fm;
    FILE* streams[2] = {stream_of("00000001\tZ\n00000002\tb\n"),
                        stream_of("00000003\ty\n")};
    MultiStreamReader r(2, streams, fm.map, true);
    std::vector<Got> want = {{tokens_of(fm.map, "z"), 1, 0},
                             {tokens_of(fm.map, "y"), 3, 1},
                             {tokens_of(fm.map, "b"), 2, 2}};
    EXPECT_EQ(read_all(&r), want);

    FILE* more[2] = {stream_of("00000001\tz\n00000002\tb\n"), stream_of("00000003\ty\n")};
    MultiStreamReader part(2, more, nullptr, false);
    const char* s;
    Large info;
    VInt line;
    ASSERT_EQ(part.get_line(&s, &info, &line), 1);
    ASSERT_EQ(part.get_line(&s, &info, &line), 1);
    EXPECT_STREQ(s, "y");  // stream 1 ran out and is closed
    EXPECT_EQ(part.rewind(), 0);
    // Stream 0 starts again; line numbers go on.
    std::vector<Got> rest = {{"z", 1, 2}, {"b", 2, 3}};
    EXPECT_EQ(read_all(&part), rest);
}

// A pipe cannot restart: after the rewind it gives nothing more and is
// closed, while the file restarts. (Whether the line reader reports the failed
// seek decides the rewind's answer; a reported failure is passed on.)
TEST(MultiStreamReader, StreamThatCannotRestartIsClosed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char text[] = "00000001\tb\n00000002\ta\n";
    ASSERT_EQ(write(fds[1], text, sizeof text - 1), (ssize_t)(sizeof text - 1));
    close(fds[1]);
    FILE* streams[2] = {fdopen(fds[0], "rb"), stream_of("00000003\tc\n00000004\ta\n")};
    MultiStreamReader r(2, streams, nullptr, false);
    const char* s;
    Large info;
    VInt line;
    ASSERT_EQ(r.get_line(&s, &info, &line), 1);
    EXPECT_STREQ(s, "c");
    ScopedCollect quiet;
    int rc = r.rewind();
    EXPECT_EQ(quiet.collect.errors(), rc < 0 ? 1 : 0);
    std::vector<Got> rest = {{"c", 3, 1}, {"a", 4, 2}};
    EXPECT_EQ(read_all(&r), rest);
}

// ---------------------------------------------------------------- alias files

typedef std::tuple<std::string, std::string, int> Pair;  // target ("<none>"), source, penalty

std::vector<Pair> pairs_of(TeraAliasReader* r, bool want_penalty = true) {
    std::vector<Pair> out;
    const char* to = nullptr;
    const char* from = nullptr;
    int penalty = -99;
    VInt line = 0;
    int rc;
    while ((rc = r->read_entry(&to, &from, want_penalty ? &penalty : nullptr, &line)) > 0)
        out.emplace_back(to ? to : "<none>", from, want_penalty ? penalty : 0);
    EXPECT_EQ(rc, 0);
    return out;
}

std::vector<Pair> pairs_of_line(const char* line, bool want_penalty = true) {
    Lines in({line});
    TeraAliasFileReader r(&in.reader, nullptr, 0);
    return pairs_of(&r, want_penalty);
}

TEST(TeraAliasFileReader, LineForms) {
    const struct {
        const char* line;
        std::vector<Pair> want;
    } cases[] = {
        {"x|y\t3\ta|b", {{"x", "a", 3}, {"y", "a", 3}, {"x", "b", 3}, {"y", "b", 3}}},
        {"x\ty", {{"x", "y", 0}}},
        {"a|b", {{"<none>", "a", 0}, {"<none>", "b", 0}}},
        {"p\t7\tq\tzzz", {{"p", "q", 7}}},
        {"t\t-2\ts", {{"t", "s", -2}}},
        {"k|l\tm|n|o",
         {{"k", "m", 0}, {"l", "m", 0}, {"k", "n", 0}, {"l", "n", 0}, {"k", "o", 0}, {"l", "o", 0}}},
        {"a||b", {{"<none>", "a", 0}, {"<none>", "", 0}, {"<none>", "b", 0}}},
        {"t\tjunk\ts", {{"t", "s", 0}}},
        {"t\t", {{"t", "", 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pairs_of_line(c.line), c.want) << c.line;
    std::vector<Pair> no_penalty = {{"x", "y", 0}};
    EXPECT_EQ(pairs_of_line("x\t5\ty", false), no_penalty);
}

TEST(TeraAliasFileReader, FieldsHoldAtMost64Alternatives) {
    std::string sources;
    for (int i = 0; i < 70; ++i)
        sources += (i ? "|s" : "s") + std::to_string(i);
    std::vector<Pair> got = pairs_of_line(sources.c_str());
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(std::get<1>(got[63]), "s63");
    std::string both = sources + "\t" + sources;
    EXPECT_EQ(pairs_of_line(both.c_str()).size(), 64u * 64u);
}

TEST(TeraAliasFileReader, EmptyLinesAreSkippedAndLineNumbersKept) {
    Lines in({"", "a\tb", "", "", "c"});
    TeraAliasFileReader r(&in.reader, nullptr, 0);
    const char* to;
    const char* from;
    VInt line = -1;
    ASSERT_EQ(r.read_entry(&to, &from, nullptr, &line), 1);
    EXPECT_STREQ(to, "a");
    EXPECT_STREQ(from, "b");
    EXPECT_EQ(line, 1);
    ASSERT_EQ(r.read_entry(&to, &from, nullptr, &line), 1);
    EXPECT_EQ(to, nullptr);
    EXPECT_STREQ(from, "c");
    EXPECT_EQ(line, 4);
    EXPECT_EQ(r.read_entry(&to, &from, nullptr, &line), 0);
}

TEST(TeraAliasFileReader, MapConvertsOrNormalizes) {
    FoldMap fm;
    Lines in({"Ab|C\tD-e"});
    TeraAliasFileReader tokens(&in.reader, fm.map, 0);
    std::vector<Pair> want = {{tokens_of(fm.map, "ab"), tokens_of(fm.map, "de"), 0},
                              {tokens_of(fm.map, "c"), tokens_of(fm.map, "de"), 0}};
    EXPECT_EQ(pairs_of(&tokens), want);

    in.reader.rewind();
    TeraAliasFileReader normal(&in.reader, fm.map, 1);
    std::vector<Pair> want_normal = {{"ab", "de", 0}, {"c", "de", 0}};
    EXPECT_EQ(pairs_of(&normal), want_normal);
}

// A rewind starts again at the file's first pair: pairs still pending from
// the line read before are dropped, not delivered ahead of it.
TEST(TeraAliasFileReader, RewindStartsAtTheFirstPair) {
    Lines in({"a|b\tc", "d"});
    TeraAliasFileReader r(&in.reader, nullptr, 0);
    const char* to;
    const char* from;
    VInt line;
    ASSERT_EQ(r.read_entry(&to, &from, nullptr, &line), 1);
    EXPECT_EQ(r.rewind(), 0);
    std::vector<Pair> want = {{"a", "c", 0}, {"b", "c", 0}, {"<none>", "d", 0}};
    EXPECT_EQ(pairs_of(&r), want);
}

TEST(TeraAliasFileReader, ReadsFilesAndRefusesMissingOnes) {
    TempDir dir;
    std::string path = dir.file("alias.txt");
    spit(path, "x|y\t3\ta\r\n\n\nb\n");
    TeraAliasFileReader r(path.c_str());
    std::vector<Pair> want = {{"x", "a", 3}, {"y", "a", 3}, {"<none>", "b", 0}};
    EXPECT_EQ(pairs_of(&r), want);
    EXPECT_EQ(r.rewind(), 0);
    EXPECT_EQ(pairs_of(&r), want);
    EXPECT_THROW(TeraAliasFileReader(dir.file("missing.txt").c_str()), ZodException);
}

// ---------------------------------------------------------------- alias trees

class FailingAliasReader : public TeraAliasReader {
public:
    int read_entry(const char** to, const char** from, int*, VInt* line_num) override {
        *line_num = 12;
        if (n++ == 0) {
            *to = "t";
            *from = "s";
            return 1;
        }
        return -1;
    }
    int n = 0;
};

TEST(TeraAliasReader, AddToTreeEntersTargetsAndSources) {
    FoldMap fm;
    TeraBigTree<ZodBulk::List*> tree(fm.map, 1);
    Lines in({"Miller|Mueller\tMüller", "solo"});
    TeraAliasFileReader r(&in.reader, nullptr, 0);
    EXPECT_EQ(r.add_to_tree(&tree, nullptr), 0);
    EXPECT_NE(tree.search("MILLER"), nullptr);
    EXPECT_NE(tree.search("mueller"), nullptr);
    EXPECT_NE(tree.search("solo"), nullptr);
    EXPECT_EQ(*tree.search("solo"), nullptr);
    EXPECT_EQ(r.rewind(), 0);
    EXPECT_EQ(r.add_to_tree(&tree, ZodReporter::null()), 0);
    EXPECT_EQ(tree.size(), 5);  // the sentinel and four texts; "Müller" reads as "mller"

    FailingAliasReader bad;
    try {
        bad.add_to_tree(&tree, nullptr);
        FAIL() << "no exception";
    } catch (const ZodException& e) {
        EXPECT_STREQ(e.get_cond(), "Error in alias reader");
        EXPECT_STREQ(e.get_info(), "Line 12");
    }
}

// ---------------------------------------------------------------- tree filling

std::map<std::string, std::vector<Large>> lists_of(ListTree* tree) {
    std::map<std::string, std::vector<Large>> out;
    tree->const_action([&](const char* key, ZodBulk::List* const* l) -> long {
        if (*l)
            out[key] = std::vector<Large>((*l)->begin(), (*l)->end());
        return 0;
    });
    return out;
}

TEST(TeraReader, FillTreeSkipsFailedAndEmptyEntries) {
    ScriptReader r({{1, "ab", 5},
                    {-1, nullptr, 0},
                    {1, "", 6},
                    {1, "a[bc]d", 7},
                    {1, "ab", 8},
                    {-1, nullptr, 0},
                    {1, "zz", 9}});
    ListTree tree;
    ZodBulk bulk(100);
    int max_length = 0;
    CollectReporter rep;
    ASSERT_EQ(r.fill_tree(&tree, &bulk, &max_length, 0, 0, &rep), 0);
    std::map<std::string, std::vector<Large>> want = {
        {"ab", {5, 8}}, {"a[bc]d", {7}}, {"zz", {9}}};
    EXPECT_EQ(lists_of(&tree), want);
    EXPECT_EQ(max_length, 3);  // the set counts as one position
    EXPECT_EQ(rep.joined(), "Reading strings\nREAD 3 different strings\nAfter 4 scanned strings\n");

    r.rewind();
    ListTree indexed;
    max_length = 0;
    ASSERT_EQ(r.fill_tree(&indexed, &bulk, &max_length, 1, 1, nullptr), 0);
    std::map<std::string, std::vector<Large>> want_indexed = {
        {"ab", {0, 4}}, {"a[bc]d", {3}}, {"zz", {6}}};
    EXPECT_EQ(lists_of(&indexed), want_indexed);
    EXPECT_EQ(max_length, 6);  // bytes
    indexed.remove([&](const char*, ZodBulk::List** l) -> long { return bulk.put(*l); });
}

TEST(TeraReader, FillTreeThroughAMap) {
    FoldMap fm;
    ScriptReader r({{1, "Ab", 1}, {1, "aB", 2}, {1, "c", 3}});
    TeraBigTree<ZodBulk::List*> tree(fm.map, 1);
    ZodBulk bulk(100);
    ASSERT_EQ(r.fill_tree(&tree, &bulk, nullptr, 0, 0, nullptr), 0);
    std::map<std::string, std::vector<Large>> want = {{"Ab", {1, 2}}, {"c", {3}}};
    EXPECT_EQ(lists_of(&tree), want);
}

class FailingReporter : public ZodReporter {
public:
    int report_func(const char* text) override { return strstr(text, "READ") ? -1 : 0; }
    int event_func(const char*, const char*) override { return 0; }
};

TEST(TeraReader, FillTreeFailsWhenAReportLineFails) {
    ScriptReader r({{1, "a", 1}});
    ListTree tree;
    ZodBulk bulk(100);
    FailingReporter rep;
    ScopedCollect errors;
    EXPECT_EQ(r.fill_tree(&tree, &bulk, nullptr, 0, 0, &rep), -1);
    EXPECT_EQ(errors.collect.errors(), 1);
}

TEST(TeraReader, FillTreeFailsWhenAListCannotGrow) {
    ScriptReader r({{1, "a", 1}});
    ListTree tree;
    ZodBulk bulk(100);
    bulk.clean();
    ScopedCollect errors;
    EXPECT_EQ(r.fill_tree(&tree, &bulk, nullptr, 0, 0, nullptr), -1);
    EXPECT_EQ(errors.collect.errors(), 1);
}

// ---------------------------------------------------------------- dumping

TEST(TeraReader, DumpWritesEveryDeliveredEntry) {
    TempDir dir;
    std::string path = dir.file("out.tera");
    ScriptReader r({{1, "abc", 42}, {-1, nullptr, 0}, {1, "", 3}, {1, "x\ty", 0xFFFFFFFE}});
    r.pos = 2;  // the dump rewinds first
    ASSERT_EQ(r.dump_file(path.c_str()), 0);
    EXPECT_EQ(slurp(path), "0000002a\tabc\nfffffffe\tx\ty\n");

    // What the dump wrote reads back as the entries dumped.
    Lines back_lines({"0000002a\tabc", "fffffffe\tx\ty"});
    TeraStandardReader back(&back_lines.reader, 16);
    std::vector<Got> want = {{"abc", 42, 0}, {"x\ty", 0xFFFFFFFE, 1}};
    EXPECT_EQ(read_all(&back), want);

    ScopedCollect errors;
    EXPECT_EQ(r.dump_file(dir.file("no/such/dir.tera").c_str()), -1);
    EXPECT_EQ(errors.collect.errors(), 1);
}

// Lines held in the stream's buffer reach the file only when it is closed:
// a failing close is a failed dump, and a failing write throws with the file
// closed.
TEST(TeraReader, DumpReportsWritesThatFail) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    ScriptReader small({{1, "abc", 1}});
    ScopedCollect errors;
    EXPECT_EQ(small.dump_file("/dev/full"), -1);
    EXPECT_EQ(errors.collect.errors(), 1);

    std::vector<ScriptReader::Step> steps;
    std::string word(200, 'w');
    for (int i = 0; i < 1000; ++i)
        steps.push_back({1, word.c_str(), (Large)i + 1});
    ScriptReader large(steps);
    EXPECT_THROW(large.dump_file("/dev/full"), ZodException);
}

// ---------------------------------------------------------------- function runner

TEST(TeraReaderStream, SumsOverDeliveredEntries) {
    ScriptReader r({{1, "a", 1}, {-1, nullptr, 0}, {1, "bb", 2}, {1, "ccc", 3}});
    r.pos = 3;
    TeraReaderStream stream(&r);
    std::vector<std::string> seen;
    VInt sum = stream.for_each([&](const char* s, Large info) {
        seen.push_back(s);
        return (int)info * 10;
    });
    EXPECT_EQ(sum, 60);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "bb", "ccc"}));
}

TEST(TeraReaderStream, FailedRewindCallsNothing) {
    ScriptReader r({{1, "a", 1}}, -1);
    TeraReaderStream stream(&r);
    int calls = 0;
    ScopedCollect errors;
    EXPECT_EQ(stream.for_each([&](const char*, Large) { return ++calls; }), -1);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(errors.collect.has("delegate->rewind()"));
}

// ---------------------------------------------------------------- line writers

TEST(TeraLines, EntryPrint) {
    char buf[32];
    EXPECT_EQ(tera_entry_print(buf, sizeof buf, 42, "abc"), 12);
    EXPECT_STREQ(buf, "0000002a\tabc");
    strcpy(buf, "keep");
    EXPECT_EQ(tera_entry_print(buf, sizeof buf, 1, ""), 0);
    EXPECT_EQ(tera_entry_print(buf, sizeof buf, 1, nullptr), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(tera_entry_print(buf, 6, 0xFFFFFFFF, "abc"), 12);  // as snprintf answers
    EXPECT_STREQ(buf, "fffff");
}

TEST(TeraLines, SimplePrint) {
    TempDir dir;
    std::string path = dir.file("lines.tera");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(tera_simple_print(f, 42, "abc"), 13);
    EXPECT_EQ(tera_simple_print(f, 1, ""), 0);
    EXPECT_EQ(tera_simple_print(f, 1, nullptr), 0);
    fclose(f);
    EXPECT_EQ(slurp(path), "0000002a\tabc\n");

    FILE* ro = fopen(path.c_str(), "rb");
    ASSERT_NE(ro, nullptr);
    try {
        tera_simple_print(ro, 42, "abc");
        FAIL() << "no exception";
    } catch (const ZodException& e) {
        EXPECT_STREQ(e.get_cond(), "Error writing into .tera file!");
        EXPECT_STREQ(e.get_info(), "Only -1 of 13 bytes written (0000002a abc)");
    }
    fclose(ro);
}

// ---------------------------------------------------------------- fuzz seeds

// Seeds of fuzz/terareader: an option byte and a file. Word lists are written
// by `tera_simple_print` and must read back as written; with the environment
// variable ZANDREL_WRITE_SEEDS naming a directory, the seeds are also written
// there as <dir>/terareader/seed-<n>.
TEST(TeraReaderSeeds, WrittenWordListsReadBack) {
    TempDir dir;
    std::vector<std::string> seeds;
    const std::vector<std::vector<std::pair<Large, std::string>>> lists = {
        {{1, "Hello"}, {2, "w\xC3\xB6rld"}, {0x2a, "a\tb"}, {7, "x y,z;w"}, {0xFFFFFFFE, "[ab]c?"}},
        {{3, "zeta"}, {9, "mu"}, {1, "mu"}, {4, "alpha"}},
    };
    const int options[] = {0x01, 0x17};
    for (size_t i = 0; i < lists.size(); ++i) {
        std::string path = dir.next_file(".tera");
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (const auto& [info, text] : lists[i])
            tera_simple_print(f, info, text.c_str());
        fclose(f);
        ZodFileInput in(path.c_str(), 10000, true);
        TeraStandardReader r(&in, 16);
        std::vector<Got> got = read_all(&r);
        ASSERT_EQ(got.size(), lists[i].size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k], (Got{lists[i][k].second, lists[i][k].first, (VInt)k}));
        seeds.push_back(std::string(1, (char)options[i]) + slurp(path));
    }
    seeds.push_back(std::string(1, (char)0x0D) + "x|y\t3\ta|b\nk|l\tm|n|o\nsolo\n\nt\t-2\ts\r\nA|B\n");
    seeds.push_back(std::string(1, (char)0x02) + "12 34\tword\n\n0\tzero\n\tempty info\nplain\n");

    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string target = std::string(root) + "/terareader";
    mkdir(root, 0777);
    mkdir(target.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i)
        spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
