// Text utilities: free functions on NUL-terminated byte strings.
//
// They work on bytes; the only character classes are those of the C library
// and the 26 unaccented letters of the case maps, which do not depend on the
// locale.
//
// Ownership: a function that creates a string takes a ZodAttach* owning the
// result (it lives until that owner is released); the few that take no owner
// allocate with zod_alloc and the caller frees the result with zod_delete.
// Functions that split or edit "in place" write into the caller's buffer.
//
// Threads: every function is reentrant. The process-wide maps are built once
// under their own guards; writing in place needs exclusive use of the buffer.
#ifndef ZOD_STR_UTIL_H
#define ZOD_STR_UTIL_H

#include "kernel/zod/zod_types.h"

class ZodAttach;

// Process-wide letter tables; the maps hold 0 except for the 26 letter pairs.
extern const char uppercase_C[27];
extern const char lowercase_C[27];
extern Token toupper_C_map[256];
extern Token tolower_C_map[256];
// Digits of the signed number-to-text functions.
extern const char strfrom_chars[37];
// Unknown flag words are reported only while this is nonzero; strflags_arr
// clears it at the end of every call.
extern int warn_unknown;

// Capacity that strset assumes when the caller does not say: enough for
// every byte from 1 to 127 and the NUL.
const int ZOD_STRSET_SIZE = 128;

// Case maps.
void zod_string_init();
inline char toupper_C(char c) {
    Token m = toupper_C_map[(Token)c];
    return m ? (char)m : c;
}
inline char tolower_C(char c) {
    Token m = tolower_C_map[(Token)c];
    return m ? (char)m : c;
}
// The raw map entry: the upper-case letter for a-z, 0 for every other byte.
inline char to_upper_char(char c) { return (char)toupper_C_map[(Token)c]; }
char* strtoupper(char* word);
char* strtolower(char* word);
int strcapital(char* string);

// Copying and building.
int strcopy(char* to, const char* from);
// Requires: `to` holds n_max + 1 bytes.
int strncopy(char* to, const char* from, int n_max);
int strmapcopy(char* to, const char* from, const Token* map);
char* strnew(const char* string);
char* strnew(const char* string, const char* extension, ZodAttach* at);
char* strturn(const char* string);
char* strturn(const char* string, ZodAttach* at);
char* strembed(const char* src, int len, char sep, int front, int back, ZodAttach* at);
char* strext(const char* orig, const char* ext, ZodAttach* at);
char* strjoin(const char* s1, const char* s2, char sep, ZodAttach* at);
char* strjoin_no_sep(const char* s1, const char* s2, ZodAttach* at);
char* strjoin(int num_strings, const char* const* strings, char sep);
char* strjoin(int num_strings, const char* const* strings, char sep, ZodAttach* at);
char* strjoin_no_sep(int num_strings, const char* const* strings, ZodAttach* at);
char* strjoin(int num_strings, const char* const* strings, const char* sep_string, ZodAttach* at);
char* strfield(const char* string, char sep, int field, ZodAttach* at);
char* strfrom(VInt num, int base, ZodAttach* at);
// Requires: `buf` holds 66 bytes (64 binary digits, sign and NUL).
int strfrom(char* buf, VInt num, int base);
char* strfrom(VUint num, unsigned base, int caps, int leading, ZodAttach* at);
// Writes at most max_head bytes into `head`; when max_head initials are
// written no NUL follows them.
int str_head(const char* string, char* head, int max_head);

// Searching, counting and testing.
int hasstr(const char* str);
int strpos(const char* string, char c, int max);
int strnot(const char* string, char c);
int strcut(char* string, char sep);
int strcount(const char* string, int c);
int strncount(const char* string, int c, int len);
int strcount_escaped(const char* string, char c, char p);
int strwidth(const char* string);
int strlocate(const char* phrase, const char* word);
int strcommon(const char* s1, const char* s2);
int strcommonrev(const char* s1, const char* s2);

// Tolerant comparison: one or two edits at the first difference.
int strcmp1(const char* s1, const char* s2);
int strcmp2(const char* s1, const char* s2);
int strdiff1(const char* s1, const char* s2);
int strdiff2(const char* s1, const char* s2);

// Splitting in place: separators become NUL bytes, `word` points into entry.
int strsplit(char* entry, char sep, char** word, int max);
int strsplit(char* entry, char sep, const char** word, int max);
// Requires: `positions` holds max + 1 entries.
int strsplit(char* entry, char sep, char** word, int max, int* positions);
int strsplit(char* entry, char sep, const char** word, int max, int* positions);
int strnsplit(char* entry, char sep, char** word, int max, int len);
int strnsplit(char* entry, char sep, const char** word, int max, int len);
int strsplit(char* entry, const Token* sepmap, char** word, int max);
int strsplit(char* entry, const Token* sepmap, const char** word, int max);
int strsplit_noempty(char* entry, const Token* sepmap, char** word, int max);
int strsplit_noempty(char* entry, const Token* sepmap, const char** word, int max);
int strsplit_escaped(char* entry, char sep, char** words, int max, int* positions, char esc);
int strsplit_escaped(char* entry, char sep, const char** words, int max, int* positions, char esc);
int strsplit_protected(char* entry, char sep, const char** word, int max, char protect_start,
                       char protect_end);
int strsplit_protected(char* entry, char sep, char** word, int max, char protect_start,
                       char protect_end);
int strsplitf(const char* line, const int* tab_stops, char** words, int size, ZodAttach* at,
              int line_len);
int strsep(const char* string, const Token* seps, const char** token, const char** next);
int strnsep(const char* string, int max, const Token* seps, const char** next);

// Cleaning and editing.
int strtrim(char* to, const char* from, int left, int mid, int right, int all, char sep);
int strstrip(char* to, const char* from, char sep);
int strrmsep(char* str, const Token* sepmap);
char* strclean(char* str);
char* strunwrap(const char* str, ZodAttach* at, int mid);
int strreplace(char* string, char to_replace, char replacement);
int strrev(char* string, char sep);
void remove_escape_char(char* line, char esc);
void remove_escaping(char* line, char esc, char prot_char);

// Escapes, character sets and separator maps.
int strtochar(const char** string);
inline int strtochar(char** string) { return strtochar(const_cast<const char**>(string)); }
char* strunescape(const char* string, ZodAttach* at);
// Returns the number of bytes in `set`, or -1 for a reversed range and for a
// set that would not fit into set_size bytes with its NUL.
int strset(const char* string, char* set, int set_size = ZOD_STRSET_SIZE);
Token* strgenmap(const char* tokens, Token* map, int value);
const Token* zod_linesepmap();
const Token* zod_wordsepmap();

// Words to numbers and flags.
int strtonum(const char* string, int def_val);
Large strtolarge(const char* string, Large def_val);
VUint strtonum_v(const char* string, int* error);
// The lists end with a null pointer.
int strenum(const char* string, ...);
Large strflags(const char* string, const char* sep, ...);
Large strflags_arr(const char* string, const char* sep, const char* const* patterns);
const char* itor(int i);
int rtoi(const char* r);

#endif
