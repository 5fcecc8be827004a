// TeraEdit: the build of slots, bit columns and filter from a string tree,
// and the whole build from a reader (string table, order, hit lists, alias
// map, phonetic sub-dictionary).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_cluster.h"
#include "kernel/tera/tera_collation.h"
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
    void** valueArray;  // may be null
    int filterLog;
    int fineSwitch;
    int numCols;
    int optionFlags;
    ZodReporter* reporterObj;

    int work(int len);
};

// Clusters one slice. The clustering moves slot numbers (plus one) as its
// infos; texts and values follow them afterwards, and the numbers show in
// one sweep whether every entry is still in exactly one slot. A slice that
// is not is put back as it was. 0, or -1 (reported).
int refine_slice(const FilterRefineWorker& w, int first, int num, int len) {
    const Token** tok = w.tokenEntries + first;
    const char** txt = w.entryArray + first;
    void** val = w.valueArray ? w.valueArray + first : nullptr;
    std::vector<const Token*> tok_before(tok, tok + num);
    std::vector<const char*> txt_before(txt, txt + num);
    std::vector<void*> val_before;
    if (val) val_before.assign(val, val + num);
    std::vector<void*> from((size_t)num);
    for (int i = 0; i < num; ++i) from[i] = reinterpret_cast<void*>((uintptr_t)i + 1);
    int rc = tera_cluster(w.fineSwitch, w.optionFlags, tok, num, w.filterLog, len, w.numCols, from.data(),
                          w.reporterObj);
    std::vector<char> seen((size_t)num, 0);
    int kept = 0, given = 0;
    bool whole = true;
    for (int i = 0; i < num && whole; ++i) {
        if (tok_before[i]) ++given;
        if (!tok[i]) continue;
        uintptr_t k = (uintptr_t)from[i] - 1;
        whole = k < (uintptr_t)num && !seen[k] && tok_before[k] == tok[i];
        if (whole) seen[k] = 1, ++kept;
    }
    if (!whole || kept != given) {
        std::copy(tok_before.begin(), tok_before.end(), tok);
        return ZOD_ERROR("entries of the slice kept by tera_cluster", len, -1);
    }
    for (int i = 0; i < num; ++i) {
        size_t k = (size_t)((uintptr_t)from[i] - 1);
        txt[i] = tok[i] ? txt_before[k] : nullptr;
        if (val) val[i] = tok[i] ? val_before[k] : nullptr;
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

// The non-empty length classes dealt to `k` workers, whole classes each,
// the largest expected work first onto the least loaded worker: a greedy
// pass costs about the square of the class's groups times its length.
// Classes of one worker stay in ascending length.
std::vector<std::vector<int>> deal_lengths(const int* length_sum, int max_length, int filter_log, int k) {
    std::vector<std::pair<double, int>> cost;
    for (int l = 1; l < max_length; ++l) {
        double groups = (double)((length_sum[l] - length_sum[l - 1]) >> filter_log);
        if (groups > 0) cost.push_back({groups * (groups / 64 + 8) * l, l});
    }
    std::sort(cost.begin(), cost.end(), std::greater<>());
    std::vector<std::vector<int>> bins((size_t)std::max(k, 1));
    std::vector<double> load(bins.size(), 0);
    for (const auto& c : cost) {
        size_t least = (size_t)(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += c.first;
        bins[least].push_back(c.second);
    }
    for (auto& b : bins) std::sort(b.begin(), b.end());
    return bins;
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

    // A slot beside its key: the sort reads keys from the records it moves
    // instead of from scattered places, with the same answers as cmp.
    struct Keyed {
        Mask key;
        Large slot;
    };
    static int keyed_cmp(Keyed* a, Keyed* b, EntrySorter* arg) {
        if (a->key != b->key) return a->key < b->key ? -1 : 1;
        return cmp(&a->slot, &b->slot, arg);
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
    slotValues = static_cast<ZodBulk::List***>(calloc(sizeof(ZodBulk::List**) * (size_t)(num > 0 ? num : 1)));
    if (!slotValues) return ZOD_ERROR("calloc(slotValues, num_entry)", -1, -1);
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
    if (make_layout(bulk_strs, filter, options) < 0) return -1;
    ZodReporter::psect(rep, 10, "Setting Indices");
    tree->action([&](const char* key, ZodBulk::List** value) -> long {
        if (!key) return 0;
        int slot = bulk_strs->set_index(key);
        if (slot < 0) ++bad;
        else bulk_strs->slotValues[slot] = value;
        return 0;
    });
    ZodReporter::pstop(rep, "Setting Indices");
    if (bad) return ZOD_ERROR("bulk_strs->set_index(key)", bad, -1);
    return make_filled(bulk_strs, filter, fine, rep);
}

int TeraEdit::make_layout(BulkArg* bulk_strs, int filter, int options) {
    // The layout reads one count per length up to the longest.
    if (bulk_strs->inc(bulk_strs->maxLength + 1) < 0)
        return ZOD_ERROR("bulk_strs->inc(maxLength + 1)", -1, -1);
    --bulk_strs->lenHisto[bulk_strs->maxLength + 1];
    maxLength = bulk_strs->maxLength;
    if (align_sums(bulk_strs->lenHisto, filter, options) < 0)
        return ZOD_ERROR("align_sums(bulk_strs->lenHisto, filter, options)", -1, -1);
    if (bulk_strs->alloc_strings(numEntry) < 0)
        return ZOD_ERROR("bulk_strs->alloc_strings(numEntry)", -1, -1);
    return 0;
}

int TeraEdit::make_sorted(BulkArg* bulk_strs, const Token* const* keys, ZodBulk::List** values, VInt num_keys,
                          int filter, int fine, int options, ZodReporter* rep) {
    numCols = mapConfig.numToken;
    ZodReporter::pscale(rep, 100, "Preparing");
    for (VInt k = 0; k < num_keys; ++k) {
        int len = (int)strlen(reinterpret_cast<const char*>(keys[k]));
        if (len > bulk_strs->maxLength) bulk_strs->maxLength = len;
        if (bulk_strs->inc(len) < 0) return ZOD_ERROR("bulk_strs->count(key)", -1, -1);
    }
    if (make_layout(bulk_strs, filter, options) < 0) return -1;
    ZodReporter::psect(rep, 10, "Setting Indices");
    // The normal forms, the display texts of the tokens as for a key of the
    // tree, packed into large blocks of bulk_strs.
    ZodAttach scratch;
    char* block = nullptr;
    size_t left = 0;
    for (VInt k = 0; k < num_keys; ++k) {
        int slot = bulk_strs->lenHisto[strlen(reinterpret_cast<const char*>(keys[k]))]++;
        bulk_strs->entryOrder[slot] = const_cast<Token*>(keys[k]);
        bulk_strs->slotValues[slot] = &values[k];
        const char* text = mapConfig.convert_reverse(keys[k], &scratch);
        const size_t size = strlen(text) + 1;
        if (size > left) {
            left = std::max<size_t>(size, 1 << 20);
            block = static_cast<char*>(bulk_strs->alloc(left));
        }
        bulk_strs->origStrings[slot] = static_cast<char*>(memcpy(block, text, size));
        block += size;
        left -= size;
        scratch.release();
    }
    ZodReporter::pstop(rep, "Setting Indices");
    return make_filled(bulk_strs, filter, fine, rep);
}

int TeraEdit::make_filled(BulkArg* bulk_strs, int filter, int fine, ZodReporter* rep) {
    if (filter) {
        ZodReporter::psect(rep, 50, "Refining");
        if (filter_refine(const_cast<const char**>(bulk_strs->origStrings),
                          const_cast<const Token**>(bulk_strs->entryOrder), fine, FULL_CLUSTER, rep,
                          reinterpret_cast<void**>(bulk_strs->slotValues)) < 0)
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
                            ZodReporter* rep, void** values) {
    static int num_threads =
        ZodTracer::announce("NUM_THREADS_EDIT_MAKE", &num_threads, __FILE__, __LINE__);
    int threads = num_threads;
    FilterRefineWorker tmpl = {lengthSum, entries, tentries, values, filterLog, fine, numCols, options,
                               threads > 1 ? ZodReporter::null() : rep};
    auto init = [&](FilterRefineWorker* w) { memcpy(w, &tmpl, sizeof(tmpl)); };
    int classes = 0;
    for (int l = 1; l < maxLength; ++l) classes += lengthSum[l] > lengthSum[l - 1];
    int workers = (int)std::min<Huge>(zod_get_trace_num_threads(threads), (Huge)classes);
    if (workers <= 1) {
        std::vector<int> results((size_t)maxLength, 0);
        ZodParallel<int, int, FilterRefineWorker>::map(
            nullptr, results.data(), maxLength, init, nullptr,
            [](int*, int* out, FilterRefineWorker* w, Huge len) { *out = w->work((int)len); }, threads,
            tmpl.reporterObj);
        for (int l = 0; l < maxLength; ++l)
            if (results[l] < 0) return ZOD_ERROR("worker.work(len)", l, -1);
        return 0;
    }
    // Contiguous slices of the lengths would give one worker the longest
    // classes, the most work: each worker takes a dealt share instead.
    std::vector<std::vector<int>> bins = deal_lengths(lengthSum, maxLength, filterLog, workers);
    std::vector<int> failed(bins.size(), 0);
    ZodParallel<std::vector<int>, int, FilterRefineWorker>::map(
        bins.data(), failed.data(), (Huge)bins.size(), init, nullptr,
        [](std::vector<int>* lens, int* out, FilterRefineWorker* w, Huge) {
            for (int len : *lens)
                if (w->work(len) < 0) *out = len;
        },
        threads, tmpl.reporterObj);
    for (int l : failed)
        if (l) return ZOD_ERROR("worker.work(len)", l, -1);
    return 0;
}

// ---------------------------------------------------------------- build from a reader

namespace {

// Distinct token strings with their record id lists: the keys of a build
// whose texts are read literally, where the tree would order them as their
// token strings byte by byte. Strings live in blocks of the owner.
class KeyTable {
public:
    explicit KeyTable(ZodAttach* owner) : at(owner) {}

    // The id list of `tokens` (n of them), entered when new; valid until the
    // next insertion. Null when memory fails.
    ZodBulk::List** insert(const Token* tokens, int n) {
        const uint64_t h = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(tokens), (size_t)n));
        if (2 * (keys.size() + 1) > table.size()) grow();
        const size_t mask = table.size() - 1;
        size_t i = (size_t)h & mask;
        for (uint32_t e; (e = table[i]) != 0; i = (i + 1) & mask) {
            const size_t k = e - 1;
            if (hashes[k] == (uint32_t)h && lens[k] == n && memcmp(keys[k], tokens, (size_t)n) == 0)
                return &lists[k];
        }
        Token* copy = store(tokens, n);
        if (!copy) return nullptr;
        table[i] = (uint32_t)keys.size() + 1;
        keys.push_back(copy);
        lists.push_back(nullptr);
        hashes.push_back((uint32_t)h);
        lens.push_back(n);
        return &lists.back();
    }

    // Keys and lists in ascending (length, byte order): by length, then by
    // the first eight tokens in stable radix passes of 16 bits, then the
    // rare runs that share those by the rest.
    void sort() {
        struct Rank {
            uint64_t head;  // the first eight tokens, most significant first
            uint32_t key;
        };
        const size_t n = keys.size();
        int max_len = 0;
        for (int l : lens) max_len = std::max(max_len, l);
        std::vector<size_t> first((size_t)max_len + 2, 0);
        for (int l : lens) ++first[(size_t)l + 1];
        for (size_t l = 1; l < first.size(); ++l) first[l] += first[l - 1];
        std::vector<Rank> rank(n), spare(n);
        {
            std::vector<size_t> at(first.begin(), first.end() - 1);
            for (size_t k = 0; k < n; ++k) {
                uint64_t head = 0;
                for (int j = 0; j < 8; ++j) head = head << 8 | (j < lens[k] ? keys[k][j] : 0);
                rank[at[(size_t)lens[k]]++] = {head, (uint32_t)k};
            }
        }
        std::vector<uint32_t> count(1 << 16);
        for (int l = 1; l <= max_len; ++l) {
            Rank* from = rank.data() + first[(size_t)l];
            Rank* to = spare.data() + first[(size_t)l];
            const size_t m = first[(size_t)l + 1] - first[(size_t)l];
            if (m < 2) continue;
            // Tokens past the length are 0: those 16-bit digits need no pass.
            for (int shift = std::max(0, 8 * (8 - l)) & ~15; shift < 64; shift += 16) {
                std::fill(count.begin(), count.end(), 0);
                for (size_t i = 0; i < m; ++i) ++count[(from[i].head >> shift) & 0xFFFF];
                uint32_t sum = 0;
                for (uint32_t& c : count) sum += std::exchange(c, sum);
                for (size_t i = 0; i < m; ++i) to[count[(from[i].head >> shift) & 0xFFFF]++] = from[i];
                std::swap(from, to);
            }
            if (from != rank.data() + first[(size_t)l]) std::copy(from, from + m, rank.data() + first[(size_t)l]);
            if (l <= 8) continue;
            Rank* r = rank.data() + first[(size_t)l];
            for (size_t i = 0, j; i < m; i = j) {
                for (j = i + 1; j < m && r[j].head == r[i].head; ++j) {}
                if (j - i > 1)
                    std::sort(r + i, r + j, [&](const Rank& a, const Rank& b) {
                        return memcmp(keys[a.key] + 8, keys[b.key] + 8, (size_t)l - 8) < 0;
                    });
            }
        }
        std::vector<const Token*> k2(n);
        std::vector<ZodBulk::List*> l2(n);
        for (size_t r = 0; r < n; ++r) {
            k2[r] = keys[rank[r].key];
            l2[r] = lists[rank[r].key];
        }
        keys.swap(k2);
        lists.swap(l2);
        std::vector<uint32_t>().swap(table);
        std::vector<uint32_t>().swap(hashes);
        std::vector<int>().swap(lens);
    }

    std::vector<const Token*> keys;
    std::vector<ZodBulk::List*> lists;

private:
    void grow() {
        std::vector<uint32_t> bigger(table.empty() ? 1024 : 2 * table.size(), 0);
        const size_t mask = bigger.size() - 1;
        for (size_t k = 0; k < keys.size(); ++k) {
            size_t i = hashes[k] & mask;
            while (bigger[i]) i = (i + 1) & mask;
            bigger[i] = (uint32_t)k + 1;
        }
        table.swap(bigger);
    }

    Token* store(const Token* tokens, int n) {
        if ((size_t)n + 1 > left) {
            const size_t size = std::max<size_t>((size_t)n + 1, 1 << 20);
            block = static_cast<Token*>(at->alloc(size));
            if (!block) return nullptr;
            left = size;
        }
        Token* copy = block;
        memcpy(copy, tokens, (size_t)n);
        copy[n] = 0;
        block += n + 1;
        left -= (size_t)n + 1;
        return copy;
    }

    ZodAttach* at;
    Token* block = nullptr;
    size_t left = 0;
    std::vector<uint32_t> table;  // key index + 1; 0 is a free place
    std::vector<uint32_t> hashes;
    std::vector<int> lens;
};

// Reads the lines: equal texts become one key with the list of their record
// ids, entered by `enter`(text, length, tokens), where tokens are given
// only when the reading is literal. 0, or -1 (reported).
template <class Enter>
int read_lines(TeraReader* reader, const TeraMap* map, int no_alt, int max_length, int* max_len,
               ZodReporter* rep, Enter enter) {
    ZodReporter::pscale(rep, reader->get_estimate(), "");
    VInt num_strings = 0;
    Token buf[512];
    ZodAttach scratch;
    for (;;) {
        const char* text = nullptr;
        Large info = 0;
        VInt line = 0;
        int rc = reader->get_line(&text, &info, &line);
        if (rc == 0) break;
        if (ZodReporter::ppset(rep, num_strings, "") < 0) return ZOD_ERROR("rep->ppset(num_strings)", -1, -1);
        const Token* tokens = nullptr;
        int len = 0;
        if (rc > 0 && text && *text) {
            if (no_alt) {
                // Literal reading: the length is the token count. Bytes that
                // give one token or none are read straight from the byte
                // table (most texts hold nothing else); the scanner reads the
                // rest from the first other byte, where it stands with
                // nothing pending.
                const int cap = (int)(sizeof(buf) / sizeof(buf[0]));
                const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
                for (; *s && len < cap - 1; ++s) {
                    const TeraMap::Sequence e = map->tokenMap[*s];
                    if (e == 0) continue;
                    if ((e & 0xFF) == 0 || (e & 0xFF00) != 0) break;
                    buf[len++] = (Token)e;
                }
                buf[len] = 0;
                if (*s) len += map->convert(reinterpret_cast<const char*>(s), buf + len, cap - len, true);
                tokens = buf;
                if (len + 1 >= cap) {
                    scratch.release();
                    tokens = map->convert(text, true, &scratch);
                    len = (int)strlen(reinterpret_cast<const char*>(tokens));
                }
            } else {
                len = map->alt_len(text, false);
            }
        }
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
        if (enter(text, len, tokens, info) < 0) return -1;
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

    // Reading. Aliases enter strings into the tree, and with sets of
    // alternatives it orders keys as patterns; otherwise its order is that
    // of the token strings, and a hash table of them and one sort serve.
    TeraBigTree<ZodBulk::List*> tree(&mapConfig, no_alt);
    ZodBulk bulk(1000000);
    BulkArg bulk_strs(max_length ? max_length : 256, &mapConfig, no_alt);
    const bool keyed = !aliases && no_alt;
    KeyTable keys(&bulk_strs);
    ZodReporter::pset(rep, 2, "");
    ZodReporter::psect(rep, 20, "Reading File");
    ZodTimer* timer = ZodTimer::get("TERAEDIT_READING");
    if (timer) timer->start();
    maxLength = max_length;
    int rc = read_lines(reader, &mapConfig, no_alt, max_length, &maxLength, rep,
                        [&](const char* text, int len, const Token* tokens, Large info) {
                            ZodBulk::List** value = keyed ? keys.insert(tokens, len) : tree.insert(text);
                            if (!value || !bulk.inc(*value, info))
                                return ZOD_ERROR("bulk.inc(*value, info)", -1, -1);
                            return 0;
                        });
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
    bulk_strs.maxLength = max_length;
    maxLength = 0;
    if (keyed) {
        keys.sort();
        if (make_sorted(&bulk_strs, keys.keys.data(), keys.lists.data(), (VInt)keys.keys.size(), filter, fine,
                        options, rep) < 0)
            return ZOD_ERROR("make(&tree, nullptr , filter, fine, options, &bulk_strs, rep)", -1, -1);
    } else if (make(&tree, nullptr, filter, fine, options, &bulk_strs, rep) < 0) {
        return ZOD_ERROR("make(&tree, nullptr , filter, fine, options, &bulk_strs, rep)", -1, -1);
    }
    ZodReporter::pstop(rep, "Building Edit Structure");

    if (make_strings(&bulk_strs, options, rep) < 0) return -1;
    if (make_info(keyed ? nullptr : &tree, &bulk_strs, options, rep) < 0) return -1;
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
        // A table is read back with the default collation when it names none:
        // name it at build, so that a saved and re-read dictionary saves the
        // same bytes.
        if (stringHandle->colFacet == nullptr) stringHandle->colFacet = TeraCollation::factory("ascii");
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
        std::vector<EntrySorter::Keyed> keyed((size_t)numEntry);
        for (Large i = 0; i < numEntry; ++i) {
            const char* text = bulk_strs->origStrings[i];
            keys[i] = text && *text ? mapConfig.sort_key(text, true) : 0;
            keyed[i] = {keys[i], i};
        }
        EntrySorter sorter = {&mapConfig, bulk_strs->origStrings, keys};
        qsortsa(keyed.data(), (VInt)numEntry, &EntrySorter::keyed_cmp, &sorter);
        for (Large i = 0; i < numEntry; ++i) sortedEntries[i] = keyed[i].slot;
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
    // Every list is taken before any value becomes a slot number.
    for (Large slot = 0; slot < numEntry; ++slot) {
        ZodReporter::ppset(rep, slot, "");
        const Token* tokens = bulk_strs->entryOrder[slot];
        if (!tokens || !*tokens) continue;
        // The slot carries its key's value; one without is searched for.
        values[slot] = bulk_strs->slotValues ? bulk_strs->slotValues[slot] : nullptr;
        if (!values[slot] && tree) values[slot] = tree->tok_search(tokens);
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
