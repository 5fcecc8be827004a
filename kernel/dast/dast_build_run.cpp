// The shared build pieces of dast_build_run.h.
#include "kernel/dast/dast_build_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_progress.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Huge kLoadPiece = 1000000;

}  // namespace

void dast_remove_written(const char* name) {
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) unlink(name);
}

DastBuildRun::~DastBuildRun() {
  delete[] writers;
  if (!keep)
    for (const std::string& name : created) dast_remove_written(name.c_str());
}

int DastBuildRun::init_writers(const DastBase* base, Mask ignore) {
  writers = new FieldWriter[base->numFields > 0 ? base->numFields : 1];
  for (int i = 0; i < base->numFields; ++i) {
    if (ignore & (Mask(1) << i)) continue;
    ZodAttach at;
    char* tera_name = base->get_field_tera_name(i, &at);
    if (tera_name == nullptr) return ZOD_ERROR("get_field_tera_name(i)", -1, -1);
    int type = base->get_field_type(i);
    int rc = writers[i].init(type, tera_name);
    if (writers[i].tStream != nullptr) created.emplace_back(tera_name);
    if (rc < 0) return ZOD_ERROR("writer[i].init(type, get_field_tera_name(i))", rc, -1);
  }
  return 0;
}

int dast_load_orig_file(ZodFile* file, const char* filename, ZodAttach* at, ZodReporter* rep) {
  build_analysis_message("Trying to lock source file in memory", 0, 0, 0);
  int rc = file->prep(filename, nullptr);
  if (rc < 0) return ZOD_ERROR("file->prep(filename)", rc, -1);
  Huge size = file->get_size();
  ZodReporter::printf(rep, "Locking file %s with size %ld", filename, (long)size);
  char* buffer = nullptr;
  try {
    buffer = (char*)at->alloc((size_t)size + 9);
  } catch (const std::bad_alloc&) {
    ZodAttach tmp;
    const char* formatted = ZodFile::format_file_size(size, &tmp);
    ZodReporter::printf(rep, "Could not lock original file %s of size %s", filename, formatted);
    build_analysis_print(0, 0, "Could not lock original file of size %s", formatted);
    file->close();
    return -1;
  }
  if (buffer == nullptr) {
    file->close();
    return ZOD_ERROR("at->malloc(buffer,size+9)", -1, -1);
  }
  // The entry reads the lines in sorted order, from all over the buffer.
  zod_advise_huge_pages(buffer, (size_t)size + 9);
  {
    DastProgressSection sect(rep, 10, "Loading Original file");
    ZodReporter::pscale(rep, size / 10000, "Loading Original file");
    for (Huge offset = 0; offset < size;) {
      Huge piece = size - offset < kLoadPiece ? size - offset : kLoadPiece;
      if (file->copy(piece, buffer + offset, 1) != piece) {
        file->close();
        return ZOD_ERROR("file->copy(piece, buffer + offset, 1)", -1, -1);
      }
      offset += piece;
      ZodReporter::pset(rep, offset / 10000, "");
    }
  }
  buffer[size] = 0;
  file->close();
  // An empty file is read as an empty text (a size of 0 means "up to the NUL").
  rc = file->init_read(buffer, size);
  if (rc < 0) return ZOD_ERROR("file->init_read(buffer, size)", rc, -1);
  ZodAttach tmp;
  const char* formatted = ZodFile::format_file_size(size, &tmp);
  ZodReporter::printf(rep, "Successfully locked source file of size %s in memory", formatted);
  build_analysis_print(0, 0, "Successfully locked source file of size %s in memory", formatted);
  return 0;
}
