// Two small learned spelling models.
//
// `TeraCorrect` counts local differences between a query as typed and its
// correct form (a missing, an extra or a replaced character with its
// neighbours) as pattern texts, writes and reads them as a text file, and
// raises the score of a candidate whose differences are frequent mistakes.
// Pattern forms: '+' L C R (candidate character C missing in the query),
// 'o' Q L C R (query character Q replaced by C), 'x' L Q R (extra query
// character Q); L and R are the neighbouring candidate characters, '_' at
// either end.
//
// `TeraTransition` counts the token pairs (optionally triples) of a corpus
// in a map's alphabet on a logarithmic scale, is saved under the magic code
// "TRANS" and scores how untypical a text is (0: most typical). Index
// `numToken` of the count arrays stands for the string boundary.
//
// Ownership: each model owns its tree or count arrays and its copy of the
// map; `TeraCorrect` does not own its map, which must outlive it. A
// transition model read from a mapped file points into the mapping, which
// must outlive the model (or its next `read` or `clean`).
//
// Threads: no locks. `improve` and `eval` change nothing and may run
// concurrently; every other operation needs exclusive use.
#ifndef TERA_SPELLING_H
#define TERA_SPELLING_H

#include <cstdint>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_wrap.h"

class ZodFile;

class TeraCorrect {
public:
    TeraBigTree<long> patternTree;  // pattern -> count
    int64_t normValue = 0;          // total of all counts entered
    int64_t maxFreq = 0;            // largest single count
    const TeraMap* charMap;         // not owned; may be null (bytes)

    explicit TeraCorrect(const TeraMap* map);
    TeraCorrect(const TeraCorrect&) = delete;
    TeraCorrect& operator=(const TeraCorrect&) = delete;

    // Adds `frequency` to every pattern of the alignment; 0, or -1 at an
    // alignment step other than match, missing, extra or replaced (the
    // patterns before it stay entered).
    int enter(const char* query, const char* cand, long frequency);
    // The candidate's score for the query by `model`, raised by the counts
    // of its known patterns; -1 as for enter, for a null string or a model
    // outside 0..20.
    int64_t improve(const char* query, const char* cand, TeraEval::Model model) const;
    // Adds the patterns of a pattern file; malformed lines are skipped.
    // Throws ZodException "File not found" for a missing file. 0.
    int read(const char* filename);
    // 0, or -1 when the file cannot be created or written.
    int write(const char* filename);
    // Forgets every pattern. 0.
    int clean();
};

class TeraTransition : public ZodWrap, public ZodAttach {
public:
    typedef int8_t Level;
    static constexpr int NUM_LEVELS = 110;

    ZodAttach memAt;      // the count arrays when not mapped
    TeraMap tokenMap;     // own copy
    int hasTriple;
    int totalCnt = 0;
    Level totalLog = 0;
    int* tokenCnt = nullptr;
    Level* tokenLog = nullptr;
    int** transCnt = nullptr;      // [n] rows of n
    Level** transLog = nullptr;
    int** tripleCnt = nullptr;     // [n * n] rows of n, index a * n + b
    Level** tripleLog = nullptr;
    int isMapped = 0;

    TeraTransition(const TeraMap* map, bool triple);
    ~TeraTransition() override;

    // Counts one string; 0, or -1 on a model read from a mapped file.
    int stat(const char* string);
    // How untypical the text is; 0 while fewer than 4 strings were counted.
    int eval(const char* query) const;
    // Counts every string of a word-list file (info in base 10). 0; throws
    // ZodException "File not found" for a missing file.
    int make(const char* tera_file);
    // Saved form, magic "TRANS". read: 0, or -1 (reported, the model left
    // empty) for a wrong magic code or a short or inconsistent image.
    VInt read(ZodFile* file) override;
    VInt save(ZodFile* file) const override;
    // Frees the counts (the map stays). 0.
    int clean();

    // The threshold a count must reach to leave `level`.
    static int threshold(int level);
    int num_index() const { return tokenMap.numToken + 1; }

private:
    void init_empty_counts();
    void prep_ptr_arr();
    void bump(int* cnt, Level* lev);
};

#endif
