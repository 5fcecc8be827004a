#include "kernel/dast/dast_record_iterator.h"

#include <cstring>

#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_prefetch.h"

char* RecordIterator::get_next_in(ZodContainer* room, ZodAttach* at, size_t* len) {
  ZodAttach line_at;
  char* line = get_next(&line_at);
  if (line == nullptr) return nullptr;
  *len = strlen(line);
  char* copy = room != nullptr ? static_cast<char*>(room->get(VInt(*len + 1))) : nullptr;
  if (copy == nullptr) {
    at->acquire(&line_at);
    return line;
  }
  memcpy(copy, line, *len + 1);
  return copy;
}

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
  size_t len;
  return get_next_in(nullptr, at, &len);
}

char* MultiFileRecordIterator::get_next_in(ZodContainer* room, ZodAttach* at, size_t* len) {
  while (curFile < numFiles) {
    char* line = nullptr;
    const VInt n = sortFiles[curFile]->get_line(&line, room, at);
    if (n >= 0) {
      *len = size_t(n);
      return line;
    }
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
  if (at < aheadSize) zod_prefetch(aheadData + at);
  if (at + 64 < aheadSize) zod_prefetch(aheadData + at + 64);
}

char* SortHeadIterator::read_record(SortRecord* next, ZodContainer* room, ZodAttach* at, size_t* len) {
  if (next == nullptr) {
    isDone = true;
    if (addRecord == nullptr) return nullptr;
    *len = strlen(addRecord);
    return at->attach(addRecord);
  }
  char* line = nullptr;
  const VInt n = extrFile->get_line(&line, room, at, (Huge)SortHead::get_old_index(next));
  if (n >= 0) {
    curRec = next;
    *len = size_t(n);
    return line;
  }
  // An offset the source no longer holds (the file changed since it was
  // counted): the build then sees fewer records than counted and fails.
  ZOD_ERROR("extrFile->get_line(&line, at, curRec->oldIndex)", -1, 0);
  isDone = true;
  return nullptr;
}

char* SortHeadIterator::get_next_ordered(ZodContainer* room, ZodAttach* at, size_t* len) {
  if (pos >= orderSize) return read_record(nullptr, room, at, len);
  // The record AHEAD places on is fetched; the line of the one half as far.
  if (pos + AHEAD < orderSize) zod_prefetch(sortHead->get_ordered(pos + AHEAD));
  if (pos + AHEAD / 2 < orderSize && aheadData != nullptr) {
    const Huge ahead = SortHead::get_old_index(sortHead->get_ordered(pos + AHEAD / 2));
    if (ahead < aheadSize) zod_prefetch(aheadData + ahead);
    if (ahead + 64 < aheadSize) zod_prefetch(aheadData + ahead + 64);
  }
  char* line = read_record(sortHead->get_ordered(pos), room, at, len);
  if (line != nullptr) ++pos;
  return line;
}

char* SortHeadIterator::get_next(ZodAttach* at) {
  size_t len;
  return get_next_in(nullptr, at, &len);
}

char* SortHeadIterator::get_next_in(ZodContainer* room, ZodAttach* at, size_t* len) {
  if (isDone) return nullptr;
  if (orderSize > 0) return get_next_ordered(room, at, len);
  step_ahead();
  return read_record(curRec ? SortHead::next_record(curRec) : nullptr, room, at, len);
}

int SortHeadIterator::rewind() {
  curRec = sortHead ? sortHead->start_record() : nullptr;
  isDone = false;
  start_ahead();
  return 1;
}

VInt SortHeadIterator::estimate_records() { return sortHead ? (VInt)sortHead->get_num_records() : 0; }
