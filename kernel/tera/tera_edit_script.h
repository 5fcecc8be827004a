// Edit script of two plain character strings.
//
// `tera_edit` aligns a horizontal string with a vertical one over a full
// dynamic-programming table and answers the alignment's value, the aligned
// stretch of the vertical string and the edit script (one `TeraSign` mark per
// step). Both strings are raw bytes, not token strings: "?" matches any
// character and "[...]" is one position matching any member. A 256-byte
// table may fold characters before they are compared.
//
// Cost model: a diagonal step joins two matching positions at no cost; a
// position without partner costs 1; with ALLOW_TRANSPOSE two crossed pairs
// of matching positions cost 1. There is no substitution: a mismatch is one
// "+" and one "x".
//
// Ownership: the script is a `zod_alloc` block the caller frees with
// `zod_delete`. Working tables live in an owner local to the call.
//
// Threads: a pure function of its arguments; safe from any thread.
#ifndef TERA_EDIT_SCRIPT_H
#define TERA_EDIT_SCRIPT_H

#include "kernel/zod/zod_types.h"

class TeraEditScript {
public:
    enum Option {
        ALLOW_LEFT = 1,      // the vertical string's prefix is free
        ALLOW_RIGHT = 2,     // the vertical string's suffix is free
        ALLOW_TRANSPOSE = 4  // two adjacent positions may swap at cost 1
    };
};

// Aligns `hor` with `ver`; `map` (256 entries, or null for raw bytes) folds
// characters, and a character folding to 0 matches only "?".
// Writes the script to *edit ("=" matched pair, "+" horizontal position
// without partner, "x" vertical position without partner, "><" a transposed
// pair), and the aligned stretch of `ver` to *from, *to (positions, a class
// counting one). Answers the horizontal length when ALLOW_LEFT or
// ALLOW_RIGHT is set or when it is at least the vertical length, else the
// vertical length, less the alignment's cost. That value may be negative
// (even -1, for "a" against "b"), so success is told by *edit: it is set to
// null at entry and receives a script only on success.
// -1 with nothing further written for a null string or a broken class ("[]"
// or an unclosed "["). `edit`, `from` and `to` may be null.
int tera_edit(const char* hor, const char* ver, const Token* map, int options, char** edit,
              int* from, int* to);

#endif
