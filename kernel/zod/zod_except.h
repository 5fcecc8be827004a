// Exceptions of the library, thrown only for what cannot be returned.
//
// Neither class derives from std::exception: the faces catch both by name.
// `ZodException` holds a fixed condition text that it does not own (a literal
// or a text that outlives it) and an owned dynamic text, formatted once at
// construction and cut to 9,998 characters. `what(at)` returns text owned by
// `at`. An exception object belongs to the thread that throws or catches it.
#ifndef ZOD_EXCEPT_H
#define ZOD_EXCEPT_H

#include "kernel/zod/zod_report.h"

class ZodAttach;
class ZodString;

class ZodException {
public:
  explicit ZodException(const char* cond);
  // printf rules even without arguments: a '%' in the format is a conversion.
  // A null format leaves the dynamic text null.
  ZodException(const char* cond, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
  ZodException(const ZodException& other);
  ZodException& operator=(const ZodException& other);
  virtual ~ZodException();

  // For derived exceptions that format their own text.
  void set_dyn_cond(const char* text);

  // "<fixed>: <dynamic>", or whichever exists, owned by `at`; null for neither.
  char* what(ZodAttach* at) const;
  // Appends "<fixed>: <dynamic>\n" or "<fixed>\n" ("No Condition" for a
  // missing fixed text), both texts stripped of surrounding CR and LF.
  int print(ZodString* out) const;
  // The same text through `rep->print`, or standard output for null.
  int print(ZodReporter* rep) const;

  const char* get_cond() const { return fixCond; }
  const char* get_info() const { return dynCond; }

protected:
  const char* fixCond;  // not owned; may be null
  char* dynCond;        // owned (zod_alloc); may be null
};

// Names a required argument that was null. Thrown by value.
class ZodNullpointerException {
public:
  explicit ZodNullpointerException(const char* name);
  ZodNullpointerException(const ZodNullpointerException& other);
  ZodNullpointerException& operator=(const ZodNullpointerException& other);
  ~ZodNullpointerException();

  const char* get_name() const { return varName; }

private:
  char* varName;  // owned (zod_alloc); null when no name was given
};

#endif
