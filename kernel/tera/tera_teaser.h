// TeraTeaser: short excerpts of stored texts with the places that matched a
// query marked, for display beside a search hit.
//
// A teaser is configured once per query: query words, then matched strings
// (from word results, from the edges of a scan graph, or given directly),
// each with its query word and quality, kept in a trie keyed by the strings'
// token strings. `generate` finds every registered string in a text, marks
// the occurrences and, for a text longer than allowed, cuts it down to the
// marked places with some context. Without registered strings it marks the
// query words by word comparison (TeraWord::generate_teaser).
//
// Without a mark map the teaser works on bytes: strings and query words are
// kept as given, texts are read byte by byte, and the query words are
// compared through the identity byte map.
//
// Ownership: the teaser owns its marks, query words, prepared words and the
// match trie (its `ZodAttach` base holds the strings). A teaser returned by
// `generate` belongs to the caller's `at`, or is the text itself when it is
// returned unchanged. The map is not owned and must outlive the teaser.
// Registered values are never changed by `generate`: merging and demotion
// work on copies that live for one text only.
//
// Threads: one caller at a time.
#ifndef TERA_TEASER_H
#define TERA_TEASER_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_trie.h"

class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraWord;

class TeraTeaser : public ZodAttach {
public:
    static constexpr int MAXIMUM_LENGTH = 32768;
    static constexpr int LENGTH_ELLIPSES = 3;
    static constexpr int MIN_QUERY_SPACE = 256;
    static constexpr int trieIndexThreshold = 8;
    static constexpr int DEFAULT_MIN_QUAL = 150;

    // The value of one registered string.
    struct MatchValue {
        bool isAliasMatch = false;
        int quality = -1;    // -1: none
        int queryWord = -1;  // -1: none
        char* marked = nullptr;
    };
    typedef ZodVTrie::Match Match;

    char* markPrefix;
    char* markSuffix;
    int maxLength;
    int minQual = DEFAULT_MIN_QUAL;
    int totalMarkLength;
    int minContextLength;
    int minInfixLength;
    int numWords = 0;
    int queryWordsSpace = 0;
    char** queryWords = nullptr;  // normalised by the mark map
    TeraWord** tWords = nullptr;
    const TeraMap* markMap;       // may be null: bytes
    ZodVTrie* matchTrie;

    // Null pre or post keeps the default mark; both are copied. A length of
    // 0, below 0 or above MAXIMUM_LENGTH gives MAXIMUM_LENGTH.
    TeraTeaser(const TeraMap* map, const char* pre, const char* post, int len);
    // The other's map, marks and maximum length; no words, no matches.
    explicit TeraTeaser(const TeraTeaser* other);
    ~TeraTeaser() override;
    TeraTeaser(const TeraTeaser&) = delete;
    TeraTeaser& operator=(const TeraTeaser&) = delete;

    // Stores the word as given, prepared with `map` (the mark map when null).
    // Its index, or -1 when memory runs out (reported).
    int add_query_word(const char* query_word, const TeraMap* map);
    // Replaces the query words; num_words (0 for a negative count).
    int set_query_words(int num_words, const char* const* words);
    // Index of the stored word equal to the normalised `query_word`, added
    // when missing; -1 for a null word or when memory runs out.
    int get_query_word_id(const char* query_word);
    // The stored word, or "" out of range.
    const char* get_query_word(int query_word) const;

    // 1 when the string is new, else 0 (also for a refused string).
    int add_match(const char* string, int query_word, int qual, bool is_alias);
    // The number of new strings; 0 for a null or empty query.
    int add_query_matches(int num_matches, const char* const* matches, const char* query,
                          int quality);
    // The number of new strings; -1 when the query word cannot be stored.
    int add_result_matches(const TeraResult* res, bool with_alias, int min_qual);
    // 0, or -1 (reported) at the first failing edge result.
    int add_graph_matches(const TeraScanGraph* graph, bool with_alias, int min_val);
    int num_matches() const;
    // Levenshtein quality (model QUERY, NO_GLOB and TRANSPOSE) of the string
    // against the prepared query word; -1 out of range or for a null string.
    int get_quality(const char* string, int query_word) const;

    // The teaser of `text` (max_length -1: the teaser's own maximum; other
    // values outside 1..MAXIMUM_LENGTH give MAXIMUM_LENGTH). Null only for a
    // null text or owner.
    char* generate(const char* text, ZodAttach* at, bool allow_prefix, bool allow_suffix,
                   int max_length);

    // ---- the steps of generate ----
    // The text cut at `length` bytes (on a character start) plus "...", or a
    // copy when it is shorter.
    char* clip(const char* text, ZodAttach* at, int length) const;
    // The whole text with every region of overlapping or touching matches
    // marked. Reorders the list.
    char* build_marked(const char* text, Match*& matches, ZodAttach* at) const;
    // Joins overlapping and touching matches into regions in text order; the
    // region takes the larger quality and the query word of the match merged
    // last. Requires: the values are per-text copies.
    static Match* merge_matches(Match* matches);
    // The estimated teaser length of the regions with context `context`;
    // *fitting counts the leading regions within `limit`.
    int count_len(const Match* regions, int text_len, int context, int limit,
                  int* fitting) const;
    // The teaser cut to `max_len` around the regions (demoting repeats of a
    // query word first). Requires: the values are per-text copies.
    char* build_merged(const char* text, Match* regions, ZodAttach* at, int max_len) const;

    // The 256 separator bytes: 0 for digits and ASCII letters, else 1.
    static const unsigned char sepMap[256];

private:
    const TeraMap* word_map(const TeraMap* map) const;
    int grow_words();
    bool is_utf8() const;
    Match* find_matches(const char* text, bool allow_prefix, bool allow_suffix,
                        ZodAttach* scratch) const;
    void delete_words();
};

#endif
