// Compound decomposition: which length pairs are combined, how candidate
// lengths are measured, and the failures of the query conversion.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/tera/tera_compound.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_test_maps.h"

namespace {

using D = TeraDecompose;

const TeraMap& letters() {
    static tera_test::MapBuilder* b = [] {
        auto* m = new tera_test::MapBuilder();
        m->tokens("abcdefghijklmnopqrstuvwxyz").globs();
        m->build();
        return m;
    }();
    return b->map;
}

// A recall that hands out fixed strings per direction and counts its calls.
struct Recalls {
    std::vector<std::string> prefixes;
    std::vector<std::string> suffixes;
    std::vector<std::pair<D::Direction, TeraEval::Model>> calls;
    D::Recall hook() {
        return [this](TeraResult* r, D::Direction d, TeraEval::Model m) {
            calls.emplace_back(d, m);
            int entry = 1;
            for (const std::string& s : d == D::PREFIX ? prefixes : suffixes)
                r->add(255, new TeraCand(entry++, nullptr, r->attach(s.c_str())));
        };
    }
};

// Merges seen as (left string, right string, left length, right length).
struct Merges {
    std::vector<std::tuple<std::string, std::string, int, int>> seen;
    std::vector<int> quals;
    D::Merge hook() {
        return [this](TeraCand* l, TeraCand* r, int q, TeraResult* res) {
            seen.emplace_back(TeraCand::shown(l->repString), TeraCand::shown(r->repString), l->mappedLen,
                              r->mappedLen);
            quals.push_back(q);
            std::string joined = std::string(l->repString, l->mappedLen) + "+" + r->repString;
            res->add(q, new TeraCand(0, nullptr, res->attach(joined.c_str())));
        };
    }
    std::set<std::pair<int, int>> lengths() const {
        std::set<std::pair<int, int>> out;
        for (const auto& s : seen)
            out.emplace(std::get<2>(s), std::get<3>(s));
        return out;
    }
};

std::vector<std::string> runs(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back(std::string(static_cast<size_t>(i), 'a'));
    return out;
}

TEST(TeraCompound, QueryOfEightWithMinimaThreeCombinesLengthsThreeToSeven) {
    TeraResult r("aaaaaaaa", -1000000, 1000000, 255, nullptr);
    Recalls rec{runs(1, 8), runs(1, 8), {}};
    Merges m;
    EXPECT_EQ(D::decompose(&r, 3, 3, TeraEval::MEAN, &letters(), rec.hook(), m.hook()), &r);
    std::set<std::pair<int, int>> expect;
    for (int l = 3; l <= 7; ++l)
        for (int rr = 3; rr <= 7; ++rr)
            expect.emplace(l, rr);
    EXPECT_EQ(m.lengths(), expect);
    EXPECT_EQ(m.seen.size(), expect.size());
    EXPECT_EQ(rec.calls, (std::vector<std::pair<D::Direction, TeraEval::Model>>{{D::PREFIX, TeraEval::ENTRY},
                                                                                 {D::SUFFIX, TeraEval::ENTRY}}));
}

TEST(TeraCompound, OnlyAcceptedJoinsReachTheMerge) {
    TeraResult r("aaaaaaaa", 255, 1000, 255, nullptr);
    Recalls rec{runs(1, 8), runs(1, 8), {}};
    Merges m;
    D::decompose(&r, 3, 3, TeraEval::MEAN, &letters(), rec.hook(), m.hook());
    EXPECT_EQ(m.lengths(), (std::set<std::pair<int, int>>{{3, 5}, {4, 4}, {5, 3}}));
    for (int q : m.quals)
        EXPECT_EQ(q, 255);
    EXPECT_EQ(r.num_cands(), 3);
}

TEST(TeraCompound, LengthStopsAtTheFirstBar) {
    TeraResult r("haustuer", 255, 1000, 255, nullptr);
    Recalls rec{{"haus|house", "haustuer", "ha"}, {"tuer", "stuer|x"}, {}};
    Merges m;
    D::decompose(&r, 3, 3, TeraEval::MEAN, &letters(), rec.hook(), m.hook());
    // "haustuer" is as long as the query and "ha" below the minimum: neither
    // is combined; "haus|house" counts 4 and joins "tuer".
    ASSERT_EQ(m.seen.size(), 1u);
    EXPECT_EQ(m.seen[0], std::make_tuple(std::string("haus|house"), std::string("tuer"), 4, 4));
    EXPECT_EQ(TeraCand::shown(r.get_best_cand()->repString), std::string("haus+tuer"));
}

TEST(TeraCompound, EmptyOrMissingQueryReturnsUnchanged) {
    for (const char* q : {"", static_cast<const char*>(nullptr)}) {
        TeraResult r(q, 0, 1000, 255, nullptr);
        r.add(200, new TeraCand(3, nullptr, "keep"));
        Recalls rec{runs(1, 3), runs(1, 3), {}};
        Merges m;
        EXPECT_EQ(D::decompose(&r, 1, 1, TeraEval::MEAN, &letters(), rec.hook(), m.hook()), &r);
        EXPECT_TRUE(rec.calls.empty());
        EXPECT_EQ(r.num_cands(), 1);
    }
}

TEST(TeraCompound, NothingFitsNoMerge) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{}, runs(3, 5)},
        {runs(3, 5), {}},
        {{"aa", "aaaaaaaa"}, runs(3, 5)},  // too short, as long as the query
    };
    for (const auto& [lefts, rights] : cases) {
        TeraResult r("aaaaaaaa", -1000000, 1000, 255, nullptr);
        Recalls rec{lefts, rights, {}};
        Merges m;
        EXPECT_EQ(D::decompose(&r, 3, 3, TeraEval::MEAN, &letters(), rec.hook(), m.hook()), &r);
        EXPECT_TRUE(m.seen.empty());
        EXPECT_EQ(r.num_cands(), 0);
    }
}

TEST(TeraCompound, MinimaBelowOneCountAsOne) {
    TeraResult r("aaaa", -1000000, 1000, 255, nullptr);
    Recalls rec{{"", "a"}, {"a", "aaa"}, {}};
    Merges m;
    D::decompose(&r, -5, 0, TeraEval::MEAN, &letters(), rec.hook(), m.hook());
    EXPECT_EQ(m.lengths(), (std::set<std::pair<int, int>>{{1, 1}, {1, 3}}));
}

TEST(TeraCompound, QueryThatCannotBeCountedFails) {
    Recalls rec{runs(1, 3), runs(1, 3), {}};
    Merges m;
    TeraResult broken("aa[aa", 0, 1000, 255, nullptr);
    EXPECT_EQ(D::decompose(&broken, 1, 1, TeraEval::MEAN, &letters(), rec.hook(), m.hook()), nullptr);
    TeraResult no_map("aaaa", 0, 1000, 255, nullptr);
    EXPECT_EQ(D::decompose(&no_map, 1, 1, TeraEval::MEAN, nullptr, rec.hook(), m.hook()), nullptr);
    TeraResult bad_model("aaaa", 0, 1000, 255, nullptr);
    EXPECT_EQ(D::decompose(&bad_model, 1, 1, static_cast<TeraEval::Model>(99), &letters(), rec.hook(), m.hook()),
              nullptr);
    EXPECT_TRUE(rec.calls.empty());
}

TEST(TeraCompound, EmptyCallbackThrows) {
    TeraResult r("aaaa", 0, 1000, 255, nullptr);
    Merges m;
    EXPECT_THROW(D::decompose(&r, 1, 1, TeraEval::MEAN, &letters(), D::Recall(), m.hook()), std::bad_function_call);
}

}  // namespace
