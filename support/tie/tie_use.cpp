// Read and change marks of the objects running commands work on.
#include "support/tie/tie_use.h"

#include <mutex>
#include <unordered_map>

#include "kernel/dast/dast_base_recall.h"

namespace {

struct UseState {
    int readers = 0;
    bool changing = false;
};

std::mutex& use_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Marked objects only: an entry goes with its last mark.
std::unordered_map<const void*, UseState>& uses() {
    static auto* map = new std::unordered_map<const void*, UseState>;
    return *map;
}

// Requires: the lock is held.
bool free_for(const void* object, TieUseKind kind) {
    auto it = uses().find(object);
    if (it == uses().end())
        return true;
    return !it->second.changing && (kind == TieUseKind::READ || it->second.readers == 0);
}

}  // namespace

TieUse::TieUse(const TieUseItem* items, int num_items) {
    // One mark per object: a change covers a read of the same object.
    for (int k = 0; k < num_items; ++k) {
        const TieUseItem& item = items[k];
        if (item.object == nullptr)
            continue;
        bool merged = false;
        for (int i = 0; i < numItems_ && !merged; ++i) {
            if (items_[i].object == item.object) {
                if (item.kind == TieUseKind::CHANGE)
                    items_[i].kind = TieUseKind::CHANGE;
                merged = true;
            }
        }
        if (!merged && numItems_ < MAX_ITEMS)
            items_[numItems_++] = item;
    }
    std::lock_guard<std::mutex> guard(use_lock());
    for (int i = 0; i < numItems_; ++i)
        if (!free_for(items_[i].object, items_[i].kind))
            return;
    for (int i = 0; i < numItems_; ++i) {
        UseState& state = uses()[items_[i].object];
        if (items_[i].kind == TieUseKind::CHANGE)
            state.changing = true;
        else
            ++state.readers;
    }
    granted_ = true;
}

TieUse::~TieUse() {
    if (!granted_)
        return;
    std::lock_guard<std::mutex> guard(use_lock());
    for (int i = 0; i < numItems_; ++i) {
        auto it = uses().find(items_[i].object);
        if (it == uses().end())
            continue;
        if (items_[i].kind == TieUseKind::CHANGE)
            it->second.changing = false;
        else
            --it->second.readers;
        if (!it->second.changing && it->second.readers <= 0)
            uses().erase(it);
    }
}

int tie_fail_busy(TieHandle& h) {
    return h.fail("BUSY", "the object is in use by another running command (a reporter procedure's caller or "
                          "another thread's command); it cannot be changed, or read while it changes, until that "
                          "command returned");
}

int tie_fail_in_use(TieHandle& h) {
    return h.fail("IN_USE", "the object is in use by a running command (or one it owns is); it cannot be changed "
                            "until that command returned");
}

int tie_fail_held(TieHandle& h, int holders) {
    return h.fail("IN_USE",
                  "the base is held by %d other users (sessions, views or managers); it cannot be rebuilt, "
                  "reloaded or reconfigured while they hold it",
                  holders);
}

int tie_base_held(TieHandle& h, const DastBaseRecall* base) {
    if (base == nullptr)
        return TCL_OK;
    int holders = base->get_ref_count();
    return holders > 1 ? tie_fail_held(h, holders - 1) : TCL_OK;
}

int tie_used_elsewhere(TieHandle& h, const void* object) {
    return object != nullptr && h.used_elsewhere(object) ? tie_fail_in_use(h) : TCL_OK;
}
