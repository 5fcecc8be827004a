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

char* ZodFileMapIndex::copy_range(Large from, Large end, ZodAttach* at) const {
    char* text = static_cast<char*>(at->alloc(static_cast<size_t>(end - from)));
    Large done = 0;
    while (from + done < end) {
        Large got = strBuffer.get(from + done, end - from - done, text + done);
        if (got == 0)
            break;
        done += got;
    }
    if (done < end - from)
        std::memset(text + done, 0, end - from - done);
    text[end - from - 1] = '\0';
    return text;
}

const char* ZodFileMapIndex::get_string(Large id, ZodAttach* at) const {
    Large from, end;
    if (!string_range(id, &from, &end))
        return strBuffer.get_def_value();
    const volatile char* inside = strBuffer.get(from, end - from);
    // Published characters never change, so the volatile view can be dropped.
    if (inside != nullptr)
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
    Large num = get_size();
    for (Large id = 0; id < num; ++id) {
        bool equal = std::strcmp(str, get_line(id, &local)) == 0;
        local.release();
        if (equal)
            return id;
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
