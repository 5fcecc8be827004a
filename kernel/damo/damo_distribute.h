// DamoDistribute: copies the records of several readers that share one
// field count into one TAB-separated output file, one record a line,
// optionally counting the written lines into a statistic. Explicit
// deletions lose their mark: the readers remove it.
//
// The output is refused when it names the file of one of the readers, which
// the job would otherwise destroy before reading it.
//
// Ownership: the readers and the statistic stay the caller's; the job copies
// the reader list and the output name.
// Threads: one thread runs a job.
#ifndef DAMO_DISTRIBUTE_H
#define DAMO_DISTRIBUTE_H

#include <chrono>

#include "kernel/zod/zod_alloc.h"

class DamoInput;
class DamoStatistic;
class ZodReporter;

// The time switch of a trace switch such as "DAMO_FLUSH": every N-th call of
// `due` asks whether more than `PERIOD` seconds passed since the last time it
// answered true (or since the first call), N being the switch's value.
class DamoSwitchClock {
public:
  static constexpr double PERIOD = 0.2;
  // Requires: `every` points at a registered trace-switch integer.
  explicit DamoSwitchClock(const int* every) : switchValue(every) {}
  bool due();

private:
  const int* switchValue;
  long calls = 0;
  bool started = false;
  std::chrono::steady_clock::time_point last;
};

// Whether `output` is the file `input` names (same device and inode); false
// when either cannot be looked at.
bool damo_same_file(const char* output, const char* input);

class DamoDistribute {
public:
  ZodAttach memAt;
  DamoInput** inputSources;  // not owned
  int numInputs;
  char* outputFilename;
  int numFields;
  DamoStatistic* outputStatistic;  // not owned; may be null

  // Size of the output's stream buffer.
  static constexpr size_t OUTPUT_BUFFER = 52428800;

  DamoDistribute(DamoInput* const* sources, int num_sources, const char* output, int num_fields);
  DamoDistribute(const DamoDistribute&) = delete;
  DamoDistribute& operator=(const DamoDistribute&) = delete;

  int set_statistic(DamoStatistic* statistic) {
    outputStatistic = statistic;
    return 0;
  }
  // Writes the output file: the number of readers processed. Throws
  // ZodException when the output cannot be opened or written, names an
  // input, or a reader delivers a record of another field count; the lines
  // written before stay in the file.
  int process(ZodReporter* rep);
};

#endif
