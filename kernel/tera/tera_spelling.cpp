#include "kernel/tera/tera_spelling.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"

namespace {

constexpr int LINE_BUFFER = 100000;

const TeraMap* or_ident(const TeraMap* map) { return map ? map : TeraMap::get_ident_map(); }

// The character of every position of `s`: the byte where the position
// starts (the first alternative of a set); word separators and wildcard
// sequences take no position, as in the word's own count.
std::vector<char> position_chars(const TeraMap* map, const char* s) {
    std::vector<char> out;
    TeraScan scan(map, s, false);
    const char* start = s;
    for (;;) {
        if (scan.curSequence == 0)
            start = scan.skip_no_token();
        Token t = scan.get_next_token(0);
        if (t == 0)
            break;
        if (t == TeraToken::WORD_SEP || t == TeraToken::WILDSEQUENCE)
            continue;
        char c = *start;
        if (t == TeraToken::ALT_START) {
            if (c == '[' && start[1] != 0)
                c = start[1];
            while (t != 0 && t != TeraToken::ALT_STOP)
                t = scan.get_next_token(0);
        }
        out.push_back(c);
        if (t == 0)
            break;
    }
    return out;
}

char at_pos(const std::vector<char>& v, long i) {
    return i >= 0 && i < (long)v.size() && v[(size_t)i] != 0 ? v[(size_t)i] : '_';
}

// The patterns of the alignment of `cand` against `query`; 0, or -1 at an
// unsupported step (the patterns before it are delivered) or when the
// comparison fails. *raw receives the comparison's value.
int align(const TeraMap* map, const char* query, const char* cand, TeraEval::Eval* eval, int* raw,
          int* cand_len, std::vector<std::string>* pats) {
    if (query == nullptr || cand == nullptr)
        return -1;
    map = or_ident(map);
    TeraWord word(cand, map, false);
    ZodAttach at;
    const char* edit = nullptr;
    int r = word.sequence(query, eval, 0, &edit, &at);
    if (r < 0 || edit == nullptr)
        return -1;
    *raw = r;
    *cand_len = word.length();
    std::vector<char> q = position_chars(map, query);
    std::vector<char> c = position_chars(map, cand);
    long i = 0, j = 0;
    for (const char* e = edit; *e; ++e) {
        switch (*e) {
        case TeraSign::MATCH:
            ++i, ++j;
            break;
        case TeraSign::SUBST:
            pats->push_back({'o', at_pos(q, j), at_pos(c, i - 1), at_pos(c, i), at_pos(c, i + 1)});
            ++i, ++j;
            break;
        case TeraSign::INSERT:
            pats->push_back({'+', at_pos(c, i - 1), at_pos(c, i), at_pos(c, i + 1)});
            ++i;
            break;
        case TeraSign::REMOVE:
            pats->push_back({'x', at_pos(c, i - 1), at_pos(q, j), at_pos(c, i)});
            ++j;
            break;
        default:
            return -1;
        }
    }
    return 0;
}

bool valid_pattern(const char* p) {
    size_t len = std::strlen(p);
    return ((p[0] == '+' || p[0] == 'x') && len == 4) || (p[0] == 'o' && len == 5);
}

// Level thresholds: 4 .. 40, then each group of four the previous doubled.
struct Thresholds {
    int value[TeraTransition::NUM_LEVELS];
    Thresholds() {
        const int first[14] = {4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 24, 28, 34, 40};
        for (int i = 0; i < 14; ++i)
            value[i] = first[i];
        for (int i = 14; i < TeraTransition::NUM_LEVELS; ++i)
            value[i] = value[i - 4] * 2;
    }
};
const Thresholds kThresholds;

}  // namespace

// ---------------------------------------------------------------- TeraCorrect

TeraCorrect::TeraCorrect(const TeraMap* map) : patternTree(map, 1), charMap(map) {}

int TeraCorrect::enter(const char* query, const char* cand, long frequency) {
    std::vector<std::string> pats;
    int raw = 0, cand_len = 0;
    int rc = align(charMap, query, cand, TeraEval::get_model_func(TeraEval::QUERY, 0), &raw,
                   &cand_len, &pats);
    for (const std::string& p : pats) {
        long* count = patternTree.insert(p.c_str());
        *count += frequency;
        normValue += frequency;
        maxFreq = std::max<int64_t>(maxFreq, *count);
    }
    return rc;
}

int64_t TeraCorrect::improve(const char* query, const char* cand, TeraEval::Model model) const {
    TeraEval::Eval* f = TeraEval::get_model_func(model, 0);
    if (f == nullptr)
        return -1;
    f = TeraEval::fine_model_func(f);
    std::vector<std::string> pats;
    int raw = 0, cand_len = 0;
    if (align(charMap, query, cand, nullptr, &raw, &cand_len, &pats) < 0)
        return -1;
    __int128 corr = 0;
    auto* tree = const_cast<TeraBigTree<long>*>(&patternTree);  // search changes nothing
    for (const std::string& p : pats)
        if (const long* count = tree->search(p.c_str()))
            corr += *count;
    // A model without patterns has nothing to add.
    __int128 bonus = maxFreq > 0 ? corr * 254 / maxFreq : 0;
    __int128 m = (__int128)raw * 255 + bonus;
    m = std::min<__int128>(m, INT_MAX);
    int q_len = or_ident(charMap)->alt_len(query, false);
    return f(255 * std::max(q_len, 0), (int)m, 255 * std::max(cand_len, 0));
}

int TeraCorrect::read(const char* filename) {
    ZodFileInput in(filename, LINE_BUFFER, true);
    char* line = nullptr;
    while (in.read_line(&line, nullptr) > 0) {
        if (line[0] == '#')
            continue;
        char* rest = nullptr;
        int num = (int)std::strtol(line, &rest, 10);
        if (num <= 0)
            continue;
        while (*rest && std::isspace((unsigned char)*rest))
            ++rest;
        if (!valid_pattern(rest))
            continue;
        long* count = patternTree.insert(rest);
        if (count == nullptr)
            continue;
        *count = num;
        normValue += num;
        maxFreq = std::max<int64_t>(maxFreq, num);
    }
    return 0;
}

int TeraCorrect::write(const char* filename) {
    FILE* f = filename ? std::fopen(filename, "wb") : nullptr;
    if (f == nullptr)
        return ZOD_ERROR("fopen(filename, \"wb\")", -1, -1);
    try {
        std::fprintf(f, "# Pattern total freq: %ld\n", (long)normValue);
        std::fprintf(f, "# Pattern max freq: %ld\n", (long)maxFreq);
        patternTree.action([f](const char* key, long* count) -> long {
            std::fprintf(f, "%ld\t%s\n", *count, key);
            return 0;
        });
    } catch (...) {
        std::fclose(f);
        throw;
    }
    bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad)
        return ZOD_ERROR("fclose(file)", -1, -1);
    return 0;
}

int TeraCorrect::clean() {
    patternTree.remove();
    normValue = 0;
    maxFreq = 0;
    return 0;
}

// ---------------------------------------------------------------- TeraTransition

TeraTransition::TeraTransition(const TeraMap* map, bool triple) : hasTriple(triple ? 1 : 0) {
    tokenMap.copy(map);
}

TeraTransition::~TeraTransition() = default;

int TeraTransition::threshold(int level) {
    return level >= 0 && level < NUM_LEVELS ? kThresholds.value[level] : INT_MAX;
}

void TeraTransition::prep_ptr_arr() {
    size_t n = (size_t)num_index();
    transCnt = static_cast<int**>(memAt.calloc(n * sizeof(int*)));
    transLog = static_cast<Level**>(memAt.calloc(n * sizeof(Level*)));
    if (hasTriple) {
        tripleCnt = static_cast<int**>(memAt.calloc(n * n * sizeof(int*)));
        tripleLog = static_cast<Level**>(memAt.calloc(n * n * sizeof(Level*)));
    }
}

void TeraTransition::init_empty_counts() {
    if (tokenCnt != nullptr)
        return;
    size_t n = (size_t)num_index();
    prep_ptr_arr();
    tokenCnt = static_cast<int*>(memAt.calloc(n * sizeof(int)));
    tokenLog = static_cast<Level*>(memAt.calloc(n));
    int* cnt = static_cast<int*>(memAt.calloc(n * n * sizeof(int)));
    Level* lev = static_cast<Level*>(memAt.calloc(n * n));
    for (size_t a = 0; a < n; ++a) {
        transCnt[a] = cnt + a * n;
        transLog[a] = lev + a * n;
    }
    if (hasTriple) {
        int* tcnt = static_cast<int*>(memAt.calloc(n * n * n * sizeof(int)));
        Level* tlev = static_cast<Level*>(memAt.calloc(n * n * n));
        for (size_t ab = 0; ab < n * n; ++ab) {
            tripleCnt[ab] = tcnt + ab * n;
            tripleLog[ab] = tlev + ab * n;
        }
    }
}

void TeraTransition::bump(int* cnt, Level* lev) {
    // Counts stay below the last threshold; a level out of the scale (from a
    // damaged file) no longer moves.
    if (*cnt < 0 || *cnt >= kThresholds.value[NUM_LEVELS - 1] - 1)
        return;
    ++*cnt;
    if (*lev >= 0 && *lev < NUM_LEVELS && *cnt >= kThresholds.value[*lev])
        ++*lev;
}

int TeraTransition::stat(const char* string) {
    if (isMapped || string == nullptr)
        return -1;
    init_empty_counts();
    const int n = num_index();
    const int b = n - 1;
    TeraScan scan(&tokenMap, string, true);
    int prev = b, prev2 = b;
    for (Token t; (t = scan.get_next_token(0)) != 0;) {
        if (t >= b)
            continue;  // no index of this alphabet
        bump(&tokenCnt[prev], &tokenLog[prev]);
        bump(&transCnt[prev][t], &transLog[prev][t]);
        if (hasTriple) {
            bump(&tripleCnt[prev2 * n + prev][t], &tripleLog[prev2 * n + prev][t]);
            prev2 = prev;
        }
        prev = t;
    }
    bump(&tokenCnt[prev], &tokenLog[prev]);
    bump(&transCnt[prev][b], &transLog[prev][b]);
    const int last = kThresholds.value[NUM_LEVELS - 1] - 1;
    if (totalCnt >= 0 && totalCnt < last)
        ++totalCnt;
    if (hasTriple) {
        bump(&tripleCnt[prev2 * n + prev][b], &tripleLog[prev2 * n + prev][b]);
        bump(&tripleCnt[prev * n + b][b], &tripleLog[prev * n + b][b]);
        if (totalCnt >= 0 && totalCnt < last)
            ++totalCnt;
    }
    if (totalLog >= 0 && totalLog < NUM_LEVELS && totalCnt >= kThresholds.value[totalLog])
        ++totalLog;
    return 0;
}

int TeraTransition::eval(const char* query) const {
    if (totalLog == 0 || tokenCnt == nullptr || query == nullptr)
        return 0;
    const int n = num_index();
    const int b = n - 1;
    TeraScan scan(&tokenMap, query, true);
    int prev = b, prev2 = b;
    int sum = 0;
    for (Token t; (t = scan.get_next_token(0)) != 0;) {
        if (t >= b) {
            sum += totalLog;
            continue;
        }
        sum += tokenLog[prev] - transLog[prev][t];
        if (hasTriple) {
            sum += tokenLog[prev] - tripleLog[prev2 * n + prev][t];
            prev2 = prev;
        }
        prev = t;
    }
    sum += tokenLog[prev] - transLog[prev][b];
    if (!hasTriple)
        return sum;
    return (sum + tokenLog[b] + tokenLog[prev] - tripleLog[prev * n + b][b] -
            tripleLog[prev2 * n + prev][b]) /
           3;
}

int TeraTransition::make(const char* tera_file) {
    init_empty_counts();
    ZodFileInput in(tera_file, LINE_BUFFER, true);
    TeraStandardReader reader(&in, 10);
    const char* s = nullptr;
    Large info = 0;
    VInt line_num = 0;
    int rc;
    while ((rc = reader.get_line(&s, &info, &line_num)) != 0)
        if (rc > 0)
            stat(s);
    return 0;
}

namespace {

// Writes a block, or zeros for a model without counts.
template <class T>
void put_block(ZodFile* file, const T* arr, size_t num) {
    if (arr != nullptr) {
        file->put_arr((VInt)num, arr);
        return;
    }
    std::vector<T> zeros(num);
    file->put_arr((VInt)num, zeros.data());
}

}  // namespace

VInt TeraTransition::save(ZodFile* file) const {
    const size_t n = (size_t)num_index();
    file->put_magic("TRANS");
    file->put_int(hasTriple);
    tokenMap.save(file);
    file->put_int(totalCnt);
    file->put_char((char)totalLog);
    put_block(file, tokenCnt, n);
    put_block(file, tokenLog, n);
    for (size_t a = 0; a < n; ++a) {
        put_block(file, transCnt ? transCnt[a] : nullptr, n);
        put_block(file, transLog ? transLog[a] : nullptr, n);
    }
    if (hasTriple)
        for (size_t ab = 0; ab < n * n; ++ab) {
            put_block(file, tripleCnt ? tripleCnt[ab] : nullptr, n);
            put_block(file, tripleLog ? tripleLog[ab] : nullptr, n);
        }
    return 0;
}

VInt TeraTransition::read(ZodFile* file) {
    clean();
    auto fail = [this](const char* what) -> VInt {
        clean();
        return ZOD_ERROR(what, -1, -1);
    };
    bool in_place = false;
    // A block in the file's memory stays there; anything else is copied into
    // memAt. Null when the file is short.
    auto take = [&](size_t bytes, int align) -> void* {
        int here = 0;
        void* p = zod_take_array(file, (VUint)bytes, align, &here);
        if (p == nullptr || here) {
            in_place = in_place || here;
            return p;
        }
        void* c = memAt.alloc(bytes ? bytes : 1);
        std::memcpy(c, p, bytes);
        zod_delete(p);
        return c;
    };
    try {
        if (file->get_magic("TRANS") != 0)
            return ZOD_ERROR("file->get_magic(\"TRANS\")", -1, -1);
        int triple = file->get_int();
        if (file->has_failed() || (triple != 0 && triple != 1))
            return fail("hasTriple = file->get_int()");
        hasTriple = triple;
        if (tokenMap.read(file) < 0)
            return fail("tokenMap.read(file)");
        const size_t n = (size_t)num_index();
        int total = file->get_int();
        char total_log = file->get_char();
        if (file->has_failed())
            return fail("totalCnt = file->get_int()");
        // The count blocks must all be there before any table is sized by n.
        // Every block must be there before tables are sized by n.
        VUint need = (VUint)n * 5 * (1 + (VUint)n);
        if (hasTriple)
            need += (VUint)n * n * n * 5;
        if (!zod_file_room(file, need))
            return fail("file->read(counts)");
        prep_ptr_arr();
        tokenCnt = static_cast<int*>(take(n * sizeof(int), 4));
        tokenLog = static_cast<Level*>(take(n, 1));
        if (tokenCnt == nullptr || tokenLog == nullptr)
            return fail("tokenCnt = file->read(n * 4, 8)");
        for (size_t a = 0; a < n; ++a) {
            transCnt[a] = static_cast<int*>(take(n * sizeof(int), 4));
            transLog[a] = static_cast<Level*>(take(n, 1));
            if (transCnt[a] == nullptr || transLog[a] == nullptr)
                return fail("transCnt[a] = file->read(n * 4, 8)");
        }
        if (hasTriple)
            for (size_t ab = 0; ab < n * n; ++ab) {
                tripleCnt[ab] = static_cast<int*>(take(n * sizeof(int), 4));
                tripleLog[ab] = static_cast<Level*>(take(n, 1));
                if (tripleCnt[ab] == nullptr || tripleLog[ab] == nullptr)
                    return fail("tripleCnt[a][b] = file->read(n * 4, 8)");
            }
        totalCnt = total;
        totalLog = (Level)total_log;
        isMapped = in_place ? 1 : 0;
        return 0;
    } catch (const ZodException&) {
        return fail("TeraTransition::read(file)");
    }
}

int TeraTransition::clean() {
    memAt.release();
    tokenCnt = nullptr;
    tokenLog = nullptr;
    transCnt = nullptr;
    transLog = nullptr;
    tripleCnt = nullptr;
    tripleLog = nullptr;
    totalCnt = 0;
    totalLog = 0;
    isMapped = 0;
    return 0;
}
