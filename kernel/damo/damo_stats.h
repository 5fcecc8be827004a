// DamoStatistic: statistics over record lines of a fixed number of
// separated fields, written as a key and value text file.
//
// Per statistic: lines seen and bad lines (wrong field count, plus the
// records with a wrong field count that readers met). Per field: empty
// values, runs of equal consecutive non-empty values (intervals), alias
// values ('|'-separated alternatives), and the distributions of value
// length, word count (blanks + 1), flag count ('&' + 1), alias count and
// characters (bytes, or code points when the values are UTF-8).
//
// A distribution is a `TwoStepArray` of 64-bit counters whose 256-counter
// blocks are made on first use, so a range of ten million indices costs its
// block table and the blocks actually touched.
//
// Ownership: the statistic owns its names, field records and distributions
// (`memAt`); callers' texts are never kept.
// Threads: one caller at a time.
#ifndef DAMO_STATS_H
#define DAMO_STATS_H

#include <cstdint>
#include <string>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_two_step_array.h"

class DamoStatistic {
public:
  typedef TwoStepArray<uint64_t> Distribution;

  // Lengths, word, flag and alias counts above this are counted at it.
  static constexpr int64_t MAX_MEASURE = 10000000;
  // Code points above this go to the tree of rare characters.
  static constexpr int64_t MAX_UNI_INDEX = 16777216;

  struct FieldStat {
    ZodAttach* memAt;  // owns the copy of lastString only
    uint64_t numEmpty;
    Distribution* distrStringLen;
    Distribution* distrNumWords;
    Distribution* distrNumFlags;
    Distribution* distrNumAliases;
    Distribution* distrCharacters;
    AVLTree<unsigned long, unsigned long>* distrUniCharacters;  // isUtf only
    char* lastString;  // last non-empty value; null before the first
    uint64_t numIntervals;
    uint64_t numAliases;
  };

  ZodAttach memAt;
  int isUtf;
  int sepChar;
  int numFields;
  char** fieldNames;
  uint64_t numLines;
  uint64_t numBadLines;
  FieldStat* fieldStats;

  // `fieldnames` holds `num_fields` texts (null, or a null entry: empty names).
  // Requires: num_fields >= 1.
  DamoStatistic(int num_fields, int is_utf, int sep, const char* const* fieldnames);
  ~DamoStatistic();
  DamoStatistic(const DamoStatistic&) = delete;
  DamoStatistic& operator=(const DamoStatistic&) = delete;

  // Counts the lines of `line` (split at line feeds). Malformed UTF-8 with
  // isUtf throws the decoder's ZodException; counts made before it stay. 0.
  int add_line(const char* line);
  // Counts one value of field `field` (null: nothing). Throws as add_line. 0.
  int do_field_stats(int field, const char* string);
  // Writes the statistics file, replacing earlier contents. 0; -1 with a
  // warning naming the file when it cannot be created, written or closed.
  int write_file(const char* filename);

private:
  std::string scratch;  // a copy of the line being split

  void add_one_line(char* line, size_t len);
  void add_value(FieldStat* fs, int field, char* value);
};

#endif
