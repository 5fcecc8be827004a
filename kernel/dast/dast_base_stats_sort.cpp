// The record sort of a base build from its whole-value statistics, and the
// presort key of a record.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_build_threads.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_string_slots.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Values counted at most this often never get a descriptor of a partial sort.
constexpr Huge kMinPartialCount = 4;
// A partial sort keeps at most this many descriptors.
constexpr VInt kMaxPartialDescs = 500000;
// Percentage of a descriptor's count added to its priority.
constexpr Large kPrioWeight = 50;
// Lines whose values are looked up at once when the build has workers.
constexpr Large kSortBatchLines = 32768;

// The tree's value of a descriptor and back.
Huge desc_value(SortDesc* d) { return Huge(reinterpret_cast<intptr_t>(d)); }
SortDesc* value_desc(Huge v) { return reinterpret_cast<SortDesc*>(intptr_t(v)); }

// One batch of record lines: their text, their old indexes and per line
// its number of values and its fields' descriptors (null: none).
struct SortBatch {
  ZodContainer room{VInt(1) << 20};  // the lines' text, reused batch after batch
  ZodAttach longLines;               // lines longer than a block of the room
  std::vector<char*> lines;
  std::vector<size_t> lengths;
  std::vector<Huge> old_indexes;
  std::vector<SortDesc*> descs;
  std::vector<int> counts;
  size_t size() const { return lines.size(); }
};

enum LinkFailure { LINKS_OK, LINKS_FORMAT, LINKS_BEGIN, LINKS_ADD };

}  // namespace

// The empty value never links a record (build_sort_records skips it), so it
// is neither counted here nor given a descriptor.
VInt DastBaseStats::fill_freq_single(Huge** freqs) {
  VInt n = 0;
  for (int i = 0; i < numFields; i++)
    if (fieldStats[i].fullStrings)
      n += fieldStats[i].fullStrings->size();
  Huge* counts = new Huge[size_t(n > 0 ? n : 1)];
  VInt k = 0;
  for (int i = 0; i < numFields; i++) {
    ZodBigTree<Huge>* tree = fieldStats[i].fullStrings;
    if (tree == nullptr)
      continue;
    tree->const_action([&](const char* key, const Huge* count) -> long {
      if (*key != '\0' && *count > 0 && k < n)
        counts[k++] = *count;
      return 0;
    });
  }
  *freqs = counts;
  return k;
}

// The kept values: every value counted above `threshold`, and of the values
// counted exactly `threshold` the first `tiedKept` in field and tree order
// (a partial sort whose cap falls inside a run of equal counts keeps the
// earliest of them, so that what is planned is what is made).
SortHead* DastBaseStats::create_sort_head(int sort_level) {
  if (numRecords < 0 || numRecords >= Huge(0xFFFFFFFFu))
    return static_cast<SortHead*>(ZOD_ERROR("numRecords < 0xFFFFFFFF", int(numRecords), nullptr));
  Huge* raw = nullptr;
  VInt n = fill_freq_single(&raw);
  std::unique_ptr<Huge[]> counts(raw);
  std::sort(counts.get(), counts.get() + n);

  VInt s = -1;
  if (sort_level <= 99) {
    VInt e = n > kMaxPartialDescs ? n - kMaxPartialDescs : 0;
    for (VInt j = n - 1; j >= 0; j--) {
      if (counts[size_t(j)] <= kMinPartialCount) {
        s = j;
        break;
      }
      if (j == e) {
        s = e - 1;
        break;
      }
    }
  }
  Huge threshold = s >= 0 ? counts[size_t(s)] : 0;
  VInt tied_kept = 0;
  VInt links = 0;
  for (VInt j = s + 1; j < n; j++) {
    links += counts[size_t(j)];
    if (counts[size_t(j)] == threshold)
      tied_kept++;
  }
  VInt num_descs = n - 1 - s + 1;
  counts.reset();
  if (num_descs >= VInt(0xFFFFFFFFu))
    return static_cast<SortHead*>(ZOD_ERROR("num_descs < 0xFFFFFFFF", -1, nullptr));

  ZodReporter::printf(repObj, "Preparing to sort %ld elements by the %d most frequent descriptors\n",
                      long(links), int(num_descs));
  std::unique_ptr<SortHead> head(new SortHead(Large(numRecords), repObj, kPrioWeight));
  if (head->init(links, Large(num_descs), Large(numRecords)) < 0)
    return static_cast<SortHead*>(ZOD_ERROR("head->init(links, num_descs, numRecords)", -1, nullptr));

  static int show_desc = ZodTracer::announce("MAKE_DESC_STRUCT", &show_desc, __FILE__, __LINE__);
  // The new trees replace the counting ones only once every descriptor is
  // made: a failure leaves the counts as they were.
  std::vector<std::unique_ptr<ZodBigTree<Huge>>> kept(size_t(numFields > 0 ? numFields : 1));
  VInt tied_left = tied_kept;
  int failed = 0;
  for (int i = 0; i < numFields && !failed; i++) {
    ZodBigTree<Huge>* tree = fieldStats[i].fullStrings;
    if (tree == nullptr)
      continue;
    Huge hierarchy = fieldToHierarchy ? fieldToHierarchy[i] : 0;
    VInt add = VInt(hierarchy) * numRecords * 3;
    ZodBigTree<Huge>* out = new ZodBigTree<Huge>();
    kept[size_t(i)].reset(out);
    tree->const_action([&](const char* key, const Huge* count) -> long {
      Huge c = *count;
      if (failed || *key == '\0' || c <= 0 || c < threshold)
        return 0;
      if (c == threshold) {
        if (tied_left == 0)
          return 0;
        tied_left--;
      }
      // The sorter only keeps the string for debugging and the trees'
      // keys move: it gets none.
      SortDesc* d = head->make_desc(c, nullptr, add);
      if (d == nullptr) {
        failed = 1;
        return 0;
      }
      if (show_desc)
        ZodReporter::printf(repObj, "String: '%s', freq: %ld,  prio: %ld", key, long(c),
                            long(c + c / 2 + add));
      *out->insert(key) = desc_value(d);
      return 0;
    });
  }
  if (failed || head->make_desc(0, "<TERM>", 0) == nullptr)
    return static_cast<SortHead*>(ZOD_ERROR("head->make_desc(freq, value, add)", -1, nullptr));
  for (int i = 0; i < numFields; i++) {
    if (fieldStats[i].fullStrings == nullptr)
      continue;
    delete fieldStats[i].fullStrings;
    fieldStats[i].fullStrings = kept[size_t(i)].release();
  }
  return head.release();
}

int DastBaseStats::build_sort_records(ZodFile* file, SortHead* head, VInt max_records, ZodReporter* rep) {
  static int verbose = ZodTracer::announce("VERBOSE_ERRORS", &verbose, __FILE__, __LINE__);
  ZodReporter::pscale(rep, max_records, "");
  const int threads = DastParallelResource::get_build_worker_threads();
  // The value lookups dominate and read only the trees: with workers they
  // run on a batch of lines at once, the links are still made in line order.
  const Large batch_lines = threads > 1 ? kSortBatchLines : 1;
  Huge old_index = file->get_pos();
  VInt lines_read = 0;
  // The kept values' descriptors by value: a look-up is one hash and one
  // compare instead of string compares down the tree, whose keys these are.
  std::vector<DastStringSlots<SortDesc*>> indexes;
  for (int f = 0; f < numFields; f++) {
    ZodBigTree<Huge>* tree = fieldStats[f].fullStrings;
    indexes.emplace_back(tree != nullptr ? size_t(tree->size()) : 0);
    if (tree != nullptr)
      tree->const_action([&](const char* key, const Huge* desc) -> long {
        indexes.back().at(key) = value_desc(*desc);
        return 0;
      });
  }
  bool more = true;

  // Reads the next lines and looks their values up.
  auto prepare = [&](SortBatch& b) {
    b.room.rewind();
    b.longLines.release();
    b.lines.clear();
    b.lengths.clear();
    b.old_indexes.clear();
    char* line = nullptr;
    while (more && lines_read < max_records && Large(b.lines.size()) < batch_lines) {
      const VInt len = file->get_line(&line, &b.room, &b.longLines);
      if (len < 0) {
        more = false;
        break;
      }
      b.lines.push_back(line);
      b.lengths.push_back(size_t(len));
      b.old_indexes.push_back(old_index);
      old_index = file->get_pos();
      lines_read++;
    }
    const size_t n = b.lines.size();
    b.descs.assign(n * size_t(numFields), nullptr);
    b.counts.assign(n, 0);
    auto look_up = [&](size_t from, size_t to) {
      std::vector<char*> values(size_t(numFields + 1));
      for (size_t k = from; k < to; k++) {
        b.counts[k] = dast_split_record(b.lines[k], b.lengths[k], numFields, values.data());
        if (b.counts[k] < numFields)
          continue;
        for (int f = 0; f < numFields; f++)
          if (fieldStats[f].fullStrings != nullptr && *values[size_t(f)] != '\0')
            if (SortDesc* const* d = indexes[size_t(f)].find(values[size_t(f)]))
              b.descs[k * size_t(numFields) + size_t(f)] = *d;
      }
    };
    if (threads > 1 && n > 1) {
      const size_t parts = std::min(n, size_t(threads) * 4);
      ZodTaskPool::get().run(parts, threads, [&](size_t p) { look_up(n * p / parts, n * (p + 1) / parts); });
    } else {
      look_up(0, n);
    }
  };

  // Links the lines of a batch in order; *done the lines linked, then the
  // failure of the next line or LINKS_OK. Reports nothing: it may run
  // beside the reading of the next batch.
  auto add_links = [&](const SortBatch& b, size_t* done) -> LinkFailure {
    const size_t n = b.size();
    // With workers the lines before the first short one are linked side by
    // side; where the sorter declines, they are linked one by one below,
    // which reports what it declined for.
    size_t whole = 0;
    while (whole < n && b.counts[whole] >= numFields)
      whole++;
    if (threads > 1 && head->add_records(b.old_indexes.data(), b.descs.data(), whole, numFields, threads) == 1) {
      *done = whole;
      return whole < n ? LINKS_FORMAT : LINKS_OK;
    }
    // A link writes at its descriptor's next slot: the descriptors of later
    // lines, then their slots, are fetched ahead so that the misses overlap.
    constexpr size_t kAhead = 8;
    auto fetch = [&](size_t k) {
      if (k + 2 * kAhead < n)
        for (int f = 0; f < numFields; f++)
          if (SortDesc* d = b.descs[(k + 2 * kAhead) * size_t(numFields) + size_t(f)]) zod_prefetch(d);
      if (k + kAhead < n)
        for (int f = 0; f < numFields; f++)
          if (SortDesc* d = b.descs[(k + kAhead) * size_t(numFields) + size_t(f)]) head->prefetch_link(d);
    };
    for (size_t k = 0; k < n; k++) {
      fetch(k);
      if (b.counts[k] < numFields)
        return LINKS_FORMAT;
      if (head->begin_record(b.old_indexes[k]) == nullptr)
        return LINKS_BEGIN;
      SortDesc* const* d = &b.descs[k * size_t(numFields)];
      for (int f = 0; f < numFields; f++)
        if (d[f] != nullptr && head->add_rec_ref(d[f]) < 0)
          return LINKS_ADD;
      head->finish_record();
      ++*done;
    }
    return LINKS_OK;
  };

  // With workers the next batch is read and looked up while the links of
  // the current one are made; the progress and the reports of a batch
  // follow on this thread in line order.
  SortBatch batches[2];
  SortBatch* cur = &batches[0];
  SortBatch* next = &batches[1];
  prepare(*cur);
  VInt i = 0;
  while (cur->size() > 0) {
    size_t done = 0;
    LinkFailure failure = LINKS_OK;
    const bool overlap = threads > 1 && more && lines_read < max_records;
    if (overlap) {
      ZodTaskPool::get().run(2, 2, [&](size_t t) {
        if (t == 0)
          failure = add_links(*cur, &done);
        else
          prepare(*next);
      });
    } else {
      failure = add_links(*cur, &done);
      next->lines.clear();
    }
    for (size_t k = 0; k < done; k++, i++)
      ZodReporter::pset(rep, i + 1, "");
    if (failure == LINKS_FORMAT) {
      if (verbose)
        ZodReporter::printf(rep, "ERROR:Line %d has incorrect format for data build (incorrect number of fields)",
                            int(i));
      return -1;
    }
    if (failure == LINKS_BEGIN)
      return ZOD_ERROR("head->begin_record(old_index)", -1, -1);
    if (failure == LINKS_ADD)
      return ZOD_ERROR("head->add_rec_ref(desc)", -1, -1);
    std::swap(cur, next);
    if (!overlap && more && lines_read < max_records)
      prepare(*cur);
  }
  if (file->has_failed())
    return ZOD_ERROR("file->get_line(&line, &at)", -1, -1);
  if (head->finish_build() < 0)
    return ZOD_ERROR("head->finish_build()", -1, -1);
  ZodReporter::pset(rep, i, "");
  return 0;
}

SortHead* DastBaseStats::sort(ZodFile* file, int sort_level) {
  auto free_trees = [this] {
    for (int i = 0; i < numFields; i++) {
      delete fieldStats[i].fullStrings;
      fieldStats[i].fullStrings = nullptr;
    }
  };
  auto close_file = [file] {
    try {
      file->close();
    } catch (...) {  // a file being read loses nothing when its close fails
    }
  };
  std::unique_ptr<SortHead> head(create_sort_head(sort_level));
  if (!head) {
    close_file();
    free_trees();
    return static_cast<SortHead*>(ZOD_ERROR("create_sort_head(sort_level)", -1, nullptr));
  }
  if (ZodReporter::psect(repObj, 40, "Building Records") < 0) {
    zod_error_msg(__FILE__, __LINE__, "repObj->psect(40, \"Building Records\")", -1);
    close_file();
    free_trees();
    return nullptr;
  }
  ZodReporter::printf(repObj, "Building records for sorting\n");
  int rc = build_sort_records(file, head.get(), numRecords, repObj);
  close_file();
  ZodReporter::pstop(repObj, "Building Records");
  // The trees hold descriptors of this head: they go with it.
  free_trees();
  if (rc < 0) {
    zod_error_msg(__FILE__, __LINE__,
                  "build_sort_records(file, sort_head, ZOD_VINT_TO_INT(numRecords), repObj)", rc);
    return nullptr;
  }
  if (ZodReporter::psect(repObj, 60, "Sorting Records") < 0) {
    zod_error_msg(__FILE__, __LINE__, "repObj->psect(60, \"Sorting Records\")", -1);
    return nullptr;
  }
  rc = head->sort(repObj, DastParallelResource::get_build_worker_threads());
  ZodReporter::pstop(repObj, "Sorting Records");
  if (rc < 0) {
    zod_error_msg(__FILE__, __LINE__, "head->sort(repObj)", rc);
    return nullptr;
  }
  head->clean_temp();
  return head.release();
}

int DastBaseStats::find_best_term(const char* line, char** value, ZodAttach* at) const {
  ZodAttach local;
  char* copy = local.attach(line ? line : "");
  char** values = static_cast<char**>(local.alloc(size_t(numFields + 1) * sizeof(char*)));
  int n = dast_split_record(copy, strlen(copy), numFields, values);
  Huge bound = numRecords / 3;
  Huge best = 0;
  int best_field = -1;
  for (int i = 0; i < numFields && i < n; i++) {
    ZodBigTree<Huge>* tree = fieldStats[i].fullStrings;
    if (tree == nullptr || !(fieldType[i] & FIELD_OPTIMIZED) || *values[i] == '\0')
      continue;
    const Huge* c = tree->search(values[i]);
    if (c != nullptr && *c > best && *c < bound) {
      best = *c;
      best_field = i;
    }
  }
  if (best < 2)
    return -1;
  if (value != nullptr && at != nullptr)
    *value = at->attach(values[best_field]);
  return best_field;
}
