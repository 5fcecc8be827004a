// A saved bit-count matrix ("COUNT") read from untrusted bytes as a buffer,
// a stream and a mapping, then queried: the vectors of its values, lists of
// set and not-set flags, stored numbers, the flags of its entries, their
// groups, folding, scoring and saving again. A corrupt form must be refused
// or give a usable matrix, never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

// Values and entries looked at per matrix: enough for every seed, bounded
// for speed.
constexpr int kMaxValues = 48;
constexpr int kMaxEntries = 256;

void check_trimmed(const TeraCount& count, const VBit* vector) {
  if (vector == nullptr || count.numWords == 0) return;
  int tail = count.numEntry % 64;
  zod_fuzz::check(tail == 0 || (vector[count.numWords - 1] >> tail) == 0, "a vector carries entries past the last");
}

void use_count(const TeraCount& count) {
  ZodAttach at;
  const int values = count.numValues < kMaxValues ? count.numValues : kMaxValues;
  const int entries = count.numEntry < kMaxEntries ? count.numEntry : kMaxEntries;
  std::vector<VBit*> vectors;
  for (int v = -1; v <= values; v++) {
    int* combis = nullptr;
    int n = count.get_all_combis(v, &combis, &at);
    for (int i = 0; i < n; i++) zod_fuzz::check(combis[i] >= 0 && combis[i] < count.numEntry, "combination past the last");
    int lists[][3] = {{v, v + 1, ~(v + 2)}, {~v, v + 1, v + 2}, {~v, ~(v + 1), v}};
    for (auto& list : lists) {
      for (int len = 1; len <= 3; len++) {
        VBit* exact = count.get_exact(len, list, &at);
        check_trimmed(count, exact);
        VBit* group = count.get_group(len, list, &at);
        check_trimmed(count, group);
        if (group != nullptr && vectors.size() < 6) vectors.push_back(group);
        zod_fuzz::check(count.get_first_entry(exact) < count.numEntry, "first entry past the last");
      }
    }
    for (int number : {-1, 0, 1, 5, 7, 8}) {
      check_trimmed(count, count.get_numeric_exact(number, v, 2, 0, &at));
      check_trimmed(count, count.get_numeric_exact(number, v, 2, 1, &at));
      check_trimmed(count, count.get_numeric_geq(number, v, 2, &at));
      check_trimmed(count, count.get_numeric_smaller(number, v, 2, &at));
    }
  }
  std::vector<int> flags(values + 1);
  std::vector<int> all(values);
  for (int v = 0; v < values; v++) all[v] = v % 3 == 0 ? ~v : v;
  ZodBulk bulk(0);
  for (int e = -1; e <= entries; e++) {
    int n = count.get_flags(e, values, flags.data(), 0);
    zod_fuzz::check(n >= 0 && n <= values, "flag count out of range");
    count.get_flags(e, 0, nullptr, 0);
    count.get_numeric_flag(e, 0, 40);
    count.num_groups(e);
    count.enabled(e);
    count.reeval(e, values, all.data(), all.data());
    count.fold(e, values, all.data(), nullptr, &bulk);
  }
  for (int model : {(int)TeraEval::QUERY, (int)TeraEval::MAXIMUM}) {
    TeraResult result("q", 0, 1000, -1, nullptr);
    count.match(&result, (int)vectors.size(), vectors.data(), model);
  }
  count.get_density();
  count.print(ZodReporter::null());
  ZodFile measure;
  measure.scan();
  count.save(&measure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::each_source(data, size, [](ZodFile* file, zod_fuzz::Source) {
    TeraCount count(0, 0);
    int rc = count.read(file);
    if (rc < 0) {
      zod_fuzz::check(count.numEntry == 0 && count.bitArray == nullptr, "a refused form leaves nothing");
      return;
    }
    use_count(count);
  });
  return 0;
}
