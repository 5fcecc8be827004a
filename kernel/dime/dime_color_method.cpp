#include "kernel/dime/dime_color_method.h"

#include <cstring>
#include <memory>
#include <string>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_color_method";
// Colours `show` lists for one record.
constexpr Large kMaxShown = 64;

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

std::nullptr_t fail_null(int line, const char* statement, int code = -1) {
  return dime_fail_null(kFile, line, statement, code);
}

// A refused option string names the options there are.
void report_choices(const ZodOptionsParser* parser) {
  ZodAttach at;
  const char** lines = nullptr;
  const int n = parser->get_help_strings(&lines, &at);
  std::string text;
  for (int i = 0; i < n; ++i) text += std::string("\n  ") + lines[i];
  ZodReporter::ev_wprintf(ZodReporter::use_default(), "COLOR build options are:%s\n", text.c_str());
}

// Histogram values with weight 0 stand for a record without colour.
bool is_color_value(Large v) { return (v & 255) != 0; }

}  // namespace

// ---------------------------------------------------------------- query

int ColorQuery::compare(const char* ref) {
  if (ref == nullptr || ref[0] == 0) return 0;
  DimeColor c;
  try {
    c.res_colorname(ref, colorDict, internalCS);
  } catch (const ZodException&) {
    return 0;
  }
  return DimeColor::quality(c.get_color(), queryCoord.get_color(), lumWeight, internalCS, sigmaSqrd, distOffset);
}

// ---------------------------------------------------------------- configuration

DimeColorMethod::~DimeColorMethod() {
  clean();
  memAt.release();
}

ZodOptionsParser* DimeColorMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("secondary", "Use as a secondary method; primary index will be disabled");
    p->add_int_option("internal_cs", COLOR_HSV, "Color space for internal calculation 1=RGB 2=HSV 4=YUV");
    p->add_string_option("filename", "", "Name of color dictionary file");
    return p;
  }();
  return parser;
}

int DimeColorMethod::configure_build_options(const char* config_string, TeraMap* map) {
  ZodOptionsParser* parser = get_build_parser();
  int cs;
  bool secondary;
  std::string file;
  {
    DimeParseHold hold;
    if (parser->parse(config_string, ZodReporter::use_default()) < 0) {
      report_choices(parser);
      return fail(__LINE__, "parser->parse(config_string, rep)");
    }
    cs = parser->get_int_value("internal_cs");
    secondary = parser->get_bool_value("secondary");
    const char* name = parser->get_string_value("filename");
    file = name != nullptr ? name : "";
  }
  // No notation converts into YUV: matching there would compare foreign
  // coordinates.
  if (cs != COLOR_RGB && cs != COLOR_HSV) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "COLOR internal_cs %d refused: expected 1 (RGB) or 2 (HSV)\n",
                            cs);
    return fail(__LINE__, "internal_cs is 1 or 2");
  }
  internalCS = cs;
  if (secondary) colorFeatures &= ~IS_PRIMARY;
  else colorFeatures |= IS_PRIMARY;
  if (!file.empty()) colorFile = memAt.attach(file.c_str());
  if (init(map) < 0) return fail(__LINE__, "init(map)");
  return 0;
}

int DimeColorMethod::init(TeraMap* map) {
  colTree.init(internalCS);
  if (colorFile == nullptr) return 0;
  delete colorDict;
  colorDict = new TeraAuto(nullptr, nullptr);
  colorFeatures |= HAS_COLOR_DICT;
  try {
    TeraAliasFileReader aliases(colorFile);
    DastColorDictReader reader(&aliases, COLOR_RGB);
    if (colorDict->make(&reader, map, 100, TeraAuto::INWORD, ZodReporter::null(), nullptr, nullptr) < 0)
      return fail(__LINE__, "colorDict->make(reader, map, 100, TeraAuto::INWORD, ZodReporter::null(), nullptr, nullptr)");
  } catch (const ZodException& e) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Error building color dictionary");
    e.print(ZodReporter::use_default());
    delete colorDict;
    colorDict = nullptr;
    colorFeatures &= ~HAS_COLOR_DICT;
    return -1;
  }
  return 0;
}

int DimeColorMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string);
}

int DimeColorMethod::reconfigure(DastBaseMethod* method) {
  const DimeColorMethod* config_method = dynamic_cast<const DimeColorMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast<const DimeColorMethod*> (method)");
  if (config_method == this) return 0;
  colorFeatures = config_method->colorFeatures;
  // A copy: the other method's text dies with it.
  colorFile = config_method->colorFile != nullptr ? memAt.attach(config_method->colorFile) : nullptr;
  internalCS = config_method->internalCS;
  mapConfig = config_method->mapConfig;
  recallOpts.configure(&config_method->recallOpts);
  return 0;
}

int DimeColorMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Color method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimeColorMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  if (mem == nullptr) return fail(__LINE__, "mem");
  set_extension(new DimeColorMethodExt(mem, first_base_id));
  return 0;
}

Large DimeColorMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  DimeColor color;
  try {
    color.res_colorname(entry_str, colorDict, internalCS);
  } catch (const ZodException&) {
    ZodReporter::ev_wprintf(rep, "%s is not a known color name, skipping.\n", entry_str ? entry_str : "");
    return (Large)-1;
  }
  if (instExt == nullptr) return (Large)fail(__LINE__, "instExt");
  return instExt->append_item(base_id, color);
}

// ---------------------------------------------------------------- build and storage

int DimeColorMethod::make(TeraReader* reader, int, ZodReporter* rep, const char*) {
  if (!(colorFeatures & IS_PRIMARY)) return -2;
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  DimeColorReader colors(reader, colorDict, internalCS, rep);
  colTree.init(internalCS);
  const int n = colTree.make(&colors, rep, &memAt);
  if (n < 0) return fail(__LINE__, "colTree.make(col_reader, rep, memAt)");
  return n;
}

int DimeColorMethod::clean() {
  if (colTree.clean() < 0) fail(__LINE__, "colTree.clean()");
  delete colorDict;
  colorDict = nullptr;
  set_extension(nullptr);
  instEnabled = false;
  return 0;
}

int DimeColorMethod::magic() const {
  static const int code = magic_number("COLOR");
  return code;
}

VInt DimeColorMethod::save(ZodFile* file) const {
  try {
    file->mem_open("Color Method");
    file->put_int(colorFeatures);
    file->put_int(internalCS);
    if ((colorFeatures & IS_PRIMARY) && colTree.save(file) < 0) return fail(__LINE__, "colTree.save(file)");
    if (colorFeatures & HAS_COLOR_DICT) {
      if (colorDict == nullptr || colorDict->save(file) < 0) return fail(__LINE__, "colorDict->save(file)");
    }
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return (VInt)colTree.numCands;
}

VInt DimeColorMethod::read(ZodFile* file) {
  clean();
  try {
    const int features = file->get_int();
    const int cs = file->get_int();
    if (file->has_failed() || (features & ~(IS_PRIMARY | HAS_COLOR_DICT)) != 0)
      return fail(__LINE__, "colorFeatures = file->get_int()");
    // 0: a method saved before its build options were given.
    if (cs != 0 && cs != COLOR_RGB && cs != COLOR_HSV) return fail(__LINE__, "internalCS = file->get_int()");
    if ((features & IS_PRIMARY) && colTree.read(file) < 0) return fail(__LINE__, "colTree.read(file)");
    if (features & HAS_COLOR_DICT) {
      colorDict = new TeraAuto(nullptr, nullptr);
      if (colorDict->read(file) < 0) {
        clean();
        return fail(__LINE__, "colorDict->read(file)");
      }
    }
    DimeColorRecallOptions options;
    if (options.read(file) < 0) {
      clean();
      return fail(__LINE__, "recallOpts.read(file)");
    }
    colorFeatures = features;
    internalCS = cs;
    recallOpts = options;
  } catch (const ZodException&) {
    clean();
    return fail(__LINE__, "file->read(...)");
  }
  return (VInt)colTree.numCands;
}

// ---------------------------------------------------------------- recall

TeraQuery* DimeColorMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  auto q = std::make_unique<ColorQuery>();
  const int h = recallOpts.get_half_dist(mode);
  q->sigmaSqrd = DimeColor::sigma_of(h);
  q->distOffset = recallOpts.get_hit_circle(mode);
  q->lumWeight = recallOpts.get_lum_weight();
  q->internalCS = internalCS;
  q->colorDict = colorDict;
  try {
    q->queryCoord.res_colorname(query, colorDict, internalCS);
  } catch (const ZodException&) {
    return new FalseQuery();
  }
  return q.release();
}

TeraScanGraph* DimeColorMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr) return nullptr;
  // Call modes come from texts: one outside the table recalls nothing.
  if (mode < 0 || mode >= DastOptions::NUM_CALLS) return fail_null(__LINE__, "mode", mode);
  const DimeColorRecallOptions& o = recallOpts;
  TeraQuery* tq = eval(mode, query, rep);
  ColorQuery* cq = dynamic_cast<ColorQuery*>(tq);
  std::unique_ptr<TeraResult> result;
  try {
    result = std::make_unique<TeraResult>(query, o.get_min_value(), o.get_num_cands(), o.get_max_dist(), tq);
    if (cq != nullptr) {
      const double sigma_sqrd = DimeColor::sigma_of(o.get_half_dist(mode));
      const int hit = o.get_hit_circle(mode);
      if (colTree.recall(result.get(), &cq->queryCoord, sigma_sqrd, hit, o.get_lum_weight()) < 0) {
        zod_error_msg(kFile, __LINE__, "colTree.recall(result, qcolor, sigma_sqrd, hit_radius, lum_weight)", -1);
        return nullptr;
      }
      if (instant_on())
        instExt->recall(result.get(), cq->queryCoord, sigma_sqrd, hit, o.get_lum_weight(), internalCS);
    }
  } catch (const ZodException&) {
    return nullptr;
  }
  return new TeraScanGraph(result.release(), query, -1);
}

// ---------------------------------------------------------------- values

char* DimeColorMethod::show(Large base_id, ZodAttach* at) const {
  if (instant_on() && base_id >= instExt->get_first_base_id()) return instExt->show(base_id, at, internalCS);
  if (colTree.histIndex == nullptr || at == nullptr) return nullptr;
  const Large* values = nullptr;
  const Large n = colTree.histIndex->get_array(base_id, &values);
  std::string text;
  Large shown = 0;
  ZodAttach scratch;
  for (Large i = 0; i < n && shown < kMaxShown; ++i) {
    if (!is_color_value(values[i])) continue;
    Large c;
    if (!colTree.color_of(values[i] >> 8, &c)) continue;
    if (shown++ > 0) text += ';';
    text += DimeColor(c).print(&scratch, internalCS);
  }
  return shown == 0 ? nullptr : at->attach(text.c_str());
}

int DimeColorMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids != nullptr) *method_ids = nullptr;
  if (!has_tree()) return fail(__LINE__, "colTree built");
  const Large* values = nullptr;
  const Large n = colTree.histIndex->get_array(base_id, &values);
  Large num = 0;
  for (Large i = 0; i < n; ++i) num += is_color_value(values[i]);
  if (num == 0 || method_ids == nullptr || at == nullptr) return (int)num;
  Large* items = static_cast<Large*>(at->alloc(num * sizeof(Large)));
  Large k = 0;
  for (Large i = 0; i < n; ++i)
    if (is_color_value(values[i])) items[k++] = values[i] >> 8;
  *method_ids = items;
  return (int)num;
}

int DimeColorMethod::get_num_items() {
  if (!has_tree()) return fail(__LINE__, "colTree built");
  return (int)colTree.num_colors();
}

char* DimeColorMethod::get_item(Large method_id, ZodAttach* at) {
  if (!has_tree() || (int)method_id < 0) return nullptr;
  Large c;
  if (!colTree.color_of(method_id, &c)) return nullptr;
  return DimeColor(c).print(at, internalCS);
}

// ---------------------------------------------------------------- registration

namespace {

MagicConstructor<DastBaseMethod> method_registration(&DimeColorMethod::construct);
[[maybe_unused]] const bool build_parser_registered =
    dast_build_options_parser("COLOR", DimeColorMethod::get_build_parser()) != nullptr;
[[maybe_unused]] const bool recall_parser_registered =
    dast_recall_options_parser("COLOR", DimeColorRecallOptions::get_parser()) != nullptr;

}  // namespace

int DimeColorMethod_init() { return 1; }
