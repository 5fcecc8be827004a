// Coordinates, boxes and the quad tree: reading coordinate texts, quad
// indices, the distance quality and box separation against formulas in
// plain double arithmetic, the compressed inner tree against the definition
// of representatives, the best-first search against a scan of every entry,
// the saved "QTRE1" record (byte for byte, every read mode, damaged
// records) and the detect-mode rows under concurrent change.
#include "kernel/dime/dime_geo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

const char kMalformed[] = "malformed co-ordinate string";

// ---------------------------------------------------------------- coordinate texts

TEST(GeoCord, ParsesTwoIntegersAndNothingElse) {
  const struct {
    const char* text;
    int rc;
    int x, y;
  } cases[] = {
      {"12,34", 0, 12, 34},       {"12, -5", 0, 12, -5},     {" +7,-8", 0, 7, -8},
      {"-2147483648,2147483647", 0, INT_MIN, INT_MAX},
      {"12", -1, 0, 0},           {"12,34x", -1, 0, 0},      {"12;34", -1, 0, 0},
      {"12,", -1, 0, 0},          {",5", -1, 0, 0},          {",", -1, 0, 0},
      {"-,5", -1, 0, 0},          {"12,+", -1, 0, 0},        {"12 ,5", -1, 0, 0},
      {"12,5 ", -1, 0, 0},        {"2147483648,0", -1, 0, 0}, {"0,-2147483649", -1, 0, 0},
      {"99999999999999999999,1", -1, 0, 0},
      {"", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zod_test::CollectReporter rep;
    DimeCord got(99, 99);
    EXPECT_EQ(DimeCord::parse(c.text, DimeCord::QUERY_BASE, &got, &rep), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(got, DimeCord(c.x, c.y));
    } else {
      EXPECT_EQ(got, DimeCord(99, 99));  // untouched
    }
    EXPECT_EQ(rep.joined().find(kMalformed) != std::string::npos, c.rc < 0);
    // The constructor gives (0, 0) for every text that does not read.
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(DimeCord(c.text, DimeCord::QUERY_BASE), DimeCord(c.x, c.y));
  }
  DimeCord untouched(1, 1);
  EXPECT_EQ(DimeCord::parse(nullptr, 10, &untouched), 1);
  EXPECT_EQ(DimeCord::parse("1,2", 0, &untouched), 1);
  EXPECT_EQ(untouched, DimeCord(1, 1));
  DimeCord hex;
  EXPECT_EQ(DimeCord::parse("ff,-10", DimeCord::DEFAULT_BASE, &hex), 0);
  EXPECT_EQ(hex, DimeCord(255, -16));
}

TEST(GeoBox, BoundingBoxOfPoints) {
  DimeBox b;
  ASSERT_EQ(DimeBox::parse("1,5;4,2;3,9", &b), 0);
  EXPECT_EQ(b.blCord, DimeCord(1, 2));
  EXPECT_EQ(b.trCord, DimeCord(4, 9));
  ASSERT_EQ(DimeBox::parse("-3,7", &b), 0);
  EXPECT_EQ(b.blCord, DimeCord(-3, 7));
  EXPECT_EQ(b.trCord, DimeCord(-3, 7));
  std::string parts = "0,0";
  for (int i = 1; i < 32; ++i) parts += ";" + std::to_string(i) + "," + std::to_string(-i);
  ASSERT_EQ(DimeBox::parse(parts.c_str(), &b), 0);
  EXPECT_EQ(b.blCord, DimeCord(0, -31));
  EXPECT_EQ(b.trCord, DimeCord(31, 0));
  zod_test::ScopedCollect quiet;
  DimeBox kept(DimeCord(5, 5), DimeCord(6, 6));
  for (const char* bad : {"1,2;", ";1,2", "1,2;;3,4", "1,2;3,", "1,2;x", "12,"})
    EXPECT_EQ(DimeBox::parse(bad, &kept), -1) << bad;
  EXPECT_EQ(DimeBox::parse((parts + ";40,40").c_str(), &kept), -1);  // 33 parts
  EXPECT_EQ(DimeBox::parse("", &kept), 1);
  EXPECT_EQ(kept.blCord, DimeCord(5, 5));
  // Two corners in any order give the minima and maxima.
  DimeBox ordered(DimeCord(4, -1), DimeCord(1, 7));
  EXPECT_EQ(ordered.blCord, DimeCord(1, -1));
  EXPECT_EQ(ordered.trCord, DimeCord(4, 7));
}

// ---------------------------------------------------------------- quad indices

TEST(GeoQuadIndex, IndexBitByBitAndBack) {
  const DimeCord c(5, 2);
  EXPECT_EQ(c.get_index(1), 2);  // bit 0 alone: corner BR
  EXPECT_EQ(DimeCord(1, 0).get_index(1), 2);
  EXPECT_EQ(DimeCord(2, 1).get_index(2), 11);
  EXPECT_EQ(c.get_index(3), 46);
  EXPECT_EQ(c.get_index(0), 0);
  DimeCord back;
  EXPECT_EQ(back.set(46), 3);
  EXPECT_EQ(back, c);
  EXPECT_EQ(QuadIndex::first_of_level(1), 1);
  EXPECT_EQ(QuadIndex::first_of_level(2), 5);
  EXPECT_EQ(QuadIndex::first_of_level(3), 21);
  EXPECT_EQ(QuadIndex::first_of_level(31), ((int64_t(1) << 62) - 1) / 3);
  EXPECT_EQ(QuadIndex::father(0), 0);
  EXPECT_EQ(QuadIndex::father(46), 11);
  EXPECT_EQ(QuadIndex::father(11), 2);
  EXPECT_EQ(QuadIndex::level_of(46), 3);
  std::mt19937 rng(4);
  for (int i = 0; i < 2000; ++i) {
    const int levels = 1 + (int)(rng() % 31);
    const uint32_t mask = levels >= 31 ? 0x7fffffffu : (1u << levels) - 1;
    const DimeCord p((int)(rng() & mask), (int)(rng() & mask));
    const int64_t q = p.get_index(levels);
    EXPECT_GE(q, QuadIndex::first_of_level(levels));
    EXPECT_LT(q, levels < 31 ? QuadIndex::first_of_level(levels + 1) : INT64_MAX);
    DimeCord r;
    EXPECT_EQ(r.set(q), levels);
    EXPECT_EQ(r, p);
  }
  EXPECT_EQ(DimeCord(0, 0).min_level(), 0);
  EXPECT_EQ(DimeCord(1, 0).min_level(), 1);
  EXPECT_EQ(DimeCord(3, 4).min_level(), 3);
  EXPECT_EQ(DimeCord(0, INT_MAX).min_level(), 31);
}

// Normalising takes 64-bit differences: coordinates 2^31 apart fit as long
// as the cells do; results beyond 32 bits are refused, not wrapped.
TEST(GeoCord, NormalizeAndScaleIn64Bits) {
  DimeCord c(-150, 250);
  ASSERT_EQ(c.normalize(DimeCord(0, 0), DimeCord(100, 100)), 0);
  EXPECT_EQ(c, DimeCord(-1, 2));  // truncated toward zero
  DimeCord far(INT_MAX, INT_MAX);
  EXPECT_EQ(far.normalize(DimeCord(INT_MIN, INT_MIN), DimeCord(1, 1)), -1);
  EXPECT_EQ(far, DimeCord(INT_MAX, INT_MAX));
  ASSERT_EQ(far.normalize(DimeCord(INT_MIN, INT_MIN), DimeCord(2, 2)), 0);
  EXPECT_EQ(far, DimeCord(INT_MAX, INT_MAX));  // (2^32 - 1) / 2
  DimeCord low(INT_MIN, 0);
  ASSERT_EQ(low.normalize(DimeCord(INT_MAX, 0), DimeCord(3, 1)), 0);
  EXPECT_EQ(low.xPos, (int)(((int64_t)INT_MIN - INT_MAX) / 3));
  EXPECT_EQ(DimeCord(1, 1).normalize(DimeCord(0, 0), DimeCord(0, 1)), -1);
  DimeCord s(3, -2);
  ASSERT_EQ(s.scale(DimeCord(10, 20), DimeCord(100, 7)), 0);
  EXPECT_EQ(s, DimeCord(310, 6));
  DimeCord big(INT_MAX, 0);
  EXPECT_EQ(big.scale(DimeCord(0, 0), DimeCord(2, 1)), -1);
  DimeCord r(-17, 23);
  r.round(DimeCord(5, 10));
  EXPECT_EQ(r, DimeCord(-15, 20));
}

// ---------------------------------------------------------------- quality and separation

// 255 exp(-d^2 ln 2 / h^2) truncated, in plain doubles.
int plain_quality(double d, int circle, int half) {
  if (circle > 0) d -= circle;
  if (d <= 0) return 255;
  if (half <= 0) return 0;
  const int q = (int)std::floor(255.0 * std::exp(-d * d * 0.69314718 / ((double)half * half)));
  return q >= 255 ? 254 : q;
}

TEST(GeoQuality, DistancesAtHalfDistance100) {
  const double sigma = DimeCord::half_to_sigma(100);
  const struct {
    int64_t d;
    int plain, circle30;
  } rows[] = {{0, 255, 255}, {1, 254, 255}, {10, 253, 255}, {50, 214, 248},
              {100, 127, 181}, {200, 15, 34}, {300, 0, 1}};
  for (const auto& r : rows) {
    EXPECT_EQ(DimeCord::dist2cred(r.d * r.d, sigma, 0), r.plain) << r.d;
    EXPECT_EQ(DimeCord::dist2cred(r.d * r.d, sigma, 30), r.circle30) << r.d;
  }
  // Half distance 0: nothing beyond the circle scores.
  EXPECT_EQ(DimeCord::dist2cred(1, 0.0, 0), 0);
  EXPECT_EQ(DimeCord::dist2cred(0, 0.0, 0), 255);
  EXPECT_EQ(DimeCord::dist2cred(4, 0.0, 2), 255);
  EXPECT_EQ(DimeCord::dist2cred(5, 0.0, 2), 0);
  EXPECT_EQ(DimeCord::dist2cred_real(0.25, DimeCord::half_to_sigma(10), 0), 254);
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const int64_t d2 = (int64_t)(rng() % 4000000);
    const int half = (int)(rng() % 3000);
    const int circle = (int)(rng() % 50);
    const int got = DimeCord::dist2cred(d2, DimeCord::half_to_sigma(half), circle);
    const int want = plain_quality(std::sqrt((double)d2), circle, half);
    // Rounding of the exponent may move a value sitting on an integer.
    EXPECT_LE(std::abs(got - want), (got == 255 || want == 255) ? 0 : 1) << d2 << " " << half << " " << circle;
    if (std::sqrt((double)d2) > circle) {
      EXPECT_LT(got, 255);
    }
  }
}

double plain_gap(double lo_a, double hi_a, double lo_b, double hi_b) {
  return std::max({0.0, lo_a - hi_b, lo_b - hi_a});
}

double plain_sep(const DimeBox& a, const DimeBox& b) {
  const double dx = plain_gap(a.blCord.xPos, a.trCord.xPos, b.blCord.xPos, b.trCord.xPos);
  const double dy = plain_gap(a.blCord.yPos, a.trCord.yPos, b.blCord.yPos, b.trCord.yPos);
  return dx * dx + dy * dy;
}

TEST(GeoBox, SeparationAsThePlainFormula) {
  std::mt19937 rng(7);
  auto coord = [&](int range) { return (int)(rng() % (2u * range + 1)) - range; };
  for (int i = 0; i < 20000; ++i) {
    const int range = i % 2 ? 50 : 1 << 20;
    const DimeBox a(DimeCord(coord(range), coord(range)), DimeCord(coord(range), coord(range)));
    const DimeBox b(DimeCord(coord(range), coord(range)), DimeCord(coord(range), coord(range)));
    EXPECT_EQ((double)a.sep_sqrd(b), plain_sep(a, b));
    EXPECT_EQ(a.sep_sqrd(b), b.sep_sqrd(a));
  }
  // Touching boxes are 0 apart; a point on a cell's lower-left corner lies
  // in that cell and touches the cells left of and below it.
  const DimeBox point(DimeCord(3, 4), DimeCord(3, 4));
  for (const auto& cell : {DimeCord(3, 4), DimeCord(2, 4), DimeCord(3, 3), DimeCord(2, 3)})
    EXPECT_EQ(point.sep_sqrd(DimeBox(DimeCord(cell.xPos, cell.yPos), DimeCord(cell.xPos + 1, cell.yPos + 1))), 0);
  EXPECT_EQ(point.sep_sqrd(DimeBox(DimeCord(5, 4), DimeCord(6, 5))), 4);
  // The widest separations saturate instead of wrapping.
  const DimeBox lo(DimeCord(INT_MIN, INT_MIN), DimeCord(INT_MIN, INT_MIN));
  const DimeBox hi(DimeCord(INT_MAX, INT_MAX), DimeCord(INT_MAX, INT_MAX));
  EXPECT_EQ(lo.sep_sqrd(hi), INT64_MAX);
  EXPECT_EQ(DimeCord::dist_sqrd(DimeCord(INT_MIN, 0), DimeCord(INT_MAX, 0)), INT64_MAX);
}

TEST(GeoBox, CellBoxesAndTheirSeparation) {
  const DimeBox leaf(46, 3);
  EXPECT_EQ(leaf.blCord, DimeCord(5, 2));
  EXPECT_EQ(leaf.trCord, DimeCord(6, 3));
  const DimeBox inner(11, 3);  // level 2 cell (2, 1) in leaf cells
  EXPECT_EQ(inner.blCord, DimeCord(4, 2));
  EXPECT_EQ(inner.trCord, DimeCord(6, 4));
  const DimeBox root(0, 3);
  EXPECT_EQ(root.trCord, DimeCord(8, 8));
  std::mt19937 rng(9);
  for (int i = 0; i < 5000; ++i) {
    const int levels = 1 + (int)(rng() % 12);
    const uint32_t mask = (1u << levels) - 1;
    const int level = (int)(rng() % (unsigned)(levels + 1));
    const int64_t q = DimeCord((int)(rng() & mask), (int)(rng() & mask)).get_index(level);
    const DimeBox target(DimeCord((int)(rng() % 9000) - 3000, (int)(rng() % 9000) - 3000),
                         DimeCord((int)(rng() % 9000) - 3000, (int)(rng() % 9000) - 3000));
    EXPECT_EQ((double)target.sep_sqrd_cell(q, levels), plain_sep(target, DimeBox(q, levels)));
  }
  // Level 31 cells reach 2^31, beyond the box corners: measured in 64 bits.
  const DimeBox origin(DimeCord(-1, 0), DimeCord(-1, 0));
  EXPECT_EQ(origin.sep_sqrd_cell(0, 31), 1);
  const DimeBox far(DimeCord(-(1 << 30), 0), DimeCord(-(1 << 30), 0));
  EXPECT_EQ(far.sep_sqrd_cell(DimeCord(1 << 30, 0).get_index(31), 31), int64_t(1) << 62);
  const DimeBox farther(DimeCord(INT_MIN, 0), DimeCord(INT_MIN, 0));
  EXPECT_EQ(farther.sep_sqrd_cell(DimeCord(1 << 30, 0).get_index(31), 31), INT64_MAX);
  DimeBox b(DimeCord(3, 3), DimeCord(3, 5));
  EXPECT_EQ(b.boxify(), 1);
  EXPECT_EQ(b.trCord, DimeCord(4, 5));
  EXPECT_EQ(b.boxify(), 0);
}

// ---------------------------------------------------------------- the compressed inner tree

// {U, R(U)} for every node above the leaf level whose father has two or more
// occupied children (a leaf entry counted once per occurrence), descending,
// then {0, R(root)}: straight from the definition.
std::vector<QuadNode> defined_inner(const std::vector<int64_t>& leaves) {
  std::map<int64_t, int> children;  // occupied node -> occupied children (leaves with repeats)
  for (int64_t leaf : leaves) ++children[QuadIndex::father(leaf)];
  std::set<int64_t> inner_nodes;
  for (int64_t leaf : leaves)
    for (int64_t u = QuadIndex::father(leaf);; u = QuadIndex::father(u)) {
      inner_nodes.insert(u);
      if (u == 0) break;
    }
  const int leaf_level = QuadIndex::level_of(leaves[0]);
  for (int64_t u : inner_nodes)
    if (u != 0 && QuadIndex::level_of(u) < leaf_level) ++children[QuadIndex::father(u)];
  // Leaf level 0: the root is the leaf.
  std::map<int64_t, int64_t> rep;
  for (int64_t leaf : leaves) rep[leaf] = leaf;
  std::vector<int64_t> order(inner_nodes.rbegin(), inner_nodes.rend());  // deepest (largest) first
  std::sort(order.begin(), order.end(), [](int64_t a, int64_t b) {
    return QuadIndex::level_of(a) != QuadIndex::level_of(b) ? QuadIndex::level_of(a) > QuadIndex::level_of(b) : a > b;
  });
  for (int64_t u : order) {
    if (QuadIndex::level_of(u) >= leaf_level) continue;
    if (children[u] >= 2) {
      rep[u] = u;
    } else {
      for (int c = 0; c < 4; ++c)
        if (rep.count(QuadIndex::child(u, c))) rep[u] = rep[QuadIndex::child(u, c)];
    }
  }
  std::vector<QuadNode> out;
  for (int64_t u : order)
    if (u != 0 && QuadIndex::level_of(u) < leaf_level && children[QuadIndex::father(u)] >= 2)
      out.push_back({u, rep[u]});
  std::sort(out.begin(), out.end(), [](const QuadNode& a, const QuadNode& b) { return a.upperEdge > b.upperEdge; });
  out.push_back({0, leaf_level == 0 ? 0 : rep[0]});
  return out;
}

std::vector<QuadNode> inner_of(const DimeQuadTree& t) { return {t.innerNodes, t.innerNodes + t.numInner}; }

std::string text_of(const std::vector<QuadNode>& v) {
  std::string s;
  for (const QuadNode& n : v) s += "{" + std::to_string(n.upperEdge) + "," + std::to_string(n.lowerEdge) + "}";
  return s;
}

std::vector<int64_t> random_leaves(std::mt19937& rng, int levels, int n, int cluster) {
  const uint32_t mask = levels >= 31 ? 0x7fffffffu : (levels == 0 ? 0u : (1u << levels) - 1);
  std::vector<int64_t> out;
  int cx = (int)(rng() & mask), cy = (int)(rng() & mask);
  for (int i = 0; i < n; ++i) {
    if (cluster > 0 && rng() % 5 == 0) {
      cx = (int)(rng() & mask);
      cy = (int)(rng() & mask);
    }
    int x = cluster > 0 ? (int)((cx + rng() % (unsigned)cluster) & mask) : (int)(rng() & mask);
    int y = cluster > 0 ? (int)((cy + rng() % (unsigned)cluster) & mask) : (int)(rng() & mask);
    out.push_back(DimeCord(x, y).get_index(levels));
    if (rng() % 6 == 0) out.push_back(out.back());  // a duplicate leaf
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GeoQuadTree, InnerArrayAsTheDefinitionOfRepresentatives) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 600; ++round) {
    const int levels = (int)(rng() % 12) + (round % 50 == 0 ? 19 : 0);
    const int n = 1 + (int)(rng() % (round % 3 == 0 ? 4 : 200));
    const std::vector<int64_t> leaves = random_leaves(rng, levels, n, round % 2 ? 3 : 0);
    DimeQuadTree t;
    ASSERT_EQ(t.make(leaves.data(), (int)leaves.size()), (int)leaves.size());
    EXPECT_EQ(t.numLevels, levels + 1);
    EXPECT_EQ(t.leafLevel, QuadIndex::first_of_level(levels));
    const std::vector<QuadNode> want = defined_inner(leaves);
    ASSERT_EQ(text_of(inner_of(t)), text_of(want)) << "round " << round;
  }
}

TEST(GeoQuadTree, SmallTrees) {
  DimeQuadTree t;
  const int64_t one[] = {DimeCord(5, 2).get_index(3)};
  ASSERT_EQ(t.make(one, 1), 1);
  EXPECT_EQ(text_of(inner_of(t)), "{0,46}");
  const int64_t root_only[] = {0, 0, 0};
  ASSERT_EQ(t.make(root_only, 3), 3);
  EXPECT_EQ(t.numLevels, 1);
  EXPECT_EQ(text_of(inner_of(t)), "{0,0}");
  // Two leaves under one father: the father branches.
  const int64_t pair[] = {21, 22};
  ASSERT_EQ(t.make(pair, 2), 2);
  EXPECT_EQ(text_of(inner_of(t)), "{0,5}");
  EXPECT_EQ(t.make(nullptr, 0), 0);
  EXPECT_EQ(t.get_num_leaves(), 0);
  zod_test::ScopedCollect quiet;
  const int64_t unordered[] = {22, 21};
  EXPECT_EQ(t.make(unordered, 2), -1);
  const int64_t mixed[] = {5, 21};
  EXPECT_EQ(t.make(mixed, 2), -1);
}

// ---------------------------------------------------------------- search

// Entry number -> quality of every candidate of an unresolved result.
std::map<int, int> entries_of(const TeraResult& r) {
  std::map<int, int> out;
  for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      EXPECT_EQ(out.count((int)c->single_entry()), 0u);
      out[(int)c->single_entry()] = g->candValue;
    }
  return out;
}

std::map<int, int> scanned(const std::vector<int64_t>& leaves, int levels, const DimeBox& target, int half,
                           int circle, int min_value, int max_dist) {
  std::map<int, int> out;
  int best = 0;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const int q = plain_quality(std::sqrt(plain_sep(target, DimeBox(leaves[i], levels))), circle, half);
    if (q > 0 && q >= min_value) {
      out[(int)i] = q;
      best = std::max(best, q);
    }
  }
  for (auto it = out.begin(); it != out.end();) it = it->second < best - max_dist ? out.erase(it) : std::next(it);
  return out;
}

TEST(GeoQuadTree, BestFirstSearchAsAScanOfEveryEntry) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    const int levels = 1 + (int)(rng() % 10);
    const std::vector<int64_t> leaves = random_leaves(rng, levels, 1 + (int)(rng() % 150), round % 2 ? 4 : 0);
    DimeQuadTree t;
    ASSERT_GT(t.make(leaves.data(), (int)leaves.size()), 0);
    const int side = 1 << levels;
    const int x0 = (int)(rng() % (unsigned)(side + 20)) - 10, y0 = (int)(rng() % (unsigned)(side + 20)) - 10;
    const DimeBox target(DimeCord(x0, y0), round % 3 ? DimeCord(x0, y0) : DimeCord(x0 + (int)(rng() % 5), y0 + 2));
    const int half = 1 + (int)(rng() % 8);
    const int circle = (int)(rng() % 3);
    const int min_value = round % 4 == 0 ? 1 : 100 + (int)(rng() % 100);
    const int max_dist = round % 5 == 0 ? 30 : 255;
    TeraResult r("q", min_value, 1000000, max_dist, nullptr);
    const DimeCord zero(0, 0), unit(1, 1);
    ASSERT_EQ(t.find(&r, target, DimeCord::half_to_sigma(half), circle, zero, unit), 0);
    const auto want = scanned(leaves, levels, target, half, circle, min_value, max_dist);
    auto got = entries_of(r);
    int best = 0;
    for (const auto& [e, q] : got) best = std::max(best, q);
    for (auto it = got.begin(); it != got.end();) it = it->second < best - max_dist ? got.erase(it) : std::next(it);
    EXPECT_EQ(got, want) << "round " << round;
  }
}

TEST(GeoQuadTree, CandidatesCarryEntryAndCellCorner) {
  // Leaves (0,0), (0,0) and (2,0) of level 2, grid zero 250,250 and unit 100.
  const int64_t leaves[] = {DimeCord(0, 0).get_index(2), DimeCord(0, 0).get_index(2), DimeCord(2, 0).get_index(2)};
  DimeQuadTree t;
  ASSERT_EQ(t.make(leaves, 3), 3);
  TeraResult r("q", 1, 100, 255, nullptr);
  ASSERT_EQ(t.find(&r, DimeBox("260,260"), DimeCord::half_to_sigma(100), 0, DimeCord(250, 250), DimeCord(100, 100)), 0);
  std::map<int, std::pair<int, std::string>> got;
  for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) got[(int)c->single_entry()] = {g->candValue, c->get_string()};
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(255, std::string("250,250")));
  EXPECT_EQ(got[1], std::make_pair(255, std::string("250,250")));
  EXPECT_EQ(got[2], std::make_pair(254, std::string("450,250")));
  // A result that refuses the first walker gets nothing.
  TeraResult none("q", 255, 100, 255, nullptr);
  ASSERT_EQ(t.find(&none, DimeBox("9000,9000"), DimeCord::half_to_sigma(100), 0, DimeCord(250, 250),
                   DimeCord(100, 100)), 0);
  EXPECT_EQ(none.num_cands(), 0);
  // A target beyond the grid's 32-bit range is refused.
  TeraResult out("q", 1, 100, 255, nullptr);
  EXPECT_EQ(t.find(&out, DimeBox("2147483647,0"), 1.0, 0, DimeCord(INT_MIN, 0), DimeCord(1, 1)), -1);
  // One cell of level 0: every entry, each at that cell's quality.
  const int64_t root[] = {0, 0};
  ASSERT_EQ(t.make(root, 2), 2);
  TeraResult all("q", 1, 100, 255, nullptr);
  ASSERT_EQ(t.find(&all, DimeBox("3,0"), DimeCord::half_to_sigma(2), 0, DimeCord(0, 0), DimeCord(1, 1)), 0);
  const auto e = entries_of(all);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e.at(0), plain_quality(2, 0, 2));
  EXPECT_EQ(e.at(1), e.at(0));
}

// ---------------------------------------------------------------- saved record

std::string image(const DimeQuadTree& t) {
  return zod_test::image_of([&](ZodFile* f) { t.save(f); });
}

TEST(GeoQuadTreeRecord, ByteForByte) {
  const int64_t leaves[] = {21, 22, 46};
  DimeQuadTree t;
  ASSERT_EQ(t.make(leaves, 3), 3);
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(magic_number("QTRE1"));
    f->put_int(4);
    f->put_huge((Huge)21);
    f->put_int(3);
    f->put_int(t.numInner);
    f->put_arr(3, leaves);
    std::vector<int64_t> pairs;
    for (const QuadNode& n : inner_of(t)) {
      pairs.push_back(n.upperEdge);
      pairs.push_back(n.lowerEdge);
    }
    f->put_arr((VInt)pairs.size(), pairs.data());
  });
  EXPECT_EQ(text_of(inner_of(t)), "{2,46}{1,5}{0,0}");
  const std::string got = image(t);
  EXPECT_EQ(got, want);
  // magic, levels, padding, leafLevel at 8, counts, leaves at 24.
  int64_t first = 0;
  memcpy(&first, got.data() + 24, 8);
  EXPECT_EQ(first, 21);
  EXPECT_EQ(got.size(), 24u + 3 * 8 + 3 * 16);
  DimeQuadTree empty;
  EXPECT_EQ(image(empty).size(), 24u);
}

TEST(GeoQuadTreeRecord, ReadInEveryModeKeepsTheMapping) {
  std::mt19937 rng(5);
  const std::vector<int64_t> leaves = random_leaves(rng, 9, 400, 3);
  DimeQuadTree t;
  ASSERT_GT(t.make(leaves.data(), (int)leaves.size()), 0);
  const std::string bytes = image(t);
  zod_test::TempDir dir;
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.file("tree"), bytes);
    ASSERT_TRUE(in.ok);
    DimeQuadTree back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_EQ(image(back), bytes);
    EXPECT_EQ(back.fileMapped != 0, mode != zod_test::STREAM);
    EXPECT_EQ(in.inside(back.leafNodes), mode != zod_test::STREAM);
    EXPECT_EQ(in.inside(back.innerNodes), mode != zod_test::STREAM);
    TeraResult a("q", 1, 1000, 255, nullptr), b("q", 1, 1000, 255, nullptr);
    t.find(&a, DimeBox("100,100;120,90"), DimeCord::half_to_sigma(5), 0, DimeCord(0, 0), DimeCord(1, 1));
    back.find(&b, DimeBox("100,100;120,90"), DimeCord::half_to_sigma(5), 0, DimeCord(0, 0), DimeCord(1, 1));
    EXPECT_EQ(entries_of(a), entries_of(b));
    back.clean();
  }
}

VInt guarded(DimeQuadTree* t, ZodFile* f) {
  try {
    return t->read(f);
  } catch (const ZodException&) {
    return -1;
  }
}

// Damaged records fail with -1 and leave an empty tree: cut anywhere,
// counts beyond the bytes, and every shape a build cannot make.
TEST(GeoQuadTreeRecord, DamagedRecordsFail) {
  const int64_t leaves[] = {21, 22, 46, 47, 80};
  DimeQuadTree t;
  ASSERT_EQ(t.make(leaves, 5), 5);
  const std::string bytes = image(t);
  zod_test::ScopedCollect quiet;
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    zod_test::Loaded in(zod_test::BUFFER, "", bytes.substr(0, cut));
    DimeQuadTree back;
    EXPECT_EQ(guarded(&back, &in.file), -1) << cut;
    EXPECT_EQ(back.get_num_leaves(), 0);
  }
  const size_t levels_at = 4, leaf_level_at = 8, leaves_at = 16, inner_count_at = 20, array_at = 24;
  const size_t inner_at = array_at + 5 * 8;
  auto damaged = [&](size_t at, const void* value, size_t len) {
    std::string bad = bytes;
    memcpy(&bad[at], value, len);
    zod_test::Loaded in(zod_test::BUFFER, "", bad);
    DimeQuadTree back;
    const VInt rc = guarded(&back, &in.file);
    EXPECT_EQ(back.get_num_leaves(), 0);
    return rc;
  };
  for (int v : {0, 2, 33, -1, 1 << 30}) EXPECT_EQ(damaged(levels_at, &v, 4), -1) << "levels " << v;
  for (int64_t v : {(int64_t)5, (int64_t)0, (int64_t)-1}) EXPECT_EQ(damaged(leaf_level_at, &v, 8), -1);
  for (int v : {6, 1 << 28, -3, INT_MAX}) EXPECT_EQ(damaged(leaves_at, &v, 4), -1) << "leaves " << v;
  for (int v : {0, 1, INT_MAX, -1}) EXPECT_EQ(damaged(inner_count_at, &v, 4), -1) << "inner " << v;
  for (int64_t v : {(int64_t)20, (int64_t)85, (int64_t)23, (int64_t)-5}) EXPECT_EQ(damaged(array_at, &v, 8), -1);
  // Inner entries: out of order, a lowerEdge above the tree or below its
  // node, a start entry that is not last, a representative pointing back up.
  const int n = t.numInner;
  for (int k = 0; k < n; ++k) {
    const QuadNode e = t.innerNodes[k];
    const int64_t up_values[] = {e.upperEdge + 1, e.upperEdge - 1, 0, 500};
    for (int64_t v : up_values)
      if (v != e.upperEdge) {
        EXPECT_EQ(damaged(inner_at + 16 * k, &v, 8), -1) << k << " up " << v;
      }
    const int64_t low_values[] = {e.upperEdge - 1, QuadIndex::father(e.upperEdge), 1 << 20, e.lowerEdge + 1, -1};
    for (int64_t v : low_values)
      if (v != e.lowerEdge) {
        EXPECT_EQ(damaged(inner_at + 16 * k + 8, &v, 8), -1) << k << " low " << v;
      }
  }
  // A wrong magic changes nothing and is reported.
  std::string other = bytes;
  other[0] ^= 1;
  zod_test::Loaded in(zod_test::BUFFER, "", other);
  DimeQuadTree back;
  EXPECT_EQ(guarded(&back, &in.file), -1);
}

// ---------------------------------------------------------------- detect rows

TEST(GeoDetectRows, DefaultsSettersAndRange) {
  reset_geo_detect_hits();
  const int halves[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  for (int n = 0; n < 10; ++n) {
    EXPECT_EQ(get_geo_detect_half_dist(n), halves[n]);
    EXPECT_EQ(get_geo_detect_hit_circle(n), 0);
  }
  EXPECT_EQ(set_geo_detect_half_dist(10, 5), -1);
  EXPECT_EQ(set_geo_detect_hit_circle(-1, 5), -1);
  EXPECT_EQ(get_geo_detect_hit_circle(-1), -1);
  EXPECT_EQ(get_geo_detect_half_dist(10), -1);
  DimeGeoHit h{7, 7};
  EXPECT_FALSE(get_geo_detect_hit(10, &h));
  EXPECT_EQ(h.halfVal, 7);
  EXPECT_EQ(set_geo_detect_half_dist(3, 20), 0);
  EXPECT_EQ(set_geo_detect_hit_circle(3, 4), 0);
  ASSERT_TRUE(get_geo_detect_hit(3, &h));
  EXPECT_EQ(h.halfVal, 20);
  EXPECT_EQ(h.hitCircle, 4);
  EXPECT_EQ(geo_detect_hit_value(3).halfVal, 20);
  EXPECT_EQ(geo_detect_hit_value(11).halfVal, 0);
  reset_geo_detect_hits();
  EXPECT_EQ(get_geo_detect_half_dist(3), 10);
}

// Faces change a row while recalls read it (run under ThreadSanitizer too).
// Each row written carries its generation g as {circle 3g, half g}: a
// reader must always see a whole row of one generation, and generations
// never go back for one reader.
TEST(GeoDetectRows, ReadersSeeWholeRowsWhileFacesWrite) {
  reset_geo_detect_hits();
  ASSERT_EQ(set_geo_detect_hit(5, DimeGeoHit{0, 0}), 0);
  EXPECT_EQ(set_geo_detect_hit(10, DimeGeoHit{1, 1}), -1);
  constexpr int kGenerations = 30000;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> backwards{0};
  std::thread writer([&] {
    for (int g = 1; g <= kGenerations; ++g) set_geo_detect_hit(5, DimeGeoHit{3 * g, g});
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      int last = 0;
      while (!stop.load()) {
        const DimeGeoHit h = geo_detect_hit_value(5);
        if (h.hitCircle != 3 * h.halfVal) ++torn;
        if (h.halfVal < last) ++backwards;
        last = h.halfVal;
      }
    });
  writer.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(get_geo_detect_half_dist(5), kGenerations);
  reset_geo_detect_hits();
}

}  // namespace
