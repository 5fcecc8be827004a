// The sequence and bisequence kernels: their selection, worked cases, and
// the words they may write.
#include "kernel/tera/tera_edit_seq.h"

#include <gtest/gtest.h>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

// One block of `words` guarded words; the kernels get pointers into it.
struct Block {
    std::vector<VBit> w;
    explicit Block(int words) : w((size_t)words + 8, GUARD) {}
    VBit* p(int at = 0) { return w.data() + at; }
    int first_touched_from(int from) const {
        for (size_t k = (size_t)from; k < w.size(); ++k)
            if (w[k] != GUARD)
                return (int)k;
        return -1;
    }
};

struct SeqRun {
    int r;
    std::vector<int> counts;
};

// Runs the kernel of `mode` over a section; checks the words it wrote.
SeqRun run(TeraEval::Mode mode, const Query& q, const Section& sec, unsigned seed = 7) {
    Columns c = columns(q, sec, seed);
    const int n = sec.size;
    const bool bi = mode == TeraEval::BISEQ;
    // The first array, then three dummies that must stay untouched.
    Block help(bi ? 2 * n : n), d1(4), d2(4), d3(4);
    EditTableau* kernel = bi ? &edit_bisequence : &edit_sequence;
    SeqRun out;
    out.r = kernel(sec.start, n, (int)q.size(), c.data(), help.p(), d1.p(), d2.p(), d3.p());
    EXPECT_EQ(help.first_touched_from(bi ? 2 * n : n), -1);
    EXPECT_EQ(d1.first_touched_from(0), -1);
    EXPECT_EQ(d2.first_touched_from(0), -1);
    EXPECT_EQ(d3.first_touched_from(0), -1);
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, help.p(), nullptr, e));
    return out;
}

Section single(const std::string& entry) {
    Section sec;
    sec.start = 2;
    sec.size = (int)entry.size();
    sec.entries.push_back(word(entry));
    return sec;
}

}  // namespace

TEST(EditSeq, CountsOfSingleEntries) {
    struct Case {
        TeraEval::Mode mode;
        const char* q;
        const char* e;
        int count;
    };
    const Case cases[] = {
        {TeraEval::SEQ, "abc", "axbxc", 3},  {TeraEval::SEQ, "abc", "cba", 1},
        {TeraEval::SEQ, "abc", "abc", 3},    {TeraEval::SEQ, "abcdef", "fedcba", 1},
        {TeraEval::SEQ, "a?c", "xyz", 1},    {TeraEval::SEQ, "a?c", "abc", 3},
        {TeraEval::SEQ, "ab", "b", 1},       {TeraEval::SEQ, "ab", "x", 0},
        {TeraEval::SEQ, "[xb]c", "bx", 1},   {TeraEval::BISEQ, "abc", "abc", 6},
        {TeraEval::BISEQ, "abc", "abxc", 5}, {TeraEval::BISEQ, "abc", "axbxc", 4},
        {TeraEval::BISEQ, "abc", "cba", 2},  {TeraEval::BISEQ, "abc", "xyz", 1},
        {TeraEval::BISEQ, "ab", "ba", 2},    {TeraEval::BISEQ, "abcd", "xab", 4},
        {TeraEval::BISEQ, "ab", "b", 2},     {TeraEval::BISEQ, "ab", "x", 1},
    };
    for (const Case& c : cases) {
        SeqRun got = run(c.mode, query(c.q), single(c.e));
        EXPECT_EQ(got.counts[0], c.count) << c.mode << " " << c.q << " / " << c.e;
        // Padding slots share nothing with the query but its wildcards.
        const bool wild = std::string(c.q).find('?') != std::string::npos;
        const int padding = c.mode == TeraEval::BISEQ ? 1 + (wild ? 1 : 0) : (wild ? 1 : 0);
        EXPECT_EQ(got.counts[63], padding) << c.q << " / " << c.e;
    }
}

TEST(EditSeq, BisequenceFillsTwoWordsPerPosition) {
    // Nine positions fill 18 words, past the first array of nine words.
    Section sec = single("abcdefghi");
    Columns c = columns(query("abcdefghi"), sec);
    Block work(4 * 9);
    EXPECT_EQ(edit_bisequence(sec.start, 9, 9, c.data(), work.p(0), work.p(9), work.p(18),
                              work.p(27)),
              18);
    EXPECT_EQ(work.first_touched_from(18), -1);
    EXPECT_EQ(count(18, work.p(), nullptr, 0), 18);
    EXPECT_EQ(edit_sequence(sec.start, 9, 9, c.data(), work.p(0), work.p(9), work.p(18), work.p(27)), 9);
    EXPECT_EQ(count(9, work.p(), nullptr, 0), 9);
}
