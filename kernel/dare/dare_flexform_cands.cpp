// Flexform candidates: the accepted intervals of a run into its result, best
// quality first, with the field-swap and verbose traces.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/dare/dare_flexform.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr int kMaxParts = 64;
// Packed words name base fields 0..255; the swap trace indexes by them.
constexpr int kPackedFieldIds = 256;

int field_swap_on() {
  static int on = ZodTracer::announce("FLEXFORM_FIELD_SWAP", &on, __FILE__, __LINE__);
  return on;
}

int field_swap_verbose_on() {
  static int on = ZodTracer::announce("FLEXFORM_FIELD_SWAP_VERBOSE", &on, __FILE__, __LINE__);
  return on;
}

}  // namespace

// ---------------------------------------------------------------- id lists

DareFlexInfoList::DareFlexInfoList(int length, TeraResult* result)
    : infoRes(result), infoSpace(std::max(length, 1)) {
  infoList = static_cast<Large*>(result->calloc(sizeof(Large) * static_cast<size_t>(infoSpace)));
}

void DareFlexInfoList::add_info(Large info) {
  if (numInfos == infoSpace) {
    int space = infoSpace * 2;
    auto* grown = static_cast<Large*>(infoRes->calloc(sizeof(Large) * static_cast<size_t>(space)));
    memcpy(grown, infoList, sizeof(Large) * static_cast<size_t>(numInfos));
    infoList = grown;
    infoSpace = space;
  }
  infoList[numInfos++] = info;
}

int DareFlexInfoList::add_candidate(const char* string, DareFlexInfoList* info_list, int qual) {
  if (string == nullptr || *string == '\0') {
    delete info_list;
    return 0;
  }
  TeraResult* result = info_list->infoRes;
  int num = info_list->numInfos;
  qsort<Large>(info_list->infoList, num);
  const char* copy = result->attach(string);
  result->add(qual, new TeraCand(num, info_list->infoList, copy));
  delete info_list;
  return num;
}

// ---------------------------------------------------------------- candidates

int DareFlexEval::readable_groups(const DareFlexData* flex_data) const {
  const DareFlexEvalConfig* cfg = flex_data->evalConfig;
  // Re-evaluation reads every interval, and so do the traces.
  if (flex_data->currentRegion != nullptr || cfg->reevalFields != 0 || cfg->amortizedHits != 0 ||
      cfg->verboseRecord != 0 || field_swap_verbose_on() != 0 || flex_data->flexformResult == nullptr)
    return 0;
  // Either loop below ends after as many groups yielding a candidate as the
  // result takes, and asks the result about the quality of the next group.
  const int taken = std::max(flex_data->flexformResult->get_num_cands(), 0);
  return taken + 1 < DareFlexIntervalHeap::NUM_BUCKETS ? taken + 1 : 0;
}

int DareFlexEval::create_flex_cands(DareFlexData* flex_data, DareFlexIntervalHeap* final_intervals,
                                    ZodReporter* rep) {
  ZodTimeSection section("CREATE_FLEX_CANDS");
  ZodAttach lat;
  int* query_to_session = nullptr;
  int* base_to_session = nullptr;
  int* query_to_input = nullptr;
  if (evalConfig->verboseRecord != 0)
    print_verbose_output(rep, final_intervals);
  if (field_swap_verbose_on() != 0)
    print_field_swap_verbose(&query_to_session, &base_to_session, &query_to_input, &lat, rep,
                             final_intervals);
  if (noStrings)
    return create_flex_collection_cands(flex_data, final_intervals);

  TeraResult* result = flex_data->flexformResult;
  int remaining = result->get_num_cands();
  if (field_swap_on() != 0 && query_to_session == nullptr)
    get_session_id_arrays(&query_to_session, &base_to_session, &query_to_input, &lat);

  int num_cands = 0;
  VInt num_infos = 0;
  StrAvlTree<DareFlexInfoList*> by_string(nullptr);
  for (DareFlexInterval* group = final_intervals->get_best(); group != nullptr;
       group = final_intervals->get_best()) {
    int qual = group->get_quality();
    if (!result->accept(qual) || remaining < 1)
      break;
    ZodAttach group_at;  // the group's display strings
    for (DareFlexInterval* interval = group; interval != nullptr; interval = interval->get_next()) {
      if (!evalConfig->check_filters(interval->hitFields))
        continue;
      const char* s = create_interval_string(flex_data, interval, query_to_session,
                                             query_to_input, &group_at);
      DareFlexInfoList*& list = by_string.insert(s);
      if (list == nullptr) {
        list = new DareFlexInfoList(
            static_cast<int>(interval->get_last_record() - interval->get_first_record()), result);
        --remaining;
        ++num_cands;
      }
      for (Large r = interval->get_first_record(); r < interval->get_last_record(); ++r)
        list->add_info(r);
    }
    by_string.for_each([&num_infos, qual](const char* s, DareFlexInfoList*& list) {
      num_infos += DareFlexInfoList::add_candidate(s, list, qual);
      list = nullptr;
      return 0;
    });
    by_string.remove();
  }
  time_analysis_print(0, 0, "Generated %i candidates with %i infos", num_cands,
                      static_cast<int>(num_infos));
  return 0;
}

int DareFlexEval::create_flex_collection_cands(DareFlexData* flex_data,
                                               DareFlexIntervalHeap* final_intervals) {
  ZodTimeSection section("CREATE_FLEX_COLLECTION_CANDS");
  TeraResult* result = flex_data->flexformResult;
  int remaining = result->get_num_cands();
  int num_cands = 0;
  VInt num_infos = 0;
  for (DareFlexInterval* group = final_intervals->get_best(); group != nullptr;
       group = final_intervals->get_best()) {
    int qual = group->get_quality();
    if (!result->accept(qual) || remaining - num_cands < 1)
      break;
    VInt n = 0;
    for (const DareFlexInterval* iv = group; iv != nullptr; iv = iv->get_next())
      n += iv->get_last_record() - iv->get_first_record();
    auto* ids = static_cast<Large*>(
        result->alloc(sizeof(Large) * static_cast<size_t>(std::max<VInt>(n, 1))));
    VInt k = 0;
    for (const DareFlexInterval* iv = group; iv != nullptr; iv = iv->get_next())
      for (Large r = iv->get_first_record(); r < iv->get_last_record(); ++r)
        ids[k++] = r;
    qsort<Large>(ids, n);
    // Qualities are 0..255: three digits and the terminator.
    auto* text = static_cast<char*>(result->alloc(4));
    snprintf(text, 4, "%d", std::clamp(qual, 0, 255));
    result->add(qual, new TeraCand(static_cast<int>(n), ids, text));
    ++num_cands;
    num_infos += n;
  }
  time_analysis_print(0, 0, "Generated %i candidates with %i infos", num_cands,
                      static_cast<int>(num_infos));
  return 0;
}

const char* DareFlexEval::create_interval_string(DareFlexData* flex_data,
                                                 const DareFlexInterval* interval,
                                                 const int* query_to_session,
                                                 const int* query_to_input, ZodAttach* at) {
  if (numOutputFields < 1)
    return "";
  auto** texts = static_cast<const char**>(
      at->alloc(sizeof(const char*) * static_cast<size_t>(numOutputFields)));
  const bool tag = field_swap_on() != 0;
  for (int i = 0; i < numOutputFields; ++i) {
    int b = outputFields[i].get_base_field_id();
    if ((interval->hitFields & DareFlexEvalConfig::field_bit(b)) == 0) {
      texts[i] = "";
      continue;
    }
    DareFlexOutputCache* cache = (flex_data->dynCaches != nullptr && i < flex_data->numCaches)
                                     ? flex_data->dynCaches[i]
                                     : nullptr;
    const char* t = outputFields[i].get_field_rep(cache, interval->get_first_record(), at,
                                                  evalConfig->primaryFields);
    if (tag)
      t = add_field_tag(interval, t, query_to_session, query_to_input, b, at);
    texts[i] = (t == nullptr || *t == '\0') ? TeraCand::BLANK_STRING : t;
  }
  return strjoin(numOutputFields, texts, fieldSep, at);
}

const char* DareFlexEval::add_field_tag(const DareFlexInterval* interval,
                                        const char* field_string, const int* query_to_session,
                                        const int* query_to_input, int bfid, ZodAttach* at) {
  if (query_to_session == nullptr || query_to_input == nullptr)
    return field_string;
  const int num_parts = std::clamp(evalConfig->numQueryParts, 0, kMaxParts);
  Mask hit = 0;
  if (interval->get_parts_for_field(&hit, num_parts, bfid) == 0 || hit == 0)
    return field_string;
  auto in_hit = [hit](int p) { return ((hit >> p) & 1) != 0; };

  std::vector<const char*> texts{field_string};
  int i = __builtin_ctzll(hit);
  for (;;) {
    int input = query_to_input[i];
    if (input < 0 || input >= numInputFields)
      break;
    // A session field id of up to 11 characters; the usual ids need 4 bytes.
    auto* id = static_cast<char*>(at->alloc(12));
    snprintf(id, 12, "%d", query_to_session[i]);
    texts.push_back(id);
    int e = i + 1;
    while (e < num_parts && in_hit(e) && query_to_input[e] == input)
      ++e;
    texts.push_back(inputFields[input].get_query_word(i, e, at));
    if (e < num_parts && in_hit(e))
      i = e;
    else
      break;
  }
  return strjoin(static_cast<int>(texts.size()), texts.data(), '|', at);
}

int DareFlexEval::get_session_id_arrays(int** query_to_session, int** base_to_session,
                                        int** query_to_input, ZodAttach* at) {
  const int num_parts = std::max(evalConfig->numQueryParts, 1);
  const int num_fields = std::max(evalConfig->numBaseFields, kPackedFieldIds);
  auto make = [at](int n) {
    auto* a = static_cast<int*>(at->alloc(sizeof(int) * static_cast<size_t>(n)));
    std::fill(a, a + n, -1);
    return a;
  };
  *query_to_session = make(num_parts);
  *query_to_input = make(num_parts);
  *base_to_session = make(num_fields);
  for (int i = 0; i < numOutputFields; ++i) {
    int b = outputFields[i].get_base_field_id();
    if (b >= 0 && b < num_fields)
      (*base_to_session)[b] = outputFields[i].get_session_id();
  }
  if (numInputFields < 1)
    return 0;
  for (int p = evalConfig->numQueryParts - 1; p >= 0; --p) {
    int k = numInputFields - 1;
    while (k > 0 && static_cast<Large>(p) < inputFields[k].get_words_offset())
      --k;
    (*query_to_input)[p] = k;
    (*query_to_session)[p] = inputFields[k].get_session_field_id();
  }
  return 0;
}

void DareFlexEval::print_field_swap_verbose(int** query_to_session, int** base_to_session,
                                            int** query_to_input, ZodAttach* at,
                                            ZodReporter* rep, DareFlexIntervalHeap* intervals) {
  get_session_id_arrays(query_to_session, base_to_session, query_to_input, at);
  int n = intervals->print_field_swaps(rep, *query_to_session, *base_to_session,
                                       std::clamp(evalConfig->numQueryParts, 0, kMaxParts));
  if (n > 0)
    ZodReporter::ev_iprintf(rep, "Found a total of %d field swaps", n);
}

void DareFlexEval::print_verbose_output(ZodReporter* rep, DareFlexIntervalHeap* intervals) {
  ZodAttach lat;
  const char* names[kMaxParts];
  const char* parts[kMaxParts];
  std::fill(names, names + kMaxParts, "");
  std::fill(parts, parts + kMaxParts, "");
  int num_names = 0;
  if (dataBase != nullptr) {
    num_names = std::clamp(dataBase->get_num_fields(), 0, kMaxParts);
    for (int b = 0; b < num_names; ++b) {
      const DastBaseFieldRecall* field = dataBase->get_field(b);
      if (field != nullptr && field->get_name() != nullptr)
        names[b] = field->get_name();
    }
  }
  int num_parts = 0;
  for (int k = 0; k < numInputFields && num_parts < kMaxParts; ++k) {
    const TeraScanGraph* graph = inputFields[k].get_graph();
    if (graph == nullptr)
      continue;
    for (int j = 0; j + 1 < graph->get_num_nodes() && num_parts < kMaxParts; ++j) {
      const char* text = graph->get_orig_query_part(j, j + 1, &lat);
      parts[num_parts++] = text != nullptr ? text : "";
    }
  }
  ZodReporter::ev_iprintf(rep, "Suggestion Calculation Overview (control field result)\n");
  intervals->verbose_output(rep, evalConfig, num_names, names, parts,
                            flexConfig->get_eval_model());
}
