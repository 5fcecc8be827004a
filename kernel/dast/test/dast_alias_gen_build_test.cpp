// Bases whose fields carry the five built-in alias generators: the kinds are
// registered under their names, the aliases reach the fields, and the base
// and its strings files come out byte for byte the same whatever the number
// of build worker threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace fs = std::filesystem;

namespace {

const char* const kFields[] = {"FIRST", "LAST", "MAIL", "PHONE", "STREET", "CITY"};
const int kNumFields = 6;
const char* const kKinds[] = {"FirstName", "lastname", "EMAIL", "Telephone", "street", nullptr};

// Records whose values give every kind something to do.
std::vector<std::string> records(size_t n, uint64_t seed) {
    const char* firsts[] = {"Karl-Heinz", "Anna-Maria Luise", "Hans Peter", "J. Peter", "Karl",
                            "\xC3\x89mile-Zo\xC3\xA9", "Eva"};
    const char* lasts[] = {"van der Berg", "Graf von Mueller Schmidt", "Dr. Hans Mueller",
                           "Mueller-Luedenscheidt", "Schmidt", "aan den Berg"};
    const char* streets[] = {"Hauptstrasse", "Alte Hauptstr. 5", "Hans Albers Platz", "Am Markt",
                             "Lange Gasse 7", "Kurze Str"};
    const char* prefixes[] = {"+4930", "030", "+4144", "089/", "033051", "+222", "0049152"};
    std::mt19937_64 rng(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string first = firsts[rng() % 7], last = lasts[rng() % 6];
        std::string local = first.substr(0, first.find_first_of(" -")) + std::to_string(rng() % 50);
        std::string line = first + "\t" + last + "\t" + local + "@example.org\t" +
                           prefixes[rng() % 7] + std::to_string(1000000 + rng() % 9000000) + "\t" +
                           streets[rng() % 6] + "\tCity" + std::to_string(rng() % 20);
        out.push_back(line);
    }
    return out;
}

struct Image {
    std::string base;
    std::map<std::string, std::string> tera;
    std::vector<Large> generated;  // per field: base ids of generated aliases
};

Image build(const std::string& dir, const std::string& src, const std::string& options_dir,
            int workers, bool with_generators, int* rc) {
    DastParallelResource::set_build_worker_threads(workers);
    auto* b = new DastBase(kNumFields, kFields, nullptr, "unset", dir.c_str(), "utf-8", 0, 0, "v1", 0, 0);
    std::string street_options = "-affix_file {" + options_dir + "/affix.txt} -grammar_file {" +
                                 options_dir + "/grammar.dat} -skip_affix_penalty 5";
    for (int i = 0; i < kNumFields; ++i) {
        const char* kind = with_generators ? kKinds[i] : nullptr;
        const char* options = i == 4 ? street_options.c_str() : i == 0 ? "-generate_initials" : "";
        EXPECT_EQ(b->assign(kFields[i], "ADVANCED|CHANGING|FULL|ORIGINAL", 30, nullptr, nullptr, nullptr,
                            kind ? "generic" : nullptr, kind, kind ? options : nullptr, nullptr,
                            nullptr, -1, ZodReporter::null(), 0),
                  0)
            << kFields[i];
    }
    // The workers share the reporter: it must be safe for threads.
    *rc = b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, ZodReporter::null());
    Image im;
    if (*rc == 0) {
        im.base = zod_test::image_of([&](ZodFile* f) { b->save(f); });
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tera") im.tera[e.path().filename()] = zod_test::slurp(e.path());
        for (int i = 0; i < kNumFields; ++i) {
            auto* field = static_cast<DastBaseField*>(b->get_field(i));
            im.generated.push_back(field->allBaseIDs - field->numBaseIDs);
        }
    }
    b->destroy();
    DastParallelResource::set_build_worker_threads(1);
    return im;
}

}  // namespace

TEST(DastAliasGenKinds, EveryKindIsRegisteredWithItsDefaults) {
    const char* defaults[] = {"-alias_penalty 5 -step_penalty 5 -initials_penalty 15",
                              "-alias_penalty 5 -skipwords_file {}", "-alias_penalty 5",
                              "-alias_penalty 5",
                              "-skip_penalty 20 -abbreviate_penalty 10 -skip_step_penalty 20 "
                              "-skip_affix_penalty -1 -abbrev_step_penalty 10 -affix_file {} "
                              "-grammar_file {} -abbrev_penalty 10 -skip_stem_penalty 20"};
    for (int k = 0; k < DastAliasGenerator::NUM_KINDS; ++k) {
        const char* name = DastAliasGenerator::test_kind_name(k);
        ASSERT_NE(DastAliasGenericGenerator::Kind::find(k), nullptr) << name;
        EXPECT_STREQ(DastAliasGenerator::get_defaults(name), defaults[k]) << name;
        std::unique_ptr<DastAliasGenerator> gen(DastAliasGenerator::create_generic_generator(
            name, DastAliasGenerator::get_defaults(name), ZodReporter::null()));
        ASSERT_NE(gen, nullptr) << name;
        EXPECT_TRUE(gen->is_parallelizable());
        // The defaults string reads back as the kind's defaults.
        EXPECT_EQ(gen->configure(DastAliasGenerator::get_defaults(name), ZodReporter::null()), 0) << name;
        std::unique_ptr<DastAliasGenerator> copy(gen->clone());
        EXPECT_NE(copy, nullptr);
    }
    EXPECT_NE(dynamic_cast<DastFirstnameAliasGenerator*>(
                  std::unique_ptr<DastAliasGenerator>(DastAliasGenerator::create_generic_generator(
                                                          "firstname", nullptr, nullptr))
                      .get()),
              nullptr);
}

TEST(DastAliasGenKinds, WorkerCountsBuildTheSameBytes) {
    zod_test::TempDir dir;
    std::string src = dir.file("records.txt");
    ASSERT_TRUE(dast_test::write_lines_file(src, records(3000, 5)));
    zod_test::spit(dir.file("affix.txt"), "strasse\nstr\ngasse\nplatz\n");
    zod_test::spit(dir.file("grammar.dat"), "STEM AFFIX\nSTEM AFFIX STEM\nSTEM STEM AFFIX\nSTEM\nSTEM STEM\n");
    // One directory for every build: the base names it.
    std::string out = dir.file("out");
    fs::create_directory(out);
    int rc = -1;
    Image one = build(out, src, dir.path(), 1, true, &rc);
    ASSERT_EQ(rc, 0);
    Image eight = build(out, src, dir.path(), 8, true, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(one.base == eight.base);
    ASSERT_EQ(one.tera.size(), eight.tera.size());
    for (const auto& [name, bytes] : one.tera) EXPECT_TRUE(eight.tera[name] == bytes) << name;
    // Every kind generated aliases; the field without one none.
    ASSERT_EQ(one.generated.size(), (size_t)kNumFields);
    for (int i = 0; i < 5; ++i) EXPECT_GT(one.generated[i], 0) << kFields[i];
    EXPECT_EQ(one.generated[5], 0);
    EXPECT_EQ(one.generated, eight.generated);
    Image without = build(out, src, dir.path(), 8, false, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(without.base == one.base);
}
