// The edit-distance dictionary at its limits: an unknown score model, the
// largest filter block (one section of 64 slots) and the first one refused,
// the named timers of segment recall, and an image offered in place from a
// buffer at an odd address.
#include "kernel/tera/tera_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

using namespace tera_edit_test;

namespace {

std::unique_ptr<TeraEdit> build(const Lines& lines, int filter, int options) {
    auto edit = std::make_unique<TeraEdit>();
    VectorReader reader(lines);
    EXPECT_GT(edit->make(&reader, TeraMap::get_ident_map(), filter, 0, options, 0, ZodReporter::null(), nullptr),
              0);
    return edit;
}

std::string image_of(const TeraEdit& edit) { return zod_test::wrap_image(edit); }

// The record ids a recall answers, with their qualities.
std::set<std::pair<Large, int>> answer(const TeraEdit& edit, const char* q, TeraEval::Mode mode, int min_value,
                                       int options = 0) {
    TeraResult result(q, min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    EXPECT_EQ(edit.recall(&result, mode, TeraEval::QUERY, 0, 0, options | TeraEval::NO_ALIAS, 100,
                          ZodReporter::null()),
              0)
        << q;
    std::set<std::pair<Large, int>> out;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const Large* ids = nullptr;
            int n = c->get(&ids);
            for (int i = 0; i < n; ++i) out.insert({ids[i], g->candValue});
        }
    return out;
}

int num_cands(const TeraResult& res) {
    int n = 0;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) ++n;
    return n;
}

// ---------------------------------------------------------------- score model

// Whatever path the query takes (one position, plain, segment, filtered),
// an unknown model is refused with -1 and no candidate.
TEST(EditLimits, UnknownModelIsRefusedOnEveryPath) {
    const Lines lines = generated_words(300, 6, 5);
    for (int filter : {0, 3}) {
        auto edit = build(lines, filter, 0);
        for (const char* q : {"a", "abc", "ab\xFE" "cd"}) {
            for (int options : {0, (int)TeraEdit::USE_SEGMENT}) {
                for (TeraEval::Mode mode : {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::FRONT}) {
                    TeraResult result(q, 0, 100, 255, nullptr);
                    testing::internal::CaptureStdout();
                    EXPECT_EQ(edit->recall(&result, mode, TeraEval::UNKNOWN, 0, 0, options, 100,
                                           ZodReporter::null()),
                              -1)
                        << "filter " << filter << " '" << q << "' options " << options;
                    testing::internal::GetCapturedStdout();
                    EXPECT_EQ(num_cands(result), 0);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- filter block

// Blocks of 64 slots (one aligned section each) are built, saved and read
// back with every entry; a larger block would cross a length class and is
// refused.
TEST(EditLimits, FilterOfSixIsBuiltAndSevenRefused) {
    const Lines lines = generated_words(1500, 8, 17);
    auto filtered = build(lines, 6, 0);
    ASSERT_NE(filtered->filterEdit, nullptr);
    EXPECT_EQ(filtered->filterLog, 6);
    expect_entries(*filtered, lines);
    std::string image = image_of(*filtered);
    TeraEdit back;
    ZodFile file;
    ASSERT_EQ(file.init_read(image.data(), (VInt)image.size()), 0);
    file.get_int();  // the version magic
    ASSERT_EQ(back.read(&file), (VInt)filtered->numEntry);
    expect_entries(back, lines);
    EXPECT_EQ(back.filterLog, 6);
    TeraEdit refused;
    VectorReader reader(lines);
    testing::internal::CaptureStdout();
    EXPECT_EQ(refused.make(&reader, TeraMap::get_ident_map(), 7, 0, 0, 0, ZodReporter::null(), nullptr), -1);
    testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------- timers

// With their switches on, the segment recall runs its two named timers once
// per query.
TEST(EditLimits, SegmentRecallRunsItsNamedTimers) {
    const Lines lines = generated_words(500, 7, 9);
    auto edit = build(lines, 0, 0);
    ZodTimer* section = ZodTimer::get("TERAEDIT_SECTION");
    ZodTimer* eval = ZodTimer::get("TERAEDIT_EVAL");
    ASSERT_NE(section, nullptr);
    ASSERT_NE(eval, nullptr);
    ZodTracer::set("TIMER_TERAEDIT_SECTION", 1);
    ZodTracer::set("TIMER_TERAEDIT_EVAL", 1);
    const int sections_before = section->iterations();
    const int evals_before = eval->iterations();
    TeraResult result("ab\xFE" "cdab", 200, 100, 255, nullptr);
    EXPECT_EQ(edit->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, TeraEdit::USE_SEGMENT, 100,
                           ZodReporter::null()),
              0);
    EXPECT_EQ(section->iterations(), sections_before + 1);
    EXPECT_EQ(eval->iterations(), evals_before + 1);
    EXPECT_FALSE(section->is_running());
    EXPECT_FALSE(eval->is_running());
    ZodTracer::set("TIMER_TERAEDIT_SECTION", 0);
    ZodTracer::set("TIMER_TERAEDIT_EVAL", 0);
}

// ---------------------------------------------------------------- odd buffer

// A dictionary image in a buffer one byte past an aligned address is refused
// by the file (its int arrays would lie at odd addresses); at an aligned
// address the same bytes read in place and answer as the built dictionary.
TEST(EditLimits, ImageAtOddAddressIsRefused) {
    const Lines lines = generated_words(800, 7, 23);
    for (int filter : {0, 3}) {
        auto edit = build(lines, filter, 0);
        std::string image = image_of(*edit);
        std::vector<uint64_t> store(image.size() / 8 + 2);
        char* odd = reinterpret_cast<char*>(store.data()) + 1;
        memcpy(odd, image.data(), image.size());
        ZodFile refused;
        testing::internal::CaptureStdout();
        EXPECT_EQ(refused.init_read(odd, (VInt)image.size()), -1);
        testing::internal::GetCapturedStdout();
        char* even = reinterpret_cast<char*>(store.data());
        memcpy(even, image.data(), image.size());
        ZodFile file;
        ASSERT_EQ(file.init_read(even, (VInt)image.size()), 0);
        file.get_int();  // the version magic
        TeraEdit back;
        ASSERT_EQ(back.read(&file), (VInt)edit->numEntry) << "filter " << filter;
        ASSERT_TRUE(back.fileMapped);
        if (filter) {
            ASSERT_NE(back.filterEdit, nullptr);
        }
        for (const char* q : {"abcd", "dcba", "abab"})
            for (int min_value : {150, 220})
                EXPECT_EQ(answer(back, q, TeraEval::LEVENSHTEIN, min_value),
                          answer(*edit, q, TeraEval::LEVENSHTEIN, min_value))
                    << q;
        back.clean();
    }
}

}  // namespace
