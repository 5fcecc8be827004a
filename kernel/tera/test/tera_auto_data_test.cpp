// TeraAutoData: transition array access, enumeration, listing, the saved
// block (buffer, stream and mapping), and its refusal of damaged blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/test/tera_auto_data_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

using auto_test::build;
using auto_test::check_model;

namespace {

std::vector<char> save_image(const TeraAutoData& a) {
    ZodFile count;
    count.scan();
    a.save(&count);
    std::vector<char> image((size_t)count.get_pos() + 8, 0);
    ZodFile out;
    out.init_write(image.data(), count.get_pos());
    EXPECT_EQ(a.save(&out), 0);
    image.resize((size_t)out.get_pos());
    return image;
}

// A buffer whose first byte is 8-aligned, so mapped arrays can be used in place.
struct Aligned {
    std::vector<uint64_t> words;
    const char* data() const { return reinterpret_cast<const char*>(words.data()); }
    explicit Aligned(const std::vector<char>& bytes) : words((bytes.size() + 7) / 8, 0) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
};

TEST(TeraAutoData, EmptyAutomatonAndCleanedBlock) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    std::vector<char> image = save_image(a);
    EXPECT_EQ(image.size(), 48u);  // rows 1 to 10, no arrays
    for (char c : image)
        EXPECT_EQ(c, 0);
    TeraAutoData b(TeraMap::get_ident_map(), 0);
    ZodFile in;
    in.init_read(image.data(), (VInt)image.size());
    EXPECT_EQ(b.read(&in), 0);
    EXPECT_FALSE(b.is_state(0));
    EXPECT_EQ(b.get_path_index("a"), 0u);
    EXPECT_EQ(b.for_each([](unsigned char*, int) { return 1; }), 0);
}

TEST(TeraAutoData, OnlyTheEmptyEntry) {
    auto b = build({});
    ASSERT_EQ(b.rc, 1);
    const TeraAutoData& a = *b.data;
    EXPECT_EQ(a.numPaths, 1u);
    EXPECT_EQ(a.arrSize, 513u);
    EXPECT_EQ(a.loadFactor, 1u);
    EXPECT_EQ(a.numExtra, 0u);
    EXPECT_EQ(a.get_base(0)->transToken, 0);
    EXPECT_EQ(a.get_base(0)->nextToken, 0);
    int calls = 0;
    EXPECT_EQ(a.for_each([&](unsigned char*, int) { return ++calls; }), 0);
    EXPECT_EQ(calls, 0);
    const Large* ids = nullptr;
    ASSERT_EQ(b.infos->get_array(0, &ids), 1u);
    EXPECT_EQ(ids[0], 0u);
}

TEST(TeraAutoData, GetIndexDecodesStoredForms) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    TeraAutoTrans recs[4] = {{1, 0, 0x10, 0}, {2, 0, 0x8002, 0}, {3, 0, 0xFFFF, 0}, {4, 0, 0x7FFF, 0}};
    Large extra[4] = {70000, 80000, 90000, 100000};
    a.transArray = recs;
    a.extraArray = extra;
    a.arrSize = 4;
    a.numExtra = 4;
    a.extraLimit = 0x8000;
    EXPECT_EQ(a.get_index(&recs[0]), 0x10);
    EXPECT_EQ(a.get_index(&recs[1]), 90000);
    EXPECT_EQ(a.get_index(&recs[3]), 0x7FFF);
    a.extraLimit = 0xFFFF;  // per slot
    EXPECT_EQ(a.get_index(&recs[2]), 90000);
    EXPECT_EQ(a.get_index(&recs[1]), 0x8002);
    a.transArray = nullptr;
    a.extraArray = nullptr;
    a.isMapped = 1;
}

TEST(TeraAutoData, SequencePositions) {
    // Tokens a b c d, compressed: the heap holds "bcd", 0 and the final state.
    auto b = build({"abcd"}, true);
    ASSERT_EQ(b.rc, 2);
    const TeraAutoData& a = *b.data;
    ASSERT_EQ(a.seqSize, 8u);
    EXPECT_TRUE(a.is_sequence(a.arrSize));
    EXPECT_TRUE(a.is_state(a.arrSize + a.seqSize - 1));
    EXPECT_FALSE(a.is_state(a.arrSize + a.seqSize));
    const TeraAutoTrans* start = a.get_base(0);
    const TeraAutoTrans* ta = start + 'a';
    ASSERT_EQ(ta->transToken, 'a');
    EXPECT_EQ(ta->nextState, a.arrSize);
    Large s = ta->nextState;
    EXPECT_EQ(a.seq_token(&s), 'b');
    EXPECT_EQ(s, a.arrSize + 1);
    EXPECT_EQ(a.seq_token(&s), 'c');
    EXPECT_EQ(a.seq_token(&s), 'd');
    ASSERT_LT(s, a.arrSize);  // the following state, stored behind the zero byte
    EXPECT_EQ(a.get_base(s)->transToken, 0);
    check_model(a, {"abcd"}, b.infos.get());

    auto cap = std::make_unique<auto_test::CaptureReporter>();
    a.print(cap.get());
    ASSERT_EQ(cap->texts.size(), 8u);
    EXPECT_EQ(cap->texts[7], "COMPRESS\t8\n");
    EXPECT_EQ(cap->texts[0], "LONGEST\t4\n");
}

TEST(TeraAutoData, AutoReaderDeliversOneLinePerRecordId) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    auto_test::LineReader r;
    r.lines = {{"c", 5}, {"b", 7}, {"b", 9}, {"a", 3}};
    ZodIdMap scratch;
    ASSERT_EQ(a.make(nullptr, &r, 0, false, false, false, 4, &scratch, ZodReporter::null()), 4);
    // Hit lists: only the second entry has record ids.
    ZodBulk bulk(100);
    ZodBulk::List* lists[4] = {nullptr, nullptr, nullptr, nullptr};
    bulk.inc(lists[2], 7);
    bulk.inc(lists[2], 9);
    ZodIdMap infos;
    ASSERT_EQ(infos.build(4, lists, nullptr), 0);
    AutoReader reader(&a, &infos);
    EXPECT_EQ(reader.get_estimate(), 4);
    struct Line {
        std::string s;
        Large info;
        Large index;
    };
    std::vector<Line> want = {{"a", 1, 1}, {"b", 7, 2}, {"b", 9, 2}, {"c", 4, 3}};
    for (int round = 0; round < 2; ++round) {
        for (const Line& w : want) {
            const char* s = nullptr;
            Large info = 0;
            Large index = 0;
            VInt line = 0;
            ASSERT_EQ(reader.get_line(&s, &info, &index, &line), 1);
            EXPECT_EQ(std::string(s), w.s);
            EXPECT_EQ(info, w.info);
            EXPECT_EQ(index, w.index);
        }
        const char* s;
        Large info;
        VInt line;
        EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
        EXPECT_EQ(reader.rewind(), 0);
    }
}

// The block read back from a buffer (arrays in place), a stream (copies)
// and a mapped file answers as the original.
TEST(TeraAutoData, SaveReadRoundTripEverySource) {
    std::mt19937 rng(7);
    std::set<std::string> words = auto_test::random_words(&rng, 3000, 4, 9);
    for (bool compress : {false, true}) {
        auto b = build(words, compress);
        ASSERT_EQ(b.rc, (int)words.size() + 1);
        std::vector<char> image = save_image(*b.data);
        Aligned aligned(image);

        TeraAutoData in_place(TeraMap::get_ident_map(), 0);
        ZodFile buf;
        buf.init_read(aligned.data(), (VInt)image.size());
        ASSERT_EQ(in_place.read(&buf), (VInt)words.size() + 1);
        EXPECT_TRUE(in_place.isMapped);
        check_model(in_place, words, b.infos.get());

        char path[] = "/tmp/tera_auto_dataXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
        close(fd);
        TeraAutoData copied(TeraMap::get_ident_map(), 0);
        ZodFile stream;
        ASSERT_EQ(stream.prep(path, nullptr), 0);
        ASSERT_EQ(copied.read(&stream), (VInt)words.size() + 1);
        EXPECT_FALSE(copied.isMapped);
        check_model(copied, words, b.infos.get());

        TeraAutoData mapped(TeraMap::get_ident_map(), 0);
        ZodFile map;
        ASSERT_EQ(map.map(path), 0);
        ASSERT_EQ(mapped.read(&map), (VInt)words.size() + 1);
        EXPECT_TRUE(mapped.isMapped);
        check_model(mapped, words, b.infos.get());
        EXPECT_EQ(save_image(mapped), image);
        unlink(path);
    }
}

// Entries reached from the start by matching the query token by token, an
// automaton '?' matching any token.
std::set<std::string> matched(const TeraAutoData& a, const std::string& query) {
    ZodContainer con(1000);
    TeraAutoOp op(&a, &con);
    EditState* list = nullptr;
    op.enter_jump(0, 0, &list);
    for (char c : query) {
        Token t[2] = {(Token)c, 0};
        EditState* next = nullptr;
        op.update_match(list, &next, t);
        list = next;
    }
    std::set<std::string> out;
    ZodAttach at;
    for (; list != nullptr; list = list->nextSame)
        out.insert(a.get_entry(list->pathIndex, &at));
    return out;
}

// Whether some transition carries '?' is known after make and read (it is
// not saved), assumed otherwise; the walks skip the '?' lookup only when
// none does, so entries with '?' keep matching through it in every source.
TEST(TeraAutoData, WildcardFlagFollowsMakeAndRead) {
    const std::string q(1, (char)TeraToken::WILDCARD);
    const std::set<std::string> globs = {"ab", "a" + q, "ac", "b" + q, "bb", "x" + q + "yz"};
    const std::set<std::string> plain = {"ab", "ac", "bb", "xqyz"};
    struct Row {
        const char* query;
        std::set<std::string> with_globs;
        std::set<std::string> without;
    };
    const std::vector<Row> rows = {
        {"ab", {"ab", "a" + q}, {"ab"}},
        {"aq", {"a" + q}, {}},
        {"bb", {"bb", "b" + q}, {"bb"}},
        {"bz", {"b" + q}, {}},
        {"xqyz", {"x" + q + "yz"}, {"xqyz"}},
        {"xkyz", {"x" + q + "yz"}, {}},
    };
    TeraAutoData fresh(TeraMap::get_ident_map(), 0);
    EXPECT_TRUE(fresh.may_have_wildcard());
    // A '?' only inside a folded sequence counts as well.
    auto folded = build({"x" + q + "yz"}, true);
    ASSERT_EQ(folded.data->seqSize, 8u);
    EXPECT_TRUE(folded.data->may_have_wildcard());
    std::vector<char> folded_image = save_image(*folded.data);
    Aligned folded_aligned(folded_image);
    ZodFile folded_in;
    folded_in.init_read(folded_aligned.data(), (VInt)folded_image.size());
    ASSERT_EQ(fresh.read(&folded_in), 2);
    EXPECT_TRUE(fresh.may_have_wildcard());
    EXPECT_EQ(matched(fresh, "xkyz"), std::set<std::string>{"x" + q + "yz"});
    for (bool compress : {false, true}) {
        for (bool with_globs : {true, false}) {
            const std::set<std::string>& words = with_globs ? globs : plain;
            auto b = build(words, compress);
            ASSERT_EQ(b.rc, (int)words.size() + 1);
            std::vector<char> image = save_image(*b.data);
            Aligned aligned(image);
            TeraAutoData in_place(TeraMap::get_ident_map(), 0);
            ZodFile buf;
            buf.init_read(aligned.data(), (VInt)image.size());
            ASSERT_EQ(in_place.read(&buf), (VInt)words.size() + 1);
            EXPECT_TRUE(in_place.isMapped);

            char path[] = "/tmp/tera_auto_wildXXXXXX";
            int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());
            close(fd);
            TeraAutoData copied(TeraMap::get_ident_map(), 0);
            ZodFile stream;
            ASSERT_EQ(stream.prep(path, nullptr), 0);
            ASSERT_EQ(copied.read(&stream), (VInt)words.size() + 1);
            EXPECT_FALSE(copied.isMapped);
            unlink(path);

            for (const TeraAutoData* a : {b.data.get(), &in_place, &copied}) {
                EXPECT_EQ(a->may_have_wildcard(), with_globs) << compress;
                for (const Row& row : rows)
                    EXPECT_EQ(matched(*a, row.query), with_globs ? row.with_globs : row.without)
                        << row.query << " " << compress;
            }
            // Cleaned, the arrays may be set by hand: '?' is assumed again.
            copied.clean();
            EXPECT_TRUE(copied.may_have_wildcard());
        }
    }
}

// Every truncation and many single-byte changes of a saved block are either
// refused or read into an automaton whose walks stay in bounds.
TEST(TeraAutoData, DamagedBlocksAreRefusedOrSafe) {
    std::set<std::string> words = {"a", "ab", "abc", "b", "bab", "cab", "cb", "d", "dddd"};
    for (bool compress : {false, true}) {
        auto b = build(words, compress);
        std::vector<char> image = save_image(*b.data);
        ZodReporter* previous = ZodReporter::use_default();
        ZodReporter::clear_default();
        for (size_t cut = 1; cut < image.size(); cut += (cut < 64 ? 1 : 37)) {
            Aligned aligned(std::vector<char>(image.begin(), image.begin() + (long)cut));
            TeraAutoData a(TeraMap::get_ident_map(), 0);
            ZodFile in;
            in.init_read(aligned.data(), (VInt)cut);
            EXPECT_LT(a.read(&in), 0) << cut;
        }
        std::mt19937 rng(11);
        int accepted = 0;
        for (int round = 0; round < 3000; ++round) {
            std::vector<char> bad = image;
            size_t at = rng() % bad.size();
            bad[at] = (char)(rng() & 0xFF);
            Aligned aligned(bad);
            TeraAutoData a(TeraMap::get_ident_map(), 0);
            ZodFile in;
            in.init_read(aligned.data(), (VInt)bad.size());
            if (a.read(&in) < 0)
                continue;
            ++accepted;
            ZodAttach at2;
            for (const std::string& w : words)
                a.get_path_index(w.c_str());
            for (int i = 0; i < (int)a.get_num_paths(); ++i)
                a.get_entry(i, &at2);
            a.for_each([](unsigned char*, int) { return 1; });
        }
        previous->set_as_default();
        EXPECT_GT(accepted, 0);  // changes of unused bytes leave a usable block
    }
}

// Seeds of fuzz/auto_data: saved blocks of every shape (cleaned, only the
// empty entry, plain, folded, extra array by reference and per slot). With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/auto_data/seed-<n>.
TEST(TeraAutoDataSeeds, WrittenBlocksReadBack) {
    std::vector<std::vector<char>> seeds;
    seeds.push_back(save_image(TeraAutoData(TeraMap::get_ident_map(), 0)));
    std::set<std::string> small = {"a", "ab", "abc", "b", "bab", "cab", "cb", "d", "dddd"};
    seeds.push_back(save_image(*build({}).data));
    seeds.push_back(save_image(*build(small).data));
    seeds.push_back(save_image(*build(small, true).data));
    // 17^4 entries over a tiny automaton: hash indexes beyond 16 bits.
    std::set<std::string> wide;
    for (int i = 0; i < 17 * 17 * 17 * 17; ++i) {
        int v = i;
        std::string w;
        for (int k = 0; k < 4; ++k, v /= 17)
            w.push_back((char)('a' + v % 17));
        wide.insert(w);
    }
    auto b = build(wide);
    ASSERT_GT(b.data->numExtra, 0u);
    check_model(*b.data, wide, nullptr);
    seeds.push_back(save_image(*b.data));
    // The same automaton in per-slot mode.
    TeraAutoData& a = *b.data;
    std::vector<Large> per_slot(a.arrSize, 0);
    for (Large p = 0; p < a.arrSize; ++p) {
        TeraAutoTrans& r = a.transArray[p];
        if (r.transToken == 0 || r.hashIndex < a.extraLimit)
            continue;
        per_slot[p] = (Large)a.get_index(&r);
        r.hashIndex = 0xFFFF;
    }
    zod_delete(a.extraArray);
    a.extraArray = static_cast<Large*>(zod_alloc(per_slot.size() * sizeof(Large)));
    std::memcpy(a.extraArray, per_slot.data(), per_slot.size() * sizeof(Large));
    a.numExtra = a.arrSize;
    a.extraLimit = 0xFFFF;
    seeds.push_back(save_image(a));
    for (const std::vector<char>& seed : seeds) {
        Aligned aligned(seed);
        ZodFile in;
        in.init_read(aligned.data(), (VInt)seed.size());
        TeraAutoData back(TeraMap::get_ident_map(), 0);
        ASSERT_GE(back.read(&in), 0);
        EXPECT_TRUE(in.is_fully_read());
    }
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string target = std::string(root) + "/auto_data";
    mkdir(root, 0777);
    mkdir(target.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(target + "/seed-" + std::to_string(i), std::ios::binary);
        out.write(seeds[i].data(), (std::streamsize)seeds[i].size());
    }
}

}  // namespace
