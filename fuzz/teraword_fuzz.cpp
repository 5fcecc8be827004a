// Untrusted query and compared texts (as a face hands them over) through
// every measure of a query word, the plain-string comparisons, the teaser
// generator and the standard and scan queries of every mode, on a UTF-8 map
// with glob syntax. The first byte chooses the
// options; the rest splits at its first byte 0 into the query and the text
// (malformed UTF-8, broken sets and separators included). Nothing may crash
// or read outside its buffers; the invariants checked here trap.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_alloc.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

const TeraMap* fuzz_map() {
    static const TeraMap* map = [] {
        TeraMapConfig cfg("utf-8");
        cfg.set_tokens(nullptr);
        cfg.map_lower();
        cfg.deaccentuate();
        cfg.map_globs("*?[]|!");
        return cfg.compile();
    }();
    return map;
}

const int LEVEN_MODES[] = {
    0,
    TeraWord::INSERT_PREFIX,
    TeraWord::DELETE_PREFIX,
    TeraWord::DELETE_PREFIX | TeraWord::INSERT_PREFIX,
    TeraWord::INSERT_SUFFIX,
    TeraWord::INSERT_SUFFIX | TeraWord::INSERT_PREFIX,
    TeraWord::DELETE_SUFFIX,
    TeraWord::DELETE_SUFFIX | TeraWord::DELETE_PREFIX,
    TeraWord::DELETE_SUFFIX | TeraWord::INSERT_SUFFIX,
    TeraWord::INSERT_PREFIX | TeraWord::INSERT_SUFFIX | TeraWord::DELETE_PREFIX |
        TeraWord::DELETE_SUFFIX,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int sel = data[0];
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = in.find('\0');
    std::string query = in.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    text = text.substr(0, text.find('\0'));
    const char* q = query.c_str();
    const char* s = text.c_str();

    const TeraMap* map = fuzz_map();
    const int common = sel & (TeraEval::NO_GLOB | TeraEval::TRANSPOSE);
    const int mode = LEVEN_MODES[(sel >> 3) % (sizeof LEVEN_MODES / sizeof LEVEN_MODES[0])];
    TeraWord word(q, map, (sel & 4) != 0);
    check(word.length() >= 0 && word.length() <= 127);
    TeraEval::Eval* eval = TeraEval::eval_maximum;
    ZodAttach at;

    word.count(s, eval, common);
    word.app_count(s, eval, common);
    word.bigrams(s, eval, common);
    word.match(s, common);
    check(word.wildcard(s, common) >= 0);
    word.lcs(s, eval, common);
    word.biseq(s, eval, common);
    word.half_lev(s, eval, common);
    word.subset(s, eval, common);
    word.superset(s, eval, common);
    word.subword(s, eval, common);
    word.blockedit(s, eval, common);
    word.scan(s, eval, common);
    int d = word.leven(s, nullptr, common | mode);
    check(d >= -1);
    // A long word of separators and stars alone has no position and answers
    // -1 as well.
    if (word.length() > 0)
        check((d == -1) == (TeraWord::validate_options(mode) < 0));
    TeraWordResult r;
    int lr = word.localize(s, common | mode | TeraWord::EDIT_SEQ | TeraWord::DECOMPOSE, &r);
    if (lr == 0) {
        std::string whole = std::string(r.inputPrefix) + r.inputMatch + r.inputSuffix;
        check(whole == text);
    }
    const char* edit = nullptr;
    word.sequence(s, eval, common | (mode & (TeraWord::INSERT_PREFIX | TeraWord::INSERT_SUFFIX)),
                  &edit, &at);
    word.sequence(s, nullptr, common | TeraWord::TABLEAU, &edit, &at);
    word.sequence(s, nullptr, common | TeraWord::SHORTTAB, &edit, &at);
    int from = 0, to = 0;
    word.wordMatch(s, &from, &to, common | TeraWord::APPEND_MATCH, &edit, &at);
    check(word.count_mark(s, common, &at) != nullptr);
    check(word.lcs_mark(s, common, &at) != nullptr);
    check(word.subset_mark(s, common | TeraWord::APPEND_MATCH, &at) != nullptr);
    check(word.leven_mark(s, common | mode, &at) != nullptr);
    check(word.subword_mark(s, common, &at) != nullptr);
    check(word.scan_mark(s, common, &at) != nullptr);

    TeraEval::Model model = (TeraEval::Model)(sel % TeraEval::NUM_MODELS);
    TeraWord::cmp(q, s, map, model, common | mode);
    // The raw models may score below 0; the ratio ones stay within 0..255.
    TeraWord::mcmp(q, s, map, model, common);
    int mc = TeraWord::mcmp(q, s, map, TeraEval::MAXIMUM, common);
    check(mc >= 0 && mc <= 255);

    // The query objects of every mode compare and display the text.
    for (int m = TeraEval::EXACT; m <= TeraEval::SCAN; ++m) {
        TeraEval::Model def = TeraEval::MAXIMUM;
        TeraEval::get_mode(TeraEval::get_mode_name((TeraEval::Mode)m), &def);
        TeraStandardQuery sq(q, (TeraEval::Mode)m, def, map, common);
        int a = sq.compare(s);
        check(a >= -1 && a <= 255);
        check(sq.display(s, &at) != nullptr);
    }
    TeraScanQuery scan(map, model, q, common);
    scan.compare(s);

    // The query's blank-separated words mark the text.
    std::vector<std::string> parts;
    for (size_t p = 0; p < query.size() && parts.size() < 8;) {
        size_t e = query.find(' ', p);
        if (e == std::string::npos)
            e = query.size();
        if (e > p)
            parts.push_back(query.substr(p, e - p));
        p = e + 1;
    }
    std::vector<const char*> words;
    for (const std::string& p : parts)
        words.push_back(p.c_str());
    const int max_len = (sel >> 2) % 40, max_part = sel % 7;
    char* t = TeraWord::make_teaser(s, (int)words.size(), words.data(), map, "<", ">", max_len,
                                    max_part, &at);
    check(t != nullptr);
    char* plain = TeraWord::make_teaser(s, 0, nullptr, map, nullptr, nullptr, max_len, 0, &at);
    check(plain != nullptr);
    // Without marks: the text itself, or a cut of it followed by "...".
    size_t pl = std::strlen(plain);
    if (std::strcmp(plain, s) != 0)
        check(pl >= 3 && std::strcmp(plain + pl - 3, "...") == 0 &&
              std::strncmp(plain, s, pl - 3) == 0);
    return 0;
}
