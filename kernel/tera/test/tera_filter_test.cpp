#include "kernel/tera/tera_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit_segment.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_cluster.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"

namespace {

// A dictionary's aligned slot layout of token-string words (bytes as tokens)
// and its filter, built the way the dictionary build lays them out.
// A filter's saved image.
std::string image_of(const TeraFilter& f) {
    return zod_test::image_of([&](ZodFile* out) { EXPECT_EQ(f.save(out), 0); });
}

struct FilteredDict {
    int filterLog;
    int maxLength = 0;                // lengths 0 .. maxLength - 1
    std::vector<int> masterSum;       // slot length sums
    std::vector<std::string> store;   // words by slot
    std::vector<Token const*> slots;  // null for reserved and padding slots
    TeraFilter filter;

    FilteredDict(const std::vector<std::string>& words, int filter_log, int num_token, bool cluster)
        : filterLog(filter_log) {
        for (const auto& w : words) maxLength = std::max<int>(maxLength, static_cast<int>(w.size()));
        ++maxLength;
        std::vector<std::vector<std::string>> by_len(maxLength);
        for (const auto& w : words) by_len[w.size()].push_back(w);
        masterSum.assign(maxLength, 0);
        masterSum[0] = 64;  // the reserved slots
        for (int L = 1; L < maxLength; ++L)
            masterSum[L] = masterSum[L - 1] + (static_cast<int>(by_len[L].size()) + 63) / 64 * 64;
        store.assign(masterSum[maxLength - 1], std::string());
        slots.assign(masterSum[maxLength - 1], nullptr);
        for (int L = 1; L < maxLength; ++L)
            for (size_t i = 0; i < by_len[L].size(); ++i) store[masterSum[L - 1] + i] = by_len[L][i];
        for (size_t i = 0; i < store.size(); ++i)
            if (!store[i].empty()) slots[i] = reinterpret_cast<Token const*>(store[i].c_str());
        if (cluster) {
            for (int L = 1; L < maxLength; ++L) {
                int n = masterSum[L] - masterSum[L - 1];
                if (n > 0) {
                    EXPECT_EQ(tera_cluster(20, FULL_CLUSTER, slots.data() + masterSum[L - 1], n, filterLog, L,
                                           num_token, nullptr, ZodReporter::null()),
                              0);
                }
            }
        }
        std::vector<int> histo(maxLength, 0);
        int sum = 0;
        for (int L = 1; L < maxLength; ++L) {
            int blocks = (masterSum[L] - masterSum[L - 1] + (1 << filterLog) - 1) >> filterLog;
            histo[L] = (blocks + 63) / 64 * 64;
            sum += histo[L];
        }
        EXPECT_EQ(filter.build(histo.data(), slots.data(), sum, filterLog, masterSum.data(), maxLength, num_token),
                  sum);
    }

    int filter_entry(int slot, int L) const {
        return filter.lengthSum[L - 1] + ((slot - masterSum[L - 1]) >> filterLog);
    }
    static bool marked(const VBit* marks, int first_section, int f) {
        return (marks[f / 64 - first_section] >> (f % 64)) & 1;
    }
};

// Edit distance; with `trans` a cell also matches where the two tokens
// before it stand exchanged in the entry (the kernels' rule), so that an
// exchange of neighbours costs one edit.
int levenshtein(const std::string& a, const std::string& b, bool trans) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            bool match = a[i - 1] == b[j - 1] || (trans && i > 1 && j > 1 && a[i - 1] == b[j - 2] &&
                                                  a[i - 2] == b[j - 1] && a[i - 2] != b[j - 2]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (match ? 0 : 1)});
        }
    }
    return d[n][m];
}

// Plain match of a pattern whose byte 255 stands for any run of tokens.
bool wild_match(const char* p, const char* s) {
    if (*p == 0) return *s == 0;
    if (static_cast<unsigned char>(*p) == TeraToken::WILDSEQUENCE)
        return wild_match(p + 1, s) || (*s && wild_match(p, s + 1));
    return *s && *p == *s && wild_match(p + 1, s + 1);
}

std::vector<std::string> random_words(int count, int min_len, int max_len, int alpha, unsigned seed) {
    std::srand(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        int len = min_len + std::rand() % (max_len - min_len + 1);
        std::string w;
        for (int k = 0; k < len; ++k) w += static_cast<char>('a' + std::rand() % alpha);
        out.push_back(w);
    }
    return out;
}

std::string mutate(std::string w, int edits, int alpha) {
    for (int e = 0; e < edits; ++e) {
        int kind = std::rand() % 3;
        char c = static_cast<char>('a' + std::rand() % alpha);
        if (kind == 0 && !w.empty()) w[std::rand() % w.size()] = c;
        else if (kind == 1) w.insert(w.begin() + std::rand() % (w.size() + 1), c);
        else if (w.size() > 2) w.erase(w.begin() + std::rand() % w.size());
    }
    return w;
}

std::vector<std::string> dictionary_words(size_t limit) {
    std::vector<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line) && out.size() < limit) {
        bool plain = !line.empty() && line.size() <= 12;
        for (char c : line) plain = plain && c >= 'a' && c <= 'z';
        if (plain && seen.insert(line).second) out.push_back(line);
    }
    return out;
}

// Every slot within the threshold lies in a marked block: checks the
// filter's Levenshtein recall against a plain dynamic program.
void expect_no_true_candidate_dropped(const FilteredDict& d, const std::vector<std::string>& queries,
                                      TeraEval::Model model, int min_value, bool trans = false) {
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    ASSERT_NE(eval, nullptr);
    EditTableau* kernel = nullptr;
    ASSERT_EQ(select_edit_tableau(TeraEval::LEVENSHTEIN, trans ? TeraEval::TRANSPOSE : 0, &kernel), 4);
    int checked = 0;
    for (const auto& q : queries) {
        const Token* query = reinterpret_cast<const Token*>(q.c_str());
        const int qlen = static_cast<int>(q.size());
        const int len_min = 1, len_max = d.maxLength - 1;
        const int bits = TeraProc::count_levels(std::max(qlen, d.maxLength), 0);
        ZodAttach at;
        VBit* marks = d.filter.recall(query, bits, eval, min_value, len_min, len_max, 4, kernel, &at);
        ASSERT_NE(marks, nullptr) << q;
        const int first = d.filter.lengthSum[len_min - 1] / 64;
        for (int L = len_min; L <= len_max; ++L) {
            for (int slot = d.masterSum[L - 1]; slot < d.masterSum[L]; ++slot) {
                if (d.slots[slot] == nullptr) continue;
                std::string entry(reinterpret_cast<const char*>(d.slots[slot]));
                int count = std::max(qlen, L) - levenshtein(q, entry, trans);
                if (eval(qlen, count, L) < min_value) continue;
                ++checked;
                ASSERT_TRUE(FilteredDict::marked(marks, first, d.filter_entry(slot, L)))
                    << "query " << q << " entry " << entry << " quality " << eval(qlen, count, L);
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(TeraFilter, BuildLaysOutSectionsByLength) {
    // Slots: 64 reserved, 64 of length 1, 128 of length 3; blocks of 2.
    std::vector<std::string> words = {"a", "b"};
    for (int i = 0; i < 70; ++i) words.push_back(std::string(1, 'a' + i % 5) + "x" + std::string(1, 'a' + i % 7));
    FilteredDict d(words, 1, 128, false);
    EXPECT_EQ(d.maxLength, 4);
    EXPECT_EQ(d.filter.numEntry, 128);
    EXPECT_EQ(std::vector<int>(d.filter.lengthSum, d.filter.lengthSum + 4), (std::vector<int>{0, 64, 64, 128}));
    EXPECT_EQ(d.filter.numSections, 2);
    EXPECT_EQ(std::vector<int>(d.filter.sectionStart, d.filter.sectionStart + 3), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(d.filter.numWords, 4);
    EXPECT_EQ(d.filter.num_sections(3), 1);
    EXPECT_EQ(d.filter.first_section(3), 1);
    // Filter entry 64 unites slots 128 and 129 of length 3.
    std::string a(reinterpret_cast<const char*>(d.slots[128])), b(reinterpret_cast<const char*>(d.slots[129]));
    for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE(d.filter.bitModule[static_cast<Token>(a[p])].get_full(1 + p, 1));
        EXPECT_TRUE(d.filter.bitModule[static_cast<Token>(b[p])].get_full(1 + p, 1));
    }
    EXPECT_FALSE(d.filter.bitModule[static_cast<int>('z')].fullWords);  // never used: dropped
}

TEST(TeraFilter, EnterMarksEveryMemberOfASet) {
    FilteredDict d({"ab", "cd"}, 1, 128, false);
    const Token set[] = {TeraToken::ALT_START, 'x', 'y', TeraToken::ALT_STOP, 'z', 0};
    ASSERT_EQ(d.filter.enter(set, 1), 0);
    const int w = d.filter.sectionStart[0];
    EXPECT_TRUE(d.filter.bitModule[static_cast<int>('x')].get_full(w, VBit(1) << 1));
    EXPECT_TRUE(d.filter.bitModule[static_cast<int>('y')].get_full(w, VBit(1) << 1));
    EXPECT_TRUE(d.filter.bitModule[static_cast<int>('z')].get_full(w + 1, VBit(1) << 1));
    const Token open[] = {'a', TeraToken::ALT_START, 'b', 0};
    EXPECT_EQ(d.filter.enter(open, 2), -1);
}

TEST(TeraFilter, PaddingBlocksAreNeverMarked) {
    FilteredDict d({"abc", "abd", "abe"}, 2, 128, false);
    EditTableau* kernel = nullptr;
    select_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel);
    ZodAttach at;
    const Token q[] = {'a', 'b', 'c', 0};
    VBit* marks = d.filter.recall(q, 6, TeraEval::get_model_func(TeraEval::QUERY, 0), 1, 3, 3, 4, kernel, &at);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks[0], VBit(1));  // one block holds the three words; the rest is padding
    // A threshold that even no hit reaches (a raw model's low value) marks
    // every real entry, still no padding.
    marks = d.filter.recall(q, 6, TeraEval::get_model_func(TeraEval::RAW, 0), 1, 3, 3, 4, kernel, &at);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks[0], VBit(1));
}

// A threshold no count of the query reaches: the hit threshold stops at the
// largest count a length can carry and nothing is marked. With 62 query
// positions and 6-bit counters the first count past that reach is 64, the
// counters' own wrap value.
TEST(TeraFilter, UnreachableThresholdMarksNothing) {
    FilteredDict d({"abc", "abd", "abe"}, 2, 128, false);
    EditTableau* kernel = nullptr;
    select_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel);
    const std::vector<Token> q(62, 'a');
    std::vector<Token> query(q);
    query.push_back(0);
    TeraEval::Eval* maximum = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    ZodAttach at;
    VBit* marks = d.filter.recall(query.data(), 6, maximum, 300, 3, 3, 4, kernel, &at);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks[0], VBit(0));
    // A reachable threshold still marks the block.
    marks = d.filter.recall(query.data(), 6, maximum, 1, 3, 3, 4, kernel, &at);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks[0], VBit(1));
}

TEST(TeraFilter, LevenshteinRecallKeepsEveryTrueCandidate) {
    struct Case {
        int filter_log;
        bool cluster;
        TeraEval::Model model;
        int min_value;
    } cases[] = {
        {1, false, TeraEval::QUERY, 150}, {2, true, TeraEval::QUERY, 180}, {3, true, TeraEval::SHORT, 160},
        {4, false, TeraEval::SHORT, 200}, {5, true, TeraEval::QUERY, 120}, {2, false, TeraEval::MEAN, 170},
    };
    for (const Case& c : cases) {
        auto words = random_words(900, 1, 9, 4, 17 + c.filter_log);
        FilteredDict d(words, c.filter_log, 128, c.cluster);
        std::vector<std::string> queries;
        for (int i = 0; i < 12; ++i) {
            std::string q = mutate(words[std::rand() % words.size()], std::rand() % 3, 4);
            if (q.size() >= 2) queries.push_back(q);
        }
        SCOPED_TRACE(testing::Message() << "filter " << c.filter_log << " model " << c.model);
        expect_no_true_candidate_dropped(d, queries, c.model, c.min_value);
    }
}

TEST(TeraFilter, RecallKeepsTrueCandidatesUnderEveryModel) {
    auto words = random_words(400, 1, 7, 3, 4242);
    FilteredDict d(words, 2, 128, true);
    std::vector<std::string> queries;
    for (int i = 0; i < 4; ++i) {
        std::string q = mutate(words[std::rand() % words.size()], 1, 3);
        if (q.size() >= 2) queries.push_back(q);
    }
    for (int model = 0; model <= 20; ++model) {
        if (TeraEval::get_model_func(static_cast<TeraEval::Model>(model), 0) == nullptr) continue;
        for (bool trans : {false, true}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " trans " << trans);
            expect_no_true_candidate_dropped(d, queries, static_cast<TeraEval::Model>(model), 140, trans);
        }
    }
}

// Blocks mixing tokens at a position must still be marked for an entry the
// query reaches by an exchange of neighbours: a union of tokens may hold the
// token that, in the single entry, is absent where the exchange is tested.
TEST(TeraFilter, TransposedRecallKeepsEveryTrueCandidate) {
    struct Case {
        int filter_log;
        bool cluster;
        TeraEval::Model model;
        int min_value;
        int alpha;
    } cases[] = {
        {3, false, TeraEval::RAW, 254, 3}, {2, true, TeraEval::RAW, 253, 3}, {4, false, TeraEval::QUERY, 200, 4},
        {1, true, TeraEval::MEAN, 180, 3}, {5, true, TeraEval::SHORT, 190, 4},
    };
    for (const Case& c : cases) {
        auto words = random_words(1200, 2, 8, c.alpha, 91 + c.filter_log);
        FilteredDict d(words, c.filter_log, 128, c.cluster);
        std::vector<std::string> queries;
        for (int i = 0; i < 16; ++i) {
            std::string q = words[std::rand() % words.size()];
            // One exchange of neighbours, sometimes one more edit.
            size_t p = std::rand() % (q.size() - 1);
            std::swap(q[p], q[p + 1]);
            q = mutate(q, i % 3 == 0 ? 1 : 0, c.alpha);
            if (q.size() >= 2) queries.push_back(q);
        }
        SCOPED_TRACE(testing::Message() << "filter " << c.filter_log << " model " << c.model);
        expect_no_true_candidate_dropped(d, queries, c.model, c.min_value, true);
    }
}

// By the kernels' rule "caca" is one edit from "acac" (one substitution,
// then every further cell matches as an exchange); in a block with "aaaa" the
// union has 'a' where the exchange asks for "no a", and a twin kernel over
// the filter would count one edit more.
TEST(TeraFilter, TransposedRecallKeepsAnExchangeHiddenByTheUnion) {
    FilteredDict d({"acac", "aaaa"}, 1, 128, false);
    ASSERT_EQ(d.filter_entry(d.masterSum[3], 4), d.filter_entry(d.masterSum[3] + 1, 4));
    expect_no_true_candidate_dropped(d, {"caca"}, TeraEval::RAW, 254, true);
}

// Checks the scan marks of a split query against a plain dynamic program:
// every slot that reaches min_value for some span ending at node `to` lies in
// a block marked in the marks of the part before `to`.
void expect_scan_keeps_every_true_candidate(const FilteredDict& d, const std::vector<std::string>& queries,
                                            TeraEval::Model model, int min_value, bool trans) {
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    ASSERT_NE(eval, nullptr);
    int checked = 0;
    for (const auto& text : queries) {
        TeraSplitResult split(text.c_str(), 0, TeraMap::get_ident_map(), "", nullptr);
        ASSERT_GE(split.numNodes, 2) << text;
        std::vector<VBit*> pmarks(split.numNodes, nullptr);
        ZodAttach at;
        const int bits = TeraProc::count_levels(std::max(split.logLen, d.maxLength), 0);
        ASSERT_EQ(d.filter.scan(bits, trans ? TeraEval::TRANSPOSE : 0, 1, d.maxLength - 1, eval, min_value, &split,
                                pmarks.data(), &at),
                  0);
        for (int to = 1; to < split.numNodes; ++to) {
            for (int from = 0; from < to; ++from) {
                const int a = split.nodePos[from].tokOut, b = split.nodePos[to].tokIn;
                const std::string span(reinterpret_cast<const char*>(split.tokPos[a]),
                                       reinterpret_cast<const char*>(split.tokPos[b]));
                const int q = b - a;
                for (int L = 1; L < d.maxLength; ++L) {
                    for (int slot = d.masterSum[L - 1]; slot < d.masterSum[L]; ++slot) {
                        if (d.slots[slot] == nullptr) continue;
                        std::string entry(reinterpret_cast<const char*>(d.slots[slot]));
                        int count = std::max(q, L) - levenshtein(span, entry, trans);
                        if (eval(q, count, L) < min_value) continue;
                        ++checked;
                        ASSERT_TRUE(FilteredDict::marked(pmarks[to - 1], 0, d.filter_entry(slot, L)))
                            << "query '" << text << "' span '" << span << "' entry " << entry << " quality "
                            << eval(q, count, L);
                    }
                }
            }
        }
        // Padding entries stand for no slot and are never marked.
        for (int g = 0; g + 1 < split.numNodes; ++g)
            for (int L = 1; L < d.maxLength; ++L)
                for (int f = d.filter.lengthSum[L - 1]; f < d.filter.lengthSum[L]; ++f) {
                    const int slot = d.masterSum[L - 1] + ((f - d.filter.lengthSum[L - 1]) << d.filterLog);
                    if (slot >= d.masterSum[L] || d.slots[slot] == nullptr) {
                        EXPECT_FALSE(FilteredDict::marked(pmarks[g], 0, f)) << text << " entry " << f;
                    }
                }
    }
    EXPECT_GT(checked, 0);
}

TEST(TeraFilter, ScanMarksKeepEveryTrueCandidate) {
    struct Case {
        int filter_log;
        TeraEval::Model model;
        int min_value;
        bool trans;
    } cases[] = {
        {2, TeraEval::RAW, 254, false}, {3, TeraEval::RAW, 253, false}, {1, TeraEval::QUERY, 200, false},
        {2, TeraEval::MEAN, 180, false}, {3, TeraEval::RAW, 253, true}, {2, TeraEval::QUERY, 190, true},
        {4, TeraEval::RAW, 254, true},   {1, TeraEval::MEAN, 200, true},
    };
    auto words = random_words(700, 1, 6, 4, 2024);
    std::vector<std::string> queries = {"bc ab", "b ca dab", "abc d", "cb da bcab"};
    std::srand(8);
    for (int i = 0; i < 6; ++i) {
        std::string q;
        for (int w = 0; w < 2 + i % 2; ++w) {
            std::string word = mutate(words[std::rand() % words.size()], i % 2, 4);
            if (i % 3 == 0 && word.size() > 3) word.insert(2, " ");
            q += (w ? " " : "") + word;
        }
        queries.push_back(q);
    }
    for (const Case& c : cases) {
        FilteredDict d(words, c.filter_log, 128, true);
        SCOPED_TRACE(testing::Message() << "filter " << c.filter_log << " model " << c.model << " min "
                                        << c.min_value << " trans " << c.trans);
        expect_scan_keeps_every_true_candidate(d, queries, c.model, c.min_value, c.trans);
    }
}

// An entry shorter than a one-word span: "b" against the span "bc" has one
// match of two (254 in the raw model), though its count against its own
// length is 0.
TEST(TeraFilter, ScanMarksAnEntryShorterThanTheSpan) {
    FilteredDict d({"b", "x", "abcd", "dd"}, 2, 128, false);
    expect_scan_keeps_every_true_candidate(d, {"bc ab"}, TeraEval::RAW, 254, false);
}

// The scan under TRANSPOSE keeps the block of "acac" and "aaaa" for the
// span "caca" (see TransposedRecallKeepsAnExchangeHiddenByTheUnion).
TEST(TeraFilter, TransposedScanKeepsAnExchangeHiddenByTheUnion) {
    FilteredDict d({"acac", "aaaa"}, 1, 128, false);
    expect_scan_keeps_every_true_candidate(d, {"caca b"}, TeraEval::RAW, 254, true);
}

TEST(TeraFilter, LevenshteinRecallOnDictionaryWords) {
    auto words = dictionary_words(6000);
    if (words.size() < 1000) GTEST_SKIP() << "no word list";
    FilteredDict d(words, 3, 128, true);
    std::srand(5);
    std::vector<std::string> queries;
    for (int i = 0; i < 8; ++i) queries.push_back(mutate(words[std::rand() % words.size()], 1 + i % 2, 26));
    expect_no_true_candidate_dropped(d, queries, TeraEval::QUERY, 170);
}

TEST(TeraFilter, WildcardMarksEveryMatchingBlock) {
    auto words = random_words(700, 1, 7, 3, 99);
    FilteredDict d(words, 2, 128, true);
    const char star = static_cast<char>(TeraToken::WILDSEQUENCE);
    const std::vector<std::string> patterns = {
        std::string("ab") + star, star + std::string("ca"), std::string("a") + star + "b" + star + "c",
        star + std::string("b") + star, "abc", "cab", std::string("a") + star + "a",
    };
    for (const auto& p : patterns) {
        int len_min = 0, len_max = 0;
        ZodAttach at;
        VBit* marks = d.filter.wildcard(reinterpret_cast<const Token*>(p.c_str()), &at, &len_min, &len_max);
        const int fixed = static_cast<int>(std::count_if(p.begin(), p.end(), [](char c) {
            return static_cast<unsigned char>(c) != TeraToken::WILDSEQUENCE;
        }));
        EXPECT_EQ(len_min, fixed);
        bool has_star = p.find(star) != std::string::npos;
        if (!has_star) {
            EXPECT_EQ(len_max, len_min);
        }
        ASSERT_NE(marks, nullptr) << p;
        const int first = d.filter.lengthSum[len_min - 1] / 64;
        int matched = 0;
        for (int L = len_min; L <= len_max; ++L) {
            for (int slot = d.masterSum[L - 1]; slot < d.masterSum[L]; ++slot) {
                if (!d.slots[slot] || !wild_match(p.c_str(), reinterpret_cast<const char*>(d.slots[slot]))) continue;
                ++matched;
                ASSERT_TRUE(FilteredDict::marked(marks, first, d.filter_entry(slot, L)))
                    << reinterpret_cast<const char*>(d.slots[slot]);
            }
        }
        EXPECT_GT(matched, 0) << p;
    }
    int len_min = 0, len_max = 0;
    ZodAttach at;
    const Token stars[] = {TeraToken::WILDSEQUENCE, TeraToken::WILDSEQUENCE, 0};
    EXPECT_EQ(d.filter.wildcard(stars, &at, &len_min, &len_max), nullptr);
}

// Positions of a query minus the least edit cost of the entry against it, a
// 255 byte taking any run of entry tokens at no cost (the segment count).
int segment_count(const std::string& q, const std::string& e) {
    const size_t n = e.size();
    std::vector<int> row(n + 1);
    for (size_t j = 0; j <= n; ++j) row[j] = static_cast<int>(j);
    int positions = 0;
    for (char c : q) {
        if (static_cast<unsigned char>(c) == TeraToken::WILDSEQUENCE) {
            for (size_t j = 1; j <= n; ++j) row[j] = std::min(row[j], row[j - 1]);
            continue;
        }
        ++positions;
        std::vector<int> next(n + 1);
        next[0] = row[0] + 1;
        for (size_t j = 1; j <= n; ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (e[j - 1] == c ? 0 : 1)});
        row = next;
    }
    return std::max(0, positions - row[n]);
}

TEST(TeraFilter, SegmentRecallKeepsEveryTrueCandidate) {
    auto words = random_words(800, 1, 8, 4, 77);
    FilteredDict d(words, 2, 128, true);
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    const char star = static_cast<char>(TeraToken::WILDSEQUENCE);
    std::vector<std::string> queries;
    for (int i = 0; i < 10; ++i) {
        std::string q = mutate(words[std::rand() % words.size()], i % 2, 4);
        if (i % 3 == 0 && q.size() >= 2) q.insert(q.begin() + 1, star);
        if (!q.empty()) queries.push_back(q);
    }
    queries.push_back("abcdabc");  // one run longer than the chunk limit
    int checked = 0;
    for (const auto& q : queries) {
        const int qlen = static_cast<int>(q.size());
        ZodAttach at;
        VBit* marks = d.filter.segment(reinterpret_cast<const Token*>(q.c_str()), 6, eval, 150, 1,
                                       d.maxLength - 1, edit_leven_segment, &at);
        ASSERT_NE(marks, nullptr) << q;
        for (int L = 1; L < d.maxLength; ++L) {
            for (int slot = d.masterSum[L - 1]; slot < d.masterSum[L]; ++slot) {
                if (!d.slots[slot]) continue;
                std::string entry(reinterpret_cast<const char*>(d.slots[slot]));
                if (eval(qlen, segment_count(q, entry), L) < 150) continue;
                ++checked;
                ASSERT_TRUE(FilteredDict::marked(marks, 0, d.filter_entry(slot, L))) << q << " / " << entry;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(TeraFilter, ScanStartCostHalvesEveryGap) {
    TeraSplitResult r("abcde", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_EQ(r.numNodes, 2);
    ASSERT_EQ(r.nodePos[0].tokOut, 0);
    ASSERT_EQ(r.nodePos[1].tokIn, 5);
    VBit fp[5] = {}, fm[5] = {};
    EXPECT_EQ(TeraFilter::fill_scan_start_cost(&r, fp, fm), 0);
    const VBit all = ~VBit(0);
    EXPECT_EQ(std::vector<VBit>(fp, fp + 5), (std::vector<VBit>{all, all, 0, 0, 0}));
    EXPECT_EQ(std::vector<VBit>(fm, fm + 5), (std::vector<VBit>{0, 0, 0, all, all}));
}

TEST(TeraFilter, ScanMarksAnEntryEqualToAQueryWord) {
    FilteredDict d({"main", "mainz", "street", "strand", "x", "yy"}, 2, 128, false);
    TeraSplitResult r("main street", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_GE(r.numNodes, 2);
    std::vector<VBit*> pmarks(r.numNodes, nullptr);
    ZodAttach at;
    ASSERT_EQ(d.filter.scan(6, 0, 1, d.maxLength - 1, TeraEval::get_model_func(TeraEval::QUERY, 0), 200, &r,
                            pmarks.data(), &at),
              0);
    const int first = 0;
    bool street = false;
    for (int g = 0; g + 1 < r.numNodes; ++g) {
        ASSERT_NE(pmarks[g], nullptr);
        street = street || FilteredDict::marked(pmarks[g], first, d.filter_entry(d.masterSum[5], 6));
    }
    EXPECT_TRUE(street);
}

TEST(TeraFilter, SaveReadRoundTripAndTextDump) {
    FilteredDict d({"abc", "abd", "xyz", "hello", "help", "ab"}, 1, 128, false);
    const std::string image = image_of(d.filter);

    ZodFile in;
    ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
    TeraFilter copy;
    ASSERT_EQ(copy.read(&in), 0);
    EXPECT_EQ(copy.numEntry, d.filter.numEntry);
    EXPECT_EQ(copy.numWords, d.filter.numWords);
    EXPECT_EQ(copy.numCols, d.filter.numCols);
    for (int t = 0; t < copy.numCols; ++t) {
        ASSERT_EQ(copy.bitModule[t].fullWords == nullptr, d.filter.bitModule[t].fullWords == nullptr);
        if (copy.bitModule[t].fullWords) {
            EXPECT_EQ(std::memcmp(copy.bitModule[t].fullWords, d.filter.bitModule[t].fullWords, 8 * copy.numWords), 0);
        }
    }

    char name[] = "/tmp/tera_filter_dumpXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(copy.write(name, nullptr), 64 * copy.numSections);
    std::ifstream text(name);
    std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    std::remove(name);
    const int e3 = copy.lengthSum[2];  // first filter entry of length 3: "abc" and "abd"
    const TeraMap* map = TeraMap::get_ident_map();
    ZodAttach at;
    const Token united[] = {'a', 'b', TeraToken::ALT_START, 'c', 'd', TeraToken::ALT_STOP, 0};
    const Token padding[] = {TeraToken::WILDCARD, TeraToken::WILDCARD, TeraToken::WILDCARD, 0};
    char line[64];
    std::snprintf(line, sizeof line, "%08x\t%s\n", e3, map->convert_reverse(united, &at));
    EXPECT_NE(all.find(line), std::string::npos);
    std::snprintf(line, sizeof line, "%08x\t%s\n", e3 + 2, map->convert_reverse(padding, &at));
    EXPECT_NE(all.find(line), std::string::npos);  // padding: no token anywhere
    std::snprintf(line, sizeof line, "%08x\txyz\n", e3 + 1);
    EXPECT_NE(all.find(line), std::string::npos);
}

// The occupied entries made once at build and read equal those read from
// the columns, and entering anew drops them.
TEST(TeraFilter, OccupiedMarksCachedAtBuildAndRead) {
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) words.push_back(std::string(1, 'a' + i % 7) + std::string(1, 'b' + i % 11) + std::string(i % 3, 'c'));
    FilteredDict d(words, 1, 128, false);
    auto fresh = [](const TeraFilter& f) {
        TeraFilter& g = const_cast<TeraFilter&>(f);
        VBit* kept = g.occupiedMarks;
        g.occupiedMarks = nullptr;
        std::vector<VBit> out((size_t)f.numSections);
        f.mark_occupied(0, f.numSections, out.data());
        g.occupiedMarks = kept;
        return out;
    };
    ASSERT_NE(d.filter.occupiedMarks, nullptr);
    std::vector<VBit> expect = fresh(d.filter);
    EXPECT_EQ(std::vector<VBit>(d.filter.occupiedMarks, d.filter.occupiedMarks + d.filter.numSections), expect);

    const std::string image = image_of(d.filter);
    ZodFile in;
    ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
    TeraFilter copy;
    ASSERT_EQ(copy.read(&in), 0);
    ASSERT_NE(copy.occupiedMarks, nullptr);
    std::vector<VBit> got((size_t)copy.numSections);
    copy.mark_occupied(0, copy.numSections, got.data());
    EXPECT_EQ(got, expect);

    const Token extra[] = {'a', 'b', 0};
    const int slot = d.filter.lengthSum[1] + 63;  // the last filter entry of length 2
    ASSERT_EQ(d.filter.enter(extra, slot), 0);
    EXPECT_EQ(d.filter.occupiedMarks, nullptr);
    std::vector<VBit> after((size_t)d.filter.numSections);
    d.filter.mark_occupied(0, d.filter.numSections, after.data());
    EXPECT_NE(after[(size_t)slot / 64] & (VBit(1) << 63), VBit(0));
}

TEST(TeraFilter, ReadRefusesInconsistentCounts) {
    FilteredDict d({"abc", "hello"}, 1, 128, false);
    const std::string image = image_of(d.filter);
    const VInt size = (VInt)image.size();
    struct Patch {
        int word;
        int value;
    } patches[] = {{0, -1}, {0, 100000}, {1, 0}, {1, 1 << 30}, {2, 1 << 30}, {2, 64}, {3, 7}, {3, -5}};
    for (const Patch& p : patches) {
        std::vector<char> bad(image.begin(), image.end());
        std::memcpy(bad.data() + 4 * p.word, &p.value, 4);
        ZodFile in;
        in.init_read(bad.data(), size);
        TeraFilter f;
        EXPECT_EQ(f.read(&in), -1) << p.word << " " << p.value;
    }
    ZodFile in;
    in.init_read(image.data(), size - 8);
    TeraFilter f;
    EXPECT_EQ(f.read(&in), -1);
}

TEST(TeraFilter, PrintReportsOneLineForOneLength) {
    FilteredDict d({"abc", "abd", "xyz"}, 1, 128, false);
    zod_test::CollectReporter rep;
    EXPECT_EQ(d.filter.print(&rep), 0);
    EXPECT_EQ(rep.joined().find("FILTER STRUCTURE:\n"), 0u);
    size_t first = rep.joined().find("\nLENGTH 2\t64\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(rep.joined().find("\nLENGTH", first + 1), std::string::npos);
    EXPECT_NE(rep.joined().find("NUM_MODULES\t128\n"), std::string::npos);
    EXPECT_NE(rep.joined().find("COMPRESSED\t0\n"), std::string::npos);
}

}  // namespace
