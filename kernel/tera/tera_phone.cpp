// Phonetic and shape codes and the reader of coded lines, and the
// registration of the "FONEX" prototype.
#include "kernel/tera/tera_phone.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_magic.h"

namespace {

// Families of code types: the code type without its UTF-8 bit.
enum Family { VELPHONE = 0, SOUNDEX = 1, METAPHONE = 2, SHAPE = 3, COLOGNE = 4 };

const char* const kKeywords[] = {"VELPHONE", "SOUNDEX", "METAPHONE", "SHAPE", "KOELNER"};

bool valid_type(int code_type) {
  return code_type >= 0 && code_type < PhoneTransform::NUM_CODE_TYPES;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- prepared maps

// One map and one lock per code type. Constant-initialised, so a first use
// from another unit's static initialiser finds it ready; the maps are
// deleted at exit.
struct PreparedMap {
  std::atomic<TeraMap*> map{nullptr};
  std::mutex lock;
  ~PreparedMap() { delete map.load(std::memory_order_relaxed); }
};

constinit PreparedMap prepared[PhoneTransform::NUM_CODE_TYPES];

TeraMap* build_velphone(bool utf) {
  TeraMapConfig config(utf ? "utf-8" : "iso8859-1");
  config.set_tokens("CGPFSKTNREOHLY0123456789");
  static const char* const kMappings[][2] = {{"F", "VW"}, {"G", "J"}, {"P", "B"},
                                             {"S", "Z"},  {"K", "QX"}, {"T", "D"},
                                             {"N", "M"},  {"O", "U"},  {"E", "AI"}};
  for (const auto& m : kMappings) config.set_map(m[0], m[1]);
  if (utf) config.set_map("S", "\xC3\x9F\xE1\xBA\x9E");  // U+00DF, U+1E9E
  config.map_upper();
  config.deaccentuate();
  return config.compile();
}

TeraMap* build_soundex(bool utf) {
  TeraMapConfig config(utf ? "utf-8" : "iso8859-1");
  config.set_tokens("a-z");
  config.map_lower();
  config.deaccentuate();
  return config.compile();
}

TeraMap* build_metaphone(bool utf) {
  TeraMapConfig config(utf ? "utf-8" : "iso8859-1");
  config.set_tokens("A-Z");
  config.map_upper();
  config.deaccentuate();
  return config.compile();
}

TeraMap* build_shape() {
  TeraMapConfig config("ascii");
  config.set_tokens(nullptr);
  static const char* const kShapes[][2] = {
      {"II", "MWHNUVX"}, {"I", "AJLTY"}, {"O", "CDGQS"}, {"E", "BFKPRZ"}, {"rr", "nuwm"},
      {"r", "rivxz"},    {"o", "aces"},  {"ot", "d"},    {"oy", "gq"},    {"y", "j"},
      {"yo", "p"},       {"to", "b"},    {"t", "fl"},    {"tr", "kh"}};
  for (const auto& m : kShapes) config.set_map(m[0], m[1]);
  return config.compile();
}

TeraMap* build_cologne(bool utf) {
  TeraMapConfig config(utf ? "utf-8" : "iso8859-1");
  config.set_tokens("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  config.map_upper();
  config.deaccentuate();
  config.expand_umlauts();
  return config.compile();
}

TeraMap* build_map(int code_type) {
  bool utf = (code_type & 1) != 0;
  switch (code_type >> 1) {
    case VELPHONE: return build_velphone(utf);
    case SOUNDEX: return build_soundex(utf);
    case METAPHONE: return build_metaphone(utf);
    case SHAPE: return build_shape();
    case COLOGNE: return build_cologne(utf);
    default: return nullptr;
  }
}

// The display characters of the tokens of `word` (all ASCII in these maps);
// characters without a token are skipped.
std::string scan_letters(const TeraMap* map, const char* word) {
  std::string letters;
  TeraScan scan(map, word, true);
  for (Token t = scan.get_next_token(0); t != 0; t = scan.get_next_token(0))
    letters += (char)map->indexMap[t];
  return letters;
}

// ---------------------------------------------------------------- own code

const char* const kDigitWords[] = {"SELO", "ONE", "TFO",   "FLE", "FOL",
                                   "FEFE", "SEK", "SEFEN", "EKT", "NENE"};

// One pending letter, written only once a following letter decides that it
// stays. Each mode is a look-ahead rule waiting for its next letter, with the
// letter that replaces the pair already pending; driving the rules as modes of
// one loop keeps long texts from nesting calls.
class OwnCoder {
public:
  std::string run(const std::string& s) {
    Mode mode = NORMAL;
    size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      if (is_digit(c)) {
        digit(c);
        mode = NORMAL;
        ++i;
        continue;
      }
      Step step = next(mode, c);
      mode = step.mode;
      if (step.consumed) ++i;
    }
    if (pending) out += pending;
    return out;
  }

private:
  enum Mode { NORMAL, SC, NG, PH, PH2, KS, KR, OE, EO, EY, EY2 };
  struct Step {
    Mode mode;
    bool consumed;
  };
  static constexpr Step kNext{NORMAL, true};
  static constexpr Step kAgain{NORMAL, false};  // the letter goes through NORMAL

  std::string out;
  char pending = 0;

  void pend(char x) {
    if (pending) out += pending;
    pending = x;
  }
  void merge(char x) {
    if (x != pending) pend(x);
  }
  // The letter pending before a digit is dropped; the word's last letter waits.
  void digit(char d) {
    const char* word = kDigitWords[d - '0'];
    size_t len = strlen(word);
    out.append(word, len - 1);
    pending = word[len - 1];
  }
  Step enter(Mode mode, char replacement) {
    pending = replacement;
    return {mode, true};
  }

  Step next(Mode mode, char c) {
    switch (mode) {
      case NORMAL: return normal(c);
      case SC: return after_sc(c);
      case NG: return after_ng(c);
      case PH: return after_ph(c);
      case PH2: return after_ph2(c);
      case KS: return after_ks(c);
      case KR: return after_kr(c);
      case OE: return after_oe(c);
      case EO: return after_eo(c);
      case EY: return after_ey(c);
      case EY2: return after_ey2(c);
    }
    return kNext;
  }

  Step normal(char c) {
    switch (c) {
      case 'C':
        if (pending == 'S') return {SC, true};
        merge('K');
        return kNext;
      case 'E':
        if (pending == 'O') return {OE, true};
        merge('E');
        return kNext;
      case 'G':
        if (pending == 'N') return {NG, true};
        merge('K');
        return kNext;
      case 'H':
        if (pending == 'P' || pending == 'T') return enter(PH, 'F');
        if (pending == 0) pending = 'K';  // only an initial H is heard
        return kNext;
      case 'O':
        if (pending == 'E') return enter(EO, 'O');
        merge('O');
        return kNext;
      case 'S':
        if (pending == 'K' || pending == 'T') return enter(KS, 'S');
        merge('S');
        return kNext;
      case 'R':
        if (pending == 'K') return {KR, true};
        merge('L');
        return kNext;
      case 'Y':
        if (pending == 'E' || pending == 'O') return enter(EY, 'E');
        pend('E');
        return kNext;
      default:
        merge(c);
        return kNext;
    }
  }

  // "SC" with S pending.
  Step after_sc(char c) {
    switch (c) {
      case 'C': return {SC, true};
      case 'E': case 'Y': pend('E'); return kNext;
      case 'G': pend('K'); return kNext;
      case 'H': return kNext;
      case 'O': pend('O'); return kNext;
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      default: merge(c); return kNext;
    }
  }

  // "NG" with N pending.
  Step after_ng(char c) {
    switch (c) {
      case 'G': return {NG, true};
      case 'C': merge('K'); return kNext;
      case 'E': merge('E'); return kNext;
      case 'H': return kNext;
      case 'O': merge('O'); return kNext;
      case 'R': merge('L'); return kNext;
      case 'S': return kAgain;
      case 'Y': pend('E'); return kNext;
      default: merge(c); return kNext;
    }
  }

  // "PH" or "TH" with F pending.
  Step after_ph(char c) {
    switch (c) {
      case 'H': case 'F': return {PH2, true};
      case 'C': case 'G': pend('K'); return kNext;
      case 'E': case 'Y': pend('E'); return kNext;
      case 'O': pend('O'); return kNext;
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      default: pend(c); return kNext;
    }
  }

  Step after_ph2(char c) {
    switch (c) {
      case 'C': case 'G': pend('K'); return kNext;
      case 'E': case 'Y': pend('E'); return kNext;
      case 'H': return kNext;
      case 'O': pend('O'); return kNext;
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      default: merge(c); return kNext;
    }
  }

  // "KS" or "TS" with S pending.
  Step after_ks(char c) {
    switch (c) {
      case 'C': return kAgain;
      case 'E': case 'Y': pend('E'); return kNext;
      case 'G': pend('K'); return kNext;
      case 'H': case 'S': return kNext;
      case 'O': pend('O'); return kNext;
      case 'R': pend('L'); return kNext;
      default: merge(c); return kNext;
    }
  }

  // "KR" with K pending.
  Step after_kr(char c) {
    switch (c) {
      case 'R': return {KR, true};
      case 'C': case 'G': merge('K'); return kNext;
      case 'E': merge('E'); return kNext;
      case 'H': return kNext;
      case 'O': merge('O'); return kNext;
      case 'S': return kAgain;
      case 'Y': pend('E'); return kNext;
      default: merge(c); return kNext;
    }
  }

  // "OE" with O pending.
  Step after_oe(char c) {
    switch (c) {
      case 'E': return {OE, true};
      case 'C': case 'G': pend('K'); return kNext;
      case 'H': case 'O': return kNext;
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      case 'Y': return enter(EY, 'E');
      default: merge(c); return kNext;
    }
  }

  // "EO" with O pending.
  Step after_eo(char c) {
    switch (c) {
      case 'C': case 'G': pend('K'); return kNext;
      case 'E': return {OE, true};
      case 'H': case 'O': return kNext;
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      case 'Y': return enter(EY, 'E');
      default: merge(c); return kNext;
    }
  }

  // "EY" or "OY" with E pending.
  Step after_ey(char c) {
    switch (c) {
      case 'H': case 'Y': return {EY2, true};
      case 'C': case 'G': pend('K'); return kNext;
      case 'E': return kNext;
      case 'O': return enter(EO, 'O');
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      default: pend(c); return kNext;
    }
  }

  Step after_ey2(char c) {
    switch (c) {
      case 'C': case 'G': pend('K'); return kNext;
      case 'E': case 'H': return kNext;
      case 'O': return enter(EO, 'O');
      case 'R': pend('L'); return kNext;
      case 'S': return kAgain;
      case 'Y': return {EY, true};
      default: merge(c); return kNext;
    }
  }
};

// ---------------------------------------------------------------- Soundex

char soundex_class(char c) {
  switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return '0';
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    default: return 0;  // h, w, y
  }
}

std::string soundex(const std::string& letters) {
  if (letters.empty()) return "";
  std::string out(1, letters[0]);
  char previous = soundex_class(letters[0]);
  for (size_t i = 1; i < letters.size() && out.size() < 4; ++i) {
    char cls = soundex_class(letters[i]);
    if (cls == '0') {
      previous = 0;
    } else if (cls != 0 && cls != previous) {
      out += cls;
      previous = cls;
    }
  }
  out.resize(4, '0');
  return out;
}

// ---------------------------------------------------------------- Metaphone

enum MetaFlag { VOWEL = 1, SAME = 2, VARSON = 4, FRONTV = 8, NOGHF = 16 };

const int kMetaFlags[26] = {
    1,  16, 4, 16, 9, 2, 4, 16, 9, 2, 0, 2, 2,  // A..M
    2,  1,  4, 0,  2, 4, 4, 1,  0, 0, 0, 8, 0,  // N..Z
};

bool meta_flag(char c, int flag) {
  return c >= 'A' && c <= 'Z' && (kMetaFlags[c - 'A'] & flag) != 0;
}

class MetaCoder {
public:
  std::string run(const std::string& text) {
    std::string w(text);
    for (char& c : w)
      if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    out.reserve(2 * w.size());
    size_t i = first(w);
    while (i < w.size()) i = step(w, i);
    return out;
  }

private:
  std::string out;
  char last = 0;

  void put(char c) {
    if (c != last) {
      out += c;
      last = c;
    }
  }
  // Writes c and answers `next`, the position after the letters used.
  size_t emit(char c, size_t next) {
    put(c);
    return next;
  }
  static char at(const std::string& w, size_t i) { return i < w.size() ? w[i] : 0; }

  // The first letter's own rules; the letters used (0 when step() takes it).
  size_t first(const std::string& w) {
    char c = at(w, 0), n = at(w, 1);
    switch (c) {
      case 'A':
        if (n == 'E') return emit('E', 2);
        return emit('A', 1);
      case 'G': case 'K': case 'P':
        if (n == 'N') return emit('N', 2);
        return 0;
      case 'W':
        if (n == 'R') return emit('R', 2);
        if (n == 'H') return emit('H', 2);
        return 0;
      case 'X': return emit('S', 1);
      case 'E': case 'I': case 'O': case 'U': return emit(c, 1);
      default: return 0;
    }
  }

  // Codes the letter at i; the position after the letters used.
  size_t step(const std::string& w, size_t i) {
    char c = w[i], n = at(w, i + 1), a = at(w, i + 2);
    switch (c) {
      case 'C':
        if ((n == 'I' && a == 'A') || n == 'H') return emit('X', i + 2);
        if (meta_flag(n, FRONTV)) return emit('S', i + 2);
        if (n == 'K') return emit('C', i + 2);
        return emit('K', i + 1);
      case 'D':
        if (n == 'G' && meta_flag(a, FRONTV)) return emit('J', i + 3);
        return emit('T', i + 1);
      case 'G':
        if (n == 'N') return i + 1;
        if (meta_flag(n, FRONTV)) return emit('J', i + 1);
        if (n == 'H') {
          if (a == 0 || meta_flag(a, VOWEL)) put('K');
          return i + 1;
        }
        if (n == 'G') return emit('K', i + 2);
        return emit('K', i + 1);
      case 'Q': return emit('K', i + 1);
      case 'V': return emit('F', i + 1);
      case 'Z': return emit('S', i + 1);
      case 'M':
        put('M');
        return n == 'B' && a == 0 ? i + 2 : i + 1;
      case 'P':
        if (n == 'H') return emit('F', i + 2);
        return emit('P', i + 1);
      case 'S':
        if (n == 'C' && a == 'H') {
          put('S');
          put('K');
          return i + 3;
        }
        if ((n == 'I' && (a == 'O' || a == 'A')) || n == 'H') return emit('X', i + 2);
        return emit('S', i + 1);
      case 'T':
        if (n == 'C' && a == 'H') return emit('X', i + 3);
        if (n == 'I' && (a == 'O' || a == 'A')) return emit('X', i + 2);
        if (n == 'H') return emit('0', i + 2);
        return emit('T', i + 1);
      case 'W': case 'Y':
        if (meta_flag(n, VOWEL)) return emit(c, i + 2);
        return i + 1;
      case 'X':
        put('K');
        put('S');
        return i + 1;
      default:
        break;
    }
    if (meta_flag(c, VOWEL)) {
      // A vowel before H and a consonant keeps the code before it.
      if (n == 'H' && a != 0 && !meta_flag(a, VOWEL)) return i + 2;
      last = 0;
      return i + 1;
    }
    if ((unsigned char)c > 127) return i + 1;
    put(c);
    return i + 1;
  }
};

// ---------------------------------------------------------------- shape

std::string shape(const TeraMap* map, const char* word, bool utf) {
  std::string ascii;
  const char* text = word;
  if (utf) {
    for (const char* p = word; *p; ++p)
      if ((unsigned char)*p < 128) ascii += *p;
    text = ascii.c_str();
  }
  ZodAttach tmp;
  return std::string(reinterpret_cast<const char*>(map->convert(text, true, &tmp)));
}

// ---------------------------------------------------------------- Cologne

const char* const kGermanDigits[] = {"NULL", "EINS", "ZWEI",   "DREI", "VIER",
                                     "FUNF", "SECHS", "SIEBEN", "ACHT", "NEUN"};

bool one_of(char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }

// The code of the letter at i ("" for none).
const char* cologne_letter(const std::string& s, size_t i, const char* previous_code) {
  char c = s[i];
  char prev = i > 0 ? s[i - 1] : 0;
  char next = i + 1 < s.size() ? s[i + 1] : 0;
  switch (c) {
    case 'A': case 'E': case 'I': case 'J': case 'O': case 'U': case 'Y': return "0";
    case 'B': return "1";
    case 'P': return next == 'H' ? "3" : "1";
    case 'D': case 'T': return one_of(next, "CSZ") ? "8" : "2";
    case 'F': case 'V': case 'W': return "3";
    case 'G': case 'K': case 'Q': return "4";
    case 'L': return "5";
    case 'M': case 'N': return "6";
    case 'R': return "7";
    case 'S': case 'Z': return "8";
    case 'X': return strcmp(previous_code, "4") == 0 ? "8" : "48";
    case 'C':
      if (i == 0) return one_of(next, "AHKLOQRUX") ? "4" : "8";
      return one_of(next, "AHKOQUX") && !one_of(prev, "SZ") ? "4" : "8";
    default: return "";  // H
  }
}

std::string cologne(const std::string& tokens) {
  std::string s;
  for (char c : tokens) {
    if (is_digit(c))
      s += kGermanDigits[c - '0'];
    else
      s += c;
  }
  std::string out;
  char last = 0;  // the previous code digit, 0 before the first
  const char* letter_code = "";
  for (size_t i = 0; i < s.size(); ++i) {
    letter_code = cologne_letter(s, i, letter_code);
    for (const char* d = letter_code; *d; ++d) {
      if (*d == last) continue;
      last = *d;
      if (*d == '0' && !out.empty()) continue;
      out += *d;
    }
  }
  return out;
}

// ---------------------------------------------------------------- glob removal

// Bytes of the character at p: whole UTF-8 characters (never past the
// terminator) or single bytes.
size_t char_len(const char* p, bool utf) {
  if (!utf) return 1;
  size_t n = (size_t)TeraUtf::char_size(*p);
  size_t len = 1;
  while (len < n && p[len] != 0) ++len;
  return len;
}

}  // namespace

// ---------------------------------------------------------------- PhoneTransform

PhoneTransform::PhoneTransform(int code_type)
    : codeType(valid_type(code_type) ? code_type : ISO_VELPHONE) {}

const char* PhoneTransform::keyword(int code_type) {
  return valid_type(code_type) ? kKeywords[code_type >> 1] : nullptr;
}

const TeraMap* PhoneTransform::prepared_map(int code_type) {
  if (!valid_type(code_type)) return nullptr;
  PreparedMap& slot = prepared[code_type];
  // Acquire pairs with the release below: a reader that sees the pointer
  // sees the finished map.
  TeraMap* map = slot.map.load(std::memory_order_acquire);
  if (map != nullptr) return map;
  std::lock_guard<std::mutex> guard(slot.lock);
  map = slot.map.load(std::memory_order_relaxed);
  if (map == nullptr) {
    map = build_map(code_type);
    slot.map.store(map, std::memory_order_release);
  }
  return map;
}

std::string PhoneTransform::remove_globs(const char* text, bool utf) {
  std::string out;
  const char* p = text;
  while (*p) {
    char c = *p;
    if (c == '*' || c == ']') {
      ++p;
      continue;
    }
    if (c != '[') {
      size_t len = char_len(p, utf);
      out.append(p, len);
      p += len;
      continue;
    }
    // A set keeps its first member only.
    while (*p == '[') ++p;
    if (*p == 0) break;
    char member = *p;
    size_t len = char_len(p, utf);
    if (member == ']') {
      ++p;
      continue;
    }
    if (member != '*') out.append(p, len);
    p += len;
    const char* close = strchr(p, ']');
    p = close ? close + 1 : p + strlen(p);
  }
  return out;
}

std::string PhoneTransform::encode_word(int code_type, const char* word) {
  if (!valid_type(code_type) || word == nullptr) return "";
  const TeraMap* map = prepared_map(code_type);
  switch (code_type >> 1) {
    case VELPHONE: return OwnCoder().run(scan_letters(map, word));
    case SOUNDEX: return soundex(scan_letters(map, word));
    case METAPHONE: {
      ZodAttach tmp;
      return MetaCoder().run(map->normalize(word, true, &tmp));
    }
    case SHAPE: return shape(map, word, (code_type & 1) != 0);
    case COLOGNE: return cologne(scan_letters(map, word));
    default: return "";
  }
}

char* PhoneTransform::code(const char* query, ZodAttach* at) {
  if (query == nullptr) return nullptr;
  bool utf = (codeType & 1) != 0;
  std::string text = strpbrk(query, "*[]") ? remove_globs(query, utf) : std::string(query);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t blank = text.find(' ', start);
    std::string word = text.substr(start, blank == std::string::npos ? std::string::npos
                                                                      : blank - start);
    out += encode_word(codeType, word.c_str());
    if (blank == std::string::npos) break;
    out += ' ';
    start = blank + 1;
  }
  return at->attach(out.data(), (long)out.size());
}

int PhoneTransform::read(ZodFile* file) {
  int value = file->get_int();
  if (file->has_failed() || !valid_type(value)) return -1;
  codeType = value;
  return 0;
}

int PhoneTransform::save(ZodFile* file) const {
  file->put_int(codeType);
  return 0;
}

int PhoneTransform::magic() const {
  static const int code = magic_number("FONEX");
  return code;
}

TeraTransform* PhoneTransform::make(const char* description, const char* encoding) const {
  if (description == nullptr) return new PhoneTransform(ISO_VELPHONE);
  int utf = encoding != nullptr && strcmp(encoding, "utf-8") != 0 ? 0 : 1;
  for (int family = 0; family < NUM_CODE_TYPES / 2; ++family)
    if (strcmp(description, kKeywords[family]) == 0)
      return new PhoneTransform(2 * family + utf);
  return nullptr;
}

TeraTransform* PhoneTransform::copy() const { return new PhoneTransform(codeType); }

// ---------------------------------------------------------------- PhoneReader

PhoneReader::PhoneReader(ZodReader* reader, TeraTransform* coding)
    : zodReader(reader), pCode(coding), pendingLine(nullptr), pendingInfo(0), readLines(0) {}

PhoneReader::~PhoneReader() = default;

int PhoneReader::get_line(const char** string, Large* info, VInt* line_num) {
  if (pendingLine == nullptr) {
    if (zodReader == nullptr) return 0;
    const char* line = nullptr;
    VInt number = 0;
    if (zodReader->read_line(&line, &number) < 0) return 0;
    memAt.release();
    pendingInfo = (Large)number;
    char* coded = pCode != nullptr ? pCode->code(line, &memAt) : nullptr;
    if (coded == nullptr) return -1;
    pendingLine = coded;
  }
  char* text = pendingLine;
  char* bar = strchr(text, '|');
  if (bar != nullptr) {
    *bar = 0;
    pendingLine = bar + 1;
  } else {
    pendingLine = nullptr;
  }
  *string = text;
  *info = (Large)(pendingInfo & 0xFFFFFFFF);
  *line_num = readLines++;
  return 1;
}

// ---------------------------------------------------------------- registration

int init_phone() { return 1; }

namespace {

// The prototype is constructed before its record, which points at it.
PhoneTransform phone_prototype;
TeraTransform::Factory phone_record(&phone_prototype, TeraTransform::BUILTIN_PRIORITY,
                                   TeraTransform::RANK_PHONE);

}  // namespace
