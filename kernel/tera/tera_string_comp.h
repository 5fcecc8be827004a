// StringComp: Huffman compression of strings with a first-order byte model.
// StringStats: the counts a StringComp is made from.
//
// Coded form of one string in a bit stream: the code of its length L from
// the length tree (L = -1 for a null string, nothing follows), then L byte
// codes, byte k coded with the tree of the byte before it (a blank before
// the first). Strings coded one after the other share one stream, which ends
// at the next byte boundary. Saved as the "COMP" section.
//
// Ownership: a compressor owns its trees; decoded strings belong to the
// caller's `ZodAttach` (or buffer). `StringStats::make` answers a new
// compressor the caller deletes.
//
// Untrusted input: a read compressor is checked so that every length code
// lies between -1 and MAX_LENGTH, every byte code is a byte and every tree
// holds a code; the decoders that take an end pointer fail on a code whose
// bits run past it, so no byte beyond the end changes a result.
//
// Threads: a made or read compressor is immutable; any number of threads may
// code and decode with it at once (`random` shares the process-wide `rand`).
// Statistics are filled by one thread.
#ifndef TERA_STRING_COMP_H
#define TERA_STRING_COMP_H

#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFile;
class ZodReporter;
class HuffmanStat;
class HuffmanTree;
class BitStream;
class BitSource;

class StringComp {
public:
  enum {
    NUM_SLOTS = 256,        // preceding-byte slots of every compressor made here
    MAX_LENGTH = 1 << 24,   // longest string a compressor codes (16 MiB)
  };

  HuffmanTree** tokenTree;  // per preceding byte; null where never followed
  HuffmanTree* lengthTree;  // string lengths; -1 for a null string
  int numTrees;             // preceding-byte slots
  VInt compSize;            // bits of all counted strings

  StringComp();
  ~StringComp();
  StringComp(const StringComp&) = delete;
  StringComp& operator=(const StringComp&) = delete;

  // Makes the trees from the statistics (which it empties): compSize, or -1
  // when `token_stat` is null or a tree cannot be made.
  VInt make(HuffmanStat* length_stat, int num, HuffmanStat** token_stat, ZodReporter* rep);

  VInt save(ZodFile* file) const;
  // 0, or -1 (reported; the compressor empty).
  VInt read(ZodFile* file);

  // One string (negative len: 0) into a fresh stream at `bytes`: the bytes
  // written, or -1.
  VInt code(const char* string, VInt len, char* bytes) const;
  // One string into the caller's stream: 0 or -1.
  int code(const char* string, VInt len, BitStream* stream) const;
  // `num` strings (null ones as length -1) into one stream: the bytes
  // written, or -1.
  VInt code(int num, const char* const* strings, char* bytes) const;

  // One string of a fresh stream, into `buffer` when given (it must hold the
  // length + 1), else into memory of `at`; the bytes consumed through
  // `consumed`. The string; null for a null string or a failure. With `end`,
  // decoding fails instead of reading a code past it.
  char* decode(const char* bytes, char* buffer, ZodAttach* at, VInt* consumed,
               const char* end = nullptr) const;
  // `num` strings of one stream into memory of `at` (null entries for null
  // strings): the bytes consumed, or -1.
  VInt decode(const char* bytes, int num, char** strings, ZodAttach* at,
              const char* end = nullptr) const;
  // One string from the caller's stream into memory of `at`: its length, or
  // -1 (null string or failure: *string null).
  VInt decode(BitSource* source, char** string, ZodAttach* at, const char* end = nullptr) const;
  // Steps over one string: its length (-1 for a null string), or -2 when it
  // cannot be decoded within `end`.
  VInt skip(BitSource* source, const char* end = nullptr) const;
  // The length code at the start of a stream / the next one of a stream.
  // With `end`: -2 when that code runs past it.
  VInt length(const char* bytes, const char* end = nullptr) const;
  VInt length(BitSource* source) const;

  // A random non-empty string drawn from the model: into `buffer` (room for
  // the longest length + 1) answering its length, or as new memory of `at`.
  VInt random(char* buffer) const;
  char* random(ZodAttach* at) const;

  // "STRING_LENGTHS", the length tree, then per slot with a tree its byte
  // and tree. 0.
  int print(ZodReporter* rep) const;
  // Frees every tree and the slot array. 0.
  int clean();

private:
  // The byte tree after `prev`, or null.
  const HuffmanTree* slot(int prev) const;
  // Decodes `len` bytes into `out`; false when a code is missing or the
  // source passes `end`.
  bool decode_bytes(BitSource* source, VInt len, char* out, const char* end) const;
  VInt draw_length() const;
  int check_trees() const;
};

class StringStats {
public:
  HuffmanStat** tokenStat;  // per preceding byte
  HuffmanStat* lengthStat;  // lengths; -1 for null strings
  int numStat;              // preceding-byte slots

  explicit StringStats(int num = StringComp::NUM_SLOTS);
  ~StringStats();
  StringStats(const StringStats&) = delete;
  StringStats& operator=(const StringStats&) = delete;

  // Counts one string: its length + 1 rounded up to 4, 0 for null.
  VInt insert(const char* string);
  // A new compressor from the statistics (which are emptied), or null.
  StringComp* make(ZodReporter* rep);
};

#endif
