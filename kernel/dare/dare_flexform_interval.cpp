// Flexform record intervals: assignment of query parts to base fields, the
// three lengths and their score, and the quality-bucketed interval heap.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform_collect.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Mask bit_of(int i) { return Mask(1) << (i & 63); }

// The 255-based length a packed word stands for; 0 without a quality.
int full_length(uint32_t word) {
  int q = dare_flex_word::quality(word);
  return q == 0 ? 0 : dare_flex_word::weight(word) * 255 / q;
}

const char* text_or_empty(const char* const* texts, int i, int count) {
  if (texts == nullptr || i < 0 || i >= count || texts[i] == nullptr) return "";
  return texts[i];
}

}  // namespace

// ---------------------------------------------------------------- interval

size_t DareFlexInterval::item_size(int num_parts) {
  int n = std::clamp(num_parts, 0, MAX_PARTS);
  return header_size() + sizeof(uint32_t) * static_cast<size_t>(n);
}

int DareFlexInterval::update(Mask position, int weight, int qual, int bfid) {
  // A part scored at quality 0 would divide by zero; it stays unassigned.
  if (position == 0 || qual <= 0) return 0;
  int n = TeraEval::count(position);
  int pw = weight / n;
  int pq = pw * 255 / qual;
  uint32_t w = dare_flex_word::make(bfid, qual, pw);
  int field = bfid & 0xFF;
  // The parts of `position` only, highest first.
  for (Mask rest = position; rest != 0; rest &= ~bit_of(63 - __builtin_clzll(rest))) {
    const int i = 63 - __builtin_clzll(rest);
    uint32_t c = queryPartWeights[i];
    int cw = dare_flex_word::weight(c);
    if ((dare_flex_word::field(c) == field && cw != 0) || cw >= pw) continue;
    if (cw != 0) {
      int r = full_length(c);
      queryWeight -= r;
      entryWeight -= r;
      matchWeight -= cw;
    }
    queryWeight += pq;
    entryWeight += pq;
    matchWeight += pw;
    queryPartWeights[i] = w;
  }
  hitQueryParts |= position;
  amortizedParts &= ~position;
  // Only parts hold hits from here on: empty-field, amortized and region
  // bits are dropped on purpose.
  hitFields = 0;
  for (Mask rest = hitQueryParts; rest != 0; rest &= rest - 1) {
    uint32_t c = queryPartWeights[TeraEval::first_bit(rest)];
    if (c != 0) hitFields |= bit_of(dare_flex_word::field(c));
  }
  return 0;
}

int DareFlexInterval::update_amortized(Mask position, int weight, int qual, int bfid) {
  queryWeight += weight * 255;
  entryWeight += weight * 255;
  matchWeight += weight * qual;
  hitQueryParts |= position;
  hitFields |= bit_of(bfid);
  return 0;
}

int DareFlexInterval::update_region(int max_weight, int max_value, int bfid) {
  queryWeight += max_weight;
  entryWeight += max_weight;
  matchWeight += max_value;
  hitFields |= bit_of(bfid);
  return 0;
}

bool DareFlexInterval::field_is_hit(int bfid) const { return (hitFields & bit_of(bfid)) != 0; }

int DareFlexInterval::get_parts_for_field(Mask* hit_parts, int num_parts, int bfid) const {
  int limit = std::min(num_parts, MAX_PARTS);
  int count = 0;
  for (int i = 0; i < limit; ++i) {
    if ((hitQueryParts & bit_of(i)) == 0) continue;
    if (dare_flex_word::field(queryPartWeights[i]) != bfid) continue;
    *hit_parts |= bit_of(i);
    ++count;
  }
  return count;
}

Mask DareFlexInterval::extract_amortized_array(int* array, int offset, int num_parts,
                                               int bfid) const {
  Mask found = 0;
  int from = std::max(offset, 0);
  int to = std::min(offset + num_parts, MAX_PARTS);
  for (int i = from; i < to; ++i) {
    uint32_t c = queryPartWeights[i];
    if (c == 0 || dare_flex_word::field(c) != bfid) continue;
    array[i - offset] = dare_flex_word::weight(c);
    found |= bit_of(i);
  }
  return found;
}

int DareFlexInterval::remove_potentials(int num_parts, const int* missing_query_weights,
                                        const int* potentials) {
  int limit = std::min(num_parts, MAX_PARTS);
  for (int i = 0; i < limit; ++i)
    if (queryPartWeights[i] == 0 && potentials[i] > 0) queryWeight += missing_query_weights[i];
  currentPotential = 0;
  return 0;
}

int DareFlexInterval::add_missing_field_penalties(const int* missing_field_weights,
                                                  int num_fields, Mask reeval_fields,
                                                  Mask hard_mandatory,
                                                  const DastBaseRecall* base) {
  for (int f = 0; f < num_fields; ++f) {
    Mask bit = bit_of(f);
    if ((hitFields & bit) != 0 || (reeval_fields & bit) == 0 || missing_field_weights[f] == 0)
      continue;
    if ((hard_mandatory & bit) == 0) {
      const DastBaseFieldRecall* field = base != nullptr ? base->get_field(f) : nullptr;
      if (field != nullptr && field->is_empty_string(fromRecord) != 0) {
        hitFields |= bit;
        continue;
      }
    }
    entryWeight += missing_field_weights[f];
  }
  return 0;
}

int DareFlexInterval::add_missing_field_penalties_region(const int* missing_field_weights,
                                                         int num_fields, Mask hard_mandatory,
                                                         const DastBaseRecall* base) {
  return add_missing_field_penalties(missing_field_weights, num_fields, ~Mask(0), hard_mandatory,
                                     base);
}

void DareFlexInterval::verbose_output(ZodReporter* rep, const DareFlexEvalConfig* eval_config,
                                      int num_base_fields, const char* const* field_names,
                                      const char* const* query_parts,
                                      TeraEval::Model model) const {
  if (eval_config == nullptr) return;
  Large verbose = eval_config->verboseRecord;
  if (verbose < fromRecord || verbose >= toRecord) return;
  int num_parts = std::clamp(eval_config->numQueryParts, 0, MAX_PARTS);
  int num_fields = std::min(num_base_fields, eval_config->numBaseFields);
  ZodReporter::ev_iprintf(rep, "Found an interval from record %d to record %d with quality %d",
                          static_cast<int>(fromRecord), static_cast<int>(toRecord), currentQual);

  Mask amortized = eval_config->amortizedHits;
  for (int f = 0; f < num_fields; ++f) {
    if ((amortized & bit_of(f)) == 0) continue;
    const char* name = text_or_empty(field_names, f, num_base_fields);
    int per_unit = 0;
    for (int i = 0; i < num_parts; ++i) {
      uint32_t c = queryPartWeights[i];
      if (c == 0 || dare_flex_word::field(c) != f) continue;
      ZodReporter::ev_iprintf(rep, "Part %d '%s' part of an amortized hit on field '%s'.", i,
                              text_or_empty(query_parts, i, num_parts), name);
      int q = dare_flex_word::quality(c);
      per_unit = q == 0 ? 0 : dare_flex_word::weight(c) / q;
    }
    int a = eval_config->verboseAmortizedQual != nullptr ? eval_config->verboseAmortizedQual[f]
                                                         : 0;
    ZodReporter::ev_iprintf(rep,
                            "Amortized hit has Amortized quality of %d. Contribution to match "
                            "length: %d and to query and entry length %d",
                            a, per_unit * a, per_unit * 255);
  }

  for (int i = 0; i < num_parts; ++i) {
    uint32_t c = queryPartWeights[i];
    const char* part = text_or_empty(query_parts, i, num_parts);
    if (c != 0) {
      int f = dare_flex_word::field(c);
      if ((amortized & bit_of(f)) != 0) continue;
      ZodReporter::ev_iprintf(
          rep, "Part %d '%s' assigned to field '%s', match length: %d, query and entry length: %d ",
          i, part, text_or_empty(field_names, f, num_base_fields), dare_flex_word::weight(c),
          full_length(c));
      continue;
    }
    int def = eval_config->queryPartWeights != nullptr ? eval_config->queryPartWeights[i] : 0;
    int extra = eval_config->extraCharWeight;
    ZodReporter::ev_iprintf(rep,
                            "Part %d '%s' not assigned to any field, contribution to query "
                            "length: %d = num characters (%d) * extra weight (%d) * 255",
                            i, part, def, extra != 0 ? def / (extra * 255) : 0, extra);
  }

  for (int f = 0; f < num_fields; ++f) {
    Mask bit = bit_of(f);
    if ((eval_config->mandatoryFields & bit) == 0 || (hitFields & bit) != 0) continue;
    int w = eval_config->missingFieldWeights != nullptr ? eval_config->missingFieldWeights[f] : 0;
    ZodReporter::ev_iprintf(rep,
                            "Mandatory field %s is not hit by any query part, its contribution "
                            "to the entry length: %d = weight (%d) * 255",
                            text_or_empty(field_names, f, num_base_fields), w, w / 255);
  }

  ZodReporter::ev_iprintf(rep, "Interval properties sum of the above explained values:");
  ZodReporter::ev_iprintf(rep, "query length: %d, match length : %d and entry length %d",
                          queryWeight, matchWeight, entryWeight);
  TeraEval::print_fine_eval_model(model, rep, currentQual, queryWeight, matchWeight, entryWeight);
}

int DareFlexInterval::print_field_swaps(ZodReporter* rep, const int* query_to_session,
                                        const int* base_to_session, int num_parts) const {
  int limit = std::min(num_parts, MAX_PARTS);
  std::string text;
  int swaps = 0;
  char line[160];
  for (int i = 0; i < limit; ++i) {
    uint32_t c = queryPartWeights[i];
    if (c == 0) continue;
    int typed = query_to_session[i];
    int shown = base_to_session[dare_flex_word::field(c)];
    if (typed == shown) continue;
    if (swaps == 0) {
      snprintf(line, sizeof line,
               "Interval from record %d to record %d with quality %d has the following field "
               "swaps: ",
               static_cast<int>(fromRecord), static_cast<int>(toRecord), currentQual);
      text = line;
    }
    snprintf(line, sizeof line, "\n Query part %d from session field %d is assigned to session "
             "field %d", i, typed, shown);
    text += line;
    ++swaps;
  }
  if (swaps > 0) ZodReporter::ev_iprintf(rep, "%s", text.c_str());
  return swaps;
}

// ---------------------------------------------------------------- heap

DareFlexIntervalHeap::DareFlexIntervalHeap()
    : intervalSize(DareFlexInterval::item_size(DareFlexInterval::MAX_PARTS)),
      intervalMem(BLOCK_SIZE) {
  std::fill(intervalList, intervalList + NUM_BUCKETS, nullptr);
  std::fill(intervalTail, intervalTail + NUM_BUCKETS, nullptr);
}

DareFlexInterval* DareFlexIntervalHeap::new_interval() {
  void* item = intervalMem.get(static_cast<VInt>(intervalSize));
  if (item == nullptr) throw std::bad_alloc();
  return static_cast<DareFlexInterval*>(item);
}

DareFlexInterval* DareFlexIntervalHeap::clean_interval(Large rec) {
  DareFlexInterval* interval = new_interval();
  memset(static_cast<void*>(interval), 0, intervalSize);
  interval->set_records(rec, rec + 1);
  return interval;
}

DareFlexInterval* DareFlexIntervalHeap::copy_interval(const DareFlexInterval* interval) {
  DareFlexInterval* copy = new_interval();
  interval->copy_to(copy, intervalSize);
  return copy;
}

DareFlexInterval* DareFlexIntervalHeap::interval_to_record(Large rec,
                                                           DareFlexInterval* interval) {
  DareFlexInterval* single = rec + 1 == interval->toRecord ? interval : copy_interval(interval);
  single->set_records(rec, rec + 1);
  return single;
}

void DareFlexIntervalHeap::add_interval(DareFlexInterval* interval) {
  link(interval, interval->currentQual);
}

DareFlexInterval* DareFlexIntervalHeap::add_copy(const DareFlexInterval* interval) {
  const int quality = interval->currentQual;
  DareFlexInterval* copy = copy_interval(interval);
  link(copy, quality);
  return copy;
}

void DareFlexIntervalHeap::link(DareFlexInterval* interval, int quality) {
  // A quality outside the buckets would write past the list heads.
  int q = std::clamp(quality, 0, NUM_BUCKETS - 1);
  interval->next = intervalList[q];
  if (intervalList[q] == nullptr) intervalTail[q] = interval;
  intervalList[q] = interval;
  if (q > maxValue) maxValue = q;
  ++numAdded;
}

DareFlexInterval* DareFlexIntervalHeap::get_best() {
  std::lock_guard<std::mutex> guard(heapLock);
  if (maxValue == 0) return nullptr;
  DareFlexInterval* best = intervalList[maxValue];
  intervalList[maxValue] = nullptr;
  intervalTail[maxValue] = nullptr;
  --maxValue;
  time_analysis_print(0, 0, "Interval Heap: Fetching new quality group with an estimate of %i",
                      maxValue);
  while (maxValue > 0 && intervalList[maxValue] == nullptr) --maxValue;
  return best;
}

void DareFlexIntervalHeap::merge(DareFlexIntervalHeap* source) {
  for (int q = 0; q < NUM_BUCKETS; ++q) {
    DareFlexInterval* list = source->intervalList[q];
    if (list == nullptr) continue;
    source->intervalList[q] = nullptr;
    if (intervalList[q] == nullptr)
      intervalList[q] = list;
    else
      intervalTail[q]->next = list;
    intervalTail[q] = source->intervalTail[q];
    source->intervalTail[q] = nullptr;
  }
  maxValue = std::max(maxValue, source->maxValue);
  source->maxValue = 0;
  numAdded += source->numAdded;
  source->numAdded = 0;
}

void DareFlexIntervalHeap::verbose_output(ZodReporter* rep, const DareFlexEvalConfig* eval_config,
                                          int num_base_fields, const char* const* field_names,
                                          const char* const* query_parts,
                                          TeraEval::Model model) const {
  for (int q = maxValue; q > 0; --q)
    for (const DareFlexInterval* it = intervalList[q]; it != nullptr; it = it->next)
      it->verbose_output(rep, eval_config, num_base_fields, field_names, query_parts, model);
}

int DareFlexIntervalHeap::print_field_swaps(ZodReporter* rep, const int* query_to_session,
                                            const int* base_to_session, int num_parts) const {
  int total = 0;
  for (int q = maxValue; q > 0; --q)
    for (const DareFlexInterval* it = intervalList[q]; it != nullptr; it = it->next)
      total += it->print_field_swaps(rep, query_to_session, base_to_session, num_parts);
  return total;
}
