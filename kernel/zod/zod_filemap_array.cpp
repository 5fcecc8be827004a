#include "kernel/zod/zod_filemap_array.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

// A data block stays well inside one chunk of any map.
const Large MAX_BLOCK_BYTES_LOG2 = 30;

// A zeroed cache level of `num` block addresses. Reader threads may create
// levels, so this uses the C heap: the library's pools belong to threads
// that registered with it.
volatile char** new_level(Large num) {
    return static_cast<volatile char**>(std::calloc(num, sizeof(char*)));
}

}  // namespace

Large OffsetBlock::magic() {
    return static_cast<Large>(magic_number("OFBLK"));
}

Large FileMapArrayRoot::magic() {
    return static_cast<Large>(magic_number("ARRAR"));
}

Large FileMapArrayCore::tag_magic(const char* tag) {
    return static_cast<Large>(magic_number(tag));
}

FileMapArrayCore::FileMapArrayCore(ZodFileMapMem* mem, Large block_size, const void* def_value, Large elem_size,
                                   Large elem_align, const char* type_tag)
    : mapMem(mem),
      offsetBlocks{},
      offsetBlockAt{},
      numOffsetBlocks(0),
      knownBlocks{},
      numBits(block_size == 0 ? 0 : static_cast<Large>(31 - __builtin_clz(block_size))),
      bitMask(0),
      elemSize(elem_size),
      elemAlign(elem_align),
      typeSign(tag_magic(type_tag)),
      defBlock(nullptr),
      sharedRoot(nullptr),
      backedBlocks(0) {
    while (numBits > 0 && (static_cast<VUint>(elemSize) << numBits) > (VUint{1} << MAX_BLOCK_BYTES_LOG2))
        numBits--;
    bitMask = (1u << numBits) - 1;
    knownBlocks[0] = new_level(offset_block_size(0));
    if (knownBlocks[0] == nullptr)
        throw std::bad_alloc();
    // The first element, then the filled part copied behind itself.
    size_t block_bytes = static_cast<size_t>(elemSize) << numBits;
    defBlock = static_cast<char*>(memAt.alloc(block_bytes));
    std::memcpy(defBlock, def_value, elemSize);
    for (size_t filled = elemSize; filled < block_bytes; filled *= 2)
        std::memcpy(defBlock + filled, defBlock, filled);
}

FileMapArrayCore::~FileMapArrayCore() {
    for (int k = 0; k < MAX_OFFSET_BLOCKS; k++)
        std::free(const_cast<char**>(knownBlocks[k]));
}

int FileMapArrayCore::create() {
    volatile FileMapArrayRoot* root = mapMem->create_item<FileMapArrayRoot>();
    if (root == nullptr)
        return -1;
    root->init(FileMapArrayRoot::magic(), sizeof(FileMapArrayRoot));
    root->typeSign = typeSign;
    learn_root(root);
    return 0;
}

void FileMapArrayCore::learn_root(volatile FileMapArrayRoot* root) {
    sharedRoot = root;
    offsetBlocks[0] = &root->firstBlock;
    offsetBlockAt[0] = mapMem->get_at_point();
    __atomic_store_n(&numOffsetBlocks, 1u, __ATOMIC_RELEASE);
}

int FileMapArrayCore::load() {
    volatile FileMapArrayRoot* root = mapMem->attach_item<FileMapArrayRoot>();
    if (root == nullptr) {
        ZodReporter::use_default()->ev_wprintf("Not able to attach shared memory array root.\n");
        return -1;
    }
    if (root->typeSign != typeSign) {
        ZodReporter::use_default()->ev_wprintf("Unexpected shared memory array type signature.\n");
        return -1;
    }
    learn_root(root);
    for (Large b = 0; b < offset_block_size(0); b++)
        update_offset(b, false);
    return 0;
}

Large FileMapArrayCore::level_size(Large k) const {
    // Block numbers stay below the block of element 2^32 - 2; computed
    // wide, as 4 << 30 does not fit in 32 bits.
    VUint reach = static_cast<VUint>((FM_NONE - 1) >> numBits) - offset_block_base(k) + 1;
    VUint full = VUint{4} << k;
    return static_cast<Large>(full < reach ? full : reach);
}

bool FileMapArrayCore::valid_block(Large offset) const {
    VUint bytes = static_cast<VUint>(elemSize) << numBits;
    VUint at_byte = static_cast<VUint>(offset) << mapMem->get_alloc_log2();
    // Offset 0 is the map header: an entry of 0 means "no block".
    return offset != 0 && (at_byte & (elemAlign - 1)) == 0 && mapMem->holds(offset, bytes);
}

volatile OffsetBlock* FileMapArrayCore::learn_offset_block(Large k, Large offset) const {
    // The writer allocates each offset block after the one before it, tags
    // it and only then links it; a link that fails any of this is damage,
    // and following it could walk in circles or outside the map.
    Large prev_at = __atomic_load_n(&offsetBlockAt[k - 1], __ATOMIC_ACQUIRE);
    VUint bytes = 8 + 4 * static_cast<VUint>(level_size(k));
    if (k > get_max_offset_block() || offset <= prev_at || !mapMem->holds(offset, bytes))
        return nullptr;
    volatile OffsetBlock* block = mapMem->map_offset<OffsetBlock>(offset);
    if (shared_load_acquire(&block->itemMagic) != OffsetBlock::magic())
        return nullptr;
    if (__atomic_load_n(&knownBlocks[k], __ATOMIC_ACQUIRE) == nullptr) {
        // At most twice the bytes of the offset block just checked.
        volatile char** level = new_level(level_size(k));
        if (level == nullptr)
            return nullptr;
        volatile char** expected = nullptr;
        // Another reader thread may have installed the level first; its
        // entries may already be in use, so ours is the one to drop.
        if (!__atomic_compare_exchange_n(&knownBlocks[k], &expected, level, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            std::free(const_cast<char**>(level));
    }
    // Every thread derives the same address from the same link, so a race
    // here stores equal values; release pairs with the count's acquire.
    __atomic_store_n(&offsetBlockAt[k], offset, __ATOMIC_RELEASE);
    __atomic_store_n(&offsetBlocks[k], block, __ATOMIC_RELEASE);
    Large n = __atomic_load_n(&numOffsetBlocks, __ATOMIC_ACQUIRE);
    while (n < k + 1 && !__atomic_compare_exchange_n(&numOffsetBlocks, &n, k + 1, false, __ATOMIC_ACQ_REL,
                                                    __ATOMIC_ACQUIRE)) {
    }
    return block;
}

void FileMapArrayCore::update_offsets() const {
    Large n = get_num_offset_blocks();
    if (n == 0)
        return;
    while (n <= get_max_offset_block()) {
        volatile OffsetBlock* prev = __atomic_load_n(&offsetBlocks[n - 1], __ATOMIC_ACQUIRE);
        // Acquire: the linked block was zeroed and tagged before the link.
        Large link = shared_load_acquire(&prev->nextItem);
        if (link == 0 || learn_offset_block(n, link) == nullptr)
            return;
        n++;
    }
}

Large FileMapArrayCore::get_new_block() const {
    VUint bytes = static_cast<VUint>(elemSize) << numBits;
    return mapMem->alloc_bytes(static_cast<Large>(bytes), static_cast<Tiny>(elemAlign));
}

volatile char* FileMapArrayCore::solve_new_block(Large offset) const {
    volatile char* block = mapMem->map_address(offset);
    std::memcpy(const_cast<char*>(block), defBlock, static_cast<size_t>(elemSize) << numBits);
    return block;
}

Large FileMapArrayCore::block_entry(Large b) const {
    Large k = offset_block_idx(b);
    if (k > get_max_offset_block())
        return 0;
    if (k >= get_num_offset_blocks()) {
        update_offsets();
        if (k >= get_num_offset_blocks())
            return 0;
    }
    volatile OffsetBlock* ofs = __atomic_load_n(&offsetBlocks[k], __ATOMIC_ACQUIRE);
    return shared_load_acquire(ofs->entries() + (b - offset_block_base(k)));
}

Large FileMapArrayCore::get_num_backed(Large num) const {
    Large count = get_num_items();
    if (num > count)
        num = count;
    if (num == 0)
        return 0;
    Large need = ((num - 1) >> numBits) + 1;
    Large have = __atomic_load_n(&backedBlocks, __ATOMIC_ACQUIRE);
    if (have < need) {
        Large prev = have == 0 ? 0 : block_entry(have - 1);
        Large b = have;
        for (; b < need; ++b) {
            Large at = block_entry(b);
            if (at == FM_NONE || at <= prev || !valid_block(at))
                break;
            prev = at;
        }
        // Another reader thread may have got further; the memo only grows.
        while (have < b && !__atomic_compare_exchange_n(&backedBlocks, &have, b, false, __ATOMIC_ACQ_REL,
                                                        __ATOMIC_ACQUIRE)) {
        }
        if (have < b)
            have = b;
    }
    VUint backed = static_cast<VUint>(have) << numBits;
    return backed < num ? static_cast<Large>(backed) : num;
}

volatile char* FileMapArrayCore::update_offset(Large b, bool create) const {
    Large k = offset_block_idx(b);
    if (k > get_max_offset_block())
        return nullptr;
    if (k >= get_num_offset_blocks()) {
        update_offsets();
        if (k >= get_num_offset_blocks())
            return nullptr;
    }
    volatile OffsetBlock* ofs = __atomic_load_n(&offsetBlocks[k], __ATOMIC_ACQUIRE);
    volatile Large* entry = ofs->entries() + (b - offset_block_base(k));
    // Acquire: a block is filled with default values before its entry.
    Large at = shared_load_acquire(entry);
    volatile char* block = nullptr;
    if (at == 0) {
        if (!create)
            return nullptr;  // not cached: a block created later is found next time
        at = get_new_block();
        if (at == FM_NONE)
            return nullptr;
        block = solve_new_block(at);
        // Release: the default values are in place before readers reach them.
        shared_store_release(entry, at);
    } else if (at == FM_NONE || !valid_block(at)) {
        return nullptr;
    } else {
        block = mapMem->map_address(at);
    }
    volatile char** level = __atomic_load_n(&knownBlocks[k], __ATOMIC_ACQUIRE);
    __atomic_store_n(&level[b - offset_block_base(k)], block, __ATOMIC_RELEASE);
    return block;
}

volatile char* FileMapArrayCore::expand_offset(Large b, bool force) {
    Large target = offset_block_idx(b);
    if (get_num_offset_blocks() == 0)
        return nullptr;
    if (target > get_max_offset_block())
        return nullptr;
    for (Large k = get_num_offset_blocks(); k <= target; k++) {
        // The whole block of 4 << k entries, as the layout has it.
        VUint wide = 8 + 4 * (VUint{4} << k);
        if ((wide >> 32) != 0)
            return nullptr;
        Large bytes = static_cast<Large>(wide);
        Large at = mapMem->alloc_bytes(bytes, 4);
        if (at == FM_NONE)
            return nullptr;
        mapMem->map_offset<OffsetBlock>(at)->init(OffsetBlock::magic(), bytes);
        // Release: the block is zeroed and tagged before it is linked.
        volatile OffsetBlock* prev = __atomic_load_n(&offsetBlocks[k - 1], __ATOMIC_ACQUIRE);
        shared_store_release(&prev->nextItem, at);
        if (learn_offset_block(k, at) == nullptr)
            return nullptr;
    }
    return update_offset(b, force);
}

volatile char* FileMapArrayCore::write_block(Large b) {
    Large k = offset_block_idx(b);
    volatile char** level = __atomic_load_n(&knownBlocks[k], __ATOMIC_ACQUIRE);
    if (level != nullptr) {
        volatile char* block = __atomic_load_n(&level[b - offset_block_base(k)], __ATOMIC_ACQUIRE);
        if (block != nullptr)
            return block;
    }
    update_offsets();
    if (k >= get_num_offset_blocks())
        return expand_offset(b, true);
    return update_offset(b, true);
}

void FileMapArrayCore::raise_count(Large idx) {
    Large n = shared_load_acquire(&sharedRoot->numItems);
    // Sequentially consistent swap: the element written before is visible
    // to every reader that loads the raised count.
    while (n <= idx) {
        Large before = zod_compare_and_swap(&sharedRoot->numItems, idx + 1, n);
        if (before == n)
            break;
        n = before;
    }
}

int FileMapArrayCore::set_bytes(Large idx, const void* value) {
    if (sharedRoot == nullptr || idx == FM_NONE)
        return -1;
    volatile char* block = write_block(idx >> numBits);
    if (block == nullptr)
        return -1;
    std::memcpy(const_cast<char*>(block) + static_cast<size_t>(idx & bitMask) * elemSize, value, elemSize);
    raise_count(idx);
    return 0;
}

Large FileMapArrayCore::append_bytes(const char* items, Large num) {
    if (sharedRoot == nullptr)
        return FM_NONE;
    Large idx = shared_load_acquire(&sharedRoot->numItems);
    VUint end = static_cast<VUint>(idx) + num;
    if (end > FM_NONE)
        return FM_NONE;
    VUint pos = idx;
    while (pos < end) {
        Large b = static_cast<Large>(pos >> numBits);
        VUint block_end = (static_cast<VUint>(b) + 1) << numBits;
        if (block_end > end)
            block_end = end;
        volatile char* block = write_block(b);
        if (block == nullptr)
            return FM_NONE;
        std::memcpy(const_cast<char*>(block) + static_cast<size_t>(pos & bitMask) * elemSize,
                    items + static_cast<size_t>(pos - idx) * elemSize, static_cast<size_t>(block_end - pos) * elemSize);
        pos = block_end;
    }
    // Release, once: every element is written before the count covers it.
    shared_store_release(&sharedRoot->numItems, static_cast<Large>(end));
    return idx;
}

Large FileMapArrayCore::copy_out(Large idx, Large num, char* dest) const {
    Large count = get_num_items();
    if (idx >= count || num == 0)
        return 0;
    VUint last_block_end = ((static_cast<VUint>(count - 1) >> numBits) + 1) << numBits;
    VUint stop = static_cast<VUint>(idx) + num;
    if (stop > last_block_end)
        stop = last_block_end;
    VUint pos = idx;
    while (pos < stop) {
        Large b = static_cast<Large>(pos >> numBits);
        VUint block_end = (static_cast<VUint>(b) + 1) << numBits;
        if (block_end > stop)
            block_end = stop;
        VUint visible_end = block_end < count ? block_end : count;
        VUint visible = pos < visible_end ? visible_end - pos : 0;
        volatile char* block = visible ? read_block(b) : nullptr;
        const char* from = block ? const_cast<const char*>(block) : defBlock;
        size_t at = static_cast<size_t>(pos & bitMask) * elemSize;
        char* to = dest + static_cast<size_t>(pos - idx) * elemSize;
        std::memcpy(to, from + at, static_cast<size_t>(visible) * elemSize);
        // Elements beyond the count may be half written: they read as the default.
        std::memcpy(to + visible * elemSize, defBlock + at + visible * elemSize,
                    static_cast<size_t>(block_end - pos - visible) * elemSize);
        pos = block_end;
    }
    return static_cast<Large>(stop - idx);
}
