// Line sources: every text input of the library is read line by line through
// `ZodReader`.
//
// `ZodInput` reads a named file, a caller's stream or a writable text in
// memory, and hands out each line in place (no copy), the line end replaced
// by a NUL byte, with its length and number. LF, CR LF and a lone CR end a
// line. NUL bytes of a file are delivered as part of the line (with a warning
// for each of the first 100); lines over 1,048,576 bytes are delivered with a
// warning. With `skipEmptyLines` every run of line ends counts as one.
// `partition` cuts the rest of a file into parts that begin at line starts,
// so that one reader per part and thread reads one file in parallel and the
// parts together deliver every line exactly once.
//
// Ownership: the reader owns its buffers and the copy of the file name (it is
// their `ZodAttach`) and closes its stream, also one handed in by the caller.
// A line from a stream stays valid until the next call that reads; a line of
// memory text stays in the caller's text until `rewind`. Memory text must be
// writable and NUL-terminated: reading writes NUL bytes over its line ends,
// `rewind` puts them back.
//
// Warnings go as warning events to the process-wide default reporter.
// Threads: one thread at a time per reader; no locks.
#ifndef ZOD_INPUT_H
#define ZOD_INPUT_H

#include <cstdio>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

// A host's line source: sets *line and returns its length, negative at the end.
typedef int GetLine(const char** line, void* arg);

class ZodReader {
public:
  // The next line and its length, -1 at the end; `line_num` may be null.
  virtual VInt read_line(const char** line, VInt* line_num) = 0;
  // Back to the first line: 0, or -1 when the source cannot go back.
  virtual int rewind();
  virtual ~ZodReader();
};

class ZodInput : public ZodReader, public ZodAttach {
public:
  bool skipEmptyLines;  // empty lines are swallowed with the line end before them
  int lineNum;          // lines handed out since the start, rewind or partition
  int errorCount;       // calls of error()
  char* readBuf;        // the buffer; for memory text the caller's text
  char* curPos;         // next character to deliver
  char* lineStart;      // start of the line being read
  char* bufEnd;         // end of the bytes read; null for memory text
  int bufSize;          // buffer size; 0 for memory text
  Huge bufStart;        // input offset of readBuf[0]
  const char* fileName; // owned copy of the file name or label
  FILE* inputStream;    // null for memory text
  Large nullCount;      // NUL bytes met since the start, rewind or partition

  ~ZodInput() override;
  ZodInput(const ZodInput&) = delete;
  ZodInput& operator=(const ZodInput&) = delete;

  // The next line in place (the line end overwritten by NUL) and its length;
  // -1 at the end. *line_num (when given) receives the number of lines handed
  // out before it.
  VInt read_line(char** line, VInt* line_num);
  VInt read_line(const char** line, VInt* line_num) override;
  int rewind() override;

  // Passes over blanks, tabs, NUL bytes, line ends and '#' comment lines,
  // counting the lines; consumes the first other character. 0.
  int skip();
  // Byte position of the cursor in the input.
  Huge get_pos() const;
  // File size in bytes (the stream position is kept); 0 for memory text.
  Huge get_size();
  // File size in KiB, at least 1; 0 for memory text.
  int get_sizek();
  const char* get_filename() const { return fileName; }
  // Moves to the start of part `part` (0 .. num_parts - 1) of the input left
  // after the cursor and returns the part's end: read while get_pos() is
  // below it. Memory text is not cut: part 0 holds all of it.
  Huge partition(int part, int num_parts);

protected:
  ZodInput();
  // Throws ZodException "File not found" when the file cannot be opened.
  ZodInput(const char* file, int size, bool skip_empty, FILE* channel);
  // Memory text, read in place.
  ZodInput(char* buf, bool skip_empty);
  // `channel` is taken over; else `file` is opened; else a new buffer on the
  // stream already held. 1 when the input holds a byte, 0 when it is empty.
  int init(const char* file, int size, bool skip_empty, FILE* channel);

private:
  friend struct ZodInputProbe;  // the tests reach the character-level steps

  int get_char(char* c);
  int unget();
  int update();
  int skip_one_eol();
  int skip_all_eol();
  VInt terminate_line(char** line);
  void jump_to_pos(Huge pos);
  int error();
  void clear();
  void warn_long_line(VInt len) const;
};

// A reader of a file or a caller's stream.
class ZodFileInput : public ZodInput {
public:
  ZodFileInput() = default;
  ZodFileInput(const char* file, int size, bool skip_empty, FILE* channel = nullptr)
      : ZodInput(file, size, skip_empty, channel) {}
  using ZodInput::init;
};

// A reader of a writable, NUL-terminated text in memory.
class ZodBufferInput : public ZodInput {
public:
  ZodBufferInput(char* buf, bool skip_empty) : ZodInput(buf, skip_empty) {}
};

// The lines of a caller's array of strings; null entries are skipped and the
// line number is the entry's index. Nothing is owned.
class ZodArrayReader : public ZodReader {
public:
  int lineNum;  // index of the next entry
  int numStrings;
  const char** lineArray;

  ZodArrayReader(int num_strings, const char** line_array)
      : lineNum(0), numStrings(num_strings), lineArray(line_array) {}
  ~ZodArrayReader() override {}
  VInt read_line(const char** line, VInt* line_num) override;
  int rewind() override;
  // The next line copied into `buf` as strncpy copies `max` bytes; the bytes
  // copied (max when `buf` is left without NUL), -1 at the end.
  VInt copy_line(char* buf, int max);
};

// The lines of a host's callback. Cannot be rewound.
class ZodCustomReader : public ZodReader {
public:
  int lineNum;  // calls made
  GetLine* customRead;
  void* customArg;  // handed back to every call

  ZodCustomReader(GetLine* custom_read, void* custom_arg)
      : lineNum(0), customRead(custom_read), customArg(custom_arg) {}
  ~ZodCustomReader() override {}
  VInt read_line(const char** line, VInt* line_num) override;
  int rewind() override;
  // The next line copied into `buf` as strncpy copies `max` bytes; what the
  // callback returned, -1 at the end.
  VInt copy_line(char* buf, int max);
};

#endif
