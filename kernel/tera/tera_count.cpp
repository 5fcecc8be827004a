#include "kernel/tera/tera_count.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr VBit kAllSet = ~(VBit)0;
constexpr int kKnownPresence = TeraCount::HAS_ARRAYS | TeraCount::HAS_DENSITIES | TeraCount::HAS_FILTER |
                               TeraCount::HAS_OFFSETS | TeraCount::HAS_MARKER;
// A folded word holds 31 flags; bit 31 says another word follows.
constexpr int kFoldBits = 31;
constexpr Large kFoldMore = 0x80000000U;

// Bytes behind the padding to 8 at the current position; -1 when the file's
// size is unknown.
VInt bytes_left_aligned(ZodFile* file) {
    Huge size = file->get_size();
    if (size == 0)
        return -1;
    Huge aligned = (file->get_pos() + 7) & ~(Huge)7;
    return size > aligned ? (VInt)(size - aligned) : 0;
}

// The largest number the bits 0 .. top_bit hold.
VInt largest_number(int top_bit) {
    if (top_bit < 0)
        return 0;
    if (top_bit >= 62)
        return INT64_MAX;
    return ((VInt)1 << (top_bit + 1)) - 1;
}

bool number_bit(int number, int bit) {
    return bit < 31 && ((number >> bit) & 1) != 0;
}

}  // namespace

TeraCount::TeraCount(int entries, int values, Histo* histo)
    : numValues(std::max(values, 0)),
      maxGroups(0),
      numEntry(std::max(entries, 0)),
      numWords((int)(((VInt)numEntry + 63) / 64)),
      totalBits(0),
      maxBits(0),
      bitDensity(nullptr),
      fillOffset(nullptr),
      bitArray(nullptr),
      bitFilter(nullptr),
      fileMapped(0) {
    if (numValues > 0) {
        bitArray = static_cast<VBit**>(zod_alloc((size_t)numValues * sizeof(VBit*), 0));
        bitDensity = static_cast<int*>(zod_alloc((size_t)numValues * sizeof(int), 0));
    }
    if (numEntry > 0)
        bitFilter = static_cast<VBit*>(zod_alloc((size_t)numWords * sizeof(VBit), 0));
    if (histo != nullptr && histo->groupFreq != nullptr && histo->maxGroups >= 0) {
        if (!histo->didSum) {
            for (int g = 1; g <= histo->maxGroups; g++)
                histo->groupFreq[g] += histo->groupFreq[g - 1];
            histo->didSum = 1;
        }
        maxGroups = histo->maxGroups;
        fillOffset = static_cast<int*>(zod_alloc((size_t)(maxGroups + 1) * sizeof(int)));
        std::memcpy(fillOffset, histo->groupFreq, (size_t)(maxGroups + 1) * sizeof(int));
    }
}

TeraCount::~TeraCount() {
    clean();
}

int TeraCount::clean() {
    if (!fileMapped) {
        for (int v = 0; bitArray != nullptr && v < numValues; v++)
            zod_delete(bitArray[v]);
        zod_delete(bitDensity);
        zod_delete(fillOffset);
        zod_delete(bitFilter);
    }
    // The slot array is never part of a file.
    zod_delete(bitArray);
    bitArray = nullptr;
    bitDensity = nullptr;
    fillOffset = nullptr;
    bitFilter = nullptr;
    numValues = maxGroups = numEntry = numWords = maxBits = 0;
    fileMapped = 0;
    return 0;
}

// ---------------------------------------------------------------- saved form

int TeraCount::save(ZodFile* file) const {
    file->mem_open("Bit Counting Structure");
    file->put_magic("COUNT");
    file->put_int(numValues);
    file->put_int(maxGroups);
    file->put_int(numEntry);
    file->put_int(numWords);
    file->put_int(maxBits);
    int presence = HAS_MARKER | (bitArray ? HAS_ARRAYS : 0) | (bitDensity ? HAS_DENSITIES : 0) |
                   (bitFilter ? HAS_FILTER : 0) | (fillOffset ? HAS_OFFSETS : 0);
    file->put_int(presence);
    const VInt vector_bytes = (VInt)numWords * (VInt)sizeof(VBit);
    if (bitArray) {
        file->mem_point("Bit Arrays");
        for (int v = 0; v < numValues; v++) {
            if (bitArray[v] == nullptr)
                continue;
            file->put_int(v);
            file->write(vector_bytes, bitArray[v], 8);
        }
        file->put_int(-1);
    }
    if (bitDensity) {
        file->mem_point("Densities");
        file->write((VInt)numValues * (VInt)sizeof(int), bitDensity, 8);
    }
    if (bitFilter) {
        file->mem_point("Filter");
        file->write(vector_bytes, bitFilter, 8);
    }
    if (fillOffset) {
        file->mem_point("Offset of Entries of same Number of Bits");
        file->write((VInt)(maxGroups + 1) * (VInt)sizeof(int), fillOffset, 8);
    }
    file->mem_close();
    return numEntry;
}

int TeraCount::read(ZodFile* file) {
    if (file == nullptr)
        return zod_error("tera_count", __LINE__, "file", -1, 0, -1);
    int rc;
    try {
        int code = file->get_magic("COUNT");
        if (code != 0)
            return zod_error("tera_count", __LINE__, "file->get_magic(\"COUNT\")", code, 0, -1);
        clean();
        rc = read_form(file);
    } catch (const ZodException&) {
        // A read that runs past a mapped or buffered image.
        rc = zod_error("tera_count", __LINE__, "file->read(bytes, 8)", -1, 0, -1);
    }
    if (rc < 0)
        clean();
    return rc;
}

// A block of `bytes` at alignment 8: a pointer into a mapping, or a copy
// from a stream; null when the file holds fewer bytes.
void* TeraCount::read_block(ZodFile* file, VInt bytes) {
    VInt left = bytes_left_aligned(file);
    if (left >= 0 && bytes > left)
        return nullptr;
    if (fileMapped) {
        // A vector of no words is never read; it only marks its value.
        static VBit no_words = 0;
        return bytes == 0 ? static_cast<void*>(&no_words) : file->read(bytes, 8);
    }
    void* copy = zod_alloc(std::max<VInt>(bytes, 8));
    if (file->copy(bytes, copy, 8) != (Huge)bytes) {
        zod_delete(copy);
        return nullptr;
    }
    return copy;
}

int TeraCount::read_form(ZodFile* file) {
    int values = file->get_int();
    int groups = file->get_int();
    int entries = file->get_int();
    int words = file->get_int();
    int bits = file->get_int();
    int presence = file->get_int();
    if (file->has_failed())
        return zod_error("tera_count", __LINE__, "presence = file->get_int()", -1, 0, -1);
    if (values < 0 || groups < 0 || entries < 0 || bits < 0)
        return zod_error("tera_count", __LINE__, "numValues >= 0 && numEntry >= 0", -1, 0, -1);
    if ((VInt)words != ((VInt)entries + 63) / 64)
        return zod_error("tera_count", __LINE__, "numWords == (numEntry + 63) / 64", words, 0, -1);
    if ((presence & ~kKnownPresence) != 0)
        return zod_error("tera_count", __LINE__, "presence", presence, 0, -1);
    if ((presence & HAS_OFFSETS) && !(presence & HAS_MARKER))
        return zod_error("tera_count", __LINE__, "presence & 32", presence, 0, -1);
    // Every matrix with values has densities, with entries a filter, with
    // groups fill offsets: a form without them claims sizes it never held.
    if ((values > 0 && !(presence & HAS_DENSITIES)) || (entries > 0 && !(presence & HAS_FILTER)) ||
        (groups > 0 && !(presence & HAS_OFFSETS)))
        return zod_error("tera_count", __LINE__, "presence", presence, 0, -1);
    // The arrays that must follow bound the sizes before anything is made.
    VInt need = 0;
    if (presence & HAS_DENSITIES)
        need += 4 * (VInt)values;
    if (presence & HAS_FILTER)
        need += 8 * (VInt)words;
    if (presence & HAS_OFFSETS)
        need += 4 * ((VInt)groups + 1);
    VInt left = bytes_left_aligned(file);
    if (left < 0 || need > left)
        return zod_error("tera_count", __LINE__, "sizes <= bytes left", -1, 0, -1);

    numValues = values;
    maxGroups = groups;
    numEntry = entries;
    numWords = words;
    maxBits = bits;
    fileMapped = file->is_mapped() ? 1 : 0;
    if (numValues > 0)
        bitArray = static_cast<VBit**>(zod_alloc((size_t)numValues * sizeof(VBit*), 0));
    if (presence & HAS_ARRAYS) {
        if (read_arrays(file) < 0)
            return -1;
    }
    if (presence & HAS_DENSITIES) {
        bitDensity = static_cast<int*>(read_block(file, 4 * (VInt)numValues));
        if (bitDensity == nullptr && numValues > 0)
            return zod_error("tera_count", __LINE__, "bitDensity = file->read(numValues)", -1, 0, -1);
    }
    if (presence & HAS_FILTER) {
        bitFilter = static_cast<VBit*>(read_block(file, 8 * (VInt)numWords));
        if (bitFilter == nullptr && numWords > 0)
            return zod_error("tera_count", __LINE__, "bitFilter = file->read(numWords)", -1, 0, -1);
    }
    if (presence & HAS_OFFSETS) {
        fillOffset = static_cast<int*>(read_block(file, 4 * ((VInt)maxGroups + 1)));
        if (fillOffset == nullptr)
            return zod_error("tera_count", __LINE__, "fillOffset = file->read(maxGroups + 1)", -1, 0, -1);
        // Running sums of entry counts never fall and never go below 0.
        for (int g = 0; g <= maxGroups; g++)
            if (fillOffset[g] < (g > 0 ? fillOffset[g - 1] : 0))
                return zod_error("tera_count", __LINE__, "fillOffset[g] >= fillOffset[g - 1]", g, 0, -1);
    }
    return 0;
}

// (index, vector) pairs up to the index -1; each value at most once.
int TeraCount::read_arrays(ZodFile* file) {
    const VInt vector_bytes = 8 * (VInt)numWords;
    const int tail = numEntry % 64;
    for (;;) {
        int index = file->get_int();
        if (file->has_failed())
            return zod_error("tera_count", __LINE__, "index = file->get_int()", -1, 0, -1);
        if (index == -1)
            return 0;
        if (index < 0 || index >= numValues)
            return zod_error("tera_count", __LINE__, "index < numValues", index, 0, -1);
        if (bitArray[index] != nullptr)
            return zod_error("tera_count", __LINE__, "bitArray[index] == nullptr", index, 0, -1);
        VBit* vector = static_cast<VBit*>(read_block(file, vector_bytes));
        if (vector == nullptr)
            return zod_error("tera_count", __LINE__, "bitArray[index] = file->read(numWords)", index, 0, -1);
        bitArray[index] = vector;
        // Entries past numEntry do not exist: no query may return them.
        if (tail != 0 && (vector[numWords - 1] >> tail) != 0)
            return zod_error("tera_count", __LINE__, "trim_bits(bitArray[index])", index, 0, -1);
    }
}

int TeraCount::print(ZodReporter* rep) const {
    ZodReporter::printf(rep, "NUM_VALUES: %d\n", numValues);
    ZodReporter::printf(rep, "MAX_GROUPS: %d\n", maxGroups);
    ZodReporter::printf(rep, "NUM_ENTRY:  %d\n", numEntry);
    ZodReporter::printf(rep, "NUM_WORDS:  %d\n", numWords);
    return 0;
}

double TeraCount::get_density() const {
    double total = 0;
    for (int v = 0; bitDensity != nullptr && v < numValues; v++)
        total += bitDensity[v];
    double room = (double)numValues * (double)numWords * 64.0;
    return room > 0 ? total / room : 0.0;
}

// ---------------------------------------------------------------- filling

int TeraCount::check_array(int value) {
    if (fileMapped || value < 0 || value >= numValues)
        return -1;
    if (bitArray[value] == nullptr)
        bitArray[value] = static_cast<VBit*>(zod_alloc(std::max<size_t>((size_t)numWords, 1) * sizeof(VBit), 0));
    return 0;
}

int TeraCount::set_flags_vertical(int value, const VBit* vector) {
    if (vector == nullptr || check_array(value) < 0)
        return -1;
    VBit* into = bitArray[value];
    std::memcpy(into, vector, (size_t)numWords * sizeof(VBit));
    trim_bits(into);
    bitDensity[value] += TeraProc::num_bits(numWords, into);
    return 0;
}

int TeraCount::set_flags_horizontal(int entry, int count, const int* flags) {
    if (fileMapped || entry < 0 || entry >= numEntry || (flags == nullptr && count > 0))
        return 0;
    maxBits = std::max(maxBits, count);
    const VBit bit = (VBit)1 << (entry & 63);
    int set = 0;
    for (int i = 0; i < count; i++) {
        if (check_array(flags[i]) < 0)
            continue;
        VBit& word = bitArray[flags[i]][entry >> 6];
        if (word & bit)
            continue;
        word |= bit;
        bitDensity[flags[i]]++;
        totalBits++;
        set++;
    }
    enable(entry);
    return set;
}

int TeraCount::clear_flags(int entry) {
    if (fileMapped || entry < 0 || entry >= numEntry)
        return 0;
    const VBit bit = (VBit)1 << (entry & 63);
    for (int v = 0; v < numValues; v++)
        if (bitArray[v] != nullptr)
            bitArray[v][entry >> 6] &= ~bit;
    return 0;
}

int TeraCount::map(int to, int from) {
    if (check_array(from) < 0)
        return -1;
    const VBit* source = vector_of(to);
    if (source != nullptr)
        TeraProc::bit_or(numWords, bitArray[from], source, bitArray[from]);
    return 0;
}

// ---------------------------------------------------------------- one entry

const VBit* TeraCount::vector_of(int value) const {
    if (value < 0 || value >= numValues || bitArray == nullptr)
        return nullptr;
    return bitArray[value];
}

bool TeraCount::has_bit(int value, int entry) const {
    const VBit* vector = vector_of(value);
    if (vector == nullptr || entry < 0 || entry >= numEntry)
        return false;
    return (vector[entry >> 6] >> (entry & 63)) & 1;
}

int TeraCount::get_all_combis(int value, int** combis, ZodAttach* at) const {
    *combis = nullptr;
    const VBit* vector = vector_of(value);
    if (vector == nullptr || at == nullptr)
        return 0;
    int n = TeraProc::num_bits(numWords, vector);
    if (n == 0)
        return 0;
    *combis = static_cast<int*>(at->alloc((size_t)n * sizeof(int)));
    return TeraProc::get_bits(numWords, vector, *combis, n);
}

int TeraCount::get_flags(int entry, int max, int* flags, int offset) const {
    if (entry < 0 || entry >= numEntry)
        return 0;
    int n = 0;
    for (int v = 0; v < numValues; v++) {
        if (!has_bit(v, entry))
            continue;
        if (flags != nullptr) {
            if (n >= max)
                break;
            flags[n] = v + offset;
        }
        n++;
    }
    return n;
}

int TeraCount::get_numeric_flag(int entry, int start, int width) const {
    if (entry < 0 || width < 0)
        return 0;
    width = std::min(width, 30);
    int number = 0;
    for (int i = 0; i <= width; i++) {
        VInt value = (VInt)start + i;
        if (value <= INT_MAX && has_bit((int)value, entry))
            number |= 1 << i;
    }
    return number;
}

int TeraCount::num_groups(int entry) const {
    if (entry < 0 || fillOffset == nullptr)
        return 0;
    // The first group whose running sum passes the entry. Empty groups repeat
    // a sum, so an equal sum cannot end the search.
    int low = 0;
    int high = maxGroups + 1;
    while (low < high) {
        int mid = (low + high) / 2;
        if (fillOffset[mid] > entry)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

bool TeraCount::enabled(int entry) const {
    if (entry < 0 || entry >= numEntry || bitFilter == nullptr)
        return false;
    return (bitFilter[entry >> 6] >> (entry & 63)) & 1;
}

void TeraCount::enable(int entry) {
    if (!fileMapped && entry >= 0 && entry < numEntry && bitFilter != nullptr)
        bitFilter[entry >> 6] |= (VBit)1 << (entry & 63);
}

void TeraCount::disable(int entry) {
    if (!fileMapped && entry >= 0 && entry < numEntry && bitFilter != nullptr)
        bitFilter[entry >> 6] &= ~((VBit)1 << (entry & 63));
}

int TeraCount::enable_all() {
    if (fileMapped)
        return -1;
    for (int w = 0; bitFilter != nullptr && w < numWords; w++)
        bitFilter[w] = kAllSet;
    return 0;
}

ZodBulk::List* TeraCount::fold(int entry, int count, const int* flags, ZodBulk::List* list,
                               ZodBulk* bulk) const {
    if (count <= 0 || flags == nullptr || bulk == nullptr)
        return list;
    Large word = 0;
    for (int i = 0; i < count; i++) {
        int value = flags[i] < 0 ? ~flags[i] : flags[i];
        if (has_bit(value, entry))
            word |= (Large)1 << (i % kFoldBits);
        if (i % kFoldBits == kFoldBits - 1 && i + 1 < count) {
            bulk->inc(list, word | kFoldMore);
            word = 0;
        }
    }
    bulk->inc(list, word);
    return list;
}

int TeraCount::reeval(int entry, int count, const int* flags, const int* labels) const {
    if (entry < 0 || entry >= numEntry || flags == nullptr || labels == nullptr)
        return 0;
    int changes = 0;
    bool matched = false;
    int last = 0;
    for (int i = 0; i < count; i++) {
        int value = flags[i] < 0 ? ~flags[i] : flags[i];
        if (vector_of(value) == nullptr || has_bit(value, entry) != (flags[i] >= 0))
            continue;
        if (!matched || labels[i] != last)
            changes++;
        last = labels[i];
        matched = true;
    }
    return changes;
}

int TeraCount::match(TeraResult* result, int count, VBit* const* vectors, int model) const {
    if (result == nullptr || count < 0 || (count > 0 && vectors == nullptr))
        return zod_error("tera_count", __LINE__, "match(result, count, vectors)", count, 0, -1);
    TeraEval::Eval* eval = model >= 0 && model < TeraEval::NUM_MODELS
                               ? TeraEval::get_model_func((TeraEval::Model)model, 0)
                               : nullptr;
    if (eval == nullptr)
        return zod_error("tera_count", __LINE__, "TeraEval::get_model_func(model)", model, 0, -1);
    if (numEntry == 0)
        return 0;
    ZodAttach at;
    TeraProc proc(ZodBits::num_bits((VUint)count), numEntry);
    const int tail = numEntry % 64;
    for (int i = 0; i < count; i++) {
        VBit* vector = vectors[i];
        // Bits past numEntry would come back as entries that do not exist.
        if (vector != nullptr && tail != 0 && (vector[numWords - 1] >> tail) != 0) {
            VBit* copy = static_cast<VBit*>(at.alloc((size_t)numWords * sizeof(VBit)));
            std::memcpy(copy, vector, (size_t)numWords * sizeof(VBit));
            vector = trim_bits(copy);
        }
        if (proc.add(vector) < 0)
            return zod_error("tera_count", __LINE__, "proc.add(vectors[i])", i, 0, -1);
    }
    if (proc.finish() < 0)
        return zod_error("tera_count", __LINE__, "proc.finish()", -1, 0, -1);
    // The candidate search may look one length past the table; without a
    // histogram every entry counts as one group of length 0.
    int* sums = static_cast<int*>(at.alloc((size_t)(maxGroups + 2) * sizeof(int)));
    if (fillOffset != nullptr)
        std::memcpy(sums, fillOffset, (size_t)(maxGroups + 1) * sizeof(int));
    else
        sums[0] = numEntry;
    sums[maxGroups + 1] = std::max(sums[maxGroups], numEntry);
    if (proc.get_cands(0, maxGroups, sums, count, eval, 0, result, 1) < 0)
        return zod_error("tera_count", __LINE__,
                         "proc.get_cands(0, maxGroups, fillOffset, ngroups,TeraEval::get_model_func(model), 0, "
                         "result, 1)",
                         -1, 0, -1);
    return numEntry;
}

// ---------------------------------------------------------------- queries

VBit* TeraCount::new_vector(ZodAttach* at, VBit fill) const {
    VBit* vector = static_cast<VBit*>(at->alloc(std::max<size_t>((size_t)numWords, 1) * sizeof(VBit)));
    std::fill(vector, vector + std::max(numWords, 1), fill);
    return vector;
}

VBit* TeraCount::get_exact(int count, const int* flags, ZodAttach* at) const {
    if (count <= 0 || flags == nullptr || at == nullptr)
        return nullptr;
    VBit* out = new_vector(at, 0);
    for (int i = 0; i < count; i++) {
        bool set = flags[i] >= 0;
        const VBit* vector = vector_of(set ? flags[i] : ~flags[i]);
        if (set && vector == nullptr) {
            std::fill(out, out + numWords, 0);
            return out;
        }
        if (i == 0) {
            if (set)
                std::memcpy(out, vector, (size_t)numWords * sizeof(VBit));
            else if (vector != nullptr)
                TeraProc::bit_not(numWords, vector, out);
            else
                std::fill(out, out + numWords, kAllSet);
        } else if (set) {
            TeraProc::bit_and(numWords, out, vector, out);
        } else if (vector != nullptr) {
            TeraProc::bit_and_not(numWords, out, vector, out);
        }
    }
    return trim_bits(out);
}

VBit* TeraCount::get_group(int count, const int* flags, ZodAttach* at) const {
    if (count < 1 || flags == nullptr)
        return nullptr;
    if (count == 1 && flags[0] >= 0)
        return const_cast<VBit*>(vector_of(flags[0]));
    if (at == nullptr)
        return nullptr;
    VBit* out = new_vector(at, 0);
    for (int i = 0; i < count; i++) {
        bool set = flags[i] >= 0;
        const VBit* vector = vector_of(set ? flags[i] : ~flags[i]);
        if (set) {
            if (vector != nullptr)
                TeraProc::bit_or(numWords, out, vector, out);
        } else if (vector != nullptr) {
            TeraProc::bit_or_not(numWords, out, vector, out);
        } else {
            std::fill(out, out + numWords, kAllSet);
        }
    }
    return trim_bits(out);
}

VBit* TeraCount::get_numeric_exact(int number, int lowest, int top_bit, int negated, ZodAttach* at) const {
    if (at == nullptr)
        return nullptr;
    VBit* out = new_vector(at, 0);
    if (number < 0 || (VInt)number > largest_number(top_bit)) {
        // No entry can hold such a number: none equals it, all differ.
        if (negated)
            std::fill(out, out + numWords, kAllSet);
        return trim_bits(out);
    }
    std::fill(out, out + numWords, kAllSet);
    for (int b = top_bit; b >= 0; b--) {
        VInt value = (VInt)lowest + b;
        const VBit* vector = value >= 0 && value <= INT_MAX ? vector_of((int)value) : nullptr;
        if (number_bit(number, b)) {
            if (vector == nullptr) {
                std::fill(out, out + numWords, 0);
                break;
            }
            TeraProc::bit_and(numWords, out, vector, out);
        } else if (vector != nullptr) {
            TeraProc::bit_and_not(numWords, out, vector, out);
        }
    }
    if (negated)
        TeraProc::bit_not(numWords, out, out);
    return trim_bits(out);
}

VBit* TeraCount::get_numeric_geq(int number, int lowest, int top_bit, ZodAttach* at) const {
    if (at == nullptr)
        return nullptr;
    VBit* out = new_vector(at, 0);
    if ((VInt)number > largest_number(top_bit))
        return trim_bits(out);
    std::fill(out, out + numWords, kAllSet);
    // From the lowest bit up: at least the number's low bits so far.
    for (int b = 0; number > 0 && b <= top_bit; b++) {
        VInt value = (VInt)lowest + b;
        const VBit* vector = value >= 0 && value <= INT_MAX ? vector_of((int)value) : nullptr;
        if (number_bit(number, b)) {
            if (vector == nullptr)
                std::fill(out, out + numWords, 0);
            else
                TeraProc::bit_and(numWords, out, vector, out);
        } else if (vector != nullptr) {
            TeraProc::bit_or(numWords, out, vector, out);
        }
    }
    return trim_bits(out);
}

VBit* TeraCount::get_numeric_smaller(int number, int lowest, int top_bit, ZodAttach* at) const {
    if (at == nullptr)
        return nullptr;
    VBit* out = new_vector(at, 0);
    if ((VInt)number > largest_number(top_bit)) {
        std::fill(out, out + numWords, kAllSet);
        return trim_bits(out);
    }
    // From the lowest bit up: below the number's low bits so far.
    for (int b = 0; number > 0 && b <= top_bit; b++) {
        VInt value = (VInt)lowest + b;
        const VBit* vector = value >= 0 && value <= INT_MAX ? vector_of((int)value) : nullptr;
        if (number_bit(number, b)) {
            if (vector == nullptr)
                std::fill(out, out + numWords, kAllSet);
            else
                TeraProc::bit_or_not(numWords, out, vector, out);
        } else if (vector != nullptr) {
            TeraProc::bit_and_not(numWords, out, vector, out);
        }
    }
    return trim_bits(out);
}

// ---------------------------------------------------------------- vectors

VBit* TeraCount::trim_bits(VBit* vector) const {
    const int tail = numEntry % 64;
    if (vector != nullptr && numWords > 0 && tail != 0)
        vector[numWords - 1] &= ((VBit)1 << tail) - 1;
    return vector;
}

int TeraCount::get_first_entry(const VBit* vector) const {
    return vector == nullptr ? -1 : TeraProc::first(numWords, vector);
}

void TeraCount::intersect(const VBit* a, const VBit* b, VBit* result) const {
    TeraProc::bit_and(numWords, a, b, result);
}

void TeraCount::bit_union(const VBit* a, const VBit* b, VBit* result) const {
    TeraProc::bit_or(numWords, a, b, result);
}
