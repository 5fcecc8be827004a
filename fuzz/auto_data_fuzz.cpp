// Fuzz target: the saved automaton data block (TeraAutoData), read from the
// input as a buffer, a stream and a mapping. The sources must agree; a block
// read cleanly must answer every walk inside its arrays (ASan watches them),
// list its entries in order with consecutive path indexes, and save an image
// that reads back to the same answers.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

// Enumerations run in full only up to this many entries: a small block can
// describe very many paths, and listing them is linear in their number.
constexpr VInt kFullWalk = 4096;
constexpr int kProbe = 256;

std::vector<VInt> answers(const TeraAutoData& a) {
  std::vector<VInt> out{a.get_num_paths(), a.get_longest_path(), (VInt)a.arrSize, (VInt)a.seqSize};
  ZodAttach at;
  VInt n = a.get_num_paths();
  std::vector<std::string> texts;
  for (VInt i = 0; i < n && i < kProbe; ++i) {
    char* s = a.get_entry((int)i, &at);
    zod_fuzz::check(s != nullptr, "an index below the path count has no text");
    texts.emplace_back(s);
  }
  zod_fuzz::check(a.get_entry((int)n, &at) == nullptr || n > INT32_MAX, "an index beyond the count");
  for (const std::string& t : texts) {
    out.push_back(a.get_token_path_index(reinterpret_cast<const Token*>(t.c_str())));
    std::string longer = t + "a";
    out.push_back(a.get_path_index(longer.c_str()));
  }
  if (n <= kFullWalk) {
    int expect = 1;
    bool ordered = true;
    std::string last;
    int sum = a.for_each([&](unsigned char* buf, int index) {
      std::string s(reinterpret_cast<const char*>(buf));
      ordered = ordered && index == expect++ && (index == 1 || last < s) &&
                a.get_token_path_index(buf) == (Large)index;
      last = s;
      return 1;
    });
    zod_fuzz::check(ordered, "entries out of order");
    zod_fuzz::check(n == 0 ? sum == 0 : sum == n - 1, "for_each missed entries");
    out.push_back(sum);
  }
  ZodIdMap none;
  AutoReader reader(const_cast<TeraAutoData*>(&a), &none);
  const char* s;
  Large info;
  Large index;
  VInt line;
  for (int i = 0; i < kProbe && reader.get_line(&s, &info, &index, &line) == 1; ++i) {
    zod_fuzz::check(index == (Large)i + 1, "listing skipped an index");
    out.push_back(index);
  }
  return out;
}

std::vector<VInt> round_trip(const TeraAutoData& a) {
  ZodFile count;
  count.scan();
  a.save(&count);
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 2);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  a.save(&out);
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(image.data()), count.get_pos() > 0 ? count.get_pos() : 1);
  TeraAutoData back(TeraMap::get_ident_map(), 0);
  zod_fuzz::check(back.read(&in) >= 0, "a saved block does not read back");
  return answers(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    TeraAutoData a(TeraMap::get_ident_map(), 0);
    VInt rc = a.read(file);
    std::vector<VInt> got;
    if (rc >= 0)
      got = answers(a);
    got.push_back(rc);
    if (first && rc >= 0) {
      std::vector<VInt> again = round_trip(a);
      again.push_back(rc);
      zod_fuzz::check(again == got, "round trip changed the answers");
    }
    return got;
  });
  return 0;
}
