// Failure lines through the default reporter, and the reasons kept for a
// failing call.
#include "kernel/zod/zod_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

thread_local ZodReasonScope* innermost = nullptr;

void append_line(std::string* text, const char* line) {
  if (line == nullptr || line[0] == '\0' || text->size() >= ZodReasonScope::LIMIT) return;
  size_t room = ZodReasonScope::LIMIT - text->size();
  size_t len = strlen(line);
  text->append(line, len < room ? len : room);
  if (text->back() != '\n' && text->size() < ZodReasonScope::LIMIT) text->push_back('\n');
}

// The formatter must never see a null text for "%s".
const char* shown(const char* text) {
  return text ? text : "(null)";
}

}  // namespace

int zod_error_msg(const char* file, int line, const char* statement, int code) {
  if (ZodReasonScope::wants_reason()) {
    char text[1024];
    snprintf(text, sizeof text, "%s:%d: ERROR in %s, error code %d\n",
             shown(ZodFile::get_filename(file)), line, shown(statement), code);
    ZodReasonScope::note_reason(text);
  }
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

int zod_reason(int ret, const char* format, ...) {
  if (!ZodReasonScope::wants_reason()) return ret;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ZodReasonScope::note_reason(text);
  return ret;
}

ZodReasonScope::ZodReasonScope() : outer(innermost) {
  innermost = this;
}

ZodReasonScope::~ZodReasonScope() {
  innermost = outer;
}

bool ZodReasonScope::wants_reason() {
  return innermost != nullptr && innermost->reasonText.size() < LIMIT;
}

bool ZodReasonScope::wants_unheard() {
  return innermost != nullptr && innermost->unheardText.size() < LIMIT;
}

void ZodReasonScope::note_reason(const char* text) {
  if (innermost) append_line(&innermost->reasonText, text);
}

void ZodReasonScope::note_unheard(const char* text) {
  if (innermost) append_line(&innermost->unheardText, text);
}

std::string ZodReasonScope::reasons() {
  if (innermost == nullptr) return std::string();
  return innermost->reasonText.empty() ? innermost->unheardText : innermost->reasonText;
}

char* zod_strerror(int errnum, char* buf, size_t buflen) {
  return strerror_r(errnum, buf, buflen);
}
