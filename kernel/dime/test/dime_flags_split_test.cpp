// Restructuring flag domains: the label pair counts, pre-split buckets of
// every kind, the split into one domain per label and the merge of two
// domains, each against a std::map model of the items' flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/test/dime_flags_model_support.h"
#include "kernel/zod/test/zod_test_support.h"

using namespace flags_test;

namespace {

// ---------------------------------------------------------------- CorrMatrix

TEST(FlagsCorrMatrix, GrowthKeepsCounts) {
    CorrMatrix m;
    EXPECT_EQ(m.reservedSpace, 1);
    ASSERT_EQ(m.size(3), 0);
    EXPECT_EQ(m.reservedSpace, 13);
    EXPECT_EQ(m.usedSpace, 3);
    m.add(2, 0);
    m.add(0, 2);
    m.add_single(1, 1.0);
    ASSERT_EQ(m.size(20), 0);
    EXPECT_EQ(m.reservedSpace, 30);
    EXPECT_EQ(m.get(0, 2), 2);
    EXPECT_EQ(m.get(2, 0), 2);
    EXPECT_EQ(m.get(2, 2), 0);
    EXPECT_EQ(m.singleFreq[1], 1.0);
    EXPECT_EQ(m.get(19, 18), 0);
    // A smaller size keeps the used size.
    ASSERT_EQ(m.size(5), 0);
    EXPECT_EQ(m.usedSpace, 20);
    // Labels outside the used size read as 0 and are not written.
    m.add(25, 1);
    EXPECT_EQ(m.get(25, 1), 0);
}

TEST(FlagsCorrMatrix, DependencyThreshold) {
    CorrMatrix m;
    m.size(2);
    m.singleFreq[0] = 4;
    m.singleFreq[1] = 5;
    m.set(0, 1, 6);
    EXPECT_FALSE(m.is_dependent(0, 1));  // no combinations
    m.numCombinations = 10;              // threshold 100 / 20 * 1.15 = 5.75
    EXPECT_TRUE(m.is_dependent(0, 1));
    m.set(0, 1, 5);
    EXPECT_FALSE(m.is_dependent(1, 0));
    // Large counts do not overflow.
    m.numCombinations = 2000000000;
    m.singleFreq[0] = m.singleFreq[1] = 2e9;
    m.set(0, 1, 2);
    EXPECT_TRUE(m.is_dependent(0, 1));
}

TEST(FlagsCorrMatrix, FoldKeepsTheSmallerCountsUnderTheLargerId) {
    CorrMatrix m;
    m.size(4);
    m.set(0, 1, 5);
    m.set(0, 3, 2);
    m.set(2, 1, 1);
    m.set(2, 3, 7);
    m.set(1, 3, 9);
    m.singleFreq[1] = 4;
    m.singleFreq[3] = 6;
    EXPECT_EQ(m.fold(1, 3), 0);
    EXPECT_EQ(m.get(0, 3), 2);
    EXPECT_EQ(m.get(2, 3), 1);
    EXPECT_EQ(m.get(0, 1), 0);
    EXPECT_EQ(m.get(2, 1), 0);
    EXPECT_EQ(m.get(1, 3), 9);
    EXPECT_EQ(m.singleFreq[3], 4);
    EXPECT_EQ(m.singleFreq[1], 0);
    EXPECT_EQ(m.fold(1, 1), -1);
    EXPECT_EQ(m.fold(1, 9), -1);
}

// ---------------------------------------------------------------- buckets

class FlagsBuckets : public ::testing::Test {
protected:
    FlagStats stats{nullptr};
    ZodBulk bulk{10000};

    FlagDomain* dom() { return stats.get_domain(""); }
    void TearDown() override {
        for (FlagDomain* d : made)
            d->destroy();
    }
    std::vector<FlagDomain*> run(FlagBucket* b) {
        FlagDomain** arr = nullptr;
        int k = b->bucket(dom(), &arr, &bulk);
        for (int i = 0; i < k; ++i)
            made.push_back(arr[i]);
        return std::vector<FlagDomain*>(arr, arr + std::max(k, 0));
    }
    std::vector<FlagDomain*> made;
};

TEST_F(FlagsBuckets, RoundRobinTakesLabelsInTurn) {
    add_record(&stats, "", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}, 9, &bulk);
    add_record(&stats, "", {{"a", "1"}, {"b", "2"}}, 10, &bulk);
    FlagBucket b(2, 5, 100, FlagBucket::BUCKET_RANDOM);
    std::vector<FlagDomain*> d = run(&b);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(label_names(d[0]), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(label_names(d[1]), (std::vector<std::string>{"b", "d"}));
    // The source domain keeps its labels and combinations.
    EXPECT_EQ(dom()->get_num_labels_checked(), 5);
    EXPECT_EQ(dom()->get_num_combinations(), 2);
    std::vector<FlagRef*> c0 = combinations(d[0]);
    ASSERT_EQ(c0.size(), 2u);
    EXPECT_EQ(text_of(c0[0]), "a=1");
    EXPECT_EQ(text_of(c0[1]), "e=5&c=3&a=1");
    EXPECT_EQ(ids_of(c0[1]), (std::vector<Large>{9}));
    std::vector<FlagRef*> c1 = combinations(d[1]);
    ASSERT_EQ(c1.size(), 2u);
    EXPECT_EQ(text_of(c1[0]), "b=2");
    EXPECT_EQ(ids_of(c1[0]), (std::vector<Large>{10}));
    EXPECT_EQ(text_of(c1[1]), "d=4&b=2");
    EXPECT_EQ(d[1]->get_num_records(), 2);
}

// Label i occurs in i + 1 two-flag records, so frequencies are distinct.
void add_frequency_records(FlagStats* stats, ZodBulk* bulk, int labels) {
    Large id = 1;
    for (int i = 0; i < labels; ++i)
        for (int k = 0; k <= i; ++k)
            add_record(stats, "", {{"l" + std::to_string(1000 + i), "v"}, {"z", "w"}}, id++, bulk);
}

TEST_F(FlagsBuckets, FrequencyBucketsHoldAtLeastEighteenLabels) {
    add_frequency_records(&stats, &bulk, 39);  // 40 labels with z
    FlagBucket b(2, 40, 5, FlagBucket::BUCKET_FREQ);
    std::vector<FlagDomain*> d = run(&b);
    ASSERT_EQ(d.size(), 4u);
    std::vector<int> sizes;
    for (FlagDomain* x : d)
        sizes.push_back(x->get_num_labels_checked());
    EXPECT_EQ(sizes, (std::vector<int>{18, 18, 4, 0}));
    EXPECT_EQ(d[3]->get_num_combinations(), 0);
    // The most frequent labels come first.
    std::vector<std::string> first = label_names(d[0]);
    EXPECT_NE(std::find(first.begin(), first.end(), "z"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "l1038"), first.end());
    std::vector<std::string> third = label_names(d[2]);
    EXPECT_EQ(third, (std::vector<std::string>{"l1000", "l1001", "l1002", "l1003"}));
}

TEST_F(FlagsBuckets, FrequencyBucketsStopAtTheLastAllocatedBucket) {
    add_frequency_records(&stats, &bulk, 59);
    FlagBucket b(1, 60, 5, FlagBucket::BUCKET_FREQ);
    std::vector<FlagDomain*> d = run(&b);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]->get_num_labels_checked(), 18);
    EXPECT_EQ(d[1]->get_num_labels_checked(), 42);
}

TEST_F(FlagsBuckets, CooccurrenceWithoutCombinationsFillsTheSmallestBucket) {
    for (const char* l : {"a", "b", "c", "d", "e"})
        stats.get_label("", l);
    FlagBucket b(3, 5, 100, FlagBucket::BUCKET_COOC);
    std::vector<FlagDomain*> d = run(&b);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(label_names(d[0]), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(label_names(d[1]), (std::vector<std::string>{"b", "e"}));
    EXPECT_EQ(label_names(d[2]), (std::vector<std::string>{"c"}));
}

// Labels 0..3 sit in buckets 0..3 of four; the counts make a label dependent
// on a label when their pair count is 2.
class FlagsCooccurrence : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 6; ++i) {
            FlagLabel* l = new FlagLabel(("l" + std::to_string(i)).c_str(), nullptr, 0, &at);
            l->labelID = i;
            lab.push_back(l);
        }
        b.labelCorr.size(6);
        b.labelCorr.numCombinations = 10;
        for (int i = 0; i < 6; ++i)
            b.labelCorr.singleFreq[i] = 10;
        for (int i = 0; i < 4; ++i)
            b.bucket_random(lab[i]);
        EXPECT_EQ(b.currBucket, 0);
    }
    void TearDown() override {
        for (FlagLabel* l : lab)
            l->destroy();
    }
    ZodAttach at;
    std::vector<FlagLabel*> lab;
    FlagBucket b{4, 6, 100, FlagBucket::BUCKET_COOC};
};

TEST_F(FlagsCooccurrence, SearchSkipsEveryOtherBucket) {
    b.labelCorr.set(4, 1, 2);
    b.labelCorr.set(4, 2, 2);
    // Buckets 0 and 2 are examined; bucket 1 never is.
    EXPECT_EQ(b.bucket_coocurrence(lab[4]), 2);
    EXPECT_EQ(b.currBucket, 2);
    EXPECT_EQ(b.bucket_size(2), 2);
}

TEST_F(FlagsCooccurrence, FailedSearchAdvancesByTheBucketCount) {
    b.labelCorr.set(5, 1, 2);
    // Examines 0, 2, 0, 2 and falls back to the smallest bucket.
    EXPECT_EQ(b.bucket_coocurrence(lab[5]), 0);
    EXPECT_EQ(b.currBucket, 4);
    EXPECT_EQ(b.bucket_size(0), 2);
}

TEST_F(FlagsBuckets, UnknownTypeFallsBackToRoundRobin) {
    for (const char* l : {"a", "b", "c"})
        stats.get_label("", l);
    FlagBucket b(2, 3, 100, FlagBucket::BUCKET_RANDOM);
    zod_test::CollectReporter rep;
    {
        zod_test::ScopedDefault scope(&rep);
        EXPECT_EQ(dom()->fill_buckets(&b, 3), -1);
    }
    EXPECT_NE(rep.joined().find("Unknown bucket type in FlagDomain::fill_buckets"), std::string::npos);
    EXPECT_EQ(b.bucket_size(0), 2);
    EXPECT_EQ(b.bucket_size(1), 1);
}

// Random records, every bucket kind: each bucket domain holds exactly the
// projections of the records onto its labels.
TEST(FlagsBucketsRandom, BucketDomainsHoldTheProjections) {
    std::mt19937 rng(777);
    const FlagBucket::Type types[] = {FlagBucket::BUCKET_FREQ, FlagBucket::BUCKET_COOC, FlagBucket::BUCKET_RANDOM};
    for (int round = 0; round < 12; ++round) {
        FlagStats stats(nullptr);
        ZodBulk bulk(10000);
        std::vector<Flags> records;
        int nrec = 50 + static_cast<int>(rng() % 200);
        for (int r = 0; r < nrec; ++r) {
            Flags flags;
            int nf = 1 + static_cast<int>(rng() % 5);
            for (int f = 0; f < nf; ++f)
                flags.push_back({"l" + std::to_string(rng() % 30), std::string(1, static_cast<char>('p' + rng() % 3))});
            records.push_back(flags);
            add_record(&stats, "", flags, static_cast<Large>(r + 1), &bulk);
        }
        FlagDomain* src = stats.get_domain("");
        int nlabels = src->get_num_labels_checked();
        FlagBucket b(1 + static_cast<int>(rng() % 4), nlabels, 3, types[round % 3]);
        FlagDomain** arr = nullptr;
        int k = b.bucket(src, &arr, &bulk);
        ASSERT_GT(k, 0);
        std::map<std::string, int> bucket_of;
        int total = 0;
        for (int i = 0; i < k; ++i)
            for (const std::string& name : label_names(arr[i])) {
                bucket_of[name] = i;
                ++total;
            }
        EXPECT_EQ(total, nlabels);
        // Model: per bucket, projection (descending flags) -> ids.
        std::vector<std::map<Flags, std::vector<Large>>> model(static_cast<size_t>(k));
        for (int r = 0; r < nrec; ++r) {
            Flags sorted = records[r];
            std::sort(sorted.rbegin(), sorted.rend());
            std::map<int, Flags> parts;
            for (const Flag& f : sorted)
                parts[bucket_of[f.first]].push_back(f);
            for (auto& [i, part] : parts)
                model[i][part].push_back(static_cast<Large>(r + 1));
        }
        for (int i = 0; i < k; ++i) {
            std::map<Flags, std::vector<Large>> got;
            for (FlagRef* c : combinations(arr[i])) {
                Flags key;
                for (FlagRef* e = c; e; e = e->nextValue)
                    key.push_back({e->get_label()->labelName, e->globalValue->valueString});
                std::vector<Large> ids = ids_of(c);
                std::sort(ids.begin(), ids.end());
                got[key] = ids;
            }
            EXPECT_EQ(got, model[i]) << "bucket " << i << " round " << round;
        }
        for (int i = 0; i < k; ++i)
            arr[i]->destroy();
    }
}

// ---------------------------------------------------------------- split

TEST(FlagsSplit, TwoValuesOfOneLabelStayTogether) {
    FlagStats stats(nullptr);
    ZodBulk bulk(10000);
    add_record(&stats, "", {{"a", "x"}, {"a", "y"}, {"b", "z"}}, 5, &bulk);
    add_record(&stats, "", {{"a", "x"}, {"b", "z"}}, 3, &bulk);
    add_record(&stats, "", {{"b", "z"}}, 4, &bulk);
    FlagDomain* src = stats.get_domain("");
    int labels_n = 0, values = 0, combis = 0;
    src->assign_ids(&labels_n, &values, &combis);
    ZodAttach at;
    zod_test::CollectReporter rep;
    FlagDomain** sub = src->create_sub_domains(&at, &bulk, &rep);
    EXPECT_NE(rep.joined().find("Splitting domain 'default domain' containing 2 labels"), std::string::npos);
    EXPECT_EQ(src->get_num_labels_checked(), 0);
    EXPECT_EQ(src->get_num_combinations(), 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(std::string(sub[0]->get_name()), "a");
    EXPECT_EQ(sub[0]->get_ID(), 0);
    EXPECT_EQ(sub[1]->get_ID(), 1);
    EXPECT_EQ(sub[0]->has_label("a"), 1);
    EXPECT_EQ(sub[0]->has_label("b"), 0);
    EXPECT_EQ(sub[1]->get_label("b", 0, nullptr), labels(sub[1])[0]);
    std::vector<FlagRef*> ca = combinations(sub[0]);
    ASSERT_EQ(ca.size(), 2u);
    EXPECT_EQ(text_of(ca[0]), "a=x");
    EXPECT_EQ(ids_of(ca[0]), (std::vector<Large>{3}));
    EXPECT_EQ(text_of(ca[1]), "a=y&a=x");
    EXPECT_EQ(ids_of(ca[1]), (std::vector<Large>{5}));
    std::vector<FlagRef*> cb = combinations(sub[1]);
    ASSERT_EQ(cb.size(), 1u);
    // Sorted item list.
    EXPECT_EQ(ids_of(cb[0]), (std::vector<Large>{3, 4, 5}));
    EXPECT_EQ(sub[1]->get_longest_global_hitlist(), 3);
    EXPECT_EQ(sub[0]->get_longest_local_hitlist(), 2);
    // Combination ids count within each new domain.
    EXPECT_EQ(ca[0]->combinationID + ca[1]->combinationID, 1);
    sub[0]->destroy();
    sub[1]->destroy();
}

// ---------------------------------------------------------------- merge

TEST(FlagsMerge, NameAndIdComeFromTheLargerId) {
    FlagStats stats(nullptr);
    ZodBulk bulk(10000);
    add_record(&stats, "colour", {{"hue", "red"}}, 1, &bulk);
    add_record(&stats, "colour", {{"hue", "blue"}}, 2, &bulk);
    add_record(&stats, "size", {{"len", "3"}}, 2, &bulk);
    add_record(&stats, "size", {{"len", "4"}}, 3, &bulk);
    FlagDomain* colour = stats.get_domain("colour");
    FlagDomain* size = stats.get_domain("size");
    colour->set_ID(3);
    size->set_ID(1);
    FlagDomain* m = size->merge(colour, &bulk);
    EXPECT_EQ(std::string(m->get_name()), "colour|size");
    EXPECT_EQ(m->get_ID(), 3);
    EXPECT_EQ(m->refCount, 1);
    EXPECT_EQ(label_names(m), (std::vector<std::string>{"hue", "len"}));
    // The labels keep their domains and gain a holder.
    FlagLabel* hue = labels(colour)[0];
    EXPECT_EQ(hue->get_domain(), colour);
    EXPECT_EQ(hue->refCount, 2);
    // Item 1 only in colour, 3 only in size, 2 in both.
    std::map<std::string, std::vector<Large>> got;
    for (FlagRef* c : combinations(m))
        got[text_of(c)] = ids_of(c);
    std::map<std::string, std::vector<Large>> want = {
        {"hue=red", {1}}, {"hue=blue&len=3", {2}}, {"len=4", {3}}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(colour->get_num_combinations(), 2);
    EXPECT_EQ(size->get_num_combinations(), 2);
    m->destroy();
    EXPECT_EQ(hue->refCount, 1);
}

typedef std::map<std::string, Flags> ItemFlags;  // label -> flags of one item

// Items with random flags over a few labels; the split domains, then merges
// of random pairs, each checked against the items grouped by their flags in
// the merged labels.
TEST(FlagsMergeRandom, MergedDomainsMatchItemGroups) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 15; ++round) {
        FlagStats stats(nullptr);
        ZodBulk bulk(10000);
        const int nlabels = 2 + static_cast<int>(rng() % 5);
        std::map<Large, ItemFlags> items;
        int nrec = 1 + static_cast<int>(rng() % 250);
        std::set<Large> used;
        for (int r = 0; r < nrec; ++r) {
            Large id = static_cast<Large>(rng() % 100000) * 43000u;  // spans the unsigned range
            if (!used.insert(id).second)
                continue;
            Flags flags;
            int nf = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < nf; ++f)
                flags.push_back({std::string(1, static_cast<char>('a' + rng() % nlabels)),
                                 std::string(1, static_cast<char>('p' + rng() % 3))});
            std::sort(flags.rbegin(), flags.rend());
            for (const Flag& f : flags)
                items[id][f.first].push_back(f);
            add_record(&stats, "", flags, id, &bulk);
        }
        FlagDomain* src = stats.get_domain("");
        int nl = 0, nv = 0, nc = 0;
        src->assign_ids(&nl, &nv, &nc);
        ZodAttach at;
        FlagDomain** sub = src->create_sub_domains(&at, &bulk, ZodReporter::null());
        // Live domains with the labels each covers, in label order.
        std::vector<std::pair<FlagDomain*, std::vector<std::string>>> live;
        for (int i = 0; i < nl; ++i)
            live.push_back({sub[i], label_names(sub[i])});
        while (live.size() > 1) {
            size_t x = rng() % live.size();
            size_t y = rng() % (live.size() - 1);
            if (y >= x)
                ++y;
            auto& [da, la] = live[x];
            auto& [db, lb] = live[y];
            FlagDomain* m = da->merge(db, &bulk);
            // A is the side with the larger id; its flags come first.
            bool a_first = da->get_ID() >= db->get_ID();
            const std::vector<std::string>& first = a_first ? la : lb;
            const std::vector<std::string>& second = a_first ? lb : la;
            std::map<std::string, std::vector<Large>> want;
            std::map<int, int> histo;
            int records = 0;
            for (auto& [id, per_label] : items) {
                std::string key;
                int distinct = 0;
                for (const auto* part : {&first, &second}) {
                    for (const std::string& l : *part) {
                        auto it = per_label.find(l);
                        if (it == per_label.end())
                            continue;
                        ++distinct;
                        for (const Flag& f : it->second)
                            key += (key.empty() ? "" : "&") + f.first + "=" + f.second;
                    }
                }
                if (key.empty())
                    continue;
                want[key].push_back(id);
                ++histo[distinct];
                ++records;
            }
            std::map<std::string, std::vector<Large>> got;
            for (FlagRef* c : combinations(m))
                got[text_of(c)] = ids_of(c);
            ASSERT_EQ(got, want) << "round " << round;
            EXPECT_EQ(m->get_ID(), std::max(da->get_ID(), db->get_ID()));
            // Every item counted once, as a domain built from the items would.
            EXPECT_EQ(m->get_num_records(), records);
            for (auto& [k, n] : histo) {
                ASSERT_LE(k, m->get_histo()->maxGroups);
                EXPECT_EQ(m->get_histo()->groupFreq[k], n);
            }
            std::vector<std::string> merged = first;
            merged.insert(merged.end(), second.begin(), second.end());
            std::vector<std::string> sorted = merged;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(label_names(m), sorted);
            da->destroy();
            db->destroy();
            live[x] = {m, merged};
            live.erase(live.begin() + static_cast<long>(y));
        }
        live[0].first->destroy();
    }
}

}  // namespace
