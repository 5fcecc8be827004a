#include "kernel/tera/tera_agrep.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"

namespace {

// The token of every text byte outside the pattern; pattern bytes take
// 1..MAX_PATTERN, so the two never meet.
constexpr Token kOther = 249;
// Read-ahead and shift bounds of the line buffer.
constexpr int kHalf = 256;
constexpr int kFill = 512;

}  // namespace

TGrep::TGrep(const char* pattern, FILE* stream, int minimum) : minValue(minimum), inputStream(stream) {
    memset(lastBuf, 0, sizeof lastBuf);
    std::fill(byteToken, byteToken + 256, kOther);
    if (!pattern || strlen(pattern) > (size_t)MAX_PATTERN)
        return;
    Token tokens[MAX_PATTERN + 1];
    int next = 1;
    int n = 0;
    for (const char* p = pattern; *p; ++p) {
        Token& t = byteToken[(unsigned char)*p];
        if (t == kOther)
            t = (Token)next++;
        tokens[n++] = t;
    }
    tokens[n] = 0;
    patternOk = teraWord.build(tokens) == n;
}

void TGrep::start_line() {
    ++lineNum;
    lastChar = 0;
    streamPos = 0;
    hpTemp = ~(Mask)0;
    hmTemp = 0;
    hitSum = 0;
}

// 1 with the next byte in *byte, 0 at the real end of the input.
int TGrep::next_byte(int* byte) {
    if (streamPos < lastChar) {
        *byte = (unsigned char)lastBuf[streamPos++];
        return 1;
    }
    if (streamPos > kFill) {
        // Keep the later part of a long line, every byte up to the cursor.
        memmove(lastBuf, lastBuf + kHalf, (size_t)(streamPos - kHalf));
        streamPos -= kHalf;
        lastChar = 0;
    }
    if (eofSeen)
        return 0;
    int c = getc(inputStream);
    if (c == EOF) {
        eofSeen = true;
        return 0;
    }
    lastBuf[streamPos++] = (char)c;
    *byte = c;
    return 1;
}

int TGrep::complete_line() {
    lastChar = std::max(lastChar, streamPos);
    if (!(lastChar > 0 && lastBuf[lastChar - 1] == '\n')) {
        while (lastChar < kFill && !eofSeen) {
            int c = getc(inputStream);
            if (c == EOF) {
                eofSeen = true;
                break;
            }
            lastBuf[lastChar++] = (char)c;
            if (c == '\n')
                break;
        }
    }
    lastBuf[lastChar] = 0;
    return lastChar;
}

int TGrep::hit(int score, Mask p, Mask m, bool line_end) {
    complete_line();
    hitSum = score - 1;
    hpTemp = p;
    hmTemp = m;
    lineDone = line_end;
    return score;
}

int TGrep::get(int minimum, int trans) {
    if (!patternOk || !inputStream)
        return -1;
    if (minimum > 0)
        minValue = minimum;
    if (lineDone) {
        start_line();
        lineDone = false;
    }
    if (searchDone)
        return 0;
    Mask P = hpTemp;
    Mask M = hmTemp;
    int s = hitSum;
    Mask K = 0;
    bool rose = false;
    const Mask E = (Mask)1 << teraWord.wordLength;
    int c = 0;
    while (next_byte(&c)) {
        Mask X = teraWord.tokenPattern[byteToken[c]];
        bool fell = false;
        if (X != 0) {
            if (trans) {
                Mask own = X;
                X |= (X << 1) & K;
                K = own;
            }
            Mask D = (P & ~((P + (P & X)) & ~X)) << 1;
            Mask U = (~(P | X | D) | M) << 1;
            Mask nP = D | ~(M | X | U);
            M = (M | X) & U;
            P = nP;
            if (D & E) {
                ++s;
                rose = true;
            } else {
                fell = (U & E) != 0;
            }
        } else {
            Mask U = (~P | M) << 1;
            P = ~(M | U);
            M = M & U;
            fell = (U & E) != 0;
        }
        bool newline = c == '\n';
        if (fell) {
            if (rose && s >= minValue)
                return hit(s, P, M, newline);
            --s;
        }
        if (newline) {
            // A best that holds to the line end is a match of this line; the
            // next line must not inherit it.
            if (rose && s >= minValue)
                return hit(s, P, M, true);
            ++lineNum;
            lastChar = 0;
            streamPos = 0;
            P = ~(Mask)0;
            M = 0;
            s = 0;
            K = 0;
            rose = false;
        }
    }
    searchDone = true;
    if (rose && s >= minValue)
        return hit(s, P, M, false);
    return 0;
}

int TGrep::report(const char* filename, int options, int trans) {
    int n = lastChar;
    lastBuf[n] = 0;
    char prefix[4 * 16 + 4096];
    int plen = 0;
    auto add = [&](const char* fmt, auto value) {
        int w = snprintf(prefix + plen, sizeof prefix - (size_t)plen, fmt, value);
        if (w > 0)
            plen = std::min(plen + w, (int)sizeof prefix - 1);
    };
    prefix[0] = 0;
    if (options & FILENAME)
        add("%s:", filename ? filename : "-");
    if (options & LINE)
        add("%d:", lineNum);
    if (options & OFFSET)
        add("%d:", streamPos);
    if (options & MATCHES)
        add("%d:", hitSum + 1);

    auto put_line = [&](const char* text, size_t len) {
        fwrite(prefix, 1, (size_t)plen, stdout);
        fwrite(text, 1, len, stdout);
        // A line cut by the buffer or the input's end still ends its output line.
        if (len == 0 || text[len - 1] != '\n')
            fputc('\n', stdout);
    };
    if (!(options & EDIT)) {
        put_line(lastBuf, (size_t)n);
        return 0;
    }

    ZodAttach at;
    TeraWordResult res;
    const char* edit = "";
    int from = 0;
    int to = n;
    char* copy1 = nullptr;
    char* copy2 = nullptr;
    size_t full_len = 0;
    try {
        Token* line = static_cast<Token*>(at.alloc((size_t)n + 1));
        for (int i = 0; i < n; ++i)
            line[i] = byteToken[(unsigned char)lastBuf[i]];
        line[n] = 0;
        int opts = TeraTokenWord::EDIT_SEQ | (trans ? TeraEval::TRANSPOSE : 0);
        if (teraWord.localize(line, opts, &res) >= 0 && res.editSeq) {
            edit = res.editSeq;
            from = std::clamp(res.deletePrefix, 0, n);
            to = std::clamp(res.deleteSuffix, from, n);
        }
        full_len = strlen(edit) + (size_t)(n - (to - from));
        try {
            copy1 = static_cast<char*>(at.alloc(full_len + 1));
        } catch (const std::bad_alloc&) {
            return zod_error("tera_char_word", __LINE__, "at.malloc(copy1, full_len + 1)", -1, 0, -1);
        }
        try {
            copy2 = static_cast<char*>(at.alloc(full_len + 1));
        } catch (const std::bad_alloc&) {
            return zod_error("tera_char_word", __LINE__, "at.malloc(copy2, full_len + 1)", -1, 0, -1);
        }
    } catch (const std::bad_alloc&) {
        return zod_error("tera_char_word", __LINE__, "at.malloc(line, n + 1)", -1, 0, -1);
    }

    size_t a = 0;
    size_t b = 0;
    for (int i = 0; i < from; ++i) {
        copy1[a++] = lastBuf[i];
        copy2[b++] = lastBuf[i] == '\t' ? '\t' : ' ';
    }
    int in = from;
    for (const char* e = edit; *e; ++e) {
        // Every mark but "+" stands on one byte of the matched stretch.
        bool takes = *e != TeraSign::INSERT && in < to;
        copy1[a++] = takes ? lastBuf[in++] : ' ';
        copy2[b++] = *e;
    }
    for (int i = to; i < n; ++i) {
        copy1[a++] = lastBuf[i];
        copy2[b++] = ' ';
    }
    copy1[a] = 0;
    copy2[b] = 0;
    put_line(copy1, a);
    fwrite(prefix, 1, (size_t)plen, stdout);
    fwrite(copy2, 1, b, stdout);
    fputc('\n', stdout);
    return 0;
}

int tgrep(const char* pattern, const char* file, int minimum, int trans) {
    if (!pattern)
        return ZOD_ERROR("pattern", -1, -1);
    size_t len = strlen(pattern);
    if (len > (size_t)TGrep::MAX_PATTERN)
        return ZOD_ERROR("strlen(pattern) <= TGrep::MAX_PATTERN", (int)len, -1);
    FILE* stream = file ? ZodFile::open(file, "rb") : stdin;
    int found = 0;
    {
        TGrep grep(pattern, stream, minimum);
        int min = minimum;
        int score;
        while ((score = grep.get(min, trans)) > 0) {
            if (grep.report(file, TGrep::FILENAME | TGrep::LINE | TGrep::OFFSET | TGrep::MATCHES |
                                      TGrep::EDIT,
                            0) == 0)
                ++found;
            min = score;
        }
    }
    if (file && stream)
        fclose(stream);
    fflush(stdout);
    return found;
}
