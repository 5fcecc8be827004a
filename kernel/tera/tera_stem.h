// Stemming: `SnowballTransform` reduces a word to its stem with the Snowball
// stemmers (libstemmer), so that inflected forms of a word meet in an index.
// The word is lower-cased here before it is stemmed. Create it through
// `TeraTransform::factory` with a keyword "STEM_DA", "STEM_EN", ...,
// "STEM_PORTER" (exact spelling); the prototype registers at library load.
//
// Text encoding: "utf-8" (and no encoding) stems UTF-8 text; any other
// encoding name stems ISO-8859-1 bytes. An algorithm the stemmer library
// cannot open in that encoding (Hungarian, Romanian, Russian and Turkish have
// no ISO-8859-1 stemmer) is refused when the object is made or read, never at
// its first use.
//
// Ownership: as for every transformation (tera_transform.h); the object owns
// copies of its two names. Threads: immutable after `make` or `read`; `code`
// makes its own stemmer per call and may run on several threads at once.
#ifndef TERA_STEM_H
#define TERA_STEM_H

#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"

class SnowballTransform : public TeraTransform {
public:
  ZodAttach memAt;       // owns the two names below
  const char* language;  // libstemmer's algorithm name ("en", "porter", ...)
  const char* encoding;  // libstemmer's encoding name, "UTF_8" or "ISO_8859_1"

  // An empty object (both names null), ready for `read`.
  SnowballTransform();
  // Copies both names (null stays null).
  SnowballTransform(const char* language, const char* encoding);

  using TeraTransform::code;
  // The stem of the lower-cased query, in `at`; a copy of an empty query and
  // null for null. Null also when the stemmer runs out of memory. Throws
  // ZodException "Unsupported language and/or encoding (%s/%s)!" on an empty
  // object, and as TeraUtf::to_uni for malformed UTF-8; `at` is untouched then.
  char* code(const char* query, ZodAttach* at) override;
  // The two names; -1 (a corrupt record) for a missing name or a pair the
  // stemmer library cannot open.
  int read(ZodFile* file) override;
  int save(ZodFile* file) const override;
  int magic() const override;
  // A keyword of the table gives a new object; any other description null,
  // and a null one an empty object. Throws ZodException "Language '%s'
  // doesn't work without UTF-8 encoding!" when the algorithm has no stemmer
  // for a non-UTF-8 encoding, and "Unsupported language and/or encoding
  // (%s/%s)!" when the library cannot open it at all.
  TeraTransform* make(const char* description, const char* encoding) const override;
  TeraTransform* copy() const override;
  int needs_map() const override { return 1; }
  bool is_parallelizable() const override { return true; }

  // libstemmer's encoding names.
  static constexpr const char* UTF_8 = "UTF_8";
  static constexpr const char* ISO_8859_1 = "ISO_8859_1";
};

// Ties the registration of this kind into every build that holds record
// bases; does nothing and answers 1.
int init_snowball();

#endif
