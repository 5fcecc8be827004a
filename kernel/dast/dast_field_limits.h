// Range limits of a field ("from-to" limits over its sorted values, used by
// counts, sorting and filters) and the ways a record's several values are
// shown as one string.
//
// A limit admits the base ids fromBaseID <= id < toBaseID. A container keeps
// limits in one array that grows by doubling (first room for 2).
//
// Ownership: the container's array and the words of its limits belong to the
// container's `extAt`; nothing is freed by the container itself.
// Threads: a container is filled and read by one thread at a time.
#ifndef DAST_FIELD_LIMITS_H
#define DAST_FIELD_LIMITS_H

#include "kernel/zod/zod_types.h"

class ZodAttach;

// How `get_string_by_recordid` shows a record holding several values.
enum AliasDisplay : int {
  ALIAS_DISPLAY_UNKNOWN = 0,
  ALIAS_DISPLAY_ALL = 1,         // every value, joined by '|'
  ALIAS_DISPLAY_FIRST = 2,       // the first value only
  ALIAS_DISPLAY_BEST = 3,
  ALIAS_DISPLAY_NONE = 4,        // the empty string
  ALIAS_DISPLAY_EVERYTHING = 5,  // with generated and global aliases
  ALIAS_DISPLAY_HIT = 6,
};

struct LimitStruct {
  const char* limitWord = nullptr;  // the limit as written
  const char* fromWord = nullptr;   // null: open below
  const char* toWord = nullptr;     // null: open above
  Large fromBaseID = 0;
  Large toBaseID = 0;               // excluded

  bool is_allowed(Large base_id) const { return base_id >= fromBaseID && base_id < toBaseID; }
};

class LimitsContainer {
public:
  ZodAttach* extAt;  // owner of the list and the words
  int numLimits = 0;
  int limitsSize = 0;  // capacity
  LimitStruct* limitList = nullptr;

  explicit LimitsContainer(ZodAttach* at) : extAt(at) {}

  // Room for `n` limits in all; 0, -1 without owner or for a bad count.
  int reserve(int n);
  // A new zeroed limit at the end (the list doubles when full); null without owner.
  LimitStruct* append();
  // Whether one of the limits admits the base id.
  bool is_allowed(Large base_id) const;
};

#endif
