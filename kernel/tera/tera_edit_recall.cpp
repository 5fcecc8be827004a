// TeraEdit: the recall driver. A query is turned into tokens, the entry
// lengths that can still reach the threshold are fixed from the score model,
// and only the sections (or, in a filtered dictionary, the filter-marked
// blocks) of those lengths are run through the mode's kernel into bit-sliced
// counters; exact and wildcard queries take their own paths.
#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/tera/tera_edit_segment.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_edit_reeval.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_slot_texts.h"
#include "kernel/tera/tera_slot_tokens.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_table_strings.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Most positions a control step of a segment query holds.
constexpr int MAX_SEGMENT = 2;

// A time-analysis section named "function:line", as the evaluation steps are.
class SiteSection {
public:
    SiteSection(const char* function, int line) { time_analysis_print(0, 1, "%s:%d", function, line); }
    ~SiteSection() { time_analysis_close(0, 1); }
    SiteSection(const SiteSection&) = delete;
    SiteSection& operator=(const SiteSection&) = delete;
};

template <class T>
T* zeroed(ZodAttach* at, long count) {
    return static_cast<T*>(at->calloc(sizeof(T) * (size_t)std::max(count, 1L)));
}

// Strings base .. base + count - 1 of `table` (stopping at its end) into
// `out`, each block of the table fetched once: string by string, a compressed
// block would be decoded and a plain one walked from its start for every
// string. A block the table cannot give whole is read string by string.
void table_strings(const TeraIndex* table, Large base, Large count, const char** out, ZodAttach* at) {
    const Large bs = (Large)table->blockSize;
    ZodAttach scratch;  // the block's pointers; the texts live in `at`
    const char** buf = zeroed<const char*>(&scratch, (long)bs);
    Large have = table->numEntry;  // first entry of the block in buf; none yet
    for (Large k = 0; k < count && base + k < table->numEntry; ++k) {
        const Large i = base + k;
        const Large first = i - i % bs;
        if (first != have) {
            if (table->get_block(first, buf, bs, at) == 0xFFFFFFFFu)
                for (Large j = 0; j < bs && first + j < table->numEntry; ++j)
                    buf[j] = table->get_line(first + j, at);
            have = first;
        }
        out[k] = buf[i - first];
    }
}

bool has_glob_token(const Token* s) {
    for (; *s; ++s)
        if (*s > TeraToken::MAX_TOKEN - 1) return true;
    return false;
}

// Whether the query position at q (a token, '?' or a set) admits the entry
// position at e (a token or a set).
bool position_match(const Token* q, const Token* e) {
    if (*q == TeraToken::WILDCARD) return true;
    const Token* q_end = TeraToken::next_pos(q);
    const Token* e_end = TeraToken::next_pos(e);
    if (!q_end || !e_end) return false;
    for (const Token* a = q; a < q_end; ++a) {
        if (*a == TeraToken::ALT_START || *a == TeraToken::ALT_STOP) continue;
        for (const Token* b = e; b < e_end; ++b)
            if (*a == *b) return true;
    }
    return false;
}

// Glob match of a token query ('?', '*' and sets) against an entry.
bool glob_match(const Token* q, const Token* e) {
    const Token* star_q = nullptr;
    const Token* star_e = nullptr;
    while (*e) {
        if (*q == TeraToken::WILDSEQUENCE) {
            star_q = ++q;
            star_e = e;
        } else if (*q && position_match(q, e)) {
            q = TeraToken::next_pos(q);
            e = TeraToken::next_pos(e);
            if (!q || !e) return false;
        } else if (star_q) {
            q = star_q;
            e = star_e = TeraToken::next_pos(star_e);
            if (!e) return false;
        } else {
            return false;
        }
    }
    while (*q == TeraToken::WILDSEQUENCE) ++q;
    return *q == 0;
}

// The slots of one length within one section.
struct SectionPart {
    int section;
    int length;
    VBit mask;  // the section's slots of that length
};

// The (section, length) parts of sections first..last-1 for the lengths
// len_min..len_max, in slot order (so lengths never fall).
std::vector<SectionPart> section_parts(const int* length_sum, int first, int last, int len_min,
                                       int len_max) {
    std::vector<SectionPart> parts;
    for (int len = std::max(len_min, 1); len <= len_max; ++len) {
        const int a = length_sum[len - 1], b = length_sum[len];
        for (int s = std::max(first, a / 64); s < last && 64 * s < b; ++s) {
            const int lo = std::max(a, 64 * s) - 64 * s;
            const int hi = std::min(b, 64 * s + 64) - 64 * s;
            if (hi <= lo) continue;
            const VBit mask = (hi - lo == 64 ? ~(VBit)0 : (((VBit)1 << (hi - lo)) - 1)) << lo;
            parts.push_back(SectionPart{s, len, mask});
        }
    }
    return parts;
}

// The texts of many entries, written one after another into blocks of the
// caller's memory: one allocation a block, not one a text.
class TextBlocks {
public:
    explicit TextBlocks(ZodAttach* at) : at_(at) {}
    ZodAttach* memory() const { return at_; }
    // Room for `n` bytes, at the next free byte.
    char* room(size_t n) {
        if (n > left_) {
            // Blocks grow: a short result takes little.
            left_ = std::max(n, block_);
            block_ = std::min(2 * block_, kMaxBlock);
            next_ = static_cast<char*>(at_->alloc(left_));
        }
        return next_;
    }
    // The first `n` bytes of the room are taken.
    void take(size_t n) {
        next_ += n;
        left_ -= n;
    }

private:
    static constexpr size_t kMaxBlock = 8192;
    ZodAttach* at_;
    size_t block_ = 128;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// Shows candidates of single slots: each gets its slot's text as get_entry
// gives it (from the slots' texts where they are at hand) and, with
// `infos`, its record ids in the same pass while its line is at hand. As
// the show of get_cands into `result` it keeps a memory per task, which the
// result takes over, also when the recall fails (texts point into it).
class SlotShow final : public TeraCandShow {
public:
    // With `hook`, the candidates of the first start go on to it, shown;
    // the recall keeps none below `min_value`.
    SlotShow(const TeraEdit* edit, const ZodIdMap* infos, TeraResult* result = nullptr,
             TeraMadeHook* hook = nullptr, int min_value = 0)
        : edit_(edit), cached_(edit->slot_texts()), infos_(infos), lookup_(TeraResult::map_lookup(infos)),
          result_(result), hook_(hook), minValue_(min_value) {}
    ~SlotShow() { hand_over(); }
    SlotShow(const SlotShow&) = delete;
    SlotShow& operator=(const SlotShow&) = delete;

    // Shows c into `texts`: the quality of its group when it is frequent
    // once resolved, else 0.
    int show_one(TeraCand* c, int quality, TextBlocks* texts) const {
        c->repString = entry((Large)c->single_entry(), texts);
        if (!infos_) return 0;
        c->resolve(lookup_, texts->memory(), edit_->stringHandle);
        return c->is_frequent() ? quality : 0;
    }

    void start(size_t tasks, size_t cands) override {
        starts_.emplace_back(tasks);
        hooked_ = hook_ != nullptr && starts_.size() == 1 && hook_->start(result_, tasks, cands, minValue_);
    }
    void show(size_t t, TeraCand* c, int q) override {
        Task& task = starts_.back()[t];
        if (show_one(c, q, &task.texts) > 0) task.frequent = true;
        if (hooked_) hook_->made(t, c, q);
    }
    void shown(size_t t) override {
        if (hooked_) hook_->done(t);
    }

    // Once get_cands has shown every candidate of `result` (which has been
    // cut since): the texts go to the result and, with infos, the result
    // stands resolved, as `show_entries` would leave it; whether it does.
    // `frequent_before`: the result's best frequent quality before the
    // candidates came, whose adds saw some of them resolved already.
    bool finish(int frequent_before) {
        hand_over();
        if (!infos_) return false;
        if (frequent_) {
            // Rare: a frequent candidate counts only if it is still there.
            int best = 0;
            for (const TeraCandGroup* g = result_->candGroups; g; g = g->nextGroup)
                for (const TeraCand* c = g->candList; c; c = c->nextCand)
                    if (c->is_frequent()) {
                        best = std::max(best, (int)g->candValue);
                        break;
                    }
            result_->bestFrequent = std::max(frequent_before, best);
        }
        result_->set_resolved();
        if (result_->stateFlags & TeraResult::USE_COLLECTION) result_->compress();
        return true;
    }

private:
    // A task's memory, on lines of its own: each show writes its place.
    struct alignas(64) Task {
        ZodMerge memory;
        TextBlocks texts{&memory};
        bool frequent = false;
    };

    void hand_over() {
        if (result_ == nullptr) return;
        for (std::vector<Task>& tasks : starts_)
            for (Task& task : tasks) {
                result_->merge(&task.memory);
                frequent_ |= task.frequent;
            }
        starts_.clear();
    }
    const char* entry(Large slot, TextBlocks* texts) const {
        if (cached_ != nullptr) {
            size_t len = 0;
            const char* text = cached_->text(slot, &len);
            if (text == nullptr) return nullptr;
            char* out = texts->room(len + 1);
            std::memcpy(out, text, len + 1);
            texts->take(len + 1);
            return out;
        }
        if (slot >= edit_->numEntry || !edit_->stringHandle) return nullptr;
        const char* tokens = edit_->stringHandle->get_line(slot, texts->memory());
        if (!tokens || !*tokens) return nullptr;
        char* out = texts->room(4 * strlen(tokens) + 1);
        texts->take(edit_->mapConfig.put_reverse(reinterpret_cast<const Token*>(tokens), out) + 1);
        return out;
    }

    const TeraEdit* edit_;
    const TeraSlotTexts* cached_;
    const ZodIdMap* infos_;
    GetInfoArray lookup_;
    TeraResult* result_;
    TeraMadeHook* hook_;
    const int minValue_;
    bool hooked_ = false;  // the current start's candidates go to hook_
    // Per start, its tasks; made in place, never moved (texts point into
    // their memory).
    std::vector<std::vector<Task>> starts_;
    bool frequent_ = false;  // a shown candidate was frequent
};

}  // namespace

// ---------------------------------------------------------------- driver

int TeraEdit::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                     ZodReporter* rep) const {
    return recall(result, mode, model, 0, 0, 0, 50, rep);
}

int TeraEdit::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
                     int len_max, int options, int orig_weight, ZodReporter* rep) const {
    ZodTimeSection ts("EDIT_RECALL");
    if (!result) return NO_QUERY;
    // An unknown model has no score function, whatever path the query takes.
    if (!TeraEval::get_model_func(model, 0)) return ZOD_ERROR("(void*)function", -1, -1);
    if (options & USE_SEGMENT) return segment(result, mode, model, len_min, len_max, options);
    if (!rep) rep = ZodReporter::use_default();

    static int anonymous =
        ZodTracer::announce("TIME_ANALYSIS_QUERY_STRINGS", &anonymous, __FILE__, __LINE__);
    const char* text = result->queryString ? result->queryString : "";
    const char* mode_name = TeraEval::get_mode_name(mode);
    time_analysis_print(0, 0, "Query '%s' in %s mode",
                        anonymous ? TeraUtf::anonymize(text, result) : text,
                        mode_name ? mode_name : "");

    Token* tokenstr = mapConfig.convert(text, (options & TeraEval::NO_GLOB) != 0, result);
    if (!tokenstr || !*tokenstr) return 0;
    const int query_len = TeraToken::alt_len(tokenstr);
    if (query_len < 0) return ZOD_ERROR("query_len = TeraToken::alt_len(tokenstr)", query_len, -1);

    if (mode == TeraEval::EXACT || mode == TeraEval::WILDCARD)
        mode = has_glob_token(tokenstr) ? TeraEval::WILDCARD : TeraEval::EXACT;
    result->add_query(new TeraStandardQuery(text, mode, model, &mapConfig, options & TeraEval::COMMON_OPT),
                      0);
    if (numEntry == 0) return 0;

    if (alignMode == 0 && (mode == TeraEval::COVER || mode == TeraEval::CLOSE ||
                           mode == TeraEval::BACK || mode == TeraEval::MID)) {
        ZodReporter::printf(rep, "Unaligned edit structure doesn't work properly with some modes\n");
        return UNALIGED_MODEL;
    }
    if (mode == TeraEval::EXACT) return exact(result, tokenstr, options);
    if (mode == TeraEval::WILDCARD) return wildcard(result, tokenstr, options);

    if (query_len == 1) {
        // One position carries no edit structure: it is looked up as a pattern.
        const Token* pattern = tokenstr;
        if (mode == TeraEval::PREFIX || mode == TeraEval::FRONT) result->cut(250);
        if (mode == TeraEval::FACTOR) {
            size_t n = strlen(reinterpret_cast<const char*>(tokenstr));
            Token* framed = static_cast<Token*>(result->alloc(n + 3));
            framed[0] = TeraToken::WILDSEQUENCE;
            memcpy(framed + 1, tokenstr, n);
            framed[n + 1] = TeraToken::WILDSEQUENCE;
            framed[n + 2] = 0;
            pattern = framed;
        }
        wildcard(result, pattern, options);
        return 0;
    }

    const bool filtered = numSections == 0 || filterLog != 0;
    int min_value = result->minValue;
    if (filtered) min_value = std::max(min_value, 128);
    TeraEval::Eval* function = TeraEval::get_model_func(model, 0);
    if (!function) return ZOD_ERROR("(void*)function", -1, -1);
    if (len_max < 1 || len_max >= maxLength) len_max = maxLength - 1;
    if (len_min < 1 || len_min >= maxLength) len_min = 1;
    if (mode == TeraEval::BIPOS || mode == TeraEval::SUBSET || mode == TeraEval::SUPERSET) {
        // These counts pass the shorter length (a neighbour count reaches one
        // past the entry's, a subset count the query's, a superset count the
        // entry's): narrow by the count each length can reach.
        auto reach = [&](int c) {
            int best = mode == TeraEval::BIPOS    ? std::min(query_len, c + 1)
                       : mode == TeraEval::SUBSET ? query_len
                                                  : c;
            return function(query_len, best, c) >= min_value;
        };
        while (len_max > 0 && !reach(len_max)) --len_max;
        while (len_min < len_max && !reach(len_min)) ++len_min;
    } else {
        TeraEval::limit_lengths(function, query_len, min_value, len_min, len_max);
    }
    const int max_add = std::max(query_len, maxLength);
    // Half mode counts a full hit twice: the counters must hold twice the
    // longest count or strong matches of long entries wrap around.
    const int bits = TeraProc::count_levels(max_add, mode == TeraEval::BISEQ);

    // Without phonetics or aliases to add first, the texts' pass resolves.
    const bool resolve_now = !(options & TeraEval::DONT_RESOLVE) && infoHandle &&
                             !(phoneEdit && phoneCoding && orig_weight < 100) &&
                             (!aliasMap || (options & TeraEval::NO_ALIAS)) && !result->is_resolved();
    const ZodIdMap* show_infos = resolve_now ? infoHandle : nullptr;
    // A date's thousands of candidates are shown as they are made; resolved
    // by the show, they are what the result keeps (no alias, phonetic or
    // later resolution changes them), and the thread's hook may take them.
    // Recalls inside this one (of phonetic codes) hand theirs to none.
    TeraMadeHook* const hook = TeraMadeHook::current();
    const TeraMadeHook::Scope inner(nullptr);
    std::unique_ptr<SlotShow> made_show;
    bool all_shown = false;
    const int frequent_before = result->bestFrequent;
    if (filtered) {
        if (stringHandle)
            made_show = std::make_unique<SlotShow>(this, show_infos, result, show_infos != nullptr ? hook : nullptr,
                                                   min_value);
        if (slim_eval(tokenstr, query_len, mode, model, min_value, options, bits, len_min, len_max,
                      max_add, result, rep, made_show.get(), &all_shown) < 0)
            return ZOD_ERROR("slim_eval(tokenstr, query_len, mode, model, min_value, options, bits, "
                             "len_min, len_max, max_add, result, rep)",
                             -1, -1);
        // The blocks were chosen for the raised threshold: weaker candidates
        // found in them would be an arbitrary part of those that exist.
        result->cut(min_value);
    } else {
        const int first = lengthSum[len_min - 1] / 64;
        const int last = (lengthSum[len_max] + 63) / 64;
        if (first >= last) return 0;
        if (full_eval(tokenstr, query_len, options, mode, model, min_value, bits, len_min, len_max,
                      max_add, first, last, result, rep) < 0)
            return ZOD_ERROR("full_eval(tokenstr, query_len, options, mode, model, min_value, bits, "
                             "len_min, len_max, max_add, first, last, result, rep)",
                             -1, -1);
    }

    const bool resolved = stringHandle && (all_shown ? made_show->finish(frequent_before)
                                                     : show_entries(result, show_infos));
    if (phoneEdit && phoneCoding && orig_weight < 100) {
        ZodTimeSection tp("ADD_PHONETICS");
        char* code = phoneCoding->code(text, result);
        if (code) strcut(code, '|');
        TeraResult phone(code ? code : "", min_value, result->numCands, result->maxDist, nullptr);
        phoneEdit->recall(&phone, mode, model, 0, 0, options & ~TeraEval::DONT_RESOLVE, orig_weight,
                          rep);
        result->add_phonetic(&phone, orig_weight, get_string_hook());
        result->add_query(
            new TeraMixQuery(result->singleQuery, phone.singleQuery, orig_weight, phoneCoding), 1);
    }
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
    if (!(options & TeraEval::DONT_RESOLVE) && !resolved) resolve(result);
    return 0;
}

// ---------------------------------------------------------------- exact and wildcard

int TeraEdit::exact(TeraResult* result, const Token* query, int options) const {
    ZodTimeSection ts("EXACT");
    if (!query || !*query) return -1;
    if (!sortedEntries || !stringHandle) return wildcard(result, query, options);
    const char* text = result->queryString;
    if (!text || !*text) return -1;

    ZodAttach lat;
    // Slot strings against the query; a slot without string is smaller.
    auto compare = [&](Large slot) {
        const char* s = stringHandle->get_line(slot, &lat);
        if (!s || !*s) return -1;
        return mapConfig.compare(reinterpret_cast<const Token*>(s), text, true);
    };
    Large lo = 0, hi = numEntry;
    while (lo < hi) {
        Large mid = lo + (hi - lo) / 2;
        if (compare(sortedEntries[mid]) < 0) lo = mid + 1;
        else hi = mid;
    }
    if (lo < numEntry && compare(sortedEntries[lo]) == 0 && result->accept(255)) {
        auto take = [&](Large pos) {
            Large slot = sortedEntries[pos];
            result->add(255, TeraCand::for_entry(slot, get_entry(slot, result)));
        };
        take(lo);
        for (Large pos = lo; pos-- > 0 && compare(sortedEntries[pos]) == 0 && result->accept(255);)
            take(pos);
        for (Large pos = lo + 1; pos < numEntry && compare(sortedEntries[pos]) == 0 && result->accept(255);
             ++pos)
            take(pos);
        if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
    }
    if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraEdit::wildcard(TeraResult* result, const Token* query, int options) const {
    ZodTimeSection ts("WILDCARD");
    if (!query || !*query) return -1;
    ZodAttach lat;
    if (numSections > 0 && filterLog == 0) {
        const int query_len = TeraToken::alt_len(query);
        if (query_len < 0) return ZOD_ERROR("query_len = TeraToken::alt_len(query)", query_len, -1);
        const int stars = strcount(reinterpret_cast<const char*>(query), TeraToken::WILDSEQUENCE);
        const int fixed = query_len - stars;
        if (fixed <= 0) return 0;
        int firstsect = numSections, lastsect = numSections;
        if (fixed < maxLength) {
            firstsect = lengthSum[fixed - 1] / 64;
            // Rounded up: in the compact layout a length class may end inside a section.
            if (!stars) lastsect = std::min(numSections, (lengthSum[fixed] + 63) / 64);
        }
        if (lastsect <= firstsect) return 0;
        const int firststart = sectionStart[firstsect];
        const int length = sectionStart[lastsect] - firststart;
        if (length < 1) return 0;

        TeraModuleCache cache(length);
        VBit* position = zeroed<VBit>(&cache, length + 1);
        for (int s = firstsect; s < lastsect; ++s) position[sectionStart[s] - firststart] = ~(VBit)0;
        position[length] = ~(VBit)0;
        int nmod = 0, offset = 0;
        VBit** module = cache.wildcard(bitModule, position, query, firststart, &nmod, &offset);
        if (!module)
            return ZOD_ERROR("module = cache.wildcard(bitModule, position, query, firststart, &nmod, &offset)",
                             -1, -1);
        VBit* help = zeroed<VBit>(&lat, maxLength);
        // A query of '?' only would also match the empty padding slots.
        const bool may_hit_padding = strchr(reinterpret_cast<const char*>(query), TeraToken::WILDCARD) != nullptr;
        auto take = [&](Large slot) {
            if (!result->accept(255)) return;
            const char* entry = get_entry(slot, result);
            if (may_hit_padding && stringHandle && !entry) return;
            const Large* ids = nullptr;
            if (may_hit_padding && !stringHandle && infoHandle && infoHandle->get_array(slot, &ids) == 0) return;
            result->add(255, TeraCand::for_entry(slot, entry));
        };
        int len_of_slot = fixed;  // length of the slot in hand (compact layout)
        for (int s = firstsect; s < lastsect; ++s) {
            const int words = sectionStart[s + 1] - sectionStart[s];
            VBit hits = (nmod >= 1 && words - offset > 0)
                            ? edit_wildcard(sectionStart[s] - firststart, words - offset, nmod, module,
                                            help + maxLength)
                            : 0;
            for (int b = 0; b < 64; ++b) {
                const Large slot = (Large)s * 64 + (Large)b;
                if (slot >= numEntry) break;
                while (len_of_slot < maxLength - 1 && slot >= (Large)lengthSum[len_of_slot]) ++len_of_slot;
                if (slot < (Large)lengthSum[len_of_slot - 1] || slot >= (Large)lengthSum[len_of_slot])
                    continue;  // shorter than the pattern, or beyond the last length
                if (!stars && len_of_slot != fixed) continue;
                if (len_of_slot == words) {
                    if (hits & ((VBit)1 << b)) take(slot);
                } else if (stringHandle) {
                    // The kernel anchors a pattern's end at the section's end,
                    // which a shorter slot of a compact section does not reach.
                    const char* s_tok = stringHandle->get_line(slot, &lat);
                    if (s_tok && *s_tok && glob_match(query, reinterpret_cast<const Token*>(s_tok))) take(slot);
                }
            }
        }
    } else {
        if (!filterEdit) return ZOD_ERROR("filterEdit", -1, -1);
        if (!stringHandle) return ZOD_ERROR("stringHandle", -1, -1);
        int len_min = 0, len_max = 0;
        VBit* marks = filterEdit->wildcard(query, &lat, &len_min, &len_max);
        if (!marks) return 0;
        if (reeval_marks(marks, len_min, len_max, result) < 0)
            return ZOD_ERROR("reeval_marks(marks, len_min, len_max, result)", -1, -1);
    }
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
    if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraEdit::reeval_marks(const VBit* marks, int len_min, int len_max, TeraResult* result) const {
    if (!marks || !filterEdit || !stringHandle || !result || !result->singleQuery) return -1;
    const int block = 1 << filterLog;
    const int first = filterEdit->first_section(len_min);
    ZodAttach lat;
    const char** strings = zeroed<const char*>(&lat, block);
    for (int len = len_max; len >= len_min; --len) {
        const int fs = filterEdit->first_section(len);
        const int ns = filterEdit->num_sections(len);
        const Large end = (Large)lengthSum[len];
        for (int j = 0; j < ns; ++j) {
            const VBit word = marks[fs + j - first];
            const Large sect_first = (Large)lengthSum[len - 1] + (Large)(64 * block * j);
            for (int b = 0; b < 64; ++b) {
                if (!(word & ((VBit)1 << b))) continue;
                const Large base = sect_first + (Large)(b * block);
                if (base >= end) break;
                const Large count = std::min((Large)block, numEntry - base);
                table_strings(stringHandle, base, count, strings, &lat);
                for (Large k = 0; k < count; ++k) {
                    const Large slot = base + k;
                    const char* s = strings[k];
                    if (!s || !*s) continue;
                    const char* text = mapConfig.convert_reverse(reinterpret_cast<const Token*>(s), result);
                    const int quality = result->singleQuery->compare(text);
                    if (result->accept(quality)) result->add(quality, TeraCand::for_entry(slot, text));
                }
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------- segments

int TeraEdit::segment(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int len_min,
                      int len_max, int options) const {
    if (!result) return NO_QUERY;
    const char* text = result->queryString ? result->queryString : "";
    result->add_query(new TeraStandardQuery(text, mode, model, &mapConfig, options & TeraEval::COMMON_OPT),
                      0);
    Token* tokenstr = mapConfig.convert(text, (options & TeraEval::NO_GLOB) != 0, result);
    if (!tokenstr || strlen(reinterpret_cast<const char*>(tokenstr)) < 2) return 0;
    TeraEval::Eval* model_func = TeraEval::get_model_func(model, 0);
    if (!model_func) return ZOD_ERROR("(void*)model_func", -1, -1);
    if (numSections == 0) return 0;

    const int num_feat = count_segments(tokenstr);
    if (num_feat < 0) return ZOD_ERROR("query_len = count_segments(tokenstr)", num_feat, -1);
    const int min_value = result->minValue;
    if (len_max < 1 || len_max >= maxLength) len_max = maxLength - 1;
    if (len_min < 1 || len_min >= maxLength || maxLength < 2) len_min = 1;

    auto reaches = [&](int len) {
        return model_func(num_feat, std::min(len, num_feat), len) >= min_value;
    };
    int run_first = len_min;
    while (run_first <= len_max && !reaches(run_first)) ++run_first;
    int run_last = run_first;
    while (run_last + 1 <= len_max && reaches(run_last + 1)) ++run_last;

    if (run_first <= len_max) {
        const int first = lengthSum[run_first - 1] / 64;
        const int last = std::min(numSections, (lengthSum[run_last] + 63) / 64);
        if (first < last) {
            const size_t string_len = strlen(reinterpret_cast<const char*>(tokenstr));
            TeraModuleCache cache(sectionStart[last] - sectionStart[first]);
            int* control = zeroed<int>(&cache, (long)string_len + 2);
            VBit** module = cache.segments(bitModule, tokenstr, sectionStart[first], control, MAX_SEGMENT);
            if (!module)
                return ZOD_ERROR("module = cache.segments(bitModule, tokenstr, sectionStart[first], control, "
                                 "MAX_SEGMENT)",
                                 -1, -1);
            bool no_star = mode == TeraEval::LEVENSHTEIN;
            for (const int* c = control; *c; ++c)
                if (*c == -1) no_star = false;
            const int* steps = control;
            const bool leading_star = *steps == -1;
            while (*steps == -1) ++steps;
            EditSegmentTableau* kernel = nullptr;
            switch (mode) {
            case TeraEval::LEVENSHTEIN: kernel = leading_star ? edit_suffix_segment : edit_leven_segment; break;
            case TeraEval::PREFIX: kernel = leading_star ? edit_factor_segment : edit_prefix_segment; break;
            case TeraEval::SUFFIX: kernel = edit_suffix_segment; break;
            case TeraEval::FACTOR: kernel = edit_factor_segment; break;
            default: return 0;
            }
            if (*steps == 0) return 0;  // stars only: nothing to count

            const int max_add = std::max(num_feat, maxLength);
            const int bits = TeraProc::count_levels(max_add, 0);
            // Room for the start planes of a compact part after the kernel's.
            VBit* add_array = zeroed<VBit>(&cache, 2L * max_add + 2);
            VBit* sub_array = zeroed<VBit>(&cache, 2L * max_add + 2);
            // Aligned: one part per section. Compact: one part per length of a
            // section, evaluated at that length (a shorter slot would else be
            // compared as if padded).
            std::vector<SectionPart> parts;
            if (alignMode) {
                for (int s = first; s < last; ++s)
                    parts.push_back(SectionPart{s, sectionStart[s + 1] - sectionStart[s], ~(VBit)0});
            } else {
                parts = section_parts(lengthSum, first, last, run_first, run_last);
            }
            TeraProc proc(bits, 64 * std::max<int>(1, (int)parts.size()));
            proc.set(-1);
            int* sums = zeroed<int>(&cache, len_max + 1);
            int* map = zeroed<int>(&cache, (long)parts.size());
            // The named timers are shared by every searching thread: they run
            // only when their switch asks for them.
            static ZodTimer* section_timer = ZodTimer::get("TERAEDIT_SECTION", 0);
            static ZodTimer* eval_timer = ZodTimer::get("TERAEDIT_EVAL", 0);
            if (section_timer && section_timer->traceValue) section_timer->start();
            for (size_t i = 0; i < parts.size(); ++i) {
                const SectionPart& p = parts[i];
                const int words = p.length;
                int n = kernel(sectionStart[p.section] - sectionStart[first], words, module, steps, add_array,
                               sub_array);
                const int planes = n >= 0 ? n : -n;
                for (int w = 0; w < planes; ++w) {
                    add_array[w] &= p.mask;
                    sub_array[w] &= p.mask;
                }
                if (n >= 0) {
                    proc.add_array((int)i, n, add_array);
                } else {
                    int start = no_star && words > num_feat ? words - num_feat : 0;
                    if (start > 0 && !alignMode) {
                        // Only the part's slots start above 0.
                        for (int w = 0; w < start; ++w) {
                            add_array[planes + w] = p.mask;
                            sub_array[planes + w] = 0;
                        }
                        proc.diff_array((int)i, planes + start, add_array, sub_array, 0);
                    } else {
                        proc.diff_array((int)i, planes, add_array, sub_array, start);
                    }
                }
                map[i] = p.section;
                if (!alignMode)
                    for (int l = p.length; l <= len_max; ++l) sums[l] = 64 * ((int)i + 1);
            }
            if (section_timer && section_timer->traceValue) section_timer->stop();
            if (eval_timer && eval_timer->traceValue) eval_timer->start();
            int rc = alignMode ? proc.get_cands(64 * first, len_max, lengthSum, num_feat, model_func, 0, result, 0)
                               : proc.get_cands(0, len_max, sums, num_feat, model_func, 0, result, 0);
            if (eval_timer && eval_timer->traceValue) eval_timer->stop();
            if (rc < 0)
                return ZOD_ERROR("proc.get_cands(64 * first, len_max, lengthSum, num_feat, model_func, 0, "
                                 "result, 0)",
                                 -1, -1);
            if (!alignMode) map_selected_result(result, map);
        }
    }
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
    if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    return 0;
}

// ---------------------------------------------------------------- evaluation

int TeraEdit::full_eval(const Token* query, int query_len, int options, TeraEval::Mode mode,
                        TeraEval::Model model, int /*min_value*/, int bits, int len_min,
                        int len_max, int max_add, int first, int last, TeraResult* result,
                        ZodReporter* rep) const {
    SiteSection site("full_eval", 71);
    EditTableau* kernel = nullptr;
    const int num_help = select_edit_tableau(mode, options, &kernel);
    if (num_help < 0) {
        ZodReporter::printf(rep ? rep : ZodReporter::use_default(),
                            "This recall mode is not support by current edit structure!\n");
        return -1;
    }
    const int window = sectionStart[last] - sectionStart[first];
    TeraModuleCache cache(window);
    VBit** module = cache.prepare_half(bitModule, query, query_len, sectionStart[first], nullptr, nullptr);
    if (!module) {
        return ZOD_ERROR("module = cache.prepare_half(bitModule, query, query_len, sectionStart[first], "
                         "simModule, &half)",
                         -1, -1);
    }
    // Four arrays whatever the kernel uses; the bisequence kernel writes two
    // words per entry position into the first.
    const long stride = 2L * max_add + 2;
    VBit* help = zeroed<VBit>(&cache, stride * 4);
    TeraEval::Eval* function = TeraEval::get_model_func(model, 0);
    const int ishalf = mode == TeraEval::BISEQ;
    int rc = 0;
    if (alignMode) {
        TeraProc proc(bits, 64 * (last - first));
        proc.set(-1);
        {
            ZodTimeSection ts("FULL_SECTION");
            for (int s = first; s < last; ++s) {
                int n = kernel(sectionStart[s] - sectionStart[first], sectionStart[s + 1] - sectionStart[s],
                               query_len, module, help, help + stride, help + 2 * stride, help + 3 * stride);
                if (n >= 0) proc.add_array(s - first, n, help);
                else proc.diff_array(s - first, -n, help, help + stride, 0);
            }
        }
        ZodTimeSection ts("FULL_RESULT");
        rc = proc.get_cands(64 * first, len_max, lengthSum, query_len, function, ishalf, result, 0);
    } else {
        // A compact section mixes lengths, and a shorter slot would be
        // compared as if padded with tokens that match nothing. Each length
        // of a section gets a counter section of its own, evaluated at its
        // own length with the other slots masked out.
        std::vector<SectionPart> parts = section_parts(lengthSum, first, last, len_min, len_max);
        if (parts.empty()) return 0;
        TeraProc proc(bits, 64 * (int)parts.size());
        proc.set(-1);
        int* sums = zeroed<int>(&cache, len_max + 1);
        int* map = zeroed<int>(&cache, (long)parts.size());
        {
            ZodTimeSection ts("FULL_SECTION");
            for (size_t i = 0; i < parts.size(); ++i) {
                const SectionPart& p = parts[i];
                int n = kernel(sectionStart[p.section] - sectionStart[first], p.length, query_len, module, help,
                               help + stride, help + 2 * stride, help + 3 * stride);
                const int planes = n >= 0 ? n : -n;
                for (int w = 0; w < planes; ++w) {
                    help[w] &= p.mask;
                    if (n < 0) help[stride + w] &= p.mask;
                }
                if (n >= 0) proc.add_array((int)i, n, help);
                else proc.diff_array((int)i, -n, help, help + stride, 0);
                map[i] = p.section;
                for (int l = p.length; l <= len_max; ++l) sums[l] = 64 * ((int)i + 1);
            }
        }
        ZodTimeSection ts("FULL_RESULT");
        rc = proc.get_cands(0, len_max, sums, query_len, function, ishalf, result, 0);
        map_selected_result(result, map);
    }
    return rc < 0 ? -1 : 0;
}

int TeraEdit::slim_eval(const Token* query, int query_len, TeraEval::Mode mode, TeraEval::Model model,
                        int min_value, int options, int bits, int len_min, int len_max, int /*max_add*/,
                        TeraResult* result, ZodReporter* rep, TeraCandShow* show, bool* all_shown) const {
    SiteSection site("slim_eval", 228);
    EditTableau* kernel = nullptr;
    const int num_help = select_edit_tableau(mode, options, &kernel);
    if (num_help < 0) {
        ZodReporter::printf(rep ? rep : ZodReporter::use_default(),
                            "This recall mode is not support by current edit structure!\n");
        return -1;
    }
    if (!filterEdit) return ZOD_ERROR("filterEdit", -1, -1);
    TeraEval::Eval* function = TeraEval::get_model_func(model, 0);
    EditReeval reeval(kernel, len_max, query, query_len, 0);
    VBit* marks = filterEdit->recall(query, bits, function, min_value, len_min, len_max, num_help, kernel,
                                     &reeval);
    if (!marks)
        return ZOD_ERROR("marks = filterEdit->recall (query, bits, model_func, min_value, len_min, len_max, "
                         "num_help, edit_tableau, &reeval)",
                         -1, -1);
    const int shift = 6 - filterLog;  // blocks per counter section: 2^shift
    int sections = 0;
    for (int len = len_min; len <= len_max; ++len) sections += (lengthSum[len] - lengthSum[len - 1] + 63) / 64;
    if (sections == 0) return 0;
    TeraProc proc(bits, 64 * sections);
    proc.set(-1);
    ZodTimeSection tr("EDIT_REEVAL");
    int* mapped_sums = zeroed<int>(&reeval, len_max + 1);
    Large* marked_blocks = zeroed<Large>(&reeval, (long)sections << shift);

    const int block = 1 << filterLog;
    const int per_section = 1 << shift;
    const int first = filterEdit->first_section(len_min);
    // Without bit modules the marked blocks come from the string table.
    const bool from_table = !(numSections > 0 && bitModule);
    if (from_table && !stringHandle) return ZOD_ERROR("stringHandle", -1, -1);
    // The marked blocks in ascending order, cut into the counter sections
    // the kernel fills: 2^shift blocks, fewer at the end of a length.
    struct Section {
        int len;
        int first;  // its first block in `bases`
        int count;
    };
    // A date's thousands of marked blocks: room for all of them at once.
    size_t marked = 0;
    for (int len = len_min; len <= len_max; ++len) {
        const int fs = filterEdit->first_section(len);
        for (int j = 0; j < filterEdit->num_sections(len); ++j) marked += std::popcount(marks[fs + j - first]);
    }
    std::vector<int> bases;
    std::vector<Section> cut;
    bases.reserve(marked);
    cut.reserve(marked / (size_t)per_section + (size_t)(len_max - len_min + 1));
    for (int len = len_min; len <= len_max; ++len) {
        const int from = (int)bases.size();
        const int end = lengthSum[len];
        const int fs = filterEdit->first_section(len);
        const int ns = filterEdit->num_sections(len);
        for (int j = 0; j < ns; ++j) {
            for (VBit word = marks[fs + j - first]; word != 0; word &= word - 1) {
                const int base = lengthSum[len - 1] + 64 * block * j + std::countr_zero(word) * block;
                if (base >= end) break;
                bases.push_back(base);
            }
        }
        for (int at = from; at < (int)bases.size(); at += per_section)
            cut.push_back({len, at, std::min(per_section, (int)bases.size() - at)});
        mapped_sums[len] = 64 * (int)cut.size();
    }
    const int cs = (int)cut.size();
    if (cs == 0) return 0;
    // Placed from the slots' token placements where they are at hand: the
    // strings of a date field's many marked blocks cost more to decode and
    // walk than to count.
    const TeraSlotTokens* tokens = from_table ? slot_tokens() : nullptr;
    // Section k writes its own word of every counter and its own stretch of
    // marked_blocks.
    auto count = [&](EditReeval* kern, size_t begin, size_t end) -> int {
        // Asked for in ascending stretches: only the latest block is kept.
        std::unique_ptr<TeraTableStrings> table;
        std::vector<const char*> table_block(from_table ? (size_t)block : 0);
        for (size_t k = begin; k < end; ++k) {
            const Section& sec = cut[k];
            kern->clean(sec.len);
            Large* marked = marked_blocks + ((Large)k << shift);
            for (int i = 0; i < sec.count; ++i) {
                const int base = bases[(size_t)(sec.first + i)];
                if (tokens != nullptr && tokens->covers((Large)base, (Large)block)) {
                    if (kern->add_slot_tokens(*tokens, (Large)base, block) < 0)
                        return ZOD_ERROR("kern->add_slot_tokens(tokens, base, block)", -1, -1);
                } else if (from_table) {
                    if (table == nullptr)
                        table = std::make_unique<TeraTableStrings>(stringHandle, TeraTableStrings::LATEST_BLOCK);
                    table->get((Large)base, (Large)block, table_block.data());
                    if (kern->add_token_block(reinterpret_cast<const Token* const*>(table_block.data()), block) < 0)
                        return ZOD_ERROR("kern->add_token_block(strings, block)", -1, -1);
                } else if (add_block(kern, base) < 0) {
                    return ZOD_ERROR("add_block(kern, base)", -1, -1);
                }
                marked[i] = (Large)base;
            }
            kern->finish_section();
            kern->process(0, sec.len, query_len, &proc, (int)k);
        }
        return 0;
    };
    // A section's work grows with its entries' length.
    std::vector<int> work;
    work.reserve(cut.size());
    for (const Section& sec : cut) work.push_back(sec.len + 1);
    if (edit_count_sections(
            work, &reeval, [&] { return std::make_unique<EditReeval>(kernel, len_max, query, query_len, 0); },
            count) < 0)
        return -1;
    proc.reduce(64 * cs);
    // Into an empty result the candidates are made with their entries; a
    // result holding others maps its block entries afterwards, as before.
    const bool map_made = result->num_cands() == 0;
    if (map_made) {
        proc.map_entries(marked_blocks, filterLog);
        // Shown as made, the candidates must name their slots.
        proc.show_made(show);
    }
    if (proc.get_cands(0, len_max, mapped_sums, query_len, function, mode == TeraEval::BISEQ, result, 0) < 0)
        return -1;
    if (all_shown) *all_shown = proc.made_shown();
    if (!map_made) EditReeval::map_block_result(result, marked_blocks, filterLog);
    return 0;
}

bool TeraEdit::show_entries(TeraResult* result, const ZodIdMap* infos) const {
    // Texts per task: below this, a task costs more than it saves.
    constexpr size_t kMinPerTask = 256;
    std::vector<TeraCand*> shown;
    std::vector<int> quality;  // of each shown candidate's group, to resolve
    // A date's thousands of candidates would otherwise move the lists a dozen times.
    const size_t listed = (size_t)std::max(result->num_cands(), 0);
    shown.reserve(listed);
    if (infos) quality.reserve(listed);
    for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            if (c->single_entry() >= 0) {
                shown.push_back(c);
                if (infos) quality.push_back(g->candValue);
            } else if (infos) {
                // Its texts and ids come from its entries: resolve does that.
                infos = nullptr;
                quality.clear();
            }
        }
    const SlotShow slots(this, infos);
    int best_frequent = 0;
    const int budget = zod_task_budget();
    const int threads = budget <= 1 ? 1 : (int)std::min<size_t>((size_t)budget, shown.size() / kMinPerTask);
    if (threads <= 1) {
        TextBlocks texts(result);
        for (size_t i = 0; i < shown.size(); ++i)
            best_frequent = std::max(best_frequent, slots.show_one(shown[i], infos ? quality[i] : 0, &texts));
    } else {
        // A date field's recall shows thousands: each task converts a stretch
        // into memory of its own, which the result takes over, also after a
        // task failed (earlier texts point into it).
        const size_t tasks = 2 * (size_t)threads;
        std::unique_ptr<ZodMerge[]> memory(new ZodMerge[tasks]);
        std::vector<std::exception_ptr> failures(tasks);
        std::vector<int> best(tasks, 0);
        ZodTaskPool::get().run(tasks, threads, [&](size_t t) {
            try {
                TextBlocks texts(&memory[t]);
                int mine = 0;  // stored once: the tasks' entries share a line
                for (size_t i = shown.size() * t / tasks; i < shown.size() * (t + 1) / tasks; ++i)
                    mine = std::max(mine, slots.show_one(shown[i], infos ? quality[i] : 0, &texts));
                best[t] = mine;
            } catch (...) {
                failures[t] = std::current_exception();
            }
        });
        for (size_t t = 0; t < tasks; ++t) result->merge(&memory[t]);
        for (const std::exception_ptr& f : failures)
            if (f) std::rethrow_exception(f);
        best_frequent = *std::max_element(best.begin(), best.end());
    }
    if (!infos) return false;
    result->bestFrequent = std::max(result->bestFrequent, best_frequent);
    result->set_resolved();
    if (result->stateFlags & TeraResult::USE_COLLECTION) result->compress();
    return true;
}

namespace {

// What a dictionary makes once for all its recalls, by whichever recall
// needs it first; null when it cannot be made.
template <class T, class Make>
const T* made_once(std::atomic<T*>* slot, Make make) {
    T* made = slot->load(std::memory_order_acquire);
    if (made != nullptr) return made;
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    made = slot->load(std::memory_order_relaxed);
    if (made == nullptr) {
        try {
            made = make();
        } catch (const std::exception&) {
            return nullptr;
        }
        slot->store(made, std::memory_order_release);
    }
    return made;
}

}  // namespace

const TeraSlotTokens* TeraEdit::slot_tokens() const {
    if (stringHandle == nullptr) return nullptr;
    return made_once(&slotTokens, [this] { return new TeraSlotTokens(stringHandle, numEntry); });
}

const TeraSlotTexts* TeraEdit::slot_texts() const {
    if (stringHandle == nullptr) return nullptr;
    return made_once(&slotTexts, [this] { return new TeraSlotTexts(stringHandle, mapConfig, numEntry); });
}

int TeraEdit::add_block(EditReeval* reeval, int base) const {
    const int block = 1 << filterLog;
    if (numSections > 0 && bitModule)
        return reeval->add_block(bitModule, sectionStart[base / 64], base % 64, block) < 0 ? -1 : 0;
    if (!stringHandle) return ZOD_ERROR("stringHandle", -1, -1);
    ZodAttach lat;
    const char** strings = zeroed<const char*>(&lat, block);
    table_strings(stringHandle, (Large)base, (Large)block, strings, &lat);
    return reeval->add_token_block(reinterpret_cast<const Token* const*>(strings), block) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- helpers

TeraQuery* TeraEdit::get_query(const char* query, TeraEval::Mode mode, TeraEval::Model model, int options,
                               int weight) const {
    TeraQuery* main = new TeraStandardQuery(query, mode, model, &mapConfig, options & TeraEval::COMMON_OPT);
    if (!phoneEdit || !phoneCoding) return main;
    ZodAttach lat;
    char* code = phoneCoding->code(query, &lat);
    if (code) strcut(code, '|');
    TeraQuery* sub =
        new TeraStandardQuery(code ? code : "", mode, model, &mapConfig, options & TeraEval::COMMON_OPT);
    TeraQuery* mix = new TeraMixQuery(main, sub, weight, phoneCoding);
    main->unref();
    sub->unref();
    return mix;
}

int TeraEdit::resolve(TeraResult* result) const {
    if (!result) return -1;
    if (!infoHandle) return 0;
    // The string table holds token strings, not texts: a candidate still
    // without a string (segment recall leaves them so) gets its slot's text
    // first, and the table fills only what has no text at all.
    if (stringHandle && !result->is_resolved())
        for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand) {
                if (c->repString) continue;
                const VInt slot = c->single_entry();
                if (slot >= 0) c->repString = get_entry((Large)slot, result);
                for (TeraCand::Info it(c); slot < 0 && it.infoArray && !c->repString; it.next())
                    c->repString = get_entry(it.get(), result);
            }
    return result->resolve(infoHandle, stringHandle);
}

int TeraEdit::map_selected_result(TeraResult* result, int* map) {
    if (!result || !map) return 0;
    for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            if (c->entryNumber >= 0 && !c->infoArray)
                c->entryNumber = map[c->entryNumber / 64] * 64 + c->entryNumber % 64;
    return 0;
}
