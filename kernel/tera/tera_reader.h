// Word-list readers: the sources of (string, info, line number) entries from
// which every word index is built, the alias readers that deliver (target,
// source, penalty) pairs, and the text formats behind them.
//
// Word-list file: one entry a line, written "%08x\t%s\n" (info in hex, TAB,
// string). Read by `TeraStandardReader`: the info is the number before the
// first TAB in the reader's base (as strtoul reads it, low 32 bits), the
// string everything after it; a line without TAB is a string with info 0;
// an info of 0 or 0xFFFFFFFF becomes the line number (counted from 0).
//
// Alias file: "T TAB S", "T TAB P TAB S" (further fields ignored) or "S";
// T and S are alternatives separated by '|' (at most 64 a field), P a
// decimal penalty. A line yields one pair per (source, target), sources in
// file order and for each source the targets in file order.
//
// `get_line` answers 1 with an entry, 0 at the end, and -1 when this one
// entry failed: later calls may deliver further entries, and every consumer
// here skips the failed entry and goes on.
//
// Ownership: a delivered string lives in the reader or in the source below
// it until the next call on that reader; a caller that keeps it copies it.
// Wrapping readers never delete what they wrap (the caller keeps the inner
// reader alive as long as the wrapper); `MultiStreamReader` owns and closes
// the streams given to it; `TeraAliasFileReader` owns its line reader only
// when it opened the file itself.
//
// Threads: readers are single-threaded objects without locks; one reader
// serves one caller at a time.
#ifndef TERA_READER_H
#define TERA_READER_H

#include <cstdio>
#include <functional>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"

class TeraMap;
class TeraTransform;
class ZodReader;
class ZodReporter;
template <class V>
class ZodBigTree;
template <class V>
class TeraBigTree;
template <class T>
class DynHeap;

// String tree of id lists: the word-to-records collection of index builds.
typedef ZodBigTree<ZodBulk::List*> ListTree;

// ---------------------------------------------------------------- interfaces

class TeraReader {
public:
    virtual ~TeraReader();
    // 1: an entry in the three out-parameters; 0: no more entries; -1: this
    // entry failed (further entries may follow). Requires: all three are
    // not null.
    virtual int get_line(const char** string, Large* info, VInt* line_num) = 0;
    // Back to the first entry: non-negative, or negative when the reader
    // cannot restart (the base: -1).
    virtual int rewind();
    // Expected number of entries, or negative when unknown (the base:
    // -3,000,000).
    virtual VInt get_estimate();

    // Enters every entry into `tree`: the info (the line number with
    // `with_index`) is appended to the string's id list in `bulk`; null and
    // empty strings and failed entries are skipped. `*max_length` (when
    // given) is raised to the longest string: bytes with `no_alt`, else
    // positions (a set of alternatives is one). Reports "Reading strings",
    // then the counts of different strings and entries through `rep` (may be
    // null). 0, or -1 (reported) when a list cannot grow or a report line
    // failed.
    int fill_tree(ListTree* tree, ZodBulk* bulk, int* max_length, int with_index, int no_alt,
                  ZodReporter* rep);
    // Rewinds (its result is not needed: a reader that cannot restart is
    // dumped from where it stands) and writes every entry as a word-list
    // line; failed entries write nothing. 0, or -1 (reported) when the file
    // cannot be created or written; a short write throws as
    // `tera_simple_print` does, the file closed.
    int dump_file(const char* filename);
};

class TeraAliasReader {
public:
    virtual ~TeraAliasReader();
    // 1: a pair (`*to` null: no target); 0: the end; negative: failure.
    // `penalty` may be null when the caller does not want it.
    // Requires: `to`, `from` and `line_num` are not null.
    virtual int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) = 0;
    // Back to the first pair: non-negative, or negative (the base: -1).
    virtual int rewind();

    // Inserts the target (when there is one) and the source of every pair
    // into `tree`; values are left as the tree makes them. `rep` (may be
    // null) gets a progress line per pair. 0; throws `ZodException` "Error in
    // alias reader" when the reader fails.
    int add_to_tree(TeraBigTree<ZodBulk::List*>* tree, ZodReporter* rep);
};

// ---------------------------------------------------------------- readers

// Word-list lines of a line reader. Copies nothing: a string points into the
// line reader's buffer.
class TeraStandardReader : public TeraReader, public ZodAttach {
public:
    int numericBase;        // base of the info (10 or 16; any strtoul base)
    VInt estLines;          // greatest line number seen; -1,000,000 before
    ZodReader* inputReader; // not owned; null reads as empty

    TeraStandardReader(ZodReader* reader, int numeric_base);
    ~TeraStandardReader() override;

    int get_line(const char** string, Large* info, VInt* line_num) override;
    // The line reader's rewind.
    int rewind() override;
    VInt get_estimate() override { return estLines; }

    // Splits one line: `*info` is the number in the field before the first
    // TAB (0 without TAB); the result is the string after that TAB, or the
    // whole line without TAB. Requires: `line` and `info` are not null.
    static const char* scan(const char* line, Large* info, int base);
};

// Converts the strings of another reader through a map (no map: entries
// pass unchanged). Its memory holds the last converted string.
class TeraMappedReader : public TeraReader, public ZodAttach {
public:
    TeraReader* unMapped;      // not owned
    const TeraMap* mapConfig;  // may be null
    bool noGlob;

    TeraMappedReader(TeraReader* reader, const TeraMap* map, bool no_glob);
    ~TeraMappedReader() override;

    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override;
    VInt get_estimate() override;
};

// Codes the strings of another reader with a transformation, whose result
// may list several outputs separated by '|'. With `skipAliases` each entry
// gives its first output only, else every output in order, each with the
// entry's info and line number. An entry whose coding fails answers -1.
class TeraTransformReader : public TeraReader {
public:
    ZodAttach memAt;              // the last coded text
    bool skipAliases;
    TeraReader* internalReader;   // not owned
    TeraTransform* trafoObject;   // not owned
    char* pendingLine;            // outputs not yet delivered, or null
    Large pendingInfo;
    VInt pendingLNum;

    TeraTransformReader(TeraReader* reader, TeraTransform* transformation, bool skip_aliases);
    ~TeraTransformReader() override;

    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override;
    VInt get_estimate() override;
};

// The words of a line reader's lines, split at the blank and the added
// separators; adjacent separators give empty words, an empty line one empty
// word. Infos count 1, 2, 3 ... over all words and go on after a rewind.
class SingleWordReader : public TeraReader {
public:
    ZodAttach memAt;       // copy of the current line and the word array
    ZodReader* intReader;  // not owned; null reads as empty
    char** singleArray;    // the words of the current line
    int singleSpace;       // capacity of singleArray
    int numSingles;        // words of the current line
    int curWord;           // next word to deliver
    Token sepMap[256];     // 1 for each separator byte
    VInt curLine;          // line number of the current line
    Large wordInfo;        // the next info to hand out

    // The separators are the blank and every byte of `add_seps` (may be null).
    SingleWordReader(ZodReader* int_reader, const char* add_seps);
    ~SingleWordReader() override;

    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override;
};

// Merges word-list streams, each sorted in descending byte order of its
// (mapped) strings, into one stream in that order; equal strings come in
// stream order. Line numbers count delivered entries from 0.
class MultiStreamReader : public TeraReader, public ZodAttach {
public:
    struct PendingStream;
    typedef DynHeap<PendingStream*> StreamHeap;

    StreamHeap* streamHeap;  // streams with a pending entry; top: greatest key
    char* lastKey;           // copy of the last delivered string
    int lineNum;             // entries delivered so far

    // Takes over the `num_streams` open streams (null entries are skipped);
    // each is read as a base-16 word list, converted through `map` when one
    // is given. A stream without entries is closed at once.
    MultiStreamReader(int num_streams, FILE** streams, const TeraMap* map, bool no_glob);
    ~MultiStreamReader() override;
    MultiStreamReader(const MultiStreamReader&) = delete;
    MultiStreamReader& operator=(const MultiStreamReader&) = delete;

    int get_line(const char** string, Large* info, VInt* line_num) override;
    // Restarts every stream still open (streams that ran out stay closed;
    // `lineNum` goes on). 0, or -1 (reported) when a stream cannot restart;
    // that stream is closed.
    int rewind() override;

private:
    // Reads the stream's next entry into its pending fields, skipping failed
    // entries: 1, or 0 at its end.
    static int advance(PendingStream* ps);
    static void close_stream(PendingStream* ps);
};

// Alias pairs of an alias file, optionally converted through a map.
class TeraAliasFileReader : public TeraAliasReader {
public:
    static constexpr int MAX_ALTERNATIVES = 64;

    ZodAttach at;              // copy of the current line and its converted strings
    ZodReader* inputReader;
    const TeraMap* mapConfig;  // may be null
    int mapNormalize;          // with a map: normalise, else convert to tokens
    int numTo;
    int numFrom;
    int curTo;
    int curFrom;
    char* fromList[MAX_ALTERNATIVES];
    char* toList[MAX_ALTERNATIVES];
    int itsPenalty;
    bool deleteReader;         // the line reader is owned

    // Opens the file (10,000-byte buffer, empty lines skipped); throws
    // `ZodException` "File not found" when it cannot be opened.
    explicit TeraAliasFileReader(const char* file_name);
    // Over a caller's line reader (not owned; null reads as empty).
    TeraAliasFileReader(ZodReader* reader, const TeraMap* map, int normalize);
    ~TeraAliasFileReader() override;
    TeraAliasFileReader(const TeraAliasFileReader&) = delete;
    TeraAliasFileReader& operator=(const TeraAliasFileReader&) = delete;

    int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override;
    // The line reader's rewind; pairs pending from the current line are
    // dropped, so the next pair is the first of the file.
    int rewind() override;
    // The next pending pair of the current line: 1, or 0 when it is used up.
    int alias_from_buffer(const char** to, const char** from, int* penalty);

private:
    void clear_pending();
    const char* converted(const char* text);
};

// Runs a function over every entry of a reader.
class TeraReaderStream {
public:
    TeraReader* delegate;  // not owned

    explicit TeraReaderStream(TeraReader* reader) : delegate(reader) {}

    // Rewinds the reader, then calls fn(string, info) for every entry
    // (failed entries are skipped) and answers the sum of the results; -1
    // (reported) without calling fn when the rewind fails.
    VInt for_each(const std::function<int(const char*, Large)>& fn);
};

// ---------------------------------------------------------------- lines

// Formats "%08x\t%s" (no line end) into `buf`, bounded by `buf_size` as
// snprintf bounds it, and answers snprintf's result; 0 and nothing written
// for a null or empty string. Callers size `buf` as strlen + 20.
int tera_entry_print(char* buf, VUint buf_size, Large info, const char* string);
// Writes "%08x\t%s\n" and answers the characters written; 0 and nothing
// written for a null or empty string. A short write throws `ZodException`
// "Error writing into .tera file!".
int tera_simple_print(FILE* stream, Large info, const char* string);

#endif
