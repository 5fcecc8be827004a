// Ranked full-text recall: hit iterators over the per-bucket hit lists of a
// `DimeFulltext`, the heap that merges them in document order, the query
// words a recall collects, the query parser's pure steps, the scoring
// formulas and the query object attached to full-text results.
//
// A recall builds one `FtIterator` per (query word, matched index word,
// bucket); each holds only its position in one hit list, so postings are
// walked lazily. `FtIterator::Heap` yields the hits of all lists in the order
// of `FtIterator::key`: document first, then quality, words covered, hit
// value, position and query word. The evaluation walks that order once and
// scores each document as it passes (`FtEvaluator`).
//
// Ownership: a heap owns the iterators pushed on it (whatever is left when it
// is destroyed is deleted); an iterator points into hit lists and
// `FulltextBits` of the index, which must outlive it. A `FulltextQuery` owns
// its teaser and memory and is shared by holder count like every `TeraQuery`.
//
// Threads: nothing here is shared; a recall builds its own iterators, heap,
// query words and evaluator, and only reads the index. Any number of threads
// may recall one index at once.
#ifndef DIME_FULLTEXT_RECALL_H
#define DIME_FULLTEXT_RECALL_H

#include <cmath>
#include <cstdint>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

class DimeFulltext;
class TeraMap;
class TeraResult;
class TeraTeaser;
struct FulltextBits;

// ---------------------------------------------------------------- iterators

class FtIterator {
public:
    static constexpr Large EXHAUSTED = 0xFFFFFFFFU;
    static constexpr Large PHRASE_QUALITY = 256;  // phrase and minus iterators
    static constexpr int ALIAS_RANGE = -1;        // phraseFlag of an alias range

    const FulltextBits* ftBits;
    Large lowerMask;  // the bucket's bitmaskLower, read on every comparison
    const Large* infoList;
    Large curRecord = EXHAUSTED;
    Large maxIndex;
    Large candQuality;
    Large queryFlag;
    int phraseFlag;
    Large numWords;
    Large curIndex = 0;
    Large lastRecord = 0;
    int modifier;
    Large inverseDf;
    Large repeat = EXHAUSTED;  // occurrences of the current document, counted once
    const char* candRep = nullptr;
    Large runEnd = 0;  // end of the current document's run of hits
    bool ownHitVal = false;  // get_hit_val is overridden; plain iterators skip the virtual call

    // Promoted to the first hit (an empty list leaves it exhausted).
    FtIterator(const FulltextBits* bits, const Large* list, Large count, Large quality, Large query_flag,
               int phrase_flag, Large num_words, int mod, Large idf);
    virtual ~FtIterator() = default;
    FtIterator(const FtIterator&) = delete;
    FtIterator& operator=(const FtIterator&) = delete;

    virtual Large get_hit_val() const { return candQuality; }
    // 1 when a hit was reached, 0 when the list is exhausted.
    virtual int promote();

    bool exhausted() const { return curRecord == EXHAUSTED; }
    // The current hit (the one before curIndex); 0 before the first promotion.
    Large cur_hit() const { return curIndex > 0 ? infoList[curIndex - 1] : 0; }
    // get_hit_val without the virtual call where it is not overridden.
    Large hit_val() const { return ownHitVal ? get_hit_val() : candQuality; }
    // Word position of the current hit.
    Large position() const { return cur_hit() & lowerMask; }
    // Document of a hit of this iterator's bucket.
    Large doc_of(Large hit) const;

    // The merge order: -1, 0 or 1.
    static int key(FtIterator* a, FtIterator* b);

    // Min-heap of iterators in `key` order; owns what it holds.
    class Heap : public DynHeap<FtIterator*> {
    public:
        Heap() : DynHeap<FtIterator*>(key, 1000) {}
        ~Heap() { del_all(); }
        // Deletes every iterator; how many.
        int clear() { return del_all(); }
    };

protected:
    // For derived classes that promote themselves.
    struct NoPromote {};
    FtIterator(NoPromote, const FulltextBits* bits, const Large* list, Large count, Large quality,
               Large query_flag, int phrase_flag, Large num_words, int mod, Large idf);
};

// An alias range: documents matched through it get `decrQuality` as value.
class AAIterator : public FtIterator {
public:
    int decrQuality;

    AAIterator(const FulltextBits* bits, const Large* list, Large count, Large from_val, int limit_val,
               Large query_flag, Large num_words, Large idf)
        : FtIterator(bits, list, count, from_val, query_flag, ALIAS_RANGE, num_words, 0, idf),
          decrQuality(limit_val) {
        ownHitVal = true;
    }
    Large get_hit_val() const override { return (Large)decrQuality; }
};

// The hits of the left list directly followed (same or next position) by a
// hit of the right list: the two parts of a decomposed word.
class DecFtIterator : public FtIterator {
public:
    const Large* rightList;
    Large rightIndex = 0;
    Large maxRight;

    DecFtIterator(const FulltextBits* bits, const Large* left, Large num_left, const Large* right,
                  Large num_right, Large quality, Large query_flag, int mod, Large idf);
    int promote() override;

private:
    // Pairs of the document of the current left hit, walking both lists on.
    Large count_pairs(Large left_from, Large right_from) const;
};

// ---------------------------------------------------------------- query words

// The words one recall collects, indexed by query word number.
struct FtQueryWords {
    static constexpr int MAX_WORDS = 32;
    const char* word[MAX_WORDS] = {};
    int nlogic[MAX_WORDS] = {};   // 1 must, 0 none
    Large span[MAX_WORDS] = {};   // bits of the word's phrase, 0 for a single word
    Large idf_map[MAX_WORDS] = {};
    TeraEval::Mode mode[MAX_WORDS] = {};
    int num_words = 0;
    int num_groups = 0;
    Large exact_flag = 0;
    Large skip_flag = 0;
    int num_skip = 0;
    int base = 0;
    int weight_base = 0;
    int base_weight = 1;
    Large num_docs = 0;
};

// One group of a query text: a word group or a quoted phrase.
struct FtQueryGroup {
    char* text;
    int sign;     // 1 must, 0 none, -1 minus
    bool quoted;  // opened by a double quote
};

// Cuts `text` (modified in place) into at most `max_groups` groups; their number.
int ft_split_groups(char* text, FtQueryGroup* groups, int max_groups);
// Blanks the separators of one group: every byte whose `sep_map` entry is 1,
// and a byte of `add_sep` standing more than `add_len` bytes after the last
// byte blanked (or the group start).
void ft_blank_separators(char* group, const unsigned char* sep_map, const char* add_sep, int add_len);
// Splits a blanked group at blanks into at most `max_words` words (in place).
int ft_split_words(char* group, char** words, int max_words);

// ---------------------------------------------------------------- scoring

namespace ft_score {
constexpr int MUST_BONUS = 65536;
constexpr int MINUS_VALUE = -65536;

// floor(log2 x) for x >= 1; -1 for 0.
inline int ilog2(VUint x) { return x == 0 ? -1 : 63 - __builtin_clzll(x); }
// Inverse document frequency: floor(log2(num_docs / df + 1)), integer
// division; a df of 0 counts as 1.
inline Large idf(Large num_docs, Large df) { return (Large)ilog2((VUint)(num_docs / (df == 0 ? 1 : df)) + 1); }
// Term frequency of an occurrence count `repeat` (one occurrence is 2).
inline int tf(Large repeat) { return ilog2(repeat) > 1 ? ilog2(repeat) : 1; }
// Value of a word hit.
inline double word_value(Large idf, int tf, double length) { return (double)idf * 3.0 * tf / (tf + 2.0 * length); }
// Proximity bonus of two word hits `dist` apart (0 counts as 1); 0 outside
// 1..max_proximity or without a sequence bonus.
int proximity(long dist, int max_proximity, int sequence_bonus);
// The word value after the query position and first-word factors.
inline double position_value(double val, int pos, double pos_factor, Large position, double fw_factor) {
    if (pos_factor != 0)
        val -= pos * pos_factor * val;
    if (fw_factor != 0)
        val -= (position == 0 ? -1 : ilog2(position)) * val * fw_factor;
    return val;
}
// The weight a query word adds to a document lacking it.
double missing_weight(Large idf, int index, double pos_factor, double length);
// The quality of a score: rounded, capped at `limit` (or 255).
int quality(double score, int limit);
// The quality after spreading a level by weight.
int spread(int q, double weight, double max_w, double min_w, double max_spread);
}  // namespace ft_score

// The trace-switch settings of the bonus and malus.
struct FtBonus {
    int percent = 0;    // FULLTEXT_BONUS_PERCENT
    int threshold = 0;  // FULLTEXT_BONUS_THRESHOLD
    double single_bonus_fac() const { return percent / 100.0; }
    // Doubles: the switches may hold any int.
    double single_bonus() const { return std::trunc(255.0 * percent / 100.0); }
    double single_malus() const { return 2.0 * threshold - 255; }
    // Read once per process.
    static FtBonus from_trace();
};

// One accepted document.
struct FtHit {
    Large record;
    int value;
    double weight;
};

// The settings of one evaluation.
struct FtEvalSettings {
    int sequence_bonus = 0;
    int max_proximity = 0;
    double pos_factor = 0;
    double fw_factor = 0;
    bool normalize_tf = false;
    int threshold = 0;
    FtBonus bonus;
    int num_words = 0;
    int base = 0;
    int weight_base = 0;
    int base_weight = 1;
    Large skip_flag = 0;
    const Large* idf_map = nullptr;
    const Large* length_mapping = nullptr;  // per document; null: no normalisation
    Large length_mapping_len = 0;
    Large avg_length = 0;
};

// The one-pass walk over a heap of iterators: per document it applies the
// scoring rules and hands accepted documents to the queue, keeping the
// per-quality weight bounds. Deletes the iterators it consumes.
class FtEvaluator {
public:
    FtEvaluator(const FtEvalSettings& settings, TeraResult* result, DynQueue<FtHit>* queue);
    // Walks the heap to its end; the number of accepted documents.
    int run(FtIterator::Heap* heap);

    double max_weight[256] = {};
    double min_weight[256] = {};

private:
    const FtEvalSettings& s;
    TeraResult* result;
    DynQueue<FtHit>* queue;
    double length = 1;
    // Per document.
    double sum_score = 0;
    double weight = 0;
    long abs_mod = 0;
    Large flags = 0;
    Large phrase_flags = 0;
    int limit = -1;
    Large limit_flag = 0;
    long last_position = -1;
    long hitpos[FtQueryWords::MAX_WORDS + 1];
    // The missing weight of every query word at `missing_length`.
    double missing[FtQueryWords::MAX_WORDS] = {};
    double missing_length = -1;

    void start_document(Large d);
    // Closes the document: adds the weight of the words it lacks and queues
    // it when its quality is accepted. 1 when queued.
    int finish_document(Large d);
    // Consumes the top iterator's current hit (and, for a phrase, the hits
    // that follow it); promotes and re-sifts what it consumed.
    void step(FtIterator::Heap* heap, Large d);
    Large follow_phrase(FtIterator::Heap* heap, FtIterator* top, Large d, Large matched);
    void score(int pos, int ph, Large position, double val, int hit, int mod);
    static void advance(FtIterator::Heap* heap, FtIterator* top) {
        top->promote();
        heap->demote_min();
    }
};

// ---------------------------------------------------------------- query object

class FulltextQuery : public TeraQuery {
public:
    ZodAttach memAt;
    const DimeFulltext* fulltextRef;
    TeraTeaser* tTeaser;
    int resultType;  // DimeFulltext::ResultType

    // A query of the type for `ft` (may be null) with an empty teaser.
    FulltextQuery(int type, const DimeFulltext* ft);
    // A teaser query over the word map with the match marks and length.
    FulltextQuery(const DimeFulltext* ft, const TeraMap* map, const char* pre, const char* post, int len);
    ~FulltextQuery() override;

    using TeraQuery::compare;
    // Never re-scores by string.
    int compare(const char*) override { return 0; }
    const char* display(const char* text, ZodAttach* at) override;
    // A teaser query whose teaser takes query words and matches.
    bool is_teaser() const;
};

#endif
