#include "kernel/zod/zod_input.h"

#include <sys/types.h>

#include <climits>
#include <cstring>
#include <new>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

const VInt LONG_LINE = 1048576;  // longer lines are delivered with a warning
const Large NULL_WARNINGS = 100; // NUL bytes warned about one by one

bool is_eol(int c) { return c == '\n' || c == '\r'; }

// A part may begin at `pos` when a line end lies before it and a character
// that is no line end at it (not inside a CR LF pair, not on an empty line).
bool is_line_start(FILE* stream, Huge pos) {
  if (pos == 0) return true;
  if (fseeko(stream, (off_t)(pos - 1), SEEK_SET) != 0) {
    ZodReporter::use_default()->ev_wprintf("Not able to jump to given position.");
    return false;
  }
  if (!is_eol(getc(stream))) return false;
  int c = getc(stream);
  return c != EOF && !is_eol(c);
}

// The first position after `pos` that follows a line end and holds no line
// end itself, or the end of the file. Passing the whole run of line ends
// keeps a part from starting on an empty line, which a reader that skips
// empty lines would hand out although a reader of the whole file would not.
Huge find_line_start(FILE* stream, Huge pos) {
  if (fseeko(stream, (off_t)pos, SEEK_SET) != 0) {
    ZodReporter::use_default()->ev_wprintf("Not able to jump to given position.");
    return pos;
  }
  int c;
  while ((c = getc(stream)) != EOF && !is_eol(c)) pos++;
  if (c == EOF) return pos;
  pos++;
  while ((c = getc(stream)) != EOF && is_eol(c)) pos++;
  return pos;
}

}  // namespace

ZodReader::~ZodReader() {}

int ZodReader::rewind() { return -1; }

ZodInput::ZodInput() { clear(); }

ZodInput::ZodInput(const char* file, int size, bool skip_empty, FILE* channel) {
  clear();
  try {
    init(file, size, skip_empty, channel);
  } catch (...) {
    // The destructor does not run for a failed constructor; the blocks go
    // with the ZodAttach base, the stream taken over is closed here.
    if (inputStream) fclose(inputStream);
    throw;
  }
}

ZodInput::ZodInput(char* buf, bool skip_empty) {
  clear();
  skipEmptyLines = skip_empty;
  readBuf = curPos = lineStart = buf;
}

ZodInput::~ZodInput() {
  if (inputStream) fclose(inputStream);
}

void ZodInput::clear() {
  skipEmptyLines = false;
  lineNum = 0;
  errorCount = 0;
  readBuf = curPos = lineStart = bufEnd = nullptr;
  bufSize = 0;
  bufStart = 0;
  fileName = nullptr;
  inputStream = nullptr;
  nullCount = 0;
}

int ZodInput::init(const char* file, int size, bool skip_empty, FILE* channel) {
  skipEmptyLines = skip_empty;
  Huge start = 0;
  if (channel) {
    if (inputStream && inputStream != channel) fclose(inputStream);
    inputStream = channel;
    if (file) fileName = attach(file);
    off_t at = ftello(channel);
    start = at > 0 ? (Huge)at : 0;
  } else if (file) {
    FILE* opened = ZodFile::open(file, "rb");
    if (opened == nullptr) throw ZodException("File not found", "%s", file);
    if (inputStream) fclose(inputStream);
    inputStream = opened;
    fileName = attach(file);
  } else if (inputStream) {
    // Continue where the old buffer's reader stood: the bytes it had read
    // ahead are read again.
    start = readBuf ? get_pos() : 0;
    fseeko(inputStream, (off_t)start, SEEK_SET);
  } else {
    throw ZodException("File not found", "%s", "");
  }
  bufSize = size > 1 ? size : 1;
  readBuf = (char*)alloc(bufSize);
  readBuf[0] = 0;
  curPos = lineStart = bufEnd = readBuf;
  bufStart = start;
  return update();
}

int ZodInput::update() {
  if (curPos == nullptr || *curPos != 0 || bufSize == 0 || inputStream == nullptr) return 0;
  if (curPos < bufEnd) return 0;  // a NUL byte of the data, not the end of the buffer
  Huge kept = curPos - lineStart;
  memmove(readBuf, lineStart, (size_t)kept);
  bufStart += lineStart - readBuf;
  lineStart = readBuf;
  curPos = readBuf + kept;
  if (bufSize - kept == 1) {
    if (bufSize > INT_MAX / 2) throw std::bad_alloc();
    char* grown = (char*)alloc(2 * (size_t)bufSize);
    memcpy(grown, readBuf, (size_t)bufSize);
    lineStart = grown;
    curPos = grown + kept;
    readBuf = grown;
    bufSize *= 2;
  }
  size_t got = fread(curPos, 1, (size_t)(bufSize - kept - 1), inputStream);
  curPos[got] = 0;
  bufEnd = curPos + got;
  return got > 0 ? 1 : 0;
}

int ZodInput::get_char(char* c) {
  if (curPos == nullptr) return -1;
  for (;;) {
    if (*curPos != 0) {
      *c = *curPos++;
      return 0;
    }
    if (bufEnd && curPos < bufEnd) {
      if (nullCount < NULL_WARNINGS)
        ZodReporter::use_default()->ev_wprintf("Null character in file '%s', line %i!",
                                               fileName ? fileName : "", lineNum);
      else if (nullCount == NULL_WARNINGS)
        ZodReporter::use_default()->ev_wprintf("Null character in file! Skipping further warnings.");
      nullCount++;
      *c = *curPos++;
      return 0;
    }
    if (!update()) return -1;
  }
}

int ZodInput::unget() {
  if (curPos == nullptr || curPos <= lineStart || curPos <= readBuf) return -1;
  curPos--;
  return 0;
}

int ZodInput::skip_one_eol() {
  if (curPos[-1] != '\r') return 0;
  char c;
  if (get_char(&c) < 0 || c == '\n') return 0;
  unget();
  ZodReporter::use_default()->ev_wprintf("Incorrect EOL in line %i: Read \\r but not \\n", lineNum);
  return 0;
}

int ZodInput::skip_all_eol() {
  char c;
  while (get_char(&c) == 0) {
    if (!is_eol(c)) {
      unget();
      break;
    }
  }
  return 0;
}

void ZodInput::warn_long_line(VInt len) const {
  if (len > LONG_LINE)
    ZodReporter::use_default()->ev_wprintf("Line of length %ld bytes read from file!\n", (long)len);
}

VInt ZodInput::terminate_line(char** line) {
  // Measured from lineStart, which a refill may move.
  VInt len = curPos - 1 - lineStart;
  if (skipEmptyLines)
    skip_all_eol();
  else
    skip_one_eol();
  lineStart[len] = 0;
  lineNum++;
  *line = lineStart;
  lineStart = curPos;
  return len;
}

VInt ZodInput::read_line(char** line, VInt* line_num) {
  if (line_num) *line_num = lineNum;
  lineStart = curPos;
  *line = nullptr;
  char c;
  int rc;
  for (;;) {
    // Ordinary bytes in a tight loop; get_char sees only line ends, NUL
    // bytes of the data and the end of the buffer.
    char* p = curPos;
    while (p && *p != 0 && *p != '\n' && *p != '\r') p++;
    curPos = p;
    if ((rc = get_char(&c)) != 0 || is_eol(c)) break;
  }
  VInt len;
  if (rc < 0) {
    len = curPos - lineStart;
    if (len == 0) return -1;
    lineNum++;
    *line = lineStart;
    *curPos = 0;
    lineStart = curPos;
  } else {
    len = terminate_line(line);
  }
  warn_long_line(len);
  return len;
}

VInt ZodInput::read_line(const char** line, VInt* line_num) {
  char* text;
  VInt len = read_line(&text, line_num);
  *line = text;
  return len;
}

int ZodInput::rewind() {
  lineNum = 0;
  nullCount = 0;
  bufStart = 0;
  if (inputStream) {
    fseeko(inputStream, 0, SEEK_SET);
    clearerr(inputStream);
    curPos = lineStart = bufEnd = readBuf;
    if (readBuf) {
      readBuf[0] = 0;
      update();
    }
    return 0;
  }
  if (readBuf == nullptr) return 0;
  // Put back the line ends that reading replaced by NUL. While empty lines
  // are kept, every line end but the LF of a CR LF pair is overwritten, so a
  // NUL followed by an LF that was read was that pair's CR: restoring it as
  // CR keeps a second reading from finding an empty line that was never
  // there. Skipping empty lines, LF everywhere reads the same lines.
  // Forward, so that each test sees the byte after it as reading left it.
  for (char* p = readBuf; p < curPos; p++)
    if (*p == 0)
      *p = !skipEmptyLines && p + 1 < curPos && p[1] == '\n' ? '\r' : '\n';
  curPos = lineStart = readBuf;
  return 0;
}

void ZodInput::jump_to_pos(Huge pos) {
  if (inputStream) {
    bufStart = pos;
    fseeko(inputStream, (off_t)pos, SEEK_SET);
    clearerr(inputStream);
    curPos = lineStart = bufEnd = readBuf;
    if (readBuf) readBuf[0] = 0;
  } else if (readBuf) {
    curPos = lineStart = readBuf + pos;
  }
}

Huge ZodInput::get_pos() const { return curPos - readBuf + bufStart; }

Huge ZodInput::get_size() {
  if (inputStream == nullptr) return 0;
  off_t here = ftello(inputStream);
  if (here < 0 || fseeko(inputStream, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(inputStream);
  fseeko(inputStream, here, SEEK_SET);
  return end > 0 ? (Huge)end : 0;
}

int ZodInput::get_sizek() {
  if (inputStream == nullptr) return 0;
  Huge k = get_size() / 1024;
  return k < 1 ? 1 : k > INT_MAX ? INT_MAX : (int)k;
}

Huge ZodInput::partition(int part, int num_parts) {
  if (num_parts < 1) num_parts = 1;
  if (part < 0) part = 0;
  if (part >= num_parts) part = num_parts - 1;
  Huge start = get_pos();
  if (inputStream == nullptr) {
    Huge end = start + (curPos ? (Huge)strlen(curPos) : 0);
    jump_to_pos(part == 0 ? start : end);
    lineNum = 0;
    nullCount = 0;
    return end;
  }
  Huge size = get_size();
  Huge share = (size - start) / num_parts;
  if (share <= 0) {
    jump_to_pos(start);
    return part == num_parts - 1 ? size : start;
  }
  auto boundary = [&](int k) {
    Huge pos = start + share * k;
    return is_line_start(inputStream, pos) ? pos : find_line_start(inputStream, pos);
  };
  Huge begin = part == 0 ? start : boundary(part);
  Huge end = part == num_parts - 1 ? size : boundary(part + 1);
  jump_to_pos(begin);
  lineNum = 0;
  nullCount = 0;
  return end;
}

int ZodInput::skip() {
  char c;
  while (get_char(&c) == 0) {
    if (c == 0 || c == '\t' || c == ' ') continue;
    if (c == '\n' || c == '\r') {
      char next;
      if (c == '\r' && get_char(&next) == 0 && next != '\n') unget();
      lineNum++;
      lineStart = curPos;
      continue;
    }
    if (c == '#') {
      char* comment;
      read_line(&comment, nullptr);
      continue;
    }
    return 0;
  }
  return 0;
}

int ZodInput::error() {
  errorCount++;
  const char* name = fileName == nullptr ? "%%%UNDEF%%%" : *fileName ? fileName : "-BLANK-";
  long column = curPos && lineStart ? (long)(curPos - lineStart) : 0;
  printf("%s:%d:%ld:\n", name, lineNum, column);
  char text[201];
  int n = 0;
  if (lineStart) {
    const char* from = column < 80 ? lineStart : curPos - 40;
    long cursor = column < 80 ? column : 40;
    // The buffer always ends with a NUL byte, so this stops inside it.
    while (n < 200 && from[n] != 0 && !(from[n] == '\n' && n >= cursor)) {
      text[n] = from[n];
      n++;
    }
  }
  text[n] = 0;
  printf("%s\n", text);
  return 0;
}

VInt ZodArrayReader::read_line(const char** line, VInt* line_num) {
  if (lineArray == nullptr) return -1;
  while (lineNum < numStrings && lineArray[lineNum] == nullptr) lineNum++;
  if (lineNum >= numStrings) return -1;
  if (line_num) *line_num = lineNum;
  *line = lineArray[lineNum++];
  return (VInt)strlen(*line);
}

int ZodArrayReader::rewind() {
  lineNum = 0;
  return 0;
}

VInt ZodArrayReader::copy_line(char* buf, int max) {
  const char* line;
  if (read_line(&line, nullptr) < 0) return -1;
  if (max <= 0) return 0;
  strncpy(buf, line, (size_t)max);
  return (VInt)strnlen(buf, (size_t)max);
}

VInt ZodCustomReader::read_line(const char** line, VInt* line_num) {
  if (line_num) *line_num = lineNum;
  if (customRead == nullptr) return -1;
  lineNum++;
  return (VInt)customRead(line, customArg);
}

int ZodCustomReader::rewind() {
  lineNum = 0;
  return -1;
}

VInt ZodCustomReader::copy_line(char* buf, int max) {
  const char* line = nullptr;
  VInt rc = read_line(&line, nullptr);
  if (rc < 0) return -1;
  if (max > 0 && line) strncpy(buf, line, (size_t)max);
  return rc;
}
