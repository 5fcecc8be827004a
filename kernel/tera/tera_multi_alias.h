// TeraMultiAlias: the decompose alias generator. It learns multi-word
// aliases, texts in which one word of a word list is written split across
// separators ("data base" for "database"): it builds an automaton over the
// single words of a word-list file, scans entries (logged queries, say) for
// matches that span more than one token, counts every (word, spanning text)
// pair and appends the pairs seen often enough to an alias file of lines
// "text TAB penalty TAB word". Pairs already in that file are not proposed
// again.
//
// Lifecycle: construct, `initialize` (automaton and known pairs), any number
// of `process_entry`, then `dump`. Counts accumulate over every entry.
//
// Ownership: the generator owns its copies of the names, the pair texts and
// the automaton; the character map is copied by the automaton.
//
// Threads: one caller at a time.
#ifndef TERA_MULTI_ALIAS_H
#define TERA_MULTI_ALIAS_H

#include <map>

#include "kernel/tera/tera_auto.h"
#include "kernel/zod/zod_alloc.h"

class TeraMap;

// One candidate pair. Texts are owned by the generator's `memAt`.
struct SpanningAlias {
    const char* from;  // the single word, the automaton's entry
    const char* to;    // the spanning text found in the entry
    int splits;        // separators the text spans; -1 for a pair read back

    // Plain byte order of `from`, then of `to`; `splits` takes no part.
    static int compare(const SpanningAlias& a, const SpanningAlias& b);
    bool operator<(const SpanningAlias& other) const { return compare(*this, other) < 0; }
};

class TeraMultiAlias {
public:
    ZodAttach memAt;                              // names, pair texts
    std::map<SpanningAlias, int> knownAliases;    // pairs of the alias file (value 1)
    std::map<SpanningAlias, int> newAliases;      // pairs of this run with their counts
    const char* inFileName;                       // word-list input (copy; may be null)
    const char* outFileName;                      // alias file (copy; may be null)
    TeraAuto scanAuto;                            // automaton over the single words
    int aliasPenalty;                             // penalty per split in the alias file
    const char* addSeps;                          // added separators (copy; may be null)
    int maxEdit;                                  // edits allowed by the scan
    int minQual;                                  // minimum quality of a scan match

    TeraMultiAlias(const TeraMap* map, const char* log_file, const char* alias_file, int penalty,
                   const char* add_seps, int max_edit, int min_qual);
    TeraMultiAlias(const TeraMultiAlias&) = delete;
    TeraMultiAlias& operator=(const TeraMultiAlias&) = delete;

    // With both file names given and not empty: builds the automaton and
    // reads the known pairs; 1. Otherwise (warned), or when the build fails
    // (reported), -1.
    int initialize();
    // Builds `scanAuto` from the single words of the input file; 0, or -1
    // (reported).
    int build_auto();
    // Enters every line of the alias file with exactly three TAB-separated
    // fields as a known pair; a file that cannot be read gives none.
    void read_alias_file();
    // Scans one entry and counts its spanning pairs; 0, or -1 (reported)
    // when the scan fails.
    int process_entry(const char* line);
    // Appends the new pairs counted at least `min_confidence` times to the
    // alias file; the number of lines written. -1, writing nothing, when the
    // file cannot be opened for appending or the lines cannot be written.
    int dump(int min_confidence);

private:
    // Counts one pair found in an entry unless the alias file holds it.
    void count_pair(const char* from, const char* to, int splits);
};

#endif
