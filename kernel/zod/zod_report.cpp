// Reporters: formatting, the process-wide reporters and the configuration echo.
#include "kernel/zod/zod_report.h"

#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <typeinfo>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Every formatted message is composed in a buffer of this size.
const int REPORT_BUF_SIZE = 10000;
// Formatted messages keep at most this many characters.
const int REPORT_MAX_CHARS = 9998;
// The rewritten echo format "[CONFOPT] ..." keeps at most this many characters.
const int CONF_OPT_FORMAT_SIZE = 9989;

const char INFO_EVENT[] = "iQELT_0000";
const char WARNING_EVENT[] = "wQELT_0000";

// The process-wide reporters are never destroyed, so static destructors of
// other files may still print during process exit.
union StandardHolder {
  constexpr StandardHolder() : rep() {}
  ~StandardHolder() {}
  ZodReporter rep;
};
union NullHolder {
  constexpr NullHolder() : rep() {}
  ~NullHolder() {}
  NullReporter rep;
};

constinit StandardHolder standard_reporter;
constinit NullHolder null_reporter;
constinit ZodReporter* default_reporter = &standard_reporter.rep;
constinit int num_conf_opt_limit = -1;
// Relaxed: the count need not be exact under concurrent echoes, only free of races.
constinit std::atomic<int> num_times_called{0};

// Writes "INFO [dd/mm/yy HH:MM:SS.mmm] " into buf; returns its length.
int put_time_stamp(char* buf, int size) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  long sec = now.tv_sec;
  struct tm local;
  zod_localtime(&sec, &local);
  int len = (int)strftime(buf, size, "INFO [%d/%m/%y %H:%M:%S", &local);
  int rest = snprintf(buf + len, size - len, ".%03d] ", (int)(now.tv_usec / 1000));
  if (rest > 0) len += rest < size - len ? rest : size - len - 1;
  return len;
}

// A format cut at a byte limit may end inside a conversion; such a tail
// would make the formatter read past the text, so it is dropped.
void drop_open_conversion(char* format) {
  char* p = format;
  while ((p = strchr(p, '%')) != nullptr) {
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    char* q = p + 1;
    while (*q && strchr("#0- +'I*.$123456789hlLqjzt", *q)) q++;
    if (*q == '\0') {
      *p = '\0';
      return;
    }
    p = q + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Sinks

int ZodReporter::report_func(const char* text) {
  return print_static(text);
}

int ZodReporter::event_func(const char* text, const char*) {
  return report_func(text);
}

ZodReporter::~ZodReporter() = default;

int NullReporter::report_func(const char*) {
  return 0;
}

int NullReporter::event_func(const char*, const char*) {
  return 0;
}

GenReporter::GenReporter(ZodReport* report, ZodEventReport* event, int time_stamp)
    : ZodReporter(time_stamp), reportFunc(report), eventFunc(event) {}

GenReporter::GenReporter(ZodReport* report, int time_stamp)
    : ZodReporter(time_stamp), reportFunc(report), eventFunc(nullptr) {}

int GenReporter::report_func(const char* text) {
  return reportFunc ? reportFunc(text) : 0;
}

int GenReporter::event_func(const char* text, const char* event_code) {
  if (eventFunc) return eventFunc(text, event_code);
  return report_func(text);
}

FileReporter::FileReporter(const char* file_name)
    : ZodReporter(0), fileStream(ZodFile::open(file_name, "w")) {
  if (!fileStream) zod_error(__FILE__, __LINE__, "ZodFile::open(file_name, \"w\")", -1, 0, 0);
}

FileReporter::~FileReporter() {
  if (fileStream) fclose(fileStream);
}

int FileReporter::report_func(const char* text) {
  if (fileStream && text) fputs(text, fileStream);
  return 0;
}

int FileReporter::event_func(const char* text, const char*) {
  return report_func(text);
}

// ---------------------------------------------------------------------------
// Process-wide state

int ZodReporter::set_as_default() {
  default_reporter = this;
  return 0;
}

int ZodReporter::clear_default() {
  default_reporter = nullptr;
  return 0;
}

ZodReporter* ZodReporter::use_default() {
  return default_reporter ? default_reporter : &null_reporter.rep;
}

ZodReporter* ZodReporter::null() {
  return &null_reporter.rep;
}

int ZodReporter::set_num_conf_opt_limit(int limit) {
  num_conf_opt_limit = limit;
  return limit;
}

int ZodReporter::get_num_conf_opt_limit() {
  return num_conf_opt_limit;
}

int ZodReporter::print_static(const char* text) {
  if (!text) return 0;
  size_t written = fwrite(text, 1, strlen(text), stdout);
  fflush(stdout);
  return (int)written;
}

// ---------------------------------------------------------------------------
// Printing

int ZodReporter::vprintf(ZodReporter* rep, const char* format, va_list ap, const char* event_code,
                         int no_time) {
  // A failing call may be asked why (see ZodReasonScope): its warnings,
  // whoever receives them, and what it printed to no reporter.
  bool unheard = !rep || rep == null();
  bool warning = event_code && (event_code[0] == 'w' || event_code[0] == 'e');
  bool reason = warning && ZodReasonScope::wants_reason();
  bool keep_unheard = !warning && unheard && ZodReasonScope::wants_unheard();
  if (!rep && !reason && !keep_unheard) return 0;
  // Nothing to format for a reporter that drops it (a build reports a
  // progress line per record). Only the class itself: a derived one may
  // hear what it overrides.
  if (rep && typeid(*rep) == typeid(NullReporter) && !reason && !keep_unheard) return 0;
  char buf[REPORT_BUF_SIZE];
  int used = 0;
  if (rep && !no_time && rep->addTimeStamp) used = put_time_stamp(buf, REPORT_MAX_CHARS + 1);
  buf[used] = '\0';
  // The size limit keeps the whole text, stamp included, within REPORT_MAX_CHARS.
  if (format && vsnprintf(buf + used, REPORT_MAX_CHARS + 1 - used, format, ap) < 0)
    buf[used] = '\0';
  if (reason) ZodReasonScope::note_reason(buf + used);
  if (keep_unheard) ZodReasonScope::note_unheard(buf + used);
  if (!rep) return 0;
  if (event_code && *event_code) return rep->event_func(buf, event_code);
  return rep->report_func(buf);
}

int ZodReporter::vprintf(const char* format, va_list ap, const char* event_code, int no_time) {
  return vprintf(this, format, ap, event_code, no_time);
}

#define ZOD_REPORT_FORWARD(rep, format, event_code, no_time)  \
  va_list ap;                                                 \
  va_start(ap, format);                                       \
  int result = vprintf(rep, format, ap, event_code, no_time); \
  va_end(ap);                                                 \
  return result

int ZodReporter::printf(const char* format, ...) {
  ZOD_REPORT_FORWARD(this, format, nullptr, 0);
}

int ZodReporter::printf(ZodReporter* rep, const char* format, ...) {
  ZOD_REPORT_FORWARD(rep, format, nullptr, 0);
}

int ZodReporter::printf_no_time(const char* format, ...) {
  ZOD_REPORT_FORWARD(this, format, nullptr, 1);
}

int ZodReporter::printf_no_time(ZodReporter* rep, const char* format, ...) {
  ZOD_REPORT_FORWARD(rep, format, nullptr, 1);
}

int ZodReporter::ev_iprintf(const char* format, ...) {
  ZOD_REPORT_FORWARD(this, format, INFO_EVENT, 1);
}

int ZodReporter::ev_iprintf(ZodReporter* rep, const char* format, ...) {
  ZOD_REPORT_FORWARD(rep, format, INFO_EVENT, 1);
}

int ZodReporter::ev_wprintf(const char* format, ...) {
  ZOD_REPORT_FORWARD(this, format, WARNING_EVENT, 1);
}

int ZodReporter::ev_wprintf(ZodReporter* rep, const char* format, ...) {
  ZOD_REPORT_FORWARD(rep, format, WARNING_EVENT, 1);
}

#undef ZOD_REPORT_FORWARD

namespace {

// The echo: the caller's format behind "[CONFOPT] ", formatted once with the
// caller's arguments. The count advances even for a null reporter.
int conf_opt(ZodReporter* rep, const char* format, va_list ap) {
  int printed = num_times_called.load(std::memory_order_relaxed);
  if (num_conf_opt_limit >= 0 && printed >= num_conf_opt_limit) return 0;
  num_times_called.fetch_add(1, std::memory_order_relaxed);
  if (!rep) return 0;
  char conf_format[CONF_OPT_FORMAT_SIZE];
  snprintf(conf_format, sizeof conf_format, "[CONFOPT] %s", format ? format : "");
  drop_open_conversion(conf_format);
  return ZodReporter::vprintf(rep, conf_format, ap, nullptr, 0);
}

}  // namespace

int ZodReporter::print_conf_opt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int result = conf_opt(this, format, ap);
  va_end(ap);
  return result;
}

int ZodReporter::print_conf_opt(ZodReporter* rep, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int result = conf_opt(rep, format, ap);
  va_end(ap);
  return result;
}

int ZodReporter::print(ZodReporter* rep, const char* text) {
  if (!rep || !text) return 0;
  if (!rep->addTimeStamp) return rep->report_func(text);
  char buf[REPORT_BUF_SIZE];
  int used = put_time_stamp(buf, REPORT_BUF_SIZE);
  snprintf(buf + used, REPORT_BUF_SIZE - used, "%s", text);
  return rep->report_func(buf);
}

int ZodReporter::print(const char* text) {
  return print(this, text);
}

// ---------------------------------------------------------------------------
// Progress lines

int ZodReporter::do_progress = 1;

int ZodReporter::set_progress(int enable) {
  do_progress = enable;
  return enable;
}

int ZodReporter::is_progress() {
  return do_progress;
}

namespace {

// One progress line; the caller has checked the progress switch.
int progress_line(ZodReporter* rep, char kind, Huge value, const char* text) {
  return ZodReporter::printf_no_time(rep, "PROGRESS\t%c\t%ld\t%s", kind, (long)value,
                                     text ? text : "");
}

}  // namespace

int ZodReporter::pstart(ZodReporter* rep, Huge value, const char* text) {
  if (!do_progress) return 0;
  time_analysis_open(text, 1, 0, 0);
  return progress_line(rep, '<', value, text);
}

int ZodReporter::psect(ZodReporter* rep, Huge value, const char* text) {
  if (!do_progress) return 0;
  time_analysis_open(text, 1, 0, 0);
  return progress_line(rep, '-', value, text);
}

int ZodReporter::pstop(ZodReporter* rep, const char* text) {
  if (!do_progress) return 0;
  time_analysis_close(0, 0);
  return progress_line(rep, '>', -1, text);
}

int ZodReporter::pscale(ZodReporter* rep, Huge value, const char* text) {
  return do_progress ? progress_line(rep, '~', value, text) : 0;
}

int ZodReporter::pstep(ZodReporter* rep, Huge value, const char* text) {
  return do_progress ? progress_line(rep, '+', value, text) : 0;
}

int ZodReporter::pset(ZodReporter* rep, Huge value, const char* text) {
  return do_progress ? progress_line(rep, '=', value, text) : 0;
}

int ZodReporter::preset(ZodReporter* rep, Huge value, const char* text) {
  return do_progress ? progress_line(rep, '*', value, text) : 0;
}

int ZodReporter::ppset(ZodReporter* rep, Huge value, const char* text) {
  // Relaxed: under concurrent calls the throttle need not be exact.
  static std::atomic<int> count{0};
  if (!do_progress) return 0;
  if ((count.fetch_add(1, std::memory_order_relaxed) + 1) % 16 != 0) return 0;
  // Fetched anew each time: clearing or removing all timers must not leave
  // a stopped or deleted timer behind here.
  ZodTimer* timer = ZodTimer::get("PROGRESS", 0);
  if (!timer) return 0;
  if (!timer->is_running()) timer->start();
  static int min_interval_ms =
      ZodTracer::announce("TIMER_PROGRESS", &min_interval_ms, __FILE__, __LINE__);
  int limit = min_interval_ms == 1 ? 200 : min_interval_ms;
  if (limit <= 0) return 0;
  if (timer->get_sec() * 1000 <= limit) return 0;
  timer->reset();
  timer->start();
  return progress_line(rep, '=', value, text);
}

int ZodReporter::pstart(Huge value, const char* text) {
  return pstart(this, value, text);
}

int ZodReporter::psect(Huge value, const char* text) {
  return psect(this, value, text);
}

int ZodReporter::pstop(const char* text) {
  return pstop(this, text);
}

int ZodReporter::pscale(Huge value, const char* text) {
  return pscale(this, value, text);
}

int ZodReporter::pstep(Huge value, const char* text) {
  return pstep(this, value, text);
}

int ZodReporter::pset(Huge value, const char* text) {
  return pset(this, value, text);
}

int ZodReporter::preset(Huge value, const char* text) {
  return preset(this, value, text);
}

int ZodReporter::ppset(Huge value, const char* text) {
  return ppset(this, value, text);
}
