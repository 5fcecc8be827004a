// Record sources of the multi-word build and the small readers that feed its
// single-word lookups.
//
// The multi-word build reads its records sequentially (statistics, phrases,
// presort) and then once more by position in presorted order. `WordsReader`
// is that source: `FileWordsReader` reads a word-list file ("%08x\t%s"
// lines), `ReaderWordsReader` adapts any `TeraReader` by spooling its lines
// into a mapped file during the second sequential pass, so that the
// positional pass can reach every line.
//
// Spool file layout: the lines one after the other, each a 32-bit info
// (machine order), the line's bytes and a NUL; no padding. The spool is
// created exclusively (an existing file or link of that name is refused,
// never followed or overwritten) and removed by the reader on every path:
// a failed creation, a failed mapping and the destructor.
//
// `TeraIndexReader` answers the entries of a string table with their numbers
// as infos; `BigTreeReader` the keys of a string tree with their values.
//
// Ownership: lines handed out by `WordsReader::get_line` are copies owned by
// the caller's `ZodAttach`; the readers never own what they adapt (the
// `TeraReader`, the table, the tree), which must outlive them. Strings of
// `TeraIndexReader` live until its next call; those of `BigTreeReader` until
// the tree changes.
//
// Threads: one caller at a time per reader.
#ifndef TERA_WORDS_READER_H
#define TERA_WORDS_READER_H

#include <memory>

#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_types.h"

class TeraIndex;
class ZodReporter;

class WordsReader {
public:
    virtual ~WordsReader();
    // The next line (a copy owned by `at`) and its info; the line's length,
    // or negative at the end or on failure.
    virtual int get_line(char** line, Large* info, ZodAttach* at) = 0;
    // The line stored at `offset` (a value `get_pos` gave before reading it);
    // non-negative, or negative on failure.
    virtual int get_line(char** line, Large* info, ZodAttach* at, Huge offset) = 0;
    // The position of the next sequential line.
    virtual Huge get_pos() = 0;
    // Back to the first line; 0, or negative when the source cannot restart.
    virtual int rewind() = 0;
    // Reopens the source for reading; 0 or negative.
    virtual int prep() { return 0; }
    virtual int close() { return 0; }
    // Asks the source to serve positional reads from memory; 0 or negative
    // (the source then still reads, maybe slowly).
    virtual int map(ZodReporter* rep) {
        (void)rep;
        return 0;
    }
};

// Word-list file: each line an info in hexadecimal, a TAB and the record.
class FileWordsReader : public WordsReader {
public:
    ZodFile file;
    ZodAttach memAt;   // owner of fileName
    char* fileName;    // the word-list file
    int openResult;    // what the constructor's prep answered

    // Opens the file for reading; `is_open` tells whether that worked.
    explicit FileWordsReader(const char* filename);
    ~FileWordsReader() override;

    bool is_open() const { return openResult >= 0; }

    int get_line(char** line, Large* info, ZodAttach* at) override;
    int get_line(char** line, Large* info, ZodAttach* at, Huge offset) override;
    Huge get_pos() override { return file.get_pos(); }
    int rewind() override;
    int prep() override;
    int close() override;
    int map(ZodReporter* rep) override;

    // A hexadecimal number at the start of the line followed by a TAB: the
    // number, the line moved past the TAB. Otherwise 0, the line unchanged.
    static Large chop_info(char** string);
};

// Any `TeraReader` as a record source. Pass 1 counts the spool size; the
// rewind after it creates the spool; the next pass writes every line into it;
// positional reads come from the spool.
class ReaderWordsReader : public WordsReader {
public:
    TeraReader* inputReader;  // not owned
    char* fileName;           // the spool's name, owned by memAt
    Huge chunkSize;           // bytes counted for the spool
    Huge currentOffset;       // position of the next line in the spool
    char* mappedArray;        // the mapped spool, or null
    ZodAttach memAt;

    // `filename` names the spool; nothing is created yet.
    ReaderWordsReader(TeraReader* reader, const char* filename);
    ~ReaderWordsReader() override;

    // The source's answer per line (1), its failed entries skipped; -1 at
    // the end, or (reported) when a line does not fit the spool counted.
    int get_line(char** line, Large* info, ZodAttach* at) override;
    // 0, or -1 for a position outside the spool.
    int get_line(char** line, Large* info, ZodAttach* at, Huge offset) override;
    Huge get_pos() override { return currentOffset; }
    // Rewinds the source; creates the spool at the first rewind after a
    // counting pass. 0, or -1 (reported) when the spool cannot be made.
    int rewind() override;
    bool has_spool() const { return mappedArray != nullptr; }

private:
    int spoolFile = -1;        // descriptor of the spool while it exists
    bool spoolCreated = false; // this reader created the spool file
    bool countingPass = true;  // no spool yet: lines only count
    int create_spool();
    void remove_spool();
};

// The entries of a string table, each with its number as info and line.
class TeraIndexReader : public TeraReader {
public:
    ZodAttach memAt;                // the current line's copy
    const TeraIndex* stringIndex;   // not owned
    Large curPos;

    explicit TeraIndexReader(const TeraIndex* index) : stringIndex(index), curPos(0) {}
    ~TeraIndexReader() override;
    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override {
        curPos = 0;
        return 0;
    }
};

// The keys of a string tree in tree order, the empty key first, each with its
// value as info and a running line number.
class BigTreeReader : public TeraReader {
public:
    ZodBigTree<long>* bigTree;                      // not owned
    std::unique_ptr<ZodBigTree<long>::Iter> treeIter;
    VInt lineNum;

    explicit BigTreeReader(ZodBigTree<long>* tree);
    ~BigTreeReader() override;
    int get_line(const char** string, Large* info, VInt* line_num) override;
    int rewind() override;
};

#endif
