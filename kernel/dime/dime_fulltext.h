// DimeFulltext: the full-text index behind the field method "FULLTEXT". The
// field's values name documents (a file below `fileLoc`, optionally with a
// byte offset "name#offset", or an identifier that a source transformation
// turns into text). The index keeps, per word, the documents and word
// positions where it occurs, split into up to 32 buckets that each choose
// their own split of a 32-bit hit between record number and position.
//
// Numbering: documents are the entry numbers 1 .. N-1 of the identifier
// automaton `idIndex` (0 names no document). A hit is (record in bucket <<
// lowerBits) | position; hit 0 is the one hit of a skip word. An info of the
// word automaton `singleIndex` is (bucket << (32 - bucketBits)) | sub-info,
// the sub-info keying the bucket's hit lists in `infoHandle[bucket]`.
//
// Ownership: the index owns its automata, `ftBits`, `ftNum`, `infoHandle`,
// `countItems`, `plainText`, both transformations and, unless `isMapped`,
// `sepMap`, `lengthMapping` and `sortMap`; `dfMap`, `phonDfMap` and the
// setting texts belong to `memAt`. `idHandle` is owned only when it is not
// `idIndex`'s own map. An index read from a mapped file points into the
// mapping, which must outlive it.
//
// Threads: `init`, `make`, `read` and `clean` on one thread. `make` uses
// worker threads only for the per-bucket id maps. Afterwards every const
// lookup may run on any number of threads; `get_items` makes `countItems` on
// first use and needs one caller at a time.
#ifndef DIME_FULLTEXT_H
#define DIME_FULLTEXT_H

#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_fulltext_recall.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_get_string.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class DimeFulltextReader;
class DimeFulltextRecallOptions;
class TeraAliasReader;
class TeraIndex;
class TeraMap;
class TeraResult;
class TeraTransform;
class ZodFile;
class ZodIdMap;
class ZodReporter;
template <class V>
class ZodBigTree;

// The record/position split of one bucket's hits.
struct FulltextBits {
  const Large* sortMap = nullptr;  // sorted position -> document; null with one bucket
  Large recordBits = 28;           // bits of the bucket's document count
  Large lowerBits = 4;             // 32 - recordBits: bits of the word position
  Large bitmaskRecord = 0xFFFFFFF0u;
  Large bitmaskLower = 0xFu;
  Large offset = 0;                // documents in all earlier buckets

  // The split for a bucket of `n` documents starting after `offset_docs`.
  void set_count(Large n, Large offset_docs);
  // The document of hit `h`.
  Large document(Large h) const {
    Large d = (lowerBits >= 32 ? 0 : h >> lowerBits) + offset;
    return sortMap ? sortMap[d] : d;
  }
};

class DimeFulltext : public ZodWrap {
public:
  enum Features {
    PLAIN_TEXT = 1,     // document texts are stored
    SOURCE_TRANS = 2,   // identifiers are turned into text by `sourceTrans`
    USE_PHONETICS = 4,  // `phonIndex` holds the words' phonetic codes
    OPTIMIZE = 8,       // documents are partitioned by length into buckets
  };
  enum BuildOptions {
    STORE_TEXT = 1,
    ENABLE_SUFFIX = 2,  // word automata with a back automaton
    TOLERANT = 4,       // as ENABLE_SUFFIX
  };
  enum ResultType {
    BASE64 = 0,
    TEXT_WITHOUT_NEWLINES = 1,
    FILENAME = 2,
    TEASER = 3,
  };
  static constexpr Large MAX_BUCKETS = 32;
  // Longest word taken from a text, in bytes.
  static constexpr int MAX_WORD_LEN = 64;

  ZodAttach memAt;
  int fulltextFeatures = 0;
  FulltextBits* ftBits = nullptr;      // numBuckets entries
  const char* fileLoc = ".";           // memAt (or the literal default)
  const char* ignoreExt = nullptr;     // memAt
  const char* skipFile = nullptr;      // memAt
  const char* noskipFile = nullptr;    // memAt
  const char* skipExport = nullptr;    // memAt
  int skipThreshold = 10;              // percent of documents
  TeraAuto idIndex{nullptr, nullptr};
  TeraAuto singleIndex{nullptr, nullptr};
  TeraAuto phonIndex{nullptr, nullptr};
  TeraIndex* plainText = nullptr;
  int maxPlainText = -1;               // KB; not positive: no limit
  int isMapped = 0;
  ZodIdMap* countItems = nullptr;
  Large* lengthMapping = nullptr;      // N entries
  Large lengthMappingLen = 0;          // N
  int exactResult = TEXT_WITHOUT_NEWLINES;
  TeraTransform* sourceTrans = nullptr;
  TeraTransform* phonTrans = nullptr;
  const char* addSep = nullptr;        // memAt
  int addLen = 2;
  Large* dfMap = nullptr;              // memAt or mapping; one per word entry
  Large avgLength = 0;
  Large* phonDfMap = nullptr;          // memAt or mapping
  Large numBuckets = 0;
  Large bucketBits = 0;
  ZodIdMap* infoHandle = nullptr;      // numBuckets maps: sub-info -> hits
  ZodIdMap* idHandle = nullptr;
  Large* ftNum = nullptr;              // documents per bucket
  Token* sepMap = nullptr;             // 256 bytes: 1 = query word separator
  Large* sortMap = nullptr;            // N entries with OPTIMIZE

  DimeFulltext() = default;
  ~DimeFulltext() override;
  DimeFulltext(const DimeFulltext&) = delete;
  DimeFulltext& operator=(const DimeFulltext&) = delete;

  // ---- settings and accessors (dime_fulltext.cpp)
  // Null texts keep the current value. 0, or -1 (reported).
  int init(const TeraMap* cfg, const char* file_loc, const char* phonetics, const char* skip_words,
           const char* no_skip_words, const char* skip_words_export, const char* ignore, int skip_level,
           int exact, const char* src_trans, int max_plain_text, const char* add_sep, int add_len);
  // Takes `exactResult` and `fulltextFeatures` of another index. 0.
  int configure(const DimeFulltext* other);
  bool is_parallelizable() const;
  char* get_id_string(Large info, ZodAttach* at) const;
  // The stored text of the document named `filename`; null without texts
  // or for an unknown name.
  char* get_plain_text(const char* filename, ZodAttach* at) const;
  Large get_bucket(Large info) const { return bucketBits ? info >> (32 - bucketBits) : 0; }
  Large get_subinfo(Large info) const { return info & (0xFFFFFFFFu >> bucketBits); }
  // Requires: bucket < numBuckets.
  FulltextBits* get_ft_bits(Large bucket) const { return &ftBits[bucket]; }
  // The hits of an info of `singleIndex`: their number, `*infolist` and the
  // bucket. 0 hits (null list) for a bucket out of range.
  Large sub_resolve(Large info, const Large** infolist, int* bucket) const;
  static Large min_bits(Large n);
  // Entry number of `singleIndex` -> its string.
  GetString get_string_hook() const;
  int get_num_items() const;
  char* get_item(Large item, ZodAttach* at) const;
  // The word entries of document `info`; their number (made on first use).
  int get_items(Large info, const Large** items);
  int gen_count_items();
  // Multi-word alias targets and sources into `multi_tree`. 0 or -1.
  int get_multiword_aliases(TeraAliasReader* areader, ZodBigTree<long>* multi_tree, char sep);
  int clean();

  // ---- build (dime_fulltext_build.cpp)
  // The entry count of `idIndex` (documents + 1), or -1 (reported).
  int make(TeraReader* ireader, int options, TeraAliasReader* areader, ZodReporter* rep);
  // The bucket count, or -1 when the documents would need more than
  // MAX_BUCKETS buckets.
  int calculate_buckets(Large num_lines, DimeFulltextReader* reader, Large limit_length);
  // The query separator map over the word map and `addSep`.
  int make_sep_map();

  // ---- saved form (dime_fulltext_file.cpp)
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;

  // recall: begin
  // ---- ranked recall (dime_fulltext_recall.cpp): no lock, the index is
  // only read; iterators go on `lists`, which the evaluation drains.
  int recall(TeraResult* result, DastOptions::Call mode, const DimeFulltextRecallOptions* recall_opts) const;
  // The first half of `recall`: parses the query, fills `q` and pushes the
  // iterators of every query word on `lists`; the query object (the
  // caller's reference). Strings of the words live in `at`.
  FulltextQuery* recall_words(TeraResult* result, DastOptions::Call mode, const DimeFulltextRecallOptions* recall_opts,
                              FtIterator::Heap* lists, FtQueryWords* q, ZodAttach* at) const;
  // The comparison mode of one query word; advances `*string` past a mode
  // marker ('=' or a leading '*') and cuts a trailing '*'.
  static TeraEval::Mode choose_mode(char** string, bool can_suffix);
  int recall_complete(const char* str, TeraEval::Mode mode, TeraResult* result, Large num_docs, Large span,
                      int options, bool complete, int mod, FtIterator::Heap* lists, int idx,
                      FulltextQuery* ft_query, ZodAttach* at, int orig_weight) const;
  int recall_minus(const char* str, int mod, int options, FtIterator::Heap* lists) const;
  int recall_scan(const char* scan_query, const char* phon_query, TeraResult* result, int options, bool complete,
                  Large exact_flag, int* base, int base_mod, FtIterator::Heap* lists, Large num_docs,
                  const int* nlogic, const Large* span, FulltextQuery* ft_query, const Large* idf_map,
                  const DimeFulltextRecallOptions* recall_opts) const;
  int anti_alias(int from_val, int limit_val, int from, int to, Large entry, FtIterator::Heap* lists,
                 ZodAttach* at) const;
  // ---- evaluation (dime_fulltext_eval.cpp)
  int evaluate(FtIterator::Heap* lists, TeraResult* result, int num_words, int base, int weight_base,
               int base_weight, Large skip_flag, const Large* idf_map, double max_spread,
               const DimeFulltextRecallOptions* recall_opts) const;
  int finalize(TeraResult* result, DynQueue<FtHit>* hit_queue, const double* max_weight,
               const double* min_weight, double max_spread) const;
  // Document numbers of every candidate -> base records. 0.
  int resolve(TeraResult* result) const;
  // ---- direct entries (dime_fulltext_direct.cpp)
  int recall_single(TeraResult* result, DastOptions::Call mode, const DimeFulltextRecallOptions* recall_opts) const;
  int scan_single(TeraResult* result, DastOptions::Call mode, const DimeFulltextRecallOptions* recall_opts) const;
  int recall_id_string(TeraResult* result) const;

private:
  // Recall steps (dime_fulltext_recall.cpp).
  Large entry_df(Large entry) const;
  Large entry_infos(Large entry, const Large** infos) const;
  void fill_idf(FtQueryWords* q) const;
  // The scan of all stored words joined (and of their phonetic codes).
  void scan_words(TeraResult* result, int options, bool complete, FtQueryWords* q, FtIterator::Heap* lists,
                  FulltextQuery* query, const DimeFulltextRecallOptions* ro, ZodAttach* at) const;
  // One iterator per bucket of the entry; `rep` must live as long as `lists`.
  void push_iterators(Large entry, Large quality, Large query_flag, int phrase_flag, Large num_words, int mod,
                      Large idf, const char* rep, FtIterator::Heap* lists) const;
  void decompose_word(const char* word, TeraResult* result, int idx, int mod, int base_weight, int options,
                      FtIterator::Heap* lists) const;
  // Documents of every candidate of `r` into collection candidates of
  // `result` (dime_fulltext_direct.cpp).
  void collect_documents(TeraResult* r, TeraResult* result, TeraTeaser* teaser, int query_word) const;

public:
  // recall: end
};

// Keeps the full-text index linked; 1.
int DimeFulltext_init();

// WriteFileCache: output files kept open by name, each string appended with
// its NUL and answered by its start position, "%013ld" (the identifier of a
// text in a full-text file). A file is opened ("wb+": emptied) the first time
// the cache meets its name and stays open until `close`.
//
// Ownership: the cache owns its streams, the tree's copies of the names and
// `returnBuffer`; `currentName` points into the tree. The answer of
// `put_string` lives until the next `put_string`.
// Threads: no lock; one thread at a time per cache.
class WriteFileCache {
public:
  FILE* currentStream = nullptr;         // where a string without a file name goes
  const char* currentName = nullptr;     // the tree's copy of its name
  char* returnBuffer = nullptr;          // zod_alloc
  StrAvlTree<FILE*> openFiles{nullptr};  // name -> stream; null: its open failed

  // Opens `filename` when given; a failed open frees what was made and throws.
  explicit WriteFileCache(const char* filename) {
    returnBuffer = static_cast<char*>(zod_alloc(50));
    returnBuffer[0] = '\0';
    returnSize = 50;
    if (filename == nullptr) return;
    try {
      open(filename);
    } catch (...) {
      // No destructor runs for a half-made object.
      close();
      zod_delete(returnBuffer);
      throw;
    }
  }
  ~WriteFileCache() {
    close();
    zod_delete(returnBuffer);
  }
  WriteFileCache(const WriteFileCache&) = delete;
  WriteFileCache& operator=(const WriteFileCache&) = delete;

  // Makes `filename` the current file, opening it the first time. A failed
  // open leaves no current file and throws ZodException "Unable to open file
  // for writing '<name>'"; the name stays entered, so naming it again retries.
  void open(const char* filename) {
    if (filename == nullptr) throw ZodNullpointerException("filename");
    const char* stored = nullptr;
    FILE*& entry = openFiles.insert(filename, &stored);
    currentName = stored;
    if (entry != nullptr) {
      currentStream = entry;
      return;
    }
    // "e": close-on-exec, so that a child process does not inherit the file.
    entry = ZodFile::open(filename, "wb+e");
    if (entry == nullptr) {
      currentStream = nullptr;
      currentName = nullptr;
      throw ZodException(nullptr, "Unable to open file for writing '%s'", filename);
    }
    currentStream = entry;
    resize_answer(strlen(filename) + 34);
  }

  // Appends `string` and its NUL to the file `filename` (null: the current
  // file) and answers its start position, 13 digits at least; with
  // `with_filename` not 0 the answer is "<file name>#<position>". Null when
  // there is no current file, for a null string or when the end of the file
  // cannot be found. Write errors are not looked at.
  char* put_string(const char* filename, const char* string, int with_filename) {
    if (filename != nullptr && (currentName == nullptr || strcmp(filename, currentName) != 0))
      open(filename);
    if (currentStream == nullptr || string == nullptr) return nullptr;
    if (fseeko(currentStream, 0, SEEK_END) != 0) return nullptr;
    long pos = static_cast<long>(ftello(currentStream));
    if (pos < 0) return nullptr;
    fwrite(string, 1, strlen(string) + 1, currentStream);
    if (with_filename == 0) {
      snprintf(returnBuffer, returnSize < 50 ? returnSize : 50, "%013ld", pos);
    } else {
      // The buffer follows the newest file opened, not the current one.
      resize_answer(strlen(currentName) + 34);
      snprintf(returnBuffer, returnSize, "%s#%013ld", currentName, pos);
    }
    return returnBuffer;
  }

  // Closes every file and forgets every name; the number of streams closed.
  int close() {
    int closed = openFiles.remove([](const char*, FILE* file) { return close_action(file); });
    currentStream = nullptr;
    currentName = nullptr;
    return closed;
  }

  // One entry of the walk in `close`: 1 after closing a stream, 0 for none.
  static int close_action(FILE* file) {
    if (file == nullptr) return 0;
    fclose(file);
    return 1;
  }

private:
  size_t returnSize = 0;  // bytes of returnBuffer

  void resize_answer(size_t size) {
    if (size == returnSize) return;
    void* p = zod_realloc(returnBuffer, size);
    if (p == nullptr) throw std::bad_alloc();
    returnBuffer = static_cast<char*>(p);
    returnSize = size;
  }
};

#endif
