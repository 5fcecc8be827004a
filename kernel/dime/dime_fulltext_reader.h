// The readers of the full-text build: a pass-through check of the field's
// identifiers, the document-text reader that turns identifiers into texts
// and texts into (word, hit, bucket) triples, the token table and spelling
// cache that number the words, the per-bucket hit lists and the two walks
// over them, the alias wrapper of the phonetic automaton, the choice of skip
// words, and a cache of streams for texts stored at byte offsets inside
// large files.
//
// Document names are field values: a name is opened only below the
// document directory, never through "..", an absolute name or a symbolic
// link (`dime_fulltext_open_below`).
//
// Ownership: strings delivered by `get_line` live until the next call on the
// same reader. Every reader leaves what it wraps or reads through (trees,
// maps, the index's arrays) to its owner.
//
// Threads: one build thread; no reader is shared.
#ifndef DIME_FULLTEXT_READER_H
#define DIME_FULLTEXT_READER_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

struct FulltextBits;
class TeraAuto;
class TeraIndex;
class TeraMap;
class TeraTransform;
class ZodReporter;
template <class V>
class TeraBigTree;

// Skip words -> document count, in the word map's order.
typedef TeraBigTree<long> FulltextSkipTree;

// The token string of `word` under `map` (glob characters taken literally),
// as a tree keyed through that map compares it; empty for a word without
// tokens.
void dime_fulltext_tokens(const TeraMap* map, const char* word, std::string* out);

// Token strings of one build, keyed by themselves: an entry's index is the
// token string's id, in the order first seen. A word tree keyed through the
// word map holds the same keys and walks them in the order of the token
// strings as unsigned bytes, so the build needs no comparison through the
// map per lookup.
class FulltextWordTable {
public:
  struct Entry {
    std::string tokens;  // the key
    std::string word;    // the text first seen
    size_t hash = 0;
  };
  std::vector<Entry> entries;  // in insertion order

  // The entry of `tokens`, made with `word` when new. The reference is
  // valid until the next insert.
  Entry& insert(const std::string& tokens, const char* word);
  const Entry* find(const std::string& tokens) const;
  Large size() const { return (Large)entries.size(); }

private:
  // Open addressing: (hash tag << 32) | (entry + 1), 0 = free; the tag
  // spares loading entries that cannot match.
  std::vector<uint64_t> slots;
  size_t probe(const std::string& tokens, size_t hash) const;
  void grow();
};

// The token-string id of each short text already converted, keyed by the
// text's bytes: texts repeat far more often than they are new, so the map
// conversion and the token lookup run once per distinct spelling. Texts of
// up to 16 bytes are held in their slot, so that a lookup reads one slot.
class FulltextTextCache {
public:
  // Longer texts are not kept.
  static constexpr size_t MAX_KEY = 64;
  // A text of `len` bytes, zero-padded when short, and its hash.
  struct Key {
    const char* text;
    size_t len;
    uint64_t head[2];  // the first 16 bytes, zero-padded
    size_t hash;
    Key(const char* t, size_t n) : text(t), len(n), head{0, 0} {
      memcpy(head, t, n < kInline ? n : kInline);
      if (n <= kInline) {
        // Two multiply-mix rounds: short texts are the common case.
        uint64_t h = (head[0] ^ (n * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
        h = (h ^ (h >> 31) ^ head[1]) * 0x94D049BB133111EBULL;
        hash = (size_t)(h ^ (h >> 29));
      } else {
        hash = long_hash(t, n);
      }
    }
  };
  // The id of `key`, or false when it is not kept.
  bool find(const Key& key, int64_t* id) const {
    if (slots.empty() || key.len == 0 || key.len > MAX_KEY) return false;
    const size_t mask = slots.size() - 1;
    const uint32_t tag = (uint32_t)(key.hash >> 32);
    for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.len == 0) return false;
      if (s.tag == tag && s.len == key.len && s.head[0] == key.head[0] && s.head[1] == key.head[1] &&
          (key.len <= kInline || memcmp(bytes.data() + s.off, key.text + kInline, key.len - kInline) == 0)) {
        *id = s.id;
        return true;
      }
    }
  }
  // Starts loading the slot where a lookup of `key` begins.
  void prefetch(const Key& key) const {
    if (!slots.empty()) zod_prefetch(&slots[key.hash & (slots.size() - 1)]);
  }
  // Keeps `id` for `key` (not yet kept); nothing for a text that is empty,
  // too long, or would pass the 32-bit bound of the byte store.
  void add(const Key& key, int64_t id);

private:
  static constexpr size_t kInline = 16;
  static size_t long_hash(const char* text, size_t len);
  // Aligned so that no slot straddles two cache lines.
  struct alignas(32) Slot {
    uint32_t tag = 0;  // upper hash bits
    uint32_t len = 0;  // 0: free
    uint32_t off = 0;  // bytes past the first 16, in `bytes`
    int32_t id = 0;
    uint64_t head[2] = {0, 0};
  };
  std::vector<Slot> slots;
  std::vector<char> bytes;
  size_t used = 0;
  void grow();
};

// The hit lists of the distribution, one per (bucket, token id). Hits are
// gathered in arrival order into one buffer and moved into the pool's
// growable lists a buffer at a time, list by list (a stable counting sort),
// so that a list's memory is touched once per buffer rather than once per
// hit. A hit equal to the list's last one is dropped, as if it had been
// appended at once.
class FulltextHitLists {
public:
  struct HitList {
    Large word;             // token id
    std::string text;       // the spelling first seen in the bucket
    ZodBulk::List* hits = nullptr;
  };
  std::vector<HitList> lists;            // in the order made
  std::vector<std::vector<Large>> byBucket;  // list numbers; walk order after sort

  FulltextHitLists(ZodBulk* pool, Large num_buckets, size_t buffer_hits);
  // Adds `hit` to the list of `word` in `bucket`, made with `text` when new.
  // 0, or -1 when the pool cannot take a list's growth.
  int add(Large bucket, Large word, const char* text, Large hit) {
    std::vector<int32_t>& local = localList[bucket];
    if (word >= local.size()) local.resize(std::max<size_t>(word + 1, local.size() * 2), -1);
    int32_t at = local[word];
    if (at < 0) {
      at = (int32_t)lists.size();
      local[word] = at;
      lists.push_back(HitList{word, text, nullptr});
      byBucket[bucket].push_back((Large)at);
    }
    pending.push_back(((uint64_t)(uint32_t)at << 32) | hit);
    return pending.size() >= bufferHits ? flush() : 0;
  }
  // Moves the gathered hits into their lists. 0, or -1 (pool full).
  int flush();
  // Orders each bucket's lists by their token strings in `tokens`.
  void sort(const FulltextWordTable& tokens);
  Large size(Large bucket) const { return (Large)byBucket[bucket].size(); }

private:
  ZodBulk* pool;
  size_t bufferHits;
  std::vector<std::vector<int32_t>> localList;  // per bucket: token id -> list, -1 none
  std::vector<uint64_t> pending;                // (list << 32) | hit
  std::vector<Large> sorted;
  std::vector<Large> starts;
};

// Splits "name#offset": 1 with `*offset` when the part after the last '#'
// is a non-negative decimal number and nothing else, 0 when it is not one
// (no '#', letters, empty), -1 when the number does not fit 63 bits.
// `*name_len` gets the length of the part before the last '#' (the whole
// length without '#').
int dime_fulltext_split_offset(const char* id, size_t* name_len, Huge* offset);

// Opens `name` for reading below the directory `dir` (null or empty: the
// current directory): refuses an absolute name, a ".." component and a
// symbolic link in any component below `dir`. The descriptor, or -1 with
// errno set (ELOOP for a link, EACCES for a refused name).
int dime_fulltext_open_below(const char* dir, const char* name);
// The same below the open directory `dir_fd`; `*st` (when given) gets the
// opened file's status.
int dime_fulltext_open_below_at(int dir_fd, const char* name, struct stat* st);

// The query and text word separators: the blank and each of the 22 query
// syntax characters that `map` maps like the blank, unless `add_sep` holds
// it. 256 bytes into `out`. 0.
int dime_fulltext_sep_map(const TeraMap* map, const char* add_sep, Token* out);

// Streams of document files, kept open between the texts of one pass.
class ReadFileCache {
public:
  struct FileHandle {
    FILE* fileStream = nullptr;  // null when closed or not openable
    Huge lastUsage = 0;
    Huge fileSize = 0;           // 0 until measured
  };
  static constexpr int MAX_OPEN = 500;
  static constexpr int KEEP_RECENT = 100;
  static constexpr int BUFFER_SIZE = 409600;

  ZodAttach memAt;
  ZodBigTree<long>* fileStreams;  // name -> index + 1 into `handles`
  std::vector<FileHandle> handles;
  Huge curUsage = 0;
  int numOpen = 0;
  FileHandle* lastHandle = nullptr;
  const char* baseDir = nullptr;  // names are opened below it (not owned)

  explicit ReadFileCache(const char* base_dir = nullptr);
  ~ReadFileCache();
  ReadFileCache(const ReadFileCache&) = delete;
  ReadFileCache& operator=(const ReadFileCache&) = delete;

  // The stream of `filename` (relative to the base directory), or null.
  FILE* get_stream(const char* filename);
  Huge get_last_size() const { return lastHandle ? lastHandle->fileSize : 0; }
  void reset();
};

// Passes the field's lines through; warns, for every 100th identifier, when
// it names no readable file below `file_loc`.
class DimeFulltextFilenameReader : public TeraReader {
public:
  TeraReader* wrapped;   // not owned
  const char* fileLoc;   // not owned; null: no check
  ZodReporter* errRep;
  VInt numNames = 0;

  DimeFulltextFilenameReader(TeraReader* reader, const char* file_loc, ZodReporter* rep)
      : wrapped(reader), fileLoc(file_loc), errRep(rep) {}
  ~DimeFulltextFilenameReader() override;
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
  VInt get_estimate() override;
};

// Turns the documents of the identifier automaton into (word, hit, bucket).
class DimeFulltextReader : public TeraReader {
public:
  struct ExtraKey {
    char* key;      // memConfig
    Large position;
  };

  ZodAttach memConfig;
  const char* fileLoc = nullptr;
  int numIgnore = 0;
  char** ignoreExt = nullptr;           // memConfig
  ZodReporter* errRep = nullptr;
  FulltextBits* const* ftBits;          // the index's array, read through
  const TeraMap* normMap = nullptr;
  Token sepMap[256];
  Token addMap[256];
  FulltextSkipTree* skipWords = nullptr;  // not owned
  FulltextWordTable tokenTable;           // token strings seen, by id
  FulltextTextCache textCache;            // spelling -> token id
  std::vector<uint8_t> skipIds;           // token id -> 1 for a skip word
  int64_t lastId = -1;                    // token id of the string last yielded; -1: no tokens
  std::string wordTokens;                 // scratch
  std::unique_ptr<ZodBigTree<long>::Iter> skipIter;
  TeraTransform* sourceTrans = nullptr;   // not owned
  TeraAutoReader* idReader = nullptr;     // owned
  TeraIndex* plainText = nullptr;         // not owned
  VInt maxPlainText = 0;                  // bytes; not positive: no limit
  VInt estText = 0;
  ReadFileCache fileCache;
  Large curLine = 0;     // current document
  Large idInfo = 0;
  VInt curIndex = 0;
  Large filePos = 0;
  ZodAttach memText;
  ZodAttach memLine;
  char* curText = nullptr;   // normalised text of the current document
  // The next words of curText, cut in place, with their cache keys:
  // looking them up some words ahead hides the cache's memory latency.
  std::vector<FulltextTextCache::Key> textWords;
  size_t nextWord = 0;
  char* splitPos = nullptr;  // next byte of curText to cut words from
  bool haveText = false;
  Large lineWords = 0;       // words of the current line read so far
  VInt numStrings = 0;
  VInt estLines = -2000000;
  std::vector<char*> addSegments;  // pending segments (memLine)
  size_t nextSegment = 0;
  int addLen = 2;
  int doAddSep = 0;
  Large* lengthMap = nullptr;   // the index's lengthMapping
  Large lengthLen = 0;
  VInt sumLengths = 0;
  Large maxLength = 0;
  Large lastDoc = 0;            // number of the last document read
  std::vector<ExtraKey> addKeys;
  size_t nextKey = 0;
  const Large* ftNum = nullptr;
  Large numBuckets = 1;
  Large curOffset = 0;
  Large curBucket = 0;
  Large curRecord = 0;          // sorted position or document number
  VInt numTexts = 0;
  VInt sumTextSize = 0;
  VInt pageSize = 4096;
  Large* makeSortMap = nullptr;  // document -> sorted position; owned
  Large limitLength = 0;
  const TeraAuto* multiScanner = nullptr;  // multi-word keys; not owned
  int dirFd = -1;                // the document directory, opened on first use
  bool pendingSkip = false;      // the skip-word walk still emits words
  bool secondPass = false;       // a rewind happened

  DimeFulltextReader(const TeraMap* norm_map, const char* file_loc, const char* ignore,
                     TeraAutoReader* id_reader, FulltextBits* const* ft_bits, TeraTransform* source_trans,
                     const char* add_sep, int add_len, Large* length_map, Large length_len,
                     Large limit_length, ZodReporter* rep);
  ~DimeFulltextReader() override;
  DimeFulltextReader(const DimeFulltextReader&) = delete;
  DimeFulltextReader& operator=(const DimeFulltextReader&) = delete;

  int get_line(const char** string, Large* info, VInt* line_num) override;
  // The build's entry: the bucket goes to `*flags`. 1, 0 at the end, -1 for
  // a document whose text failed (no word).
  int get_line(const char** string, Large* info, int* flags, VInt* line_num, int no_info);
  int rewind() override;
  VInt get_estimate() override { return estLines; }

  // Store texts into `store` (not owned), each cut to `max_bytes`.
  void set_plain_text(TeraIndex* store, VInt max_bytes) {
    plainText = store;
    maxPlainText = max_bytes;
  }
  void set_skip_words(FulltextSkipTree* tree);
  void set_partition(const Large* ft_num, Large num_buckets) {
    ftNum = ft_num;
    numBuckets = num_buckets;
  }
  // Multi-word keys found in each later text are yielded as extra keys.
  void set_multi_scanner(const TeraAuto* scanner) {
    multiScanner = scanner;
    addKeys.reserve(64);
  }
  // Takes over `sort_map` (document -> sorted position).
  void set_sort_map(Large* sort_map);
  // The next document's text into curText: 1, 0 at the end of the pass, -1
  // for a text that failed (offset errors).
  int get_next_text();
  // The token id of `text` (`len` bytes, zero-terminated): the index of
  // its token string in `tokenTable`, -1 when it has no tokens.
  int64_t word_id(const char* text, size_t len) { return word_id(FulltextTextCache::Key(text, len)); }
  int64_t word_id(const FulltextTextCache::Key& key) {
    int64_t id = -1;
    return textCache.find(key, &id) ? id : new_word_id(key);
  }
  bool is_skip_id(int64_t id) const { return id >= 0 && (size_t)id < skipIds.size() && skipIds[(size_t)id]; }
  // Records the length of the document just left.
  void finish_document();

private:
  // word_id of a text not in the cache.
  int64_t new_word_id(const FulltextTextCache::Key& key);
  int read_offset_text(const char* name, Huge offset);
  int read_whole_file(const char* name);
  void normalize_text(char* text);
  // Cuts the next words of curText into textWords; false when the text is
  // used up.
  bool split_words();
  void queue_extra_keys();
  void cut_word(char* word) const;
  Large make_hit(Large position) const;
  void find_bucket();
  bool ignored(const char* id) const;
};

// Walks the buckets' hit lists in walk order, filling each bucket's list
// array and yielding (word, (bucket << (32 - bbits)) | index).
class InfoTreeReader : public TeraReader {
public:
  const FulltextHitLists* infoTree;  // not owned, sorted
  ZodBulk::List*** lists;            // per bucket: room for one list per word
  Large numBuckets;
  Large bucketBits;
  Large curBucket = 0;
  Large curIndex = 0;
  VInt lineNum = 0;

  InfoTreeReader(const FulltextHitLists* info_tree, ZodBulk::List*** list, Large num_buckets, Large bbits);
  ~InfoTreeReader() override;
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
};

// The same walk, yielding each word's code with its entry number of the
// word automaton as info.
class TransReader : public TeraReader {
public:
  const FulltextHitLists* infoTree;  // not owned, sorted
  TeraTransform* phonTrans;
  Large numBuckets;
  const TeraAuto* mainIndex;
  Large curBucket = 0;
  Large curIndex = 0;
  VInt lineNum = 0;
  ZodAttach memAt;

  TransReader(const FulltextHitLists* info_tree, TeraTransform* phon_trans, Large num_buckets,
              const TeraAuto* main_index);
  ~TransReader() override;
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
};

// Alias pairs turned into their codes.
class TransAliasReader : public TeraAliasReader {
public:
  TeraAliasReader* coreReader;  // not owned
  TeraTransform* phonTrans;     // not owned
  ZodAttach memAt;

  TransAliasReader(TeraAliasReader* core_alias_reader, TeraTransform* phon_trans)
      : coreReader(core_alias_reader), phonTrans(phon_trans) {}
  ~TransAliasReader() override;
  int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override;
  int rewind() override;
};

// Chooses the skip words (see the build); the entries of the tree after a
// first pass, else 0. Failures throw ZodException.
int fill_skip_words(FulltextSkipTree* skip_words, DimeFulltextReader* ftreader, int skip_threshold,
                    const char* skip_file, const char* no_skip_file, const char* skip_export_file,
                    ZodReporter* rep);

#endif
