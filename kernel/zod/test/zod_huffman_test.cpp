// Huffman codes and bit streams: a known four-symbol code, codes against a
// reference of optimal cost, deep codes with sub-tables, raw bits forward and
// backward, saved trees in every load mode, truncated and corrupt images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using namespace zod_test;

typedef std::map<Bit, VInt> Freqs;

VInt make_tree(HuffmanTree* tree, const Freqs& freqs) {
    HuffmanStat stat;
    for (const auto& f : freqs)
        stat.insert(f.first, f.second);
    return tree->make(&stat);
}

// The least total code length of the frequencies (unique, whatever the ties).
VInt optimal_cost(const Freqs& freqs) {
    std::priority_queue<VInt, std::vector<VInt>, std::greater<VInt>> heap;
    for (const auto& f : freqs)
        heap.push(f.second);
    VInt cost = 0;
    while (heap.size() > 1) {
        VInt a = heap.top();
        heap.pop();
        VInt b = heap.top();
        heap.pop();
        cost += a + b;
        heap.push(a + b);
    }
    return cost;
}

// Encodes the symbols into a buffer with the slack a decoder may read.
std::vector<uint8_t> encode(HuffmanTree* tree, const std::vector<Bit>& symbols) {
    std::vector<uint8_t> buf(symbols.size() * 4 + 16);
    BitStream out(buf.data());
    for (Bit s : symbols)
        EXPECT_GE(out.put(tree, s), 0);
    buf.resize((size_t)out.end() + 8);
    return buf;
}

void expect_decodes(const HuffmanTree* tree, const std::vector<uint8_t>& buf, const std::vector<Bit>& symbols) {
    BitSource in(buf.data(), 0);
    for (size_t i = 0; i < symbols.size(); ++i)
        ASSERT_EQ(in.get(tree), symbols[i]) << "symbol " << i;
}

std::vector<Bit> draw(const Freqs& freqs, int n, std::mt19937& rng) {
    std::vector<Bit> keys;
    std::vector<double> weights;
    for (const auto& f : freqs) {
        keys.push_back(f.first);
        weights.push_back((double)f.second);
    }
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::vector<Bit> out;
    for (int i = 0; i < n; ++i)
        out.push_back(keys[pick(rng)]);
    return out;
}

// Fibonacci frequencies give a code tree of height n - 1.
Freqs fibonacci(int n) {
    Freqs freqs;
    VInt a = 1, b = 1;
    for (int i = 0; i < n; ++i) {
        freqs[(Bit)(1000 + i)] = a;
        VInt c = a + b;
        a = b;
        b = c;
    }
    return freqs;
}

// ---------------------------------------------------------------- a known code

TEST(HuffmanTree, FourSymbolCodeInAnyInsertOrder) {
    std::vector<std::pair<Bit, VInt>> items = {{65, 1}, {66, 1}, {67, 2}, {68, 4}};
    std::sort(items.begin(), items.end());
    do {
        HuffmanStat stat;
        for (const auto& it : items)
            stat.insert(it.first, it.second);
        EXPECT_EQ(stat.stat(), 4);
        HuffmanTree tree;
        EXPECT_EQ(tree.make(&stat), 14);
        EXPECT_EQ(stat.stat(), 0);  // the statistics were emptied
        EXPECT_EQ(tree.codeDepth, 3);
        EXPECT_EQ(tree.arraySize, 8);
        EXPECT_EQ(tree.numCodes, 4);
        EXPECT_EQ(tree.numInserts, 8);
        const struct {
            Bit symbol;
            int length;
            Bit code;
        } expected[] = {{65, 3, 0}, {66, 3, 4}, {67, 2, 2}, {68, 1, 1}};
        for (const auto& e : expected) {
            Bit code = 99;
            EXPECT_EQ(tree.search(e.symbol, &code), e.length) << e.symbol;
            EXPECT_EQ(code, e.code) << e.symbol;
            EXPECT_EQ(tree.length(e.symbol), e.length);
        }
        EXPECT_EQ(tree.length(69), -1);
    } while (std::next_permutation(items.begin(), items.end()));
}

TEST(HuffmanTree, ListingsAndTrace) {
    HuffmanTree tree;
    testing::internal::CaptureStdout();
    ZodTracer::set("HUFFMAN", 1);
    make_tree(&tree, {{65, 1}, {66, 1}, {67, 2}, {68, 4}});
    ZodTracer::set("HUFFMAN", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LEN=1\tNUM=1\nLEN=2\tNUM=1\nLEN=3\tNUM=2\n");

    CollectReporter rep;
    EXPECT_EQ(tree.write(&rep), 4);
    EXPECT_EQ(rep.texts, (std::vector<std::string>{"  1. PATTERN 00000041 <=> HUFFMAN 000\n",
                                                   "  2. PATTERN 00000044 <=> HUFFMAN X\n",
                                                   "  3. PATTERN 00000043 <=> HUFFMAN 0X\n",
                                                   "  4. PATTERN 00000042 <=> HUFFMAN 00X\n"}));
    rep.texts.clear();
    EXPECT_EQ(tree.print(&rep), 14);
    EXPECT_EQ(rep.texts, (std::vector<std::string>{
                             "CODES: INS=         8\tAVG=  1.75\tBITS=         14\tMBytes=  0.00\n",
                             "TREE: SIZE=         8\tCODES=      4\tMBytes=  0.00 MBytes\n"}));

    std::vector<std::string> visited;
    auto fn = [](Bit word, Bit code, int length, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->push_back(std::to_string(word) + ":" +
                                                               std::to_string(code) + "/" +
                                                               std::to_string(length));
        return 0;
    };
    EXPECT_EQ(tree.action(fn, &visited), 0);
    EXPECT_EQ(visited, (std::vector<std::string>{"65:0/3", "68:1/1", "67:2/2", "66:4/3"}));

    const uint8_t first_bytes[][2] = {{0x00, 0}, {0x01, 0}, {0x02, 0}, {0x04, 0}};
    const Bit first_symbols[] = {65, 68, 67, 66};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tree.first(first_bytes[i]), first_symbols[i]);
}

TEST(HuffmanTree, SingleEmptyAndIgnoredSymbols) {
    HuffmanTree one;
    EXPECT_EQ(make_tree(&one, {{7, 5}}), 0);
    EXPECT_EQ(one.arraySize, 1);
    EXPECT_EQ(one.codeDepth, 0);
    EXPECT_EQ(one.length(7), 0);
    uint8_t buf[4] = {0xAA, 0, 0, 0};
    BitStream out(buf);
    EXPECT_EQ(out.put(&one, 7), 0);
    EXPECT_EQ(out.end(), 0);
    BitSource in(buf, 0);
    EXPECT_EQ(in.get(&one), 7u);
    EXPECT_EQ(in.get(4), 0xAu);  // no bit was taken by the symbol
    EXPECT_EQ(in.end(), 1);

    HuffmanStat stat;
    stat.insert(3, 0);
    stat.insert(4, -2);
    EXPECT_EQ(stat.stat(), 0);
    HuffmanTree empty;
    EXPECT_EQ(empty.make(&stat), 0);
    EXPECT_EQ(empty.numCodes, 0);
    EXPECT_EQ(empty.arraySize, 1);
    EXPECT_EQ(empty.helpArray[0], 0);
    EXPECT_EQ(empty.infoArray[0], 0u);
    EXPECT_EQ(empty.length(0), -1);
    Bit code;
    EXPECT_EQ(empty.search(0, &code), -1);

    HuffmanTree unmade;
    EXPECT_EQ(unmade.length(0), -1);
    EXPECT_EQ(unmade.action([](Bit, Bit, int, void*) { return 0; }, nullptr), 0);
    EXPECT_EQ(unmade.write(nullptr), 0);
}

TEST(HuffmanTree, TooLongCodesAreRefused) {
    HuffmanTree tree;
    ZodTracer::set("VERBOSE_ERRORS", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(make_tree(&tree, fibonacci(34)), -1);  // height 33
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pattern too long\n");
    ZodTracer::set("VERBOSE_ERRORS", 0);
    EXPECT_EQ(tree.arraySize, 0);
    EXPECT_EQ(tree.helpArray, nullptr);
    EXPECT_GT(make_tree(&tree, fibonacci(32)), 0);  // height 31 still fits
}

TEST(HuffmanTree, DeepCodesUseSubTables) {
    std::mt19937 rng(5);
    for (int n : {10, 12, 20, 32}) {
        Freqs freqs = fibonacci(n);
        HuffmanTree tree;
        EXPECT_EQ(make_tree(&tree, freqs), optimal_cost(freqs));
        EXPECT_EQ(tree.codeDepth, 8);
        EXPECT_GT(tree.arraySize, 256);
        EXPECT_EQ(tree.length(1000), n - 1);
        std::vector<Bit> symbols = draw(freqs, 3000, rng);
        for (Bit s : {(Bit)1000, (Bit)1001})
            symbols.push_back(s);
        std::vector<uint8_t> buf = encode(&tree, symbols);
        expect_decodes(&tree, buf, symbols);
        // A code that starts a byte is found by `first`.
        for (const auto& f : freqs) {
            Bit code;
            int len = tree.search(f.first, &code);
            uint8_t bytes[8] = {};
            BitStream out(bytes);
            out.put(code, len);
            out.end();
            EXPECT_EQ(tree.first(bytes), f.first);
        }
    }
}

TEST(HuffmanTree, RandomCodesAreOptimalAndDecode) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 40; ++trial) {
        Freqs freqs;
        int n = 2 + (int)(rng() % 600);
        for (int i = 0; i < n; ++i) {
            Bit symbol = trial % 3 == 0 ? (Bit)rng() : (Bit)(rng() % 5000);  // top bit included
            VInt f = 1 + (VInt)(rng() % (trial % 2 ? 10 : 100000));
            freqs[symbol] += f;
        }
        HuffmanTree tree;
        VInt bits = make_tree(&tree, freqs);
        ASSERT_EQ(bits, optimal_cost(freqs));
        EXPECT_EQ(tree.numCodes, (int)freqs.size());
        VInt total = 0;
        double kraft = 0;
        for (const auto& f : freqs) {
            int len = tree.length(f.first);
            ASSERT_GT(len, 0);
            ASSERT_LE(len, 31);
            total += f.second * len;
            kraft += 1.0 / (double)(1ull << len);
        }
        EXPECT_EQ(total, bits);
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        std::vector<Bit> symbols = draw(freqs, 2000, rng);
        expect_decodes(&tree, encode(&tree, symbols), symbols);
    }
}

TEST(HuffmanTree, RandomSymbolsFollowCodeLengths) {
    HuffmanTree tree;
    make_tree(&tree, {{65, 1}, {66, 1}, {67, 2}, {68, 4}});
    srand(12345);
    std::map<Bit, int> seen;
    BitSource src;
    const int draws = 80000;
    for (int i = 0; i < draws; ++i)
        ++seen[src.rnd(&tree)];
    EXPECT_NEAR(seen[68] / (double)draws, 0.5, 0.02);
    EXPECT_NEAR(seen[67] / (double)draws, 0.25, 0.02);
    EXPECT_NEAR(seen[65] / (double)draws, 0.125, 0.02);
    EXPECT_NEAR(seen[66] / (double)draws, 0.125, 0.02);

    HuffmanTree deep;
    Freqs freqs = fibonacci(14);
    make_tree(&deep, freqs);
    std::map<Bit, int> drawn;
    for (int i = 0; i < 20000; ++i)
        ++drawn[src.rnd(&deep)];
    for (const auto& d : drawn)
        EXPECT_TRUE(freqs.count(d.first));
}

// ---------------------------------------------------------------- bit streams

TEST(BitStream, ByteLayout) {
    uint8_t buf[16] = {};
    BitStream out(buf);
    EXPECT_EQ(out.put(0x04030201u, 32), 32);
    EXPECT_EQ(out.curPos, buf + 4);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(out.end(), 4);
    EXPECT_EQ(out.put(1, 1), 1);
    EXPECT_EQ(out.end(), 1);
    EXPECT_EQ(buf[4], 1);
    EXPECT_EQ(out.put(0xFFu, 3), 3);  // bits above n are dropped
    EXPECT_EQ(out.put(0, 5), 5);
    EXPECT_EQ(out.end(), 1);
    EXPECT_EQ(buf[5], 7);
    EXPECT_EQ(out.set(0x1F, 3), 0);
    EXPECT_EQ(out.end(), 1);
    EXPECT_EQ(buf[6], 7);
}

TEST(BitStream, RawBitsForwardAndBackward) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::pair<uint32_t, int>> items;
        for (int i = 0; i < 500; ++i) {
            int n = 1 + (int)(rng() % 32);
            uint32_t w = n == 32 ? (uint32_t)rng() : (uint32_t)rng() & ((1u << n) - 1);
            items.emplace_back(w, n);
        }
        std::vector<uint8_t> fwd(items.size() * 4 + 8);
        BitStream out(fwd.data());
        VInt bits = 0;
        for (const auto& it : items) {
            out.put(it.first, it.second);
            bits += it.second;
        }
        VInt len = out.end();
        EXPECT_EQ(len, (bits + 7) / 8);
        BitSource in(fwd.data(), 0);
        for (const auto& it : items)
            ASSERT_EQ(in.get(it.second), it.first);
        EXPECT_EQ(in.end(), len);

        std::vector<uint8_t> back(fwd.begin(), fwd.end());
        BitStream rout(back.data());
        for (const auto& it : items)
            rout.put(it.first, it.second);
        EXPECT_EQ(rout.rev(), len);
        BitSource rin(back.data() + len, 1);
        for (const auto& it : items)
            ASSERT_EQ(rin.get(it.second), it.first);
        EXPECT_EQ(rin.end(), len);
    }
}

TEST(BitStream, SegmentsAndConsumedBytes) {
    uint8_t buf[8] = {0x5A, 0xC3, 0, 0};
    BitSource in(buf, 0);
    EXPECT_EQ(in.get(3), 2u);
    EXPECT_EQ(in.end(), 1);
    EXPECT_EQ(in.curPos, nullptr);

    uint8_t seg[8] = {};
    BitStream out(seg);
    out.put(0xABCD, 16);
    EXPECT_EQ(out.end(), 2);
    out.put(0x12, 8);
    EXPECT_EQ(out.rev(), 1);
    EXPECT_EQ(seg[0], 0xCD);
    EXPECT_EQ(seg[2], 0x12);
    BitSource copy;
    copy.init(in);
    EXPECT_EQ(copy.bitPos, 0);
}

TEST(BitStream, CodesBackward) {
    std::mt19937 rng(8);
    Freqs freqs = fibonacci(16);
    HuffmanTree tree;
    make_tree(&tree, freqs);
    std::vector<Bit> symbols = draw(freqs, 500, rng);
    std::vector<uint8_t> buf(symbols.size() * 4 + 16);
    BitStream out(buf.data() + 8);  // room before the data for the backward refill
    for (Bit s : symbols)
        out.put(&tree, s);
    VInt len = out.rev();
    BitSource in(buf.data() + 8 + len, 1);
    for (size_t i = 0; i < symbols.size(); ++i)
        ASSERT_EQ(in.get(&tree), symbols[i]) << i;
    EXPECT_EQ(out.put(&tree, 12345), -1);
}

// ---------------------------------------------------------------- saved trees

TEST(HuffmanTree, SavedTreeRoundTripsInEveryMode) {
    std::string path = temp_path("tree");
    std::mt19937 rng(21);
    for (const Freqs& freqs : {Freqs{{65, 1}, {66, 1}, {67, 2}, {68, 4}}, fibonacci(20), Freqs{{9, 3}}, Freqs{}}) {
        HuffmanTree tree;
        make_tree(&tree, freqs);
        std::string bytes = save_image(path, [&](ZodFile* f) { tree.save(f); });
        // Magic and five ints (24 bytes with the vint), then the two arrays.
        EXPECT_EQ(bytes.size(), 32u + ((size_t)tree.arraySize + 7) / 8 * 8 + (size_t)tree.arraySize * 4);
        std::vector<Bit> symbols = freqs.empty() ? std::vector<Bit>{} : draw(freqs, 500, rng);
        std::vector<uint8_t> buf = encode(&tree, symbols);
        for (Mode mode : kModes) {
            Loaded in(mode, path, bytes);
            ASSERT_TRUE(in.ok);
            HuffmanTree back;
            ASSERT_EQ(back.read(&in.file), 0) << mode_name(mode);
            EXPECT_TRUE(in.file.is_fully_read());
            EXPECT_EQ(back.fileMapped, mode == STREAM ? 0 : 1);
            if (mode != STREAM) {
                EXPECT_TRUE(in.inside(back.helpArray));
                EXPECT_TRUE(in.inside(back.infoArray));
            }
            EXPECT_EQ(back.numBits, tree.numBits);
            EXPECT_EQ(back.numCodes, tree.numCodes);
            EXPECT_EQ(back.numInserts, tree.numInserts);
            expect_decodes(&back, buf, symbols);
            for (const auto& f : freqs)
                EXPECT_EQ(back.length(f.first), tree.length(f.first));
        }
    }
    unlink(path.c_str());
}

TEST(HuffmanTree, ForeignMagicIsRefused) {
    ZodFile f;
    std::vector<uint64_t> buf(4, 0);
    int other = 35;  // the code of "A"
    memcpy(buf.data(), &other, 4);
    f.init_read(reinterpret_cast<const char*>(buf.data()), 32);
    ScopedCollect collect;
    HuffmanTree tree;
    EXPECT_EQ(tree.read(&f), -1);
    ASSERT_EQ(collect.collect.texts.size(), 1u);
    EXPECT_NE(collect.collect.texts[0].find("file->get_magic(\"THUFF\"), error code -1"), std::string::npos);
}

// The code count is stored beside the tables; a count that disagrees with
// them would leave every symbol without a code after a "clean" read.
TEST(HuffmanTree, CodeCountMustMatchTheTables) {
    std::string path = temp_path("tree_count");
    HuffmanTree tree;
    make_tree(&tree, Freqs{{65, 1}, {66, 1}, {67, 2}, {68, 4}});
    std::string bytes = save_image(path, [&](ZodFile* f) { tree.save(f); });
    const size_t at = 16;  // magic, depth, mask, size, then the code count
    int stored = 0;
    memcpy(&stored, bytes.data() + at, 4);
    ASSERT_EQ(stored, 4);
    for (int codes : {3, 5, 0}) {
        std::string bad = bytes;
        memcpy(&bad[at], &codes, 4);
        ScopedCollect collect;
        Loaded in(BUFFER, path, bad);
        HuffmanTree back;
        EXPECT_EQ(back.read(&in.file), -1) << codes;
        EXPECT_EQ(collect.collect.texts.size(), 1u) << codes;
        EXPECT_EQ(back.helpArray, nullptr);
    }
    unlink(path.c_str());
}

// A short code fills several table entries; a copy naming another symbol
// would decode a symbol that cannot be encoded again.
TEST(HuffmanTree, CopiesOfAShortCodeMustAgree) {
    std::string path = temp_path("tree_copies");
    HuffmanTree tree;
    make_tree(&tree, Freqs{{65, 1}, {66, 1}, {67, 2}, {68, 4}});
    ASSERT_EQ(tree.codeDepth, 3);
    std::string bytes = save_image(path, [&](ZodFile* f) { tree.save(f); });
    const size_t help_at = 32;
    const size_t info_at = help_at + ((size_t)tree.arraySize + 7) / 8 * 8;
    int copies = 0;
    for (int j = 0; j < tree.arraySize; ++j) {
        int help = (unsigned char)bytes[help_at + j];
        if (j < (1 << help))
            continue;  // the first entry of its code
        ++copies;
        std::string bad = bytes;
        uint32_t other = 66;
        memcpy(&bad[info_at + 4 * j], &other, 4);
        ScopedCollect collect;
        Loaded in(BUFFER, path, bad);
        HuffmanTree back;
        EXPECT_EQ(back.read(&in.file), -1) << "entry " << j;
        EXPECT_EQ(collect.collect.texts.size(), 1u) << "entry " << j;
    }
    EXPECT_EQ(copies, 4);  // three more entries of the 1-bit code, one of the 2-bit code
    unlink(path.c_str());
}

TEST(HuffmanTree, TruncatedAndCorruptImagesFailCleanly) {
    std::string path = temp_path("tree_bad");
    for (const Freqs& freqs : {Freqs{{65, 1}, {66, 1}, {67, 2}, {68, 4}}, fibonacci(11)}) {
        HuffmanTree tree;
        make_tree(&tree, freqs);
        std::string bytes = save_image(path, [&](ZodFile* f) { tree.save(f); });
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            for (Mode mode : kModes) {
                if (cut == 0 && mode != STREAM)
                    continue;
                // Files for the header cuts and a sample of the array cuts.
                if (mode != BUFFER && cut > 48 && cut % 97 != 0 && cut + 1 != bytes.size())
                    continue;
                ScopedCollect collect;
                Loaded in(mode, path, bytes.substr(0, cut));
                ASSERT_TRUE(in.ok);
                HuffmanTree back;
                EXPECT_EQ(back.read(&in.file), -1) << mode_name(mode) << " cut " << cut;
                EXPECT_EQ(collect.collect.texts.size(), 1u) << mode_name(mode) << " cut " << cut;
            }
        }
        // Corrupt bytes: a read either fails with one line, or gives tables
        // that decode any bytes within their buffer.
        std::mt19937 rng(4);
        std::vector<uint8_t> noise(4 * 300 + 16);
        for (uint8_t& b : noise)
            b = (uint8_t)rng();
        const unsigned char values[] = {0x00, 0x01, 0x07, 0x80, 0x88, 0xff};
        for (size_t at = 0; at < bytes.size(); ++at) {
            for (unsigned char v : values) {
                std::string bad = bytes;
                bad[at] = (char)v;
                ScopedCollect collect;
                Loaded in(BUFFER, path, bad);
                HuffmanTree back;
                if (back.read(&in.file) < 0) {
                    EXPECT_EQ(collect.collect.texts.size(), 1u) << "byte " << at;
                    continue;
                }
                BitSource src(noise.data(), 0);
                for (int i = 0; i < 300; ++i)
                    src.get(&back);
                for (int i = 0; i < 50; ++i)
                    src.rnd(&back);
                back.first(noise.data());
                back.length(65);
                back.write(nullptr);
            }
        }
    }
    unlink(path.c_str());
}

}  // namespace
