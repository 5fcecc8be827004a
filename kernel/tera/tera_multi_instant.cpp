// Instant items of the multi-word index: creating, enabling and feeding the
// extension (TeraMultiExt) that holds the records added while the index is
// served.
#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

constexpr Large NO_ITEM = 0xFFFFFFFFu;

// The words of a record in plain byte order, every repeat replaced by the
// variant of the word before it, so that each word of a record is distinct.
void distinguish_repeats(const TeraMulti& multi, char** words, int num, ZodAttach* at) {
    std::sort(words, words + num, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    const char* original = nullptr;
    for (int i = 0; i < num; ++i) {
        if (original != nullptr && strcmp(words[i], original) == 0)
            words[i] = multi.alt_word(words[i - 1], at);
        else
            original = words[i];
    }
}

}  // namespace

int TeraMulti::instant_extend(ZodFileMapMem* mem, Large first_base_id) {
    if (infoHandle == nullptr || mem == nullptr || instExt != nullptr)
        return -1;
    const char sep_text[2] = {sepChar, 0};
    const int sep_token_len = mapConfig != nullptr && mapConfig->tok_len(sep_text, true) > 0 ? 1 : 0;
    const bool use_auto = autoStruct != nullptr;
    const bool bedirect = use_auto && (autoStruct->autoFeatures & TeraAuto::HAS_BACK) != 0;
    const TeraTransform* phonetics = use_auto ? autoStruct->get_phonetic()
                                              : (editStruct != nullptr ? editStruct->phoneCoding : nullptr);
    instExt = new TeraMultiExt(mem, mapConfig, first_base_id, numRecords, numWords, maxWords, maxLine,
                               has_reverse_info() == 1, fastSingle != nullptr, sep_token_len, use_auto, bedirect,
                               phonetics);
    return 0;
}

int TeraMulti::ext_create() {
    if (infoHandle == nullptr)
        return 0;
    return instExt != nullptr ? instExt->create() : -1;
}

int TeraMulti::ext_load() {
    if (infoHandle == nullptr)
        return 0;
    return instExt != nullptr ? instExt->load() : -1;
}

int TeraMulti::set_instant_enabled(bool enabled) {
    if (infoHandle == nullptr) {
        instExtEnabled = false;
        return 0;
    }
    if (enabled && instExt == nullptr) {
        ZodReporter::use_default()->ev_wprintf("Multi words structure has no instant extension.\n");
        return -1;
    }
    instExtEnabled = enabled;
    return 0;
}

int TeraMulti::set_from_limit(Large) { return 0; }

Large TeraMulti::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
    if (infoHandle == nullptr || instExt == nullptr || entry_str == nullptr)
        return NO_ITEM;
    ZodAttach at;
    char* line = at.attach(entry_str, -1);
    strtrim(line, line, 1, 0, 1, 0, sepChar);
    const uint16_t token_len = clamp_token_length(instExt->get_record_length(line, mapConfig, sepChar));

    const char* split[MAX_SPLIT_WORDS];
    const int num_split = tera_decompose(line, split, MAX_SPLIT_WORDS, sepChar, 0, 0, 0, &at);
    if (num_split <= 0)
        return NO_ITEM;
    int num_words = 0;
    char** words = append_add_sep_words(num_split, const_cast<char**>(split), &num_words, &at);
    if (words == nullptr || num_words <= 0)
        return NO_ITEM;
    instExt->set_shared_max_line(static_cast<int>(strlen(entry_str)) + 1);
    instExt->set_shared_max_words(num_words);
    distinguish_repeats(*this, words, num_words, &at);

    // Word numbers: the table's, else the extension's, else a new one.
    DynStack<int> numbers(static_cast<Large>(num_words));
    bool is_new = false;
    for (int i = 0; i < num_words; ++i) {
        Large number = stringArray.search(words[i], 0, 0);
        if (number == NO_ITEM)
            number = instExt->get_singleword_id(words[i]);
        if (number == NO_ITEM) {
            number = instExt->append_singleword(words[i]);
            if (number == NO_ITEM)
                return NO_ITEM;
            is_new = true;
        }
        numbers.push(static_cast<int>(number));
    }
    if ((optionFlags & HAS_MULTI_SCAN) && multiScan != nullptr)
        scan_multi_words(line, multiScan, &numbers, rep);

    if (!is_new) {
        // Known words only: the record may exist already and only gain the info.
        const int options = static_cast<int>(NO_TEASER) | TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE;
        std::unique_ptr<TeraResult> same(exact(entry_str, options, rep));
        if (same == nullptr)
            return NO_ITEM;
        same->high_first();
        const TeraCandGroup* best = same->get_first_group();
        for (const TeraCand* cand = best != nullptr && best->candValue == 255 ? best->candList : nullptr;
             cand != nullptr; cand = cand->nextCand) {
            const char* text = TeraCand::shown(cand->repString);
            while (*text == sepChar && *text != 0)
                ++text;
            const VInt record = cand->single_entry();
            if (strcmp(text, line) != 0 || record < 0)
                continue;
            if (instExt->update_info_handle(static_cast<Large>(record), base_id, infoHandle) < 0)
                return NO_ITEM;
            for (Large i = 0; i < numbers.get_size(); ++i)
                instExt->update_fast_single(static_cast<Large>(numbers.elemArray[i]), base_id, fastSingle);
            return base_id;
        }
    }

    const Large multiword_id = instExt->append_multiword(line, token_len, base_id, infoHandle);
    if (multiword_id == NO_ITEM)
        return NO_ITEM;
    for (Large i = 0; i < numbers.get_size(); ++i) {
        const Large number = static_cast<Large>(numbers.elemArray[i]);
        instExt->update_single_info(number, multiword_id, singleInfo);
        instExt->update_fast_single(number, base_id, fastSingle);
    }
    return base_id;
}
