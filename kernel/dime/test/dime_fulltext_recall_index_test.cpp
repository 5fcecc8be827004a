// Ranked and direct full-text recall over indexes built from generated
// documents: exact-word AND/minus queries against a plain inverted index,
// every query form against a per-document scorer that takes the word
// recall's iterators as given, must and minus constraints, the direct
// entries, and recall from several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_recall.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_fulltext_docs.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

using RecordQualities = std::map<Large, int>;

// record -> quality of a resolved result.
RecordQualities qualities_of(TeraResult* r) {
    RecordQualities out;
    for (TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const Large* ids = nullptr;
            int n = c->get(&ids);
            for (int i = 0; ids != nullptr && i < n; ++i)
                out[ids[i]] = std::max(out[ids[i]], (int)g->candValue);
        }
    return out;
}

std::set<Large> records_of(const RecordQualities& q) {
    std::set<Large> s;
    for (const auto& [id, v] : q)
        s.insert(id);
    return s;
}

// ---------------------------------------------------------------- reference

// What the reference keeps of one iterator made by the word recall.
struct Spec {
    const FulltextBits* bits;
    const Large* list;
    Large count;
    Large quality;
    Large hit_val;
    Large query_flag;
    int phrase_flag;
    Large num_words;
    int modifier;
    Large idf;
};

struct Item {
    const Spec* spec;
    Large hit;
    Large position;
    Large repeat;
};

int lowest(Large x) { return x == 0 ? 0 : __builtin_ctz(x); }

// Scores every document on its own: the hits of each iterator in that
// document, ordered by the iterator key, through the scoring rules; then the
// spread of each quality level by weight. document -> quality.
class DocumentScorer {
public:
    DocumentScorer(const DimeFulltext& ft, const DimeFulltextRecallOptions& ro, const FtQueryWords& q,
                   int threshold)
        : ft(ft), ro(ro), q(q), threshold(threshold) {}

    // Documents whose quality the key order leaves open (tied hits of
    // different effect), and every document of a level such a document may
    // reach: the merge may take either, so they are not compared.
    std::set<Large> open;

    std::map<Large, int> score_all(const std::vector<Spec>& specs) {
        std::vector<std::pair<Large, std::pair<int, double>>> accepted;  // doc -> (quality, weight)
        std::set<int> open_levels;
        for (Large d = 1; d < ft.lengthMappingLen; ++d) {
            bool ambiguous = false;
            std::vector<Item> items = items_of(specs, d, &ambiguous);
            if (items.empty())
                continue;
            int quality = 0;
            double weight = 0;
            const bool taken = score_document(items, d, &quality, &weight);
            if (taken)
                accepted.push_back({d, {quality, weight}});
            if (ambiguous) {
                open.insert(d);
                if (taken)
                    open_levels.insert(quality);
                int other = 0;
                double other_weight = 0;
                if (score_document(turn_ties(items), d, &other, &other_weight))
                    open_levels.insert(other);
            }
        }
        std::map<int, std::pair<double, double>> bounds;  // quality -> (max, min)
        for (const auto& [d, qw] : accepted) {
            auto it = bounds.find(qw.first);
            if (it == bounds.end())
                bounds[qw.first] = {qw.second, qw.second};
            else
                it->second = {std::max(it->second.first, qw.second), std::min(it->second.second, qw.second)};
        }
        std::map<Large, int> out;
        for (const auto& [d, qw] : accepted) {
            if (open_levels.count(qw.first))
                open.insert(d);
            const auto [mx, mn] = bounds[qw.first];
            int v = qw.first;
            if (qw.second < mx)
                v -= (int)std::floor(5.0 * (mx - qw.second) / (mx - mn));
            v = std::clamp(v, 0, 255);
            // The result takes no level below its minimum.
            if (v >= threshold)
                out[d] = v;
        }
        return out;
    }

private:
    const DimeFulltext& ft;
    const DimeFulltextRecallOptions& ro;
    const FtQueryWords& q;
    int threshold;

    // Items whose keys tie: the merge order between them is not fixed.
    static bool ties(const Item& a, const Item& b) {
        return a.spec->quality == b.spec->quality && a.spec->num_words == b.spec->num_words &&
               a.spec->hit_val == b.spec->hit_val && a.position == b.position &&
               a.spec->query_flag == b.spec->query_flag;
    }
    static bool differ(const Item& a, const Item& b) {
        return a.spec->idf != b.spec->idf || a.spec->modifier != b.spec->modifier ||
               a.spec->phrase_flag != b.spec->phrase_flag || a.repeat != b.repeat;
    }
    // The other order of every run of tied items.
    static std::vector<Item> turn_ties(std::vector<Item> items) {
        for (size_t i = 0; i < items.size();) {
            size_t j = i + 1;
            while (j < items.size() && ties(items[i], items[j]))
                ++j;
            std::reverse(items.begin() + (long)i, items.begin() + (long)j);
            i = j;
        }
        return items;
    }

    static std::vector<Item> items_of(const std::vector<Spec>& specs, Large d, bool* ambiguous) {
        std::vector<Item> items;
        for (const Spec& s : specs) {
            Large in_doc = 0;
            for (Large i = 0; i < s.count; ++i)
                in_doc += s.bits->document(s.list[i]) == d;
            for (Large i = 0; i < s.count; ++i)
                if (s.bits->document(s.list[i]) == d)
                    items.push_back({&s, s.list[i], s.list[i] & s.bits->bitmaskLower, in_doc + 1});
        }
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            if (a.spec->quality != b.spec->quality)
                return a.spec->quality > b.spec->quality;
            if (a.spec->num_words != b.spec->num_words)
                return a.spec->num_words > b.spec->num_words;
            if (a.spec->hit_val != b.spec->hit_val)
                return a.spec->hit_val > b.spec->hit_val;
            if (a.position != b.position)
                return a.position < b.position;
            return a.spec->query_flag < b.spec->query_flag;
        });
        for (size_t i = 0; ambiguous != nullptr && i + 1 < items.size(); ++i)
            if (ties(items[i], items[i + 1]) && differ(items[i], items[i + 1]))
                *ambiguous = true;
        return items;
    }

    static int ilog2(VUint x) {
        int n = -1;
        for (; x != 0; x >>= 1)
            ++n;
        return n;
    }

    bool score_document(const std::vector<Item>& items, Large d, int* quality, double* total_weight) const {
        const double pos_factor = ro.positionFactor / 100.0;
        const double fw_factor = ro.firstWordFactor / 100.0;
        double length = 1;
        if (ro.normTermFrequency && ft.avgLength != 0) {
            Large l = ft.lengthMapping[d] / ft.avgLength;
            length = l == 0 ? 1 : l;
        }
        double sum = 0;
        double weight = q.weight_base;
        long abs_mod = q.base;
        Large flags = 0;
        Large phrase_flags = 0;
        long last = -1;
        std::vector<long> hitpos((size_t)q.num_words + 1, -1);
        for (size_t k = 0; k < items.size();) {
            const Item& it = items[k];
            const Spec& s = *it.spec;
            const int pos = lowest(s.query_flag);
            if (s.phrase_flag < 0 && s.phrase_flag != -1) {
                // Minus phrase.
                Large matched = s.query_flag;
                size_t j = k + 1;
                if ((phrase_flags & s.query_flag) == s.query_flag) {
                    ++k;
                    continue;
                }
                j = follow(items, k, matched, &matched);
                if (matched == (Large)s.phrase_flag) {
                    phrase_flags |= matched;
                    abs_mod += s.modifier;
                }
                k = j;
                continue;
            }
            if (s.phrase_flag == 0) {
                if ((flags & s.query_flag) == s.query_flag) {
                    ++k;
                    continue;
                }
                const int tf = std::max(1, ilog2(it.repeat));
                const Large idf = s.idf != 0 ? s.idf : q.idf_map[pos];
                double val = idf * 3.0 * tf / (tf + 2 * length);
                if (ro.sequenceBonus != 0 && last != -1) {
                    long dist = (long)it.position - last;
                    if (dist == 0)
                        dist = 1;
                    if (dist >= 1 && dist <= ro.maxProximity)
                        abs_mod += (long)((double)(ro.maxProximity - dist + 1) * ro.sequenceBonus / ro.maxProximity);
                }
                flags |= s.query_flag;
                last = (long)it.position;
                const int hit = (int)s.hit_val;
                if (hit > 0) {
                    if (pos_factor != 0)
                        val -= pos * pos_factor * val;
                    if (fw_factor != 0)
                        val -= (it.position == 0 ? -1 : ilog2(it.position)) * val * fw_factor;
                }
                ++k;
                if (hit != 0 && !taken(hitpos, flags, it.position)) {
                    abs_mod += s.modifier;
                    sum += val * hit;
                    weight += val;
                    if (pos < q.num_words)
                        hitpos[(size_t)pos] = (long)it.position;
                }
                continue;
            }
            if ((phrase_flags & s.query_flag) == s.query_flag) {
                ++k;
                continue;
            }
            Large matched = 0;
            const size_t j = follow(items, k, q.skip_flag | s.query_flag, &matched);
            k = j;
            if (matched != ((Large)s.phrase_flag | q.skip_flag))
                continue;
            phrase_flags |= matched;
            if (!taken(hitpos, flags, it.position)) {
                abs_mod += s.modifier >= 65536 ? s.modifier - 65536 : s.modifier;
                sum += q.base_weight * 255.0;
            }
        }
        for (int i = 0; i < q.num_words; ++i)
            if ((flags & (1U << i)) == 0) {
                long idf = (long)q.idf_map[i];
                if (pos_factor != 0)
                    idf -= (long)(i * pos_factor) * idf;
                weight += 3.0 * idf / (2 * length + 1);
            }
        if (weight <= 0)
            return false;
        const double score = sum / weight + (double)abs_mod;
        if (score < threshold)
            return false;
        *quality = std::min(255, (int)std::floor(score + 0.5));
        *total_weight = weight;
        return true;
    }

    bool taken(const std::vector<long>& hitpos, Large flags, Large position) const {
        for (int p = 0; p <= q.num_words && p < 32; ++p)
            if ((flags & (1U << p)) != 0 && hitpos[(size_t)p] == (long)position)
                return true;
        return false;
    }

    // From the phrase item at k, consumes the items of the same phrase that
    // follow it in place; the index after them and the bits matched.
    static size_t follow(const std::vector<Item>& items, size_t k, Large matched, Large* out) {
        const Spec& first = *items[k].spec;
        const long start = (long)items[k].position;
        size_t j = k + 1;
        for (; j < items.size(); ++j) {
            const Item& t = items[j];
            if (t.spec->phrase_flag != first.phrase_flag)
                break;
            const long dist = (long)t.position - start;
            if (dist == 0 && (t.spec->query_flag & first.query_flag) != 0)
                continue;
            if (dist < 0 || dist > 31)
                break;
            if (((t.spec->query_flag >> (dist == 0 ? 1 : dist)) & matched) == 0)
                break;
            matched |= t.spec->query_flag;
        }
        *out = matched;
        return j;
    }
};

// ---------------------------------------------------------------- fixture

class FulltextRecallIndexTest : public testing::Test {
protected:
    void SetUp() override {
        dict = dime_ft_test::dictionary_words();
        if (dict.size() < 1000)
            GTEST_SKIP() << "no dictionary at " << dime_ft_test::dictionary_path();
        docs = dir.file("docs");
        mkdir(docs.c_str(), 0755);
    }

    void build(size_t n, unsigned seed, int skip = 0, size_t pool = 600, int options = DimeFulltext::STORE_TEXT) {
        corpus = dime_ft_test::write_documents(dict, docs, n, 20, 60, pool, seed);
        ft = std::make_unique<DimeFulltext>();
        ASSERT_EQ(ft->init(map, docs.c_str(), phonetics, nullptr, nullptr, nullptr, nullptr, skip, 1, nullptr, -1,
                           "", 2),
                  0);
        dime_test::VectorReader reader(corpus.lines());
        ASSERT_EQ(ft->make(&reader, options, nullptr, ZodReporter::null()), (int)n + 1);
        inverted = corpus.inverted();
    }

    RecordQualities ranked(const char* query, int min_value = 1, DastOptions::Call mode = DastOptions::APPROX) {
        TeraResult r(query, min_value, 100000, 255, nullptr);
        EXPECT_EQ(ft->recall(&r, mode, &ro), 0);
        return qualities_of(&r);
    }

    // The recall against the per-document scorer fed with its own iterators.
    void compare_with_scorer(const std::string& query, int min_value = 1,
                             DastOptions::Call mode = DastOptions::APPROX) {
        SCOPED_TRACE(query + " min " + std::to_string(min_value) + " mode " + std::to_string(mode));
        TeraResult r(query.c_str(), min_value, 100000, 255, nullptr);
        FtIterator::Heap lists;
        FtQueryWords q;
        ZodAttach at;
        FulltextQuery* fq = ft->recall_words(&r, mode, &ro, &lists, &q, &at);
        std::vector<Spec> specs;
        FtIterator** its = nullptr;
        const Large n = lists.get_array(&its);
        for (Large i = 0; i < n; ++i) {
            FtIterator* it = its[i];
            ASSERT_EQ(it->curIndex, it->exhausted() ? it->curIndex : 1u);
            specs.push_back({it->ftBits, it->infoList, it->maxIndex, it->candQuality, it->get_hit_val(),
                             it->queryFlag, it->phraseFlag, it->numWords, it->modifier, it->inverseDf});
        }
        DocumentScorer scorer(*ft, ro, q, min_value);
        std::map<Large, int> want_docs = scorer.score_all(specs);
        if (q.num_groups > 0)
            ft->evaluate(&lists, &r, q.num_words, q.base, q.weight_base, q.base_weight, q.skip_flag, q.idf_map, 5.0,
                         &ro);
        r.add_query(fq, 0);
        RecordQualities want;
        for (const auto& [d, v] : want_docs) {
            const Large* recs = nullptr;
            const Large m = ft->idHandle->get_array(d, &recs);
            for (Large i = 0; i < m; ++i)
                want[recs[i]] = v;
        }
        RecordQualities got = qualities_of(&r);
        for (Large d : scorer.open) {
            const Large* recs = nullptr;
            const Large m = ft->idHandle->get_array(d, &recs);
            for (Large i = 0; i < m; ++i) {
                want.erase(recs[i]);
                got.erase(recs[i]);
                ++open_records;
            }
        }
        EXPECT_EQ(got, want);
        ++compared;
        if (!want.empty())
            ++nonempty;
    }

    // Words held by 2 to `most` documents.
    std::vector<std::string> sample_words(size_t count, size_t most, unsigned seed) const {
        std::vector<std::string> out;
        for (const auto& [w, ids] : inverted)
            if (ids.size() >= 2 && ids.size() <= most)
                out.push_back(w);
        std::mt19937 rng(seed);
        std::shuffle(out.begin(), out.end(), rng);
        if (out.size() > count)
            out.resize(count);
        return out;
    }

    std::set<Large> docs_with(const std::string& w) const {
        auto it = inverted.find(w);
        return it == inverted.end() ? std::set<Large>() : it->second;
    }

    // Records whose document holds a then b directly.
    std::set<Large> docs_with_phrase(const std::string& a, const std::string& b) const {
        std::set<Large> out;
        for (size_t i = 0; i < corpus.words.size(); ++i)
            for (size_t k = 0; k + 1 < corpus.words[i].size(); ++k)
                if (corpus.words[i][k] == a && corpus.words[i][k + 1] == b)
                    out.insert((Large)(i + 1));
        return out;
    }

    zod_test::TempDir dir;
    std::vector<std::string> dict;
    std::string docs;
    dime_ft_test::Corpus corpus;
    std::map<std::string, std::set<Large>> inverted;
    std::unique_ptr<DimeFulltext> ft;
    const TeraMap* map = nullptr;
    const char* phonetics = nullptr;
    DimeFulltextRecallOptions ro;
    int compared = 0;
    int nonempty = 0;
    int open_records = 0;
};

// ---------------------------------------------------------------- tests

TEST(FulltextRecallEmptyIndex, EveryEntryAnswersEmpty) {
    DimeFulltext ft;
    ASSERT_EQ(ft.init(nullptr, ".", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, -1, "", 2), 0);
    DimeFulltextRecallOptions ro;
    for (const char* query : {"", "word", "+=a -b \"c d\" e*", "<SOURCE>"}) {
        for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::COMPLETE}) {
            TeraResult r(query, 1, 100, 255, nullptr);
            EXPECT_EQ(ft.recall(&r, mode, &ro), 0);
            EXPECT_EQ(r.num_cands(), 0);
            EXPECT_NE(r.get_query(), nullptr);
        }
        TeraResult single(query, 1, 100, 255, nullptr);
        EXPECT_EQ(ft.recall_single(&single, DastOptions::DETECT0, &ro), 0);
        EXPECT_EQ(single.num_cands(), 0);
        TeraResult scan(query, 150, 100, 255, nullptr);
        EXPECT_EQ(ft.scan_single(&scan, DastOptions::DETECT, &ro), 0);
        EXPECT_EQ(scan.num_cands(), 0);
        TeraResult id(query, 255, 100, 0, nullptr);
        EXPECT_EQ(ft.recall_id_string(&id), 0);
        EXPECT_EQ(id.num_cands(), 0);
    }
}

TEST_F(FulltextRecallIndexTest, ExactAndMinusQueriesMatchAnInvertedIndex) {
    build(80, 11);
    const std::vector<std::string> words = sample_words(60, 30, 3);
    ASSERT_GE(words.size(), 12u);
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        const std::string& a = words[rng() % words.size()];
        const std::string& b = words[rng() % words.size()];
        const std::string& c = words[rng() % words.size()];
        std::set<Large> want = docs_with(a);
        std::string query = "+=" + a;
        if (round % 2 == 0) {
            query += " +=" + b;
            std::set<Large> both;
            for (Large id : want)
                if (docs_with(b).count(id))
                    both.insert(id);
            want = both;
        }
        if (round % 3 != 2 && c != a && c != b) {
            query += " -" + c;
            for (Large id : docs_with(c))
                want.erase(id);
        }
        EXPECT_EQ(records_of(ranked(query.c_str())), want) << query;
    }
}

TEST_F(FulltextRecallIndexTest, EveryQueryFormAgreesWithThePerDocumentScorer) {
    build(60, 21);
    const std::vector<std::string> words = sample_words(80, 20, 7);
    ASSERT_GE(words.size(), 20u);
    std::mt19937 rng(9);
    auto pick = [&]() -> const std::string& { return words[rng() % words.size()]; };
    for (int round = 0; round < 60; ++round) {
        std::string query;
        const int parts = 1 + (int)(rng() % 4);
        for (int p = 0; p < parts; ++p) {
            const std::string& w = pick();
            switch (rng() % 7) {
            case 0: query += "=" + w; break;
            case 1: query += w.substr(0, 4) + "*"; break;
            case 2: query += "+" + w; break;
            case 3: query += "-" + w; break;
            case 4: {
                // A phrase that occurs: two neighbours of some document.
                const auto& doc = corpus.words[rng() % corpus.words.size()];
                size_t k = rng() % (doc.size() - 1);
                query += (rng() % 2 ? "+\"" : "\"") + doc[k] + " " + doc[k + 1] + "\"";
                break;
            }
            case 5: {
                const auto& doc = corpus.words[rng() % corpus.words.size()];
                size_t k = rng() % (doc.size() - 1);
                query += "-\"" + doc[k] + " " + doc[k + 1] + "\"";
                break;
            }
            default: {
                std::string typo = w;
                typo[typo.size() / 2] = typo[typo.size() / 2] == 'e' ? 'a' : 'e';
                query += typo;
            }
            }
            query += ' ';
        }
        compare_with_scorer(query);
        if (round % 4 == 0)
            compare_with_scorer(query, 150);
        if (round % 5 == 0)
            compare_with_scorer(query, 1, DastOptions::COMPLETE);
    }
    compare_with_scorer("");
    compare_with_scorer("-" + words[0]);
    EXPECT_GE(nonempty, 30) << "of " << compared;
    EXPECT_LT(open_records, compared) << "records left open by tied keys";
}

TEST_F(FulltextRecallIndexTest, ScorerAgreesOverWordMapPhoneticsAndSuffixes) {
    map = TeraMap::get_nospace_map();
    phonetics = "USE_PREFIX_3";
    build(40, 25, 0, 600, DimeFulltext::STORE_TEXT | DimeFulltext::ENABLE_SUFFIX);
    ASSERT_NE(ft->phonTrans, nullptr);
    ASSERT_TRUE(ft->singleIndex.has_back_auto());
    const std::vector<std::string> words = sample_words(30, 15, 6);
    ASSERT_GE(words.size(), 12u);
    for (size_t i = 0; i + 3 < words.size(); i += 3) {
        const std::string& a = words[i];
        const std::string& b = words[i + 1];
        const std::string& c = words[i + 2];
        if (a.size() < 5 || c.size() < 5)
            continue;
        compare_with_scorer("*" + a.substr(a.size() - 4) + " " + b + " +" + c.substr(0, 4) + "*");
        compare_with_scorer("=" + a + " -" + b + " " + c);
        // A suffix query finds every document of the words it ends.
        const std::set<Large> got = records_of(ranked(("*" + a.substr(1)).c_str()));
        const std::set<Large> want = docs_with(a);
        EXPECT_TRUE(std::includes(got.begin(), got.end(), want.begin(), want.end())) << a;
    }
    EXPECT_GE(nonempty, 4);
    EXPECT_LT(open_records, compared * 10);
}

TEST_F(FulltextRecallIndexTest, ScorerAgreesWithProximityNormalisationAndFactorsOff) {
    build(40, 31);
    ro.normTermFrequency = true;
    ro.sequenceBonus = 0;
    ro.positionFactor = 0;
    ro.firstWordFactor = 0;
    const std::vector<std::string> words = sample_words(20, 15, 2);
    ASSERT_GE(words.size(), 6u);
    for (size_t i = 0; i + 2 < words.size(); i += 3)
        compare_with_scorer(words[i] + " =" + words[i + 1] + " " + words[i + 2].substr(0, 4) + "*");
}

TEST_F(FulltextRecallIndexTest, MustAndMinusConstraintsHoldForEveryForm) {
    build(60, 41);
    const std::vector<std::string> words = sample_words(40, 25, 4);
    ASSERT_GE(words.size(), 10u);
    for (size_t i = 0; i + 2 < words.size(); ++i) {
        const std::string& a = words[i];
        const std::string& b = words[i + 1];
        const std::string& c = words[i + 2];
        // A must word and a matched must phrase elsewhere never stand in
        // for each other.
        const auto& doc = corpus.words[i % corpus.words.size()];
        const std::string phrase = "\"=" + doc[3] + " =" + doc[4] + "\"";
        const std::string query = "+=" + a + " +" + phrase + " " + b + " -" + c;
        const std::set<Large> got = records_of(ranked(query.c_str()));
        const std::set<Large> with_a = docs_with(a);
        const std::set<Large> with_c = docs_with(c);
        for (Large id : got) {
            EXPECT_TRUE(with_a.count(id)) << query << " record " << id;
            EXPECT_FALSE(with_c.count(id)) << query << " record " << id;
            EXPECT_TRUE(docs_with(doc[3]).count(id) && docs_with(doc[4]).count(id)) << query;
        }
    }
}

TEST_F(FulltextRecallIndexTest, MinusPhraseExcludesDocumentsHoldingItInOrder) {
    build(50, 51, 0, 200);
    int checked = 0;
    for (size_t i = 0; i < corpus.words.size() && checked < 20; ++i) {
        const std::string& a = corpus.words[i][5];
        const std::string& b = corpus.words[i][6];
        if (a == b)
            continue;
        const std::string query = "=" + a + " -\"" + a + " " + b + "\"";
        std::set<Large> want = docs_with(a);
        for (Large id : docs_with_phrase(a, b))
            want.erase(id);
        EXPECT_EQ(records_of(ranked(query.c_str())), want) << query;
        ++checked;
    }
}

TEST_F(FulltextRecallIndexTest, SkipWordsCountInPhrasesAndGetNoIdf) {
    // A small pool makes frequent words; a threshold of 50 percent makes
    // some of them skip words.
    build(40, 61, 50, 40);
    int skip_seen = 0;
    for (const auto& [w, ids] : inverted) {
        if (ids.size() * 2 <= corpus.words.size())
            continue;
        TeraResult r(w.c_str(), 1, 1000, 255, nullptr);
        FtIterator::Heap lists;
        FtQueryWords q;
        ZodAttach at;
        TeraQuery* fq = ft->recall_words(&r, DastOptions::APPROX, &ro, &lists, &q, &at);
        fq->unref();
        if (q.skip_flag == 1u) {
            EXPECT_EQ(q.num_skip, 1);
            EXPECT_EQ(q.idf_map[0], 0u);
            ++skip_seen;
        }
    }
    EXPECT_GT(skip_seen, 0);
    for (size_t i = 0; i < 10; ++i)
        compare_with_scorer("\"" + corpus.words[i][2] + " " + corpus.words[i][3] + "\" " + corpus.words[i][8]);
}

TEST_F(FulltextRecallIndexTest, QueryWordsBeyondThirtyTwoAreDropped) {
    build(30, 71);
    std::string query;
    for (int i = 0; i < 33; ++i)
        query += "=" + corpus.words[0][(size_t)i % corpus.words[0].size()] + " ";
    TeraResult r(query.c_str(), 1, 1000, 255, nullptr);
    FtIterator::Heap lists;
    FtQueryWords q;
    ZodAttach at;
    ft->recall_words(&r, DastOptions::APPROX, &ro, &lists, &q, &at)->unref();
    EXPECT_EQ(q.num_words, 32);
    EXPECT_TRUE(ranked(query.c_str()).count(1));
}

TEST_F(FulltextRecallIndexTest, PhraseAndCompletionSettings) {
    build(30, 81);
    const auto& d = corpus.words[2];
    const std::string query = "\"" + d[0] + " " + d[1] + "\" " + d[5].substr(0, 4);
    TeraResult r(query.c_str(), 1, 1000, 255, nullptr);
    FtIterator::Heap lists;
    FtQueryWords q;
    ZodAttach at;
    ft->recall_words(&r, DastOptions::COMPLETE, &ro, &lists, &q, &at)->unref();
    ASSERT_EQ(q.num_words, 3);
    EXPECT_EQ(q.span[0], 3u);
    EXPECT_EQ(q.span[1], 3u);
    EXPECT_EQ(q.weight_base, q.base_weight);
    EXPECT_EQ(q.mode[2], TeraEval::PREFIX);  // the last plain word completes
    EXPECT_EQ(q.mode[0], TeraEval::LEVENSHTEIN);
    EXPECT_TRUE(ranked(query.c_str(), 1, DastOptions::COMPLETE).count(3));
}

TEST_F(FulltextRecallIndexTest, QuotedPhraseGivesPhraseAndWordIterators) {
    build(20, 111);
    const auto& d = corpus.words[0];
    const std::string query = "\"=" + d[0] + " =" + d[1] + "\"";
    TeraResult r(query.c_str(), 1, 1000, 255, nullptr);
    FtIterator::Heap lists;
    FtQueryWords q;
    ZodAttach at;
    ft->recall_words(&r, DastOptions::APPROX, &ro, &lists, &q, &at)->unref();
    FtIterator** its = nullptr;
    const Large n = lists.get_array(&its);
    int phrase = 0;
    int word = 0;
    for (Large i = 0; i < n; ++i) {
        if (its[i]->phraseFlag == 3 && its[i]->candQuality == FtIterator::PHRASE_QUALITY)
            ++phrase;
        if (its[i]->phraseFlag == 0 && its[i]->candQuality == 255)
            ++word;
    }
    EXPECT_EQ(phrase, 2);
    EXPECT_EQ(word, 2);
    EXPECT_EQ(q.exact_flag, 3u);
}

TEST_F(FulltextRecallIndexTest, DecomposedWordFindsNeighbouringParts) {
    build(30, 121);
    ro.doDecompose = true;
    int found = 0;
    int tried = 0;
    for (size_t i = 0; i < corpus.words.size() && tried < 10; ++i) {
        const std::string& a = corpus.words[i][7];
        const std::string& b = corpus.words[i][8];
        if (a.size() < 4 || b.size() < 4)
            continue;
        ++tried;
        const std::string joined = a + b;
        TeraResult r(joined.c_str(), 1, 1000, 255, nullptr);
        FtIterator::Heap lists;
        FtQueryWords q;
        ZodAttach at;
        ft->recall_words(&r, DastOptions::APPROX, &ro, &lists, &q, &at)->unref();
        FtIterator** its = nullptr;
        const Large n = lists.get_array(&its);
        for (Large k = 0; k < n; ++k)
            if (dynamic_cast<DecFtIterator*>(its[k]) != nullptr) {
                ++found;
                break;
            }
        EXPECT_TRUE(ranked(joined.c_str()).count((Large)(i + 1))) << joined;
    }
    EXPECT_GT(found, 0);
}

TEST_F(FulltextRecallIndexTest, RankedResultShowsTeasersWithMarkedWords) {
    build(20, 131);
    const std::string w = sample_words(1, 5, 9).at(0);
    TeraResult r(("=" + w).c_str(), 1, 1000, 255, nullptr);
    ASSERT_EQ(ft->recall(&r, DastOptions::APPROX, &ro), 0);
    TeraQuery* query = r.get_query();
    ASSERT_NE(query, nullptr);
    const Large doc = *docs_with(w).begin();
    ZodAttach at;
    const std::string shown = query->display(corpus.names[doc - 1].c_str(), &at);
    EXPECT_NE(shown.find("<b>" + w + "</b>"), std::string::npos) << shown;
    EXPECT_EQ(query->compare("anything"), 0);
}

TEST_F(FulltextRecallIndexTest, SingleWordRecallListsEachDocumentOnce) {
    build(30, 141, 0, 150);
    int repeated = 0;
    for (const std::string& w : sample_words(15, 20, 3)) {
        TeraResult r(w.c_str(), 255, 1000, 0, nullptr);
        ASSERT_EQ(ft->recall_single(&r, DastOptions::DETECT0, &ro), 0);
        TeraCand* cand = r.get_cand(w.c_str(), 255);
        ASSERT_NE(cand, nullptr) << w;
        const Large* ids = nullptr;
        const int n = cand->get(&ids);
        EXPECT_EQ((size_t)n, docs_with(w).size()) << w;
        for (size_t i = 0; i < corpus.words.size(); ++i)
            repeated += std::count(corpus.words[i].begin(), corpus.words[i].end(), w) > 1;
    }
    EXPECT_GT(repeated, 0);
}

TEST_F(FulltextRecallIndexTest, SkipWordsYieldNoDocumentsInDirectRecall) {
    build(40, 151, 50, 40);
    int skip_words = 0;
    for (const auto& [w, ids] : inverted) {
        TeraResult probe(w.c_str(), 255, 10, 0, nullptr);
        ft->singleIndex.exact(&probe, TeraEval::DONT_RESOLVE);
        TeraCand* c = probe.get_best_cand();
        if (c == nullptr || c->single_entry() < 0 || ft->dfMap[c->single_entry()] != 0)
            continue;
        ++skip_words;
        TeraResult r(w.c_str(), 255, 1000, 0, nullptr);
        ASSERT_EQ(ft->recall_single(&r, DastOptions::DETECT0, &ro), 0);
        EXPECT_EQ(r.get_cand(w.c_str(), 255), nullptr) << w;
    }
    EXPECT_GT(skip_words, 0);
}

TEST_F(FulltextRecallIndexTest, WithoutStoredTextsQueriesShowIdentifiers) {
    build(20, 161, 0, 600, 0);
    const std::string w = sample_words(1, 10, 2).at(0);
    TeraResult s(w.c_str(), 200, 1000, 55, nullptr);
    ASSERT_EQ(ft->scan_single(&s, DastOptions::DETECT, &ro), 0);
    ASSERT_NE(s.get_query(), nullptr);
    ZodAttach at;
    EXPECT_STREQ(s.get_query()->display("d1.txt", &at), "d1.txt");
    TeraResult r(w.c_str(), 1, 1000, 255, nullptr);
    ASSERT_EQ(ft->recall(&r, DastOptions::APPROX, &ro), 0);
    EXPECT_STREQ(r.get_query()->display("d1.txt", &at), "d1.txt");
    EXPECT_EQ(records_of(qualities_of(&r)).count(*docs_with(w).begin()), 1u);
}

TEST_F(FulltextRecallIndexTest, AliasRangeIteratorsCapTheirDocuments) {
    build(20, 171);
    const std::string w = sample_words(1, 10, 4).at(0);
    TeraResult probe(w.c_str(), 255, 10, 0, nullptr);
    ft->singleIndex.exact(&probe, TeraEval::DONT_RESOLVE);
    ASSERT_NE(probe.get_best_cand(), nullptr);
    const VInt entry = probe.get_best_cand()->single_entry();
    ASSERT_GE(entry, 0);
    FtIterator::Heap lists;
    ZodAttach at;
    ASSERT_EQ(ft->anti_alias(255, 180, 0, 1, (Large)entry, &lists, &at), 0);
    FtIterator** its = nullptr;
    const Large n = lists.get_array(&its);
    ASSERT_GT(n, 0u);
    for (Large i = 0; i < n; ++i) {
        EXPECT_EQ(its[i]->phraseFlag, FtIterator::ALIAS_RANGE);
        EXPECT_EQ(its[i]->get_hit_val(), 180u);
        EXPECT_EQ(its[i]->queryFlag, 1u);
        EXPECT_STREQ(its[i]->candRep, w.c_str());
    }
    // With the word itself matched, the range caps its documents at 180.
    FtQueryWords q;
    TeraResult r(("=" + w).c_str(), 1, 1000, 255, nullptr);
    ft->recall_words(&r, DastOptions::APPROX, &ro, &lists, &q, &at)->unref();
    ft->evaluate(&lists, &r, q.num_words, q.base, q.weight_base, q.base_weight, q.skip_flag, q.idf_map, 5.0, &ro);
    const RecordQualities got = qualities_of(&r);
    EXPECT_EQ(records_of(got), docs_with(w));
    for (const auto& [id, v] : got)
        EXPECT_LE(v, 180);
}

TEST_F(FulltextRecallIndexTest, ExtremeScoringSettingsStayInRange) {
    build(20, 181);
    ro.sequenceBonus = 2000000000;
    ro.maxProximity = 1;
    ro.positionFactor = 1000000;
    ro.firstWordFactor = -1000000;
    const auto& d = corpus.words[0];
    std::string query;
    for (int i = 0; i < 12; ++i)
        query += (i % 3 == 0 ? "+" : "") + d[(size_t)i] + " ";
    query += "\"" + d[3] + " " + d[4] + "\" -" + d[15];
    for (const auto& [id, v] : ranked(query.c_str(), 0)) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
    }
    const FtBonus huge{2147483647, 2147483647};
    EXPECT_GT(huge.single_malus(), 4e9);
    EXPECT_GT(huge.single_bonus(), 5e9);
}

TEST_F(FulltextRecallIndexTest, DirectEntries) {
    build(30, 91);
    // One candidate per matched word with every document holding it once.
    const std::string w = sample_words(1, 10, 1).at(0);
    TeraResult r(w.c_str(), 255, 1000, 0, nullptr);
    ASSERT_EQ(ft->recall_single(&r, DastOptions::DETECT0, &ro), 0);
    RecordQualities got = qualities_of(&r);
    EXPECT_EQ(records_of(got), docs_with(w));
    ASSERT_NE(r.get_best_cand(), nullptr);
    EXPECT_STREQ(r.get_best_cand()->get_string(), w.c_str());

    TeraResult s(("zzzz " + w).c_str(), 200, 1000, 55, nullptr);
    ASSERT_EQ(ft->scan_single(&s, DastOptions::DETECT, &ro), 0);
    const std::set<Large> scanned = records_of(qualities_of(&s));
    for (Large id : docs_with(w))
        EXPECT_TRUE(scanned.count(id)) << w;
    ASSERT_NE(s.get_query(), nullptr);

    TeraResult e(corpus.names[4].c_str(), 255, 10, 0, nullptr);
    ASSERT_EQ(ft->recall_id_string(&e), 0);
    EXPECT_EQ(records_of(qualities_of(&e)), std::set<Large>({5}));
    ASSERT_NE(e.get_query(), nullptr);
    ZodAttach show_at;
    const char* shown = e.get_query()->display(corpus.names[4].c_str(), &show_at);
    ASSERT_NE(shown, nullptr);
    // The stored text, cut by the teaser without matches to mark.
    EXPECT_EQ(std::string(shown).substr(0, 3), corpus.words[4][0].substr(0, 3));

    TeraResult src("<SOURCE>", 255, 10, 0, nullptr);
    ASSERT_EQ(ft->recall_id_string(&src), 0);
    EXPECT_EQ(src.num_cands(), 0);
    EXPECT_NE(src.get_query(), nullptr);
}

TEST_F(FulltextRecallIndexTest, EightThreadsAnswerAsOne) {
    build(60, 101);
    const std::vector<std::string> words = sample_words(24, 20, 5);
    ASSERT_GE(words.size(), 12u);
    std::vector<std::string> queries;
    for (size_t i = 0; i + 2 < words.size(); i += 2)
        queries.push_back("+=" + words[i] + " " + words[i + 1] + " \"" + corpus.words[i][1] + " " +
                          corpus.words[i][2] + "\" -" + words[i + 2] + " " + words[i].substr(0, 4) + "*");
    std::vector<RecordQualities> want;
    for (const std::string& qs : queries)
        want.push_back(ranked(qs.c_str()));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < queries.size(); ++i) {
                    TeraResult r(queries[i].c_str(), 1, 100000, 255, nullptr);
                    ft->recall(&r, DastOptions::APPROX, &ro);
                    if (qualities_of(&r) != want[i])
                        ++mismatches[(size_t)t];
                }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[(size_t)t], 0) << "thread " << t;
}

}  // namespace
