// TeraCount against a plain model (a bool matrix of entries by values),
// its saved form through every kind of file, and every damaged form its
// reader must refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

// The plain model: which flags each entry has, which values have a vector.
struct Model {
    int entries, values;
    std::vector<std::vector<bool>> bit;  // [value][entry]
    std::vector<bool> made;              // value has a vector
    std::vector<bool> on;                // entry enabled
    std::vector<int> density;

    Model(int e, int v)
        : entries(e), values(v), bit(v, std::vector<bool>(e)), made(v), on(e), density(v) {}

    bool has(int value, int entry) const { return value >= 0 && value < values && made[value] && bit[value][entry]; }
    // The model's reading of a flag list entry: v set, ~v not set.
    bool exact(const std::vector<int>& flags, int e) const {
        for (int f : flags) {
            if (f >= 0 && !has(f, e)) return false;
            if (f < 0 && has(~f, e)) return false;
        }
        return true;
    }
    bool any(const std::vector<int>& flags, int e) const {
        for (int f : flags)
            if (f >= 0 ? has(f, e) : !has(~f, e)) return true;
        return false;
    }
    long number(int e, int lowest, int top) const {
        long n = 0;
        for (int b = 0; b <= top; b++)
            if (has(lowest + b, e)) n |= 1L << b;
        return n;
    }
};

std::vector<int> bits_of(const TeraCount& count, const VBit* vector) {
    std::vector<int> out;
    for (int e = 0; vector && e < 64 * count.numWords; e++)
        if ((vector[e >> 6] >> (e & 63)) & 1) out.push_back(e);
    return out;
}

template <class Pred>
std::vector<int> entries_where(const Model& m, Pred pred) {
    std::vector<int> out;
    for (int e = 0; e < m.entries; e++)
        if (pred(e)) out.push_back(e);
    return out;
}

std::vector<int> random_flags(std::mt19937& rng, int values, int max_len) {
    std::vector<int> flags(1 + rng() % max_len);
    for (int& f : flags) {
        // A few values beyond the matrix read as values without vector.
        f = (int)(rng() % (values + 2));
        if (rng() % 3 == 0) f = ~f;
    }
    return flags;
}

// Checks every query of the matrix against the model.
void expect_same(const TeraCount& count, const Model& m, std::mt19937& rng) {
    ZodAttach at;
    for (int round = 0; round < 40; round++) {
        std::vector<int> flags = random_flags(rng, m.values, 4);
        EXPECT_EQ(entries_where(m, [&](int e) { return m.exact(flags, e); }),
                  bits_of(count, count.get_exact((int)flags.size(), flags.data(), &at)));
        EXPECT_EQ(entries_where(m, [&](int e) { return m.any(flags, e); }),
                  bits_of(count, count.get_group((int)flags.size(), flags.data(), &at)));
        int lowest = (int)(rng() % m.values), top = (int)(rng() % 4), number = (int)(rng() % 18);
        auto num = [&](int e) { return m.number(e, lowest, top); };
        EXPECT_EQ(entries_where(m, [&](int e) { return num(e) == number; }),
                  bits_of(count, count.get_numeric_exact(number, lowest, top, 0, &at)));
        // A number no entry can hold differs from every entry.
        EXPECT_EQ(entries_where(m, [&](int e) { return num(e) != number; }),
                  bits_of(count, count.get_numeric_exact(number, lowest, top, 1, &at)));
        EXPECT_EQ(entries_where(m, [&](int e) { return number <= (2 << top) - 1 && num(e) >= number; }),
                  bits_of(count, count.get_numeric_geq(number, lowest, top, &at)));
        EXPECT_EQ(entries_where(m, [&](int e) { return num(e) < number; }),
                  bits_of(count, count.get_numeric_smaller(number, lowest, top, &at)));
        int entry = (int)(rng() % m.entries);
        EXPECT_EQ(m.number(entry, lowest, top), count.get_numeric_flag(entry, lowest, top));
        at.release();
    }
    for (int v = 0; v < m.values; v++) {
        int* combis = nullptr;
        int n = count.get_all_combis(v, &combis, &at);
        EXPECT_EQ(entries_where(m, [&](int e) { return m.has(v, e); }), std::vector<int>(combis, combis + n));
        EXPECT_EQ(m.made[v], count.bitArray[v] != nullptr) << v;
        EXPECT_EQ(m.density[v], count.bitDensity[v]) << v;
    }
    for (int e = 0; e < m.entries; e++) {
        std::vector<int> want;
        for (int v = 0; v < m.values; v++)
            if (m.has(v, e)) want.push_back(v + 100);
        std::vector<int> got(m.values);
        int n = count.get_flags(e, m.values, got.data(), 100);
        got.resize(n);
        EXPECT_EQ(want, got) << e;
        EXPECT_EQ((int)want.size(), count.get_flags(e, 0, nullptr, 0));
        EXPECT_EQ(m.on[e], count.enabled(e)) << e;
    }
}

// One random step on the matrix and the model.
void random_step(TeraCount& count, Model& m, std::mt19937& rng) {
    int entry = (int)(rng() % m.entries);
    switch (rng() % 6) {
        case 0:
        case 1: {
            std::vector<int> flags(rng() % 4);
            for (int& f : flags) f = (int)(rng() % m.values);
            int fresh = 0;
            std::set<int> seen;
            for (int f : flags) {
                m.made[f] = true;
                if (!m.bit[f][entry]) {
                    m.bit[f][entry] = true;
                    m.density[f]++;
                    fresh++;
                }
            }
            m.on[entry] = true;
            EXPECT_EQ(fresh, count.set_flags_horizontal(entry, (int)flags.size(), flags.data()));
            break;
        }
        case 2:
            for (int v = 0; v < m.values; v++) m.bit[v][entry] = false;
            EXPECT_EQ(0, count.clear_flags(entry));
            break;
        case 3: {
            int v = (int)(rng() % m.values);
            std::vector<VBit> words(count.numWords);
            for (VBit& w : words) w = (VBit)rng() << 32 | rng();
            words.back() |= ~(VBit)0 << 60;  // past numEntry: dropped
            for (int e = 0; e < m.entries; e++) {
                m.bit[v][e] = (words[e >> 6] >> (e & 63)) & 1;
                m.density[v] += m.bit[v][e];
            }
            m.made[v] = true;
            EXPECT_EQ(0, count.set_flags_vertical(v, words.data()));
            break;
        }
        case 4: {
            int to = (int)(rng() % m.values), from = (int)(rng() % m.values);
            if (m.made[to])
                for (int e = 0; e < m.entries; e++) m.bit[from][e] = m.bit[from][e] || m.bit[to][e];
            m.made[from] = true;
            EXPECT_EQ(0, count.map(to, from));
            break;
        }
        case 5:
            if (rng() % 2) {
                count.disable(entry);
                m.on[entry] = false;
            } else {
                count.enable(entry);
                m.on[entry] = true;
            }
            break;
    }
}

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "count_" + std::to_string(getpid()) + "_" + name;
}

// The matrix's saved form as bytes.
std::vector<char> saved_bytes(const TeraCount& count) {
    ZodFile measure;
    measure.scan();
    count.save(&measure);
    std::vector<char> bytes(measure.get_pos());
    ZodFile out;
    EXPECT_EQ(0, out.init_write(bytes.data(), bytes.size()));
    count.save(&out);
    return bytes;
}

// Reads the bytes from a caller's buffer (aligned as a mapping is).
int read_bytes(TeraCount* count, const std::vector<char>& bytes) {
    static std::vector<uint64_t> aligned;
    aligned.assign(bytes.size() / 8 + 1, 0);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    ZodFile in;
    if (in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)bytes.size()) != 0) return -2;
    return count->read(&in);
}

// A matrix of 150 entries over 10 values as the flag method builds one:
// entries numbered by their number of flags (20 with none, 50 with one, 50
// with two, none with three, 30 with four), with that histogram; `steps`
// random operations follow.
struct Filled {
    Model model{150, 10};
    TeraCount::Histo histo;
    std::unique_ptr<TeraCount> count;
    Filled(unsigned seed, int steps) {
        std::vector<int> freq = {20, 50, 50, 0, 30};
        std::vector<int> plain = freq;
        histo.groupFreq = freq.data();
        histo.maxGroups = 4;
        count = std::make_unique<TeraCount>(150, 10, &histo);
        histo.groupFreq = nullptr;
        std::mt19937 rng(seed);
        int entry = 0;
        for (int g = 0; g <= 4; g++)
            for (int i = 0; i < plain[g]; i++, entry++) {
                std::vector<int> values(10);
                for (int v = 0; v < 10; v++) values[v] = v;
                std::shuffle(values.begin(), values.end(), rng);
                values.resize(g);
                for (int v : values) {
                    model.bit[v][entry] = true;
                    model.made[v] = true;
                    model.density[v]++;
                }
                model.on[entry] = true;
                count->set_flags_horizontal(entry, g, values.data());
            }
        for (int i = 0; i < steps; i++) random_step(*count, model, rng);
    }
};

// ------------------------------------------------------------ model tests

TEST(TeraCountModel, RandomOperationsAnswerLikeThePlainMatrix) {
    for (int entries : {1, 63, 64, 70, 200}) {
        std::mt19937 rng(entries);
        TeraCount count(entries, 9);
        Model m(entries, 9);
        for (int step = 0; step < 400; step++) {
            random_step(count, m, rng);
            if (step % 50 == 49) expect_same(count, m, rng);
        }
        EXPECT_EQ(0, count.enable_all());
        std::fill(m.on.begin(), m.on.end(), true);
        expect_same(count, m, rng);
    }
}

TEST(TeraCountModel, VectorsNeverCarryEntriesPastTheLast) {
    TeraCount count(70, 3);
    EXPECT_EQ(2, count.numWords);
    std::vector<VBit> all(2, ~(VBit)0);
    ASSERT_EQ(0, count.set_flags_vertical(0, all.data()));
    EXPECT_EQ(70, count.bitDensity[0]);
    ZodAttach at;
    for (std::vector<int> flags : std::vector<std::vector<int>>{{0}, {~1}, {~1, ~2}, {0, ~1}}) {
        VBit* v = count.get_exact((int)flags.size(), flags.data(), &at);
        EXPECT_EQ(0u, v[1] >> 6);
        EXPECT_EQ(70, std::popcount(v[0]) + std::popcount(v[1]));
    }
    int set_without = 1, not_set_without = ~1;
    EXPECT_EQ(std::vector<int>(), bits_of(count, count.get_exact(1, &set_without, &at)));
    EXPECT_EQ(70u, bits_of(count, count.get_exact(1, &not_set_without, &at)).size());
    EXPECT_EQ(nullptr, count.get_exact(0, &set_without, &at));
    EXPECT_EQ(nullptr, count.get_group(0, &set_without, &at));
    // One set-flag answers with the value's own vector.
    int zero = 0;
    EXPECT_EQ(count.bitArray[0], count.get_group(1, &zero, &at));
    EXPECT_EQ(0, count.get_first_entry(count.get_numeric_geq(1, 0, 0, &at)));
    EXPECT_EQ(-1, count.get_first_entry(count.get_exact(1, &set_without, &at)));
    EXPECT_EQ(-1, count.get_first_entry(nullptr));
}

TEST(TeraCountModel, NumbersStoredOverSeveralValues) {
    // Values 4..6 hold a number of three bits; entries 0..7 hold 0..7 except
    // that value 5 never gets a vector, so only 0, 1, 4 and 5 occur.
    TeraCount count(8, 7);
    for (int e = 0; e < 8; e++) {
        std::vector<int> flags;
        if (e & 1) flags.push_back(4);
        if (e & 4) flags.push_back(6);
        count.set_flags_horizontal(e, (int)flags.size(), flags.data());
    }
    ASSERT_EQ(nullptr, count.bitArray[5]);
    ZodAttach at;
    struct Case {
        const char* query;
        int number;
        std::vector<int> entries;
    };
    const std::vector<Case> cases = {
        {"exact", 5, {5, 7}},            // values 4 and 6 set
        {"exact", 8, {}},                // above the largest number 7
        {"differs", 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"differs", 5, {0, 1, 2, 3, 4, 6}},
        {"geq", 6, {}},                  // 6 needs value 5
        {"geq", 5, {5, 7}},
        {"geq", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"smaller", 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"smaller", 2, {0, 1, 2, 3}},    // values 5 and 6 clear
        {"smaller", 0, {}},
    };
    for (const Case& c : cases) {
        VBit* v = std::string(c.query) == "exact"     ? count.get_numeric_exact(c.number, 4, 2, 0, &at)
                  : std::string(c.query) == "differs" ? count.get_numeric_exact(c.number, 4, 2, 1, &at)
                  : std::string(c.query) == "geq"     ? count.get_numeric_geq(c.number, 4, 2, &at)
                                                      : count.get_numeric_smaller(c.number, 4, 2, &at);
        EXPECT_EQ(c.entries, bits_of(count, v)) << c.query << " " << c.number;
    }
    EXPECT_EQ(5, count.get_numeric_flag(7, 4, 2));
    EXPECT_EQ(0, count.get_numeric_flag(-1, 4, 2));
    EXPECT_EQ(0, count.get_numeric_flag(7, 4, -1));
}

TEST(TeraCountModel, FoldPacksThirtyOneFlagsPerWord) {
    const int values = 70;
    TeraCount count(3, values);
    std::vector<int> odd;
    for (int v = 1; v < values; v += 2) odd.push_back(v);
    count.set_flags_horizontal(1, (int)odd.size(), odd.data());
    ZodBulk bulk(0);
    for (int n : {0, 1, 30, 31, 32, 62, 63, 70}) {
        std::vector<int> flags(n);
        for (int i = 0; i < n; i++) flags[i] = i % 5 == 0 ? ~i : i;  // not-set reads as its flag
        ZodBulk::List* list = count.fold(1, n, flags.data(), nullptr, &bulk);
        int words = (n + 30) / 31;
        ASSERT_EQ(words, list ? (int)list->num : 0) << n;
        for (int w = 0; w < words; w++) {
            Large want = w + 1 < words ? 0x80000000U : 0;
            for (int i = 31 * w; i < std::min(n, 31 * w + 31); i++)
                if (i % 2) want |= (Large)1 << (i % 31);
            EXPECT_EQ(want, list->array[w]) << n << " word " << w;
        }
    }
}

TEST(TeraCountModel, ReevalCountsLabelChangesAmongMatches) {
    TeraCount count(4, 6);
    int flags01[] = {0, 1, 2};
    count.set_flags_horizontal(2, 3, flags01);
    count.check_array(4);
    struct Case {
        std::vector<int> flags, labels;
        int changes;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2}, {1, 1, 2}, 2},
        {{0, 1, 2}, {1, 2, 1}, 3},
        {{0, 3, 1}, {1, 2, 1}, 1},     // value 3 has no vector: no match
        {{~4, ~3, 0}, {5, 6, 5}, 1},   // ~4 matches (vector lacks the bit), ~3 never
        {{~0, 1}, {1, 2}, 1},
        {{}, {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.changes, count.reeval(2, (int)c.flags.size(), c.flags.data(), c.labels.data()));
    EXPECT_EQ(0, count.reeval(-1, 3, flags01, flags01));
}

TEST(TeraCountModel, NumGroupsFollowsTheHistogramAcrossEmptyGroups) {
    // Groups 1 and 3 are empty: equal running sums must not stop the search.
    for (std::vector<int> freq : std::vector<std::vector<int>>{
             {2, 0, 0, 0, 3}, {0, 4, 0, 5}, {3, 0, 2, 0, 1}, {1}, {0, 0, 0, 0, 0, 7}}) {
        TeraCount::Histo histo;
        histo.groupFreq = freq.data();
        histo.maxGroups = (int)freq.size() - 1;
        std::vector<int> plain = freq;
        TeraCount count(20, 2, &histo);
        EXPECT_EQ(1, histo.didSum);
        int entry = 0;
        for (int g = 0; g < (int)plain.size(); g++)
            for (int i = 0; i < plain[g]; i++, entry++) EXPECT_EQ(g, count.num_groups(entry)) << "entry " << entry;
        EXPECT_EQ(0, count.num_groups(-1));
    }
    TeraCount none(5, 2);
    EXPECT_EQ(0, none.num_groups(3));
}

TEST(TeraCountModel, EnabledAtEveryBitOfItsWord) {
    TeraCount count(130, 1);
    for (int e = 0; e < 130; e += 3) count.enable(e);
    for (int e = 0; e < 130; e++) EXPECT_EQ(e % 3 == 0, count.enabled(e)) << e;
    count.disable(63);
    EXPECT_FALSE(count.enabled(63));
    EXPECT_FALSE(count.enabled(-1));
    EXPECT_FALSE(count.enabled(130));
    count.enable(-5);
    count.enable(130);
    EXPECT_EQ(0, count.enable_all());
    EXPECT_EQ(~(VBit)0, count.bitFilter[2]);  // the tail too
}

TEST(TeraCountModel, OutOfRangeEntriesAndValuesAreRefused) {
    TeraCount count(10, 3);
    int flags[] = {0, 7, -2, 2};
    EXPECT_EQ(0, count.set_flags_horizontal(-1, 4, flags));
    EXPECT_EQ(0, count.set_flags_horizontal(10, 4, flags));
    EXPECT_EQ(2, count.set_flags_horizontal(4, 4, flags));  // 7 and -2 skipped
    EXPECT_EQ(4, count.maxBits);
    EXPECT_EQ(2, count.totalBits);
    EXPECT_EQ(-1, count.check_array(3));
    EXPECT_EQ(-1, count.check_array(-1));
    VBit word = 1;
    EXPECT_EQ(-1, count.set_flags_vertical(-1, &word));
    EXPECT_EQ(-1, count.set_flags_vertical(3, &word));
    EXPECT_EQ(-1, count.map(0, 3));
    EXPECT_EQ(0, count.get_flags(-1, 3, nullptr, 0));
    EXPECT_EQ(0, count.get_flags(10, 3, nullptr, 0));
    TeraCount negative(-4, -2);
    EXPECT_EQ(0, negative.numEntry);
    EXPECT_EQ(0, negative.numValues);
    EXPECT_EQ(0.0, negative.get_density());
}

TEST(TeraCountModel, DensityAndPrint) {
    TeraCount count(64, 2);
    int flags[] = {0, 1};
    for (int e = 0; e < 32; e++) count.set_flags_horizontal(e, 2, flags);
    EXPECT_DOUBLE_EQ(0.5, count.get_density());
    // Clearing leaves the densities.
    count.clear_flags(0);
    EXPECT_DOUBLE_EQ(0.5, count.get_density());
    EXPECT_EQ(0, count.print(ZodReporter::null()));
    count.clean();
    EXPECT_EQ(0, count.numEntry);
    EXPECT_EQ(64, count.totalBits);
}

// ------------------------------------------------------------ scoring

// Entry -> quality of every candidate in the result.
std::map<int, int> listed(const TeraResult& result) {
    std::map<int, int> out;
    for (const TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c; c = c->nextCand) {
            if (c->entryNumber < 0 || c->infoArray == nullptr) {
                out[(int)c->single_entry()] = g->candValue;
                continue;
            }
            for (int i = 0; i < c->entryNumber; i++) out[(int)c->infoArray[i]] = g->candValue;
        }
    return out;
}

TEST(TeraCountMatch, ScoresLikeAPlainCountOfHitGroups) {
    Filled f(5, 0);
    TeraCount& count = *f.count;
    ZodAttach at;
    // Three groups of disjoint flags: an entry's count never passes its own
    // number of flags.
    std::vector<std::vector<int>> groups = {{0, 1}, {2, 3, 4}, {5}, {6, 7}};
    std::vector<VBit*> vectors;
    for (auto& g : groups) vectors.push_back(count.get_group((int)g.size(), g.data(), &at));
    std::vector<int> hits(150);
    for (int e = 0; e < 150; e++)
        for (auto& g : groups) hits[e] += f.model.any(g, e);
    for (int model : {(int)TeraEval::QUERY, (int)TeraEval::MAXIMUM}) {
        for (int min_value : {0, 100, 200}) {
            TeraResult result("q", min_value, 100000, -1, nullptr);
            ASSERT_EQ(150, count.match(&result, (int)vectors.size(), vectors.data(), model));
            TeraEval::Eval* eval = TeraEval::get_model_func((TeraEval::Model)model, 0);
            std::map<int, int> got = listed(result);
            std::set<int> want, found;
            for (int e = 0; e < 150; e++)
                if (hits[e] > 0 && eval((int)groups.size(), hits[e], count.num_groups(e)) >= min_value)
                    want.insert(e);
            for (auto& [e, q] : got) {
                found.insert(e);
                if (model == TeraEval::QUERY) {
                    EXPECT_EQ(eval((int)groups.size(), hits[e], 0), q) << e;
                }
            }
            EXPECT_EQ(want, found) << model << " " << min_value;
        }
    }
    TeraResult result("q", 0, 100, -1, nullptr);
    EXPECT_EQ(150, count.match(&result, 0, nullptr, TeraEval::QUERY));
    EXPECT_EQ(0, result.num_cands());
    EXPECT_EQ(-1, count.match(&result, 1, vectors.data(), 99));
    EXPECT_EQ(-1, count.match(nullptr, 1, vectors.data(), TeraEval::QUERY));
    EXPECT_EQ(-1, count.match(&result, 2, nullptr, TeraEval::QUERY));
}

TEST(TeraCountMatch, WorksWithoutHistogram) {
    TeraCount count(100, 2);
    int flags[] = {0};
    for (int e = 0; e < 100; e += 7) count.set_flags_horizontal(e, 1, flags);
    VBit* vectors[] = {count.bitArray[0], count.bitArray[0]};
    TeraResult result("q", 0, 1000, -1, nullptr);
    ASSERT_EQ(100, count.match(&result, 2, vectors, TeraEval::MAXIMUM));
    EXPECT_EQ(15u, listed(result).size());
}

// ------------------------------------------------------------ saved form

TEST(TeraCountFile, SavedMatrixAnswersAsBeforeFromEverySource) {
    Filled f(9, 300);
    std::string path = temp_path("round.bin");
    {
        ZodFile out;
        ASSERT_EQ(0, out.build(path.c_str(), nullptr));
        EXPECT_EQ(150, f.count->save(&out));
        out.close();
    }
    std::vector<char> bytes = saved_bytes(*f.count);
    for (int source = 0; source < 3; source++) {
        TeraCount back(0, 0);
        ZodFile in;
        int rc;
        if (source == 0) {
            ASSERT_EQ(0, in.prep(path.c_str(), nullptr));
            rc = back.read(&in);
        } else if (source == 1) {
            ASSERT_EQ(0, in.map(path.c_str()));
            rc = back.read(&in);
        } else {
            rc = read_bytes(&back, bytes);
        }
        ASSERT_EQ(0, rc) << source;
        EXPECT_EQ(source != 0, back.fileMapped != 0);
        EXPECT_EQ(f.count->numValues, back.numValues);
        EXPECT_EQ(4, back.maxGroups);
        EXPECT_EQ(f.count->maxBits, back.maxBits);
        EXPECT_EQ(std::vector<int>(f.count->fillOffset, f.count->fillOffset + 5),
                  std::vector<int>(back.fillOffset, back.fillOffset + 5));
        std::mt19937 rng(3);
        expect_same(back, f.model, rng);
        if (source != 0) {
            // Mapped memory is read-only: every setter refuses.
            int flags[] = {0};
            EXPECT_EQ(0, back.set_flags_horizontal(3, 1, flags));
            EXPECT_EQ(-1, back.check_array(0));
            EXPECT_EQ(-1, back.enable_all());
            back.disable(3);
            EXPECT_EQ(f.model.on[3], back.enabled(3));
        }
        EXPECT_EQ(bytes, saved_bytes(back));
    }
    std::remove(path.c_str());
}

TEST(TeraCountFile, EmptyAndValueOnlyMatricesRoundTrip) {
    for (auto [entries, values] : std::vector<std::pair<int, int>>{{0, 0}, {0, 5}, {5, 0}, {64, 1}}) {
        TeraCount count(entries, values);
        if (values > 0) count.check_array(values - 1);
        std::vector<char> bytes = saved_bytes(count);
        TeraCount back(3, 3);
        ASSERT_EQ(0, read_bytes(&back, bytes)) << entries << " " << values;
        EXPECT_EQ(entries, back.numEntry);
        EXPECT_EQ(values, back.numValues);
        EXPECT_EQ(bytes, saved_bytes(back));
    }
}

// Offsets of the saved form of Filled: the magic, then six ints.
constexpr size_t kValuesAt = 4, kGroupsAt = 8, kEntriesAt = 12, kWordsAt = 16, kPresenceAt = 24,
                 kFirstIndexAt = 28;

void put_int(std::vector<char>& bytes, size_t at, int value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(TeraCountFile, DamagedFormsAreRefused) {
    Filled f(11, 300);
    const std::vector<char> good = saved_bytes(*f.count);
    int first_index;
    std::memcpy(&first_index, good.data() + kFirstIndexAt, 4);
    ASSERT_GE(first_index, 0);
    // The fill offsets are the last 20 bytes (5 ints).
    const size_t offsets_at = good.size() - 20;
    struct Case {
        const char* what;
        std::vector<char> bytes;
    };
    auto with = [&](size_t at, int value) {
        std::vector<char> b = good;
        put_int(b, at, value);
        return b;
    };
    const int words = (150 + 63) / 64;
    const size_t second_index_at = kFirstIndexAt + 4 + 8 * words;
    std::vector<Case> cases = {
        {"wrong magic", with(0, 0x12345678)},
        {"negative values", with(kValuesAt, -1)},
        {"negative groups", with(kGroupsAt, -3)},
        {"negative entries", with(kEntriesAt, -150)},
        {"word count not of the entries", with(kWordsAt, words + 1)},
        {"entries past the words", with(kEntriesAt, 64 * words + 1)},
        {"unknown presence bit", with(kPresenceAt, 32 | 15 | 64)},
        {"offsets without marker", with(kPresenceAt, 15)},
        {"values without densities", with(kPresenceAt, 32 | 1 | 4 | 8)},
        {"entries without filter", with(kPresenceAt, 32 | 1 | 2 | 8)},
        {"groups without offsets", with(kPresenceAt, 32 | 1 | 2 | 4)},
        {"values past the end", with(kValuesAt, 1 << 28)},
        {"groups past the end", with(kGroupsAt, 1 << 28)},
        {"entries past the end", with(kWordsAt, 1 << 24)},
        {"value index past the values", with(kFirstIndexAt, 10)},
        {"value index below -1", with(kFirstIndexAt, -2)},
        {"value index repeated", with(second_index_at, first_index)},
        {"bits past the last entry", with(kFirstIndexAt + 4 + 8 * (words - 1), 1 << 30)},
        {"offsets falling", with(offsets_at + 8, 0)},
        {"offsets negative", with(offsets_at, -1)},
        {"empty", {}},
    };
    cases[13].bytes = with(kEntriesAt, 1 << 30);
    put_int(cases[13].bytes, kWordsAt, 1 << 24);
    for (size_t cut = 1; cut < good.size(); cut += 1 + cut / 16)
        cases.push_back({"truncated", std::vector<char>(good.begin(), good.begin() + cut)});
    for (const Case& c : cases) {
        TeraCount count(0, 0);
        EXPECT_EQ(-1, read_bytes(&count, c.bytes.empty() ? std::vector<char>(1) : c.bytes))
            << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(0, count.numEntry) << c.what;
        EXPECT_EQ(nullptr, count.bitArray) << c.what;
    }
    // A refusal after the magic code leaves the matrix empty.
    TeraCount filled(5, 5);
    EXPECT_EQ(-1, read_bytes(&filled, cases[11].bytes));
    EXPECT_EQ(0, filled.numValues);
    EXPECT_EQ(nullptr, filled.bitArray);
    // And through a stream: the same refusals, nothing left behind.
    std::string path = temp_path("bad.bin");
    for (const Case& c : cases) {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!c.bytes.empty()) std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);
        ZodFile in;
        ASSERT_EQ(0, in.prep(path.c_str(), nullptr));
        TeraCount count(0, 0);
        EXPECT_EQ(-1, count.read(&in)) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(nullptr, count.bitArray) << c.what;
    }
    std::remove(path.c_str());
    TeraCount count(5, 5);
    EXPECT_EQ(0, read_bytes(&count, good));
}

// Seeds of fuzz/count, written by this library: run with
// ZANDREL_WRITE_SEEDS=<corpus directory>.
TEST(TeraCountFuzzSeeds, Write) {
    const char* dir = getenv("ZANDREL_WRITE_SEEDS");
    if (!dir) GTEST_SKIP() << "set ZANDREL_WRITE_SEEDS to write the seeds";
    Filled filled(21, 100);
    TeraCount empty(0, 0), values_only(0, 4), plain(70, 6), sparse(1000, 40);
    values_only.check_array(2);
    std::mt19937 rng(8);
    for (int e = 0; e < 70; e++) {
        int flags[] = {(int)(rng() % 6), (int)(rng() % 6)};
        plain.set_flags_horizontal(e, 1 + e % 2, flags);
    }
    for (int e = 0; e < 1000; e += 97) {
        int flags[] = {e % 40, 39};
        sparse.set_flags_horizontal(e, 2, flags);
    }
    const std::pair<const char*, const TeraCount*> seeds[] = {
        {"filled.bin", filled.count.get()}, {"empty.bin", &empty},    {"values_only.bin", &values_only},
        {"plain.bin", &plain},              {"sparse.bin", &sparse},
    };
    for (auto [name, count] : seeds) {
        std::vector<char> bytes = saved_bytes(*count);
        std::string path = std::string(dir) + "/" + name;
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    }
}

}  // namespace
