// Reporters: the sink of every message of the library.
//
// A reporter formats a message (optionally behind an "INFO [" time stamp)
// into a bounded buffer and hands the finished text to `report_func` (plain
// text) or `event_func` (text with an event code). Subclasses decide where
// the text goes. Code that holds no reporter uses `use_default()`.
//
// Null reporters: a null `ZodReporter*` is valid wherever a reporter is taken.
// Member functions must not be called through a null pointer, so every
// printing and progress operation also exists as a static overload that takes
// the reporter as its first argument and prints nothing for null:
//     ZodReporter::printf(rep, "%d\n", n);     // safe for rep == nullptr
//
// Threads: no lock is taken here. The default pointer, the echo limit and
// counter and the progress switch are process-wide plain values, set by a
// face before work starts. A reporter shared by several threads needs a
// thread-safe `report_func` (the standard one relies on stdio's locking).
#ifndef ZOD_REPORT_H
#define ZOD_REPORT_H

#include <cstdarg>
#include <cstdio>

#include "kernel/zod/zod_types.h"

#define ZOD_PRINTF_CHECK(fmt, args) __attribute__((format(printf, fmt, args)))

// Callbacks of a host that supplies plain functions (see GenReporter).
typedef int ZodReport(const char* text);
typedef int ZodEventReport(const char* text, const char* event_code);

class ZodReporter {
public:
  // constexpr so that the process-wide reporters exist before any static
  // initialiser of the library prints.
  constexpr ZodReporter() : addTimeStamp(0) {}
  constexpr explicit ZodReporter(int time_stamp) : addTimeStamp(time_stamp) {}
  virtual int report_func(const char* text);
  virtual int event_func(const char* text, const char* event_code);
  virtual ~ZodReporter();

  // ---- process-wide state ----
  // The reporter must outlive its use as default.
  int set_as_default();
  static int clear_default();
  // The default reporter; the null reporter while the default is cleared.
  static ZodReporter* use_default();
  static ZodReporter* null();
  // Negative: no limit on the number of "[CONFOPT] " lines.
  static int set_num_conf_opt_limit(int limit);
  static int get_num_conf_opt_limit();
  // To standard output whatever the default reporter; characters written.
  static int print_static(const char* text);

  // ---- printing ----
  // The common step: a non-empty event code goes to `event_func`.
  // Output is cut to 9,998 characters.
  int vprintf(const char* format, va_list ap, const char* event_code, int no_time);
  int printf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int printf_no_time(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int ev_iprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int ev_wprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int print_conf_opt(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  int print(const char* text);

  static int vprintf(ZodReporter* rep, const char* format, va_list ap,
                     const char* event_code, int no_time);
  static int printf(ZodReporter* rep, const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  static int printf_no_time(ZodReporter* rep, const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  static int ev_iprintf(ZodReporter* rep, const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  static int ev_wprintf(ZodReporter* rep, const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  // Counts the echo even for a null reporter.
  static int print_conf_opt(ZodReporter* rep, const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
  static int print(ZodReporter* rep, const char* text);

  // ---- progress lines: "PROGRESS\t<kind>\t<value>\t<text>", no line feed ----
  static int set_progress(int enable);
  static int is_progress();

  int pstart(Huge value, const char* text);  // opens a time-analysis section
  int psect(Huge value, const char* text);   // opens a time-analysis section
  int pstop(const char* text);               // closes the current section
  int pscale(Huge value, const char* text);
  int pstep(Huge value, const char* text);
  int pset(Huge value, const char* text);
  int preset(Huge value, const char* text);
  // Throttled by the switch TIMER_PROGRESS (milliseconds, 1 means 200).
  int ppset(Huge value, const char* text);

  // A null reporter prints nothing, but sections are still opened and
  // closed and `ppset` still counts and restarts its timer.
  static int pstart(ZodReporter* rep, Huge value, const char* text);
  static int psect(ZodReporter* rep, Huge value, const char* text);
  static int pstop(ZodReporter* rep, const char* text);
  static int pscale(ZodReporter* rep, Huge value, const char* text);
  static int pstep(ZodReporter* rep, Huge value, const char* text);
  static int pset(ZodReporter* rep, Huge value, const char* text);
  static int preset(ZodReporter* rep, Huge value, const char* text);
  static int ppset(ZodReporter* rep, Huge value, const char* text);

protected:
  int addTimeStamp;  // nonzero: printf, print_conf_opt and print are stamped

private:
  static int do_progress;
};

// True only for a null pointer; the null reporter object is not one.
inline bool is_null(const ZodReporter* rep) { return rep == nullptr; }

// Discards everything.
class NullReporter : public ZodReporter {
public:
  constexpr NullReporter() = default;
  int report_func(const char* text) override;
  int event_func(const char* text, const char* event_code) override;
};

// The reporter of a host that supplies plain functions; without an event
// function, events go to the report function.
class GenReporter : public ZodReporter {
public:
  GenReporter(ZodReport* report, ZodEventReport* event, int time_stamp);
  GenReporter(ZodReport* report, int time_stamp);
  int report_func(const char* text) override;
  int event_func(const char* text, const char* event_code) override;

private:
  ZodReport* reportFunc;
  ZodEventReport* eventFunc;  // may be null
};

// Writes into a file opened (and truncated) by the constructor. A file that
// cannot be opened is reported once; the texts are then discarded.
class FileReporter : public ZodReporter {
public:
  explicit FileReporter(const char* file_name);
  ~FileReporter() override;
  FileReporter(const FileReporter&) = delete;
  FileReporter& operator=(const FileReporter&) = delete;
  int report_func(const char* text) override;
  int event_func(const char* text, const char* event_code) override;

private:
  FILE* fileStream;  // null when the file could not be opened
};

#endif
