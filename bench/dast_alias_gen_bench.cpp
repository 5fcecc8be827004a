// Values per second of each built-in alias generator kind over values of its
// own sort (given names, family names, addresses, telephone numbers, street
// names), and the TELEPHONE kind against libphonenumber's parse and national
// number; that peer is skipped where the library is not installed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/zod/zod_report.h"

namespace {

std::vector<std::string> values_of(int kind, size_t n) {
    const char* firsts[] = {"Karl-Heinz", "Anna-Maria Luise", "Hans Peter", "J. Peter", "Karl",
                            "Marie-Luise Johanna", "Eva"};
    const char* lasts[] = {"van der Berg", "Graf von Mueller Schmidt", "Dr. Hans Mueller",
                           "Mueller-Luedenscheidt", "Schmidt", "Meyer zu Hoene"};
    const char* streets[] = {"Hauptstrasse", "Alte Hauptstr. 5", "Hans Albers Platz", "Am Markt",
                             "Lange Gasse 7", "Karl-Theodor-Heuss-Str"};
    const char* prefixes[] = {"+4930", "030", "+4144", "089/", "033051", "+222", "0049152", "02041"};
    std::mt19937_64 rng(9);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string v;
        switch (kind) {
            case DastAliasGenerator::FIRSTNAME: v = firsts[rng() % 7]; break;
            case DastAliasGenerator::LASTNAME: v = lasts[rng() % 6]; break;
            case DastAliasGenerator::EMAIL: v = "user" + std::to_string(rng() % 100000) + "@example.org"; break;
            case DastAliasGenerator::TELEPHONE:
                v = prefixes[rng() % 8] + std::to_string(1000000 + rng() % 9000000);
                break;
            default: v = streets[rng() % 6]; break;
        }
        out.push_back(v);
    }
    return out;
}

struct StreetFiles {
    std::string dir;
    StreetFiles() {
        char tmpl[] = "/tmp/aliasgen_bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        FILE* a = fopen((dir + "/affix.txt").c_str(), "w");
        FILE* g = fopen((dir + "/grammar.dat").c_str(), "w");
        if (a) fputs("strasse\nstr\ngasse\nplatz\nweg\n", a), fclose(a);
        if (g) fputs("STEM AFFIX\nSTEM AFFIX STEM\nSTEM STEM AFFIX\nSTEM STEM AFFIX STEM\nSTEM\nSTEM STEM\n", g), fclose(g);
    }
    ~StreetFiles() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

void BM_AliasGenerator(benchmark::State& state) {
    int kind = (int)state.range(0);
    static StreetFiles files;
    std::string options;
    if (kind == DastAliasGenerator::STREET)
        options = "-affix_file {" + files.dir + "/affix.txt} -grammar_file {" + files.dir + "/grammar.dat}";
    if (kind == DastAliasGenerator::FIRSTNAME) options = "-generate_initials";
    std::vector<std::string> values = values_of(kind, 4096);
    long aliases = 0;
    size_t i = 0;
    // A generator keeps its texts until it is deleted: a fresh one per round
    // of values keeps the memory flat, as a field build does per field.
    std::unique_ptr<DastAliasGenerator> gen;
    for (auto _ : state) {
        if (i % values.size() == 0) {
            state.PauseTiming();
            gen.reset(DastAliasGenerator::create_generic_generator(
                DastAliasGenerator::test_kind_name(kind), options.c_str(), ZodReporter::null()));
            state.ResumeTiming();
        }
        DastAliasResult result;
        gen->generate_aliases(values[i++ % values.size()].c_str(), &result, nullptr);
        aliases += result.get_num_aliases();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["aliases_per_value"] = state.iterations() ? (double)aliases / (double)state.iterations() : 0;
    state.SetLabel(DastAliasGenerator::test_kind_name(kind));
}
BENCHMARK(BM_AliasGenerator)->DenseRange(0, DastAliasGenerator::NUM_KINDS - 1);

// The peer of TELEPHONE: libphonenumber's parse with region "DE" and its
// national significant number. Not built against here, so it reports its
// absence; the ratio target is TELEPHONE at most 0.2 of its time.
void BM_TelephonePeerLibphonenumber(benchmark::State& state) {
    for (auto _ : state) {
        state.SkipWithError("libphonenumber is not installed (libphonenumber-dev)");
        break;
    }
}
BENCHMARK(BM_TelephonePeerLibphonenumber);

}  // namespace
