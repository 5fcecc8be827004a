// Untrusted token strings through every bit-parallel word measure: the
// first byte 0 splits the input into the query and the compared string
// (query syntax, broken sets and separators included). The measures must
// stay inside their buffers and keep the invariants checked here; a broken
// one traps.
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_alloc.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find('\0');
    std::string query = in.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    text = text.substr(0, text.find('\0'));
    const Token* q = reinterpret_cast<const Token*>(query.c_str());
    const Token* s = reinterpret_cast<const Token*>(text.c_str());

    TeraTokenWord w;
    int len = w.build(q);
    check(len >= 0 && len <= 127);
    TeraEval::Eval* eval = TeraEval::eval_maximum;
    ZodAttach at;
    for (int options = 0; options < 0x10000; options += 0x1000) {
        int opt = options | (options & 0x1000 ? TeraEval::TRANSPOSE : 0);
        int d = w.leven(s, nullptr, opt);
        check(d >= -1);
        w.leven(s, eval, opt | TeraEval::NO_GLOB);
        TeraWordResult r;
        int v = w.localize(s, opt | TeraTokenWord::EDIT_SEQ | TeraTokenWord::LONGEST, &r);
        check(v >= -1);
        if (v >= 0 && r.editSeq)
            check(std::strlen(r.editSeq) <= (size_t)len + 2 * text.size() + 11);
    }
    w.count(s, eval, TeraEval::TRANSPOSE);
    w.app_count(s, eval);
    w.match(s);
    check(w.wildcard(s) >= -1);
    w.lcs(s, eval);
    w.biseq(s, eval);
    w.bigrams(s, eval, TeraEval::TRANSPOSE);
    w.subset(s, eval, TeraEval::TRANSPOSE);
    w.superset(s, eval, TeraEval::TRANSPOSE);
    w.subword(s, eval, TeraEval::TRANSPOSE);
    int from = 0, to = 0;
    w.scan(s, eval, 0, 0, nullptr, &from, &to);
    check(from <= to);
    const char* edit = nullptr;
    w.sequence(s, eval, (int)TeraEval::TRANSPOSE | TeraTokenWord::INSERT_SUFFIX, &edit, &at);
    w.sequence(s, nullptr, TeraTokenWord::TABLEAU, &edit, &at);
    w.wordMatch(s, &from, &to, TeraTokenWord::APPEND_MATCH, &edit, &at);
    w.count_mark(s, TeraEval::TRANSPOSE, &at);
    w.lcs_mark(s, &at);
    w.subset_mark(s, TeraTokenWord::APPEND_MATCH, &at);
    return 0;
}
