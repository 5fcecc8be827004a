// TeraMulti: splitting records and queries into words, added separators and
// the variant of a repeated word.
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/zod/zod_except.h"

void TeraMulti::compile_add_sep(const char* add_sep, int min_add_len) {
  if (!add_sep) return;
  if (mapConfig && mapConfig->is_unicode()) {
    for (const char* p = add_sep; *p; p++) {
      unsigned char b = (unsigned char)*p;
      if (b >= 128)
        throw ZodException("Can only use 7-bit ascii as additional separators in utf-8 projects\n",
                           "code %d is not allowed: '%s%s'\n", (int)b, p == add_sep ? "" : "...", p);
    }
  }
  addSeps = memAt.attach(add_sep);
  addLen = min_add_len;
  memset(addMap, 0, sizeof(addMap));
  for (const char* p = add_sep; *p; p++) addMap[(unsigned char)*p] = 1;
}

// The bytes of the character at `p` and whether the map gives it a token. A
// malformed UTF-8 sequence is one byte without token.
static int mapped_char(const TeraMap* map, const char* p, bool* mapped) {
  unsigned char b = (unsigned char)*p;
  TeraMap::Sequence e = map ? map->tokenMap[b] : (TeraMap::Sequence)b;
  if (!map || e != TeraMap::LEAD_BYTE_MARK || b < 0xC0) {
    *mapped = e != 0 && e != TeraMap::LEAD_BYTE_MARK;
    return 1;
  }
  int size = TeraUtf::char_size((char)b);
  for (int i = 1; i < size; i++)
    if (!TeraUtf::is_continue(p[i])) {
      *mapped = false;
      return 1;
    }
  int uni = 0;
  TeraUtf::to_uni(&uni, p);
  *mapped = map->map_unicode(uni) != 0;
  return size;
}

int TeraMulti::string_split(char* entry, char** word, int max, int* bounds, int* num_bounds,
                            int* split_pos) const {
  int count = 0;
  int nb = 0;
  char* p = entry;
  auto is_break = [this](unsigned char c) { return c == (unsigned char)sepChar || addMap[c]; };
  while (*p && count < max && nb < max) {
    // Between words: separators, added separators and unmapped bytes.
    bool mapped = false;
    int step = 0;
    while (*p) {
      if (is_break((unsigned char)*p)) {
        if (*p == sepChar && bounds && nb < max) bounds[nb++] = count;
        *p++ = 0;
        continue;
      }
      step = mapped_char(mapConfig, p, &mapped);
      if (mapped) break;
      memset(p, 0, (size_t)step);
      p += step;
    }
    if (!*p || nb >= max) break;
    word[count] = p;
    if (split_pos) split_pos[count] = (int)(p - entry);
    while (*p && !is_break((unsigned char)*p)) {
      step = mapped_char(mapConfig, p, &mapped);
      for (int i = 0; i < step && *p; i++) p++;
    }
    count++;
    if (*p) {
      bool at_sep = *p == sepChar;
      *p++ = 0;
      if (at_sep && bounds && nb < max) bounds[nb++] = count;
    } else if (bounds && nb < max) {
      bounds[nb++] = count;
    }
  }
  if (num_bounds) *num_bounds = nb;
  return count;
}

char* TeraMulti::string_trim(char* str, int sep_char, const Token* add_sep, int len) {
  if (!str) return nullptr;
  if (len < 0) len = (int)strlen(str);
  auto trimmed = [sep_char, add_sep](unsigned char c) { return c == (unsigned char)sep_char || (add_sep && add_sep[c]); };
  char* end = str + len;
  while (str < end && trimmed((unsigned char)*str)) str++;
  while (end > str && trimmed((unsigned char)end[-1])) *--end = 0;
  return str;
}

char** TeraMulti::append_add_sep_words(int num_words, char** word, int* new_num_words, ZodAttach* at) const {
  *new_num_words = num_words;
  if (addLen == 0 || num_words <= 0) return word;
  int is_utf = mapConfig && mapConfig->is_unicode() ? 1 : 0;
  char*** parts = static_cast<char***>(at->alloc(sizeof(char**) * (size_t)num_words));
  int* counts = static_cast<int*>(at->alloc(sizeof(int) * (size_t)num_words));
  int total = num_words;
  for (int i = 0; i < num_words; i++) {
    counts[i] = 0;
    parts[i] = tera_partition(word[i], &counts[i], const_cast<Token*>(addMap), addLen, is_utf, at);
    if (!parts[i]) counts[i] = 0;
    total += counts[i];
  }
  char** all = static_cast<char**>(at->alloc(sizeof(char*) * (size_t)(total + 1)));
  int n = 0;
  for (int i = 0; i < num_words; i++) all[n++] = word[i];
  for (int i = 0; i < num_words; i++)
    for (int k = 0; k < counts[i]; k++) all[n++] = parts[i][k];
  all[n] = nullptr;
  *new_num_words = n;
  return all;
}

char* TeraMulti::alt_word(const char* word, ZodAttach* at) const {
  char c = unmappedChar.load(std::memory_order_relaxed);
  if (c == 0) {
    int u = mapConfig ? mapConfig->get_unmapped() : -1;
    c = u < 0 || u == 255 ? '|' : (char)u;
    // Every thread computes the same value: a relaxed store suffices.
    unmappedChar.store(c, std::memory_order_relaxed);
  }
  size_t n = word ? strlen(word) : 0;
  char* alt = static_cast<char*>(at->alloc(n + 2));
  if (n) memcpy(alt, word, n);
  alt[n] = c;
  alt[n + 1] = 0;
  return alt;
}
