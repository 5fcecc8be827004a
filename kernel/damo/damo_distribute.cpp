#include "kernel/damo/damo_distribute.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

bool DamoSwitchClock::due() {
  int every = *switchValue;
  if (every <= 0 || ++calls % every != 0) return false;
  auto now = std::chrono::steady_clock::now();
  if (!started) {
    started = true;
    last = now;
    return false;
  }
  if (std::chrono::duration<double>(now - last).count() <= PERIOD) return false;
  last = now;
  return true;
}

bool damo_same_file(const char* output, const char* input) {
  struct stat a, b;
  if (output == nullptr || input == nullptr || stat(output, &a) != 0 || stat(input, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

DamoDistribute::DamoDistribute(DamoInput* const* sources, int num_sources, const char* output, int num_fields)
    : numInputs(num_sources > 0 ? num_sources : 0), numFields(num_fields), outputStatistic(nullptr) {
  inputSources = (DamoInput**)memAt.calloc(sizeof(DamoInput*) * (size_t)(numInputs ? numInputs : 1));
  for (int i = 0; i < numInputs; ++i) inputSources[i] = sources[i];
  outputFilename = memAt.attach(output);
}

namespace {

const char* const CANNOT_OPEN = "Cannot open output file for writing.";
const char* const CANNOT_WRITE = "Cannot write output file.";

// The output stream with its own large buffer; closed at the end of its scope.
struct Output {
  FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  ~Output() {
    if (file) fclose(file);
  }
  // False when writing or closing failed.
  bool close() {
    bool ok = !ferror(file);
    ok = fclose(file) == 0 && ok;
    file = nullptr;
    return ok;
  }
};

}  // namespace

int DamoDistribute::process(ZodReporter* rep) {
  static int flush_every = ZodTracer::announce("DAMO_FLUSH", &flush_every, __FILE__, __LINE__);
  static DamoSwitchClock flush_clock(&flush_every);
  ZodTracer::set("DAMO_DISTRIBUTE", 1);
  ZodReporter::pscale(rep, 100, "Distributing data");
  ZodReporter::printf(rep, "Distributing to output file '%s'", outputFilename ? outputFilename : "");

  for (int i = 0; i < numInputs; ++i) {
    if (inputSources[i] && damo_same_file(outputFilename, inputSources[i]->get_source_name())) {
      ZodReporter::printf(rep, "Cannot open output file for writing. Filename: %s", outputFilename);
      throw ZodException(CANNOT_OPEN, "Filename: %s (the file of input %d)", outputFilename, i);
    }
  }
  Output out;
  out.file = outputFilename ? fopen(outputFilename, "wb") : nullptr;
  if (out.file == nullptr) {
    ZodReporter::printf(rep, "Cannot open output file for writing. Filename: %s", outputFilename ? outputFilename : "");
    throw ZodException(CANNOT_OPEN, "Filename: %s", outputFilename ? outputFilename : "");
  }
  out.buffer.reset(new char[OUTPUT_BUFFER]);
  setvbuf(out.file, out.buffer.get(), _IOFBF, OUTPUT_BUFFER);

  ZodReporter::psect(rep, 95, "Distributing data");
  ZodReporter::pscale(rep, numInputs, "Distributing data");
  long written = 0;
  int processed = 0;
  ZodAttach scratch;
  for (int i = 0; i < numInputs; ++i) {
    DamoInput* in = inputSources[i];
    ZodReporter::psect(rep, i + 1, "Processing source");
    ZodReporter::pscale(rep, -10000, "Processing source");
    VInt line_num = 0;
    VInt r = 0;
    while (in && (r = in->read_line(&line_num, 0)) > 0) {
      if (in->get_num_fields() != numFields) {
        ZodReporter::printf(rep, "Wrong number of fields in input source line. Input: %d, Line: %ld, Number of fields: %d",
                            i, (long)line_num, in->get_num_fields());
        throw ZodException("Wrong number of fields in input source line.", "Input: %d, Line: %ld, Number of fields: %d",
                           i, (long)line_num, in->get_num_fields());
      }
      char* text = in->get_string('\t', &scratch, -1);
      if (fputs(text, out.file) < 0 || fputc('\n', out.file) == EOF)
        throw ZodException(CANNOT_WRITE, "Filename: %s", outputFilename);
      if (outputStatistic) outputStatistic->add_line(text);
      scratch.release();
      ++written;
    }
    // A refused record would vanish silently: it ends the job instead.
    if (in && r == -2) {
      ZodReporter::printf(rep, "Wrong number of fields in input source line. Input: %d, Line: %ld, Number of fields: %d",
                          i, (long)line_num, in->get_error_num_fields());
      throw ZodException("Wrong number of fields in input source line.", "Input: %d, Line: %ld, Number of fields: %d", i,
                         (long)line_num, in->get_error_num_fields());
    }
    if (flush_clock.due()) fflush(out.file);
    ZodReporter::ppset(rep, line_num, "Processing source");
    ZodReporter::pstop(rep, "Processing source");
    ++processed;
  }
  ZodReporter::pstop(rep, "Distributing data");
  ZodReporter::pset(rep, 100, "Closing output file");
  if (!out.close()) throw ZodException(CANNOT_WRITE, "Filename: %s", outputFilename);
  ZodReporter::printf(rep, "Distributed %li records to output file '%s'", written, outputFilename);
  return processed;
}
