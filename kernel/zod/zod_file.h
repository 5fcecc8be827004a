// ZodFile: the binary file of saved structures.
//
// For now it offers only its static path helpers. Texts they create belong
// to the given `ZodAttach` owner; `get_filename(path)` points into `path`.
// All helpers are safe for concurrent use.
#ifndef ZOD_FILE_H
#define ZOD_FILE_H

#include <cstdio>

class ZodAttach;

class ZodFile {
public:
  // The part behind the last '/' (the whole text without '/'); null stays null.
  static const char* get_filename(const char* path);
  static char* get_filename(const char* path, ZodAttach* owner);
  // The part before the last '/'; an empty text without '/'; null for null.
  static char* get_dirname(const char* path, ZodAttach* owner);
  // "<directory>/<name>"; null when either is null.
  static char* join_path(const char* directory, const char* name, ZodAttach* owner);
  // "<name>.<extension>"; null when either is null.
  static char* join_ext(const char* name, const char* extension, ZodAttach* owner);
  // fopen; null without a message when the file cannot be opened.
  static FILE* open(const char* name, const char* mode);
  // 1 when the file can be opened for reading, else 0.
  static int exists(const char* name);
};

#endif
