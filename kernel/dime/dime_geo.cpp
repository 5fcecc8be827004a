#include "kernel/dime/dime_geo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_geo";

const char kMalformed[] =
    "Can't construct co-ordinate - malformed co-ordinate string, expected two integers separated by ','";

constexpr int kMaxParts = 32;

bool fits_int(int64_t v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

// One side of a coordinate: digits are required; `*end` is left after them.
bool read_side(const char* text, int base, int* value, const char** end) {
  char* stop = nullptr;
  errno = 0;
  const long long v = strtoll(text, &stop, base);
  if (stop == text || errno == ERANGE || !fits_int(v)) return false;
  *value = (int)v;
  *end = stop;
  return true;
}

// The even bits of v packed together (a Morton code's x half).
uint64_t compact_bits(uint64_t v) {
  v &= 0x5555555555555555ULL;
  v = (v | (v >> 1)) & 0x3333333333333333ULL;
  v = (v | (v >> 2)) & 0x0F0F0F0F0F0F0F0FULL;
  v = (v | (v >> 4)) & 0x00FF00FF00FF00FFULL;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFULL;
  v = (v | (v >> 16)) & 0x00000000FFFFFFFFULL;
  return v;
}

// The bits of v spread to the even positions.
uint64_t spread_bits(uint64_t v) {
  v &= 0x00000000FFFFFFFFULL;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFULL;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFULL;
  v = (v | (v << 4)) & 0x0F0F0F0F0F0F0F0FULL;
  v = (v | (v << 2)) & 0x3333333333333333ULL;
  v = (v | (v << 1)) & 0x5555555555555555ULL;
  return v;
}

// The decimal digits of `v` (with its sign) at `out`; the end.
char* write_int(char* out, int v) {
  uint32_t u = (uint32_t)v;
  if (v < 0) {
    *out++ = '-';
    u = 0u - u;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Coordinates of a cell and its level, in 64 bits. Within a level the
// quad index counts cells in Morton order (x bits even, y bits odd), the
// corner chosen at each step being xbit + 2 ybit.
int cell_of(int64_t quad_idx, int64_t* x, int64_t* y) {
  *x = 0;
  *y = 0;
  if (quad_idx < 0) return -1;
  const int level = QuadIndex::level_of(quad_idx);
  const uint64_t morton = (uint64_t)(quad_idx - QuadIndex::first_of_level(level));
  *x = (int64_t)compact_bits(morton);
  *y = (int64_t)compact_bits(morton >> 1);
  return level;
}

int64_t gap(int64_t lo_a, int64_t hi_a, int64_t lo_b, int64_t hi_b) {
  if (hi_b < lo_a) return lo_a - hi_b;
  if (hi_a < lo_b) return lo_b - hi_a;
  return 0;
}

// The process-wide detect rows: hit circle in the high, half distance in the
// low 32 bits of one word, so a reader always gets a whole row.
constexpr int kDetectRows = 10;
constexpr int kDefaultHalf[kDetectRows] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};

uint64_t pack_hit(int circle, int half) { return ((uint64_t)(uint32_t)circle << 32) | (uint32_t)half; }
DimeGeoHit unpack_hit(uint64_t w) {
  DimeGeoHit h;
  h.hitCircle = (int)(uint32_t)(w >> 32);
  h.halfVal = (int)(uint32_t)w;
  return h;
}

struct DetectRows {
  std::atomic<uint64_t> rows[kDetectRows];
  DetectRows() { reset(); }
  void reset() {
    for (int n = 0; n < kDetectRows; ++n) rows[n].store(pack_hit(0, kDefaultHalf[n]), std::memory_order_relaxed);
  }
};

DetectRows& detect_rows() {
  static DetectRows table;
  return table;
}

[[maybe_unused]] DetectRows& kDetectRowsAtLoad = detect_rows();

}  // namespace

// ---------------------------------------------------------------- quad indices

int64_t QuadIndex::first_of_level(int level) {
  if (level <= 0) return 0;
  if (level >= MAX_LEVELS) level = MAX_LEVELS - 1;
  return (((int64_t)1 << (2 * level)) - 1) / 3;
}

int QuadIndex::level_of(int64_t quad_idx) {
  if (quad_idx < 0) return -1;
  // Level L holds (4^L - 1) / 3 <= q < (4^(L+1) - 1) / 3, so 4^L <= 3q + 1 < 4^(L+1).
  const unsigned __int128 v = (unsigned __int128)quad_idx * 3 + 1;
  const uint64_t high = (uint64_t)(v >> 64);
  const int bits = high != 0 ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll((uint64_t)v);
  return (bits - 1) / 2;
}

// ---------------------------------------------------------------- coordinates

DimeCord::DimeCord(const char* text, int base) { parse(text, base, this, nullptr); }

int DimeCord::parse(const char* text, int base, DimeCord* out, ZodReporter* rep) {
  if (text == nullptr || text[0] == 0 || base <= 0) return 1;
  int x = 0;
  int y = 0;
  const char* at = text;
  bool ok = base <= 36 && read_side(at, base, &x, &at) && *at == ',' && read_side(at + 1, base, &y, &at) && *at == 0;
  if (!ok) {
    ZodReporter::ev_wprintf(rep != nullptr ? rep : ZodReporter::use_default(), "%s", kMalformed);
    return -1;
  }
  if (out != nullptr) out->set(x, y);
  return 0;
}

int DimeCord::set(int64_t quad_idx) {
  int64_t x = 0;
  int64_t y = 0;
  const int level = cell_of(quad_idx, &x, &y);
  xPos = (int)x;
  yPos = (int)y;
  return level;
}

int64_t DimeCord::get_index(int levels) const {
  if (levels <= 0) return 0;
  if (levels > QuadIndex::MAX_LEVELS - 1) levels = QuadIndex::MAX_LEVELS - 1;
  const uint64_t mask = ((uint64_t)1 << levels) - 1;
  const uint64_t morton = spread_bits((uint32_t)xPos & mask) | (spread_bits((uint32_t)yPos & mask) << 1);
  return QuadIndex::first_of_level(levels) + (int64_t)morton;
}

int DimeCord::min_level() const {
  const uint32_t m = (uint32_t)(xPos > yPos ? xPos : yPos);
  int bits = 0;
  for (uint32_t v = m; v != 0; v >>= 1) ++bits;
  return bits;
}

int DimeCord::normalize(const DimeCord& zero, const DimeCord& grid) {
  if (grid.xPos <= 0 || grid.yPos <= 0) return -1;
  const int64_t x = ((int64_t)xPos - zero.xPos) / grid.xPos;
  const int64_t y = ((int64_t)yPos - zero.yPos) / grid.yPos;
  if (!fits_int(x) || !fits_int(y)) return -1;
  set((int)x, (int)y);
  return 0;
}

int DimeCord::scale(const DimeCord& zero, const DimeCord& grid) {
  const int64_t x = (int64_t)xPos * grid.xPos + zero.xPos;
  const int64_t y = (int64_t)yPos * grid.yPos + zero.yPos;
  if (!fits_int(x) || !fits_int(y)) return -1;
  set((int)x, (int)y);
  return 0;
}

void DimeCord::round(const DimeCord& grid) {
  if (grid.xPos > 0) xPos -= xPos % grid.xPos;
  if (grid.yPos > 0) yPos -= yPos % grid.yPos;
}

char* DimeCord::print(ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  // Two ten-digit numbers with signs, the comma and the end.
  constexpr int kLen = 24;
  char* text = static_cast<char*>(at->alloc(kLen));
  if (text == nullptr) return nullptr;
  // "%d,%d" without the formatter: recalls print one text per candidate.
  char* end = write_int(text, xPos);
  *end++ = ',';
  *write_int(end, yPos) = 0;
  return text;
}

int DimeCord::save(ZodFile* file) const {
  file->put_int(xPos);
  file->put_int(yPos);
  return 0;
}

int DimeCord::read(ZodFile* file) {
  const int x = file->get_int();
  const int y = file->get_int();
  if (file->has_failed()) return -1;
  set(x, y);
  return 0;
}

int64_t DimeCord::dist_sqrd(int64_t dx, int64_t dy) {
  const __int128 d = (__int128)dx * dx + (__int128)dy * dy;
  return d > (__int128)std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : (int64_t)d;
}

int64_t DimeCord::dist_sqrd(const DimeCord& a, const DimeCord& b) {
  return dist_sqrd((int64_t)a.xPos - b.xPos, (int64_t)a.yPos - b.yPos);
}

double DimeCord::half_to_sigma(int half_val) { return (double)half_val * (double)half_val / 0.69314718; }

int DimeCord::dist2cred(int64_t dist_sqrd, double sigma_sqrd, int offset) {
  return dist2cred_real((double)dist_sqrd, sigma_sqrd, offset);
}

int DimeCord::dist2cred_real(double d2, double sigma_sqrd, int offset) {
  if (std::isnan(d2)) return 0;
  if (offset > 0) {
    const double d = std::sqrt(d2) - offset;
    if (d <= 0.0) return 255;
    d2 = d * d;
  }
  if (d2 <= 0.0) return 255;
  if (!(sigma_sqrd > 0.0)) return 0;
  const int q = (int)(255.0 * std::exp(-d2 / sigma_sqrd));
  return q >= 255 ? 254 : q;
}

// ---------------------------------------------------------------- boxes

DimeBox::DimeBox(int64_t quad_idx, int levels) {
  int64_t x = 0;
  int64_t y = 0;
  const int level = cell_of(quad_idx, &x, &y);
  const int s = levels - level;
  if (level < 0 || s < 0 || levels > 30) return;
  blCord.set((int)(x << s), (int)(y << s));
  trCord.set((int)((x + 1) << s), (int)((y + 1) << s));
}

DimeBox::DimeBox(const DimeCord& bl, const DimeCord& tr)
    : blCord(std::min(bl.xPos, tr.xPos), std::min(bl.yPos, tr.yPos)),
      trCord(std::max(bl.xPos, tr.xPos), std::max(bl.yPos, tr.yPos)) {}

DimeBox::DimeBox(const char* text) { parse(text, this, nullptr); }

int DimeBox::parse(const char* text, DimeBox* out, ZodReporter* rep) {
  if (text == nullptr || text[0] == 0) return 1;
  DimeBox box;
  const char* part = text;
  for (int n = 0;; ++n) {
    const char* semi = strchr(part, ';');
    const size_t len = semi != nullptr ? (size_t)(semi - part) : strlen(part);
    DimeCord c;
    int rc = -1;
    if (n < kMaxParts && len > 0 && len < 64) {
      char copy[64];
      memcpy(copy, part, len);
      copy[len] = 0;
      rc = DimeCord::parse(copy, DimeCord::QUERY_BASE, &c, rep);
    } else {
      ZodReporter::ev_wprintf(rep != nullptr ? rep : ZodReporter::use_default(), "%s", kMalformed);
    }
    if (rc != 0) return -1;
    if (n == 0) {
      box.blCord = c;
      box.trCord = c;
    } else {
      box.blCord.set(std::min(box.blCord.xPos, c.xPos), std::min(box.blCord.yPos, c.yPos));
      box.trCord.set(std::max(box.trCord.xPos, c.xPos), std::max(box.trCord.yPos, c.yPos));
    }
    if (semi == nullptr) break;
    part = semi + 1;
  }
  if (out != nullptr) *out = box;
  return 0;
}

int64_t DimeBox::sep_sqrd(const DimeBox& b) const {
  return DimeCord::dist_sqrd(gap(blCord.xPos, trCord.xPos, b.blCord.xPos, b.trCord.xPos),
                             gap(blCord.yPos, trCord.yPos, b.blCord.yPos, b.trCord.yPos));
}

int64_t DimeBox::sep_sqrd_cell(int64_t quad_idx, int levels) const {
  int64_t x = 0;
  int64_t y = 0;
  const int level = cell_of(quad_idx, &x, &y);
  int s = levels - level;
  if (s < 0) s = 0;
  if (s > 62) s = 62;
  const int64_t span = (int64_t)1 << s;
  return DimeCord::dist_sqrd(gap(blCord.xPos, trCord.xPos, x * span, (x + 1) * span),
                             gap(blCord.yPos, trCord.yPos, y * span, (y + 1) * span));
}

int DimeBox::normalize(const DimeCord& zero, const DimeCord& unit) {
  DimeCord bl = blCord;
  DimeCord tr = trCord;
  if (bl.normalize(zero, unit) < 0 || tr.normalize(zero, unit) < 0) return -1;
  blCord = bl;
  trCord = tr;
  return 0;
}

int DimeBox::boxify() {
  int changed = 0;
  if (trCord.xPos <= blCord.xPos && blCord.xPos < std::numeric_limits<int>::max()) {
    trCord.xPos = blCord.xPos + 1;
    changed = 1;
  }
  if (trCord.yPos <= blCord.yPos && blCord.yPos < std::numeric_limits<int>::max()) {
    trCord.yPos = blCord.yPos + 1;
    changed = 1;
  }
  return changed;
}

// ---------------------------------------------------------------- quad tree

DimeQuadTree::~DimeQuadTree() {
  clean();
  release();
}

int DimeQuadTree::clean() {
  if (!fileMapped) {
    delete[] leafNodes;
    delete[] innerNodes;
  }
  leafNodes = nullptr;
  innerNodes = nullptr;
  numLevels = 0;
  numInner = 0;
  numLeaves = 0;
  fileMapped = 0;
  leafSample.clear();
  innerSample.clear();
  expandAt.clear();
  return 0;
}

namespace {

// The compressed inner tree of ascending leaves on one level, by passes
// from the leaves upward (see DimeQuadTree::make). `inner` receives the
// entries in descending order, start entry last.
void build_inner(const int64_t* leaves, int n, std::vector<QuadNode>* inner) {
  struct Pair {
    int64_t node;
    int64_t rep;
    bool drop;
  };
  std::vector<Pair> pairs;
  std::vector<Pair> next;
  pairs.reserve((size_t)n);
  // First pass: the fathers of the leaves, descending, each with its
  // representative (itself when two leaf entries meet there).
  for (int i = n - 1; i >= 0; --i) {
    const int64_t f = QuadIndex::father(leaves[i]);
    if (!pairs.empty() && pairs.back().node == f)
      pairs.back().rep = f;
    else
      pairs.push_back({f, leaves[i], false});
  }
  while (pairs.size() > 1) {
    next.clear();
    // A new pair whose node took its child's representative has one child:
    // that child is jumped over and gets no entry.
    auto check_last = [&](size_t input) {
      if (!next.empty() && next.back().rep != next.back().node) pairs[input].drop = true;
    };
    for (size_t k = 0; k < pairs.size(); ++k) {
      const int64_t g = QuadIndex::father(pairs[k].node);
      if (!next.empty() && next.back().node == g) {
        next.back().rep = g;
      } else {
        if (k > 0) check_last(k - 1);
        next.push_back({g, pairs[k].rep, false});
      }
    }
    check_last(pairs.size() - 1);
    for (const Pair& p : pairs)
      if (!p.drop) inner->push_back({p.node, p.rep});
    pairs.swap(next);
  }
  inner->push_back({0, pairs.empty() ? 0 : pairs[0].rep});
}

}  // namespace

int DimeQuadTree::make(const int64_t* leaf_nodes, int n) {
  clean();
  if (n <= 0 || leaf_nodes == nullptr) return 0;
  const int64_t last = leaf_nodes[n - 1];
  const int j = QuadIndex::level_of(last);
  if (j < 0 || j >= QuadIndex::MAX_LEVELS) return dime_fail(kFile, __LINE__, "leaf level in range");
  const int64_t first = QuadIndex::first_of_level(j);
  const int64_t end = QuadIndex::first_of_level(j + 1);
  for (int i = 0; i < n; ++i)
    if (leaf_nodes[i] < first || (j + 1 < QuadIndex::MAX_LEVELS && leaf_nodes[i] >= end) ||
        (i > 0 && leaf_nodes[i - 1] > leaf_nodes[i]))
      return dime_fail(kFile, __LINE__, "leaves ascending on one level");
  std::vector<QuadNode> inner;
  try {
    build_inner(leaf_nodes, n, &inner);
  } catch (const std::bad_alloc&) {
    return dime_fail(kFile, __LINE__, "build_inner(leaf_nodes, n)");
  }
  auto* leaves = new int64_t[(size_t)n];
  memcpy(leaves, leaf_nodes, (size_t)n * sizeof(int64_t));
  auto* nodes = new QuadNode[inner.size()];
  memcpy(static_cast<void*>(nodes), inner.data(), inner.size() * sizeof(QuadNode));
  numLevels = j + 1;
  leafLevel = first;
  numLeaves = n;
  numInner = (int)inner.size();
  leafNodes = leaves;
  innerNodes = nodes;
  fileMapped = 0;
  make_samples();
  return n;
}

void DimeQuadTree::make_samples() {
  leafSample.clear();
  innerSample.clear();
  for (int i = 0; i < numLeaves; i += 1 << SAMPLE_SHIFT) leafSample.push_back(leafNodes[i]);
  for (int i = 0; i < numInner; i += 1 << SAMPLE_SHIFT) innerSample.push_back(innerNodes[i].upperEdge);
  expandAt.resize((size_t)numInner);
  for (int i = 0; i < numInner; ++i) expandAt[(size_t)i] = expand_start(innerNodes[i].lowerEdge);
}

int DimeQuadTree::expand_start(int64_t k) const {
  if (k >= leafLevel) return lower_bound(k);
  if (QuadIndex::child(k, 0) >= leafLevel) return lower_bound(QuadIndex::child(k, 0));
  return inner_search(QuadIndex::child(k, 0));
}

int DimeQuadTree::lower_bound(int64_t value) const {
  // The sample block whose first value is at least `value` ends the range.
  const int s = (int)(std::lower_bound(leafSample.begin(), leafSample.end(), value) - leafSample.begin());
  int lo = s == 0 ? 0 : ((s - 1) << SAMPLE_SHIFT) + 1;
  int hi = (int64_t)s << SAMPLE_SHIFT < numLeaves ? s << SAMPLE_SHIFT : numLeaves;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (leafNodes[mid] < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int DimeQuadTree::inner_search(int64_t value) const {
  // Descending array: the first position whose upperEdge is at most value.
  const int s = (int)(std::lower_bound(innerSample.begin(), innerSample.end(), value, std::greater<int64_t>()) -
                      innerSample.begin());
  int lo = s == 0 ? 0 : ((s - 1) << SAMPLE_SHIFT) + 1;
  int hi = (int64_t)s << SAMPLE_SHIFT < numInner ? s << SAMPLE_SHIFT : numInner;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (innerNodes[mid].upperEdge > value)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < numInner && innerNodes[lo].upperEdge == value) return lo;
  return lo - 1;
}

char* DimeQuadTree::print_cell(int64_t quad_idx, const DimeCord& zero, const DimeCord& unit, ZodAttach* at) {
  if (quad_idx < 0 || at == nullptr) return nullptr;
  DimeCord c;
  c.set(quad_idx);
  if (c.scale(zero, unit) < 0) return nullptr;
  return c.print(at);
}

int DimeQuadTree::find(TeraResult* result, DimeBox target, double sigma_sqrd, int offset, const DimeCord& zero,
                       const DimeCord& unit) const {
  if (numLeaves == 0) return 0;
  if (target.normalize(zero, unit) < 0) return -1;
  return find_normalized(result, target, sigma_sqrd, offset, zero, unit);
}

int DimeQuadTree::find_normalized(TeraResult* result, const DimeBox& target, double sigma_sqrd, int offset,
                                  const DimeCord& zero, const DimeCord& unit) const {
  if (numLeaves == 0 || numInner == 0 || result == nullptr) return 0;
  const int levels = numLevels - 1;
  DynHeap<QuadWalker> heap(QuadWalker::cmp, 64);
  auto push = [&](int entry) {
    const int64_t node = innerNodes[entry].lowerEdge;
    return heap.insert(QuadWalker{node, target.sep_sqrd_cell(node, levels), entry});
  };
  auto add_entry = [&](int pos, int quality) {
    const char* text = print_cell(leafNodes[pos], zero, unit, result);
    result->add(quality, TeraCand::for_entry((Large)pos, text));
  };
  if (push(numInner - 1) < 0) return -1;
  while (!heap.empty()) {
    const QuadWalker w = heap.del_min();
    const int q = DimeCord::dist2cred(w.targetSep, sigma_sqrd, offset);
    // Quality 0 is no match, nor is anything further out.
    if (q <= 0 || !result->accept(q)) break;
    const int64_t k = w.quadIdx;
    const int start = (size_t)w.entry < expandAt.size() ? expandAt[(size_t)w.entry] : expand_start(k);
    if (k >= leafLevel) {
      for (int pos = start; pos < numLeaves && leafNodes[pos] == k; ++pos) add_entry(pos, q);
    } else if (QuadIndex::child(k, 0) >= leafLevel) {
      for (int pos = start; pos < numLeaves && QuadIndex::father(leafNodes[pos]) == k; ++pos) {
        const int cq = DimeCord::dist2cred(target.sep_sqrd_cell(leafNodes[pos], levels), sigma_sqrd, offset);
        if (cq > 0) add_entry(pos, cq);
      }
    } else {
      for (int pos = start; pos >= 0 && QuadIndex::father(innerNodes[pos].upperEdge) == k && innerNodes[pos].upperEdge != 0;
           --pos)
        if (push(pos) < 0) return -1;
    }
  }
  return 0;
}

VInt DimeQuadTree::save(ZodFile* file) const {
  file->put_magic("QTRE1");
  file->put_int(numLevels);
  file->put_huge((Huge)leafLevel);
  file->put_int(numLeaves);
  file->put_int(numInner);
  file->mem_point("Leave Nodes");
  if (numLeaves > 0) file->put_arr((VInt)numLeaves, leafNodes);
  file->mem_point("Inner Nodes");
  if (numInner > 0) file->put_arr((VInt)numInner * 2, reinterpret_cast<const int64_t*>(innerNodes));
  return 0;
}

namespace {

// `num` elements at the next multiple of 8: into the map, or a new array
// (`*owned` true); null when fewer bytes are left.
template <class T>
const T* read_array(ZodFile* file, int num, bool* owned) {
  *owned = false;
  const Huge bytes = (Huge)num * (Huge)sizeof(T);
  const Huge pos = (file->get_pos() + 7) & ~(Huge)7;
  const Huge size = file->get_size();
  if (pos > size || size - pos < bytes) return nullptr;
  if (file->is_mapped()) return reinterpret_cast<const T*>(file->read((VInt)bytes, 8));
  T* copy = new T[(size_t)num];
  if (file->copy(bytes, copy, 8) != bytes) {
    delete[] copy;
    return nullptr;
  }
  *owned = true;
  return copy;
}

}  // namespace

bool DimeQuadTree::shape_ok() const {
  if (numLeaves == 0) return numLevels == 0 && numInner == 0;
  if (numLevels < 1 || numLevels > QuadIndex::MAX_LEVELS) return false;
  if (leafLevel != QuadIndex::first_of_level(numLevels - 1)) return false;
  const int64_t end = numLevels < QuadIndex::MAX_LEVELS ? QuadIndex::first_of_level(numLevels) : INT64_MAX;
  for (int i = 0; i < numLeaves; ++i)
    if (leafNodes[i] < leafLevel || leafNodes[i] >= end || (i > 0 && leafNodes[i - 1] > leafNodes[i])) return false;
  if (numInner < 1 || numInner > 2 * numLeaves + 1) return false;
  for (int i = 0; i < numInner; ++i) {
    const QuadNode& e = innerNodes[i];
    if (i > 0 && !(innerNodes[i - 1].upperEdge > e.upperEdge)) return false;
    // Only the start entry may stand on the leaf level (a tree of one level).
    if (e.upperEdge < 0 || (e.upperEdge >= leafLevel && i != numInner - 1) || e.lowerEdge < e.upperEdge ||
        e.lowerEdge >= end)
      return false;
  }
  if (innerNodes[numInner - 1].upperEdge != 0) return false;
  // Leaves in order on their level have exactly one compressed tree: anything
  // else could send a search around in circles or over one node many times.
  std::vector<QuadNode> rebuilt;
  build_inner(leafNodes, numLeaves, &rebuilt);
  return rebuilt.size() == (size_t)numInner &&
         memcmp(rebuilt.data(), innerNodes, rebuilt.size() * sizeof(QuadNode)) == 0;
}

VInt DimeQuadTree::read(ZodFile* file) {
  const int version = file->get_magic("QTRE1");
  if (version != 0) return dime_fail(kFile, __LINE__, "file->get_magic(\"QTRE1\")", version);
  clean();
  const int levels = file->get_int();
  const int64_t leaf_level = (int64_t)file->get_huge();
  const int num_leaves = file->get_int();
  const int num_inner = file->get_int();
  if (file->has_failed() || num_leaves < 0 || num_inner < 0)
    return dime_fail(kFile, __LINE__, "numLeaves = file->get_int()");
  bool own_leaves = false;
  bool own_inner = false;
  const int64_t* leaves = nullptr;
  const QuadNode* inner = nullptr;
  if (num_leaves > 0 && (leaves = read_array<int64_t>(file, num_leaves, &own_leaves)) == nullptr)
    return dime_fail(kFile, __LINE__, "file->get_arr(numLeaves, &leafNodes)");
  if (num_inner > 0 && (inner = read_array<QuadNode>(file, num_inner, &own_inner)) == nullptr) {
    if (own_leaves) delete[] leaves;
    return dime_fail(kFile, __LINE__, "file->get_arr(numInner, &innerNodes)");
  }
  numLevels = levels;
  leafLevel = leaf_level;
  numLeaves = num_leaves;
  numInner = num_inner;
  leafNodes = leaves;
  innerNodes = inner;
  bool shaped = false;
  try {
    shaped = shape_ok();
  } catch (const std::bad_alloc&) {
    shaped = false;
  }
  // Either both arrays lie in the map or both are copies (or absent).
  fileMapped = (leaves != nullptr || inner != nullptr) && !own_leaves && !own_inner;
  if (!shaped) {
    clean();
    return dime_fail(kFile, __LINE__, "qTree shape");
  }
  try {
    make_samples();
  } catch (const std::bad_alloc&) {
    clean();
    return dime_fail(kFile, __LINE__, "make_samples()");
  }
  return 0;
}

// ---------------------------------------------------------------- detect rows

int set_geo_detect_half_dist(int n, int units) {
  if (n < 0 || n >= kDetectRows) return -1;
  std::atomic<uint64_t>& row = detect_rows().rows[n];
  uint64_t old = row.load(std::memory_order_relaxed);
  while (!row.compare_exchange_weak(old, pack_hit(unpack_hit(old).hitCircle, units), std::memory_order_relaxed)) {
  }
  return 0;
}

int set_geo_detect_hit_circle(int n, int units) {
  if (n < 0 || n >= kDetectRows) return -1;
  std::atomic<uint64_t>& row = detect_rows().rows[n];
  uint64_t old = row.load(std::memory_order_relaxed);
  while (!row.compare_exchange_weak(old, pack_hit(units, unpack_hit(old).halfVal), std::memory_order_relaxed)) {
  }
  return 0;
}

int set_geo_detect_hit(int n, DimeGeoHit hit) {
  if (n < 0 || n >= kDetectRows) return -1;
  detect_rows().rows[n].store(pack_hit(hit.hitCircle, hit.halfVal), std::memory_order_relaxed);
  return 0;
}

bool get_geo_detect_hit(int n, DimeGeoHit* hit) {
  if (n < 0 || n >= kDetectRows || hit == nullptr) return false;
  *hit = unpack_hit(detect_rows().rows[n].load(std::memory_order_relaxed));
  return true;
}

DimeGeoHit geo_detect_hit_value(int n) {
  DimeGeoHit hit{0, 0};
  get_geo_detect_hit(n, &hit);
  return hit;
}

int get_geo_detect_half_dist(int n) {
  if (n < 0 || n >= kDetectRows) return -1;
  return geo_detect_hit_value(n).halfVal;
}

int get_geo_detect_hit_circle(int n) {
  if (n < 0 || n >= kDetectRows) return -1;
  return geo_detect_hit_value(n).hitCircle;
}

void reset_geo_detect_hits() { detect_rows().reset(); }
