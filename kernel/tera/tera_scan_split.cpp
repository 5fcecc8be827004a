#include "kernel/tera/tera_scan_split.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

// The word state of the walk over the literal characters: 0 between words,
// 1 in a word of letters, 2 in a word of digits.
class CharWalk {
public:
    CharWalk(const TeraSplitter& sp, const char* lit, const Token* add_mark)
        : charMark(sp.charMark),
          options(sp.optionFlags),
          unicode(sp.convertMap->is_unicode()),
          litStr(lit),
          addMark(add_mark) {}

    int state = 0;
    // Offset of the last completion marker walked, -1 when none.
    int lastComplete = -1;

    // Walks [from, to) one character at a time; marks go to `mark`.
    void walk(const char* from, const char* to, bool unmapped, Token* mark) {
        while (from < to) {
            unsigned char b = (unsigned char)*from;
            long len = unicode ? TeraUtf::char_size((char)b) : 1;
            if (len > to - from)
                len = to - from;
            step(b, (int)(from - litStr), unmapped, mark);
            from += len;
        }
    }

private:
    const Token* charMark;
    int options;
    bool unicode;
    const char* litStr;
    const Token* addMark;

    void step(unsigned char b, int off, bool unmapped, Token* mark) {
        int n = 1;
        if (unmapped)
            n = (options & TeraEval::SPLIT_AT_UNMAPPED) ? 0 : state;
        if (charMark[b] & TeraSplitter::SEPARATOR)
            n = 0;
        if ((options & TeraSplitter::SPLIT_NUMERIC_TRANS) && b >= '0' && b <= '9')
            n = 2;
        if (state == 0 && n != 0) {
            *mark |= TeraSplitter::WORD_START;
        } else if (state != 0 && n == 0) {
            *mark |= TeraSplitter::WORD_END;
        } else if (state != 0 && n != 0 && addMark != nullptr) {
            Token e = addMark[off];
            if (e & 3) {
                *mark |= e & 3;
                if (!(e & 1))
                    *mark |= TeraSplitter::NODE_START;
                if (!(e & 2))
                    *mark |= TeraSplitter::NODE_END;
            }
            if (n != state)
                *mark |= TeraSplitter::WORD_END | TeraSplitter::WORD_START;
        }
        state = n;
        if (charMark[b] & TeraSplitter::COMPLETE_MARKER) {
            *mark |= TeraSplitter::COMPLETE;
            lastComplete = off;
        }
    }
};

// Prints one line in chunks the reporter's buffer can hold; only the first
// chunk carries a time stamp.
void put_line(ZodReporter* rep, const std::string& line) {
    const size_t chunk = 8000;
    for (size_t at = 0; at < line.size(); at += chunk) {
        std::string part = line.substr(at, chunk);
        if (at == 0)
            ZodReporter::printf(rep, "%s", part.c_str());
        else
            ZodReporter::printf_no_time(rep, "%s", part.c_str());
    }
}

void append(std::string& s, const char* format, int value) {
    char buf[128];
    snprintf(buf, sizeof buf, format, value);
    s += buf;
}

}  // namespace

// ------------------------------------------------------------------ splitter

TeraSplitter::TeraSplitter(const char* add_sep, const char* complete_markers, const TeraMap* map,
                           int options)
    : convertMap(map), optionFlags(options) {
    memset(charMark, 0, sizeof charMark);
    for (int c = 9; c <= 13; ++c)
        charMark[c] = SEPARATOR;
    if (options & START_AT_BLANK)
        charMark[(unsigned char)' '] = SEPARATOR;
    int limit = (map != nullptr && map->is_unicode()) ? 128 : 256;
    for (const char* p = add_sep; p != nullptr && *p; ++p)
        if ((unsigned char)*p < limit)
            charMark[(unsigned char)*p] |= SEPARATOR;
    for (const char* p = complete_markers; p != nullptr && *p; ++p)
        if ((unsigned char)*p < limit)
            charMark[(unsigned char)*p] |= SEPARATOR | COMPLETE_MARKER;
    if (options & COMPLETE_EOS)
        charMark[0] |= COMPLETE_MARKER;
}

int TeraSplitter::get_next_sep_pos(const char* s) const {
    if (s == nullptr)
        return 0;
    const char* p = s;
    while (*p && !(charMark[(unsigned char)*p] & SEPARATOR))
        ++p;
    return (int)(p - s);
}

int TeraSplitter::convert(Result* result, const Token* add_mark) const {
    if (result == nullptr)
        return zod_error(__FILE__, __LINE__, "result != nullptr", -1, 0, -1);
    result->clear_split();
    result->logLen = -1;
    if (result->litStr == nullptr)
        return zod_error(__FILE__, __LINE__, "result->litStr != nullptr", -1, 0, -1);
    if (convertMap == nullptr)
        return zod_error(__FILE__, __LINE__, "convertMap != nullptr", -1, 0, -1);
    size_t len = strlen(result->litStr);
    // Node offsets are 16-bit: a longer query would wrap them.
    if (len > (size_t)MAX_QUERY_LEN)
        return zod_error(__FILE__, __LINE__, "result->litLen <= MAX_QUERY_LEN", -1, 0, -1);
    result->litLen = (int)len;
    const char* lit = result->litStr;

    // 1. Size the arrays.
    bool no_glob = (optionFlags & TeraEval::NO_GLOB) != 0;
    TeraScan scanner(convertMap, lit, no_glob);
    if (result->init(&scanner) < 0) {
        result->clear_split();
        result->logLen = -1;
        return zod_error(__FILE__, __LINE__, "result->init(&scanner)", -1, 0, -1);
    }
    const int max_pos = result->logLen;
    const int max_tok = result->tokLen;
    std::vector<short> lit_start((size_t)max_pos + 1);
    std::vector<short> lit_end((size_t)max_pos + 1);
    Token* marks = result->tokMark;
    Token* out = result->tokStr;
    CharWalk walk(*this, lit, add_mark);
    int pos = 0;
    int stored = 0;
    result->tokPos[0] = out;

    // 2. Characters without tokens at the start.
    const char* curr = lit;
    const char* next = scanner.skip_no_token();
    lit_start[0] = (short)(next - lit);
    walk.walk(curr, next, true, &marks[0]);
    curr = next;

    // 3. The tokens; `char_start` is where the character giving the current
    // token begins (a character may give several tokens).
    const char* char_start = curr;
    bool broken = false;
    for (;;) {
        if (scanner.curSequence == 0)
            char_start = scanner.get_current_pos();
        Token t = scanner.get_next_token(1);
        if (t == 0)
            break;
        if (t == TeraToken::WILDSEQUENCE) {
            marks[pos] |= COMPLETE;
            continue;
        }
        // The scanner gives the same tokens as when it sized the arrays; a
        // difference would write past them.
        if (pos >= max_pos || stored >= max_tok) {
            broken = true;
            break;
        }
        out[stored++] = t;
        if (t == TeraToken::ALT_START && !no_glob) {
            Token m;
            do {
                m = scanner.get_next_token(1);
                if (m == 0 || stored >= max_tok) {
                    broken = true;
                    break;
                }
                out[stored++] = m;
            } while (m != TeraToken::ALT_STOP);
            if (broken)
                break;
        }
        walk.walk(curr, scanner.get_current_pos(), false, &marks[pos]);
        curr = scanner.get_current_pos();
        bool pending = scanner.curSequence != 0;
        lit_end[pos] = (short)((pending ? char_start : curr) - lit);
        ++pos;
        result->tokPos[pos] = out + stored;
        if (optionFlags & INWORD_SUFFIX)
            marks[pos] |= WORD_START | NODE_END;
        if (pending) {
            lit_start[pos] = (short)(char_start - lit);
            continue;
        }
        next = scanner.skip_no_token();
        walk.lastComplete = -1;
        walk.walk(curr, next, true, &marks[pos]);
        curr = next;
        if (walk.lastComplete >= 0)
            lit_end[pos - 1] = (short)(walk.lastComplete + 1);
        lit_start[pos] = (short)(next - lit);
    }
    if (broken) {
        result->clear_split();
        result->logLen = -1;
        return zod_error(__FILE__, __LINE__, "scanner.get_next_token(1)", -1, 0, -1);
    }

    // Token positions share the 16-bit node fields with the offsets.
    if (pos > MAX_QUERY_LEN) {
        result->clear_split();
        result->logLen = -1;
        return zod_error(__FILE__, __LINE__, "result->logLen <= MAX_QUERY_LEN", -1, 0, -1);
    }

    // 4. The end of the query.
    out[stored] = 0;
    if (walk.state != 0) {
        marks[pos] |= WORD_END;
        marks[pos] &= (Token)~WORD_START;
    }
    marks[pos] |= NODE_END;
    if (charMark[0] & COMPLETE_MARKER)
        marks[pos] |= COMPLETE;
    result->logLen = pos;
    result->tokLen = stored;
    result->generate_nodes(lit_start.data(), lit_end.data());
    return pos;
}

// -------------------------------------------------------------------- result

TeraSplitter::Result::Result() {
    litLen = 0;
    litStr = nullptr;
    clear_split();
}

TeraSplitter::Result::Result(const char* query) : Result() {
    if (query != nullptr) {
        litStr = attach(query);
        litLen = (int)std::min(strlen(query), (size_t)0x7FFFFFFF);
    }
}

TeraSplitter::Result::Result(const char* query, int options, const TeraMap* map,
                             const char* add_seps, const char* comp_marks)
    : Result(query) {
    TeraSplitter splitter(add_seps, comp_marks, map, (options & 31) | START_AT_BLANK);
    splitter.convert(this, nullptr);
}

TeraSplitter::Result::~Result() = default;

void TeraSplitter::Result::clear_split() {
    genMark = 0;
    tokLen = 0;
    tokStr = nullptr;
    logLen = 0;
    tokPos = nullptr;
    tokMark = nullptr;
    nodeNum = nullptr;
    numNodes = 0;
    nodePos = nullptr;
}

int TeraSplitter::Result::release_between(ZodMark* last, ZodMark* first) {
    int rc = ZodAttach::release_between(last, first);
    if (last == nullptr && first == nullptr) {
        litLen = 0;
        litStr = nullptr;
        clear_split();
    }
    return rc;
}

void TeraSplitter::Result::list_taken() {
    litLen = 0;
    litStr = nullptr;
    clear_split();
}

int TeraSplitter::Result::init(TeraScan* scanner) {
    tokLen = 0;
    logLen = scanner->alt_len(&tokLen);
    if (logLen < 0)
        return -1;
    tokStr = static_cast<Token*>(calloc((size_t)tokLen + 1));
    tokPos = static_cast<Token**>(calloc(((size_t)logLen + 1) * sizeof(Token*)));
    tokMark = static_cast<Token*>(calloc((size_t)logLen + 1));
    nodeNum = static_cast<int*>(calloc(((size_t)logLen + 1) * sizeof(int)));
    return logLen;
}

int TeraSplitter::Result::generate_nodes(short* tok_start, short* tok_end) {
    int n = 0;
    for (int j = 0; j <= logLen; ++j)
        if (tokMark[j] & (WORD_START | NODE_END))
            ++n;
    numNodes = n;
    nodePos = static_cast<NodePos*>(calloc((size_t)(n > 0 ? n : 1) * sizeof(NodePos)));
    genMark = 0;
    if (n == 1) {
        // A query without tokens: one node with zero data.
        nodeNum[0] = 0;
        tokMark[0] = 0;
        return 1;
    }
    // The literal end of the position before j; the start of the text before
    // the first position.
    auto lit_in = [&](int j) { return j > 0 ? tok_end[j - 1] : (short)0; };
    bool between = true;
    int i = 0;
    for (int j = 0; j <= logLen; ++j) {
        Token m = tokMark[j];
        genMark |= m;
        bool in = (m & (WORD_END | NODE_START)) != 0;
        bool out = (m & (WORD_START | NODE_END)) != 0;
        if (in && i < n) {
            nodePos[i].tokIn = (int16_t)j;
            nodePos[i].litIn = lit_in(j);
            nodeNum[j] = i;
            if (!out) {
                between = true;
                continue;
            }
        }
        if (out && i < n) {
            if (!between) {
                // A word starts where none ended: the node closes the word
                // before it at its own position.
                nodePos[i].tokIn = (int16_t)j;
                if (!in)
                    nodePos[i].litIn = lit_in(j);
            }
            nodePos[i].tokOut = (int16_t)j;
            nodePos[i].litOut = tok_start[j];
            nodeNum[j] = i;
            ++i;
            between = false;
        } else if (!in) {
            nodeNum[j] = between ? i : -1;
        }
    }
    return i;
}

int TeraSplitter::Result::init_rev(const Result* forward) {
    if (forward == nullptr || forward->logLen < 0)
        return -1;
    litLen = 0;
    litStr = nullptr;
    clear_split();
    if (forward->logLen == 0)
        return 0;
    if (forward->litStr == nullptr || forward->tokStr == nullptr || forward->nodePos == nullptr ||
        forward->numNodes <= 0)
        return -1;
    time_analysis_open("INIT_REVERSE", 0, 0, 0);
    const int n = forward->logLen;
    const int nodes = forward->numNodes;
    litLen = forward->litLen;
    litStr = attach(forward->litStr, forward->litLen);
    tokLen = forward->tokLen;
    tokStr = static_cast<Token*>(alloc((size_t)tokLen + 1));
    memcpy(tokStr, forward->tokStr, (size_t)tokLen + 1);
    logLen = n;
    numNodes = nodes;
    tokPos = static_cast<Token**>(calloc(((size_t)n + 1) * sizeof(Token*)));
    tokMark = static_cast<Token*>(calloc((size_t)n + 1));
    nodeNum = static_cast<int*>(calloc(((size_t)n + 1) * sizeof(int)));
    nodePos = static_cast<NodePos*>(calloc((size_t)nodes * sizeof(NodePos)));
    for (int i = 0; i < n; ++i)
        tokPos[i] = tokStr + (forward->tokPos[n - 1 - i] - forward->tokStr);
    tokPos[n] = tokStr + tokLen;
    genMark = 0;
    for (int i = 0; i <= n; ++i) {
        Token f = forward->tokMark[n - i];
        Token m = (Token)(((f & WORD_END) ? WORD_START : 0) | ((f & WORD_START) ? WORD_END : 0));
        tokMark[i] = m;
        genMark |= m;
        int fn = forward->nodeNum[n - i];
        nodeNum[i] = fn < 0 ? -1 : nodes - 1 - fn;
    }
    for (int i = 0; i < nodes; ++i) {
        const NodePos& f = forward->nodePos[nodes - 1 - i];
        nodePos[i].tokOut = (int16_t)(n - f.tokIn);
        nodePos[i].tokIn = (int16_t)(n - f.tokOut);
        nodePos[i].litOut = f.litIn;
        nodePos[i].litIn = f.litOut;
    }
    time_analysis_close(0, 0);
    return 0;
}

int TeraSplitter::Result::get_node_num(int pos) const {
    if (pos < 0 || nodeNum == nullptr)
        return -1;
    for (int j = pos; j <= logLen; ++j)
        if (nodeNum[j] >= 0)
            return nodeNum[j];
    return -1;
}

char* TeraSplitter::Result::get_lit_string(int from, int to, ZodAttach* at) const {
    if (from < 0 || to < 0 || from >= numNodes || to >= numNodes || litStr == nullptr)
        return nullptr;
    int a = nodePos[from].litOut;
    int b = nodePos[to].litIn;
    if (b < a)
        std::swap(a, b);
    if (a < 0)
        a = 0;
    if (b > litLen)
        b = litLen;
    if (a > b)
        a = b;
    return at->attach(litStr + a, b - a);
}

int TeraSplitter::Result::get_words(const char*** words, ZodAttach* at) const {
    if (numNodes <= 0 || logLen < 0)
        return -1;
    int n = numNodes - 1;
    const char** arr = static_cast<const char**>(at->alloc((size_t)(n > 0 ? n : 1) * sizeof(char*)));
    for (int k = 0; k < n; ++k)
        arr[k] = get_lit_string(k, k + 1, at);
    *words = arr;
    return n;
}

int TeraSplitter::Result::remove_node_data(int node) {
    if (node < 1 || node > numNodes - 2)
        return -1;
    const NodePos& gone = nodePos[node];
    tokMark[gone.tokIn] = 0;
    tokMark[gone.tokOut] = 0;
    for (int k = node; k < numNodes - 1; ++k)
        nodePos[k] = nodePos[k + 1];
    --numNodes;
    // A node's positions may begin before its tokIn (a second word end moves
    // the in-side on), so they are found by number, not by range.
    for (int j = 0; j <= logLen; ++j) {
        if (nodeNum[j] == node)
            nodeNum[j] = -1;
        else if (nodeNum[j] > node)
            --nodeNum[j];
    }
    return 0;
}

int TeraSplitter::Result::remove_inner_nodes() {
    if (numNodes < 3)
        return 0;
    const int last = numNodes - 1;
    for (int k = 1; k < last; ++k) {
        tokMark[nodePos[k].tokIn] = 0;
        tokMark[nodePos[k].tokOut] = 0;
    }
    nodePos[1] = nodePos[last];
    // Every position of an inner node leaves it, not only its out-side: a
    // stale number would name a node that no longer exists.
    for (int j = 0; j <= logLen; ++j) {
        if (nodeNum[j] == last)
            nodeNum[j] = 1;
        else if (nodeNum[j] > 0)
            nodeNum[j] = -1;
    }
    numNodes = 2;
    return 0;
}

void TeraSplitter::Result::print(ZodReporter* rep) const {
    if (litStr == nullptr) {
        ZodReporter::printf(rep, "Not initialized");
        return;
    }
    const int n = logLen >= 0 && tokPos != nullptr ? logLen + 1 : 0;
    std::string line = "literalString '";
    line += litStr;
    line += "' length ";
    append(line, "%d\n", litLen);
    put_line(rep, line);

    line.clear();
    append(line, "token string with length %d\n", tokLen);
    for (int i = 0; tokStr != nullptr && i < tokLen; ++i)
        append(line, " %2x", tokStr[i]);
    line += "\n";
    put_line(rep, line);

    line.clear();
    append(line, "token Position for %d logical positions", logLen + 1);
    for (int i = 0; i < n; ++i)
        append(line, " %2d", (int)(tokPos[i] - tokPos[0]));
    line += "\n";
    put_line(rep, line);

    line = "markers for each logical position";
    for (int i = 0; i < n; ++i) {
        Token m = tokMark[i];
        line += (m & COMPLETE) ? '*' : '.';
        line += (m & WORD_END) ? '<' : '.';
        line += (m & WORD_START) ? '>' : '.';
    }
    line += "\n";
    put_line(rep, line);

    line.clear();
    append(line, "%d node indeces for each logical position\n", logLen + 1);
    for (int i = 0; i < n; ++i)
        append(line, " %2d", nodeNum[i]);
    line += "\n";
    put_line(rep, line);

    line.clear();
    append(line, "%d node position for each node start (literal position range)\n", numNodes);
    put_line(rep, line);
    for (int i = 0; nodePos != nullptr && i < numNodes; ++i)
        ZodReporter::printf(rep, "%2d: %2d (%2d-%2d) \n", i, nodePos[i].tokOut, nodePos[i].litIn,
                            nodePos[i].litOut);
}
