// Text utilities on NUL-terminated byte strings.
#include "kernel/zod/zod_str_util.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

const char uppercase_C[27] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char lowercase_C[27] = "abcdefghijklmnopqrstuvwxyz";
Token toupper_C_map[256];
Token tolower_C_map[256];
const char strfrom_chars[37] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
int warn_unknown = 1;

namespace {

inline bool is_space(char c) { return isspace((Token)c) != 0; }

// Builds a 256-entry map once: clears it and marks the bytes of `seps`.
void build_sep_map(ZodGuard& guard, Token* map, const char* seps) {
    if (!guard.enter())
        return;
    memset(map, 0, 256);
    strgenmap(seps, map, 1);
    guard.finish();
}

// The letter maps must be ready before any function of this file runs.
[[maybe_unused]] const int string_maps_ready = (zod_string_init(), 1);

}  // namespace

// ---------------------------------------------------------------------------
// Case and letter maps

void zod_string_init() {
    static ZodGuard guard;
    if (!guard.enter())
        return;
    for (int i = 0; i < 26; ++i) {
        toupper_C_map[(Token)lowercase_C[i]] = (Token)uppercase_C[i];
        tolower_C_map[(Token)uppercase_C[i]] = (Token)lowercase_C[i];
    }
    guard.finish();
}

char* strtoupper(char* word) {
    if (!word)
        return word;
    for (char* p = word; *p; ++p)
        *p = toupper_C(*p);
    return word;
}

char* strtolower(char* word) {
    if (!word)
        return word;
    for (char* p = word; *p; ++p)
        *p = tolower_C(*p);
    return word;
}

int strcapital(char* string) {
    if (!string)
        return 0;
    // A blank only opens a word when it stands in a tail position itself.
    bool head = true;
    int i = 0;
    for (; string[i]; ++i) {
        Token c = (Token)string[i];
        if (head && islower(c))
            string[i] = toupper_C(string[i]);
        else if (!head && isupper(c))
            string[i] = tolower_C(string[i]);
        head = !head && isspace(c);
    }
    return i;
}

// ---------------------------------------------------------------------------
// Copying and building

int strcopy(char* to, const char* from) {
    if (!from)
        return 0;
    size_t len = strlen(from);
    memcpy(to, from, len + 1);
    return (int)len;
}

int strncopy(char* to, const char* from, int n_max) {
    if (!from)
        return 0;
    int n = 0;
    while (n < n_max && from[n]) {
        to[n] = from[n];
        ++n;
    }
    to[n] = 0;
    return n;
}

int strmapcopy(char* to, const char* from, const Token* map) {
    if (!from || !map)
        return 0;
    int n = 0;
    for (; from[n]; ++n)
        to[n] = (char)map[(Token)from[n]];
    to[n] = 0;
    return n;
}

char* strnew(const char* string) {
    if (!string)
        return nullptr;
    size_t len = strlen(string);
    char* copy = (char*)zod_alloc(len + 1);
    memcpy(copy, string, len + 1);
    return copy;
}

char* strnew(const char* string, const char* extension, ZodAttach* at) {
    if (!string)
        return nullptr;
    size_t len = strlen(string);
    size_t ext_len = extension ? strlen(extension) : 0;
    char* copy = (char*)at->alloc(len + ext_len + 1);
    memcpy(copy, string, len);
    if (ext_len)
        memcpy(copy + len, extension, ext_len);
    copy[len + ext_len] = 0;
    return copy;
}

static void reverse_into(char* to, const char* from, size_t len) {
    for (size_t i = 0; i < len; ++i)
        to[i] = from[len - 1 - i];
    to[len] = 0;
}

char* strturn(const char* string) {
    if (!string)
        return nullptr;
    size_t len = strlen(string);
    char* copy = (char*)zod_alloc(len + 1);
    reverse_into(copy, string, len);
    return copy;
}

char* strturn(const char* string, ZodAttach* at) {
    if (!string)
        return nullptr;
    size_t len = strlen(string);
    char* copy = (char*)at->alloc(len + 1);
    reverse_into(copy, string, len);
    return copy;
}

char* strembed(const char* src, int len, char sep, int front, int back, ZodAttach* at) {
    if (len < 0 || !src)
        len = 0;
    char* copy = (char*)at->alloc(len + 3);
    char* p = copy;
    if (front)
        *p++ = sep;
    if (len)
        memcpy(p, src, len);
    p += len;
    if (back)
        *p++ = sep;
    *p = 0;
    return copy;
}

char* strext(const char* orig, const char* ext, ZodAttach* at) {
    if (!orig)
        return nullptr;
    if (!ext)
        ext = "";
    const char* dot = strrchr(orig, '.');
    if (dot && strcmp(dot, ext) == 0)
        return nullptr;
    size_t base_len = strlen(orig);
    if (dot && strlen(dot) <= 5)
        base_len = dot - orig;
    size_t ext_len = strlen(ext);
    char* result = (char*)at->alloc(base_len + ext_len + 2);
    memcpy(result, orig, base_len);
    result[base_len] = '.';
    memcpy(result + base_len + 1, ext, ext_len + 1);
    return result;
}

char* strjoin(const char* s1, const char* s2, char sep, ZodAttach* at) {
    const char* parts[2] = {s1, s2};
    return strjoin(2, parts, sep, at);
}

char* strjoin_no_sep(const char* s1, const char* s2, ZodAttach* at) {
    const char* parts[2] = {s1, s2};
    return strjoin_no_sep(2, parts, at);
}

// Writes the strings joined by `sep` (sep_len bytes, possibly 0) into `to`
// (null: only measures); null strings count as empty. Returns the length.
static size_t join_into(char* to, int num_strings, const char* const* strings, const char* sep,
                        size_t sep_len) {
    size_t len = 0;
    for (int i = 0; i < num_strings; ++i) {
        if (i > 0 && sep_len) {
            if (to)
                memcpy(to + len, sep, sep_len);
            len += sep_len;
        }
        const char* s = strings[i];
        if (!s)
            continue;
        size_t n = strlen(s);
        if (to)
            memcpy(to + len, s, n);
        len += n;
    }
    if (to)
        to[len] = 0;
    return len;
}

char* strjoin(int num_strings, const char* const* strings, char sep) {
    if (num_strings < 0 || !strings)
        num_strings = 0;
    size_t len = join_into(nullptr, num_strings, strings, &sep, 1);
    char* result = (char*)zod_alloc(len + 1);
    join_into(result, num_strings, strings, &sep, 1);
    return result;
}

char* strjoin(int num_strings, const char* const* strings, char sep, ZodAttach* at) {
    if (num_strings < 0 || !strings)
        num_strings = 0;
    size_t len = join_into(nullptr, num_strings, strings, &sep, 1);
    char* result = (char*)at->alloc(len + 1);
    join_into(result, num_strings, strings, &sep, 1);
    return result;
}

char* strjoin_no_sep(int num_strings, const char* const* strings, ZodAttach* at) {
    if (num_strings < 0 || !strings)
        num_strings = 0;
    size_t len = join_into(nullptr, num_strings, strings, "", 0);
    char* result = (char*)at->alloc(len + 1);
    join_into(result, num_strings, strings, "", 0);
    return result;
}

char* strjoin(int num_strings, const char* const* strings, const char* sep_string,
              ZodAttach* at) {
    if (num_strings < 0 || !strings)
        num_strings = 0;
    if (!sep_string)
        sep_string = "";
    size_t sep_len = strlen(sep_string);
    size_t len = join_into(nullptr, num_strings, strings, sep_string, sep_len);
    char* result = (char*)at->alloc(len + 1);
    join_into(result, num_strings, strings, sep_string, sep_len);
    return result;
}

char* strfield(const char* string, char sep, int field, ZodAttach* at) {
    if (!string || field < 0)
        return nullptr;
    const char* start = string;
    for (int k = 0; k < field; ++k) {
        start = strchr(start, sep);
        if (!start || !sep)
            return nullptr;
        ++start;
    }
    const char* end = sep ? strchr(start, sep) : nullptr;
    long len = end ? end - start : -1;
    return at->attach(start, len);
}

// Digits of `magnitude` in `base`, most significant first, into `to`
// (at least 65 bytes); `leading` pads with zeros. Returns the digit count.
static int write_digits(char* to, VUint magnitude, unsigned base, const char* digits, int leading) {
    char rev[64];
    int n = 0;
    do {
        rev[n++] = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    if (leading > 6)
        leading = 6;
    int len = 0;
    for (int pad = n; pad < leading; ++pad)
        to[len++] = '0';
    while (n)
        to[len++] = rev[--n];
    to[len] = 0;
    return len;
}

int strfrom(char* buf, VInt num, int base) {
    if (!buf)
        return 0;
    if (base < 2 || base > 36) {
        buf[0] = 0;
        return 0;
    }
    int len = 0;
    VUint magnitude = (VUint)num;
    if (num < 0) {
        buf[len++] = '-';
        magnitude = 0 - magnitude;
    }
    return len + write_digits(buf + len, magnitude, (unsigned)base, strfrom_chars, 0);
}

char* strfrom(VInt num, int base, ZodAttach* at) {
    if (base < 2 || base > 36)
        return nullptr;
    char buf[72];
    int len = strfrom(buf, num, base);
    return at->attach(buf, len);
}

char* strfrom(VUint num, unsigned base, int caps, int leading, ZodAttach* at) {
    static const char lower_chars[37] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (base < 2 || base > 36)
        return nullptr;
    char buf[72];
    int len = write_digits(buf, num, base, caps ? strfrom_chars : lower_chars, leading);
    return at->attach(buf, len);
}

int str_head(const char* string, char* head, int max_head) {
    if (!head || max_head <= 0)
        return 0;
    int n = 0;
    if (string) {
        bool in_word = false;
        for (const char* p = string; *p; ++p) {
            if (*p == ' ') {
                in_word = false;
                continue;
            }
            if (in_word)
                continue;
            in_word = true;
            head[n++] = *p;
            // No room is left for a NUL: the caller has the count.
            if (n == max_head)
                return n;
        }
    }
    head[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------
// Searching, counting and testing

int hasstr(const char* str) { return str && *str ? 1 : 0; }

int strpos(const char* string, char c, int max) {
    if (!string)
        return -1;
    for (int i = 0; i < max; ++i) {
        if (string[i] == c)
            return i;
        if (!string[i])
            break;
    }
    return -1;
}

int strnot(const char* string, char c) {
    if (!string)
        return 0;
    int i = 0;
    while (string[i] && string[i] != c)
        ++i;
    return i;
}

int strcut(char* string, char sep) {
    if (!string || !sep)
        return 0;
    char* p = strchr(string, sep);
    if (!p)
        return 0;
    *p = 0;
    return 1;
}

int strcount(const char* string, int c) {
    if (!string)
        return 0;
    Token b = (Token)c;
    int n = 0;
    for (const char* p = string; *p; ++p)
        n += (Token)*p == b;
    return n;
}

int strncount(const char* string, int c, int len) {
    if (!string || len <= 0)
        return 0;
    int n = 0;
    int i = 0;
#ifdef __SSE2__
    const __m128i want = _mm_set1_epi8((char)c);
    for (; i + 16 <= len; i += 16) {
        __m128i chunk = _mm_loadu_si128((const __m128i*)(string + i));
        unsigned bits = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, want));
        n += __builtin_popcount(bits);
    }
#endif
    for (; i < len; ++i)
        n += (Token)string[i] == (Token)c;
    return n;
}

int strcount_escaped(const char* string, char c, char p) {
    if (!string)
        return 0;
    int n = 0;
    bool escaped = false;
    for (const char* s = string; *s; ++s) {
        if (!escaped && *s == c)
            ++n;
        escaped = !escaped && *s == p;
    }
    return n;
}

int strwidth(const char* string) {
    if (!string)
        return 0;
    int widest = 0;
    int cur = 0;
    for (const char* p = string; *p; ++p) {
        if (*p == '\n') {
            cur = 0;
            continue;
        }
        if (++cur > widest)
            widest = cur;
    }
    return widest;
}

int strlocate(const char* phrase, const char* word) {
    if (!phrase || !word)
        return 0;
    const int max_words = 1024;
    char* copy = strnew(phrase);
    char** words = (char**)zod_alloc(sizeof(char*) * max_words);
    int n = strsplit(copy, ' ', words, max_words);
    int found = 0;
    for (int i = 0; i < n && !found; ++i)
        found = strcmp(words[i], word) == 0;
    zod_delete(words);
    zod_delete(copy);
    return found;
}

int strcommon(const char* s1, const char* s2) {
    if (!s1 || !s2)
        return 0;
    int i = 0;
    while (s1[i] && s1[i] == s2[i])
        ++i;
    return i;
}

int strcommonrev(const char* s1, const char* s2) {
    if (!s1 || !s2)
        return 0;
    size_t l1 = strlen(s1);
    size_t l2 = strlen(s2);
    int n = 0;
    while (l1 && l2 && s1[l1 - 1] == s2[l2 - 1]) {
        --l1;
        --l2;
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Tolerant comparison

// Tries a deletion, an insertion and a substitution at the first difference
// and compares the rests with `rest_cmp`; 0 when one of them makes them equal.
template <class Cmp>
static int cmp_one_edit(const char* s1, const char* s2, Cmp rest_cmp) {
    while (*s1 && *s1 == *s2) {
        ++s1;
        ++s2;
    }
    if (*s1 == *s2)
        return 0;
    if (*s1 && rest_cmp(s1 + 1, s2) == 0)
        return 0;
    if (*s2 && rest_cmp(s1, s2 + 1) == 0)
        return 0;
    if (*s1 && *s2)
        return rest_cmp(s1 + 1, s2 + 1);
    return strcmp(s1, s2);
}

int strcmp1(const char* s1, const char* s2) {
    return cmp_one_edit(s1, s2, [](const char* a, const char* b) { return strcmp(a, b); });
}

int strcmp2(const char* s1, const char* s2) {
    return cmp_one_edit(s1, s2, [](const char* a, const char* b) { return strcmp1(a, b); });
}

int strdiff1(const char* s1, const char* s2) {
    while (*s1 && *s1 == *s2) {
        ++s1;
        ++s2;
    }
    if (*s1 == *s2)
        return 0;
    if (*s1 && strcmp(s1 + 1, s2) == 0)
        return 1;
    if (*s2 && strcmp(s1, s2 + 1) == 0)
        return 1;
    if (*s1 && *s2 && strcmp(s1 + 1, s2 + 1) == 0)
        return 1;
    return 2;
}

int strdiff2(const char* s1, const char* s2) {
    while (*s1 && *s1 == *s2) {
        ++s1;
        ++s2;
    }
    if (*s1 == *s2)
        return 0;
    // An alternative that is not tested counts as neither 0 nor 1.
    int d = 2, i = 2, s = 2;
    if (*s1)
        d = strdiff1(s1 + 1, s2);
    if (d != 0 && *s2)
        i = strdiff1(s1, s2 + 1);
    if (d != 0 && i != 0 && *s1 && *s2)
        s = strdiff1(s1 + 1, s2 + 1);
    if (d == 0 || i == 0 || s == 0)
        return 1;
    if (d == 1 || i == 1 || s == 1)
        return 2;
    return 3;
}

// ---------------------------------------------------------------------------
// Splitting

// The common walk of the splitters: `is_sep(p)` tells whether the byte at p
// ends a word (and how many bytes the scan may step), `at_end(p)` whether the
// text ends at p. The last permitted word is still cut at its separator.
namespace {

template <class Word, class IsSep>
int split_walk(char* entry, Word* word, int max, int* positions, IsSep is_sep) {
    if (!entry || max <= 0)
        return 0;
    int n = 0;
    char* p = entry;
    for (;;) {
        word[n] = p;
        if (positions)
            positions[n] = (int)(p - entry);
        ++n;
        while (*p && !is_sep(p))
            ++p;
        if (!*p) {
            if (positions)
                positions[n] = (int)(p - entry);
            return n;
        }
        *p++ = 0;
        if (n == max)
            return n;
    }
}

template <class Word>
int split_char(char* entry, char sep, Word* word, int max, int* positions) {
    return split_walk(entry, word, max, positions, [sep](const char* p) { return *p == sep; });
}

template <class Word>
int split_map(char* entry, const Token* sepmap, Word* word, int max) {
    if (!sepmap)
        return 0;
    return split_walk(entry, word, max, nullptr,
                      [sepmap](const char* p) { return sepmap[(Token)*p] != 0; });
}

template <class Word>
int split_len(char* entry, char sep, Word* word, int max, int len) {
    if (!entry || max <= 0)
        return 0;
    char* end = entry + (len > 0 ? len : 0);
    int n = 0;
    char* p = entry;
    for (;;) {
        word[n++] = p;
        while (p < end && *p && *p != sep)
            ++p;
        if (p >= end || !*p)
            return n;
        *p++ = 0;
        if (n == max)
            return n;
    }
}

template <class Word>
int split_noempty(char* entry, const Token* sepmap, Word* word, int max) {
    if (!entry || !sepmap || max <= 0)
        return 0;
    int n = 0;
    char* p = entry;
    for (;;) {
        // Runs of separators begin no word, except for the last permitted one.
        if (n < max - 1) {
            while (*p && sepmap[(Token)*p])
                *p++ = 0;
        }
        word[n++] = p;
        while (*p && !sepmap[(Token)*p])
            ++p;
        if (!*p)
            return n;
        *p++ = 0;
        if (n == max)
            return n;
    }
}

template <class Word>
int split_escaped(char* entry, char sep, Word* words, int max, int* positions, char esc) {
    if (!entry || max <= 0)
        return 0;
    int n = 0;
    char* p = entry;
    for (;;) {
        words[n] = p;
        if (positions)
            positions[n] = (int)(p - entry);
        ++n;
        while (*p && *p != sep) {
            if (*p == esc && p[1])
                ++p;  // the escaped byte is never a separator
            ++p;
        }
        if (!*p)
            return n;
        *p++ = 0;
        if (n == max)
            return n;
    }
}

template <class Word>
int split_protected(char* entry, char sep, Word* word, int max, char protect_start,
                    char protect_end) {
    if (!entry || max <= 0)
        return 0;
    bool inside = false;
    return split_walk(entry, word, max, nullptr,
                      [&inside, sep, protect_start, protect_end](const char* p) {
                          if (inside) {
                              if (*p == protect_end)
                                  inside = false;
                              return false;
                          }
                          if (*p == protect_start) {
                              inside = true;
                              return false;
                          }
                          return *p == sep;
                      });
}

}  // namespace

int strsplit(char* entry, char sep, char** word, int max) {
    return split_char(entry, sep, word, max, nullptr);
}
int strsplit(char* entry, char sep, const char** word, int max) {
    return split_char(entry, sep, word, max, nullptr);
}
int strsplit(char* entry, char sep, char** word, int max, int* positions) {
    return split_char(entry, sep, word, max, positions);
}
int strsplit(char* entry, char sep, const char** word, int max, int* positions) {
    return split_char(entry, sep, word, max, positions);
}
int strnsplit(char* entry, char sep, char** word, int max, int len) {
    return split_len(entry, sep, word, max, len);
}
int strnsplit(char* entry, char sep, const char** word, int max, int len) {
    return split_len(entry, sep, word, max, len);
}
int strsplit(char* entry, const Token* sepmap, char** word, int max) {
    return split_map(entry, sepmap, word, max);
}
int strsplit(char* entry, const Token* sepmap, const char** word, int max) {
    return split_map(entry, sepmap, word, max);
}
int strsplit_noempty(char* entry, const Token* sepmap, char** word, int max) {
    return split_noempty(entry, sepmap, word, max);
}
int strsplit_noempty(char* entry, const Token* sepmap, const char** word, int max) {
    return split_noempty(entry, sepmap, word, max);
}
int strsplit_escaped(char* entry, char sep, char** words, int max, int* positions, char esc) {
    return split_escaped(entry, sep, words, max, positions, esc);
}
int strsplit_escaped(char* entry, char sep, const char** words, int max, int* positions,
                     char esc) {
    return split_escaped(entry, sep, words, max, positions, esc);
}
int strsplit_protected(char* entry, char sep, const char** word, int max, char protect_start,
                       char protect_end) {
    return split_protected(entry, sep, word, max, protect_start, protect_end);
}
int strsplit_protected(char* entry, char sep, char** word, int max, char protect_start,
                       char protect_end) {
    return split_protected(entry, sep, word, max, protect_start, protect_end);
}

int strsplitf(const char* line, const int* tab_stops, char** words, int size, ZodAttach* at,
              int line_len) {
    if (!line || !tab_stops || !words)
        return 0;
    if (line_len == 0)
        line_len = (int)strlen(line);
    int made = 0;
    int from = 0;
    for (; made < size; ++made) {
        int stop = tab_stops[made];
        // A stop behind the previous one would give a negative length.
        if (stop < 0 || stop > line_len || stop < from)
            break;
        words[made] = at->attach(line + from, stop - from);
        from = stop;
    }
    return made;
}

int strsep(const char* string, const Token* seps, const char** token, const char** next) {
    if (!string) {
        *token = string;
        *next = nullptr;
        return 0;
    }
    const char* p = string;
    while (*p && seps[(Token)*p])
        ++p;
    *token = p;
    const char* start = p;
    while (*p && !seps[(Token)*p])
        ++p;
    *next = *p ? p + 1 : nullptr;
    return (int)(p - start);
}

int strnsep(const char* string, int max, const Token* seps, const char** next) {
    *next = nullptr;
    if (!string || max <= 0)
        return 0;
    for (int i = 0; i < max; ++i) {
        if (seps[(Token)string[i]]) {
            *next = string + i + 1;
            return i;
        }
    }
    return max;
}

// ---------------------------------------------------------------------------
// Cleaning and editing

int strtrim(char* to, const char* from, int left, int mid, int right, int all, char sep) {
    if (!to || !from)
        return 0;
    auto edge_blank = [all, sep](char c) { return all ? is_space(c) : c == sep; };
    auto mid_blank = [all, sep](char c) { return c == sep || (all && is_space(c)); };
    const char* s = from;
    if (left) {
        while (*s && edge_blank(*s))
            ++s;
        if (!*s) {
            *to = 0;
            return 0;
        }
    }
    size_t len;
    if (!left && !mid) {
        len = strlen(from);
        if (to != from)
            memmove(to, from, len + 1);
    } else {
        // The output never overtakes the input, so `to` may equal `from`.
        char* d = to;
        while (*s) {
            if (mid && mid_blank(*s)) {
                while (*s && mid_blank(*s))
                    ++s;
                *d++ = sep;
            } else {
                *d++ = *s++;
            }
        }
        len = d - to;
    }
    if (right) {
        while (len > 0 && edge_blank(to[len - 1]))
            --len;
    }
    to[len] = 0;
    return (int)len;
}

int strstrip(char* to, const char* from, char sep) {
    if (!to || !from)
        return 0;
    char* d = to;
    for (const char* s = from; *s; ++s) {
        if (*s != sep)
            *d++ = *s;
    }
    *d = 0;
    return (int)(d - to);
}

int strrmsep(char* str, const Token* sepmap) {
    if (!str || !sepmap)
        return 0;
    char* d = str;
    for (const char* s = str; *s; ++s) {
        if (!sepmap[(Token)*s])
            *d++ = *s;
    }
    *d = 0;
    return (int)(d - str);
}

char* strclean(char* str) {
    if (!str)
        return str;
    for (char* p = str; *p; ++p) {
        if (*p == '\t' || *p == '\n' || *p == '\r')
            *p = ' ';
    }
    return str;
}

char* strunwrap(const char* str, ZodAttach* at, int mid) {
    if (!str)
        return nullptr;
    auto is_break = [](char c) { return c == '\r' || c == '\n'; };
    const char* start = str;
    while (is_break(*start))
        ++start;
    const char* end = start + strlen(start);
    while (end > start && is_break(end[-1]))
        --end;
    char* copy = at->attach(start, end - start);
    if (mid) {
        for (char* p = copy; *p; ++p) {
            if (is_break(*p))
                *p = ' ';
        }
    }
    return copy;
}

int strreplace(char* string, char to_replace, char replacement) {
    if (!string)
        return -1;
    for (char* p = string; *p; ++p) {
        if (*p == to_replace)
            *p = replacement;
    }
    return 0;
}

int strrev(char* string, char sep) {
    if (!string)
        return 0;
    int n = 0;
    while (string[n] && string[n] != sep)
        ++n;
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        char c = string[i];
        string[i] = string[j];
        string[j] = c;
    }
    return n;
}

void remove_escape_char(char* line, char esc) {
    if (!line || !*line)
        return;
    char* d = line;
    for (const char* s = line; *s; ++s) {
        if (*s == esc) {
            ++s;
            if (!*s)
                break;
        }
        *d++ = *s;
    }
    *d = 0;
}

void remove_escaping(char* line, char esc, char prot_char) {
    if (!line)
        return;
    char* d = line;
    const char* s = line;
    while (*s) {
        if (*s == esc) {
            if (s[1] == prot_char && prot_char) {
                ++s;
            } else {
                *d++ = *s++;
                if (!*s)
                    break;
            }
        }
        *d++ = *s++;
    }
    *d = 0;
}

// ---------------------------------------------------------------------------
// Escapes, character sets and separator maps

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int strtochar(const char** string) {
    if (!string || !*string)
        return 0;
    const char* p = *string;
    if (*p != '\\') {
        *string = p + 1;
        return (Token)*p;
    }
    ++p;
    // Wide values wrap instead of overflowing; callers read them as bytes.
    unsigned value = 0;
    switch (*p) {
    case 0:
        *string = p;
        return 0;
    case 'a': value = 7; break;
    case 'b': value = 8; break;
    case 'f': value = 12; break;
    case 'n': value = 10; break;
    case 'r': value = 13; break;
    case 't': value = 9; break;
    case 'v': value = 11; break;
    case 'x':
        ++p;
        while (hex_value(*p) >= 0)
            value = value * 16 + (unsigned)hex_value(*p++);
        *string = p;
        return (int)value;
    default:
        if (*p >= '0' && *p <= '7') {
            while (*p >= '0' && *p <= '7')
                value = value * 8 + (unsigned)(*p++ - '0');
            *string = p;
            return (int)value;
        }
        value = (Token)*p;
        break;
    }
    *string = p + 1;
    return (int)value;
}

char* strunescape(const char* string, ZodAttach* at) {
    if (!string)
        return nullptr;
    // Decoding never makes the text longer.
    char* result = (char*)at->alloc(strlen(string) + 1);
    char* d = result;
    const char* p = string;
    while (*p)
        *d++ = (char)strtochar(&p);
    *d = 0;
    return result;
}

int strset(const char* string, char* set, int set_size) {
    if (!string || !set || set_size < 1)
        return -1;
    int n = 0;
    // The text is refused rather than written past the caller's buffer.
    auto put = [&n, set, set_size](int c) {
        if (n >= set_size - 1)
            return false;
        set[n++] = (char)c;
        return true;
    };
    const char* p = string;
    int lower = -1;  // the last character, while it may open a range
    for (;;) {
        int c = (signed char)strtochar(&p);
        if (c <= 0)
            break;
        if (c == '-' && lower > 0 && *p) {
            int upper = (signed char)strtochar(&p);
            if (upper <= 0)
                break;
            if (upper < lower)
                return -1;
            for (int b = lower + 1; b <= upper; ++b) {
                if (!put(b))
                    return -1;
            }
            lower = -1;
            continue;
        }
        if (!put(c))
            return -1;
        lower = c;
    }
    set[n] = 0;
    return n;
}

Token* strgenmap(const char* tokens, Token* map, int) {
    if (!tokens || !map)
        return map;
    for (const char* p = tokens; *p; ++p)
        map[(Token)*p] = 1;
    return map;
}

const Token* zod_linesepmap() {
    static Token map_ls[256];
    static ZodGuard guard;
    build_sep_map(guard, map_ls, "\n\r");
    return map_ls;
}

const Token* zod_wordsepmap() {
    static Token map_ws[256];
    static ZodGuard guard;
    build_sep_map(guard, map_ws, " \t-.;,");
    return map_ws;
}

// ---------------------------------------------------------------------------
// Words to numbers and flags

int strtonum(const char* string, int def_val) {
    if (!string)
        return def_val;
    char* end;
    long value = strtol(string, &end, 10);
    return end == string ? def_val : (int)value;
}

Large strtolarge(const char* string, Large def_val) {
    if (!string)
        return def_val;
    char* end;
    unsigned long value = strtoul(string, &end, 10);
    return end == string ? def_val : (Large)value;
}

VUint strtonum_v(const char* string, int* error) {
    char* end = nullptr;
    long long value = string ? strtoll(string, &end, 10) : 0;
    bool none = !string || end == string;
    if (error)
        *error = none ? 1 : 0;
    if (none || value < 0)
        return 0;
    return (VUint)value;
}

int strenum(const char* string, ...) {
    va_list ap;
    va_start(ap, string);
    int found = -1;
    int pos = 0;
    for (const char* s = va_arg(ap, const char*); s; s = va_arg(ap, const char*), ++pos) {
        if (string && strcmp(s, string) == 0) {
            found = pos;
            break;
        }
    }
    va_end(ap);
    return found;
}

Large strflags(const char* string, const char* sep, ...) {
    const char* patterns[33];
    int n = 0;
    va_list ap;
    va_start(ap, sep);
    while (n < 32) {
        const char* s = va_arg(ap, const char*);
        if (!s)
            break;
        patterns[n++] = s;
    }
    va_end(ap);
    patterns[n] = nullptr;
    return strflags_arr(string, sep, patterns);
}

// One token of a flag list against the patterns; its bit, or -1 when unknown.
static int flag_bit(const char* token, int len, const char* const* patterns) {
    for (int k = 0; k < 32 && patterns && patterns[k]; ++k) {
        if ((int)strlen(patterns[k]) == len && memcmp(patterns[k], token, len) == 0)
            return k;
    }
    long n = strtol(token, nullptr, 10);
    return n >= 1 && n <= 31 ? (int)n - 1 : -1;
}

Large strflags_arr(const char* string, const char* sep, const char* const* patterns) {
    Large flags = 0;
    if (string) {
        Token map[256] = {};
        strgenmap(sep, map, 1);
        const char* next = string;
        while (next) {
            const char* token;
            int len = strsep(next, map, &token, &next);
            if (!len)
                break;
            // A NUL-terminated copy, so that number reading stops at the token's end.
            char small[64];
            char* word = len < (int)sizeof(small) ? small : (char*)zod_alloc(len + 1);
            memcpy(word, token, len);
            word[len] = 0;
            int bit = flag_bit(word, len, patterns);
            if (bit >= 0)
                flags |= (Large)1 << bit;
            else if (warn_unknown)
                ZodReporter::use_default()->ev_wprintf("Unknown pattern [%s] in flags evaluation\n",
                                                       word);
            if (word != small)
                zod_delete(word);
        }
    }
    warn_unknown = 0;
    return flags;
}

static const char* const roman_numerals[21] = {
    "I",  "II",  "III",  "IV",  "V",  "VI",  "VII",  "VIII",  "IX",  "X",  "XI",
    "XII", "XIII", "XIV", "XV", "XVI", "XVII", "XVIII", "XIX", "XX", "XXI"};

const char* itor(int i) { return i >= 1 && i <= 21 ? roman_numerals[i - 1] : "ERROR"; }

int rtoi(const char* r) {
    if (!r)
        return -1;
    for (int i = 0; i < 21; ++i) {
        if (strcmp(roman_numerals[i], r) == 0)
            return i + 1;
    }
    return -1;
}
