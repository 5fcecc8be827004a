#include "kernel/dime/dime_flags_method.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_flags_method";
constexpr char kEscape = '\\';
// Presence bits of a saved domain.
constexpr int kHasMatrix = 1;
constexpr int kHasIdMap = 2;
constexpr int kHasName = 4;
// Smallest saved domain record: five ints.
constexpr VUint kMinDomainBytes = 20;
// A numeric label's bits; more never come from a valid value.
constexpr int kMaxNumericBit = 31;

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

bool raw_numeric() {
  static int raw = ZodTracer::announce("FLAGS_RAW_NUMERIC", &raw, __FILE__, __LINE__);
  return raw != 0;
}

// The label name of a configured position without its domain prefix.
const char* strip_domain(const char* name) {
  if (name == nullptr) return nullptr;
  const char* colon = strchr(name, ':');
  return colon ? colon + 1 : name;
}

// Releases an array unless it points into a mapped file.
template <class T>
void drop_array(T*& array, bool mapped) {
  if (!mapped) zod_delete(array);
  array = nullptr;
}

// Reads `count` elements of an array saved aligned to 8; in place for a
// mapped file (`*mapped` 1). Null when the file holds fewer bytes.
template <class T>
T* take_array(ZodFile* file, VUint count, int* mapped) {
  *mapped = 0;
  if (count == 0) return nullptr;
  return static_cast<T*>(zod_take_array(file, count * sizeof(T), alignof(T), mapped));
}

}  // namespace

// ---------------------------------------------------------------- FlagsDomain

FlagsDomain::~FlagsDomain() { clean(); }

void FlagsDomain::clean() {
  delete bitCount;
  bitCount = nullptr;
  delete infoHandle;
  infoHandle = nullptr;
  delete instExt;
  instExt = nullptr;
  instEnabled = false;
  delete leastLengths.exchange(nullptr);
  delete combinationLabels.exchange(nullptr);
  delete flagEntryCounts.exchange(nullptr);
  delete entryRanks.exchange(nullptr);
}

VInt FlagsDomain::save(ZodFile* file) const {
  const int presence = (bitCount ? kHasMatrix : 0) | (infoHandle ? kHasIdMap : 0) | (domainStr ? kHasName : 0);
  file->put_int(numRecords);
  file->put_int(numEntry);
  file->put_int(flagOffset);
  file->put_int(numFlags);
  file->put_int(presence);
  if (bitCount) {
    file->mem_point("Bit Matrix");
    if (bitCount->save(file) < 0) return fail(__LINE__, "bitCount->save(file)");
  }
  if (infoHandle) {
    file->mem_point("Info Handle");
    if (infoHandle->save(file) < 0) return fail(__LINE__, "infoHandle->save(file)");
  }
  if (domainStr && file->put_string(domainStr) < 0) return fail(__LINE__, "file->put_string(domainStr)");
  return 0;
}

VInt FlagsDomain::read(ZodFile* file) {
  clean();
  const int num_records = file->get_int();
  const int num_entry = file->get_int();
  const int flag_offset = file->get_int();
  const int num_flags = file->get_int();
  const int presence = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "numRecords = file->get_int()");
  // A domain is served from its matrix and its entry map: both must be there.
  if (num_entry < 0 || num_flags < 0 || flag_offset < 1 || (presence & ~(kHasMatrix | kHasIdMap | kHasName)) != 0 ||
      (presence & (kHasMatrix | kHasIdMap)) != (kHasMatrix | kHasIdMap))
    return fail(__LINE__, "presence = file->get_int()");
  numRecords = num_records;
  numEntry = num_entry;
  flagOffset = flag_offset;
  numFlags = num_flags;
  isMapped = file->is_mapped() ? 1 : 0;
  bitCount = new TeraCount(0, 0);
  if (bitCount->read(file) < 0) return fail(__LINE__, "bitCount->read(file)");
  if (bitCount->numEntry != numEntry || bitCount->numValues != numFlags)
    return fail(__LINE__, "bitCount->numEntry == numEntry");
  infoHandle = new ZodIdMap();
  if (infoHandle->read(file) < 0) return fail(__LINE__, "infoHandle->read(file)");
  // Every combination lists its entries, and an entry finds its combination.
  if (infoHandle->numKeys != (Large)numEntry || (numEntry > 0 && infoHandle->reverseInfo == nullptr))
    return fail(__LINE__, "infoHandle->numKeys == numEntry");
  domainStr = nullptr;
  if (presence & kHasName) {
    domainStr = file->get_string(&memAt);
    if (domainStr == nullptr) return fail(__LINE__, "domainStr = file->get_string()");
  }
  return 0;
}

// ---------------------------------------------------------------- construction

DimeFlagsMethod::DimeFlagsMethod() : flagNames(nullptr, nullptr) {}

DimeFlagsMethod::~DimeFlagsMethod() {
  clean();
  delete featureExtract;
  featureExtract = nullptr;
}

ZodOptionsParser* DimeFlagsMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    p->add_flag_option("ignore_invalid", "Skip non parsable entries");
    p->add_string_option("labels", nullptr, "Position Dependent Labels");
    p->add_string_option("alias_file", nullptr, "File containing alias definitions");
    p->add_string_option("domain_file", nullptr, "File with manual domain assignments");
    p->add_string_option("numeric_labels", nullptr,
                         "Contains the names of labels that should be handled as integer values");
    p->add_string_option("extract", nullptr, "Transforms a string in a specific way into flags");
    p->add_string_option("optimization", "BALANCED",
                         "Defines the type of optimization. Possible values are:\n"
                         "NOT_AT_ALL, FAVOR_QUALITY, BALANCED, FAVOR_SPEED, STRONGLY_FAVOR_SPEED");
    return p;
  }();
  return parser;
}

int DimeFlagsMethod::magic() const {
  static const int code = magic_number("FLAGS");
  return code;
}

const TeraMap* DimeFlagsMethod::get_map() const { return flagNames.get_tera_map(); }

bool DimeFlagsMethod::is_parallelizable() const {
  return featureExtract == nullptr || featureExtract->is_parallelizable();
}

int DimeFlagsMethod::init(const TeraMap* map) { return flagNames.init(map, nullptr); }

void DimeFlagsMethod::free_arrays() {
  drop_array(labelOffset, mappedArrays & LABEL_OFFSET);
  drop_array(labelPos, mappedArrays & LABEL_POSITION);
  drop_array(entryLength, mappedArrays & ENTRY_LENGTH);
  drop_array(maxBit, mappedArrays & MAX_BIT_MAPPED);
  mappedArrays = 0;
  labelName = nullptr;
  labelAt.release();
}

int DimeFlagsMethod::clean() {
  flagNames.clean();
  flagHeap.clean();
  numericLabels.clean();
  free_arrays();
  numLabels = 0;
  useFixedPos = 0;
  flagsFeatures &= FEATURE_EXTRACT;
  numCombinations = 0;
  for (int i = 0; flagDomains != nullptr && i < numDomains; ++i) delete flagDomains[i];
  zod_delete(flagDomains);
  flagDomains = nullptr;
  delete instExt;
  instExt = nullptr;
  buildOptions = 0;
  numFlags = -1;
  numDomains = 0;
  fileMapped = 0;
  instEnabled = false;
  return 0;
}

// ---------------------------------------------------------------- configuration

int DimeFlagsMethod::reconfigure(DastBaseMethod* method) {
  const DimeFlagsMethod* other = dynamic_cast<const DimeFlagsMethod*>(method);
  if (other == nullptr) return fail(__LINE__, "config_method = dynamic_cast<const DimeFlagsMethod*>(method)");
  if (recallOpts.configure(&other->recallOpts) < 0) return fail(__LINE__, "recallOpts.configure(&other->recallOpts)");
  flagsFeatures = other->flagsFeatures;
  return 0;
}

int DimeFlagsMethod::configure_recall_options(const char* config_string) { return recallOpts.apply(config_string); }

int DimeFlagsMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (parse_options(config_string) < 0) return fail(__LINE__, "parse_options(config_string)");
  if (init(map) < 0) return fail(__LINE__, "init(map)");
  return 0;
}

int DimeFlagsMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return fail(__LINE__, "parser->parse(config_string, rep)");
  if (optiConfig.init(parser->get_string_value("optimization")) < 0)
    return fail(__LINE__, "optiConfig.init(optimization)");
  if (parser->get_bool_value("ignore_invalid")) buildOptions |= IGNORE_INVALID;
  const char* alias_file = parser->get_string_value("alias_file");
  if (alias_file != nullptr) aliasFile = memAt.attach(alias_file);
  const char* labels = parser->get_string_value("labels");
  if (hasstr(labels) && assign_labels(labels) < 0) return fail(__LINE__, "assign_labels(labels)");
  const char* domain_file = parser->get_string_value("domain_file");
  if (hasstr(domain_file)) configuredDomains = memAt.attach(domain_file);
  const char* numeric_file = parser->get_string_value("numeric_labels");
  if (hasstr(numeric_file)) numericLabelsFile = memAt.attach(numeric_file);
  const char* extract = parser->get_string_value("extract");
  if (extract != nullptr) {
    TeraTransform* trafo = TeraTransform::factory(extract, nullptr);
    if (trafo == nullptr) return fail(__LINE__, "featureExtract = TeraTransform::factory(extract)");
    delete featureExtract;
    featureExtract = trafo;
    flagsFeatures |= FEATURE_EXTRACT;
  }
  return 0;
}

int DimeFlagsMethod::assign_labels(const char* labels) {
  if (!hasstr(labels)) return fail(__LINE__, "labels");
  const int count = strcount_escaped(labels, '&', kEscape) + 1;
  // Label counts are 16-bit numbers wherever they are kept.
  if (count > FLAG_MAX_LABELS) return fail(__LINE__, "numLabels <= 65535", count);
  char* copy = labelAt.attach(labels);
  auto** names = static_cast<char**>(labelAt.calloc((size_t)(count + 1) * sizeof(char*)));
  const int n = strsplit_escaped(copy, '&', names, count, nullptr, kEscape);
  for (int i = 0; i < n; ++i) remove_escape_char(names[i], kEscape);
  labelName = names;
  numLabels = (Small)n;
  useFixedPos = 1;
  return 0;
}

// ---------------------------------------------------------------- flags of an entry

int DimeFlagsMethod::find_domain(int id) const {
  if (flagDomains == nullptr || numDomains <= 0) return -1;
  int lo = 0;
  int hi = numDomains;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (flagDomains[mid]->flagOffset <= id)
      lo = mid;
    else
      hi = mid;
  }
  const FlagsDomain* d = flagDomains[lo];
  return id >= d->flagOffset && (VInt)id < (VInt)d->flagOffset + d->numFlags ? lo : -1;
}

int DimeFlagsMethod::get_flags(int** flags, Large entry, int num_show, const int* show_flags, int num_domains,
                               FlagsDomain* const* domains, ZodAttach* at) const {
  if (flags != nullptr) *flags = nullptr;
  if (flags == nullptr || at == nullptr || numFlags <= 0) return 0;
  if (domains == nullptr) {
    domains = flagDomains;
    num_domains = numDomains;
  }
  const bool instant = instEnabled && instExt != nullptr && entry >= instExt->get_first_item_id();
  // Room for the flags of the domains walked, not of the whole field.
  int total = 0;
  for (int i = 0; domains != nullptr && i < num_domains && total < numFlags; ++i)
    if (domains[i] != nullptr && domains[i]->bitCount != nullptr) total += std::max(domains[i]->numFlags, 0);
  total = std::min(total, numFlags);
  int* out = static_cast<int*>(at->alloc((size_t)std::max(total, 1) * sizeof(int)));
  const bool shown = num_show > 0 && show_flags != nullptr;
  int count = 0;
  for (int i = 0; domains != nullptr && i < num_domains; ++i) {
    const FlagsDomain* d = domains[i];
    if (d == nullptr || d->bitCount == nullptr) continue;
    const int room = total - count;
    if (room <= 0) break;
    Large combi = ZodIdMap::NONE;
    if (!instant) {
      if (d->infoHandle != nullptr) combi = d->infoHandle->get_index(entry);
    } else if (d->instExt != nullptr && d->instEnabled && entry >= d->instExt->hitList.valueLimit) {
      // Entries below the hit list's value limit are hidden, like their hits.
      combi = d->instExt->get_combi_id(entry);
      // A number read from the shared map is checked before it is used.
      if (combi != ZodIdMap::NONE && combi >= d->instExt->get_num_combis()) combi = ZodIdMap::NONE;
    }
    if (combi == ZodIdMap::NONE) continue;
    if (shown && combi < (Large)d->numEntry) {
      // Only the shown flags' bits of the combination: a read each instead
      // of one per flag of the domain.
      const int end = d->flagOffset + d->numFlags;
      for (const int* s = std::lower_bound(show_flags, show_flags + num_show, d->flagOffset);
           s < show_flags + num_show && *s < end && count < total; ++s)
        if ((s == show_flags || s[-1] != *s) && d->bitCount->get_numeric_flag((int)combi, *s - d->flagOffset, 0) != 0)
          out[count++] = *s;
      continue;
    }
    int n = 0;
    if (combi < (Large)d->numEntry)
      n = d->bitCount->get_flags((int)combi, std::min(room, d->numFlags), out + count, d->flagOffset);
    else if (d->instExt != nullptr)
      n = d->instExt->get_flags(combi, out + count, std::min(room, d->numFlags), d->flagOffset);
    if (n > 0) count += std::min(n, room);
  }
  if (shown) {
    // Both lists ascend: keep the entry's flags that are also shown.
    int kept = 0;
    int s = 0;
    for (int i = 0; i < count; ++i) {
      while (s < num_show && show_flags[s] < out[i]) ++s;
      if (s < num_show && show_flags[s] == out[i]) out[kept++] = out[i];
    }
    count = kept;
  }
  *flags = out;
  return count;
}

int DimeFlagsMethod::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (method_ids != nullptr) *method_ids = nullptr;
  if (method_ids == nullptr || at == nullptr) return 0;
  ZodAttach scratch;
  int* flags = nullptr;
  const int n = get_flags(&flags, base_id, 0, nullptr, numDomains, flagDomains, &scratch);
  if (n <= 0) return 0;
  const ZodIdMap* names = flagNames.get_info_handle();
  auto* out = static_cast<Large*>(at->alloc((size_t)numFlags * sizeof(Large)));
  for (int i = 0; i < n; ++i) out[i] = names != nullptr ? names->get_index((Large)flags[i]) : ZodIdMap::NONE;
  *method_ids = out;
  return n;
}

// ---------------------------------------------------------------- texts

int DimeFlagsMethod::label_of(Large id) const {
  if (labelOffset == nullptr || numLabels == 0 || id == 0) return -1;
  const int* first = labelOffset;
  const int* end = labelOffset + numLabels + 1;
  if ((VInt)id >= (VInt)labelOffset[numLabels]) return -1;
  // The last label whose first id is not above the id.
  const int* at = std::upper_bound(first, end, (VInt)id, [](VInt v, int e) { return v < (VInt)e; });
  const int label = (int)(at - labelOffset) - 1;
  return label >= 0 && label < numLabels ? label : -1;
}

const char* DimeFlagsMethod::label_display_name(int label) const {
  if (label < 0 || label >= numLabels || labelName == nullptr) return nullptr;
  if (!useFixedPos) return labelName[label];
  if (labelPos == nullptr) return nullptr;
  const int pos = labelPos[label];
  return pos >= 0 && pos < numLabels ? labelName[pos] : nullptr;
}

bool DimeFlagsMethod::is_numeric_label(int label) const {
  if (numericLabels.numEntry == 0 || numericLabels.get_collation() == nullptr) return false;
  const char* name = label_display_name(label);
  if (useFixedPos) name = strip_domain(name);
  return hasstr(name) && numericLabels.search(name, 0, 0) != 0xFFFFFFFFU;
}

char* DimeFlagsMethod::get_flag_text(Large id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  if (id == 0) return at->attach("");
  if (numFlags < 0 || (VInt)id > (VInt)numFlags) return nullptr;
  const char* value = flagHeap.get_line(id, at);
  const char* name = label_display_name(label_of(id));
  if (hasstr(name)) {
    std::string text(name);
    if (hasstr(value)) text.append("=").append(value);
    return at->attach(text.c_str(), (long)text.size());
  }
  return hasstr(value) ? at->attach(value) : nullptr;
}

char* DimeFlagsMethod::get_item(Large method_id, ZodAttach* at) { return get_flag_text(method_id, at); }

char* DimeFlagsMethod::get_string(int num_flags, const int* flags, int min_groups, ZodAttach* at) const {
  if (at == nullptr || numDomains <= 0 || flagDomains == nullptr) return nullptr;
  if (num_flags <= 0 || flags == nullptr) {
    const std::string empty(useFixedPos ? numLabels : 0, '&');
    return at->attach(empty.c_str(), (long)empty.size());
  }
  ZodAttach scratch;
  std::vector<std::string> groups;
  std::vector<std::string> slots(useFixedPos ? numLabels : 0);
  const bool raw = raw_numeric();
  int i = 0;
  while (i < num_flags) {
    const int label = label_of((Large)flags[i]);
    int j = i + 1;
    while (j < num_flags && label_of((Large)flags[j]) == label) ++j;
    if (label < 0) {
      i = j;
      continue;
    }
    std::string run;
    if (!raw && is_numeric_label(label)) {
      // The bits of value + 1, one flag per bit from the label's first id.
      uint64_t sum = 0;
      for (int k = i; k < j; ++k) {
        const VInt bit = (VInt)flags[k] - labelOffset[label];
        if (bit >= 0 && bit < 63) sum += (uint64_t)1 << bit;
      }
      run = std::to_string((long long)sum - 1);
    } else {
      for (int k = i; k < j; ++k) {
        const char* value = flagHeap.get_line((Large)flags[k], &scratch);
        if (k > i) run.push_back(',');
        if (value != nullptr) run.append(value);
      }
    }
    if (useFixedPos) {
      const int pos = labelPos != nullptr ? labelPos[label] : -1;
      if (pos >= 0 && pos < numLabels) {
        std::string& slot = slots[pos];
        if (!slot.empty()) slot.push_back(',');
        slot.append(run);
      }
    } else {
      const char* name = label_display_name(label);
      groups.push_back(hasstr(name) ? std::string(name) + "=" + run : run);
    }
    i = j;
  }
  if (!useFixedPos) {
    slots = std::move(groups);
    if ((int)slots.size() < min_groups) slots.resize((size_t)min_groups);
  }
  std::string text;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (k > 0) text.push_back('&');
    text.append(slots[k]);
  }
  return at->attach(text.c_str(), (long)text.size());
}

char* DimeFlagsMethod::show(Large base_id, ZodAttach* at) const {
  if (numLabels == 0 || numDomains <= 0 || flagDomains == nullptr) return nullptr;
  ZodAttach scratch;
  int* flags = nullptr;
  const int n = get_flags(&flags, base_id, 0, nullptr, numDomains, flagDomains, &scratch);
  return get_string(n, flags, 0, at);
}

int DimeFlagsMethod::get_flag_index(const char* flag_name, const Large** ids) const {
  if (ids != nullptr) *ids = nullptr;
  if (flag_name == nullptr || !flagNames.has_data()) return 0;
  int n = 0;
  const Large* found = nullptr;
  if (flagNames.get_infos(flag_name, &n, &found) > 0 && n > 0) {
    if (ids != nullptr) *ids = found;
    return n;
  }
  // Not stored as written: a name that completes to exactly one stored name.
  TeraResult completions(flag_name, 0, 3, 255, nullptr);
  if (flagNames.interval(&completions, TeraEval::DONT_RESOLVE, 1) < 0) return 0;
  const char* only = nullptr;
  int count = 0;
  for (TeraCandGroup* g = completions.candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      only = c->repString;
      ++count;
    }
  if (count != 1 || only == nullptr || flagNames.get_infos(only, &n, &found) <= 0 || n <= 0) return 0;
  if (ids != nullptr) *ids = found;
  return n;
}

int DimeFlagsMethod::get_numeric_index(const char* label, const Large** ids) const {
  if (ids != nullptr) *ids = nullptr;
  if (label == nullptr || !flagNames.has_data()) return 0;
  const std::string name = std::string(label) + "=B00";
  int n = 0;
  const Large* found = nullptr;
  if (flagNames.get_infos(name.c_str(), &n, &found) <= 0 || n <= 0) return 0;
  if (ids != nullptr) *ids = found;
  return n;
}

// ---------------------------------------------------------------- storage

VInt DimeFlagsMethod::save(ZodFile* file) const {
  // The bits promise exactly the arrays that follow.
  int features = flagsFeatures & ~(FEATURE_EXTRACT | ENTRY_LENGTH | LABEL_POSITION | LABEL_OFFSET);
  if (featureExtract != nullptr) features |= FEATURE_EXTRACT;
  if ((flagsFeatures & ENTRY_LENGTH) && (entryLength != nullptr || numCombinations == 0)) features |= ENTRY_LENGTH;
  if (numLabels > 0 && labelOffset != nullptr) features |= LABEL_OFFSET;
  if (numLabels > 0 && labelPos != nullptr) features |= LABEL_POSITION;
  const int domains = flagDomains != nullptr ? numDomains : 0;
  try {
    file->mem_open("Flags Method");
    file->mem_info("Number of labels: %d", (int)numLabels);
    file->mem_info("Number of domains: %d", domains);
    file->put_int(features);
    file->put_int(buildOptions);
    file->put_int(useFixedPos);
    file->put_small(numLabels);
    file->put_int(domains);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    if (optiConfig.save(file) < 0) return fail(__LINE__, "optiConfig.save(file)");
    file->mem_point("Label Arrays");
    if ((features & LABEL_OFFSET) && file->put_arr((VInt)numLabels + 1, labelOffset) < 0)
      return fail(__LINE__, "file->put_arr(numLabels + 1, labelOffset)");
    if ((features & LABEL_POSITION) && file->put_arr((VInt)numLabels, labelPos) < 0)
      return fail(__LINE__, "file->put_arr(numLabels, labelPos)");
    for (int i = 0; i < numLabels; ++i)
      if (file->put_string(labelName != nullptr ? labelName[i] : nullptr) < 0)
        return fail(__LINE__, "file->put_string(labelName[i])");
    file->mem_point("Flag Name Index");
    if (flagNames.save(file) < 0) return fail(__LINE__, "flagNames.save(file)");
    file->mem_point("Flag Name Heap");
    if (flagHeap.save(file) < 0) return fail(__LINE__, "flagHeap.save(file)");
    file->mem_open("Flag Domains");
    for (int i = 0; i < domains; ++i) {
      const FlagsDomain* d = flagDomains[i];
      if (file->has_mem_info()) {
        ZodAttach at;
        file->mem_open((std::string("Domain ") + (d->domainStr ? d->domainStr : "")).c_str());
        file->mem_open("Labels");
        for (int l = 0; l < numLabels && labelOffset != nullptr; ++l)
          if (labelOffset[l] >= d->flagOffset && (VInt)labelOffset[l] < (VInt)d->flagOffset + d->numFlags &&
              (l == 0 || labelOffset[l] != labelOffset[l - 1])) {
            const char* name = label_display_name(l);
            file->mem_info("Label: '%s'", name ? name : "");
          }
        file->mem_close();
        file->mem_open("Values");
        for (int k = 0; k < d->numFlags; ++k) {
          const char* text = get_flag_text((Large)(d->flagOffset + k), &at);
          file->mem_info("Flag: '%s'", text ? text : "");
        }
        file->mem_close();
        file->mem_info("Number of values: %d", d->numFlags);
        file->mem_info("Number of combinations: %d", d->numEntry);
        file->mem_info("Density: %f", d->bitCount ? d->bitCount->get_density() : 0.0);
      }
      const VInt rc = d->save(file);
      if (file->has_mem_info()) file->mem_close();
      if (rc < 0) return fail(__LINE__, "flagDomains[i]->save(file)");
    }
    file->mem_close();
    file->put_int((int)numCombinations);
    file->mem_point("Entry Lengths");
    if ((features & ENTRY_LENGTH) && file->put_arr<Small>((VInt)numCombinations, entryLength) < 0)
      return fail(__LINE__, "file->put_arr<Small>(numCombinations, entryLength)");
    file->put_string(aliasFile);
    if ((features & FEATURE_EXTRACT) && featureExtract->magic_save(file) < 0)
      return fail(__LINE__, "featureExtract->magic_save(file)");
    file->put_string(configuredDomains);
    file->put_string(numericLabelsFile);
    if (numericLabelsFile != nullptr) {
      if (numericLabels.save(file) < 0) return fail(__LINE__, "numericLabels.save(file)");
      if (numericLabels.numEntry > 0 && file->put_arr((VInt)numericLabels.numEntry, maxBit) < 0)
        return fail(__LINE__, "file->put_arr(numericLabels.numEntry, maxBit)");
    }
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

int DimeFlagsMethod::read_domains(ZodFile* file) {
  if (numDomains == 0) return 0;
  // Each record takes at least its five ints: a count the bytes cannot hold is refused before allocating.
  if (!zod_file_room(file, (VUint)numDomains * kMinDomainBytes)) return fail(__LINE__, "numDomains = file->get_int()");
  flagDomains = static_cast<FlagsDomain**>(zod_alloc((size_t)numDomains * sizeof(FlagsDomain*)));
  for (int i = 0; i < numDomains; ++i) flagDomains[i] = new FlagsDomain();
  for (int i = 0; i < numDomains; ++i)
    if (flagDomains[i]->read(file) < 0) return fail(__LINE__, "flagDomains[i]->read(file)");
  return 0;
}

int DimeFlagsMethod::check_model() const {
  // Domains follow each other without gap from id 1.
  VInt next = 1;
  for (int i = 0; i < numDomains; ++i) {
    const FlagsDomain* d = flagDomains[i];
    if (d->flagOffset != next) return fail(__LINE__, "flagDomains[i]->flagOffset");
    next += d->numFlags;
    if (next > INT32_MAX) return fail(__LINE__, "numFlags");
  }
  if (labelOffset != nullptr) {
    if (labelOffset[0] < 1 || (VInt)labelOffset[numLabels] != next) return fail(__LINE__, "labelOffset[numLabels]");
    for (int l = 0; l < numLabels; ++l)
      if (labelOffset[l] > labelOffset[l + 1]) return fail(__LINE__, "labelOffset ascending");
    // A domain starts where a label starts.
    for (int i = 0; i < numDomains; ++i)
      if (flagDomains[i]->numFlags > 0 &&
          !std::binary_search(labelOffset, labelOffset + numLabels + 1, flagDomains[i]->flagOffset))
        return fail(__LINE__, "labelOffset of flagDomains[i]");
  } else if (numDomains > 0 && next > 1 && numLabels > 0) {
    return fail(__LINE__, "labelOffset");
  }
  if (labelPos != nullptr)
    for (int l = 0; l < numLabels; ++l)
      if (labelPos[l] < -1 || labelPos[l] >= numLabels) return fail(__LINE__, "labelPos[l]");
  if (maxBit != nullptr)
    for (Large k = 0; k < numericLabels.numEntry; ++k)
      if (maxBit[k] < 0 || maxBit[k] > kMaxNumericBit) return fail(__LINE__, "maxBit[k] <= 31");
  return 0;
}

VInt DimeFlagsMethod::read(ZodFile* file) {
  clean();
  // A refused section leaves no half-read model behind.
  const VInt rc = [&]() -> VInt {
    try {
      const int features = file->get_int();
      const int build_options = file->get_int();
      const int fixed_pos = file->get_int();
      const Small num_labels = file->get_small();
      const int num_domains = file->get_int();
      if (file->has_failed()) return fail(__LINE__, "flagsFeatures = file->get_int()");
      if (num_domains < 0 || (fixed_pos != 0 && fixed_pos != 1) ||
          (num_labels == 0 && (features & (LABEL_OFFSET | LABEL_POSITION)) != 0))
        return fail(__LINE__, "numDomains = file->get_int()");
      flagsFeatures = features;
      buildOptions = build_options;
      useFixedPos = fixed_pos;
      fileMapped = file->is_mapped() ? 1 : 0;
      if (recallOpts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
      if (optiConfig.read(file) < 0) return fail(__LINE__, "optiConfig.read(file)");
      if (num_labels > 0) {
        int mapped = 0;
        if (features & LABEL_OFFSET) {
          labelOffset = take_array<int>(file, (VUint)num_labels + 1, &mapped);
          if (labelOffset == nullptr) return fail(__LINE__, "file->get_arr(numLabels + 1, labelOffset)");
          if (mapped) mappedArrays |= LABEL_OFFSET;
        }
        if (features & LABEL_POSITION) {
          labelPos = take_array<int>(file, num_labels, &mapped);
          if (labelPos == nullptr) return fail(__LINE__, "file->get_arr(numLabels, labelPos)");
          if (mapped) mappedArrays |= LABEL_POSITION;
        }
        labelName = static_cast<char**>(labelAt.calloc((size_t)(num_labels + 1) * sizeof(char*)));
        for (int i = 0; i < num_labels; ++i) {
          labelName[i] = file->get_string(&labelAt);
          if (file->has_failed()) return fail(__LINE__, "labelName[i] = file->get_string()");
        }
      }
      numLabels = num_labels;
      if (flagNames.read(file) < 0) return fail(__LINE__, "flagNames.read(file)");
      if (flagHeap.read(file) < 0) return fail(__LINE__, "flagHeap.read(file)");
      numDomains = num_domains;
      if (read_domains(file) < 0) return fail(__LINE__, "read_domains(file)");
      const int num_combinations = file->get_int();
      if (file->has_failed() || num_combinations < 0) return fail(__LINE__, "numCombinations = file->get_int()");
      numCombinations = (Large)num_combinations;
      if (features & ENTRY_LENGTH) {
        int mapped = 0;
        entryLength = take_array<Small>(file, numCombinations, &mapped);
        if (entryLength == nullptr && numCombinations > 0)
          return fail(__LINE__, "file->get_arr<Small>(numCombinations, entryLength)");
        if (mapped) mappedArrays |= ENTRY_LENGTH;
      }
      aliasFile = file->get_string(&memAt);
      if (features & FEATURE_EXTRACT) {
        TeraTransform* trafo = TeraTransform::magic_read(file);
        if (trafo == nullptr) return fail(__LINE__, "featureExtract = TeraTransform::magic_read(file)");
        delete featureExtract;
        featureExtract = trafo;
      }
      configuredDomains = file->get_string(&memAt);
      numericLabelsFile = file->get_string(&memAt);
      if (file->has_failed()) return fail(__LINE__, "numericLabelsFile = file->get_string()");
      if (numericLabelsFile != nullptr) {
        if (numericLabels.read(file) < 0) return fail(__LINE__, "numericLabels.read(file)");
        if (numericLabels.numEntry > 0) {
          int mapped = 0;
          maxBit = take_array<int>(file, numericLabels.numEntry, &mapped);
          if (maxBit == nullptr) return fail(__LINE__, "file->get_arr(numericLabels.numEntry, maxBit)");
          if (mapped) mappedArrays |= MAX_BIT_MAPPED;
        }
      }
      if (check_model() < 0) return fail(__LINE__, "check_model()");
      VInt total = 0;
      for (int i = 0; i < numDomains; ++i) total += flagDomains[i]->numFlags;
      numFlags = (int)total;
    } catch (const ZodException&) {
      return fail(__LINE__, "file->read(...)");
    }
    return 0;
  }();
  if (rc < 0) clean();
  return rc;
}

// ---------------------------------------------------------------- registration

namespace {

MagicConstructor<DastBaseMethod> method_registration(&DimeFlagsMethod::construct);
[[maybe_unused]] const bool build_parser_registered =
    dast_build_options_parser("FLAGS", DimeFlagsMethod::get_build_parser()) != nullptr;

}  // namespace

int DimeFlagsMethod_init() { return 1; }
