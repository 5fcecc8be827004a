// File-map trie: node links and id lists of small inserts, refused duplicate
// ids, exhausted maps, published items that never change, random inserts against a std::map
// model, and a reader process that walks snapshots while this process inserts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_trie.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;

typedef ZodFileMapTrie::TrieNode TrieNode;
typedef std::vector<Large> Ids;
// Key -> its ids in insert order.
typedef std::map<std::string, Ids> Model;

const Token* tok(const std::string& s) { return reinterpret_cast<const Token*>(s.c_str()); }

// The limits a snapshot of the trie fixes: nodes up to `node`, suffix items
// up to `suffix`, ids up to `id` (ids are inserted in rising order here).
struct Limits {
    Large node = FM_NONE;
    Large suffix = FM_NONE;
    Large id = FM_NONE;
};

Limits limits_of(const ZodFileMapTrie& trie) {
    Limits l;
    l.node = trie.sharedRoot->maxLeafIdx;
    l.suffix = trie.sharedRoot->maxSuffixIdx;
    l.id = trie.sharedRoot->maxIdArrayIdx;
    return l;
}

// What a reader sees under the limits: every key with its ids (oldest
// first) and the count of every non-terminal node by its prefix.
struct View {
    Model keys;
    std::map<std::string, Large> counts;
    bool broken = false;
    bool operator==(const View& o) const { return keys == o.keys && counts == o.counts && broken == o.broken; }
};

void walk(const ZodFileMapTrie& trie, Large first, const std::string& prefix, const Limits& lim, View* view,
          int depth) {
    if (depth > 64) {
        view->broken = true;
        return;
    }
    int steps = 0;
    for (Large cur = first; cur != FM_NONE; ++steps) {
        const volatile TrieNode* node = trie.nodeArray.get_ref(cur);
        if (node == nullptr || steps > 300) {
            view->broken = true;
            return;
        }
        if (cur <= lim.node) {
            if (node->transToken == 0) {
                Ids ids;
                int n = 0;
                for (Large id = node->firstChild; id != FM_NONE && n < 100000; ++n) {
                    if (id <= lim.id)
                        ids.insert(ids.begin(), id);
                    id = trie.idArray.get(id).nextId;
                }
                view->keys[prefix] = ids;
                if (trie.get_suffix_count(cur, lim.suffix) != 1)
                    view->broken = true;
            } else {
                std::string p = prefix + static_cast<char>(node->transToken);
                view->counts[p] = trie.get_suffix_count(cur, lim.suffix);
                walk(trie, node->firstChild, p, lim, view, depth + 1);
            }
        }
        cur = node->nextSibling;
    }
}

View view_of(const ZodFileMapTrie& trie, const Limits& lim) {
    View v;
    walk(trie, trie.sharedRoot->rootIdx, "", lim, &v, 0);
    return v;
}

View view_of(const Model& model) {
    View v;
    v.keys = model;
    for (const auto& [key, ids] : model)
        for (size_t len = 1; len <= key.size(); ++len)
            v.counts[key.substr(0, len)]++;
    return v;
}

// Makes every allocation of the map fail while it lives.
class Exhaust {
public:
    explicit Exhaust(ZodFileMapMem* mem) : header(mem->get_header()), saved(mem->get_mem_next()) {
        header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
    }
    ~Exhaust() { header->memNext = saved; }

private:
    volatile FileMapMemMan* header;
    Large saved;
};

// Random keys over a small alphabet, so that prefixes are shared.
struct KeyGen {
    explicit KeyGen(unsigned seed) : rng(seed) {}
    std::string next() {
        std::string s(rng() % 8, ' ');
        for (char& c : s)
            c = static_cast<char>('a' + rng() % 4);
        return s;
    }
    std::mt19937 rng;
};

int run_with_reader_process(const std::function<int()>& reader, const std::function<void()>& writer, int seconds) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        int rc = 3;
        try {
            rc = reader();
        } catch (...) {
        }
        _exit(rc);
    }
    writer();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool read_full(int fd, void* buf, size_t bytes) {
    char* at = static_cast<char*>(buf);
    while (bytes > 0) {
        ssize_t got = read(fd, at, bytes);
        if (got <= 0)
            return false;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

class ZodFileMapTrieTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_ftrie_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
        mem = open_map();
        trie = std::make_unique<ZodFileMapTrie>(mem.get());
        ASSERT_EQ(trie->create(), 0);
        ASSERT_EQ(mem->commit(), 0);
    }
    void TearDown() override {
        trie.reset();
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<ZodFileMapMem> open_map() { return std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12); }
    volatile TrieNode* node(Large idx) { return trie->nodeArray.get_ref(idx); }
    Ids ids_of(Large terminal) {
        Ids ids;
        for (Large id = trie->get_data_by_index(terminal); id != FM_NONE && ids.size() < 1000;
             id = trie->idArray.get(id).nextId)
            ids.push_back(id);
        return ids;
    }
    std::string string_of(Large idx) {
        ZodAttach at;
        Token* s = trie->get_string_by_index(idx, &at);
        return s ? std::string(reinterpret_cast<char*>(s)) : std::string("<null>");
    }

    std::string dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodFileMapTrie> trie;
};

// ---------------------------------------------------------------- examples

TEST_F(ZodFileMapTrieTest, CreateHoldsTheEmptyKey) {
    EXPECT_EQ(trie->get_index(tok("")), 0u);
    EXPECT_EQ(trie->get_data_by_index(0), 0u);
    volatile ZodFileMapTrieRoot* root = trie->sharedRoot;
    EXPECT_EQ(root->rootIdx, 0u);
    EXPECT_EQ(root->maxLeafIdx, 0u);
    EXPECT_EQ(root->maxSuffixIdx, 0u);
    EXPECT_EQ(root->maxIdArrayIdx, 0u);
    EXPECT_EQ(root->maxBranchLength, 0u);
    EXPECT_EQ(root->numAcceptingNodes, 1u);
    volatile TrieNode* n0 = node(0);
    EXPECT_EQ(n0->transToken, 0);
    EXPECT_EQ(n0->suffixIndex, 0u);
    EXPECT_EQ(n0->firstChild, 0u);
    EXPECT_EQ(n0->nextSibling, FM_NONE);
    EXPECT_EQ(n0->parentNode, FM_NONE);
    EXPECT_EQ(trie->idArray.get(0).nodeIndex, 0u);
    EXPECT_EQ(trie->idArray.get(0).nextId, FM_NONE);
    EXPECT_EQ(trie->suffixArray.get(0).suffixNumber, 1u);
    EXPECT_EQ(trie->nodeArray.get_num_items(), 1u);
    EXPECT_EQ(string_of(0), "");
}

TEST_F(ZodFileMapTrieTest, InsertsLinkNodesAndPrependIds) {
    // ab with 5: terminal, then b, then a, linked after node 0.
    Large t_ab = trie->insert(tok("ab"), 5);
    ASSERT_EQ(t_ab, 1u);
    EXPECT_EQ(node(1)->transToken, 0);
    EXPECT_EQ(node(1)->firstChild, 5u);
    EXPECT_EQ(node(2)->transToken, 'b');
    EXPECT_EQ(node(3)->transToken, 'a');
    EXPECT_EQ(node(0)->nextSibling, 3u);
    EXPECT_EQ(node(3)->firstChild, 2u);
    EXPECT_EQ(node(2)->firstChild, 1u);
    EXPECT_EQ(node(3)->parentNode, FM_NONE);
    EXPECT_EQ(node(2)->parentNode, 3u);
    EXPECT_EQ(node(1)->parentNode, 2u);
    EXPECT_EQ(trie->get_index(tok("ab")), t_ab);
    EXPECT_EQ(trie->get_max_leaf_index(), 3u);
    for (Large i : {1u, 2u, 3u})
        EXPECT_EQ(trie->get_suffix_count(i, FM_NONE), 1u);
    EXPECT_EQ(trie->sharedRoot->maxBranchLength, 2u);
    EXPECT_EQ(trie->sharedRoot->numAcceptingNodes, 2u);

    // ab again with 7: no node, the id list reads 7, 5.
    EXPECT_EQ(trie->insert(tok("ab"), 7), t_ab);
    EXPECT_EQ(trie->nodeArray.get_num_items(), 4u);
    EXPECT_EQ(trie->get_data_by_index(t_ab), 7u);
    EXPECT_EQ(ids_of(t_ab), (Ids{7, 5}));
    EXPECT_EQ(trie->sharedRoot->maxIdArrayIdx, 7u);

    // a with 9: a terminal heads a's children; a's count 1 -> 2 in a new version.
    Large old_version = node(3)->suffixIndex;
    Large t_a = trie->insert(tok("a"), 9);
    EXPECT_EQ(t_a, 4u);
    EXPECT_EQ(node(3)->firstChild, t_a);
    EXPECT_EQ(node(t_a)->nextSibling, 2u);
    EXPECT_EQ(node(t_a)->parentNode, 3u);
    EXPECT_EQ(trie->get_suffix_count(3, FM_NONE), 2u);
    EXPECT_EQ(trie->suffixArray.get(node(3)->suffixIndex).nextItem, old_version);
    EXPECT_EQ(trie->get_suffix_count(3, old_version), 1u);
    EXPECT_EQ(trie->get_index(tok("a")), t_a);
    EXPECT_EQ(trie->get_max_leaf_index(), t_a);

    // aa before b, ac after b.
    Large t_aa = trie->insert(tok("aa"), 11);
    Large t_ac = trie->insert(tok("ac"), 12);
    std::string order;
    for (Large c = node(3)->firstChild; c != FM_NONE; c = node(c)->nextSibling)
        order += node(c)->transToken == 0 ? '*' : static_cast<char>(node(c)->transToken);
    EXPECT_EQ(order, "*abc");
    EXPECT_EQ(trie->get_suffix_count(3, FM_NONE), 4u);
    EXPECT_EQ(trie->get_index(tok("aa")), t_aa);
    EXPECT_EQ(trie->get_index(tok("ac")), t_ac);

    EXPECT_EQ(string_of(t_ab), "ab");
    EXPECT_EQ(string_of(3), "a");
    EXPECT_EQ(string_of(FM_NONE), "<null>");

    const Token* rest = nullptr;
    const std::string abx = "abx";
    EXPECT_EQ(trie->consume_tokens(tok(abx), &rest), 2u);
    EXPECT_EQ(*rest, 'x');
    EXPECT_EQ(trie->get_index(tok("abx")), FM_NONE);
    EXPECT_EQ(trie->consume_tokens(tok("ab"), &rest), t_ab);
    EXPECT_EQ(trie->consume_tokens(tok("x"), &rest), FM_NONE);
    EXPECT_EQ(trie->consume_tokens(nullptr, &rest), FM_NONE);
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(trie->get_index(tok("b")), FM_NONE);
    EXPECT_EQ(trie->get_data_by_string(tok("aa")), 11u);

    // The empty key with 0 is refused and its list stays.
    EXPECT_EQ(trie->insert(tok(""), 0), FM_NONE);
    EXPECT_EQ(ids_of(0), Ids{0});
    EXPECT_EQ(trie->insert(tok(""), 20), 0u);
    EXPECT_EQ(ids_of(0), (Ids{20, 0}));
    EXPECT_EQ(trie->insert(nullptr, 21), FM_NONE);
}

TEST_F(ZodFileMapTrieTest, LookupsOutsideTheTrie) {
    trie->insert(tok("ab"), 5);
    Large count = trie->nodeArray.get_num_items();
    for (Large idx : {FM_NONE, count, count + 100}) {
        EXPECT_EQ(trie->is_accepting(idx), 0);
        EXPECT_EQ(trie->is_accepting_ptr(idx), nullptr);
        EXPECT_EQ(trie->get_data_by_index(idx), FM_NONE);
        EXPECT_EQ(trie->get_matching_sibling(idx, 'a'), FM_NONE);
    }
    EXPECT_EQ(trie->get_data_by_index(3), FM_NONE);  // not a terminal
    EXPECT_EQ(trie->is_accepting(1), 1);
    EXPECT_EQ(trie->get_matching_sibling(0, 'a'), 3u);
    EXPECT_EQ(trie->get_matching_sibling(0, 'z'), FM_NONE);
    EXPECT_EQ(trie->get_index(nullptr), FM_NONE);
}

TEST_F(ZodFileMapTrieTest, SiblingLinks) {
    Large a = trie->nodeArray.append(TrieNode('a', FM_NONE, FM_NONE, FM_NONE, 0));
    Large b = trie->nodeArray.append(TrieNode('b', FM_NONE, FM_NONE, FM_NONE, 0));
    Large c = trie->nodeArray.append(TrieNode('c', FM_NONE, FM_NONE, FM_NONE, 0));
    EXPECT_EQ(trie->append_sibling(node(a), b), b);
    EXPECT_EQ(trie->append_sibling(node(a), c), FM_NONE);  // a is no longer last
    EXPECT_EQ(trie->append_sibling(nullptr, c), FM_NONE);
    EXPECT_EQ(trie->insert_sibling(node(a), node(c), c), c);
    EXPECT_EQ(node(a)->nextSibling, c);
    EXPECT_EQ(node(c)->nextSibling, b);
    EXPECT_EQ(trie->insert_sibling(node(a), nullptr, c), FM_NONE);
}

TEST_F(ZodFileMapTrieTest, PrintShowsNodesCountsAndIds) {
    trie->insert(tok("ab"), 5);
    trie->insert(tok("a"), 9);
    ScopedCollect sc;
    trie->print(FM_NONE, 0);
    const std::vector<std::string> expected = {
        "[FILEMAP_TRIE] maxLeafIndex: 4 maxSuffixIndex: 5\n",
        "[FILEMAP_TRIE] * (S 1) (Id 0)\n",
        "[FILEMAP_TRIE] a\\ (S 2 1) (Id)\n",
        "[FILEMAP_TRIE]   * (S 1) (Id 9)\n",
        "[FILEMAP_TRIE]   b\\ (S 1) (Id)\n",
        "[FILEMAP_TRIE]     * (S 1) (Id 5)\n",
    };
    EXPECT_EQ(sc.collect.texts, expected);
}

// ---------------------------------------------------------------- load

TEST_F(ZodFileMapTrieTest, LoadAttachesTheFourItemsInOrder) {
    trie->insert(tok("abc"), 3);
    {
        auto again = open_map();
        ZodFileMapTrie other(again.get());
        ASSERT_EQ(other.load(), 0);
        EXPECT_EQ(again->commit(), 0);
        EXPECT_EQ(other.get_data_by_string(tok("abc")), 3u);
    }
    struct Case {
        const char* what;
        std::function<void(ZodFileMapMem*)> build;
        const char* step;
    };
    const std::vector<Case> cases = {
        {"another array first",
         [](ZodFileMapMem* m) { ZodFileMapArray<unsigned int>(m, 1024, 0).create(); }, "nodeArray.load()"},
        {"node array alone",
         [](ZodFileMapMem* m) { ZodFileMapArray<TrieNode>(m, 1024, TrieNode()).create(); },
         "sharedRoot = mapMem->attach_item<ZodFileMapTrieRoot>()"},
        {"no suffix array",
         [](ZodFileMapMem* m) {
             ZodFileMapTrie t(m);
             t.create();
             // Cut the chain behind the id array's root.
             Large id_root = static_cast<Large>(reinterpret_cast<volatile char*>(t.idArray.get_root()) -
                                                m->map_address(0)) >> m->get_alloc_log2();
             m->map_offset<SharedItem>(id_root)->nextItem = id_root;
         },
         "suffixArray.load()"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string other_name = dir + "/other" + std::to_string(number++);
        {
            ZodFileMapMem m(other_name.c_str(), 1u << 12);
            c.build(&m);
            if (std::string(c.what) != "no suffix array") {
                ASSERT_EQ(m.commit(), 0);
            }
        }
        ZodFileMapMem m(other_name.c_str(), 1u << 12);
        ZodFileMapTrie t(&m);
        ScopedCollect sc;
        EXPECT_EQ(t.load(), -1);
        EXPECT_TRUE(sc.collect.has(std::string("ERROR in ") + c.step + ", error code -1"));
    }
}

// ---------------------------------------------------------------- faults

TEST_F(ZodFileMapTrieTest, DuplicateIdsAreRefused) {
    // Without the check, ab with 5 twice links id item 5 to itself and any
    // walk of ab's id list never ends.
    Large t = trie->insert(tok("ab"), 5);
    Limits before = limits_of(*trie);
    Large nodes = trie->nodeArray.get_num_items();
    struct Case {
        const char* key;
        Large id;
    };
    for (const Case& c : std::vector<Case>{{"ab", 5}, {"cd", 5}, {"a", 5}, {"", 5}, {"", 0}, {"ab", 0}, {"x", FM_NONE}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(trie->insert(tok(c.key), c.id), FM_NONE);
    }
    EXPECT_EQ(ids_of(t), Ids{5});
    EXPECT_EQ(ids_of(0), Ids{0});
    EXPECT_EQ(trie->nodeArray.get_num_items(), nodes);
    EXPECT_EQ(trie->sharedRoot->maxIdArrayIdx, before.id);
    EXPECT_EQ(trie->get_index(tok("cd")), FM_NONE);
    Large t_cd = trie->insert(tok("cd"), 6);
    EXPECT_NE(t_cd, FM_NONE);
    EXPECT_EQ(trie->get_index(tok("cd")), t_cd);
}

TEST_F(ZodFileMapTrieTest, ExhaustedMapFailsAndLeavesTheTrieAsItWas) {
    {
        Exhaust ex(mem.get());
        auto m2 = std::make_unique<ZodFileMapTrie>(mem.get());
        EXPECT_EQ(m2->create(), -1);
    }
    Model model{{"", {0}}};
    KeyGen gen(3);
    int failures = 0;
    for (Large id = 1; id <= 3000; ++id) {
        std::string key = gen.next() + gen.next();  // longer keys cross blocks mid-branch
        Large got;
        Limits before = limits_of(*trie);
        Large accepting = trie->sharedRoot->numAcceptingNodes;
        {
            Exhaust ex(mem.get());
            got = trie->insert(tok(key), id);
        }
        if (got == FM_NONE) {
            ++failures;
            // Nothing reachable changed: every key, id and count as before.
            ASSERT_EQ(view_of(*trie, Limits()), view_of(model)) << id;
            Limits after = limits_of(*trie);
            ASSERT_EQ(after.node, before.node);
            ASSERT_EQ(after.suffix, before.suffix);
            ASSERT_EQ(after.id, before.id);
            ASSERT_EQ(trie->sharedRoot->numAcceptingNodes, accepting);
            got = trie->insert(tok(key), id);  // the failed insert took no id
            ASSERT_NE(got, FM_NONE);
        }
        model[key].push_back(id);
        ASSERT_EQ(trie->get_index(tok(key)), got);
    }
    EXPECT_GT(failures, 5);
    EXPECT_EQ(view_of(*trie, Limits()), view_of(model));
}

// ---------------------------------------------------------------- models

TEST_F(ZodFileMapTrieTest, RandomInsertsAgainstModel) {
    Model model{{"", {0}}};
    std::map<std::string, Large> terminals{{"", 0}};
    KeyGen gen(17);
    std::mt19937 rng(17);
    Large id = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string key = gen.next();
        id += 1 + rng() % 3;  // gaps in the ids
        Large t = trie->insert(tok(key), id);
        ASSERT_NE(t, FM_NONE);
        auto known = terminals.find(key);
        if (known != terminals.end()) {
            ASSERT_EQ(t, known->second);  // a terminal never moves
        }
        terminals[key] = t;
        model[key].push_back(id);
        if (i % 500 == 0) {
            ASSERT_EQ(view_of(*trie, Limits()), view_of(model));
        }
    }
    EXPECT_EQ(view_of(*trie, Limits()), view_of(model));
    EXPECT_EQ(trie->sharedRoot->numAcceptingNodes, model.size());
    for (const auto& [key, t] : terminals) {
        ASSERT_EQ(trie->get_index(tok(key)), t);
        ASSERT_EQ(trie->get_data_by_string(tok(key)), model[key].back());
        ASSERT_EQ(string_of(t), key);
    }
    // Strings that are not keys; consume_tokens stops at the longest
    // matched prefix of any key.
    for (int i = 0; i < 2000; ++i) {
        std::string s = gen.next() + "e";
        EXPECT_EQ(trie->get_index(tok(s)), FM_NONE);
        const Token* rest = nullptr;
        Large deepest = trie->consume_tokens(tok(s), &rest);
        size_t matched = static_cast<size_t>(rest - tok(s));
        EXPECT_EQ(string_of(deepest == FM_NONE ? 0 : deepest), s.substr(0, matched));
        auto it = model.lower_bound(s.substr(0, matched));
        ASSERT_NE(it, model.end());
        EXPECT_EQ(it->first.compare(0, matched, s, 0, matched), 0);
        bool longer = matched < s.size() && model.lower_bound(s.substr(0, matched + 1)) != model.end() &&
                      model.lower_bound(s.substr(0, matched + 1))->first.compare(0, matched + 1, s, 0, matched + 1) == 0;
        EXPECT_FALSE(longer);
    }
}

// Everything an insert publishes keeps its content: node tokens and
// parents, id items and suffix items. Link fields move only to new nodes.
TEST_F(ZodFileMapTrieTest, PublishedItemsAreNeverRewritten) {
    KeyGen gen(23);
    Large id = 1;
    for (int i = 0; i < 800; ++i)
        trie->insert(tok(gen.next()), id++);
    struct Saved {
        std::vector<TrieNode> nodes;
        std::vector<ZodFileMapTrie::IdItem> ids;
        std::vector<ZodFileMapTrie::SuffixItem> suffixes;
    } before;
    for (Large i = 0; i < trie->nodeArray.get_num_items(); ++i)
        before.nodes.push_back(trie->nodeArray.get(i));
    for (Large i = 0; i < trie->idArray.get_num_items(); ++i)
        before.ids.push_back(trie->idArray.get(i));
    for (Large i = 0; i < trie->suffixArray.get_num_items(); ++i)
        before.suffixes.push_back(trie->suffixArray.get(i));
    Large old_nodes = static_cast<Large>(before.nodes.size());
    for (int i = 0; i < 800; ++i)
        trie->insert(tok(gen.next()), id++);
    for (Large i = 0; i < old_nodes; ++i) {
        TrieNode was = before.nodes[i];
        TrieNode now = trie->nodeArray.get(i);
        ASSERT_EQ(now.transToken, was.transToken) << i;
        ASSERT_EQ(now.parentNode, was.parentNode) << i;
        if (was.transToken != 0) {
            ASSERT_TRUE(now.firstChild == was.firstChild || now.firstChild >= old_nodes) << i;
        }
        ASSERT_TRUE(now.nextSibling == was.nextSibling || now.nextSibling >= old_nodes) << i;
        ASSERT_TRUE(now.suffixIndex == was.suffixIndex || now.suffixIndex >= before.suffixes.size()) << i;
    }
    for (size_t i = 0; i < before.ids.size(); ++i) {
        ASSERT_EQ(trie->idArray.get(static_cast<Large>(i)).nodeIndex, before.ids[i].nodeIndex);
        ASSERT_EQ(trie->idArray.get(static_cast<Large>(i)).nextId, before.ids[i].nextId);
    }
    for (size_t i = 0; i < before.suffixes.size(); ++i) {
        ASSERT_EQ(trie->suffixArray.get(static_cast<Large>(i)).suffixNumber, before.suffixes[i].suffixNumber);
        ASSERT_EQ(trie->suffixArray.get(static_cast<Large>(i)).nextItem, before.suffixes[i].nextItem);
    }
}

// ---------------------------------------------------------------- processes

// The writer inserts in rounds and sends each round's root counters down a
// pipe; a reader process attached to the same map walks the trie under those
// limits while the writer goes on, and must see exactly the keys, ids and
// counts of the inserts before the round's end.
TEST_F(ZodFileMapTrieTest, ReaderProcessSeesExactlyTheSnapshot) {
    const int rounds = 40;
    const int per_round = 150;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct sigaction ignore = {}, old_pipe = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);

    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        ZodFileMapTrie rtrie(&rmem);
        if (rtrie.load() < 0 || rmem.commit() < 0)
            return 10;
        KeyGen gen(99);
        Model model{{"", {0}}};
        Large done = 0;
        Large message[5];
        int checked = 0;
        while (read_full(fds[0], message, sizeof(message))) {
            for (; done < message[0]; ++done)
                model[gen.next()].push_back(done + 1);
            Limits lim;
            lim.node = message[1];
            lim.suffix = message[2];
            lim.id = message[3];
            if (!(view_of(rtrie, lim) == view_of(model)))
                return 11;
            if (message[4] != model.size())
                return 12;
            for (const auto& [key, ids] : model) {
                Large t = rtrie.get_index(tok(key));
                if (t == FM_NONE || t > lim.node)
                    return 13;
                ZodAttach at;
                Token* s = rtrie.get_string_by_index(t, &at);
                if (s == nullptr || key != reinterpret_cast<char*>(s))
                    return 14;
            }
            ++checked;
        }
        return checked == rounds ? 0 : 15;
    };
    auto writer = [&]() {
        close(fds[0]);
        KeyGen gen(99);
        Large id = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int n = 0; n < per_round; ++n) {
                ++id;
                ASSERT_NE(trie->insert(tok(gen.next()), id), FM_NONE);
            }
            Limits lim = limits_of(*trie);
            Large message[5] = {id, lim.node, lim.suffix, lim.id, trie->sharedRoot->numAcceptingNodes};
            ASSERT_EQ(write(fds[1], message, sizeof(message)), static_cast<ssize_t>(sizeof(message)));
        }
        for (int n = 0; n < per_round; ++n)
            trie->insert(tok(gen.next()), ++id);
    };
    int rc = run_with_reader_process(reader, [&]() {
        writer();
        close(fds[1]);
    }, 60);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(rc, 0);
}

}  // namespace
