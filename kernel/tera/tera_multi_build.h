// The state of one multi-word build: what `TeraMulti::make_reader` keeps
// between its phases (statistics, skip words, phrases, word table and codes,
// presort, compression and hit lists).
//
// Phases, each a method here, in the order the driver calls them:
//   1. collect_stats: first sequential pass; word set with counting lists
//      (occurrences, records), size statistics, record tree with UNIQUIFY.
//   2. reduce_unique_tree, aliases, skip words, phrases (second pass when
//      "ADD_SKIPWORD_PHRASES" is on), index_all_skipwords.
//   3. gen_freq_arr: word numbers in byte order, frequency order, code trees,
//      the reserved heap size; skip words by threshold; the presort range.
//   4. presort: third sequential pass into a `SortHead`, then its sort.
//   5. compress: the positional pass in presorted order: record heap, token
//      lengths, per-word hit lists (intervals for presorted words, skip
//      marks), per-record info lists; then the lists are finished.
//
// Invariants of the hit lists while compressing (numRecords counts the
// placeholder, so no real record has that number):
//   1. a list starting with numRecords is a skip word's (it gets no hits);
//   2. a list starting with 0 is an interval list: pairs (first, end) follow,
//      the last one possibly open (the word is in `prevOpen`);
//   3. every other list is a plain ascending list of record numbers.
//
// Ownership: the builder owns every temporary (trees, pools, sorter, speed-up
// automaton) and frees them when it dies, on every exit path of the build;
// what it builds into the index (table, codes, heap, id maps) stays there.
//
// Threads: one build, one thread.
#ifndef TERA_MULTI_BUILD_H
#define TERA_MULTI_BUILD_H

#include <map>
#include <memory>
#include <vector>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_types.h"

class MultiCoding;
class SortHead;
class TeraAuto;
class TeraMap;
class TeraMulti;
class WordsReader;
class ZodReporter;

// One phrase of a skip word with its neighbour, listed per record info.
struct SkipwordPhrase {
    SkipwordPhrase* nextPhrase;  // the next phrase of the same info
    const char* skipwordPhrase;  // owned by the build's memory owner
};

typedef std::map<Large, SkipwordPhrase*> PhraseMap;

// Collects the phrases of skip words with their neighbours (second pass).
class PhraseCollector {
public:
    ZodAttach memAt;             // skip-word copies and the skip-word array
    ListTree* wordSet;           // phrases are entered here (no counting list)
    PhraseMap* skipwordPhrases;  // info -> its phrases, the latest first
    int numPhrases;
    WordsReader* multiReader;
    const char* skipFile;
    const TeraMap* mapConfig;
    char sepChar;
    VInt skipFrequency;          // occurrences above this make a skip word; -1 none
    char** skipWords;
    int numSkipwords;
    int arraySize;

    PhraseCollector(ListTree* wordset, PhraseMap* skipword_phrases, WordsReader* reader,
                    VInt skip_freq, const char* skip_file, const TeraMap* map_config, char sep,
                    int max_line);
    // Reads the records again and collects the phrases (texts owned by
    // `at`); the number found, or -1 when a skip file cannot be read.
    int generate_phrases(ZodAttach* at);

private:
    int add_skipword(const char* word);
    int is_skipword(const char* word) const;
    int create_phrases(const char** words, int num_words, Large info, ZodAttach* at);
    int add_additional_skipwords();
};

class MultiBuilder {
public:
    MultiBuilder(TeraMulti* multi, WordsReader* reader, ZodReporter* rep);
    ~MultiBuilder();
    MultiBuilder(const MultiBuilder&) = delete;
    MultiBuilder& operator=(const MultiBuilder&) = delete;

    // ---- arguments of the build ----
    int intervals = 0;
    int freqLimit = 0;
    TeraAliasReader* aliasReader = nullptr;
    const char* skipFile = nullptr;
    const char* skipWordsExport = nullptr;

    // ---- phases (tera_multi_build_stats.cpp) ----
    // Creates the trees of the first phases. 0.
    int create_trees();
    // The first pass: the number of distinct records, or -1 (reported).
    int collect_stats();
    // With UNIQUIFY: keeps the repeated lines, each with an empty info list;
    // the sum of (copies + 1) over them.
    VInt reduce_unique_tree();
    // Alias strings into the word set, multi-word ones into the scanner's
    // tree. 0, or -1 when the alias source fails.
    int add_alias_strings();
    // Skip words of the skip file into the skip-word tree. 0, or -1.
    int read_skip_file();
    // The skip-word threshold and, with the trace switch, the phrases. 0 or -1.
    int prepare_skip_words();
    // Enters the skip words the word set lacks; their number.
    int index_all_skipwords();
    // Word table, frequency order, word statistics; the rare total.
    int gen_freq_arr();
    // Code trees and reserved heap size. 0, or -1 (reported).
    int make_codes();
    // Skip words by threshold (and their export), then the presort range.
    int choose_skip_words();
    void choose_presort_range();
    // The third pass and the sort. 0, or -1 (reported).
    int presort();

    // ---- compression (tera_multi_compress.cpp) ----
    // Per-word lists with their initial marks; per-record info lists.
    int init_hit_lists();
    // The positional pass. 0, or -1 (reported).
    int compress();
    // Finishes the lists (skip flags, OPTIMIZE_HITS) and builds the id maps
    // and the fast lists. 0, or -1 (reported).
    int build_info();
    // The filter handed to the edit lookup: a negative one becomes 3 above
    // 2,000,000 table entries, else 2.
    static int edit_filter(int filter, VInt num_entries);
    // Blanks trimmed at both ends, in place; every pass reads lines alike.
    static char* trim_line(char* line);

    // ---- state ----
    TeraMulti* multi;
    WordsReader* reader;
    ZodReporter* rep;
    ZodAttach memAt;                    // phrases, copies
    ZodBulk statBulk{10000};            // counting lists of the word set
    ListTree wordSet;                   // word -> (occurrences, records), or null
    std::unique_ptr<TeraBigTree<long>> skipTree;    // skip words: value 1
    std::unique_ptr<TeraBigTree<long>> uniqueTree;  // record lines (UNIQUIFY)
    std::vector<ZodBulk::List*> repeatLists;        // info lists of repeated lines
    ZodBigTree<long> multiWordTree;     // alias strings holding the separator
    HuffmanStat sizeStat;
    HuffmanStat wordStats;
    PhraseMap phrases;

    VInt total = 0;           // distinct words summed over the records
    int maxAddKeys = 1;
    Large maxInfo = 0;
    VInt linesRead = 0;
    int distinctRecords = 0;
    VInt repeatFigure = 0;    // reduce_unique_tree's figure
    VInt skipThreshold = 0;
    VInt rareTotal = 0;

    std::vector<VInt> wordFreq;    // word number -> records holding it
    std::vector<Large> freqOrder;  // rank -> word number; rank 0 is word 0
    int firstPresort = 1;          // F: first rank not a skip word by threshold
    int endPresort = 1;            // T: first rank after the presort range
    VInt presortRefs = 0;          // summed record frequencies of the range
    std::vector<int> presortRank;  // word number -> its rank when presorted, else 0

    std::unique_ptr<SortHead> head;
    std::unique_ptr<TeraAuto> speedupAuto;

    ZodBulk hitBulk{1000000};
    std::vector<ZodBulk::List*> wordLists;  // word number -> its hit list
    std::vector<ZodBulk::List*> infoLists;  // record number -> its infos
    std::vector<char> skipFlags;            // word number -> skip word

    // Per word number: record that pushed it as an own word, record whose
    // hits took it, whether its interval is open; the open intervals.
    std::vector<Large> onCur;
    std::vector<Large> hitStamp;
    std::vector<char> openInterval;
    std::vector<int> prevOpen;

    // Codes record n at *heap_pos and pushes its words (variants for repeats)
    // and their parts onto `cur`. 0, or -1 (reported).
    int code_record(char* line, Large n, VInt* heap_pos, MultiCoding* coding, DynStack<int>* cur,
                    ZodAttach* at);
    // The hits of record n from `cur`. 0, or -1 (reported).
    int add_hits(Large n, DynStack<int>* cur);
    int finish_lists();
    int build_fast_single();

    // The word number of a table word, -1 when absent.
    int word_number(const char* word) const;
    // The repeated-line info list of `line`, or null (UNIQUIFY only).
    ZodBulk::List** repeat_list(const char* line);
    // Progress call with failure report.
    int progress(VInt n);
    bool has_skip_tree_word(const char* word) const;
};

#endif
