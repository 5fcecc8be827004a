// DamoInput: the record reader of data preparation. A reader delivers one
// record at a time as an array of field strings, counts records, checks the
// field count and, when asked, repairs or drops records with a wrong count
// (error correction). A record whose first field is "<del>" is an explicit
// deletion: the separated, CSV and line readers remove the marker and flag
// the record (`is_delete`).
//
// Readers of this file (made by the factories at the end, owned by the
// caller, deleted through the virtual destructor):
// - DamoStandardInput: one record a line, fields split at a separator.
// - DamoFixedInput: one record a line, fields cut at ascending tab stops.
// - DamoCsvInput: CSV with separator, quote and escape characters; a quoted
//   field may span lines.
// - DamoLineInput: the caller hands in one line at a time (`put_line`).
// The text-file readers derive from DamoFileInput, which reads through a
// ZodFileInput (empty lines skipped) and can restrict reading
// to one of several byte-range parts that together hold every line once.
//
// Ownership: the strings of the current record belong to the reader and
// stay valid until the next `read_line` (`put_line` for the line input).
// Everything the reader keeps for its life is owned by `memAt`.
// Threads: one thread at a time per reader; readers are independent.
#ifndef DAMO_INPUT_H
#define DAMO_INPUT_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DamoStatistic;
class ZodFileInput;
class ZodReporter;

class DamoInput {
public:
  // Bits of `errorCorr`.
  enum ErrorCorrection {
    IGNORE_LINE = 1,    // drop a record with the wrong field count
    IGNORE_FIELDS = 2,  // drop the surplus fields of a record with too many
    FILL_FIELDS = 4,    // fill the missing fields of a record with too few
  };
  // Field arrays of the separated, CSV and line readers.
  static constexpr int MAX_FIELDS = 256;
  // Messages of error correction printed before "More errors found.".
  static constexpr int MAX_ERROR_MESSAGES = 10;

  ZodAttach memAt;
  int numFields;        // -1: read_line answers -1; <= 0: taken from the first record
  VInt lineIdx;         // number of the current record, as each reader counts
  const char** fieldPtr;  // fields of the current record; null entry: missing field
  int errorCorr;        // ErrorCorrection bits
  int errorNumFields;   // field count of the last record with a wrong count; -1: right
  char* fillStr;        // put into missing fields by FILL_FIELDS
  ZodReporter* reporter;  // null: silent
  DamoStatistic* statistic;  // counts the records with a wrong field count
  int errCount;         // records handled by error correction
  bool isExplicitDelete;
  int fieldCap;         // entries of fieldPtr

  DamoInput();
  DamoInput(const DamoInput&) = delete;
  DamoInput& operator=(const DamoInput&) = delete;

  // Replaces field `idx` of the current record (per reader: the pointer
  // itself or a copy). Requires: 0 <= idx < fieldCap.
  virtual void set_field(int idx, const char* str) = 0;
  virtual ~DamoInput();
  // Reads the header record into the fields: its length, 0 or negative when
  // there is none; *line_num gets its number.
  virtual VInt read_header(VInt* line_num) = 0;
  // The next record: bytes read (0 only from the CSV reader, for an empty
  // line), -1 at the end, -2 for a record with the wrong field count that
  // error correction did not handle (then *line_num gets its number too).
  // `as_is` non-zero keeps the CSV reader's quote and escape characters.
  virtual VInt read_line(VInt* line_num, int as_is) = 0;
  // Restricts reading to part `part` (0-based) of `num_parts`. 0.
  virtual int partition(int part, int num_parts) = 0;
  // Size of the part (or source) in KiB, rounded down.
  virtual VInt get_size() = 0;
  virtual const char* get_source_name() = 0;
  virtual int eof() = 0;
  // Hands in one line (line input only; the others answer 0).
  virtual int put_line(const char* line);

  // Field `idx` of the current record; null for a missing field or an index
  // outside the array.
  const char* get_field(int idx) const {
    return fieldPtr && idx >= 0 && idx < fieldCap ? fieldPtr[idx] : nullptr;
  }
  // Copies the field pointers (not the strings) into an array owned by `at`. numFields.
  int get_fields(const char*** fields, ZodAttach* at) const;
  // The first `num_fields` fields (all for a negative count or one not below
  // numFields) joined with `join_char`, owned by `at`; null fields as empty.
  char* get_string(char join_char, ZodAttach* at, int num_fields = -1) const;
  bool is_delete() const { return isExplicitDelete; }
  int get_error_count() const { return errCount; }
  int get_num_fields() const { return numFields; }
  // Before the first record.
  void set_num_fields(int n) { numFields = n; }
  int get_error_num_fields() const { return errorNumFields; }
  // A null fill string with FILL_FIELDS fills with "". 0.
  int set_error_correction(int error_correction, const char* fill_string, DamoStatistic* stat);

  // Shared steps of every read_line:
  // 1 when field 0 is "<del>" (with `shift_arr` and nf >= 2 the fields move
  // down by one), else 0; sets isExplicitDelete.
  int check_explicit_del(int nf, int shift_arr);
  // A record of `nf` fields (-1: numFields slots, some null) that does not
  // fit: numFields when repaired, -1 when it is to be dropped, -2 when error
  // correction does not handle it. `fatal_error`: it could not be parsed.
  int handle_error(int nf, bool fatal_error);

protected:
  // Makes the field array with `n` null entries.
  void alloc_fields(int n);

private:
  // One error-correction message, or the note that more were found.
  void report_correction(const char* format);
};

class DamoFileInput : public DamoInput {
public:
  ZodFileInput* srcFile;  // owned
  bool isEof;
  Huge partStart;  // -1 when not partitioned
  Huge partEnd;    // -1 when not partitioned

  // First line-buffer size of the text-file readers. The line reader
  // doubles it for a longer line; a larger first buffer only costs page
  // faults (a 16 MiB one made a first pass over a file up to four times
  // slower than a plain getline reader).
  static constexpr int BUFFER_SIZE = 1048576;

  DamoFileInput();
  ~DamoFileInput() override;

  // Opens `file` for a reader that has none: -1 when it has one or the file
  // cannot be opened, else 0.
  int init(const char* file, ZodReporter* rep);

  VInt read_header(VInt* line_num) override;
  int partition(int part, int num_parts) override;
  VInt get_size() override;
  const char* get_source_name() override;
  int eof() override { return isEof ? 1 : 0; }

protected:
  // Opens `file`; throws the line reader's ZodException "File not found".
  void open(const char* file, ZodReporter* rep);
  // Whether the current part has been read to its end (sets isEof).
  bool at_part_end();
  // The next physical line of the source, numbered in *counter: its length,
  // or -1 at the part's end, after a stop (numFields -1; *line_num set) or
  // at the end of the source (sets isEof).
  VInt next_source_line(char** line, VInt* line_num, VInt* counter);
  // A record of `count` fields: 1 to deliver it, 0 to read on (ignored), or
  // -2 when refused (*line_num set).
  int settle_record(int count, VInt* line_num);
};

// Factories; `rep` may be null. A file that cannot be opened throws
// ZodException "File not found" with the path.
DamoInput* DamoStandardInput(const char* file, char field_sep, ZodReporter* rep, int num_fields);
// Throws ZodException for a count below 1 or stops not strictly ascending.
DamoInput* DamoFixedInput(const char* file, int count, const int* tab_stops, ZodReporter* rep);
// `escape_char` 0: no escape character.
DamoInput* DamoCsvInput(const char* file, char field_sep, char text_quote, char escape_char,
                        ZodReporter* rep);
DamoInput* DamoLineInput(int field_sep, int num_fields, ZodReporter* rep);

#endif
