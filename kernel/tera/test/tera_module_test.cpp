// Bit columns against a plain bool matrix: plain and Huffman-coded windows,
// the saved block, and query planes against plain computations.
#include "kernel/tera/tera_module.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

typedef std::vector<std::vector<bool>> BoolMatrix;  // [word][bit]

BoolMatrix random_matrix(std::mt19937_64& rng, int words, int sparsity) {
    BoolMatrix m(words, std::vector<bool>(64));
    for (auto& w : m)
        for (int b = 0; b < 64; b++)
            w[b] = rng() % sparsity == 0;
    return m;
}

void fill_column(TeraModule& col, const BoolMatrix& m) {
    col.init((int)m.size());
    for (size_t w = 0; w < m.size(); w++)
        for (int b = 0; b < 64; b++)
            if (m[w][b])
                col.set_full((int)w, (VBit)1 << b);
}

void expect_window(const VBit* win, const BoolMatrix& m, int first, int len) {
    ASSERT_NE(nullptr, win);
    for (int w = 0; w < len; w++)
        for (int b = 0; b < 64; b++)
            ASSERT_EQ((bool)m[first + w][b], (bool)((win[w] >> b) & 1)) << "word " << w << " bit " << b;
}

// Codes a plain column with tree `type`: escape plus literal for every word
// the tree has no code for (and for 0xFFFFFFFF).
void compress(TeraModule& col, int type) {
    std::vector<Bit> words(col.fullWords, col.fullWords + col.numWords);
    std::vector<uint8_t> buf(8 * words.size() + 64, 0);
    std::vector<Bit> literal;
    HuffmanTree* tree = &TeraModule::global_comp_tree[type];
    BitStream out(buf.data());
    for (Bit w : words)
        if (w == TeraModule::ESCAPE || out.put(tree, w) < 0) {
            ASSERT_GE(out.put(tree, TeraModule::ESCAPE), 0);
            literal.push_back(w);
        }
    VInt len = out.end();
    col.clean();
    col.streamLen = (int)len;
    col.bitStream = static_cast<uint8_t*>(zod_alloc(len + 1, 0));
    std::memcpy(col.bitStream, buf.data(), len);
    col.numWords = (int)literal.size();
    col.fullWords = static_cast<Bit*>(zod_alloc(std::max<size_t>(literal.size(), 1) * sizeof(Bit)));
    if (!literal.empty())
        std::memcpy(col.fullWords, literal.data(), literal.size() * sizeof(Bit));
    col.compType = type;
}

TEST(TeraModuleColumn, PlainWindowsMatchTheMatrix) {
    std::mt19937_64 rng(41);
    BoolMatrix m = random_matrix(rng, 37, 5);
    TeraModule col;
    fill_column(col, m);
    EXPECT_STREQ("NO TYPE YET", col.comp_desc());
    EXPECT_FALSE(col.is_compressed());
    EXPECT_EQ(4 * 74, col.get_full_size());
    ZodAttach at;
    for (int first : {0, 1, 10, 30})
        expect_window(col.get(37 - first, first, &at), m, first, 37 - first);
    // A window beyond the array reads as no column.
    EXPECT_EQ(nullptr, col.get(5, 33, &at));
    for (int w = 0; w < 37; w++)
        EXPECT_EQ(m[w][3], col.get_full(w, (VBit)1 << 3) != 0);
    Bit* before = col.fullWords;
    col.init(100);  // an existing array stays
    EXPECT_EQ(before, col.fullWords);
    EXPECT_EQ(74, col.numWords);
    col.clean();
    EXPECT_EQ(nullptr, col.get(1, 0, &at));
}

TEST(TeraModuleColumn, ClearEmpty) {
    TeraModule none;
    EXPECT_EQ(0, none.clear_empty());
    TeraModule zero;
    zero.init(4);
    EXPECT_EQ(0, zero.clear_empty());
    EXPECT_EQ(nullptr, zero.fullWords);
    EXPECT_EQ(0, zero.numWords);
    TeraModule one;
    one.init(4);
    one.set_full(3, (VBit)1 << 63);
    EXPECT_EQ(1, one.clear_empty());
    one.clean();
}

TEST(TeraModuleColumn, CompressedRoundTripEveryTree) {
    std::mt19937_64 rng(43);
    for (int sparsity : {2, 9, 40, 400}) {
        BoolMatrix m = random_matrix(rng, 29, sparsity);
        m[7].assign(64, true);  // 0xFFFFFFFF words: always escaped
        for (int type = 0; type < TeraModule::NUM_TREES; type++) {
            TeraModule col;
            fill_column(col, m);
            ASSERT_EQ(0, col.comp_type(col.numWords));
            ASSERT_GE(col.compType, 0);
            compress(col, type);
            EXPECT_TRUE(col.is_compressed());
            EXPECT_STREQ(type == 0 ? "STANDARD_SPARSE" : type == 4 ? "FILTER_DENSE" : col.comp_desc(),
                         col.comp_desc());
            ZodAttach at;
            for (int first : {0, 3, 28})
                expect_window(col.get(29 - first, first, &at), m, first, 29 - first);
            EXPECT_EQ(1, col.clear_empty());
            col.clean();
        }
    }
}

// A column decoded once answers every window as decoding the stream per
// window does; a stream too short for the words asked keeps no copy.
TEST(TeraModuleColumn, DecodedOnceWindowsEqualStreamWindows) {
    std::mt19937_64 rng(47);
    BoolMatrix m = random_matrix(rng, 41, 7);
    TeraModule col;
    fill_column(col, m);
    compress(col, TeraModule::STANDARD_DENSE);
    ZodAttach at;
    std::vector<std::vector<VBit>> per_get;
    for (int first = 0; first < 41; first += 5) {
        const VBit* w = col.get(41 - first, first, &at);
        ASSERT_NE(nullptr, w);
        per_get.emplace_back(w, w + (41 - first));
    }
    ASSERT_EQ(0, col.decode_all(41));
    ASSERT_NE(nullptr, col.decoded);
    for (int first = 0, i = 0; first < 41; first += 5, ++i) {
        const VBit* w = col.get(41 - first, first, &at);
        ASSERT_EQ(col.decoded + first, w) << "served in place";
        EXPECT_EQ(per_get[(size_t)i], std::vector<VBit>(w, w + (41 - first)));
        expect_window(w, m, first, 41 - first);
    }
    EXPECT_EQ(-1, col.decode_all(5000));
    EXPECT_EQ(nullptr, col.decoded);
    expect_window(col.get(10, 31, &at), m, 31, 10);
    TeraModule plain;
    fill_column(plain, m);
    EXPECT_EQ(0, plain.decode_all(41));
    EXPECT_EQ(nullptr, plain.decoded);
    plain.clean();
    col.clean();
    EXPECT_EQ(nullptr, col.decoded);
}

TEST(TeraModuleColumn, DamagedStreamsStopWithoutReadingPastThem) {
    std::mt19937_64 rng(47);
    BoolMatrix m = random_matrix(rng, 16, 3);
    TeraModule col;
    fill_column(col, m);
    compress(col, TeraModule::STANDARD_SPARSE);
    ZodAttach at;
    std::vector<Bit> out(64);
    // Cut stream: the words cannot all be decoded.
    int full = col.streamLen;
    col.streamLen = full / 2;
    EXPECT_EQ(-1, col.decompress(out.data(), 32));
    EXPECT_EQ(nullptr, col.get(16, 0, &at));
    col.streamLen = full;
    // Escapes beyond the literal words.
    int literals = col.numWords;
    col.numWords = 0;
    if (literals > 0) {
        EXPECT_EQ(-1, col.decompress(out.data(), 32));
    }
    col.numWords = literals;
    EXPECT_EQ(32, col.decompress(out.data(), 32));
    col.compType = 9;
    EXPECT_EQ(-1, col.decompress(out.data(), 32));
    col.compType = 0;
    col.clean();
}

// ------------------------------------------------------------ saved block

std::vector<uint64_t> save_columns(std::vector<TeraModule>& cols) {
    ZodFile count;
    count.scan();
    count.put_int(7);  // something before, so alignment matters
    for (auto& c : cols)
        c.save(&count);
    Huge size = count.get_pos();
    std::vector<uint64_t> buf((size + 7) / 8 + 1, 0);
    ZodFile out;
    out.init_write(reinterpret_cast<char*>(buf.data()), size);
    out.put_int(7);
    for (auto& c : cols)
        c.save(&out);
    EXPECT_EQ(size, out.get_pos());
    buf.resize((size + 7) / 8);
    buf.push_back((uint64_t)size);  // the size, for the reader
    return buf;
}

TEST(TeraModuleFile, SaveReadRoundTripMappedAndStream) {
    std::mt19937_64 rng(53);
    std::vector<BoolMatrix> mats;
    std::vector<TeraModule> cols(4);
    for (int i = 0; i < 4; i++) {
        mats.push_back(random_matrix(rng, 11, 4));
        fill_column(cols[i], mats[i]);
    }
    compress(cols[1], TeraModule::FILTER_MEDIUM);
    cols[2].clean();
    cols[2].numWords = 0;  // an empty column
    std::vector<uint64_t> buf = save_columns(cols);
    Huge size = (Huge)buf.back();
    buf.pop_back();
    std::string path = zod_test::temp_path("tera_module_test.bin");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(buf.data(), 1, size, f);
    fclose(f);
    for (int mode = 0; mode < 2; mode++) {
        ZodFile in;
        if (mode == 0)
            ASSERT_EQ(0, in.init_read(reinterpret_cast<char*>(buf.data()), size));
        else
            ASSERT_EQ(0, in.prep(path.c_str(), nullptr));
        EXPECT_EQ(7, in.get_int());
        std::vector<TeraModule> back(4);
        for (auto& c : back)
            ASSERT_EQ(0, c.read(&in));
        EXPECT_TRUE(in.is_fully_read());
        ZodAttach at;
        for (int i : {0, 1, 3}) {
            EXPECT_EQ(cols[i].streamLen, back[i].streamLen);
            EXPECT_EQ(cols[i].compType, back[i].compType);
            expect_window(back[i].get(11, 0, &at), mats[i], 0, 11);
        }
        EXPECT_EQ(nullptr, back[2].get(1, 0, &at));
        if (mode == 1)
            for (auto& c : back)
                c.clean();
    }
    for (auto& c : cols)
        c.clean();
    std::remove(path.c_str());
}

TEST(TeraModuleFile, ForeignHeadersAreRefused) {
    struct Case {
        int stream_len, num_words, density, type;
    };
    const Case cases[] = {
        {-1, 0, 0, -1},          // negative stream
        {0, -5, 0, -1},          // negative word count
        {0, 0, 0, 7},            // no such tree
        {8, 0, 0, -1},           // a stream without a tree
        {0, 1 << 28, 0, -1},     // words beyond the file
        {1 << 30, 0, 0, 2},      // stream beyond the file
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> buf(8, 0);
        int* ints = reinterpret_cast<int*>(buf.data());
        ints[0] = c.stream_len;
        ints[1] = c.num_words;
        ints[2] = c.density;
        ints[3] = c.type;
        ZodFile in;
        in.init_read(reinterpret_cast<char*>(buf.data()), 64);
        TeraModule col;
        EXPECT_EQ(-1, col.read(&in)) << c.stream_len << " " << c.num_words << " " << c.type;
        EXPECT_EQ(nullptr, col.fullWords);
        EXPECT_EQ(nullptr, col.bitStream);
    }
}

// ------------------------------------------------------------ query planes

struct Columns {
    std::vector<TeraModule> mods{256};
    std::vector<BoolMatrix> mats{256};
    int words;
    Columns(std::mt19937_64& rng, int w, std::initializer_list<int> tokens) : words(w) {
        for (int t : tokens) {
            mats[t] = random_matrix(rng, w, 3);
            fill_column(mods[t], mats[t]);
        }
    }
    ~Columns() {
        for (auto& m : mods)
            m.clean();
    }
    // Plain plane of one token over words first .. first + len - 1.
    std::vector<VBit> plane(int t, int first, int len) const {
        std::vector<VBit> p(len, 0);
        if (t == TeraToken::WILDCARD) {
            p.assign(len, ~(VBit)0);
            return p;
        }
        if (t > TeraToken::WILDCARD || mats[t].empty())
            return p;
        for (int w = 0; w < len; w++)
            for (int b = 0; b < 64; b++)
                if (mats[t][first + w][b])
                    p[w] |= (VBit)1 << b;
        return p;
    }
};

std::vector<VBit> as_vec(const VBit* p, int len) { return std::vector<VBit>(p, p + len); }

TEST(TeraModuleCacheTest, PreparePlanesAgainstPlainComputation) {
    std::mt19937_64 rng(59);
    Columns cols(rng, 20, {'a', 'b', 'c'});
    const int first = 4, len = 12;
    // a, b, wildcard, set [a c], set with an absent token, separator, segment
    // mark, sequence wildcard, absent token, a again.
    const Token query[] = {'a', 'b', 250, 251, 'a', 'c', 252, 251, 'x', 'b', 252, 253, 254, 255,
                           'z', 'a', 0};
    const int num_pos = 11;
    TeraModuleCache cache(len);
    VBit** planes = cache.prepare(cols.mods.data(), query, num_pos, first);
    ASSERT_NE(nullptr, planes);
    auto orv = [](std::vector<VBit> x, const std::vector<VBit>& y) {
        for (size_t i = 0; i < x.size(); i++)
            x[i] |= y[i];
        return x;
    };
    std::vector<std::vector<VBit>> expect = {
        cols.plane('a', first, len), cols.plane('b', first, len), cols.plane(250, first, len),
        orv(cols.plane('a', first, len), cols.plane('c', first, len)), cols.plane('b', first, len),
        cols.plane(253, first, len), cols.plane(254, first, len), cols.plane(255, first, len),
        cols.plane('z', first, len), cols.plane('a', first, len),
    };
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_EQ(expect[i], as_vec(planes[i], len)) << "position " << i;
    EXPECT_EQ(planes[0], planes[9]);  // one window per token
    EXPECT_EQ(planes[4], planes[1]);  // a one-member set reuses the plane
    EXPECT_EQ(cache.tokenCache[TeraModuleCache::EMPTY], planes[5]);
    EXPECT_EQ(cache.tokenCache[TeraModuleCache::FULL], planes[2]);
    // Positions past the text (a set left open swallows them) match nothing.
    EXPECT_EQ(cache.tokenCache[TeraModuleCache::EMPTY], planes[10]);
}

TEST(TeraModuleCacheTest, SetOfOneTokenIsItsColumnAndEmptySetIsEmpty) {
    std::mt19937_64 rng(61);
    Columns cols(rng, 6, {'a'});
    TeraModuleCache cache(6);
    const Token one[] = {251, 'a', 'b', 252, 0};
    VBit** p = cache.prepare(cols.mods.data(), one, 1, 0);
    EXPECT_EQ(cols.mods['a'].get(6, 0, &cache), p[0]);
    const Token none[] = {251, 252, 0};
    p = cache.prepare(cols.mods.data(), none, 1, 0);
    EXPECT_EQ(cache.tokenCache[TeraModuleCache::EMPTY], p[0]);
}

TEST(TeraModuleCacheTest, PrepareHalfUsesHalfColumns) {
    std::mt19937_64 rng(67);
    Columns cols(rng, 8, {'a', 'b', 'c'});
    Columns sim(rng, 8, {'a'});
    std::vector<TeraModule*> half(256, nullptr);
    half['a'] = &sim.mods['a'];
    TeraModuleCache cache(8);
    const Token query[] = {'a', 'b', 251, 'a', 'c', 252, 0};
    VBit** h = nullptr;
    VBit** p = cache.prepare_half(cols.mods.data(), query, 3, 0, half.data(), &h);
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(sim.plane('a', 0, 8), as_vec(h[0], 8));
    EXPECT_EQ(p[1], h[1]);
    std::vector<VBit> set = sim.plane('a', 0, 8), c = cols.plane('c', 0, 8);
    for (int i = 0; i < 8; i++)
        set[i] |= c[i];
    EXPECT_EQ(set, as_vec(h[2], 8));
    EXPECT_NE(nullptr, cache.prepare_half(cols.mods.data(), query, 3, 0, nullptr, &h));
}

TEST(TeraModuleCacheTest, SegmentControlLists) {
    std::mt19937_64 rng(71);
    Columns cols(rng, 4, {'a', 'b', 'c'});
    struct Case {
        std::vector<Token> query;
        int max_control;
        std::vector<int> control;  // empty: the query is refused
    };
    const Token S = 254, W = 255;
    const std::vector<Case> cases = {
        {{'a', 'b', 'c'}, 4, {3, 0}},
        {{'a', 'b', 'c', 'a', 'b'}, 2, {2, 2, 1, 0}},
        {{'a', 'b', S, 'b', 'c', 'a'}, 4, {1, -2, 1, 0}},
        {{'a', S, 'b', 'c'}, 4, {-2, 0}},
        {{'a', W, 'b'}, 4, {1, -1, 1, 0}},
        {{W, 'a'}, 4, {-1, 1, 0}},
        {{S, 'a', 'b'}, 4, {}},           // nothing before the mark
        {{'a', S, 'b'}, 4, {}},           // one position after it
        {{'a', S, 'b', W, 'c'}, 4, {}},   // a sequence wildcard inside it
    };
    for (const Case& c : cases) {
        std::vector<Token> q = c.query;
        q.push_back(0);
        TeraModuleCache cache(4);
        std::vector<int> control(q.size() + 2, 99);
        VBit** planes = cache.segments(cols.mods.data(), q.data(), 0, control.data(), c.max_control);
        if (c.control.empty()) {
            EXPECT_EQ(nullptr, planes);
            continue;
        }
        ASSERT_NE(nullptr, planes);
        std::vector<int> got(control.begin(), control.begin() + c.control.size());
        EXPECT_EQ(c.control, got);
        int slot = 0;
        for (Token t : c.query) {
            if (t != S && t != W) {
                EXPECT_EQ(cols.plane(t, 0, 4), as_vec(planes[slot++], 4));
            }
        }
    }
}

TEST(TeraModuleCacheTest, WildcardRunsAndAnchors) {
    std::mt19937_64 rng(73);
    Columns cols(rng, 10, {'a', 'b', 'c'});
    const int len = 10;
    std::vector<VBit> marker(len + 1, 0);
    marker[0] = marker[4] = marker[len] = ~(VBit)0;
    // base AND (plane of t, or the marker for t < 0, read from word off on),
    // over len - off words (len - off + 1 for the marker's end anchor).
    auto shifted_and = [&](std::vector<VBit> base, int t, int off) {
        std::vector<VBit> p = t < 0 ? marker : cols.plane(t, 0, len);
        std::vector<VBit> out(t < 0 ? len - off + 1 : len - off);
        for (int w = 0; w < len - off; w++)
            out[w] = base[w] & p[off + w];
        return out;
    };
    {
        // No star: both ends anchored, one run.
        const Token q[] = {'a', 'b', 0};
        TeraModuleCache cache(len);
        int nmod = -1, lump = -1;
        VBit** runs = cache.wildcard(cols.mods.data(), marker.data(), q, 0, &nmod, &lump);
        ASSERT_NE(nullptr, runs);
        EXPECT_EQ(1, nmod);
        EXPECT_EQ(1, lump);
        std::vector<VBit> e = shifted_and(marker, 'a', 0);
        e = shifted_and(e, 'b', 1);
        e = shifted_and(e, -1, 2);
        EXPECT_EQ(e, as_vec(runs[0], len - 1));
    }
    {
        // Stars at both ends: no anchor, runs are the shifted position planes.
        const Token q[] = {255, 'a', 'b', 255, 'c', 255, 0};
        TeraModuleCache cache(len);
        int nmod = -1, lump = -1;
        VBit** runs = cache.wildcard(cols.mods.data(), marker.data(), q, 0, &nmod, &lump);
        ASSERT_NE(nullptr, runs);
        EXPECT_EQ(2, nmod);
        EXPECT_EQ(1, lump);
        std::vector<VBit> a = cols.plane('a', 0, len);
        EXPECT_EQ(shifted_and(a, 'b', 1), as_vec(runs[0], len - 1));
        std::vector<VBit> c = cols.plane('c', 0, len);
        EXPECT_EQ(std::vector<VBit>(c.begin() + 1, c.end()), as_vec(runs[1], len - 1));
    }
    const Token bad[] = {251, 'a', 0};
    TeraModuleCache cache(len);
    int nmod, lump;
    EXPECT_EQ(nullptr, cache.wildcard(cols.mods.data(), marker.data(), bad, 0, &nmod, &lump));
}

// Seeds of fuzz/edit_module: runs of saved columns (plain, coded by several
// trees, empty). With ZANDREL_WRITE_SEEDS naming a directory they are
// written to <dir>/edit_module/seed-<n>.
TEST(TeraModuleSeeds, WrittenColumnsReadBack) {
    std::mt19937_64 rng(79);
    std::vector<std::string> seeds;
    for (int kind = 0; kind < 4; kind++) {
        std::vector<TeraModule> cols(3);
        for (int i = 0; i < 3; i++) {
            fill_column(cols[i], random_matrix(rng, 6 + 5 * i, kind == 0 ? 3 : 20));
            if (kind > 0 && i == 1)
                compress(cols[i], kind);
        }
        if (kind == 3) {
            cols[2].clean();
            cols[2].numWords = 0;
        }
        ZodFile count;
        count.scan();
        for (auto& c : cols)
            c.save(&count);
        std::string bytes((size_t)count.get_pos(), '\0');
        ZodFile out;
        out.init_write(bytes.data(), count.get_pos());
        for (auto& c : cols)
            c.save(&out);
        std::vector<uint64_t> aligned(bytes.size() / 8 + 1);
        std::memcpy(aligned.data(), bytes.data(), bytes.size());
        ZodFile in;
        in.init_read(reinterpret_cast<char*>(aligned.data()), (VInt)bytes.size());
        for (int i = 0; i < 3; i++) {
            TeraModule back;
            ASSERT_EQ(0, back.read(&in));
            EXPECT_EQ(cols[i].streamLen, back.streamLen);
            EXPECT_EQ(cols[i].numWords, back.numWords);
        }
        EXPECT_TRUE(in.is_fully_read());
        seeds.push_back(bytes);
        for (auto& c : cols)
            c.clean();
    }
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string target = std::string(root) + "/edit_module";
    mkdir(root, 0777);
    mkdir(target.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i)
        zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
