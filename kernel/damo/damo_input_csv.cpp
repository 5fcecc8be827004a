// The CSV reader: quoted fields may hold separators, doubled or escaped
// quotes and line breaks; every field index keeps one growing buffer for the
// reader's life, so records cost no allocation once the buffers fit.
#include <cstdint>
#include <cstring>

#include "kernel/damo/damo_input.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

class _DamoCsvInput : public DamoFileInput {
public:
  char fieldSep;
  char textQuote;
  char escapeChar;
  int* fieldSize;  // capacity of each field buffer

  static constexpr int INITIAL_FIELD_SIZE = 1024;
  // A field keeps at most MAX_FIELD_SIZE - 1 characters.
  static constexpr int MAX_FIELD_SIZE = 1000000;

  _DamoCsvInput(const char* file, char field_sep, char text_quote, char escape_char, ZodReporter* rep)
      : fieldSep(field_sep), textQuote(text_quote), escapeChar(escape_char), physLine(0) {
    open(file, rep);
    alloc_fields(MAX_FIELDS);
    fieldSize = (int*)memAt.alloc(sizeof(int) * MAX_FIELDS);
    for (int i = 0; i < MAX_FIELDS; ++i) {
      char* buf = (char*)memAt.alloc(INITIAL_FIELD_SIZE);
      buf[0] = 0;
      fieldPtr[i] = buf;
      fieldSize[i] = INITIAL_FIELD_SIZE;
    }
  }

  void set_field(int idx, const char* str) override {
    if (str == fieldPtr[idx]) return;
    if (str == nullptr) str = "";
    size_t need = strlen(str) + 1;
    if (need > (size_t)fieldSize[idx]) {
      fieldPtr[idx] = (char*)memAt.alloc(need);
      fieldSize[idx] = (int)need;
    }
    memcpy(buffer(idx), str, need);
  }

  VInt read_line(VInt* line_num, int as_is) override {
    errorNumFields = -1;
    for (;;) {
      char* line;
      VInt len = next_source_line(&line, line_num, &physLine);
      if (len < 0) return -1;
      if (len == 0) return 0;
      VInt total = len;
      int count = parse_record(line, len, as_is != 0, &total);
      ++lineIdx;
      if (check_explicit_del(count, 1)) --count;
      if (numFields <= 0) numFields = count;
      int rc = settle_record(count, line_num);
      if (rc != 0) return rc < 0 ? rc : total;
    }
  }

private:
  VInt physLine;  // the line reader's number of the current physical line

  char* buffer(int idx) const { return const_cast<char*>(fieldPtr[idx]); }

  // Room for one more character in field `idx` holding `len` bytes: the
  // buffer doubles up to MAX_FIELD_SIZE; false when the field is full.
  bool adapt_field_size(int idx, int len) {
    int size = fieldSize[idx];
    if (size < MAX_FIELD_SIZE) {
      int grown = size * 2;
      if (grown >= MAX_FIELD_SIZE) {
        grown = MAX_FIELD_SIZE;
        ZodReporter::ev_wprintf(reporter, "Maximum field size of %d reached for field %d on line %ld\n",
                                grown, idx, (long)physLine);
      }
      char* buf = (char*)memAt.alloc((size_t)grown);
      memcpy(buf, fieldPtr[idx], (size_t)len);
      fieldPtr[idx] = buf;
      fieldSize[idx] = grown;
      ZodReporter::printf(reporter, "Increasing line buffer for field %d to %d bytes on line %ld\n", idx,
                          grown, (long)physLine);
      return true;
    }
    return len < MAX_FIELD_SIZE - 1;
  }

  // Appends `n` bytes to field `idx` holding *len bytes; bytes beyond the
  // largest field are dropped.
  void append(int idx, int* len, const char* s, size_t n) {
    while (n > 0) {
      int room = fieldSize[idx] - 2 - *len;
      if (room <= 0) {
        if (!adapt_field_size(idx, *len)) return;
        room = fieldSize[idx] - 2 - *len;
        if (room <= 0) room = 1;  // a buffer of the largest size takes its last byte
      }
      size_t k = n < (size_t)room ? n : (size_t)room;
      memcpy(buffer(idx) + *len, s, k);
      *len += (int)k;
      s += k;
      n -= k;
    }
  }

  void put(int idx, int* len, char c) { append(idx, len, &c, 1); }

  // Copies the run of bytes up to the first `a` or `b` from `s` into field
  // `idx` and answers where it stopped. Most fields fit their buffer; then
  // eight bytes at a time are tested for a stop (a word holds a byte equal
  // to `a` where (x - ones) & ~x & highs is set for x = word ^ a-bytes; the
  // lowest such bit is exact) and copied.
  const char* copy_run(int idx, int* len, const char* s, const char* end, char a, char b) {
    const char* stop = s;
    if (fieldSize[idx] - 2 - *len >= end - s) {
      const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
      const uint64_t wa = ones * (unsigned char)a, wb = ones * (unsigned char)b;
      char* to = buffer(idx) + *len;
      while (end - stop >= 8) {
        uint64_t w;
        memcpy(&w, stop, 8);
        memcpy(to, stop, 8);
        uint64_t x = w ^ wa, y = w ^ wb;
        uint64_t hit = ((x - ones) & ~x & highs) | ((y - ones) & ~y & highs);
        if (hit) {
          int k = __builtin_ctzll(hit) >> 3;
          *len += (int)(stop - s) + k;
          return stop + k;
        }
        to += 8;
        stop += 8;
      }
      while (stop < end && *stop != a && *stop != b) *to++ = *stop++;
      *len += (int)(stop - s);
      return stop;
    }
    while (stop < end && *stop != a && *stop != b) ++stop;
    append(idx, len, s, (size_t)(stop - s));
    return stop;
  }

  // The next physical line of a quoted field that spans lines; throws when
  // the file ends inside the quotes.
  void next_physical_line(const char** p, const char** end, VInt* total) {
    char* line;
    VInt len = srcFile->read_line(&line, &physLine);
    if (len < 0) {
      isEof = true;
      throw ZodException("Unterminated string found (delimiter missing) when processing line in extraction");
    }
    *total += len;
    *p = line;
    *end = line + len;
  }

  // A quoted field from its opening quote at *p; *p ends behind the closing quote.
  int parse_quoted(int idx, const char** p, const char** end, bool as_is, VInt* total) {
    int len = 0;
    const char q = textQuote;
    const char esc = escapeChar != q ? escapeChar : 0;
    if (as_is) put(idx, &len, q);
    const char* s = *p + 1;
    for (;;) {
      if (s >= *end) {
        put(idx, &len, '\n');
        next_physical_line(&s, end, total);
        continue;
      }
      char c = *s;
      if (esc && c == esc) {
        if (s + 1 < *end && (s[1] == q || s[1] == esc)) {
          if (as_is) put(idx, &len, c);
          put(idx, &len, s[1]);
          s += 2;
        } else {
          put(idx, &len, c);
          ++s;
        }
      } else if (c == q) {
        if (s + 1 < *end && s[1] == q) {
          put(idx, &len, q);
          if (as_is) put(idx, &len, q);
          s += 2;
        } else {
          if (as_is) put(idx, &len, q);
          ++s;
          break;
        }
      } else {
        s = copy_run(idx, &len, s, *end, q, esc ? esc : q);
      }
    }
    *p = s;
    return len;
  }

  // An unquoted field up to the next separator or the line end.
  int parse_plain(int idx, const char** p, const char* end) {
    int len = 0;
    const char* s = *p;
    while (s < end && *s != fieldSep) {
      if (escapeChar && *s == escapeChar) {
        while (s < end && *s == escapeChar) ++s;
        if (s < end) put(idx, &len, *s++);
        continue;
      }
      s = copy_run(idx, &len, s, end, fieldSep, escapeChar ? escapeChar : fieldSep);
    }
    *p = s;
    return len;
  }

  // Parses one record beginning with `line`: its field count (MAX_FIELDS + 1
  // when more fields follow the last one kept).
  int parse_record(const char* line, VInt line_len, bool as_is, VInt* total) {
    const char* p = line;
    const char* end = line + line_len;
    int count = 0;
    for (;;) {
      if (count == MAX_FIELDS) return MAX_FIELDS + 1;
      int idx = count++;
      bool quoted = p < end && *p == textQuote;
      int len = quoted ? parse_quoted(idx, &p, &end, as_is, total) : parse_plain(idx, &p, end);
      buffer(idx)[len] = 0;
      // Anything but a separator behind a closing quote ends the record.
      if (p >= end || *p != fieldSep) return count;
      ++p;
    }
  }
};

DamoInput* DamoCsvInput(const char* file, char field_sep, char text_quote, char escape_char,
                        ZodReporter* rep) {
  return new _DamoCsvInput(file, field_sep, text_quote, escape_char, rep);
}
