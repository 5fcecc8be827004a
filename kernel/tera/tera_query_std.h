// The query objects of the word layer: the standard query over one word or
// several alternatives, scoring a stored string by the measure of its
// comparison mode, and the scan query over the words of a longer query.
//
// A standard query prepares its word once (a `TeraWord`, or a `TeraWords`
// for a query with alternatives separated by '|'; in mode EXACT the token
// string alone) and chooses its measure function once, so that a comparison
// converts only the reference and makes one indirect call. The measure
// functions of the table (`select_word_edit`, `select_words_edit`) are
// public for the word indexes that call them directly.
//
// Ownership: both queries own everything they prepare; holders share them
// through the reference count of `TeraQuery`. `display` returns its text in
// the owner it is given (or the reference itself where nothing is marked).
//
// Threads: a built query is read-only; comparisons and displays keep their
// working memory local, so several threads may compare through one query.
#ifndef TERA_QUERY_STD_H
#define TERA_QUERY_STD_H

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

class TeraMap;
class TeraWord;
class TeraWords;

class TeraStandardQuery : public TeraQuery, public ZodCheckType<TeraStandardQuery> {
public:
    // A measure of one word against a reference, scored by eval.
    typedef int EditWord(const TeraWord* word, const char* ref, TeraEval::Eval* eval);
    // The same over alternatives; result (may be null) gets each one's value.
    typedef int EditWords(const TeraWords* words, const char* ref, TeraEval::Eval* eval,
                          int* result);

    ZodAttach memAt;            // owns rawQuery, tQuery and altWords
    Token* tQuery;              // the query as tokens (mode EXACT only)
    TeraWord* tWord;            // the query word (other modes, no '|'); owned
    TeraWords* tWords;          // the alternatives (other modes, with '|'); owned
    EditWord* singleFunc;
    EditWords* multiFunc;
    TeraEval::Eval* evalFunc;   // plain score function of the model; null for none
    int wordOptions;            // options & 31
    char* rawQuery;             // copy of the query text
    const TeraMap* mapConfig;   // not owned
    TeraEval::Mode evalMode;
    TeraEval::Model evalModel;
    int displayOpt;             // options & 31
    // Alternatives in a mode without a multi-word measure: one word each,
    // compared one by one (the best answer counts). Owned.
    TeraWord** altWords;
    int numAlt;

    // Prepares `query` for `mode` scored by `model` through `map`. Options:
    // the common bits (NO_GLOB, TRANSPOSE, ...); NO_GLOB applies to query
    // and references. Throws std::bad_alloc when memory runs out.
    TeraStandardQuery(const char* query, TeraEval::Mode mode, TeraEval::Model model,
                      const TeraMap* map, int options);
    ~TeraStandardQuery() override;

    using TeraQuery::compare;
    // 0..255; 0 for a null reference; -1 when nothing could be prepared (a
    // null query or map, a mode outside the table, a model without score
    // function in a mode that needs one) or the measure fails.
    int compare(const char* ref) override;
    // The word's map for a single word compared by Levenshtein distance;
    // null for the other queries.
    const TeraMap* token_map() const override;
    int compare_tokens(const Token* ref) override;
    // ref, "!" and the mode's mark of ref, in `at`; ref itself for the modes
    // without marks, for a query with alternatives and for a null ref or owner.
    const char* display(const char* ref, ZodAttach* at) override;

    const char* get_string() const { return rawQuery; }
    TeraEval::Mode get_mode() const { return evalMode; }
    TeraEval::Model get_model() const { return evalModel; }

    // The measure of a mode (the transposing variant with TRANSPOSE in
    // options); null for EXACT and modes outside LEVENSHTEIN..SCAN.
    static EditWord* select_word_edit(TeraEval::Mode mode, int options);
    // The alternatives measure; null except for LEVENSHTEIN..EXTEND and
    // FRONT..MID.
    static EditWords* select_words_edit(TeraEval::Mode mode, int options);

    // ---- the measure table ----
    static int edit_leven_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_leven_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_prefix_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_prefix_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_suffix_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_suffix_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_factor_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_factor_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_cover_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_cover_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_close_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_close_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_extend_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_extend_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int count_pos_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int count_pos_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int count_bipos_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_seq_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_biseq_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    // 255 when the query, read as a glob pattern, matches the whole ref; 0 else.
    static int wildcard_check(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_front_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_front_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_back_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_back_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    // All four free ends contradict each other: -1 (see TeraWord::leven).
    static int edit_mid_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_mid_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_bigrams_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_bigrams_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_subset_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_subset_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_superset_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_superset_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_blockedit_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_blockedit_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_subword_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_subword_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_scan_word(const TeraWord* w, const char* ref, TeraEval::Eval* eval);
    static int edit_scan_word_trans(const TeraWord* w, const char* ref, TeraEval::Eval* eval);

    static int edit_leven_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_leven_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_prefix_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_prefix_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_suffix_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_suffix_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_factor_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_factor_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_cover_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_cover_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_close_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_close_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_extend_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_extend_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_front_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_front_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_back_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_back_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_mid_words(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);
    static int edit_mid_words_trans(const TeraWords* w, const char* ref, TeraEval::Eval* eval, int* result);

private:
    void prepare(const char* query, TeraEval::Mode mode, int options);
    // Deletes the prepared words.
    void clear();
    int compare_exact(const char* ref) const;
};

// Scores a short reference against every run of consecutive words of a
// longer query whose token length lies within 4 of the reference's: the
// reference becomes the query word (Levenshtein, swapped model) and the best
// run's answer counts.
class TeraScanQuery : public TeraQuery, public ZodCheckType<TeraScanQuery> {
public:
    ZodAttach memAt;             // owns everything below
    const TeraMap* mapConfig;    // not owned
    TeraEval::Model evalModel;   // the swapped model
    int numWords;
    char** singleWords;
    int* singleLengths;          // token length of each word (glob syntax off)
    // Bytes of all words joined by single blanks, with the terminator: the
    // size of the buffer each comparison joins its runs in (a buffer of the
    // call's own, so that comparisons stay free of shared state).
    size_t tempSize;
    int options;

    // Copies the words (null entries as empty words).
    TeraScanQuery(const TeraMap* map, TeraEval::Model model, int nwords, const char* const* words,
                  int opts);
    // The words of `query` between blanks (runs of blanks make no empty words).
    TeraScanQuery(const TeraMap* map, TeraEval::Model model, const char* query, int opts);
    ~TeraScanQuery() override = default;

    using TeraQuery::compare;
    // The best answer over the runs that fit, 255 at the first perfect one;
    // 0 when none fits or for a null ref; -1 for a null map.
    int compare(const char* ref) override;

private:
    void init(TeraEval::Model model, int opts);
};

#endif
