// Slot texts against the dictionary's own entry texts: every slot shows as
// `get_entry` shows it, in filtered, aligned and compact dictionaries, with
// texts of several bytes a character, reserved and padding slots, and
// slots past the end.
#include "kernel/tera/tera_slot_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/test/tera_edit_support.h"

using namespace tera_edit_test;

namespace {

TEST(SlotTexts, EverySlotShowsAsItsEntry) {
    Lines lines = generated_words(600, 9, 5);
    for (const char* w : {"m\xc3\xbcller", "\xc3\x86r\xc3\xb8", "na\xc3\xafve", "x"})
        lines.emplace_back(w, Large(lines.size() + 1));
    for (const auto& [filter, options] : {std::pair{3, 0}, std::pair{1, 0}, std::pair{0, 0},
                                          std::pair{0, int(TeraEdit::COMPACT)}}) {
        VectorReader reader(lines);
        TeraEdit edit;
        ASSERT_GT(edit.make(&reader, nullptr, filter, 0, options, 0, ZodReporter::null(), nullptr), 0);
        const TeraSlotTexts* texts = edit.slot_texts();
        ASSERT_NE(texts, nullptr);
        EXPECT_EQ(texts, edit.slot_texts());
        int shown = 0;
        for (Large slot = 0; slot < edit.numEntry + 3; ++slot) {
            ZodAttach at;
            const char* want = edit.get_entry(slot, &at);
            size_t len = 0;
            const char* got = texts->text(slot, &len);
            ASSERT_EQ(want == nullptr, got == nullptr) << "slot " << slot << " filter " << filter;
            if (want == nullptr) continue;
            EXPECT_EQ(std::string(want), std::string(got, len)) << "slot " << slot;
            EXPECT_EQ(got[len], 0);
            ++shown;
        }
        EXPECT_GE(shown, 300) << "filter " << filter;
    }
}

TEST(SlotTexts, NoTableNoTexts) {
    TeraSlotTexts none(nullptr, TeraMap(), 10);
    size_t len = 7;
    for (Large slot = 0; slot < 12; ++slot) EXPECT_EQ(none.text(slot, &len), nullptr);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(none.heap_bytes(), 0u);
    TeraEdit empty;
    EXPECT_EQ(empty.slot_texts(), nullptr);
}

}  // namespace
