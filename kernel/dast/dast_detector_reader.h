// The sources from which a multi-field detector's internal detector is
// built: `DetectorReader` delivers (string, id, line number) entries, first
// the lines of the detector extra file, then the strings file of each
// detector field in field order, numbering them in the detector's id space
// (dast_detector.h) and writing each field's first id into its record.
// `DetectorExtraReader` splits the extra file's lines
// "<fieldname><tab><penalty><tab><entry>" (cut at the first two TABs only).
//
// Files named by configuration are opened only below the base's directory
// (`dast_open_below`): relative names without "..", no symbolic link on the
// way, regular files only. A file that is refused or cannot be opened is
// reported and ends the reader (`has_failed`).
//
// Ownership: the reader owns its open sources and the strings it joins
// (`memAt`); a delivered string lives until the next call. The field
// records are the detector's.
// Threads: one thread at a time per reader.
#ifndef DAST_DETECTOR_READER_H
#define DAST_DETECTOR_READER_H

#include <cstdio>

#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodFileInput;
class ZodReporter;
class TeraStandardReader;
struct DetectorField;

// Opens `name` for reading below the directory `base_dir` (null or empty:
// the working directory). An absolute name is accepted only when it lies
// below base_dir (the base builds its strings file names so). Refused: a
// ".." component, a symbolic link in any component below base_dir, and
// anything but a regular file. The stream, or null (reported on rep, or on
// the default reporter) when refused or not opened.
FILE* dast_open_below(const char* base_dir, const char* name, ZodReporter* rep);

class DetectorExtraReader {
public:
  ZodAttach lineAt;              // the copy of the current line
  ZodFileInput* internalReader;  // owned
  const char* curField;          // field name of the current line
  int curPenalty;
  const char* curItems;          // the entry of the current line
  int numCurItems;               // parts the current line split into
  Large curIndex;
  VInt lineNum;

  // Takes over the stream.
  explicit DetectorExtraReader(FILE* stream, const char* name);
  ~DetectorExtraReader();
  DetectorExtraReader(const DetectorExtraReader&) = delete;
  DetectorExtraReader& operator=(const DetectorExtraReader&) = delete;

  // 1: a line in curField, curPenalty, curItems; 0 at the end; -1 for a
  // line that does not split into three parts or whose penalty is not a
  // decimal number within 0..255 (warned; the caller skips it).
  int next();
};

class DetectorReader : public TeraReader {
public:
  ZodAttach memAt;               // the joined strings
  ZodReporter* repObj;
  Large curIndex;                // the highest id delivered
  int curPenalty;
  Large* idOffsets;              // one per field
  int curField;                  // -2 before the extra file, -1 in it, then the field
  int numFields;
  DetectorField* dFields;        // may be null
  ZodFileInput* aInput;          // the open strings file
  TeraStandardReader* inputReader;
  DetectorExtraReader* extraReader;
  const char* extraFile;
  int prefixLen;
  int suffixLen;

  // Files are opened below base_dir (see dast_open_below).
  DetectorReader(int num_fields, DetectorField* d_fields, const char* extra_file,
                 ZodReporter* rep, const char* base_dir = nullptr);
  ~DetectorReader() override;
  DetectorReader(const DetectorReader&) = delete;
  DetectorReader& operator=(const DetectorReader&) = delete;

  // 1 for an entry, 0 at the end (or after a failed open).
  int get_line(const char** string, Large* info, VInt* line_num) override;
  // Field 0 again, numbered as on the first pass; the extra file is not
  // read again. 0.
  int rewind() override;
  // A file was refused or could not be opened.
  bool has_failed() const { return openFailed; }

private:
  const char* baseDir;
  bool openFailed = false;
  bool extraDone = false;

  void close_sources();
  void open_next();
  int extra_line(const char** string, Large* info, VInt* line_num);
  int field_line(const char** string, Large* info, VInt* line_num);
};

#endif
