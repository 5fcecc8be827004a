#include "kernel/dast/dast_count_cand.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

inline int sat_add(int a, int b) {
  int r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT_MAX : INT_MIN;
  return r;
}

std::string value_str(FullCountWorker* w, Large idx) {
  ZodAttach at;
  const char* s = w->get_string(idx, &at);
  return s ? std::string(s) : std::string();
}

// Prefix lengths in bytes, counted by whole characters under UTF-8.
struct Prefixes {
  int isUtf;

  size_t common(const std::string& a, const std::string& b) const {
    return (size_t)(isUtf ? TeraUtf::common(a.c_str(), b.c_str()) : strcommon(a.c_str(), b.c_str()));
  }
  // Bytes of the character at `pos`; 0 at the end.
  size_t char_len(const std::string& s, size_t pos) const {
    if (pos >= s.size()) return 0;
    if (!isUtf) return 1;
    return std::min((size_t)TeraUtf::char_size(s[pos]), s.size() - pos);
  }
  // One character more than `s` shares with `pred`.
  std::string lower_label(const std::string& pred, const std::string& s) const {
    size_t cp = common(pred, s);
    return s.substr(0, cp + char_len(s, cp));
  }
  // `len` moved on to the end of the character it falls into.
  size_t whole(const std::string& s, size_t len) const {
    if (isUtf)
      while (len < s.size() && TeraUtf::is_continue(s[len])) ++len;
    return len;
  }
  // What of `s` tells it apart from the group's lower label.
  size_t upper_len(const std::string& s, const std::string& lower) const {
    size_t cl = common(s, lower);
    return cl < lower.size() ? cl + char_len(s, cl) : cl;
  }
};

}  // namespace

// ---- FreqStruct ----

int FreqStruct::min_cmp(FreqStruct a, FreqStruct b) {
  if (a.freq != b.freq) return a.freq < b.freq ? -1 : 1;
  // Among equal counts the higher id is dropped first, so lower ids stay.
  return a.id > b.id ? -1 : (a.id < b.id ? 1 : 0);
}
int FreqStruct::min_id_cmp(FreqStruct a, FreqStruct b) { return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0); }

// ---- StringFinder ----

int StringFinder::compare(const char* key, Large idx, int prefix) {
  ZodAttach at;
  const char* s = cntWorker->get_string(idx, &at);
  return baseField ? baseField->compare_collation(key, s ? s : "", prefix) : strcmp(key, s ? s : "");
}

Large StringFinder::lower(const char* from, Large start, Large end) {
  Large lo = start, hi = end;
  while (lo < hi) {
    Large mid = lo + (hi - lo) / 2;
    int c = compare(from, mid, 0);
    if (c == 0) return mid;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

Large StringFinder::upper(const char* to, Large low, Large end, int prefix) {
  Large lo = low, hi = end;
  while (lo < hi) {
    Large mid = lo + (hi - lo) / 2;
    int c = compare(to, mid, prefix);
    if (c < 0) {
      hi = mid;
    } else if (c > 0 || prefix) {
      // A prefix match runs on to the last value carrying the prefix.
      lo = mid + 1;
    } else {
      return mid + 1;
    }
  }
  return lo;
}

// ---- CountCandCreator ----

CountCandCreator::CountCandCreator(FullCountWorker* worker, TeraResult* result,
                                   const DastBaseField* field, const DastCount::Config* config)
    : targetResult(result), bField(field), countWorker(worker), countOptions(config) {
  if (has_option(DastCount::COMBINE_CANDS) && has_option(DastCount::INFO_BASE_ID)) {
    combinedCands = (Large*)zod_alloc(sizeof(Large) * COMBINED_START);
    sizeCombined = COMBINED_START;
  }
}

CountCandCreator::~CountCandCreator() { zod_delete(combinedCands); }

int CountCandCreator::generate_cands() {
  int num = countWorker->get_num();
  int grouped = 0;
  bool no_string_index = bField && bField->instExtEnabled && bField->instFieldExt &&
                         !bField->instFieldExt->has_string_index();
  if (has_option(DastCount::GROUP) && !no_string_index) {
    {
      ZodTimeSection section("GROUPING");
      grouped = group_cands();
    }
    TeraCandGroup* first = targetResult->candGroups;
    if (grouped > 0 && first != nullptr) {
      // New candidates stand first in their group: turn them into making order.
      TeraCand* rev = nullptr;
      for (TeraCand* c = first->candList; c != nullptr;) {
        TeraCand* next = c->nextCand;
        c->nextCand = rev;
        rev = c;
        c = next;
      }
      first->candList = rev;
      return grouped;
    }
  }
  {
    ZodTimeSection section("CREATE_SINGLE_CANDS");
    single_cands();
  }
  return grouped > 0 ? grouped : num;
}

int CountCandCreator::single_cands() {
  time_analysis_message("Build Candidates", 0, 0, 0, 1, 0);
  if (countWorker->get_num() <= targetResult->biggestGroup) return fill_result();
  ZodTimeSection section("FILTER_INFREQUENT_CAND");
  DynHeap<FreqStruct> heap(FreqStruct::min_cmp, std::max(targetResult->biggestGroup, 1));
  build_freq_heap(&heap);
  return fill_result(&heap);
}

int CountCandCreator::build_freq_heap(DynHeap<FreqStruct>* heap) {
  ZodTimeSection section("BUILD_FREQUENCY_HEAP");
  int keep = targetResult->biggestGroup;
  if (keep <= 0) return 0;
  int size = countWorker->get_size();
  for (int b = 0; b < size; ++b) {
    int c = countWorker->get_count((Large)b);
    if (c < 0) continue;
    FreqStruct f{(Large)b, c};
    if (heap->get_size() < (Large)keep) {
      if (heap->insert(f) < 0) throw std::bad_alloc();
    } else if (c > heap->get_min().freq) {
      heap->replace_min(f);
    }
  }
  return (int)heap->get_size();
}

int CountCandCreator::fill_result() {
  ZodTimeSection section("FILL_COUNT_RESULT");
  int made = countWorker->create_cands(this);
  add_combined();
  return made;
}

int CountCandCreator::fill_result(DynHeap<FreqStruct>* heap) {
  ZodTimeSection section("FILL_COUNT_RESULT");
  FreqStruct* kept = nullptr;
  Large n = heap->get_array(&kept);
  std::sort(kept, kept + n,
            [](const FreqStruct& a, const FreqStruct& b) { return FreqStruct::min_id_cmp(a, b) < 0; });
  int made = 0;
  for (Large i = n; i-- > 0;) made += std::max(0, create_single_cand((int)kept[i].id, kept[i].freq));
  add_combined();
  return made;
}

int CountCandCreator::create_single_cand(int index, int freq) {
  if (index < 0 || index >= countWorker->get_size()) return -1;
  int qual = countWorker->get_qual((Large)index);
  if (!targetResult->accept(qual)) return 0;
  ZodAttach at;
  const char* s = countWorker->get_string((Large)index, &at);
  if ((s == nullptr || *s == 0) && has_option(DastCount::DISABLE_BLANK)) return 1;
  if (s == nullptr) s = "";
  if (combinedCands != nullptr) {
    if (numCombined == sizeCombined) {
      if (sizeCombined > INT_MAX / 2) throw std::bad_alloc();
      Large* grown = (Large*)zod_alloc(sizeof(Large) * (size_t)sizeCombined * 2);
      std::memcpy(grown, combinedCands, sizeof(Large) * (size_t)numCombined);
      zod_delete(combinedCands);
      combinedCands = grown;
      sizeCombined *= 2;
    }
    combinedCands[numCombined++] = (Large)index;
    return 1;
  }
  const char* str = targetResult->attach(s);
  TeraCand* cand;
  Large* hits = nullptr;
  if (has_option(DastCount::INFO_BASE_ID)) {
    cand = new TeraCand((Large)index, str);
  } else {
    int n = countWorker->get_hits((Large)index, &hits, targetResult);
    cand = n > 0 ? new TeraCand(n, hits, str) : new TeraCand((Large)freq, str);
  }
  targetResult->add(qual, cand);
  return 1;
}

int CountCandCreator::add_combined() {
  if (combinedCands == nullptr || numCombined == 0) return 0;
  Large* ids = (Large*)targetResult->alloc(sizeof(Large) * (size_t)numCombined);
  std::memcpy(ids, combinedCands, sizeof(Large) * (size_t)numCombined);
  TeraCand* cand = TeraCand::create_collection_cand(targetResult->attach("COMBINED"), numCombined, ids);
  targetResult->add(255, cand);
  targetResult->stateFlags |= TeraResult::ARTIFICIAL_CANDS;
  return 1;
}

int CountCandCreator::add_group(const char* label, int info) {
  TeraCand* cand = new TeraCand((Large)info, label ? targetResult->attach(label) : nullptr);
  return targetResult->add(255, cand);
}

// ---- grouping ----

int CountCandCreator::group_cands() {
  int size = countWorker->get_size();
  int numeric = bField ? bField->is_numeric() : 0;
  if (has_option(DastCount::COLLAPSE_ARRAY) && numeric && size > targetResult->biggestGroup) {
    int r = group_collapse();
    if (r > 0) return r;
  }
  if (countOptions->numFixedGroups > 0) return group_fixed();
  int ngroups = targetResult->numCands;
  int used = countWorker->get_num();
  int total = countWorker->get_total();
  int group_size;
  if (has_option(DastCount::ENFORCE_GROUP_NO)) {
    if (ngroups <= 0) return 0;
    group_size = total / ngroups;
  } else {
    int limit = std::min(size / 2, ngroups);
    ngroups = std::max(limit, 3);
    group_size = total / ngroups;
    bool fits = group_size > 2 && ngroups < used;
    if (!fits && limit <= 5) return 0;
    while (!fits) {
      ngroups /= 2;
      group_size = total / ngroups;
      fits = group_size > 2 && ngroups < used;
      if (!fits && ngroups <= 5) return 0;
    }
  }
  if (!numeric) return group_strings(group_size, ngroups, has_option(DastCount::IS_UTF));
  if (has_option(DastCount::GROUP_EQUIDISTANT)) return group_equidistant(group_size, ngroups);
  return group_numeric(group_size, ngroups);
}

int CountCandCreator::group_collapse() {
  int used = countWorker->get_num();
  int groups = targetResult->numCands;
  if (groups >= used || groups <= 0) return 0;
  int size = countWorker->get_size();
  VInt error = 0;
  int sum = 0;
  std::string label;
  bool missing = false;
  for (int b = 0; b < size; ++b) {
    int c = countWorker->get_count((Large)b);
    if (c <= 0) continue;
    if (error < groups) {
      ZodAttach at;
      const char* s = countWorker->get_string((Large)b, &at);
      missing = s == nullptr && has_option(DastCount::DISABLE_BLANK);
      label = s ? s : "";
    }
    error += groups;
    sum = sat_add(sum, c);
    if (error >= used) {
      add_group(missing ? nullptr : label.c_str(), sum);
      error -= used;
      sum = 0;
    }
  }
  if (sum > 0) add_group(missing ? nullptr : label.c_str(), sum);
  return 1;
}

int CountCandCreator::group_fixed() {
  int size = countWorker->get_size();
  if (size <= 0 || countOptions->groupBorders == nullptr) return 0;
  StringFinder finder(countWorker, bField);
  Large start = 0;
  int made = 0;
  for (int g = 0; g < countOptions->numFixedGroups; ++g) {
    const char* border = countOptions->groupBorders[g];
    if (border == nullptr) continue;
    const char* dash = strchr(border, '-');
    std::string from = dash ? std::string(border, (size_t)(dash - border)) : std::string(border);
    std::string to = dash ? std::string(dash + 1) : from;
    bool outer = g < 64 && ((countOptions->isOuterGroup >> g) & 1);
    Large low = finder.lower(from.c_str(), std::min(start, (Large)size), (Large)size);
    Large high = finder.upper(to.c_str(), low, (Large)size, outer ? 1 : 0);
    start = outer ? 0 : high;
    int info = 0;
    for (Large b = low; b < high; ++b) {
      int c = countWorker->get_count(b);
      if (c > 0) info = countWorker->update(info, c);
    }
    if (countWorker->accept(info)) made += add_group(border, info);
  }
  return made;
}

int CountCandCreator::group_numeric(int group_size, int num_groups) {
  int size = countWorker->get_size();
  if (size <= 0) return 0;
  int made = 0;
  int groups_left = num_groups;
  int total_left = countWorker->get_total();
  std::string first;
  int info = 0, sum = 0;
  bool open = false;
  int last = -1;
  for (int b = 0; b < size; ++b) {
    int c = countWorker->get_count((Large)b);
    if (c <= 0) continue;
    if (!open) {
      first = value_str(countWorker, (Large)b);
      open = true;
    }
    info = countWorker->update(info, c);
    sum = sat_add(sum, c);
    last = b;
    if (sum > group_size) {
      made += add_group((first + "-" + value_str(countWorker, (Large)b)).c_str(), info);
      --groups_left;
      total_left = sat_add(total_left, -sum);
      if (groups_left > 0) group_size = total_left / groups_left;
      group_size = std::max(group_size, 2);
      open = false;
      info = sum = 0;
    }
  }
  if (open && sum > 0) made += add_group((first + "-" + value_str(countWorker, (Large)last)).c_str(), info);
  return made;
}

int CountCandCreator::group_strings(int group_size, int ngroups, int is_utf) {
  FullCountWorker* w = countWorker;
  int size = w->get_size();
  if (size <= 1 || ngroups <= 0) return 0;
  if (group_size < 1) group_size = 1;
  const Prefixes pre{is_utf};

  int start = -1;
  for (int b = 1; b < size && start < 0; ++b)
    if (w->get_count((Large)b) >= 0) start = b;
  if (start < 0) return 0;

  std::string lower = pre.lower_label(value_str(w, (Large)start - 1), value_str(w, (Large)start));
  int remaining = w->get_total();
  int target = group_size;
  int closed = 0;
  int made = 0;
  int group_start = start;

  // The best cut of the current group.
  struct Cut {
    int id = -1;
    int part = 0;
    int info = 0;
    std::string nextLower;
    std::string upper;
  };

  while (true) {
    Cut cut;
    double best_cost = 1.5e17;
    int part = 0, info = 0;
    std::string prev;
    bool last_group = false;
    for (int b = group_start; b < size; ++b) {
      int c = w->get_count((Large)b);
      bool counted = c >= 0 || b == group_start;
      bool is_last = b == size - 1;
      if (!counted && !is_last) continue;
      std::string s;
      if (counted) {
        s = value_str(w, (Large)b);
        size_t cp = pre.common(s, prev);
        double gap = (double)target - part;
        double cost = (1.0 + gap * gap / ((double)group_size * group_size)) * (double)(cp + 1);
        if (part > 0 && cost < best_cost) {
          best_cost = cost;
          cut.id = b;
          cut.part = part;
          cut.info = info;
          cut.nextLower = s.substr(0, cp + pre.char_len(s, cp));
          size_t len = pre.upper_len(prev, lower);
          if (cut.nextLower.size() > len) len = pre.whole(prev, std::min(cut.nextLower.size(), prev.size()));
          cut.upper = prev.substr(0, len);
        }
      }
      if ((counted && part > target + group_size) || is_last) {
        if (cut.id < 0) {
          last_group = true;
          break;
        }
        if (w->accept(cut.info)) made += add_group((lower + "-" + cut.upper).c_str(), cut.info);
        ++closed;
        remaining = sat_add(remaining, -cut.part);
        lower = cut.nextLower;
        group_start = cut.id;
        int left = ngroups - closed;
        if (left <= 1 || remaining == 0)
          last_group = true;
        else
          target = remaining / left;
        break;
      }
      if (c >= 0) {
        part = sat_add(part, c);
        info = w->update(info, c);
        prev = std::move(s);
      }
    }
    if (last_group) break;
  }

  // The last group: every value from its start on.
  int part = 0, info = 0, highest = -1;
  for (int b = group_start; b < size; ++b) {
    int c = w->get_count((Large)b);
    if (c < 0) continue;
    part = sat_add(part, c);
    info = w->update(info, c);
    highest = b;
  }
  if (remaining != 0 && part > 0 && highest >= 0) {
    std::string hs = value_str(w, (Large)highest);
    std::string upper = hs.substr(0, pre.upper_len(hs, lower));
    if (w->accept(info)) made += add_group((lower + "-" + upper).c_str(), info);
  }
  return made;
}

int CountCandCreator::group_equidistant(int group_size, int ngroups) {
  // The width divides by ngroups - 2: fewer than three groups are no grouping.
  if (ngroups < 3) return 0;
  FullCountWorker* w = countWorker;
  int size = w->get_size();
  if (size <= 0) return 0;

  Large low_cut = 0;
  int sum = 0;
  for (int b = 0; b < size; ++b) {
    int c = w->get_count((Large)b);
    if (c < 0) continue;
    sum = sat_add(sum, c);
    if (sum >= group_size) {
      int next = b + 1;
      while (next < size && w->get_count((Large)next) < 0) ++next;
      low_cut = (Large)next;
      break;
    }
  }
  Large high_cut = 0;
  sum = 0;
  for (int k = size - 1; k >= 0; --k) {
    int c = w->get_count((Large)k);
    if (c < 0) continue;
    sum = sat_add(sum, c);
    if (sum >= group_size) {
      int below = k - 1;
      while (below >= 0 && w->get_count((Large)below) < 0) --below;
      high_cut = below >= 0 ? (Large)below + 1 : 0;
      break;
    }
  }

  VInt width = ((VInt)high_cut - (VInt)low_cut) / (ngroups - 2);
  VInt m = 1;
  VInt d = width;
  while (d > 9) {
    d /= 10;
    m *= 10;
  }
  VInt step = d <= 1 ? m : (d <= 4 ? 2 * m : 5 * m);

  // Labels and ranges never pass the last value.
  VInt last = size - 1;
  VInt from = std::min(((VInt)low_cut / step) * step, last);
  VInt end = ((VInt)high_cut / step + 1) * step;
  end = std::max(std::min(end, (VInt)size), from);

  auto merged = [&](VInt a, VInt b) {
    int info = 0;
    for (VInt i = a; i < b; ++i) {
      int c = w->get_count((Large)i);
      if (c >= 0) info = w->update(info, c);
    }
    return info;
  };
  bool remove_empty = has_option(DastCount::REMOVE_EMPTY);
  int made = 0;
  auto emit = [&](const std::string& label, int info) {
    if (remove_empty && !w->accept(info)) return;
    made += add_group(label.c_str(), info);
  };

  emit("<" + value_str(w, (Large)from), merged(0, from));
  for (VInt a = from; a < end; a += step) {
    VInt b = std::min(a + step, (VInt)size);
    emit(value_str(w, (Large)a) + "-" + value_str(w, (Large)std::min(a + step, last)), merged(a, b));
  }
  if (end < size) emit(">" + value_str(w, (Large)end), merged(end, size));
  return made;
}
