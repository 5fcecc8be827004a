// TeraMulti: listings of the structure and contents, and record texts by
// record number.
#include <cstring>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

int TeraMulti::stat(ZodReporter* rep) const {
  ZodReporter::printf(rep, "MULTI_WORD STRUCTURE\n");
  if (editStruct)
    editStruct->print(rep);
  else if (autoStruct)
    autoStruct->print(rep);
  ZodReporter::printf(rep, "WORDS\t%d\n", numWords);
  ZodReporter::printf(rep, "RECORDS\t%d\n", (int)numRecords);
  ZodReporter::printf(rep, "MAX_WORDS\t%d\n", maxWords);
  ZodReporter::printf(rep, "MAX_LINE\t%d\n", maxLine);
  if (infoHandle) {
    ZodReporter::printf(rep, "PRIMARY_INFOS\n");
    infoHandle->print(rep);
  }
  ZodReporter::printf(rep, "WORD_CODES\n");
  wordComp.print(rep);
  ZodReporter::printf(rep, "SIZE_CODES\n");
  sizeComp.print(rep);
  ZodReporter::printf(rep, "COMP_SIZE\t%ld\n", (long)compSize);
  return 0;
}

int TeraMulti::write(const char* filename, int infos) const {
  if (!filename) return ZOD_ERROR("TeraMulti::write(filename)", -1, -1);
  // The built records only; the file replaces its target only when whole.
  VInt rc = ZodFile::save_whole(filename, nullptr, [this, infos](ZodFile* file) -> VInt {
    std::vector<char> buf((size_t)get_max_line() + 11);
    std::vector<char> line;
    for (Large r = 1; r < numRecords; r++) {
      if (decode_record(r, buf.data(), 0) < 0) return ZOD_ERROR("decode_record(r)", -1, -1);
      if (!infoHandle) {
        file->put_line(buf.data());
        continue;
      }
      const Large* ids = nullptr;
      Large n = infoHandle->get_array(r, &ids);
      if (n > 0 && !infos) n = 1;
      line.resize(strlen(buf.data()) + 20);
      for (Large k = 0; k < n; k++) {
        tera_entry_print(line.data(), line.size(), ids[k], buf.data());
        file->put_line(line.data());
      }
    }
    return 0;
  });
  return rc < 0 ? -1 : 0;
}

int TeraMulti::print_multiword() const {
  ZodReporter* rep = ZodReporter::use_default();
  stat(rep);
  ZodAttach at;
  for (Large i = 0; i < (Large)numWords; i++) {
    ZodReporter::printf(rep, "%d singleword: %s", (int)i, stringArray.get_line(i, &at));
    if (!singleInfo) {
      ZodReporter::printf(rep, " no singleInfo available\n");
      continue;
    }
    const Large* ids = nullptr;
    Large n = singleInfo->get_array(i, &ids);
    for (Large k = 0; k < n; k++) ZodReporter::printf(rep, " %d", (int)ids[k]);
    ZodReporter::printf(rep, "\n");
    at.release();
  }
  std::vector<char> buf((size_t)get_max_line() + 1);
  for (Large r = 1; r < numRecords; r++) {
    int len = decode_record(r, buf.data(), 0);
    ZodReporter::printf(rep, "%d multiword: %s", (int)r, len > 0 ? buf.data() + 1 : "");
    if (infoHandle) {
      const Large* ids = nullptr;
      Large n = infoHandle->get_array(r, &ids);
      for (Large k = 0; k < n; k++) ZodReporter::printf(rep, " %d", (int)ids[k]);
    }
    ZodReporter::printf(rep, "\n");
  }
  if (instExtEnabled && instExt) instExt->print();
  return 0;
}

char* TeraMulti::get_multiword(Large multiword_id, ZodAttach* at) const {
  if (multiword_id >= num_records()) return nullptr;
  if (multiword_id >= numRecords) {
    char* text = instExt ? instExt->get_multiword_copy(multiword_id, at) : nullptr;
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* out = static_cast<char*>(at->alloc(n + 2));
    out[0] = sepChar;
    memcpy(out + 1, text, n + 1);
    return out;
  }
  char* buf = static_cast<char*>(at->alloc((size_t)get_max_line() + 1));
  if (decode_record(multiword_id, buf, 0) < 0) return nullptr;
  return buf;
}

GetString TeraMulti::get_string_hook() const {
  return [this](unsigned int id, ZodAttach* at) -> const char* { return get_multiword(id, at); };
}
