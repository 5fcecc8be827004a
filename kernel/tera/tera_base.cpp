#include "kernel/tera/tera_base.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_base64.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

// ---------------------------------------------------------------- TeraToken

namespace {

// The ALT_STOP of the set that opens at `s` (an ALT_START); null when the set
// is empty, unclosed or holds another bracket.
const Token* set_stop(const Token* s) {
    const Token* p = s + 1;
    if (*p == TeraToken::ALT_STOP)
        return nullptr;
    while (*p != TeraToken::EOS) {
        if (*p == TeraToken::ALT_STOP)
            return p;
        if (*p == TeraToken::ALT_START)
            return nullptr;
        ++p;
    }
    return nullptr;
}

const Token* pos_after(const Token* s) {
    switch (*s) {
    case TeraToken::EOS:
        return s;
    case TeraToken::ALT_START: {
        const Token* stop = set_stop(s);
        return stop ? stop + 1 : nullptr;
    }
    case TeraToken::ALT_STOP:
        return nullptr;  // a stop without its start
    default:
        return s + 1;
    }
}

}  // namespace

int TeraToken::alt_len(const Token* s) {
    if (s == nullptr)
        return -1;
    int n = 0;
    while (*s != EOS) {
        s = pos_after(s);
        if (s == nullptr)
            return -1;
        ++n;
    }
    return n;
}

const Token* TeraToken::next_pos(const Token* s) { return s ? pos_after(s) : nullptr; }

Token* TeraToken::next_pos(Token* s) { return const_cast<Token*>(next_pos(const_cast<const Token*>(s))); }

int TeraToken::token_pos(Token* s, Token** pos) {
    if (pos == nullptr || s == nullptr)
        return -1;
    int n = 0;
    while (*s != EOS) {
        Token* next = next_pos(s);
        if (next == nullptr)
            return -1;
        pos[n++] = s;
        s = next;
    }
    return n;
}

int TeraToken::token_pos_reverse(Token* s, Token** pos) {
    if (pos == nullptr || s == nullptr)
        return -1;
    int n = 0;
    long i = (long)strlen(reinterpret_cast<const char*>(s)) - 1;
    while (i >= 0) {
        if (s[i] == ALT_STOP) {
            long j = i - 1;
            if (j < 0 || s[j] == ALT_START)
                return -1;
            while (j >= 0 && s[j] != ALT_START) {
                if (s[j] == ALT_STOP)
                    return -1;
                --j;
            }
            if (j < 0)
                return -1;
            pos[n++] = s + i;
            i = j - 1;
        } else if (s[i] == ALT_START) {
            return -1;  // a set that is never closed
        } else {
            pos[n++] = s + i;
            --i;
        }
    }
    return n;
}

int TeraToken::sort_alt(Token* s) {
    int n = alt_len(s);
    if (n < 0)
        return -1;
    for (Token* p = s; *p != EOS; p = next_pos(p)) {
        if (*p != ALT_START)
            continue;
        Token* first = p + 1;
        for (Token* q = first + 1; *q != ALT_STOP; ++q) {
            Token t = *q;
            Token* r = q;
            while (r > first && r[-1] > t) {
                *r = r[-1];
                --r;
            }
            *r = t;
        }
    }
    return n;
}

int TeraToken::has_glob(const Token* s) {
    if (s == nullptr)
        return 0;
    for (; *s != EOS; ++s)
        if (*s == WILDCARD || *s == ALT_START || *s == WILDSEQUENCE)
            return 1;
    return 0;
}

Token* TeraToken::turn(const Token* s, ZodAttach* at) {
    if (alt_len(s) < 0)
        return nullptr;
    size_t len = strlen(reinterpret_cast<const char*>(s));
    Token* out = static_cast<Token*>(at->alloc(len + 1));
    // Each position lands where its distance from the end becomes its offset.
    for (const Token* p = s; *p != EOS;) {
        const Token* next = next_pos(p);
        size_t width = (size_t)(next - p);
        memcpy(out + len - (size_t)(next - s), p, width);
        p = next;
    }
    out[len] = EOS;
    return out;
}

int TeraToken::ndiffer(const Token* s1, const Token* s2, int n, int no_glob) {
    if (s1 == nullptr || s2 == nullptr)
        return 0;
    int count = 0;
    if (no_glob) {
        while (count < n && s1[count] != EOS && s2[count] != EOS && s1[count] == s2[count])
            ++count;
        return count;
    }
    while (count < n && *s1 != EOS && *s2 != EOS) {
        if (*s2 == WILDCARD) {
            ++s2;
        } else if (*s2 == ALT_START) {
            const Token* p = s2 + 1;
            bool found = false;
            for (; *p != ALT_STOP; ++p) {
                if (*p == EOS)
                    return -1;
                if (*p == *s1)
                    found = true;
            }
            if (!found || p == s2 + 1)
                return count;
            s2 = p + 1;
        } else if (*s2 == *s1) {
            ++s2;
        } else {
            return count;
        }
        ++s1;
        ++count;
    }
    return count;
}

char* TeraToken::print(const Token* s, ZodAttach* at) {
    if (s == nullptr)
        return nullptr;
    VInt len = (VInt)strlen(reinterpret_cast<const char*>(s));
    char* text = static_cast<char*>(at->alloc(tera_b64_encode_length(len)));
    VInt n = tera_b64_encode(len, s, text);
    text[n] = 0;
    return text;
}

Token* TeraToken::read(const char* text, ZodAttach* at) {
    if (text == nullptr)
        return nullptr;
    VInt room = tera_b64_decode_length((VInt)strlen(text)) + 1;
    Token* s = static_cast<Token*>(at->alloc(room));
    VInt n = tera_b64_decode(text, s);
    if (n < 0)
        return nullptr;
    s[n] = EOS;
    return s;
}

// ---------------------------------------------------------------- TeraUtf

namespace {

const unsigned kMaxFourByte = 0x1FFFFF;

// Steps over one character without passing the terminator.
const char* utf_step(const char* s) {
    int size = TeraUtf::char_size(*s);
    const char* p = s + 1;
    for (int k = 1; k < size && *p != 0; ++k)
        ++p;
    return p;
}

[[noreturn]] void throw_too_large(int uni) {
    ZodReporter::use_default()->ev_wprintf(
        "Cannot handle more than 4 byte of UTF-8 values: unicode = 0x%x", (unsigned)uni);
    throw ZodException("Cannot handle more than 4 byte of UTF-8 values");
}

[[noreturn]] void throw_malformed(const char* s) {
    unsigned lead = (unsigned char)s[0];
    size_t len = strnlen(s, 33);
    if (len > 32)
        throw ZodException("ERROR: non UTF-8 char in stream", "first byte = %X  stream ='%.32s...'\n",
                           lead, s);
    throw ZodException("ERROR: non UTF-8 char in stream", "first byte = %X  stream ='%s'\n", lead,
                       s);
}

inline unsigned get_unit(const char* u) {
    uint16_t unit;
    memcpy(&unit, u, 2);
    return unit;
}

inline void put_unit(char* u, unsigned unit) {
    uint16_t v = (uint16_t)unit;
    memcpy(u, &v, 2);
}

}  // namespace

int TeraUtf::char_size(char head) {
    unsigned char c = (unsigned char)head;
    if (c < 0xC0)
        return 1;  // ASCII, and continuation bytes taken alone
    if (c < 0xE0)
        return 2;
    if (c < 0xF0)
        return 3;
    if (c < 0xF8)
        return 4;
    return 1;
}

int TeraUtf::in_utf(const char* s) {
    int n = 0;
    while (s[n] != 0 && is_continue(s[n]))
        ++n;
    return n;
}

int TeraUtf::length(const char* s) {
    if (s == nullptr)
        return 0;
    int n = 0;
    while (*s != 0) {
        s = utf_step(s);
        ++n;
    }
    return n;
}

int TeraUtf::uni_size(int uni) {
    unsigned u = (unsigned)uni;
    if (u < 0x80)
        return 1;
    if (u < 0x800)
        return 2;
    if (u < 0x10000)
        return 3;
    if (u <= kMaxFourByte)
        return 4;
    throw_too_large(uni);
}

int TeraUtf::get_first(int uni) {
    unsigned u = (unsigned)uni;
    switch (uni_size(uni)) {
    case 1:
        return (int)u;
    case 2:
        return (int)(0xC0 | (u >> 6));
    case 3:
        return (int)(0xE0 | (u >> 12));
    default:
        return (int)(0xF0 | (u >> 18));
    }
}

int TeraUtf::from_uni(int uni, char* utf) {
    if (uni < 0 || uni > MAX_CODE_POINT)
        throw ZodException("unicode is too large: ", "%d", uni);
    unsigned u = (unsigned)uni;
    if (u < 0x80) {
        utf[0] = (char)u;
        return 1;
    }
    if (u < 0x800) {
        utf[0] = (char)(0xC0 | (u >> 6));
        utf[1] = (char)(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        utf[0] = (char)(0xE0 | (u >> 12));
        utf[1] = (char)(0x80 | ((u >> 6) & 0x3F));
        utf[2] = (char)(0x80 | (u & 0x3F));
        return 3;
    }
    utf[0] = (char)(0xF0 | (u >> 18));
    utf[1] = (char)(0x80 | ((u >> 12) & 0x3F));
    utf[2] = (char)(0x80 | ((u >> 6) & 0x3F));
    utf[3] = (char)(0x80 | (u & 0x3F));
    return 4;
}

int TeraUtf::to_uni(int* uni, const char* s) {
    unsigned char c = (unsigned char)s[0];
    if (c < 0x80) {
        *uni = c;
        return 1;
    }
    int size;
    unsigned code;
    if (c < 0xC0 || c > 0xF7) {
        throw_malformed(s);
    } else if (c < 0xE0) {
        size = 2;
        code = c & 0x1F;
    } else if (c < 0xF0) {
        size = 3;
        code = c & 0x0F;
    } else {
        size = 4;
        code = c & 0x07;
    }
    // A terminator is no continuation byte, so the check stops at it.
    for (int k = 1; k < size; ++k) {
        if (!is_continue(s[k]))
            throw_malformed(s);
        code = code << 6 | ((unsigned char)s[k] & 0x3F);
    }
    // An overlong zero (C0 80 and longer) would end every text built from
    // it early, behind the length its caller counted.
    if (code == 0)
        throw_malformed(s);
    *uni = (int)code;
    return size;
}

char* TeraUtf::turn(const char* s, ZodAttach* at) {
    if (s == nullptr)
        return nullptr;
    size_t len = strlen(s);
    char* out = static_cast<char*>(at->alloc(len + 1));
    char* end = out + len;
    for (const char* p = s; *p != 0;) {
        const char* next = utf_step(p);
        size_t width = (size_t)(next - p);
        end -= width;
        memcpy(end, p, width);
        p = next;
    }
    out[len] = 0;
    return out;
}

char* TeraUtf::anonymize(const char* s, ZodAttach* at) {
    if (s == nullptr)
        return nullptr;
    char* out = static_cast<char*>(at->alloc(strlen(s) + 1));
    char* o = out;
    const char* p = s;
    if (*p != 0) {
        const char* next = utf_step(p);
        memcpy(o, p, (size_t)(next - p));
        o += next - p;
        p = next;
    }
    while (*p != 0) {
        *o++ = *p == ' ' ? ' ' : '*';
        p = utf_step(p);
    }
    *o = 0;
    return out;
}

int TeraUtf::common(const char* s1, const char* s2) {
    if (s1 == nullptr || s2 == nullptr)
        return 0;
    int i = 0;
    while (s1[i] != 0) {
        int size = char_size(s1[i]);
        for (int k = 0; k < size; ++k)
            if (s1[i + k] == 0 || s1[i + k] != s2[i + k])
                return i;
        i += size;
    }
    return i;
}

int TeraUtf::utf16_len(const char* u) {
    if (u == nullptr)
        return 0;
    int n = 0;
    while (get_unit(u + n) != 0)
        n += 2;
    return n;
}

int TeraUtf::utf16_to_uni(int* uni, const char* u) {
    unsigned first = get_unit(u);
    if (first < 0xD800 || first > 0xDFFF) {
        *uni = (int)first;
        return 2;
    }
    // A high surrogate is not the zero unit, so the unit after it exists.
    if (first <= 0xDBFF) {
        unsigned second = get_unit(u + 2);
        if (second >= 0xDC00 && second <= 0xDFFF) {
            *uni = (int)(((first & 0x3FF) << 10) + (second & 0x3FF) + 0x10000);
            return 4;
        }
    }
    *uni = REPLACEMENT;
    return 2;
}

int TeraUtf::utf16_from_uni(int uni, char* u) {
    if (uni < 0 || uni > MAX_CODE_POINT || (uni >= 0xD800 && uni <= 0xDFFF)) {
        put_unit(u, REPLACEMENT);
        return 2;
    }
    if (uni <= 0xFFFF) {
        put_unit(u, (unsigned)uni);
        return 2;
    }
    unsigned v = (unsigned)uni - 0x10000;
    put_unit(u, 0xD800 + (v >> 10));
    put_unit(u + 2, 0xDC00 + (v & 0x3FF));
    return 4;
}

char* TeraUtf::utf8_to_utf16(const char* s, ZodAttach* at, int* len) {
    if (s == nullptr)
        return nullptr;
    // A character of k bytes gives at most 2k bytes of UTF-16.
    size_t bytes = strlen(s);
    char* out = static_cast<char*>(at->alloc(2 * bytes + 2));
    char* o = out;
    for (const char* p = s; *p != 0;) {
        int uni;
        p += to_uni(&uni, p);
        o += utf16_from_uni(uni, o);
    }
    put_unit(o, 0);
    if (len != nullptr)
        *len = (int)(o - out);
    return out;
}

char* TeraUtf::utf16_to_utf8(const char* u, ZodAttach* at) {
    if (u == nullptr)
        return nullptr;
    // One unit may give three bytes (U+0800 and up, and the replacement).
    size_t units = (size_t)utf16_len(u) / 2;
    char* out = static_cast<char*>(at->alloc(3 * units + 1));
    char* o = out;
    for (const char* p = u; get_unit(p) != 0;) {
        int uni;
        p += utf16_to_uni(&uni, p);
        o += from_uni(uni, o);
    }
    *o = 0;
    return out;
}

// ---------------------------------------------------------------- TeraWideToken

int TeraWideToken::length(const WideToken* chain) {
    if (chain == nullptr)
        return 0;
    int n = 0;
    while (chain[n] != TERMINATION_TOKEN)
        ++n;
    return n;
}

WideToken* TeraWideToken::attach(const WideToken* chain, int max_length) {
    if (chain == nullptr)
        return nullptr;
    int n = length(chain);
    if (max_length >= 0 && max_length < n)
        n = max_length;
    WideToken* copy = static_cast<WideToken*>(zod_alloc(((size_t)n + 1) * sizeof(WideToken)));
    memcpy(copy, chain, (size_t)n * sizeof(WideToken));
    copy[n] = TERMINATION_TOKEN;
    return copy;
}

int TeraWideToken::copy(WideToken* dest, const WideToken* src) {
    int n = length(src);
    if (src != nullptr)
        memcpy(dest, src, ((size_t)n + 1) * sizeof(WideToken));
    else
        dest[0] = TERMINATION_TOKEN;
    return n;
}

int TeraWideToken::has_alternatives(const WideToken* chain) {
    for (; chain != nullptr && *chain != TERMINATION_TOKEN; ++chain)
        if (*chain == ALTERNATIVE_OPEN_TOKEN || *chain == ALTERNATIVE_CLOSE_TOKEN ||
            *chain == ALTERNATIVE_CHAIN_TOKEN)
            return 1;
    return 0;
}

int TeraWideToken::has_ocr_classes(const WideToken* chain) {
    for (; chain != nullptr && *chain != TERMINATION_TOKEN; ++chain)
        if (*chain == NEXT_OCR_CLASS_TOKEN)
            return 1;
    return 0;
}

// ---------------------------------------------------------------- words and parts

namespace {

// Characters between two byte positions of a UTF-8 text.
int utf_count(const char* from, const char* to) {
    int n = 0;
    while (from < to) {
        from = utf_step(from);
        ++n;
    }
    return n;
}

}  // namespace

char** tera_partition(const char* word, int* num_parts, Token* sep_map, int min_len, int is_utf,
                      ZodAttach* at) {
    *num_parts = 0;
    std::vector<const char*> start;
    std::vector<const char*> end;
    bool has_sep = false;
    if (word != nullptr)
        for (const char* p = word; *p != 0 && !has_sep; ++p)
            has_sep = sep_map[(Token)*p] != 0;
    if (has_sep) {
        const char* next = word;
        while (next != nullptr) {
            const char* token;
            int len = strsep(next, sep_map, &token, &next);
            if (len == 0)
                break;
            start.push_back(token);
            end.push_back(token + len);
        }
    }
    size_t parts = start.size();
    // Room for every run; runs of separators make fewer parts than separators.
    size_t room = parts * (parts + 1) / 2;
    char** runs = static_cast<char**>(at->alloc((room > 0 ? room : 1) * sizeof(char*)));
    int n = 0;
    for (size_t i = 0; i < parts; ++i) {
        for (size_t j = i; j < parts; ++j) {
            if (i == 0 && j == parts - 1)
                continue;  // the whole word is no part of itself
            int len = is_utf ? utf_count(start[i], end[j]) : (int)(end[j] - start[i]);
            if (len >= min_len)
                runs[n++] = at->attach(start[i], end[j] - start[i]);
        }
    }
    *num_parts = n;
    return runs;
}

int tera_decompose(const char* str, const char** words, int max_words, char sep, int front,
                   int back, int group, ZodAttach* at) {
    if (str == nullptr || max_words < 1)
        return 0;
    int n = 0;
    const char* p = str;
    while (*p != 0 && n < max_words) {
        if (*p == sep) {
            ++p;
            continue;
        }
        if (group && *p == '"') {
            const char* first = ++p;
            while (*p != 0 && *p != '"')
                ++p;
            if (p > first)
                words[n++] = strembed(first, (int)(p - first), sep, front, back, at);
            if (*p == '"')
                ++p;
            continue;
        }
        const char* first = p;
        while (*p != 0 && *p != sep && !(group && *p == '"'))
            ++p;
        words[n++] = strembed(first, (int)(p - first), sep, front, back, at);
    }
    return n;
}

int tera_real_len(const char* question, int* pos) {
    int n = 0;
    int i = 0;
    if (question != nullptr) {
        while (question[i] != 0) {
            if (pos != nullptr)
                pos[n] = i;
            if (question[i] == '[') {
                int j = i + 1;
                if (question[j] == ']')
                    return -1;
                while (question[j] != 0 && question[j] != ']')
                    ++j;
                if (question[j] == 0)
                    return -1;
                i = j + 1;
            } else {
                ++i;
            }
            ++n;
        }
    }
    if (pos != nullptr)
        pos[n] = i;
    return n;
}

int tera_accept(const char* s, int options) {
    if (s == nullptr)
        return 0;
    int len = 0;
    int reps = 0;
    for (; s[len] != 0; ++len)
        if (len > 0 && s[len] == s[len - 1])
            ++reps;
    if ((options & 1) && len > 32)
        return 0;
    if ((options & 4) && reps > len / 2)
        return 0;
    return 1;
}

int hex_from_num(int c) { return c <= 9 ? '0' + c : 'a' + c - 10; }

int num_from_hex(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------- byte tables

namespace {

// Room for every byte value and the terminator.
const int kSetRoom = 257;

// Every byte of `bytes` takes the entry of `target`.
int map_bytes(Token* map, int target, const unsigned char* bytes, int n) {
    Token entry = map[target];
    for (int i = 0; i < n; ++i) {
        unsigned char c = bytes[i];
        if (map[c] != 0)
            ZodReporter::use_default()->ev_wprintf("'%c' => '%c', maps a valid token\n", c, target);
        map[c] = entry;
    }
    return n;
}

}  // namespace

int tera_token_map(const char* set, Token* map) {
    memset(map, 0, 256);
    char chars[kSetRoom];
    int n = set ? strset(set, chars, kSetRoom) : -1;
    if (n < 0)
        return ZOD_ERROR("strset(set, chars)", n, -1);
    for (int i = 0; i < n; ++i) {
        Token c = (Token)chars[i];
        if (map[c] != 0)
            return -1;
        map[c] = c;
    }
    return n;
}

int tera_map_set(Token* map, const char* target, const char* set) {
    if (target == nullptr || *target == 0)
        return -1;
    int t = strtochar(&target) & 0xFF;
    char chars[kSetRoom];
    int n = set ? strset(set, chars, kSetRoom) : -1;
    if (n < 0)
        return ZOD_ERROR("strset(set, chars)", n, -1);
    return map_bytes(map, t, reinterpret_cast<const unsigned char*>(chars), n);
}

int tera_map_upper(Token* map) {
    for (int c = 0; c < 256; ++c) {
        int u = toupper(c);
        if (u != c && u >= 0 && u < 256)
            map[c] = map[u];
    }
    return 0;
}

int tera_map_lower(Token* map) {
    for (int c = 0; c < 256; ++c) {
        int l = tolower(c);
        if (l != c && l >= 0 && l < 256)
            map[c] = map[l];
    }
    return 0;
}

int tera_map_iso_accents(Token* map) {
    // Set descriptions stop at bytes above 127, so the letters are listed as
    // bytes rather than expanded from descriptions.
    struct Group {
        char target;
        unsigned char first;
        unsigned char last;
    };
    static const Group groups[] = {
        {'A', 0xC0, 0xC5}, {'C', 0xC7, 0xC7}, {'E', 0xC8, 0xCB}, {'I', 0xCC, 0xCF},
        {'D', 0xD0, 0xD0}, {'N', 0xD1, 0xD1}, {'O', 0xD2, 0xD6}, {'O', 0xD8, 0xD8},
        {'U', 0xD9, 0xDC}, {'Y', 0x9F, 0x9F}, {'Y', 0xDD, 0xDD}, {'P', 0xDE, 0xDE},
        {'S', 0x8A, 0x8A}, {'Z', 0x8E, 0x8E}, {'a', 0xE0, 0xE6}, {'c', 0xE7, 0xE7},
        {'e', 0xE8, 0xEB}, {'i', 0xEC, 0xEF}, {'d', 0xF0, 0xF0}, {'n', 0xF1, 0xF1},
        {'o', 0x9C, 0x9C}, {'o', 0xF8, 0xF8}, {'o', 0xF2, 0xF6}, {'u', 0xF9, 0xFC},
        {'y', 0xFD, 0xFD}, {'y', 0xFF, 0xFF}, {'p', 0xFE, 0xFE}, {'s', 0xDF, 0xDF},
        {'s', 0x9A, 0x9A}, {'z', 0x9E, 0x9E}, {'f', 0x83, 0x83}, {'c', 0xA9, 0xA9},
        {'R', 0xAE, 0xAE}, {' ', 0xA0, 0xA0},
    };
    for (const Group& g : groups) {
        unsigned char bytes[256];
        int n = 0;
        for (int b = g.first; b <= g.last; ++b)
            bytes[n++] = (unsigned char)b;
        map_bytes(map, (unsigned char)g.target, bytes, n);
    }
    return 0;
}
