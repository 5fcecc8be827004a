// The build driver: word lists into a whole index, duplicate lines, empty
// texts, aliases, in-word back automata, the phonetic pair, and the spill of
// the sorted tree to temporary files, which must give the same index as a
// build without spilling.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

using namespace tera_auto_test;

namespace {

// An index whose build spills after `keys` keys, tested every `every` lines.
class SmallSpillAuto : public TeraAuto {
public:
    SmallSpillAuto(VInt keys, VInt every) : TeraAuto(TeraMap::get_ident_map(), nullptr) {
        spillKeys = keys;
        spillCheck = every;
    }
};

std::vector<std::vector<Large>> hit_lists(const TeraAuto& a) {
    std::vector<std::vector<Large>> out;
    for (VInt i = 0; i < a.get_num_paths(); ++i) {
        const Large* ids = nullptr;
        Large n = a.infoHandle->get_array((Large)i, &ids);
        out.emplace_back(ids, ids + n);
    }
    return out;
}

// Temporary files left under the base name's directory with its prefix.
int leftover_files(const std::string& base) {
    std::string dir = base.substr(0, base.rfind('/'));
    std::string stem = base.substr(base.rfind('/') + 1);
    stem = stem.substr(0, stem.rfind('.'));
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, stem.c_str(), stem.size()) == 0) ++n;
        closedir(d);
    }
    return n;
}

// The image of an index as bytes.
std::vector<char> image(const TeraAuto& a) {
    VInt size = a.size();
    std::vector<char> buf((size_t)size);
    EXPECT_EQ(a.collect(buf.data(), size), size);
    return buf;
}

}  // namespace

// The back automaton is built on a thread of its own beside the forward
// one; where no thread can be had it follows the forward construction. Both
// give the same index byte for byte.
TEST(TeraAutoMake, BackAutomatonBesideTheForwardOneBuildsTheSameIndex) {
    std::vector<std::string> words = generated(5000, 6, 10, 47);
    VecReader r;
    for (size_t i = 0; i < words.size(); ++i) r.lines.emplace_back(words[i], (Large)i + 1);
    for (int options : {(int)TeraAuto::BIDIRECT, TeraAuto::BIDIRECT | TeraAuto::PATH_COMPRESS,
                        TeraAuto::BIDIRECT | TeraAuto::REVERSE}) {
        r.rewind();
        TeraAuto beside(TeraMap::get_ident_map(), nullptr);
        ASSERT_GE(beside.make(&r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr), 1);
        r.rewind();
        TeraAuto after(TeraMap::get_ident_map(), nullptr);
        zod_fail_next_thread_starts(1);
        ASSERT_EQ(after.make(&r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr), beside.get_num_paths());
        zod_fail_next_thread_starts(0);
        EXPECT_EQ(image(beside), image(after)) << options;
        EXPECT_TRUE((beside.autoFeatures & TeraAuto::HAS_BACK) && beside.backAutoData != nullptr) << options;
    }
}

TEST(TeraAutoMake, DuplicateLinesAndEmptyTexts) {
    VecReader r;
    r.lines = {{"beta", 7}, {"", 8}, {"alpha", 3}, {"beta", 9}};
    TeraAuto a(TeraMap::get_ident_map(), nullptr);
    ASSERT_EQ(a.make(&r, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr), 3);
    EXPECT_EQ(entries(a), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(hit_lists(a)[2], (std::vector<Large>{7, 9}));
    EXPECT_TRUE(a.autoFeatures & TeraAuto::HAS_DATA);
}

TEST(TeraAutoMake, AliasMapKeyedByPathIndex) {
    VecAliasReader al;
    al.pairs = {{"big", "large", 5}, {"small", "", 3}, {nullptr, "x", 1}};
    VecReader r({"large", "big", "tiny"});
    TeraAuto a(TeraMap::get_ident_map(), nullptr);
    testing::internal::CaptureStdout();
    ASSERT_GE(a.make(&r, nullptr, 0, 0, ZodReporter::null(), &al, nullptr), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(a.aliasMap, nullptr);
    // "small" entered as an alias string; the empty from-text is path index 0.
    EXPECT_EQ(entries(a), (std::vector<std::string>{"big", "large", "small", "tiny"}));
    TeraAliasList big = a.aliasMap->get_aliases(a.get_internal_id("large"));
    ASSERT_EQ(big.size(), 1);
    EXPECT_EQ(big.aliasList[0].ID, a.get_internal_id("big"));
    EXPECT_EQ(big.aliasList[0].penalty, 5);
    TeraAliasList empty = a.aliasMap->get_aliases(0);
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty.aliasList[0].ID, a.get_internal_id("small"));
}

TEST(TeraAutoMake, InwordBuildsReversedPrefixes) {
    VecReader r({"abc", "bd"});
    TeraAuto a(TeraMap::get_ident_map(), nullptr);
    ASSERT_EQ(a.make(&r, nullptr, 0, TeraAuto::INWORD, ZodReporter::null(), nullptr, nullptr), 3);
    ASSERT_NE(a.backAutoData, nullptr);
    std::vector<std::string> back;
    ZodAttach at;
    for (VInt i = 1; i < a.backAutoData->get_num_paths(); ++i) back.push_back(a.backAutoData->get_entry((int)i, &at));
    EXPECT_EQ(back, (std::vector<std::string>{"ba", "cba", "db"}));
    EXPECT_EQ(a.reverseToForward, nullptr);
}

TEST(TeraAutoMake, PhoneticPairMapsCodesToEntries) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    VecReader r({"mountain", "mounted", "valley"});
    TeraAuto a(TeraMap::get_ident_map(), &prefix);
    ASSERT_EQ(a.make(&r, nullptr, 0, TeraAuto::BIDIRECT, ZodReporter::null(), nullptr, nullptr), 4);
    ASSERT_NE(a.phoneAutoData, nullptr);
    EXPECT_EQ(a.phoneAutoData->get_num_paths(), 3);  // "mou", "val" and the empty entry
    EXPECT_TRUE(a.autoFeatures & TeraAuto::HAS_PHONE_BACK);
    const Large* ids = nullptr;
    Large n = a.phoneInfo->get_array(a.phoneAutoData->get_path_index("mou"), &ids);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ids[0], a.get_internal_id("mountain"));
    EXPECT_EQ(ids[1], a.get_internal_id("mounted"));
}

// The spill path at a small size: entries, path indexes and record ids equal
// those of a build that keeps everything in one tree; the files are gone.
TEST(TeraAutoMake, SpilledBuildEqualsUnspilledBuild) {
    std::vector<std::string> words = generated(3000, 5, 8, 31);
    VecReader r;
    for (size_t i = 0; i < words.size(); ++i) r.lines.emplace_back(words[(i * 7919) % words.size()], (Large)i + 1);
    for (size_t i = 0; i < 200; ++i) r.lines.emplace_back(words[(i * 31) % words.size()], 100000 + (Large)i);
    std::string base = temp_base("spill");

    TeraAuto plain(TeraMap::get_ident_map(), nullptr);
    ASSERT_GE(plain.make(&r, nullptr, 0, TeraAuto::REVERSE, ZodReporter::null(), nullptr, base.c_str()), 1);
    r.rewind();
    SmallSpillAuto spilled(400, 100);
    ASSERT_EQ(spilled.make(&r, nullptr, 0, TeraAuto::REVERSE, ZodReporter::null(), nullptr, base.c_str()),
              plain.get_num_paths());
    EXPECT_EQ(entries(spilled), entries(plain));
    // Every entry's record ids; the empty entry (no entry of the list) gets
    // the info 0 from a merged build.
    std::vector<std::vector<Large>> hs = hit_lists(spilled), hp = hit_lists(plain);
    ASSERT_EQ(hs.size(), hp.size());
    for (size_t i = 1; i < hs.size(); ++i) EXPECT_EQ(hs[i], hp[i]) << i;
    ZodAttach at;
    EXPECT_STREQ(spilled.get_string(100005, &at), plain.get_string(100005, &at));
    EXPECT_EQ(leftover_files(base), 0);
}

// A build that would need more than 128 temporary files is refused cleanly,
// leaving no file behind.
TEST(TeraAutoMake, TooManySpillsAreRefused) {
    std::vector<std::string> words = generated(400, 4, 6, 32);
    VecReader r(words);
    std::string base = temp_base("many");
    SmallSpillAuto a(1, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a.make(&r, nullptr, 0, 0, ZodReporter::null(), nullptr, base.c_str()), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a.autoFeatures & TeraAuto::HAS_DATA);
    EXPECT_EQ(leftover_files(base), 0);
    // Just below the limit it builds.
    VecReader few(std::vector<std::string>(words.begin(), words.begin() + 120));
    SmallSpillAuto b(1, 1);
    EXPECT_EQ(b.make(&few, nullptr, 0, 0, ZodReporter::null(), nullptr, base.c_str()), 121);
    EXPECT_EQ(leftover_files(base), 0);
}

TEST(TeraAutoMake, ReaderOfTheIndexRebuildsIt) {
    VecReader r;
    r.lines = {{"gamma", 4}, {"alpha", 1}, {"beta", 2}, {"alpha", 3}};
    TeraAuto a(TeraMap::get_ident_map(), nullptr);
    ASSERT_GE(a.make(&r, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr), 1);
    std::unique_ptr<TeraAutoReader> lister(a.build_reader());
    TeraAuto b(TeraMap::get_ident_map(), nullptr);
    ASSERT_EQ(b.make(lister.get(), nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr), a.get_num_paths());
    EXPECT_EQ(entries(b), entries(a));
    EXPECT_EQ(hit_lists(b), hit_lists(a));
}
