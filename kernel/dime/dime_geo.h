// Geometry shared by the coordinate and colour methods: integer coordinates
// on a grid (`DimeCord`), closed boxes of them (`DimeBox`), the pair {hit
// circle, half distance} of a call mode (`DimeGeoHit`), the quality of a
// squared distance (`DimeCord::dist2cred`), the static quad tree "QTRE1" over
// the occupied leaf cells of a grid with its best-first search
// (`DimeQuadTree`), and the process-wide distance settings of the detect
// modes DETECT0 to DETECT9 (`geo_detect_hits`).
//
// Quad index: cell 0 is the root (level 0); the children of cell i are
// 4i + 1 + c with the corner c = xbit + 2 ybit; level L starts at
// (4^L - 1) / 3. A tree has at most 32 levels (leaf level 31), so cell
// coordinates and quad indices fit their types.
//
// Coordinate texts are "x,y": two decimal integers in the 32-bit range, each
// with digits, nothing after the second. Anything else is malformed: the
// reader warns and answers no value (it is never taken as a point).
//
// Ownership: `DimeCord`, `DimeBox` and `DimeGeoHit` are plain values. A tree
// owns its arrays unless they point into a mapped file (`fileMapped`), which
// must then outlive it. Texts go to the `ZodAttach` given.
//
// Threads: a built or read tree is read-only; any number of threads may
// search it at once (each search owns its heap). The rows of
// `geo_detect_hits` are atomic words: faces may change them while recalls
// read them, each read giving one whole row.
#ifndef DIME_GEO_H
#define DIME_GEO_H

#include <cstdint>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class TeraResult;
class ZodFile;
class ZodReporter;

// The corners of a quad cell and the arithmetic of quad indices.
class QuadIndex {
public:
  enum Corner { BL = 0, BR = 1, TL = 2, TR = 3, NUM_CORNERS = 4 };
  // Most levels a tree may have: the leaf level 31 keeps cell coordinates
  // below 2^31 and quad indices below 2^62.
  static constexpr int MAX_LEVELS = 32;

  static int64_t father(int64_t quad_idx) { return quad_idx <= 0 ? 0 : (quad_idx - 1) >> 2; }
  static int64_t child(int64_t quad_idx, int corner) { return 4 * quad_idx + 1 + corner; }
  // (4^level - 1) / 3; level 0..MAX_LEVELS - 1.
  static int64_t first_of_level(int level);
  // The level of a quad index (0 for the root); -1 for a negative index.
  static int level_of(int64_t quad_idx);
};

class DimeCord {
public:
  enum { DEFAULT_BASE = 16, QUERY_BASE = 10 };

  int xPos = 0;
  int yPos = 0;

  DimeCord() = default;
  DimeCord(int x, int y) : xPos(x), yPos(y) {}
  // Reads a coordinate text; a null, empty or malformed text leaves (0, 0)
  // (malformed ones with the warning). Use `parse` to learn whether it read.
  DimeCord(const char* text, int base);

  // Reads "x,y" in `base` (leading blanks and a sign before each number).
  // 0: read; 1: null or empty text or a base of 0 or less (no message, `out`
  // untouched); -1: malformed (no digits on a side, no comma, anything after
  // y, a number beyond 32 bits): the warning event "Can't construct
  // co-ordinate - malformed co-ordinate string, expected two integers
  // separated by ','" goes to `rep` (null: the default reporter), `out` is
  // untouched.
  static int parse(const char* text, int base, DimeCord* out, ZodReporter* rep = nullptr);

  void set(int x, int y) {
    xPos = x;
    yPos = y;
  }
  void set(const DimeCord* other) { *this = *other; }
  // The cell coordinates of a quad index; its level (-1, coordinate (0, 0),
  // for a negative index).
  int set(int64_t quad_idx);
  int get_x() const { return xPos; }
  int get_y() const { return yPos; }

  // The quad index of the cell of level `levels` holding the coordinate,
  // from bits levels - 1 .. 0 of x and y (higher bits ignored); 0 for 0.
  int64_t get_index(int levels) const;
  // Binary digits of the larger of x and y (0 for 0); for x, y >= 0.
  int min_level() const;

  // (x - zero.x) / grid.x and likewise y, truncating toward zero, with
  // 64-bit differences. 0; -1 (coordinate unchanged) for a unit of 0 or
  // less or a result beyond 32 bits.
  int normalize(const DimeCord& zero, const DimeCord& grid);
  // x * grid.x + zero.x and likewise y, in 64 bits; 0, or -1 (unchanged)
  // for a result beyond 32 bits.
  int scale(const DimeCord& zero, const DimeCord& grid);
  // x -= x mod grid.x (truncating remainder), likewise y; a unit of 0 or
  // less leaves the axis.
  void round(const DimeCord& grid);
  void shift(const DimeCord& offset) { shift(offset.xPos, offset.yPos); }
  void shift(int dx, int dy) {
    xPos += dx;
    yPos += dy;
  }

  // "%d,%d" in 24 bytes of `at` (room for both extremes); null without `at`.
  char* print(ZodAttach* at) const;
  // x, then y as two ints; 0, -1 for a short file.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  bool operator==(const DimeCord& o) const { return xPos == o.xPos && yPos == o.yPos; }

  // Squared Euclidean distance, differences in 64 bits, saturating at
  // INT64_MAX.
  static int64_t dist_sqrd(const DimeCord& a, const DimeCord& b);
  static int64_t dist_sqrd(int64_t dx, int64_t dy);
  // The quality 0..255 of a squared distance: 255 at 0 or inside the hit
  // circle `offset`; beyond it 255 exp(-d^2 / sigma_sqrd) of the distance d
  // past the circle, truncated, 255 lowered to 254; sigma_sqrd 0 or less
  // scores every distance past the circle 0.
  static int dist2cred(int64_t dist_sqrd, double sigma_sqrd, int offset);
  // The same rule for a squared distance that need not be whole.
  static int dist2cred_real(double dist_sqrd, double sigma_sqrd, int offset);
  // The sigma_sqrd of a half distance: h^2 / 0.69314718, so d = h scores 127.
  static double half_to_sigma(int half_val);
};

class DimeBox {
public:
  DimeCord blCord;  // minima, inclusive
  DimeCord trCord;  // maxima, inclusive

  DimeBox() = default;
  // The extent of a quad cell in cells of level `levels` (its corners
  // (x 2^s, y 2^s) and ((x+1) 2^s, (y+1) 2^s), s = levels - level); for
  // levels up to 30, where the corners fit.
  DimeBox(int64_t quad_idx, int levels);
  DimeBox(const DimeCord& bl, const DimeCord& tr);
  // The bounding box of a point or of up to 32 points separated by ';';
  // (0, 0) for a text `parse` refuses.
  explicit DimeBox(const char* text);

  // Reads a point or a ';' list of points (base 10). 0: read; 1: null or
  // empty text (no message); -1: some part malformed (its warning sent to
  // `rep`; more than 32 parts, an empty part, are malformed too). `out` is
  // untouched unless 0 is answered.
  static int parse(const char* text, DimeBox* out, ZodReporter* rep = nullptr);

  int get_min_x() const { return blCord.xPos; }
  int get_max_x() const { return trCord.xPos; }
  int get_min_y() const { return blCord.yPos; }
  int get_max_y() const { return trCord.yPos; }

  // Squared separation of two closed boxes (0 when they touch or overlap).
  int64_t sep_sqrd(const DimeBox& box) const;
  // Squared separation from the box of quad cell `quad_idx` measured at
  // level `levels` (up to 31), in 64 bits.
  int64_t sep_sqrd_cell(int64_t quad_idx, int levels) const;
  // Normalises both corners; 0, or -1 (box unchanged) when a corner leaves
  // the 32-bit range or a unit is not positive.
  int normalize(const DimeCord& zero, const DimeCord& unit);
  // At least one cell of extent per axis; 1 when changed.
  int boxify();
};

// A hit circle and a half distance, in grid cells.
struct DimeGeoHit {
  int hitCircle = 0;
  int halfVal = 0;
};

// Element of the search heap: the node to expand and its squared separation.
struct QuadWalker {
  int64_t quadIdx;
  int64_t targetSep;
  int entry = -1;  // the inner entry whose lowerEdge quadIdx is; -1 when unknown
  static int cmp(QuadWalker a, QuadWalker b) {
    return a.targetSep < b.targetSep ? -1 : (a.targetSep > b.targetSep ? 1 : 0);
  }
};

// An entry of the compressed inner tree (16 bytes, saved as two longs).
struct QuadNode {
  int64_t upperEdge;  // a branching node's quad index
  int64_t lowerEdge;  // where its search continues: its representative
  // 1 when a's upperEdge is smaller, -1 when greater: the array is descending.
  static int cmp(const QuadNode& a, const QuadNode& b) {
    return a.upperEdge < b.upperEdge ? 1 : (a.upperEdge > b.upperEdge ? -1 : 0);
  }
};

class DimeQuadTree : public ZodWrap, public ZodAttach {
public:
  int numLevels = 0;
  int64_t leafLevel = 0;  // first quad index of the leaf level
  int numInner = 0;
  int numLeaves = 0;
  const int64_t* leafNodes = nullptr;      // ascending; position = entry number
  const QuadNode* innerNodes = nullptr;  // descending upperEdge; start entry last
  int fileMapped = 0;                    // arrays point into a mapped file

  DimeQuadTree() = default;
  ~DimeQuadTree() override;
  DimeQuadTree(const DimeQuadTree&) = delete;
  DimeQuadTree& operator=(const DimeQuadTree&) = delete;

  // Builds from `n` ascending leaf quad indices of one level (the caller
  // cleaned before). n (0 for none); -1 (reported, tree empty) for indices
  // not ascending, negative or beyond 32 levels.
  int make(const int64_t* leaf_nodes, int n);
  // Adds the entries near `target` (coordinates; normalised here with the
  // grid) best first to `result`, each an unresolved candidate carrying its
  // entry number and its cell's lower-left corner; stops at the first
  // walker the result refuses. 0; -1 when the target cannot be normalised
  // or the heap cannot grow.
  int find(TeraResult* result, DimeBox target, double sigma_sqrd, int offset, const DimeCord& zero,
           const DimeCord& unit) const;
  // The same with a target already normalised.
  int find_normalized(TeraResult* result, const DimeBox& target, double sigma_sqrd, int offset,
                      const DimeCord& zero, const DimeCord& unit) const;

  // The "QTRE1" record, magic included. `read` answers -1 (reported, tree
  // left clean) for another magic, counts beyond the bytes left, or a shape
  // no build makes: levels outside 1..32 (0 only when empty), a leafLevel
  // not the first index of the leaf level, leaves not ascending or not on
  // the leaf level, inner entries not strictly descending, a lowerEdge above
  // its upperEdge or outside the tree, a start entry that is not last.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  int clean();

  int get_num_leaves() const { return numLeaves; }
  int get_num_levels() const { return numLevels; }
  int64_t get_quad_idx(int i) const { return i >= 0 && i < numLeaves ? leafNodes[i] : -1; }
  // The lower-left corner of a leaf cell in coordinates ("%d,%d") into
  // `at`; null for a negative index or a corner beyond 32 bits.
  static char* print_cell(int64_t quad_idx, const DimeCord& zero, const DimeCord& unit, ZodAttach* at);

private:
  // Every 32nd value of each array, kept beside the arrays (not saved): a
  // search first narrows to one block here, in cache, then touches a few
  // lines of the large (maybe mapped) array.
  static constexpr int SAMPLE_SHIFT = 5;
  std::vector<int64_t> leafSample;
  std::vector<int64_t> innerSample;
  // Per inner entry, where the expansion of its lowerEdge starts: the first
  // leaf position of that cell or of its children, or the inner position
  // the children are searched from. Spares a search per expanded node.
  std::vector<int> expandAt;
  void make_samples();
  // Where the expansion of node `k` starts (the searches expandAt holds).
  int expand_start(int64_t k) const;

  // First position holding a value of at least `value`.
  int lower_bound(int64_t value) const;
  // Position of the inner entry with upperEdge `value`, or of the last one
  // with a larger upperEdge (-1 when none).
  int inner_search(int64_t value) const;
  bool shape_ok() const;
};

// The distance settings of DETECT0..DETECT9 (rows 0..9); defaults half
// distances 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000 and hit circles 0.
// Setters: 0, or -1 for a row outside 0..9 (nothing changed).
int set_geo_detect_half_dist(int n, int units);
int set_geo_detect_hit_circle(int n, int units);
// Both values of row n in one store: no reader sees half of the change.
int set_geo_detect_hit(int n, DimeGeoHit hit);
// Row n as one consistent copy; false (hit untouched) outside 0..9.
bool get_geo_detect_hit(int n, DimeGeoHit* hit);
// Row n by value; {0, 0} outside 0..9.
DimeGeoHit geo_detect_hit_value(int n);
// -1 for a row outside 0..9.
int get_geo_detect_half_dist(int n);
int get_geo_detect_hit_circle(int n);
// Back to the defaults (tests).
void reset_geo_detect_hits();

#endif
