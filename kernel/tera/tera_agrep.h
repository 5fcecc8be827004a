// Approximate grep: every stretch of a line that matches a pattern with few
// errors, printed on standard output with its place and an alignment.
//
// `TGrep` runs a bit-parallel edit-distance search over the bytes as they
// are read: the score of a byte is the number of pattern positions matched
// by the best stretch of the line ending there (pattern length less the edit
// distance, the stretch starting anywhere in the line). A local best that
// reaches the threshold is reported when the score falls after it, or when
// its line or the input ends.
//
// The pattern is held in a `TeraTokenWord`, one position per byte. Pattern
// bytes are numbered into tokens 1..63 (text bytes outside the pattern share
// one other token), so that every byte value, 0 and the codes a token string
// reserves for query syntax (250..255) included, is compared literally.
// Patterns of more than 63 bytes are refused.
//
// Ownership: a `TGrep` owns its buffer and pattern word; it closes a stream
// it opened by name, never one handed in. Threads: one caller per object;
// output goes to the process's standard output.
#ifndef TERA_AGREP_H
#define TERA_AGREP_H

#include <cstdio>

#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_types.h"

class TGrep {
public:
    // Output options of `report`.
    enum Output {
        FILENAME = 1,  // "%s:" the file name ("-" for standard input)
        LINE = 2,      // "%d:" the line number, from 1
        OFFSET = 4,    // "%d:" the buffer position after the byte that ended the match
        MATCHES = 8,   // "%d:" the score
        EDIT = 16      // the line aligned to the pattern over a line of edit marks
    };
    static constexpr int BUF_SIZE = 1024;
    // The longest pattern the search reads (one 64-bit word, end bit included).
    static constexpr int MAX_PATTERN = TeraTokenWord::MAX_SHORT;

    int lastChar = 0;     // fill level of lastBuf, bytes read ahead included
    int streamPos = 0;    // position in lastBuf of the next byte for the search
    int lineNum = 1;      // current line, from 1
    Mask hpTemp = ~(Mask)0;  // vertical plus vector kept between calls
    Mask hmTemp = 0;         // vertical minus vector kept between calls
    int hitSum = 0;       // running score kept between calls
    int minValue = 0;     // smallest score reported
    FILE* inputStream = nullptr;
    TeraTokenWord teraWord;
    char lastBuf[BUF_SIZE];

    // Reads `stream` (not owned; null: no input) for `pattern`. Check
    // `ready()` before searching.
    TGrep(const char* pattern, FILE* stream, int minimum);
    ~TGrep() = default;
    TGrep(const TGrep&) = delete;
    TGrep& operator=(const TGrep&) = delete;

    // Whether the pattern was taken (not null, at most MAX_PATTERN bytes).
    bool ready() const { return patternOk; }

    // Reads on to the next reportable match and answers its score; 0 at the
    // end of the input; -1 without an input stream or a refused pattern.
    // A positive `minimum` replaces minValue; non-zero `trans` admits
    // transpositions of neighbouring bytes.
    int get(int minimum, int trans);
    // Prints the current line as `options` say; 0, or -1 after a failed
    // allocation (reported, nothing printed).
    int report(const char* filename, int options, int trans);

private:
    Token byteToken[256];     // pattern bytes numbered 1.., others kOther
    bool patternOk = false;
    bool lineDone = false;    // the last report ended its line: start the next
    bool eofSeen = false;     // the stream said end of input
    bool searchDone = false;  // the search consumed every byte

    int next_byte(int* byte);
    int complete_line();
    int hit(int score, Mask p, Mask m, bool line_end);
    void start_line();
};

// Searches `file` (standard input when null) for `pattern`, reporting every
// match whose score reaches `minimum` and then the threshold raised to each
// reported score; the number of matches reported. 0 when the file cannot be
// opened; -1 (reported) for a null pattern or one longer than
// TGrep::MAX_PATTERN bytes.
int tgrep(const char* pattern, const char* file, int minimum, int trans);

#endif
