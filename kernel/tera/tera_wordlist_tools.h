// Word-list file tools: trial data and index input in the word-list format
// ("%08x\t%s" lines, see tera_reader.h).
//
// - `tera_random_file`: random words over a token set with falling
//   frequencies (token i of the set weighs 1000 / (i + 2)).
// - `tera_template_file`: random words that follow the character statistics
//   of a template file (lengths and byte pairs, through StringComp).
// - `tera_mix_files`: random pairs of lines of two files, each line weighted
//   by its ranks there (1,000,000 / (10 + k) for its k-th occurrence).
// - `tera_extract_words`: word-list entries (words, number groups, word
//   pairs) of lines of text, with a skip list and an index of the lines.
//
// Random numbers: a tool given a seed draws from a generator of its own,
// seeded with it (the same sequence the C library's `rand` gives after
// `srand(seed)`), and leaves the process-wide `rand` untouched. Only
// `tera_mix_files` with seed 0 draws from the process-wide `rand`
// (`tera_rand`), continuing whatever seed the host set, and
// `tera_template_file` seeds the process-wide `rand` with `srand(seed)`,
// since the compressor's random strings draw from it.
//
// Ownership: the tools keep nothing; streams handed in are not closed.
// Threads: any thread; the progress counter of `tera_extract_words` is
// process-wide and unlocked (a wrong count only moves a progress line).
#ifndef TERA_WORDLIST_TOOLS_H
#define TERA_WORDLIST_TOOLS_H

#include <cstdint>
#include <cstdio>

class ZodReporter;

// Longest word a 256-byte word-list line holds after its "%08x\t" info.
constexpr int TERA_TOOL_MAX_WORD = 246;

// Writes `num_entries` lines of random words to `name` (infos 0, 1, ...): a
// length from min_length to max_length - 1, each token drawn from the set
// description `token_string` (a strset text such as "A-Z0-9\\ -."). A drawn
// length of 0 writes no line. The total length of the words written; -1
// (reported) for a negative count, an empty length range
// (max_length <= min_length), min_length < 0, max_length above
// TERA_TOOL_MAX_WORD + 1, a null, empty or malformed set, an output that
// cannot be created or a failed write.
int tera_random_file(const char* name, int num_entries, unsigned seed, int min_length,
                     int max_length, const char* token_string);

// Writes `num_entries` lines of random words to `outfile` (infos 0, 1, ...),
// each drawn from the statistics of the TAB-, CR- and LF-separated fields of
// `infile` (read in pieces of at most 254 characters): a length as often as
// the template's fields have it, each byte as often as it follows the byte
// before it there (a blank before the first). Words are never empty. The
// total length of the words written; -1 (reported) for a negative count, a
// template that cannot be opened or holds no field, an output that cannot
// be created or a failed write.
int64_t tera_template_file(const char* infile, const char* outfile, int num_entries, unsigned seed);

// Writes `lines` lines "%s %s\n", a line of file1 and one of file2 drawn by
// rank weight. 0; -1 when an input has no line, for a negative `lines`, an
// output that cannot be created or a failed write. A missing input throws
// the line reader's `ZodException` "File not found".
int tera_mix_files(const char* file1, const char* file2, const char* fileout, int lines,
                   unsigned seed);

// Reads lines of text from `streamin` and writes word-list entries to
// `streamout` and each source line to `streamindex` (line n of the index
// holds the source of info n). `skip_file` (may be null: no skip list)
// lists words to drop; `bi_word` adds pairs of neighbouring words; a
// non-empty `lead` keeps only lines starting with it. Progress lines go to
// `rep` (the default reporter when null) under the trace switch
// "TERA_PROGRESS". One more than the number of lines processed; -1 for a
// null stream.
int tera_extract_words(FILE* streamin, FILE* streamout, FILE* streamindex, const char* skip_file,
                       int bi_word, const char* lead, ZodReporter* rep);

#endif
