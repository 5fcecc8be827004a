// The token strings of a field's base ids, as one character map converts
// their stored texts without glob syntax, kept as re-evaluation meets them.
//
// A search re-evaluates thousands of base ids its recall left out (the dates
// of a date field a typo or two away): each one fetched its text through the
// string storage (an offset, then a block walked to its entry) and converted
// it before the comparison itself. Base ids recur from search to search, and
// their texts never change while the field's maps stand: here a base id's
// tokens are one read of 16 bytes. Only short token strings are kept; longer
// ones, and base ids not met yet, take the way through the text.
//
// Threads: any number read and fill at once. A slot is two 64-bit words
// written and read atomically; the first, written last, tells whether the
// slot is filled, so a reader sees a whole slot or an empty one. Threads that
// fill one slot at once write the same bytes.
#ifndef DAST_BASE_ID_TOKENS_H
#define DAST_BASE_ID_TOKENS_H

#include <cstdint>
#include <memory>

#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

class TeraMap;

class DastBaseIdTokens {
public:
  // Tokens a slot holds at most.
  static constexpr int MAX_TOKENS = 15;

  enum State {
    UNKNOWN,  // not met yet: the text must be fetched (and put)
    LONG,     // too many tokens to keep: the text must be fetched
    NO_TEXT,  // a null or empty text
    TOKENS,   // the tokens are at hand
  };

  // A slot read out: the tokens and their terminator.
  struct Tokens {
    Token text[MAX_TOKENS + 1];
  };

  // Slots for base ids 0 .. num_ids - 1 of texts converted by `map`.
  DastBaseIdTokens(Large num_ids, const TeraMap* map);
  DastBaseIdTokens(const DastBaseIdTokens&) = delete;
  DastBaseIdTokens& operator=(const DastBaseIdTokens&) = delete;

  const TeraMap* get_map() const { return map_; }
  Large size() const { return numIds_; }

  // What the table knows of `id`; with TOKENS its token string in *out.
  State get(Large id, Tokens* out) const;
  // Fetches the slot of `id` ahead of its get.
  void prefetch(Large id) const {
    if (id < numIds_)
      zod_prefetch(slots_.get() + 2 * size_t(id));
  }
  // Keeps what `text` (the stored text of `id`, null for none) converts to,
  // when it is short enough; ids outside the table are ignored.
  void put(Large id, const char* text);

private:
  struct FreeSlots {
    void operator()(uint64_t* p) const;
  };

  Large numIds_;
  const TeraMap* map_;
  // Two words per id. Word 0: byte 0 is 0 (unknown), 1 (no text), 2 (too
  // long) or 3 + the token count; bytes 1..7 the first tokens. Word 1: the
  // next eight tokens.
  std::unique_ptr<uint64_t[], FreeSlots> slots_;
};

#endif
