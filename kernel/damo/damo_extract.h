// Field extraction: a DamoExtract job reads one source of records through a
// DamoInput reader and writes a record file for the base build, one record a
// line (or several lines when fields repeat), fields separated by TAB. Each
// output field (DamoField) takes one source column or concatenates
// sub-fields, may run a transformation over its values (cached per distinct
// value, or multi-valued so that values vanish or multiply), and is cleaned
// of line breaks and of its separator character. Records the source flags as
// explicit deletions get the leading field "<del>".
//
// The job opens its source before its output and refuses an output that is
// the source's file, which would otherwise be destroyed unread.
//
// Ownership: the job owns the fields added to it and the decoding
// transformation; a field owns its sub-fields and its transformations
// (setting one deletes the one it replaces). Every text the job copies lives
// as long as the job. Texts handed back belong to the caller's `ZodAttach`.
// Threads: one thread runs a job. The field timers are the process-wide named
// timers, so fields of the same name share one.
#ifndef DAMO_EXTRACT_H
#define DAMO_EXTRACT_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DamoStatistic;
class TeraTransform;
class ZodReporter;
class _DamoExtract;
class _DamoField;

class DamoField {
public:
  _DamoField* data;

  // Sub-fields a field can hold.
  static constexpr int MAX_SUBFIELDS = 256;

  explicit DamoField(const char* name);
  ~DamoField();
  DamoField(const DamoField&) = delete;
  DamoField& operator=(const DamoField&) = delete;

  // Appends and takes ownership: 0; -1 when the field is full (then the
  // caller keeps `subfield`).
  int add_subfield(DamoField* subfield);
  // Source column, 0-based; negative: the value is the empty text.
  int set_source(int index);
  // Text between the values of the sub-fields.
  int set_concat(const char* sep);
  int set_transform(TeraTransform* norm);
  // Run on every value for its side effects only.
  int set_statistic(TeraTransform* norm);
  int set_use_cache();
  int set_use_control();
  // The character replaced by a blank in the values (TAB by default).
  int set_field_sep(int sep);
  const char* get_name() const;

  // The field's values for one record of `count` source fields; *output gets
  // an array owned by `at`. 0 (and a null array) when the record yields
  // nothing. Throws ZodException "Field source out of range" for a column
  // not below `count`.
  int transform(const char* const* source, int count, char*** output, ZodAttach* at);

  // Pairs the texts of `num_fields` fields by position (a shorter field
  // repeats its last text), joined with `sep`: the number of combined texts,
  // the largest count. Requires: every count >= 1.
  static int combine_repeats(int num_fields, const int* num_repeats, char** const* repeats, char sep,
                             char*** output, ZodAttach* at);
  static int combine_repeats(int num_fields, const int* num_repeats, char** const* repeats, const char* sep,
                             char*** output, ZodAttach* at);
};

class DamoExtract {
public:
  // Source kinds.
  enum {
    UNTYPED = -1,
    SIMPLE_SEP = 0,
    FIXED_WIDTH = 1,
    CSV_FORMAT = 2,
    ODBC_CONN = 3,
    XML_FORMAT = 4,
    JSON_FORMAT = 5,
    JSON_LINES = 6,
  };

  _DamoExtract* data;

  // `timing` non-zero keeps one timer per output field and reports them.
  DamoExtract(int num_zddata_fields, int zddata_header, const char* zddata_file, int num_source_fields,
              int timing);
  ~DamoExtract();
  DamoExtract(const DamoExtract&) = delete;
  DamoExtract& operator=(const DamoExtract&) = delete;

  int simple_file(char source_sep, int source_header, const char* source_file);
  int fixed_width(const char* source_file, int source_header, const int* tab_stops, int length);
  int csv_file(const char* source_file, char source_sep, int source_header, int sfields_num, char text_quote,
               char escape_char);
  int odbc_conn(const char* data_source, const char* user, const char* pass, const char* secure_pass,
                const char* key_file, const char* sql);
  // Throw ZodException when `num_fields` differs from the source field count.
  int xml_file(const char* xpath_record, const char* const* xpath_fields, int num_fields,
               const char* const* xpath_namespaces, int ns_length, const char* source_file);
  int json_file(const char* source_file, const char* jmespath_record, const char* const* jmespath_fields,
                int num_fields);
  int json_lines(const char* source_file, int source_header, const char* const* jmespath_fields, int num_fields);

  // Appends the next output field and takes ownership: 0; -1 when every
  // slot is taken (then the caller keeps `field`).
  int add_field(DamoField* field);
  // Decoding applied to every source field; owned from now on.
  int set_encoding(TeraTransform* decode);

  // The output lines of one record of `count` source fields, joined by line
  // feeds, owned by `at`; "" when it yields nothing.
  char* extract_line(const char* const* fields, int count, ZodAttach* at);
  // Runs the extraction: 0; -1 with a message when the output file cannot be
  // opened, is the source file, or cannot be written. Throws ZodException
  // for configuration errors and for a record with a wrong field count that
  // error correction does not handle (the records before it stay written).
  int extract(int error_correction, const char* fill_string, int no_output, ZodReporter* rep,
              DamoStatistic* in_statistic, DamoStatistic* out_statistic, int part_index, int num_parts);
};

#endif
