// The automaton word index at its limits: an unknown score model, an entry
// far longer than the call stack is deep, counts near INT_MAX, a record id
// near 2^32 in the reverse table, an index that holds no data, and an image
// offered in place from a buffer at an odd address.
#include "kernel/tera/tera_auto.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

using namespace tera_auto_test;

namespace {

std::unique_ptr<TeraAuto> build_lines(VecReader* r, int options) {
    auto a = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
    EXPECT_GE(a->make(r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr), 1);
    return a;
}

std::unique_ptr<TeraAuto> build_words(const std::vector<std::string>& words, int options) {
    VecReader r(words);
    return build_lines(&r, options);
}

std::vector<char> image_of(const TeraAuto& a) {
    VInt size = a.size();
    std::vector<char> buf((size_t)size);
    EXPECT_EQ(a.collect(buf.data(), size), size);
    return buf;
}

// Runs `f` on a thread with a stack of `bytes`: a walk whose depth follows
// the entry length would run out of it.
void on_small_stack(size_t bytes, const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    auto* fn = new std::function<void()>(f);
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* arg) -> void* {
                      auto* g = static_cast<std::function<void()>*>(arg);
                      (*g)();
                      delete g;
                      return nullptr;
                  },
                  fn),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// The texts of a result's candidates.
std::set<std::string> cand_texts(const TeraResult& res) {
    std::set<std::string> out;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) out.insert(TeraCand::shown(c->repString));
    return out;
}

int num_cands(const TeraResult& res) {
    int n = 0;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) ++n;
    return n;
}

// ---------------------------------------------------------------- score model

TEST(TeraAutoLimits, UnknownModelIsRefusedByEveryRecall) {
    auto a = build_words({"abc", "abd", "xbc", "b"}, TeraAuto::BIDIRECT);
    const TeraEval::Model none = TeraEval::UNKNOWN;
    ASSERT_EQ(TeraEval::get_model_func(none, 0), nullptr);
    for (TeraEval::Mode mode : {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::SUFFIX, TeraEval::COVER,
                                TeraEval::SEQ, TeraEval::FRONT, TeraEval::EXACT}) {
        for (int k : {1, 2, 3}) {
            TeraResult res("abx", 0, 100, 255, nullptr);
            testing::internal::CaptureStdout();
            EXPECT_EQ(a->recall(&res, mode, none, 0, k, -1, ZodReporter::null(), 100), -1) << mode << " " << k;
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(num_cands(res), 0);
        }
    }
    TeraScanGraph graph(0, "abc xbc", 0, 100, 255, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(a->scan(&graph, none, 0, 1, 100, nullptr, nullptr), -1);
    testing::internal::GetCapturedStdout();
    // A known model still answers.
    TeraResult res("abx", 0, 100, 255, nullptr);
    EXPECT_EQ(a->recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 1, -1, ZodReporter::null(), 100), 0);
    EXPECT_EQ(cand_texts(res), (std::set<std::string>{"abc", "abd"}));
}

// ---------------------------------------------------------------- long entry

class TeraAutoLongEntry : public ::testing::TestWithParam<int> {};

// One entry of 50,000 letters beside short ones: completion from the empty
// text, the interval listing with texts, exact lookup and the entry lister
// all run on a 256 KiB stack, where any walk one call deep per letter fails.
TEST_P(TeraAutoLongEntry, WalksDoNotDeepenTheStack) {
    std::string longest;
    for (int i = 0; i < 50000; ++i) longest += (char)('a' + (i * 7 + i / 26) % 26);
    std::vector<std::string> words = {"ab", "abc", longest, "zz"};
    std::sort(words.begin(), words.end());
    auto a = build_words(words, GetParam());
    on_small_stack(256 * 1024, [&]() {
        char* found[8] = {};
        int n = a->complete("", 8, found);
        std::set<std::string> completions;
        for (int i = 0; i < n; ++i) {
            completions.insert(found[i]);
            free(found[i]);
        }
        EXPECT_EQ(completions, std::set<std::string>(words.begin(), words.end()));

        TeraResult listing("", 0, 100, 255, nullptr);
        EXPECT_EQ(a->interval(&listing, TeraEval::DONT_RESOLVE, 1), 0);
        EXPECT_EQ(cand_texts(listing), std::set<std::string>(words.begin(), words.end()));

        TeraResult prefix(longest.substr(0, 2).c_str(), 0, 100, 255, nullptr);
        EXPECT_EQ(a->interval(&prefix, TeraEval::DONT_RESOLVE, 1), 0);
        EXPECT_EQ(cand_texts(prefix).count(longest), 1u);

        EXPECT_GT(a->get_internal_id(longest.c_str()), 0u);
        TeraResult exact(longest.c_str(), 0, 100, 255, nullptr);
        EXPECT_EQ(a->exact(&exact, TeraEval::DONT_RESOLVE | TeraEval::NO_GLOB), 0);
        EXPECT_EQ(num_cands(exact), 1);

        std::unique_ptr<TeraAutoReader> lister(a->build_reader());
        std::set<std::string> listed;
        const char* s = nullptr;
        Large info = 0;
        VInt line = 0;
        while (lister->get_line(&s, &info, &line) > 0) listed.insert(s);
        EXPECT_EQ(listed, std::set<std::string>(words.begin(), words.end()));
    });
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, TeraAutoLongEntry,
                         ::testing::Values(0, (int)TeraAuto::PATH_COMPRESS));

// ---------------------------------------------------------------- counts

TEST(TeraAutoLimits, IntervalCountNearIntMaxListsEveryEntry) {
    auto a = build_words({"ABa", "ABb", "ABc", "AC", "B"}, 0);
    for (int strings : {0, 1}) {
        for (int count : {INT_MAX, INT_MAX - 1, 3, 2}) {
            TeraResult res("AB", 0, count, 255, nullptr);
            res.set_biggest_group(count);
            EXPECT_EQ(a->interval(&res, TeraEval::DONT_RESOLVE, strings), 0);
            EXPECT_EQ(num_cands(res), std::min(count, 3)) << count << " strings " << strings;
        }
    }
}

// ---------------------------------------------------------------- reverse table

TEST(TeraAutoLimits, ReverseTableIsSizedByTheIdsPresent) {
    VecReader r;
    r.lines = {{"one", 1}, {"two", (Large)0xfffffffbu}};
    auto a = build_lines(&r, TeraAuto::REVERSE);
    ASSERT_TRUE(a->can_sort());
    ZodAttach at;
    const char* two = a->get_string(0xfffffffbu, &at);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two, "two");
    EXPECT_STREQ(a->get_string(1, &at), "one");
    EXPECT_EQ(a->get_string(2, &at), nullptr);
    EXPECT_EQ(a->get_sort_key(0xfffffffbu), a->get_internal_id("two"));
    // A handful of slots, not one per id value below the largest.
    EXPECT_LE(a->get_info_handle()->reverseInfo->numIndices, 64);
    // The reverse table survives saving.
    std::vector<char> img = image_of(*a);
    TeraAuto back(nullptr, nullptr);
    ASSERT_GE(back.read_with_magic(img.data(), img.size()), 0);
    EXPECT_STREQ(back.get_string(0xfffffffbu, &at), "two");
}

// ---------------------------------------------------------------- no data

// Every accessor of an index without data answers "nothing": a fresh index
// and one read back from a file saved before any build.
TEST(TeraAutoLimits, IndexWithoutDataAnswersNothing) {
    TeraAuto fresh(TeraMap::get_ident_map(), nullptr);
    std::vector<char> img = image_of(fresh);
    TeraAuto loaded(nullptr, nullptr);
    ASSERT_EQ(loaded.read_with_magic(img.data(), img.size()), 0);
    for (TeraAuto* a : {&fresh, &loaded}) {
        ZodAttach at;
        EXPECT_FALSE(a->has_data());
        EXPECT_EQ(a->get_num_paths(), 0);
        EXPECT_EQ(a->get_capacity(), 0);
        int n = -7;
        const Large* ids = nullptr;
        EXPECT_EQ(a->get_infos("abc", &n, &ids), 0);
        EXPECT_EQ(n, -7);
        EXPECT_EQ(a->get_string(1, &at), nullptr);
        EXPECT_EQ(a->get_entry(1, &at), nullptr);
        EXPECT_EQ(a->get_entry(0, &at), nullptr);
        EXPECT_EQ(a->get_internal_id("abc"), 0u);
        EXPECT_FALSE(a->can_sort());
        EXPECT_EQ(a->get_sort_key(0), 0u);
        EXPECT_EQ(a->get_sort_key(5), 0xFFFFFFFFu);

        std::unique_ptr<TeraAutoReader> lister(a->build_reader());
        ASSERT_NE(lister, nullptr);
        EXPECT_EQ(lister->get_estimate(), 0);
        const char* s = nullptr;
        Large info = 0, index = 0;
        VInt line = 0;
        EXPECT_EQ(lister->get_line(&s, &info, &index, &line), 0);
        EXPECT_EQ(lister->rewind(), 0);
        EXPECT_EQ(lister->get_line(&s, &info, &line), 0);

        VecReader words({"abc"});
        EXPECT_EQ(a->make_phonetic_reader(&words, nullptr), nullptr);

        char* found[2] = {};
        EXPECT_EQ(a->complete("", 2, found), 0);
        EXPECT_EQ(found[0], nullptr);
        TeraResult ex("abc", 0, 100, 255, nullptr);
        EXPECT_EQ(a->exact(&ex, 0), 0);
        TeraResult in("a", 0, 100, 255, nullptr);
        EXPECT_EQ(a->interval(&in, 0, 1), 0);
        TeraResult rc("abc", 0, 100, 255, nullptr);
        EXPECT_EQ(a->recall(&rc, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 2, 0, ZodReporter::null(), 50), 0);
        TeraResult rr("abc", 0, 100, 255, nullptr);
        EXPECT_EQ(a->recall_r(&rr, 0, 2, 0, 1, 0), 0);
        TeraResult rs("abc def", 0, 100, 255, nullptr);
        EXPECT_EQ(a->recall_s(&rs, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), 0);
        for (TeraResult* r : {&ex, &in, &rc, &rr, &rs}) EXPECT_EQ(num_cands(*r), 0);
        TeraScanGraph graph(0, "abc def", 0, 100, 255, -1);
        EXPECT_EQ(a->scan(&graph, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), 0);
        EXPECT_EQ(a->print(ZodReporter::null()), 0);
        // Saved again, it reads back as the same empty index.
        std::vector<char> again = image_of(*a);
        EXPECT_EQ(again, img);
    }
}

// ---------------------------------------------------------------- odd buffer

// An image in a buffer one byte (or four) past an aligned address is refused
// by the file: the index would hand out int arrays pointing into it at odd
// addresses. At an aligned address the same bytes read in place, the
// arrays views into the buffer, and the index answers as the built one.
TEST(TeraAutoLimits, ImageAtOddAddressIsRefused) {
    auto a = build_words(generated(120, 3, 6, 11), TeraAuto::BIDIRECT | TeraAuto::REVERSE);
    std::vector<char> img = image_of(*a);
    std::vector<uint64_t> store(img.size() / 8 + 2);
    for (size_t shift : {1, 4}) {
        char* odd = reinterpret_cast<char*>(store.data()) + shift;
        memcpy(odd, img.data(), img.size());
        ZodFile f;
        testing::internal::CaptureStdout();
        EXPECT_EQ(f.init_read(odd, (VInt)img.size()), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(f.is_mapped());
    }
    char* even = reinterpret_cast<char*>(store.data());
    memcpy(even, img.data(), img.size());
    ZodFile f;
    ASSERT_EQ(f.init_read(even, (VInt)img.size()), 0);
    f.get_int();  // the version magic
    TeraAuto b(nullptr, nullptr);
    ASSERT_GE(b.read(&f), 0);
    ASSERT_TRUE(b.has_back_auto());
    const char* rev = reinterpret_cast<const char*>(b.reverseToForward);
    EXPECT_TRUE(rev >= even && rev < even + img.size());
    EXPECT_EQ(entries(b), entries(*a));
    for (const char* q : {"abc", "cab", "aaa", "bcb"}) {
        for (int k : {1, 2, 3}) {
            TeraResult want(q, 0, 1000, 255, nullptr), got(q, 0, 1000, 255, nullptr);
            ASSERT_EQ(a->recall(&want, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, k, -1, nullptr, 100), 0);
            ASSERT_EQ(b.recall(&got, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, k, -1, nullptr, 100), 0);
            EXPECT_EQ(record_ids(got), record_ids(want)) << q << " " << k;
        }
    }
    ZodAttach at;
    EXPECT_STREQ(b.get_string(1, &at), a->get_string(1, &at));
}

}  // namespace
