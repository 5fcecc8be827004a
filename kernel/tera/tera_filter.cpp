#include "kernel/tera/tera_filter.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_edit_reeval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"

namespace {

// Columns are allocated for every token code, so that a query token beyond
// the map's range (or a file with few columns) meets an empty column rather
// than memory past the array.
constexpr int COLUMN_SLOTS = TeraToken::NUM_TOKEN;

template <class T>
T* alloc_words(ZodAttach* at, long count) {
    return static_cast<T*>(at->alloc(sizeof(T) * static_cast<size_t>(count > 0 ? count : 0)));
}

template <class T>
T* calloc_words(ZodAttach* at, long count) {
    return static_cast<T*>(at->calloc(sizeof(T) * static_cast<size_t>(count > 0 ? count : 0)));
}

// Section starts as the build lays them out from the length sums: a section
// closed by length L gets L words, sections never closed the longest length.
void layout_sections(const int* length_sum, int max_length, int num_sections, int* section_start) {
    section_start[0] = 0;
    int s = 1;
    for (int L = 1; L < max_length; ++L) {
        while (s <= num_sections && length_sum[L] >= 64L * s) {
            section_start[s] = section_start[s - 1] + L;
            ++s;
        }
    }
    for (; s <= num_sections; ++s) section_start[s] = section_start[s - 1] + max_length - 1;
}

// Whether `bytes` bytes, after padding to `align`, are left in the file.
bool fits(ZodFile* file, long bytes, int align) {
    const long pos = (file->get_pos() + align - 1) / align * align;
    return bytes >= 0 && file->get_size() - pos >= bytes;
}

// The largest count a filter entry of length L can carry in any mode: a
// neighbour-position count reaches L + 1, a subset count the query length.
// Raising the hit threshold past it is pointless (and would not end for a
// min_value the model never reaches).
int hit_reach(int query_len, int L) { return (query_len > L ? query_len : L) + 1; }

// Smallest hit count at which `function` reaches min_value for length L,
// never below `from`; limit + 1 when none up to `limit` does.
int raise_hits(TeraEval::Eval* function, int query_len, int L, int min_value, int from, int limit) {
    int h = from;
    while (h <= limit && function(query_len, h, L) < min_value) ++h;
    return h;
}

// The plain form of a recall kernel's transposition twin, or null when
// `kernel` is no twin.
EditTableau* plain_of_twin(EditTableau* kernel) {
    for (int mode = 0; mode <= TeraEval::SCAN; ++mode) {
        EditTableau* twin = nullptr;
        EditTableau* plain = nullptr;
        if (select_edit_tableau(static_cast<TeraEval::Mode>(mode), TeraEval::TRANSPOSE, &twin) < 0) continue;
        select_edit_tableau(static_cast<TeraEval::Mode>(mode), 0, &plain);
        if (twin == kernel && plain != kernel) return plain;
    }
    return nullptr;
}

// Query planes over which a plain kernel counts exchanges of neighbours for
// the blocks of a filter: query position i also matches entry position j when
// it matches j - 1 and position i - 1 matches j (never in the first row or
// column). A twin kernel adds "and position i - 1 does not match j - 1"; for
// one entry that changes nothing (where it fails, all four tokens are equal
// and the plain match holds), but over a filter entry's union of tokens it
// can fail although it holds for the slot that matters, so the twin's count
// is no bound for the block. Without the negation the match only grows with
// the union, and the count over a filter entry bounds that of each of its
// slots. Planes start at word section_start[first].
VBit** widen_for_exchange(VBit** planes, int query_len, const int* section_start, int first, int last,
                          ZodAttach* at) {
    const int base = section_start[first];
    const int words = section_start[last] - base;
    VBit** wide = alloc_words<VBit*>(at, query_len);
    if (query_len > 0) wide[0] = planes[0];
    for (int i = 1; i < query_len; ++i) {
        VBit* out = alloc_words<VBit>(at, words);
        const VBit* cur = planes[i];
        const VBit* above = planes[i - 1];
        for (int s = first; s < last; ++s) {
            const int w0 = section_start[s] - base;
            const int w1 = section_start[s + 1] - base;
            if (w1 > w0) out[w0] = cur[w0];
            for (int w = w0 + 1; w < w1; ++w) out[w] = cur[w] | (cur[w - 1] & above[w]);
        }
        wide[i] = out;
    }
    return wide;
}

}  // namespace

TeraFilter::TeraFilter() = default;

TeraFilter::~TeraFilter() {
    if (!fileMapped) {
        delete[] sectionStart;
        delete[] lengthSum;
        if (bitModule)
            for (int i = 0; i < COLUMN_SLOTS; ++i) bitModule[i].clean();
    }
    sectionStart = nullptr;
    lengthSum = nullptr;
    clean_sim();
    delete[] bitModule;
    delete[] occupiedMarks;
}

int TeraFilter::build(int* len_histo, Token const** entries, int sum, int filter, int* master_sum,
                      int max_length, int num_token) {
    numEntry = sum;
    maxLength = max_length;
    numSections = (sum + 63) / 64;
    delete[] lengthSum;
    delete[] sectionStart;
    lengthSum = new int[maxLength > 0 ? maxLength : 1]();
    sectionStart = new int[numSections + 1]();
    lengthSum[0] = maxLength > 0 ? len_histo[0] : 0;
    for (int L = 1; L < maxLength; ++L) lengthSum[L] = lengthSum[L - 1] + len_histo[L];
    layout_sections(lengthSum, maxLength, numSections, sectionStart);

    numCols = num_token < COLUMN_SLOTS ? num_token : COLUMN_SLOTS;
    numWords = sectionStart[numSections];
    delete[] bitModule;
    bitModule = new TeraModule[COLUMN_SLOTS];
    for (int t = 0; t < numCols; ++t) bitModule[t].init(numWords);

    // Every column has its words now: the slots' tokens go straight into
    // them, as enter would put them.
    VBit* words[COLUMN_SLOTS] = {};
    for (int t = 0; t < numCols; ++t) words[t] = reinterpret_cast<VBit*>(bitModule[t].fullWords);
    const long block = 1L << filter;
    for (int L = 1; L < maxLength; ++L) {
        int f = lengthSum[L - 1];
        for (long slot = master_sum[L - 1]; slot < master_sum[L] && f < lengthSum[L]; slot += block, ++f) {
            const int w0 = sectionStart[f / 64];
            const int num_pos = sectionStart[f / 64 + 1] - w0;
            const VBit bit = VBit(1) << (f & 63);
            for (long k = slot; k < slot + block && k < master_sum[L]; ++k) {
                const Token* s = entries[k];
                if (!s || !s[0]) continue;
                int p = 0;
                for (; *s && p < num_pos && *s != TeraToken::ALT_START; ++s, ++p)
                    if (*s < numCols) words[*s][w0 + p] |= bit;
                if (*s && p < num_pos) enter(entries[k], f);  // a set of alternatives
            }
        }
    }
    for (int t = 0; t < numCols; ++t) bitModule[t].clear_empty();
    cache_occupied();
    return numEntry;
}

int TeraFilter::build_half(Token const* sim_lists) {
    clean_sim();
    simModule = new TeraModule*[COLUMN_SLOTS]();
    for (Token const* p = sim_lists; p && *p;) {
        int t = *p++;
        ZodAttach scratch;
        if (simModule[t] == nullptr) {
            simModule[t] = new TeraModule();
            simModule[t]->init(numWords);
            VBit* own = bitModule ? bitModule[t].get(numWords, 0, &scratch) : nullptr;
            if (own) std::memcpy(simModule[t]->fullWords, own, sizeof(VBit) * numWords);
        }
        VBit* dst = reinterpret_cast<VBit*>(simModule[t]->fullWords);
        for (; *p; ++p) {
            VBit* src = bitModule ? bitModule[*p].get(numWords, 0, &scratch) : nullptr;
            if (src) TeraProc::bit_or(numWords, dst, src, dst);
        }
        ++p;
    }
    return 0;
}

int TeraFilter::enter(Token const* tokenstr, int ind) {
    if (ind < 0 || ind >= numEntry) return -1;
    // Entering changes the occupied entries: they are made anew on use.
    delete[] occupiedMarks;
    occupiedMarks = nullptr;
    const int sect = ind / 64;
    const int w0 = sectionStart[sect];
    const int words = sectionStart[sect + 1] - w0;
    const VBit bit = VBit(1) << (ind & 63);
    // Positions beyond the section's words belong to the next section.
    for (int p = 0; *tokenstr && p < words; ++p) {
        if (*tokenstr == TeraToken::ALT_START) {
            for (++tokenstr; *tokenstr != TeraToken::ALT_STOP; ++tokenstr) {
                if (*tokenstr == 0) return -1;
                if (*tokenstr < numCols) {
                    bitModule[*tokenstr].init(numWords);
                    bitModule[*tokenstr].set_full(w0 + p, bit);
                }
            }
        } else if (*tokenstr < numCols) {
            bitModule[*tokenstr].init(numWords);
            bitModule[*tokenstr].set_full(w0 + p, bit);
        }
        ++tokenstr;
    }
    return 0;
}

int TeraFilter::num_sections(int length) const {
    return (lengthSum[length] - lengthSum[length - 1]) / 64;
}

int TeraFilter::first_section(int length) const { return lengthSum[length - 1] / 64; }

VBit* TeraFilter::recall(Token const* query, int bits, Eval* function, int min_value, int len_min,
                         int len_max, int num_help, EditTableau* edit_tableau, ZodAttach* at) const {
    (void)num_help;
    ZodTimeSection ts("FILTER_RECALL");
    int query_len = TeraToken::alt_len(query);
    if (query_len < 0) {
        zod_error_msg(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len);
        return nullptr;
    }
    if (len_min < 1) len_min = 1;
    if (len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_max < len_min) return calloc_words<VBit>(at, 1);
    const int first = lengthSum[len_min - 1] / 64;
    const int last = lengthSum[len_max] / 64;

    TeraProc counters(bits, 64 * (last - first));
    counters.set(-1);
    TeraModuleCache cache(sectionStart[last] - sectionStart[first]);
    VBit** planes = cache.prepare(bitModule, query, query_len, sectionStart[first]);
    if (planes == nullptr) {
        zod_error_msg(__FILE__, __LINE__, "modules=cache.prepare(bitModule,query,query_len, sectionStart[first])",
                      -1);
        return nullptr;
    }
    EditTableau* kernel = edit_tableau;
    if (EditTableau* plain = plain_of_twin(edit_tableau)) {
        planes = widen_for_exchange(planes, query_len, sectionStart, first, last, &cache);
        kernel = plain;
    }
    EditReeval reeval(kernel, len_max, planes, query_len, 0);
    VBit* marks = calloc_words<VBit>(at, last - first);
    EditTableau* bisequence = nullptr;
    select_edit_tableau(TeraEval::BISEQ, 0, &bisequence);

    int h = 1;
    int hb = 1;  // the bisequence's threshold: its count is read with both lengths doubled
    for (int L = len_min; L <= len_max; ++L) {
        const int s0 = lengthSum[L - 1] / 64;
        const int s1 = lengthSum[L] / 64;
        for (int s = s0; s < s1; ++s)
            reeval.process(sectionStart[s] - sectionStart[first], L, query_len, &counters, s - first);
        const int reach = hit_reach(query_len, L);
        h = raise_hits(function, query_len, L, min_value, h, reach);
        // Twice the plain threshold would drop entries that reach the
        // quality with an odd count below it.
        if (edit_tableau == bisequence) {
            hb = raise_hits(function, 2 * query_len, 2 * L, min_value, hb, 2 * reach);
            if (hb > 2 * reach) continue;  // no count of length L passes: left unmarked
        } else if (h > reach) {
            continue;
        }
        mark_sections(&counters, function, query_len, L, min_value, edit_tableau == bisequence ? hb : h, first,
                      s0, s1, marks);
    }
    return marks;
}

VBit* TeraFilter::half_recall(Token const* query, int bits, Eval* function, int min_value, int len_min,
                              int len_max, int num_help, HalfTableau* edit_tableau, ZodAttach* at) const {
    ZodTimeSection ts("FILTER_RECALL_HALF");
    int query_len = TeraToken::alt_len(query);
    if (query_len < 0) {
        zod_error_msg(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len);
        return nullptr;
    }
    if (len_min < 1) len_min = 1;
    if (len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_max < len_min) return calloc_words<VBit>(at, 1);
    if (num_help < 4) num_help = 4;
    const int first = lengthSum[len_min - 1] / 64;
    const int last = lengthSum[len_max] / 64;

    TeraProc counters(bits, 64 * (last - first));
    counters.set(-1);
    TeraModuleCache cache(sectionStart[last] - sectionStart[first]);
    VBit** half = nullptr;
    VBit** planes = cache.prepare_half(bitModule, query, query_len, sectionStart[first], simModule, &half);
    if (planes == nullptr) {
        zod_error_msg(__FILE__, __LINE__,
                      "match=cache.prepare_half(bitModule,query,query_len,sectionStart[first],simModule,&half)",
                      -1);
        return nullptr;
    }
    if (half == nullptr) half = planes;
    const int max_add = 2 * (query_len > len_max ? query_len : len_max) + 2;
    VBit* help[4];
    help[0] = alloc_words<VBit>(&cache, static_cast<long>(max_add) * num_help);
    for (int i = 1; i < 4; ++i) help[i] = help[0] + static_cast<long>(max_add) * i;
    VBit* marks = calloc_words<VBit>(at, last - first);

    int h = 1;
    for (int L = len_min; L <= len_max; ++L) {
        const int s0 = lengthSum[L - 1] / 64;
        const int s1 = lengthSum[L] / 64;
        for (int s = s0; s < s1; ++s) {
            int n = edit_tableau(sectionStart[s] - sectionStart[first], L, query_len, planes, half, help[0],
                                 help[1], help[2], help[3]);
            if (n >= 0) counters.add_array(s - first, n, help[0]);
            else counters.diff_array(s - first, -n, help[0], help[1], 0);
        }
        const int reach = hit_reach(query_len, L);
        h = raise_hits(function, query_len, L, min_value, h, reach);
        if (h > reach) continue;  // no count of length L passes: left unmarked
        mark_sections(&counters, function, query_len, L, min_value, 2 * h - 1, first, s0, s1, marks);
    }
    static ZodTimer* timer = ZodTimer::get("FILTER_EDIT", 0);
    if (timer && timer->traceValue) timer->stop();
    return marks;
}

VBit* TeraFilter::wildcard(Token const* query, ZodAttach* at, int* len_min, int* len_max) const {
    int query_len = TeraToken::alt_len(query);
    if (query_len < 0) {
        zod_error_msg(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len);
        return nullptr;
    }
    int stars = strcount(reinterpret_cast<const char*>(query), TeraToken::WILDSEQUENCE);
    *len_min = query_len - stars;
    if (*len_min <= 0) return nullptr;
    *len_max = maxLength - 1;
    int firstsect = 0, lastsect = 0;
    if (*len_min < maxLength) {
        firstsect = lengthSum[*len_min - 1] / 64;
        lastsect = numSections;
        if (stars == 0) {
            lastsect = lengthSum[*len_min] / 64;
            *len_max = *len_min;
        }
    }
    if (lastsect - firstsect < 1) return nullptr;
    const int firststart = sectionStart[firstsect];
    const int length = sectionStart[lastsect] - firststart;

    TeraModuleCache cache(length);
    VBit* position = calloc_words<VBit>(&cache, length + 1);
    for (int i = firstsect; i < lastsect; ++i) position[sectionStart[i] - firststart] = ~VBit(0);
    position[length] = ~VBit(0);
    int nmod = 0, offset = 0;
    VBit** module = cache.wildcard(bitModule, position, query, firststart, &nmod, &offset);
    if (module == nullptr) {
        zod_error_msg(__FILE__, __LINE__, "module=cache.wildcard(bitModule,position,query,firststart,&nmod,&offset)",
                      -1);
        return nullptr;
    }
    VBit* help = calloc_words<VBit>(&cache, maxLength);
    VBit* marks = calloc_words<VBit>(at, lastsect - firstsect);
    ZodTimeSection ts("FILTER_WILDCARD");
    for (int i = firstsect; i < lastsect; ++i) {
        int words = sectionStart[i + 1] - sectionStart[i] - offset;
        marks[i - firstsect] =
            nmod >= 1 && words > 0
                ? edit_wildcard(sectionStart[i] - firststart, words, nmod, module, help + maxLength)
                : 0;
    }
    return marks;
}

VBit* TeraFilter::segment(Token const* query, int bits, Eval* function, int min_value, int len_min,
                          long len_max, EditSegmentTableau* edit_section, ZodAttach* at) const {
    if (len_min < 1) len_min = 1;
    if (len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_max < len_min) return calloc_words<VBit>(at, 1);
    const int first = lengthSum[len_min - 1] / 64;
    const int last = lengthSum[len_max] / 64;
    const int query_len = static_cast<int>(std::strlen(reinterpret_cast<const char*>(query)));

    TeraModuleCache cache(sectionStart[last] - sectionStart[first]);
    int* control = calloc_words<int>(&cache, query_len + 2);
    VBit** planes = cache.segments(bitModule, query, sectionStart[first], control, 4);
    if (planes == nullptr) {
        zod_error_msg(__FILE__, __LINE__, "module= cache.segments(bitModule,query,sectionStart[first],control,4)", -1);
        return nullptr;
    }
    TeraProc counters(bits, 64 * (last - first));
    counters.set(-1);
    const int max_add = query_len > len_max ? query_len : static_cast<int>(len_max);
    VBit* add_array = alloc_words<VBit>(&cache, max_add + 1);
    VBit* sub_array = alloc_words<VBit>(&cache, max_add + 1);
    VBit* marks = calloc_words<VBit>(at, last - first);

    ZodTimeSection ts("FILTER_SEGMENT");
    int h = 1;
    for (int L = len_min; L <= len_max; ++L) {
        const int s0 = lengthSum[L - 1] / 64;
        const int s1 = lengthSum[L] / 64;
        for (int s = s0; s < s1; ++s) {
            int n = edit_section(sectionStart[s] - sectionStart[first], sectionStart[s + 1] - sectionStart[s], planes,
                                 control, add_array, sub_array);
            if (n >= 0) counters.add_array(s - first, n, add_array);
            else counters.diff_array(s - first, -n, add_array, sub_array, 0);
        }
        const int reach = hit_reach(query_len, L);
        h = raise_hits(function, query_len, L, min_value, h, reach);
        if (h > reach) continue;  // no count of length L passes: left unmarked
        mark_sections(&counters, function, query_len, L, min_value, h, first, s0, s1, marks);
    }
    return marks;
}

int TeraFilter::scan(int bits, int options, int len_min, int len_max, Eval* eval, int min_value,
                     TeraSplitResult const* str_split, VBit** pmarks, ZodAttach* at) const {
    if (len_min < 1) len_min = 1;
    if (len_max > maxLength - 1) len_max = maxLength - 1;
    const int log_len = str_split->logLen;
    if (log_len < 0) return zod_error(__FILE__, __LINE__, "str_split->logLen", -1, 0, -1);
    const bool some = len_max >= len_min;
    const int first = some ? lengthSum[len_min - 1] / 64 : 0;
    const int last = some ? lengthSum[len_max] / 64 : 0;
    const int num_parts = str_split->numNodes - 1;
    for (int g = 0; g < num_parts; ++g) pmarks[g] = calloc_words<VBit>(at, last - first > 0 ? last - first : 1);
    if (!some || num_parts < 1) return 0;
    if (log_len < 2) {
        // The scan kernels need two query positions; a shorter query keeps
        // every block, so that none is lost.
        for (int g = 0; g < num_parts; ++g) mark_occupied(first, last, pmarks[g]);
        return 0;
    }

    TeraProc counters(bits);
    TeraModuleCache cache(sectionStart[last] - sectionStart[first]);
    VBit** planes = cache.prepare(bitModule, str_split->tokStr, log_len, sectionStart[first]);
    if (planes == nullptr)
        return zod_error(__FILE__, __LINE__, "modules=cache.prepare(bitModule,tokStr,log_len,sectionStart[first])",
                         -1, 0, -1);
    // Under TRANSPOSE the plain scan kernel runs over widened planes, for the
    // reason given at widen_for_exchange.
    if (options & TeraEval::TRANSPOSE) planes = widen_for_exchange(planes, log_len, sectionStart, first, last, &cache);
    EditReeval reeval(edit_scan, len_max, planes, log_len, 0);
    VBit* fcp = calloc_words<VBit>(&reeval, log_len);
    VBit* fcm = calloc_words<VBit>(&reeval, log_len);
    fill_scan_start_cost(str_split, fcp, fcm);
    for (int L = len_min; L <= len_max; ++L) {
        const int s0 = lengthSum[L - 1] / 64;
        const int s1 = lengthSum[L] / 64;
        for (int s = s0; s < s1; ++s)
            reeval.process_mark(str_split, eval, min_value, sectionStart[s] - sectionStart[first], L, &counters,
                                s - first, pmarks, fcp, fcm);
        // A mark may take every entry of a section (a span so much longer
        // than the entries that any of them reaches the threshold); padding
        // entries stand for no slot and are kept out.
        if (s1 > s0) {
            VBit* occupied = alloc_words<VBit>(&cache, s1 - s0);
            mark_occupied(s0, s1, occupied);
            for (int g = 0; g < num_parts; ++g)
                for (int s = s0; s < s1; ++s) pmarks[g][s - first] &= occupied[s - s0];
        }
    }
    return 0;
}

int TeraFilter::fill_scan_start_cost(TeraSplitResult const* split_res, VBit* fp, VBit* fm) {
    for (int k = 0; k + 1 < split_res->numNodes; ++k) {
        int i = split_res->nodePos[k].tokOut;
        int j = split_res->nodePos[k + 1].tokIn - 1;
        for (; i < j; ++i, --j) {
            fp[i] = ~VBit(0);
            fm[j] = ~VBit(0);
        }
    }
    return 0;
}

int TeraFilter::save(ZodFile* file) const {
    file->mem_open("Edit Filter");
    file->put_int(numCols);
    file->put_int(maxLength);
    file->put_int(numEntry);
    file->put_int(numWords);
    file->mem_point("Offset Arrays");
    file->write(sizeof(int) * static_cast<long>(maxLength), lengthSum, 8);
    file->write(sizeof(int) * static_cast<long>(numSections + 1), sectionStart, 8);
    file->mem_point("Bit Module");
    for (int t = 0; t < numCols; ++t) bitModule[t].save(file);
    file->mem_close();
    return 0;
}

int TeraFilter::read(ZodFile* file) {
    if (bitModule || lengthSum || sectionStart) return -1;  // read into a fresh filter only
    if (!fits(file, 16, 4)) return -1;
    const int cols = file->get_int();
    const int max_length = file->get_int();
    const int entries = file->get_int();
    const int words = file->get_int();
    if (file->has_failed()) return -1;
    // Every count is checked against the others and the bytes left before
    // anything is sized from it.
    const long left = file->get_size() - file->get_pos();
    const long sections = (static_cast<long>(entries) + 63) / 64;
    if (cols < 0 || cols > COLUMN_SLOTS || max_length < 1 || entries < 0 || words < 0) return -1;
    if (4L * max_length + 4L * (sections + 1) + 16L * cols > left) return -1;

    const int mapped = file->is_mapped() ? 1 : 0;
    int* length_sum = nullptr;
    int* section_start = nullptr;
    auto drop = [&]() {
        if (!mapped) {
            delete[] length_sum;
            delete[] section_start;
        }
        return -1;
    };
    if (!fits(file, 4L * max_length, 8) || file->get_arr(max_length, &length_sum) < 0) return drop();
    if (!fits(file, 4L * (sections + 1), 8) || file->get_arr(sections + 1, &section_start) < 0) return drop();
    for (int L = 0; L < max_length; ++L)
        if (length_sum[L] < (L ? length_sum[L - 1] : 0) || length_sum[L] > entries) return drop();
    if (length_sum[max_length - 1] != entries) return drop();
    {
        int* expect = new int[sections + 1];
        layout_sections(length_sum, max_length, static_cast<int>(sections), expect);
        int same = std::memcmp(expect, section_start, sizeof(int) * (sections + 1)) == 0;
        delete[] expect;
        if (!same || section_start[sections] != words) return drop();
    }

    TeraModule* modules = new TeraModule[COLUMN_SLOTS];
    for (int t = 0; t < cols; ++t) {
        // A column starts with four integers; a file that ends before them is refused here.
        if (!fits(file, 16, 4) || modules[t].read(file) < 0 || file->has_failed() ||
            (!modules[t].is_compressed() && modules[t].numWords != 0 &&
             static_cast<long>(modules[t].numWords) != 2L * words)) {
            if (!mapped)
                for (int u = 0; u <= t; ++u) modules[u].clean();
            delete[] modules;
            return drop();
        }
        // A compressed column is decoded once here, when its stream can hold
        // the words (every word costs at least one bit); otherwise per get.
        if (modules[t].is_compressed() && 2L * words <= 8L * modules[t].streamLen + modules[t].numWords)
            modules[t].decode_all(words);
    }
    numCols = cols;
    maxLength = max_length;
    numEntry = entries;
    numWords = words;
    numSections = static_cast<int>(sections);
    lengthSum = length_sum;
    sectionStart = section_start;
    bitModule = modules;
    fileMapped = mapped;
    cache_occupied();
    return 0;
}

void TeraFilter::mark_sections(TeraProc* counters, TeraEval::Eval* function, int query_len, int L, int min_value,
                               int min_hits, int first, int s0, int s1, VBit* marks) const {
    if (s1 <= s0)
        return;
    if (function(query_len, 0, L) >= min_value)
        mark_occupied(s0, s1, marks + (s0 - first));
    else if (counters->filter(marks, min_hits, s0 - first, s1 - s0) < 0)
        std::memset(marks + (s0 - first), 0, sizeof(VBit) * (s1 - s0));
}

void TeraFilter::cache_occupied() {
    delete[] occupiedMarks;
    occupiedMarks = nullptr;
    if (numSections <= 0 || !sectionStart || !bitModule) return;
    VBit* marks = new (std::nothrow) VBit[numSections];
    if (!marks) return;
    mark_occupied(0, numSections, marks);
    occupiedMarks = marks;
}

void TeraFilter::mark_occupied(int s0, int s1, VBit* marks) const {
    if (occupiedMarks) {
        std::memcpy(marks, occupiedMarks + s0, sizeof(VBit) * (size_t)(s1 - s0));
        return;
    }
    // Every entry has a token at position 0, so that word tells the entries
    // from the padding.
    ZodAttach at;
    for (int s = s0; s < s1; ++s) {
        VBit any = 0;
        for (int t = 0; t < numCols; ++t) {
            VBit* w = bitModule[t].get(1, sectionStart[s], &at);
            if (w) any |= *w;
        }
        marks[s - s0] = any;
        at.release();
    }
}

int TeraFilter::length_of(int entry) const {
    for (int L = 0; L < maxLength; ++L)
        if (entry < lengthSum[L]) return L;
    return -1;
}

int TeraFilter::write(char const* filename, TeraMap* map) const {
    for (int t = 0; t < numCols; ++t)
        if (bitModule[t].is_compressed()) return -1;
    const TeraMap* text_map = map ? map : TeraMap::get_ident_map();
    FILE* out = ZodFile::open(filename, "wb");
    if (out == nullptr) return zod_error(__FILE__, __LINE__, "ZodFile::open(filename, \"wb\")", -1, 0, -1);
    // Reserved codes never stand for an entry token.
    const int top = numCols < TeraToken::MAX_TOKEN ? numCols : TeraToken::MAX_TOKEN;
    ZodAttach keep;
    Token* pattern = alloc_words<Token>(&keep, static_cast<long>(maxLength) * (top + 2) + 1);
    char buffer[4096];
    ZodAttach at;
    int visited = 0;
    int failed = 0;
    for (int s = 0; s < numSections; ++s) {
        const int words = sectionStart[s + 1] - sectionStart[s];
        for (int k = 0; k < 64; ++k, ++visited) {
            const int L = length_of(64 * s + k);
            if (L <= 0) continue;
            const VBit bit = VBit(1) << k;
            Token* w = pattern;
            for (int p = 0; p < L && p < words; ++p) {
                Token* open = w++;
                int found = 0;
                for (int t = 1; t < top; ++t) {
                    if (bitModule[t].fullWords && bitModule[t].get_full(sectionStart[s] + p, bit)) {
                        *w++ = static_cast<Token>(t);
                        ++found;
                    }
                }
                if (found == 1) {
                    open[0] = open[1];
                    --w;
                } else if (found == 0) {
                    open[0] = TeraToken::WILDCARD;
                } else {
                    open[0] = TeraToken::ALT_START;
                    *w++ = TeraToken::ALT_STOP;
                }
            }
            *w = 0;
            const char* text = text_map->convert_reverse(pattern, &at);
            if (text && *text) {
                int n = tera_entry_print(buffer, sizeof buffer, static_cast<Large>(64 * s + k), text);
                if (n > 0 && (std::fputs(buffer, out) < 0 || std::fputc('\n', out) < 0)) failed = 1;
            }
            at.release();
        }
    }
    if (std::fclose(out) != 0 || failed)
        return zod_error(__FILE__, __LINE__, "fputs(buffer, out)", -1, 0, -1);
    return visited;
}

int TeraFilter::print(ZodReporter* rep) const {
    rep = rep ? rep : ZodReporter::use_default();
    rep->printf("FILTER STRUCTURE:\n");
    for (int i = 0; i + 1 < maxLength; ++i)
        if (lengthSum[i + 1] != lengthSum[i]) rep->printf("LENGTH %d\t%d\n", i, lengthSum[i + 1] - lengthSum[i]);
    int compressed = 0;
    long comp_bytes = 0, full_bytes = 0;
    for (int t = 0; t < numCols; ++t) {
        if (bitModule[t].is_compressed()) {
            ++compressed;
            comp_bytes += bitModule[t].get_comp_size();
        }
        full_bytes += 4L * numWords;
    }
    rep->printf("NUM_MODULES\t%d\n", numCols);
    rep->printf("MODULE_LENGTH\t%d\n", numWords);
    rep->printf("COMPRESSED\t%d\n", compressed);
    rep->printf("COMP_BYTES\t%d\n", static_cast<int>(comp_bytes));
    rep->printf("FULL_BYTES\t%d\n", static_cast<int>(full_bytes));
    rep->printf("MODUL_SPACE\t%d\n", static_cast<int>(comp_bytes + full_bytes));
    return 0;
}

int TeraFilter::clean_sim() {
    if (simModule) {
        for (int t = 0; t < COLUMN_SLOTS; ++t) {
            if (simModule[t]) {
                simModule[t]->clean();
                delete simModule[t];
            }
        }
        delete[] simModule;
        simModule = nullptr;
    }
    return 0;
}
