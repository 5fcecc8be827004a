// Id maps: layout choice and every layout against a std::map model, shared
// lists, the reverse mapping, offsets past 32 bits, saved images in every
// load mode, truncated and corrupt images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef ZodBulk::List List;
typedef std::map<Large, std::vector<Large>> Model;
typedef ZodIdMapStats Stats;

using namespace zod_test;

// One list per key, null where the model has none; `empty_keys` get a
// non-null list of no ids.
class Lists {
public:
    Lists(const Model& model, Large num_keys, const std::vector<Large>& empty_keys = {})
        : pool(100000), lists(num_keys, nullptr) {
        for (const auto& [key, ids] : model)
            lists[key] = make(ids);
        for (Large key : empty_keys)
            lists[key] = make({});
    }
    List* make(const std::vector<Large>& ids) {
        List* l = pool.get((int)ids.size());
        std::copy(ids.begin(), ids.end(), l->array);
        return l;
    }
    List* const* data() const { return lists.data(); }
    Large size() const { return (Large)lists.size(); }

    ZodBulk pool;
    std::vector<List*> lists;
};

Stats::Mode layout_of(const ZodIdMap& m) {
    if (m.keyArray)
        return m.primArray ? Stats::SPARSE_MIXED : Stats::SPARSE;
    return m.primArray ? Stats::MIXED : Stats::DENSE;
}

Large model_keys(const Model& model) {
    Large n = 0;
    for (const auto& [key, ids] : model)
        if (!ids.empty())
            n = key + 1;
    return n;
}

std::vector<Large> ids_of(const Model& model, Large key) {
    auto it = model.find(key);
    return it == model.end() ? std::vector<Large>() : it->second;
}

// Every look-up of the map agrees with the model; keys beyond `probe` are
// asked as well.
void expect_matches(const ZodIdMap& m, const Model& model, Large probe) {
    ASSERT_EQ(m.numKeys, model_keys(model));
    for (Large key = 0; key < probe; ++key) {
        std::vector<Large> want = ids_of(model, key);
        IdList l = m.get(key);
        ASSERT_EQ(l.length, want.size()) << "key " << key;
        if (want.empty()) {
            EXPECT_EQ(l.values, nullptr);
            EXPECT_EQ(m.get_first(key), ZodIdMap::NONE);
            continue;
        }
        ASSERT_TRUE(std::equal(want.begin(), want.end(), l.values)) << "key " << key;
        const Large* values = nullptr;
        EXPECT_EQ(m.get_array(key, &values), want.size());
        EXPECT_EQ(values, l.values);
        EXPECT_EQ(m.get_first(key), want[0]);
    }
    // The stored entries in order give exactly the keys with ids.
    Model walked;
    for (Large index = 0;; ++index) {
        Large key = 0;
        const Large* values = nullptr;
        VInt n = m.get_by_index(index, &key, &values);
        if (n < 0) {
            EXPECT_EQ(values, nullptr);
            EXPECT_EQ(m.get_key(index), ZodIdMap::NONE);
            break;
        }
        EXPECT_EQ(m.get_key(index), key);
        if (n > 0)
            walked[key] = std::vector<Large>(values, values + n);
        else
            EXPECT_EQ(values, nullptr);
    }
    Model nonempty;
    for (const auto& [key, ids] : model)
        if (!ids.empty())
            nonempty[key] = ids;
    EXPECT_EQ(walked, nonempty);
}

// A random model: `used` of `num_keys` keys hold ids; each list has 1 id
// with probability `single`, else 2 to 6. Ids are distinct when `distinct`.
Model random_model(std::mt19937& rng, Large num_keys, Large used, double single, bool distinct,
                   Large id_range = 1000000) {
    Model model;
    std::vector<Large> keys(num_keys);
    for (Large k = 0; k < num_keys; ++k)
        keys[k] = k;
    std::shuffle(keys.begin(), keys.end(), rng);
    std::uniform_real_distribution<double> coin(0, 1);
    Large next_id = 0;
    for (Large i = 0; i < used; ++i) {
        int len = coin(rng) < single ? 1 : 2 + (int)(rng() % 5);
        std::vector<Large> ids;
        for (int j = 0; j < len; ++j)
            ids.push_back(distinct ? next_id += 1 + rng() % 3 : (Large)(rng() % id_range));
        model[keys[i]] = ids;
    }
    return model;
}

// The saved image; every save succeeds.
std::string save_image(const std::string& path, const ZodIdMap& m) {
    return zod_test::save_image(path, [&](ZodFile* f) { EXPECT_EQ(m.save(f), 0); });
}

// Every answer of `back` equals that of `m`.
void expect_same(const ZodIdMap& m, const ZodIdMap& back) {
    ASSERT_EQ(back.numKeys, m.numKeys);
    EXPECT_EQ(back.arraySize, m.arraySize);
    EXPECT_EQ(back.maxValue, m.maxValue);
    EXPECT_EQ(back.totalValues, m.totalValues);
    EXPECT_EQ(back.numSideKeys, m.numSideKeys);
    if (m.primArray) {
        EXPECT_EQ(back.sideThreshold, m.sideThreshold);  // read sets it for every layout
    }
    for (Large key = 0; key <= m.numKeys; ++key) {
        IdList a = m.get(key);
        IdList b = back.get(key);
        ASSERT_EQ(a.length, b.length) << "key " << key;
        ASSERT_TRUE(a.length == 0 || std::equal(a.values, a.values + a.length, b.values)) << "key " << key;
    }
    for (Large index = 0; index <= m.numKeys; ++index) {
        Large k1 = 0, k2 = 0;
        const Large* v1 = nullptr;
        const Large* v2 = nullptr;
        VInt n1 = m.get_by_index(index, &k1, &v1);
        ASSERT_EQ(back.get_by_index(index, &k2, &v2), n1);
        if (n1 < 0)
            break;
        EXPECT_EQ(k1, k2);
        EXPECT_TRUE(std::equal(v1, v1 + n1, v2));
    }
    for (Large id = 0; id <= m.maxValue + 1; ++id)
        ASSERT_EQ(back.get_index(id), m.get_index(id)) << "id " << id;
}

// Saves, then reads back in every mode.
void expect_round_trips(const ZodIdMap& m, const std::string& name) {
    std::string path = temp_path(name);
    std::string bytes = save_image(path, m);
    for (Mode mode : kModes) {
        Loaded in(mode, path, bytes);
        ASSERT_TRUE(in.ok) << mode_name(mode);
        ZodIdMap back;
        ASSERT_EQ(back.read(&in.file), 0) << mode_name(mode);
        EXPECT_TRUE(in.file.is_fully_read()) << mode_name(mode);
        expect_same(m, back);
        if (mode == STREAM) {
            EXPECT_EQ(back.fileMapped, 0);
        } else if (back.offsetArray || back.primArray) {
            EXPECT_EQ(back.fileMapped, 1) << mode_name(mode);
            EXPECT_TRUE(in.inside(back.primArray ? back.primArray : back.offsetArray)) << mode_name(mode);
        }
    }
    unlink(path.c_str());
}

// ---------------------------------------------------------------- layout choice

struct ChoiceCase {
    const char* name;
    Model model;
    Large num_keys;
    VInt dense, sparse, mixed, sparse_mixed;
    Stats::Mode chosen;
};

TEST(ZodIdMapBuild, ChoosesTheCheapestLayout) {
    Model singles;
    for (Large k = 0; k < 10; ++k)
        singles[k] = {k * 3};
    const ChoiceCase cases[] = {
        {"two keys of three ids", {{0, {1, 2, 3}}, {9, {4, 5, 6}}}, 10, 16, 10, 18, 12, Stats::SPARSE},
        {"one id per key", singles, 10, 20, 30, 10, 20, Stats::MIXED},
        {"two keys of one id", {{0, {7}}, {9, {8}}}, 10, 12, 6, 10, 4, Stats::SPARSE_MIXED},
        // 2 x numUsedKeys == w keeps DENSE before SPARSE.
        {"tie of dense and sparse", {{0, {1, 2}}, {3, {3, 4}}}, 4, 8, 8, 10, 10, Stats::DENSE},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Lists lists(c.model, c.num_keys);
        Stats stats;
        for (Large k = 0; k < c.num_keys; ++k)
            stats.add(k, lists.lists[k]);
        EXPECT_EQ(stats.size(Stats::DENSE), c.dense);
        EXPECT_EQ(stats.size(Stats::SPARSE), c.sparse);
        EXPECT_EQ(stats.size(Stats::MIXED), c.mixed);
        EXPECT_EQ(stats.size(Stats::SPARSE_MIXED), c.sparse_mixed);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        EXPECT_EQ(layout_of(m), c.chosen);
        expect_matches(m, c.model, c.num_keys + 3);
    }
}

TEST(ZodIdMapBuild, MixedIsRefusedWhenAnIdReachesTheSideMarkers) {
    // Every key holds one id, so MIXED would be cheapest, but the largest id
    // is not below 0xFFFFFFFF - numMultiKeys.
    Model model;
    for (Large k = 0; k < 10; ++k)
        model[k] = {k};
    model[4] = {0xFFFFFFFEU, 1};
    model[5] = {0xFFFFFFFDU};
    Lists lists(model, 10);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
    EXPECT_EQ(layout_of(m), Stats::DENSE);
    expect_matches(m, model, 12);

    // One below the limit, the mixed layout is taken and answers right.
    model[5] = {0xFFFFFFFCU};
    model[4] = {3, 1};
    Lists below(model, 10);
    ASSERT_EQ(m.build(below.size(), below.data(), nullptr), 0);
    EXPECT_EQ(layout_of(m), Stats::MIXED);
    EXPECT_EQ(m.sideThreshold, 0xFFFFFFFEU);
    expect_matches(m, model, 12);
}

// ---------------------------------------------------------------- every layout against the model

struct LayoutCase {
    const char* name;
    Large num_keys;
    Large used;
    double single;
    Stats::Mode chosen;
};

TEST(ZodIdMapBuild, EveryLayoutMatchesTheModel) {
    const LayoutCase cases[] = {
        {"dense", 3000, 2900, 0.0, Stats::DENSE},
        {"sparse", 3000, 200, 0.0, Stats::SPARSE},
        {"mixed", 3000, 2900, 0.9, Stats::MIXED},
        {"sparse mixed", 3000, 300, 0.9, Stats::SPARSE_MIXED},
    };
    std::mt19937 rng(17);
    for (const LayoutCase& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            Model model = random_model(rng, c.num_keys, c.used, c.single, false);
            // Some keys hold a list without ids; some lie above every used key.
            std::vector<Large> empty_keys;
            for (Large k = 0; k < c.num_keys; k += 97)
                if (!model.count(k))
                    empty_keys.push_back(k);
            Lists lists(model, c.num_keys + 50, empty_keys);
            ZodIdMap m;
            ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
            EXPECT_EQ(layout_of(m), c.chosen);
            EXPECT_EQ(m.dedupArray, nullptr);
            EXPECT_EQ(m.dedupTinyArray, nullptr);
            expect_matches(m, model, lists.size() + 5);
            expect_round_trips(m, c.name);
        }
    }
}

TEST(ZodIdMapBuild, MixedSingleIdsPointIntoThePrimaryArray) {
    Model model = {{0, {5}}, {1, {6, 7}}, {3, {8}}, {4, {9}}, {5, {10}}};
    Lists lists(model, 6);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
    ASSERT_EQ(layout_of(m), Stats::MIXED);
    const Large* values = nullptr;
    EXPECT_EQ(m.get_array(3, &values), 1u);
    EXPECT_EQ(values, m.primArray + 3);
    EXPECT_EQ(m.primArray[2], ZodIdMap::NONE);
    EXPECT_EQ(m.primArray[1], ZodIdMap::SIDE_MARKER);
    EXPECT_EQ(m.get_first(2), ZodIdMap::NONE);
    EXPECT_EQ(m.numSideKeys, 1u);
    Large key = 0;
    EXPECT_EQ(m.get_by_index(2, &key, &values), 0);
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(values, nullptr);
}

TEST(ZodIdMapBuild, BTreeBuildIsSparseAndMatchesTheModel) {
    std::mt19937 rng(5);
    Model model = random_model(rng, 100000, 3000, 0.3, false);
    ZodBulk pool(100000);
    BMap<List*> tree;
    for (const auto& [key, ids] : model) {
        List* l = pool.get((int)ids.size());
        std::copy(ids.begin(), ids.end(), l->array);
        tree[key] = l;
    }
    tree[200000];  // a key without a list is not kept
    ZodIdMap m;
    ASSERT_EQ(m.build(&tree, nullptr), 0);
    EXPECT_EQ(layout_of(m), Stats::SPARSE);
    expect_matches(m, model, 100010);
    expect_round_trips(m, "btree");

    // Null and empty trees, and keys no id map can hold, leave the map alone.
    BMap<List*> empty;
    EXPECT_EQ(m.build(&empty, nullptr), -1);
    EXPECT_EQ(m.build(static_cast<BMap<List*>*>(nullptr), nullptr), -1);
    for (VInt bad : {(VInt)-1, (VInt)0xFFFFFFFFLL, (VInt)1 << 40}) {
        BMap<List*> out_of_range;
        out_of_range[5] = pool.get(1);
        out_of_range[bad] = pool.get(2);
        EXPECT_EQ(m.build(&out_of_range, nullptr), -1) << bad;
    }
    expect_matches(m, model, 100010);
}

// ---------------------------------------------------------------- shared lists

struct ShareCase {
    const char* name;
    Large num_keys;
    int distinct;     // distinct lists
    int len;          // ids per list
    int every;        // key k holds a list when k % every == 0
    bool tiny;        // 8-bit list numbers expected
    Stats::Mode built;
};

TEST(ZodIdMapShare, SharedListsMatchTheModel) {
    const ShareCase cases[] = {
        {"dense, 8-bit numbers", 70000, 10, 4, 1, true, Stats::DENSE},
        {"dense, 16-bit numbers", 70000, 300, 4, 1, false, Stats::DENSE},
        {"mixed lists of one id", 70000, 200, 1, 1, true, Stats::MIXED},
        {"254 lists still 8-bit", 70000, 254, 3, 1, true, Stats::DENSE},
        {"255 lists are 16-bit", 70000, 255, 3, 1, false, Stats::DENSE},
        // The lists as given would be sparse; shared, they are dense.
        {"sparse keys", 200000, 1, 3, 3, true, Stats::DENSE},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        for (Large k = 0; k < c.num_keys; ++k) {
            if (k % c.every)
                continue;
            Large d = (k * 7919) % c.distinct;
            std::vector<Large> ids;
            for (int j = 0; j < c.len; ++j)
                ids.push_back(d * 10 + j);
            model[k] = ids;
        }
        Lists lists(model, c.num_keys);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        EXPECT_EQ(m.dedupTinyArray != nullptr, c.tiny);
        EXPECT_EQ(m.dedupArray != nullptr, !c.tiny);
        EXPECT_EQ(layout_of(m), c.built);
        expect_matches(m, model, c.num_keys + 2);
        expect_round_trips(m, "shared");
    }
}

TEST(ZodIdMapShare, SharingIsWeighedOnlyAboveItsLimits) {
    // At 65,535 keys sharing is not weighed; one key more and it is.
    for (Large num_keys : {65535u, 65536u}) {
        Model model;
        for (Large k = 0; k < num_keys; ++k)
            model[k] = {k % 5, 100 + k % 5, 200};
        Lists lists(model, num_keys);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        EXPECT_EQ(m.dedupTinyArray != nullptr, num_keys > 65535) << num_keys;
        expect_matches(m, model, num_keys + 1);
    }
    // At most 65,534 distinct lists: one more and nothing is shared.
    for (int distinct : {65534, 65535}) {
        Model model;
        for (Large k = 0; k < 70000; ++k) {
            Large d = k % distinct;
            std::vector<Large> ids(20);
            for (int j = 0; j < 20; ++j)
                ids[j] = d * 20 + j;
            model[k] = ids;
        }
        Lists lists(model, 70000);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        EXPECT_EQ(m.dedupArray != nullptr, distinct == 65534) << distinct;
        expect_matches(m, model, 70001);
    }
}

TEST(ZodIdMapShare, NullAndEmptyListsAmongSharedOnes) {
    Model model;
    std::vector<Large> empty_keys;
    for (Large k = 0; k < 80000; ++k) {
        if (k % 3 == 0)
            continue;  // null
        if (k % 3 == 1 && k % 2 == 0) {
            empty_keys.push_back(k);
            continue;
        }
        model[k] = {k % 4, 50};
    }
    Lists lists(model, 80000, empty_keys);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
    ASSERT_NE(m.dedupTinyArray, nullptr);
    EXPECT_EQ(m.dedupTinyArray[0], 0);
    expect_matches(m, model, 80001);
}

// ---------------------------------------------------------------- empty and failed builds

TEST(ZodIdMapBuild, EmptyAndFailedBuilds) {
    Model model = {{2, {1, 2}}, {5, {3}}};
    Lists lists(model, 8);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);

    // No keys: the map stays as it was; null lists: -1, map as it was.
    EXPECT_EQ(m.build(0, nullptr, nullptr), 0);
    expect_matches(m, model, 10);
    EXPECT_EQ(m.build(4, nullptr, nullptr), -1);
    expect_matches(m, model, 10);
    EXPECT_EQ(m.numKeys, 6u);  // keys above the highest one with ids are dropped

    // Only null or empty lists: an empty map.
    Lists none({}, 6, {1, 3});
    EXPECT_EQ(m.build(none.size(), none.data(), nullptr), 0);
    EXPECT_EQ(m.numKeys, 0u);
    for (Large k = 0; k < 8; ++k) {
        IdList l = m.get(k);
        EXPECT_EQ(l.length, 0u);
        EXPECT_EQ(l.values, nullptr);
    }
    expect_round_trips(m, "empty");
}

TEST(ZodIdMapBuild, CopyKeyAndIndexLimits) {
    Model model = {{0, {4, 5, 6}}, {1000, {7}}};
    Lists lists(model, 1001);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
    ASSERT_NE(m.keyArray, nullptr);
    Large target[4] = {9, 9, 9, 9};
    EXPECT_EQ(m.get_array_copy(0, target, 2), -1);
    EXPECT_EQ(target[0], 9u);
    EXPECT_EQ(m.get_array_copy(0, target, 3), 3);
    EXPECT_EQ(target[2], 6u);
    EXPECT_EQ(m.get_array_copy(500, target, 0), 0);
    EXPECT_EQ(m.get_key(1), 1000u);
    EXPECT_EQ(m.get_key(2), ZodIdMap::NONE);
    const Large* values = &target[0];
    EXPECT_EQ(m.get_by_index(2, nullptr, &values), -1);
    EXPECT_EQ(values, nullptr);
}

TEST(ZodIdMapBuild, PrintsSixLines) {
    Model model = {{0, {1, 2}}, {1, {3}}, {2, {4}}};
    Lists lists(model, 3);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
    ASSERT_EQ(layout_of(m), Stats::MIXED);
    CollectReporter rep;
    EXPECT_EQ(m.print(&rep), 0);
    ASSERT_EQ(rep.texts.size(), 6u);
    EXPECT_EQ(rep.texts[0], "numKeys       =3\n");
    EXPECT_EQ(rep.texts[3], "totalValues   =2\n");
    EXPECT_EQ(rep.texts[4], "numSideKeys   =1\n");
    EXPECT_EQ(rep.texts[5], "sideThreshold =-2\n");
}

// ---------------------------------------------------------------- reverse mapping

TEST(ZodIdMapReverse, MatchesTheInverseOfTheModel) {
    std::mt19937 rng(3);
    const LayoutCase cases[] = {
        {"dense", 2000, 1900, 0.0, Stats::DENSE},
        {"sparse", 4000, 200, 0.0, Stats::SPARSE},
        {"mixed", 2000, 1900, 0.9, Stats::MIXED},
        {"sparse mixed", 4000, 300, 0.9, Stats::SPARSE_MIXED},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model model = random_model(rng, c.num_keys, c.used, c.single, true);
        Lists lists(model, c.num_keys);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        ASSERT_EQ(layout_of(m), c.chosen);
        ASSERT_EQ(m.build_reverse(), 0);
        std::map<Large, Large> inverse;
        for (const auto& [key, ids] : model)
            for (Large id : ids)
                inverse[id] = key;
        VInt hint = 0;
        for (Large id = 0; id <= m.maxValue + 2; ++id) {
            auto it = inverse.find(id);
            ASSERT_EQ(m.get_index(id), it == inverse.end() ? ZodIdMap::NONE : it->second) << id;
            ASSERT_EQ(m.get_index(id, &hint), m.get_index(id)) << id;
        }
        // Ascending with gaps, then in random order, hinted as plain.
        hint = 0;
        for (Large id = 0; id <= m.maxValue + 2; id += 1 + (Large)(rng() % 60))
            ASSERT_EQ(m.get_index(id, &hint), m.get_index(id)) << id;
        for (int probe = 0; probe < 300; ++probe) {
            const Large id = (Large)(rng() % (m.maxValue + 3));
            ASSERT_EQ(m.get_index(id, &hint), m.get_index(id)) << id;
        }
        // All at once, over more ids than one chunk takes: every id, every
        // few ids, and random ones (past the largest too).
        std::vector<std::vector<Large>> batches(3);
        for (Large id = 0; id <= m.maxValue + 2; ++id)
            batches[0].push_back(id);
        for (Large id = 0; id <= m.maxValue + 2; id += 1 + (Large)(rng() % 9))
            batches[1].push_back(id);
        for (int probe = 0; probe < 1500; ++probe)
            batches[2].push_back((Large)(rng() % (m.maxValue + 50)));
        for (const std::vector<Large>& batch : batches) {
            std::vector<Large> keys(batch.size(), 7);
            m.get_indexes(batch.data(), (VInt)batch.size(), keys.data());
            for (size_t i = 0; i < batch.size(); ++i)
                ASSERT_EQ(keys[i], m.get_index(batch[i])) << batch[i];
        }
        expect_round_trips(m, "reverse");
    }
}

// Ids spread so that the id index takes each of its forms: one block, many
// blocks, a list of single ids.
TEST(ZodIdMapReverse, ManyIdsAtOnceAnswerAsOneByOne) {
    struct Case {
        const char* name;
        Large near, far;  // gaps: 1 .. near, or 4 .. far one time in eight
        bool blocks;
    };
    const Case cases[] = {{"one block", 1, 0, true}, {"many blocks", 1, 5000, true}, {"list", 0, 40, false}};
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        Large id = 5;
        for (Large key = 0; key < 600; ++key)
            for (int j = 0, len = 1 + (int)(rng() % 4); j < len; ++j) {
                model[key].push_back(id);
                const bool far = c.near == 0 || (c.far > 0 && rng() % 8 == 0);
                id += far ? 4 + (Large)(rng() % (c.far - 3)) : 1 + (Large)(rng() % c.near);
            }
        Lists lists(model, 600);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        ASSERT_EQ(m.build_reverse(), 0);
        ASSERT_NE(m.blockIndex, nullptr);
        EXPECT_EQ(m.blockIndex->blockStart != nullptr, c.blocks);
        std::vector<Large> every, scattered;
        for (Large x = 0; x <= m.maxValue + 2; ++x)
            every.push_back(x);
        for (int probe = 0; probe < 2000; ++probe)
            scattered.push_back((Large)(rng() % (m.maxValue + 10)));
        std::sort(scattered.begin(), scattered.begin() + 1000);
        for (const std::vector<Large>* batch : {&every, &scattered}) {
            std::vector<Large> keys(batch->size());
            m.get_indexes(batch->data(), (VInt)batch->size(), keys.data());
            for (size_t i = 0; i < batch->size(); ++i)
                ASSERT_EQ(keys[i], m.get_index((*batch)[i])) << (*batch)[i];
        }
    }
}

TEST(ZodIdMapReverse, DenseIdsNeedNoBlockIndexGappedOnesDo) {
    Model dense = {{0, {0, 1}}, {1, {2}}, {2, {3, 4, 5}}};
    Model gapped = {{0, {0, 1000}}, {1, {50000}}, {2, {7, 90000}}};
    for (const Model* model : {&dense, &gapped}) {
        Lists lists(*model, 3);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        ASSERT_EQ(m.build_reverse(), 0);
        EXPECT_EQ(m.blockIndex != nullptr, model == &gapped);
        for (const auto& [key, ids] : *model)
            for (Large id : ids)
                EXPECT_EQ(m.get_index(id), key);
        EXPECT_EQ(m.get_index(999), ZodIdMap::NONE);
        EXPECT_EQ(m.get_index(m.maxValue + 1), ZodIdMap::NONE);
        expect_round_trips(m, "reverse_forms");
    }
}

TEST(ZodIdMapReverse, AKeyWhoseOnlyIdIsZeroIsFound) {
    Model model = {{3, {0}}};
    Lists lists(model, 5);
    ZodIdMap m;
    ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
    ASSERT_EQ(m.maxValue, 0u);
    EXPECT_EQ(m.get_index(0), ZodIdMap::NONE);  // no reverse mapping yet
    ASSERT_EQ(m.build_reverse(), 0);
    EXPECT_EQ(m.get_index(0), 3u);
    EXPECT_EQ(m.get_index(1), ZodIdMap::NONE);
    expect_round_trips(m, "reverse_zero");
}

TEST(ZodIdMapReverse, FailedBuildAttachesNothing) {
    struct Case {
        const char* name;
        Model model;
        Large num_keys;
    };
    Model shared;
    for (Large k = 0; k < 70000; ++k)
        shared[k] = {k % 3, 10};
    const Case cases[] = {
        {"id twice in one list", {{0, {1, 2}}, {1, {5, 5}}}, 2},
        {"id under two keys", {{0, {1, 2, 3}}, {4, {9}}, {7, {3}}}, 8},
        {"id under two keys at the end", {{0, {1}}, {1, {2}}, {2, {1}}}, 3},
        {"shared list", shared, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lists lists(c.model, c.num_keys);
        ZodIdMap m;
        ASSERT_EQ(m.build(lists.size(), lists.data(), nullptr), 0);
        EXPECT_EQ(m.build_reverse(), -1);
        EXPECT_EQ(m.reverseInfo, nullptr);
        EXPECT_EQ(m.blockIndex, nullptr);
        EXPECT_EQ(m.get_index(1), ZodIdMap::NONE);
        const Large ids[] = {0, 1, 2};
        Large keys[] = {7, 7, 7};
        m.get_indexes(ids, 3, keys);
        for (Large k : keys)
            EXPECT_EQ(k, ZodIdMap::NONE);
        expect_matches(m, c.model, c.num_keys + 1);
    }
}

// ---------------------------------------------------------------- offsets past 32 bits

std::vector<Huge> prefix_sums(const std::vector<Large>& lens) {
    std::vector<Huge> sums(1, 0);
    for (Large len : lens)
        sums.push_back(sums.back() + len);
    return sums;
}

// Offsets from lengths through the map's own section set-up; the offsets of
// every index come back as the running totals.
void expect_sections_right(const std::vector<Large>& lens) {
    ZodIdMap m;
    std::vector<Huge> sums = prefix_sums(lens);
    VInt num_offsets = (VInt)sums.size();
    m.offsetArray = static_cast<Large*>(zod_alloc((size_t)num_offsets * sizeof(Large)));
    std::copy(lens.begin(), lens.end(), m.offsetArray);
    ASSERT_EQ(m.prepare_sections(num_offsets, sums.back()), 0);
    if (sums.back() > 0xFFFFFFFFLL) {
        ASSERT_GT(m.numSections, 0u);
        EXPECT_EQ((num_offsets - 1) >> m.sectionShift, (VInt)m.numSections - 1);
        EXPECT_EQ(m.sectionBase[0], 0);
    } else {
        EXPECT_EQ(m.numSections, 0u);
    }
    for (VInt i = 0; i < num_offsets; ++i)
        ASSERT_EQ(m.offset(i), sums[i]) << "offset " << i;
    for (VInt i = 0; i + 1 < num_offsets; ++i)
        ASSERT_EQ((Large)(m.offset(i + 1) - m.offset(i)), lens[i]);
}

TEST(ZodIdMapSections, OffsetsPast32BitsStayRight) {
    const Large full = 0xFFFFFFFFU;
    // Ids crowded into the first of two even sections: relative offsets in
    // that section would pass 32 bits.
    expect_sections_right({full, full, 0, 0, 0, 0, 0, 0});
    // Crowded at the end, and in the middle of many small lists.
    expect_sections_right({1, 2, 3, 4, 5, 6, full, full, full});
    std::vector<Large> many(1000, 7);
    many[500] = full;
    many[501] = full - 1;
    many[502] = 0x80000000U;
    expect_sections_right(many);
    // Spread evenly: the even sections suffice.
    std::vector<Large> even(64, 0x10000000U);
    expect_sections_right(even);
    // One list of the longest length and nothing else passes no limit.
    expect_sections_right({full});
    expect_sections_right({full, 1});
    // Small totals use no sections.
    expect_sections_right({0, 5, 0, 7});
}

// A hand-made image with sections over a small total: the reader takes
// numSections and sectionShift as they are.
std::string sectioned_image(const std::vector<Large>& rel, const std::vector<Huge>& bases, int shift,
                            const std::vector<Large>& values, Large num_keys) {
    std::vector<Mask> buf(256);
    ZodFile f;
    f.init_write(reinterpret_cast<char*>(buf.data()), (Huge)buf.size() * 8);
    f.put_magic("IDMAP");
    f.put_int(4);
    f.put_int(num_keys);
    f.put_int(num_keys);
    f.put_int(*std::max_element(values.begin(), values.end()));
    f.put_int(0);
    f.put_huge((Huge)values.size());
    f.write((VInt)rel.size() * 4, rel.data(), 8);
    f.put_int((Large)bases.size());
    f.put_int(shift);
    f.write((VInt)bases.size() * 8, bases.data(), 8);
    f.write((VInt)values.size() * 4, values.data(), 8);
    f.put_int(0);
    return std::string(reinterpret_cast<char*>(buf.data()), (size_t)f.get_pos());
}

TEST(ZodIdMapSections, SectionedImageReadsInEveryMode) {
    // Keys 0..4 with 2, 0, 3, 1, 2 ids; offsets 0 2 2 5 6 8 in sections of
    // two indexes with bases 0, 2, 6.
    std::vector<Large> values = {10, 11, 20, 21, 22, 30, 40, 41};
    std::string bytes = sectioned_image({0, 2, 0, 3, 0, 2}, {0, 2, 6}, 1, values, 5);
    Model model = {{0, {10, 11}}, {2, {20, 21, 22}}, {3, {30}}, {4, {40, 41}}};
    std::string path = temp_path("sections");
    for (Mode mode : kModes) {
        Loaded in(mode, path, bytes);
        ASSERT_TRUE(in.ok);
        ZodIdMap m;
        ASSERT_EQ(m.read(&in.file), 0) << mode_name(mode);
        EXPECT_EQ(m.numSections, 3u);
        expect_matches(m, model, 7);
    }
    // Offsets that run backwards across a section, or past the total, or a
    // shift that leaves indexes outside the sections, are refused.
    const std::string bad[] = {
        sectioned_image({0, 2, 0, 3, 0, 2}, {0, 1, 6}, 1, values, 5),
        sectioned_image({0, 2, 0, 3, 0, 2}, {0, 2, 7}, 1, values, 5),
        sectioned_image({0, 2, 0, 3, 0, 2}, {0, 2, 6}, 0, values, 5),
        sectioned_image({0, 2, 0, 3, 0, 2}, {0, 2, -4}, 1, values, 5),
    };
    for (const std::string& b : bad) {
        ScopedCollect collect;
        Loaded in(BUFFER, path, b);
        ZodIdMap m;
        EXPECT_EQ(m.read(&in.file), -1);
        EXPECT_EQ(collect.collect.texts.size(), 1u);
        EXPECT_EQ(m.numKeys, 0u);
    }
    unlink(path.c_str());
}

// ---------------------------------------------------------------- bad images

// Small maps of every layout, shared lists and reverse mappings included.
std::vector<std::unique_ptr<ZodIdMap>> sample_maps(std::vector<std::unique_ptr<Lists>>* keep) {
    std::vector<Model> models = {
        {{0, {1, 2, 3}}, {1, {4}}, {2, {5, 6}}},                // dense
        {{0, {1, 2, 3}}, {9, {4, 5, 600}}},                    // sparse, gapped ids
        {{0, {1}}, {1, {2}}, {2, {3, 4}}, {3, {5}}, {5, {6}}},  // mixed
        {{0, {7}}, {9, {8}}},                                  // sparse mixed
    };
    std::vector<std::unique_ptr<ZodIdMap>> maps;
    for (const Model& model : models) {
        keep->push_back(std::make_unique<Lists>(model, 10));
        maps.push_back(std::make_unique<ZodIdMap>());
        EXPECT_EQ(maps.back()->build(keep->back()->size(), keep->back()->data(), nullptr), 0);
        EXPECT_EQ(maps.back()->build_reverse(), 0);
    }
    Model shared;
    for (Large k = 0; k < 65600; ++k)
        if (k % 7)
            shared[k] = {k % 2, 5};
    keep->push_back(std::make_unique<Lists>(shared, 65600));
    maps.push_back(std::make_unique<ZodIdMap>());
    EXPECT_EQ(maps.back()->build(keep->back()->size(), keep->back()->data(), nullptr), 0);
    EXPECT_NE(maps.back()->dedupTinyArray, nullptr);
    return maps;
}

// Every answer of a read map stays inside its arrays (checked by the
// sanitizer builds); nothing to compare.
void use_all(const ZodIdMap& m) {
    Large sum = 0;
    for (Large key = 0; key <= m.numKeys && key < 70000; ++key) {
        IdList l = m.get(key);
        for (Large i = 0; i < l.length; ++i)
            sum += l.values[i];
        const Large* values = nullptr;
        Large k = 0;
        VInt n = m.get_by_index(key, &k, &values);
        for (VInt i = 0; i < n; ++i)
            sum += values[i];
    }
    for (Large id = 0; id < 1000; ++id)
        sum += m.get_index(id);
    (void)sum;
}

TEST(ZodIdMapImage, TruncatedImagesFailCleanly) {
    std::vector<std::unique_ptr<Lists>> keep;
    auto maps = sample_maps(&keep);
    std::string path = temp_path("truncated");
    for (size_t which = 0; which < 4; ++which) {
        std::string bytes = save_image(path, *maps[which]);
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            for (Mode mode : kModes) {
                if (cut == 0 && mode == MAPPED)
                    continue;  // an empty file does not map
                ScopedCollect collect;
                Loaded in(mode, path, bytes.substr(0, cut));
                ASSERT_TRUE(in.ok);
                ZodIdMap m;
                ASSERT_EQ(m.read(&in.file), -1) << mode_name(mode) << " cut " << cut;
                // One line per level: the map's, and the reverse part's own.
                EXPECT_GE(collect.collect.texts.size(), 1u) << mode_name(mode) << " cut " << cut;
                EXPECT_LE(collect.collect.texts.size(), 2u) << mode_name(mode) << " cut " << cut;
                EXPECT_EQ(m.reverseInfo, nullptr);
                use_all(m);
            }
        }
    }
    unlink(path.c_str());
}

TEST(ZodIdMapImage, CorruptImagesFailOrStayInBounds) {
    std::vector<std::unique_ptr<Lists>> keep;
    auto maps = sample_maps(&keep);
    std::string path = temp_path("corrupt");
    const unsigned char values[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
    for (size_t which = 0; which < 4; ++which) {
        std::string bytes = save_image(path, *maps[which]);
        for (size_t at = 0; at < bytes.size(); ++at) {
            for (unsigned char v : values) {
                std::string bad = bytes;
                bad[at] = (char)v;
                ScopedCollect collect;
                Loaded in(BUFFER, path, bad);
                ZodIdMap m;
                if (m.read(&in.file) < 0) {
                    EXPECT_GE(collect.collect.texts.size(), 1u) << "byte " << at;
                }
                use_all(m);
            }
        }
    }
    unlink(path.c_str());
}

TEST(ZodIdMapImage, SharedImageSurvivesTruncationAndCorruption) {
    std::vector<std::unique_ptr<Lists>> keep;
    auto maps = sample_maps(&keep);
    const ZodIdMap& m = *maps[4];
    std::string path = temp_path("shared_bad");
    std::string bytes = save_image(path, m);
    // Cuts at every 8-byte step and just short of the end.
    for (size_t cut = 0; cut < bytes.size(); cut += cut + 8 < bytes.size() ? 8 : 1) {
        ScopedCollect collect;
        Loaded in(BUFFER, path, bytes.substr(0, cut));
        ZodIdMap back;
        EXPECT_EQ(back.read(&in.file), -1) << cut;
        EXPECT_GE(collect.collect.texts.size(), 1u);
    }
    // A list number past the numbered lists.
    size_t dedup_at = bytes.size() - 4 - (size_t)m.numKeys;
    dedup_at -= dedup_at % 8;
    std::string bad = bytes;
    bad[dedup_at + 3] = (char)200;
    ScopedCollect collect;
    Loaded in(BUFFER, path, bad);
    ZodIdMap back;
    EXPECT_EQ(back.read(&in.file), -1);
    EXPECT_EQ(collect.collect.texts.size(), 1u);
    unlink(path.c_str());
}

TEST(ZodIdMapImage, ForeignHugeAndInconsistentHeadersAreRefused) {
    std::vector<std::unique_ptr<Lists>> keep;
    auto maps = sample_maps(&keep);
    std::string path = temp_path("headers");
    std::string bytes = save_image(path, *maps[0]);  // dense: flags 4
    auto patch = [&](size_t at, const void* value, size_t len) {
        std::string b = bytes;
        memcpy(&b[at], value, len);
        return b;
    };
    Large big = 0x7FFFFFFFU;
    Huge huge_total = (Huge)1 << 40;
    int flags_keys_and_dedup = 1 | 4 | 8;
    int unknown_flag = 4 | 64;
    const std::string bad[] = {
        patch(0, "\x11\x22\x33\x44", 4),        // not "IDMAP"
        patch(8, &big, 4),                       // numKeys off arraySize
        patch(12, &big, 4),                      // arraySize off numKeys
        patch(24, &huge_total, 8),               // gigabytes of ids
        patch(4, &flags_keys_and_dedup, 4),      // keys with a dedup array
        patch(4, &unknown_flag, 4),
    };
    for (const std::string& b : bad) {
        for (Mode mode : kModes) {
            ScopedCollect collect;
            Loaded in(mode, path, b);
            ZodIdMap m;
            EXPECT_EQ(m.read(&in.file), -1) << mode_name(mode);
            EXPECT_EQ(collect.collect.texts.size(), 1u) << mode_name(mode);
            EXPECT_EQ(m.numKeys, 0u);
            EXPECT_EQ(m.offsetArray, nullptr);
        }
    }
    // A foreign magic gives the position back.
    Loaded in(BUFFER, path, bad[0]);
    ScopedCollect collect;
    ZodIdMap m;
    EXPECT_EQ(m.read(&in.file), -1);
    EXPECT_EQ(in.file.get_pos(), 0);
    unlink(path.c_str());
}

TEST(ZodIdMapImage, FailedReverseKeepsTheMainPart) {
    std::vector<std::unique_ptr<Lists>> keep;
    auto maps = sample_maps(&keep);
    const ZodIdMap& m = *maps[1];  // with a block index
    ASSERT_NE(m.blockIndex, nullptr);
    std::string path = temp_path("reverse_bad");
    std::string bytes = save_image(path, m);
    ZodIdMap plain;
    Lists lists({{0, {1, 2, 3}}, {9, {4, 5, 600}}}, 10);
    ASSERT_EQ(plain.build(lists.size(), lists.data(), nullptr), 0);
    std::string main_part = save_image(path, plain);
    main_part.resize(main_part.size() - 4);  // without its "no reverse" word
    ASSERT_EQ(bytes.compare(0, main_part.size(), main_part), 0);
    // Cut inside the reverse mapping: two levels report.
    ScopedCollect collect;
    Loaded in(BUFFER, path, bytes.substr(0, main_part.size() + 12));
    ZodIdMap back;
    EXPECT_EQ(back.read(&in.file), -1);
    EXPECT_EQ(collect.collect.texts.size(), 2u);
    ASSERT_NE(collect.collect.texts.back().find("reverseInfo->read(file)"), std::string::npos);
    EXPECT_EQ(back.reverseInfo, nullptr);
    expect_matches(back, {{0, {1, 2, 3}}, {9, {4, 5, 600}}}, 11);
    unlink(path.c_str());
}

}  // namespace
