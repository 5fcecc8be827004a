// Fuzz target: the built-in alias generators on arbitrary bytes, and the
// skip-word file of the last-name generator. The first byte picks the case:
// 0 to 4 run that kind (FIRSTNAME, LASTNAME, EMAIL, TELEPHONE, STREET) on
// the rest as one value, exactly sized so a step past its end is seen; 5
// writes the rest as a skip-word file, configures a last-name generator
// with it and runs it on the lines of the file. Every alias must be a
// non-empty text; a clone must give the same aliases.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_alias_gens.h"

namespace {

const std::string& dir() {
    static std::string made_dir;
    if (made_dir.empty()) {
        char tmpl[] = "/dev/shm/zandrel-aliasgen-XXXXXX";
        char fallback[] = "/tmp/zandrel-aliasgen-XXXXXX";
        char* made = mkdtemp(tmpl);
        if (!made) made = mkdtemp(fallback);
        zod_fuzz::check(made != nullptr, "mkdtemp");
        made_dir = made;
        atexit([] {
            for (const char* name : {"/skip.txt", "/affix.txt", "/grammar.dat"})
                unlink((made_dir + name).c_str());
            rmdir(made_dir.c_str());
        });
    }
    return made_dir;
}

void write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    zod_fuzz::check(f != nullptr, "fopen");
    zod_fuzz::check(fwrite(data, 1, size, f) == size, "fwrite");
    fclose(f);
}

// The generators of the five kinds, made once; the street kind with a
// small grammar.
DastAliasGenerator* kind(int k) {
    static std::unique_ptr<DastAliasGenerator> gens[DastAliasGenerator::NUM_KINDS];
    if (!gens[k]) {
        std::string options;
        if (k == DastAliasGenerator::STREET) {
            const char affix[] = "strasse\nstr\nweg\nplatz\n";
            const char grammar[] = "STEM AFFIX\nSTEM AFFIX STEM\nSTEM STEM AFFIX\nSTEM\nSTEM STEM\n";
            write_file(dir() + "/affix.txt", affix, sizeof affix - 1);
            write_file(dir() + "/grammar.dat", grammar, sizeof grammar - 1);
            options = "-skip_affix_penalty 0 -affix_file {" + dir() + "/affix.txt} -grammar_file {" +
                      dir() + "/grammar.dat}";
        } else if (k == DastAliasGenerator::FIRSTNAME) {
            options = "-generate_initials";
        }
        gens[k].reset(DastAliasGenerator::create_generic_generator(
            DastAliasGenerator::test_kind_name(k), options.c_str(), ZodReporter::null()));
        zod_fuzz::check(gens[k] != nullptr, "a kind is not registered");
    }
    return gens[k].get();
}

typedef std::vector<std::pair<std::string, int>> Aliases;

Aliases run(DastAliasGenerator* gen, const char* value) {
    DastAliasResult result;
    gen->generate_aliases(value, &result, ZodReporter::null());
    Aliases out;
    for (const GeneratedAlias* a = result.get_aliases(); a; a = a->next) {
        zod_fuzz::check(a->aliasString != nullptr && a->aliasString[0] != 0, "an empty alias");
        out.push_back({a->aliasString, a->aliasPenalty});
    }
    return out;
}

void run_value(DastAliasGenerator* gen, const uint8_t* data, size_t size) {
    // Exactly sized: the terminator is the last byte of the allocation.
    std::unique_ptr<char[]> value(new char[size + 1]);
    memcpy(value.get(), data, size);
    value[size] = 0;
    Aliases first = run(gen, value.get());
    if (size < 64) {
        std::unique_ptr<DastAliasGenerator> copy(gen->clone());
        zod_fuzz::check(copy != nullptr, "clone");
        if (dynamic_cast<DastLastnameAliasGenerator*>(gen) == nullptr)
            zod_fuzz::check(run(copy.get(), value.get()) == first, "a clone answers otherwise");
    }
}

void run_skipword_file(const uint8_t* data, size_t size) {
    std::string file = dir() + "/skip.txt";
    write_file(file, data, size);
    DastLastnameAliasGenerator gen;
    std::string options = "-skipwords_file {" + file + "}";
    if (gen.configure(options.c_str(), ZodReporter::null()) < 0) return;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (int lines = 0; at < text.size() && lines < 16; ++lines) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        line = line.c_str();  // up to a NUL byte
        run_value(&gen, reinterpret_cast<const uint8_t*>(line.data()), line.size());
        at = nl + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    if (size == 0) return 0;
    int pick = data[0] % 6;
    if (pick == 5) {
        run_skipword_file(data + 1, size - 1);
        return 0;
    }
    // A value ends at its first NUL byte, as a field value does.
    size_t len = strnlen(reinterpret_cast<const char*>(data + 1), size - 1);
    run_value(kind(pick), data + 1, len);
    return 0;
}
