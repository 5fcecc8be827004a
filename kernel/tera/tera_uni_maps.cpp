// Lookups over the built-in Unicode tables and charsets, and the small
// tables that are fixed by the library rather than by Unicode.
#include "kernel/tera/tera_uni_maps.h"

#include <cstring>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_alloc.h"

const int tera_spaces_map[][2] = {{'-', ' '}, {'/', ' '}, {'\\', ' '}, {'_', ' '}, {0, 0}};
const int tera_spaces_map_num = 4;

// Sorted and unique, so that the binary search finds every entry.
const int tera_whitespace_map[][2] = {
    {1, ' '},       {2, ' '},       {3, ' '},       {4, ' '},       {5, ' '},
    {6, ' '},       {7, ' '},       {8, ' '},       {9, ' '},       {10, ' '},
    {11, ' '},      {12, ' '},      {13, ' '},      {14, ' '},      {15, ' '},
    {16, ' '},      {17, ' '},      {18, ' '},      {19, ' '},      {20, ' '},
    {21, ' '},      {22, ' '},      {23, ' '},      {24, ' '},      {25, ' '},
    {26, ' '},      {27, ' '},      {28, ' '},      {29, ' '},      {30, ' '},
    {31, ' '},      {0x00A0, ' '},  {0x180E, ' '},  {0x2000, ' '},  {0x2001, ' '},
    {0x2002, ' '},  {0x2003, ' '},  {0x2004, ' '},  {0x2005, ' '},  {0x2006, ' '},
    {0x2007, ' '},  {0x2008, ' '},  {0x2009, ' '},  {0x200A, ' '},  {0x200B, ' '},
    {0x2028, ' '},  {0x2029, ' '},  {0x202F, ' '},  {0x205F, ' '},  {0x2060, ' '},
    {0x3000, ' '},  {0xFEFF, ' '},  {0, 0}};
const int tera_whitespace_map_num = 52;

const int tera_combined_to_spaced_map[][2] = {
    {'~', 0x02DC},    {0x02C6, '^'},    {0x02C9, 0x00AF}, {0x02CA, 0x00B4}, {0x02CB, 0x0060},
    {0x0300, 0x0060}, {0x0301, 0x00B4}, {0x0302, '^'},    {0x0304, 0x00AF}, {0x0305, 0x203E},
    {0x0306, 0x02D8}, {0x0307, 0x02D9}, {0x0308, 0x00A8}, {0x030A, 0x02DA}, {0x030B, 0x02DD},
    {0x0327, 0x00B8}, {0x0328, 0x02DB}, {0x0332, '_'},    {0x0333, 0x2017}, {0x0344, 0x0385},
    {0x0345, 0x037A}, {0x064B, 0xFE70}, {0x064C, 0xFE72}, {0x064D, 0xFE74}, {0x064E, 0xFE76},
    {0x064F, 0xFE78}, {0x0650, 0xFE7A}, {0x0651, 0xFE7C}, {0x0652, 0xFE7E}, {0x0901, 0xA8F2},
    {0x0C81, 0x0C80}, {0, 0}};
const int tera_combined_to_spaced_map_num = 31;

const int tera_currency_map[][2] = {
    {'$', 'S'},    {0x00A2, 'c'}, {0x00A3, 'L'}, {0x00A4, 'E'}, {0x00A5, 'Y'}, {0x20A0, 'E'},
    {0x20A3, 'F'}, {0x20A7, 'P'}, {0x20AC, 'E'}, {0x20AF, 'D'}, {0x20B0, 'p'}, {0, 0}};
const int tera_currency_map_num = 11;

namespace {

// Expansions nest only a few levels in the built-in tables; a deeper chain
// can only be a cycle.
constexpr int kMaxExpandDepth = 16;

int charset_index(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; tera_charsets[i]; ++i)
    if (strcmp(tera_charsets[i], name) == 0) return i;
  return -1;
}

int row_count(const int (*table)[3]) {
  int n = 0;
  while (table[n][0] != 0) ++n;
  return n;
}

int linear_find(const int (*table)[3], int len, int key) {
  for (int i = 0; i < len; ++i)
    if (table[i][0] == key) return i;
  return -1;
}

// Binary search for `key` among rows [lo, hi); a link row met on the way
// breaks the order, so the search falls back to a scan of the whole table.
int range_find(const int (*table)[3], int len, int lo, int hi, int key) {
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int from = table[mid][0];
    if (from < 0) return linear_find(table, len, key);
    if (from == key) return mid;
    if (from < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

// The row of `first`, the part that row `index` (from `from`) expands further.
int find_part(const int (*table)[3], int len, int index, int from, int first) {
  if (first < 0) return linear_find(table, len, first);
  // A link row has no place in the order: its part may lie anywhere.
  if (from < 0) return range_find(table, len, 0, len, first);
  if (first >= from) return range_find(table, len, index + 1, len, first);
  return range_find(table, len, 0, index, first);
}

int expand_row(const int (*table)[3], int len, int index, int* out, int depth) {
  const int from = table[index][0];
  const int first = table[index][1];
  const int second = table[index][2];
  if (from == 0) return 0;
  if (first == 0) {
    out[0] = from;
    return 1;
  }
  if (first == from) return -1;
  int n = 0;
  if (first < 1 || first > 127) {
    int part = find_part(table, len, index, from, first);
    if (part >= 0) {
      if (depth >= kMaxExpandDepth) return -1;
      n = expand_row(table, len, part, out, depth + 1);
      if (n < 0) return -1;
    }
  }
  if (n == 0) {
    out[0] = first;
    n = 1;
  }
  if (second != 0) {
    if (n >= TERA_MAX_EXPANSION) return -1;
    out[n++] = second;
  }
  return n;
}

// Appends the UTF-8 form of a code point of a charset table (below 0x10000).
void append_utf8(std::string& text, int uni) {
  char buf[4];
  text.append(buf, TeraUtf::from_uni(uni, buf));
}

}  // namespace

const int* tera_get_charset_map(const char* name) {
  int i = charset_index(name);
  return i < 0 ? nullptr : tera_uni_maps[i];
}

const unsigned char* tera_get_type_map(const char* name) {
  int i = charset_index(name);
  return i < 0 ? nullptr : tera_uni_types[i];
}

const char* const* tera_all_charsets() { return tera_charsets; }

int tera_uni_map_search(int uni, const int (*pairs)[2], int num) {
  if (pairs == nullptr) return 0;
  int lo = 0, hi = num;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (pairs[mid][0] == uni) return pairs[mid][1];
    if (pairs[mid][0] < uni)
      lo = mid + 1;
    else
      hi = mid;
  }
  return 0;
}

int tera_uni_to_upper(int uni) {
  int to = tera_uni_map_search(uni, tera_lower_to_upper_map, tera_lower_to_upper_map_num);
  return to ? to : uni;
}

int tera_uni_to_lower(int uni) {
  int to = tera_uni_map_search(uni, tera_upper_to_lower_map, tera_upper_to_lower_map_num);
  return to ? to : uni;
}

int tera_uni_deaccentuate(int uni) {
  int to = tera_uni_map_search(uni, tera_deaccentuate_map, tera_deaccentuate_map_num);
  return to ? to : uni;
}

int tera_expand_search(const int (*table)[3], int uni) {
  if (table == nullptr || uni == 0) return -1;
  for (int i = 0; table[i][0] != 0; ++i)
    if (table[i][0] == uni) return i;
  return -1;
}

int tera_expand_map(const int (*table)[3], int index, int* out, int table_len) {
  if (index < 0) {
    out[0] = 0;
    return 0;
  }
  if (table == nullptr) return -1;
  int len = table_len < 0 ? row_count(table) : table_len;
  if (index > len) return -1;
  if (index == len) return table[index][0] == 0 ? 0 : -1;
  return expand_row(table, len, index, out, 0);
}

char* ConvertMap::convert(const char* query, const ConvertMap* cmap, int num, ZodAttach* at) {
  if (query == nullptr) return nullptr;
  std::string text;
  for (const char* p = query; *p;) {
    int uni = 0;
    p += TeraUtf::to_uni(&uni, p);
    int lo = 0, hi = cmap ? num : 0;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (cmap[mid].uni == uni) {
        if (cmap[mid].sound) text += cmap[mid].sound;
        break;
      }
      if (cmap[mid].uni < uni)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  return at->attach(text.data(), (long)text.size());
}

char* TeraUtf::get_tokenset(const char* charset, ZodAttach* at, int start, int no_identity,
                            int no_range) {
  const int* map = tera_get_charset_map(charset);
  if (map == nullptr) return nullptr;
  const unsigned char* types = tera_get_type_map(charset);
  const int token_mask = TERA_LETTER | TERA_NUMBER | TERA_SYM | TERA_LOWER;
  auto is_token = [&](int b) {
    if (map[b] <= 0) return false;
    if (types && (types[b] & token_mask) == 0) return false;
    return !(no_identity && map[b] == b);
  };
  auto same_run = [&](int b) {  // byte b continues the run ending at b - 1
    return map[b] == map[b - 1] + 1 && (!types || types[b] == types[b - 1]);
  };
  std::string text;
  int b = start < 0 ? 0 : start;
  while (b < 256) {
    if (!is_token(b)) {
      ++b;
      continue;
    }
    int end = b;  // last byte of the run
    while (!no_range && end + 1 < 256 && is_token(end + 1) && same_run(end + 1)) ++end;
    if (end - b >= 2) {
      append_utf8(text, map[b]);
      text += '-';
      append_utf8(text, map[end]);
    } else {
      for (int k = b; k <= end; ++k) append_utf8(text, map[k]);
    }
    b = end + 1;
  }
  // Every byte at most once, three bytes each: well below the 1,024 bytes
  // the text may take.
  return at->attach(text.data(), (long)text.size());
}
