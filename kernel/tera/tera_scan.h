// TeraScan: reads a text through a character map one token at a time.
//
// The only reader of a map's tables: characters that give several tokens,
// characters that give none, UTF-8 characters of a Unicode map and, unless
// `noGlob`, the query syntax characters (wildcards and sets of local
// alternatives). Malformed UTF-8 ends the text: its exception text is printed
// and the scanner delivers 0 from there on.
//
// Ownership: a scanner holds pointers only; the text and the map must
// outlive it. It allocates nothing except in `convert`, in the owner it
// is given when the tokens do not fit the caller's buffer.
//
// Threads: a scanner belongs to one thread; many scanners may read one map.
// Copying a scanner copies its whole state (pending tokens included).
#ifndef TERA_SCAN_H
#define TERA_SCAN_H

#include "kernel/tera/tera_base.h"

class TeraMap;
class ZodAttach;

class TeraScan {
public:
    const TeraMap* teraMap;  // never null
    const char* scanString;  // start of the text
    const char* curInput;    // next byte to read
    Large curSequence;       // tokens still to deliver, next in the low byte
    bool noGlob;             // query syntax characters are not honoured
    bool inAlt;              // inside a set of local alternatives

    // Throws ZodException "no map specified!" for a null map. A null text
    // reads as empty.
    TeraScan(const TeraMap* map, const char* str, bool no_glob);

    // The next token, 0 at the end. `warn` reports a character inside a set
    // that expands to several tokens.
    Token get_next_token(int warn);
    // Puts a token in front of the pending ones; -1 for 0 or when four are
    // pending, else 0.
    int unget(int token);
    int rewind();
    // Tokens to the end; rewinds.
    int tok_len();
    // All tokens, terminated: in `buf` when they fit in its `room` places
    // (terminator included), else in `at`. Requires: the scanner is at the
    // start.
    Token* convert(ZodAttach* at, Token* buf = nullptr, int room = 0);
    // Tokens into tok_string (terminated) and each token's end offset into
    // offsets; the number of tokens. Requires: room for every token (at most
    // four per byte) and its terminator.
    int convert_off(Token* tok_string, int* offsets);
    // Positions, a set counting as one; -1 for an empty or unclosed set (not
    // rewound). With noGlob the token count. Rewinds on success.
    int alt_len();
    // As alt_len(); adds all tokens (brackets included) to *toklen (with
    // noGlob: stores the token count).
    int alt_len(int* toklen);
    // 1 when `target` lies in [pos, curInput), else 0.
    int check_skipped(char target, const char* pos) const;
    // Steps over characters without tokens; the position reached.
    const char* skip_no_token();
    const char* get_current_pos() const { return curInput; }
    int get_current_off() const { return (int)(curInput - scanString); }

private:
    Token next_pending(int warn);
    // The token of a syntax entry (code in bits 8..15); 0 when it is dropped.
    Token syntax_token(Large entry);
};

#endif
