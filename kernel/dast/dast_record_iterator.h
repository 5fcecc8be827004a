// The record sources of a base build: `RecordIterator` hands out record
// lines one by one; `MultiFileRecordIterator` reads several files as one
// sequence, `SortHeadIterator` reads the lines of one source file in the
// order of a record sorter.
//
// Ownership: a line handed out is owned by the caller's `at`, or lies in
// the caller's room. A MultiFileRecordIterator owns its files; a
// SortHeadIterator owns neither the file nor the sorter.
// Threads: one reader at a time (the chunk providers lock around it).
#ifndef DAST_RECORD_ITERATOR_H
#define DAST_RECORD_ITERATOR_H

#include "kernel/zod/zod_types.h"

#include <cstddef>

class ZodAttach;
class ZodContainer;
class ZodFile;
class ZodReporter;
class SortHead;
class SortRecord;

class RecordIterator {
public:
  virtual ~RecordIterator() = default;
  // The next line without its line feed, owned by `at`; null at the end.
  virtual char* get_next(ZodAttach* at) = 0;
  // The same line placed in a block of `room` (null: none) where it fits
  // there, else owned by `at`; its length in `*len`.
  virtual char* get_next_in(ZodContainer* room, ZodAttach* at, size_t* len);
  // 1, or -1 when the source cannot go back.
  virtual int rewind() = 0;
  virtual VInt estimate_records() = 0;
};

class MultiFileRecordIterator : public RecordIterator {
public:
  ZodFile** sortFiles = nullptr;
  int numFiles = 0;
  int curFile = 0;
  VInt estimatedRecs = 0;

  MultiFileRecordIterator() = default;
  ~MultiFileRecordIterator() override;
  MultiFileRecordIterator(const MultiFileRecordIterator&) = delete;
  MultiFileRecordIterator& operator=(const MultiFileRecordIterator&) = delete;

  // Prepares every file for reading; 0, or -1 (reported) when one fails.
  int init(const char* const* filenames, int num_files, ZodReporter* rep);
  char* get_next(ZodAttach* at) override;
  char* get_next_in(ZodContainer* room, ZodAttach* at, size_t* len) override;
  int rewind() override;
  VInt estimate_records() override { return estimatedRecs; }
};

class SortHeadIterator : public RecordIterator {
public:
  ZodFile* extrFile;
  SortHead* sortHead;
  SortRecord* curRec = nullptr;
  const char* addRecord = nullptr;
  bool isDone = false;

  SortHeadIterator(ZodFile* file, SortHead* head);
  char* get_next(ZodAttach* at) override;
  char* get_next_in(ZodContainer* room, ZodAttach* at, size_t* len) override;
  int rewind() override;
  VInt estimate_records() override;

private:
  // The order jumps through the records and through the file: a record
  // AHEAD places after the current one is walked to, and its line fetched,
  // while the current one is read.
  static constexpr int AHEAD = 16;
  void start_ahead();
  void step_ahead();
  // When the sorter laid the order out, the records are read from it by
  // position (orderSize records, the next at pos) instead of along the list.
  char* get_next_ordered(ZodContainer* room, ZodAttach* at, size_t* len);
  // The line of `next`, which becomes the current record; null `next` ends
  // the records (with the added one, if any).
  char* read_record(SortRecord* next, ZodContainer* room, ZodAttach* at, size_t* len);
  Large orderSize = 0;
  Large pos = 0;
  SortRecord* aheadRec = nullptr;
  const char* aheadData = nullptr;  // the file's bytes when in memory
  Huge aheadSize = 0;
};

#endif
