#include "kernel/dime/dime_switch_strategy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "kernel/dast/dast_build_dir.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_switch_strategy";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

constexpr int kAllFeatures = DimeSwitchStrategy::USE_BIAS | DimeSwitchStrategy::TRANSFORM_QUERY |
                             DimeSwitchStrategy::USE_PATTERN_INDEX | DimeSwitchStrategy::HAS_PATTERN_MAP;
// Smallest saved size of a classification entry: an empty text (8 bytes
// with its NUL, aligned) and the category.
constexpr Huge kMinEntryBytes = 16;
constexpr int kReadBuffer = 100000;

DastBaseMethod* construct_method() { return new DimeSwitchStrategy; }
DastDetectorInterface* construct_detector() { return new DimeSwitchStrategy; }

MagicConstructor<DastBaseMethod> switch_method_constructor(construct_method);
MagicConstructor<DastDetectorInterface> switch_detector_constructor(construct_detector);

// Nesting of strategies being read on this thread; a crafted file could
// otherwise nest until the stack runs out.
thread_local int readDepth = 0;

class DepthGuard {
public:
  DepthGuard() { ++readDepth; }
  ~DepthGuard() { --readDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Whether `bytes` more can be read at the 8-aligned position ahead.
bool fits(ZodFile* file, Huge bytes) {
  const Huge size = file->get_size();
  const Huge pos = (file->get_pos() + 7) & ~(Huge)7;
  return pos <= size && size - pos >= bytes;
}

// The word-list lines of the pattern list, ids kept as written: a mask of
// all 32 sub-methods is 0xFFFFFFFF, which the standard reader would take
// for "no number" and replace by the line number.
class PatternListReader : public TeraReader {
public:
  explicit PatternListReader(ZodReader* lines) : input(lines) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    const char* line = nullptr;
    VInt num = 0;
    if (input->read_line(&line, &num) < 0) return 0;
    *string = TeraStandardReader::scan(line, info, 16);
    *line_num = num;
    return 1;
  }
  int rewind() override { return input->rewind(); }

private:
  ZodReader* input;
};

// Closes the sub-method files on every way out.
class FileSet {
public:
  explicit FileSet(int n) : files((size_t)n, nullptr) {}
  ~FileSet() { close(); }
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;
  int close() {
    int rc = 0;
    for (FILE*& f : files)
      if (f != nullptr) {
        if (fclose(f) != 0) rc = -1;
        f = nullptr;
      }
    return rc;
  }
  std::vector<FILE*> files;
};

// The build's progress: one section open at a time, each closed when the
// next opens and on every way out.
class ProgressSteps {
public:
  explicit ProgressSteps(ZodReporter* reporter) : rep(reporter) {}
  ~ProgressSteps() { close(); }
  ProgressSteps(const ProgressSteps&) = delete;
  ProgressSteps& operator=(const ProgressSteps&) = delete;
  void open(Huge value, const char* text) {
    close();
    ZodReporter::psect(rep, value, text);
    current = text;
  }
  void close() {
    if (current != nullptr) ZodReporter::pstop(rep, current);
    current = nullptr;
  }

private:
  ZodReporter* rep;
  const char* current = nullptr;
};

}  // namespace

int DimeSwitchStrategy_init() { return 1; }

// ---------------------------------------------------------------- transformations

SwitchTransforms::~SwitchTransforms() {
  for (TeraTransform* t : trafos) delete t;
}

const char* SwitchTransforms::apply(int i, const char* text, ZodAttach* at) const {
  TeraTransform* t = get(i);
  if (t == nullptr || text == nullptr) return text;
  char* coded = t->code(text, at);
  if (coded == nullptr) return nullptr;
  // Only the first alternative counts.
  if (char* bar = strchr(coded, '|')) *bar = 0;
  return coded;
}

SwitchSubMethods::~SwitchSubMethods() {
  for (DastBaseMethod* m : methods) delete m;
}

// ---------------------------------------------------------------- classification

SwitchClassify::SwitchClassify(const char* class_file, TeraTransform* class_func)
    : classificationFile(class_file ? memAt.attach(class_file) : nullptr), classificationFunc(class_func) {}

SwitchClassify::~SwitchClassify() { clean(); }

bool SwitchClassify::is_parallelizable() const {
  return classificationFunc == nullptr || classificationFunc->is_parallelizable();
}

int SwitchClassify::read_classify_file(ZodReporter* rep) {
  if (classificationFile == nullptr) return 0;
  std::unique_ptr<ZodFileInput> input;
  try {
    input = std::make_unique<ZodFileInput>(classificationFile, kReadBuffer, true, nullptr);
  } catch (const ZodException& e) {
    e.print(rep ? rep : ZodReporter::use_default());
    return fail(__LINE__, "ZodInput(classificationFile)");
  }
  TeraStandardReader reader(input.get(), 10);
  const char* entry = nullptr;
  Large category = 0;
  VInt line = 0;
  for (int got; (got = reader.get_line(&entry, &category, &line)) != 0;) {
    if (got < 0 || entry == nullptr || entry[0] == 0) continue;
    long* value = classifyTree.insert(entry);
    if (value == nullptr) continue;
    if (*value != 0)
      ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                              "Classification for %s specified multiple times\n", entry);
    *value = (long)category;
  }
  return 0;
}

long SwitchClassify::get_category(const char* entry) const {
  if (entry == nullptr) return 0;
  if (classificationFunc != nullptr) return classificationFunc->eval(entry);
  if (classificationFile == nullptr) return 0;
  // The tree's search only reads; its interface is not const.
  const long* value = const_cast<ZodBigTree<long>&>(classifyTree).search(entry);
  return value != nullptr ? *value : 0;
}

int SwitchClassify::save(ZodFile* file) const {
  file->put_string(classificationFile);
  file->put_bool(classificationFunc != nullptr);
  if (classificationFunc != nullptr && classificationFunc->magic_save(file) < 0)
    return fail(__LINE__, "classificationFunc->magic_save(file)");
  // The tree always holds the empty key, which no line can classify.
  std::vector<std::pair<const char*, long>> entries;
  classifyTree.const_action([&](const char* key, const long* value) -> long {
    if (key != nullptr && key[0] != 0) entries.emplace_back(key, *value);
    return 0;
  });
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return strcmp(a.first, b.first) < 0; });
  file->put_int((int)entries.size());
  for (const auto& [key, value] : entries) {
    file->put_string(key);
    file->put_vint(value);
  }
  return 0;
}

int SwitchClassify::read(ZodFile* file) {
  clean();
  ZodAttach texts;
  const char* name = file->get_string(&texts);
  const bool has_func = file->get_bool();
  if (file->has_failed()) return fail(__LINE__, "file->get_bool()");
  if (name != nullptr) classificationFile = memAt.attach(name);
  if (has_func) {
    classificationFunc = TeraTransform::magic_read(file);
    if (classificationFunc == nullptr) return fail(__LINE__, "TeraTransform::magic_read(file)");
  }
  const int count = file->get_int();
  if (file->has_failed() || count < 0 || !fits(file, (Huge)count * kMinEntryBytes))
    return fail(__LINE__, "count = file->get_int()", count);
  for (int i = 0; i < count; ++i) {
    ZodAttach entry_at;
    const char* entry = file->get_string(&entry_at);
    const VInt category = file->get_vint();
    if (file->has_failed() || entry == nullptr) return fail(__LINE__, "file->get_string(at)");
    long* value = classifyTree.insert(entry);
    if (value != nullptr) *value = (long)category;
  }
  return 0;
}

int SwitchClassify::clean() {
  delete classificationFunc;
  classificationFunc = nullptr;
  classificationFile = nullptr;
  classifyTree.remove();
  memAt.release();
  return 0;
}

void SwitchClassify::detach() {
  classificationFunc = nullptr;
  classificationFile = nullptr;
}

// ---------------------------------------------------------------- construction

DimeSwitchStrategy::DimeSwitchStrategy() = default;

DimeSwitchStrategy::DimeSwitchStrategy(int num_methods, DastBaseMethod* const* methods, const int* thresholds,
                                       TeraTransform* const* transforms, const char* class_file,
                                       TeraTransform* class_func, int use_bias, const TeraMap* pattern,
                                       const char* pattern_aliases)
    : classifyObject(class_file, class_func) {
  if (num_methods < 0 || num_methods > MAX_SUB_METHODS || (num_methods > 0 && methods == nullptr)) {
    // Everything given was taken over: nothing may leak.
    for (int i = 0; methods != nullptr && i < num_methods; ++i) delete methods[i];
    for (int i = 0; transforms != nullptr && i < num_methods; ++i) delete transforms[i];
    classifyObject.clean();
    refused = true;
    fail(__LINE__, "num_methods in 0..32", num_methods);
    return;
  }
  numMethods = num_methods;
  subMethods.assign(methods, methods + num_methods);
  methodOwner = std::make_shared<SwitchSubMethods>(subMethods);
  if (num_methods > 0) {
    auto* t = static_cast<int*>(memAt.alloc(sizeof(int) * (size_t)num_methods));
    for (int i = 0; i < num_methods; ++i) t[i] = thresholds != nullptr ? thresholds[i] : 255;
    subThresholds = t;
  }
  if (use_bias != 0) switchFeatures |= USE_BIAS;
  if (transforms != nullptr) {
    strTransforms = std::make_shared<const SwitchTransforms>(
        std::vector<TeraTransform*>(transforms, transforms + num_methods));
    switchFeatures |= TRANSFORM_QUERY;
  }
  if (pattern != nullptr) {
    patternMap = std::make_unique<TeraMap>(pattern);
    switchFeatures |= HAS_PATTERN_MAP;
  }
  if (pattern_aliases != nullptr) patternAliases = memAt.attach(pattern_aliases);
}

DimeSwitchStrategy::~DimeSwitchStrategy() { clean(); }

int DimeSwitchStrategy::clean() {
  instExt.reset();
  instExtEnabled = false;
  // Queries still alive keep the sub-methods.
  subMethods.clear();
  methodOwner.reset();
  numMethods = 0;
  classifyObject.clean();
  strTransforms.reset();
  patternMap.reset();
  patternIndex.reset();
  patternAliases = nullptr;
  subThresholds = nullptr;
  biasValues = nullptr;
  numBias = 0;
  switchFeatures = 0;
  memAt.release();
  return 0;
}

void DimeSwitchStrategy::detach() {
  if (methodOwner) methodOwner->methods.clear();
  methodOwner.reset();
  subMethods.clear();
  numMethods = 0;
  classifyObject.detach();
  // The transformations stay with whoever else shares them.
  strTransforms.reset();
  switchFeatures &= ~TRANSFORM_QUERY;
}

int DimeSwitchStrategy::magic() const { return magic_number("SWTCH"); }

// ---------------------------------------------------------------- routing and bias

int DimeSwitchStrategy::get_submethod(long category) const {
  const int n = numMethods;
  if (n <= 1 || subThresholds == nullptr) return 0;
  const int* t = subThresholds;
  if (category < t[0] || category < t[1]) return 0;
  for (int i = 1; i < n; ++i)
    if (category >= t[i] && (i == n - 1 || category < t[i + 1])) return i;
  return n - 1;
}

int DimeSwitchStrategy::get_bias(Large info, int value) const {
  if ((switchFeatures & USE_BIAS) == 0) return value;
  int b = 0;
  if (biasValues != nullptr && info < numBias)
    b = biasValues[info];
  else if (instant_on())
    b = instExt->get_bias_value(info);
  if (b == 0) return value;
  if (-b >= value) return 0;
  return (value + b) * 255 / (b + 255);
}

// ---------------------------------------------------------------- build

int DimeSwitchStrategy::configure_build_options(const char*, TeraMap*) { return -1; }

int DimeSwitchStrategy::make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) {
  if (refused) return fail(__LINE__, "the strategy was refused at construction");
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  try {
    return build_files(reader, field_type, rep, filename);
  } catch (const ZodException& e) {
    e.print(rep);
    return fail(__LINE__, "tera_simple_print(file, id, entry)");
  }
}

int DimeSwitchStrategy::build_files(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) {
  if (!classifyObject.is_ready())
    ZodReporter::ev_wprintf(rep, "No classification file or function given. All entries will be places in "
                                 "the first sub-method.\n");
  ZodReporter::pscale(rep, 100, "Building switch strategy");
  ProgressSteps step(rep);
  step.open(10, "Reading Classification File");
  if (classifyObject.read_classify_file(rep) < 0) return fail(__LINE__, "classifyObject.read_classify_file(rep)");
  step.open(15, "Preparing for writing of files");
  // The temporary lists live in a directory of this build alone, so nested
  // strategies never write over each other; it goes on every way out.
  DastBuildDir dir;
  if (dir.create(filename != nullptr ? filename : "") < 0) return fail(__LINE__, "dir.create(filename)");
  ZodAttach names;
  std::vector<std::string> sub_files((size_t)numMethods);
  FileSet out(numMethods);
  for (int i = 0; i < numMethods; ++i) {
    char name[32];
    snprintf(name, sizeof name, "sub%d.tera", i);
    const char* path = dir.path(name, &names);
    sub_files[(size_t)i] = path != nullptr ? path : "";
    out.files[(size_t)i] = path != nullptr ? fopen(path, "w") : nullptr;
    if (out.files[(size_t)i] == nullptr) {
      ZodReporter::ev_wprintf(rep, "Can't open %s\n", sub_files[(size_t)i].c_str());
      return fail(__LINE__, "fopen(sub_file, \"w\")");
    }
  }
  const bool use_bias = (switchFeatures & USE_BIAS) != 0;
  std::vector<std::pair<Large, unsigned char>> biases;
  biases.reserve(1000);
  Large max_id = 0;
  std::map<std::string, unsigned> patterns;  // byte order, as the list is written
  step.open(45, "Writing tera files");
  const char* entry = nullptr;
  Large id = 0;
  VInt line = 0;
  for (int got; (got = reader->get_line(&entry, &id, &line)) != 0;) {
    if (got < 0 || entry == nullptr) continue;
    ZodAttach at;
    const long category = classifyObject.get_category(entry);
    if (use_bias) {
      if (category > 0) biases.emplace_back(id, category > 255 ? 255 : (unsigned char)category);
      max_id = std::max(max_id, id);
    }
    const int sub = get_submethod(category);
    const char* text = strTransforms ? strTransforms->apply(sub, entry, &at) : entry;
    if (text != nullptr && text[0] != 0) tera_simple_print(out.files[(size_t)sub], id, text);
    if (patternMap != nullptr) {
      const char* pattern = patternMap->normalize(entry, false, &at);
      if (pattern != nullptr) patterns[pattern] |= 1u << sub;
    }
  }
  step.open(50, "Closing files");
  if (out.close() < 0) return fail(__LINE__, "fclose(sub_file)");
  step.open(55, "Generating bias array");
  numBias = 0;
  biasValues = nullptr;
  if (use_bias) {
    // Every id up to the largest gets a slot; a later pair for an id wins.
    numBias = max_id == FM_NONE ? max_id : max_id + 1;
    auto* values = static_cast<unsigned char*>(memAt.alloc(numBias));
    memset(values, 0, numBias);
    for (const auto& [info, bias] : biases) values[info] = bias;
    biasValues = values;
  }
  if (patternMap != nullptr) {
    step.open(60, "Building pattern index");
    char* list = dir.path("pattern.tera", &names);
    if (list == nullptr) return fail(__LINE__, "dir.path(\"pattern.tera\")");
    std::unique_ptr<TeraAliasFileReader> aliases;
    if (patternAliases != nullptr && patternAliases[0] != 0) {
      try {
        aliases = std::make_unique<TeraAliasFileReader>(patternAliases);
      } catch (const ZodException& e) {
        e.print(rep);
        return fail(__LINE__, "TeraAliasFileReader(patternAliases)");
      }
      add_alias_patterns(aliases.get(), &patterns, rep);
      aliases->rewind();
    }
    FILE* f = fopen(list, "w");
    if (f == nullptr) {
      ZodReporter::ev_wprintf(rep, "Can't open %s\n", list);
      return fail(__LINE__, "fopen(pattern_list, \"w\")");
    }
    for (const auto& [pattern, mask] : patterns)
      if (mask != 0) tera_simple_print(f, mask, pattern.c_str());
    if (fclose(f) != 0) return fail(__LINE__, "fclose(pattern_list)");
    if (build_pattern_index(list, aliases.get(), rep) < 0) return fail(__LINE__, "build_pattern_index(list)");
  }
  step.open(100, "Building sub methods");
  ZodReporter::pscale(rep, (Huge)numMethods, "Building sub methods");
  int total = 0;
  for (int i = 0; i < numMethods; ++i) {
    ProgressSteps sub_step(rep);
    sub_step.open((Huge)i + 1, "Building sub method");
    const int rc = subMethods[(size_t)i]->make(sub_files[(size_t)i].c_str(), field_type, rep);
    if (rc < 0) return fail(__LINE__, "subMethods[i]->make(sub_file, field_type, rep)", rc);
    total += rc;
  }
  return total;
}

void DimeSwitchStrategy::add_alias_patterns(TeraAliasReader* aliases, std::map<std::string, unsigned>* patterns,
                                            ZodReporter* rep) const {
  const char* to = nullptr;
  const char* from = nullptr;
  VInt line = 0;
  for (int got; (got = aliases->read_entry(&to, &from, nullptr, &line)) > 0;) {
    if (to == nullptr || from == nullptr) {
      ZodReporter::ev_wprintf(rep, "Skipping line %ld of alias definition due to wrong format\n", (long)line);
      continue;
    }
    // Both sides are classified and routed like entries.
    ZodAttach at;
    for (const char* side : {to, from}) {
      const char* pattern = patternMap->normalize(side, false, &at);
      if (pattern != nullptr) (*patterns)[pattern] |= 1u << get_submethod(classifyObject.get_category(side));
    }
  }
}

int DimeSwitchStrategy::build_pattern_index(const char* list, TeraAliasReader* aliases, ZodReporter* rep) {
  std::unique_ptr<ZodFileInput> input;
  try {
    input = std::make_unique<ZodFileInput>(list, kReadBuffer, true, nullptr);
  } catch (const ZodException& e) {
    e.print(rep);
    return fail(__LINE__, "ZodInput(pattern_list)");
  }
  PatternListReader reader(input.get());
  auto index = std::make_unique<TeraEdit>(patternMap.get(), nullptr);
  if (index->make(&reader, patternMap.get(), 2, 1000, 0, 0, rep, aliases) < 0)
    return fail(__LINE__, "patternIndex->make(reader, map, 2, 1000, 0, 0, rep, aliases)");
  patternIndex = std::move(index);
  switchFeatures |= USE_PATTERN_INDEX;
  return 0;
}

// ---------------------------------------------------------------- storage

VInt DimeSwitchStrategy::save(ZodFile* file) const {
  if (refused) return fail(__LINE__, "the strategy was refused at construction");
  // A feature is saved only with its structure: the reader relies on it.
  if ((switchFeatures & TRANSFORM_QUERY) && !strTransforms) return fail(__LINE__, "strTransforms");
  if ((switchFeatures & USE_PATTERN_INDEX) && patternIndex == nullptr) return fail(__LINE__, "patternIndex");
  if ((switchFeatures & HAS_PATTERN_MAP) && patternMap == nullptr) return fail(__LINE__, "patternMap");
  if ((switchFeatures & USE_BIAS) && numBias > 0 && biasValues == nullptr) return fail(__LINE__, "biasValues");
  try {
    file->put_int(switchFeatures);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->put_int(numMethods);
    file->put_int((int)numBias);
    if (numMethods > 0) file->write((VInt)numMethods * (VInt)sizeof(int), subThresholds, 8);
    if (numBias > 0 && (switchFeatures & USE_BIAS) != 0) file->write((VInt)numBias, biasValues, 8);
    if (classifyObject.save(file) < 0) return fail(__LINE__, "classifyObject.save(file)");
    if (switchFeatures & TRANSFORM_QUERY) {
      int mask = 0;
      for (int i = 0; i < numMethods; ++i)
        if (strTransforms->get(i) != nullptr) mask |= 1 << i;
      file->put_int(mask);
      for (int i = 0; i < numMethods; ++i)
        if (TeraTransform* t = strTransforms->get(i); t != nullptr && t->magic_save(file) < 0)
          return fail(__LINE__, "strTransforms[i]->magic_save(file)");
    }
    file->mem_point("Pattern structures");
    if (patternMap != nullptr && patternMap->save(file) < 0) return fail(__LINE__, "patternMap->save(file)");
    if ((switchFeatures & USE_PATTERN_INDEX) && patternIndex->save(file) < 0)
      return fail(__LINE__, "patternIndex->save(file)");
    file->put_string(patternAliases);
    file->mem_point("Sub index");
    for (int i = 0; i < numMethods; ++i) {
      char mark[32];
      snprintf(mark, sizeof mark, "Sub-Method %d", i);
      file->mem_open(mark);
      file->put_int(subMethods[(size_t)i]->magic());
      if (subMethods[(size_t)i]->save(file) < 0) return fail(__LINE__, "subMethods[i]->save(file)");
      file->mem_close();
    }
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimeSwitchStrategy::read(ZodFile* file) {
  clean();
  refused = false;
  DepthGuard depth;
  if (readDepth > MAX_NESTING) return fail(__LINE__, "strategies nested at most MAX_NESTING deep", readDepth);
  VInt rc = -1;
  try {
    rc = read_body(file);
  } catch (const ZodException&) {
    rc = fail(__LINE__, "file->read(...)");
  }
  // Nothing half read stays.
  if (rc < 0) clean();
  return rc;
}

VInt DimeSwitchStrategy::read_body(ZodFile* file) {
  const int features = file->get_int();
  if (file->has_failed() || (features & ~kAllFeatures) != 0) return fail(__LINE__, "features = file->get_int()");
  if (recallOpts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
  const int num_methods = file->get_int();
  const unsigned num_bias = (unsigned)file->get_int();
  if (file->has_failed() || num_methods < 0 || num_methods > MAX_SUB_METHODS)
    return fail(__LINE__, "numMethods in 0..32", num_methods);
  if (num_methods > 0) {
    const Huge bytes = (Huge)num_methods * sizeof(int);
    if (!fits(file, bytes)) return fail(__LINE__, "thresholds within the section");
    subThresholds = reinterpret_cast<const int*>(file->read((VInt)bytes, &memAt, 8));
    if (subThresholds == nullptr) return fail(__LINE__, "file->read(thresholds)");
  }
  if ((features & USE_BIAS) && num_bias > 0) {
    if (!fits(file, num_bias)) return fail(__LINE__, "bias bytes within the section");
    biasValues = reinterpret_cast<const unsigned char*>(file->read((VInt)num_bias, &memAt, 8));
    if (biasValues == nullptr) return fail(__LINE__, "file->read(biases)");
    numBias = num_bias;
  }
  if (classifyObject.read(file) < 0) return fail(__LINE__, "classifyObject.read(file)");
  if (features & TRANSFORM_QUERY) {
    const int mask = file->get_int();
    const unsigned allowed = num_methods == 32 ? ~0u : (1u << num_methods) - 1;
    if (file->has_failed() || ((unsigned)mask & ~allowed) != 0) return fail(__LINE__, "transformation mask");
    std::vector<TeraTransform*> trafos((size_t)num_methods, nullptr);
    auto kept = std::make_shared<const SwitchTransforms>(std::move(trafos));
    // Filled through the owner, so a failure deletes what was read.
    auto& slots = const_cast<SwitchTransforms&>(*kept).trafos;
    for (int i = 0; i < num_methods; ++i) {
      if (((unsigned)mask >> i & 1) == 0) continue;
      slots[(size_t)i] = TeraTransform::magic_read(file);
      if (slots[(size_t)i] == nullptr) return fail(__LINE__, "TeraTransform::magic_read(file)");
    }
    strTransforms = std::move(kept);
  }
  if (features & HAS_PATTERN_MAP) {
    patternMap = std::make_unique<TeraMap>();
    if (patternMap->read(file) < 0) return fail(__LINE__, "patternMap->read(file)");
  }
  if (features & USE_PATTERN_INDEX) {
    patternIndex = std::make_unique<TeraEdit>();
    if (patternIndex->read(file) < 0) return fail(__LINE__, "patternIndex->read(file)");
  }
  ZodAttach texts;
  const char* aliases = file->get_string(&texts);
  if (file->has_failed()) return fail(__LINE__, "file->get_string()");
  if (aliases != nullptr) patternAliases = memAt.attach(aliases);
  methodOwner = std::make_shared<SwitchSubMethods>(std::vector<DastBaseMethod*>());
  for (int i = 0; i < num_methods; ++i) {
    const int code = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "code = file->get_int()");
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::produce(code);
    if (m == nullptr) return fail(__LINE__, "MagicConstructor<DastBaseMethod>::produce(code)", code);
    methodOwner->methods.push_back(m);
    subMethods.push_back(m);
    numMethods = i + 1;
    if (m->read(file) < 0) return fail(__LINE__, "subMethods[i]->read(file)");
  }
  numMethods = num_methods;
  switchFeatures = features;
  return 0;
}

// ---------------------------------------------------------------- reconfiguration

int DimeSwitchStrategy::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeSwitchStrategy::reconfigure(DastBaseMethod* method) {
  if (method == nullptr) return fail(__LINE__, "method");
  if (method->magic() != magic()) return 0;
  auto* other = dynamic_cast<DimeSwitchStrategy*>(method);
  if (other == nullptr) return fail(__LINE__, "other = dynamic_cast<DimeSwitchStrategy*>(method)");
  if (numMethods > 0 && numMethods == other->numMethods)
    for (int i = 0; i < numMethods; ++i) {
      DastBaseMethod* mine = subMethods[(size_t)i];
      DastBaseMethod* theirs = other->subMethods[(size_t)i];
      const bool mine_switch = dynamic_cast<DimeSwitchStrategy*>(mine) != nullptr;
      if (mine_switch && dynamic_cast<DimeSwitchStrategy*>(theirs) == nullptr) continue;
      mine->reconfigure(theirs);
    }
  // Only the parts this strategy holds can be switched on: a feature
  // without its structure would be saved as present and misread.
  int features = other->switchFeatures;
  if (!strTransforms) features &= ~TRANSFORM_QUERY;
  if (patternIndex == nullptr) features &= ~USE_PATTERN_INDEX;
  if (patternMap == nullptr) features &= ~HAS_PATTERN_MAP;
  if (numBias > 0 && biasValues == nullptr) features &= ~USE_BIAS;
  switchFeatures = features;
  if (recallOpts.configure(&other->recallOpts) < 0) return fail(__LINE__, "recallOpts.configure(other)");
  return 0;
}

// ---------------------------------------------------------------- snapshots and instant updates

int DimeSwitchStrategy::snapshot_len() const {
  int n = 0;
  for (const DastBaseMethod* m : subMethods) n += m->snapshot_len();
  return n + (instExt != nullptr ? instExt->snapshot_len() : 0);
}

int DimeSwitchStrategy::create_snapshot(SnapshotIter* iter) const {
  int n = 0;
  for (const DastBaseMethod* m : subMethods) n += m->create_snapshot(iter);
  return n + (instExt != nullptr ? instExt->create_snapshot(iter) : 0);
}

int DimeSwitchStrategy::activate_snapshot(SnapshotIter* iter) {
  int n = 0;
  for (DastBaseMethod* m : subMethods) n += m->activate_snapshot(iter);
  return n + (instExt != nullptr ? instExt->activate_snapshot(iter) : 0);
}

int DimeSwitchStrategy::release_snapshot() {
  int rc = 0;
  for (DastBaseMethod* m : subMethods)
    if (m->release_snapshot() < 0 && rc == 0) rc = fail(__LINE__, "subMethods[i]->release_snapshot()");
  if (instExt != nullptr && instExt->release_snapshot() < 0 && rc == 0)
    rc = fail(__LINE__, "instExt->release_snapshot()");
  return rc;
}

int DimeSwitchStrategy::clean_snapshot(SnapshotIter* iter) {
  int n = 0;
  for (DastBaseMethod* m : subMethods) n += m->clean_snapshot(iter);
  return n + (instExt != nullptr ? instExt->clean_snapshot(iter) : 0);
}

int DimeSwitchStrategy::instant_ext_create() {
  for (DastBaseMethod* m : subMethods)
    if (m->instant_ext_create() < 0) return fail(__LINE__, "subMethods[i]->instant_ext_create()");
  if (instExt != nullptr && instExt->create() < 0) return fail(__LINE__, "instExt->create()");
  return 0;
}

int DimeSwitchStrategy::instant_ext_load() {
  for (DastBaseMethod* m : subMethods)
    if (m->instant_ext_load() < 0) return fail(__LINE__, "subMethods[i]->instant_ext_load()");
  if (instExt == nullptr || instExt->load() < 0) return fail(__LINE__, "instExt->load()");
  return 0;
}

int DimeSwitchStrategy::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Switch strategy has no instant extension.\n");
    return -1;
  }
  instExtEnabled = value;
  for (DastBaseMethod* m : subMethods)
    if (m->set_instant_enabled(value) < 0) return fail(__LINE__, "subMethods[i]->set_instant_enabled(value)");
  return 0;
}

int DimeSwitchStrategy::set_from_limit(Large limit) {
  for (DastBaseMethod* m : subMethods) m->set_from_limit(limit);
  return 0;
}

bool DimeSwitchStrategy::is_extendable() const {
  return std::all_of(subMethods.begin(), subMethods.end(), [](const DastBaseMethod* m) { return m->is_extendable(); });
}

int DimeSwitchStrategy::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large options) {
  if (refused || mem == nullptr) return fail(__LINE__, "mem");
  for (DastBaseMethod* m : subMethods)
    if (m->instant_extend(mem, first_base_id, options) < 0)
      return fail(__LINE__, "subMethods[i]->instant_extend(mem, first_base_id, options)");
  instExt = std::make_unique<DimeSwitchStrategyExtension>(mem, patternMap.get(), patternIndex != nullptr,
                                                          first_base_id, (switchFeatures & USE_BIAS) != 0);
  return 0;
}

bool DimeSwitchStrategy::pattern_exists(const char* entry, int sub_idx, ZodReporter* rep) const {
  if (patternIndex == nullptr || entry == nullptr || sub_idx < 0 || sub_idx >= MAX_SUB_METHODS) return false;
  TeraResult probe(entry, 255, 3, 255, nullptr);
  if (patternIndex->recall(&probe, TeraEval::EXACT, TeraEval::MAXIMUM, rep) < 0) return false;
  unsigned mask = 0;
  for (TeraCandGroup* g = probe.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      if (c->is_inline())
        mask |= (unsigned)c->infoValue;
      else
        for (int k = 0; ids != nullptr && k < n; ++k) mask |= (unsigned)ids[k];
    }
  return (mask >> sub_idx & 1) != 0;
}

Large DimeSwitchStrategy::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  if (instExt == nullptr || entry_str == nullptr)
    return (Large)zod_error(kFile, __LINE__, "instExt && entry_str", -1, 0, -1);
  const long category = classifyObject.get_category(entry_str);
  const int sub = get_submethod(category);
  ZodAttach at;
  const char* text = strTransforms ? strTransforms->apply(sub, entry_str, &at) : entry_str;
  if (text == nullptr || subMethods[(size_t)sub]->add_instant_item(base_id, text, rep) == (Large)-1)
    return (Large)zod_error(kFile, __LINE__, "subMethods[sub]->add_instant_item(base_id, text, rep)", -1, 0, -1);
  if (patternMap != nullptr && instExt->has_pattern_dict() && !pattern_exists(entry_str, sub, rep)) {
    const char* pattern = patternMap->normalize(entry_str, false, &at);
    if (pattern != nullptr && pattern[0] != 0 && instExt->add_pattern(pattern, sub) < 0)
      return (Large)zod_error(kFile, __LINE__, "instExt->add_pattern(pattern, sub)", -1, 0, -1);
  }
  if ((switchFeatures & USE_BIAS) && instExt->add_bias(base_id, category) < 0)
    return (Large)zod_error(kFile, __LINE__, "instExt->add_bias(base_id, category)", -1, 0, -1);
  return base_id;
}

// ---------------------------------------------------------------- delegation

const TeraMap* DimeSwitchStrategy::get_map() const {
  for (const DastBaseMethod* m : subMethods)
    if (const TeraMap* map = m->get_map()) return map;
  return patternMap.get();
}

bool DimeSwitchStrategy::is_parallelizable() const {
  if (!classifyObject.is_parallelizable()) return false;
  if (strTransforms)
    for (const TeraTransform* t : strTransforms->trafos)
      if (t != nullptr && !t->is_parallelizable()) return false;
  return std::all_of(subMethods.begin(), subMethods.end(),
                     [](const DastBaseMethod* m) { return m->is_parallelizable(); });
}

char* DimeSwitchStrategy::show(Large base_id, ZodAttach* at) const {
  for (const DastBaseMethod* m : subMethods)
    if (char* text = m->show(base_id, at)) return text;
  return nullptr;
}

int DimeSwitchStrategy::get_items(Large, Large**, ZodAttach*) { return -1; }

int DimeSwitchStrategy::get_num_items() { return -1; }

int DimeSwitchStrategy::can_sort() const { return 0; }

char* DimeSwitchStrategy::get_item(Large, ZodAttach*) { return nullptr; }
