// Test helpers of the DIRECT method: a built method, generated fields of
// dense, block and sparse keys, queries for them, and the plain scorer:
// the compression and the quality rule written out from their tables and
// applied to every record.
//
// Test-only; single-threaded.
#ifndef DIME_DIRECT_SUPPORT_H
#define DIME_DIRECT_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_direct.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/zod_report.h"

namespace dime_direct_test {

using dime_test::Hits;
using dime_test::Lines;

inline std::unique_ptr<DimeDirectMethod> build(const Lines& lines, const std::string& recall = "",
                                               int field_type = FIELD_IN_INDEX) {
  auto m = std::make_unique<DimeDirectMethod>();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall.c_str()), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

// One record per key, record id 1000 + key.
inline Lines key_lines(int64_t from, int64_t to) {
  Lines out;
  for (int64_t k = from; k <= to; ++k) out.emplace_back(std::to_string(k), (Large)(1000 + k));
  return out;
}

inline Hits lookup(DimeDirectMethod* m, const std::string& q, DastOptions::Call mode) {
  return dime_test::lookup_hits(m, q, mode);
}

// The compression as the table reads: width from log_max, exact below the
// width's threshold, then `steps` per doubling counted from floor(log2 b).
inline int64_t ref_scale(int64_t v, int log_max, int factor) {
  const int width = log_max < 256 ? 0 : log_max <= 511 ? 2 : log_max <= 4095 ? 3 : log_max <= 524287 ? 4 : 5;
  const int64_t b = std::max<int64_t>(v, 0);
  auto steps = [b](int per, int shift) {
    const int log2b = 63 - __builtin_clzll((unsigned long long)b);
    const int d = std::max(1, log2b - shift + 1);
    return (int64_t)per * (d + 1) + ((b >> d) % per);
  };
  int64_t r = 0;
  bool saturated = false;
  switch (width) {
  case 0:
    r = v;
    break;
  case 2:
    if (v <= 128)
      r = b;
    else if (v <= 255)
      r = 128 + (b / 2) % 64;
    else if (v <= 511)
      r = 192 + (b / 4) % 64;
    else
      saturated = true;
    break;
  case 3:
    if (v <= 64)
      r = b;
    else if (v <= 4095)
      r = steps(32, 6);
    else
      saturated = true;
    break;
  case 4:
    if (v <= 32)
      r = b;
    else if (v <= 524287)
      r = steps(16, 5);
    else
      saturated = true;
    break;
  default:
    if (v <= 16)
      r = b;
    else if (v <= 2147483647LL)
      r = steps(8, 4);
    else
      r = 232 + (b >> 28) % 8;
  }
  if (saturated) r = 255;
  if (factor == 0) return r;
  if (r > 1048576 && r * factor > 429496729599LL) return -1;
  return r * factor / 100;
}

struct RefQuery {
  int64_t from, to;  // -1: invalid
  int type;          // 0 EQUAL, 1 ABOUT, 2 AT_MOST, 3 AT_LEAST
  int logMax, factor;
};

inline int ref_type(DastOptions::Call mode) {
  return mode == DastOptions::EXACT      ? 0
         : mode == DastOptions::DETECT   ? 2
         : mode == DastOptions::COMPLETE ? 3
                                         : 1;
}

// The quality rule before clamping.
inline int64_t ref_raw(const RefQuery& q, int64_t v) {
  if (v >= q.from && v <= q.to) return 255;
  const bool below = v < q.from;
  const int64_t lower = 255 - (ref_scale(q.from, q.logMax, q.factor) - ref_scale(v, q.logMax, q.factor));
  const int64_t upper = 255 - (ref_scale(v, q.logMax, q.factor) - ref_scale(q.to, q.logMax, q.factor));
  switch (q.type) {
  case 0:
    return 0;
  case 2:
    return below ? 255 : upper;
  case 3:
    return below ? lower : 255;
  default:
    return below ? lower : upper;
  }
}

// Every record whose key the rule rates at the minimum or better, and no
// further below the best than the distance allows.
inline Hits ref_hits(const std::vector<std::pair<int64_t, Large>>& keys, const RefQuery& q, int min_value,
                     int max_dist) {
  Hits out;
  if (q.from < 0) return out;
  int best = 0;
  for (const auto& [key, id] : keys) {
    const int64_t raw = std::min<int64_t>(ref_raw(q, key), 255);
    if (raw >= std::max(min_value, 1)) {
      out[id] = std::max(out[id], (int)raw);
      best = std::max(best, (int)raw);
    }
  }
  for (auto it = out.begin(); it != out.end();)
    it = it->second < best - max_dist ? out.erase(it) : std::next(it);
  return out;
}

struct Field {
  const char* name;
  std::vector<std::pair<int64_t, Large>> keys;
};

inline std::vector<Field> fields(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Field> out;
  Field dense{"dense", {}}, blocks{"blocks", {}}, sparse{"sparse", {}};
  Large id = 1;
  for (int i = 0; i < 400; ++i) dense.keys.emplace_back(rng() % 300, id++);
  int64_t k = 20;
  for (int i = 0; i < 400; ++i) {
    k += 1 + rng() % (i % 40 == 0 ? 50 : 3);
    blocks.keys.emplace_back(k, id++);
    if (rng() % 4 == 0) blocks.keys.emplace_back(k, id++);
  }
  for (int i = 0; i < 300; ++i) sparse.keys.emplace_back((int64_t)(rng() % 2000000000u), id++);
  for (int i = 0; i < 40; ++i) sparse.keys.emplace_back(rng() % 2000, id++);
  out.push_back(dense);
  out.push_back(blocks);
  out.push_back(sparse);
  return out;
}

inline Lines as_lines(const std::vector<std::pair<int64_t, Large>>& keys) {
  Lines out;
  for (const auto& [key, id] : keys) out.emplace_back(std::to_string(key), id);
  return out;
}

inline std::vector<std::string> queries_for(const std::vector<std::pair<int64_t, Large>>& keys,
                                            std::mt19937* rng) {
  std::vector<std::string> out = {"0", "12x", "5;", "99999999999", "", "2000000000;0"};
  for (int i = 0; i < 8; ++i) {
    const int64_t a = keys[(*rng)() % keys.size()].first;
    const int64_t b = a + (int64_t)((*rng)() % 40) - 10;
    out.push_back(std::to_string(a));
    out.push_back(std::to_string(std::max<int64_t>(b, 0)) + ";" + std::to_string(a));
    out.push_back(std::to_string(a + 1) + ".5");
  }
  return out;
}

}  // namespace dime_direct_test

#endif
