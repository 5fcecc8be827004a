// Phonetic and shape codes: `PhoneTransform`, the transformation kind
// "FONEX" that codes words so that names that sound (or look) alike share a
// code (the own code "VELPHONE", "SOUNDEX", "METAPHONE", "SHAPE" and the
// Cologne code "KOELNER", each for ISO-8859-1 and for UTF-8 text), and
// `PhoneReader`, which feeds the coded lines of a line source to an index
// build.
//
// Ownership: `make` and `copy` return new objects the caller deletes; `code`
// allocates its result in the `ZodAttach` passed in. The character maps the
// encoders scan through are built on first use and live until the process
// ends. A `PhoneReader` holds its source and its transformation without
// owning them; the string it delivers stays valid until its next call.
//
// Threads: a `PhoneTransform` is immutable. Each prepared map is built once
// under its own lock (checked again after locking), so concurrent first uses
// are safe; `is_parallelizable` nevertheless answers false for this kind. A
// `PhoneReader` serves one caller at a time.
#ifndef TERA_PHONE_H
#define TERA_PHONE_H

#include <string>

#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"

class TeraMap;
class ZodReader;

class PhoneTransform : public TeraTransform {
public:
  // Odd values are the UTF-8 variants of the even value before them.
  enum CodeType {
    ISO_VELPHONE = 0,   // own code
    UTF_VELPHONE = 1,
    ISO_SOUNDEX = 2,
    UTF_SOUNDEX = 3,
    ISO_METAPHONE = 4,
    UTF_METAPHONE = 5,
    ISO_SHAPE = 6,      // shape code over bytes
    UTF_SHAPE = 7,      // shape code over the ASCII characters of the text
    ISO_COLOGNE = 8,    // Koelner Phonetik
    UTF_COLOGNE = 9,
    NUM_CODE_TYPES = 10,
  };

  int codeType;  // a CodeType

  explicit PhoneTransform(int code_type = ISO_VELPHONE);

  using TeraTransform::code;
  // Glob characters removed, then every blank-separated word coded by the
  // encoder of the code type; the codes joined by single blanks. Null for
  // null, "" for "".
  char* code(const char* query, ZodAttach* at) override;
  // -1 for a code type outside 0..9.
  int read(ZodFile* file) override;
  int save(ZodFile* file) const override;
  int magic() const override;
  // Exactly one keyword; an encoding other than "utf-8" (when given) picks
  // the ISO-8859-1 variant. Null description: an empty object (type 0).
  TeraTransform* make(const char* description, const char* encoding) const override;
  TeraTransform* copy() const override;
  // Codes are tokens byte for byte.
  int needs_map() const override { return 0; }

  // The keyword of a code type; null outside 0..9.
  static const char* keyword(int code_type);
  // The text with '*', ']' and sets "[...]" reduced to their first member;
  // `utf` steps over whole UTF-8 characters, else over bytes.
  static std::string remove_globs(const char* text, bool utf);
  // The code of one word (no blank) under a code type; "" for an unknown type.
  static std::string encode_word(int code_type, const char* word);
  // The map an encoder scans through, built on first use; null for the
  // code types that need none. Never delete it.
  static const TeraMap* prepared_map(int code_type);
};

// Lines of a line source coded by a transformation; a code holding
// alternatives "A|B" gives one line per alternative, all with the info of
// the source line.
class PhoneReader : public TeraReader {
public:
  ZodReader* zodReader;   // the line source; not owned; null reads as empty
  TeraTransform* pCode;   // not owned
  char* pendingLine;      // the rest of the current coded line, or null
  VInt pendingInfo;       // info (line number) of the current source line
  int readLines;          // lines delivered so far
  ZodAttach memAt;        // owns the current coded line

  PhoneReader(ZodReader* reader, TeraTransform* coding);
  ~PhoneReader() override;
  PhoneReader(const PhoneReader&) = delete;
  PhoneReader& operator=(const PhoneReader&) = delete;

  // 1 with a line, 0 at the end of the source, -1 when the transformation
  // gives no code for a source line (the next call goes on with the next).
  // The info is the low 32 bits of the source line's; line numbers count
  // the delivered lines from 0.
  int get_line(const char** string, Large* info, VInt* line_num) override;
};

// Ties the registration of this kind into every build that holds record
// bases; does nothing and answers 1.
int init_phone();

#endif
