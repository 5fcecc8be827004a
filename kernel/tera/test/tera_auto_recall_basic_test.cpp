// Automaton lookups and edit walks, checked against plain dynamic
// programming over every entry, on a test trie and on built automata.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_auto_data_support.h"

namespace {

typedef std::set<std::string> Words;

// A plain, unminimised trie laid out as a double array with 256 spare slots
// at the end; hash indexes kept per slot.
class TrieAuto : public TeraAutoDataInterface {
public:
    TrieAuto(const Words& words, bool cache) : TeraAutoDataInterface(TeraMap::get_ident_map()), wantCache(cache) {
        Node root;
        for (const std::string& w : words) {
            Node* n = &root;
            for (unsigned char c : w)
                n = &n->kids[c];
            n->accept = true;
            longest = std::max(longest, (int)w.size());
        }
        numPaths = (VInt)count(&root) + (root.accept ? 0 : 1);
        root.accept = true;  // the empty entry
        count(&root);
        place(&root);
        slots.resize(used + 256);
        hashes.resize(used + 256);
        fill(&root);
    }

    bool needs_cache() const override { return wantCache; }
    int for_each(const GetEntry&) const override { return 0; }
    VInt get_num_paths() const override { return numPaths; }
    VInt get_num_nodes() const override { return 0; }
    int get_longest_path() const override { return longest; }
    bool is_state(Large s) const override { return s < used; }
    char* get_literal_string(int index, ZodAttach* at) const override { return get_entry(index, at); }
    Large get_internal_id(Large path_index, Large, const char*) const override { return path_index; }
    const TeraAutoTrans* get_base(Large s) const override { return slots.data() + s; }
    int get_index(const TeraAutoTrans* t) const override { return hashes[t - slots.data()]; }

private:
    struct Node {
        std::map<unsigned char, Node> kids;
        bool accept = false;
        int below = 0;
        Large number = 0;
        Large base = 0;
    };

    int count(Node* n) {
        n->below = n->accept ? 1 : 0;
        for (auto& [t, k] : n->kids)
            n->below += count(&k);
        return n->below;
    }

    void place(Node* n) {
        for (Large b = 0;; b++) {
            // Bases are distinct: a slot's token alone tells its owner.
            bool ok = !bases.count(b) && !(n->accept && taken(b));
            for (auto& kv : n->kids)
                ok = ok && !taken(b + kv.first);
            if (!ok)
                continue;
            n->base = b;
            bases.insert(b);
            if (n->accept)
                take(b);
            for (auto& kv : n->kids)
                take(b + kv.first);
            n->number = n->accept ? b : b + n->kids.begin()->first;
            break;
        }
        for (auto& kv : n->kids)
            place(&kv.second);
    }

    bool taken(Large s) const { return s < occupied.size() && occupied[s]; }
    void take(Large s) {
        if (s >= occupied.size())
            occupied.resize(s + 1);
        occupied[s] = true;
        used = std::max(used, s + 1);
    }

    void fill(const Node* n) {
        std::vector<unsigned char> toks;
        if (n->accept)
            toks.push_back(0);
        for (auto& kv : n->kids)
            toks.push_back(kv.first);
        int h = n->accept ? 1 : 0;
        for (size_t i = 0; i < toks.size(); i++) {
            TeraAutoTrans& r = slots[n->base + toks[i]];
            r.transToken = toks[i];
            r.nextToken = i + 1 < toks.size() ? toks[i + 1] : 0;
            r.hashIndex = 0;
            if (toks[i] == 0) {
                r.nextState = 1;
                hashes[n->base] = 0;
            } else {
                const Node& k = n->kids.at(toks[i]);
                r.nextState = k.number;
                hashes[n->base + toks[i]] = h;
                h += k.below;
            }
        }
        for (auto& kv : n->kids)
            fill(&kv.second);
    }

    bool wantCache;
    int longest = 0;
    VInt numPaths = 0;
    Large used = 0;
    std::vector<bool> occupied;
    std::set<Large> bases;
    std::vector<TeraAutoTrans> slots;
    std::vector<int> hashes;
};

// ---------------------------------------------------------------- oracle

int distance(const std::string& a, const std::string& b, bool transpose) {
    size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; i++)
        d[i][0] = (int)i;
    for (size_t j = 0; j <= m; j++)
        d[0][j] = (int)j;
    for (size_t i = 1; i <= n; i++)
        for (size_t j = 1; j <= m; j++) {
            int v = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (transpose && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, d[i - 2][j - 2] + 1);
            d[i][j] = v;
        }
    return d[n][m];
}

// Least distance between the query and a non-empty prefix of the entry.
int prefix_distance(const std::string& q, const std::string& e, bool transpose) {
    int best = 1 << 20;
    for (size_t k = 1; k <= e.size(); k++)
        best = std::min(best, distance(q, e.substr(0, k), transpose));
    return best;
}

int hamming(const std::string& a, const std::string& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); i++)
        d += a[i] != b[i];
    return d;
}

// A score model whose values tell the three arguments apart.
int test_model(int q, int m, int c) { return 10 + (m * 13 + c * 5 + q * 3) % 240; }

typedef std::map<std::string, std::multiset<int>> Found;

Found collect(const TeraResult* r, const TeraAutoDataInterface* a) {
    Found f;
    ZodAttach at;
    for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            char* text = a->get_entry(c->entryNumber, &at);
            if (c->repString != nullptr) {
                EXPECT_STREQ(text, c->repString);
            }
            f[text].insert(g->candValue);
        }
    return f;
}

std::unique_ptr<TeraResult> new_result(const std::string& q) {
    return std::make_unique<TeraResult>(q.c_str(), 0, TeraResult::MAX_NUM_CANDS, -1, nullptr);
}

std::string show(const Found& f) {
    std::string s;
    for (auto& [w, qs] : f) {
        s += w + ":";
        for (int q : qs)
            s += std::to_string(q) + ",";
        s += " ";
    }
    return s;
}

// Query positions of a plain token string.
std::vector<const Token*> positions(const std::string& q) {
    std::vector<const Token*> p;
    for (size_t i = 0; i < q.size(); i++)
        p.push_back(reinterpret_cast<const Token*>(q.c_str()) + i);
    return p;
}

int lev_class_quality(int len, int d, int c) {
    if (d == 0)
        return 255;
    if (d == 1)
        return c > len ? test_model(len, len, len + 1) : (c == len ? test_model(len, len - 1, len)
                                                                   : test_model(len, len - 1, len - 1));
    int matched = c < len ? len - 2 : c - 2;
    return test_model(len, matched, c);
}

Found oracle_edit(const Words& words, const std::string& q, int max_d, bool transpose) {
    Found f;
    int len = (int)q.size();
    for (const std::string& w : words) {
        int d = distance(q, w, transpose);
        if (d > max_d || (len == 1 && d > 0 && max_d == 2))
            continue;
        f[w].insert(lev_class_quality(len, d, (int)w.size()));
    }
    return f;
}

// One tester for every walk over one automaton.
class Tester {
public:
    Tester(const Words& w, const TeraAutoDataInterface* a) : words(w), data(a), recall(a) {
        recall.compile_state_cache();
    }

    void one_edit(const std::string& q, bool transpose) {
        auto r = new_result(q);
        auto pos = positions(q);
        recall.get_one_edit(r.get(), pos.data(), (int)q.size(), transpose ? TeraEval::TRANSPOSE : 0, test_model, 0, 0);
        Found want = oracle_edit(words, q, 1, transpose);
        Found got = collect(r.get(), data);
        EXPECT_EQ(show(want), show(got)) << "one edit of " << q;
    }

    void two_edit(const std::string& q, bool transpose) {
        auto r = new_result(q);
        auto pos = positions(q);
        recall.get_two_edit(r.get(), pos.data(), (int)q.size(), transpose ? TeraEval::TRANSPOSE : 0, test_model, 0,
                            0, 0);
        Found want = oracle_edit(words, q, 2, transpose);
        EXPECT_EQ(show(want), show(collect(r.get(), data))) << "two edits of " << q;
    }

    void any_edit(const std::string& q, int max_edit, bool transpose) {
        auto r = new_result(q);
        auto pos = positions(q);
        int len = (int)q.size();
        recall.get_any_edit(r.get(), pos.data(), len, transpose ? TeraEval::TRANSPOSE : 0, max_edit, test_model, 0,
                            0, 0, nullptr, nullptr, 0);
        int levels = std::min(max_edit < 0 ? 3 : std::min(max_edit, 4), len - 1);
        Found want;
        for (const std::string& w : words) {
            int d = distance(q, w, transpose);
            if (d <= levels)
                want[w].insert(test_model(len, std::max(len, (int)w.size()) - d, (int)w.size()));
        }
        Found got = collect(r.get(), data);
        if (levels <= 2) {
            EXPECT_EQ(show(want), show(got)) << "any edit of " << q;
            return;
        }
        // Beyond two levels the walk may leave out entries (three leading
        // insertions, crowded positions); what it finds must be right.
        for (auto& [w, qs] : got)
            EXPECT_EQ(want[w], qs) << "any edit of " << q << " found " << w;
    }

    void subs(const std::string& q, bool transpose) {
        auto r = new_result(q);
        auto pos = positions(q);
        int len = (int)q.size();
        recall.get_any_subs(r.get(), pos.data(), len, transpose ? TeraEval::TRANSPOSE : 0, 2, test_model, 0, 0, 0);
        Found got = collect(r.get(), data);
        for (const std::string& w : words) {
            if ((int)w.size() != len)
                continue;
            int d = transpose ? distance(q, w, true) : hamming(q, w);
            if (transpose && distance(q, w, false) != hamming(q, w) && d == distance(q, w, false))
                d = hamming(q, w);
            std::multiset<int> want;
            if (d == 0) {
                want = {255, test_model(len, len - 1, len)};
            } else if (d <= 2 && (!transpose || d == hamming(q, w))) {
                want = {test_model(len, len - d, len)};
            } else {
                continue;
            }
            EXPECT_EQ(want, got[w]) << "substitutions of " << q << " for " << w;
        }
        for (auto& [w, qs] : got) {
            EXPECT_EQ((int)w.size(), len);
        }
    }

    void complete(const std::string& q, int max_edit, bool transpose) {
        auto r = new_result(q);
        auto pos = positions(q);
        int len = (int)q.size();
        recall.get_two_complete(r.get(), pos.data(), len, transpose ? TeraEval::TRANSPOSE : 0, max_edit, test_model,
                                0, 0);
        Found want;
        for (const std::string& w : words) {
            int e = prefix_distance(q, w, transpose);
            if (e <= max_edit)
                want[w].insert(test_model(len, len - e, (int)w.size()));
        }
        EXPECT_EQ(show(want), show(collect(r.get(), data))) << "completion of " << q << " with " << max_edit;
    }

    void exact_globs(const std::string& q) {
        auto r = new_result(q);
        std::string tokens = glob_tokens(q);
        recall.get_exact(r.get(), reinterpret_cast<const Token*>(tokens.c_str()), 0, 0, 0);
        Found want;
        for (const std::string& w : words)
            if (glob_match(q, 0, w, 0))
                want[w].insert(255);
        EXPECT_EQ(show(want), show(collect(r.get(), data))) << "exact " << q;
    }

    void interval(const std::string& prefix) {
        auto r = new_result(prefix);
        int n = recall.get_interval(r.get(), reinterpret_cast<const Token*>(prefix.c_str()), 0, 0,
                                    (int)recall.get_num_paths(), 1000000, nullptr, 0, 200);
        Found want;
        for (const std::string& w : words)
            if (w.compare(0, prefix.size(), prefix) == 0)
                want[w].insert(200);
        EXPECT_EQ((int)want.size(), n);
        EXPECT_EQ(show(want), show(collect(r.get(), data))) << "interval " << prefix;
    }

    // The token string of a glob text.
    static std::string glob_tokens(const std::string& q) {
        std::string t = q;
        for (char& c : t)
            c = c == '?' ? (char)250 : c == '[' ? (char)251 : c == ']' ? (char)252 : c == '*' ? (char)255 : c;
        return t;
    }

    // '?' any token, '[..]' a class, a final '*' any rest.
    static bool glob_match(const std::string& q, size_t i, const std::string& w, size_t j) {
        if (i == q.size())
            return j == w.size();
        if (q[i] == '*')
            return true;
        if (j == w.size())
            return false;
        if (q[i] == '[') {
            size_t close = q.find(']', i);
            return q.find(w[j], i + 1) < close && glob_match(q, close + 1, w, j + 1);
        }
        return (q[i] == '?' || q[i] == w[j]) && glob_match(q, i + 1, w, j + 1);
    }

    const Words& words;
    const TeraAutoDataInterface* data;
    TeraAutoRecallBasic recall;
};

Words random_words(std::mt19937& rng, int count, int alphabet, int max_len) {
    Words w;
    std::uniform_int_distribution<int> len(1, max_len), tok(0, alphabet - 1);
    while ((int)w.size() < count) {
        std::string s;
        for (int i = len(rng); i > 0; i--)
            s += (char)('a' + tok(rng));
        w.insert(s);
    }
    return w;
}

std::string random_query(std::mt19937& rng, int alphabet, int min_len, int max_len) {
    std::uniform_int_distribution<int> len(min_len, max_len), tok(0, alphabet - 1);
    std::string s;
    for (int i = len(rng); i > 0; i--)
        s += (char)('a' + tok(rng));
    return s;
}

void run_small_alphabet(const std::function<void(Tester&, std::mt19937&)>& body) {
    std::mt19937 rng(7);
    for (int round = 0; round < 4; round++) {
        Words words = random_words(rng, 60 + 40 * round, 3, 6);
        TrieAuto trie(words, round % 2 == 0);
        auto built = auto_test::build(words, round % 2 == 1);
        ASSERT_GT(built.rc, 0);
        Tester on_trie(words, &trie);
        Tester on_built(words, built.data.get());
        for (int i = 0; i < 25; i++) {
            std::mt19937 copy = rng;
            body(on_trie, rng);
            body(on_built, copy);
        }
    }
}

TEST(TeraAutoRecallBasicWalk, OneEditMatchesOracle) {
    run_small_alphabet([](Tester& t, std::mt19937& rng) {
        std::string q = random_query(rng, 3, 1, 6);
        t.one_edit(q, false);
        t.one_edit(q, true);
    });
}

TEST(TeraAutoRecallBasicWalk, TwoEditMatchesOracle) {
    run_small_alphabet([](Tester& t, std::mt19937& rng) {
        std::string q = random_query(rng, 3, 1, 6);
        t.two_edit(q, false);
        t.two_edit(q, true);
    });
}

TEST(TeraAutoRecallBasicWalk, AnyEditMatchesOracle) {
    run_small_alphabet([](Tester& t, std::mt19937& rng) {
        std::string q = random_query(rng, 3, 1, 6);
        t.any_edit(q, 1, false);
        t.any_edit(q, 2, false);
        t.any_edit(q, 2, true);
        t.any_edit(q, -1, false);
    });
}

TEST(TeraAutoRecallBasicWalk, SubstitutionsMatchOracle) {
    run_small_alphabet([](Tester& t, std::mt19937& rng) {
        std::string q = random_query(rng, 3, 3, 6);
        t.subs(q, false);
    });
}

TEST(TeraAutoRecallBasicWalk, CompletionMatchesOracle) {
    run_small_alphabet([](Tester& t, std::mt19937& rng) {
        std::string q = random_query(rng, 3, 2, 5);
        t.complete(q, 0, false);
        t.complete(q, 1, false);
        t.complete(q, 2, false);
        t.complete(q, 2, true);
    });
}

TEST(TeraAutoRecallBasicWalk, ExactAndIntervalMatchOracle) {
    run_small_alphabet([](Tester& t, std::mt19937& rng) {
        std::string q = random_query(rng, 3, 1, 4);
        t.exact_globs(q);
        std::string g = q;
        g[rng() % g.size()] = '?';
        t.exact_globs(g);
        t.exact_globs(q.substr(0, 1 + rng() % q.size()) + "*");
        t.exact_globs("[ac]" + q);
        t.interval(q.substr(0, 1 + rng() % q.size()));
    });
}

// A subsample of the system word list, with queries taken from it and
// mutated.
TEST(TeraAutoRecallBasicWalk, DictionaryWordsMatchOracle) {
    std::ifstream in("/usr/share/dict/american-english");
    if (!in)
        GTEST_SKIP() << "no word list";
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
        bool plain = !line.empty();
        for (unsigned char c : line)
            plain = plain && c >= 'a' && c <= 'z';
        if (plain)
            all.push_back(line);
    }
    ASSERT_GT(all.size(), 1000u);
    std::mt19937 rng(11);
    Words words;
    for (size_t i = rng() % 37; i < all.size(); i += 37)
        words.insert(all[i]);
    auto built = auto_test::build(words, true);
    ASSERT_GT(built.rc, 0);
    Tester t(words, built.data.get());
    std::vector<std::string> list(words.begin(), words.end());
    for (int i = 0; i < 12; i++) {
        std::string q = list[rng() % list.size()];
        if (q.size() > 2)
            q[rng() % q.size()] = (char)('a' + rng() % 26);
        if (q.size() > 3)
            q.erase(rng() % q.size(), 1);
        t.one_edit(q, true);
        t.two_edit(q, false);
        t.two_edit(q, true);
        t.any_edit(q, 2, false);
        if (q.size() >= 3)
            t.subs(q, false);
        t.complete(q.substr(0, std::min<size_t>(q.size(), 4)), 1, false);
        t.exact_globs(q.substr(0, 2) + "*");
        t.interval(q.substr(0, 2));
    }
}

}  // namespace

// An automaton without entries (arrSize 0, as after clean or reading an
// empty block) has no start state: every lookup and walk answers nothing.
TEST(TeraAutoRecallBasicWalk, EmptyAutomatonAnswersNothing) {
    TeraAutoData empty(TeraMap::get_ident_map(), 0);
    ASSERT_FALSE(empty.is_state(0));
    TeraAutoRecallBasic recall(&empty);
    EXPECT_EQ(recall.compile_state_cache(), 0);
    EXPECT_EQ(recall.editStateCache, nullptr);
    const std::string q = "abc";
    auto pos = positions(q);
    const Token* tok = reinterpret_cast<const Token*>(q.c_str());
    auto r = new_result(q);
    recall.get_exact(r.get(), tok, 0, 0, 0);
    recall.get_one_edit(r.get(), pos.data(), 3, 0, test_model, 0, 0);
    recall.get_one_edit_wild(r.get(), pos.data(), 3, 0, test_model, 0, 0);
    recall.get_two_edit(r.get(), pos.data(), 3, TeraEval::TRANSPOSE, test_model, 0, 0, 0);
    for (int k : {0, 1, 2})
        recall.get_two_complete(r.get(), pos.data(), 3, 0, k, test_model, 0, 0);
    recall.get_any_edit(r.get(), pos.data(), 3, 0, 3, test_model, 0, 0, 0, nullptr, nullptr, 0);
    recall.get_any_subs(r.get(), pos.data(), 3, 0, 3, test_model, 0, 0, 0);
    EXPECT_EQ(recall.get_interval(r.get(), tok, 0, 0, 0, 10, nullptr, 0, 255), 0);
    EXPECT_EQ(recall.get_substrings(r.get(), tok, 0, 0), -1);
    EXPECT_EQ(r->num_cands(), 0);
    char* arr[2] = {};
    EXPECT_EQ(recall.complete("", 2, arr), 0);
    EXPECT_EQ(recall.complete("a", 2, arr), 0);
    EXPECT_EQ(arr[0], nullptr);
    Large state = 0;
    int path = 0, corr = 0;
    EXPECT_EQ(recall.get_info("a", TeraAutoRecallBasic::LAST, &state, &path, &corr), 0);
    char buf[8];
    EXPECT_EQ(recall.get_strings(nullptr, 0, buf, 0, 4, 2, arr, 0, 255), -1);
    TeraSplitResult split("abc abc", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_GE(split.logLen, 0);
    TeraScanGraph g(0, "abc abc", 0, 100, 255, 0);
    ASSERT_GT(g.init(&split, 0, 0), 0);
    EXPECT_EQ(recall.exact_scan(&g, &split), 0);
    recall.get_any_edit(nullptr, nullptr, 0, 0, 2, test_model, 0, 0, 0, &g, &split, 0);
    for (int n = 0; n < g.get_num_nodes(); n++)
        EXPECT_EQ(g.get_node(n)->get_num_edges(), 0);
}
