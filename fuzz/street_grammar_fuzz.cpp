// Street grammars and parsers from untrusted bytes. The first byte selects
// the reader: 0 a grammar text file (rules of tag names, '#' comments), 1 the
// saved form of a grammar, 2 the saved form of a street parser (affixes,
// grammar, tag automaton, separators); the rest is the input. Saved forms are
// offered as buffer, stream and mapping, which must agree. A grammar that
// was read must save and read back to the same rules.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_street_grammar.h"
#include "kernel/tera/tera_street_graph.h"
#include "kernel/tera/tera_street_parser.h"
#include "kernel/zod/zod_file.h"

namespace {

typedef std::vector<std::vector<int>> Rules;

Rules rules_of(const TeraStreetGrammar& g) {
  Rules out;
  for (const StreetTag* r : g.grammarRules) {
    std::vector<int> tags;
    for (int i = 0; r[i] != EOS; i++) tags.push_back(r[i]);
    out.push_back(tags);
  }
  return out;
}

void check_round_trip(const TeraStreetGrammar& g) {
  ZodFile count;
  count.scan();
  g.save(&count);
  Huge size = count.get_pos();
  std::vector<uint64_t> buf((size_t)size / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(buf.data()), size);
  g.save(&out);
  ZodFile in;
  zod_fuzz::check(in.init_read(reinterpret_cast<const char*>(buf.data()), size) == 0, "init_read");
  TeraStreetGrammar back;
  zod_fuzz::check(back.read(&in) == 0, "a saved grammar does not read back");
  zod_fuzz::check(rules_of(back) == rules_of(g), "rules differ after a round trip");
  zod_fuzz::check(back.has_prefix_affixes() == g.has_prefix_affixes() &&
                      back.has_suffix_affixes() == g.has_suffix_affixes(),
                  "flags differ after a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  data++;
  size--;
  if (mode == 0) {
    const char* path = zod_fuzz::mem_file().set(data, size);
    TeraStreetGrammar g;
    int rc = g.read_from_file(path);
    zod_fuzz::check(rc == 0 || rc == -1, "read_from_file answer");
    check_round_trip(g);
    return 0;
  }
  if (mode == 1) {
    zod_fuzz::same_from_every_source(data, size, [](ZodFile* file, bool first) {
      TeraStreetGrammar g;
      int rc = g.read(file);
      if (first) check_round_trip(g);
      return std::make_pair(rc, rules_of(g));
    });
    return 0;
  }
  zod_fuzz::same_from_every_source(data, size, [](ZodFile* file, bool) {
    TeraStreetParser p(nullptr, 0, nullptr, false);
    int rc = p.read(file);
    if (rc == 0) {
      // A parser that was read must parse without harm.
      StreetGraph graph("Alte Hauptstr. 12-14");
      p.parse(&graph, nullptr);
    }
    return std::make_pair(rc, p.numAffixes);
  });
  return 0;
}
