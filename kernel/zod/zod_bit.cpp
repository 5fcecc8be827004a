#include "kernel/zod/zod_bit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_str_util.h"

// ---------------------------------------------------------------- saved arrays

bool zod_file_room(ZodFile* file, VUint bytes) {
    Huge size = file->get_size();
    Huge pos = (file->get_pos() + 7) & ~(Huge)7;
    return pos <= size && bytes <= (VUint)(size - pos);
}

void* zod_take_array(ZodFile* file, VUint bytes, int align, int* in_place) {
    *in_place = 0;
    if (!zod_file_room(file, bytes))
        return nullptr;
    if (file->is_mapped()) {
        char* p = file->read((VInt)bytes, 8);
        if (p == nullptr)
            return nullptr;
        if ((reinterpret_cast<uintptr_t>(p) & (uintptr_t)(align - 1)) == 0) {
            *in_place = 1;
            return p;
        }
        // A buffer that is not aligned for the elements: work on a copy.
        void* c = zod_alloc(bytes);
        std::memcpy(c, p, bytes);
        return c;
    }
    void* c = zod_alloc(bytes);
    if (file->copy((Huge)bytes, c, 8) != (Huge)bytes) {
        zod_delete(c);
        return nullptr;
    }
    return c;
}

// ---------------------------------------------------------------- QuadBit

int QuadBit::msb() const {
    if (highWord)
        return 127 - __builtin_clzll(highWord);
    if (lowWord)
        return 63 - __builtin_clzll(lowWord);
    return -1;
}

int QuadBit::lsb() const {
    if (lowWord)
        return __builtin_ctzll(lowWord);
    if (highWord)
        return 64 + __builtin_ctzll(highWord);
    return -1;
}

QuadBit& QuadBit::set_bit(int n) {
    if (n >= 0 && n < 64)
        lowWord |= (Mask)1 << n;
    else if (n >= 64 && n < 128)
        highWord |= (Mask)1 << (n - 64);
    return *this;
}

// ---------------------------------------------------------------- ZodBits

namespace {

// Widths just below an access unit take the whole unit, so reads are single loads.
int stored_width(int num_bits, VInt num_indices) {
    if (num_bits == 0)
        return num_indices > 0 ? 1 : 0;
    if (num_bits == 7)
        return 8;
    if (num_bits == 14 || num_bits == 15)
        return 16;
    if (num_bits >= 28 && num_bits <= 31)
        return 32;
    if (num_bits >= 56 && num_bits <= 63)
        return 64;
    return num_bits;
}

// Words for `num_indices` values of `num_bits` bits; -1 when that would not fit.
VInt words_for(int num_bits, VInt num_indices) {
    if (num_indices < 0 || num_indices > INT64_MAX / 64)
        return -1;
    return (num_bits * num_indices + 63) / 64;
}

}  // namespace

ZodBits::ZodBits(int num_bits, VInt num_indices) { prepare(num_bits, num_indices); }

void ZodBits::set_masks() {
    posMask = numBits >= 64 ? ~(Mask)0 : ((Mask)1 << numBits) - 1;
    negMask = numBits == 0 ? 0 : ~(Mask)0 << (numBits - 1);
}

int ZodBits::prepare(int num_bits, VInt num_indices) {
    clean();
    if (num_bits < 0 || num_bits > 64)
        return -1;
    int width = stored_width(num_bits, num_indices);
    VInt words = words_for(width, num_indices);
    if (words < 0)
        return -1;
    numBits = width;
    numIndices = num_indices;
    arrSize = words;
    set_masks();
    if (arrSize > 0)
        bitArray = static_cast<Mask*>(zod_alloc((size_t)arrSize * sizeof(Mask), 0));
    return 0;
}

void ZodBits::clean() {
    if (!fileMapped)
        zod_delete(bitArray);
    bitArray = nullptr;
    fileMapped = 0;
    numBits = 0;
    numIndices = 0;
    arrSize = 0;
    posMask = 0;
    negMask = 0;
}

int ZodBits::set_packed(VInt pos, Mask value) {
    value &= posMask;  // a value too wide must not spill into its neighbour
    VUint bit = (VUint)pos * (VUint)numBits;
    VUint w = bit >> 6;
    int s = (int)(bit & 63);
    bitArray[w] = (bitArray[w] & ~(posMask << s)) | (value << s);
    if (s + numBits > 64)
        bitArray[w + 1] = (bitArray[w + 1] & ~(posMask >> (64 - s))) | (value >> (64 - s));
    return 0;
}

Mask ZodBits::get_packed(VInt pos) const {
    VUint bit = (VUint)pos * (VUint)numBits;
    VUint w = bit >> 6;
    int s = (int)(bit & 63);
    Mask v = bitArray[w] >> s;
    if (s + numBits > 64)
        v |= bitArray[w + 1] << (64 - s);
    return v & posMask;
}

int ZodBits::set_all() {
    for (VInt i = 0; i < arrSize; ++i)
        bitArray[i] = ~(Mask)0;
    return 1;
}

int ZodBits::clear_all() {
    for (VInt i = 0; i < arrSize; ++i)
        bitArray[i] = 0;
    return 0;
}

VInt ZodBits::search(Mask value, int round) const {
    if (numBits == 0 || bitArray == nullptr)
        return -1;
    VInt lo = 0;
    VInt hi = numIndices;
    while (lo < hi) {
        VInt mid = lo + (hi - lo) / 2;
        Mask v = get(mid);
        if (v == value)
            return mid;
        if (v < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (round > 0)
        return lo;
    if (round < 0)
        return lo - 1;
    return -1;
}

int ZodBits::num_bits(VUint n) {
    int b = 0;
    while (b < 64 && (n >> b) != 0)
        ++b;
    return b;
}

int ZodBits::set_make(ZodBSInterface* bset, int) {
    int estimate = bset->estimated_size();
    if (estimate < 1)
        return -1;
    // Frees the reader and the scratch values on every path, exceptions included.
    struct Scratch {
        ZodReader* reader = nullptr;
        VUint* values = nullptr;
        ~Scratch() {
            delete reader;
            zod_delete(values);
        }
    } scratch;
    VUint room = (VUint)estimate + 1;
    scratch.values = static_cast<VUint*>(zod_alloc(room * sizeof(VUint)));
    VUint count = 0;
    VUint largest = 0;
    scratch.values[count++] = 0;
    scratch.reader = bset->create_reader();
    const char* text = nullptr;
    while (scratch.reader->read_line(&text, nullptr) >= 1) {
        int error = 0;
        VUint v = strtonum_v(text, &error);
        if (error)
            continue;
        if (count == room) {
            // The estimate is an upper bound of the keys; a set that
            // undercounts still gets every number.
            VUint* grown = static_cast<VUint*>(zod_alloc(2 * room * sizeof(VUint)));
            std::memcpy(grown, scratch.values, room * sizeof(VUint));
            zod_delete(scratch.values);
            scratch.values = grown;
            room *= 2;
        }
        scratch.values[count++] = v;
        if (v > largest)
            largest = v;
    }
    if (count > UINT32_MAX)
        return ZOD_ERROR("count <= UINT32_MAX", -1, -1);
    qsort<VUint>(scratch.values, (Large)count, cmp_vuint);
    if (prepare(num_bits(largest), (VInt)count) < 0)
        return ZOD_ERROR("prepare(num_bits(largest), count)", -1, -1);
    for (VUint i = 0; i < count; ++i)
        set((VInt)i, scratch.values[i]);
    return 0;
}

int ZodBits::save(ZodFile* file) const {
    file->mem_open("Variable Bit Array");
    file->mem_info("Number of bits: %d", numBits);
    file->mem_info("Number of indices: %ld", (long)numIndices);
    file->mem_info("Array size: %ld", (long)arrSize);
    file->put_int(numBits);
    file->put_vint(numIndices);
    file->put_vint(arrSize);
    if (arrSize > 0)
        file->write(arrSize * (VInt)sizeof(Mask), bitArray, 8);
    file->mem_close();
    return 0;
}

VInt ZodBits::read(ZodFile* file) {
    clean();
    try {
        int num_bits = file->get_int();
        if (num_bits < 0)
            return zod_error("kernel/zod/zod_bit", 128, "numBits = file->get_int()", num_bits, 0, -1);
        VInt num_indices = file->get_vint();
        VInt words = file->get_vint();
        if (file->has_failed())
            return ZOD_ERROR("arrSize = file->get_vint()", -1, -1);
        if (num_bits > 64)
            return ZOD_ERROR("numBits <= 64", num_bits, -1);
        if (words_for(num_bits, num_indices) != words || words < 0)
            return ZOD_ERROR("arrSize == (numBits * numIndices + 63) / 64", -1, -1);
        Mask* arr = nullptr;
        int in_place = 0;
        if (words > 0) {
            if (words > INT64_MAX / 8)
                return ZOD_ERROR("arrSize * 8 <= INT64_MAX", -1, -1);
            arr = static_cast<Mask*>(zod_take_array(file, (VUint)words * 8, 8, &in_place));
            if (arr == nullptr)
                return ZOD_ERROR("bitArray = file->read(arrSize * 8, 8)", -1, -1);
        }
        numBits = num_bits;
        numIndices = num_indices;
        arrSize = words;
        bitArray = arr;
        fileMapped = in_place;
        set_masks();
        return numIndices;
    } catch (const ZodException&) {
        clean();
        return ZOD_ERROR("numBits = file->get_int()", -1, -1);
    }
}

// ---------------------------------------------------------------- ZodFlags

void ZodFlags::release() {
    if (!fileMapped)
        zod_delete(bitArray);
    bitArray = nullptr;
    fileMapped = 0;
    numIndices = 0;
    arrSize = 0;
}

VInt ZodFlags::init(VInt num_indices) {
    release();
    if (num_indices < 0 || num_indices > INT64_MAX - 63)
        return 0;
    numIndices = num_indices;
    arrSize = (num_indices + 63) / 64;
    if (arrSize > 0)
        bitArray = static_cast<Mask*>(zod_alloc((size_t)arrSize * sizeof(Mask), 0));
    return arrSize;
}

VInt ZodFlags::set_all() {
    if (bitArray == nullptr)
        return arrSize;
    for (VInt i = 0; i < arrSize; ++i)
        bitArray[i] = ~(Mask)0;
    return arrSize;
}

VInt ZodFlags::clear_all() {
    if (bitArray == nullptr)
        return arrSize;
    for (VInt i = 0; i < arrSize; ++i)
        bitArray[i] = 0;
    return arrSize;
}

int ZodFlags::save(ZodFile* file) const {
    file->mem_open("Simple Flag Array");
    file->mem_info("Number of indices: %ld", (long)numIndices);
    file->mem_info("Array size: %ld", (long)arrSize);
    file->put_vint(numIndices);
    file->put_vint(arrSize);
    if (arrSize > 0)
        file->write(arrSize * (VInt)sizeof(Mask), bitArray, 8);
    file->mem_close();
    return 0;
}

VInt ZodFlags::read(ZodFile* file) {
    release();
    try {
        VInt num_indices = file->get_vint();
        VInt words = file->get_vint();
        if (file->has_failed())
            return ZOD_ERROR("arrSize = file->get_vint()", -1, -1);
        if (num_indices < 0 || num_indices > INT64_MAX - 63 || words != (num_indices + 63) / 64)
            return ZOD_ERROR("arrSize == (numIndices + 63) / 64", -1, -1);
        Mask* arr = nullptr;
        int in_place = 0;
        if (words > 0) {
            arr = static_cast<Mask*>(zod_take_array(file, (VUint)words * 8, 8, &in_place));
            if (arr == nullptr)
                return ZOD_ERROR("bitArray = file->read(arrSize * 8, 8)", -1, -1);
        }
        numIndices = num_indices;
        arrSize = words;
        bitArray = arr;
        fileMapped = in_place;
        return numIndices;
    } catch (const ZodException&) {
        release();
        return ZOD_ERROR("numIndices = file->get_vint()", -1, -1);
    }
}

// ---------------------------------------------------------------- BlockIndex

void BlockIndex::clean() {
    if (!fileMapped) {
        zod_delete(blockKey);
        zod_delete(blockStart);
    }
    blockKey = nullptr;
    blockStart = nullptr;
    numBlock = 0;
    blockSize = 0;
    numKeys = 0;
    maxEntry = 0;
    blockFirst = 0;
    allocKeys = 0;
    allocBlocks = 0;
    fileMapped = 0;
    building = 0;
    prepKeys = 0;
    prepPositions = 0;
}

int BlockIndex::in_order_count(Large key) {
    if (building || fileMapped)
        return -1;
    if (numKeys > 0 && key <= maxEntry)
        return -1;
    if (numKeys == UINT32_MAX)
        return -1;
    if (numKeys == 0) {
        numBlock = 1;
        blockSize = 0;
        blockFirst = key;
    } else if (key - maxEntry > 3) {
        blockSize += maxEntry - blockFirst + 1;
        ++numBlock;
        blockFirst = key;
    }
    maxEntry = key;
    ++numKeys;
    return 0;
}

VInt BlockIndex::prepare() {
    if (fileMapped)
        return -1;
    zod_delete(blockKey);
    zod_delete(blockStart);
    blockKey = nullptr;
    blockStart = nullptr;
    VUint n = numKeys;
    VUint result = 0;
    if (n > 0) {
        // Costs in 64 bits: a key of 0xFFFFFFFF must not make identity free.
        VUint m = maxEntry;
        VUint b = numBlock;
        VUint t = (VUint)blockSize + (maxEntry - blockFirst) + 1;
        VUint identity_cost = m + 1;
        VUint list_cost = 2 * n;
        VUint block_cost = t + 2 * b;
        VUint smaller = list_cost < block_cost ? list_cost : block_cost;
        if (identity_cost <= smaller && identity_cost <= UINT32_MAX) {
            result = identity_cost;
        } else if (list_cost <= block_cost || t > UINT32_MAX) {
            blockKey = static_cast<Large*>(zod_alloc(n * sizeof(Large)));
            allocKeys = (Large)n;
            result = n;
        } else {
            blockKey = static_cast<Large*>(zod_alloc(b * sizeof(Large)));
            blockStart = static_cast<Large*>(zod_alloc((b + 1) * sizeof(Large)));
            allocKeys = (Large)b;
            allocBlocks = (Large)(b + 1);
            result = t;
        }
    }
    prepKeys = n;
    prepPositions = result;
    building = 1;
    numKeys = 0;
    numBlock = 0;
    blockSize = 0;
    maxEntry = 0;
    blockFirst = 0;
    return (VInt)result;
}

VInt BlockIndex::in_order_insert(Large key) {
    if (!building || numKeys >= prepKeys)
        return -1;
    if (!is_blocks() && !is_list()) {
        if (key >= prepPositions)
            return -1;
        if (key + 1 > blockSize)
            blockSize = key + 1;
        if (numKeys == 0 || key > maxEntry)
            maxEntry = key;
        ++numKeys;
        return key;
    }
    // Lists and blocks are searched by halving: their keys must ascend.
    if (numKeys > 0 && key <= maxEntry)
        return -1;
    if (is_list()) {
        blockKey[numKeys] = key;
        maxEntry = key;
        return numKeys++;
    }
    VUint pos;
    if (numKeys == 0 || key - maxEntry > 3) {
        VUint start = numKeys == 0 ? 0 : (VUint)blockSize + (maxEntry - blockFirst) + 1;
        if (numBlock >= allocKeys || start >= prepPositions)
            return -1;
        blockKey[numBlock] = key;
        blockStart[numBlock] = (Large)start;
        ++numBlock;
        blockSize = (Large)start;
        blockFirst = key;
        pos = start;
    } else {
        pos = (VUint)blockSize + (key - blockFirst);
        if (pos >= prepPositions)
            return -1;
    }
    maxEntry = key;
    ++numKeys;
    return (VInt)pos;
}

void BlockIndex::finish() {
    if (!building)
        return;
    if (is_blocks()) {
        VUint total = numBlock == 0 ? 0 : (VUint)blockSize + (maxEntry - blockFirst) + 1;
        blockStart[numBlock] = (Large)total;
        blockSize = (Large)total;
        numKeys = numBlock;
        numBlock = numBlock + 1;
    } else if (is_list()) {
        blockSize = numKeys;
    } else {
        numKeys = 0;
    }
    blockFirst = 0;
    allocKeys = 0;
    allocBlocks = 0;
    building = 0;
    prepKeys = 0;
    prepPositions = 0;
}

VInt BlockIndex::last_not_above(const Large* arr, VInt n, VUint value) {
    VInt lo = 0;
    VInt hi = n;
    while (lo < hi) {
        VInt mid = lo + (hi - lo) / 2;
        if (arr[mid] <= value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

VInt BlockIndex::last_not_above_from(const Large* arr, VInt n, VUint value, VInt* from) {
    VInt lo = *from;
    if (lo < 0 || lo >= n || arr[lo] > value)
        return *from = last_not_above(arr, n, value);
    VInt step = 1;
    while (lo + step < n && arr[lo + step] <= value) {
        lo += step;
        step *= 2;
    }
    // arr[lo] <= value < arr[lo + step] (or the end).
    const VInt found = lo + 1 + last_not_above(arr + lo + 1, std::min(step, n - lo) - 1, value);
    return *from = found;
}

namespace {
// Entries on either side of a guess searched without branches.
constexpr VInt kNearWindow = 16;
}  // namespace

VInt BlockIndex::last_not_above_near(const Large* arr, VInt n, VUint value, VInt g) {
    // A good guess is off by a few entries: within a small window around it
    // the search runs without branches, which a halving over scattered
    // values mostly mispredicts.
    const VInt first = std::max<VInt>(g - kNearWindow, 0);
    const VInt end = std::min<VInt>(g + kNearWindow + 1, n);
    if (arr[first] <= value && (end == n || arr[end] > value)) {
        const Large* base = arr + first;
        for (VInt len = end - first; len > 1;) {
            const VInt half = len / 2;
            base = base[half] <= value ? base + half : base;
            len -= half;
        }
        return base - arr;
    }
    if (arr[g] <= value)
        return last_not_above_from(arr, n, value, &g);
    VInt hi = g;
    VInt step = 1;
    while (hi - step >= 0 && arr[hi - step] > value) {
        hi -= step;
        step *= 2;
    }
    // arr[lo] <= value (or lo is -1) and value < arr[hi].
    const VInt lo = std::max<VInt>(hi - step, -1);
    return lo + 1 + last_not_above(arr + lo + 1, hi - lo - 1, value);
}

VInt BlockIndex::position_at(VInt i, Large key) const {
    if (i < 0)
        return -1;
    if (is_blocks()) {
        VUint pos = (VUint)blockStart[i] + (key - blockKey[i]);
        return pos < blockStart[i + 1] ? (VInt)pos : -1;
    }
    return blockKey[i] == key ? i : -1;
}

VInt BlockIndex::get_key(Large key) const {
    if (!is_blocks() && !is_list())
        return key;
    return position_at(last_not_above(blockKey, numKeys, key), key);
}

VInt BlockIndex::get_key(Large key, VInt* hint) const {
    if (!is_blocks() && !is_list())
        return key;
    return position_at(last_not_above_from(blockKey, numKeys, key, hint), key);
}

void BlockIndex::get_keys(const Large* keys, VInt n, VInt* positions) const {
    if (!is_blocks() && !is_list()) {
        for (VInt k = 0; k < n; ++k)
            positions[k] = keys[k];
        return;
    }
    if (numKeys == 0) {
        for (VInt k = 0; k < n; ++k)
            positions[k] = -1;
        return;
    }
    // Entries of the key array per key value: the next key's entry lies
    // about its distance times this past the last one found.
    const VInt last = (VInt)numKeys - 1;
    const double density = (double)numKeys / ((double)blockKey[last] - (double)blockKey[0] + 1.0);
    auto guess = [&](VInt from, Large key) {
        const double step = ((double)key - (double)blockKey[from]) * density;
        return std::clamp<VInt>(from + (VInt)step, 0, last);
    };
    constexpr VInt kAhead = 16;
    VInt at = 0;
    for (VInt k = 0; k < n; ++k) {
        if (k + kAhead < n) {
            // The lines a window search around that key's guess may read.
            const VInt ahead = guess(at, keys[k + kAhead]);
            zod_prefetch(blockKey + std::max<VInt>(ahead - kNearWindow, 0));
            zod_prefetch(blockKey + ahead);
            zod_prefetch(blockKey + std::min<VInt>(ahead + kNearWindow, last));
        }
        // A key a few entries on is found sooner stepping forward from the
        // last one.
        const VInt g = guess(at, keys[k]);
        VInt i = at;
        if (g - at < 4)
            last_not_above_from(blockKey, (VInt)numKeys, keys[k], &i);
        else
            i = last_not_above_near(blockKey, (VInt)numKeys, keys[k], g);
        positions[k] = position_at(i, keys[k]);
        at = std::max<VInt>(i, 0);
    }
}

VInt BlockIndex::get_pos(Large key, int up) const {
    if (is_blocks()) {
        VInt i = last_not_above(blockKey, numKeys, key);
        if (i < 0)
            return up ? 0 : -1;
        VUint pos = (VUint)blockStart[i] + (key - blockKey[i]);
        if (pos < blockStart[i + 1])
            return (VInt)pos;
        return up ? (VInt)blockStart[i + 1] : (VInt)blockStart[i + 1] - 1;
    }
    if (is_list()) {
        VInt i = last_not_above(blockKey, numKeys, key);
        if (i < 0)
            return up ? 0 : -1;
        if (blockKey[i] == key)
            return i;
        return up ? i + 1 : i;
    }
    return key;
}

VInt BlockIndex::get_orig(VInt newkey) const {
    if (newkey < 0)
        return -1;
    if (is_blocks()) {
        if (newkey >= (VInt)blockStart[numKeys])
            return -1;
        VInt i = last_not_above(blockStart, numKeys, (VUint)newkey);
        if (i < 0)
            return -1;
        return (VInt)blockKey[i] + (newkey - (VInt)blockStart[i]);
    }
    if (is_list())
        return newkey < (VInt)numKeys ? (VInt)blockKey[newkey] : -1;
    return newkey;
}

VInt BlockIndex::copy(const BlockIndex* bi) {
    if (bi == this)
        return blockSize;
    clean();
    numBlock = bi->numBlock;
    blockSize = bi->blockSize;
    numKeys = bi->numKeys;
    maxEntry = bi->maxEntry;
    if (bi->blockKey != nullptr && numKeys > 0) {
        blockKey = static_cast<Large*>(zod_alloc((size_t)numKeys * sizeof(Large)));
        std::memcpy(blockKey, bi->blockKey, (size_t)numKeys * sizeof(Large));
    }
    if (bi->blockStart != nullptr && numBlock > 0) {
        blockStart = static_cast<Large*>(zod_alloc((size_t)numBlock * sizeof(Large)));
        std::memcpy(blockStart, bi->blockStart, (size_t)numBlock * sizeof(Large));
    }
    return blockSize;
}

int BlockIndex::save(ZodFile* file) const {
    file->mem_open("Block Index");
    file->put_int(numKeys);
    file->put_int(numBlock);
    file->put_int(blockSize);
    file->put_int(maxEntry);
    if (numKeys > 0) {
        file->mem_point("Block keys");
        file->write((VInt)numKeys * (VInt)sizeof(Large), blockKey, 8);
    }
    if (numBlock > 0) {
        file->mem_point("Block offsets");
        file->write((VInt)numBlock * (VInt)sizeof(Large), blockStart, 8);
    }
    file->mem_close();
    return 0;
}

// The look-ups halve over the arrays and take block sizes from the starts:
// an image must hold ascending keys, ascending starts that end at the
// number of positions, and blocks that do not overlap.
int BlockIndex::check_image() const {
    if (is_blocks()) {
        if (blockStart[0] != 0 || blockStart[numKeys] != blockSize)
            return -1;
        VUint last = 0;
        for (Large i = 0; i < numKeys; ++i) {
            if (blockStart[i + 1] <= blockStart[i])
                return -1;
            if (i > 0 && blockKey[i] <= last)
                return -1;
            last = (VUint)blockKey[i] + (blockStart[i + 1] - blockStart[i]) - 1;
            if (last > UINT32_MAX)
                return -1;
        }
        if (numKeys > 0 && last != maxEntry)
            return -1;
        return 0;
    }
    if (is_list()) {
        if (blockSize != numKeys || blockKey[numKeys - 1] != maxEntry)
            return -1;
        for (Large i = 1; i < numKeys; ++i)
            if (blockKey[i] <= blockKey[i - 1])
                return -1;
    }
    return 0;
}

int BlockIndex::read(ZodFile* file) {
    clean();
    try {
        Large num_keys = file->get_large();
        Large num_block = file->get_large();
        Large block_size = file->get_large();
        Large max_entry = file->get_large();
        if (file->has_failed())
            return ZOD_ERROR("maxEntry = file->get_int()", -1, -1);
        if (num_block != 0 && (VUint)num_block != (VUint)num_keys + 1)
            return ZOD_ERROR("numBlock == numKeys + 1", (int)num_block, -1);
        // Both arrays lie at multiples of 8 of the same memory and are asked
        // for the same alignment: both are in place or both are copies.
        int in_place = 0;
        if (num_keys > 0) {
            blockKey = static_cast<Large*>(
                zod_take_array(file, (VUint)num_keys * sizeof(Large), 8, &in_place));
            if (blockKey == nullptr)
                return ZOD_ERROR("blockKey = file->read(numKeys * 4, 8)", -1, -1);
            fileMapped = in_place;
        }
        if (num_block > 0) {
            blockStart = static_cast<Large*>(
                zod_take_array(file, (VUint)num_block * sizeof(Large), 8, &in_place));
            if (blockStart == nullptr) {
                clean();
                return ZOD_ERROR("blockStart = file->read(numBlock * 4, 8)", -1, -1);
            }
            fileMapped = in_place;
        }
        numKeys = num_keys;
        numBlock = num_block;
        blockSize = block_size;
        maxEntry = max_entry;
        if (check_image() < 0) {
            clean();
            return ZOD_ERROR("check_image()", -1, -1);
        }
        return 0;
    } catch (const ZodException&) {
        clean();
        return ZOD_ERROR("numKeys = file->get_int()", -1, -1);
    }
}

// ---------------------------------------------------------------- helpers

void bit_mset(Large* bits, int nbits, VInt pos, Large value) {
    if (nbits == 32) {
        bits[pos] = value;
        return;
    }
    if (nbits <= 0 || nbits > 32)
        return;
    value &= ((Large)1 << nbits) - 1;
    VUint bit = (VUint)pos * (VUint)nbits;
    VUint w = bit >> 5;
    int s = (int)(bit & 31);
    bits[w] |= value << s;
    if (s + nbits > 32)
        bits[w + 1] |= value >> (32 - s);
}

Large bit_mget(const Large* bits, int nbits, VInt pos) {
    if (nbits == 32)
        return bits[pos];
    if (nbits <= 0 || nbits > 32)
        return 0;
    VUint bit = (VUint)pos * (VUint)nbits;
    VUint w = bit >> 5;
    int s = (int)(bit & 31);
    Large v = bits[w] >> s;
    if (s + nbits > 32)
        v |= bits[w + 1] << (32 - s);
    return v & (((Large)1 << nbits) - 1);
}

void bit_transpose(int level, Large* arr) {
    if (level < 0 || level > 4)
        return;
    int side = 2 << level;
    for (int c = 0; c < 32; c += side) {
        for (int i = 0; i < side; ++i) {
            for (int j = i + 1; j < side; ++j) {
                Large a = (arr[i] >> (c + j)) & 1;
                Large b = (arr[j] >> (c + i)) & 1;
                if (a != b) {
                    arr[i] ^= (Large)1 << (c + j);
                    arr[j] ^= (Large)1 << (c + i);
                }
            }
        }
    }
}

int cmp_vuint(const VUint* a, const VUint* b) {
    if (*a > *b)
        return 1;
    if (*a < *b)
        return -1;
    return 0;
}
