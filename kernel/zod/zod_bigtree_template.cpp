// The algorithms of the large string set node that do not depend on the value
// type: position search, key storage, insertion with splits, removal, walks
// and the two root steps.
#include "kernel/zod/zod_bigtree_template.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

uintptr_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Room a new map needs: its 16 bytes, the key copy when it may go into the
// area, and one byte more, so that a node never fills all 1,000 maps. Keys
// over 1,000 characters are always attached and need the map alone.
long room_needed(size_t len) {
    return len > size_t(ZodBigNode::LONG_KEY) ? ZodBigNode::MAP_ROOM
                                               : long(len) + ZodBigNode::MAP_ROOM;
}

}  // namespace

ZodBigNode::ZodBigNode(int leaf, CompareFunc* func)
    : isLeaf(leaf), numMaps(0), lastString(heap_end()), cmpFunc(func) {
    firstMap[0].key = nullptr;
    memset(firstMap[0].value, 0, sizeof firstMap[0].value);
}

ZodBigNode::~ZodBigNode() = default;

long ZodBigNode::room() const {
    return lastString - reinterpret_cast<const char*>(firstMap + numMaps);
}

long ZodBigNode::used_bytes() const {
    return long(sizeof(ZodBigMap)) * numMaps + (heap_end() - lastString);
}

bool ZodBigNode::in_area(const char* p) const {
    return address(p) >= address(lastString) && address(p) < address(heap_end());
}

long ZodBigNode::map_usage(int ind) const {
    const char* key = firstMap[ind].key;
    return long(sizeof(ZodBigMap)) + (in_area(key) ? long(strlen(key)) + 1 : 0);
}

int ZodBigNode::set_search(const char* question) const {
    int lo = 0;
    int hi = numMaps;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int d = compare(question, firstMap[mid].key);
        if (d == 0)
            return mid;
        if (d > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

int ZodBigNode::copy_string(const char* string, int ind) {
    size_t n = strlen(string) + 1;
    if (n <= size_t(MAX_IN_NODE) && long(n) <= room()) {
        lastString -= n;
        memmove(lastString, string, n);
        firstMap[ind].key = lastString;
    } else {
        firstMap[ind].key = attach(string, -1);
    }
    return 0;
}

int ZodBigNode::add_map(int ind) {
    assert(numMaps < MAX_MAPS - 1);
    // Insertion paths test for room first; this only serves direct callers.
    while (room() <= long(sizeof(ZodBigMap)) && lastString < heap_end()) {
        size_t n = strlen(lastString) + 1;
        for (int i = 0; i < numMaps; ++i) {
            if (firstMap[i].key == lastString) {
                firstMap[i].key = attach(lastString, -1);
                break;
            }
        }
        lastString += n;
    }
    memmove(firstMap + ind + 1, firstMap + ind, size_t(numMaps - ind) * sizeof(ZodBigMap));
    memset(firstMap[ind].value, 0, sizeof firstMap[ind].value);
    ++numMaps;
    return 0;
}

// The smallest count of leading maps whose usage reaches half of the used
// bytes. Bytes of removed keys count in the used bytes but belong to no map,
// so the count is held below `numMaps`: both halves keep a map.
int ZodBigNode::split_point() const {
    long half = used_bytes() / 2;
    long usage = 0;
    int pos = 0;
    do {
        usage += map_usage(pos);
        ++pos;
    } while (usage < half && pos < numMaps - 1);
    return pos;
}

int ZodBigNode::split(ZodBigNode** low, ZodBigNode** high, Huge* mem_usage) {
    assert(numMaps >= 2);
    std::unique_ptr<ZodBigNode> lower(create_new_set(cmpFunc));
    std::unique_ptr<ZodBigNode> higher(create_new_set(cmpFunc));
    *mem_usage += 2 * NODE_BYTES;

    int pos = split_point();
    lower->numMaps = pos;
    higher->numMaps = numMaps - pos;
    memcpy(lower->firstMap, firstMap, size_t(pos) * sizeof(ZodBigMap));
    memcpy(higher->firstMap, firstMap + pos, size_t(higher->numMaps) * sizeof(ZodBigMap));
    // The keys still point into this node; each half builds its own area.
    for (int i = higher->numMaps - 1; i >= 0; --i)
        higher->copy_string(higher->firstMap[i].key, i);
    for (int i = 0; i < pos; ++i)
        lower->copy_string(lower->firstMap[i].key, i);

    *low = lower.release();
    *high = higher.release();
    return 0;
}

// Moves the live key copies to the top of the area, dropping the bytes of
// removed keys. Copies are taken from the highest address down, so each moves
// up into space already vacated and never over a copy still to be moved.
void ZodBigNode::pack_area() {
    int order[MAX_MAPS];
    int n = 0;
    for (int i = 0; i < numMaps; ++i) {
        if (in_area(firstMap[i].key))
            order[n++] = i;
    }
    std::sort(order, order + n, [this](int a, int b) {
        return address(firstMap[a].key) > address(firstMap[b].key);
    });
    char* dst = heap_end();
    for (int k = 0; k < n; ++k) {
        ZodBigMap& m = firstMap[order[k]];
        size_t len = strlen(m.key) + 1;
        dst -= len;
        memmove(dst, m.key, len);
        m.key = dst;
    }
    lastString = dst;
}

// Whether a new map that needs `need` bytes fits, after packing the area when
// removed keys make up half or more of the used bytes. Such a node would not
// split into two halves that both hold maps; packed, it has ample room, since
// its live maps then take at most half of 16,000 bytes.
bool ZodBigNode::make_room(long need) {
    if (room() >= need)
        return true;
    long used = used_bytes();
    long live = 0;
    for (int i = 0; i < numMaps; ++i)
        live += map_usage(i);
    if (2 * (used - live) < used)
        return false;
    pack_area();
    return room() >= need;
}

void* ZodBigNode::insert_worker(const char* key, const char* alt_key, ZodBigNode** low,
                                ZodBigNode** high, Huge* mem_usage) {
    int ind = set_search(alt_key);
    if (isLeaf)
        return insert_in_leaf(key, alt_key, ind, low, high, mem_usage);
    return insert_in_inner(key, alt_key, ind, low, high, mem_usage);
}

void* ZodBigNode::insert_in_leaf(const char* key, const char* alt_key, int ind, ZodBigNode** low,
                                 ZodBigNode** high, Huge* mem_usage) {
    if (ind >= 0 && compare(alt_key, firstMap[ind].key) == 0)
        return firstMap[ind].value;

    size_t len = strlen(key);
    long need = room_needed(len);
    if (len > size_t(LONG_KEY))
        *mem_usage += Huge(len) + 1;

    // The bytes of a removed key stay readable until the node is split or
    // packed; a caller may still pass them, so keep a copy before packing.
    std::string keep;
    if (room() < need && address(key) >= address(firstMap) && address(key) < address(heap_end())) {
        keep = key;
        key = keep.c_str();
    }
    if (make_room(need)) {
        add_map(ind + 1);
        copy_string(key, ind + 1);
        return firstMap[ind + 1].value;
    }

    split(low, high, mem_usage);
    ZodBigNode* target = compare(alt_key, (*high)->get_key()) <= 0 ? *low : *high;
    int pos = target->set_search(alt_key) + 1;
    target->add_map(pos);
    target->copy_string(key, pos);
    return target->firstMap[pos].value;
}

void* ZodBigNode::insert_in_inner(const char* key, const char* alt_key, int ind, ZodBigNode** low,
                                  ZodBigNode** high, Huge* mem_usage) {
    assert(numMaps > 0);
    // A key ordering before the first key (possible once the first map was
    // removed) goes to the first child, as in `search` and `destroy`, and the
    // first key is lowered to it: were it left above keys of that child, a
    // later split of the child would place its separator out of order.
    if (ind < 0) {
        ind = 0;
        copy_string(key, 0);
    }
    ZodBigNode* sub = firstMap[ind].next;
    void* val = sub->insert_worker(key, alt_key, low, high, mem_usage);
    if (*high == nullptr)
        return val;

    delete sub;
    *mem_usage -= NODE_BYTES;
    firstMap[ind].next = *low;
    ZodBigNode* insert_set = *high;
    const char* sep = insert_set->get_key();
    if (make_room(room_needed(strlen(sep)))) {
        add_map(ind + 1);
        firstMap[ind + 1].next = insert_set;
        copy_string(sep, ind + 1);
        *high = nullptr;
        return val;
    }

    split(low, high, mem_usage);
    ZodBigNode* target = *low;
    if (ind >= target->numMaps) {
        ind -= target->numMaps;
        target = *high;
    }
    target->add_map(ind + 1);
    target->firstMap[ind + 1].next = insert_set;
    target->copy_string(sep, ind + 1);
    return val;
}

void* ZodBigNode::search(const char* key, const char** key_ref) const {
    const ZodBigNode* n = this;
    while (!n->isLeaf)
        n = n->firstMap[std::max(n->set_search(key), 0)].next;
    int ind = n->set_search(key);
    if (ind >= 0 && n->compare(key, n->firstMap[ind].key) == 0) {
        if (key_ref != nullptr)
            *key_ref = n->firstMap[ind].key;
        return const_cast<unsigned char*>(n->firstMap[ind].value);
    }
    if (key_ref != nullptr)
        *key_ref = nullptr;
    return nullptr;
}

void ZodBigNode::erase_map(int ind) {
    memmove(firstMap + ind, firstMap + ind + 1, size_t(numMaps - ind - 1) * sizeof(ZodBigMap));
    --numMaps;
}

int ZodBigNode::destroy(const char* key, Huge* mem_usage) {
    int ind = set_search(key);
    if (isLeaf) {
        if (ind < 0 || compare(key, firstMap[ind].key) != 0)
            return -1;
    } else {
        if (ind < 0)
            ind = 0;
        int r = firstMap[ind].next->destroy(key, mem_usage);
        if (r != 0)
            return r;
        delete firstMap[ind].next;
        *mem_usage -= NODE_BYTES;
    }
    erase_map(ind);
    return numMaps;
}

int ZodBigNode::size() const {
    if (isLeaf)
        return numMaps;
    int n = 0;
    for (int i = 0; i < numMaps; ++i)
        n += firstMap[i].next->size();
    return n;
}

int ZodBigNode::remove() {
    if (isLeaf)
        return 0;
    for (int i = 0; i < numMaps; ++i) {
        ZodBigNode* child = firstMap[i].next;
        if (child == nullptr)
            continue;
        child->remove();
        delete child;
        firstMap[i].next = nullptr;
    }
    return 0;
}

int ZodBigNode::root_init() {
    release();
    numMaps = 1;
    lastString = heap_end();
    isLeaf = 1;
    memset(firstMap[0].value, 0, sizeof firstMap[0].value);
    copy_string("", 0);
    return 0;
}

int ZodBigNode::root_split(ZodBigNode* low, ZodBigNode* high) {
    isLeaf = 0;
    numMaps = 2;
    lastString = heap_end();
    copy_string(low->get_key(), 0);
    copy_string(high->get_key(), 1);
    firstMap[0].next = low;
    firstMap[1].next = high;
    return 0;
}

VInt ZodBigNode::walk_up(ZodBigVisit visit, void* fn) {
    VInt sum = 0;
    if (isLeaf) {
        // The count is read anew after each call.
        for (int i = 0; i < numMaps; ++i)
            sum += visit(fn, firstMap[i].key, firstMap[i].value);
        return sum;
    }
    for (int i = 0; i < numMaps; ++i)
        sum += firstMap[i].next->walk_up(visit, fn);
    return sum;
}

VInt ZodBigNode::walk_down(ZodBigVisit visit, void* fn) {
    VInt sum = 0;
    if (isLeaf) {
        for (int i = numMaps - 1; i >= 0; --i)
            sum += visit(fn, firstMap[i].key, firstMap[i].value);
        return sum;
    }
    for (int i = numMaps - 1; i >= 0; --i)
        sum += firstMap[i].next->walk_down(visit, fn);
    return sum;
}

VInt ZodBigNode::walk_up_free(ZodBigVisit visit, void* fn) {
    if (isLeaf)
        return walk_up(visit, fn);
    VInt sum = 0;
    for (int i = 0; i < numMaps; ++i) {
        ZodBigNode* child = firstMap[i].next;
        if (child == nullptr)
            continue;
        sum += child->walk_up_free(visit, fn);
        delete child;
        firstMap[i].next = nullptr;
    }
    return sum;
}

VInt ZodBigNode::walk_down_free(ZodBigVisit visit, void* fn) {
    if (isLeaf)
        return walk_down(visit, fn);
    VInt sum = 0;
    for (int i = numMaps - 1; i >= 0; --i) {
        ZodBigNode* child = firstMap[i].next;
        if (child == nullptr)
            continue;
        sum += child->walk_down_free(visit, fn);
        delete child;
        firstMap[i].next = nullptr;
    }
    return sum;
}
