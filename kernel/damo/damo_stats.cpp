#include "kernel/damo/damo_stats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"

namespace {

inline void bump(DamoStatistic::Distribution* d, int64_t index) {
  if (index > DamoStatistic::MAX_MEASURE) index = DamoStatistic::MAX_MEASURE;
  d->set(index, d->get(index) + 1);
}

// Occurrences of `c` in the first `len` bytes.
inline int64_t count_char(const char* s, size_t len, char c) {
  int64_t n = 0;
  for (const char* end = s + len; (s = (const char*)memchr(s, c, (size_t)(end - s))) != nullptr; ++s) ++n;
  return n;
}

int compare_unsigned(unsigned long a, unsigned long b) { return a < b ? -1 : (a > b ? 1 : 0); }

DamoStatistic::Distribution* make_distribution(int64_t max, ZodAttach* at) {
  void* room = at->alloc(sizeof(DamoStatistic::Distribution));
  return new (room) DamoStatistic::Distribution(0, (Large)max, 0, at);
}

// One distribution's lines: only made blocks can hold a count.
bool write_distribution(FILE* out, const char* name, const char* key,
                        const DamoStatistic::Distribution* d) {
  Large blocks = ((d->maxValue - d->minValue) >> DamoStatistic::Distribution::BLOCK_BITS) + 1;
  for (Large b = 0; b < blocks; ++b) {
    const uint64_t* block = d->masterArray[b];
    if (block == nullptr) continue;
    for (Large k = 0; k < DamoStatistic::Distribution::BLOCK_SIZE; ++k) {
      if (block[k] == 0) continue;
      long index = (long)b * DamoStatistic::Distribution::BLOCK_SIZE + k;
      if (fprintf(out, "%s.%s.%ld\t%lu\n", name, key, index, (unsigned long)block[k]) < 0)
        return false;
    }
  }
  return true;
}

}  // namespace

DamoStatistic::DamoStatistic(int num_fields, int is_utf, int sep, const char* const* fieldnames)
    : isUtf(is_utf), sepChar(sep), numFields(num_fields < 1 ? 1 : num_fields), numLines(0),
      numBadLines(0) {
  if (fieldnames) {
    fieldNames = memAt.attach_arr(fieldnames, numFields);
  } else {
    fieldNames = (char**)memAt.alloc(sizeof(char*) * (size_t)numFields);
    for (int i = 0; i < numFields; ++i) fieldNames[i] = memAt.attach("");
  }
  fieldStats = (FieldStat*)memAt.calloc(sizeof(FieldStat) * (size_t)numFields);
  for (int i = 0; i < numFields; ++i) {
    FieldStat* fs = &fieldStats[i];
    fs->memAt = new ZodAttach;
    fs->distrStringLen = make_distribution(MAX_MEASURE, &memAt);
    fs->distrNumWords = make_distribution(MAX_MEASURE, &memAt);
    fs->distrNumFlags = make_distribution(MAX_MEASURE, &memAt);
    fs->distrNumAliases = make_distribution(MAX_MEASURE, &memAt);
    fs->distrCharacters = make_distribution(isUtf ? MAX_UNI_INDEX : 256, &memAt);
    if (isUtf) fs->distrUniCharacters = new AVLTree<unsigned long, unsigned long>(compare_unsigned, 0);
  }
}

DamoStatistic::~DamoStatistic() {
  for (int i = 0; i < numFields; ++i) {
    delete fieldStats[i].memAt;
    delete fieldStats[i].distrUniCharacters;
  }
}

int DamoStatistic::add_line(const char* line) {
  if (line == nullptr || *line == 0) return 0;
  scratch.assign(line);
  char* text = scratch.data();
  char* end = text + scratch.size();
  for (char* start = text;;) {
    char* lf = (char*)memchr(start, '\n', (size_t)(end - start));
    char* stop = lf ? lf : end;
    *stop = 0;
    ++numLines;
    add_one_line(start, (size_t)(stop - start));
    if (lf == nullptr) break;
    start = lf + 1;
  }
  return 0;
}

void DamoStatistic::add_one_line(char* line, size_t len) {
  if (count_char(line, len, (char)sepChar) + 1 != numFields) {
    ++numBadLines;
    return;
  }
  char* value = line;
  for (int j = 0; j < numFields; ++j) {
    char* sep = j + 1 < numFields ? strchr(value, sepChar) : nullptr;
    if (sep) *sep = 0;
    add_value(&fieldStats[j], j, value);
    if (sep) value = sep + 1;
  }
}

void DamoStatistic::add_value(FieldStat* fs, int field, char* value) {
  if (*value == 0) {
    ++fs->numEmpty;
    return;
  }
  if (fs->lastString == nullptr || strcmp(fs->lastString, value) != 0) {
    fs->memAt->release();
    ++fs->numIntervals;
    fs->lastString = fs->memAt->attach(value);
  }
  int64_t aliases = count_char(value, strlen(value), '|') + 1;
  bump(fs->distrNumAliases, aliases);
  fs->numAliases += (uint64_t)aliases;
  if (aliases == 1) {
    do_field_stats(field, value);
    return;
  }
  for (char* alias = value;;) {
    char* bar = strchr(alias, '|');
    if (bar) *bar = 0;
    do_field_stats(field, alias);
    if (bar == nullptr) break;
    alias = bar + 1;
  }
}

int DamoStatistic::do_field_stats(int field, const char* string) {
  if (string == nullptr || field < 0 || field >= numFields) return 0;
  FieldStat* fs = &fieldStats[field];
  size_t bytes = strlen(string);
  bump(fs->distrNumWords, count_char(string, bytes, ' ') + 1);
  bump(fs->distrNumFlags, count_char(string, bytes, '&') + 1);
  int64_t length = 0;
  if (!isUtf) {
    for (const unsigned char* p = (const unsigned char*)string; *p; ++p) bump(fs->distrCharacters, *p);
    length = (int64_t)bytes;
  } else {
    for (const char* p = string; *p; ++length) {
      int uni;
      p += TeraUtf::to_uni(&uni, p);
      unsigned long code = (unsigned long)(unsigned)uni;
      if (code <= (unsigned long)MAX_UNI_INDEX) {
        fs->distrCharacters->set((Large)code, fs->distrCharacters->get((Large)code) + 1);
      } else {
        ++(*fs->distrUniCharacters)[code];
      }
    }
  }
  bump(fs->distrStringLen, length);
  return 0;
}

int DamoStatistic::write_file(const char* filename) {
  if (filename == nullptr || *filename == 0) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "No name given for the statistics file\n");
    return -1;
  }
  FILE* out = fopen(filename, "w");
  if (out == nullptr) {
    char buf[128];
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Cannot create statistics file '%s': %s\n",
                            filename, zod_strerror(errno, buf, sizeof buf));
    return -1;
  }
  bool ok = fprintf(out, "# General statistics\nNUM_LINES\t%lu\nNUM_BAD_LINES\t%lu\n\n",
                    (unsigned long)numLines, (unsigned long)numBadLines) >= 0;
  ok = ok && fputs("# List of build field names\nFIELD_NAMES\t{", out) >= 0;
  for (int i = 0; ok && i < numFields; ++i)
    ok = fprintf(out, i ? " %s" : "%s", fieldNames[i]) >= 0;
  ok = ok && fputs("}\n\n", out) >= 0;
  for (int i = 0; ok && i < numFields; ++i) {
    const FieldStat* fs = &fieldStats[i];
    const char* n = fieldNames[i];
    ok = fprintf(out, "# Statistics for field no. %d (%s)\n", i, n) >= 0 &&
         fprintf(out, "%s.NUM_EMPTY\t%lu\n%s.NUM_INTERVALS\t%lu\n%s.NUM_ALIASES\t%lu\n", n,
                 (unsigned long)fs->numEmpty, n, (unsigned long)fs->numIntervals, n,
                 (unsigned long)fs->numAliases) >= 0 &&
         write_distribution(out, n, "STRLEN_DISTR", fs->distrStringLen) &&
         write_distribution(out, n, "WORDS_DISTR", fs->distrNumWords) &&
         write_distribution(out, n, "FLAGS_DISTR", fs->distrNumFlags) &&
         write_distribution(out, n, "ALIAS_DISTR", fs->distrNumAliases) &&
         write_distribution(out, n, "CHARACTER_DISTR", fs->distrCharacters);
    if (ok && fs->distrUniCharacters) {
      fs->distrUniCharacters->for_each([&](unsigned long code, unsigned long count) {
        if (fprintf(out, "%s.CHARACTER_DISTR.%lu\t%lu\n", n, code, count) < 0) ok = false;
        return 0;
      });
    }
    ok = ok && fputs("\n", out) >= 0;
  }
  ok = !ferror(out) && ok;
  int err = errno;
  if (fclose(out) != 0) {
    if (ok) err = errno;
    ok = false;
  }
  if (!ok) {
    char buf[128];
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Cannot write statistics file '%s': %s\n",
                            filename, zod_strerror(err, buf, sizeof buf));
    return -1;
  }
  return 0;
}
