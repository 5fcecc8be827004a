// FLAGS: distribution of a decomposed query over the domains, entry lengths,
// exact find of combinations and the re-evaluation query objects.
#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

bool is_detect_mode(int mode) { return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9; }

// The domain of a global flag id: the last domain whose first id is not
// above it (domain 0 when every domain starts above it).
int domain_of_flag(FlagsDomain* const* domains, int num_domains, int id) {
  int low = 0;
  int high = num_domains - 1;
  int found = 0;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    if (domains[mid]->flagOffset <= id) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

// The largest number a numeric label of highest bit `max_bit` can hold, in
// 64 bits: the highest bit may be 31.
VInt largest_numeric(int max_bit) {
  if (max_bit < 0) return 0;
  if (max_bit > 62) return INT64_MAX;
  return ((VInt)1 << (max_bit + 1)) - 1;
}

// Whether a stored number x passes one numeric query value; `known` false
// for a comparison the query objects do not understand.
bool numeric_passes(const FlagsValue* value, int x, bool* known) {
  switch (value->cmpType) {
    case FlagsValue::NUMERIC_EQUAL: return x == value->valNum;
    case FlagsValue::NUMERIC_NOT_EQUAL: return x != value->valNum;
    case FlagsValue::NUMERIC_GREATER_EQUAL: return x >= value->valNum;
    case FlagsValue::NUMERIC_SMALLER: return x < value->valNum;
    default: *known = false; return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- distribution

int DimeFlagsMethod::extract_domains(const FlagsRecall* query, FlagsRecall* domain_queries, int* min_domain,
                                     int* max_domain) const {
  time_analysis_message("Find Involved Domains", 0, 0, 0, 1, 0);
  if (query == nullptr || domain_queries == nullptr || numDomains < 1 || flagDomains == nullptr) return 0;
  for (int i = 0; i < query->numLabels; ++i) {
    const FlagsLabel* label = query->flagLabels.elemArray[i];
    if (label == nullptr || label->numValues < 1) continue;
    int key = label->flagValues.elemArray[0]->valID;
    if (key < 0) key = ~key;
    const int d = domain_of_flag(flagDomains, numDomains, key);
    // The copy shares the decomposer's strings.
    if (domain_queries[d].add_label(new FlagsLabel(*label, nullptr)) < 0)
      return ZOD_ERROR("domain_queries[d].add_label(label)", d, -1);
    *min_domain = std::min(*min_domain, d);
    *max_domain = std::max(*max_domain, d);
  }
  return 0;
}

Small DimeFlagsMethod::get_entry_length(Large entry) const {
  if (useFixedPos) return numLabels;
  if (is_instant_entry(entry)) return instExt->get_item_length(entry);
  if (entryLength == nullptr || entry >= numCombinations) return 0;
  return entryLength[entry];
}

// ---------------------------------------------------------------- exact find

int DimeFlagsMethod::find_exact(const FlagsRecall* domain_queries, int min_domain, int max_domain,
                                int* combination_ids, Small* item_length) const {
  ZodTimeSection section("FIND_EXACT");
  int missing = 0;
  for (int d = std::max(min_domain, 0); d <= max_domain && d < numDomains; ++d) {
    const FlagsRecall& dq = domain_queries[d];
    if (dq.numLabels == dq.numInvalid) continue;
    const FlagsDomain* domain = flagDomains[d];
    const int n = domain->bitCount != nullptr ? domain->bitCount->numValues : domain->numFlags;
    ZodAttach at;
    int* flags = static_cast<int*>(at.alloc((size_t)std::max(n, 1) * sizeof(int)));
    for (int k = 0; k < n; ++k) flags[k] = ~k;
    for (int j = 0; j < dq.numLabels; ++j) {
      const FlagsLabel* label = dq.flagLabels.elemArray[j];
      if (label->numericIdx < 0) {
        for (int v = 0; v < label->numValues; ++v) {
          const int id = label->flagValues.elemArray[v]->valID;
          const VInt local = (VInt)id - domain->flagOffset;
          if (id >= 0 && local >= 0 && local < n) flags[local] = (int)local;
        }
      } else if (label->numValues > 0) {
        const FlagsValue* value = label->flagValues.elemArray[0];
        if (value->valNum < 1 || value->valNum > largest_numeric(label->maxBit)) continue;
        const VInt first = (VInt)value->valID - domain->flagOffset;
        for (int k = 0; k < 31; ++k) {
          const VInt local = first + k;
          if (((value->valNum >> k) & 1) && local >= 0 && local < n) flags[local] = (int)local;
        }
      }
    }
    int combination = -1;
    if (domain->bitCount != nullptr && n > 0) {
      ZodTimeSection lookup("GET_EXACT");
      combination = domain->bitCount->get_first_entry(domain->bitCount->get_exact(n, flags, &at));
    }
    if (combination < 0 && domain->instExt != nullptr) {
      const Large inst = domain->instExt->get_exact(n, flags);
      if (inst != FM_NONE && inst <= (Large)INT32_MAX) combination = (int)inst;
    }
    if (combination < 0) missing = 1;
    combination_ids[d] = combination;
    *item_length = (Small)(*item_length + (dq.numLabels - dq.numInvalid));
  }
  return missing;
}

Large DimeFlagsMethod::match_item(const int* combination_ids, Small item_length) const {
  ZodTimeSection section("MATCH_EXACT");
  ZodAttach at;
  const Large* cut = nullptr;
  int num_cut = -1;  // no domain yet
  for (int d = 0; d < numDomains && num_cut != 0; ++d) {
    const int c = combination_ids[d];
    if (c < 0) continue;
    const FlagsDomain* domain = flagDomains[d];
    const Large* built = nullptr;
    Large num_built = 0;
    if (c < domain->numEntry && domain->infoHandle != nullptr)
      num_built = domain->infoHandle->get_array((Large)c, &built);
    const Large* inst = nullptr;
    Large num_inst = 0;
    if (domain->instExt != nullptr) num_inst = domain->instExt->resolve((Large)c, &inst, &at);
    const VInt total = (VInt)num_built + num_inst;
    Large* list = static_cast<Large*>(at.alloc((size_t)std::max<VInt>(total, 1) * sizeof(Large)));
    if (num_built > 0) std::memcpy(list, built, num_built * sizeof(Large));
    if (num_inst > 0) std::memcpy(list + num_built, inst, num_inst * sizeof(Large));
    std::sort(list, list + total);
    const int num = (int)(std::unique(list, list + total) - list);
    if (num_cut < 0) {
      cut = list;
      num_cut = num;
    } else {
      Large* out = nullptr;
      num_cut = TeraIntersect::cut_single_single(&out, num_cut, cut, 0, num, list, 0, &at);
      cut = out;
      if (num_cut < 0) num_cut = 0;
    }
  }
  Large found = ZodIdMap::NONE;
  for (int i = 0; i < num_cut; ++i) {
    if (get_entry_length(cut[i]) == item_length) {
      found = cut[i];
      break;
    }
  }
  return found;
}

// ---------------------------------------------------------------- query objects

TeraQuery* DimeFlagsMethod::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (numLabels == 0 || numDomains < 1 || flagDomains == nullptr) return nullptr;
  const TeraEval::Model model = recallOpts.get_eval_model(mode);
  const TeraEval::Mode eval_mode = recallOpts.get_eval_mode(mode);
  const int options = recallOpts.get_transpose(mode) ? TeraEval::TRANSPOSE : 0;
  try {
    if (is_detect_mode(mode))
      return new SingleFlagsQuery(this, query, eval_mode, model, useFixedPos, options, featureExtract);
    FlagsDecomposeRecall decomposer(this, true, false);
    const FlagsRecall* parsed = decomposer.get_flags_list();
    if (decomposer.decompose_string(query, rep) < 1 || parsed->numLabels < 1) return nullptr;
    std::unique_ptr<FlagsRecall[]> domain_queries(new FlagsRecall[size_t(std::max(numDomains, 0))]);
    int min_domain = INT32_MAX;
    int max_domain = INT32_MIN;
    if (extract_domains(parsed, domain_queries.get(), &min_domain, &max_domain) < 0)
      return (TeraQuery*)ZOD_ERROR("extract_domains(query, domain_queries, &min_domain, &max_domain)", -1, nullptr);
    return new FlagsQuery(this, domain_queries.get(), min_domain, max_domain, flagDomains, parsed->numLabels,
                          TeraEval::get_model_func(model, 0));
  } catch (const std::bad_alloc&) {
    return (TeraQuery*)ZOD_ERROR("new FlagsQuery", -1, nullptr);
  }
}

FlagsQuery::FlagsQuery(const DimeFlagsMethod* method, const FlagsRecall* domain_queries, int min_domain,
                       int max_domain, FlagsDomain* const* domains, int orig_len, TeraEval::Eval* eval_func)
    : flagsMethod(method),
      flagsDomains(domains),
      minDomain(std::max(min_domain, 0)),
      maxDomain(std::min(max_domain, method->numDomains - 1)),
      origLen(orig_len),
      evalFunc(eval_func) {
  if (maxDomain < minDomain) return;
  const size_t slots = (size_t)maxDomain + 1;
  numDomFlags = static_cast<int*>(memAt.calloc(slots * sizeof(int)));
  domFlags = static_cast<int**>(memAt.calloc(slots * sizeof(int*)));
  domLabels = static_cast<int**>(memAt.calloc(slots * sizeof(int*)));
  numericFlags = static_cast<FlagsRecall**>(memAt.calloc(slots * sizeof(FlagsRecall*)));
  for (int d = minDomain; d <= maxDomain; ++d) {
    const FlagsRecall& dq = domain_queries[d];
    const int offset = domains[d]->flagOffset;
    int room = dq.numLabels;
    int count = 0;
    for (int j = 0; j < dq.numLabels; ++j) {
      const FlagsLabel* label = dq.flagLabels.elemArray[j];
      if (label->numericIdx >= 0) {
        if (numericFlags[d] == nullptr) numericFlags[d] = new FlagsRecall();
        numericFlags[d]->add_label(new FlagsLabel(*label, &memAt));
        continue;
      }
      for (int v = 0; v < label->numValues; ++v) {
        if (count == room || domFlags[d] == nullptr) {
          room = std::max(2 * room, 4);
          int* flags = static_cast<int*>(memAt.alloc((size_t)room * sizeof(int)));
          int* labels = static_cast<int*>(memAt.alloc((size_t)room * sizeof(int)));
          if (count > 0) {
            std::memcpy(flags, domFlags[d], count * sizeof(int));
            std::memcpy(labels, domLabels[d], count * sizeof(int));
          }
          domFlags[d] = flags;
          domLabels[d] = labels;
        }
        const int id = label->flagValues.elemArray[v]->valID;
        domFlags[d][count] = id >= 0 ? id - offset : ~(~id - offset);
        domLabels[d][count] = j;
        ++count;
      }
    }
    numDomFlags[d] = count;
  }
}

FlagsQuery::~FlagsQuery() {
  if (numericFlags != nullptr)
    for (int d = minDomain; d <= maxDomain; ++d) delete numericFlags[d];
  memAt.release();
}

int FlagsQuery::compare(Large entry) {
  if (evalFunc == nullptr) return 0;
  const int quality = evalFunc(origLen, matched_labels(entry), flagsMethod->get_entry_length(entry));
  return std::clamp(quality, 0, 255);
}

namespace {

// The labels of the query flags that combination `c` satisfies, counted as
// TeraCount::reeval counts them, for a combination of the instant index.
int reeval_instant(const FlagsDomainExt* ext, Large position, int count, const int* flags, const int* labels) {
  int changes = 0;
  bool matched = false;
  int last = 0;
  for (int i = 0; i < count; ++i) {
    const int value = flags[i] < 0 ? ~flags[i] : flags[i];
    if (value >= (int)ext->bitIndex.numFlags || ext->bitIndex.is_set(value, position) != (flags[i] >= 0)) continue;
    if (!matched || labels[i] != last) changes++;
    last = labels[i];
    matched = true;
  }
  return changes;
}

// The number stored in `width` + 1 bits from local flag `first` of combination c.
int numeric_of(const FlagsDomain* domain, int c, int first, int width) {
  if (c < domain->numEntry)
    return domain->bitCount != nullptr ? domain->bitCount->get_numeric_flag(c, first, width) : 0;
  const FlagsDomainExt* ext = domain->instExt;
  int number = 0;
  for (int b = 0; b <= std::min(width, 30); ++b) {
    const VInt flag = (VInt)first + b;
    if (flag >= 0 && flag < (VInt)ext->bitIndex.numFlags &&
        ext->bitIndex.is_set((int)flag, (Large)c - ext->firstCombiId))
      number |= 1 << b;
  }
  return number;
}

}  // namespace

int FlagsQuery::matched_labels(Large entry) const {
  int matched = 0;
  for (int d = minDomain; d <= maxDomain && numDomFlags != nullptr; ++d) {
    const bool has_plain = numDomFlags[d] > 0;
    const bool has_numeric = numericFlags[d] != nullptr;
    if (!has_plain && !has_numeric) continue;
    const FlagsDomain* domain = flagsDomains[d];
    const int c = domain->get_combination(flagsMethod, entry);
    if (c < 0) continue;
    if (has_plain) {
      if (c < domain->numEntry) {
        if (domain->bitCount != nullptr)
          matched += domain->bitCount->reeval(c, numDomFlags[d], domFlags[d], domLabels[d]);
      } else {
        matched += reeval_instant(domain->instExt, (Large)c - domain->instExt->firstCombiId, numDomFlags[d],
                                  domFlags[d], domLabels[d]);
      }
    }
    if (!has_numeric) continue;
    const FlagsRecall* numeric = numericFlags[d];
    for (int j = 0; j < numeric->numLabels; ++j) {
      const FlagsLabel* label = numeric->flagLabels.elemArray[j];
      if (label->numValues < 1) continue;
      const FlagsValue* value = label->flagValues.elemArray[0];
      const int x = numeric_of(domain, c, value->valID - domain->flagOffset, label->maxBit);
      bool known = true;
      bool pass = numeric_passes(value, x, &known);
      if (value->rangeValue != nullptr) {
        const bool other = numeric_passes(value->rangeValue, x, &known);
        pass = value->rangeOperation == FlagsValue::INTERSECT ? pass && other : pass || other;
      }
      if (!known) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(), "Unknown comparison mode for numeric flags.");
        pass = false;
      }
      if (pass) ++matched;
    }
  }
  return matched;
}

SingleFlagsQuery::SingleFlagsQuery(const DimeFlagsMethod* method, const char* query, TeraEval::Mode mode,
                                   TeraEval::Model model, int use_pos, int options, const TeraTransform* extract)
    : refConfig(method),
      singleQuery(new TeraStandardQuery(query, mode, model, method->get_map(), options)),
      usePos(use_pos),
      featureExtract(extract) {}

SingleFlagsQuery::~SingleFlagsQuery() { singleQuery->unref(); }

int SingleFlagsQuery::compare(const char* ref) {
  ZodAttach at;
  const char* text = ref;
  // Transformations are not const: the method keeps one object for all users.
  if (featureExtract != nullptr && ref != nullptr) text = const_cast<TeraTransform*>(featureExtract)->code(ref, &at);
  FlagsDecomposeRecall decomposer(refConfig, true, false);
  if (decomposer.decompose_string(text, ZodReporter::use_default()) < 0) return 0;
  const FlagsRecall* parsed = decomposer.get_flags_list();
  int best = 0;
  for (int i = 0; i < parsed->numLabels; ++i) {
    const FlagsLabel* label = parsed->flagLabels.elemArray[i];
    for (int v = 0; v < label->numValues; ++v)
      best = std::max(best, singleQuery->compare(label->flagValues.elemArray[v]->flagStr));
  }
  return best;
}
