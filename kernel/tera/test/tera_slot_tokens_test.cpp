// Slot token placements against the token strings they come from: a block
// placed from them holds the planes that its strings placed one by one
// hold, for every block size and base, fill, length and direction, in plain
// and compressed tables; a chunk with an unclosed set is left to the
// strings.
#include "kernel/tera/tera_slot_tokens.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_edit_reeval.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_table_strings.h"

namespace {

constexpr char kAltStart = char(TeraToken::ALT_START);
constexpr char kAltStop = char(TeraToken::ALT_STOP);

// Token strings of up to 12 positions over tokens 1-8, with wildcards,
// word separators and sets; neighbours share a prefix, as clustered slots
// do. Slot `broken` holds an unclosed set.
std::vector<std::string> slot_strings(size_t n, size_t broken) {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    std::string prev;
    for (size_t i = 0; i < n; ++i) {
        std::string s = rng() % 2 ? prev.substr(0, rng() % (prev.size() + 1)) : "";
        // A prefix ends before a set it would cut.
        const size_t open = s.rfind(kAltStart);
        if (open != std::string::npos && s.find(kAltStop, open) == std::string::npos)
            s.resize(open);
        const size_t len = rng() % 13;
        while (s.size() < len) {
            const unsigned r = rng() % 20;
            if (r == 0)
                s += char(TeraToken::WILDCARD);
            else if (r == 1)
                s += char(TeraToken::WORD_SEP);
            else if (r == 2)
                s += std::string(1, kAltStart) + char(1 + rng() % 8) + char(1 + rng() % 8) + kAltStop;
            else
                s += char(1 + rng() % 8);
        }
        if (i == broken)
            s += std::string(1, kAltStart) + char(3);
        out.push_back(s);
        prev = s;
    }
    return out;
}

// The query planes of tokens 1-8 after the block; every plane the query
// holds, word by word.
std::vector<VBit> planes(const EditReeval& r, int len) {
    std::vector<VBit> out;
    for (int t = 1; t <= 8; ++t)
        if (r.tokenCache[t] != nullptr)
            out.insert(out.end(), r.tokenCache[t], r.tokenCache[t] + len);
    return out;
}

class SlotTokens : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        strings = slot_strings(kSlots, kBroken);
        for (size_t i = 0; i < strings.size(); ++i)
            ASSERT_EQ(0, table.update(Large(i), strings[i].c_str(), VInt(strings[i].size())));
        if (GetParam()) {
            ASSERT_EQ(0, table.compress(3));
        }
    }

    static constexpr size_t kSlots = 300;
    static constexpr size_t kBroken = 203;
    std::vector<std::string> strings;
    TeraIndex table;
};

TEST_P(SlotTokens, BlocksPlaceAsTheirStrings) {
    // Three slots past the table: they hold nothing.
    const Large slots = Large(kSlots + 3);
    TeraSlotTokens tokens(&table, slots);
    ASSERT_EQ(tokens.num_chunks(), (slots + 7) / 8);
    // The query holds tokens 1, 3, 4 and 6 (one in a set); the others go
    // nowhere.
    const std::string q = {char(1), char(3), kAltStart, char(6), char(4), kAltStop, char(1)};
    const Token* query = reinterpret_cast<const Token*>(q.c_str());
    TeraTableStrings fetch(&table, TeraTableStrings::ALL_BLOCKS);
    int blocks = 0, left_to_strings = 0;
    for (int reverse = 0; reverse < 2; ++reverse)
        for (int block = 1; block <= 64; block *= 2)
            for (int len : {5, 12})
                for (int fill : {0, 64 - block, (64 - block) / 2 + 1})
                    for (Large base = 0; base < slots + Large(block); base += Large(block)) {
                        if (fill + block > 64)
                            continue;
                        EditReeval by_strings(edit_leven, 12, query, 4, reverse);
                        EditReeval by_tokens(edit_leven, 12, query, 4, reverse);
                        std::vector<const char*> lines(size_t(std::max(fill, block)), nullptr);
                        for (EditReeval* r : {&by_strings, &by_tokens}) {
                            ASSERT_EQ(0, r->clean(len));
                            ASSERT_EQ(0, r->add_token_block(reinterpret_cast<const Token* const*>(lines.data()), fill));
                        }
                        fetch.get(base, Large(block), lines.data());
                        const int own = by_strings.add_token_block(reinterpret_cast<const Token* const*>(lines.data()), block);
                        // The broken slot's chunk is not placed: its blocks take
                        // the strings, the one with the slot fails there.
                        const Large chunk = Large(kBroken / 8);
                        const bool placed = !(base / 8 <= chunk && chunk <= (base + Large(block) - 1) / 8);
                        EXPECT_EQ(placed, tokens.covers(base, Large(block))) << base << "+" << block;
                        if (!placed) {
                            EXPECT_EQ(base <= kBroken && kBroken < base + Large(block) ? -1 : 0, own);
                            ++left_to_strings;
                            continue;
                        }
                        ASSERT_EQ(0, own);
                        ASSERT_EQ(0, by_tokens.add_slot_tokens(tokens, base, block));
                        EXPECT_EQ(by_strings.currentFill, by_tokens.currentFill);
                        ASSERT_EQ(planes(by_strings, len), planes(by_tokens, len))
                            << "base " << base << " block " << block << " fill " << fill << " length " << len
                            << " reverse " << reverse;
                        ++blocks;
                    }
    EXPECT_GT(blocks, 1000);
    EXPECT_GT(left_to_strings, 0);
}

TEST_P(SlotTokens, FullBlocksAndEmptyTables) {
    TeraSlotTokens tokens(&table, Large(kSlots));
    const Token one[] = {1, 0};
    EditReeval r(edit_leven, 12, one, 1, 0);
    ASSERT_EQ(0, r.clean(12));
    ASSERT_EQ(0, r.add_slot_tokens(tokens, 0, 64));
    // A block that does not fit what the kernel holds is refused.
    EXPECT_EQ(-1, r.add_slot_tokens(tokens, 64, 1));
    EXPECT_EQ(64, r.currentFill);

    TeraSlotTokens none(nullptr, 20);
    EXPECT_EQ(3, none.num_chunks());
    EXPECT_EQ(0u, none.num_placements());
    EXPECT_TRUE(none.covers(0, 20));
    TeraSlotTokens zero(&table, 0);
    EXPECT_EQ(0, zero.num_chunks());
    EXPECT_TRUE(zero.covers(0, 8));
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, SlotTokens, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Compressed" : "Plain"; });

}  // namespace
