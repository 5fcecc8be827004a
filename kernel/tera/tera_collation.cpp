// The collation kinds, their registry and the weight-file reader.
#include "kernel/tera/tera_collation.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"

namespace {

const char* or_empty(const char* s) { return s ? s : ""; }

int sign(long long d) { return (d > 0) - (d < 0); }

// Byte order for prefix searches: a string that ends without a difference
// gives 1, whichever of the two it is.
int ascii_prefix(const char* s1, const char* s2) {
  const unsigned char* a = (const unsigned char*)s1;
  const unsigned char* b = (const unsigned char*)s2;
  for (;; ++a, ++b) {
    if (*a == 0 || *b == 0) return 1;
    if (*a != *b) return *a - *b;
  }
}

StrAvlTree<TeraCollation*>& registry() {
  static StrAvlTree<TeraCollation*> tree(nullptr);
  return tree;
}

// Guards the registry and the reference counts: the fields of a base build
// make and drop their collations on worker threads at once.
std::mutex registry_lock;

bool starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

constexpr int kMaxFilePart = 90;  // the name up to and including its last '.'
constexpr int kLineBuffer = 100000;

TeraCollation* make_unicode(const char* name, const char* dot, const char* resource_dir) {
  if (dot - name + 1 > kMaxFilePart) return nullptr;
  ZodAttach temp;
  std::string file(name, dot + 1 - name);
  file += "txt";
  const char* path = resource_dir && *resource_dir
                         ? ZodFile::join_path(resource_dir, file.c_str(), &temp)
                         : file.c_str();
  auto uni_coll = std::make_unique<TeraUnicode>();
  int rc = uni_coll->load(path, dot + 1);
  if (rc < 0) {
    zod_error_msg("tera_collation", 66, "uni_coll->load(filename,encoding)", rc);
    return nullptr;
  }
  return uni_coll.release();
}

// A new collation of the name's kind; null when the name makes none.
TeraCollation* make_collation(const char* name, const char* resource_dir) {
  if (strcmp(name, "ascii") == 0) return new TeraAscii();
  if (starts_with(name, "date: ")) return new TeraDate(TeraDate::format_of(name + 6));
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  // Names come from saved indexes and field settings: none may lead a weight
  // file out of the resource directory.
  if (strpbrk(name, "/\\") != nullptr || strstr(name, "..") != nullptr) return nullptr;
  if (starts_with(name, "numeric_en")) return new TeraNumeric('.', ',');
  if (starts_with(name, "numeric_ch")) return new TeraNumeric('.', '\'');
  if (starts_with(name, "numeric_de")) return new TeraNumeric(',', '.');
  if (starts_with(name, "multi_price_en")) return new TeraMultiPrice('.', ',');
  if (starts_with(name, "multi_price_de")) return new TeraMultiPrice(',', '.');
  return make_unicode(name, dot, resource_dir);
}

}  // namespace

// ---- base and registry ----

TeraCollation::TeraCollation() : collationName(nullptr), refCount(0) {}

TeraCollation::~TeraCollation() = default;

TeraCollation* TeraCollation::factory(const char* name, const char* resource_dir) {
  if (name == nullptr || *name == 0) name = "ascii";
  std::lock_guard<std::mutex> guard(registry_lock);
  StrAvlTree<TeraCollation*>& reg = registry();
  if (TeraCollation* found = reg.search(name)) {
    ++found->refCount;
    return found;
  }
  std::unique_ptr<TeraCollation> made(make_collation(name, resource_dir));
  if (!made) return nullptr;
  const char* stored = nullptr;
  reg.insert(name, &stored) = made.get();
  made->collationName = stored;
  made->refCount = 1;
  return made.release();
}

void TeraCollation::destroy() {
  std::lock_guard<std::mutex> guard(registry_lock);
  if (--refCount > 0) return;
  StrAvlTree<TeraCollation*>& reg = registry();
  if (collationName && reg.search(collationName) == this) {
    reg.erase(collationName);
    // Erased names keep their bytes in the tree's blocks: free them once no
    // collation is left, so that making and dropping collations does not grow.
    if (reg.empty()) reg.remove();
  }
  delete this;
}

// ---- TeraAscii ----

int TeraAscii::compare_sort(const char* s1, const char* s2, int prefix) const {
  return compare_limit(s1, s2, prefix);
}

int TeraAscii::compare_limit(const char* s1, const char* s2, int prefix) const {
  s1 = or_empty(s1);
  s2 = or_empty(s2);
  return prefix ? ascii_prefix(s1, s2) : strcmp(s1, s2);
}

// ---- TeraNumeric ----

TeraNumeric::TeraNumeric(int floating, int thousand)
    : itsFloating(floating), itsThousand(thousand) {}

int TeraNumeric::compare_limit(const char* s1, const char* s2, int) const {
  const unsigned char* a = (const unsigned char*)or_empty(s1);
  const unsigned char* b = (const unsigned char*)or_empty(s2);
  if (*a && !*b) return 1;
  if (!*a && *b) return -1;
  const int floating = itsFloating, thousand = itsThousand;
  auto skip_lead = [&](const unsigned char* p) {
    while (*p == ' ' || *p == '\t' || *p == '0' || *p == thousand) ++p;
    return p;
  };
  auto int_digits = [&](const unsigned char* p) {
    long long n = 0;
    for (; *p && *p != floating; ++p)
      if (*p != thousand) ++n;
    return n;
  };
  a = skip_lead(a);
  b = skip_lead(b);
  long long na = int_digits(a), nb = int_digits(b);
  if (na != nb) return sign(na - nb);
  for (;;) {
    while (*a == thousand) ++a;
    while (*b == thousand) ++b;
    bool end_a = *a == 0 || *a == floating;
    bool end_b = *b == 0 || *b == floating;
    if (end_a || end_b) break;
    if (*a != *b) return *a - *b;
    ++a;
    ++b;
  }
  // Fractions: trailing zeros do not count, so "1.50" equals "1.5" as "1.0"
  // equals "1", and equal values stay one class for compare_sort.
  const unsigned char* fa = *a == floating ? a + 1 : a + strlen((const char*)a);
  const unsigned char* fb = *b == floating ? b + 1 : b + strlen((const char*)b);
  size_t la = strlen((const char*)fa), lb = strlen((const char*)fb);
  while (la > 0 && fa[la - 1] == '0') --la;
  while (lb > 0 && fb[lb - 1] == '0') --lb;
  for (size_t i = 0; i < la && i < lb; ++i)
    if (fa[i] != fb[i]) return fa[i] - fb[i];
  return la == lb ? 0 : (la > lb ? 1 : -1);
}

int TeraNumeric::compare_sort(const char* s1, const char* s2, int prefix) const {
  int rc = compare_limit(s1, s2, prefix);
  return rc != 0 ? rc : strcmp(or_empty(s1), or_empty(s2));
}

// ---- TeraMultiPrice ----

TeraMultiPrice::TeraMultiPrice(int floating, int thousand)
    : sepChar('='), numericFacet(floating, thousand) {}

int TeraMultiPrice::compare(const char* s1, const char* s2, int prefix, bool sort) const {
  s1 = or_empty(s1);
  s2 = or_empty(s2);
  if (*s1 == 0) return *s2 ? -1 : 0;
  if (*s2 == 0) return 1;
  for (size_t i = 0;; ++i) {
    if (s1[i] != s2[i]) return (signed char)s1[i] - (signed char)s2[i];
    char p = s1[i + 1], q = s2[i + 1];
    if (p == sepChar) {
      if (q != sepChar) return -1;
      const char* price1 = s1 + i + 2;
      const char* price2 = s2 + i + 2;
      if (prefix && *price1 == 0) return 1;
      return sort ? numericFacet.compare_sort(price1, price2, prefix)
                  : numericFacet.compare_limit(price1, price2, prefix);
    }
    if (p == 0 || q == 0) {
      if (q == sepChar) return 1;
      return sort ? strcmp(s1 + i + 1, s2 + i + 1) : 0;
    }
    if (q == sepChar) return 1;
  }
}

int TeraMultiPrice::compare_sort(const char* s1, const char* s2, int prefix) const {
  return compare(s1, s2, prefix, true);
}

int TeraMultiPrice::compare_limit(const char* s1, const char* s2, int prefix) const {
  return compare(s1, s2, prefix, false);
}

// ---- TeraDate ----

namespace {

struct DateLayout {
  const char* text;
  int format;
};

const DateLayout kLayouts[] = {
    {"yyyy-mm-dd", TeraDate::YMD},           {"yyyy-m-d", TeraDate::YMD},
    {"dd.mm.yyyy", TeraDate::DMYd},          {"d.m.yyyy", TeraDate::DMYd},
    {"dd/mm/yyyy", TeraDate::DMYs},          {"d/m/yyyy", TeraDate::DMYs},
    {"dd month yyyy", TeraDate::DMonthY},    {"d month yyyy", TeraDate::DMonthY},
    {"month dd yyyy", TeraDate::MonthDY},    {"month d yyyy", TeraDate::MonthDY},
    {"dd. month yyyy", TeraDate::DdMonthY},  {"d. month yyyy", TeraDate::DdMonthY},
    {"month ddst yyyy", TeraDate::MonthDdY}, {"month dst yyyy", TeraDate::MonthDdY},
};

constexpr int kMonthBuf = 40;   // terminator included
constexpr int kSuffixBuf = 8;

struct Date {
  int year = 0, month = 0, day = 0;
};

// True when the word that sscanf just stored (ending at offset `end` of `s`)
// filled its buffer and the text goes on: the field was cut and is not read.
bool cut_off(const char* word, int cap, const char* s, int end) {
  return (int)strlen(word) == cap - 1 && s[end] != 0 && !isspace((unsigned char)s[end]);
}

// A month word at `s`; its month into *month and the offset behind it into
// *end. False when no word is there or it is too long to be a month.
bool read_month(const char* s, int* month, int* end) {
  char word[kMonthBuf] = "";
  *end = -1;
  if (sscanf(s, "%39s%n", word, end) != 1 || *end < 0 || cut_off(word, kMonthBuf, s, *end))
    return false;
  *month = TeraDate::get_month(word);
  return true;
}

Date read_date(const char* s, int format) {
  Date d;
  int n = -1;
  switch (format) {
    case TeraDate::DMYd:
      sscanf(s, "%d.%d.%d", &d.day, &d.month, &d.year);
      break;
    case TeraDate::DMYs:
      sscanf(s, "%d/%d/%d", &d.day, &d.month, &d.year);
      break;
    case TeraDate::DMonthY:
    case TeraDate::DdMonthY: {
      const char* lead = format == TeraDate::DMonthY ? "%d %n" : "%d. %n";
      if (sscanf(s, lead, &d.day, &n) != 1 || n < 0) break;
      s += n;
      if (!read_month(s, &d.month, &n)) break;
      sscanf(s + n, "%d", &d.year);
      break;
    }
    case TeraDate::MonthDY:
      if (!read_month(s, &d.month, &n)) break;
      sscanf(s + n, "%d %d", &d.day, &d.year);
      break;
    case TeraDate::MonthDdY: {
      if (!read_month(s, &d.month, &n)) break;
      s += n;
      char suffix[kSuffixBuf] = "";
      n = -1;
      if (sscanf(s, "%d%7s%n", &d.day, suffix, &n) != 2 || n < 0 ||
          cut_off(suffix, kSuffixBuf, s, n))
        break;
      sscanf(s + n, "%d", &d.year);
      break;
    }
    default:
      sscanf(s, "%d-%d-%d", &d.year, &d.month, &d.day);
      break;
  }
  return d;
}

}  // namespace

TeraDate::TeraDate(int format) : dateFormat(format) {}

int TeraDate::format_of(const char* layout) {
  for (const DateLayout& l : kLayouts)
    if (layout && strcmp(layout, l.text) == 0) return l.format;
  return YMD;
}

int TeraDate::get_month(const char* word) {
  if (word == nullptr || word[0] == 0) return 0;
  int second = toupper((unsigned char)word[1]);
  int third = second ? toupper((unsigned char)word[2]) : 0;
  switch (word[0]) {
    case 'A':
      return second == 'U' ? 8 : 4;
    case 'D':
      return 12;
    case 'F':
      return 2;
    case 'J':
      if (third == 'L') return 7;
      return second == 'U' ? 6 : 1;
    case 'M':
      return third == 'I' || third == 'Y' ? 5 : 3;
    case 'N':
      return 11;
    case 'O':
      return 10;
    case 'S':
      return 9;
    default:
      return 0;
  }
}

int TeraDate::compare_limit(const char* s1, const char* s2, int) const {
  s1 = or_empty(s1);
  s2 = or_empty(s2);
  if (*s1 && !*s2) return 1;
  if (!*s1 && *s2) return -1;
  Date a = read_date(s1, dateFormat), b = read_date(s2, dateFormat);
  // Read fields may be any int: compare without overflow.
  if (a.year != b.year) return sign((long long)a.year - b.year);
  if (a.month != b.month) return sign((long long)a.month - b.month);
  return sign((long long)a.day - b.day);
}

int TeraDate::compare_sort(const char* s1, const char* s2, int prefix) const {
  int rc = compare_limit(s1, s2, prefix);
  return rc != 0 ? rc : strcmp(or_empty(s1), or_empty(s2));
}

// ---- TeraUnicode ----

namespace {

// Characters without weights, above U+FFFF or malformed: ignorable at every level.
const TeraUnicode::CollElem kIgnorable = {nullptr, nullptr, 0, nullptr, {0, 0, 0}, -1};

// A hexadecimal number of at least one digit, at most `max`; false otherwise.
bool parse_hex(const char** p, int* out, int max) {
  long long value = 0;
  const char* s = *p;
  int digits = 0;
  for (int d; (d = num_from_hex((unsigned char)*s)) >= 0; ++s, ++digits) {
    value = value * 16 + d;
    if (value > max) return false;
  }
  if (digits == 0) return false;
  *out = (int)value;
  *p = s;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

struct TeraUnicode::Cursor {
  const char* pos;          // next character
  const CollElem* pending;  // rest of the element chain being walked
};

TeraUnicode::TeraUnicode() : codePage(nullptr) { clear(); }

void TeraUnicode::clear() {
  memAt.release();
  memset(singleByteEntries, 0, sizeof(singleByteEntries));
  memset(unicodeElements, 0, sizeof(unicodeElements));
}

const TeraUnicode::CollElem* TeraUnicode::element_at(const char* s, int* len) const {
  const unsigned char lead = (unsigned char)*s;
  *len = 1;
  if (codePage) return singleByteEntries[lead] ? singleByteEntries[lead] : &kIgnorable;
  int uc = lead;
  if (lead >= 0x80) {
    int size = TeraUtf::char_size(*s);
    if (size == 1) return &kIgnorable;  // a stray continuation byte or 0xF8..0xFF
    uc = lead & (0x7F >> size);
    for (int k = 1; k < size; ++k) {
      if (!TeraUtf::is_continue(s[k])) return &kIgnorable;
      uc = (uc << 6) | ((unsigned char)s[k] & 0x3F);
    }
    *len = size;
    if (uc >= UNICODEPOINTS) return &kIgnorable;
  }
  CollElem** block = unicodeElements[uc >> 8];
  const CollElem* e = block ? block[uc & 0xFF] : nullptr;
  return e ? e : &kIgnorable;
}

// The next non-zero weight at `level`, 0 at the end of the text.
int TeraUnicode::next_weight(Cursor* c, int level) const {
  for (;;) {
    while (c->pending) {
      const CollElem* e = c->pending;
      c->pending = e->next;
      if (e->weight[level] != 0) return e->weight[level];
    }
    if (*c->pos == 0) return 0;
    int len;
    const CollElem* e = element_at(c->pos, &len);
    const CollElem* use = e;
    // A contraction holds no NUL, so strncmp stops at the end of the text.
    for (const CollElem* k = e->contraction; k; k = k->contraction) {
      if (strncmp(c->pos, k->str, (size_t)k->length) == 0) {
        use = k;
        len = k->length;
        break;
      }
    }
    c->pos += len;
    c->pending = use;
  }
}

int TeraUnicode::compare_limit(const char* s1, const char* s2, int prefix) const {
  s1 = or_empty(s1);
  s2 = or_empty(s2);
  if (*s1 && !*s2) return 1;
  if (!*s1 && *s2) return -1;
  for (int level = 0; level < LEVEL; ++level) {
    Cursor a = {s1, nullptr}, b = {s2, nullptr};
    for (;;) {
      int w1 = next_weight(&a, level);
      int w2 = next_weight(&b, level);
      if (w1 == 0 && w2 == 0) {
        if (prefix) return 1;
        break;
      }
      if (w2 == 0) return 1;
      if (w1 == 0) return prefix ? 1 : -1;
      // Weights lie in 1..INT_MAX: the difference cannot overflow.
      if (w1 != w2) return w1 - w2;
    }
  }
  return 0;
}

int TeraUnicode::compare_sort(const char* s1, const char* s2, int prefix) const {
  int rc = compare_limit(s1, s2, prefix);
  if (rc != 0) return rc;
  s1 = or_empty(s1);
  s2 = or_empty(s2);
  return prefix ? ascii_prefix(s1, s2) : strcmp(s1, s2);
}

TeraUnicode::CollElem* TeraUnicode::new_elem(int uc) {
  CollElem* e = static_cast<CollElem*>(memAt.calloc(sizeof(CollElem)));
  e->uc = uc;
  return e;
}

// The element of a byte (single-byte charset) or a code point (UTF-8),
// made with weights 0 when new.
TeraUnicode::CollElem* TeraUnicode::element_of(int key) {
  CollElem** slot;
  if (codePage) {
    slot = &singleByteEntries[key];
  } else {
    CollElem**& block = unicodeElements[key >> 8];
    if (block == nullptr) block = static_cast<CollElem**>(memAt.calloc(256 * sizeof(CollElem*)));
    slot = &block[key & 0xFF];
  }
  if (*slot == nullptr) *slot = new_elem(codePage ? codePage[key] : key);
  return *slot;
}

// Sets an element's weights from `num_weights` triples; further triples
// become its chain, reusing the chain a repeated line left.
void TeraUnicode::set_weights(CollElem* e, const int* weights, int num_weights) {
  CollElem* last = nullptr;
  for (int i = 0; i < num_weights; ++i) {
    if (last) {
      if (last->next == nullptr) last->next = new_elem(-1);
      e = last->next;
    }
    memcpy(e->weight, weights + i * LEVEL, sizeof(e->weight));
    last = e;
  }
  last->next = nullptr;
}

void TeraUnicode::store(const int* keys, int num_keys, const int* weights, int num_weights) {
  CollElem* first = element_of(keys[0]);
  if (num_keys == 1) {
    set_weights(first, weights, num_weights);
    return;
  }
  std::string text;
  for (int i = 0; i < num_keys; ++i) {
    if (codePage) {
      text += (char)keys[i];
    } else {
      char buf[4];
      text.append(buf, TeraUtf::from_uni(keys[i], buf));
    }
  }
  // Longer contractions are tried first: bytes in a charset, characters in UTF-8.
  auto size_of = [&](const CollElem* k) { return codePage ? k->length : TeraUtf::length(k->str); };
  const int size = codePage ? (int)text.size() : num_keys;
  CollElem** at = &first->contraction;
  for (CollElem* k = first->contraction; k; k = k->contraction) {
    if ((size_t)k->length == text.size() && memcmp(k->str, text.data(), text.size()) == 0) {
      set_weights(k, weights, num_weights);
      return;
    }
  }
  while (*at && size_of(*at) >= size) at = &(*at)->contraction;
  CollElem* k = new_elem(-1);
  k->str = memAt.attach(text.data(), (long)text.size());
  k->length = (int)text.size();
  set_weights(k, weights, num_weights);
  k->contraction = *at;
  *at = k;
}

// One line of a weight file: 1 when stored, 0 for a comment or a line the
// encoding cannot hold, -1 for a malformed line.
int TeraUnicode::read_line(const char* p) {
  while (is_blank(*p)) ++p;
  if (*p == 0 || *p == '#' || *p == '@') return 0;
  std::vector<int> keys;
  for (;;) {
    int cp;
    if (!parse_hex(&p, &cp, TeraUtf::MAX_CODE_POINT) || cp == 0) return -1;
    keys.push_back(cp);
    if (*p != '.') break;
    ++p;
  }
  while (is_blank(*p)) ++p;
  if (*p != ';') return -1;
  ++p;
  std::vector<int> weights;  // LEVEL values per element
  for (;;) {
    while (*p && *p != '[' && *p != '#') ++p;
    if (*p != '[') break;
    ++p;
    if (*p == 0) return -1;
    ++p;  // the variable flag, '.' or '*'
    for (int level = 0; level < LEVEL; ++level) {
      if (level > 0) {
        if (*p == 0) return -1;
        ++p;
      }
      int w;
      if (!parse_hex(&p, &w, INT_MAX)) return -1;
      weights.push_back(w);
    }
    // Older tables carry a fourth weight: ignored up to the ']'.
    while (*p && *p != ']' && *p != '#') ++p;
    if (*p != ']') return -1;
    ++p;
  }
  if (weights.empty()) return -1;
  for (int& k : keys) {
    if (codePage) {
      int byte = 1;
      while (byte < 256 && codePage[byte] != k) ++byte;
      if (byte == 256) return 0;
      k = byte;
    } else if (k >= UNICODEPOINTS) {
      return 0;
    }
  }
  store(keys.data(), (int)keys.size(), weights.data(), (int)weights.size() / LEVEL);
  return 1;
}

int TeraUnicode::load(const char* filename, const char* encoding) {
  ZodFileInput input;
  try {
    input.init(filename, kLineBuffer, true, nullptr);
  } catch (const ZodException&) {
    return zod_error("tera_collation", 630, "input.init(filename,100000, true)", -1, 0, -1);
  }
  const int* page = nullptr;
  if (encoding == nullptr || strcmp(encoding, "utf-8") != 0) {
    page = tera_get_charset_map(encoding);
    if (page == nullptr)
      return zod_error("tera_collation", 635, "codepage = tera_get_charset_map(page)", -1, 0, -1);
  }
  clear();
  codePage = page;
  char* line;
  while (input.read_line(&line, nullptr) >= 0) read_line(line);
  return 0;
}
