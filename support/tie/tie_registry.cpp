// The handle registry: every address handed out to Tcl with the type name it
// was handed out under. An entry may name the object that owns it; erasing
// the owner erases what it owns, so that a handle of an object deleted with
// its owner is refused instead of reaching freed memory.
//
// Threads: interpreters of several threads share the registry; one recursive
// lock guards it (a walk's callback may reach the registry again). A look-up
// that pins what it finds, and a delete's check that nothing is pinned
// together with the erase, are each one step under that lock: a handle is
// never pinned after its object was let go, nor let go while pinned.
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/zod/zod_avl.h"
#include "support/tie/tie.h"

namespace {

struct TieRecord {
    const char* typeName;  // not owned; outlives the entry
    long owner;            // 0: no recorded owner
    long firstOwned;       // first entry owned by this one, 0 for none
    long nextOwned;        // next entry of the same owner
    unsigned long serial;  // tells this record from earlier ones at the address
};

// Process-wide, never freed while the library is loaded.
AVLMap<TieRecord>& structures() {
    static AVLMap<TieRecord>* map = new AVLMap<TieRecord>(TieRecord{nullptr, 0, 0, 0, 0});
    return *map;
}

std::recursive_mutex& registry_lock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// In-use counts of pinned objects (see tie_pin).
std::unordered_map<long, int>& pins() {
    static auto* map = new std::unordered_map<long, int>;
    return *map;
}

unsigned long next_serial = 0;

long as_key(const void* p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

// Removes `key` from its owner's list of owned entries.
void unlink_owned(AVLMap<TieRecord>& map, long key, long owner) {
    if (owner == 0)
        return;
    auto* node = map.search(owner);
    if (node == nullptr)
        return;
    long next = map.search(key)->avlValue.nextOwned;
    node = map.search(owner);
    if (node->avlValue.firstOwned == key) {
        node->avlValue.firstOwned = next;
        return;
    }
    for (long cur = node->avlValue.firstOwned; cur != 0;) {
        auto* n = map.search(cur);
        if (n == nullptr)
            return;
        if (n->avlValue.nextOwned == key) {
            n->avlValue.nextOwned = next;
            return;
        }
        cur = n->avlValue.nextOwned;
    }
}

}  // namespace

int tie_declare(const char* type, const void* object, const void* owner) {
    Guard guard(registry_lock());
    AVLMap<TieRecord>& map = structures();
    long key = as_key(object);
    long own = owner == object ? 0 : as_key(owner);
    if (own != 0 && !map.has(own))
        own = 0;  // an owner Tcl never saw cannot erase anything
    int answer = 0;
    if (map.has(key)) {
        TieRecord rec = map.search(key)->avlValue;
        answer = strcmp(rec.typeName, type) == 0 ? 1 : -1;
        if (answer < 0)
            map.search(key)->avlValue.typeName = type;
        if (rec.owner == own)
            return answer;
        unlink_owned(map, key, rec.owner);
        map.search(key)->avlValue.owner = 0;
        map.search(key)->avlValue.nextOwned = 0;
    } else {
        map[key] = TieRecord{type, 0, 0, 0, ++next_serial};
    }
    if (own != 0) {
        long head = map.search(own)->avlValue.firstOwned;
        map.search(own)->avlValue.firstOwned = key;
        auto* n = map.search(key);
        n->avlValue.owner = own;
        n->avlValue.nextOwned = head;
    }
    return answer;
}

int tie_erase(const void* object) {
    Guard guard(registry_lock());
    AVLMap<TieRecord>& map = structures();
    long key = as_key(object);
    if (key == 0 || !map.has(key))
        return 0;
    TieRecord rec = map.search(key)->avlValue;
    unlink_owned(map, key, rec.owner);
    // Owned entries form trees; walk them with an explicit stack of keys.
    long pending = key;
    map.search(key)->avlValue.nextOwned = 0;
    while (pending != 0) {
        auto* n = map.search(pending);
        long next = n->avlValue.nextOwned;
        // Push the owned ones in front of the rest of the work list.
        long owned = n->avlValue.firstOwned;
        if (owned != 0) {
            long tail = owned;
            while (map.search(tail)->avlValue.nextOwned != 0)
                tail = map.search(tail)->avlValue.nextOwned;
            map.search(tail)->avlValue.nextOwned = next;
            next = owned;
        }
        map.erase(pending);
        pending = next;
    }
    return 0;
}

const char* tie_type(long address) {
    Guard guard(registry_lock());
    AVLMap<TieRecord>& map = structures();
    if (!map.has(address))
        return nullptr;
    return map.search(address)->avlValue.typeName;
}

void tie_cleanup() {
    Guard guard(registry_lock());
    structures().remove();
}

void* tie_get_pointer(Tcl_Interp* interp, Tcl_Obj* word, const char* type) {
    Tcl_WideInt value = 0;
    if (word == nullptr || Tcl_GetWideIntFromObj(interp, word, &value) != TCL_OK || value == 0)
        return nullptr;
    const char* recorded = tie_type(static_cast<long>(value));
    if (recorded == nullptr || (type && strcmp(recorded, type) != 0))
        return nullptr;
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

int tie_structures_walk(const std::function<int(long address, const char* type)>& fn) {
    Guard guard(registry_lock());
    return structures().for_each([&fn](VInt key, TieRecord rec) { return fn(static_cast<long>(key), rec.typeName); });
}

int tie_structures_size() {
    Guard guard(registry_lock());
    return structures().num_elements();
}

void tie_pin(const void* object) {
    Guard guard(registry_lock());
    ++pins()[as_key(object)];
}

void tie_unpin(const void* object) {
    Guard guard(registry_lock());
    auto it = pins().find(as_key(object));
    if (it != pins().end() && --it->second <= 0)
        pins().erase(it);
}

namespace {

// Pins of `key` beyond those among `own` (the caller's own).
// Requires: the lock is held.
bool pinned_beyond(long key, const void* const* own, int num_own) {
    auto it = pins().find(key);
    if (it == pins().end())
        return false;
    int mine = 0;
    for (int i = 0; i < num_own; ++i)
        mine += as_key(own[i]) == key;
    return it->second > mine;
}

// Whether the object or an object it owns is pinned beyond `own`.
// Requires: the lock is held.
bool in_use_locked(const void* object, const void* const* own, int num_own) {
    AVLMap<TieRecord>& map = structures();
    if (pinned_beyond(as_key(object), own, num_own))
        return true;
    if (!map.has(as_key(object)))
        return false;
    // What the object owns goes with it: walk the owned trees.
    std::vector<long> work{map.search(as_key(object))->avlValue.firstOwned};
    while (!work.empty()) {
        long key = work.back();
        work.pop_back();
        for (; key != 0;) {
            auto* n = map.search(key);
            if (n == nullptr)
                break;
            if (pinned_beyond(key, own, num_own))
                return true;
            work.push_back(n->avlValue.firstOwned);
            key = n->avlValue.nextOwned;
        }
    }
    return false;
}

}  // namespace

bool tie_in_use(const void* object) {
    Guard guard(registry_lock());
    return in_use_locked(object, nullptr, 0);
}

bool tie_in_use_except(const void* object, const void* const* own, int num_own) {
    Guard guard(registry_lock());
    return in_use_locked(object, own, num_own);
}

int tie_lookup_pin(long address, const char* const* types, int num_types, const char** recorded) {
    Guard guard(registry_lock());
    AVLMap<TieRecord>& map = structures();
    *recorded = nullptr;
    if (address == 0 || !map.has(address))
        return -1;
    *recorded = map.search(address)->avlValue.typeName;
    for (int i = 0; *recorded && i < num_types; ++i) {
        if (strcmp(*recorded, types[i]) == 0) {
            ++pins()[address];
            return i;
        }
    }
    return -1;
}

bool tie_erase_unused(const void* object, const void* const* own, int num_own) {
    Guard guard(registry_lock());
    if (!structures().has(as_key(object)) || in_use_locked(object, own, num_own))
        return false;
    tie_erase(object);  // the lock is recursive
    return true;
}

const void* tie_owner(const void* object) {
    Guard guard(registry_lock());
    auto* n = structures().search(as_key(object));
    return n ? reinterpret_cast<const void*>(static_cast<intptr_t>(n->avlValue.owner)) : nullptr;
}

unsigned long tie_serial(const void* object) {
    Guard guard(registry_lock());
    auto* n = structures().search(as_key(object));
    return n ? n->avlValue.serial : 0;
}
