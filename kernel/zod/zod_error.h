// Failure reporting: one line per level as a failure travels outward.
//
// A caller whose call failed prints the standard line through the default
// reporter and returns its own failure value in one step:
//     if (rc < 0) return zod_error(__FILE__, __LINE__, "parse(text)", rc, 0, -1);
// or, shorter, `return ZOD_ERROR("parse(text)", rc, -1);`.
// The fifth argument is reserved and always 0. Any thread may call these;
// they rely on the default reporter being safe for the thread.
#ifndef ZOD_ERROR_H
#define ZOD_ERROR_H

#include <cstddef>
#include <string>

// Prints "<base name of file>:<line>: ERROR in <statement>, error code <code>"
// through the default reporter's printf; returns what printf returned.
int zod_error_msg(const char* file, int line, const char* statement, int code);

// zod_error_msg, then `ret` unchanged.
int zod_error(const char* file, int line, const char* statement, int code, int reserved, int ret);
unsigned int zod_error(const char* file, int line, const char* statement, int code, int reserved,
                       unsigned int ret);
void* zod_error(const char* file, int line, const char* statement, int code, int reserved,
                void* ret);

// A warning event "wQELT_0000" with the file as given (not cut to its base name); 0.
int zod_report(const char* file, int line, const char* statement, int code);

// States why a call fails, for a face that asks (see ZodReasonScope);
// prints nothing. Returns `ret`, so a refusal reads
//     return zod_reason(-1, "Unknown field '%s'", name);
int zod_reason(int ret, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The system's text for `errnum`; may point into `buf` or at a static text.
char* zod_strerror(int errnum, char* buf, size_t buflen);

// The reasons a call gives for a failure, kept for a face that turns the
// failure into a message. While a scope is open on a thread, every failure
// line of zod_error and every warning the library reports on that thread,
// through any reporter or none, is kept as a reason; texts printed on that
// thread to no reporter (a null one or the null reporter) are kept apart,
// for a failure that gave no reason. Scopes nest; the innermost keeps the
// lines. Each text stops growing at LIMIT characters, so a long call that
// prints much to no reporter formats little of it. Other threads are not
// affected.
class ZodReasonScope {
public:
  static constexpr size_t LIMIT = 4000;
  ZodReasonScope();
  ~ZodReasonScope();
  ZodReasonScope(const ZodReasonScope&) = delete;
  ZodReasonScope& operator=(const ZodReasonScope&) = delete;
  // Whether this thread's innermost scope takes a reason, or a text that
  // reached no reporter (false when no scope is open or the text is full).
  static bool wants_reason();
  static bool wants_unheard();
  // Appends `text` (with a line feed when it has none) to the innermost
  // scope; nothing when it does not want it.
  static void note_reason(const char* text);
  static void note_unheard(const char* text);
  // The innermost scope's reasons, else its texts that reached no reporter;
  // empty when it has neither or no scope is open.
  static std::string reasons();

private:
  ZodReasonScope* outer;
  std::string reasonText;
  std::string unheardText;
};

#define ZOD_ERROR(statement, code, ret) zod_error(__FILE__, __LINE__, statement, code, 0, ret)

#endif
