// Automaton construction: entering, merging, folding, placement and the
// extra array, checked on the worked layouts and against std::set models and
// a plainly computed minimal automaton.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_gen.h"
#include "kernel/tera/test/tera_auto_data_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

using auto_test::build;
using auto_test::check_model;
using auto_test::LineReader;

namespace {

struct ArrayCase {
    std::set<std::string> words;
    int capacity;
    Large arrSize;
    Large loadFactor;
};

TEST(TeraAutoGen, ArraySizesOfWorkedLayouts) {
    const std::vector<ArrayCase> cases = {
        {{"\x01", "\x02"}, 0, 517, 4},    // (int)(4 * 100.0 / 70) + 512
        {{"\x01", "\x02"}, 70, 517, 4},
        {{"\x01", "\x02"}, 10, 525, 4},   // raised to 30
        {{"\x01", "\x02"}, 150, 516, 4},  // lowered to 99
        {{}, 0, 513, 1},                  // only the empty entry
        {{"ab", "cb"}, 0, 519, 5},        // (int)(5 * 100.0 / 70) + 512
    };
    for (const ArrayCase& c : cases) {
        auto b = build(c.words, false, c.capacity);
        ASSERT_EQ(b.rc, (int)c.words.size() + 1);
        EXPECT_EQ(b.data->arrSize, c.arrSize) << c.capacity;
        EXPECT_EQ(b.data->loadFactor, c.loadFactor) << c.capacity;
    }
    EXPECT_EQ(TeraTestFlag::clamp_capacity(0), 70);
    EXPECT_EQ(TeraTestFlag::clamp_capacity(10), 30);
    EXPECT_EQ(TeraTestFlag::clamp_capacity(150), 99);
    EXPECT_EQ(TeraTestFlag::clamp_capacity(55), 55);
}

TEST(TeraAutoGen, SlotsOfTwoSingleTokenEntries) {
    auto b = build({"\x01", "\x02"});
    const TeraAutoData& a = *b.data;
    struct Slot {
        Large at;
        uint8_t token, next;
        int hash;
        Large state;
    };
    const std::vector<Slot> slots = {
        {0, 0, 1, 0, 1},  // start accepts (accept value 1)
        {1, 1, 2, 1, 3},
        {2, 2, 0, 2, 3},
        {3, 0, 0, 0, 1},  // the shared final state, base 3
    };
    for (const Slot& s : slots) {
        const TeraAutoTrans& r = a.transArray[s.at];
        EXPECT_EQ(r.transToken, s.token) << s.at;
        EXPECT_EQ(r.nextToken, s.next) << s.at;
        EXPECT_EQ(a.get_index(&r), s.hash) << s.at;
        EXPECT_EQ(r.nextState, s.state) << s.at;
    }
    EXPECT_EQ(a.get_path_index("\x01"), 1u);
    EXPECT_EQ(a.get_path_index("\x02"), 2u);
    EXPECT_EQ(a.numNodes - 1, 2u);  // start and final; the registry's minimum counts once
}

TEST(TeraAutoGen, EqualSuffixStatesAreMerged) {
    auto b = build({"ab", "cb"});
    EXPECT_EQ(b.data->numNodes - 1, 3u);
    EXPECT_EQ(auto_test::minimal_states({"ab", "cb"}), 3u);
    check_model(*b.data, {"ab", "cb"}, b.infos.get());
}

TEST(TeraAutoGen, ReaderDuplicatesShareOnePathIndex) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    LineReader r;
    r.lines = {{"b", 5}, {"b", 6}, {"a", 7}};
    ZodIdMap infos;
    ASSERT_EQ(a.make(nullptr, &r, 0, true, false, false, 3, &infos, ZodReporter::null()), 3);
    EXPECT_EQ(a.get_path_index("a"), 1u);
    EXPECT_EQ(a.get_path_index("b"), 2u);
    const Large* ids = nullptr;
    ASSERT_EQ(infos.get_array(2, &ids), 2u);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(ids[1], 6u);
    ASSERT_EQ(infos.get_array(1, &ids), 1u);
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(infos.get_index(6), 2u);  // reverse table built
}

TEST(TeraAutoGen, SurplusEstimateIsCut) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    LineReader r;
    r.lines = {{"b", 5}, {"a", 7}};
    ZodIdMap infos;
    ASSERT_EQ(a.make(nullptr, &r, 0, false, false, false, 100, &infos, ZodReporter::null()), 3);
    const Large* ids = nullptr;
    ASSERT_EQ(infos.get_array(0, &ids), 1u);
    EXPECT_EQ(ids[0], 0u);  // the empty entry carries info 0
    ASSERT_EQ(infos.get_array(2, &ids), 1u);
    EXPECT_EQ(ids[0], 5u);
}

TEST(TeraAutoGen, UnsortedReaderThrows) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    LineReader r;
    r.lines = {{"a", 1}, {"b", 2}};
    ZodIdMap infos;
    EXPECT_THROW(a.make(nullptr, &r, 0, false, false, false, 3, &infos, ZodReporter::null()), ZodException);
    EXPECT_EQ(a.numPaths, 0u);
    EXPECT_EQ(a.transArray, nullptr);
}

// A reader that answers negative ends the build with a failure at once,
// whether it fails on the first line or later.
TEST(TeraAutoGen, FailingReaderEndsBuild) {
    ZodReporter* previous = ZodReporter::use_default();
    ZodReporter::clear_default();
    for (long fail_at : {0L, 2L}) {
        TeraAutoData a(TeraMap::get_ident_map(), 0);
        LineReader r;
        r.lines = {{"c", 1}, {"b", 2}, {"a", 3}};
        r.failAt = fail_at;
        ZodIdMap infos;
        EXPECT_EQ(a.make(nullptr, &r, 0, false, false, false, 4, &infos, ZodReporter::null()), -1);
        EXPECT_EQ(r.calls, fail_at + 1);
    }
    // An estimate below the number of entries fails instead of overrunning.
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    LineReader r;
    r.lines = {{"c", 1}, {"b", 2}, {"a", 3}};
    ZodIdMap infos;
    EXPECT_EQ(a.make(nullptr, &r, 0, false, false, false, 2, &infos, ZodReporter::null()), -1);
    previous->set_as_default();
}

TEST(TeraAutoGen, LongEntriesWarnOnce) {
    std::string first(1500, 'b');
    std::string second = std::string(600, 'b') + std::string(900, 'a');
    {
        auto cap = std::make_unique<auto_test::CaptureReporter>();
        auto b = build({first});
        ASSERT_EQ(b.rc, 2);
        ASSERT_EQ(cap->events.size(), 1u);
        EXPECT_NE(cap->events[0].find("maximum recommended entry length of 1000"), std::string::npos);
    }
    {
        // The second entry shares 600 tokens and appends 900: no warning of its own.
        auto cap = std::make_unique<auto_test::CaptureReporter>();
        auto b = build({first, second});
        ASSERT_EQ(b.rc, 3);
        EXPECT_EQ(cap->events.size(), 1u);
        check_model(*b.data, {first, second}, b.infos.get());
    }
}

TEST(TeraAutoGen, CompressionFoldsOneSequence) {
    std::set<std::string> words = {"xyz1", "xyz2"};
    auto b = build(words, true);
    const TeraAutoData& a = *b.data;
    ASSERT_EQ(b.rc, 3);
    EXPECT_EQ(a.numCompressed, 1u);
    ASSERT_EQ(a.seqSize, 7u);  // y z, a zero byte, the following state
    EXPECT_EQ(a.seqHeap[0], 'y');
    EXPECT_EQ(a.seqHeap[1], 'z');
    EXPECT_EQ(a.seqHeap[2], 0);
    const TeraAutoTrans* x = a.get_base(0) + 'x';
    ASSERT_EQ(x->transToken, 'x');
    EXPECT_EQ(x->nextState, a.arrSize);
    uint32_t after;
    std::memcpy(&after, a.seqHeap + 3, 4);
    const TeraAutoTrans* first = a.get_base(after);
    EXPECT_EQ(first->transToken, '1');
    EXPECT_EQ(first->nextToken, '2');
    check_model(a, words, b.infos.get());
}

// Random sets over small alphabets, with and without folding, at several
// fills: the model holds, the state count is the minimal one, and no two
// states share a base.
TEST(TeraAutoGen, RandomSetsMatchModelAndAreMinimal) {
    std::mt19937 rng(2024);
    struct Shape {
        int count, alphabet, maxLen, capacity;
    };
    const std::vector<Shape> shapes = {
        {1, 2, 3, 0}, {5, 2, 4, 0}, {40, 2, 8, 30}, {200, 3, 7, 99}, {500, 4, 6, 70}, {1500, 5, 10, 50},
    };
    for (const Shape& sh : shapes) {
        std::set<std::string> words = auto_test::random_words(&rng, sh.count, sh.alphabet, sh.maxLen);
        auto plain = build(words, false, sh.capacity);
        ASSERT_EQ(plain.rc, (int)words.size() + 1);
        check_model(*plain.data, words, plain.infos.get());
        EXPECT_EQ(plain.data->numNodes - 1, auto_test::minimal_states(words)) << sh.count;
        EXPECT_LE(plain.data->get_capacity(), 100);

        // Distinct bases of the reachable states.
        const TeraAutoData& a = *plain.data;
        std::set<Large> bases;
        std::set<Large> seen;
        std::vector<Large> todo = {0};
        while (!todo.empty()) {
            Large s = todo.back();
            todo.pop_back();
            if (!seen.insert(s).second)
                continue;
            const TeraAutoTrans* f = a.get_base(s);
            Large base = s - f->transToken;
            bases.insert(base);
            for (Token t = f->transToken ? f->transToken : f->nextToken; t != 0; t = a.transArray[base + t].nextToken)
                todo.push_back(a.transArray[base + t].nextState);
        }
        EXPECT_EQ(bases.size(), seen.size());

        auto folded = build(words, true, sh.capacity);
        ASSERT_EQ(folded.rc, (int)words.size() + 1);
        check_model(*folded.data, words, folded.infos.get());
        EXPECT_LE(folded.data->loadFactor, plain.data->loadFactor);
    }
}

// What a generator registered, in registry order: each state by creation
// number with its acceptance and transitions (targets by creation number),
// the start state last. The creation numbers tell which of equal states
// stayed.
std::vector<std::vector<Large>> registered(const std::set<std::string>& words, size_t depth) {
    TeraAutoGen gen((Large)words.size() + 1, ZodReporter::null());
    gen.queueDepth = depth;
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        EXPECT_GE(gen.enter(reinterpret_cast<const Token*>(it->c_str()), nullptr), 0);
    gen.finish_entering();
    std::vector<std::vector<Large>> out;
    auto add = [&](const TeraAutoState* s) {
        std::vector<Large> row = {s->createNum, (Large)s->acceptInfo};
        s->each_trans([&](Token t, TeraAutoState* target) {
            row.push_back(t);
            row.push_back(target->createNum);
        });
        out.push_back(row);
    };
    for (VInt i = 0; i < gen.suffixSet.size(); ++i)
        add(gen.suffixSet.elements()[i]);
    add(gen.startState);
    return out;
}

// Chains frozen some entries after they arise register the same states,
// keep the same one of equal states and number them alike as chains frozen
// at once, for words that are prefixes of others and for long runs of shared
// suffixes.
TEST(TeraAutoGen, QueuedChainsRegisterAsChainsFrozenAtOnce) {
    std::mt19937 rng(77);
    struct Shape {
        int count, alphabet, maxLen;
    };
    for (const Shape& sh : std::vector<Shape>{{1, 2, 3}, {6, 2, 5}, {300, 2, 12}, {2000, 4, 9}, {3000, 26, 8}}) {
        std::set<std::string> words = auto_test::random_words(&rng, sh.count, sh.alphabet, sh.maxLen);
        const auto at_once = registered(words, 0);
        EXPECT_EQ(registered(words, 1), at_once) << sh.count;
        EXPECT_EQ(registered(words, TeraAutoGen::kQueued), at_once) << sh.count;
    }
}

TEST(TeraAutoGen, TreeSourceKeptOrEmptied) {
    std::set<std::string> words = {"alpha", "beta", "bet", "gamma"};
    for (bool keep : {true, false}) {
        ListTree tree;
        ZodBulk bulk(100);
        Large id = 1;
        for (const std::string& w : words)
            bulk.inc(*tree.insert(w.c_str()), id++);
        TeraAutoData a(TeraMap::get_ident_map(), 0);
        ZodIdMap infos;
        ASSERT_EQ(a.make(&tree, nullptr, 0, false, keep, false, 0, &infos, ZodReporter::null()), 5);
        EXPECT_EQ(tree.size(), keep ? 5 : 1);
        EXPECT_EQ(a.dictSize, 5 + 4 + 3 + 5);
        check_model(a, words, &infos);
        const Large* ids = nullptr;
        ASSERT_EQ(infos.get_array(a.get_path_index("bet"), &ids), 1u);
        EXPECT_EQ(ids[0], 2u);  // "bet" was inserted second (set order)
    }
}

// An accepting end state, and a state with its one transition to it.
struct OneTransition {
    TeraAutoState target{};
    OneTransition() {
        target.numPaths = 1;
        target.acceptInfo = 1;
    }
    TeraAutoState to_target(Token token) {
        TeraAutoState s{};
        s.numTrans = 1;
        s.lastToken = token;
        s.nextState = &target;
        return s;
    }
};

TEST(TeraAutoGen, PlacementOfOneState) {
    TeraTestFlag mark(10, 70, nullptr);
    for (int b = 0; b < 300; ++b)
        mark[(Large)b] |= TeraTestFlag::NO_STATE;
    OneTransition one;
    TeraAutoState s = one.to_target(65);
    ASSERT_EQ(mark.place(&s), 1);
    EXPECT_EQ(s.uniqueId, 365u);
    EXPECT_EQ(mark[300], TeraTestFlag::NO_STATE);
    EXPECT_EQ(mark[365], TeraTestFlag::NO_TRANS);
    // A second state with another token set still takes another base.
    TeraAutoState t = one.to_target(66);
    ASSERT_EQ(mark.place(&t), 1);
    EXPECT_NE(t.uniqueId - 66, 300u);
    // An accepting state avoids a base whose slot holds a transition.
    TeraAutoState acc{};
    acc.acceptInfo = 1;
    ASSERT_EQ(mark.place(&acc), 1);
    EXPECT_NE(acc.uniqueId, 365u);
    EXPECT_EQ(mark.loadFactor, 3);
}

TEST(TeraAutoGen, ExtraArrayModes) {
    // A few large hash indexes: referenced through the extra array.
    {
        TeraTestFlag mark(1, 70, nullptr);
        for (Large v : {0u, 1u, 5u, 70000u, 80000u, 0xFFFEu})
            mark.allHashes.put(v);
        TeraAutoData a(TeraMap::get_ident_map(), 0);
        a.arrSize = 600;
        ASSERT_EQ(a.create_extra_array(&mark, nullptr), 0);
        EXPECT_EQ(a.numExtra, 3u);
        EXPECT_EQ(a.extraLimit, 0xFFFFu - 2);
        EXPECT_EQ(a.extraArray[0], 0xFFFEu);
        EXPECT_EQ(a.extraArray[2], 80000u);
        EXPECT_LE(a.extraLimit + a.numExtra - 1, 0xFFFFu);
    }
    // 40,000 distinct values at or above 0x7FFF: one extra value per slot.
    {
        TeraTestFlag mark(1, 70, nullptr);
        mark.allHashes.put(0);
        for (Large v = 0; v < 40000; ++v)
            mark.allHashes.put(0x7FFF + v);
        TeraAutoData a(TeraMap::get_ident_map(), 0);
        a.arrSize = 1000;
        auto cap = std::make_unique<auto_test::CaptureReporter>();
        ASSERT_EQ(a.create_extra_array(&mark, cap.get()), 0);
        EXPECT_EQ(a.extraLimit, 0xFFFFu);
        EXPECT_EQ(a.numExtra, 1000u);
        ASSERT_EQ(cap->texts.size(), 1u);
        EXPECT_EQ(cap->texts[0].rfind("Cannot put ", 0), 0u);
    }
    // None: the report says so.
    {
        TeraTestFlag mark(1, 70, nullptr);
        mark.allHashes.put(0);
        TeraAutoData a(TeraMap::get_ident_map(), 0);
        auto cap = std::make_unique<auto_test::CaptureReporter>();
        ASSERT_EQ(a.create_extra_array(&mark, cap.get()), 0);
        EXPECT_EQ(a.numExtra, 0u);
        ASSERT_EQ(cap->texts.size(), 1u);
        EXPECT_EQ(cap->texts[0], "no extra hash indexes \n");
    }
}

// The system word list: large hash indexes go through the extra array, and
// the model holds with and without folding.
TEST(TeraAutoGen, DictionaryWords) {
    std::set<std::string> words = auto_test::dict_words();
    if (words.empty())
        GTEST_SKIP() << "no /usr/share/dict/american-english";
    auto plain = build(words, false);
    ASSERT_EQ(plain.rc, (int)words.size() + 1);
    EXPECT_GT(plain.data->numExtra, 0u);
    check_model(*plain.data, words, plain.infos.get());
    auto folded = build(words, true);
    ASSERT_EQ(folded.rc, (int)words.size() + 1);
    EXPECT_GT(folded.data->numCompressed, 0u);
    check_model(*folded.data, words, folded.infos.get());
}

}  // namespace

// ---------------------------------------------------------------- parts against plain models

namespace {

// A state of the given acceptance with transitions (token, target), tokens
// distinct; `lists` keeps the transition lists alive.
TeraAutoState make_state(int accept, std::vector<std::pair<Token, TeraAutoState*>> trans,
                         std::vector<std::vector<TeraAutoState::Trans>>* lists) {
    std::sort(trans.begin(), trans.end());
    TeraAutoState s{};
    s.numPaths = 1;
    s.acceptInfo = accept;
    s.numTrans = (Small)trans.size();
    if (!trans.empty()) {
        s.lastToken = trans[0].first;
        s.nextState = trans[0].second;
        // Entry 0 holds the largest token.
        std::vector<TeraAutoState::Trans> rest;
        for (size_t j = trans.size(); j-- > 1;)
            rest.push_back({trans[j].first, trans[j].second->numPaths, trans[j].second});
        lists->push_back(rest);
        s.transArray = lists->back().empty() ? nullptr : lists->back().data();
    }
    return s;
}

std::vector<std::pair<Token, TeraAutoState*>> random_trans(std::mt19937& rng, int max_trans, int num_tokens,
                                                         std::vector<TeraAutoState>& targets) {
    std::set<Token> toks;
    int n = (int)(rng() % (max_trans + 1));
    while ((int)toks.size() < n)
        toks.insert((Token)(1 + rng() % num_tokens));
    std::vector<std::pair<Token, TeraAutoState*>> trans;
    for (Token t : toks)
        trans.push_back({t, &targets[rng() % targets.size()]});
    return trans;
}

}  // namespace

// The registry finds a registered equal exactly when a plain map from
// (acceptance, transitions) finds one, for states of none, one (the exactly
// keyed ones) and several transitions. The language hashes (equal for equal
// states) take few values, so unequal states crowd the same table lines.
TEST(TeraAutoGen, RegistryMatchesPlainMap) {
    std::mt19937 rng(11);
    std::vector<TeraAutoState> targets(6);
    std::deque<TeraAutoState> states;
    std::vector<std::vector<TeraAutoState::Trans>> lists;
    lists.reserve(5000);
    TeraAutoState min_elem{};
    TeraAutoSuffix reg(&min_elem, 4);  // small: the table grows on the way
    std::map<std::vector<uintptr_t>, TeraAutoState*> model;
    for (int round = 0; round < 4000; ++round) {
        auto trans = random_trans(rng, 3, 4, targets);
        states.push_back(make_state((int)(rng() % 2), trans, &lists));
        TeraAutoState* c = &states.back();
        std::vector<uintptr_t> sig{(uintptr_t)c->acceptInfo};
        std::sort(trans.begin(), trans.end());
        for (auto& [t, target] : trans) {
            sig.push_back(t);
            sig.push_back((uintptr_t)target);
        }
        Large h = 0;
        for (uintptr_t v : sig)
            h = TeraAutoState::fold_hash(h, (Token)v, (Large)v);
        c->uniqueId = h % 5;
        auto it = model.find(sig);
        TeraAutoState* r = reg.find_or_add(c);
        if (it == model.end()) {
            EXPECT_EQ(r, c) << "round " << round;
            model[sig] = c;
        } else {
            EXPECT_EQ(r, it->second) << "round " << round;
        }
    }
    EXPECT_EQ(reg.size(), (VInt)model.size() + 1);
}

// The hash index set answers like std::set: new members, size, ascending fill.
TEST(TeraAutoGen, HashSetMatchesStdSet) {
    std::mt19937 rng(3);
    TeraHashSet set;
    std::set<Large> model;
    for (int i = 0; i < 20000; ++i) {
        Large v = (Large)(i % 3 == 0 ? rng() % 200000 : rng() % 300);
        EXPECT_EQ(set.put(v), model.insert(v).second ? 1 : 0);
    }
    ASSERT_EQ(set.size(), (int)model.size());
    std::vector<Large> out((size_t)set.size());
    EXPECT_EQ(set.fill(out.data(), true), (int)model.size());
    EXPECT_EQ(out, std::vector<Large>(model.begin(), model.end()));
    EXPECT_EQ(set.size(), 0);
}

// The key sort orders like a stable sort, also when keys repeat and digits
// are shared by all items.
TEST(TeraAutoGen, KeySortMatchesStableSort) {
    struct Item {
        uint64_t key;
        int id;
    };
    std::mt19937_64 rng(5);
    for (uint64_t mask : {0x0ULL, 0xFFULL, 0xF0000000000F0ULL, ~0ULL}) {
        std::vector<Item> items;
        for (int i = 0; i < 5000; ++i)
            items.push_back({(rng() & mask) | (mask == ~0ULL ? 0 : 0x300000000ULL), i});
        std::vector<Item> model = items;
        std::stable_sort(model.begin(), model.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
        sort_by_key(&items);
        ASSERT_EQ(items.size(), model.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].key, model[i].key);
            EXPECT_EQ(items[i].id, model[i].id) << "mask " << mask << " at " << i;
        }
    }
}

// Placement of random states takes the base a plain first-fit over flag
// bytes takes (from 256 before the last base, then from the start, then in
// grown space), with flags set beforehand through the array, and leaves the
// same flag bytes.
TEST(TeraAutoGen, PlacementMatchesPlainFirstFit) {
    std::mt19937 rng(9);
    std::vector<TeraAutoState> targets(4);
    for (auto& t : targets)
        t.numPaths = 1 + (int)(rng() % 5);
    std::vector<std::vector<TeraAutoState::Trans>> lists;
    lists.reserve(5000);
    const VInt slots = 8000;
    TeraTestFlag mark(slots, 70, nullptr);
    std::vector<unsigned char> flags(mark.get_fill(), 0);
    auto preset = [&](Large p, unsigned char bit) {
        mark[p] |= bit;
        flags[p] |= bit;
    };
    for (int i = 0; i < 300; ++i)
        preset((Large)(rng() % 1500), rng() % 2 ? TeraTestFlag::NO_STATE : TeraTestFlag::NO_TRANS);
    // No base from 1500 on: the low bases run out, so the search wraps
    // around and finally grows the array.
    for (Large p = 1500; p < (Large)mark.maxIndex; ++p)
        preset(p, TeraTestFlag::NO_STATE);
    int max_index = mark.maxIndex;
    int last_pos = 0;
    int grown = 0;
    VInt load = 0;
    auto fits = [&](int b, bool acc, const std::vector<Token>& toks) {
        if (flags[(size_t)b] & TeraTestFlag::NO_STATE)
            return false;
        if (acc && (flags[(size_t)b] & TeraTestFlag::NO_TRANS))
            return false;
        for (Token t : toks)
            if (flags[(size_t)b + t] & TeraTestFlag::NO_TRANS)
                return false;
        return true;
    };
    for (int round = 0; load < slots - 260 && round < 5000; ++round) {
        auto trans = random_trans(rng, 6, 255, targets);
        bool acc = rng() % 3 == 0;
        TeraAutoState s = make_state(acc ? 1 : 0, trans, &lists);
        std::vector<Token> toks;
        for (auto& [t, target] : trans)
            toks.push_back(t);
        int low = std::max(last_pos - 256, 0);
        int b = -1;
        for (int x = low; x < max_index && b < 0; ++x)
            if (fits(x, acc, toks)) b = x;
        for (int x = 1; last_pos > 257 && x < low && b < 0; ++x)
            if (fits(x, acc, toks)) b = x;
        if (b < 0) {
            ++grown;
            int old = max_index;
            max_index = old + (int)((double)(slots - load) * 100.0 / 70) + 256;
            flags.resize((size_t)max_index + 256 + 64, 0);
            for (int x = old; x < max_index && b < 0; ++x)
                if (fits(x, acc, toks)) b = x;
        }
        ASSERT_GE(b, 0);
        ASSERT_EQ(mark.place(&s), 1);
        Large base = s.uniqueId - (acc || toks.empty() ? 0 : s.lastToken);
        ASSERT_EQ(base, (Large)b) << "round " << round;
        last_pos = b;
        flags[(size_t)b] |= acc ? TeraTestFlag::NO_STATE + TeraTestFlag::NO_TRANS : TeraTestFlag::NO_STATE;
        for (Token t : toks)
            flags[(size_t)b + t] |= TeraTestFlag::NO_TRANS;
        load += (VInt)toks.size() + (acc ? 1 : 0);
    }
    for (Large p = 0; p < mark.get_fill() && p < flags.size(); ++p)
        ASSERT_EQ(mark[p], flags[p]) << "slot " << p;
    // The grown space was reached (the wrap-around has a test of its own).
    EXPECT_GT(grown, 0);
}

// With no base left from 256 before the last one on, the search goes back
// to the start before it grows the array.
TEST(TeraAutoGen, PlacementWrapsAroundBeforeGrowing) {
    TeraTestFlag mark(10, 70, nullptr);
    const int max_index = mark.maxIndex;
    ASSERT_EQ(max_index, 270);
    for (Large b = 0; b < 270; ++b)
        if (b != 5 && b != 262)
            mark[b] |= TeraTestFlag::NO_STATE;
    mark[6] |= TeraTestFlag::NO_TRANS;  // base 5 cannot take token 1
    OneTransition one;
    TeraAutoState a = one.to_target(1);
    ASSERT_EQ(mark.place(&a), 1);
    EXPECT_EQ(a.uniqueId, 263u);  // base 262
    TeraAutoState b = one.to_target(2);
    ASSERT_EQ(mark.place(&b), 1);
    EXPECT_EQ(b.uniqueId, 7u);  // base 5, found by going back to the start
    EXPECT_EQ(mark.maxIndex, max_index);
}
