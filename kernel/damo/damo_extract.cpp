// The extraction job: configuration, record building and the run.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "kernel/damo/damo_distribute.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_extract_impl.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_input_json.h"
#include "kernel/damo/damo_input_odbc.h"
#include "kernel/damo/damo_input_xml.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/damo/damo_storage.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char* const NO_FIELDS = "There are no source fields configured, unable to perform extract";

char** copy_texts(ZodAttach* at, const char* const* texts, int n) {
  return texts && n > 0 ? at->attach_arr(texts, n) : nullptr;
}

// Switches progress lines off for one scope.
class ProgressOff {
public:
  explicit ProgressOff(int saved) : was(saved) { ZodReporter::set_progress(0); }
  ~ProgressOff() { ZodReporter::set_progress(was); }

private:
  int was;
};

}  // namespace

// ------------------------------------------------------------ configuration

DamoExtract::DamoExtract(int num_zddata_fields, int zddata_header, const char* zddata_file, int num_source_fields,
                         int timing)
    : data(new _DamoExtract) {
  _DamoExtract* d = data;
  d->numFields = num_zddata_fields > 0 ? num_zddata_fields : 0;
  d->zddataHeader = zddata_header;
  d->zddataFile = d->attach(zddata_file);
  d->numSourceFields = num_source_fields;
  d->fieldArray = (DamoField**)d->calloc(sizeof(DamoField*) * (size_t)(d->numFields ? d->numFields : 1));
  if (timing) d->fieldTimer = (ZodTimer**)d->calloc(sizeof(ZodTimer*) * (size_t)(d->numFields ? d->numFields : 1));
}

DamoExtract::~DamoExtract() {
  for (int i = 0; i < data->arrayLen; ++i) delete data->fieldArray[i];
  delete data->decodeCfg;
  delete data;
}

int DamoExtract::simple_file(char source_sep, int source_header, const char* source_file) {
  data->sourceSep = source_sep;
  data->sourceHeader = source_header;
  data->sourceFile = data->attach(source_file);
  data->sourceType = SIMPLE_SEP;
  return 0;
}

int DamoExtract::fixed_width(const char* source_file, int source_header, const int* tab_stops, int length) {
  data->sourceFile = data->attach(source_file);
  data->sourceHeader = source_header;
  data->tabLen = length > 0 ? length : 0;
  data->tabStops = (int*)data->alloc(sizeof(int) * (size_t)(data->tabLen ? data->tabLen : 1));
  if (tab_stops && data->tabLen) memcpy(data->tabStops, tab_stops, sizeof(int) * (size_t)data->tabLen);
  data->sourceType = FIXED_WIDTH;
  return 0;
}

int DamoExtract::csv_file(const char* source_file, char source_sep, int source_header, int sfields_num,
                          char text_quote, char escape_char) {
  data->sourceFile = data->attach(source_file);
  data->sourceSep = source_sep;
  data->sourceHeader = source_header;
  data->sFieldsNum = sfields_num;
  data->textQuote = text_quote;
  data->escapeChar = escape_char;
  data->sourceType = CSV_FORMAT;
  return 0;
}

int DamoExtract::odbc_conn(const char* data_source, const char* user, const char* pass, const char* secure_pass,
                           const char* key_file, const char* sql) {
  data->dataSource = data->attach(data_source);
  data->userName = data->attach(user);
  data->passWord = data->attach(pass);
  data->securePass = data->attach(secure_pass);
  data->keyFile = data->attach(key_file);
  data->sqlStatement = data->attach(sql);
  data->sourceHeader = 1;
  data->sourceType = ODBC_CONN;
  return 0;
}

int DamoExtract::xml_file(const char* xpath_record, const char* const* xpath_fields, int num_fields,
                          const char* const* xpath_namespaces, int ns_length, const char* source_file) {
  if (num_fields != data->numSourceFields)
    throw ZodException("Number of field Xpaths differs from the number of source fields.");
  data->xpathRecord = data->attach(xpath_record);
  data->xpathFields = copy_texts(data, xpath_fields, num_fields);
  data->xpathNamespaces = copy_texts(data, xpath_namespaces, ns_length);
  data->nsLength = ns_length;
  data->sourceFile = data->attach(source_file);
  data->sourceType = XML_FORMAT;
  return 0;
}

int DamoExtract::json_file(const char* source_file, const char* jmespath_record, const char* const* jmespath_fields,
                           int num_fields) {
  if (num_fields != data->numSourceFields)
    throw ZodException("Number of field JMES paths differs from the number of source fields.");
  data->sourceFile = data->attach(source_file);
  data->jmespathRecord = data->attach(jmespath_record);
  data->jmespathFields = copy_texts(data, jmespath_fields, num_fields);
  data->sourceType = JSON_FORMAT;
  return 0;
}

int DamoExtract::json_lines(const char* source_file, int source_header, const char* const* jmespath_fields,
                            int num_fields) {
  if (num_fields != data->numSourceFields)
    throw ZodException("Number of field JMES paths differs from the number of source fields.");
  data->sourceFile = data->attach(source_file);
  data->sourceHeader = source_header;
  data->jmespathFields = copy_texts(data, jmespath_fields, num_fields);
  data->sourceType = JSON_LINES;
  return 0;
}

int DamoExtract::add_field(DamoField* field) {
  if (field == nullptr || data->arrayLen >= data->numFields)
    return zod_reason(-1, "No room for output field '%s'", field ? field->get_name() : "(null)");
  if (data->fieldTimer) data->fieldTimer[data->arrayLen] = ZodTimer::get(field->get_name());
  data->fieldArray[data->arrayLen++] = field;
  ++data->numSource;
  return 0;
}

int DamoExtract::set_encoding(TeraTransform* decode) {
  if (decode != data->decodeCfg) delete data->decodeCfg;
  data->decodeCfg = decode;
  return 0;
}

// ------------------------------------------------------------ one record

char* _DamoExtract::build_record(const char* const* fields, int count, ZodAttach* at) {
  const char* const* source = fields;
  if (decodeCfg && count > 0) {
    const char** decoded = (const char**)at->alloc(sizeof(char*) * (size_t)count);
    for (int i = 0; i < count; ++i) decoded[i] = fields[i] ? decodeCfg->code(fields[i], at) : nullptr;
    source = decoded;
  }
  int* counts = (int*)at->alloc(sizeof(int) * (size_t)(numFields ? numFields : 1));
  char*** values = (char***)at->alloc(sizeof(char**) * (size_t)(numFields ? numFields : 1));
  for (int i = 0; i < numFields; ++i) {
    ZodTimer* timer = fieldTimer ? fieldTimer[i] : nullptr;
    if (timer) timer->start();
    counts[i] = fieldArray[i]->transform(source, count, &values[i], at);
    if (timer) timer->stop();
    if (counts[i] <= 0) return at->attach("");
  }
  char** lines = nullptr;
  int num_lines = DamoField::combine_repeats(numFields, counts, values, '\t', &lines, at);
  return num_lines > 0 ? strjoin(num_lines, lines, '\n', at) : at->attach("");
}

char* DamoExtract::extract_line(const char* const* fields, int count, ZodAttach* at) {
  if (data->numSource == 0) throw ZodException(NO_FIELDS);
  if (data->arrayLen < data->numFields)
    throw ZodException(NO_FIELDS, "%d of %d output fields configured", data->arrayLen, data->numFields);
  ProgressOff off(ZodReporter::is_progress());
  return data->build_record(fields, count, at);
}

void _DamoExtract::report_timing(ZodReporter* rep) {
  std::vector<FieldTiming> rows;
  double total = 0;
  int width = 0;
  for (int i = 0; i < numFields; ++i) {
    ZodTimer* timer = fieldTimer[i];
    double sec = timer ? timer->get_sec() : 0;
    if (timer) timer->reset();
    rows.push_back({fieldArray[i]->get_name(), sec});
    total += sec;
    width = std::max(width, (int)strlen(fieldArray[i]->get_name()));
  }
  std::sort(rows.begin(), rows.end(), [](const FieldTiming& a, const FieldTiming& b) { return a.timeSec > b.timeSec; });
  ZodReporter::printf(rep, "Total time used for extraction: %10.4f sec\n", total);
  ZodReporter::printf(rep, "Timing for single fields:");
  for (const FieldTiming& r : rows)
    ZodReporter::printf(rep, "%-*s %10.3f sec (%4.1f%%)\n", width, r.fieldName, r.timeSec,
                        total > 0 ? r.timeSec / (total / 100) : 0.0);
}

// ------------------------------------------------------------ the run

namespace {

DamoInput* make_reader(const _DamoExtract* d, ZodReporter* rep) {
  switch (d->sourceType) {
    case DamoExtract::UNTYPED:
      throw ZodException("Source type not defined (Simple Separator, Fixed Width, CSV File, ODBC Connection, XML "
                         "File, JSON File, JSON lines File), unable to perform extract");
    case DamoExtract::SIMPLE_SEP:
      return DamoStandardInput(d->sourceFile, d->sourceSep, rep, 0);
    case DamoExtract::FIXED_WIDTH:
      return DamoFixedInput(d->sourceFile, d->tabLen, d->tabStops, rep);
    case DamoExtract::CSV_FORMAT:
      return DamoCsvInput(d->sourceFile, d->sourceSep, d->textQuote, d->escapeChar, rep);
    case DamoExtract::ODBC_CONN:
      return DamoOdbcInput(d->dataSource, d->userName, d->passWord, d->securePass, d->keyFile, d->sqlStatement,
                           rep);
    case DamoExtract::XML_FORMAT:
      return DamoXmlInput(d->sourceFile, d->xpathRecord, d->xpathFields, d->numSourceFields, d->xpathNamespaces,
                          d->nsLength, rep);
    case DamoExtract::JSON_FORMAT:
      return DamoJsonInput(d->sourceFile, d->jmespathRecord, d->jmespathFields, d->numSourceFields, rep);
    case DamoExtract::JSON_LINES:
      return DamoJsonLinesInput(d->sourceFile, d->jmespathFields, d->numSourceFields, rep);
    default:
      throw ZodException("Unknown source type, unable to perform extract", "Source type %d", d->sourceType);
  }
}

// The output file; closed at the end of its scope.
struct OutFile {
  FILE* file = nullptr;
  ~OutFile() {
    if (file) fclose(file);
  }
  // False when writing or closing failed.
  bool close() {
    if (file == nullptr) return true;
    bool ok = !ferror(file);
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
  }
};

int refuse_output(ZodReporter* rep, const char* format, const char* file) {
  char buf[128];
  ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(), format, file ? file : "",
                          zod_strerror(errno, buf, sizeof buf));
  return -1;
}

}  // namespace

int DamoExtract::extract(int error_correction, const char* fill_string, int no_output, ZodReporter* rep,
                         DamoStatistic* in_statistic, DamoStatistic* out_statistic, int part_index, int num_parts) {
  static int flush_every = ZodTracer::announce("DAMO_FLUSH", &flush_every, __FILE__, __LINE__);
  static int progress_every = ZodTracer::announce("PROGRESS", &progress_every, __FILE__, __LINE__);
  static DamoSwitchClock flush_clock(&flush_every);
  static DamoSwitchClock progress_clock(&progress_every);
  _DamoExtract* d = data;
  if (d->numSource == 0) throw ZodException(NO_FIELDS);
  if (d->arrayLen < d->numFields)
    throw ZodException(NO_FIELDS, "%d of %d output fields configured", d->arrayLen, d->numFields);
  int progress = ZodReporter::is_progress();
  DamoStorage* storage = DamoStorage::get_instance();

  // The source first: an output naming it is refused before anything is destroyed.
  std::unique_ptr<DamoInput> in(make_reader(d, rep));
  in->set_error_correction(error_correction, fill_string, in_statistic);
  if (d->numSourceFields > 0) in->set_num_fields(d->numSourceFields);
  const char* source_name = in->get_source_name();

  OutFile out;
  if (!no_output) {
    if (damo_same_file(d->zddataFile, source_name)) {
      errno = EEXIST;
      return refuse_output(rep, "Output file '%s' is the source file: %s\n", d->zddataFile);
    }
    out.file = d->zddataFile ? fopen(d->zddataFile, "wb") : nullptr;
    if (out.file == nullptr) return refuse_output(rep, "Cannot open output file '%s' for writing: %s\n", d->zddataFile);
  }
  ZodReporter::printf(rep, "Source file: %s\n", source_name ? source_name : "");
  if (out.file) ZodReporter::printf(rep, "Zddata file: %s\n", d->zddataFile);

  VInt line_num = 0;
  Huge kib = 0, rest = 0;  // progress position: whole KiB and the bytes beyond
  auto advance = [&](VInt bytes) {
    rest += bytes;
    kib += rest / 1024;
    rest %= 1024;
  };
  ZodAttach scratch;
  if (d->sourceHeader) {
    VInt len = in->read_header(&line_num);
    if (len > 0) {
      ZodReporter::printf(rep, "Skipping header line in data source\n");
      ZodReporter::printf(rep, "Header: '%s'\n", in->get_string('\t', &scratch, -1));
      advance(len);
      scratch.release();
    }
    ++line_num;
  }
  if (num_parts > 1) {
    ZodReporter::printf(rep, "Partitioning into %d parts and jumping to part %d\n", num_parts, part_index);
    in->partition(part_index, num_parts);
  }
  if (d->zddataHeader && out.file) {
    for (int i = 0; i < d->numFields; ++i)
      fprintf(out.file, i ? "\t%s" : "%s", d->fieldArray[i]->get_name());
    fputc('\n', out.file);
  }
  VInt size = in->get_size();
  ZodReporter::pscale(rep, size > 0 ? size : -10000, "Extracting Data");

  long records = 0;
  VInt r = -1;
  for (;;) {
    try {
      r = in->read_line(&line_num, 0);
      if (r < 0) break;
      if (r == 0) continue;
      const char** fields = nullptr;
      int count = in->get_fields(&fields, &scratch);
      if (in_statistic) in_statistic->add_line(in->get_string('\t', &scratch, -1));
      char* text;
      {
        ProgressOff off(progress);
        text = d->build_record(fields, count, &scratch);
      }
      if (out.file && *text) {
        if (in->is_delete()) fputs("<del>\t", out.file);
        fputs(text, out.file);
        fputc('\n', out.file);
        if (out_statistic) out_statistic->add_line(text);
        if (flush_clock.due()) fflush(out.file);
      }
      advance(r);
      ++line_num;
      if (progress_clock.due()) {
        ZodReporter::pset(rep, kib, "Extracting Data");
        ZodReporter::printf_no_time(rep, "NUM_RECORDS\t%ld", records);
      }
      ++records;
      storage->reset_data();
      scratch.release();
    } catch (const ZodException& e) {
      out.close();
      const char* cond = e.get_cond();
      if (cond && strcmp(cond, "killed") == 0) throw;
      ZodReporter::printf(rep, "Internal exception occurred processing line %ld\n", (long)line_num);
      e.print(rep);
      throw;
    } catch (...) {
      out.close();
      ZodReporter::printf(rep, "Unknown exception occurred processing line %ld\n", (long)line_num);
      throw ZodException(nullptr);
    }
  }
  if (out.file && progress_every) ZodReporter::printf_no_time(rep, "NUM_RECORDS\t%ld", records);
  if (d->fieldTimer) d->report_timing(rep);
  if (in->get_error_count() > 10) ZodReporter::printf(rep, "Total number of errors corrected: %d", in->get_error_count());
  bool written = out.close();
  if (r == -2) {
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S.000", &local);
    ZodReporter::printf(rep, "ERROR[%s][pid:%d] Record %ld has incorrect format for extraction (incorrect number of fields)",
                        stamp, (int)getpid(), (long)line_num);
    ZodReporter::printf(rep, "ERROR[%s][pid:%d] Expected %d fields but read %d", stamp, (int)getpid(),
                        in->get_num_fields(), in->get_error_num_fields());
    throw ZodException("Record has incorrect format for extraction (incorrect number of fields)",
                       ". Error record: %ld. Expected %d fields but read %d", (long)line_num, in->get_num_fields(),
                       in->get_error_num_fields());
  }
  if (!written) return refuse_output(rep, "Cannot write output file '%s': %s\n", d->zddataFile);
  return 0;
}
