// The flag-domain model: list order, combinations and their record lists,
// the label-count histogram, the statistics, printing, reference counts and
// label counts beyond the 16-bit range; and a model test of random records
// against a std::map of combinations.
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

class FlagsModel : public ::testing::Test {
protected:
    FlagStats stats{nullptr};
    ZodBulk bulk{10000};

    FlagDomain* dom() { return stats.get_domain(""); }
};

TEST_F(FlagsModel, FlagsInAnyOrderShareOneCombination) {
    add_record(&stats, "", {{"a", "x"}, {"b", "y"}}, 7, &bulk);
    add_record(&stats, "", {{"b", "y"}, {"a", "x"}}, 3, &bulk);
    std::vector<FlagRef*> c = combinations(dom());
    ASSERT_EQ(c.size(), 1u);
    // Descending order of (domain, label, value).
    EXPECT_EQ(text_of(c[0]), "b=y&a=x");
    EXPECT_EQ(ids_of(c[0]), (std::vector<Large>{7, 3}));
    EXPECT_EQ(dom()->get_num_records(), 2);
}

TEST_F(FlagsModel, RepeatedFlagIsKeptAndSortsBeforeSingleFlag) {
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    add_record(&stats, "", {{"a", "x"}, {"a", "x"}}, 2, &bulk);
    std::vector<FlagRef*> c = combinations(dom());
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(text_of(c[0]), "a=x&a=x");
    EXPECT_EQ(text_of(c[1]), "a=x");
    EXPECT_EQ(c[0]->count_labels(), 1);
}

TEST_F(FlagsModel, PrefixSortsAfterLongerList) {
    FlagRef* longer = make_list(&stats, "", {{"b", "y"}, {"a", "x"}});
    FlagRef* prefix = make_list(&stats, "", {{"b", "y"}});
    FlagRef* other = make_list(&stats, "", {{"b", "y"}});
    EXPECT_EQ(FlagRef::cmp_value(longer, prefix), -1);
    EXPECT_EQ(FlagRef::cmp_value(prefix, longer), 1);
    EXPECT_EQ(FlagRef::cmp_value(prefix, other), 0);
    // The label order ignores lengths.
    EXPECT_EQ(FlagRef::cmp_label(longer, prefix), 0);
    delete longer;
    delete prefix;
    delete other;
}

TEST_F(FlagsModel, ValueWithoutLabelBecomesArtificialLabel) {
    FlagValue* v = stats.get("", "", "red");
    FlagLabel* l = v->get_label();
    EXPECT_EQ(std::string(l->labelName), "red");
    EXPECT_EQ(l->isArtificial, 1);
    EXPECT_EQ(l->numValues, 1);
    EXPECT_EQ(v, stats.get("", nullptr, "red"));
    EXPECT_EQ(l->numValues, 1);
    // Written forms of an artificial label are not counted.
    EXPECT_EQ(l->origStrings.numElements, 0);
    EXPECT_EQ(v->origStrings.numElements, 1);
}

TEST_F(FlagsModel, HistogramCountsDistinctLabels) {
    add_record(&stats, "", {{"a", "x"}, {"a", "y"}, {"b", "z"}}, 1, &bulk);
    add_record(&stats, "", {{"a", "x"}}, 2, &bulk);
    add_record(&stats, "", {{"a", "x"}}, 3, &bulk);
    TeraCount::Histo* h = dom()->get_histo();
    ASSERT_EQ(h->maxGroups, 2);
    EXPECT_EQ(h->groupFreq[0], 0);
    EXPECT_EQ(h->groupFreq[1], 2);
    EXPECT_EQ(h->groupFreq[2], 1);
    EXPECT_EQ(h->didSum, 0);
}

TEST_F(FlagsModel, HistogramStartsWithTwoZeroCounters) {
    TeraCount::Histo* h = dom()->get_histo();
    EXPECT_EQ(h->maxGroups, 1);
    EXPECT_EQ(h->groupFreq[0], 0);
    EXPECT_EQ(h->groupFreq[1], 0);
}

TEST_F(FlagsModel, LongestHitlists) {
    EXPECT_EQ(dom()->compute_longest_hitlists(), 0);
    EXPECT_EQ(dom()->get_longest_global_hitlist(), -1);
    EXPECT_EQ(dom()->get_longest_local_hitlist(), -1);
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    add_record(&stats, "", {{"a", "x"}, {"b", "y"}}, 2, &bulk);
    add_record(&stats, "", {{"a", "x"}, {"b", "z"}}, 3, &bulk);
    add_record(&stats, "", {{"a", "x"}, {"b", "z"}}, 4, &bulk);
    dom()->compute_longest_hitlists();
    EXPECT_EQ(dom()->get_longest_global_hitlist(), 2);
    EXPECT_EQ(dom()->get_longest_local_hitlist(), 3);
}

TEST_F(FlagsModel, CorrelationIgnoresSingleFlagCombinations) {
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    add_record(&stats, "", {{"b", "y"}}, 2, &bulk);
    int labels = 0, values = 0, combis = 0;
    dom()->assign_ids(&labels, &values, &combis);
    CorrMatrix m;
    m.size(labels);
    dom()->fill_correlation(&m);
    EXPECT_EQ(m.get(0, 1), 0);
    EXPECT_EQ(m.singleFreq[0], 0.0);
    EXPECT_EQ(m.singleFreq[1], 0.0);
}

TEST_F(FlagsModel, AssignIdsNumbersLabelsThenValues) {
    add_record(&stats, "", {{"b", "q"}, {"a", "y"}, {"a", "x"}}, 1, &bulk);
    add_record(&stats, "", {{"b", "p"}}, 2, &bulk);
    int labels = 0, values = 0, combis = 0;
    EXPECT_EQ(dom()->assign_ids(&labels, &values, &combis), 0);
    EXPECT_EQ(labels, 2);
    EXPECT_EQ(values, 4);
    EXPECT_EQ(combis, 2);
    std::vector<FlagLabel*> l = flags_test::labels(dom());
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(std::string(l[0]->labelName), "a");
    EXPECT_EQ(l[0]->labelID, 0);
    EXPECT_EQ(l[1]->labelID, 1);
    EXPECT_EQ(l[0]->get_value("x", nullptr)->valueID, 0);
    EXPECT_EQ(l[0]->get_value("y", nullptr)->valueID, 1);
    EXPECT_EQ(l[1]->get_value("p", nullptr)->valueID, 2);
    EXPECT_EQ(l[1]->get_value("q", nullptr)->valueID, 3);
}

TEST_F(FlagsModel, PrintListsCombinationsWithHits) {
    add_record(&stats, "", {{"a", "x"}, {"b", "y"}}, 1, &bulk);
    FlagRef* bare = make_list(&stats, "", {{"c", "z"}});
    dom()->add_combination(bare, nullptr, 0, &bulk);
    zod_test::CollectReporter rep;
    dom()->print(&rep);
    std::string all = rep.joined();
    EXPECT_NE(all.find("Flags in domain '' (autogenerated=0)"), std::string::npos);
    EXPECT_NE(all.find("b=y&a=x (1 hits)"), std::string::npos);
    EXPECT_NE(all.find("c=z (-1 hits)"), std::string::npos);
}

TEST_F(FlagsModel, RegistryLookupsAndRemoval) {
    EXPECT_EQ(stats.has_domain("colour"), 0);
    FlagDomain* d = stats.get_domain("colour");
    EXPECT_EQ(stats.get_domain("colour"), d);
    EXPECT_EQ(stats.has_domain("colour"), 1);
    EXPECT_EQ(stats.get_label("colour", ""), nullptr);
    FlagLabel* l = stats.get_label("colour", "hue");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->isArtificial, 0);
    EXPECT_EQ(d->has_label("hue"), 1);
    EXPECT_EQ(stats.remove_domain("colour"), 1);
    EXPECT_EQ(stats.remove_domain("colour"), 0);
}

TEST_F(FlagsModel, BuildDomainsSkipDomainsWithoutLabels) {
    stats.get_domain("empty");
    add_record(&stats, "b", {{"l", "v"}}, 1, &bulk);
    add_record(&stats, "a", {{"l", "v"}}, 1, &bulk);
    ZodAttach at;
    FlagDomain** arr = nullptr;
    ASSERT_EQ(stats.get_build_domains(&arr, &at), 3);
    EXPECT_EQ(std::string(arr[0]->get_name()), "a");
    EXPECT_EQ(std::string(arr[1]->get_name()), "b");
    EXPECT_EQ(arr[2], nullptr);
}

TEST_F(FlagsModel, AddDomainReplacesAndRepointsLabels) {
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    FlagLabel* a = labels(dom())[0];
    FlagDomain* mine = new FlagDomain("mine");
    mine->add_label(a);
    stats.add_domain(mine, "Auto");
    EXPECT_EQ(a->get_domain(), mine);
    FlagDomain* other = new FlagDomain("other");
    stats.add_domain(other, "Auto");  // releases `mine`
    EXPECT_EQ(stats.domainSet.search("Auto"), other);
    // The default domain still holds the label, which lives on.
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(stats.remove_domain(""), 1);
}

TEST_F(FlagsModel, LabelSharedByTwoDomainsLivesUntilTheLastRelease) {
    add_record(&stats, "", {{"a", "x"}}, 1, &bulk);
    FlagLabel* a = labels(dom())[0];
    FlagDomain* second = new FlagDomain("second");
    EXPECT_EQ(second->add_label(a), 1);
    EXPECT_EQ(second->add_label(a), 1);  // an equal label is not taken twice
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(a->get_domain(), second);
    second->destroy();
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(std::string(a->get_value("x", nullptr)->valueString), "x");
}

// More labels than an index entry can count: the 16-bit forms saturate and
// the checked forms give the whole count.
TEST_F(FlagsModel, LabelCountsAboveSixteenBitsAreDetectable) {
    const int n = FLAG_MAX_LABELS + 5;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("l" + std::to_string(i));
    // Ascending, so that each flag goes to the front of the list.
    std::sort(names.begin(), names.end());
    FlagRef* list = nullptr;
    for (const std::string& label : names)
        list = FlagRef::enter(stats.get("", label.c_str(), "v"), 0, list);
    EXPECT_EQ(list->count_labels_checked(), n);
    EXPECT_EQ(list->count_labels(), FLAG_MAX_LABELS);
    dom()->add_combination(list, 1, &bulk);
    EXPECT_EQ(dom()->get_num_labels_checked(), n);
    EXPECT_EQ(dom()->get_num_labels(), FLAG_MAX_LABELS);
    // The histogram counts the record under its true label count.
    TeraCount::Histo* h = dom()->get_histo();
    ASSERT_EQ(h->maxGroups, n);
    EXPECT_EQ(h->groupFreq[n], 1);
    EXPECT_EQ(h->groupFreq[FLAG_MAX_LABELS], 0);
}

TEST_F(FlagsModel, NumValuesCountsNumericBits) {
    add_record(&stats, "", {{"a", "x"}, {"a", "y"}}, 1, &bulk);
    FlagLabel* n = stats.get_label("", "n");
    n->get_value("B01", &stats.memAt);
    n->set_numeric_bits(3);
    EXPECT_EQ(n->get_num_values(), 4);
    EXPECT_EQ(dom()->get_num_values(), 6);
    // Cached: values added later are not counted.
    stats.get("", "a", "z");
    EXPECT_EQ(dom()->get_num_values(), 6);
}

// Random records in one domain against a std::map from the record's sorted
// flags to its ids.
TEST(FlagsModelRandom, CombinationsMatchMapModel) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        FlagStats stats(nullptr);
        ZodBulk bulk(10000);
        typedef std::vector<Flag> Key;
        // Descending (label, value) order; equal flags kept.
        std::map<Key, std::vector<Large>> model;
        std::map<int, int> histo;
        std::set<Flag> values;
        int nrec = 1 + static_cast<int>(rng() % 300);
        for (int r = 0; r < nrec; ++r) {
            Flags flags;
            int nf = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < nf; ++f) {
                std::string label(1, static_cast<char>('a' + rng() % 4));
                std::string value(1, static_cast<char>('p' + rng() % 3));
                flags.push_back({label, value});
                values.insert({label, value});
            }
            Key key = flags;
            std::sort(key.rbegin(), key.rend());
            Large id = static_cast<Large>(rng());
            model[key].push_back(id);
            std::set<std::string> distinct;
            for (const Flag& f : key)
                distinct.insert(f.first);
            ++histo[static_cast<int>(distinct.size())];
            add_record(&stats, "", flags, id, &bulk);
        }
        FlagDomain* dom = stats.get_domain("");
        ASSERT_EQ(dom->get_num_combinations(), static_cast<int>(model.size()));
        EXPECT_EQ(dom->get_num_records(), nrec);
        EXPECT_EQ(dom->get_num_values(), static_cast<int>(values.size()));
        int longest = 0;
        std::map<Flag, int> per_value;
        for (FlagRef* c : combinations(dom)) {
            Key key;
            for (FlagRef* e = c; e; e = e->nextValue)
                key.push_back({e->get_label()->labelName, e->globalValue->valueString});
            auto it = model.find(key);
            ASSERT_NE(it, model.end()) << text_of(c);
            EXPECT_EQ(ids_of(c), it->second);
            longest = std::max(longest, static_cast<int>(it->second.size()));
            for (const Flag& f : key)
                ++per_value[f];
        }
        TeraCount::Histo* h = dom->get_histo();
        for (auto& [k, n] : histo) {
            ASSERT_LE(k, h->maxGroups);
            EXPECT_EQ(h->groupFreq[k], n);
        }
        dom->compute_longest_hitlists();
        EXPECT_EQ(dom->get_longest_global_hitlist(), longest);
        int longest_value = 0;
        for (auto& [f, n] : per_value)
            longest_value = std::max(longest_value, n);
        EXPECT_EQ(dom->get_longest_local_hitlist(), longest_value);

        // Pair counts against the same walk over the model.
        int labels = 0, nvalues = 0, combis = 0;
        dom->assign_ids(&labels, &nvalues, &combis);
        EXPECT_EQ(nvalues, static_cast<int>(values.size()));
        CorrMatrix m;
        m.size(labels);
        dom->fill_correlation(&m);
        std::map<std::pair<std::string, std::string>, int> pairs;
        std::map<std::string, double> singles;
        for (auto& [key, ids] : model) {
            if (key.size() < 2)
                continue;
            for (size_t i = 0; i < key.size(); ++i) {
                singles[key[i].first] += 1.0;
                for (size_t j = i + 1; j < key.size(); ++j)
                    if (key[i].first != key[j].first)
                        ++pairs[std::minmax(key[i].first, key[j].first)];
            }
        }
        std::vector<FlagLabel*> ls = flags_test::labels(dom);
        for (FlagLabel* a : ls) {
            EXPECT_EQ(m.singleFreq[a->labelID], singles[a->labelName]);
            for (FlagLabel* b : ls) {
                if (a == b)
                    continue;
                EXPECT_EQ(m.get(a->labelID, b->labelID),
                          pairs[std::minmax(std::string(a->labelName), std::string(b->labelName))]);
            }
        }
    }
}

}  // namespace
