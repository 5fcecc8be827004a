// TeraSlotTexts: the display text of every slot of a dictionary, as its map
// shows the slot's token string, one after another in one heap. A recall
// shows each candidate's text; a date field's recall shows thousands a
// query, and reading each from the string table (walking its block) and
// turning its tokens into text took half of showing them.
//
// Ownership: the table owns its heap; it keeps no pointer into the string
// table or the map. Threads: built by one thread, then only read.
#ifndef TERA_SLOT_TEXTS_H
#define TERA_SLOT_TEXTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/zod/zod_types.h"

class TeraIndex;
class TeraMap;

class TeraSlotTexts {
public:
    // The texts of slots 0 .. num_slots - 1 of `table` (the token strings
    // of a dictionary's slots) through `map`. Allocation failure surfaces
    // as std::bad_alloc, a heap beyond 4 GB as std::length_error.
    TeraSlotTexts(const TeraIndex* table, const TeraMap& map, Large num_slots);

    // The text of slot i, NUL-terminated, and its length into *len; null
    // for a slot without a string or with an empty one, and beyond the
    // slots.
    const char* text(Large i, size_t* len) const {
        if (size_t(i) + 1 >= start_.size() || start_[size_t(i)] == start_[size_t(i) + 1])
            return nullptr;
        *len = start_[size_t(i) + 1] - start_[size_t(i)] - 1;
        return heap_.data() + start_[size_t(i)];
    }
    size_t heap_bytes() const { return heap_.size(); }

private:
    std::vector<char> heap_;
    std::vector<uint32_t> start_;  // slots + 1: slot i's text and its NUL are [start_[i], start_[i + 1])
};

#endif
