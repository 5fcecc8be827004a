// Optimal assignment: small matrices, bad sizes, the trace switches, and
// a comparison with a brute-force search over every assignment of small
// random matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/tera/tera_bipartite.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef std::vector<std::vector<int>> Matrix;

struct Rows {
    explicit Rows(Matrix& m) {
        for (auto& row : m)
            ptrs.push_back(row.data());
    }
    std::vector<int*> ptrs;
};

int match(Matrix m, std::vector<int>* matching) {
    Rows rows(m);
    int cols = m.empty() ? 0 : (int)m[0].size();
    matching->assign(m.size(), -7);
    return tera_bipartite_match((int)m.size(), cols, rows.ptrs.data(), matching->data());
}

// Least total over every injective choice of columns, by permutations of
// the column numbers (the first `rows` of each permutation).
int brute_force(const Matrix& m) {
    int rows = (int)m.size();
    int cols = (int)m[0].size();
    std::vector<int> perm(cols);
    for (int c = 0; c < cols; ++c)
        perm[c] = c;
    int best = INT_MAX;
    do {
        int sum = 0;
        for (int r = 0; r < rows; ++r)
            sum += m[r][perm[r]];
        best = std::min(best, sum);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

// Switches a trace switch on for a scope.
class ScopedSwitch {
public:
    explicit ScopedSwitch(const char* name) : flag(name) { ZodTracer::set(flag, 1); }
    ~ScopedSwitch() { ZodTracer::set(flag, 0); }

private:
    const char* flag;
};

TEST(TeraBipartite, SmallMatricesGetTheCheapestAssignment) {
    std::vector<int> got;
    EXPECT_EQ(match(Matrix{{5, 2, 2}}, &got), 2);
    EXPECT_EQ(got, (std::vector<int>{2}));
    EXPECT_EQ(match(Matrix{{1, 2}, {1, 3}}, &got), 3);
    EXPECT_EQ(got, (std::vector<int>{1, 0}));
    EXPECT_EQ(match(Matrix{{9, 9, 0, 9}, {1, 9, 9, 1}}, &got), 1);
    EXPECT_EQ(got, (std::vector<int>{2, 0}));
}

TEST(TeraBipartite, FirstPassPairsGreedily) {
    Matrix m{{9, 9, 0, 9}, {1, 9, 9, 1}};
    Rows rows(m);
    TeraBipartite state(rows.ptrs.data(), 2, 4);
    EXPECT_EQ(state.init(), 0);
    EXPECT_EQ(state.horArr[0].matchVer->matrixIndex, 2);
    EXPECT_EQ(state.horArr[1].matchVer->matrixIndex, 0);
    EXPECT_EQ(state.horArr[1].costSub, 1);
    EXPECT_EQ(state.prove(), 0);
}

TEST(TeraBipartite, SizesWithoutAnAssignment) {
    std::vector<int> got(2, -7);
    Matrix m{{1}, {2}};
    Rows rows(m);
    EXPECT_EQ(tera_bipartite_match(2, 1, rows.ptrs.data(), got.data()), -1);
    // No columns at all cannot pair the rows either.
    EXPECT_EQ(tera_bipartite_match(2, 0, rows.ptrs.data(), got.data()), -1);
    EXPECT_EQ(tera_bipartite_match(-1, 3, rows.ptrs.data(), got.data()), -1);
    EXPECT_EQ(tera_bipartite_match(2, 2, nullptr, got.data()), -1);
    EXPECT_EQ(tera_bipartite_match(0, 3, nullptr, got.data()), 0);
    EXPECT_EQ(got, (std::vector<int>{-7, -7}));
}

TEST(TeraBipartite, NullMatchingGivesTheTotal) {
    Matrix m{{4, 1, 3}, {2, 0, 5}, {3, 2, 2}};
    Rows rows(m);
    EXPECT_EQ(tera_bipartite_match(3, 3, rows.ptrs.data(), nullptr), 5);
}

TEST(TeraBipartite, AgreesWithBruteForce) {
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    ScopedSwitch prove("BIPARTITE_PROVE");
    srand(5);
    for (int round = 0; round < 3000; ++round) {
        int rows = 1 + rand() % 6;
        int cols = rows + rand() % (8 - rows);
        // Narrow ranges give many ties; wide ones the phrase costs; some negative.
        int range = (round % 3 == 0) ? 3 : (round % 3 == 1) ? 256 : 40;
        int shift = (round % 5 == 0) ? -20 : 0;
        Matrix m(rows, std::vector<int>(cols));
        for (auto& row : m)
            for (int& v : row)
                v = rand() % range + shift;
        std::vector<int> got;
        int total = match(m, &got);
        ASSERT_EQ(total, brute_force(m)) << "round " << round;
        std::vector<bool> used(cols, false);
        int sum = 0;
        for (int r = 0; r < rows; ++r) {
            ASSERT_GE(got[r], 0);
            ASSERT_LT(got[r], cols);
            ASSERT_FALSE(used[got[r]]);
            used[got[r]] = true;
            sum += m[r][got[r]];
        }
        EXPECT_EQ(sum, total);
    }
    EXPECT_EQ(rep.errors(), 0);
}

TEST(TeraBipartite, LargerMatricesPassTheProof) {
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    ScopedSwitch prove("BIPARTITE_PROVE");
    srand(9);
    for (int n : {20, 60, 120}) {
        Matrix m(n, std::vector<int>(n + 5));
        for (auto& row : m)
            for (int& v : row)
                v = rand() % 256;
        std::vector<int> got;
        EXPECT_GE(match(m, &got), 0);
    }
    EXPECT_EQ(rep.errors(), 0);
}

TEST(TeraBipartite, ProofFindsABrokenState) {
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    Matrix m{{1, 2}, {1, 3}};
    Rows rows(m);
    TeraBipartite state(rows.ptrs.data(), 2, 2);
    EXPECT_EQ(state.init(), 1);
    // Row 1 is still unpaired.
    EXPECT_EQ(state.prove(), -1);
    EXPECT_EQ(state.search(), 0);
    EXPECT_EQ(state.empty_cell(), 1);
    EXPECT_EQ(state.prove(), 0);
    state.verArr[1].costAdd -= 5;
    EXPECT_EQ(state.prove(), -1);
    EXPECT_EQ(rep.errors(), 2);
}

TEST(TeraBipartite, PrintSwitch) {
    ScopedSwitch print("BIPARTITE_PRINT");
    std::vector<int> got;
    testing::internal::CaptureStdout();
    match(Matrix{{1, 2}, {1, 3}}, &got);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cost Matrix:\n"
              "  1   2 \n"
              "  1   3 \n"
              "Optimal Matching:\n"
              " (0,1)\n"
              " (1,0)\n");
}

}  // namespace
