// DamoDiff: brings a record file of up to 32 parts up to date with difference
// files. Records are lines of `numFields` TAB-separated fields; a record's key
// is the texts of its id columns. A difference line is a record (an insertion
// or a new version of its key), a deletion "<del>" TAB fields, or a deletion
// written as a record whose non-id fields are all empty.
//
// `add_diff` collects every difference line under its key (later lines win);
// `update` copies each input part to its output without the records the
// differences delete or replace, spreads the new records over the outputs and,
// unless purging, lists the keys to delete in the deletion files (one key a
// line, id texts joined by TAB).
//
// Outputs are written to temporaries beside their targets and renamed into
// place only when `update` has written them whole; a job that fails or is
// destroyed before `update` leaves every target as it was. An output that is
// one of the job's input files is refused, as is a job that must list
// deletions without a deletion file.
//
// Ownership: keys, line copies and combined texts belong to `stringAt` until
// the job is destroyed; the id columns and file names to `memAt`.
// Threads: one caller at a time; no locks.
#ifndef DAMO_DIFF_H
#define DAMO_DIFF_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_types.h"

class ZodFileInput;

// Where a file name leads: its resolved name, and device and inode when the
// file exists.
struct FileId {
  std::string path;
  std::string node;
};

// The key of a record: one text per id column, in id-column order.
struct DifKey {
  char** keyStrings;
  int numKeys;

  // A null left key first (also when both are null), then a null right key;
  // else strcmp pair by pair over the left key's texts.
  static int cmp(const DifKey* left, const DifKey* right);
  // The texts joined by TAB, owned by `at`.
  char* print(ZodAttach* at) const;
};

// One difference line in process.
struct DiffStructure {
  char** entryWords;  // the line's fields (after a leading "<del>" too)
  int numWords;       // fields in entryWords, "<del>" included
  bool isDeletion;
  char* procLine;     // the whole line, or null
  DifKey* difKey;     // its key once made
};

// The texts collected for one key.
struct StrList {
  DynArray<const char*> stringArr{4};
  int arrLen = 0;
};

class DamoDiff {
public:
  static constexpr int MAX_PARTS = 32;
  // Line-reader buffer of inputs and difference files.
  static constexpr int READ_BUFFER = 100000;
  static constexpr const char* DEL_MARK = "<del>";

  typedef std::function<int(DifKey*, DifKey*)> KeyCmp;

  ZodAttach memAt;
  ZodFileInput* inStream[MAX_PARTS];
  FILE* outStream[MAX_PARTS];
  int outStreamSize[MAX_PARTS];
  char* outFile[MAX_PARTS];
  FILE* outStreamDelete;
  FILE* outStreamDeleteExplicit;
  int numParts;
  int curPart;
  int lineNum;
  int numFields;
  Large idFields;  // bit c % 64 set for each id column c
  int* idCols;
  int numIDs;
  int implicitDelete;
  int isPurge;
  KeyCmp cmpFunc;
  BTree<DifKey*, StrList*> collectTree;
  BTree<DifKey*, char*> diffTree;
  ZodAttach stringAt;

  // Throws ZodException for a negative id count or an id column outside the
  // record.
  DamoDiff(const int* id_cols, int num_ids, int num_fields, int purge, int implicit_delete);
  virtual ~DamoDiff();
  DamoDiff(const DamoDiff&) = delete;
  DamoDiff& operator=(const DamoDiff&) = delete;

  // Adds a part: opens `input`, then a temporary for `output`. Throws for a
  // 33rd part, an input that cannot be read, an output that names an input
  // or another output of the job, or one that cannot be created. 0.
  int add_file(const char* input, const char* output);
  // 0; 1 when already set. Throws as add_file does for the output.
  int set_del_file(const char* output);
  int set_explicit_del_file(const char* output);
  // Reads a difference file and collects its lines; a line with the wrong
  // field count is skipped with a warning event. Throws for a null name, a
  // missing file or a file that is one of the job's outputs. 0.
  int add_diff(const char* diff, ZodReporter* rep);
  // Writes every output and renames them into place. Throws without parts,
  // for deletions to list without a deletion file (nothing written then)
  // and for a failed write (no target changed). A record of the wrong field
  // count is reported and dropped. 0.
  int update(ZodReporter* rep);

  // Handles one difference line: its key, then its collection.
  virtual void process_diff(DiffStructure* diff, ZodReporter* rep);

  bool is_delete(char** words, int num_words) const;
  // The key of a split line (fields counted after a leading "<del>"); an id
  // column past the line's fields gives the empty text. Owned by `at`.
  DifKey* create_key(DiffStructure* line, ZodAttach* at) const;
  void process_single_diff(DiffStructure* diff);
  // The texts collected so far for diff->difKey, joined, owned by stringAt;
  // null when the key has none.
  char* get_line(DiffStructure* diff);

  // The next line of the current part's input: its length, -1 at the end.
  VInt read_line(char** line, int* line_num);
  int next();
  int get_sizek();
  // -1 on a write failure.
  int print_line(const char* line);
  int fprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int d_fprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int ed_fprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);

private:
  // Temporaries of the outputs: a part's, then the two deletion files.
  char* outTemp[MAX_PARTS];
  char* delFile;
  char* delTemp;
  char* explicitFile;
  char* explicitTemp;
  bool writeFailed;
  bool isUpdated;
  // Where the inputs (parts and difference files) and the outputs lead.
  std::vector<FileId> inputIds;
  std::vector<FileId> outputIds;
  // Scratch of update: a line copy and its fields.
  std::vector<char> lineBuf;
  std::vector<char*> wordBuf;
  std::vector<char*> keyBuf;

  // A bit filter over the keys of diffTree, two bits a key in one word:
  // most input records have no difference and skip the tree.
  std::vector<uint64_t> keyFilter;

  static uint64_t key_hash(char* const* texts, int n);
  static uint64_t filter_bits(uint64_t h) { return (1ULL << (h & 63)) | (1ULL << ((h >> 6) & 63)); }
  void build_filter();
  bool may_hold(char* const* texts) const;
  FILE* open_output(const char* output, const char* cond, char** name, char** temp);
  void note_input(const char* input);
  // The texts concatenated, owned by stringAt.
  char* join_texts(const StrList* list);
  void move_collected();
  bool needs_del_file() const;
  void copy_part(ZodReporter* rep, Huge* done_bytes);
  int add_inserts();
  int add_remaining();
  void write_piece_record(const char* rec, size_t len);
  void commit_outputs();
  void discard_outputs();
};

#endif
