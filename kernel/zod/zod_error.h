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

// The system's text for `errnum`; may point into `buf` or at a static text.
char* zod_strerror(int errnum, char* buf, size_t buflen);

#define ZOD_ERROR(statement, code, ret) zod_error(__FILE__, __LINE__, statement, code, 0, ret)

#endif
