// Collations: named sort orders for strings. Sorted string tables keep their
// entries in a collation's order; record fields and sessions compare values
// by it. Five kinds: byte order ("ascii"), dates in one of seven layouts
// ("date: dd.mm.yyyy", ...), numbers with national separators
// ("numeric_en.*", "numeric_ch.*", "numeric_de.*"), 'name=price' pairs
// ("multi_price_en.*", "multi_price_de.*"), and Unicode collation weights read
// from a weight file ("BASE.ENCODING": the file BASE.txt read in ENCODING).
//
// Ownership: `TeraCollation::factory` makes each name's collation once and
// hands out shared references; every reference is given back with `destroy`,
// the last one deletes the collation. A kind constructed directly is the
// caller's and is deleted with `delete`, never with `destroy`.
//
// Weight files are read only from the resource directory handed to the
// factory: names that are neither "ascii" nor a date may not hold '/', '\'
// or "..", so no name reaches a file outside that directory.
//
// Threads: `factory` and `destroy` lock the registry and the reference
// counts, so any thread may make and drop collations. A collation is
// immutable once made, and its comparisons may run on several threads at
// once.
#ifndef TERA_COLLATION_H
#define TERA_COLLATION_H

#include "kernel/zod/zod_alloc.h"

class TeraCollation {
public:
  const char* collationName;  // the registry's copy of the name; null when made directly
  int refCount;               // holders of a shared collation

  TeraCollation(const TeraCollation&) = delete;
  TeraCollation& operator=(const TeraCollation&) = delete;
  virtual ~TeraCollation();

  // Negative, 0 or positive like strcmp. `compare_sort` is a total order for
  // sorting (equal values are ordered by their bytes in most kinds);
  // `compare_limit` compares a value with a limit and breaks no ties.
  // `prefix` asks for the prefix behaviour of the kinds that have one. A
  // null string counts as empty.
  virtual int compare_sort(const char* s1, const char* s2, int prefix) const = 0;
  virtual int compare_limit(const char* s1, const char* s2, int prefix) const = 0;

  // The shared collation of `name` (null or empty: "ascii"), one more
  // reference to it; null when no collation can be made of the name (see the
  // names above; a failed load is reported). A Unicode weight file is read
  // from `resource_dir` (null or empty: the working directory) when the
  // name's collation is made first; later requests share it whatever
  // directory they give.
  static TeraCollation* factory(const char* name, const char* resource_dir = nullptr);
  // Drops one reference; the last one removes the name from the registry and
  // deletes the collation.
  void destroy();
  const char* get_name() const { return collationName; }

protected:
  TeraCollation();
};

// Byte order: `strcmp`; with `prefix`, the unsigned bytes up to the end of
// the shorter string decide, and 1 when one string ends first.
class TeraAscii : public TeraCollation {
public:
  int compare_sort(const char* s1, const char* s2, int prefix) const override;
  int compare_limit(const char* s1, const char* s2, int prefix) const override;
};

// Numbers written with a decimal and a thousands separator. Leading blanks,
// zeros and thousands separators do not count; a longer integer part is
// greater; fractions compare digit by digit, trailing zeros not counting.
// `prefix` is not used.
class TeraNumeric : public TeraCollation {
public:
  int itsFloating;  // decimal separator
  int itsThousand;  // thousands separator

  TeraNumeric(int floating, int thousand);
  // On equal values, `strcmp`.
  int compare_sort(const char* s1, const char* s2, int prefix) const override;
  int compare_limit(const char* s1, const char* s2, int prefix) const override;
};

// 'name=price' strings: names by their bytes, equal names by price.
class TeraMultiPrice : public TeraCollation {
public:
  int sepChar;               // always '='
  TeraNumeric numericFacet;  // compares the prices

  TeraMultiPrice(int floating, int thousand);
  int compare_sort(const char* s1, const char* s2, int prefix) const override;
  int compare_limit(const char* s1, const char* s2, int prefix) const override;

private:
  int compare(const char* s1, const char* s2, int prefix, bool sort) const;
};

// Dates read in one layout with the C library's formatted input (fields it
// cannot read count 0): year, then month, then day decide. A month word of
// 40 or more bytes or a day suffix of 8 or more is not read: that field and
// the ones after it count 0. `prefix` is not used.
class TeraDate : public TeraCollation {
public:
  enum Format {
    YMD = 0,       // "yyyy-mm-dd", "yyyy-m-d", and every unknown layout
    DMYd = 1,      // "dd.mm.yyyy", "d.m.yyyy"
    DMYs = 2,      // "dd/mm/yyyy", "d/m/yyyy"
    DMonthY = 3,   // "dd month yyyy", "d month yyyy"
    MonthDY = 4,   // "month dd yyyy", "month d yyyy"
    DdMonthY = 5,  // "dd. month yyyy", "d. month yyyy"
    MonthDdY = 6,  // "month ddst yyyy", "month dst yyyy"
  };
  int dateFormat;  // a Format

  explicit TeraDate(int format);
  // On equal dates, `strcmp`.
  int compare_sort(const char* s1, const char* s2, int prefix) const override;
  int compare_limit(const char* s1, const char* s2, int prefix) const override;

  // The Format of a layout text ("dd.mm.yyyy", ...); YMD for any other.
  static int format_of(const char* layout);
  // 1..12 for an English or German month word or abbreviation whose first
  // letter is upper-case ('JUNI', 'June', 'Mai', 'OKT'); 0 otherwise.
  static int get_month(const char* word);
};

// Unicode collation: up to three weights per collation element (primary,
// secondary, tertiary; 0 ignorable at that level), read from a weight file.
// In a single-byte charset the elements are indexed by byte; in UTF-8 by code
// point up to U+FFFF (characters above it, malformed bytes and characters
// without a line count as fully ignorable).
//
// Weight file, one line each: code points in hexadecimal ("0061", or
// "0063.0068" for a contraction), ';', then one or more triples
// "[.PPPP.SSSS.TTTT]" (a flag character '.' or '*', three hexadecimal
// weights separated by one character each); '#' starts a comment, lines
// starting with '#' or '@' are ignored, malformed lines are skipped. A
// repeated code point or contraction takes the weights of its later line.
class TeraUnicode : public TeraCollation {
public:
  static constexpr int UNICODEPOINTS = 65536;
  static constexpr int LEVEL = 3;

  struct CollElem {
    CollElem* next;         // next element of the same character or contraction
    CollElem* contraction;  // first element: its contractions; a contraction: the next one
    int length;             // a contraction's byte length
    char* str;              // a contraction's characters (no NUL inside)
    int weight[LEVEL];      // primary, secondary, tertiary
    int uc;                 // the code point; -1 for contractions and chained elements
  };

  CollElem* singleByteEntries[256];  // single-byte charset: by byte
  CollElem** unicodeElements[256];   // UTF-8: blocks of 256 code points, made on first use
  const int* codePage;               // the charset's code points; null in UTF-8
  ZodAttach memAt;                   // owns every element, string and block

  TeraUnicode();
  // `compare_limit`; on 0, `strcmp`, with `prefix` the prefix byte order of TeraAscii.
  int compare_sort(const char* s1, const char* s2, int prefix) const override;
  int compare_limit(const char* s1, const char* s2, int prefix) const override;

  // Reads the weight file `filename` in `encoding` ("utf-8" or a built-in
  // single-byte charset), replacing any weights read before. 0, or -1 (with
  // the failure reported) when the file cannot be opened or the charset is
  // unknown.
  int load(const char* filename, const char* encoding);

private:
  struct Cursor;
  const CollElem* element_at(const char* s, int* len) const;
  int next_weight(Cursor* c, int level) const;
  CollElem* element_of(int key);
  CollElem* new_elem(int uc);
  int read_line(const char* line);
  // `weights`: LEVEL values per element.
  void store(const int* keys, int num_keys, const int* weights, int num_weights);
  void set_weights(CollElem* e, const int* weights, int num_weights);
  void clear();
};

#endif
