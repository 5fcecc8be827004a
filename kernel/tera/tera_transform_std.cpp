// The standard edits and the any-to-Latin transliteration, and the
// registration of their prototypes.
#include "kernel/tera/tera_transform_std.h"

#include <cctype>
#include <cstring>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_str_util.h"

namespace {

const char* const kKeywordsUpper[StandardTransform::NUM_OPERATIONS] = {
    "TRIM_LEFT",   "TRIM_RIGHT",          "TRIM_ALL",     "USE_PREFIX_3",    "DEL_PREFIX_3",
    "FIRST_CHAR",  "FIRST_WORD",          "DEL_FIRST",    "TAB2SPACE",       "PIPE2BROKEN",
    "NORM_PINYIN", "REVERSE_NORM_PINYIN", "ADD_ELLIPSIS", "REMOVE_ELLIPSIS", "EMPTY_STR"};
const char* const kKeywordsLower[StandardTransform::NUM_OPERATIONS] = {
    "trim_left",   "trim_right",          "trim_all",     "use_prefix_3",    "del_prefix_3",
    "first_char",  "first_word",          "del_first",    "tab2space",       "pipe2broken",
    "norm_pinyin", "reverse_norm_pinyin", "add_ellipsis", "remove_ellipsis", "empty_str"};

// FIRST_WORD and DEL_FIRST look for the first blank only this far.
constexpr int kWordScan = 256;

struct Digraph {
  char pair[3];
  char code;
};
const Digraph kPinyin[] = {{"ao", '^'}, {"ch", '}'}, {"ia", '\\'}, {"io", '<'},
                           {"ng", '~'}, {"sh", '{'}, {"ua", '#'}, {"zh", '>'}};

// Bytes of the character at `s`: 1 in single-byte text; in UTF-8 the size
// its lead byte declares, cut short where the text ends or a continuation
// byte is missing, so a walk never leaves the text.
int char_len(const char* s, bool single_byte) {
  if (single_byte || *s == 0) return *s ? 1 : 0;
  int size = TeraUtf::char_size(*s);
  int n = 1;
  while (n < size && TeraUtf::is_continue(s[n])) ++n;
  return n;
}

// The text after `count` characters (at its end when it has fewer).
const char* skip_chars(const char* s, int count, bool single_byte) {
  for (int i = 0; i < count && *s; ++i) s += char_len(s, single_byte);
  return s;
}

char* trimmed(const char* query, int left, int mid, int right, ZodAttach* at) {
  char* out = at->attach(query);
  strtrim(out, out, left, mid, right, 1, ' ');
  return out;
}

// The initials of the words: the query's first character as given, then the
// character after each blank of the trimmed text. Saved indexes hold keys made
// this way, so a leading blank stays the first "initial".
char* first_chars(const char* query, bool single_byte, ZodAttach* at) {
  ZodAttach temp;
  const char* words = trimmed(query, 1, 1, 1, &temp);
  std::string out(query, char_len(query, single_byte));
  for (const char* p = words; *p; ++p)
    if (*p == ' ' && p[1]) out.append(p + 1, char_len(p + 1, single_byte));
  return at->attach(out.data(), (long)out.size());
}

char* norm_pinyin(const char* query, ZodAttach* at) {
  std::string out;
  for (const char* p = query; *p;) {
    const Digraph* hit = nullptr;
    for (const Digraph& d : kPinyin)
      if (p[0] == d.pair[0] && p[1] == d.pair[1]) hit = &d;
    if (hit) {
      out += hit->code;
      p += 2;
    } else {
      out += *p++;
    }
  }
  return at->attach(out.data(), (long)out.size());
}

char* reverse_norm_pinyin(const char* query, ZodAttach* at) {
  std::string out;
  for (const char* p = query; *p; ++p) {
    const Digraph* hit = nullptr;
    for (const Digraph& d : kPinyin)
      if (*p == d.code) hit = &d;
    if (hit)
      out.append(hit->pair, 2);
    else
      out += *p;
  }
  return at->attach(out.data(), (long)out.size());
}

char* replace_byte(const char* query, char from, const char* to, ZodAttach* at) {
  std::string out;
  for (const char* p = query; *p; ++p) {
    if (*p == from)
      out += to;
    else
      out += *p;
  }
  return at->attach(out.data(), (long)out.size());
}

}  // namespace

// ---- StandardTransform ----

StandardTransform::StandardTransform(int operation, bool single_byte)
    : stringOperation(operation), singleByte(single_byte) {}

const char* StandardTransform::keyword(int operation) {
  return operation >= 0 && operation < NUM_OPERATIONS ? kKeywordsUpper[operation] : nullptr;
}

char* StandardTransform::code(const char* query, ZodAttach* at) {
  if (query == nullptr) return nullptr;
  if (*query == 0) return at->attach("");
  const long len = (long)strlen(query);
  switch (stringOperation) {
    case TRIM_LEFT:
      return trimmed(query, 1, 0, 0, at);
    case TRIM_RIGHT:
      return trimmed(query, 0, 0, 1, at);
    case TRIM_ALL:
      return trimmed(query, 1, 1, 1, at);
    case USE_PREFIX_3:
      return at->attach(query, skip_chars(query, 3, singleByte) - query);
    case DEL_PREFIX_3:
      return at->attach(skip_chars(query, 3, singleByte));
    case FIRST_CHAR:
      return first_chars(query, singleByte, at);
    case FIRST_WORD: {
      int blank = strpos(query, ' ', kWordScan);
      return at->attach(query, blank < 0 ? len : blank);
    }
    case DEL_FIRST: {
      int blank = strpos(query, ' ', kWordScan);
      return at->attach(blank < 0 ? "" : query + blank + 1);
    }
    case TAB2SPACE:
      return replace_byte(query, '\t', " ", at);
    case PIPE2BROKEN:
      // The broken bar is U+00A6: byte 0xA6 in the Latin charsets, two bytes in UTF-8.
      return replace_byte(query, '|', singleByte ? "\xA6" : "\xC2\xA6", at);
    case NORM_PINYIN:
      return norm_pinyin(query, at);
    case REVERSE_NORM_PINYIN:
      return reverse_norm_pinyin(query, at);
    case ADD_ELLIPSIS: {
      std::string out(query, len);
      out += "...";
      return at->attach(out.data(), (long)out.size());
    }
    case REMOVE_ELLIPSIS:
      if (len >= 3 && strcmp(query + len - 3, "...") == 0) return at->attach(query, len - 3);
      return at->attach(query);
    case EMPTY_STR:
      return at->attach("");
    default:
      return at->attach(query);
  }
}

int StandardTransform::read(ZodFile* file) {
  int value = file->get_int();
  if (file->has_failed()) return -1;
  int operation = value & 0xFF;
  if ((value & ~(0xFF | SINGLE_BYTE_FLAG)) != 0 || operation >= NUM_OPERATIONS) return -1;
  stringOperation = operation;
  singleByte = (value & SINGLE_BYTE_FLAG) != 0;
  return 0;
}

int StandardTransform::save(ZodFile* file) const {
  file->put_int(stringOperation | (singleByte ? SINGLE_BYTE_FLAG : 0));
  return 0;
}

int StandardTransform::magic() const {
  static const int code = magic_number("STDX");
  return code;
}

TeraTransform* StandardTransform::make(const char* description, const char* encoding) const {
  // Only a built-in single-byte charset is walked byte by byte.
  bool single_byte = tera_get_charset_map(encoding) != nullptr;
  if (description == nullptr) return new StandardTransform(TRIM_ALL, single_byte);
  for (int op = 0; op < NUM_OPERATIONS; ++op)
    if (strcmp(description, kKeywordsUpper[op]) == 0 ||
        strcmp(description, kKeywordsLower[op]) == 0)
      return new StandardTransform(op, single_byte);
  return nullptr;
}

TeraTransform* StandardTransform::copy() const {
  return new StandardTransform(stringOperation, singleByte);
}

int StandardTransform::needs_map() const {
  return stringOperation == NORM_PINYIN || stringOperation == REVERSE_NORM_PINYIN ? 0 : 1;
}

// ---- AnyToLatinTransform ----

namespace {

struct ScriptTable {
  int first, last;
  const int (*table)[3];
  const int* num;
};

const ScriptTable kScripts[] = {
    {0x370, 0x3FF, tera_translit_greek_to_latin, &tera_translit_greek_to_latin_num},
    {0x400, 0x52F, tera_translit_cyrillic_to_latin, &tera_translit_cyrillic_to_latin_num},
    {0x590, 0x5FF, tera_translit_hebrew_to_latin, &tera_translit_hebrew_to_latin_num},
    {0x600, 0x6FF, tera_translit_arabic_to_latin, &tera_translit_arabic_to_latin_num},
    {0x1F00, 0x1FFF, tera_translit_greek_to_latin, &tera_translit_greek_to_latin_num},
    {0xFB1D, 0xFB4F, tera_translit_hebrew_to_latin, &tera_translit_hebrew_to_latin_num},
    {0xFB50, 0xFDFF, tera_translit_arabic_to_latin, &tera_translit_arabic_to_latin_num},
};

const ScriptTable* script_of(int uni) {
  if (uni < 0x370) return nullptr;
  for (const ScriptTable& s : kScripts)
    if (uni >= s.first && uni <= s.last) return &s;
  return nullptr;
}

// Decodes the character at `s` into *uni and returns its bytes. Through a
// charset table: one byte, -1 for a byte without character. As UTF-8: -1 and
// one byte for a malformed character, which is then copied as it is.
int decode(const char* s, const int* char_map, int* uni) {
  unsigned char lead = (unsigned char)*s;
  if (char_map) {
    *uni = char_map[lead];
    return 1;
  }
  int size = TeraUtf::char_size(*s);
  if (size == 1) {
    *uni = lead < 0x80 ? lead : -1;
    return 1;
  }
  int value = lead & (0x7F >> size);
  for (int i = 1; i < size; ++i) {
    if (!TeraUtf::is_continue(s[i])) {
      *uni = -1;
      return 1;
    }
    value = (value << 6) | ((unsigned char)s[i] & 0x3F);
  }
  *uni = value;
  return size;
}

// Appends a code point of an expansion in the text's encoding; in a charset
// a code point without byte is left out.
void encode(int uni, const int* char_map, std::string& out) {
  if (char_map == nullptr) {
    char buf[4];
    out.append(buf, TeraUtf::from_uni(uni, buf));
    return;
  }
  // The byte of the same value first, so that ASCII letters stay themselves
  // in every charset that holds ASCII; otherwise the first byte that maps to
  // it (EBCDIC holds 'A' at 0xC1).
  if (uni < 256 && char_map[uni] == uni) {
    out += (char)uni;
    return;
  }
  for (int b = 0; b < 256; ++b) {
    if (char_map[b] == uni) {
      out += (char)b;
      return;
    }
  }
}

}  // namespace

AnyToLatinTransform::AnyToLatinTransform(const char* encoding) { set_charset(encoding); }

void AnyToLatinTransform::set_charset(const char* encoding) {
  charEnc = encoding && *encoding ? memAt.attach(encoding) : "ascii";
  charMap = tera_get_charset_map(charEnc);
}

char* AnyToLatinTransform::code(const char* query, ZodAttach* at) {
  if (query == nullptr) return nullptr;
  bool any_script = false;
  for (const char* p = query; *p && !any_script;) {
    int uni;
    p += decode(p, charMap, &uni);
    any_script = script_of(uni) != nullptr;
  }
  if (!any_script) return at->attach(query);
  std::string out;
  out.reserve(2 * strlen(query));
  for (const char* p = query; *p;) {
    int uni;
    int bytes = decode(p, charMap, &uni);
    const ScriptTable* script = script_of(uni);
    int seq[TERA_MAX_EXPANSION];
    int n = 0;
    if (script) {
      int row = tera_expand_search(script->table, uni);
      if (row >= 0) n = tera_expand_map(script->table, row, seq, *script->num);
    }
    if (n > 0) {
      for (int i = 0; i < n; ++i) encode(seq[i], charMap, out);
    } else {
      // Kept characters keep their bytes: no re-encoding can change them.
      out.append(p, bytes);
    }
    p += bytes;
  }
  return at->attach(out.data(), (long)out.size());
}

int AnyToLatinTransform::read(ZodFile* file) {
  ZodAttach temp;
  char* name = file->get_string(&temp);
  if (name == nullptr || file->has_failed()) return -1;
  set_charset(name);
  return 0;
}

int AnyToLatinTransform::save(ZodFile* file) const {
  file->put_string(charEnc);
  return 0;
}

int AnyToLatinTransform::magic() const {
  static const int code = magic_number("A2LX");
  return code;
}

TeraTransform* AnyToLatinTransform::make(const char* description, const char* encoding) const {
  if (description == nullptr) return new AnyToLatinTransform();
  if (strcmp(description, "ANY_TO_LATIN") != 0) return nullptr;
  return new AnyToLatinTransform(encoding);
}

TeraTransform* AnyToLatinTransform::copy() const { return new AnyToLatinTransform(charEnc); }

// ---- registration ----

namespace {

// Each prototype is constructed before its record, which points at it.
StandardTransform standard_prototype;
TeraTransform::Factory standard_record(&standard_prototype, TeraTransform::BUILTIN_PRIORITY,
                                       TeraTransform::RANK_STANDARD);
AnyToLatinTransform any_to_latin_prototype;
TeraTransform::Factory any_to_latin_record(&any_to_latin_prototype,
                                           TeraTransform::BUILTIN_PRIORITY,
                                           TeraTransform::RANK_ANY_TO_LATIN);

}  // namespace
