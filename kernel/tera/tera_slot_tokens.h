// TeraSlotTokens: where the tokens of a dictionary's slots go in a block
// of the bit-parallel kernel, eight slots a chunk: per chunk and entry
// position, each token found there with the chunk's slots (bits 0-7) that
// carry it. A recall that re-evaluates chosen blocks of a filtered
// dictionary places a block from these, instead of decoding its strings
// and walking them token by token: a chunk holds few tokens a position
// (clustered entries share most of theirs), and equal tokens of
// neighbouring slots no longer wait on one another's bit.
//
// A placement is position << 16 | token << 8 | slot bits, a chunk's
// placements by ascending position. Tokens from WILDCARD up are left out:
// no query plane takes them. A chunk holding an unclosed set of
// alternatives or a position beyond 65,535 is not placed (`covers` is false
// for it), so that its block takes the strings' own path and its error.
//
// Ownership: the table owns its arrays; it keeps no pointer into the string
// table. Threads: built by one thread, then only read.
#ifndef TERA_SLOT_TOKENS_H
#define TERA_SLOT_TOKENS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/zod/zod_types.h"

class TeraIndex;

class TeraSlotTokens {
public:
    static constexpr int CHUNK_LOG = 3;
    static constexpr Large CHUNK = Large(1) << CHUNK_LOG;

    // The placements of slots 0 .. num_slots - 1 of `table` (the token
    // strings of a dictionary's slots; none past the table's end).
    // Allocation failure surfaces as std::bad_alloc.
    TeraSlotTokens(const TeraIndex* table, Large num_slots);

    Large num_chunks() const { return Large(chunkStart_.size()) - 1; }
    // Whether every chunk that holds one of slots [base, base + count) was
    // placed; chunks past the slots hold nothing and count as placed.
    bool covers(Large base, Large count) const;
    // The placements of chunk c (below num_chunks()).
    const uint32_t* begin(Large c) const { return placements_.data() + chunkStart_[size_t(c)]; }
    const uint32_t* end(Large c) const { return placements_.data() + chunkStart_[size_t(c) + 1]; }
    size_t num_placements() const { return placements_.size(); }

    static int position(uint32_t p) { return int(p >> 16); }
    static int token(uint32_t p) { return int(p >> 8 & 0xFF); }
    static unsigned slots(uint32_t p) { return p & 0xFF; }

private:
    std::vector<uint32_t> placements_;
    std::vector<uint32_t> chunkStart_;  // num_chunks + 1 offsets into placements_
    std::vector<uint8_t> unplaced_;     // per chunk: 1 when it is not placed
};

#endif
