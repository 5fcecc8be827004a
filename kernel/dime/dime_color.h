// Colours of the COLOR field method: the packed colour value `DimeColor`,
// its notations ("#RRGGBB", "^HUE,SAT,VAL", bare forms read in the internal
// colour space, names of a colour dictionary), the two internal colour
// spaces (RGB, and an HSV cone in Cartesian coordinates) with the
// conversions between them, the colour distance and its quality, the two
// readers that feed the method's builds, and the saved colour tree
// ("CTRE1") that answers nearest-colour recalls.
//
// Packed colour: x in bits 31..24, y in 23..16, z in 15..8, a weight byte
// in 7..0. After parsing the weight names the notation's space (1 RGB, 2
// HSV); the field reader sets it to 255, the instant extension to 1.
//
// HSV cone: x = 128 + 128·S·V·cos H, y = 128 + 128·S·V·sin H, z = 255·V
// with the hue H in whole degrees; grey lies on the axis x = y = 128.
//
// Ownership: texts are allocated from the `ZodAttach` given. The readers
// wrap a reader they do not own. The tree owns its maps and its quad tree
// unless they point into a mapped file, which must then outlive the tree.
//
// Threads: colours are plain values. A reader serves one build on one
// thread. A built or read tree is only read by `recall`, `evaluate` and the
// accessors: any number of threads may recall at once; `make`, `read` and
// `clean` need exclusive use.
#ifndef DIME_COLOR_H
#define DIME_COLOR_H

#include <cstdint>

#include "kernel/dime/dime_geo.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

class TeraAuto;
class TeraResult;
class ZodFile;
class ZodIdMap;
class ZodReporter;

// The internal colour spaces (values of the build option `internal_cs`).
enum DimeColorSpace {
  COLOR_RGB = 1,  // red, green, blue
  COLOR_HSV = 2,  // the HSV cone
  COLOR_YUV = 4,  // named in the option's help text; nothing converts into it
};

inline Large color_encode(Large x, Large y, Large z, Large w) {
  return ((x & 255) << 24) | ((y & 255) << 16) | ((z & 255) << 8) | (w & 255);
}
inline void color_decode(Large color, int* x, int* y, int* z, int* w) {
  *x = (int)(color >> 24);
  *y = (int)((color >> 16) & 255);
  *z = (int)((color >> 8) & 255);
  *w = (int)(color & 255);
}
// RGB to the HSV cone and back; the weight byte stays.
Large rgb2hsv(Large color);
Large hsv2rgb(Large color);
// The cone point of hue `hue` (whole degrees), saturation and value in 0..1,
// with the cone's rounding: a coordinate whose offset passes 127 is 255.
void hsv_cone(int hue, double sat, double val, int* x, int* y, int* z);

class DimeColor {
public:
  Large color = 0;

  DimeColor() = default;
  explicit DimeColor(Large packed) : color(packed) {}

  void set(int x, int y, int z, int w) { color = color_encode((Large)x, (Large)y, (Large)z, (Large)w); }
  void set(const DimeColor& other) { color = other.color; }
  int get_x() const { return (int)(color >> 24); }
  int get_y() const { return (int)((color >> 16) & 255); }
  int get_z() const { return (int)((color >> 8) & 255); }
  int get_weight() const { return (int)(color & 255); }
  Large get_color() const { return color; }
  void set_weight(int w) { color = (color & ~(Large)255) | ((Large)w & 255); }

  // Reads "#RRGGBB", "^HUE,SAT,VAL", or a bare form in the space `cs` (1:
  // hexadecimal, 2: HSV); the weight byte names the notation's space.
  // Throws ZodException "No color string to parse" for null and "Can't
  // construct coordinate." for a text that does not read; the colour is
  // then unchanged.
  void init(const char* text, int cs);
  // A dictionary name (`color_dict` may be null) or else a notation, as a
  // colour of the space `int_cs`. Throws as `init`.
  void res_colorname(const char* text, const TeraAuto* color_dict, int int_cs);
  // -1: RGB to the cone; +1: the cone to RGB; anything else: nothing.
  void warp(int cs_diff);

  // "#rrggbb" for a space other than 2, else "(hue,sat,val)" of the cone
  // point; 16 bytes of `at`.
  char* print(ZodAttach* at, int cs) const { return print(at, get_x(), get_y(), get_z(), cs); }
  static char* print(ZodAttach* at, int x, int y, int z, int cs);

  // 255 at distance 0 or inside the hit circle `offset`, else
  // 255·exp(-d²/sigma_sqrd) truncated (255 lowered to 254) for the distance
  // d beyond the circle; in long double.
  static int dist2cred(double dist_sqrd, double sigma_sqrd, int offset);
  // Squared distance of two colours of one space; above space 1 the z
  // difference is weighted by lum_weight / 100.
  static double dist_sqrd(Large a, Large b, int lum_weight, int int_cs);
  static int quality(Large a, Large b, int lum_weight, int int_cs, double sigma_sqrd, int offset) {
    return dist2cred(dist_sqrd(a, b, lum_weight, int_cs), sigma_sqrd, offset);
  }
  // A squared distance above this cannot score `min_value` or more (one
  // unit of slack against rounding); infinite for a minimum of 0 or less.
  static double reach_sqrd(int min_value, double sigma_sqrd, int offset);
  // h² / 0.69314718 truncated: the width that makes d = h score 127.
  static double sigma_of(int half_dist);

  // The packed word as one int; 0.
  int save(ZodFile* file) const;
  int read(ZodFile* file);
};

// The colours of a field's (string, record id) lines: each string resolved
// in the internal colour space; the line's string becomes the "x,y" text of
// the colour. A string that is no colour is reported and skipped.
class DimeColorReader : public TeraReader {
public:
  TeraReader* inReader;        // not owned
  const TeraAuto* colorDict;   // may be null
  int internalColorSpace;
  ZodReporter* zodRep;         // receives the skipped lines
  ZodAttach memReader;         // the text of the current line

  DimeColorReader(TeraReader* in_reader, const TeraAuto* color_dict, int internal_cs, ZodReporter* rep);
  ~DimeColorReader() override;
  DimeColorReader(const DimeColorReader&) = delete;
  DimeColorReader& operator=(const DimeColorReader&) = delete;

  // 1 with a line and its colour (weight byte 255); otherwise what the
  // wrapped reader answered (0 at its end, -1 for its failed entry).
  int get_color_line(const char** string, Large* info, DimeColor* color, VInt* line_num);
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
  VInt get_estimate() override { return 0; }
};

// (name, packed colour) lines of a colour dictionary read as alias pairs:
// notation TAB name. Throws ZodException naming the line at the first
// notation that does not read.
class DastColorDictReader : public TeraReader {
public:
  TeraAliasReader* inReader;  // not owned
  int cs;                     // space of the notations

  DastColorDictReader(TeraAliasReader* alias_reader, int color_space)
      : inReader(alias_reader), cs(color_space) {}

  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
  VInt get_estimate() override { return 0; }
};

// The saved index of the COLOR method: the distinct colours of a field,
// their records, each record's colours, and a quad tree over the distinct
// (x, y) pairs.
//
// Colour index k numbers the distinct 24-bit colours ascending. The maps:
// `infoHandle` k -> (packed colour, record id) pairs in reading order;
// `quadHandle` quad entry -> colour indexes of its cell; `histIndex` record
// id -> values k·256 + weight, highest weight first.
class DimeColorTree {
public:
  // Heap element of `evaluate`: one candidate's contribution to a record.
  struct ColIterator {
    Large info = 0;        // record id; 0xFFFFFFFF when used up
    int candQuality = 0;   // 0..255
    int weight = 0;        // 0..255

    Large get_key() const { return info; }
    void promote() { info = 0xFFFFFFFFU; }
    // Smaller record id first.
    static int cmp(ColIterator* a, ColIterator* b) {
      return a->info < b->info ? -1 : (a->info > b->info ? 1 : 0);
    }
    typedef DynHeap<ColIterator*> Heap;
  };

  int intCS = -1;
  Large numCands = 0;             // kept in the file; the build leaves it 0
  ZodIdMap* histIndex = nullptr;  // owned, may be null
  ZodIdMap* quadHandle = nullptr;
  ZodIdMap* infoHandle = nullptr;
  DimeCord zeroCord{0, 0};
  DimeCord unitCord{1, 1};
  DimeQuadTree quadTree;

  DimeColorTree() = default;
  ~DimeColorTree() { clean(); }
  DimeColorTree(const DimeColorTree&) = delete;
  DimeColorTree& operator=(const DimeColorTree&) = delete;

  int init(int internal_cs) {
    intCS = internal_cs;
    return 0;
  }
  // Builds from the reader's lines; the number of quad entries (distinct
  // (x, y) pairs), or -1 (reported) when a map cannot be built. Record keys
  // run to the larger of the line counter and the largest record id.
  int make(DimeColorReader* col_reader, ZodReporter* rep, ZodAttach* at);
  // Adds one candidate per (colour, record) pair near `qcolor` that the
  // result accepts; 0, or -1 for a null colour.
  int recall(TeraResult* result, const DimeColor* qcolor, double sigma_sqrd, int offset, int lum_weight) const;
  // One candidate per record of the heap's iterators (weighted mean for
  // model 0, weighted sum otherwise); deletes the iterators. 0.
  int evaluate(ColIterator::Heap* heap, TeraResult* result, int model) const;

  // Number of distinct colours; 0 without a tree.
  Large num_colors() const;
  // The first pair's colour of colour index k; false for none.
  bool color_of(Large k, Large* color) const;

  // The "CTRE1" record; 0, or -1 (reported).
  int save(ZodFile* file) const;
  // 0, or -1 (reported) for another magic, a damaged record, or maps that
  // point outside each other; the tree is then clean.
  int read(ZodFile* file);
  int clean();

private:
  // Every id map refers only to what the others hold.
  bool consistent() const;
};

#endif
