// The automaton word index as a whole: entries, hit lists and accessors, the
// "AUTOC" file read back copied and mapped, and the refusal of truncated or
// corrupt files.
#include "kernel/tera/tera_auto.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

using namespace tera_auto_test;

namespace {

std::unique_ptr<TeraAuto> build(const std::vector<std::string>& words, int options,
                                const TeraTransform* phonetic = nullptr) {
    auto a = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), phonetic);
    VecReader r(words);
    int n = a->make(&r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr);
    EXPECT_GE(n, 1);
    return a;
}

std::vector<Large> ids_of(const TeraAuto& a, const std::string& w) {
    int n = -1;
    const Large* ids = nullptr;
    int p = a.get_infos(w.c_str(), &n, &ids);
    if (p <= 0) return {};
    return std::vector<Large>(ids, ids + n);
}

// The image of an index as bytes.
std::vector<char> image(const TeraAuto& a) {
    VInt size = a.size();
    std::vector<char> buf((size_t)size);
    EXPECT_EQ(a.collect(buf.data(), size), size);
    return buf;
}

std::string write_file(const std::vector<char>& bytes, const char* tag) {
    std::string name = temp_base(tag);
    FILE* f = fopen(name.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return name;
}

std::set<std::string> lev_recall(const TeraAuto& a, const std::string& q, int k) {
    TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
    EXPECT_EQ(a.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, k, -1,
                       ZodReporter::null(), 100),
              0);
    std::set<std::string> out;
    ZodAttach at;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const char* e = a.get_entry((unsigned)c->single_entry(), &at);
            out.insert(e ? e : "<null>");
        }
    return out;
}

}  // namespace

TEST(TeraAutoIndex, EntriesInByteOrderWithHitLists) {
    std::vector<std::string> words = {"pear", "apple", "fig", "apple", "banana"};
    auto a = build(words, TeraAuto::REVERSE);
    EXPECT_EQ(a->get_num_paths(), 5);  // the empty entry and four words
    EXPECT_EQ(entries(*a), (std::vector<std::string>{"apple", "banana", "fig", "pear"}));
    EXPECT_EQ(ids_of(*a, "apple"), (std::vector<Large>{2, 4}));  // both ids, in line order
    EXPECT_EQ(ids_of(*a, "pear"), (std::vector<Large>{1}));
    EXPECT_EQ(a->get_internal_id("fig"), 3u);
    EXPECT_EQ(a->get_internal_id("grape"), 0u);
    ZodAttach at;
    EXPECT_STREQ(a->get_string(5, &at), "banana");
    EXPECT_EQ(a->get_string(77, &at), nullptr);
    EXPECT_TRUE(a->can_sort());
    EXPECT_EQ(a->get_sort_key(3), 3u);  // "fig" has path index 3
    EXPECT_EQ(a->get_sort_key(0), 0u);
    EXPECT_EQ(a->get_sort_key(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_GT(a->get_capacity(), 0);
    EXPECT_LE(a->get_capacity(), 100);
}

TEST(TeraAutoIndex, InfosOfANonEntryLeaveTheCountAlone) {
    auto a = build({"alpha", "beta"}, 0);
    int n = 42;
    const Large* ids = nullptr;
    EXPECT_EQ(a->get_infos("gamma", &n, &ids), 0);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(a->get_infos("", &n, &ids), 0);
    EXPECT_FALSE(a->can_sort());  // no reverse table without REVERSE
}

TEST(TeraAutoIndex, ResolveNeedsAResultAndHitLists) {
    auto a = build({"alpha", "beta"}, 0);
    EXPECT_EQ(a->resolve(static_cast<TeraResult*>(nullptr)), -1);
    TeraAuto empty(nullptr, nullptr);
    TeraResult res("x", 0, 10, 255, nullptr);
    res.add(200, (Large)1);
    EXPECT_EQ(empty.resolve(&res), 0);
    EXPECT_EQ(res.num_cands(), 1);
    EXPECT_FALSE(res.stateFlags & TeraResult::IS_RESOLVED);
}

TEST(TeraAutoIndex, RecallResolvesToRecordIds) {
    auto a = build({"house", "mouse", "horse", "louse"}, 0);  // ids 1..4
    TeraResult res("hous", 0, 100, 255, nullptr);
    ASSERT_EQ(a->recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 1, -1, ZodReporter::null(), 100), 0);
    EXPECT_TRUE(res.stateFlags & TeraResult::IS_RESOLVED);
    std::set<Large> ids = record_ids(res);
    EXPECT_EQ(ids, (std::set<Large>{1}));  // only "house" is one edit away
}

TEST(TeraAutoFile, PhoneticIndexWithoutDataRoundTrips) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    TeraAuto a(TeraMap::get_ident_map(), &prefix);
    EXPECT_EQ(a.autoFeatures, TeraAuto::HAS_PHONETICS);
    std::vector<char> img = image(a);
    TeraAuto b(nullptr, nullptr);
    EXPECT_EQ(b.read_with_magic(img.data(), img.size()), 0);
    EXPECT_EQ(b.autoFeatures, TeraAuto::HAS_PHONETICS);
    EXPECT_NE(b.get_phonetic(), nullptr);
    EXPECT_FALSE(b.has_data());
    EXPECT_EQ(b.forwardAutoData, nullptr);
}

// One suite over the two ways of loading.
class TeraAutoLoad : public ::testing::TestWithParam<int> {};

TEST_P(TeraAutoLoad, SavedIndexAnswersAsBuilt) {
    std::vector<std::string> words = generated(400, 4, 7, 11);
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    auto a = build(words, TeraAuto::REVERSE | TeraAuto::BIDIRECT, &prefix);
    const int features = TeraAuto::HAS_DATA | TeraAuto::HAS_BACK | TeraAuto::HAS_PHONETICS | TeraAuto::HAS_PHONE_BACK;
    EXPECT_EQ(a->autoFeatures, features);
    std::string name = write_file(image(*a), "load");
    TeraAuto b(nullptr, nullptr);
    ASSERT_EQ(b.load(name.c_str(), GetParam()), a->get_num_paths());
    EXPECT_EQ(b.autoFeatures, features);
    EXPECT_EQ(b.isMapped != 0, GetParam() == ZodWrap::FROM_MAP);
    EXPECT_EQ(entries(b), entries(*a));
    for (const std::string& w : words) EXPECT_EQ(ids_of(b, w), ids_of(*a, w));
    ASSERT_NE(b.reverseToForward, nullptr);
    for (VInt i = 0; i <= a->get_num_paths(); ++i) EXPECT_EQ(b.reverseToForward[i], a->reverseToForward[i]);
    for (const char* q : {"abca", "dd", "bacd"})
        for (int k = 0; k <= 2; ++k) EXPECT_EQ(lev_recall(b, q, k), lev_recall(*a, q, k)) << q << " " << k;
    // A mapped array is a view into the mapping: cleaning leaves it alone.
    b.clean();
    EXPECT_EQ(b.reverseToForward, nullptr);
    remove(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(CopiedAndMapped, TeraAutoLoad, ::testing::Values((int)ZodWrap::FROM_FILE, (int)ZodWrap::FROM_MAP));

TEST(TeraAutoFile, ReverseArrayHasOneSlotPerPathAndOne) {
    auto a = build({"abc", "abd", "xbc"}, TeraAuto::BIDIRECT);
    const VInt n = a->get_num_paths();
    ASSERT_EQ(n, 4);
    EXPECT_EQ(a->backAutoData->get_num_paths(), n);
    EXPECT_EQ(a->reverseToForward[0], -1);
    EXPECT_EQ(a->reverseToForward[n], -1);
    ZodAttach at;
    for (VInt i = 1; i < n; ++i) {
        std::string back = a->backAutoData->get_entry((int)i, &at);
        std::string fwd(back.rbegin(), back.rend());
        EXPECT_EQ(a->reverseToForward[i], (int32_t)a->get_internal_id(fwd.c_str()));
    }
}

TEST(TeraAutoFile, FactoryMakesTheIndex) {
    auto a = build({"one", "two", "three"}, 0);
    std::vector<char> img = image(*a);
    ZodFile f;
    f.init_read(img.data(), (VInt)img.size());
    const char* type = nullptr;
    std::unique_ptr<ZodWrap> w(ZodWrap::factory(&f, &type));
    ASSERT_NE(w, nullptr);
    TeraAuto* b = dynamic_cast<TeraAuto*>(w.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(entries(*b), entries(*a));
}

// A file cut short anywhere, or with a count made huge, is refused: the
// factory answers null (no half-read object) and `read` -1.
TEST(TeraAutoFile, TruncatedFileIsRefused) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    auto a = build(generated(60, 3, 5, 3), TeraAuto::BIDIRECT | TeraAuto::REVERSE, &prefix);
    std::vector<char> img = image(*a);
    for (size_t cut = 4; cut < img.size(); cut += (cut < 200 ? 1 : 7)) {
        ZodFile f;
        f.init_read(img.data(), (VInt)cut);
        const char* type = nullptr;
        std::unique_ptr<ZodWrap> w;
        testing::internal::CaptureStdout();
        w.reset(ZodWrap::factory(&f, &type));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(w, nullptr) << "cut at " << cut;
        TeraAuto b(nullptr, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_LT(b.read_with_magic(img.data(), cut), 0) << "cut at " << cut;
        testing::internal::GetCapturedStdout();
    }
}

// Bytes changed at random: the read fails, or the index it gives answers a
// recall with its own entries and lists one entry per path.
TEST(TeraAutoFile, CorruptBytesGiveAnErrorOrAConsistentIndex) {
    auto a = build(generated(80, 3, 6, 5), TeraAuto::BIDIRECT);
    std::vector<char> img = image(*a);
    std::mt19937 rng(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<char> bad = img;
        int flips = 1 + (int)(rng() % 4);
        for (int i = 0; i < flips; ++i) bad[8 + rng() % (bad.size() - 8)] = (char)rng();
        TeraAuto b(nullptr, nullptr);
        testing::internal::CaptureStdout();
        VInt rc = b.read_with_magic(bad.data(), bad.size());
        testing::internal::GetCapturedStdout();
        if (rc < 0) {
            ++refused;
            continue;
        }
        EXPECT_EQ(rc, b.get_num_paths());
        // Every path index has its text, and the text leads back to it.
        std::vector<std::string> listed = entries(b);
        for (size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(b.get_internal_id(listed[i].c_str()), (unsigned)(i + 1)) << listed[i];
        std::set<std::string> known(listed.begin(), listed.end());
        for (const std::string& hit : lev_recall(b, "abc", 2)) EXPECT_EQ(known.count(hit), 1u) << hit;
    }
    // Most damage lands in the checked automaton and hit-list data.
    EXPECT_GT(refused, 0);
}

// The seeds of the file fuzz target, written by the index's own writer when
// ZANDREL_WRITE_SEEDS names a corpus directory; each must read back whole.
TEST(TeraAutoFile, FuzzSeeds) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    VecAliasReader al;
    al.pairs = {{"abc", "cab", 4}};
    std::vector<std::unique_ptr<TeraAuto>> indexes;
    indexes.push_back(std::make_unique<TeraAuto>(TeraMap::get_ident_map(), &prefix));
    indexes.push_back(build({"ab", "abc", "b", "ba"}, 0));
    indexes.push_back(build(generated(40, 3, 5, 1), TeraAuto::BIDIRECT | TeraAuto::REVERSE, &prefix));
    indexes.push_back(build(generated(60, 3, 6, 2), TeraAuto::PATH_COMPRESS));
    auto with_alias = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
    VecReader r({"abc", "cab", "bca"});
    ASSERT_GE(with_alias->make(&r, nullptr, 0, 0, ZodReporter::null(), &al, nullptr), 1);
    indexes.push_back(std::move(with_alias));
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    for (size_t i = 0; i < indexes.size(); ++i) {
        std::vector<char> img = image(*indexes[i]);
        TeraAuto back(nullptr, nullptr);
        EXPECT_GE(back.read_with_magic(img.data(), img.size()), 0);
        if (root != nullptr && *root != 0) {
            std::string dir = std::string(root) + "/auto_file";
            mkdir(root, 0777);
            mkdir(dir.c_str(), 0777);
            FILE* f = fopen((dir + "/seed-" + std::to_string(i)).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(img.data(), 1, img.size(), f);
            fclose(f);
        }
    }
}
