// FieldWriter: the strings file and last value of one field during entry.
#include "kernel/dast/dast_field_writer.h"

#include <cstring>

#include "kernel/dast/dast_base_types.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kNoValue[] = "|";  // no record value can equal it: '|' splits values

}  // namespace

FieldWriter::~FieldWriter() {
  delete[] lastString;
  delete tStream;  // closes a stream left open after a failed build
}

int FieldWriter::init(int type, const char* tera_name) {
  typeFlags = type;
  numWords = 0;
  writeFailed = false;
  update_string(kNoValue);
  delete tStream;
  tStream = nullptr;
  if (!(type & FIELD_STRINGS_FILE)) return 0;
  if (tera_name == nullptr || *tera_name == '\0')
    return ZOD_ERROR("tera_name && *tera_name", -1, -1);
  ZodFile* stream = new ZodFile();
  if (stream->build(tera_name, nullptr) < 0) {
    delete stream;
    return ZOD_ERROR("tStream->build(tera_name, nullptr)", -1, -1);
  }
  tStream = stream;
  return 0;
}

int FieldWriter::update_string(const char* s) {
  if (s == nullptr) s = "";
  if (lastString != nullptr && strcmp(lastString, s) == 0) return 0;
  size_t need = strlen(s) + 1;
  // The buffer only grows: interval fields call this once per record.
  if (need > lastSpace) {
    size_t space = lastSpace < 64 ? 64 : lastSpace;
    while (space < need) space *= 2;
    char* buf = new char[space];
    delete[] lastString;
    lastString = buf;
    lastSpace = space;
  }
  memcpy(lastString, s, need);
  return 1;
}

int FieldWriter::write(const char* s, Large count) {
  if (tStream == nullptr) return 0;
  if (writeFailed) return -1;
  try {
    if (tera_simple_print(tStream->streamObj, count, s) > 0) numWords++;
  } catch (const ZodException&) {
    // A full disk shows here when stdio flushes its buffer.
    writeFailed = true;
    return ZOD_ERROR("tera_simple_print(tStream->streamObj, count, s)", -1, -1);
  }
  return 1;
}

int FieldWriter::close() {
  delete[] lastString;
  lastString = nullptr;
  lastSpace = 0;
  if (tStream == nullptr) return 0;
  build_analysis_message("Close Stream", 0, 0, 0);
  ZodFile* stream = tStream;
  tStream = nullptr;
  // stdio may drop a buffer it failed to flush, so the close alone can pass:
  // a file a write failed on never takes the strings file's name.
  if (writeFailed) {
    stream->discard();
    delete stream;
    return ZOD_ERROR("tStream->write(...)", -1, -1);
  }
  int rc = 0;
  try {
    if (stream->close() < 0) rc = ZOD_ERROR("tStream->close()", -1, -1);
  } catch (const ZodException&) {
    rc = ZOD_ERROR("tStream->close()", -1, -1);
  }
  delete stream;
  if (rc < 0) return rc;
  return numWords == 0 ? 1 : 0;
}
