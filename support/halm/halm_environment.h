// Environment variables, read into memory owners.
//
// A variable NAME may instead be given as the content of a file named by its
// companion variable NAME_FILE (`halm_fileenv`), so that secrets need not sit
// in the environment. Values are never logged.
//
// Threads: the process environment has no lock; set and remove variables
// before other threads read them.
#ifndef HALM_ENVIRONMENT_H
#define HALM_ENVIRONMENT_H

class ZodAttach;

// A copy of the value owned by `at`; null when the variable is not set.
char* halm_getenv(const char* name, ZodAttach* at);
// The variable's value or, when it is not set, the whole content of the file
// named by NAME_FILE (when that is non-empty), byte for byte and ended by a
// NUL; owned by `at`. Null when neither is given. Throws ZodException when
// both are set, or when the named file does not exist or cannot be read.
char* halm_fileenv(const char* name, ZodAttach* at);
// setenv: replaces an existing value only when `overwrite` is non-zero.
int halm_setenv(const char* name, const char* value, int overwrite);
// unsetenv.
int halm_usetenv(const char* name);

#endif
