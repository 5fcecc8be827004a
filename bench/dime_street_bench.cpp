// Field recall of the STREET method on 1,000,000 generated addresses: the
// addresses lie in 100,000 distinct streets, and the method is built over
// the distinct street names as a field builds it (one string per base id;
// address i + 1 lies in street streetOf[i]). `lookup` in mode APPROX from 1
// and 8 threads on one shared method, whose streets are turned into their
// addresses, against a per-record scorer that compares every address's
// street with the method's own query (`eval`), in the same run and on the
// same queries. The setup compares both on a few queries (counter
// "mismatches": an address the recall finds at 220 or better that the
// scorer refuses, or one the scorer rates 245 or better that the recall
// misses; the two measures differ below that).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_recall.h"
#include "bench/bench_words.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kAddresses = 1000000;
constexpr size_t kStreets = 100000;
constexpr int kQueries = 100;

typedef std::map<Large, int> Hits;  // address -> quality

struct Field {
  std::vector<std::string> streets;  // base id b lives at streets[b - 1]
  std::vector<Large> streetOf;       // address i + 1 lies in street streetOf[i]
  std::vector<std::vector<Large>> addressesOf;  // by base id
  std::unique_ptr<DimeStreetMethod> method;
  std::vector<std::string> queries;  // street names with 0 to 2 edits
  int mismatches = 0;
};

// Names of one or two stems of two or three syllables, most with a street
// affix written apart or joined.
std::vector<std::string> street_names(size_t n, unsigned seed) {
  static const char* const kSyllables[] = {
      "ber", "lin", "ha", "mo", "ster", "gar", "ten", "ro", "sen", "kir", "che", "tal", "feld", "bach",
      "dorf", "au", "wald", "heim", "burg", "stein", "see", "berg", "hof", "mark", "lan", "ne", "wie",
      "sa", "fri", "da", "nau", "rin", "go", "ei", "bu", "pa", "tor", "lau", "mer", "un"};
  static const char* const kAffixes[] = {"strasse", "weg", "gasse", "platz", "allee"};
  std::mt19937 rng(seed);
  auto word = [&rng] {
    std::string w;
    const int parts = 2 + (int)(rng() % 2);
    for (int i = 0; i < parts; ++i) w += kSyllables[rng() % 40];
    w[0] = (char)(w[0] - 'a' + 'A');
    return w;
  };
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < n) {
    std::string name = word();
    if (rng() % 5 == 0) name += " " + word();
    const unsigned kind = rng() % 5;
    const std::string affix = kAffixes[rng() % 5];
    if (kind == 0)
      name += " " + std::string(1, (char)(affix[0] - 'a' + 'A')) + affix.substr(1);
    else if (kind != 4)
      name += affix;
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

std::vector<std::string> typos(const std::vector<std::string>& names, size_t num) {
  static const char kLetters[] = "aeiourstnl";
  std::mt19937 rng(9);
  std::vector<std::string> out;
  while (out.size() < num) {
    std::string q = names[rng() % names.size()];
    for (int e = (int)(rng() % 3); e > 0; --e) {
      size_t p = rng() % q.size();
      switch (rng() % 3) {
      case 0: q[p] = kLetters[rng() % 10]; break;
      case 1: q.insert(q.begin() + (long)p, kLetters[rng() % 10]); break;
      default: q.erase(q.begin() + (long)p);
      }
    }
    out.push_back(q);
  }
  return out;
}

// The addresses of the streets one lookup finds, with their quality.
Hits method_hits(const Field& f, const std::string& q) {
  Hits out;
  TeraScanGraph* g = f.method->lookup(q.c_str(), DastOptions::APPROX, ZodReporter::null());
  if (g == nullptr) return out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      for (TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
        for (TeraCand* c = gr->candList; c; c = c->nextCand) {
          const Large* ids = nullptr;
          const int n = c->get(&ids);
          for (int k = 0; k < n; ++k)
            if (ids[k] < f.addressesOf.size())
              for (Large address : f.addressesOf[ids[k]]) out[address] = gr->candValue;
        }
  g->unref();
  return out;
}

// Every address scored with the method's own query, kept at the minimum.
Hits scan_hits(const Field& f, const std::string& q) {
  std::unique_ptr<TeraQuery> query(f.method->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null()));
  const int min_value = f.method->recallOpts.get_min_value();
  Hits out;
  for (size_t i = 0; i < f.streetOf.size(); ++i) {
    const int v = query->compare(f.streetOf[i]);
    if (v >= min_value) out[(Large)i + 1] = v;
  }
  return out;
}

std::string write_file(const std::string& dir, const char* name, const char* text) {
  const std::string path = dir + "/" + name;
  FILE* f = ZodFile::open(path.c_str(), "w");
  if (f != nullptr) {
    fputs(text, f);
    fclose(f);
  }
  return path;
}

std::unique_ptr<Field> make_field() {
  static TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    config.map_glob_chars(1);
    return config.compile();
  }();
  auto made = std::make_unique<Field>();
  Field& f = *made;
  char dir[] = "/tmp/dime_street_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return made;
  const std::string affixes = write_file(dir, "affixes.txt", "strasse\nstr.\nweg\ngasse\nplatz\nallee\n");
  const std::string grammar = write_file(dir, "grammar.dat", "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\nSTEM STEM\n");
  const std::string aliases = write_file(dir, "affix_alias.txt", "strasse\t10\tstr.\n");

  f.streets = street_names(kStreets, 11);
  std::mt19937 rng(5);
  std::geometric_distribution<size_t> skew(0.00005);
  f.addressesOf.resize(kStreets + 1);
  for (size_t i = 0; i < kAddresses; ++i) {
    const Large street = (Large)(skew(rng) % kStreets) + 1;
    f.streetOf.push_back(street);
    f.addressesOf[street].push_back((Large)i + 1);
  }
  f.method = std::make_unique<DimeStreetMethod>();
  const std::string options =
      "-affix_file " + affixes + " -grammar_file " + grammar + " -affix_alias_file " + aliases;
  f.method->configure_build_options(options.c_str(), map);
  f.method->configure_recall_options("");
  bench_words::WordsReader reader(&f.streets);
  f.method->make(&reader, 0, ZodReporter::null(), nullptr);
  // The parser has read its files: only the saved method is kept.
  for (const std::string& path : {affixes, grammar, aliases}) unlink(path.c_str());
  rmdir(dir);
  f.queries = typos(f.streets, kQueries);
  for (int k = 0; k < 5; ++k) {
    const Hits got = method_hits(f, f.queries[k]);
    const Hits want = scan_hits(f, f.queries[k]);
    for (const auto& [address, v] : got) f.mismatches += v >= 220 && want.count(address) == 0;
    for (const auto& [address, v] : want) f.mismatches += v >= 245 && got.count(address) == 0;
  }
  return made;
}

Field& field() {
  // Threaded benchmarks ask at once: the first builds the field.
  static const std::unique_ptr<Field> made = make_field();
  return *made;
}

void BM_StreetMethodRecall(benchmark::State& state) {
  Field& f = bench_recall::run_queries(state, field, [](Field& in, const std::string& q) {
    return method_hits(in, q).size();
  });
  state.counters["mismatches"] = f.mismatches;
}
BENCHMARK(BM_StreetMethodRecall)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StreetPerRecordScorer(benchmark::State& state) {
  bench_recall::run_queries(state, field, [](Field& in, const std::string& q) { return scan_hits(in, q).size(); });
}
BENCHMARK(BM_StreetPerRecordScorer)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
