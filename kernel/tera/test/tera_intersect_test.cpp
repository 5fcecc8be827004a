// Id-list intersection and union: small lists, the unsigned order of
// ids at and above 2^31, shifts that wrap past 2^32, refused expansions, and
// a comparative tester that runs every operation on random lists of every
// form and shift against a plain model (lists expanded to sets of ids).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_intersect.h"
#include "kernel/zod/zod_alloc.h"

namespace {

typedef std::vector<Large> Vals;
typedef std::vector<std::pair<uint64_t, uint64_t>> Runs;
constexpr uint64_t kTop = uint64_t(1) << 32;

// A from-to result as pieces; an end of 0 closes at the top.
Runs runs_of(const Large* out, int n, int first = 0) {
    Runs r;
    for (int i = first; i + 1 < n; i += 2)
        r.emplace_back(out[i], out[i + 1] == 0 ? kTop : out[i + 1]);
    return r;
}

Vals vals_of(const Large* out, int n) { return n > 0 ? Vals(out, out + n) : Vals(); }

// ---------------------------------------------------------------- small lists

TEST(TeraIntersect, CutSingleSingle) {
    ZodAttach at;
    Large* out = nullptr;
    Vals a = {1, 5, 9}, b = {5, 9, 12};
    int n = TeraIntersect::cut_single_single(&out, 3, a.data(), 0, 3, b.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{5, 9}));
    // Shifted by 1 the second list reads {6, 10, 13}.
    n = TeraIntersect::cut_single_single(&out, 3, a.data(), 0, 3, b.data(), 1, &at);
    EXPECT_EQ(n, 0);
    Vals big;
    for (Large i = 0; i < 1000; ++i)
        big.push_back(3 * i + 1);
    for (Large id : {Large(301), Large(302)}) {
        n = TeraIntersect::cut_single_single(&out, 1, &id, 0, 1000, big.data(), 0, &at);
        EXPECT_EQ(vals_of(out, n), id == 301 ? Vals{301} : Vals{}) << id;
        n = TeraIntersect::cut_single_single(&out, 1000, big.data(), 0, 1, &id, 0, &at);
        EXPECT_EQ(vals_of(out, n), id == 301 ? Vals{301} : Vals{}) << id;
    }
}

TEST(TeraIntersect, CutSingleFromto) {
    ZodAttach at;
    Large* out = nullptr;
    Vals a = {1, 3, 5, 7}, ft = {2, 6};
    int n = TeraIntersect::cut_single_fromto(&out, 4, a.data(), 0, 2, ft.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{3, 5}));
    Vals hdr = {77, 2, 6};
    n = TeraIntersect::cut_single_fromto(&out, 4, a.data(), 0, 3, hdr.data(), 0, &at, true);
    EXPECT_EQ(vals_of(out, n), (Vals{3, 5}));
    n = TeraIntersect::cut_single_fromto(&out, 0, nullptr, 0, 2, ft.data(), 0, &at);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
}

TEST(TeraIntersect, CutFromtoFromto) {
    ZodAttach at;
    Large* out = nullptr;
    struct Case {
        Vals a, b;
        bool skip;
        Vals want;
    } cases[] = {
        {{1, 5}, {5, 9}, false, {}},                   // touching: nothing
        {{1, 5}, {3, 9}, false, {3, 5}},
        {{0, 1, 5}, {0, 3, 9}, true, {0, 3, 5}},      // header form
        {{1, 9}, {1, 5, 5, 9}, false, {1, 5, 5, 9}},  // pieces may touch
        {{1, 5, 5, 9}, {1, 9}, false, {1, 5, 5, 9}},
        {{1, 3, 4, 8, 10, 12}, {2, 5, 7, 11}, false, {2, 3, 4, 5, 7, 8, 10, 11}},
        {{0}, {0, 3, 9}, true, {}},                    // a header alone is empty
    };
    for (const Case& c : cases) {
        int n = TeraIntersect::cut_fromto_fromto(&out, (int)c.a.size(), c.a.data(), 0,
                                                 (int)c.b.size(), c.b.data(), 0, &at, c.skip);
        EXPECT_EQ(vals_of(out, n), c.want) << ::testing::PrintToString(c.a);
    }
    int n = TeraIntersect::cut_fromto_fromto(&out, 0, nullptr, 0, 2, cases[0].b.data(), 0, &at);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
}

TEST(TeraIntersect, Unions) {
    ZodAttach at;
    Large* out = nullptr;
    Vals a = {1, 5}, b = {5, 9};
    int n = TeraIntersect::uni_fromto_fromto(&out, 2, a.data(), 0, 2, b.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{1, 9}));
    Vals c = {1, 3}, d = {6, 9};
    n = TeraIntersect::uni_fromto_fromto(&out, 2, c.data(), 0, 2, d.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{1, 3, 6, 9}));
    Vals s = {2, 10}, ft = {4, 7};
    n = TeraIntersect::uni_single_fromto(&out, 2, s.data(), 0, 2, ft.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{2, 4, 5, 6, 10}));
    Vals s1 = {1, 4, 9}, s2 = {2, 4, 12};
    n = TeraIntersect::uni_single_single(&out, 3, s1.data(), 0, 3, s2.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{1, 2, 4, 9, 12}));
}

TEST(TeraIntersect, UniReferenceReference) {
    ZodAttach at;
    Large* out = nullptr;
    Vals t1 = {1, 5, 9}, r1 = {0, 1}, t2 = {20, 30}, r2 = {0};
    int n = TeraIntersect::uni_reference_reference(&out, 2, r1.data(), t1.data(), 0, 1, r2.data(),
                                                   t2.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{1, 5, 5, 9, 20, 30}));  // touching pieces stay apart
    Vals t3 = {1, 5, 7, 9}, r3 = {0, 2}, t4 = {5, 7};
    n = TeraIntersect::uni_reference_reference(&out, 2, r3.data(), t3.data(), 0, 1, r2.data(),
                                               t4.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{1, 9}));  // bridged by the other list
    // Touching pieces of one list with the other list beginning at the seam.
    Vals ft = {1, 5, 5, 9}, t5 = {5, 7};
    n = TeraIntersect::uni_fromto_reference(&out, 4, ft.data(), 0, 1, r2.data(), t5.data(), 0,
                                            &at);
    EXPECT_EQ(vals_of(out, n), (Vals{1, 9}));
}

TEST(TeraIntersect, ConvertAndHasIntersection) {
    ZodAttach at;
    Large* out = nullptr;
    Vals table = {0, 10, 25, 40}, refs = {0, 2};
    int n = TeraIntersect::convert_reference_fromto(&out, 2, refs.data(), table.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{0, 10, 25, 40}));
    Vals a = {1, 2}, b = {3}, c = {1, 3};
    EXPECT_FALSE(TeraIntersect::has_intersection_single_single(2, a.data(), 0, 1, b.data(), 0));
    EXPECT_TRUE(TeraIntersect::has_intersection_single_single(2, c.data(), 0, 1, b.data(), 0));
    EXPECT_FALSE(TeraIntersect::has_intersection_single_single(0, nullptr, 0, 1, b.data(), 0));
}

// ---------------------------------------------------------------- unsigned order, wrap

// The median split searched by the sign of a 32-bit difference: ids more than
// 2^31 apart came out in the wrong order and were missed.
TEST(TeraIntersect, IdsAboveTwoToThe31OrderUnsigned) {
    ZodAttach at;
    Large* out = nullptr;
    Vals longer;
    for (Large i = 1; i <= 500; ++i)
        longer.push_back(i);
    for (Large i = 0; i < 500; ++i)
        longer.push_back(0x90000000u + 7 * i);
    Vals shorter = {3, 0x90000000u + 7 * 250, 0x90000000u + 7 * 499, 0xFFFFFFFFu};
    int n = TeraIntersect::cut_single_single(&out, 4, shorter.data(), 0, (int)longer.size(),
                                             longer.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{3, 0x90000000u + 7 * 250, 0x90000000u + 7 * 499}));
    EXPECT_TRUE(TeraIntersect::has_intersection_single_single(
        1, &shorter[2], 0, (int)longer.size(), longer.data(), 0));
}

TEST(TeraIntersect, ShiftThatWrapsReordersTheList) {
    ZodAttach at;
    Large* out = nullptr;
    Vals a = {5, 0xFFFFFFFFu}, b = {0, 6};  // a shifted by 1 reads {0, 6}
    int n = TeraIntersect::cut_single_single(&out, 2, a.data(), 1, 2, b.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{0, 6}));
    n = TeraIntersect::uni_single_single(&out, 2, a.data(), 1, 1, &b[1], 3, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{0, 6, 9}));
}

TEST(TeraIntersect, IntervalThatWrapsIsCutAtTheTop) {
    ZodAttach at;
    Large* out = nullptr;
    Vals ft = {0xFFFFFFF0u, 0xFFFFFFFFu};  // shifted by 8: [0xFFFFFFF8, 2^32) and [0, 7)
    int n = TeraIntersect::uni_fromto_fromto(&out, 2, ft.data(), 8, 0, nullptr, 0, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{0, 7, 0xFFFFFFF8u, 0}));
    // The result reads back with its end 0 as the top.
    Vals back = vals_of(out, n);
    Vals ids = {3, 0xFFFFFFFFu};
    n = TeraIntersect::cut_single_fromto(&out, 2, ids.data(), 0, 4, back.data(), 0, &at);
    EXPECT_EQ(vals_of(out, n), ids);
    // A referenced interval wrapping the same way gives two more values.
    Vals table = {0xFFFFFFF0u, 0xFFFFFFFEu}, refs = {0};
    n = TeraIntersect::convert_reference_fromto(&out, 1, refs.data(), table.data(), 8, &at);
    EXPECT_EQ(vals_of(out, n), (Vals{0, 6, 0xFFFFFFF8u, 0}));
}

// A single list united with the always-hits interval 1 to 0xFFFFFFFF would
// hold about 2^32 ids: refused before anything is allocated.
TEST(TeraIntersect, AlwaysHitsExpansionIsRefused) {
    ZodAttach at;
    Large* out = reinterpret_cast<Large*>(&at);
    Vals always = {0, 1, 0xFFFFFFFFu}, ids = {0, 7};
    int n = TeraIntersect::uni_single_fromto(&out, 2, ids.data(), 0, 2, always.data() + 1, 0, &at);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(at.memList, nullptr);
    // Intersecting with it needs no expansion.
    n = TeraIntersect::cut_single_fromto(&out, 2, ids.data(), 0, 3, always.data(), 0, &at, true);
    EXPECT_EQ(vals_of(out, n), (Vals{7}));
}

TEST(TeraIntersect, BadArguments) {
    ZodAttach at;
    Large* out = nullptr;
    Vals a = {1, 2};
    EXPECT_EQ(TeraIntersect::cut_single_single(nullptr, 2, a.data(), 0, 2, a.data(), 0, &at), -1);
    EXPECT_EQ(TeraIntersect::cut_single_single(&out, -1, a.data(), 0, 2, a.data(), 0, &at), -1);
    EXPECT_EQ(TeraIntersect::uni_fromto_fromto(&out, 2, a.data(), 0, -2, a.data(), 0, &at), -1);
    EXPECT_EQ(TeraIntersect::uni_single_single(&out, 2, a.data(), 0, 2, a.data(), 0, nullptr), -1);
    EXPECT_EQ(TeraIntersect::cut_single_single(&out, 2, nullptr, 0, 2, a.data(), 0, &at), 0);
}

// ---------------------------------------------------------------- comparative tester

enum Form { SINGLE, FROMTO, REFERENCE };

struct List {
    Form form = SINGLE;
    Vals vals;    // ids, from-to values or references
    Vals table;   // boundary table of references
    Large shift = 0;

    std::string show() const {
        static const char* names[] = {"single", "fromto", "reference"};
        return std::string(names[form]) + " shift " + std::to_string(shift) + " vals " +
               ::testing::PrintToString(vals) + " table " + ::testing::PrintToString(table);
    }
};

// Shifted id -> raw interval (or position) it comes from.
std::map<Large, int> expand(const List& l) {
    std::map<Large, int> ids;
    auto add = [&](uint64_t from, uint64_t to, int label) {
        for (uint64_t v = from; v < to; ++v)
            ids[(Large)(v + l.shift)] = label;
    };
    if (l.form == SINGLE) {
        for (size_t i = 0; i < l.vals.size(); ++i)
            ids[(Large)(l.vals[i] + l.shift)] = (int)i;
    } else if (l.form == FROMTO) {
        for (size_t i = 0; i + 1 < l.vals.size(); i += 2)
            add(l.vals[i], l.vals[i + 1] == 0 ? kTop : l.vals[i + 1], (int)i);
    } else {
        for (size_t i = 0; i < l.vals.size(); ++i)
            add(l.table[l.vals[i]], l.table[l.vals[i] + 1], (int)i);
    }
    return ids;
}

// Maximal runs of consecutive ids of `ids` not cut by `cut_at(v)` between v-1 and v.
template <class Cut>
Runs runs_from(const std::set<Large>& ids, Cut&& cut_at) {
    Runs r;
    for (Large v : ids) {
        if (!r.empty() && r.back().second == v && !cut_at(v))
            r.back().second = (uint64_t)v + 1;
        else
            r.emplace_back(v, (uint64_t)v + 1);
    }
    return r;
}

struct Model {
    std::map<Large, int> a, b;

    bool in(const std::map<Large, int>& m, Large v) const { return m.count(v) != 0; }
    // v-1 and v in two different intervals of m.
    bool seam(const std::map<Large, int>& m, Large v) const {
        auto p = m.find(v - 1), q = m.find(v);
        return p != m.end() && q != m.end() && p->second != q->second;
    }
    std::set<Large> cut() const {
        std::set<Large> s;
        for (const auto& [v, lab] : a)
            if (in(b, v))
                s.insert(v);
        return s;
    }
    std::set<Large> uni() const {
        std::set<Large> s;
        for (const auto& [v, lab] : a)
            s.insert(v);
        for (const auto& [v, lab] : b)
            s.insert(v);
        return s;
    }
    Runs cut_runs() const {
        return runs_from(cut(), [&](Large v) { return seam(a, v) || seam(b, v); });
    }
    Runs uni_runs() const {
        return runs_from(uni(), [&](Large v) {
            return (seam(a, v) && !in(b, v - 1) && !in(b, v)) ||
                   (seam(b, v) && !in(a, v - 1) && !in(a, v));
        });
    }
};

class Gen {
public:
    explicit Gen(uint32_t seed) : rng(seed) {}

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    // A raw window [r, r + len) that stays below 2^32, often against its ends
    // or around 2^31.
    Large raw_start(uint32_t len) {
        switch (below(5)) {
        case 0: return 0;
        case 1: return (Large)(kTop - len);  // reaches 0xFFFFFFFF
        case 2: return 0x80000000u - below(len + 1);
        case 3: return below(1000);
        default: return below((uint32_t)(kTop - len));
        }
    }

    // A list whose shifted window starts at `w`.
    List list(Form form, Large w, uint32_t len) {
        List l;
        l.form = form;
        Large r = raw_start(len);
        l.shift = (Large)(w - r);
        uint32_t density = 1 + below(4);  // of 4
        if (form == SINGLE) {
            for (uint32_t o = 0; o < len; ++o)
                if (below(4) < density)
                    l.vals.push_back(r + o);
        } else if (form == FROMTO) {
            uint64_t pos = (uint64_t)r + below(4);
            uint64_t end = (uint64_t)r + len;
            while (pos < end) {
                uint64_t to = std::min(end, pos + 1 + below(40));
                l.vals.push_back((Large)pos);
                l.vals.push_back((Large)to);  // 2^32 is written as 0
                pos = to + (below(3) == 0 ? 0 : below(30));
            }
        } else {
            uint64_t pos = r;
            uint64_t end = (uint64_t)r + len;
            while (pos < end && pos < kTop) {
                l.table.push_back((Large)pos);
                pos += 1 + below(30);
            }
            for (size_t i = 0; i + 1 < l.table.size(); ++i)
                if (below(4) < density)
                    l.vals.push_back((Large)i);
        }
        return l;
    }

    std::mt19937 rng;
};

// Runs one operation and compares it with the model.
class Tester {
public:
    ZodAttach at;

    void check(const List& x, const List& y, bool uni, bool skip) {
        SCOPED_TRACE(x.show() + "\n" + y.show() + (uni ? "\nunion" : "\nintersection") +
                     (skip ? " header form" : ""));
        Model m{expand(x), expand(y)};
        Large* out = nullptr;
        int n = run(x, y, uni, skip, &out);
        ASSERT_GE(n, 0);
        bool single_result = x.form == SINGLE;
        if (single_result) {
            std::set<Large> want = uni ? m.uni() : m.cut();
            EXPECT_EQ(vals_of(out, n), Vals(want.begin(), want.end()));
        } else {
            bool header = skip && !uni;
            Runs want = uni ? m.uni_runs() : m.cut_runs();
            if (want.empty()) {
                EXPECT_EQ(n, 0);
            } else {
                ASSERT_GT(n, 0);
                if (header) {
                    EXPECT_EQ(out[0], 0u);
                }
                EXPECT_EQ((n - (header ? 1 : 0)) % 2, 0);
                EXPECT_EQ(runs_of(out, n, header ? 1 : 0), want);
            }
        }
        if (x.form == SINGLE && y.form == SINGLE && !uni) {
            EXPECT_EQ(TeraIntersect::has_intersection_single_single(
                          (int)x.vals.size(), x.vals.data(), x.shift, (int)y.vals.size(),
                          y.vals.data(), y.shift),
                      !m.cut().empty());
        }
        at.release();
    }

    void check_convert(const List& r) {
        SCOPED_TRACE(r.show());
        std::map<Large, int> ids = expand(r);
        std::set<Large> all;
        for (const auto& [v, lab] : ids)
            all.insert(v);
        Runs want = runs_from(all, [&](Large v) { return ids.at(v - 1) != ids.at(v); });
        Large* out = nullptr;
        int n = TeraIntersect::convert_reference_fromto(&out, (int)r.vals.size(), r.vals.data(),
                                                        r.table.data(), r.shift, &at);
        EXPECT_EQ(runs_of(out, n), want);
        at.release();
    }

private:
    static void with_header(const List& l, Vals* store) {
        *store = l.vals;
        store->insert(store->begin(), 0xABCDu);  // any header word is skipped
    }

    int run(const List& x, const List& y, bool uni, bool skip, Large** out) {
        Vals hx, hy;
        const Large* xv = x.vals.data();
        const Large* yv = y.vals.data();
        int nx = (int)x.vals.size(), ny = (int)y.vals.size();
        if (skip) {
            if (x.form == FROMTO) {
                with_header(x, &hx);
                xv = hx.data();
                ++nx;
            }
            if (y.form == FROMTO) {
                with_header(y, &hy);
                yv = hy.data();
                ++ny;
            }
        }
        const Large* xt = x.table.data();
        const Large* yt = y.table.data();
        typedef TeraIntersect T;
        switch (x.form * 3 + y.form) {
        case SINGLE * 3 + SINGLE:
            return uni ? T::uni_single_single(out, nx, xv, x.shift, ny, yv, y.shift, &at)
                       : T::cut_single_single(out, nx, xv, x.shift, ny, yv, y.shift, &at);
        case SINGLE * 3 + FROMTO:
            return uni ? T::uni_single_fromto(out, nx, xv, x.shift, ny, yv, y.shift, &at)
                       : T::cut_single_fromto(out, nx, xv, x.shift, ny, yv, y.shift, &at, skip);
        case SINGLE * 3 + REFERENCE:
            return uni ? T::uni_single_reference(out, nx, xv, x.shift, ny, yv, yt, y.shift, &at)
                       : T::cut_single_reference(out, nx, xv, x.shift, ny, yv, yt, y.shift, &at);
        case FROMTO * 3 + FROMTO:
            return uni ? T::uni_fromto_fromto(out, nx, xv, x.shift, ny, yv, y.shift, &at)
                       : T::cut_fromto_fromto(out, nx, xv, x.shift, ny, yv, y.shift, &at, skip);
        case FROMTO * 3 + REFERENCE:
            return uni ? T::uni_fromto_reference(out, nx, xv, x.shift, ny, yv, yt, y.shift, &at)
                       : T::cut_fromto_reference(out, nx, xv, x.shift, ny, yv, yt, y.shift, &at,
                                                 skip);
        case REFERENCE * 3 + REFERENCE:
            return uni ? T::uni_reference_reference(out, nx, xv, xt, x.shift, ny, yv, yt, y.shift,
                                                    &at)
                       : T::cut_reference_reference(out, nx, xv, xt, x.shift, ny, yv, yt,
                                                    y.shift, &at);
        }
        ADD_FAILURE() << "no operation for this pairing";
        return -1;
    }
};

TEST(TeraIntersectModel, EveryPairingFormAndShift) {
    const Form pairs[][2] = {{SINGLE, SINGLE}, {SINGLE, FROMTO},    {SINGLE, REFERENCE},
                             {FROMTO, FROMTO}, {FROMTO, REFERENCE}, {REFERENCE, REFERENCE}};
    Gen gen(20240613);
    Tester t;
    for (int round = 0; round < 400; ++round) {
        // The shifted windows of both lists overlap; a window near the top
        // makes shifted lists and intervals wrap.
        uint32_t len = 1 + gen.below(gen.below(4) == 0 ? 1500 : 120);
        Large w = gen.below(3) == 0 ? (Large)(kTop - gen.below(len + 1)) : gen.below(0xFFFFFFFFu);
        Large w2 = (Large)(w + gen.below(len / 2 + 1) - len / 4);
        for (const auto& p : pairs) {
            List x = gen.list(p[0], w, len);
            List y = gen.list(p[1], w2, 1 + gen.below(len));
            for (bool uni : {false, true}) {
                t.check(x, y, uni, false);
                bool has_skip = !uni && (p[0] == FROMTO || p[1] == FROMTO);
                if (has_skip)
                    t.check(x, y, uni, true);
            }
            if (p[0] == REFERENCE)
                t.check_convert(x);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Results fed back as inputs (a from-to result may end at the top as 0).
TEST(TeraIntersectModel, ResultsReadBack) {
    Gen gen(77);
    Tester t;
    ZodAttach at;
    for (int round = 0; round < 200; ++round) {
        Large w = (Large)(kTop - gen.below(60));
        List x = gen.list(FROMTO, w, 100), y = gen.list(REFERENCE, w, 100);
        Large* out = nullptr;
        int n = TeraIntersect::uni_fromto_reference(&out, (int)x.vals.size(), x.vals.data(),
                                                    x.shift, (int)y.vals.size(), y.vals.data(),
                                                    y.table.data(), y.shift, &at);
        ASSERT_GE(n, 0);
        List u;
        u.form = FROMTO;
        u.vals = vals_of(out, n);
        List s = gen.list(SINGLE, w, 100);
        t.check(s, u, false, false);
        t.check(s, u, true, false);
        t.check(u, x, false, false);
        at.release();
        if (::testing::Test::HasFailure())
            return;
    }
}

}  // namespace
