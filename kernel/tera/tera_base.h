// Token strings, UTF-8/UTF-16 text and the small helpers of the word layer.
//
// A token string is a run of one-byte tokens ended by 0. Tokens 1 to 249 are
// the alphabet of a character map; 250 to 255 carry query syntax and appear
// only in query text read with glob syntax honoured (see `TeraToken`). A
// position of a token string is one token, or one whole set of alternatives:
// ALT_START, at least one member, ALT_STOP. Walkers report an empty set, an
// unclosed set, a stray ALT_STOP and an ALT_START inside a set as broken
// (-1 or null).
//
// Ownership: strings and arrays returned through a `ZodAttach*` belong to that
// owner; `TeraWideToken::attach` returns a `zod_alloc` block the caller frees
// with `zod_delete`.
//
// Threads: everything here is a pure function of its arguments and safe from
// any thread, except `tera_rand` and `tera_shuffle`, which draw from the C
// library's process-wide `rand` (seeded by the host with `srand`; nothing here
// reseeds it), or from the calling thread's `TeraRandScope` (tera_rand.h).
#ifndef TERA_BASE_H
#define TERA_BASE_H

#include "kernel/zod/zod_types.h"

class ZodAttach;

// Wide tokens: 32-bit codes, strings of them end with 0.
typedef uint32_t WideToken;

// Static helpers over token strings.
class TeraToken {
public:
    enum {
        NO_TOKEN = 0,        // end of a token string; a character without token
        EOS = 0,
        MAX_TOKEN = 250,     // first reserved code; ordinary tokens lie below
        WILDCARD = 250,      // any single token ('?')
        ALT_START = 251,     // opens a set of local alternatives ('[')
        ALT_STOP = 252,      // closes it (']')
        WORD_SEP = 253,      // word separator ('|' when bound)
        QUOTE = 253,
        ALT_SEG = 254,       // segment separator ('!' when bound)
        WILDSEQUENCE = 255,  // any sequence of tokens ('*')
        NUM_TOKEN = 256,     // number of token codes
    };

    // Number of positions; -1 for a broken set.
    static int alt_len(const Token* s);
    // Just after the position starting at `s` (after the ALT_STOP of a set);
    // `s` itself at the terminator; null when a set starting at `s` is broken.
    static const Token* next_pos(const Token* s);
    static Token* next_pos(Token* s);
    // Starts of the positions into pos[0..n-1]; n, or -1 for null `pos` or a
    // broken set. Requires: `pos` has room for every position.
    static int token_pos(Token* s, Token** pos);
    // The last byte of each position, last position first; n or -1 as above.
    static int token_pos_reverse(Token* s, Token** pos);
    // Sorts the members of every set ascending in place; positions, or -1 for
    // null or a broken set (the string is then left unchanged).
    static int sort_alt(Token* s);
    // 1 when WILDCARD, ALT_START or WILDSEQUENCE occurs, else 0.
    static int has_glob(const Token* s);
    // The positions in reverse order (a set moves whole); null for null or a
    // broken set.
    static Token* turn(const Token* s, ZodAttach* at);
    // Leading positions (at most n) in which `s1` and the pattern `s2` agree;
    // with `no_glob`, leading equal bytes. -1 for a set of `s2` that ends
    // before its ALT_STOP.
    static int ndiffer(const Token* s1, const Token* s2, int n, int no_glob);
    // Base64 text of the token bytes (without terminator); null for null.
    static char* print(const Token* s, ZodAttach* at);
    // The token string of such a text, terminated; null for null or a text
    // that is not Base64.
    static Token* read(const char* text, ZodAttach* at);
};

// Static helpers over UTF-8 (`char` text) and UTF-16 (16-bit units in machine
// byte order, given as bytes, ended by a zero unit) text.
class TeraUtf {
public:
    // Largest code point the converters encode.
    static constexpr int MAX_CODE_POINT = 0x10FFFF;
    // Written for a UTF-16 unit or code point that cannot be converted.
    static constexpr int REPLACEMENT = 0xFFFD;

    // 1 to 4 from the lead byte; continuation bytes and 0xF8..0xFF give 1.
    static int char_size(char head);
    static bool is_continue(char c) { return ((unsigned char)c & 0xC0) == 0x80; }
    // Continuation bytes at the start of `s`.
    static int in_utf(const char* s);
    // Characters (steps of char_size, never past the terminator).
    static int length(const char* s);
    // Bytes of the UTF-8 form; throws ZodException above 0x1FFFFF.
    static int uni_size(int uni);
    // Lead byte of the UTF-8 form; throws like uni_size.
    static int get_first(int uni);
    // Writes the UTF-8 form (no terminator) and returns its length; throws
    // ZodException for a negative code or one above MAX_CODE_POINT.
    // Requires: `utf` has room for 4 bytes.
    static int from_uni(int uni, char* utf);
    // Decodes one character into *uni and returns its length; throws
    // ZodException "ERROR: non UTF-8 char in stream" for a malformed one.
    static int to_uni(int* uni, const char* s);
    // Characters in reverse order, each keeping its bytes; null for null.
    static char* turn(const char* s, ZodAttach* at);
    // First character kept, every further one '*' except blanks; null for null.
    static char* anonymize(const char* s, ZodAttach* at);
    // Byte length of the longest common prefix of whole characters.
    static int common(const char* s1, const char* s2);

    // Byte length of a UTF-16 text up to its zero unit.
    static int utf16_len(const char* u);
    // Decodes one code point: a high surrogate followed by a low one gives the
    // pair's code and 4; any other surrogate gives REPLACEMENT and 2; another
    // unit itself and 2. Never reads past the zero unit.
    static int utf16_to_uni(int* uni, const char* u);
    // Writes one code point: above 0xFFFF a surrogate pair (4), else one unit
    // (2); surrogate codes and codes out of range are written as REPLACEMENT.
    static int utf16_from_uni(int uni, char* u);
    // Whole texts, zero-ended; `*len` (when not null) gets the UTF-16 byte
    // length without terminator. Malformed UTF-8 throws like to_uni. Null for
    // null.
    static char* utf8_to_utf16(const char* s, ZodAttach* at, int* len);
    static char* utf16_to_utf8(const char* u, ZodAttach* at);

    // Token-set text of a built-in single-byte charset (defined with the
    // charset tables); null for an unknown charset.
    static char* get_tokenset(const char* charset, ZodAttach* at, int start, int no_identity,
                              int no_range);
};

// Static helpers over wide token strings.
class TeraWideToken {
public:
    enum {
        TERMINATION_TOKEN = 0,
        GATE_TOKEN = 1,
        EXACT_OPEN_TOKEN = 2,
        EXACT_CLOSE_TOKEN = 3,
        ALTERNATIVE_OPEN_TOKEN = 4,
        ALTERNATIVE_CLOSE_TOKEN = 5,
        ALTERNATIVE_CHAIN_TOKEN = 6,
        NEXT_OCR_CLASS_TOKEN = 7,
        WILDCARD_TOKEN = 8,
        WILDSEQUENCE_TOKEN = 9,
        NUM_RESERVED_TOKENS = 10,  // first ordinary wide token
    };

    // Tokens before the 0; 0 for null.
    static int length(const WideToken* chain);
    // The first `max_length` tokens (all for a negative or large value) and a
    // 0, from zod_alloc; null for null.
    static WideToken* attach(const WideToken* chain, int max_length);
    // Copies `src` with its 0; its length. Requires: room in `dest`.
    static int copy(WideToken* dest, const WideToken* src);
    static int has_alternatives(const WideToken* chain);
    static int has_ocr_classes(const WideToken* chain);
};

// Runs of parts of `word` split at the bytes b with sep_map[b] non-zero: for
// each first part and each later last part, the text between them, kept when
// at least `min_len` long (characters with `is_utf`, else bytes) and not the
// whole word. New strings in `at`; their count in *num_parts.
char** tera_partition(const char* word, int* num_parts, Token* sep_map, int min_len, int is_utf,
                      ZodAttach* at);
// Words of `str` separated by `sep` (double-quoted groups with `group`), each
// copied with `sep` before (front) and after (back); at most max_words.
int tera_decompose(const char* str, const char** words, int max_words, char sep, int front,
                   int back, int group, ZodAttach* at);
// Positions of a query text, a group "[...]" counting as one; pos[i] byte
// offset of position i, pos[n] total length. -1 for "[]" or an unclosed '['.
// Requires: `pos` (when not null) has room for n + 1 entries.
int tera_real_len(const char* question, int* pos);
// 1 when acceptable as a dictionary entry (options: 1 at most 32 bytes, 4 at
// most half the length in repetitions), else 0.
int tera_accept(const char* s, int options);
// A value from 0 to maxrand - 1 drawn from the C library's rand, or from the
// thread's TeraRandScope while one lives (0 for 0).
Large tera_rand(Large maxrand);
// Fisher-Yates shuffle by tera_rand; num_ids.
int tera_shuffle(Large* ids, int num_ids);
int hex_from_num(int c);
// 0 to 15, or -1 for a byte that is no hexadecimal digit.
int num_from_hex(int c);

// 256-entry byte tables.
// Clears `map` and maps each character of the set description to itself;
// the number of characters, -1 for a repeated or malformed set.
int tera_token_map(const char* set, Token* map);
// Every character of `set` takes the entry of the character `target`; the
// number of characters, -1 for an empty target.
int tera_map_set(Token* map, const char* target, const char* set);
int tera_map_upper(Token* map);
int tera_map_lower(Token* map);
// ISO-8859-1 / Windows-1252 letters take the entries of their base letters.
int tera_map_iso_accents(Token* map);

#endif
