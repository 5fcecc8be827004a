// TeraBigTree: keys ordered and found through a character map, checked
// against std::map keyed by the map's token strings (texts the map treats as
// equal are one key, which keeps the text inserted first); glob reading, texts
// without tokens, node types after splits, and the saved form.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"

namespace {

typedef TeraBigTree<long> LongTree;

constexpr Huge kNode = ZodBigNode::NODE_BYTES;

// Letters and digits are tokens, capitals fold to small letters, '-' and '.'
// have no token, and the query syntax characters are bound.
struct FoldMap {
    tera_test::MapBuilder b;
    const TeraMap* map;
    FoldMap() {
        b.tokens("abcdefghijklmnopqrstuvwxyz0123456789")
            .pairs("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
            .globs();
        map = &b.build();
    }
};

std::string tokens_of(const TeraMap* map, const std::string& text, bool no_glob) {
    ZodAttach at;
    return reinterpret_cast<const char*>(map->convert(text.c_str(), no_glob, &at));
}

struct Entry {
    std::string text;
    long value;
};
// Token string -> the text stored for it and its value.
typedef std::map<std::string, Entry> Model;

std::vector<std::pair<std::string, long>> walk(LongTree* tree) {
    std::vector<std::pair<std::string, long>> out;
    for (LongTree::Iter it(tree); it.more(); it.next())
        out.emplace_back(it.key(), *it.value());
    return out;
}

// Every node is a TeraBigSet of the tree's map, all leaves share one depth,
// and the leaf keys ascend strictly in token order.
void check_nodes(const ZodBigSet<long>* node, const TeraMap* map, int level, int* leaf_level,
                 std::vector<std::string>* keys) {
    auto* tera = dynamic_cast<const TeraBigSet<long>*>(node);
    ASSERT_NE(tera, nullptr);
    EXPECT_EQ(tera->teraMap, map);
    if (node->is_leaf()) {
        if (*leaf_level < 0)
            *leaf_level = level;
        EXPECT_EQ(*leaf_level, level);
        for (int i = 0; i < node->get_num_maps(); ++i)
            keys->push_back(node->get_key(i));
        return;
    }
    EXPECT_GT(node->get_num_maps(), 0);
    for (int i = 0; i < node->get_num_maps(); ++i)
        check_nodes(node->get_next(i), map, level + 1, leaf_level, keys);
}

// The inner levels above the leaves go to `*depth` (when given).
void check_against(LongTree* tree, const Model& model, const TeraMap* map, int* depth = nullptr) {
    ASSERT_EQ(tree->size(), (int)model.size());
    auto got = walk(tree);
    ASSERT_EQ(got.size(), model.size());
    size_t i = 0;
    for (const auto& [tok, e] : model) {
        EXPECT_EQ(got[i].first, e.text) << "entry " << i;
        EXPECT_EQ(got[i].second, e.value) << e.text;
        ++i;
    }
    int leaf_level = -1;
    std::vector<std::string> keys;
    check_nodes(tree->get_root_set(), map, 0, &leaf_level, &keys);
    if (depth)
        *depth = leaf_level;
    for (size_t k = 1; k < keys.size(); ++k)
        EXPECT_LT(tokens_of(map, keys[k - 1], true), tokens_of(map, keys[k], true)) << keys[k];
    long sum = 0;
    for (const auto& [tok, e] : model)
        sum += e.value;
    EXPECT_EQ(tree->action([](const char*, long* v) -> long { return *v; }), sum);
}

TEST(TeraBigTree, NewTreeHoldsOnlyTheEmptyKey) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    EXPECT_EQ(tree.size(), 1);
    EXPECT_EQ(tree.get_memory_usage(), kNode);
    EXPECT_EQ(tree.get_map(), fm.map);
    long* v = tree.search("");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 0);
    EXPECT_EQ(tree.destroy(""), 0);
    EXPECT_EQ(tree.size(), 1);
    LongTree::Iter it(&tree);
    ASSERT_TRUE(it.more());
    EXPECT_STREQ(it.key(), "");
    EXPECT_EQ(it.next(), 0);
    EXPECT_FALSE(it.more());
}

TEST(TeraBigTree, NullKeysAreRefused) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    EXPECT_EQ(tree.insert(nullptr), nullptr);
    EXPECT_EQ(tree.search(nullptr), nullptr);
    EXPECT_EQ(tree.destroy(nullptr), -1);
    EXPECT_EQ(tree.size(), 1);
}

TEST(TeraBigTree, TextsTheMapFoldsAreOneKeyKeepingTheFirstText) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    long* first = tree.insert("Hello");
    *first = 7;
    EXPECT_EQ(tree.insert("HELLO"), first);
    EXPECT_EQ(tree.insert("he-l.lo"), first);  // '-' and '.' give no tokens
    EXPECT_EQ(tree.search("hello"), first);
    EXPECT_EQ(tree.size(), 2);
    auto got = walk(&tree);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, "Hello");
    EXPECT_EQ(got[1].second, 7);
    EXPECT_GT(tree.destroy("HeLLo"), 0);
    EXPECT_EQ(tree.search("Hello"), nullptr);
    EXPECT_EQ(tree.destroy("hello"), -1);
}

TEST(TeraBigTree, TextWithoutTokensFindsTheSentinelButIsNotRemoved) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    *tree.insert("abc") = 3;
    long* sentinel = tree.search("");
    EXPECT_EQ(tree.search("-.-"), sentinel);
    EXPECT_EQ(tree.insert("--"), sentinel);
    EXPECT_EQ(tree.destroy("-.-"), 0);
    EXPECT_EQ(tree.size(), 2);
}

TEST(TeraBigTree, WithoutMapKeysAreBytes) {
    LongTree tree(nullptr, 0);
    *tree.insert("abc") = 1;
    *tree.insert("ABC") = 2;
    long* a = tree.search("abc");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*a, 1);
    EXPECT_EQ(tree.size(), 3);
    auto got = walk(&tree);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].first, "ABC");
    EXPECT_EQ(got[2].first, "abc");
    EXPECT_EQ(tree.tok_search(reinterpret_cast<const Token*>("abc")), a);
}

TEST(TeraBigTree, TokenSearchTakesConvertedKeys) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    long* v = tree.insert("Miller");
    const char* stored = nullptr;
    std::string tok = tokens_of(fm.map, "MILLER", true);
    EXPECT_EQ(tree.tok_search(reinterpret_cast<const Token*>(tok.c_str()), &stored), v);
    EXPECT_STREQ(stored, "Miller");
    std::string other = tokens_of(fm.map, "mueller", true);
    EXPECT_EQ(tree.tok_search(reinterpret_cast<const Token*>(other.c_str()), &stored), nullptr);
    EXPECT_EQ(stored, nullptr);
}

// Literal reading: the query syntax characters are left out on both sides.
TEST(TeraBigTree, LiteralTreeLeavesGlobCharactersOut) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    long* v = tree.insert("a?c");
    EXPECT_EQ(tree.insert("ac"), v);
    EXPECT_EQ(tree.insert("[a]c"), v);
    EXPECT_EQ(tree.size(), 2);
}

// The identity map gives the byte 0xFA the wildcard's code; read literally it
// is an ordinary token, so the tree keeps a strict order and loses no key.
TEST(TeraBigTree, LiteralTreeComparesEveryTokenStrictly) {
    const TeraMap* ident = TeraMap::get_ident_map();
    LongTree tree(ident, 1);
    const char* texts[] = {"ab", "a\xFA", "ac", "\xFA", "b", "a", "\xFA\xFA"};
    long n = 0;
    for (const char* t : texts)
        *tree.insert(t) = ++n;
    EXPECT_EQ(tree.size(), 8);
    n = 0;
    for (const char* t : texts) {
        long* v = tree.search(t);
        ASSERT_NE(v, nullptr) << t;
        EXPECT_EQ(*v, ++n) << t;
    }
    std::vector<std::string> order;
    for (const auto& [key, value] : walk(&tree))
        order.push_back(key);
    std::vector<std::string> want = {"", "a", "ab", "ac", "a\xFA", "b", "\xFA", "\xFA\xFA"};
    EXPECT_EQ(order, want);
}

// Literal order over texts that mix characters of one token, of none, of
// several (from the byte and the Unicode table) and glob characters: the
// walk ascends in token order and every text finds its key.
TEST(TeraBigTree, LiteralOrderHoldsForEveryKindOfCharacter) {
    tera_test::MapBuilder b;
    b.tokens("abc").maps("x", "ab").maps("\xC3\x9F", "cca").globs();
    const TeraMap* map = &b.build();
    static const char* kPieces[] = {"a", "b", "c", "x", "-", "?", "[", "]", "*", "\xC3\x9F"};
    std::mt19937 rng(77);
    LongTree tree(map, 1);
    Model model;
    model[""] = {"", 0};
    std::vector<std::string> texts;
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (int n = (int)(rng() % 7); n > 0; --n)
            text += kPieces[rng() % 10];
        texts.push_back(text);
        std::string tok = tokens_of(map, text, true);
        long* v = tree.insert(text.c_str());
        ASSERT_NE(v, nullptr);
        if (tok.empty())
            continue;  // the sentinel keeps its value
        *v = 1;
        model.emplace(tok, Entry{text, 1});
    }
    check_against(&tree, model, map);
    for (const std::string& t : texts) {
        const char* found = nullptr;
        ZodAttach at;
        ASSERT_NE(tree.tok_search(map->convert(t.c_str(), true, &at), &found), nullptr) << t;
        EXPECT_EQ(tokens_of(map, found, true), tokens_of(map, t, true)) << t;
    }
}

// Reading glob syntax: the sought form is read the same way as the stored
// texts, so a text with a set of alternatives is found as itself and is
// entered once, and its destroy removes it.
TEST(TeraBigTree, GlobTreeFindsTextsWithSetsAsThemselves) {
    FoldMap fm;
    LongTree tree(fm.map, 0);
    EXPECT_EQ(tree.get_no_glob(), 0);
    long* set = tree.insert("M[ae]ier");
    *set = 5;
    long* plain = tree.insert("Maeier");
    EXPECT_NE(plain, tree.search("M[ae]ier"));
    EXPECT_EQ(*tree.search("M[ae]ier"), 5);
    EXPECT_EQ(*tree.insert("m[AE]ier"), 5);
    EXPECT_EQ(tree.size(), 3);
    std::string tok = tokens_of(fm.map, "M[ae]ier", false);
    ASSERT_NE(tree.tok_search(reinterpret_cast<const Token*>(tok.c_str())), nullptr);
    EXPECT_GT(tree.destroy("M[ae]ier"), 0);
    EXPECT_EQ(tree.search("M[ae]ier"), nullptr);
    EXPECT_NE(tree.search("maeier"), nullptr);
    EXPECT_EQ(tree.size(), 2);
}

TEST(TeraBigTree, SplitsMakeNodesOfTheTreeKind) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    ZodBigSet<long>* root = tree.get_root_set();
    Model model;
    model[""] = {"", 0};
    for (int i = 0; i < 3000; ++i) {
        std::string text = "Key" + std::to_string(i * 7919 % 3001);
        *tree.insert(text.c_str()) = i;
        model[tokens_of(fm.map, text, true)] = {text, i};
    }
    EXPECT_EQ(tree.get_root_set(), root);
    EXPECT_FALSE(root->is_leaf());
    EXPECT_GE(tree.get_memory_usage(), 3 * kNode);
    check_against(&tree, model, fm.map);
    tree.remove();
    EXPECT_EQ(tree.size(), 1);
    EXPECT_EQ(tree.get_memory_usage(), kNode);
}

// A random text over an alphabet whose capitals fold and whose '-' gives no
// token, so many texts collide; a few are long (attached key copies).
std::string random_text(std::mt19937& rng, const std::vector<std::string>& stems) {
    static const char kChars[] = "abcdAB-";
    std::string text = stems[rng() % stems.size()];
    int len = (int)(rng() % 7);
    if (rng() % 500 == 0)
        len = 995 + (int)(rng() % 12);
    for (int i = 0; i < len; ++i)
        text.push_back(kChars[rng() % (sizeof kChars - 1)]);
    if (rng() % 3 == 0) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z' && rng() % 2)
                c = (char)(c - 'a' + 'A');
    }
    return text;
}

// Random insertions, searches and removals against the model; long stems
// fill nodes quickly, so the tree grows three levels and removals empty
// leaves and the first maps of inner nodes.
TEST(TeraBigTree, RandomOperationsMatchModel) {
    FoldMap fm;
    std::mt19937 rng(20240611);
    std::vector<std::string> stems;
    for (int i = 0; i < 64; ++i) {
        std::string s;
        for (int k = 0; k < 60; ++k)
            s.push_back((char)('a' + rng() % 26));
        stems.push_back(s + std::to_string(i));
    }
    stems.push_back("");
    LongTree tree(fm.map, 1);
    Model model;
    model[""] = {"", 0};
    auto step = [&](int op) {
        std::string text = random_text(rng, stems);
        std::string tok = tokens_of(fm.map, text, true);
        auto it = model.find(tok);
        if (op < 6) {
            long* v = tree.insert(text.c_str());
            ASSERT_NE(v, nullptr);
            if (it == model.end()) {
                EXPECT_EQ(*v, 0) << text;
                it = model.emplace(tok, Entry{text, 0}).first;
            } else {
                EXPECT_EQ(*v, it->second.value) << text;
            }
            long value = (long)(rng() % 1000000);
            *v = value;
            it->second.value = value;
        } else if (op < 8) {
            long* v = tree.search(text.c_str());
            if (it == model.end()) {
                EXPECT_EQ(v, nullptr) << text;
            } else {
                ASSERT_NE(v, nullptr) << text;
                EXPECT_EQ(*v, it->second.value) << text;
            }
        } else {
            int rc = tree.destroy(text.c_str());
            if (tok.empty()) {
                EXPECT_EQ(rc, 0) << text;
            } else if (it == model.end()) {
                EXPECT_EQ(rc, -1) << text;
            } else {
                EXPECT_GT(rc, 0) << text;
                model.erase(it);
            }
        }
    };
    for (int i = 0; i < 120000; ++i)
        step((int)(rng() % 7));  // mostly insertions: the tree grows
    int depth = 0;
    check_against(&tree, model, fm.map, &depth);
    EXPECT_GE(depth, 2);
    for (int i = 0; i < 200000; ++i) {
        step(rng() % 3 == 0 ? (int)(rng() % 8) : 8 + (int)(rng() % 2));  // mostly removals
        if (i % 50000 == 0)
            check_against(&tree, model, fm.map);
    }
    check_against(&tree, model, fm.map);
    for (int i = 0; i < 60000; ++i)
        step((int)(rng() % 10));
    check_against(&tree, model, fm.map);
}

TEST(TeraBigTree, SavedFormReadsBackThroughTheMap) {
    FoldMap fm;
    LongTree tree(fm.map, 1);
    *tree.insert("Alpha") = 1;
    *tree.insert("beta") = 2;
    ZodFile count;
    count.scan();
    ASSERT_EQ(tree.save(&count), 0);
    std::string image((size_t)count.get_pos(), '\0');
    ZodFile out;
    out.init_write(image.data(), count.get_pos());
    ASSERT_EQ(tree.save(&out), 0);

    LongTree back(fm.map, 1);
    *back.insert("ALPHA") = 9;
    ZodFile in;
    in.init_read(image.data(), (VInt)image.size());
    ASSERT_EQ(back.read(&in), 0);
    EXPECT_EQ(back.size(), 3);
    auto got = walk(&back);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].first, "ALPHA");  // present before: keeps its text, takes the value read
    EXPECT_EQ(got[1].second, 1);
    EXPECT_EQ(got[2].first, "beta");
    EXPECT_EQ(got[2].second, 2);
}

TEST(TeraBigTree, ListTreesAreEmptiedByTheirOwner) {
    FoldMap fm;
    TeraBigTree<ZodBulk::List*> tree(fm.map, 1);
    ZodBulk bulk(100);
    for (int i = 0; i < 50; ++i)
        bulk.inc(*tree.insert(i % 2 ? "Word" : "WORD"), (Large)i);
    ZodBulk::List* list = *tree.search("word");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->len(), 50u);
    int lists = 0;
    tree.remove([&](const char*, ZodBulk::List** l) -> long {
        if (*l)
            ++lists;
        bulk.put(*l);
        return 0;
    });
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(tree.size(), 1);
}

}  // namespace
