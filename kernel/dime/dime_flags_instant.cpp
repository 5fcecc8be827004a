// Instant updates of the FLAGS method: extension set-up, snapshots and the
// insertion of new records into the domains' instant structures.
//
// A new record is published in three steps so that a reader never counts a
// record it cannot resolve: first every domain gets its combination (a new
// combination without entries is invisible as a record), then the entry is
// listed under each combination, and last its entry length is stored, whose
// array count is what entry walks (cross counts) are bounded by.
#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_flags_instant.cpp";

int fail(int line, const char* statement, int code = -1) {
  return dime_fail(kFile, line, statement, code);
}

// Entry lengths and label counts are stored in 16 bits.
constexpr int kMaxLength = 0xFFFF;

// Local ids of one domain's part of a record: plain flags by their local
// id, numeric values by the bits of value + 1; unknown, negated or
// out-of-range values add nothing. Each id once; `out` has room for the
// domain's flags. The number of ids written.
int record_flags(const FlagsRecall* part, const FlagsDomain* domain, int* out) {
  int n = 0;
  std::vector<bool> seen((size_t)domain->numFlags, false);
  auto add = [&](VInt global_id) {
    VInt local = global_id - domain->flagOffset;
    if (local < 0 || local >= domain->numFlags || seen[(size_t)local]) return;
    seen[(size_t)local] = true;
    out[n++] = (int)local;
  };
  for (int l = 0; l < part->numLabels; ++l) {
    const FlagsLabel* label = part->flagLabels[l];
    for (int v = 0; v < label->numValues; ++v) {
      const FlagsValue* value = label->flagValues[v];
      if (value->valID < 0) continue;
      if (label->numericIdx < 0) {
        add(value->valID);
        continue;
      }
      // In 64 bits: a label may own 32 bits.
      const int max_bit = label->maxBit;
      if (max_bit < 0 || max_bit > 62) continue;
      const VInt limit = ((VInt)1 << (max_bit + 1)) - 1;
      if (value->valNum < 1 || (VInt)value->valNum > limit) continue;
      for (int k = 0; k <= max_bit; ++k)
        if (((VInt)value->valNum >> k) & 1) add((VInt)value->valID + k);
    }
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------- FlagsDomain

int FlagsDomain::snapshot_len() const { return instExt != nullptr ? instExt->snapshot_len() : 0; }

int FlagsDomain::create_snapshot(SnapshotIter* iter) const {
  return instExt != nullptr ? instExt->create_snapshot(iter) : 0;
}

int FlagsDomain::activate_snapshot(SnapshotIter* iter) {
  return instExt != nullptr ? instExt->activate_snapshot(iter) : 0;
}

int FlagsDomain::release_snapshot() { return instExt != nullptr ? instExt->release_snapshot() : 0; }

int FlagsDomain::clean_snapshot(SnapshotIter* iter) {
  return instExt != nullptr ? instExt->clean_snapshot(iter) : 0;
}

int FlagsDomain::instant_ext_create() {
  if (instExt != nullptr && instExt->create() < 0) return fail(__LINE__, "instExt->create()");
  return 0;
}

int FlagsDomain::instant_ext_load() {
  if (instExt == nullptr) return fail(__LINE__, "instExt");
  return instExt->load() < 0 ? -1 : 0;
}

int FlagsDomain::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Flags domain has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int FlagsDomain::set_from_limit(Large base_id) {
  if (instExt != nullptr) instExt->set_from_limit(base_id);
  return 0;
}

int FlagsDomain::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  if (mem == nullptr) return fail(__LINE__, "mem");
  if (numFlags < 0 || numEntry < 0) return fail(__LINE__, "numFlags >= 0 && numEntry >= 0");
  delete instExt;
  instEnabled = false;
  instExt = new FlagsDomainExt(mem, (Large)numFlags, (Large)numEntry, first_base_id);
  return 0;
}

// ---------------------------------------------------------------- DimeFlagsMethod

int DimeFlagsMethod::snapshot_len() const {
  if (instExt == nullptr) return 0;
  int len = instExt->snapshot_len();
  for (int d = 0; d < numDomains; ++d) len += flagDomains[d]->snapshot_len();
  return len;
}

int DimeFlagsMethod::create_snapshot(SnapshotIter* iter) const {
  if (instExt == nullptr) return 0;
  int used = instExt->create_snapshot(iter);
  for (int d = 0; d < numDomains; ++d) used += flagDomains[d]->create_snapshot(iter);
  return used;
}

int DimeFlagsMethod::activate_snapshot(SnapshotIter* iter) {
  if (instExt == nullptr) return 0;
  int used = instExt->activate_snapshot(iter);
  for (int d = 0; d < numDomains; ++d) used += flagDomains[d]->activate_snapshot(iter);
  return used;
}

int DimeFlagsMethod::release_snapshot() {
  if (instExt == nullptr) return 0;
  int result = instExt->release_snapshot();
  for (int d = 0; d < numDomains; ++d) result |= flagDomains[d]->release_snapshot();
  return result;
}

int DimeFlagsMethod::clean_snapshot(SnapshotIter* iter) {
  if (instExt == nullptr) return 0;
  int used = instExt->clean_snapshot(iter);
  for (int d = 0; d < numDomains; ++d) used += flagDomains[d]->clean_snapshot(iter);
  return used;
}

int DimeFlagsMethod::instant_ext_create() {
  if (instExt == nullptr) return 0;
  if (instExt->create() < 0) return fail(__LINE__, "instExt->create()");
  for (int d = 0; d < numDomains; ++d)
    if (flagDomains[d]->instant_ext_create() < 0) return fail(__LINE__, "flagDomains[d]->instant_ext_create()");
  return 0;
}

int DimeFlagsMethod::instant_ext_load() {
  if (instExt == nullptr || instExt->load() < 0) return fail(__LINE__, "instExt->load()");
  for (int d = 0; d < numDomains; ++d)
    if (flagDomains[d]->instant_ext_load() < 0) return fail(__LINE__, "fdom->instant_ext_load()");
  return 0;
}

int DimeFlagsMethod::set_instant_enabled(bool value) {
  if (!value) {
    for (int d = 0; d < numDomains; ++d) flagDomains[d]->set_instant_enabled(false);
    instEnabled = false;
    return 0;
  }
  if (instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Flags method has no instant extension.\n");
    return -1;
  }
  for (int d = 0; d < numDomains; ++d)
    if (flagDomains[d]->set_instant_enabled(true) < 0) return -1;
  instEnabled = true;
  return 0;
}

int DimeFlagsMethod::set_from_limit(Large base_id) {
  for (int d = 0; d < numDomains; ++d) flagDomains[d]->set_from_limit(base_id);
  return 0;
}

int DimeFlagsMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (mem == nullptr) return fail(__LINE__, "mem");
  const Large first = (field_type & BASIC_FEATURES) ? first_base_id : numCombinations;
  delete instExt;
  instEnabled = false;
  instExt = new DimeFlagsMethodExt(mem, first);
  for (int d = 0; d < numDomains; ++d)
    if (flagDomains[d]->instant_extend(mem, first, field_type) < 0)
      return fail(__LINE__, "fdom->instant_extend(mem, first, field_type)");
  return 0;
}

Large DimeFlagsMethod::first_instant_entry() const {
  return instExt != nullptr ? instExt->get_first_item_id() : numCombinations;
}

bool DimeFlagsMethod::is_instant_entry(Large entry) const {
  return instEnabled && instExt != nullptr && entry >= instExt->get_first_item_id();
}

Large DimeFlagsMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  ZodTimeSection section("ADD_INSTANT_ITEM");
  if (instExt == nullptr) return (Large)fail(__LINE__, "instExt");
  // Below the first instant entry there is no position in the arrays.
  if (base_id < instExt->get_first_item_id() || base_id == FM_NONE)
    return (Large)fail(__LINE__, "base_id >= instExt->get_first_item_id()");
  if (rep == nullptr) rep = ZodReporter::use_default();

  FlagsDecomposeRecall decomposer(this, true, true);
  if (decomposer.decompose_string(entry_str, rep) < 0)
    return (Large)fail(__LINE__, "decomposer.decompose_string(entry_str, rep)");
  const FlagsRecall* query = decomposer.get_flags_list();
  const Large answer = query->numInvalid > 0 ? (Large)-1 : base_id;
  if (query->numLabels == 0 || numDomains <= 0) return answer;
  if (query->numLabels > kMaxLength) {
    ZodReporter::ev_wprintf(rep, "Flags entry with %d labels can not be inserted.", query->numLabels);
    return (Large)-1;
  }

  std::unique_ptr<FlagsRecall[]> parts(new FlagsRecall[numDomains]);
  std::unique_ptr<int[]> combis(new int[numDomains]);
  for (int d = 0; d < numDomains; ++d) combis[d] = -1;
  int min_domain = 0;
  int max_domain = -1;
  if (extract_domains(query, parts.get(), &min_domain, &max_domain) < 0)
    return (Large)fail(__LINE__, "extract_domains(query, parts, &min_domain, &max_domain)");
  if (min_domain < 0) min_domain = 0;
  if (max_domain >= numDomains) max_domain = numDomains - 1;
  Small item_length = 0;
  if (min_domain <= max_domain &&
      find_exact(parts.get(), min_domain, max_domain, combis.get(), &item_length) < 0)
    return (Large)fail(__LINE__, "find_exact(parts, min_domain, max_domain, combis, &length)");

  // A domain whose part holds only unknown values takes no part.
  auto takes_part = [&](int d) { return parts[d].numLabels > parts[d].numInvalid; };

  // Step 1: every touched domain gets a combination; a new one appended
  // without entries is not seen as a record.
  for (int d = min_domain; d <= max_domain; ++d) {
    if (!takes_part(d) || combis[d] >= 0) continue;
    FlagsDomain* dom = flagDomains[d];
    if (dom->instExt == nullptr) return (Large)fail(__LINE__, "fdom->instExt");
    std::unique_ptr<int[]> local(new int[(size_t)dom->numFlags + 1]);
    const int n = record_flags(&parts[d], dom, local.get());
    const int labels = parts[d].numLabels - parts[d].numInvalid;
    const Large combi = dom->instExt->add_combi(n, local.get(), (Small)std::min(labels, kMaxLength));
    if (combi == FM_NONE || combi > (Large)INT32_MAX)
      return (Large)fail(__LINE__, "fdom->instExt->add_combi(n, flags, labels)");
    combis[d] = (int)combi;
  }
  // Step 2: the entry under each combination.
  for (int d = min_domain; d <= max_domain; ++d) {
    if (!takes_part(d) || combis[d] < 0) continue;
    FlagsDomain* dom = flagDomains[d];
    if (dom->instExt == nullptr) return (Large)fail(__LINE__, "fdom->instExt");
    if (dom->instExt->add_hit((Large)combis[d], base_id) < 0)
      return (Large)fail(__LINE__, "fdom->instExt->add_hit(combination, base_id)");
  }
  // Step 3: the entry length, which makes the entry countable.
  if (instExt->append_item(base_id, item_length) < 0)
    return (Large)fail(__LINE__, "instExt->append_item(base_id, item_length)");
  return answer;
}
