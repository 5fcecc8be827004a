// Test helpers of the typed field methods DATE, DOUBLE, DIRECT and UUID:
// generators of field values (dates of every precision, doubles, dense and
// sparse integer keys, identifiers in several spellings), plain scorers that
// rate every stored value by each method's quality rule, the result limits
// applied to the scored candidates, and the record hits of a recall.
//
// The scorers know nothing of the methods' structures: they take the values
// the generators meant and the options the tests configure, so a method that
// reads, sorts, walks or stores a value wrongly disagrees with them.
//
// Test-only; single-threaded.
#ifndef DIME_TYPED_SUPPORT_H
#define DIME_TYPED_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace dime_typed_test {

using tera_edit_test::Lines;
typedef std::map<Large, int> Hits;  // record id -> best quality

// One scored candidate: a quality and the records it holds.
struct Cand {
  int quality;
  std::vector<Large> ids;
};
typedef std::vector<Cand> Cands;

// The common limits of a result: minimum quality, distance below the best,
// wanted candidates.
struct Limits {
  int minValue = 190;
  int maxDist = 255;
  int numCands = 2500;
};

// What a result keeps of `cands`: groups of equal quality at or above the
// minimum and within the distance of the best, dropped from the worst while
// the better groups alone hold the wanted number.
inline Hits limited(const Cands& cands, const Limits& lim) {
  std::map<int, std::vector<const Cand*>, std::greater<int>> groups;
  for (const Cand& c : cands)
    if (c.quality >= lim.minValue && !c.ids.empty()) groups[std::min(c.quality, 255)].push_back(&c);
  Hits out;
  if (groups.empty()) return out;
  const int best = groups.begin()->first;
  size_t better = 0;
  for (const auto& [q, list] : groups) {
    if (q < best - lim.maxDist || better >= (size_t)lim.numCands) break;
    for (const Cand* c : list)
      for (Large id : c->ids) out[id] = std::max(out[id], q);
    better += list.size();
  }
  return out;
}

// The record hits of a graph; placeholder and frequent-entry candidates
// hold no records and are counted in `*frequent` instead.
inline Hits record_hits(const TeraScanGraph* graph, int* frequent = nullptr) {
  Hits out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
          if (c->is_frequent() || !c->has_values()) {
            if (frequent) ++*frequent;
            continue;
          }
          std::vector<Large> ids;
          if (c->is_inline())
            ids.push_back(c->infoValue);
          else
            ids.assign(c->infoArray, c->infoArray + c->entryNumber);
          for (Large id : ids) out[id] = std::max(out[id], (int)g->candValue);
        }
    }
  return out;
}

inline std::string show(const Hits& h) {
  std::string out;
  for (const auto& [id, q] : h) out += std::to_string(id) + ":" + std::to_string(q) + " ";
  return out;
}

// The quality `method` gives `text` through a query object of `query`;
// -100 when it makes none.
inline int eval_quality(DastBaseMethod* method, DastOptions::Call mode, const std::string& query,
                        const std::string& text) {
  TeraQuery* q = method->eval(mode, query.c_str(), nullptr);
  if (q == nullptr) return -100;
  int v = q->compare(text.c_str());
  q->unref();
  return v;
}

// A method of the registry by name; null when not registered (yet).
inline std::unique_ptr<DastBaseMethod> method_named(const char* name) {
  return std::unique_ptr<DastBaseMethod>(MagicConstructor<DastBaseMethod>::create(name));
}

// A method built from `lines` with the given options; null (and a failure)
// when a step fails.
inline std::unique_ptr<DastBaseMethod> built(const char* name, const Lines& lines, const char* build_opts,
                                             const char* recall_opts, int field_type) {
  std::unique_ptr<DastBaseMethod> m = method_named(name);
  if (m == nullptr) return m;
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0) << name << " " << build_opts;
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0) << name << " " << recall_opts;
  tera_edit_test::VectorReader reader(lines);
  int rc = m->make(&reader, field_type, ZodReporter::null(), nullptr);
  EXPECT_GE(rc, 0) << name;
  if (rc < 0) m.reset();
  return m;
}

// The saved section of a method as a field saves it: its magic, then its data.
inline std::string section_of(const DastBaseMethod& m) {
  return zod_test::image_of([&](ZodFile* f) {
    f->put_int(m.magic());
    m.save(f);
  });
}

// The method a section holds, re-created through the registry; `read` may
// answer any count that is not negative. Null (and a failure) when it does
// not read completely.
inline std::unique_ptr<DastBaseMethod> read_section(ZodFile* in) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(in->get_int()));
  EXPECT_NE(m, nullptr);
  if (m == nullptr) return m;
  VInt rc = m->read(in);
  EXPECT_GE(rc, 0);
  EXPECT_TRUE(in->is_fully_read());
  if (rc < 0) m.reset();
  return m;
}

// The same from `image` read in place, as from a mapped base file; the
// method's arrays may point into `image`, which must outlive it.
inline std::unique_ptr<DastBaseMethod> read_section(const std::string& image) {
  ZodFile in;
  EXPECT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  return read_section(&in);
}

// ---------------------------------------------------------------- dates

constexpr int DATE_NO_DAY = 0x10000000;
constexpr int DATE_NO_MONTH = 0x20000000;
const int kMonthOffset[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

// The packed date value: 366 slots a year; month 0 a year date, day 0 a
// month date; 0 for anything else.
inline int make_time(int day, int month, int year) {
  if (year >= 0 && year < 30)
    year += 2000;
  else if (year >= 30 && year < 100)
    year += 1900;
  if (month < 1) return year * 366 | DATE_NO_MONTH;
  if (month > 12) return 0;
  if (day <= 0) return (year * 366 + kMonthOffset[month - 1]) | DATE_NO_DAY;
  if (day > 31) return 0;
  return year * 366 + kMonthOffset[month - 1] + day - 1;
}

struct DateParts {
  int year, month, day;  // month 0: a year date; day 0: a month date
};

// The formats the generator writes: SIMPLE (year-month-day) and
// OFFICIAL_EUR (day.month.year).
enum DateStyle { STYLE_SIMPLE, STYLE_OFFICIAL_EUR };

// `p` written in `style`; `pad` writes two-digit months and days.
inline std::string date_text(const DateParts& p, DateStyle style, bool pad = false) {
  char buf[64];
  const char* two = pad ? "%02d" : "%d";
  std::string m = (snprintf(buf, sizeof buf, two, p.month), buf);
  std::string d = (snprintf(buf, sizeof buf, two, p.day), buf);
  const std::string y = std::to_string(p.year);
  if (p.month == 0) return y;
  if (style == STYLE_SIMPLE) return p.day == 0 ? y + "-" + m : y + "-" + m + "-" + d;
  return p.day == 0 ? m + "." + y : d + "." + m + "." + y;
}

inline int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A date of 1995..2024, mostly a day date, some month and year dates.
inline DateParts random_date(std::mt19937& rng) {
  DateParts p;
  p.year = 1995 + (int)(rng() % 30);
  p.month = 1 + (int)(rng() % 12);
  p.day = 1 + (int)(rng() % (unsigned)days_in_month(p.year, p.month));
  unsigned kind = rng() % 10;
  if (kind == 0) p.day = 0;
  if (kind == 1) p.month = p.day = 0;
  return p;
}

// One generated value: its text and the value the method must read from it
// (0: no value, never found).
template <class V>
struct Value {
  std::string text;
  Large id;
  V value;
};

// `n` date texts for records `first_id`...: dates of every precision,
// written in `style` with and without padding, repeated dates, and a few
// texts that are no date.
inline std::vector<Value<int>> date_values(int n, unsigned seed, DateStyle style, Large first_id = 1) {
  std::mt19937 rng(seed);
  std::vector<Value<int>> out;
  for (int i = 0; i < n; ++i) {
    Large id = first_id + (Large)i;
    if (rng() % 25 == 0) {
      out.push_back({"unknown", id, 0});
      continue;
    }
    DateParts p = random_date(rng);
    // Every fifth repeats an earlier date: entries with several records.
    if (!out.empty() && rng() % 5 == 0) {
      const Value<int> was = out[rng() % out.size()];
      if (was.value != 0) {
        out.push_back({was.text, id, was.value});
        continue;
      }
    }
    out.push_back({date_text(p, style, rng() % 2 == 0), id, make_time(p.day, p.month, p.year)});
  }
  return out;
}

enum DateModel { DATE_LINEAR = 0, DATE_LOG = 1, DATE_SQUARED = 2 };

struct DateOpts {
  Limits lim;
  bool switched = false;
  int penalty = 20;
  int model = DATE_LINEAR;
  float scale = 1.0f;
};

// The quality of a distance in days.
inline int date_distance_val(long diff, int minimum, int model, float scale) {
  if (scale < 0.001f) return diff == 0 ? 255 : 0;
  const float single = scale * (float)diff;
  double d = single;
  if (model == DATE_LOG) {
    if (d > 0.0009) d = std::log2(2 * d) + 0.5;
  } else if (model == DATE_SQUARED) {
    d = d * d + 0.5;
  }
  if (d > 255 - minimum) return 0;
  return std::clamp(255 - (int)d, 0, 255);
}

// The largest distance a recall visits.
inline long date_tolerance(const DateOpts& o) {
  if (o.scale < 0.001f) return 0;
  const int t = 255 - o.lim.minValue;
  if (o.model == DATE_LOG) {
    double v = std::pow(2.0, t) / (2.0 * o.scale);
    return v > 2147483646.0 ? 2147483647L : (long)v + 1;
  }
  if (o.model == DATE_SQUARED) return (long)std::sqrt((float)t / (o.scale * o.scale)) + 1;
  return (long)((float)t / o.scale) + 1;
}

typedef std::map<int, std::vector<Large>> DateIndex;  // value -> records

inline DateIndex date_index(const std::vector<Value<int>>& values) {
  DateIndex idx;
  for (const auto& v : values)
    if (v.value > 0) idx[v.value].push_back(v.id);
  return idx;
}

// Candidates near `date` (penalised), one per stored value.
inline void date_near(const DateIndex& idx, int date, int penalty, const DateOpts& o, Cands* out) {
  const long tol = date_tolerance(o);
  for (const auto& [value, ids] : idx) {
    const long diff = std::labs((long)value - date);
    if (diff > tol || diff > 0x7FFFFE) continue;
    int q = date_distance_val(diff, o.lim.minValue, o.model, o.scale) - penalty;
    if (q >= 1) out->push_back({q, ids});
  }
}

// Candidates by their distance to [from, to].
inline void date_between(const DateIndex& idx, int from, int to, const DateOpts& o, Cands* out) {
  if (from > to) std::swap(from, to);
  if (from <= 0 || to <= 0) return;
  const long tol = date_tolerance(o);
  for (const auto& [value, ids] : idx) {
    long diff = value < from ? (long)from - value : value > to ? (long)value - to : 0;
    if (diff > tol || diff > 0x7FFFFE) continue;
    int q = date_distance_val(diff, o.lim.minValue, o.model, o.scale);
    if (q >= 1) out->push_back({q, ids});
  }
}

// A date query: its text and what the loose reader takes from it.
struct DateQuery {
  std::string text;
  int first = 0;     // as read
  int switched = 0;  // day and month exchanged
  int rangeEnd = -1; // a range's second date; -1 for no range
};

inline DateQuery date_query(const DateParts& p, DateStyle style) {
  DateQuery q;
  q.text = date_text(p, style);
  q.first = make_time(p.day, p.month, p.year);
  q.switched = make_time(p.month, p.day, p.year);
  return q;
}

inline DateQuery date_range_query(const DateParts& a, const DateParts& b, DateStyle style) {
  DateQuery q;
  q.text = date_text(a, style) + ";" + date_text(b, style);
  q.first = make_time(a.day, a.month, a.year);
  q.rangeEnd = make_time(b.day, b.month, b.year);
  return q;
}

// What an approximate recall of `q` must keep.
inline Hits date_approx_reference(const DateIndex& idx, const DateQuery& q, const DateOpts& o) {
  Cands cands;
  if (q.rangeEnd >= 0) {
    date_between(idx, q.first, q.rangeEnd, o, &cands);
  } else if (q.first >= 1) {
    date_near(idx, q.first, 0, o, &cands);
    if (o.switched && q.switched >= 1) date_near(idx, q.switched, o.penalty, o, &cands);
  }
  return limited(cands, o.lim);
}

inline Hits date_exact_reference(const DateIndex& idx, const DateQuery& q) {
  Hits out;
  auto it = idx.find(q.first);
  if (q.first > 0 && it != idx.end())
    for (Large id : it->second) out[id] = 255;
  return out;
}

// The values a wildcard part allows ('?' for an unknown digit); an empty
// list when it allows none.
inline std::vector<int> wildcard_days(const std::string& p) {
  std::vector<int> out;
  if (p == "?" || p == "??") {
    for (int d = 1; d <= 31; ++d) out.push_back(d);
  } else if (p.size() == 2 && p[0] == '?') {
    for (int d = p[1] - '0'; d <= 31; d += 10)
      if (d >= 1) out.push_back(d);
  } else if (p.size() == 2 && p[1] == '?') {
    static const int kFrom[] = {1, 10, 20, 30}, kTo[] = {9, 19, 29, 31};
    if (p[0] <= '3')
      for (int d = kFrom[p[0] - '0']; d <= kTo[p[0] - '0']; ++d) out.push_back(d);
  } else {
    out.push_back(atoi(p.c_str()));
  }
  return out;
}

inline std::vector<int> wildcard_months(const std::string& p) {
  std::vector<int> out;
  if (p == "?" || p == "??") {
    for (int m = 1; m <= 12; ++m) out.push_back(m);
  } else if (p.size() == 2 && p[0] == '?') {
    const int d = p[1] - '0';
    if (d == 0) out = {10};
    else if (d <= 2) out = {d, d + 10};
    else out = {d};
  } else if (p.size() == 2 && p[1] == '?') {
    if (p[0] == '0') out = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (p[0] == '1') out = {10, 11, 12};
  } else {
    out.push_back(atoi(p.c_str()));
  }
  return out;
}

// Four-character year patterns: all unknown is 1931 to 2030.
inline std::vector<int> wildcard_years(const std::string& p) {
  std::vector<int> out;
  if (p == "????") {
    for (int y = 1931; y <= 2030; ++y) out.push_back(y);
    return out;
  }
  for (int y = 0; y <= 9999; ++y) {
    const std::string t = std::to_string(y + 10000).substr(1);
    bool match = true;
    for (int i = 0; i < 4; ++i) match = match && (p[(size_t)i] == '?' || p[(size_t)i] == t[(size_t)i]);
    if (match && y >= 100) out.push_back(y);
  }
  return out;
}

// The records of every date the parts allow, each perfect.
inline Hits date_wildcard_reference(const DateIndex& idx, const std::string& day, const std::string& month,
                                    const std::string& year) {
  Hits out;
  for (int d : wildcard_days(day))
    for (int m : wildcard_months(month))
      for (int y : wildcard_years(year)) {
        auto it = idx.find(make_time(d, m, y));
        if (it != idx.end())
          for (Large id : it->second) out[id] = 255;
      }
  return out;
}

// The re-evaluation of a stored date against an open-ended query: every
// date on the open side perfect (relation -1: before, +1: after), the
// others rated by their distance in days.
inline int date_relation_quality(int query_date, int stored, int relation, const DateOpts& o) {
  const int mask = ~(DATE_NO_DAY | DATE_NO_MONTH);
  if (stored <= 0 || query_date <= 0) return 0;
  const int q = query_date & mask, c = stored & mask;
  if (c < q && relation < 0) return 255;
  if (c > q && relation > 0) return 255;
  return date_distance_val(std::labs((long)c - q), 0, o.model, o.scale);
}

// ---------------------------------------------------------------- doubles

enum DoubleMode { DOUBLE_LINEAR = 0, DOUBLE_DIFF_OF_LOGS = 1, DOUBLE_SQRT_OF_DIFF = 2 };
enum DoubleType { D_ABOUT = 0, D_EQUAL = 1, D_AT_LEAST = 2, D_AT_MOST = 3 };

struct DoubleOpts {
  Limits lim;
  int mode = DOUBLE_LINEAR;
  double scale = 100.0;  // the option `factor` / 100
  double logLow = 0.0;
};

inline int double_type(DastOptions::Call mode) {
  switch (mode) {
  case DastOptions::EXACT: return D_EQUAL;
  case DastOptions::COMPLETE: return D_AT_LEAST;
  case DastOptions::DETECT: return D_AT_MOST;
  default: return D_ABOUT;
  }
}

inline int double_quality(double q, double e, const DoubleOpts& o) {
  double d;
  if (o.mode == DOUBLE_LINEAR) {
    d = std::fabs(q - e);
  } else if (o.mode == DOUBLE_SQRT_OF_DIFF) {
    d = std::sqrt(std::fabs(q - e));
  } else {
    if (q - o.logLow <= 0 || e - o.logLow <= 0) return 0;
    d = std::fabs(std::log(q - o.logLow) - std::log(e - o.logLow));
  }
  double r = 255 - d * o.scale;
  return r <= 0 ? 0 : (int)r;
}

inline int double_range_quality(double from, double to, double v, int type, const DoubleOpts& o) {
  if (from <= v && v <= to) return 255;
  if (type == D_EQUAL) return 0;
  if (v < from) return type == D_AT_MOST ? 255 : double_quality(from, v, o);
  return type == D_AT_LEAST ? 255 : double_quality(to, v, o);
}

// Doubles of 0.125 .. 400 in eighths (exact in binary and in print), some
// repeated, written with and without trailing zeros and blanks.
inline std::vector<Value<double>> double_values(int n, unsigned seed, Large first_id = 1) {
  std::mt19937 rng(seed);
  std::vector<Value<double>> out;
  for (int i = 0; i < n; ++i) {
    const Large id = first_id + (Large)i;
    if (!out.empty() && rng() % 6 == 0) {
      const Value<double>& was = out[rng() % out.size()];
      out.push_back({was.text, id, was.value});
      continue;
    }
    const double v = (double)(1 + rng() % 3200) / 8.0;
    char buf[64];
    switch (rng() % 3) {
    case 0: snprintf(buf, sizeof buf, "%g", v); break;
    case 1: snprintf(buf, sizeof buf, "%.4f", v); break;
    default: snprintf(buf, sizeof buf, " %.3f ", v);
    }
    out.push_back({buf, id, v});
  }
  return out;
}

typedef std::map<double, std::vector<Large>> DoubleIndex;

template <class V>
std::map<V, std::vector<Large>> index_of(const std::vector<Value<V>>& values) {
  std::map<V, std::vector<Large>> idx;
  for (const auto& v : values) idx[v.value].push_back(v.id);
  return idx;
}

inline Hits double_reference(const DoubleIndex& idx, double from, double to, DastOptions::Call mode,
                             const DoubleOpts& o) {
  Cands cands;
  const int type = double_type(mode);
  for (const auto& [value, ids] : idx) cands.push_back({double_range_quality(from, to, value, type, o), ids});
  return limited(cands, o.lim);
}

// ---------------------------------------------------------------- integer keys

enum DirectType { K_EQUAL = 0, K_ABOUT = 1, K_AT_MOST = 2, K_AT_LEAST = 3 };
constexpr long long kDirectMaxKey = 2147482647LL;

struct DirectOpts {
  Limits lim;
  int logMax = 0;
  int factor = 100;
};

inline int direct_type(DastOptions::Call mode) {
  switch (mode) {
  case DastOptions::EXACT: return K_EQUAL;
  case DastOptions::DETECT: return K_AT_MOST;
  case DastOptions::COMPLETE: return K_AT_LEAST;
  default: return K_ABOUT;
  }
}

inline int direct_expo_bits(int log_max) {
  if (log_max < 256) return 0;
  if (log_max <= 511) return 2;
  if (log_max <= 4095) return 3;
  if (log_max <= 524287) return 4;
  return 5;
}

// The step d of a width: the smallest d >= 1 with b < 2^(d + shift).
inline int direct_step(long long b, int shift) {
  int d = 1;
  while (b >= (1LL << (d + shift))) ++d;
  return d;
}

// The compressed scale of a key.
inline long long direct_scale(long long v, const DirectOpts& o) {
  const long long b = std::max(v, 0LL);
  long long r;
  switch (direct_expo_bits(o.logMax)) {
  case 0: r = v; break;
  case 2:
    r = v <= 128 ? b : v <= 255 ? 128 + ((b >> 1) & 63) : v <= 511 ? 192 + ((b >> 2) & 63) : 255;
    break;
  case 3:
    r = v <= 64 ? b : v <= 4095 ? 32 * (direct_step(b, 6) + 1) + ((b >> direct_step(b, 6)) & 31) : 255;
    break;
  case 4:
    r = v <= 32 ? b : v <= 524287 ? 16 * (direct_step(b, 5) + 1) + ((b >> direct_step(b, 5)) & 15) : 255;
    break;
  default:
    r = v <= 16               ? b
        : v <= 2147483647LL   ? 8 * (direct_step(b, 4) + 1) + ((b >> direct_step(b, 4)) & 7)
                              : 232 + ((b >> 28) & 7);
  }
  if (o.factor == 0) return r;
  if (r > 1048576 && r * o.factor > 429496729599LL) return -1;
  return r * o.factor / 100;
}

// The quality of key `v` for the range [from, to]; negative beyond the
// walk's end.
inline long long direct_quality(long long from, long long to, long long v, int type, const DirectOpts& o) {
  if (from <= v && v <= to) return 255;
  if (type == K_EQUAL) return 0;
  if (v < from) return type == K_AT_MOST ? 255 : 255 - (direct_scale(from, o) - direct_scale(v, o));
  return type == K_AT_LEAST ? 255 : 255 - (direct_scale(v, o) - direct_scale(to, o));
}

inline long long direct_key_of(const std::string& text) {
  long long k = strtol(text.c_str(), nullptr, 10);
  return std::clamp(k, 0LL, kDirectMaxKey);
}

// Keys of records: dense (runs of consecutive keys with small gaps and
// repeats) or sparse (spread over the whole key range); a few negative,
// too large and non-numeric texts, which the build clamps or reads as 0.
inline std::vector<Value<long long>> direct_values(int n, unsigned seed, bool dense, Large first_id = 1) {
  std::mt19937 rng(seed);
  std::vector<Value<long long>> out;
  const long long first_key = 100;
  for (int i = 0; i < n; ++i) {
    const Large id = first_id + (Large)i;
    std::string text;
    unsigned odd = rng() % 60;
    if (odd == 0)
      text = "-" + std::to_string(1 + rng() % 50);
    else if (odd == 1)
      text = "3000000000";
    else if (dense) {
      // Over a span of about 2n/3 keys: repeats, and gaps of a few keys
      // that later records may fill.
      text = std::to_string(first_key + (long long)(rng() % (unsigned)std::max(3, n * 2 / 3)));
    } else {
      text = std::to_string(rng() % 2147000000u);
    }
    out.push_back({text, id, direct_key_of(text)});
  }
  return out;
}

typedef std::map<long long, std::vector<Large>> DirectIndex;

inline Hits direct_reference(const DirectIndex& idx, long long from, long long to, DastOptions::Call mode,
                             const DirectOpts& o) {
  Cands cands;
  const int type = direct_type(mode);
  if (from > to) std::swap(from, to);
  for (const auto& [key, ids] : idx) {
    long long q = direct_quality(from, to, key, type, o);
    if (q >= 0) cands.push_back({(int)std::min(q, 255LL), ids});
  }
  return limited(cands, o.lim);
}

// ---------------------------------------------------------------- identifiers

typedef std::pair<uint64_t, uint64_t> UuidValue;

inline std::string uuid_text(const UuidValue& v, int spelling) {
  char hex[40];
  snprintf(hex, sizeof hex, spelling == 2 ? "%016llX%016llX" : "%016llx%016llx", (unsigned long long)v.first,
           (unsigned long long)v.second);
  std::string h(hex);
  if (spelling == 1) return h;  // 32 digits
  std::string s = h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
                  h.substr(20, 12);
  return spelling == 3 ? "{" + s : s;
}

// What an empty text holds: no value, never found.
const UuidValue kNoUuid{~0ULL, ~0ULL};

// A random identifier with a version digit 4.
inline UuidValue random_uuid(std::mt19937_64& rng) {
  UuidValue v{rng(), rng()};
  v.first = (v.first & ~0xF000ULL) | 0x4000ULL;
  return v;
}

// Identifiers of records, in four spellings (with separators, plain,
// capitals, a leading brace), some repeated; with `invalid`, a few texts
// that do not read (nil values under `skip_invalid`) and a few empty ones.
inline std::vector<Value<UuidValue>> uuid_values(int n, unsigned seed, bool invalid, Large first_id = 1) {
  std::mt19937_64 rng(seed);
  std::vector<Value<UuidValue>> out;
  for (int i = 0; i < n; ++i) {
    const Large id = first_id + (Large)i;
    if (invalid && rng() % 30 == 0) {
      out.push_back({"12345-not-an-id", id, UuidValue{0, 0}});
      continue;
    }
    if (invalid && rng() % 30 == 0) {
      out.push_back({"", id, kNoUuid});
      continue;
    }
    UuidValue v = !out.empty() && rng() % 5 == 0 ? out[rng() % out.size()].value : random_uuid(rng);
    if (v == UuidValue{0, 0} || v == kNoUuid) v = random_uuid(rng);
    out.push_back({uuid_text(v, (int)(rng() % 4)), id, v});
  }
  return out;
}

template <class V>
Lines lines_of(const std::vector<Value<V>>& values) {
  Lines out;
  for (const auto& v : values) out.emplace_back(v.text, v.id);
  return out;
}

}  // namespace dime_typed_test

#endif
