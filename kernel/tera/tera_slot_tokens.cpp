// Token placements of a dictionary's slots, eight slots a chunk.
#include "kernel/tera/tera_slot_tokens.h"

#include <algorithm>
#include <stdexcept>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_table_strings.h"

namespace {

constexpr int kMaxPosition = 0xFFFF;

// Appends position << 16 | token << 8 | slot of every placed token of `s`
// (slot `k` of its chunk); false for an unclosed set or a position beyond
// kMaxPosition.
bool walk(const Token* s, unsigned k, std::vector<uint32_t>* out) {
    auto put = [&](int p, Token t) {
        if (t < TeraToken::WILDCARD) out->push_back(uint32_t(p) << 16 | uint32_t(t) << 8 | k);
    };
    for (int p = 0; *s; ++p) {
        if (p > kMaxPosition) return false;
        if (*s != TeraToken::ALT_START) {
            put(p, *s++);
            continue;
        }
        for (++s; *s && *s != TeraToken::ALT_STOP; ++s) put(p, *s);
        if (*s == 0) return false;
        ++s;
    }
    return true;
}

}  // namespace

TeraSlotTokens::TeraSlotTokens(const TeraIndex* table, Large num_slots) {
    const Large chunks = num_slots > 0 ? (num_slots + CHUNK - 1) >> CHUNK_LOG : 0;
    chunkStart_.reserve(size_t(chunks) + 1);
    unplaced_.assign(size_t(chunks), 0);
    chunkStart_.push_back(0);
    if (table == nullptr) {
        chunkStart_.resize(size_t(chunks) + 1, 0);
        return;
    }
    TeraTableStrings strings(table, TeraTableStrings::LATEST_BLOCK);
    const char* line[CHUNK];
    std::vector<uint32_t> raw;
    for (Large c = 0; c < chunks; ++c) {
        const Large first = c << CHUNK_LOG;
        const Large n = std::min(CHUNK, num_slots - first);
        strings.get(first, n, line);
        raw.clear();
        bool placed = true;
        for (Large k = 0; k < n && placed; ++k)
            if (line[k] != nullptr) placed = walk(reinterpret_cast<const Token*>(line[k]), unsigned(k), &raw);
        if (placed) {
            // By position and token; the slots of one (position, token) join.
            std::sort(raw.begin(), raw.end());
            for (size_t i = 0; i < raw.size();) {
                const uint32_t key = raw[i] & ~0xFFu;
                uint32_t bits = 0;
                for (; i < raw.size() && (raw[i] & ~0xFFu) == key; ++i) bits |= 1u << (raw[i] & 0xFF);
                placements_.push_back(key | bits);
            }
        } else {
            unplaced_[size_t(c)] = 1;
        }
        if (placements_.size() > UINT32_MAX) throw std::length_error("slot token placements");
        chunkStart_.push_back(uint32_t(placements_.size()));
    }
    placements_.shrink_to_fit();
}

bool TeraSlotTokens::covers(Large base, Large count) const {
    if (count == 0) return true;
    const Large end = Large(std::min((VUint(base) + count + CHUNK - 1) >> CHUNK_LOG, VUint(num_chunks())));
    for (Large c = base >> CHUNK_LOG; c < end; ++c)
        if (unplaced_[size_t(c)]) return false;
    return true;
}
