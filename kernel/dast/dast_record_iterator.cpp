#include "kernel/dast/dast_record_iterator.h"

#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"

// ---- MultiFileRecordIterator ----

MultiFileRecordIterator::~MultiFileRecordIterator() {
  for (int i = 0; i < numFiles; ++i) delete sortFiles[i];
  delete[] sortFiles;
}

int MultiFileRecordIterator::init(const char* const* filenames, int num_files, ZodReporter*) {
  if (sortFiles != nullptr) return ZOD_ERROR("sortFiles == nullptr", -1, -1);
  if (filenames == nullptr || num_files < 1) return ZOD_ERROR("num_files >= 1", num_files, -1);
  sortFiles = new ZodFile*[num_files]();
  numFiles = num_files;
  curFile = 0;
  estimatedRecs = 0;
  for (int i = 0; i < num_files; ++i) {
    sortFiles[i] = new ZodFile();
    // No reporter: the file's own size scale would disturb the build's progress.
    int rc = filenames[i] ? sortFiles[i]->prep(filenames[i], nullptr) : -1;
    if (rc < 0) return ZOD_ERROR("sortFiles[i]->prep(filenames[i])", rc, -1);
    estimatedRecs += sortFiles[i]->get_size() / 1000;
  }
  return 0;
}

char* MultiFileRecordIterator::get_next(ZodAttach* at) {
  while (curFile < numFiles) {
    char* line = nullptr;
    if (sortFiles[curFile]->get_line(&line, at) >= 0) return line;
    ++curFile;
  }
  return nullptr;
}

int MultiFileRecordIterator::rewind() {
  for (int i = 0; i < numFiles; ++i) {
    int rc = sortFiles[i]->rewind();
    if (rc < 0) return ZOD_ERROR("sortFiles[i]->rewind()", rc, -1);
  }
  curFile = 0;
  return 1;
}

// ---- SortHeadIterator ----

SortHeadIterator::SortHeadIterator(ZodFile* file, SortHead* head)
    : extrFile(file), sortHead(head), curRec(head ? head->start_record() : nullptr) {
  start_ahead();
}

void SortHeadIterator::start_ahead() {
  aheadData = extrFile != nullptr ? extrFile->get_address() : nullptr;
  aheadSize = aheadData != nullptr ? extrFile->get_size() : 0;
  orderSize = sortHead != nullptr ? sortHead->get_order_size() : 0;
  pos = 0;
  aheadRec = curRec;
  for (int k = 0; k < AHEAD && aheadRec != nullptr; ++k) aheadRec = SortHead::next_record(aheadRec);
}

void SortHeadIterator::step_ahead() {
  if (aheadRec == nullptr) return;
  aheadRec = SortHead::next_record(aheadRec);
  if (aheadRec == nullptr || aheadData == nullptr) return;
  const Huge at = SortHead::get_old_index(aheadRec);
  if (at < aheadSize) __builtin_prefetch(aheadData + at);
  if (at + 64 < aheadSize) __builtin_prefetch(aheadData + at + 64);
}

char* SortHeadIterator::read_record(SortRecord* next, ZodAttach* at) {
  if (next == nullptr) {
    isDone = true;
    return addRecord ? at->attach(addRecord) : nullptr;
  }
  char* line = nullptr;
  if (extrFile->get_line(&line, at, (Huge)SortHead::get_old_index(next)) >= 0) {
    curRec = next;
    return line;
  }
  // An offset the source no longer holds (the file changed since it was
  // counted): the build then sees fewer records than counted and fails.
  ZOD_ERROR("extrFile->get_line(&line, at, curRec->oldIndex)", -1, 0);
  isDone = true;
  return nullptr;
}

char* SortHeadIterator::get_next_ordered(ZodAttach* at) {
  if (pos >= orderSize) return read_record(nullptr, at);
  // The record AHEAD places on is fetched; the line of the one half as far.
  if (pos + AHEAD < orderSize) __builtin_prefetch(sortHead->get_ordered(pos + AHEAD));
  if (pos + AHEAD / 2 < orderSize && aheadData != nullptr) {
    const Huge ahead = SortHead::get_old_index(sortHead->get_ordered(pos + AHEAD / 2));
    if (ahead < aheadSize) __builtin_prefetch(aheadData + ahead);
    if (ahead + 64 < aheadSize) __builtin_prefetch(aheadData + ahead + 64);
  }
  char* line = read_record(sortHead->get_ordered(pos), at);
  if (line != nullptr) ++pos;
  return line;
}

char* SortHeadIterator::get_next(ZodAttach* at) {
  if (isDone) return nullptr;
  if (orderSize > 0) return get_next_ordered(at);
  step_ahead();
  return read_record(curRec ? SortHead::next_record(curRec) : nullptr, at);
}

int SortHeadIterator::rewind() {
  curRec = sortHead ? sortHead->start_record() : nullptr;
  isDone = false;
  start_ahead();
  return 1;
}

VInt SortHeadIterator::estimate_records() { return sortHead ? (VInt)sortHead->get_num_records() : 0; }
