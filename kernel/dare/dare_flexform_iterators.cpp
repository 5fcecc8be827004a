// Iterator creation of a flexform evaluation: every hit of the inputs' scan
// graphs becomes an iterator in the collection heaps, with duplicate ids,
// the parts' filters, multi-word runs, skip-word base values and the
// collection threshold.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform.h"
#include "kernel/dare/dare_flexform_fields.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_result_heap.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// The trace switches this file reads.
enum TraceSwitch {
  FLEXFORM_VERBOSE,
  FF_OR_FILTERS,
  FLEX_FILTER_CONTEXT_FACTOR,
  FLEX_FILTER_EXECUTE_AND,
  FLEX_FILTER_EXECUTE_OR,
  NUM_TRACE_SWITCHES
};

// The switch's current value; the switches are announced at the first call
// and the tracer keeps their integers current from then on.
int trace(TraceSwitch which) {
  static const char* const names[NUM_TRACE_SWITCHES] = {
      "FLEXFORM_VERBOSE", "FF_OR_FILTERS", "FLEX_FILTER_CONTEXT_FACTOR", "FLEX_FILTER_EXECUTE_AND",
      "FLEX_FILTER_EXECUTE_OR"};
  static int values[NUM_TRACE_SWITCHES];
  static const bool announced = [] {
    for (int i = 0; i < NUM_TRACE_SWITCHES; ++i)
      ZodTracer::announce(names[i], &values[i], __FILE__, __LINE__);
    return true;
  }();
  (void)announced;
  return values[which];
}

void mark(const char* text) { time_analysis_message(text, 0, 0, 0, 1, 0); }

Mask bit_of(int bfid) { return DareFlexEvalConfig::field_bit(bfid); }

// Too frequent to list its records: only re-evaluation can score it.
bool is_frequent_cand(const TeraCand* cand) { return cand->is_frequent(); }

// A skip word: its interval list covers every record.
bool is_always_hit(const TeraCand* cand) {
  return cand->entryNumber > 2 && cand->infoArray != nullptr && cand->infoArray[0] == 0;
}

// The candidate's text up to its first '|', with the printing substitutes,
// appended to `key`.
void append_key_text(std::string* key, const TeraCand* cand) {
  const char* s = TeraCand::shown(cand->repString);
  const char* bar = std::strchr(s, '|');
  key->append(s, bar != nullptr ? (size_t)(bar - s) : std::strlen(s));
}

// The same as a string of its own.
std::string key_text(const TeraCand* cand) {
  std::string s;
  append_key_text(&s, cand);
  return s;
}

// The duplicate key of a candidate of base field `bfid`.
void dup_key(std::string* key, const TeraCand* cand, int bfid) {
  key->clear();
  key->push_back((char)('0' + bfid / 10));
  key->push_back((char)('0' + bfid % 10));
  key->push_back(' ');
  append_key_text(key, cand);
  key->push_back(cand->shiftVal != 0 ? '1' : '0');
}

// The raw first value of the candidate (no shift applied).
Large first_value(const TeraCand* cand) { return TeraCand::Info(cand).get(); }

const char* field_name(const DareField* dfield) {
  const DastBaseFieldRecall* bf = dfield != nullptr ? dfield->get_base_field() : nullptr;
  const char* name = bf != nullptr ? bf->get_name() : nullptr;
  return name != nullptr ? name : "";
}

// Whether the records of `iter` hold `rec`; the iterator is not moved.
bool holds_record(const DastInfoIterator* iter, Large rec) {
  if (iter == nullptr || rec == DastInfoIterator::END) return false;
  ZodAttach lat;
  std::unique_ptr<DastInfoIterator> probe(iter->clone(rec, &lat, rec + 1));
  return probe != nullptr && probe->get_record() == rec;
}

// Whether the candidate's records hold the verbose record.
bool cand_holds_record(const DareField* dfield, const TeraCand* cand, Large rec) {
  const DastBaseFieldRecall* bf = dfield != nullptr ? dfield->get_base_field() : nullptr;
  if (bf == nullptr) return false;
  ZodAttach lat;
  std::unique_ptr<DastInfoIterator> it(bf->create_info_iterator(cand, &lat));
  return holds_record(it.get(), rec);
}

void raise_base_values(int* base_values, int from, int len, int value) {
  for (int p = std::max(from, 0); p < from + len && p < DareFlexIteratorCreator::MAX_PARTS; ++p)
    if (base_values[p] < value) base_values[p] = value;
}

// Adds the potential of a frequent candidate: secondary ones are scored at
// the minimum quality, the others at their confidence.
void add_potential(DareFlexEvalConfig* cfg, const TeraCand* cand, int bfid, int from, int len,
                   int quality, int confidence, int weight, const DareField* dfield, bool verbose,
                   ZodReporter* rep) {
  if (cand->is_secondary()) {
    cfg->add_secondary_potential(bfid, from, from + len, weight);
    if (verbose) {
      ZodReporter::ev_iprintf(
          rep, "Detected a secondary candidate for a pattern hit (%s) on field '%s', weight for this field: %d",
          TeraCand::shown(cand->repString), field_name(dfield), weight);
      ZodReporter::ev_iprintf(rep, "Add a potential with the minimum quality (%d): %d", cfg->minQuality,
                              weight * cfg->minQuality);
    }
    return;
  }
  cfg->add_frequent_potential(bfid, from, from + len, confidence, weight);
  if (verbose) {
    ZodReporter::ev_iprintf(rep, "Detected a frequent candidate (%s) on field '%s', weight for this field: %d",
                            TeraCand::shown(cand->repString), field_name(dfield), weight);
    ZodReporter::ev_iprintf(rep, "with a quality of %d and a confidence of %d.", quality, confidence);
    ZodReporter::ev_iprintf(rep, "Add a potential of (normalized weight (%d) * confidence(%d) = %d.", weight,
                            confidence, weight * confidence);
  }
}

void print_always_hit(ZodReporter* rep, const TeraCand* cand, const DareField* dfield, int weight,
                      int quality, int confidence, int from, int len, const char* last_line) {
  ZodReporter::ev_iprintf(rep, "Detected a candidate (%s) on field '%s', weight for this field: %d",
                          TeraCand::shown(cand->repString), field_name(dfield), weight);
  ZodReporter::ev_iprintf(rep, "with quality = %d and confidence = %d, on the edge from query part %d to query part %d.",
                          quality, confidence, from, from + len);
  ZodReporter::ev_iprintf(rep, "%s", last_line);
}

std::string parts_line(const char* head, const int* values, int start, int n, const char* item) {
  std::string line = head;
  char buf[64];
  for (int i = 0; i < n; ++i) {
    snprintf(buf, sizeof buf, item, start + i, values[i]);
    line += buf;
  }
  return line;
}

void delete_all(std::vector<DastInfoIterator*>* members) {
  for (DastInfoIterator* m : *members)
    delete m;
  members->clear();
}

// Stable insertion sort by ascending sort size.
void sort_by_sort_size(std::vector<DastInfoIterator*>* members) {
  std::vector<DastInfoIterator*>& m = *members;
  for (size_t i = 1; i < m.size(); ++i) {
    DastInfoIterator* x = m[i];
    Large key = x->get_sort_size();
    size_t j = i;
    while (j > 0 && m[j - 1]->get_sort_size() > key) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
}

// Stable insertion sort by ascending size; a member without a size moves as
// size 0 and is never passed.
void sort_by_size(std::vector<DastInfoIterator*>* members) {
  std::vector<DastInfoIterator*>& m = *members;
  for (size_t i = 1; i < m.size(); ++i) {
    DastInfoIterator* x = m[i];
    VInt key = std::max<VInt>(x->get_size(), 0);
    size_t j = i;
    while (j > 0 && m[j - 1]->get_size() >= 0 && m[j - 1]->get_size() > key) {
      m[j] = m[j - 1];
      --j;
    }
    m[j] = x;
  }
}

DastInfoSingleIterator* first_single(const std::vector<DastInfoIterator*>& members, size_t* pos) {
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i]->is_single()) {
      *pos = i;
      return static_cast<DastInfoSingleIterator*>(members[i]);
    }
  return nullptr;
}

// Offers every member after `pos` to `fold`, which joins it into the member
// at `pos` or refuses it; joined members are deleted, the others keep their
// order.
template <class Fold>
void fold_after(std::vector<DastInfoIterator*>* members, size_t pos, Fold fold) {
  std::vector<DastInfoIterator*> rest(members->begin(), members->begin() + (long)pos + 1);
  for (size_t i = pos + 1; i < members->size(); ++i) {
    DastInfoIterator* m = (*members)[i];
    if (fold(m))
      delete m;
    else
      rest.push_back(m);
  }
  members->swap(rest);
}

}  // namespace

// ---- DareFlexMultiWordHit

DareFlexMultiWordHit::DareFlexMultiWordHit(int from, int to, int qual, int weight, int dup_id,
                                           DareField* dfield, TeraCand* cand)
    : multiHit(new MultiHit{nullptr, from, to, qual}), fieldWeight(weight), dupId(dup_id),
      dareField(dfield), multiCand(cand) {}

DareFlexMultiWordHit::~DareFlexMultiWordHit() {
  while (multiHit != nullptr) {
    MultiHit* next = multiHit->next;
    delete multiHit;
    multiHit = next;
  }
}

void DareFlexMultiWordHit::add_hit_positions(int from, int to, int qual) {
  multiHit = new MultiHit{multiHit, from, to, qual};
}

int DareFlexMultiWordHit::create_multi_iterators(DareFlexIteratorCreator* creator, ZodAttach* at,
                                                 DareFlexEvalConfig* eval_config, ZodReporter* rep) {
  if (multiHit == nullptr) return 0;
  int lo = multiHit->from, hi = multiHit->to;
  for (const MultiHit* h = multiHit; h != nullptr; h = h->next) {
    lo = std::min(lo, h->from);
    hi = std::max(hi, h->to);
  }
  lo = std::max(lo, 0);
  if (hi <= lo) return 0;
  const int span = hi - lo;
  std::vector<int> weights((size_t)span, 0), max_quals((size_t)span, 0);
  for (const MultiHit* h = multiHit; h != nullptr; h = h->next)
    for (int p = std::max(h->from, lo); p < h->to; ++p) {
      weights[(size_t)(p - lo)] += h->qual;
      max_quals[(size_t)(p - lo)] = std::max(max_quals[(size_t)(p - lo)], h->qual);
    }
  int total = 0;
  for (int i = 0; i < span;) {
    if (weights[(size_t)i] == 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < span && weights[(size_t)j] != 0)
      ++j;
    DareFlexIterator* it = add_multiword_iterator(lo + i, lo + j, &weights[(size_t)i],
                                                  &max_quals[(size_t)i], at, eval_config, rep);
    if (it != nullptr) total += 1 + creator->add_iterator(it, dupId);
    i = j;
  }
  return total;
}

DareFlexIterator* DareFlexMultiWordHit::add_multiword_iterator(int start, int target, const int* weights,
                                                               const int* max_quals, ZodAttach* at,
                                                               DareFlexEvalConfig* eval_config,
                                                               ZodReporter* rep) {
  const int n = target - start;
  const DastBaseFieldRecall* bf = dareField != nullptr ? dareField->get_base_field() : nullptr;
  if (n < 1 || bf == nullptr) return nullptr;
  DastInfoIterator* info = bf->create_info_iterator(multiCand, at);
  if (info == nullptr) return nullptr;
  const int fw = fieldWeight;
  const int bfid = dareField->get_bfield_id();
  const bool verbose = trace(FLEXFORM_VERBOSE) && eval_config != nullptr &&
                       holds_record(info, eval_config->verboseRecord);
  const char* text = TeraCand::shown(multiCand->repString);
  if (n == 1) {
    if (verbose) {
      ZodReporter::ev_iprintf(rep, "The unified multiword phrase '%s' only covers a single query word (query part %d).",
                              text, start);
      ZodReporter::ev_iprintf(rep, "Its contribution to the query length: field weight (%d) * 255 = %d", fw, fw * 255);
      ZodReporter::ev_iprintf(rep, "Its contribution to the match length: field weight (%d) * confidence (%d)  = %d",
                              fw, weights[0], fw * weights[0]);
      ZodReporter::ev_iprintf(rep, "Its contribution to the entry length: field weight (%d) * 255 = %d", fw, fw * 255);
    }
    return DareFlexIterator::create_flex_iterator(info, fw * weights[0], fw * 255, max_quals[0], start, 1, bfid,
                                                  false, at);
  }
  int* part_weights = static_cast<int*>(at->calloc(sizeof(int) * (size_t)n));
  int* max_contribs = static_cast<int*>(at->calloc(sizeof(int) * (size_t)n));
  uint32_t* words = static_cast<uint32_t*>(at->calloc(sizeof(uint32_t) * (size_t)n));
  VInt sum_weights = 0;
  int largest = 0;
  for (int i = 0; i < n; ++i) {
    sum_weights += weights[i];
    if (weights[i] > weights[largest]) largest = i;
  }
  const VInt s = sum_weights < 1 ? 1 : sum_weights;
  VInt sum_m = 0, sum_parts = 0, sum_max = 0;
  for (int i = 0; i < n; ++i) {
    const VInt m = (VInt)weights[i] * fw * max_quals[i];
    sum_m += m;
    part_weights[i] = (int)(m / s);
    max_contribs[i] = (int)((VInt)weights[i] * fw * 255 / s);
    sum_parts += part_weights[i];
    sum_max += max_contribs[i];
  }
  const VInt total = sum_m / s;
  // Integer division leaves the run short; the strongest part takes the rest.
  part_weights[largest] += (int)(total - sum_parts);
  max_contribs[largest] += (int)((VInt)fw * 255 - sum_max);
  for (int i = 0; i < n; ++i)
    words[i] = dare_flex_word::make(bfid, max_quals[i], part_weights[i]);
  if (verbose) {
    ZodReporter::ev_iprintf(rep, "Unified multiword phrase for this record: %s. Covers %d query words", text, n);
    ZodReporter::ev_iprintf(rep, "%s",
                            parts_line("Largest confidence per query part: ", max_quals, start, n, "part %d: %d ")
                                .c_str());
    ZodReporter::ev_iprintf(
        rep, "%s",
        parts_line("Weights per query part, calculated as sum of confidences per query part: ", weights, start, n,
                   "part %d: %d ")
            .c_str());
    char head[160];
    snprintf(head, sizeof head, "Its contribution to the query length: field weight (%d) * 255 = %d", fw, fw * 255);
    ZodReporter::ev_iprintf(rep, "%s",
                            parts_line((std::string(head) + " Distributed over the covered parts: ").c_str(),
                                       max_contribs, start, n, "part %d : %d ")
                                .c_str());
    snprintf(head, sizeof head, "Its contribution to the match length: field weight (%d) * average confidence (%ld) = %ld",
             fw, (long)(fw > 0 ? total / fw : 0), (long)total);
    ZodReporter::ev_iprintf(rep, "%s",
                            parts_line((std::string(head) + " Distributed over the covered parts: ").c_str(),
                                       part_weights, start, n, "part %d : %d ")
                                .c_str());
    snprintf(head, sizeof head, "Its contribution to the entry length: field weight (%d) * 255 = %d", fw, fw * 255);
    ZodReporter::ev_iprintf(rep, "%s",
                            parts_line((std::string(head) + " Distributed over the covered parts: ").c_str(),
                                       max_contribs, start, n, "part %d : %d ")
                                .c_str());
  }
  return DareFlexIterator::create_multi_iterator(info, (int)total, fw * 255, start, n, part_weights, max_contribs,
                                                 words, bfid);
}

// ---- DareFlexIteratorCreator

DareFlexIteratorCreator::DareFlexIteratorCreator(DareFlexEvalConfig* config,
                                                 const DareFlexformRegion* region,
                                                 DareFlexHeap** heaps, int num_parts,
                                                 ZodAttach* mem_heap)
    : iteratorHeaps(heaps), dedupArrays(nullptr), numParts(num_parts), evalConfig(config),
      currentRegion(region), baseValues{}, extAt(mem_heap) {}

DareFlexIteratorCreator::~DareFlexIteratorCreator() {
  if (multiHits != nullptr)
    for (auto& entry : *multiHits)
      delete entry.second;
  delete multiHits;
  delete dupSet;
}

int DareFlexIteratorCreator::init_iterator_heaps(DareFlexOutputField* output_fields, int num_output_fields,
                                                 DastBaseRecall* base) {
  mark("Initialize field iterators");
  if (output_fields == nullptr || base == nullptr) return 0;
  for (int i = 0; i < num_output_fields; ++i) {
    const int bfid = output_fields[i].get_base_field_id();
    const Mask bit = bit_of(bfid);
    if ((evalConfig->mandatoryFields & bit) == 0 || (evalConfig->hardMandatoryFields & bit) != 0) continue;
    const DastBaseFieldRecall* bf = base->get_field(bfid);
    if (bf == nullptr || bf->is_basic()) continue;
    TeraCand* cand = bf->get_empty_candidate(extAt);
    if (cand != nullptr && is_frequent_cand(cand)) {
      evalConfig->set_reeval_field(bfid);
      while (cand != nullptr) {
        TeraCand* next = cand->nextCand;
        delete cand;
        cand = next;
      }
      continue;
    }
    while (cand != nullptr) {
      TeraCand* next = cand->nextCand;
      if (cand->entryNumber != 0) {
        DastInfoIterator* info = bf->create_info_iterator(cand, extAt);
        if (info != nullptr) {
          DareFlexIterator* it = DareFlexIterator::create_flex_iterator(info, 0, 0, 0, -1, 0, bfid, false, extAt);
          it->set_debug_string("MANDATORY_ITERATOR");
          add_iterator(it, 0);
        }
      }
      delete cand;
      cand = next;
    }
  }
  return 0;
}

int DareFlexIteratorCreator::calculate_dup_ids(DareFlexInputField* input_fields, int num_input_fields) {
  ZodTimeSection section("CALCULATE_DUP_IDS");
  // Room for every candidate's key: the table never grows on the way.
  size_t expected = 0;
  for (int i = 0; i < num_input_fields; ++i) {
    TeraScanGraph* graph = input_fields[i].get_graph();
    if (graph == nullptr) continue;
    for (int n = 0; n < graph->get_num_nodes(); ++n)
      for (TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
        if (e->get_result() != nullptr) expected += (size_t)std::max(e->get_result()->num_cands(), 0);
  }
  delete dupSet;
  dupSet = new DastStringSlots<int>(expected);
  numDups = 0;
  std::string key;
  for (int i = 0; i < num_input_fields; ++i) {
    DareFlexInputField& input = input_fields[i];
    TeraScanGraph* graph = input.get_graph();
    if (graph == nullptr) continue;
    for (int n = 0; n < graph->get_num_nodes(); ++n) {
      for (TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
        TeraResult* result = e->get_result();
        const DareField* dfield = input.get_dare_field(e->get_origin());
        if (result == nullptr || dfield == nullptr) continue;
        for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
          if (dfield->reshape(g->candValue) <= 0) continue;
          for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            dup_key(&key, c, e->get_origin());
            // A key's second candidate gives it its id. A new key is looked
            // up in the scratch string, then kept.
            const size_t known = dupSet->size();
            int& id = dupSet->at(key.c_str());
            if (dupSet->size() > known)
              dupSet->rebind_texts(known, [&](const char*) { return keep_key(key); });
            else if (id == 0)
              id = ++numDups;
          }
        }
      }
    }
  }
  time_analysis_print(0, 0, "Identified %d duplicates and assigned dup IDs to them", numDups);
  if (numDups > 0) {
    dedupArrays = static_cast<Large**>(memAt.calloc(sizeof(Large*) * (size_t)std::max(numParts, 1)));
    for (int p = 0; p < numParts; ++p)
      dedupArrays[p] = iteratorHeaps[p]->initialize_dup_array(numDups);
  }
  return numDups;
}

const char* DareFlexIteratorCreator::keep_key(const std::string& key) {
  constexpr size_t kKeyBlock = 16384;
  const size_t need = key.size() + 1;
  if (need > keyRoom) {
    const size_t size = std::max(need, kKeyBlock);
    keyBlock = static_cast<char*>(memAt.alloc(size));
    keyRoom = size;
  }
  char* copy = keyBlock;
  memcpy(copy, key.c_str(), need);
  keyBlock += need;
  keyRoom -= need;
  return copy;
}

int DareFlexIteratorCreator::get_dup_id(std::string* key, const TeraCand* cand, int bfid) const {
  dup_key(key, cand, bfid);
  if (dupSet == nullptr || is_always_hit(cand)) return 0;
  const int* id = dupSet->find(key->c_str());
  return id != nullptr && *id > 0 ? *id : 0;
}

int DareFlexIteratorCreator::add_context_filter(DareFlexInputField* input_fields, int num_input_fields,
                                                const Large* part_offsets, DastBaseRecall* base,
                                                const DastInfoList* context) {
  ZodTimeSection section("ADD_FLEX_CONTEXT_FILTER");
  const Mask filters = evalConfig->filterFields;
  time_analysis_print(0, 0, "Filter fields mask is: %#016lx", (unsigned long)filters);
  // An unset list restricts nothing, like no context.
  if (context != nullptr && context->get_type() == DastInfoList::NOT_USED) context = nullptr;
  int cl = 0;
  if (context != nullptr) {
    cl = (int)std::max<VInt>(std::min<VInt>(context->get_size(), INT_MAX), 0);
    time_analysis_print(0, 0, "Context has length %d", cl);
  }
  if (filters == 0 && numParts == 1 && (context == nullptr || context->get_length() <= 0)) return 0;

  const int num_fields = std::max(evalConfig->numBaseFields, 0);
  std::vector<DastInfoIterator*> field_iterators((size_t)num_fields + 1, nullptr);
  if (filters != 0) collect_filter_iterators(input_fields, num_input_fields, base, cl, field_iterators.data());

  time_analysis_print(0, 0, "Creating filter iterator for %d parts", numParts);
  DastInfoIterator* filter = create_filter_iterator(base, field_iterators.data(), context);
  std::vector<DastInfoIterator*> part_filters((size_t)numParts, nullptr);
  if (filter != nullptr && numParts == 1) {
    iteratorHeaps[0]->add_filter(filter);
  } else if (filter != nullptr) {
    time_analysis_print(0, 0, "Decomposing filter into %d parts", numParts);
    for (int p = 0; p < numParts; ++p) {
      part_filters[(size_t)p] = part_offsets[p] < part_offsets[p + 1]
                                    ? filter->clone(part_offsets[p], extAt, part_offsets[p + 1])
                                    : nullptr;
    }
    delete filter;
  } else if (numParts > 1) {
    time_analysis_print(0, 0, "adding part filter for %d parts", numParts);
    for (int p = 0; p < numParts; ++p) {
      if (part_offsets[p] >= part_offsets[p + 1]) continue;
      Large* borders = static_cast<Large*>(extAt->alloc(sizeof(Large) * 2));
      borders[0] = part_offsets[p];
      borders[1] = part_offsets[p + 1];
      part_filters[(size_t)p] = new DastInfoFromToIterator(2, borders);
    }
  }
  if (numParts > 1 && partFeed != nullptr) {
    partFeed->set_filters(part_filters);
  } else if (numParts > 1) {
    for (int p = 0; p < numParts; ++p)
      if (part_filters[(size_t)p] != nullptr)
        iteratorHeaps[p]->add_filter(part_filters[(size_t)p]);
      else
        iteratorHeaps[p]->set_out_of_context();
  }
  for (DastInfoIterator* it : field_iterators)
    delete it;
  return 0;
}

void DareFlexIteratorCreator::collect_filter_iterators(DareFlexInputField* input_fields, int num_input_fields,
                                                       DastBaseRecall* base, int context_length,
                                                       DastInfoIterator** field_iterators) {
  const Mask filters = evalConfig->filterFields;
  const int num_fields = std::max(evalConfig->numBaseFields, 0);
  time_analysis_print(0, 0, "Collecting filters for %d input fields", num_input_fields);
  std::vector<std::unique_ptr<TeraInfoListHeap>> heaps((size_t)num_fields);
  for (int i = 0; i < num_input_fields; ++i) {
    DareFlexInputField& input = input_fields[i];
    TeraScanGraph* graph = input.get_graph();
    if (graph == nullptr) continue;
    for (int n = 0; n < graph->get_num_nodes(); ++n) {
      for (TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
        const int bfid = e->get_origin();
        TeraResult* result = e->get_result();
        if (result == nullptr || bfid < 0 || bfid >= num_fields || (filters & bit_of(bfid)) == 0) continue;
        const DareField* dfield = input.get_dare_field(bfid);
        const DastBaseFieldRecall* bf = base != nullptr ? base->get_field(bfid) : nullptr;
        if (dfield == nullptr || bf == nullptr) continue;
        if (heaps[(size_t)bfid] == nullptr) heaps[(size_t)bfid] = std::make_unique<TeraInfoListHeap>();
        TeraInfoListHeap* heap = heaps[(size_t)bfid].get();
        for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
          if (dfield->reshape(g->candValue) <= 0) continue;
          for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            // A skip word's interval list is no id list: it stands for every record.
            if (is_frequent_cand(c) || is_always_hit(c)) {
              heap->make_frequent();
              continue;
            }
            if (!c->has_values()) continue;
            const Large* ids = nullptr;
            int k = c->get(&ids);
            heap->push(ids, k, (Large)bf->get_cand_record_offset(c));
          }
        }
      }
    }
  }
  const int configured = trace(FLEX_FILTER_CONTEXT_FACTOR);
  const int factor = configured != 0 ? configured : 10;
  for (int bfid = 0; bfid < num_fields; ++bfid) {
    TeraInfoListHeap* heap = heaps[(size_t)bfid].get();
    if (heap == nullptr) continue;
    if (context_length > 0 && (VInt)factor * context_length < (VInt)heap->numInfos && !heap->isFrequent) {
      time_analysis_print(0, 0,
                          "Filter heap for field %d has size %ld, which is much larger than the context length %d, ignoring",
                          bfid, (long)heap->numInfos, context_length);
      // Not filtering on the field must not empty the filter: the context restricts.
      field_iterators[bfid] = DastInfoIterator::create_frequent_iterator();
      continue;
    }
    time_analysis_print(0, 0, "Creating base field filter iterator for field %d with %ld infos", bfid,
                        (long)heap->numInfos);
    Large* ids = nullptr;
    const int k = heap->merge(&ids, extAt);
    if (k == 1 && ids[0] == 0) {
      field_iterators[bfid] = DastInfoIterator::create_frequent_iterator();
    } else if (k > 0) {
      TeraCand holder(k, ids, TeraCand::UNDEF_STRING);
      DastInfoList* list = base->get_field(bfid)->get_info_list(&holder, extAt);
      field_iterators[bfid] = list != nullptr ? list->create_iterator() : nullptr;
    }
    heaps[(size_t)bfid].reset();
  }
}

DastInfoIterator* DareFlexIteratorCreator::create_filter_iterator(DastBaseRecall*,
                                                                  DastInfoIterator** field_iterators,
                                                                  const DastInfoList* context) {
  std::vector<DastInfoIterator*> members;
  bool had_groups = false;
  const int num_fields = std::max(evalConfig->numBaseFields, 0);
  if (trace(FF_OR_FILTERS)) {
    time_analysis_print(0, 0, "Creating or filter for %d groups", evalConfig->numFilters);
    for (int g = 0; g < evalConfig->numFilters; ++g) {
      had_groups = true;
      DastInfoIterator* m = create_or_filter(field_iterators, num_fields, evalConfig->orFilters[g]);
      if (m != nullptr) members.push_back(m);
    }
  } else {
    for (int bfid = 0; bfid < num_fields; ++bfid) {
      if ((evalConfig->filterFields & bit_of(bfid)) == 0) continue;
      had_groups = true;
      DastInfoIterator* it = field_iterators[bfid];
      DastInfoIterator* m = it != nullptr ? it->clone(0, extAt, 0) : nullptr;
      members.push_back(m != nullptr ? m : DastInfoIterator::create_empty_iterator());
    }
  }
  if (context != nullptr && context->get_type() != DastInfoList::NOT_USED) {
    mark("adding one context iterator");
    DastInfoIterator* c = context->create_iterator();
    if (c != nullptr) members.push_back(c);
  }
  mark("Finalizing total filter iterator");
  if (members.empty()) return had_groups ? DastInfoIterator::create_frequent_iterator() : nullptr;
  for (DastInfoIterator* m : members)
    if (m->get_record() == DastInfoIterator::END) {
      delete_all(&members);
      return DastInfoIterator::create_empty_iterator();
    }
  std::vector<DastInfoIterator*> kept;
  for (DastInfoIterator* m : members)
    if (m->is_frequent())
      delete m;
    else
      kept.push_back(m);
  members.swap(kept);
  if (trace(FLEX_FILTER_EXECUTE_AND) && members.size() > 1) {
    ZodTimeSection and_section("EXECUTING_AND_FILTER");
    sort_by_sort_size(&members);
    size_t pos = 0;
    DastInfoSingleIterator* head = first_single(members, &pos);
    if (head != nullptr)
      fold_after(&members, pos, [&](DastInfoIterator* m) {
        if (head->intersect(m, extAt) < 0) return false;
        time_analysis_print(0, 0, "Intersect with next iterator => size=%d", head->numInfos);
        return true;
      });
  }
  if (members.empty()) return DastInfoIterator::create_frequent_iterator();
  if (members.size() == 1) return members[0];
  return new DastInfoAndIterator((int)members.size(), members.data());
}

DastInfoIterator* DareFlexIteratorCreator::create_or_filter(DastInfoIterator** field_iterators, int num_base_fields,
                                                            Mask filters) {
  if (filters == 0) return nullptr;
  std::vector<DastInfoIterator*> members;
  for (int bfid = 0; bfid < num_base_fields; ++bfid) {
    if ((filters & bit_of(bfid)) == 0) continue;
    DastInfoIterator* it = field_iterators[bfid];
    if (it == nullptr || it->get_record() == DastInfoIterator::END) continue;
    if (it->is_frequent()) {
      delete_all(&members);
      return DastInfoIterator::create_frequent_iterator();
    }
    DastInfoIterator* c = it->clone(0, extAt, 0);
    if (c != nullptr) members.push_back(c);
  }
  if (trace(FLEX_FILTER_EXECUTE_OR) && members.size() > 1) {
    ZodTimeSection or_section("EXECUTING_OR_FILTER");
    sort_by_size(&members);
    size_t pos = 0;
    DastInfoSingleIterator* head = first_single(members, &pos);
    if (head != nullptr) {
      time_analysis_print(0, 0, "Starting with filter iterator of size %d", head->numInfos);
      fold_after(&members, pos, [&](DastInfoIterator* m) {
        if (!m->is_single()) return false;
        auto* single = static_cast<DastInfoSingleIterator*>(m);
        const int size = single->numInfos;
        if (head->merge(single, extAt) < 0) return false;
        time_analysis_print(0, 0, "Merged filter iterator of size %d into iterator of size %d", size,
                            head->numInfos);
        return true;
      });
    }
  }
  if (members.empty()) return DastInfoIterator::create_empty_iterator();
  if (members.size() == 1) return members[0];
  return new DastInfoOrIterator((int)members.size(), members.data());
}

VInt DareFlexIteratorCreator::create_field_iterators(DareFlexInputField* input_field, Mask output_mask,
                                                     ZodReporter* rep) {
  ZodTimeSection section("CREATE_FIELD_ITERATORS");
  TeraScanGraph* graph = input_field != nullptr ? input_field->get_graph() : nullptr;
  if (graph == nullptr || graph->get_num_nodes() == 0) return 0;
  if (multiHits != nullptr) {
    for (auto& entry : *multiHits)
      delete entry.second;
    multiHits->clear();
  }
  const bool region = currentRegion != nullptr;
  // The region's parts are startPos .. endPos - 1 once it was found.
  const int rs = region ? currentRegion->startPos : 0;
  const int re = region ? currentRegion->endPos - 1 : INT_MAX;
  const int offset = (int)input_field->get_words_offset();
  VInt count = 0;
  for (int n = 0; n + 1 < graph->get_num_nodes(); ++n) {
    const int a = offset + n;
    if (region && (a < rs || a > re)) continue;
    for (TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
      const int bfid = e->get_origin();
      if (region && offset + e->get_target() - 1 > re) continue;
      if ((output_mask & bit_of(bfid)) == 0 || e->get_result() == nullptr) continue;
      int weight = 0;
      DareField* dfield = input_field->get_dare_field_and_weight(&weight, bfid, rep);
      if (dfield == nullptr) continue;
      const int from = a - rs;
      const int len = e->get_target() - n;
      if ((evalConfig->forcedSecondary & bit_of(bfid)) != 0) {
        evalConfig->add_secondary_potential(bfid, from, from + len, weight);
        continue;
      }
      if (e->get_unify())
        add_multiword_hit(e->get_result(), from, len, bfid, weight, dfield, rep);
      else
        count += create_edge_iterators(e->get_result(), from, len, bfid, weight, dfield, e->get_amortized(), rep);
    }
  }
  // Before the multi-word iterators, which are added after the plain ones.
  count += flush_pending();
  if (multiHits != nullptr && !multiHits->empty()) unify_multiword_hits(rep);
  return count;
}

VInt DareFlexIteratorCreator::flush_pending() {
  if (pending.empty()) return 0;
  // Hundreds of candidates a search, each an info list, an iterator and a
  // duplicate key to make: a few allocations and cold reads of the base's
  // maps each. They are made in chunks beside each other; each chunk's
  // arrays come from its own attach, which the feed keeps.
  constexpr size_t kChunk = 16;
  const size_t n = pending.size();
  const size_t chunks = (n + kChunk - 1) / kChunk;
  auto make = [this](Pending& p, ZodAttach* at, std::string* key) {
    std::unique_ptr<DastInfoIterator> info(p.field->create_info_iterator(p.cand, at));
    if (info == nullptr) return;
    p.dupId = get_dup_id(key, p.cand, p.bfid);
    p.iter = DareFlexIterator::create_flex_iterator(info.get(), p.weight, p.maxContrib, p.confidence, p.from,
                                                    p.len, p.bfid, p.amortized, at);
    info.release();
    p.entries = std::abs(p.cand->entryNumber);
    p.firstRecord = DareFlexPartFeed::first_record(p.iter);
  };
  VInt count = 0;
  size_t owned = 0;  // the iterators from here on are not yet fed
  try {
    // Candidates wait here only with several threads.
    if (chunks < 2) {
      std::string key;
      for (Pending& p : pending)
        make(p, extAt, &key);
    } else {
      ZodAttach* ats = partFeed->attaches(chunks);
      ZodTaskPool::get().run(chunks, numTasks, [&](size_t c) {
        std::string key;
        for (size_t i = c * kChunk; i < n && i < (c + 1) * kChunk; ++i)
          make(pending[i], &ats[c], &key);
      });
    }
    // Made on other threads: each iterator's lines are fetched a few ahead.
    constexpr size_t kAhead = 8;
    for (; owned < n; ++owned) {
      if (owned + kAhead < n && pending[owned + kAhead].iter != nullptr)
        zod_prefetch(pending[owned + kAhead].iter);
      const Pending& p = pending[owned];
      if (p.iter == nullptr) continue;
      count += p.entries;
      partFeed->add(p.iter, feed_dup_id(p.dupId), p.firstRecord);
    }
  } catch (...) {
    for (size_t k = owned; k < n; ++k)
      delete pending[k].iter;
    pending.clear();
    throw;
  }
  pending.clear();
  return count;
}

VInt DareFlexIteratorCreator::create_edge_iterators(TeraResult* result, int from, int len, int bfid, int weight,
                                                    DareField* dfield, bool is_amortized, ZodReporter* rep) {
  if (is_amortized) evalConfig->amortizedHits |= bit_of(bfid);
  const DastBaseFieldRecall* bf = dfield->get_base_field();
  const bool verbose = trace(FLEXFORM_VERBOSE) != 0;
  std::string key;
  VInt count = 0;
  for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
    const int quality = g->candValue;
    const int confidence = dfield->reshape(quality);
    if (confidence < 1) continue;
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      if (c->entryNumber == 0) continue;
      if (is_frequent_cand(c)) {
        if (!is_amortized)
          add_potential(evalConfig, c, bfid, from, len, quality, confidence, weight, dfield, verbose, rep);
        continue;
      }
      if (is_always_hit(c)) {
        raise_base_values(baseValues, from, len, confidence * weight);
        if (verbose)
          print_always_hit(rep, c, dfield, weight, quality, confidence, from, len,
                           "Candidadate is an always hit (skipword), apply a base value for it.");
      }
      if (bf == nullptr) continue;
      const Pending p{c,   bf,   confidence * weight, weight * 255, confidence, from, len,
                      bfid, is_amortized, 0,        nullptr,      0,          0};
      if (partFeed != nullptr && numTasks > 1 && !verbose) {
        pending.push_back(p);
        continue;
      }
      DastInfoIterator* info = bf->create_info_iterator(c, extAt);
      if (info == nullptr) continue;
      if (verbose && !is_always_hit(c) && holds_record(info, evalConfig->verboseRecord)) {
        ZodReporter::ev_iprintf(rep, "Detected a candidate (%s) on field '%s', weight for this field: %d",
                                TeraCand::shown(c->repString), field_name(dfield), weight);
        ZodReporter::ev_iprintf(
            rep, "with quality = %d and confidence = %d , on the edge from query part %d to query part %d.", quality,
            confidence, from, from + len);
        ZodReporter::ev_iprintf(rep, "Its contribution to the query length: (255 * weight(%d)) = %d", weight,
                                255 * weight);
        ZodReporter::ev_iprintf(rep, "Its contribution to the match length: (confidence(%d) * weight(%d)) = %d",
                                confidence, weight, confidence * weight);
        ZodReporter::ev_iprintf(rep, "Its contribution to the entry length: (255 * weight(%d)) = %d", weight,
                                255 * weight);
      }
      const int dup_id = get_dup_id(&key, c, bfid);
      count += std::abs(c->entryNumber);
      DareFlexIterator* it = DareFlexIterator::create_flex_iterator(info, p.weight, p.maxContrib, confidence,
                                                                    from, len, bfid, is_amortized, extAt);
      add_iterator(it, dup_id);
    }
  }
  return count;
}

int DareFlexIteratorCreator::add_multiword_hit(TeraResult* result, int from, int len, int bfid, int weight,
                                               DareField* dfield, ZodReporter* rep) {
  const bool verbose = trace(FLEXFORM_VERBOSE) != 0;
  std::string key;
  int added = 0;
  for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
    const int quality = g->candValue;
    const int confidence = dfield->reshape(quality);
    if (confidence <= 0) continue;
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      if (c->entryNumber == 0) continue;
      if (is_frequent_cand(c)) {
        add_potential(evalConfig, c, bfid, from, len, quality, confidence, weight, dfield, verbose, rep);
        continue;
      }
      if (is_always_hit(c)) {
        raise_base_values(baseValues, from, len, confidence * weight);
        if (verbose)
          print_always_hit(rep, c, dfield, weight, quality, confidence, from, len,
                           "Candidate is an always hit (skipword), apply a base value for it.");
      } else if (verbose && cand_holds_record(dfield, c, evalConfig->verboseRecord)) {
        ZodReporter::ev_iprintf(rep, "Detected a multiword candidate (%s) on field '%s', weight for this field: %d",
                                TeraCand::shown(c->repString), field_name(dfield), weight);
        ZodReporter::ev_iprintf(
            rep, "with quality = %d and confidence = %d, on the edge from query part %d to query part %d.", quality,
            confidence, from, from + len);
        ZodReporter::ev_iprintf(rep, "Candidate will be unified with other mutliword candidates for this record.");
      }
      const int dup_id = get_dup_id(&key, c, bfid);
      char tail[64];
      snprintf(tail, sizeof tail, "_%d_%d_%d", bfid, c->shiftVal != 0 ? 1 : 0, (int)first_value(c));
      key = key_text(c) + tail;
      if (multiHits == nullptr) multiHits = new std::map<std::string, DareFlexMultiWordHit*>();
      auto found = multiHits->find(key);
      if (found != multiHits->end())
        found->second->add_hit_positions(from, from + len, confidence);
      else
        multiHits->emplace(key, new DareFlexMultiWordHit(from, from + len, confidence, weight, dup_id, dfield, c));
      ++added;
    }
  }
  return added;
}

int DareFlexIteratorCreator::unify_multiword_hits(ZodReporter* rep) {
  ZodTimeSection section("UNIFY_MULTIWORD_HITS");
  int total = 0;
  if (multiHits != nullptr) {
    for (auto& entry : *multiHits) {
      total += entry.second->create_multi_iterators(this, extAt, evalConfig, rep);
      delete entry.second;
    }
    multiHits->clear();
  }
  time_analysis_print(0, 0, "Added %d multiword iterators", total);
  return total;
}

int DareFlexIteratorCreator::add_iterator(DareFlexIterator* flex_iter, int dup_id) {
  if (partFeed != nullptr) {
    partFeed->add(flex_iter, feed_dup_id(dup_id));
    return numParts;
  }
  int taken = 0;
  for (int p = 0; p < numParts; ++p) {
    DareFlexHeap* heap = iteratorHeaps[p];
    const Large start = heap->get_context_start();
    if (start == DareFlexIterator::END) continue;
    DareFlexIterator* it = taken == 0 ? flex_iter : flex_iter->clone(start, extAt, nullptr);
    if (it == nullptr) continue;
    Large* slot = dup_id > 0 && dedupArrays != nullptr && dedupArrays[p] != nullptr && dup_id <= numDups
                      ? &dedupArrays[p][dup_id - 1]
                      : nullptr;
    it->set_dup_reference(slot);
    heap->add_iterator(it);
    ++taken;
  }
  if (taken == 0) delete flex_iter;
  return taken;
}

void DareFlexIteratorCreator::set_part_feed(DareFlexPartFeed* feed) {
  partFeed = feed;
  for (int p = 0; feed != nullptr && p < numParts; ++p)
    feed->set_part_start(p, iteratorHeaps[p]->get_context_start());
}

// ---- DareFlexPartFeed

DareFlexPartFeed::DareFlexPartFeed(int num_parts)
    : filterAt(SIZE_MAX), filters((size_t)std::max(num_parts, 1), nullptr),
      starts(filters.size(), 0), filterStarts(filters.size(), DareFlexIterator::END) {
  for (size_t p = 0; p < filters.size(); ++p)
    partAt.push_back(std::make_unique<ZodAttach>());
}

DareFlexPartFeed::~DareFlexPartFeed() {
  delete_references();
  for (DastInfoIterator* f : filters)
    delete f;
}

void DareFlexPartFeed::delete_references() {
  for (Entry& e : entries) {
    delete e.reference;
    e.reference = nullptr;
  }
}

Large DareFlexPartFeed::first_record(const DareFlexIterator* reference) {
  // In the lists' own arithmetic, as list_start reads them.
  return reference != nullptr && reference->is_listed() && reference->idBegin != reference->idEnd
             ? *reference->idBegin + reference->idOffset
             : DareFlexIterator::END;
}

void DareFlexPartFeed::add(DareFlexIterator* reference, int dup_id) {
  add(reference, dup_id, first_record(reference));
}

void DareFlexPartFeed::add(DareFlexIterator* reference, int dup_id, Large first_record) {
  Entry e{reference, dup_id, DareFlexIterator::END, 0, reference->is_listed()};
  if (e.listed) ++numListed;
  if (e.listed && reference->idBegin != reference->idEnd) {
    e.firstRecord = first_record;
    e.lastRecord = reference->lastRecord;
  }
  entries.push_back(e);
}

ZodAttach* DareFlexPartFeed::attaches(size_t n) {
  madeAt.emplace_back(new ZodAttach[n]);
  return madeAt.back().get();
}

void DareFlexPartFeed::set_filters(const std::vector<DastInfoIterator*>& part_filters) {
  filterAt = entries.size();
  for (size_t p = 0; p < filters.size() && p < part_filters.size(); ++p) {
    filters[p] = part_filters[p];
    // What the filter makes the heap's context start.
    filterStarts[p] = filters[p] != nullptr ? filters[p]->get_record() : DareFlexIterator::END;
  }
}

void DareFlexPartFeed::seal() {
  // dare_flex_iter::comes_before's order (no reference is a filter), on the
  // weights gathered once: heavier first, then as added.
  std::vector<std::pair<int64_t, size_t>> keyed(entries.size());
  for (size_t i = 0; i < keyed.size(); ++i)
    keyed[i] = {-static_cast<int64_t>(entries[i].reference->weightContrib), i};
  std::sort(keyed.begin(), keyed.end());
  order.resize(keyed.size());
  for (size_t i = 0; i < keyed.size(); ++i)
    order[i] = keyed[i].second;
}

void DareFlexPartFeed::place(int part, DareFlexHeap* heap) {
  const size_t p = (size_t)part;
  ZodAttach* at = partAt[p].get();
  // The context starts before and after the filter.
  const Large before = heap->get_context_start();
  if (filterAt <= entries.size()) {
    DastInfoIterator* filter = filters[p];
    filters[p] = nullptr;
    if (filter != nullptr)
      heap->add_filter(filter);
    else
      heap->set_out_of_context();
  }
  const Large after = heap->get_context_start();
  // Unsealed, the heap sorts them itself.
  const size_t n = order.size() == entries.size() ? order.size() : 0;
  // The parts cover consecutive ranges: this one ends where the next starts.
  const Large end =
      p + 1 < starts.size() && starts[p + 1] > starts[p] ? starts[p + 1] : DareFlexIterator::END;
  heap->set_range_end(end);
  // Copies of plain id lists hold no more than where they read: all of
  // them in one block of the part's memory rather than one allocation each
  // (a part makes hundreds, and a search has one part per thread).
  char* block = numListed > 0 ? static_cast<char*>(
                                   at->alloc(numListed * DareFlexIterator::kListedCloneBytes))
                             : nullptr;
  // First which entries the part copies, and from where; the plain id
  // lists' starts are then looked up together.
  const size_t num = entries.size();
  auto* picked = static_cast<size_t*>(at->alloc(sizeof(size_t) * num));
  auto* froms = static_cast<Large*>(at->alloc(sizeof(Large) * num));
  auto* lists = static_cast<const DareFlexIterator**>(at->alloc(sizeof(DareFlexIterator*) * numListed));
  auto* listFroms = static_cast<Large*>(at->alloc(sizeof(Large) * numListed));
  auto* ids = static_cast<const Large**>(at->alloc(sizeof(Large*) * numListed));
  size_t numPicked = 0;
  size_t numLists = 0;
  for (size_t k = 0; k < num; ++k) {
    const size_t i = k < n ? order[k] : k;
    const Large start = i < filterAt ? before : after;
    if (start == DareFlexIterator::END) continue;
    const std::vector<Large>& open = i < filterAt ? starts : filterStarts;
    size_t first = 0;
    while (first < p && open[first] == DareFlexIterator::END)
      ++first;
    // Every part clones (the reference itself is never swept); a clone from
    // record 0 is the whole hit, as the original is.
    const Entry& e = entries[i];
    const Large from = first == p ? 0 : start;
    // A plain id list without an id in the part's range has no event there
    // (most lists of rare words): no copy.
    if (e.listed && (e.lastRecord < from || e.firstRecord >= end)) continue;
    picked[numPicked] = i;
    froms[numPicked++] = from;
    if (e.listed) {
      lists[numLists] = e.reference;
      listFroms[numLists++] = from;
    }
  }
  DareFlexIterator::list_starts(numLists, lists, listFroms, ids);
  const Large* const* nextId = ids;
  // The references were made on another thread, one allocation each: their
  // lines are fetched a few copies ahead.
  constexpr size_t kAhead = 8;
  for (size_t k = 0; k < numPicked; ++k) {
    if (k + kAhead < numPicked) {
      const char* ahead = reinterpret_cast<const char*>(entries[picked[k + kAhead]].reference);
      zod_prefetch(ahead);
      zod_prefetch(ahead + 64);
    }
    const Entry& e = entries[picked[k]];
    const DareFlexIterator* ref = e.reference;
    const Large from = froms[k];
    DareFlexIterator* it;
    if (e.listed) {
      // The copy starts where the lookup stopped.
      const Large* id = *nextId++;
      if (id == ref->idEnd || *id + ref->idOffset >= end) continue;
      it = ref->clone_listed_into(block, from, id);
      block += DareFlexIterator::kListedCloneBytes;
    } else {
      it = ref->clone(from, at, nullptr);
    }
    if (it == nullptr) continue;
    const int dup_id = e.dupId;
    it->set_dup_reference(dup_id > 0 && heap->dedupArray != nullptr ? &heap->dedupArray[dup_id - 1]
                                                                   : nullptr);
    heap->add_iterator(it);
  }
  // Every other part has ended its placing before the last one counts.
  if (placed.fetch_add(1, std::memory_order_acq_rel) + 1 == (int)filters.size()) delete_references();
}

void DareFlexIteratorCreator::compute_threshold() {
  int sum = 0;
  for (int v : baseValues)
    sum += v;
  evalConfig->set_threshold(sum);
}

int DareFlexIteratorCreator::get_num_iterators() const {
  if (partFeed != nullptr) return partFeed->size();
  int n = 0;
  for (int p = 0; p < numParts; ++p)
    n += iteratorHeaps[p]->get_num_iterators();
  return n;
}
