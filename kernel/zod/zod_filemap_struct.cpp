#include "kernel/zod/zod_filemap_struct.h"

#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_magic.h"

template class ZodFileMapTree<ZodFileMapIndex, const char*>;

Large ZodFileMapTreeRoot::magic() {
    static const Large code = static_cast<Large>(magic_number("TREER"));
    return code;
}

Large ZodFileMapIndexShare::magic() {
    static const Large code = static_cast<Large>(magic_number("IDXSH"));
    return code;
}

ZodFileMapIndex::ZodFileMapIndex(ZodFileMapMem* mem)
    : mapMem(mem), strBuffer(mem, CHARS_PER_BLOCK, 0), offsArray(mem, OFFSETS_PER_BLOCK, FM_NONE),
      searchTree(mem, this), sharedItem(nullptr) {}

ZodFileMapIndex::~ZodFileMapIndex() = default;

int ZodFileMapIndex::create() {
    if (strBuffer.create() < 0)
        return ZOD_ERROR("strBuffer.create()", -1, -1);
    if (offsArray.create() < 0)
        return ZOD_ERROR("offsArray.create()", -1, -1);
    if (searchTree.create() < 0)
        return ZOD_ERROR("searchTree.create()", -1, -1);
    volatile ZodFileMapIndexShare* item = mapMem->create_item<ZodFileMapIndexShare>();
    if (item == nullptr)
        return ZOD_ERROR("sharedItem = mapMem->create_item<ZodFileMapIndexShare>()", -1, -1);
    item->init(ZodFileMapIndexShare::magic(), sizeof(ZodFileMapIndexShare));
    if (offsArray.set(0, 0u) < 0)
        return ZOD_ERROR("offsArray.set(0, 0)", -1, -1);
    sharedItem = item;
    return 0;
}

int ZodFileMapIndex::load() {
    if (strBuffer.load() < 0)
        return ZOD_ERROR("strBuffer.load()", -1, -1);
    if (offsArray.load() < 0)
        return ZOD_ERROR("offsArray.load()", -1, -1);
    if (searchTree.load() < 0)
        return ZOD_ERROR("searchTree.load()", -1, -1);
    sharedItem = mapMem->attach_item<ZodFileMapIndexShare>();
    if (sharedItem == nullptr)
        return ZOD_ERROR("sharedItem = mapMem->attach_item<ZodFileMapIndexShare>()", -1, -1);
    return 0;
}

Large ZodFileMapIndex::append(const char* str) {
    if (str == nullptr)
        return ZOD_ERROR("append(nullptr)", -1, FM_NONE);
    if (sharedItem == nullptr)
        return ZOD_ERROR("sharedItem", -1, FM_NONE);
    // Published strings, offsets and characters must agree; a failed append
    // may have left one of them ahead, and a string written behind it would
    // take foreign bytes into its text.
    Large id = shared_load_acquire(&sharedItem->numItems);
    Large from = strBuffer.get_num_items();
    if (offsArray.get_num_items() != id + 1 || offsArray.get(id) != from)
        return ZOD_ERROR("offsArray.get(sharedItem->numItems) == strBuffer.get_num_items()", -1, FM_NONE);
    size_t len = std::strlen(str) + 1;
    if (id + 1 == FM_NONE || len >= FM_NONE - from)
        return ZOD_ERROR("from + len < FM_NONE", -1, FM_NONE);
    Large n = static_cast<Large>(len);

    if (strBuffer.append(str, n) == FM_NONE)
        return ZOD_ERROR("strBuffer.append(str, n)", -1, FM_NONE);
    if (offsArray.set(id + 1, from + n) < 0)
        return ZOD_ERROR("offsArray.set(id + 1, from + n)", -1, FM_NONE);
    if (searchTree.insert(id, str) < 0)
        return ZOD_ERROR("searchTree.insert(id, str)", -1, FM_NONE);
    // Last: readers touch only ids below the count.
    shared_store_release(&sharedItem->numItems, id + 1);
    return id;
}

bool ZodFileMapIndex::string_range(Large id, Large* from, Large* end) const {
    if (id >= FM_NONE - 1)
        return false;
    *from = offsArray.get(id);
    *end = offsArray.get(id + 1);
    return *from != FM_NONE && *end != FM_NONE && *end > *from && *end <= strBuffer.get_num_items();
}

Large ZodFileMapIndex::text_length(Large from, Large end) const {
    // Blocks present in the map, in order: no more bytes are looked at than
    // the character array really holds, however far `end` points.
    Large backed = strBuffer.get_num_backed(end);  // at most `end`
    Large pos = from;
    const Large block = CHARS_PER_BLOCK;
    while (pos < backed) {
        Large piece = block - pos % block;
        if (piece > backed - pos)
            piece = backed - pos;
        const volatile char* bytes = strBuffer.get(pos, piece);
        if (bytes == nullptr)
            break;
        const void* nul = std::memchr(const_cast<const char*>(bytes), 0, piece);
        if (nul != nullptr)
            return pos - from + static_cast<Large>(static_cast<const char*>(nul) - const_cast<const char*>(bytes));
        pos += piece;
    }
    return pos - from;
}

char* ZodFileMapIndex::copy_range(Large from, Large end, ZodAttach* at) const {
    // A stored string has its only NUL at its end. The copy takes the text
    // up to its first NUL, so a damaged offset pair costs no more than the
    // bytes it really covers, however large the range it claims.
    Large len = text_length(from, end);
    char* text = static_cast<char*>(at->alloc(static_cast<size_t>(len) + 1));
    Large done = 0;
    while (done < len) {
        Large got = strBuffer.get(from + done, len - done, text + done);
        if (got == 0)
            break;
        done += got;
    }
    text[done] = '\0';
    return text;
}

const char* ZodFileMapIndex::get_string(Large id, ZodAttach* at) const {
    Large from, end;
    if (!string_range(id, &from, &end))
        return strBuffer.get_def_value();
    const volatile char* inside = strBuffer.get(from, end - from);
    // Published characters never change, so the volatile view can be dropped.
    // The text must end inside the range, or a reader would run past it.
    if (inside != nullptr && inside[end - from - 1] == '\0')
        return const_cast<const char*>(inside);
    return copy_range(from, end, at);
}

char* ZodFileMapIndex::get_string_copy(Large id, ZodAttach* at) const {
    Large from, end;
    if (!string_range(id, &from, &end))
        return at->attach("", 0);
    return copy_range(from, end, at);
}

const char* ZodFileMapIndex::get_line(Large id, ZodAttach* at) const {
    if (id >= get_size())
        return strBuffer.get_def_value();
    return get_string(id, at);
}

char* ZodFileMapIndex::get_line_copy(Large id, ZodAttach* at) const {
    if (id >= get_size())
        return at->attach("", 0);
    return get_string_copy(id, at);
}

Large ZodFileMapIndex::search(const char* str) const {
    if (str == nullptr)
        return FM_NONE;
    return searchTree.search(str);
}

Large ZodFileMapIndex::search_unsorted(const char* str) const {
    if (str == nullptr)
        return FM_NONE;
    ZodAttach local;
    // Strings lie back to back from offset 0, each at least its NUL long,
    // in offset and character blocks present in the map: the scan ends at
    // the first string that breaks this, so a damaged count costs no more
    // than the strings the map really holds.
    Large num = get_size();
    Large offsets = offsArray.get_num_backed(num == FM_NONE ? num : num + 1);
    if (offsets == 0)
        return FM_NONE;
    if (num > offsets - 1)
        num = offsets - 1;
    Large chars = strBuffer.get_num_backed(strBuffer.get_num_items());
    Large from = 0;
    for (Large id = 0; id < num; ++id) {
        Large end = offsArray.get(id + 1);
        if (offsArray.get(id) != from || end <= from || end > chars)
            return FM_NONE;
        bool equal = std::strcmp(str, get_string(id, &local)) == 0;
        local.release();
        if (equal)
            return id;
        from = end;
    }
    return FM_NONE;
}

int ZodFileMapIndex::cmp(const char* str, Large id) {
    ZodAttach local;
    return std::strcmp(str, get_string(id, &local));
}

int ZodFileMapIndex::cmp(Large id1, Large id2) {
    ZodAttach local;
    return std::strcmp(get_string(id1, &local), get_string(id2, &local));
}
