// The large string set node: key storage by length, the room tests, the split
// at half of the used bytes, removal, walks and the memory count, checked on
// hand-built nodes and, under random operations, against std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernel/zod/zod_bigtree_template.h"

namespace {

typedef ZodBigSet<long> Node;

int by_strcmp(const char* a, const char* b) {
    return strcmp(a, b);
}

// A node class of its own, as the word layer derives one: every split must
// produce nodes of it, and the live count finds leaks and double frees.
class CountedSet : public Node {
public:
    static int live;
    CountedSet(int leaf, CompareFunc* func) : Node(leaf, func) { ++live; }
    ~CountedSet() override { --live; }
    CountedSet* create_new_set(CompareFunc* func) override { return new CountedSet(isLeaf, func); }
};
int CountedSet::live = 0;

// A root driven the way a tree drives it: seeded with the empty key, split
// in place.
struct Tree {
    CompareFunc cmp;
    Node* root;
    Huge mem = ZodBigNode::NODE_BYTES;

    explicit Tree(CompareFunc c = by_strcmp) : cmp(std::move(c)) {
        root = new CountedSet(1, &cmp);
        root->root_init();
    }
    ~Tree() {
        root->remove();
        delete root;
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    long* insert(const std::string& key) {
        Node* low = nullptr;
        Node* high = nullptr;
        long* v = root->insert_worker(key.c_str(), key.c_str(), &low, &high, &mem);
        if (high != nullptr)
            root->root_split(low, high);
        return v;
    }
    long* search(const std::string& key) const { return root->search(key.c_str()); }
    int destroy(const std::string& key) { return root->destroy(key.c_str(), &mem); }
};

std::string padded(const char* head, size_t len, char pad = 'p') {
    std::string s(head);
    s.resize(len, pad);
    return s;
}

std::string numbered(char lead, int n, size_t len) {
    char head[16];
    snprintf(head, sizeof head, "%c%04d", lead, n);
    return padded(head, len);
}

// A standalone leaf holding `keys`, inserted in the given (ascending) order.
void insert_all(Node* node, const std::vector<std::string>& keys, Huge* mem) {
    for (const std::string& k : keys) {
        Node* low = nullptr;
        Node* high = nullptr;
        node->insert_worker(k.c_str(), k.c_str(), &low, &high, mem);
        ASSERT_EQ(high, nullptr) << "unexpected split";
    }
}

// Appends maps whose keys `lead`+counter+padding order after every key of the
// node, until its room is exactly `target`; each map of an inner node gets a
// leaf child holding its key.
void fill_to_room(Node* node, long target, char lead, Huge* mem) {
    int count = 0;
    for (long d = node->room() - target; d > 0; d = node->room() - target) {
        ASSERT_GE(d, 22) << "cannot reach the room exactly";
        long len = d >= 1016 + 22 ? 999 : (d <= 1016 ? d - 17 : 500);
        std::string key = numbered(lead, count++, size_t(len));
        int n = node->get_num_maps();
        node->add_map(n);
        node->copy_string(key.c_str(), n);
        ASSERT_TRUE(node->in_area(node->get_key(n)));
        if (!node->is_leaf()) {
            Node* child = new Node(1, node->cmpFunc);
            insert_all(child, {key}, mem);
            node->firstMap[n].next = child;
        }
    }
}

// ------------------------------------------------------------ the checker

struct Shape {
    int nodes = 0;
    int leafDepth = -1;
    int depth = 0;
};

::testing::AssertionResult check_node(const Tree& t, Node* n, const char* lo, const char* hi,
                                      int depth, Shape& shape) {
    auto fail = [&](const std::string& what) {
        return ::testing::AssertionFailure() << "depth " << depth << ": " << what;
    };
    ++shape.nodes;
    if (dynamic_cast<CountedSet*>(n) == nullptr)
        return fail("node of a foreign class");
    if (n->cmpFunc != &t.cmp)
        return fail("foreign comparator");
    int count = n->get_num_maps();
    if (count > 999 || n->room() < 1)
        return fail("overfull: " + std::to_string(count) + " maps");
    if (!n->is_leaf() && count < 1)
        return fail("empty inner node");

    std::vector<std::pair<const char*, const char*>> copies;
    for (int i = 0; i < count; ++i) {
        const char* k = n->get_key(i);
        size_t len = strlen(k);
        if (i > 0 && t.cmp(n->get_key(i - 1), k) >= 0)
            return fail("keys out of order at map " + std::to_string(i));
        if ((lo != nullptr && t.cmp(k, lo) < 0) || (hi != nullptr && t.cmp(k, hi) >= 0))
            return fail("key outside its subtree's range");
        // Every leaf key short enough lives in the area: insertions and
        // splits only ever store such a key where there is room for it. A
        // lowered first separator may have found no room.
        if (len >= 1000 ? n->in_area(k) : n->is_leaf() && !n->in_area(k))
            return fail("key of length " + std::to_string(len) + " stored wrongly");
        if (n->in_area(k))
            copies.emplace_back(k, k + len + 1);
    }
    std::sort(copies.begin(), copies.end(), [](auto& a, auto& b) {
        return std::less<const char*>()(a.first, b.first);
    });
    const char* end = reinterpret_cast<const char*>(n->firstMap + ZodBigNode::MAX_MAPS);
    for (size_t i = 0; i < copies.size(); ++i) {
        const char* limit = i + 1 < copies.size() ? copies[i + 1].first : end;
        if (std::less<const char*>()(limit, copies[i].second))
            return fail("key copies overlap");
    }

    if (n->is_leaf()) {
        if (shape.leafDepth < 0)
            shape.leafDepth = depth;
        if (shape.leafDepth != depth)
            return fail("leaves at different depths");
        return ::testing::AssertionSuccess();
    }
    shape.depth = std::max(shape.depth, depth + 1);
    for (int i = 0; i < count; ++i) {
        const char* clo = n->get_key(i);
        const char* chi = i + 1 < count ? n->get_key(i + 1) : hi;
        auto r = check_node(t, n->get_next(i), clo, chi, depth + 1, shape);
        if (!r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

// In-order reading through the accessors alone, as an iterator does.
std::vector<std::pair<std::string, long>> iterate(Node* root) {
    std::vector<std::pair<std::string, long>> out;
    std::vector<std::pair<Node*, int>> path;
    Node* leaf = root;
    while (!leaf->is_leaf()) {
        path.emplace_back(leaf, 0);
        leaf = leaf->get_next(0);
    }
    int pos = 0;
    for (;;) {
        if (pos < leaf->get_num_maps()) {
            out.emplace_back(leaf->get_key(pos), *leaf->get_val(pos));
            ++pos;
            continue;
        }
        while (!path.empty() && ++path.back().second >= path.back().first->get_num_maps())
            path.pop_back();
        if (path.empty())
            return out;
        leaf = path.back().first->get_next(path.back().second);
        while (!leaf->is_leaf()) {
            path.emplace_back(leaf, 0);
            leaf = leaf->get_next(0);
        }
        pos = 0;
    }
}

template <class Model>
::testing::AssertionResult same_as_model(Tree& t, const Model& model, Huge long_bytes,
                                         Shape* shape_out = nullptr) {
    Shape shape;
    auto r = check_node(t, t.root, nullptr, nullptr, 0, shape);
    if (!r)
        return r;
    if (CountedSet::live != shape.nodes)
        return ::testing::AssertionFailure() << CountedSet::live << " live nodes, " << shape.nodes
                                             << " in the tree";
    if (t.mem != ZodBigNode::NODE_BYTES * shape.nodes + long_bytes)
        return ::testing::AssertionFailure() << "memory count " << t.mem << " for " << shape.nodes
                                             << " nodes and " << long_bytes << " long-key bytes";
    if (size_t(t.root->size()) != model.size())
        return ::testing::AssertionFailure() << "size " << t.root->size();

    std::vector<std::pair<std::string, long>> expect(model.begin(), model.end());
    if (iterate(t.root) != expect)
        return ::testing::AssertionFailure() << "iteration differs";

    std::vector<std::pair<std::string, long>> seen;
    Node::ActionFunc up = [&](const char* k, long* v) {
        seen.emplace_back(k, *v);
        return *v % 3 - 1;
    };
    VInt want = 0;
    for (auto& e : expect)
        want += e.second % 3 - 1;
    if (t.root->action(&up) != want || seen != expect)
        return ::testing::AssertionFailure() << "ascending walk differs";
    seen.clear();
    if (t.root->back(&up) != want || seen.size() != expect.size() ||
        !std::equal(seen.begin(), seen.end(), expect.rbegin()))
        return ::testing::AssertionFailure() << "descending walk differs";
    seen.clear();
    Node::ConstActionFunc cup = [&](const char* k, const long* v) {
        seen.emplace_back(k, *v);
        return 1L;
    };
    if (t.root->const_action(&cup) != VInt(expect.size()) || seen != expect)
        return ::testing::AssertionFailure() << "read-only walk differs";
    if (shape_out != nullptr)
        *shape_out = shape;
    return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------- the layout

TEST(ZodBigSetLayout, NodeIsOneFixedBlock) {
    EXPECT_EQ(sizeof(ZodBigMap), 16u);
    EXPECT_EQ(sizeof(ZodBigSet<long>), 16040u);
    EXPECT_EQ(sizeof(ZodBigSet<unsigned long>), 16040u);
    EXPECT_EQ(sizeof(ZodBigSet<char*>), 16040u);
    EXPECT_EQ(sizeof(CountedSet), 16040u);
}

TEST(ZodBigSetLayout, NewNodeIsEmpty) {
    CompareFunc cmp = by_strcmp;
    Node node(1, &cmp);
    Huge mem = 0;
    EXPECT_EQ(node.get_num_maps(), 0);
    EXPECT_EQ(node.is_leaf(), 1);
    EXPECT_EQ(node.room(), 16000);
    EXPECT_EQ(node.get_key(), nullptr);
    EXPECT_EQ(*node.get_val(0), 0);
    EXPECT_EQ(node.set_search("a"), -1);
    EXPECT_EQ(node.search("a"), nullptr);
    EXPECT_EQ(node.destroy("a", &mem), -1);
    EXPECT_EQ(node.size(), 0);
    std::unique_ptr<Node> inner(Node(0, &cmp).create_new_set(&cmp));
    EXPECT_EQ(inner->is_leaf(), 0);
}

TEST(ZodBigSetLayout, RootInitHoldsOnlyTheEmptyKey) {
    CompareFunc cmp = by_strcmp;
    Node node(1, &cmp);
    Huge mem = 0;
    insert_all(&node, {"a", padded("b", 1500)}, &mem);
    node.root_init();
    EXPECT_EQ(node.get_num_maps(), 1);
    EXPECT_STREQ(node.get_key(), "");
    EXPECT_TRUE(node.in_area(node.get_key()));
    EXPECT_EQ(node.used_bytes(), 17);
    EXPECT_EQ(node.memList, nullptr);  // attached copies released
    EXPECT_EQ(*node.get_val(0), 0);
}

// ------------------------------------------------- key storage and room

struct StorageCase {
    size_t len;
    bool inArea;
    Huge memAdded;
    long roomTaken;
};

TEST(ZodBigSetStorage, KeyStoredByLength) {
    const StorageCase cases[] = {
        {0, true, 0, 17},        {1, true, 0, 18},           {999, true, 0, 1016},
        {1000, false, 0, 16},    {1001, false, 1002, 16},    {4000, false, 4001, 16},
    };
    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.len);
        CompareFunc cmp = by_strcmp;
        Node node(1, &cmp);
        Huge mem = 0;
        std::string key = padded("k", c.len);
        insert_all(&node, {key}, &mem);
        EXPECT_EQ(node.in_area(node.get_key(0)), c.inArea);
        EXPECT_EQ(node.get_key(0), key);
        EXPECT_NE(node.get_key(0), key.c_str());  // always the node's own copy
        EXPECT_EQ(mem, c.memAdded);
        EXPECT_EQ(16000 - node.room(), c.roomTaken);
    }
}

struct RoomCase {
    size_t len;
    long room;
    bool splits;
};

// The room asked of a new key: its length + 17, or only 17 above 1,000
// characters; a key of exactly 1,000 characters is asked for 1,017 bytes
// although it ends up attached.
TEST(ZodBigSetStorage, RoomTestAtTheLimits) {
    const RoomCase cases[] = {
        {0, 17, false},     {0, 16, true},      {999, 1016, false}, {999, 1015, true},
        {1000, 1017, false}, {1000, 1016, true}, {1001, 17, false},  {1001, 16, true},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << " characters, room " << c.room);
        CompareFunc cmp = by_strcmp;
        auto* node = new CountedSet(1, &cmp);
        Huge mem = 0;
        fill_to_room(node, c.room, 'a', &mem);
        ASSERT_EQ(node->room(), c.room);
        int before = node->get_num_maps();
        std::string key = padded("z", c.len);
        Node* low = nullptr;
        Node* high = nullptr;
        long* v = node->insert_worker(key.c_str(), key.c_str(), &low, &high, &mem);
        Huge long_bytes = c.len > 1000 ? Huge(c.len) + 1 : 0;
        ASSERT_EQ(high != nullptr, c.splits);
        EXPECT_EQ(*v, 0);
        if (c.splits) {
            EXPECT_EQ(mem, 32080 + long_bytes);
            EXPECT_EQ(low->get_num_maps() + high->get_num_maps(), before + 1);
            EXPECT_TRUE(low->search(key.c_str()) == v || high->search(key.c_str()) == v);
            delete low;
            delete high;
        } else {
            EXPECT_EQ(mem, long_bytes);
            EXPECT_EQ(node->get_num_maps(), before + 1);
            EXPECT_EQ(node->search(key.c_str()), v);
            EXPECT_EQ(node->in_area(node->get_key(before)), c.len < 1000);
        }
        delete node;
        EXPECT_EQ(CountedSet::live, 0);
    }
}

TEST(ZodBigSetStorage, AttachedOnlyLeafSplitsAtTheThousandthMap) {
    CompareFunc cmp = by_strcmp;
    auto* node = new CountedSet(1, &cmp);
    Huge mem = 0;
    std::vector<std::string> keys;
    for (int i = 0; i < 999; ++i)
        keys.push_back(numbered('b', i, 1001));
    insert_all(node, keys, &mem);
    EXPECT_EQ(node->get_num_maps(), 999);
    EXPECT_EQ(node->room(), 16);
    EXPECT_EQ(mem, 999 * 1002);

    std::string last = numbered('b', 999, 1001);
    Node* low = nullptr;
    Node* high = nullptr;
    node->insert_worker(last.c_str(), last.c_str(), &low, &high, &mem);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(mem, 1000 * 1002 + 32080);
    // 16 bytes a map: 500 maps reach half of 15,984 bytes.
    EXPECT_EQ(low->get_num_maps(), 500);
    EXPECT_EQ(high->get_num_maps(), 500);
    EXPECT_EQ(std::string(high->get_key()), keys[500]);
    delete low;
    delete high;
    delete node;
    EXPECT_EQ(CountedSet::live, 0);
}

// A direct caller of add_map without room: the copy at the bottom of the area
// becomes an attached copy, so the new map does not run into the key bytes.
TEST(ZodBigSetStorage, AddMapWithoutRoomAttachesTheLowestCopy) {
    CompareFunc cmp = by_strcmp;
    Node node(1, &cmp);
    Huge mem = 0;
    fill_to_room(&node, 16, 'a', &mem);
    int n = node.get_num_maps();
    std::vector<std::string> before;
    for (int i = 0; i < n; ++i)
        before.push_back(node.get_key(i));
    node.add_map(n);
    EXPECT_GE(node.room(), 1);
    EXPECT_FALSE(node.in_area(node.get_key(n - 1)));
    node.copy_string("zz", n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(node.get_key(i), before[size_t(i)]);
    EXPECT_STREQ(node.get_key(n), "zz");
    EXPECT_TRUE(node.in_area(node.get_key(n)));  // the freed bytes took it
}

// ------------------------------------------------------------------ splits

struct SplitCase {
    std::vector<size_t> lens;
    int lower;
};

TEST(ZodBigSetSplit, LowerHalfReachesHalfTheUsedBytes) {
    const SplitCase cases[] = {
        {{1, 2, 3, 4}, 3},  // 78 used bytes, half 39: running sizes 18, 37, 57
        {{10, 1, 1, 1}, 2},
        {{1001, 1, 2}, 2},  // an attached key counts its map only
        {{1, 1}, 1},
        {{999, 1, 1, 1, 1}, 1},
        {{1, 1, 1, 1, 999}, 4},  // the crossing map goes to the lower half
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lens.size() << " keys, first " << c.lens[0]);
        CompareFunc cmp = by_strcmp;
        CountedSet node(1, &cmp);
        Huge mem = 0;
        std::vector<std::string> keys;
        for (size_t i = 0; i < c.lens.size(); ++i) {
            std::string k(1, char('a' + i));
            k.resize(c.lens[i], 'x');
            keys.push_back(k);
        }
        insert_all(&node, keys, &mem);
        for (int i = 0; i < node.get_num_maps(); ++i)
            *node.get_val(i) = 100 + i;
        Huge before = mem;
        Node* low = nullptr;
        Node* high = nullptr;
        node.split(&low, &high, &mem);
        EXPECT_EQ(mem - before, 32080);
        EXPECT_EQ(low->get_num_maps(), c.lower);
        EXPECT_EQ(high->get_num_maps(), int(keys.size()) - c.lower);
        EXPECT_EQ(node.get_num_maps(), int(keys.size()));  // the split node is unchanged
        for (int i = 0; i < int(keys.size()); ++i) {
            Node* half = i < c.lower ? low : high;
            int j = i < c.lower ? i : i - c.lower;
            EXPECT_EQ(half->get_key(j), keys[size_t(i)]);
            EXPECT_EQ(half->in_area(half->get_key(j)), keys[size_t(i)].size() < 1000);
            EXPECT_EQ(*half->get_val(j), 100 + i);
        }
        delete low;
        delete high;
    }
}

// Removed keys leave their bytes in the area. When they are half or more of
// the used bytes the node is packed in place instead of split.
TEST(ZodBigSetSplit, DeadBytesArePackedInsteadOfSplit) {
    CompareFunc cmp = by_strcmp;
    CountedSet node(1, &cmp);
    Huge mem = 0;
    std::vector<std::string> keys;
    for (int i = 0; i < 15; ++i)
        keys.push_back(numbered('a', i, 999));
    insert_all(&node, keys, &mem);
    EXPECT_EQ(node.room(), 760);

    const char* stale = nullptr;
    ASSERT_NE(node.search(keys[3].c_str(), &stale), nullptr);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(node.destroy(keys[size_t(i)].c_str(), &mem), 14 - i);
    EXPECT_EQ(node.room(), 984);
    EXPECT_EQ(node.used_bytes(), 15016);

    // The bytes of a removed key stay readable until the node is packed,
    // and inserting through them must still store the right text.
    ASSERT_EQ(std::string(stale), keys[3]);
    Node* low = nullptr;
    Node* high = nullptr;
    long* v = node.insert_worker(stale, stale, &low, &high, &mem);
    ASSERT_EQ(high, nullptr);
    EXPECT_EQ(mem, 0);
    EXPECT_EQ(CountedSet::live, 1);
    EXPECT_EQ(node.get_num_maps(), 2);
    EXPECT_EQ(node.used_bytes(), 2 * 1016);
    EXPECT_EQ(node.search(keys[3].c_str()), v);
    EXPECT_NE(node.search(keys[14].c_str()), nullptr);
    EXPECT_EQ(std::string(node.get_key(0)), keys[3]);
}

// Removed keys under half of the used bytes can still leave the walk for the
// split point short of half before the last map; the last map then forms the
// upper half alone.
TEST(ZodBigSetSplit, DeadBytesNeverLeaveAHalfEmpty) {
    CompareFunc cmp = by_strcmp;
    CountedSet node(1, &cmp);
    Huge mem = 0;
    std::vector<std::string> dead;
    for (int i = 0; i < 7; ++i)
        dead.push_back(numbered('b', i, 999));
    insert_all(&node, dead, &mem);
    for (const std::string& k : dead)
        node.destroy(k.c_str(), &mem);
    std::vector<std::string> live;
    for (int i = 0; i < 7; ++i)
        live.push_back(numbered('c', i, 999));
    live.push_back(numbered('c', 7, 255));
    live.push_back(padded("z", 999));
    insert_all(&node, live, &mem);

    long used = node.used_bytes();
    long dead_bytes = 7000;
    ASSERT_LT(2 * dead_bytes, used);
    ASSERT_LT(used - dead_bytes - 1016, used / 2);
    ASSERT_LT(node.room(), 1016);

    std::string key = padded("y", 999);
    Node* low = nullptr;
    Node* high = nullptr;
    long* v = node.insert_worker(key.c_str(), key.c_str(), &low, &high, &mem);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(high->get_num_maps(), 1);
    EXPECT_EQ(std::string(high->get_key()), live.back());
    EXPECT_EQ(low->get_num_maps(), 9);
    EXPECT_EQ(low->search(key.c_str()), v);
    delete low;
    delete high;
}

struct ParentCase {
    long parentRoom;
    bool parentSplits;
};

// A child's split makes a 1,001-character key the first of its upper half:
// the parent asks only 17 bytes for the new map and attaches the copy; with
// less room the parent splits and the new map follows the split child.
TEST(ZodBigSetSplit, LongSeparatorIntoParent) {
    for (const ParentCase& c : {ParentCase{17, false}, ParentCase{16, true}}) {
        SCOPED_TRACE(c.parentRoom);
        CompareFunc cmp = by_strcmp;
        Huge mem = 0;
        auto* child = new CountedSet(1, &cmp);
        std::vector<std::string> keys;
        for (int i = 0; i < 999; ++i)
            keys.push_back(numbered('b', i, 1001));
        insert_all(child, keys, &mem);
        auto* parent = new CountedSet(0, &cmp);
        parent->add_map(0);
        parent->firstMap[0].next = child;
        parent->copy_string(child->get_key(), 0);
        fill_to_room(parent, c.parentRoom, 'c', &mem);
        int maps = parent->get_num_maps();

        Huge before = mem;
        std::string key = numbered('b', 9999, 1001);
        Node* low = nullptr;
        Node* high = nullptr;
        long* v = parent->insert_worker(key.c_str(), key.c_str(), &low, &high, &mem);
        *v = 7;
        Node* holder = parent;  // the node that received the separator
        if (c.parentSplits) {
            ASSERT_NE(high, nullptr);
            EXPECT_EQ(mem - before, 1002 + 32080 - 16040 + 32080);
            EXPECT_EQ(low->get_num_maps() + high->get_num_maps(), maps + 1);
            holder = low;
        } else {
            ASSERT_EQ(high, nullptr);
            EXPECT_EQ(mem - before, 1002 + 32080 - 16040);
            EXPECT_EQ(parent->get_num_maps(), maps + 1);
        }
        EXPECT_EQ(std::string(holder->get_key(1)), keys[500]);
        EXPECT_FALSE(holder->in_area(holder->get_key(1)));
        EXPECT_EQ(std::string(holder->get_next(1)->get_key()), keys[500]);
        EXPECT_EQ(holder->get_next(0)->get_num_maps(), 500);
        EXPECT_EQ(*holder->search(key.c_str()), 7);
        EXPECT_EQ(holder->search(keys[499].c_str()), holder->get_next(0)->get_val(499));

        if (c.parentSplits) {
            low->remove();
            high->remove();
            delete low;
            delete high;
            delete parent;  // its maps point to the children the halves freed
        } else {
            parent->remove();
            delete parent;
        }
        EXPECT_EQ(CountedSet::live, 0);
    }
}

// ------------------------------------------------------------ whole trees

void grow_to_depth(Tree& t, int levels, size_t len, std::vector<std::string>* keys) {
    for (int i = 0;; ++i) {
        Shape shape;
        if (i % 64 == 0) {
            ASSERT_TRUE(check_node(t, t.root, nullptr, nullptr, 0, shape));
            if (shape.depth >= levels - 1)
                return;
        }
        keys->push_back(numbered('k', i, len) + std::to_string(i));
        t.insert(keys->back());
    }
}

TEST(ZodBigSetTree, FirstRootSplitKeepsTheRootObject) {
    Tree t;
    Node* root = t.root;
    std::vector<std::string> keys;
    long expect_lower = 0;
    for (int i = 0; t.root->is_leaf(); ++i) {
        std::string k = numbered('k', i, 100);
        // The lower half a split would make now, by the rule of half the bytes.
        long half = t.root->used_bytes() / 2, usage = 0;
        expect_lower = 0;
        while (usage < half)
            usage += 16 + long(strlen(t.root->get_key(int(expect_lower++)))) + 1;
        t.insert(k);
        keys.push_back(k);
        if (t.root->is_leaf()) {
            EXPECT_EQ(t.mem, 16040);
        }
    }
    EXPECT_EQ(t.root, root);
    EXPECT_EQ(t.mem, 48120);
    EXPECT_EQ(t.root->get_num_maps(), 2);
    EXPECT_STREQ(t.root->get_key(0), "");
    EXPECT_STREQ(t.root->get_key(1), t.root->get_next(1)->get_key());
    EXPECT_EQ(t.root->get_next(0)->get_num_maps(), expect_lower);
    EXPECT_EQ(t.root->size(), int(keys.size()) + 1);
    for (const std::string& k : keys)
        EXPECT_NE(t.search(k), nullptr);
}

TEST(ZodBigSetTree, PresentKeyKeepsSlotValueAndStoredKey) {
    Tree t;
    std::string k = "alpha";
    long* v = t.insert(k);
    EXPECT_EQ(*v, 0);
    *v = 42;
    const char* stored = nullptr;
    EXPECT_EQ(t.root->search("alpha", &stored), v);
    Huge mem = t.mem;
    EXPECT_EQ(t.insert(k), v);
    EXPECT_EQ(*v, 42);
    const char* again = nullptr;
    t.root->search("alpha", &again);
    EXPECT_EQ(again, stored);
    EXPECT_EQ(t.mem, mem);
    EXPECT_EQ(t.root->search("beta", &again), nullptr);
    EXPECT_EQ(again, nullptr);
}

TEST(ZodBigSetTree, ValueSlotMovesWithItsLeaf) {
    Tree t;
    long* b = t.insert("b");
    *b = 2;
    t.insert("a");  // orders before "b" in the same leaf
    EXPECT_NE(t.search("b"), b);
    EXPECT_EQ(*t.search("b"), 2);
}

TEST(ZodBigSetTree, AbsentKeyAnswersMinusOneAtEveryDepth) {
    Tree t;
    EXPECT_EQ(t.destroy("nothing"), -1);
    std::vector<std::string> keys;
    grow_to_depth(t, 3, 200, &keys);
    Shape shape;
    ASSERT_TRUE(check_node(t, t.root, nullptr, nullptr, 0, shape));
    ASSERT_GE(shape.depth, 2);
    Huge mem = t.mem;
    int size = t.root->size();
    for (const std::string& k : {std::string("a"), keys[0] + "!", keys[keys.size() / 2] + "!",
                                 keys.back() + "!", std::string("zzz")})
        EXPECT_EQ(t.destroy(k), -1) << k.substr(0, 8);
    EXPECT_EQ(t.mem, mem);
    EXPECT_EQ(t.root->size(), size);
}

// Emptying the subtree of the root's last child frees its leaves one by one
// and finally the inner node, whose map the root then loses.
TEST(ZodBigSetTree, EmptiedNodesAreFreedUpward) {
    Tree t;
    std::vector<std::string> keys;
    grow_to_depth(t, 3, 200, &keys);
    int root_maps = t.root->get_num_maps();
    Node* last = t.root->get_next(root_maps - 1);
    ASSERT_FALSE(last->is_leaf());
    std::vector<std::string> doomed;
    Node::ActionFunc collect = [&](const char* k, long*) {
        doomed.emplace_back(k);
        return 0L;
    };
    last->action(&collect);
    std::map<std::string, long> model;
    for (const std::string& k : keys)
        model[k] = 0;
    model[""] = 0;
    for (size_t i = 0; i < doomed.size(); ++i) {
        int before = CountedSet::live;
        int rc = t.destroy(doomed[i]);
        EXPECT_GT(rc, 0);
        model.erase(doomed[i]);
        EXPECT_EQ(t.mem, ZodBigNode::NODE_BYTES * CountedSet::live);
        EXPECT_LE(before - CountedSet::live, 2);
    }
    EXPECT_EQ(t.root->get_num_maps(), root_maps - 1);
    EXPECT_TRUE(same_as_model(t, model, 0));
}

// After the first key of a leaf other than the leftmost goes, a key between
// the parent's separator and the leaf's new first key is absent and, when
// inserted, lands at position 0 of that leaf.
TEST(ZodBigSetTree, KeyBelowALeafsFirstKeyGoesToItsFront) {
    Tree t;
    std::vector<std::string> keys;
    for (int i = 0; t.root->is_leaf(); ++i) {
        keys.push_back(numbered('k', i * 10, 60));
        t.insert(keys.back());
    }
    Node* leaf = t.root->get_next(1);
    std::string first = leaf->get_key();
    std::string second = leaf->get_key(1);
    int rc = t.destroy(first);
    EXPECT_EQ(rc, leaf->get_num_maps());
    std::string between = first + "5";
    ASSERT_LT(first, between);
    ASSERT_LT(between, second);
    EXPECT_EQ(t.search(between), nullptr);
    EXPECT_EQ(t.destroy(between), -1);
    long* v = t.insert(between);
    EXPECT_EQ(leaf->get_key(), between);
    EXPECT_EQ(leaf->get_val(0), v);
    EXPECT_EQ(t.search(between), v);
    EXPECT_EQ(t.insert(first), leaf->get_val(0));  // also below the new first key
    EXPECT_EQ(leaf->get_key(), first);
}

// After an inner node loses its first map, keys between the separator above
// it and its new first key reach it with position -1: search, insertion and
// removal all take them to its first child.
TEST(ZodBigSetTree, KeyBelowAnInnerNodesFirstKeyGoesToItsFirstChild) {
    Tree t;
    std::vector<std::string> keys;
    grow_to_depth(t, 3, 200, &keys);
    ASSERT_GE(t.root->get_num_maps(), 2);
    Node* inner = t.root->get_next(1);
    ASSERT_FALSE(inner->is_leaf());
    ASSERT_GE(inner->get_num_maps(), 2);
    std::string separator = t.root->get_key(1);
    Node* first_child = inner->get_next(0);
    ASSERT_TRUE(first_child->is_leaf());
    std::vector<std::string> doomed;
    for (int i = 0; i < first_child->get_num_maps(); ++i)
        doomed.emplace_back(first_child->get_key(i));
    for (const std::string& k : doomed)
        EXPECT_GT(t.destroy(k), 0);
    std::string new_first = inner->get_key();
    ASSERT_LT(separator, new_first);
    std::string between = doomed[0] + "~";
    ASSERT_LT(between, new_first);
    EXPECT_EQ(inner->set_search(between.c_str()), -1);
    EXPECT_EQ(t.search(between), nullptr);
    long* v = t.insert(between);
    EXPECT_EQ(inner->get_next(0)->get_val(0), v);
    EXPECT_EQ(inner->get_key(), between);  // the first key was lowered
    EXPECT_EQ(t.search(between), v);
    EXPECT_GT(t.destroy(between), 0);
    EXPECT_EQ(t.search(between), nullptr);
}

// Keys below an inner node's first key, inserted until its first child
// splits: the new separator must still order after the first key.
TEST(ZodBigSetTree, KeysBelowAnInnerNodesFirstKeyKeepItsOrder) {
    Tree t;
    std::vector<std::string> keys;
    grow_to_depth(t, 3, 200, &keys);
    Node* inner = t.root->get_next(1);
    ASSERT_FALSE(inner->is_leaf());
    Node* first_child = inner->get_next(0);
    std::vector<std::string> doomed;
    for (int i = 0; i < first_child->get_num_maps(); ++i)
        doomed.emplace_back(first_child->get_key(i));
    std::map<std::string, long> model{{"", 0}};
    for (const std::string& k : keys)
        model[k] = 0;
    for (const std::string& k : doomed) {
        EXPECT_GT(t.destroy(k), 0);
        model.erase(k);
    }
    int maps = inner->get_num_maps();
    for (int i = 0; inner->get_num_maps() == maps; ++i) {
        std::string k = doomed[0] + numbered('~', i, 200);
        t.insert(k);
        model[k] = 0;
    }
    EXPECT_TRUE(same_as_model(t, model, 0));
    for (auto& [k, v] : model)
        ASSERT_NE(t.search(k), nullptr);
}

TEST(ZodBigSetTree, WalksOverTheEmptyKeyOnly) {
    Tree t;
    int calls = 0;
    Node::ActionFunc minus = [&](const char* k, long* v) {
        ++calls;
        EXPECT_STREQ(k, "");
        EXPECT_EQ(*v, 0);
        return -1L;
    };
    EXPECT_EQ(t.root->action(&minus), -1);
    EXPECT_EQ(t.root->back(&minus), -1);
    EXPECT_EQ(calls, 2);
    // On a root that is a leaf the freeing walk visits and frees nothing.
    EXPECT_EQ(t.root->remove(&minus), -1);
    EXPECT_EQ(t.root->get_num_maps(), 1);
}

TEST(ZodBigSetTree, WalkResultsAddUpNegativesIncluded) {
    Tree t;
    for (int i = 0; i < 3000; ++i)
        t.insert(numbered('w', i, 40));
    ASSERT_FALSE(t.root->is_leaf());
    Node::ActionFunc minus = [](const char*, long*) { return -1L; };
    EXPECT_EQ(t.root->action(&minus), -3001);
    EXPECT_EQ(t.root->back(&minus), -3001);
}

TEST(ZodBigSetTree, FreeingWalksVisitEveryEntryInOrder) {
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards);
        Tree t;
        std::vector<std::string> keys;
        grow_to_depth(t, 3, 120, &keys);
        keys.push_back("");
        std::sort(keys.begin(), keys.end());
        if (backwards)
            std::reverse(keys.begin(), keys.end());
        std::vector<std::string> seen;
        Node::ActionFunc collect = [&](const char* k, long*) {
            seen.emplace_back(k);
            return 1L;
        };
        VInt sum = backwards ? t.root->back_remove(&collect) : t.root->remove(&collect);
        EXPECT_EQ(sum, VInt(keys.size()));
        EXPECT_EQ(seen, keys);
        EXPECT_EQ(CountedSet::live, 1);  // only the root is left
        t.root->root_init();
        t.mem = ZodBigNode::NODE_BYTES;
        EXPECT_TRUE(same_as_model(t, std::map<std::string, long>{{"", 0}}, 0));
    }
}

// A callback that throws in a freeing walk leaves nodes that `remove` clears.
TEST(ZodBigSetTree, ThrowingFreeingWalkLeavesAClearableTree) {
    Tree t;
    std::vector<std::string> keys;
    grow_to_depth(t, 3, 120, &keys);
    int calls = 0;
    Node::ActionFunc boom = [&](const char*, long*) -> long {
        if (++calls == int(keys.size()) / 2)
            throw std::runtime_error("stop");
        return 0;
    };
    EXPECT_THROW(t.root->remove(&boom), std::runtime_error);
    t.root->remove();
    t.root->root_init();
    EXPECT_EQ(CountedSet::live, 1);
}

TEST(ZodBigSetTree, EmptyComparatorThrows) {
    Tree t{CompareFunc()};
    EXPECT_THROW(t.insert("a"), std::bad_function_call);
    EXPECT_THROW(t.search("a"), std::bad_function_call);
    EXPECT_THROW(t.destroy("a"), std::bad_function_call);
    EXPECT_EQ(t.root->size(), 1);
}

TEST(ZodBigSetTree, PointerValues) {
    CompareFunc cmp = by_strcmp;
    ZodBigSet<const char*> root(1, &cmp);
    root.root_init();
    Huge mem = ZodBigNode::NODE_BYTES;
    static const char* const texts[] = {"one", "two", "three"};
    for (const char* s : texts) {
        ZodBigSet<const char*>* low = nullptr;
        ZodBigSet<const char*>* high = nullptr;
        const char** v = root.insert_worker(s, s, &low, &high, &mem);
        EXPECT_EQ(*v, nullptr);
        *v = s;
    }
    std::string joined;
    ZodBigSet<const char*>::ActionFunc join = [&](const char* k, const char** v) {
        EXPECT_STREQ(k, *v == nullptr ? "" : *v);
        joined += k;
        return 0L;
    };
    root.action(&join);
    EXPECT_EQ(joined, "onethreetwo");
}

// ------------------------------------------------ random operations vs model

struct KeyMix {
    const char* name;
    int shortPct;      // 1-6 letters of "abcd": many repeats
    int mediumPct;     // up to 400 characters
    int nearLimitPct;  // 997 to 1,002 characters
    // the rest: 1,500 or 2,500 characters
};

void PrintTo(const KeyMix& mix, std::ostream* os) {
    *os << mix.name;
}

std::string random_key(std::mt19937& rng, const KeyMix& mix) {
    auto word = [&](int max_len) {
        std::string w;
        int len = 1 + int(rng() % unsigned(max_len));
        for (int i = 0; i < len; ++i)
            w.push_back(char('a' + rng() % 4));
        return w;
    };
    int r = int(rng() % 100);
    if (r < mix.shortPct)
        return word(6);
    if (r < mix.shortPct + mix.mediumPct)
        return padded(word(3).c_str(), 20 + rng() % 381, 'm');
    if (r < mix.shortPct + mix.mediumPct + mix.nearLimitPct)
        return padded(word(2).c_str(), 997 + rng() % 6, 'm');
    return padded(word(2).c_str(), rng() % 2 ? 1500 : 2500, 'm');
}

template <class Model>
void run_random(Tree& t, Model& model, const KeyMix& mix, unsigned seed, int* max_depth) {
    std::mt19937 rng(seed);
    Huge long_bytes = 0;
    model.clear();
    model[""] = 0;
    const int phases[][2] = {{6000, 75}, {6000, 25}, {4000, 60}, {5000, 10}};
    int step = 0;
    for (auto& phase : phases) {
        for (int i = 0; i < phase[0]; ++i, ++step) {
            std::string key = random_key(rng, mix);
            auto it = model.find(key);
            bool present = it != model.end();
            unsigned r = rng() % 100;
            if (r < unsigned(phase[1])) {
                long* v = t.insert(key);
                ASSERT_EQ(*v, present ? it->second : 0) << "step " << step;
                if (!present && key.size() > 1000)
                    long_bytes += Huge(key.size()) + 1;
                long value = long(rng() % 1000);
                *v = value;
                model[key] = value;
                ASSERT_EQ(t.search(key), v);
            } else if (r < unsigned(phase[1]) + 10 || key.empty()) {
                long* v = t.search(key);
                ASSERT_EQ(v != nullptr, present) << "step " << step;
                if (present) {
                    ASSERT_EQ(*v, it->second);
                }
            } else {
                int rc = t.destroy(key);
                ASSERT_EQ(rc > 0, present) << "step " << step;
                if (!present) {
                    ASSERT_EQ(rc, -1) << "step " << step;
                }
                model.erase(key);
                ASSERT_EQ(t.search(key), nullptr);
            }
            if (step % 1000 == 999) {
                Shape shape;
                ASSERT_TRUE(same_as_model(t, model, long_bytes, &shape)) << "step " << step;
                *max_depth = std::max(*max_depth, shape.depth);
            }
        }
    }
    ASSERT_TRUE(same_as_model(t, model, long_bytes));
}

class ZodBigSetRandom : public ::testing::TestWithParam<KeyMix> {};

TEST_P(ZodBigSetRandom, MatchesStdMap) {
    Tree t;
    std::map<std::string, long> model;
    int depth = 0;
    run_random(t, model, GetParam(), 7, &depth);
    EXPECT_GE(depth, 1);
}

TEST_P(ZodBigSetRandom, MatchesStdMapInReverseOrder) {
    // The empty key orders last here, so descents meet position -1 often.
    Tree t([](const char* a, const char* b) { return strcmp(b, a); });
    std::map<std::string, long, std::greater<std::string>> model;
    int depth = 0;
    run_random(t, model, GetParam(), 11, &depth);
    EXPECT_GE(depth, 1);
}

INSTANTIATE_TEST_SUITE_P(ZodBigSetMixes, ZodBigSetRandom,
                         ::testing::Values(KeyMix{"short", 100, 0, 0},
                                           KeyMix{"medium", 10, 85, 5},
                                           KeyMix{"mixed", 40, 40, 15},
                                           KeyMix{"long", 5, 20, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// Enough medium keys for three levels, then removal of nearly everything.
TEST(ZodBigSetRandomDeep, ThreeLevelsGrowAndShrink) {
    Tree t;
    std::map<std::string, long> model{{"", 0}};
    std::mt19937 rng(3);
    std::vector<std::string> keys;
    for (int i = 0; i < 12000; ++i) {
        std::string k = padded(std::to_string(rng()).c_str(), 150 + rng() % 150, 'q');
        *t.insert(k) = i;
        model[k] = i;
        keys.push_back(k);
    }
    Shape shape;
    ASSERT_TRUE(same_as_model(t, model, 0, &shape));
    EXPECT_GE(shape.depth, 2);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (model.erase(keys[i]) != 0) {
            ASSERT_GT(t.destroy(keys[i]), 0);
        }
        if (i % 2000 == 0) {
            ASSERT_TRUE(same_as_model(t, model, 0));
        }
    }
    ASSERT_TRUE(same_as_model(t, model, 0));
    EXPECT_EQ(t.root->size(), 1);
}

}  // namespace
