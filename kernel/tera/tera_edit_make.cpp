// TeraEdit: the build of slots, bit columns and filter from a string tree,
// and the whole build from a reader (string table, order, hit lists, alias
// map, phonetic sub-dictionary).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_cluster.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

template <class T>
T* new_array(VInt num) {
    char* raw = new (std::nothrow) char[(size_t)(num > 0 ? num : 1) * sizeof(T)];
    if (raw) memset(raw, 0, (size_t)(num > 0 ? num : 1) * sizeof(T));
    return reinterpret_cast<T*>(raw);
}

template <class T>
void free_array(T*& p) {
    delete[] reinterpret_cast<char*>(p);
    p = nullptr;
}

// Largest filter block parameter: a block of 2^6 slots is one section of the
// aligned layout, a larger one would cross a length class.
constexpr int kMaxBuildFilter = 6;
// The clustering reorders blocks of 2 to 32 slots only and declines others.
constexpr int kMaxClusterFilter = 5;

// The settings of one clustering worker thread (copied per thread into raw
// memory by the parallel map, so plain data only).
struct FilterRefineWorker {
    const int* lengthSum;
    const char** entryArray;
    const Token** tokenEntries;
    int filterLog;
    int fineSwitch;
    int numCols;
    int optionFlags;
    ZodReporter* reporterObj;

    int work(int len);
};

// Clusters one slice and checks from this side that every entry is still in
// exactly one slot of it, its text beside it; a slice that is not is put
// back as it was. 0, or -1 (reported).
int refine_slice(const FilterRefineWorker& w, int first, int num, int len) {
    struct Pair {
        const Token* tokens;
        const char* text;
        bool operator<(const Pair& o) const {
            return tokens != o.tokens ? std::less<const Token*>()(tokens, o.tokens)
                                      : std::less<const char*>()(text, o.text);
        }
        bool operator==(const Pair& o) const { return tokens == o.tokens && text == o.text; }
    };
    const Token** tok = w.tokenEntries + first;
    const char** txt = w.entryArray + first;
    std::vector<Pair> before((size_t)num);
    for (int i = 0; i < num; ++i) before[i] = {tok[i], txt[i]};
    int rc = tera_cluster(w.fineSwitch, w.optionFlags, tok, num, w.filterLog, len, w.numCols,
                          reinterpret_cast<void**>(const_cast<char**>(txt)), w.reporterObj);
    std::vector<Pair> after((size_t)num);
    for (int i = 0; i < num; ++i) after[i] = {tok[i], txt[i]};
    std::vector<Pair> sorted_before = before;
    std::sort(sorted_before.begin(), sorted_before.end());
    std::sort(after.begin(), after.end());
    if (sorted_before != after) {
        for (int i = 0; i < num; ++i) {
            tok[i] = before[i].tokens;
            txt[i] = before[i].text;
        }
        return ZOD_ERROR("entries of the slice kept by tera_cluster", len, -1);
    }
    if (rc < 0)
        return ZOD_ERROR("tera_cluster(fineSwitch, optionFlags, tokenEntries, num, filterLog, len, "
                         "numCols, entryArray, reporterObj)",
                         rc, -1);
    return 0;
}

int FilterRefineWorker::work(int len) {
    if (len == 0 || filterLog < 1 || filterLog > kMaxClusterFilter) return 0;
    int first = lengthSum[len - 1];
    int n = lengthSum[len] - first;
    if (n <= 0) return 0;
    int b = 1 << (filterLog + 16);
    if (n > b) ZodReporter::pscale(reporterObj, n / b, "");
    for (int p = 0; p < n; p += b) {
        ZodReporter::psect(reporterObj, p, "Tera Cluster");
        int rc = refine_slice(*this, first + p, std::min(b, n - p), len);
        ZodReporter::pstop(reporterObj, "Tera Cluster");
        if (rc < 0) return -1;
    }
    return 0;
}

// Alphabetical order of slots through their texts.
struct EntrySorter {
    const TeraMap* mapConfig;
    char** orgStrs;
    Mask* sortKeys;

    static int cmp(Large* idx_a, Large* idx_b, EntrySorter* arg) {
        Mask ka = arg->sortKeys[*idx_a], kb = arg->sortKeys[*idx_b];
        if (ka != kb) return ka < kb ? -1 : 1;
        if ((ka & 0xFFFF) == 0) return 0;
        const char* a = arg->orgStrs[*idx_a];
        const char* b = arg->orgStrs[*idx_b];
        bool ea = !a || !*a, eb = !b || !*b;
        if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
        return arg->mapConfig->compare(a, b, true);
    }
};

// The reader of the phonetic sub-dictionary: the phonetic code of every
// line, under the slot of the main dictionary whose hit list holds the
// line's record id.
class EditPhoneReader : public TeraReader {
public:
    TeraReader* intReader;       // not owned
    TeraTransform* phoneCoding;  // not owned
    const ZodIdMap* phoneInfo;   // the main dictionary's hit lists, with reverse mapping
    ZodAttach phoneAt;           // the current code

    EditPhoneReader(TeraReader* reader, TeraTransform* coding, const ZodIdMap* info)
        : intReader(reader), phoneCoding(coding), phoneInfo(info) {}
    ~EditPhoneReader() override = default;

    // A line whose record id no single slot holds has no slot to lead to
    // and is passed over.
    int get_line(const char** string, Large* info, VInt* line_num) override {
        for (;;) {
            phoneAt.release();
            const char* text = nullptr;
            Large id = 0;
            int rc = intReader->get_line(&text, &id, line_num);
            *string = text;
            *info = id;
            if (rc <= 0) return rc;
            Large slot = phoneInfo->get_index(id);
            if (slot == ZodIdMap::NONE) continue;
            *info = slot;
            *string = phoneCoding->code(text, &phoneAt);
            return rc;
        }
    }
    int rewind() override { return intReader->rewind(); }
    VInt get_estimate() override { return intReader->get_estimate(); }
};

Large value_slot(ZodBulk::List* value) { return (Large)(uintptr_t)value; }

}  // namespace

// ---------------------------------------------------------------- BulkArg

BulkArg::BulkArg(int histo_size, const TeraMap* map, int no_alt)
    : lenHisto(nullptr),
      origStrings(nullptr),
      entryOrder(nullptr),
      histoSize(histo_size > 0 ? histo_size : 1),
      noAlt(no_alt),
      maxLength(0),
      mapConfig(map) {
    lenHisto = static_cast<int*>(calloc(sizeof(int) * (size_t)(histoSize + 3)));
}

int BulkArg::inc(int len) {
    if (!lenHisto || len < 0) return -1;
    while (histoSize <= len) {
        int grown = 2 * histoSize;
        int* bigger = static_cast<int*>(calloc(sizeof(int) * (size_t)(grown + 3)));
        if (!bigger) return -1;
        memcpy(bigger, lenHisto, sizeof(int) * (size_t)(histoSize + 3));
        lenHisto = bigger;
        histoSize = grown;
    }
    ++lenHisto[len];
    return 0;
}

int BulkArg::count(const char* key) {
    int len = mapConfig->alt_len(key, noAlt != 0);
    if (len < 0) return -1;
    if (len > maxLength) maxLength = len;
    if (inc(len) < 0) return -1;
    return len;
}

int BulkArg::alloc_strings(VInt num) {
    entryOrder = static_cast<Token**>(calloc(sizeof(Token*) * (size_t)(num > 0 ? num : 1)));
    if (!entryOrder) return ZOD_ERROR("calloc(entryOrder, num_entry)", -1, -1);
    origStrings = static_cast<char**>(calloc(sizeof(char*) * (size_t)(num > 0 ? num : 1)));
    if (!origStrings) return ZOD_ERROR("calloc(origStrings, num_entry)", -1, -1);
    return 0;
}

int BulkArg::set_index(const char* key) {
    int len = mapConfig->alt_len(key, noAlt != 0);
    if (len < 0 || len >= histoSize) return -1;
    int slot = lenHisto[len]++;
    // The normal form is the display text of the same tokens: one reading.
    entryOrder[slot] = mapConfig->convert(key, noAlt != 0, this);
    origStrings[slot] = mapConfig->convert_reverse(entryOrder[slot], this);
    return slot;
}

// ---------------------------------------------------------------- core build

int TeraEdit::make(TeraBigTree<ZodBulk::List*>* tree, const TeraMap* map, int filter, int fine,
                   int options, BulkArg* bulk_strs, ZodReporter* rep) {
    if (map) mapConfig.copy(map);
    numCols = mapConfig.numToken;
    ZodReporter::pscale(rep, 100, "Preparing");
    int bad = 0;
    tree->action([&](const char* key, ZodBulk::List**) -> long {
        if (key && bulk_strs->count(key) < 0) ++bad;
        return 0;
    });
    if (bad) return ZOD_ERROR("bulk_strs->count(key)", bad, -1);
    // The layout reads one count per length up to the longest.
    if (bulk_strs->inc(bulk_strs->maxLength + 1) < 0)
        return ZOD_ERROR("bulk_strs->inc(maxLength + 1)", -1, -1);
    --bulk_strs->lenHisto[bulk_strs->maxLength + 1];
    maxLength = bulk_strs->maxLength;
    if (align_sums(bulk_strs->lenHisto, filter, options) < 0)
        return ZOD_ERROR("align_sums(bulk_strs->lenHisto, filter, options)", -1, -1);
    if (bulk_strs->alloc_strings(numEntry) < 0)
        return ZOD_ERROR("bulk_strs->alloc_strings(numEntry)", -1, -1);
    ZodReporter::psect(rep, 10, "Setting Indices");
    bulk_strs->numKeys = 0;
    const VInt num_keys = tree->size();
    bulk_strs->keyValues = static_cast<BulkArg::KeyValue*>(
        bulk_strs->alloc(sizeof(BulkArg::KeyValue) * (size_t)(num_keys > 0 ? num_keys : 1)));
    tree->action([&](const char* key, ZodBulk::List** value) -> long {
        if (!key) return 0;
        int slot = bulk_strs->set_index(key);
        if (slot < 0) {
            ++bad;
        } else if (bulk_strs->keyValues && bulk_strs->numKeys < num_keys) {
            bulk_strs->keyValues[bulk_strs->numKeys++] = {bulk_strs->entryOrder[slot], value};
        }
        return 0;
    });
    ZodReporter::pstop(rep, "Setting Indices");
    if (bad) return ZOD_ERROR("bulk_strs->set_index(key)", bad, -1);
    if (filter) {
        ZodReporter::psect(rep, 50, "Refining");
        if (filter_refine(const_cast<const char**>(bulk_strs->origStrings),
                          const_cast<const Token**>(bulk_strs->entryOrder), fine, FULL_CLUSTER, rep) < 0)
            return ZOD_ERROR("filter_refine(bulk_strs->origStrings, bulk_strs->entryOrder, fine, "
                             "FULL_CLUSTER, rep)",
                             -1, -1);
        ZodReporter::pstop(rep, "Refining");
        int total = filter_prepare(bulk_strs->lenHisto, filter);
        ZodReporter::psect(rep, 95, "Filling Bits");
        filterEdit->build(bulk_strs->lenHisto, const_cast<const Token**>(bulk_strs->entryOrder), total,
                          filterLog, lengthSum, maxLength, numCols);
        ZodReporter::pstop(rep, "Filling Bits");
    } else {
        ZodReporter::psect(rep, 75, "Filling Bits");
        if (fill_bits(const_cast<const Token**>(bulk_strs->entryOrder)) < 0)
            return ZOD_ERROR("fill_bits(bulk_strs->entryOrder)", -1, -1);
        ZodReporter::pstop(rep, "Filling Bits");
    }
    ZodReporter::pset(rep, 100, "");
    return (int)numEntry;
}

int TeraEdit::align_sums(int* sums, int filter, int options) {
    ++maxLength;
    filterLog = filter;
    alignMode = (filter != 0 || !(options & COMPACT)) ? 1 : 0;
    sums[0] = 1;
    VInt total = 0;
    if (alignMode) {
        for (int l = 0; l < maxLength; ++l) {
            sums[l] = (sums[l] + 63) / 64 * 64;
            total += sums[l];
        }
    } else {
        total = 1;
        for (int l = 1; l < maxLength; ++l) total += sums[l];
    }
    if (total > INT32_MAX - 63) return ZOD_ERROR("numEntry <= INT32_MAX", -1, -1);
    numEntry = (Large)total;
    free_array(lengthSum);
    free_array(sectionStart);
    lengthSum = new_array<int>(maxLength);
    if (!lengthSum) return ZOD_ERROR("lengthSum = new int[maxLength]", -1, -1);
    numSections = filter ? 0 : (int)((total + 63) / 64);
    if (numSections) {
        sectionStart = new_array<int>((VInt)numSections + 1);
        if (!sectionStart) return ZOD_ERROR("sectionStart = new int[numSections + 1]", -1, -1);
        sectionStart[0] = 0;
    }
    lengthSum[0] = sums[0];
    sums[0] = 0;
    int s = 1;
    VInt words = 0;
    for (int l = 1; l < maxLength; ++l) {
        lengthSum[l] = lengthSum[l - 1] + sums[l];
        sums[l] = lengthSum[l - 1];
        for (; numSections && s <= numSections && (VInt)lengthSum[l] >= 64 * (VInt)s; ++s) {
            words += l;
            if (words > INT32_MAX) return ZOD_ERROR("numWords <= INT32_MAX", -1, -1);
            sectionStart[s] = (int)words;
        }
    }
    for (; numSections && s <= numSections; ++s) {
        words += maxLength - 1;
        if (words > INT32_MAX) return ZOD_ERROR("numWords <= INT32_MAX", -1, -1);
        sectionStart[s] = (int)words;
    }
    return 0;
}

int TeraEdit::fill_bits(const Token** entries) {
    numWords = sectionStart[numSections];
    bitModule = new TeraModule[numCols > 0 ? numCols : 1];
    for (Large i = 0; i < numEntry; ++i)
        if (entries[i] && enter(entries[i], (int)i) < 0) return -1;
    for (int i = 0; i < numCols; ++i) bitModule[i].clear_empty();
    return 0;
}

int TeraEdit::enter(const Token* tokenstr, int ind) {
    if (fileMapped || !bitModule || !sectionStart) return -1;
    int w = sectionStart[ind / 64];
    VBit bit = (VBit)1 << (ind % 64);
    auto mark = [&](Token t) {
        // Reserved codes (wildcards, separators) have no column.
        if (t >= numCols || t >= TeraToken::MAX_TOKEN) return;
        bitModule[t].init(numWords);
        bitModule[t].set_full(w, bit);
    };
    for (const Token* p = tokenstr; *p; ++p, ++w) {
        if (*p != TeraToken::ALT_START) {
            mark(*p);
            continue;
        }
        for (++p; *p && *p != TeraToken::ALT_STOP; ++p) mark(*p);
        if (!*p) return -1;
    }
    return 0;
}

int TeraEdit::filter_prepare(int* sums, int filter) {
    delete filterEdit;
    filterEdit = new TeraFilter();
    sums[0] = 0;
    int total = 0;
    VInt block = (VInt)1 << filter;
    for (int l = 1; l < maxLength; ++l) {
        VInt blocks = ((VInt)lengthSum[l] - lengthSum[l - 1] + block - 1) / block;
        sums[l] = (int)((blocks + 63) / 64 * 64);
        total += sums[l];
    }
    return total;
}

int TeraEdit::filter_refine(const char** entries, const Token** tentries, int fine, int options,
                            ZodReporter* rep) {
    static int num_threads =
        ZodTracer::announce("NUM_THREADS_EDIT_MAKE", &num_threads, __FILE__, __LINE__);
    int threads = num_threads;
    FilterRefineWorker tmpl = {lengthSum, entries, tentries, filterLog, fine, numCols, options,
                               threads > 1 ? ZodReporter::null() : rep};
    std::vector<int> results((size_t)maxLength, 0);
    ZodParallel<int, int, FilterRefineWorker>::map(
        nullptr, results.data(), maxLength, [&](FilterRefineWorker* w) { memcpy(w, &tmpl, sizeof(tmpl)); },
        nullptr, [](int*, int* out, FilterRefineWorker* w, Huge len) { *out = w->work((int)len); },
        threads, tmpl.reporterObj);
    for (int l = 0; l < maxLength; ++l)
        if (results[l] < 0) return ZOD_ERROR("worker.work(len)", l, -1);
    return 0;
}

// ---------------------------------------------------------------- build from a reader

namespace {

// Reads the lines into the tree: equal texts become one key with the list
// of their record ids. 0, or -1 (reported).
int read_lines(TeraReader* reader, const TeraMap* map, TeraBigTree<ZodBulk::List*>* tree,
               ZodBulk* bulk, int no_alt, int max_length, int* max_len, ZodReporter* rep) {
    ZodReporter::pscale(rep, reader->get_estimate(), "");
    VInt num_strings = 0;
    for (;;) {
        const char* text = nullptr;
        Large info = 0;
        VInt line = 0;
        int rc = reader->get_line(&text, &info, &line);
        if (rc == 0) break;
        if (ZodReporter::ppset(rep, num_strings, "") < 0) return ZOD_ERROR("rep->ppset(num_strings)", -1, -1);
        int len = rc > 0 && text && *text ? map->alt_len(text, no_alt != 0) : 0;
        if (rc < 0 || len < 0) {
            ZodReporter::printf(rep, "Line %ld corrupted, skipping '%s'\n", (long)line,
                                text ? (*text ? text : "-BLANK-") : "%%%UNDEF%%%");
            continue;
        }
        // A text without a token would take a reserved slot.
        if (len == 0) continue;
        ++num_strings;
        if (len > *max_len) {
            if (max_length) continue;
            *max_len = len;
        }
        ZodBulk::List** value = tree->insert(text);
        if (!value || !bulk->inc(*value, info)) return ZOD_ERROR("bulk.inc(*value, info)", -1, -1);
    }
    return 0;
}

}  // namespace

int TeraEdit::make(TeraReader* reader, const TeraMap* map, int filter, int fine, int options,
                   int max_length, ZodReporter* rep, TeraAliasReader* aliases) {
    ZodReporter::pscale(rep, 100, "");
    clean();
    // The stored bits are earned anew; only the phonetics of init stay.
    editFeatures &= phoneCoding ? HAS_PHONETICS : 0;
    if (map)
        mapConfig.copy(map);
    else if (mapConfig.numToken <= 1 && TeraMap::get_nospace_map())
        mapConfig.copy(TeraMap::get_nospace_map());
    numCols = mapConfig.numToken;
    if ((options & ALLOW_ALT) || filter == 0) {
        filter = 0;
        if (phoneCoding) options &= ~NO_STRINGS;
    } else {
        if (filter < 0) filter = DEFAULT_FILTER;
        options &= ~(NO_STRINGS | COMPACT);
    }
    if (filter > kMaxBuildFilter) return ZOD_ERROR("filter <= 6", filter, -1);
    int no_alt = (options & ALLOW_ALT) ? 0 : 1;

    // Reading.
    TeraBigTree<ZodBulk::List*> tree(&mapConfig, no_alt);
    ZodBulk bulk(1000000);
    ZodReporter::pset(rep, 2, "");
    ZodReporter::psect(rep, 20, "Reading File");
    ZodTimer* timer = ZodTimer::get("TERAEDIT_READING");
    if (timer) timer->start();
    maxLength = max_length;
    int rc = read_lines(reader, &mapConfig, &tree, &bulk, no_alt, max_length, &maxLength, rep);
    if (timer) timer->stop();
    if (rc < 0) return -1;
    ZodReporter::pstop(rep, "Reading File");
    if (aliases) {
        ZodReporter::psect(rep, 23, "Reading Aliases");
        aliases->add_to_tree(&tree, rep);
        aliases->rewind();
        ZodReporter::pstop(rep, "Reading Aliases");
    }

    // Slots, columns or filter.
    ZodReporter::psect(rep, 80, "Building Edit Structure");
    BulkArg bulk_strs(max_length ? max_length : 256, &mapConfig, no_alt);
    bulk_strs.maxLength = max_length;
    maxLength = 0;
    if (make(&tree, nullptr, filter, fine, options, &bulk_strs, rep) < 0)
        return ZOD_ERROR("make(&tree, nullptr , filter, fine, options, &bulk_strs, rep)", -1, -1);
    ZodReporter::pstop(rep, "Building Edit Structure");

    if (make_strings(&bulk_strs, options, rep) < 0) return -1;
    if (make_info(&tree, &bulk_strs, options, rep) < 0) return -1;
    if (aliases && make_aliases(&tree, aliases, no_alt, rep) < 0) return -1;

    ZodReporter::psect(rep, 100, "Phonetics");
    ZodReporter::pscale(rep, 2, "");
    if (phoneCoding) {
        ZodReporter::psect(rep, 1, "Primary phonetics");
        if (make_phonetics(reader, filter, fine, options, rep) < 0) return -1;
        ZodReporter::pstop(rep, "Primary phonetics");
    }
    ZodReporter::pstop(rep, "Phonetics");
    editFeatures |= HAS_DATA;
    return (int)numEntry;
}

int TeraEdit::make_strings(BulkArg* bulk_strs, int options, ZodReporter* rep) {
    ZodReporter::psect(rep, 85, "Building String Handle");
    if (!(options & NO_STRINGS)) {
        stringHandle = new TeraIndex(0, 0);
        editFeatures |= HAS_STRINGS;
        if (stringHandle->make(numEntry, reinterpret_cast<const char* const*>(bulk_strs->entryOrder), false,
                               filterLog, rep) < 0)
            return ZOD_ERROR("stringHandle->make(numEntry, bulk_strs->entryOrder, false, filterLog, rep)",
                             -1, -1);
    }
    ZodReporter::pstop(rep, "Building String Handle");
    ZodReporter::psect(rep, 86, "Building Sorted Entry Array");
    if (stringHandle && numEntry) {
        sortedEntries = new_array<Large>(numEntry);
        Mask* keys = new_array<Mask>(numEntry);
        if (!sortedEntries || !keys) {
            free_array(keys);
            return ZOD_ERROR("sortedEntries = new Large[numEntry]", -1, -1);
        }
        for (Large i = 0; i < numEntry; ++i) {
            sortedEntries[i] = i;
            const char* text = bulk_strs->origStrings[i];
            keys[i] = text && *text ? mapConfig.sort_key(text, true) : 0;
        }
        EntrySorter sorter = {&mapConfig, bulk_strs->origStrings, keys};
        qsortsa(sortedEntries, (VInt)numEntry, &EntrySorter::cmp, &sorter);
        free_array(keys);
    }
    ZodReporter::pstop(rep, "Building Sorted Entry Array");
    return 0;
}

int TeraEdit::make_info(TeraBigTree<ZodBulk::List*>* tree, BulkArg* bulk_strs, int options,
                        ZodReporter* rep) {
    ZodReporter::psect(rep, 90, "Building Info");
    ZodTimer* timer = ZodTimer::get("TERAEDIT_INFO");
    if (timer) timer->start();
    ZodReporter::psect(rep, 30, "Preparing");
    ZodReporter::pscale(rep, numEntry, "");
    std::vector<ZodBulk::List*> lists(numEntry, nullptr);
    std::vector<ZodBulk::List**> values(numEntry, nullptr);
    BulkArg::KeyValue* keys = bulk_strs->keyValues;
    BulkArg::KeyValue* keys_end = keys ? keys + bulk_strs->numKeys : nullptr;
    auto by_tokens = [](const BulkArg::KeyValue& a, const BulkArg::KeyValue& b) {
        return std::less<const Token*>()(a.tokens, b.tokens);
    };
    if (keys) std::sort(keys, keys_end, by_tokens);
    // Every list is taken before any value becomes a slot number.
    for (Large slot = 0; slot < numEntry; ++slot) {
        ZodReporter::ppset(rep, slot, "");
        const Token* tokens = bulk_strs->entryOrder[slot];
        if (!tokens || !*tokens) continue;
        // The slot's own token string leads to its key; a string the key
        // walk did not record is searched for.
        BulkArg::KeyValue* at = keys ? std::lower_bound(keys, keys_end, BulkArg::KeyValue{tokens, nullptr}, by_tokens)
                                     : nullptr;
        values[slot] = at && at != keys_end && at->tokens == tokens ? at->value : tree->tok_search(tokens);
        if (!values[slot]) {
            if (timer) timer->stop();
            return ZOD_ERROR("tree.tok_search(entryOrder[slot])", (int)slot, -1);
        }
        lists[slot] = *values[slot];
    }
    for (Large slot = 0; slot < numEntry; ++slot)
        if (values[slot]) *values[slot] = reinterpret_cast<ZodBulk::List*>((uintptr_t)slot);
    ZodReporter::pstop(rep, "Preparing");
    ZodReporter::psect(rep, 70, "Building");
    infoHandle = new ZodIdMap();
    int rc = infoHandle->build(numEntry, lists.data(), rep);
    ZodReporter::pstop(rep, "Building");
    if (rc >= 0 && (options & REVERSE)) {
        ZodReporter::pstart(rep, 100, "Reversing");
        rc = infoHandle->build_reverse();
        ZodReporter::pstop(rep, "Reversing");
        if (rc < 0) {
            if (timer) timer->stop();
            return ZOD_ERROR("infoHandle->build_reverse()", rc, -1);
        }
    } else if (rc < 0) {
        if (timer) timer->stop();
        return ZOD_ERROR("infoHandle->make(numEntry, bulk_lists, 0, rep)", rc, -1);
    }
    if (timer) timer->stop();
    ZodReporter::pstop(rep, "Building Info");
    return 0;
}

int TeraEdit::make_aliases(TeraBigTree<ZodBulk::List*>* tree, TeraAliasReader* aliases, int no_alt,
                           ZodReporter* rep) {
    editFeatures |= HAS_ALIASES;
    ZodReporter::psect(rep, 93, "Adding Aliases");
    ZodReporter::pscale(rep, -5000, "");
    BMap<ZodBulk::List*> pairs;
    ZodBulk bulk(10000);
    ZodAttach at;
    // The slot of a text, or NONE when it is no entry.
    auto slot_of = [&](const char* text) -> Large {
        const Token* tokens = mapConfig.convert(text, no_alt != 0, &at);
        if (!tokens || !*tokens) return ZodIdMap::NONE;
        ZodBulk::List** v = tree->tok_search(tokens);
        if (!v) return ZodIdMap::NONE;
        Large slot = value_slot(*v);
        return slot < numEntry ? slot : ZodIdMap::NONE;
    };
    const char* to = nullptr;
    const char* from = nullptr;
    int penalty = 0;
    VInt line = 0;
    while (aliases->read_entry(&to, &from, &penalty, &line) >= 1) {
        ZodReporter::ppset(rep, line, "");
        if (!to || !from) continue;
        Large to_slot = slot_of(to);
        Large from_slot = slot_of(from);
        at.release();
        if (to_slot == ZodIdMap::NONE || from_slot == ZodIdMap::NONE) continue;
        ZodBulk::List** list = pairs.insert((VInt)from_slot);
        if (!bulk.inc(*list, to_slot) || !bulk.inc(*list, (Large)penalty))
            return ZOD_ERROR("bulk.inc(*list, to_slot)", -1, -1);
    }
    aliasMap = new TeraAliasMap();
    if (pairs.size() > 0 && aliasMap->build(&pairs, rep) < 0)
        return ZOD_ERROR("aliasMap->make(&alias_map, rep)", -1, -1);
    ZodReporter::pstop(rep, "Adding Aliases");
    return 0;
}

int TeraEdit::make_phonetics(TeraReader* reader, int filter, int fine, int options, ZodReporter* rep) {
    phoneEdit = new TeraEdit();
    const TeraMap* map = phoneCoding->needs_map() ? &mapConfig : nullptr;
    if (reader->rewind() < 0) zod_error_msg(__FILE__, __LINE__, "reader->rewind()", -1);
    if (!infoHandle->reverseInfo && infoHandle->build_reverse() < 0)
        zod_error_msg(__FILE__, __LINE__, "infoHandle->build_reverse()", -1);
    EditPhoneReader phone_reader(reader, phoneCoding, infoHandle);
    int sub_options = (options & ~REVERSE) | NO_STRINGS;
    if (phoneEdit->make(&phone_reader, map, filter, fine, sub_options, 0, rep, nullptr) < 0)
        return ZOD_ERROR("phoneEdit->make(&phone_reader, map, filter, fine, options, 0, rep, nullptr)", -1,
                         -1);
    return 0;
}
