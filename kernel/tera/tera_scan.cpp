#include "kernel/tera/tera_scan.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

// The tokens of an entry up to its first zero byte: a zero byte inside a
// sequence ends it, so nothing after it can surface as a token.
Large cut_at_zero(Large seq) {
    if ((seq & 0xFF) == 0)
        return 0;
    if ((seq & 0xFF00) == 0)
        return seq & 0xFF;
    if ((seq & 0xFF0000) == 0)
        return seq & 0xFFFF;
    return seq;
}

// Decodes the UTF-8 character at `p`; its length, or 0 for a malformed one
// (the exception text is printed).
int decode(const char* p, int* uni) {
    try {
        return TeraUtf::to_uni(uni, p);
    } catch (const ZodException& ex) {
        ex.print(static_cast<ZodReporter*>(nullptr));
        return 0;
    }
}

}  // namespace

TeraScan::TeraScan(const TeraMap* map, const char* str, bool no_glob)
    : teraMap(map),
      scanString(str ? str : ""),
      curInput(scanString),
      curSequence(0),
      noGlob(no_glob),
      inAlt(false) {
    if (map == nullptr)
        throw ZodException("no map specified!");
}

Token TeraScan::next_pending(int warn) {
    if (inAlt && warn)
        ZodReporter::use_default()->ev_wprintf(
            "Character from local alternative expands to multiple tokens\n");
    Token t = (Token)(curSequence & 0xFF);
    curSequence >>= 8;
    return t;
}

Token TeraScan::syntax_token(Large entry) {
    curSequence = cut_at_zero(entry >> 16);
    if (noGlob)
        return 0;
    Token code = (Token)(entry >> 8);
    if (code == TeraToken::ALT_START) {
        if (inAlt)
            return 0;
        inAlt = true;
    } else if (code == TeraToken::ALT_STOP) {
        if (!inAlt)
            return 0;
        inAlt = false;
    }
    return code;
}

Token TeraScan::get_next_token(int warn) {
    if (curSequence != 0)
        return next_pending(warn);
    const TeraMap::Sequence* table = teraMap->tokenMap;
    for (;;) {
        Token c = (Token)*curInput;
        // The terminator ends the text whatever its entry says (a corrupt
        // saved map may give byte 0 tokens).
        if (c == 0)
            return 0;
        Large e = table[c];
        if (e == 0) {
            ++curInput;
            continue;
        }
        if (e & 0xFF) {
            ++curInput;
            curSequence = cut_at_zero(e >> 8);
            return (Token)e;
        }
        int len = 1;
        if ((e & 0xFF00) == 0) {
            // The lead byte of a character of the Unicode table.
            int uni;
            len = decode(curInput, &uni);
            if (len == 0)
                return 0;
            e = teraMap->map_unicode(uni);
            if (e & 0xFF) {
                curInput += len;
                curSequence = cut_at_zero(e >> 8);
                return (Token)e;
            }
        }
        curInput += len;
        // A syntax character, from the byte table or from the Unicode table:
        // both follow the glob rules, so no reserved code leaks into text read
        // without glob syntax.
        if (e == 0)
            continue;
        Token t = syntax_token(e);
        if (t != 0)
            return t;
        if (curSequence != 0)
            return next_pending(warn);
    }
}

int TeraScan::unget(int token) {
    if (token == 0 || curSequence > 0xFFFFFF)
        return -1;
    curSequence = (Large)(token & 0xFF) | curSequence << 8;
    return 0;
}

int TeraScan::rewind() {
    curInput = scanString;
    curSequence = 0;
    inAlt = false;
    return 0;
}

int TeraScan::tok_len() {
    int n = 0;
    while (get_next_token(0) != 0)
        ++n;
    rewind();
    return n;
}

Token* TeraScan::convert(ZodAttach* at, Token* buf, int room) {
    // One pass over the text: the tokens fill the buffer (or a block of the
    // stack) and go on into a vector past it.
    Token local[256];
    if (room <= 0)
        buf = nullptr;
    Token* first = buf != nullptr ? buf : local;
    const size_t cap = buf != nullptr ? size_t(room) - 1 : std::size(local);
    size_t n = 0;
    std::vector<Token> rest;
    const TeraMap::Sequence* table = teraMap->tokenMap;
    for (;;) {
        Token t;
        // A byte of one token, the common case, is read here; the rest as
        // get_next_token reads it.
        const Large e = curSequence == 0 ? table[(Token)*curInput] : 0;
        if ((e & 0xFF) != 0 && (e >> 8) == 0 && *curInput != 0) {
            ++curInput;
            t = (Token)e;
        } else if ((t = get_next_token(1)) == 0) {
            break;
        }
        if (n < cap)
            first[n++] = t;
        else
            rest.push_back(t);
    }
    if (buf != nullptr && rest.empty()) {
        buf[n] = 0;
        return buf;
    }
    Token* out = static_cast<Token*>(at->alloc((n + rest.size() + 1) * sizeof(Token)));
    std::memcpy(out, first, n * sizeof(Token));
    if (!rest.empty())
        std::memcpy(out + n, rest.data(), rest.size() * sizeof(Token));
    out[n + rest.size()] = 0;
    return out;
}

int TeraScan::convert_off(Token* tok_string, int* offsets) {
    int n = 0;
    for (;;) {
        Token t = get_next_token(1);
        if (t == 0)
            break;
        tok_string[n] = t;
        offsets[n] = get_current_off();
        ++n;
    }
    tok_string[n] = 0;
    return n;
}

int TeraScan::alt_len() {
    int tokens = 0;
    return alt_len(&tokens);
}

int TeraScan::alt_len(int* toklen) {
    if (noGlob) {
        int n = tok_len();
        if (toklen != nullptr)
            *toklen = n;
        return n;
    }
    int positions = 0;
    int tokens = 0;
    for (;;) {
        Token t = get_next_token(0);
        if (t == 0)
            break;
        ++positions;
        ++tokens;
        if (t != TeraToken::ALT_START)
            continue;
        // The scanner drops nested starts and stray stops, so a set can only
        // be empty or unclosed.
        int members = 0;
        for (;;) {
            Token m = get_next_token(0);
            if (m == 0)
                return -1;
            ++tokens;
            if (m == TeraToken::ALT_STOP)
                break;
            ++members;
        }
        if (members == 0)
            return -1;
    }
    if (toklen != nullptr)
        *toklen += tokens;
    rewind();
    return positions;
}

int TeraScan::check_skipped(char target, const char* pos) const {
    for (const char* p = pos; p < curInput; ++p)
        if (*p == target)
            return 1;
    return 0;
}

const char* TeraScan::skip_no_token() {
    if (curSequence != 0)
        return curInput;
    const TeraMap::Sequence* table = teraMap->tokenMap;
    for (;;) {
        Token c = (Token)*curInput;
        if (c == 0)
            break;
        Large e = table[c];
        int len = 1;
        if (e != 0 && (e & 0xFFFF) == 0) {
            int uni;
            len = decode(curInput, &uni);
            if (len == 0)
                break;
            e = teraMap->map_unicode(uni);
        }
        if (e & 0xFF)
            break;
        // A syntax character yields a token unless glob syntax is off and it
        // has no ordinary tokens behind its code.
        if (e != 0 && (!noGlob || cut_at_zero(e >> 16) != 0))
            break;
        curInput += len;
    }
    return curInput;
}
