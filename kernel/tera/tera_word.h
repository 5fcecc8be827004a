// TeraWord: a query word compiled once against a character map, ready to be
// compared with many texts in every comparison mode.
//
// The query text is converted into a token string through the map and
// compiled into a `TeraTokenWord` (bit patterns). Each measure converts the
// compared text through the same map (glob syntax unless the options hold
// NO_GLOB) and hands both to the token word. Around the measures sit the
// comparison of two plain strings (`cmp`), the coverage score of a
// multi-word input against a text (`mcmp`), the teaser generator and a speed
// measurement.
//
// Ownership: a word owns its token string and patterns. The map is not owned
// and must outlive the word. Mark strings, edit sequences and teasers are
// allocated in the `ZodAttach` the caller passes; a `TeraWordResult` owns
// what a localization puts into it. The conversion of a compared text lives
// in an owner local to the call.
//
// Threads: building needs exclusive use; a built word is read-only and may be
// compared from several threads at once.
#ifndef TERA_WORD_H
#define TERA_WORD_H

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraMap;

// One piece of a teaser text. A list alternates unmarked and marked pieces,
// starting with an unmarked one.
struct TeraFragment {
    TeraFragment* nextFragment = nullptr;
    char* fragString = nullptr;
};

class TeraWord : public ZodCheckType<TeraWord> {
public:
    // The option bits of the word measures are those of the token word
    // (MATCH_LAST ... APPEND_MATCH); 1 and 2 are TeraEval::NO_GLOB and
    // TeraEval::TRANSPOSE.
    using enum TeraTokenWord::Option;

    ZodAttach memAt;             // owns tokenString
    const TeraMap* mapConfig;    // not owned
    TeraTokenWord tokenWord;
    Token* tokenString;          // the query as tokens; null for a null query or map

    // Converts the query (glob syntax unless no_glob) and compiles it. A null
    // query or map gives a word built from null: every measure answers -1.
    TeraWord(const char* query, const TeraMap* map, bool no_glob);
    // Converts each text and joins them with the word separator (253). A
    // null text, or one that converts to no token, adds no word.
    TeraWord(int num_query, const char* const* query, const TeraMap* map, bool no_glob);
    ~TeraWord() = default;
    TeraWord(const TeraWord&) = delete;
    TeraWord& operator=(const TeraWord&) = delete;

    const TeraMap* get_map() const { return mapConfig; }
    const Token* get_token_string() const { return tokenString; }
    // Query positions; -1 for a word built from null.
    int length() const { return tokenWord.length(); }

    // The place of position `pos` of a token string: a set is one position,
    // word separators and wildcard sequences take none. pos <= 0 gives the
    // start, a string with fewer positions its terminator; null when an
    // unclosed set comes first.
    static Token* get_pos(Token* string, int pos);
    // The map's cut of `string` after `from` and `to` tokens (INCL_UNMAP of
    // the options passed on); 0, -1 for a null string, map or owner.
    int cut(const char* string, int from, int to, int options, ZodAttach* at, char** prefix,
            char** infix, char** suffix) const;
    // -1 for INSERT_PREFIX with DELETE_SUFFIX or INSERT_SUFFIX with
    // DELETE_PREFIX, else 0.
    static int validate_options(int options);

    // ---- measures ----
    // Each converts `text` (NO_GLOB of the options) and answers as the token
    // word's measure of the same name; -1 for a null text or a word built
    // from null. See TeraTokenWord for the raw values without `eval`.
    int count(const char* text, TeraEval::Eval* eval, int options) const;
    int app_count(const char* text, TeraEval::Eval* eval, int options) const;
    int bigrams(const char* text, TeraEval::Eval* eval, int options) const;
    int match(const char* text, int options) const;
    int wildcard(const char* text, int options) const;
    int lcs(const char* text, TeraEval::Eval* eval, int options) const;
    int biseq(const char* text, TeraEval::Eval* eval, int options) const;
    int half_lev(const char* text, TeraEval::Eval* eval, int options) const;
    int subset(const char* text, TeraEval::Eval* eval, int options) const;
    int superset(const char* text, TeraEval::Eval* eval, int options) const;
    int subword(const char* text, TeraEval::Eval* eval, int options) const;
    // Also -1 for contradictory options (validate_options).
    int leven(const char* text, TeraEval::Eval* eval, int options) const;
    // leven for a text the word's map has converted (NO_GLOB of the options).
    int leven_tokens(const Token* tokens, TeraEval::Eval* eval, int options) const;
    // superset when the word has fewer positions than the text, else subset.
    int blockedit(const char* text, TeraEval::Eval* eval, int options) const;
    // Best word-aligned window of a text whose words are separated by word
    // separator tokens.
    int scan(const char* text, TeraEval::Eval* eval, int options) const;
    // Levenshtein with the edit sequence (or, with TABLEAU / SHORTTAB, the
    // drawing of the table, its header cells holding the compared tokens) in
    // *edit, owned by edit_at. An empty text or word: empty sequence, 0.
    int sequence(const char* text, TeraEval::Eval* eval, int options, const char** edit,
                 ZodAttach* edit_at) const;
    // Quality 0..255 of the text words the query matches, their range in
    // *from, *to; -1 for a null from or to. An empty text or word: 0, 0, 0.
    int wordMatch(const char* text, int* from, int* to, int options, const char** edit,
                  ZodAttach* at) const;
    // Fills `result` (which owns the conversion and the edit sequence); with
    // DECOMPOSE also the text cut into inputPrefix, inputMatch, inputSuffix.
    // 0, or -1 for contradictory options, a null text or a null result.
    int localize(const char* text, int options, TeraWordResult* result) const;

    // Marks, owned by `at`: the empty string for a null text, contradictory
    // options or a failed measure; null only for a null `at`.
    char* count_mark(const char* text, int options, ZodAttach* at) const;
    char* lcs_mark(const char* text, int options, ZodAttach* at) const;
    char* subset_mark(const char* text, int options, ZodAttach* at) const;
    // The edit sequence of a localization (EDIT_SEQ added).
    char* leven_mark(const char* text, int options, ZodAttach* at) const;
    // The edit sequence of wordMatch.
    char* subword_mark(const char* text, int options, ZodAttach* at) const;
    // The edit sequence of the word localized in the window scan finds.
    char* scan_mark(const char* text, int options, ZodAttach* at) const;

    // ---- comparisons of plain strings ----
    // Compiles the shorter side (by positions; the side without sets of
    // alternatives) and scores leven of the other with the model (swapped
    // when the sides were exchanged). 0 when either is empty; -1 for a null
    // string or map, a model outside 0..20, both sides with sets, or
    // contradictory options.
    static int cmp(const char* string1, const char* string2, const TeraMap* map,
                   TeraEval::Model model, int options);
    // How well the blank-separated words of `input` cover `compare`: a word
    // starting with '-' lowers the score where it matches, one starting with
    // '*' may match inside a word; 0..255 by the model, 0 when nothing
    // covers. -1 for a null argument or a model outside 0..20.
    static int mcmp(const char* input, const char* compare, const TeraMap* map,
                    TeraEval::Model model, int option);
    // A speed index: 0.618 divided by the summed time, in seconds, of the 100
    // middle ones of 150 timed Levenshtein comparisons of two fixed words.
    static int measure_speed();
    // The arithmetic of measure_speed: sorts `times` (num of them, seconds)
    // and divides 0.618 by the sum of entries 25 to 124 (of those present);
    // INT_MAX when that sum is not above 0.618 / INT_MAX.
    static int speed_from_times(double* times, int num);

    // ---- teasers ----
    // Compiles each word (glob syntax honoured; null entries stay null) and
    // calls generate_teaser.
    static char* make_teaser(const char* text, int nwords, const char* const* words,
                             const TeraMap* map, const char* pre, const char* post, int max_chars,
                             int max_part, ZodAttach* at);
    // The text with up to two places per word marked between mark_prefix and
    // mark_suffix, the unmarked parts shortened to max_part tokens and the
    // whole cut after max_len characters (each cut shown as "..."); without
    // a mark prefix only the cut after max_len - 3 tokens. Owned by `at`;
    // null for a null text, map or owner.
    static char* generate_teaser(const char* text, int nwords, const TeraWord* const* words,
                                 const TeraMap* map, const char* mark_prefix,
                                 const char* mark_suffix, int max_len, int max_part,
                                 ZodAttach* at);

private:
    // The memory of one compared text's tokens: the stack for a text of
    // usual length, the owner for a longer one.
    struct TextTokens {
        ZodAttach at;
        Token buf[256];
    };
    // The text as tokens (NO_GLOB of the options); null for a null text or
    // map.
    Token* convert_text(const char* text, int options, TextTokens* local) const;
    // As above, the tokens in `at`.
    Token* convert_text(const char* text, int options, ZodAttach* at) const;
    // A mark of the token-word kernel for the text, or an empty string.
    template <class Mark>
    char* kernel_mark(const char* text, int options, ZodAttach* at, Mark mark) const;
};

#endif
