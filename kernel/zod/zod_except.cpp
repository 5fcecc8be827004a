// ZodException and ZodNullpointerException.
#include "kernel/zod/zod_except.h"

#include <cstdarg>
#include <cstdio>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_string.h"

namespace {

// The dynamic text is formatted in a buffer of this size and keeps at most
// DYN_COND_LIMIT - 1 characters.
const int DYN_COND_BUF_SIZE = 10000;
const int DYN_COND_LIMIT = 9999;

}  // namespace

ZodException::ZodException(const char* cond) : fixCond(cond), dynCond(nullptr) {}

ZodException::ZodException(const char* cond, const char* format, ...)
    : fixCond(cond), dynCond(nullptr) {
  if (!format) return;
  char buf[DYN_COND_BUF_SIZE];
  va_list ap;
  va_start(ap, format);
  if (vsnprintf(buf, DYN_COND_LIMIT, format, ap) < 0) buf[0] = '\0';
  va_end(ap);
  dynCond = strnew(buf);
}

ZodException::ZodException(const ZodException& other)
    : fixCond(other.fixCond), dynCond(strnew(other.dynCond)) {}

ZodException& ZodException::operator=(const ZodException& other) {
  if (this == &other) return *this;
  // Copy first: if the copy throws, this exception stays intact.
  char* copy = strnew(other.dynCond);
  zod_delete(dynCond);
  dynCond = copy;
  fixCond = other.fixCond;
  return *this;
}

ZodException::~ZodException() {
  zod_delete(dynCond);
}

void ZodException::set_dyn_cond(const char* text) {
  char* copy = strnew(text);
  zod_delete(dynCond);
  dynCond = copy;
}

char* ZodException::what(ZodAttach* at) const {
  if (fixCond && dynCond) {
    const char* parts[3] = {fixCond, ": ", dynCond};
    return strjoin_no_sep(3, parts, at);
  }
  if (fixCond) return at->attach(fixCond, -1);
  if (dynCond) return at->attach(dynCond, -1);
  return nullptr;
}

int ZodException::print(ZodString* out) const {
  if (!out) return -1;
  ZodAttach temp;
  const char* fix = strunwrap(fixCond, &temp, 0);
  const char* dyn = strunwrap(dynCond, &temp, 0);
  // Appended piece by piece, so that a long dynamic text is never cut.
  out->append(fix ? fix : "No Condition");
  if (dyn) {
    out->append(": ");
    out->append(dyn);
  }
  return out->append('\n');
}

int ZodException::print(ZodReporter* rep) const {
  ZodString text(0);
  print(&text);
  const char* flat = text.clean();
  return rep ? rep->print(flat) : ZodReporter::print_static(flat);
}

ZodNullpointerException::ZodNullpointerException(const char* name) : varName(strnew(name)) {}

ZodNullpointerException::ZodNullpointerException(const ZodNullpointerException& other)
    : varName(strnew(other.varName)) {}

ZodNullpointerException& ZodNullpointerException::operator=(const ZodNullpointerException& other) {
  if (this == &other) return *this;
  char* copy = strnew(other.varName);
  zod_delete(varName);
  varName = copy;
  return *this;
}

ZodNullpointerException::~ZodNullpointerException() {
  zod_delete(varName);
}
