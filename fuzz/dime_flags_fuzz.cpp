// Fuzz target: the saved section of the FLAGS field method as a field stores
// it (the magic "FLAGS", then the feature and option words, the "FLROP"
// recall options and "FLOPC" optimiser settings, the label arrays and names,
// the flag-name automaton, the value table, the domains with their bit
// matrices and id maps, the entry lengths, the file names, the extract
// transformation and the numeric labels), read from the input as a buffer,
// a stream and a mapping. The sources must agree on the outcome; a method
// read cleanly must render, list and look up its entries and flags inside
// its arrays (ASan watches them) and save a section that reads back to the
// same answers. A refused section leaves no model.
//
// Seeds are sections written by the method's own `save`: run the test
// FlagsMethodSaved.FuzzSeedsReadBack with ZANDREL_WRITE_SEEDS naming the
// corpus directory.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dime/dime_flags_method.h"

namespace {

// Entries and flag ids the harness visits, whatever the counts say.
constexpr Large kProbe = 24;

std::vector<std::string> answers(DimeFlagsMethod& m) {
  std::vector<std::string> out{std::to_string(m.numFlags), std::to_string(m.numLabels),
                               std::to_string(m.numDomains), std::to_string(m.numCombinations),
                               std::to_string(m.get_num_items())};
  ZodAttach at;
  for (Large e = 0; e < kProbe; ++e) {
    const char* s = m.show(e, &at);
    out.push_back(s ? s : "<null>");
    int* flags = nullptr;
    const int n = m.get_flags(&flags, e, 0, nullptr, m.numDomains, m.flagDomains, &at);
    out.push_back(std::to_string(n));
    const char* again = m.get_string(n, flags, 2, &at);
    out.push_back(again ? again : "<null>");
    Large* items = nullptr;
    out.push_back(std::to_string(m.get_items(e, &items, &at)));
  }
  for (Large id = 0; id < kProbe; ++id) {
    const char* s = m.get_item(id, &at);
    out.push_back(s ? s : "<null>");
    out.push_back(std::to_string(m.find_domain((int)id)));
    if (s != nullptr) {
      const Large* ids = nullptr;
      out.push_back(std::to_string(m.get_flag_index(s, &ids)));
    }
  }
  const Large* ids = nullptr;
  out.push_back(std::to_string(m.get_numeric_index("n", &ids)));
  out.push_back(std::to_string(m.get_flag_index("a=", &ids)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::read_section<DimeFlagsMethod>(data, size, "FLAGS", true, answers, [](const DimeFlagsMethod& m) {
    return m.numFlags == -1 && m.flagDomains == nullptr && m.numDomains == 0 && m.labelOffset == nullptr;
  });
  return 0;
}
