// Query words and compared texts as the faces hand them over, through the
// multi-word comparison. The first two bytes choose the map (identity, so
// every byte including the query syntax codes becomes a token, or the map
// without blank), glob syntax, the separator character, lcs or leven for the
// phrase and the option bits; the rest splits at byte 0 into the query text,
// the compared text and the words of a phrase. Then:
//  - every measure runs over the text form and the array form of the query,
//    with and without a model, and the phrase pairs its words;
//  - the block of the raw words is checked against the single-word kernel,
//    word by word, where both read the same positions.
// A broken invariant traps.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_words.h"

namespace {

using TW = TeraTokenWord;

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

int options_of(uint8_t b) {
    const int bits[] = {TeraEval::NO_GLOB,  TeraEval::TRANSPOSE, TW::INSERT_PREFIX,
                        TW::INSERT_SUFFIX,  TW::DELETE_PREFIX,   TW::DELETE_SUFFIX};
    int o = 0;
    for (int i = 0; i < 6; ++i)
        if (b & (1 << i))
            o |= bits[i];
    return o;
}

bool contradictory(int o) {
    return ((o & TW::INSERT_PREFIX) && (o & TW::DELETE_SUFFIX)) ||
           ((o & TW::INSERT_SUFFIX) && (o & TW::DELETE_PREFIX));
}

// The per-word results of a whole TeraWords for one measure.
void run_text_measures(const TeraWords& w, const char* text, int options) {
    int n = w.num_words();
    std::vector<int> res((size_t)n * 2 + 2, -7);
    TeraEval::Eval* models[] = {nullptr, TeraEval::get_model_func(TeraEval::MAXIMUM, 0)};
    for (TeraEval::Eval* eval : models) {
        int v = w.count(text, eval, options, res.data(), 2);
        check(n == 0 ? v == -1 : v >= 0);
        v = w.lcs(text, eval, options, res.data(), 2);
        check(n == 0 ? v == -1 : v >= 0);
        v = w.leven(text, eval, options, res.data(), 2);
        if (n == 0 || contradictory(options)) {
            check(v == -1);
            continue;
        }
        check(v >= 0);
        for (int k = 0; k < n; ++k)
            check(res[(size_t)k * 2] >= 0 && res[(size_t)k * 2 + 1] == -7);
    }
}

void run_phrase(const TeraWords& w, const std::vector<std::string>& words, bool simple,
                int options) {
    std::vector<const char*> ptrs;
    for (auto& s : words)
        ptrs.push_back(s.c_str());
    int nw = (int)ptrs.size(), nq = w.num_words();
    std::vector<int> mate((size_t)nw + 1, 99), cred((size_t)nw + 1, 99);
    int r = w.phrase(nw, ptrs.data(), TeraEval::QUERY, simple, options, mate.data(), cred.data());
    if (nq == 0 || (!simple && contradictory(options))) {
        check(r == -1);
        return;
    }
    check(r >= 0 && r <= 255);
    std::vector<int> used((size_t)nq, 0);
    int paired = 0;
    for (int i = 0; i < nw; ++i) {
        check(mate[(size_t)i] >= -1 && mate[(size_t)i] < nq);
        if (mate[(size_t)i] >= 0) {
            check(++used[(size_t)mate[(size_t)i]] == 1);
            ++paired;
        } else {
            check(cred[(size_t)i] == 0);
        }
    }
    check(paired == (nw < nq ? nw : nq));
    check(mate[(size_t)nw] == 99 && cred[(size_t)nw] == 99);
}

bool has(const std::string& s, int token) { return s.find((char)token) != std::string::npos; }

// The block against the single-word kernel for words that both read alike:
// no word separator (a block keeps it as a position, a single word as a
// boundary) and no wildcard sequence in the word (the single word may then
// take its long form early), no separator in the text.
void check_against_single(const std::vector<std::string>& words, const std::string& text,
                          int options) {
    if (words.empty() || has(text, TeraToken::WORD_SEP))
        return;
    std::vector<const Token*> ptrs;
    for (auto& s : words)
        ptrs.push_back(reinterpret_cast<const Token*>(s.c_str()));
    TeraTokenWords block;
    check(block.build((int)ptrs.size(), ptrs.data()) == (int)ptrs.size());
    const Token* t = reinterpret_cast<const Token*>(text.c_str());
    const size_t n = words.size();
    TeraEval::Eval* models[] = {nullptr, TeraEval::get_model_func(TeraEval::MAXIMUM, 0)};
    for (TeraEval::Eval* e : models) {
        std::vector<int> rc(n), rl(n), rv(n);
        size_t k0 = 0;
        for (const TeraTokenWords* b = &block; b; b = b->nextWords) {
            b->count(t, e, options, rc.data() + k0, 1);
            b->lcs(t, e, options, rl.data() + k0, 1);
            int v = b->leven(t, e, options, rv.data() + k0, 1);
            check((v == -1) == contradictory(options));
            k0 += (size_t)b->numWords;
        }
        check(k0 == n);
        for (size_t k = 0; k < n; ++k) {
            if (has(words[k], TeraToken::WORD_SEP) || has(words[k], TeraToken::WILDSEQUENCE))
                continue;
            TW single;
            single.build(ptrs[k]);
            check(rc[k] == single.count(t, e, options));
            check(rl[k] == single.lcs(t, e));
            if (!contradictory(options))
                check(rv[k] == single.leven(t, e, options));
        }
    }
}

std::vector<std::string> split0(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t z = s.find('\0', start);
        out.push_back(s.substr(start, z == std::string::npos ? std::string::npos : z - start));
        if (z == std::string::npos)
            return out;
        start = z + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096)
        return 0;
    const uint8_t flags = data[0];
    const int options = options_of(data[1]);
    std::vector<std::string> seg =
        split0(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    const std::string& query = seg[0];
    std::string text = seg.size() > 1 ? seg[1] : std::string();
    std::vector<std::string> phrase(seg.begin() + (seg.size() > 2 ? 2 : (long)seg.size()),
                                    seg.end());
    if (phrase.size() > 24)
        phrase.resize(24);

    const TeraMap* map = (flags & 1) ? TeraMap::get_nospace_map() : TeraMap::get_ident_map();
    const bool no_glob = flags & 2;
    const bool simple = flags & 4;
    const int seps[] = {0, ' ', ',', 253, 0x20AC, -1, 'a', 0};
    const int sep = seps[(flags >> 3) & 7];

    TeraWords by_text(query.c_str(), sep, map, no_glob);
    check(by_text.num_words() <= 256);
    check(query.empty() ? by_text.num_words() == 1 : by_text.num_words() >= 1);
    run_text_measures(by_text, text.c_str(), options);
    run_phrase(by_text, phrase, simple, options);

    std::vector<const char*> qptr;
    for (auto& p : phrase)
        qptr.push_back(p.c_str());
    TeraWords by_array((int)qptr.size(), qptr.data(), map, no_glob);
    check(by_array.num_words() == (int)qptr.size());
    run_text_measures(by_array, text.c_str(), options);
    run_phrase(by_array, std::vector<std::string>{query, text}, simple, options);

    std::vector<std::string> raw = phrase;
    raw.push_back(query);
    check_against_single(raw, text, options & (TeraEval::TRANSPOSE | TeraEval::NO_GLOB |
                                              TW::INSERT_PREFIX | TW::INSERT_SUFFIX |
                                              TW::DELETE_PREFIX | TW::DELETE_SUFFIX));
    return 0;
}
