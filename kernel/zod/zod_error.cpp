// Failure lines through the default reporter.
#include "kernel/zod/zod_error.h"

#include <cstring>

#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

// The formatter must never see a null text for "%s".
const char* shown(const char* text) {
  return text ? text : "(null)";
}

}  // namespace

int zod_error_msg(const char* file, int line, const char* statement, int code) {
  return ZodReporter::use_default()->printf("%s:%d: ERROR in %s, error code %d\n",
                                            shown(ZodFile::get_filename(file)), line,
                                            shown(statement), code);
}

int zod_error(const char* file, int line, const char* statement, int code, int, int ret) {
  zod_error_msg(file, line, statement, code);
  return ret;
}

unsigned int zod_error(const char* file, int line, const char* statement, int code, int,
                       unsigned int ret) {
  zod_error_msg(file, line, statement, code);
  return ret;
}

void* zod_error(const char* file, int line, const char* statement, int code, int, void* ret) {
  zod_error_msg(file, line, statement, code);
  return ret;
}

int zod_report(const char* file, int line, const char* statement, int code) {
  ZodReporter::use_default()->ev_wprintf("%s:%d: WARNING in %s, error code %d\n", shown(file), line,
                                         shown(statement), code);
  return 0;
}

char* zod_strerror(int errnum, char* buf, size_t buflen) {
  return strerror_r(errnum, buf, buflen);
}
