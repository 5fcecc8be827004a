// FieldWriter: what the build writes for one field while records are
// entered: the field's strings file (one "%08x\t%s" line per value) and the
// last value seen, by which interval fields tell a new entry from a run.
//
// Ownership: the build driver owns one writer per field; the writer owns its
// stream and its copy of the last value.
// Threads: one thread at a time (the thread entering the field).
#ifndef DAST_FIELD_WRITER_H
#define DAST_FIELD_WRITER_H

#include <cstddef>

#include "kernel/zod/zod_types.h"

class ZodFile;

class FieldWriter {
public:
  int typeFlags = 0;
  ZodFile* tStream = nullptr;
  char* lastString = nullptr;
  Large numWords = 0;          // lines written to the stream
  size_t lastSpace = 0;        // bytes of lastString's buffer
  bool writeFailed = false;    // a line was lost: the file is incomplete

  FieldWriter() = default;
  ~FieldWriter();
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  // Opens `tera_name` for writing when `type` has FIELD_STRINGS_FILE. 0, or
  // -1 (reported) when it cannot be opened.
  int init(int type, const char* tera_name);
  // 0 when `s` equals the last value, else 1 (it becomes the last value).
  int update_string(const char* s);
  // One strings-file line ("%08x\t%s\n"; nothing for an empty value); 1, 0
  // without a stream, -1 (reported) when the line could not be written.
  int write(const char* s, Large count);
  // 1 when nothing had been written to the stream, else 0 (also without
  // one); -1 (reported) when a write had failed or the buffered lines could
  // not reach the file.
  int close();
};

#endif
