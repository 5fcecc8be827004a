// GetString: fetches a stored string by number (a word-index entry or a
// record id) for re-evaluation: results re-score phonetic candidates with it,
// scan graphs fetch the strings of entries found only phonetically, and the
// force-exact query compares a record's stored text.
//
// Ownership: the string lives in the owner handed in (or is static) and
// stays valid as long as that owner. A null answer means "no string".
//
// Threads: as the function object it wraps; callers call it from their own
// thread only.
#ifndef TERA_GET_STRING_H
#define TERA_GET_STRING_H

#include <functional>

class ZodAttach;

using GetString = std::function<const char*(unsigned int, ZodAttach*)>;

#endif
