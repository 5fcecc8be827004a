// Feeds the decompose alias generator an alias file that is the fuzz input:
// the generator reads its known pairs from it, scans the input's first
// lines as logged entries against a fixed word list, and appends what it
// accepted to the file. Lines of any shape, lengths and bytes may give
// wrong pairs, never a crash, a hang or an unbounded allocation.
//
// Seeds come from the library's own writer: build this file alone with
// -DTERA_MULTI_ALIAS_WRITE_SEEDS (linked with libzandrel) and run it with
// the corpus directory as argument.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi_alias.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

// Entries scanned per input, and their longest prefix taken.
const int MAX_ENTRIES = 16;
const size_t MAX_ENTRY = 200;
const char* const WORDS = "database network\nsunshine\nnet\nwork\nlow-cost airline\nbook shop\n";

const std::string& word_file() {
    static const std::string* path = [] {
        auto* p = new std::string(zod_fuzz_map::work_dir() + "/words.txt");
        zod_fuzz_map::write_file(*p, WORDS);
        return p;
    }();
    return *path;
}

void run(const std::string& alias_file, const std::string& input) {
    TeraMultiAlias gen(TeraMap::get_ident_map(), word_file().c_str(), alias_file.c_str(), 10, "-", 2, 200);
    if (gen.initialize() < 0)
        return;
    size_t from = 0;
    for (int n = 0; n < MAX_ENTRIES && from < input.size(); ++n) {
        size_t to = input.find('\n', from);
        if (to == std::string::npos)
            to = input.size();
        std::string entry = input.substr(from, std::min(to - from, MAX_ENTRY));
        gen.process_entry(entry.c_str());
        from = to + 1;
    }
    gen.dump(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZodReporter::clear_default();  // warnings are not wanted
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string alias_file = zod_fuzz_map::work_dir() + "/aliases.txt";
    zod_fuzz_map::write_file(alias_file, input);
    try {
        run(alias_file, input);
    } catch (const ZodException&) {
    }
    std::filesystem::remove(alias_file);
    return 0;
}

#ifdef TERA_MULTI_ALIAS_WRITE_SEEDS
namespace {

// The alias file the generator writes after scanning `entries`, with
// `known` in it from the start.
void make_seed(const std::string& seed, const std::string& known, const std::vector<std::string>& entries) {
    const std::string path = zod_fuzz_map::work_dir() + "/" + seed;
    zod_fuzz_map::write_file(path, known);
    {
        TeraMultiAlias gen(TeraMap::get_ident_map(), word_file().c_str(), path.c_str(), 10, "-", 2, 200);
        if (gen.initialize() < 0)
            abort();
        for (const std::string& e : entries)
            gen.process_entry(e.c_str());
        gen.dump(1);
    }
    std::filesystem::copy_file(path, seed, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    make_seed("empty", "", {});
    make_seed("learnt", "", {"data base", "sun sh ine", "net work", "book shop", "low cost air line"});
    make_seed("known", "data base\t10\tdatabase\n", {"data base", "sunshine", "low-cost airline", "net wrk"});
    return 0;
}
#endif
