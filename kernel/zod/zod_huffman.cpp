#include "kernel/zod/zod_huffman.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_trace.h"

namespace {

bool is_leaf(const HuffmanItem* item) { return item->rightSon == nullptr; }

// The w low bits of k in reverse order: the order in which a depth-first
// walk, 0 branch first, meets the entries of a table of width w.
int bit_reverse(int k, int w) {
    int r = 0;
    for (int b = 0; b < w; ++b)
        if (k & (1 << b))
            r |= 1 << (w - 1 - b);
    return r;
}

}  // namespace

// ---------------------------------------------------------------- HuffmanItem

HuffmanItem* HuffmanItem::merge(HuffmanItem* item) {
    HuffmanItem* n = new HuffmanItem(0);
    n->leftSon = this;
    n->rightSon = item;
    n->totalFreq = totalFreq + item->totalFreq;
    n->codeDepth = 1 + std::max(codeDepth, item->codeDepth);
    return n;
}

void HuffmanItem::count(int* counts, int depth) {
    if (is_leaf(this)) {
        ++counts[depth];
        return;
    }
    leftSon->count(counts, depth + 1);
    rightSon->count(counts, depth + 1);
    delete this;
}

HuffmanItem* HuffmanItem::reorg(HuffmanItem** leaves) {
    static int trace = ZodTracer::announce("HUFFMAN", &trace, __FILE__, __LINE__);
    const int height = codeDepth;
    int* counts = static_cast<int*>(zod_alloc((size_t)(height + 1) * sizeof(int), 0));
    count(counts, 0);  // `this` is gone when it was an inner node
    int num_leaves = 0;
    for (int d = 0; d <= height; ++d) {
        num_leaves += counts[d];
        if (trace && counts[d] != 0)
            printf("LEN=%d\tNUM=%d\n", d, counts[d]);
    }
    HuffmanItem** row = static_cast<HuffmanItem**>(zod_alloc((size_t)num_leaves * sizeof(HuffmanItem*)));
    HuffmanItem** next = static_cast<HuffmanItem**>(zod_alloc((size_t)num_leaves * sizeof(HuffmanItem*)));
    int taken = 0;
    int n = 0;
    for (int i = 0; i < counts[height]; ++i)
        row[n++] = leaves[taken++];
    for (int d = height; d >= 1; --d) {
        int m = 0;
        for (int i = 0; i + 1 < n; i += 2)
            next[m++] = row[i]->merge(row[i + 1]);
        for (int i = 0; i < counts[d - 1]; ++i)
            next[m++] = leaves[taken++];
        std::swap(row, next);
        n = m;
    }
    HuffmanItem* root = row[0];
    zod_delete(row);
    zod_delete(next);
    zod_delete(counts);
    return root;
}

int HuffmanItem::measure(int depth, int max) const {
    if (is_leaf(this))
        return 0;
    int extra = 0;
    if (depth == max) {
        max = std::min(codeDepth, 8);
        extra = 1 << max;
        depth = 0;
    }
    return extra + leftSon->measure(depth + 1, max) + rightSon->measure(depth + 1, max);
}

void HuffmanItem::free_tree(HuffmanItem* item) {
    if (item == nullptr)
        return;
    free_tree(item->leftSon);
    free_tree(item->rightSon);
    delete item;
}

int HuffmanItem::cmp_items(HuffmanItem* a, HuffmanItem* b) {
    if (a->totalFreq > b->totalFreq)
        return 1;
    if (a->totalFreq < b->totalFreq)
        return -1;
    return 0;
}

// ---------------------------------------------------------------- HuffmanStat

int HuffmanStat::insert(Bit word, VInt freq) {
    if (freq < 1)
        return 0;
    HuffmanItem*& item = codeSet[(VInt)(int32_t)word];
    if (item == nullptr)
        item = new HuffmanItem((int)word);
    item->totalFreq += freq;
    numInserts += freq;
    return 0;
}

VInt HuffmanStat::collect(DynHeap<HuffmanItem*>* heap) {
    VInt sum = 0;
    codeSet.for_each([heap, &sum](VInt, HuffmanItem* item) {
        heap->insert(item);
        sum += item->totalFreq;
        return 0;
    });
    codeSet.remove();
    numInserts = 0;
    return sum;
}

int HuffmanStat::stat() {
    int rc = codeSet.for_each([](VInt, HuffmanItem*) { return 1; });
    if (rc < 0)
        return ZOD_ERROR("rc = rootNode->action(&int_func)", rc, -1);
    return rc;
}

void HuffmanStat::clean() {
    codeSet.for_each([](VInt, HuffmanItem* item) {
        delete item;
        return 0;
    });
    codeSet.remove();
    numInserts = 0;
}

// ---------------------------------------------------------------- HuffmanTree

void HuffmanTree::clean_codes() {
    zod_delete(searchBit);
    zod_delete(bitCode);
    zod_delete(codeLength);
    searchBit = nullptr;
    bitCode = nullptr;
    codeLength = nullptr;
}

void HuffmanTree::clean() {
    if (!fileMapped) {
        zod_delete(helpArray);
        zod_delete(infoArray);
    }
    helpArray = nullptr;
    infoArray = nullptr;
    clean_codes();
    fileMapped = 0;
    codeDepth = 0;
    accessMask = 0;
    arraySize = 0;
    numInserts = 0;
    numBits = 0;
    numCodes = 0;
}

VInt HuffmanTree::make(HuffmanStat* stat) {
    static int verbose = ZodTracer::announce("VERBOSE_ERRORS", &verbose, __FILE__, __LINE__);
    clean();
    int num_codes = stat->stat();
    if (num_codes < 0)
        return -1;
    DynHeap<HuffmanItem*> heap(HuffmanItem::cmp_items, num_codes);
    VInt total = stat->collect(&heap);
    numInserts = total > INT_MAX ? INT_MAX : (int)total;
    numCodes = num_codes;
    numBits = 0;
    HuffmanItem** leaves =
        static_cast<HuffmanItem**>(zod_alloc((size_t)std::max(num_codes, 1) * sizeof(HuffmanItem*)));
    int num_leaves = 0;
    HuffmanItem* root = nullptr;
    if (heap.empty())
        root = new HuffmanItem(0);
    while (root == nullptr) {
        HuffmanItem* m1 = heap.del_min();
        if (is_leaf(m1))
            leaves[num_leaves++] = m1;
        if (heap.empty()) {
            root = m1;
            break;
        }
        HuffmanItem* m2 = heap.get_min();
        if (is_leaf(m2))
            leaves[num_leaves++] = m2;
        HuffmanItem* n = m1->merge(m2);
        numBits += n->totalFreq;
        heap.replace_min(n);
    }
    if (root->codeDepth > USED_BITS) {
        if (verbose)
            printf("Pattern too long\n");
        HuffmanItem::free_tree(root);
        zod_delete(leaves);
        clean();
        return -1;
    }
    if (num_codes > 0)
        root = root->reorg(leaves);
    zod_delete(leaves);
    codeDepth = std::min(root->codeDepth, 8);
    arraySize = 1 << codeDepth;
    accessMask = arraySize - 1;
    int extra = root->measure(0, codeDepth);
    helpArray = static_cast<uint8_t*>(zod_alloc((size_t)(arraySize + extra), 0));
    infoArray = static_cast<uint32_t*>(zod_alloc((size_t)(arraySize + extra) * sizeof(uint32_t), 0));
    enter(root, codeDepth, 0, 0, 0);
    return numBits;
}

void HuffmanTree::enter(HuffmanItem* item, int w, int offset, Bit word, int len) {
    if (is_leaf(item)) {
        for (Bit i = word; i < (Bit)1 << w; i += (Bit)1 << len) {
            helpArray[offset + i] = (uint8_t)len;
            infoArray[offset + i] = (uint32_t)item->bitWord;
        }
    } else if (len == w) {
        int start = arraySize;
        int v = std::min(item->codeDepth, 8);
        helpArray[offset + word] = (uint8_t)(SUB_TREE + v);
        infoArray[offset + word] = (uint32_t)start;
        arraySize += 1 << v;
        enter(item->leftSon, v, start, 0, 1);
        enter(item->rightSon, v, start, 1, 1);
    } else {
        enter(item->leftSon, w, offset, word, len + 1);
        enter(item->rightSon, w, offset, word + ((Bit)1 << len), len + 1);
    }
    delete item;
}

template <class F>
void HuffmanTree::walk(int offset, int w, Bit word, int len, F& fn) const {
    for (int j = 0; j < (1 << w); ++j) {
        int e = offset + j;
        int help = helpArray[e];
        Bit bits = word + ((Bit)j << len);
        if (help & SUB_TREE)
            walk((int)infoArray[e], help - SUB_TREE, bits, len + w, fn);
        else if (j < (1 << help))
            fn(e, bits, len + help);
    }
}

int HuffmanTree::prepare() {
    clean_codes();
    if (helpArray == nullptr)
        return -1;  // never made or read
    size_t room = (size_t)std::max(numCodes, 1);
    searchBit = static_cast<Bit*>(zod_alloc(room * sizeof(Bit), 0));
    bitCode = static_cast<Bit*>(zod_alloc(room * sizeof(Bit), 0));
    codeLength = static_cast<uint8_t*>(zod_alloc(room, 0));
    int found = 0;
    auto gather = [this, &found](int e, Bit, int) {
        if (found < numCodes)
            searchBit[found] = infoArray[e];
        ++found;
    };
    walk(0, codeDepth, 0, 0, gather);
    if (found != numCodes) {
        clean_codes();
        return -1;
    }
    qsort<unsigned int>(searchBit, (VInt)numCodes);
    auto assign = [this](int e, Bit code, int len) {
        Bit* hit = std::lower_bound(searchBit, searchBit + numCodes, infoArray[e]);
        VInt i = hit - searchBit;
        bitCode[i] = code;
        codeLength[i] = (uint8_t)len;
    };
    walk(0, codeDepth, 0, 0, assign);
    return 0;
}

int HuffmanTree::search(Bit word, Bit* code) {
    if (searchBit == nullptr && prepare() < 0)
        return -1;
    Bit* hit = std::lower_bound(searchBit, searchBit + numCodes, word);
    if (hit == searchBit + numCodes || *hit != word)
        return -1;
    *code = bitCode[hit - searchBit];
    return codeLength[hit - searchBit];
}

int HuffmanTree::length(Bit word) {
    Bit code;
    return search(word, &code);
}

Bit HuffmanTree::first(const uint8_t* pos) const {
    if (helpArray == nullptr)
        return 0;
    int e = pos[0] & accessMask;
    while (helpArray[e] & SUB_TREE) {
        int width = helpArray[e] - SUB_TREE;
        ++pos;
        e = (int)infoArray[e] + (pos[0] & ((1 << width) - 1));
    }
    return infoArray[e];
}

int HuffmanTree::action(HuffmanFunc* fn, void* arg) const {
    if (helpArray == nullptr)
        return 0;
    auto visit = [this, fn, arg](int e, Bit code, int len) { fn(infoArray[e], code, len, arg); };
    walk(0, codeDepth, 0, 0, visit);
    return 0;
}

VInt HuffmanTree::print(ZodReporter* rep) const {
    double avg = numInserts > 0 ? (double)numBits / numInserts : 0.0;
    ZodReporter::printf(rep, "CODES: INS=%10d\tAVG=%6.2f\tBITS=%11ld\tMBytes=%6.2f\n", numInserts, avg,
                        (long)numBits, (double)numBits / 8 / 1048576);
    ZodReporter::printf(rep, "TREE: SIZE=%10d\tCODES=%7d\tMBytes=%6.2f MBytes\n", arraySize, numCodes,
                        (double)arraySize * 5 / 1048576);
    return numBits;
}

int HuffmanTree::write(ZodReporter* rep) const {
    int number = 0;
    if (helpArray == nullptr)
        return 0;
    auto line = [this, rep, &number](int e, Bit code, int len) {
        char text[USED_BITS + 1];
        for (int b = 0; b < len; ++b)
            text[b] = (code >> b) & 1 ? 'X' : '0';
        text[len] = 0;
        ZodReporter::printf(rep, "%3d. PATTERN %08x <=> HUFFMAN %s\n", ++number, infoArray[e], text);
    };
    walk(0, codeDepth, 0, 0, line);
    return number;
}

int HuffmanTree::save(ZodFile* file) const {
    file->put_magic("THUFF");
    file->put_int(codeDepth);
    file->put_int(accessMask);
    file->put_int(arraySize);
    file->put_int(numCodes);
    file->put_int(numInserts);
    file->put_vint(numBits);
    if (arraySize != 0) {
        file->write(arraySize, helpArray, 8);
        file->write((VInt)arraySize * (VInt)sizeof(uint32_t), infoArray, 8);
    }
    return 0;
}

// Decoding follows sub-table links and drops code bits without checks, so an
// image must hold exactly the tables `enter` lays out: every table with
// sub-tables 8 bits wide, sub-tables placed one after the other in the order
// of a depth-first walk (so no link points back), every code within its table
// and at most USED_BITS long.
int HuffmanTree::check_table(int offset, int w, int used, int* next) const {
    for (int k = 0; k < (1 << w); ++k) {
        int e = offset + bit_reverse(k, w);
        int help = helpArray[e];
        if (help & SUB_TREE) {
            int width = help - SUB_TREE;
            if (w != 8 || width < 1 || width > 8 || used + w >= USED_BITS)
                return -1;
            if (infoArray[e] != (uint32_t)*next || *next > arraySize - (1 << width))
                return -1;
            *next += 1 << width;
            if (check_table((int)infoArray[e], width, used + w, next) < 0)
                return -1;
        } else if (help > w || (help == 0 && w > 0) || used + help > USED_BITS) {
            return -1;
        } else {
            // A code of `help` bits fills every entry whose low `help` bits
            // are its code: each copy must name the same symbol with the same
            // length, or a symbol could be decoded that has no code to encode
            // it with, or a shorter code could be the prefix of a longer one.
            const int low = (e - offset) & ((1 << help) - 1);
            if (helpArray[offset + low] != help || infoArray[offset + low] != infoArray[e])
                return -1;
            if (e == offset + low)
                for (int j = 1; j < (1 << (w - help)); ++j) {
                    const int copy = offset + low + (j << help);
                    if (helpArray[copy] != help || infoArray[copy] != infoArray[e])
                        return -1;
                }
        }
    }
    return 0;
}

int HuffmanTree::read(ZodFile* file) {
    clean();
    try {
        int magic = file->get_magic("THUFF");
        if (magic != 0)
            return ZOD_ERROR("file->get_magic(\"THUFF\")", magic, -1);
        int depth = file->get_int();
        int mask = file->get_int();
        int size = file->get_int();
        int codes = file->get_int();
        int inserts = file->get_int();
        VInt bits = file->get_vint();
        if (file->has_failed())
            return ZOD_ERROR("numBits = file->get_vint()", -1, -1);
        if (depth < 0 || depth > 8 || mask != (1 << depth) - 1 || size < (1 << depth) || codes < 0 ||
            codes > size)
            return ZOD_ERROR("arraySize = file->get_int()", size, -1);
        int help_in_place = 0;
        int info_in_place = 0;
        // Both arrays are asked for the same alignment at multiples of 8 of one
        // memory: both are in place or both are copies.
        helpArray = static_cast<uint8_t*>(zod_take_array(file, (VUint)size, 4, &help_in_place));
        if (helpArray == nullptr)
            return ZOD_ERROR("helpArray = file->read(arraySize, 8)", -1, -1);
        fileMapped = help_in_place;
        infoArray = static_cast<uint32_t*>(
            zod_take_array(file, (VUint)size * sizeof(uint32_t), 4, &info_in_place));
        if (infoArray == nullptr) {
            clean();
            return ZOD_ERROR("infoArray = file->read(arraySize * 4, 8)", -1, -1);
        }
        codeDepth = depth;
        accessMask = mask;
        arraySize = size;
        numCodes = codes;
        numInserts = inserts;
        numBits = bits;
        int next = 1 << depth;
        if (check_table(0, depth, 0, &next) < 0 || next != arraySize) {
            clean();
            return ZOD_ERROR("check_table(0, codeDepth, 0, &next)", -1, -1);
        }
        // The encoding arrays are sized by the stored count: a count that
        // disagrees with the tables would leave every symbol without a code.
        // A tree made from no symbols keeps one placeholder entry.
        int leaves = 0;
        auto count = [&leaves](int, Bit, int) { ++leaves; };
        walk(0, codeDepth, 0, 0, count);
        bool empty_code = numCodes == 0 && codeDepth == 0 && leaves == 1;
        if (leaves != numCodes && !empty_code) {
            clean();
            return ZOD_ERROR("numCodes == codes in the tables", leaves, -1);
        }
        return 0;
    } catch (const ZodException&) {
        clean();
        return ZOD_ERROR("file->get_magic(\"THUFF\")", -1, -1);
    }
}

// ---------------------------------------------------------------- BitStream

int BitStream::set(uint32_t word, int n) {
    if (n <= 0) {
        bitPat = 0;
        bitPos = 0;
        return 0;
    }
    bitPat = n >= 32 ? word : word & ((1u << n) - 1);
    bitPos = n >= 32 ? 32 : n;
    return 0;
}

int BitStream::put(uint32_t word, int n) {
    if (n < 32)
        word &= (1u << n) - 1;  // stray high bits must not reach later codes
    bitPat |= word << bitPos;
    bitPos += n;
    if (bitPos >= 32) {
        for (int b = 0; b < 4; ++b)
            put_byte((uint8_t)(bitPat >> (8 * b)));
        bitPos -= 32;
        bitPat = bitPos > 0 ? word >> (n - bitPos) : 0;
    }
    return n;
}

int BitStream::put(HuffmanTree* tree, Bit word) {
    Bit code = 0;
    int len = tree->search(word, &code);
    if (len < 0)
        return -1;
    if (len > 0)
        put(code, len);
    return len;
}

VInt BitStream::end() {
    for (int left = bitPos; left > 0; left -= 8) {
        put_byte((uint8_t)bitPat);
        bitPat >>= 8;
    }
    bitPat = 0;
    bitPos = 0;
    VInt len = curPos - bufBeg;
    bufBeg = curPos;
    return len;
}

VInt BitStream::rev() {
    VInt len = end();
    std::reverse(curPos - len, curPos);
    return len;
}

// ---------------------------------------------------------------- BitSource

void BitSource::init(const uint8_t* position, int rev) {
    bitPat = 0;
    bitPos = 0;
    revFlag = rev ? 1 : 0;
    curPos = position;
    bufBeg = position;
}

uint32_t BitSource::get(int n) {
    // Up to 39 bits may be held for a moment: a 64-bit accumulator keeps
    // them all.
    uint64_t acc = bitPat;
    int held = bitPos;
    while (held < n) {
        acc |= (uint64_t)next_byte() << held;
        held += 8;
    }
    uint32_t result = n >= 32 ? (uint32_t)acc : (uint32_t)acc & ((1u << n) - 1);
    acc >>= n;
    bitPat = (uint32_t)acc;
    bitPos = (int16_t)(held - n);
    return result;
}

Bit BitSource::get(const HuffmanTree* tree) {
    const uint8_t* help = tree->helpArray;
    const uint32_t* info = tree->infoArray;
    // A one-symbol code has no bits: take no byte either.
    if (tree->codeDepth == 0)
        return info[0];
    if (bitPos <= 7) {
        bitPat |= next_byte() << bitPos;
        bitPos += 8;
    }
    int e = (int)(bitPat & (uint32_t)tree->accessMask);
    while (help[e] & HuffmanTree::SUB_TREE) {
        int width = help[e] - HuffmanTree::SUB_TREE;
        bitPat >>= 8;
        bitPat |= next_byte() << (bitPos - 8);
        e = (int)info[e] + (int)(bitPat & ((1u << width) - 1));
    }
    bitPat >>= help[e];
    bitPos = (int16_t)(bitPos - help[e]);
    return info[e];
}

Bit BitSource::rnd(const HuffmanTree* tree) {
    const uint8_t* help = tree->helpArray;
    const uint32_t* info = tree->infoArray;
    if (tree->codeDepth == 0)
        return info[0];
    if (bitPos < 8) {
        bitPat = (uint32_t)rand();
        bitPos = 15;
    }
    int e = (int)(bitPat & (uint32_t)tree->accessMask);
    while (help[e] & HuffmanTree::SUB_TREE) {
        int width = help[e] - HuffmanTree::SUB_TREE;
        if (bitPos > 7) {
            bitPat >>= 8;
            bitPos = (int16_t)(bitPos - 8);
        } else {
            bitPat = (uint32_t)rand() >> 8;
            bitPos = 7;
        }
        e = (int)info[e] + (int)(bitPat & ((1u << width) - 1));
    }
    bitPat >>= help[e];
    bitPos = (int16_t)(bitPos > help[e] ? bitPos - help[e] : 0);
    return info[e];
}

VInt BitSource::end() {
    VInt passed = revFlag ? bufBeg - curPos : curPos - bufBeg;
    VInt result = passed - bitPos / 8;
    init(nullptr, 0);
    return result;
}
