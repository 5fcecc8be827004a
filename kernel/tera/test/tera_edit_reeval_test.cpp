// Re-evaluation blocks with the Levenshtein kernel against a plain
// dynamic-programming reference: entries placed from token strings, texts
// and bit columns, forward and reversed, and the spans of a split query.
#include "kernel/tera/tera_edit_reeval.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

namespace {

using edit_kernel_test::Query;
using edit_kernel_test::Word;

// "?" a single wildcard, "[xy]" a set: the token string of a query text.
std::vector<Token> tokens_of(const std::string& s) {
    std::vector<Token> t;
    for (unsigned char c : s)
        t.push_back(c == '?' ? (Token)TeraToken::WILDCARD
                    : c == '[' ? (Token)TeraToken::ALT_START
                    : c == ']' ? (Token)TeraToken::ALT_STOP
                               : (Token)c);
    t.push_back(0);
    return t;
}

std::vector<Token> tokens_of(const Word& w) {
    std::vector<Token> t(w.begin(), w.end());
    t.push_back(0);
    return t;
}

int expected_count(const Query& q, const Word& e) {
    int m = (int)q.size(), n = (int)e.size();
    return std::max(m, n) - edit_kernel_test::ref_table(q, e, false)[m][n];
}

long counter(const TeraProc& p, int sect, int e) {
    long v = 0;
    for (int k = 0; k < p.numCount; k++)
        if ((p.countArray[k][sect] >> e) & 1)
            v += 1L << k;
    return v;
}

enum class Source { TOKENS, STRINGS, COLUMNS };

// Runs the entries (grouped by length, 64 a block) through the kernel and
// checks every count against the reference.
void check_blocks(const std::string& qtext, const std::vector<Word>& entries, Source src,
                  int reverse) {
    const Query q = edit_kernel_test::query(qtext);
    const std::vector<Token> qt = tokens_of(qtext);
    const int qlen = (int)q.size();
    std::map<int, std::vector<Word>> by_len;
    int len_max = 1;
    for (const Word& e : entries)
        if (!e.empty()) {
            by_len[(int)e.size()].push_back(e);
            len_max = std::max(len_max, (int)e.size());
        }
    EditReeval reeval(edit_leven, len_max, qt.data(), qlen, reverse);
    TeraProc proc(TeraProc::count_levels(std::max(qlen, len_max), 0), 64 * (int)entries.size() + 64);
    proc.set(-1);
    int sect = 0;
    for (auto& [len, list] : by_len) {
        for (size_t b = 0; b < list.size(); b += 64) {
            const int n = (int)std::min<size_t>(64, list.size() - b);
            ASSERT_EQ(0, reeval.clean(len));
            std::vector<Token> order(n);  // block bit -> entry index within the block
            if (src == Source::COLUMNS) {
                // A section of the block's entries as bit columns; taken in two
                // pieces, upper half first, so bits move down and up.
                std::vector<TeraModule> mods(256);
                for (int e = 0; e < n; e++)
                    for (int p = 0; p < len; p++) {
                        TeraModule& m = mods[list[b + e][p]];
                        m.init(len);
                        m.set_full(p, (VBit)1 << e);
                    }
                int half = n / 2;
                ASSERT_EQ(0, reeval.add_block(mods.data(), 0, half, n - half));
                ASSERT_EQ(0, reeval.add_block(mods.data(), 0, 0, half));
                for (int i = 0; i < n; i++)
                    order[i] = (Token)(i < n - half ? half + i : i - (n - half));
                for (auto& m : mods)
                    m.clean();
            } else {
                std::vector<std::vector<Token>> store;
                std::vector<const Token*> strs;
                std::vector<std::string> texts;
                std::vector<const char*> cstrs;
                for (int e = 0; e < n; e++) {
                    store.push_back(tokens_of(list[b + e]));
                    texts.emplace_back(list[b + e].begin(), list[b + e].end());
                    order[e] = (Token)e;
                }
                for (int e = 0; e < n; e++) {
                    strs.push_back(store[e].data());
                    cstrs.push_back(texts[e].c_str());
                }
                if (src == Source::TOKENS)
                    ASSERT_EQ(0, reeval.add_token_block(strs.data(), n));
                else
                    ASSERT_EQ(0, reeval.add_string_block(TeraMap::get_ident_map(), cstrs.data(), n));
            }
            ASSERT_EQ(n, reeval.currentFill);
            ASSERT_EQ(1, reeval.finish_section());
            ASSERT_EQ(0, reeval.process(0, len, qlen, &proc, sect));
            for (int i = 0; i < n; i++) {
                const Word& e = list[b + order[i]];
                ASSERT_EQ(expected_count(q, e), counter(proc, sect, i))
                    << "query " << qtext << " entry " << std::string(e.begin(), e.end());
            }
            sect++;
        }
    }
}

std::vector<Word> small_alphabet_words(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Word> out;
    for (int i = 0; i < count; i++)
        out.push_back(edit_kernel_test::random_word(rng, 1 + (int)(rng() % 9), 3));
    return out;
}

TEST(EditReevalBlocks, TokenBlocksAgainstDynamicProgramming) {
    std::vector<Word> words = small_alphabet_words(1, 400);
    for (const char* q : {"ab", "abcabc", "aaab", "cabbacab", "abcabcabcab"})
        for (int reverse : {0, 1})
            check_blocks(q, words, Source::TOKENS, reverse);
}

TEST(EditReevalBlocks, StringAndColumnBlocks) {
    std::vector<Word> words = small_alphabet_words(2, 300);
    for (const char* q : {"abca", "bcbcbcb"}) {
        check_blocks(q, words, Source::STRINGS, 0);
        check_blocks(q, words, Source::COLUMNS, 0);
        check_blocks(q, words, Source::COLUMNS, 1);
    }
}

TEST(EditReevalBlocks, SetsWildcardsAndSeparators) {
    std::vector<Word> words = small_alphabet_words(3, 200);
    // A repeated token shares one plane; sets match any member; '?' every
    // token; the separator and sequence marks none.
    for (const char* q : {"a[bc]a", "?bc", "ab?", "[ab][bc]?a", "a\xfd" "b", "ab\xff"})
        for (int reverse : {0, 1})
            check_blocks(q, words, Source::TOKENS, reverse);
    const std::vector<Token> qt = tokens_of("abab");
    EditReeval reeval(edit_leven, 4, qt.data(), 4, 0);
    EXPECT_EQ(reeval.posModule[0], reeval.posModule[2]);
    EXPECT_EQ(reeval.tokenCache[(Token)'a'], reeval.posModule[0]);
}

TEST(EditReevalBlocks, DictionaryWordsAgainstDynamicProgramming) {
    const std::vector<Word>& dict = edit_kernel_test::dictionary(97);
    if (dict.empty())
        GTEST_SKIP() << "no word list installed";
    std::vector<Word> words(dict.begin(), dict.begin() + std::min<size_t>(dict.size(), 800));
    for (size_t i : {5u, 100u, 400u})
        if (i < words.size())
            check_blocks(std::string(words[i].begin(), words[i].end()), words, Source::TOKENS, 0);
}

TEST(EditReevalBlocks, ReverseLayoutAndBlockStates) {
    const std::vector<Token> qt = tokens_of("abc");
    EditReeval reeval(edit_leven, 5, qt.data(), 3, 1);
    EXPECT_EQ(reeval.tokenCache[(Token)'a'], reeval.posModule[2]);
    EXPECT_EQ(reeval.tokenCache[(Token)'c'], reeval.posModule[0]);
    ASSERT_NE(nullptr, reeval.posModule[3]);
    EXPECT_EQ(0u, reeval.posModule[3][0]);
    ASSERT_EQ(0, reeval.clean(4));
    EXPECT_EQ(0, reeval.finish_section());  // nothing placed yet
    const std::vector<Token> e = tokens_of("axxx");
    const Token* strs[] = {e.data()};
    ASSERT_EQ(0, reeval.add_token_block(strs, 1));
    EXPECT_EQ(1u, reeval.tokenCache[(Token)'a'][3]);  // entry position 0 in the last word
    const Token broken[] = {'a', TeraToken::ALT_START, 'b', 0};
    const Token* bad[] = {broken};
    EXPECT_EQ(-1, reeval.add_token_block(bad, 1));

    VBit plane[4] = {0, 0, 0, 0};
    VBit* planes[2] = {plane, plane};
    EditReeval ready(edit_leven, 4, planes, 2, 0);
    EXPECT_EQ(-1, ready.currentFill);
    EXPECT_EQ(-1, ready.clean(2));
    EXPECT_EQ(-1, ready.add_token_block(strs, 1));
    EXPECT_EQ(-1, ready.finish_section());
}

TEST(EditReevalHelpers, MapBlockResult) {
    TeraResult result("q", 0, 100, -1, nullptr);
    result.add(200, (Large)5);    // block 1, slot 1 with filter_log 2
    result.add(100, (Large)8);    // block 2, slot 0
    const Large map[] = {1000, 2000, 3000};
    ASSERT_EQ(0, EditReeval::map_block_result(&result, map, 2));
    std::map<int, int> got;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            got[g->candValue] = c->entryNumber;
    EXPECT_EQ(2001, got[200]);
    EXPECT_EQ(3000, got[100]);
    TeraResult plain("q", 0, 100, -1, nullptr);
    plain.add(50, (Large)2);
    ASSERT_EQ(0, EditReeval::map_block_result(&plain, map, 0));
    EXPECT_EQ(3000, plain.candGroups->candList->entryNumber);
    EXPECT_EQ(0, EditReeval::map_block_result(nullptr, map, 0));
    EXPECT_EQ(0, EditReeval::map_block_result(&plain, nullptr, 0));
}

int leven_eval(int q, int m, int c) { return 255 * m / std::max(1, std::max(q, c)); }

TEST(EditReevalHelpers, EvalCorrAndMaxQuery) {
    // A longer query gets its surplus as matches, capped at the entry length.
    EXPECT_EQ(leven_eval(8, 5, 5), eval_corr(leven_eval, 8, 2, 5));
    EXPECT_EQ(leven_eval(3, 2, 5), eval_corr(leven_eval, 3, 2, 5));
    struct Case {
        int c, min_value, max_query, expect;
    };
    for (Case k : {Case{4, 255, 10, 4}, Case{4, 200, 10, 5}, Case{4, 100, 10, 10},
                   Case{4, 100, 6, 6}, Case{12, 0, 10, 12}}) {
        EXPECT_EQ(k.expect, get_max_query(leven_eval, k.c, k.min_value, k.max_query))
            << k.c << " " << k.min_value << " " << k.max_query;
    }
}

TEST(EditReevalScan, SpansOfASplitQueryAgainstDynamicProgramming) {
    TeraSplitResult split("ab cab bca", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_GT(split.logLen, 0);
    ASSERT_GE(split.numNodes, 3);
    std::vector<int> pos_tok(split.logLen);
    for (int k = 0; k < split.logLen; k++)
        pos_tok[k] = split.tokPos[k][0];
    std::vector<Word> words = small_alphabet_words(9, 150);
    const int len_max = 9;
    for (int to = 1; to < split.numNodes; to++) {
        const int to_pos = split.nodePos[to].tokIn;
        const int max_len = std::max(2, to_pos);
        std::map<int, std::vector<Word>> by_len;
        for (const Word& w : words)
            by_len[(int)w.size()].push_back(w);
        EditReeval reeval(edit_distance, len_max, split.tokStr, split.logLen, 1);
        for (auto& [len, list] : by_len) {
            const int n = (int)std::min<size_t>(64, list.size());
            std::vector<TeraProc*> procs;
            for (int i = 0; i < split.numNodes; i++) {
                procs.push_back(new TeraProc(7, 64));
                procs.back()->set(0);
            }
            reeval.clean(len);
            std::vector<std::vector<Token>> store;
            std::vector<const Token*> strs;
            for (int e = 0; e < n; e++)
                store.push_back(tokens_of(list[e]));
            for (auto& s : store)
                strs.push_back(s.data());
            ASSERT_EQ(0, reeval.add_token_block(strs.data(), n));
            ASSERT_EQ(1, reeval.finish_section());
            ASSERT_EQ(0, reeval.process_scan(&split, procs.data(), 0, to, len, max_len));
            for (int from = to - 1; from >= 0; from--) {
                const int from_pos = split.nodePos[from].tokOut;
                if (from < to - 1 && to_pos - from_pos > max_len)
                    break;
                Query q;
                for (int k = from_pos; k < to_pos; k++)
                    q.push_back(edit_kernel_test::QPos{{pos_tok[k]}, false});
                for (int e = 0; e < n; e++)
                    ASSERT_EQ(expected_count(q, list[e]), counter(*procs[from], 0, e))
                        << "span " << from << ".." << to << " entry "
                        << std::string(list[e].begin(), list[e].end());
            }
            for (TeraProc* p : procs)
                delete p;
        }
    }
}

TEST(EditReevalScan, MarkingPassAgainstDynamicProgramming) {
    TeraSplitResult split("abc bcab cc", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_GT(split.logLen, 0);
    const int m = split.logLen;
    // Start costs: the first half of every word's positions +1, the second -1.
    std::vector<VBit> fcp(m, 0), fcm(m, 0);
    for (int k = 0; k + 1 < split.numNodes; k++)
        for (int i = split.nodePos[k].tokOut, j = split.nodePos[k + 1].tokIn - 1; i < j; i++, j--) {
            fcp[i] = ~(VBit)0;
            fcm[j] = ~(VBit)0;
        }
    std::vector<int> left(m + 1, 0);
    for (int i = 1; i <= m; i++)
        left[i] = left[i - 1] + (fcp[i - 1] ? 1 : 0) - (fcm[i - 1] ? 1 : 0);
    Query q;
    for (int k = 0; k < m; k++)
        q.push_back(edit_kernel_test::QPos{{split.tokPos[k][0]}, false});
    std::vector<Word> words = small_alphabet_words(12, 300);
    for (int min_value : {120, 180, 230}) {
        for (int len = 1; len <= 6; len++) {
            std::vector<Word> list;
            for (const Word& w : words)
                if ((int)w.size() == len && list.size() < 64)
                    list.push_back(w);
            if (list.empty())
                continue;
            EditReeval reeval(edit_scan, len, split.tokStr, m, 0);
            TeraProc mini(7);
            reeval.clean(len);
            std::vector<std::vector<Token>> store;
            std::vector<const Token*> strs;
            for (const Word& w : list)
                store.push_back(tokens_of(w));
            for (auto& s : store)
                strs.push_back(s.data());
            ASSERT_EQ(0, reeval.add_token_block(strs.data(), (int)list.size()));
            reeval.finish_section();
            std::vector<VBit> marks(split.numNodes, 0);
            std::vector<VBit*> pmarks;
            for (VBit& w : marks)
                pmarks.push_back(&w);
            ASSERT_EQ(0, reeval.process_mark(&split, leven_eval, min_value, 0, len, &mini, 0,
                                             pmarks.data(), fcp.data(), fcm.data()));
            const int max_q = get_max_query(leven_eval, len, min_value, m);
            for (size_t e = 0; e < list.size(); e++) {
                auto d = edit_kernel_test::ref_table(q, list[e], false, left);
                long c = 0;
                for (int p = 0; p + 1 < split.numNodes; p++) {
                    int start = split.nodePos[p].tokOut, end = split.nodePos[p + 1].tokIn;
                    // Matches gained (distance lost) over the part, clamped at 0.
                    c = std::max(0L, c - (d[end][len] - d[start][len]));
                    int min_hits = -1;
                    for (int from = p; from >= 0; from--) {
                        int ql = end - split.nodePos[from].tokOut;
                        if (ql > max_q)
                            break;
                        if (TeraEval::can_satisfy(leven_eval, ql, len, min_value)) {
                            int h = TeraEval::get_min_hits(leven_eval, ql, len, min_value);
                            // A model that reaches the threshold with no match needs none.
                            if (h == 1 && eval_corr(leven_eval, ql, 0, len) >= min_value)
                                h = 0;
                            min_hits = min_hits < 0 ? h : std::min(min_hits, h);
                        }
                    }
                    if (min_hits < 0)
                        continue;
                    ASSERT_EQ(c >= min_hits, (bool)((marks[p] >> e) & 1))
                        << "part " << p << " entry " << std::string(list[e].begin(), list[e].end())
                        << " min_value " << min_value;
                }
            }
        }
    }
}

}  // namespace
