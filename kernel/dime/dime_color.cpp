#include "kernel/dime/dime_color.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_color";
const char kCantConstruct[] = "Can't construct coordinate.";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

constexpr double kPi = 3.14159265358979323846;

int round_half_up(double v) { return (int)std::floor(v + 0.5); }

// One cone coordinate from its offset t off the axis.
int cone_axis(double t) { return t > 127.0 ? 255 : (int)std::floor(t + 128.5); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three fields of one or two hexadecimal digits each, as "%02x%02x%02x"
// reads them, without the blanks, signs and "0x" prefixes the C conversion
// would also take (a sign would wrap into the neighbouring bytes).
// Characters after the third field are ignored.
bool read_hex(const char* s, int out[3]) {
  for (int f = 0; f < 3; ++f) {
    int digits = 0;
    int v = 0;
    while (digits < 2 && hex_digit(*s) >= 0) {
      v = v * 16 + hex_digit(*s++);
      ++digits;
    }
    if (digits == 0) return false;
    out[f] = v;
  }
  return true;
}

// A decimal number with at least one digit (blanks and a sign before it as
// strtol takes them); `*s` moves past it.
bool read_number(const char** s, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(*s, &end, 10);
  if (end == *s || errno == ERANGE) return false;
  *s = end;
  *out = v;
  return true;
}

// "HUE,SAT,VAL" with hue 0..360 and the others 0..100, nothing after.
bool read_hsv(const char* s, long out[3]) {
  for (int f = 0; f < 3; ++f) {
    if (!read_number(&s, &out[f])) return false;
    if (f < 2 && *s++ != ',') return false;
  }
  return *s == 0 && out[0] >= 0 && out[0] <= 360 && out[1] >= 0 && out[1] <= 100 && out[2] >= 0 &&
         out[2] <= 100;
}

[[noreturn]] void throw_hex(const char* text) {
  throw ZodException(kCantConstruct, "string:'%s'\nFormat:'#RRGGBB' (hex)", text);
}

[[noreturn]] void throw_hsv(const char* text) {
  throw ZodException(kCantConstruct, "string:'%s'\nFormat: '^HUE,SAT,VAL' (0-360, 0-100, 0-100)", text);
}

Large parse_hex(const char* text) {
  int rgb[3];
  if (!read_hex(text, rgb)) throw_hex(text);
  return color_encode((Large)rgb[0], (Large)rgb[1], (Large)rgb[2], COLOR_RGB);
}

Large parse_hsv(const char* text) {
  long hsv[3];
  if (!read_hsv(text, hsv)) throw_hsv(text);
  int x, y, z;
  hsv_cone((int)hsv[0], (double)hsv[1] / 100.0, (double)hsv[2] / 100.0, &x, &y, &z);
  return color_encode((Large)x, (Large)y, (Large)z, COLOR_HSV);
}

// Angle, value and saturation of a cone point, saturation uncapped (0 on
// the axis, above 1 outside the cone).
struct ConeReading {
  double h;  // radians, -pi..pi
  double v;  // 0..1
  double s;
};

ConeReading read_cone(int x, int y, int z) {
  ConeReading r;
  r.v = z / 255.0;
  const int dx = x - 128;
  const int dy = y - 128;
  r.h = std::atan2((double)dy, (double)dx);
  if (dx == 0 && dy == 0) {
    r.s = 0.0;
  } else if (z == 0) {
    r.s = 2.0;  // off the axis at value 0: outside the cone, saturation capped
  } else if (std::abs(dy) > std::abs(dx)) {
    r.s = dy / (128.0 * r.v * std::sin(r.h));
  } else {
    r.s = dx / (128.0 * r.v * std::cos(r.h));
  }
  return r;
}

int whole_degrees(double h) {
  double deg = 180.0 * h / kPi;
  if (h < 0) deg += 360.0;
  return round_half_up(deg);
}

}  // namespace

// ---------------------------------------------------------------- conversions

void hsv_cone(int hue, double sat, double val, int* x, int* y, int* z) {
  const double rad = hue * kPi / 180.0;
  *x = cone_axis(128.0 * sat * val * std::cos(rad));
  *y = cone_axis(128.0 * sat * val * std::sin(rad));
  *z = round_half_up(255.0 * val);
}

Large rgb2hsv(Large color) {
  int r, g, b, w;
  color_decode(color, &r, &g, &b, &w);
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double mx = std::max({R, G, B});
  const double mn = std::min({R, G, B});
  const double V = mx;
  if (mx == mn) return color_encode(128, 128, (Large)round_half_up(255.0 * V), (Large)w);
  const double S = (mx - mn) / mx;
  // The sector value h = num / delta, rounded to whole degrees in integer
  // arithmetic: ties of 60·h fall exactly where the rounding rule puts them.
  const int imax = std::max({r, g, b});
  const int delta = imax - std::min({r, g, b});
  int num;
  if (r == imax)
    num = g - b;
  else if (g == imax)
    num = b - r + 2 * delta;
  else
    num = r - g + 4 * delta;
  // h >= 0: floor(60·h + 0.5); h < 0: ceil(60·h + 359.5).
  const int hue = num >= 0 ? (120 * num + delta) / (2 * delta)
                           : (120 * num + 719 * delta + 2 * delta - 1) / (2 * delta);
  int x, y, z;
  hsv_cone(hue, S, V, &x, &y, &z);
  return color_encode((Large)x, (Large)y, (Large)z, (Large)w);
}

Large hsv2rgb(Large color) {
  int x, y, z, w;
  color_decode(color, &x, &y, &z, &w);
  const ConeReading c = read_cone(x, y, z);
  const double S = std::min(c.s, 1.0);
  if (S == 0.0) return color_encode((Large)z, (Large)z, (Large)z, (Large)w);
  const int hue = whole_degrees(c.h);
  const int i = hue / 60;
  const double f = hue / 60.0 - i;
  const double V = c.v;
  const int p = round_half_up(255.0 * V * (1.0 - S));
  const int m = (i % 2) ? round_half_up(255.0 * V * (1.0 - S * f)) : round_half_up(255.0 * V * (1.0 - S * (1.0 - f)));
  const int v = z;
  int r, g, b;
  switch (i) {
    case 1: r = m, g = v, b = p; break;
    case 2: r = p, g = v, b = m; break;
    case 3: r = p, g = m, b = v; break;
    case 4: r = m, g = p, b = v; break;
    case 5: r = v, g = p, b = m; break;
    default: r = v, g = m, b = p; break;  // sectors 0 and 6
  }
  return color_encode((Large)r, (Large)g, (Large)b, (Large)w);
}

// ---------------------------------------------------------------- DimeColor

void DimeColor::init(const char* text, int cs) {
  if (text == nullptr) throw ZodException("No color string to parse");
  if (text[0] == '#') {
    color = parse_hex(text + 1);
  } else if (text[0] == '^') {
    color = parse_hsv(text + 1);
  } else if (cs == COLOR_RGB) {
    color = parse_hex(text);
  } else if (cs == COLOR_HSV) {
    color = parse_hsv(text);
  } else {
    throw ZodException(kCantConstruct, "string:'%s'", text);
  }
}

void DimeColor::res_colorname(const char* text, const TeraAuto* color_dict, int int_cs) {
  if (color_dict != nullptr && text != nullptr) {
    int num = 0;
    const Large* ids = nullptr;
    if (color_dict->get_infos(text, &num, &ids) > 0 && num > 0 && ids != nullptr) {
      const Large c = ids[0];
      color = color_encode(c >> 24, (c >> 16) & 255, (c >> 8) & 255, COLOR_RGB);
      warp(COLOR_RGB - int_cs);
      return;
    }
  }
  DimeColor parsed;
  parsed.init(text, int_cs);
  parsed.warp(parsed.get_weight() - int_cs);
  color = parsed.color;
}

void DimeColor::warp(int cs_diff) {
  if (cs_diff == -1) color = rgb2hsv(color);
  else if (cs_diff == 1) color = hsv2rgb(color);
}

char* DimeColor::print(ZodAttach* at, int x, int y, int z, int cs) {
  if (at == nullptr) return nullptr;
  char* text = static_cast<char*>(at->alloc(16));
  if (cs != COLOR_HSV) {
    snprintf(text, 16, "#%02x%02x%02x", x & 255, y & 255, z & 255);
    return text;
  }
  const ConeReading c = read_cone(x & 255, y & 255, z & 255);
  const int sat = c.s > 1.0 ? 100 : round_half_up(100.0 * c.s);
  snprintf(text, 16, "(%d,%d,%d)", whole_degrees(c.h), sat, round_half_up(100.0 * c.v));
  return text;
}

int DimeColor::dist2cred(double dist_sqrd, double sigma_sqrd, int offset) {
  long double d2 = dist_sqrd;
  if (offset > 0) {
    const long double d = sqrtl(d2) - offset;
    if (d <= 0) return 255;
    d2 = d * d;
  }
  if (d2 <= 0) return 255;
  if (sigma_sqrd <= 0) return 0;
  const int q = (int)(255.0L * expl(-d2 / (long double)sigma_sqrd));
  return q >= 255 ? 254 : q;
}

double DimeColor::dist_sqrd(Large a, Large b, int lum_weight, int int_cs) {
  const double dx = (double)((int)(a >> 24) - (int)(b >> 24));
  const double dy = (double)((int)((a >> 16) & 255) - (int)((b >> 16) & 255));
  double dz = (double)((int)((a >> 8) & 255) - (int)((b >> 8) & 255));
  if (int_cs > COLOR_RGB) dz = dz * lum_weight / 100.0;
  return dx * dx + dy * dy + dz * dz;
}

double DimeColor::reach_sqrd(int min_value, double sigma_sqrd, int offset) {
  if (min_value <= 0) return HUGE_VAL;
  // 255·exp(-d²/σ²) >= m  <=>  d² <= σ²·ln(255/m), d beyond the hit circle.
  const double beyond = sigma_sqrd > 0 ? std::sqrt(sigma_sqrd * std::log(255.0 / std::min(min_value, 255))) : 0.0;
  const double d = std::max(offset, 0) + beyond + 1.0;
  return d * d;
}

double DimeColor::sigma_of(int half_dist) {
  return std::floor((double)half_dist * half_dist / 0.69314718);
}

int DimeColor::save(ZodFile* file) const {
  file->put_int(color);
  return 0;
}

int DimeColor::read(ZodFile* file) {
  const int v = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  color = (Large)v;
  return 0;
}

// ---------------------------------------------------------------- readers

DimeColorReader::DimeColorReader(TeraReader* in_reader, const TeraAuto* color_dict, int internal_cs,
                                 ZodReporter* rep)
    : inReader(in_reader), colorDict(color_dict), internalColorSpace(internal_cs), zodRep(rep) {}

DimeColorReader::~DimeColorReader() { memReader.release(); }

int DimeColorReader::get_color_line(const char** string, Large* info, DimeColor* color, VInt* line_num) {
  for (;;) {
    const char* text = nullptr;
    Large id = 0;
    VInt line = 0;
    const int rc = inReader == nullptr ? 0 : inReader->get_line(&text, &id, &line);
    if (rc != 1) {
      memReader.release();
      return rc;
    }
    DimeColor c;
    try {
      c.res_colorname(text, colorDict, internalColorSpace);
    } catch (const ZodException&) {
      ZodReporter::ev_wprintf(zodRep, "%s is not a known color name, skipping.\n", text ? text : "");
      continue;
    }
    memReader.release();
    char* coord = static_cast<char*>(memReader.alloc(22));
    snprintf(coord, 22, "%d,%d", c.get_x(), c.get_y());
    c.set_weight(255);
    *string = coord;
    *info = id;
    *line_num = line;
    if (color != nullptr) *color = c;
    return 1;
  }
}

int DimeColorReader::get_line(const char** string, Large* info, VInt* line_num) {
  return get_color_line(string, info, nullptr, line_num);
}

int DimeColorReader::rewind() {
  if (inReader != nullptr) inReader->rewind();
  return 0;
}

int DastColorDictReader::get_line(const char** string, Large* info, VInt* line_num) {
  const char* to = nullptr;
  const char* from = nullptr;
  int penalty = 0;
  VInt line = 0;
  const int rc = inReader == nullptr ? 0 : inReader->read_entry(&to, &from, &penalty, &line);
  if (rc <= 0) return rc;
  DimeColor c;
  try {
    c.init(to, cs);
  } catch (const ZodException& e) {
    const char* first = e.get_info() != nullptr ? e.get_info() : "";
    throw ZodException(e.get_cond(), "%s\nError in line %ld.\n", first, (long)line);
  }
  *string = from;
  *info = c.color;
  *line_num = line;
  return 1;
}

int DastColorDictReader::rewind() {
  if (inReader != nullptr) inReader->rewind();
  return 0;
}

// ---------------------------------------------------------------- colour tree

namespace {

// One (colour, record) line of a build, in reading order.
struct ColorLine {
  Large key;    // the 24-bit colour
  Large color;  // packed, weight byte included
  Large id;
};

// Lists of the id-map builds: one pool, a null list for none.
class ListSet {
public:
  explicit ListSet(size_t n) : bulk(10000), lists(n, nullptr) {}
  ZodBulk::List* set(size_t key, const Large* values, Large n) {
    ZodBulk::List* l = bulk.get((int)n);
    if (l != nullptr) std::copy(values, values + n, l->array);
    return lists[key] = l;
  }
  ZodBulk::List* const* data() const { return lists.data(); }
  size_t size() const { return lists.size(); }

private:
  ZodBulk bulk;
  std::vector<ZodBulk::List*> lists;
};

// A new map of the lists; null (reported) when it cannot be built.
ZodIdMap* build_map(const ListSet& lists, ZodReporter* rep, const char* statement) {
  auto map = std::make_unique<ZodIdMap>();
  if (lists.size() > 0 && map->build((Large)lists.size(), lists.data(), rep) < 0) {
    fail(__LINE__, statement);
    return nullptr;
  }
  return map.release();
}

// The lines of one build and what the maps are made from.
class ColorBuild {
public:
  // Step 1: every line with a colour; the record counter starts at 1 and
  // grows with every change of record id (the first compared with 0).
  void read(DimeColorReader* col_reader, ZodReporter* rep) {
    const char* text = nullptr;
    Large id = 0;
    DimeColor color;
    VInt line = 0;
    Large prev_id = 0;
    int rc;
    while ((rc = col_reader->get_color_line(&text, &id, &color, &line)) != 0) {
      if (rc < 0) continue;  // the wrapped reader's failed entry
      // Keys run to the largest id + 1: the last id stays below the invalid one.
      if (id >= ZodIdMap::NONE - 1) {
        ZodReporter::ev_wprintf(rep, "Record id %u is out of range, skipping.\n", id);
        continue;
      }
      lines.push_back({color.get_color() >> 8, color.get_color(), id});
      if (id != prev_id) ++counter;
      prev_id = id;
      maxId = std::max(maxId, id);
      if ((lines.size() & 0xFFFF) == 0) ZodReporter::ppset(rep, (Huge)counter, "");
    }
  }

  // Step 2: colour index k is the rank of the 24-bit colour; its lines stay
  // in reading order.
  void number_colors() {
    std::stable_sort(lines.begin(), lines.end(), [](const ColorLine& a, const ColorLine& b) { return a.key < b.key; });
    for (size_t i = 0; i < lines.size(); ++i)
      if (i == 0 || lines[i].key != lines[i - 1].key) starts.push_back(i);
    numColors = starts.size();
    starts.push_back(lines.size());
  }

  // k -> (packed colour, record id) pairs.
  void info_lists(ListSet* info) const {
    std::vector<Large> pairs;
    for (size_t k = 0; k < numColors; ++k) {
      pairs.clear();
      for (size_t i = starts[k]; i < starts[k + 1]; ++i) {
        pairs.push_back(lines[i].color);
        pairs.push_back(lines[i].id);
      }
      info->set(k, pairs.data(), (Large)pairs.size());
    }
  }

  // Record keys: the counter's and every id's, so ids above the counter
  // (gaps, ids out of order) get theirs; where the counter covered every id
  // nothing changes.
  Large num_record_keys() const { return std::max(counter, maxId) + 1; }

  // Record id -> k·256 + weight, highest weight first (reading order among
  // equal weights); a record without colour holds the single value 0.
  void hist_lists(ListSet* records) const {
    std::vector<std::pair<Large, Large>> hist;
    hist.reserve(lines.size());
    for (size_t k = 0; k < numColors; ++k)
      for (size_t i = starts[k]; i < starts[k + 1]; ++i)
        hist.emplace_back(lines[i].id, (Large)(k << 8) | (lines[i].color & 255));
    std::stable_sort(hist.begin(), hist.end(), [](const std::pair<Large, Large>& a, const std::pair<Large, Large>& b) {
      if (a.first != b.first) return a.first < b.first;
      return (a.second & 255) > (b.second & 255);
    });
    std::vector<Large> values;
    const Large none = 0;
    size_t at = 0;
    for (Large v = 0; v < (Large)records->size(); ++v) {
      values.clear();
      for (; at < hist.size() && hist[at].first == v; ++at) values.push_back(hist[at].second);
      if (!values.empty()) records->set(v, values.data(), (Large)values.size());
      else if (v > 0) records->set(v, &none, 1);
    }
  }

  // One cell per distinct (x, y), ascending by quad index at the level of
  // the largest coordinates; its colour indexes are consecutive, as the
  // 24-bit order puts x and y first.
  struct Cell {
    int64_t quadIdx;
    size_t first;  // colour indexes first .. last - 1
    size_t last;
  };
  std::vector<Cell> cells() const {
    std::vector<Cell> out;
    int max_x = 0, max_y = 0;
    for (size_t k = 0; k < numColors; ++k) {
      const Large c = lines[starts[k]].color;
      max_x = std::max(max_x, (int)(c >> 24));
      max_y = std::max(max_y, (int)((c >> 16) & 255));
      if (k > 0 && (lines[starts[k - 1]].key >> 8) == (lines[starts[k]].key >> 8)) out.back().last = k + 1;
      else out.push_back({0, k, k + 1});
    }
    const int level = DimeCord(max_x, max_y).min_level();
    for (Cell& cell : out) {
      const Large c = lines[starts[cell.first]].color;
      cell.quadIdx = DimeCord((int)(c >> 24), (int)((c >> 16) & 255)).get_index(level);
    }
    std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) { return a.quadIdx < b.quadIdx; });
    return out;
  }

  size_t numColors = 0;

private:
  std::vector<ColorLine> lines;
  std::vector<size_t> starts;  // first line of each colour index, then the end
  Large counter = 1;
  Large maxId = 0;
};

}  // namespace

int DimeColorTree::make(DimeColorReader* col_reader, ZodReporter* rep, ZodAttach*) {
  clean();
  if (col_reader == nullptr) return fail(__LINE__, "col_reader");
  ZodReporter::printf(rep, "Building Color Tree\n");
  ZodReporter::pscale(rep, -100000, "Reading coordinates");
  ColorBuild build;
  {
    TimerScope timer("COLOR_READ", 1);
    build.read(col_reader, rep);
  }
  ZodReporter::pstop(rep, "Reading coordinates");
  build.number_colors();
  {
    ListSet info(build.numColors);
    build.info_lists(&info);
    infoHandle = build_map(info, rep, "infoHandle->build(num_colors, lists, rep)");
    if (infoHandle == nullptr) return clean(), -1;
  }
  {
    ListSet records(build.num_record_keys());
    build.hist_lists(&records);
    histIndex = build_map(records, rep, "histIndex->build(num_keys, lists, rep)");
    if (histIndex == nullptr) return clean(), -1;
  }
  const std::vector<ColorBuild::Cell> cells = build.cells();
  ListSet quads(cells.size());
  std::vector<Large> ks;
  std::vector<int64_t> leaves;
  for (size_t e = 0; e < cells.size(); ++e) {
    ks.clear();
    for (size_t k = cells[e].first; k < cells[e].last; ++k) ks.push_back((Large)k);
    quads.set(e, ks.data(), (Large)ks.size());
    leaves.push_back(cells[e].quadIdx);
  }
  quadHandle = build_map(quads, rep, "quadHandle->build(num_cells, lists, rep)");
  if (quadHandle == nullptr) return clean(), -1;
  if (quadTree.make(leaves.data(), (int)leaves.size()) < 0) {
    clean();
    return fail(__LINE__, "quadTree.make(leaf_nodes, num_leaves)");
  }
  return (int)cells.size();
}

Large DimeColorTree::num_colors() const { return infoHandle == nullptr ? 0 : infoHandle->numKeys; }

bool DimeColorTree::color_of(Large k, Large* color) const {
  if (infoHandle == nullptr) return false;
  const Large* pairs = nullptr;
  if (infoHandle->get_array(k, &pairs) < 2 || pairs == nullptr) return false;
  *color = pairs[0];
  return true;
}

int DimeColorTree::recall(TeraResult* result, const DimeColor* qcolor, double sigma_sqrd, int offset,
                          int lum_weight) const {
  if (qcolor == nullptr || result == nullptr) return -1;
  if (infoHandle == nullptr || quadHandle == nullptr || quadTree.get_num_leaves() == 0) return 0;
  const DimeCord point(qcolor->get_x(), qcolor->get_y());
  // The cells are searched down to the result's minimum only: a cell's
  // (x, y) quality bounds its colours' from above, so a count or distance
  // limit on cells could drop colours the result keeps. The cells' quality
  // is computed in double, the colours' in long double: one point of slack
  // keeps a truncation that falls differently from losing a colour.
  TeraResult cells(result->queryString, std::max(result->minValue - 1, 1), TeraResult::MAX_NUM_CANDS, 255,
                   nullptr);
  if (quadTree.find(&cells, DimeBox(point, point), sigma_sqrd, offset, DimeCord(0, 0), DimeCord(1, 1)) < 0)
    return fail(__LINE__, "quadTree.find(temporary, target, sigma_sqrd, offset, zeroCord, unitCord)");
  cells.high_first();
  const Large query = qcolor->get_color();
  for (TeraCandGroup* g = cells.candGroups; g != nullptr; g = g->nextGroup) {
    // Groups come best first: once the result refuses a cell's bound, it
    // refuses every colour of this and of every later cell.
    if (g->candValue == 0 || g->candValue + 1 < result->minValue) break;  // quality 0 is no match
    // Colours beyond the reach of the result's minimum skip the Gaussian.
    const double reach = DimeColor::reach_sqrd(result->minValue, sigma_sqrd, offset);
    for (TeraCand* cand = g->candList; cand != nullptr; cand = cand->nextCand) {
      const VInt entry = cand->single_entry();
      if (entry < 0) continue;
      const Large* ks = nullptr;
      const Large num_ks = quadHandle->get_array((Large)entry, &ks);
      for (Large j = 0; j < num_ks; ++j) {
        const Large* pairs = nullptr;
        const Large num_pairs = infoHandle->get_array(ks[j], &pairs) / 2;
        const char* text = nullptr;  // one text per colour index
        for (Large p = 0; p < num_pairs; ++p) {
          const Large c = pairs[2 * p];
          const double d2 = DimeColor::dist_sqrd(c, query, lum_weight, intCS);
          if (d2 > reach) continue;
          const int q = DimeColor::dist2cred(d2, sigma_sqrd, offset);
          if (q <= 0 || !result->accept(q)) continue;
          if (text == nullptr) text = DimeColor(c).print(result, intCS);
          result->add(q, new TeraCand(pairs[2 * p + 1], text));
        }
      }
    }
  }
  return 0;
}

int DimeColorTree::evaluate(ColIterator::Heap* heap, TeraResult* result, int model) const {
  if (heap == nullptr) return 0;
  Large current = 0xFFFFFFFFU;
  double weight_sum = 0.0;
  double weighted = 0.0;
  auto finish = [&]() {
    if (current == 0xFFFFFFFFU || weighted <= 0.0 || result == nullptr) return;
    double q = model == 0 ? weighted / weight_sum : weighted;
    const int quality = (int)std::min(q, 255.0);
    if (result->accept(quality)) result->add(quality, new TeraCand(current, nullptr));
  };
  while (!heap->empty()) {
    ColIterator* it = heap->get_min();
    if (it->info == 0xFFFFFFFFU) break;
    if (it->info != current) {
      finish();
      current = it->info;
      weight_sum = 0.0;
      weighted = 0.0;
    }
    const double w = it->weight / 255.0;
    weight_sum += w;
    weighted += it->candQuality * w;
    it->promote();
    heap->del_min();
    heap->insert(it);
  }
  finish();
  while (!heap->empty()) delete heap->del_min();
  return 0;
}

int DimeColorTree::save(ZodFile* file) const {
  const int flags = (infoHandle ? 1 : 0) | (quadHandle ? 2 : 0) | (histIndex ? 4 : 0);
  file->put_magic("CTRE1");
  file->put_int(flags);
  file->put_int(intCS);
  file->put_int(numCands);
  if (quadTree.save(file) < 0) return fail(__LINE__, "quadTree.save(file)");
  if (infoHandle != nullptr && infoHandle->save(file) < 0) return fail(__LINE__, "infoHandle->save(file)");
  if (quadHandle != nullptr && quadHandle->save(file) < 0) return fail(__LINE__, "quadHandle->save(file)");
  if (histIndex != nullptr && histIndex->save(file) < 0) return fail(__LINE__, "histIndex->save(file)");
  return 0;
}

int DimeColorTree::read(ZodFile* file) {
  clean();
  const int version = file->get_magic("CTRE1");
  if (version != 0) return fail(__LINE__, "file->get_magic(\"CTRE1\")", version);
  const int flags = file->get_int();
  const int cs = file->get_int();
  const int num_cands = file->get_int();
  if (file->has_failed() || (flags & ~7) != 0) return fail(__LINE__, "flags = file->get_int()");
  if (quadTree.read(file) < 0) return clean(), fail(__LINE__, "quadTree.read(file)");
  struct MapRecord {
    int flag;
    ZodIdMap** map;
    const char* statement;
  };
  const MapRecord records[] = {{1, &infoHandle, "infoHandle->read(file)"},
                                {2, &quadHandle, "quadHandle->read(file)"},
                                {4, &histIndex, "histIndex->read(file)"}};
  for (const MapRecord& rec : records) {
    if (!(flags & rec.flag)) continue;
    *rec.map = new ZodIdMap();
    if ((*rec.map)->read(file) < 0) return clean(), fail(__LINE__, rec.statement);
  }
  if (!consistent()) return clean(), fail(__LINE__, "colour tree maps consistent");
  intCS = cs;
  numCands = (Large)num_cands;
  return 0;
}

bool DimeColorTree::consistent() const {
  // Every quad entry has its colour list; pairs come whole.
  if (quadTree.get_num_leaves() > 0 && (quadHandle == nullptr || infoHandle == nullptr)) return false;
  if (quadHandle != nullptr && quadHandle->numKeys > (Large)quadTree.get_num_leaves()) return false;
  if (infoHandle != nullptr && (infoHandle->totalValues & 1) != 0) return false;
  return true;
}

int DimeColorTree::clean() {
  quadTree.clean();
  delete histIndex;
  delete quadHandle;
  delete infoHandle;
  histIndex = quadHandle = infoHandle = nullptr;
  return 0;
}
