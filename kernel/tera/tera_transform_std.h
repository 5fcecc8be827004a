// Two built-in transformation kinds: `StandardTransform` (fifteen fixed
// string edits) and `AnyToLatinTransform` (Cyrillic, Greek, Arabic and Hebrew
// letters written in Latin letters). Both register a prototype at library
// load; create them through `TeraTransform::factory`.
//
// Text encoding: the encoding handed to `make` decides how text is walked. A
// built-in single-byte charset (tera_uni_maps.h) means one byte per
// character; "utf-8", null and every other name mean UTF-8, where the
// standard edits count whole characters (so they never cut one apart) and
// malformed bytes pass through unchanged.
//
// Ownership and threads: as for every transformation (tera_transform.h);
// both kinds are immutable after `make` or `read`, and `code` may run on
// several threads at once.
#ifndef TERA_TRANSFORM_STD_H
#define TERA_TRANSFORM_STD_H

#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"

class StandardTransform : public TeraTransform {
public:
  enum Operation {
    TRIM_LEFT = 0,             // leading white space removed
    TRIM_RIGHT = 1,            // trailing white space removed
    TRIM_ALL = 2,              // both, and inner runs of white space to one blank
    USE_PREFIX_3 = 3,          // the first three characters
    DEL_PREFIX_3 = 4,          // all but the first three characters
    FIRST_CHAR = 5,            // the initials of the words
    FIRST_WORD = 6,            // the text before the first blank
    DEL_FIRST = 7,             // the text after the first blank
    TAB2SPACE = 8,             // tabs to blanks
    PIPE2BROKEN = 9,           // '|' to the broken bar
    NORM_PINYIN = 10,          // pinyin digraphs to one code character each
    REVERSE_NORM_PINYIN = 11,  // code characters back to digraphs
    ADD_ELLIPSIS = 12,         // "..." appended
    REMOVE_ELLIPSIS = 13,      // a final "..." removed
    EMPTY_STR = 14,            // ""
    NUM_OPERATIONS = 15,
  };
  // Saved form: one 32-bit integer, the operation in bits 0-7, and
  // SINGLE_BYTE_FLAG when the text is in a single-byte charset.
  static constexpr int SINGLE_BYTE_FLAG = 0x100;

  int stringOperation;  // an Operation
  bool singleByte;      // positions are bytes; otherwise UTF-8 characters

  explicit StandardTransform(int operation = TRIM_ALL, bool single_byte = false);

  using TeraTransform::code;
  char* code(const char* query, ZodAttach* at) override;
  // -1 (corrupt record) for an unknown operation or unknown flag bits.
  int read(ZodFile* file) override;
  int save(ZodFile* file) const override;
  int magic() const override;
  // Exactly one keyword, upper- or lower-case ("TRIM_ALL", "trim_all", ...).
  TeraTransform* make(const char* description, const char* encoding) const override;
  TeraTransform* copy() const override;
  // 0 for the pinyin codes, 1 for every other edit.
  int needs_map() const override;
  bool is_parallelizable() const override { return true; }

  // The upper-case keyword of an operation; null outside 0..14.
  static const char* keyword(int operation);
};

class AnyToLatinTransform : public TeraTransform {
public:
  ZodAttach memAt;      // owns the copy of the charset name
  const char* charEnc;  // charset name of the text; "ascii" when none was given
  const int* charMap;   // its 256 code points by byte; null for UTF-8 text

  // For the charset `encoding` (null or empty: "ascii").
  explicit AnyToLatinTransform(const char* encoding = nullptr);

  using TeraTransform::code;
  // Letters of the four scripts transliterated; everything else, and a text
  // without such letters, byte for byte as it was. In a single-byte charset
  // output characters the charset cannot hold are left out.
  char* code(const char* query, ZodAttach* at) override;
  // -1 for a missing charset name.
  int read(ZodFile* file) override;
  int save(ZodFile* file) const override;
  int magic() const override;
  // Exactly "ANY_TO_LATIN".
  TeraTransform* make(const char* description, const char* encoding) const override;
  TeraTransform* copy() const override;
  int needs_map() const override { return 0; }
  bool is_parallelizable() const override { return true; }

private:
  void set_charset(const char* encoding);
};

#endif
