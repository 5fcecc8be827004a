#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

// ---------------------------------------------------------------- helpers

// Collects the lines and events of the default reporter while it lives.
class CaptureDefault : public ZodReporter {
public:
    std::vector<std::string> events;
    std::vector<std::string> lines;

    CaptureDefault() : previous(ZodReporter::use_default()) { set_as_default(); }
    ~CaptureDefault() override { previous->set_as_default(); }
    int event_func(const char* text, const char* code) override {
        events.push_back(std::string(code) + " " + text);
        return 0;
    }
    int report_func(const char* text) override {
        lines.push_back(text);
        return 0;
    }

private:
    ZodReporter* previous;
};

std::vector<std::pair<std::string, int>> aliases_of(const DastAliasResult& result) {
    std::vector<std::pair<std::string, int>> out;
    for (GeneratedAlias* a = result.get_aliases(); a; a = a->next)
        out.emplace_back(a->aliasString, a->aliasPenalty);
    return out;
}

typedef std::vector<std::pair<std::string, int>> AliasList;

// A built-in kind for the tests: aliases are the value's prefixes, penalised
// by the option "-step".
class PrefixKind : public DastAliasGenericGenerator {
public:
    int step = 10;
    std::string lastOptions;

    static DastAliasGenericGenerator* create() { return new PrefixKind; }
    static const char* defaults() { return "-step 10"; }

    DastAliasGenerator* clone() override {
        auto* copy = new PrefixKind;
        copy->step = step;
        return copy;
    }
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter*) override {
        int n = 0;
        for (size_t len = 1; len < strlen(string); ++len, ++n) {
            char* text = malloc_string(len + 1);
            memcpy(text, string, len);
            text[len] = 0;
            result->add_alias(text, step * (int)(strlen(string) - len));
        }
        return n;
    }
    int configure(const char* options, ZodReporter*) override {
        lastOptions = options ? options : "<null>";
        int value = 0;
        if (options && sscanf(options, "-step %d", &value) == 1) {
            step = value;
            return 0;
        }
        return -1;
    }
};

// A script engine's prototype: answers for generate commands that begin with
// its prefix, and logs every question.
class ScriptProto : public DastAliasScriptingGenerator {
public:
    std::string prefix;
    std::vector<std::string>* log;
    bool parallel;
    std::string configured;

    ScriptProto(std::string p, std::vector<std::string>* l, bool par = false)
        : prefix(std::move(p)), log(l), parallel(par) {}

    DastAliasGenerator* clone() override { return new ScriptProto(prefix, log, parallel); }
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter*) override {
        std::string text = prefix + string;
        return result->add_alias(memAt.attach(text.c_str()), 1);
    }
    int configure(const char* options, ZodReporter*) override {
        configured = options ? options : "<null>";
        return 0;
    }
    bool is_parallelizable() const override { return parallel; }
    int init() override { return 0; }
    DastAliasScriptingGenerator* make(const char*, const char* generate_cmd) override {
        if (log) log->push_back(prefix);
        if (strncmp(generate_cmd, prefix.c_str(), prefix.size()) != 0) return nullptr;
        return new ScriptProto(prefix, nullptr, parallel);
    }
};

// The first kind without a registration, or UNKNOWN when all have one.
int unregistered_kind() {
    for (int k = 0; k < DastAliasGenerator::NUM_KINDS; ++k)
        if (DastAliasGenericGenerator::Kind::find(k) == nullptr) return k;
    return DastAliasGenerator::UNKNOWN;
}

// ---------------------------------------------------------------- results

TEST(DastAliasResult, AddsNewestFirstAndReferencesTheText) {
    DastAliasResult result;
    const char* first = "first";
    EXPECT_EQ(result.add_alias(first, 3), 1);
    EXPECT_EQ(result.add_alias("second", -2), 2);
    EXPECT_EQ(result.add_alias(nullptr, 0), -1);
    EXPECT_EQ(aliases_of(result), (AliasList{{"second", -2}, {"first", 3}}));
    EXPECT_EQ(result.get_aliases()->next->aliasString, first);
    GeneratedAlias* a = result.get_aliases();
    EXPECT_EQ(a->aliasID, -1);
    EXPECT_EQ(a->origFreq, -1);
    EXPECT_EQ(a->originalString, nullptr);

    result.add_original_string("source");
    result.add_original_frequency(17);
    for (GeneratedAlias* g = result.get_aliases(); g; g = g->next) {
        EXPECT_STREQ(g->originalString, "source");
        EXPECT_EQ(g->origFreq, 17);
    }
    result.clean();
    EXPECT_EQ(result.get_num_aliases(), 0);
    EXPECT_EQ(result.get_aliases(), nullptr);
}

TEST(DastAliasResult, MergeAppendsTheOtherListAndEmptiesIt) {
    DastAliasResult into, from;
    into.add_alias("a", 1);
    into.add_alias("b", 2);
    from.add_alias("c", 3);
    from.add_alias("d", 4);
    EXPECT_EQ(into.merge_results(&from), 4);
    EXPECT_EQ(into.get_num_aliases(), 4);
    EXPECT_EQ(aliases_of(into), (AliasList{{"b", 2}, {"a", 1}, {"d", 4}, {"c", 3}}));
    EXPECT_EQ(from.get_num_aliases(), 0);
    EXPECT_EQ(from.get_aliases(), nullptr);

    DastAliasResult empty;
    EXPECT_EQ(empty.merge_results(&into), 4);
    EXPECT_EQ(aliases_of(empty), (AliasList{{"b", 2}, {"a", 1}, {"d", 4}, {"c", 3}}));
    EXPECT_EQ(empty.merge_results(&empty), 4);
    EXPECT_EQ(empty.merge_results(nullptr), 4);
}

TEST(DastAliasResult, DetachHandsOverTheList) {
    DastAliasResult result;
    result.add_alias("x", 0);
    result.add_alias("y", 0);
    GeneratedAlias* list = result.detach_aliases();
    EXPECT_EQ(result.get_num_aliases(), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->aliasString, "y");
    DastAliasResult::delete_aliases(list);
}

TEST(DastAliasResult, GeneratorResultCopiesTexts) {
    PrefixKind generator;
    DastAliasGenResult result(&generator);
    char buffer[] = "volatile";
    EXPECT_EQ(result.add_alias(buffer, 5), 1);
    strcpy(buffer, "changed!");
    EXPECT_STREQ(result.get_aliases()->aliasString, "volatile");
    EXPECT_NE(result.get_aliases()->aliasString, buffer);

    DastAliasGenResult orphan(nullptr);
    EXPECT_EQ(orphan.add_alias("x", 1), -1);
    EXPECT_EQ(orphan.get_num_aliases(), 0);
}

TEST(GeneratedAlias, OrdersByTextThenPenalty) {
    struct Case {
        const char* a;
        int pa;
        const char* b;
        int pb;
        int sign;
    } cases[] = {
        {"abc", 5, "abd", 0, -1}, {"abd", 0, "abc", 5, 1},   {"ab", 9, "abc", 0, -1},
        {"x", 1, "x", 2, -1},     {"x", 2, "x", 1, 1},       {"x", 3, "x", 3, 0},
        {"x", INT_MIN, "x", INT_MAX, -1}, {"x", INT_MAX, "x", INT_MIN, 1},
        {"\xe4", 0, "z", 0, 1},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        GeneratedAlias a, b;
        a.aliasString = c.a;
        a.aliasPenalty = c.pa;
        b.aliasString = c.b;
        b.aliasPenalty = c.pb;
        int got = GeneratedAlias::compare(&a, &b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << "/" << c.pa << " vs " << c.b << "/" << c.pb;
    }
}

// ---------------------------------------------------------------- built-in kinds

TEST(DastAliasGenerator, KindNamesMatchInAnyCase) {
    EXPECT_EQ(DastAliasGenerator::get_kind("firstname"), DastAliasGenerator::FIRSTNAME);
    EXPECT_EQ(DastAliasGenerator::get_kind("FirstName"), DastAliasGenerator::FIRSTNAME);
    EXPECT_EQ(DastAliasGenerator::get_kind("FIRSTNAME"), DastAliasGenerator::FIRSTNAME);
    EXPECT_EQ(DastAliasGenerator::get_kind("lastname"), DastAliasGenerator::LASTNAME);
    EXPECT_EQ(DastAliasGenerator::get_kind("Email"), DastAliasGenerator::EMAIL);
    EXPECT_EQ(DastAliasGenerator::get_kind("telephone"), DastAliasGenerator::TELEPHONE);
    EXPECT_EQ(DastAliasGenerator::get_kind("street"), DastAliasGenerator::STREET);
    EXPECT_EQ(DastAliasGenerator::get_kind("FIRST_NAME"), DastAliasGenerator::UNKNOWN);
    EXPECT_EQ(DastAliasGenerator::get_kind("STREETS"), DastAliasGenerator::UNKNOWN);
    EXPECT_EQ(DastAliasGenerator::get_kind(nullptr), DastAliasGenerator::UNKNOWN);
    EXPECT_STREQ(DastAliasGenerator::test_kind_name(DastAliasGenerator::STREET), "STREET");
    EXPECT_EQ(DastAliasGenerator::test_kind_name(5), nullptr);
}

TEST(DastAliasGenerator, UnrecognizedNameWarnsAndGivesNothing) {
    CaptureDefault capture;
    EXPECT_EQ(DastAliasGenerator::get_defaults("FIRST_NAME"), nullptr);
    ASSERT_EQ(capture.events.size(), 1u);
    EXPECT_EQ(capture.events[0], "wQELT_0000 Unrecognized Alias Generator: 'FIRST_NAME'\n");
    EXPECT_EQ(DastAliasGenerator::create_generic_generator("FIRST_NAME", "", nullptr), nullptr);
    EXPECT_EQ(capture.events.size(), 1u);  // no message from the factory
}

TEST(DastAliasGenerator, RegisteredKindIsFoundByNameInAnyCase) {
    DastAliasGenericGenerator::Kind kind(DastAliasGenerator::EMAIL, PrefixKind::create,
                                         PrefixKind::defaults);
    EXPECT_STREQ(DastAliasGenerator::get_defaults("email"), "-step 10");
    std::unique_ptr<DastAliasGenerator> g(
        DastAliasGenerator::create_generic_generator("EMail", "-step 3", nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->is_parallelizable());
    EXPECT_EQ(static_cast<PrefixKind*>(g.get())->step, 3);
    DastAliasResult result;
    g->generate_aliases("abc", &result, nullptr);
    EXPECT_EQ(aliases_of(result), (AliasList{{"ab", 3}, {"a", 6}}));
    // Built-in kinds are never cached.
    EXPECT_EQ(g->activate_cache("/tmp", "stem"), -1);
    EXPECT_EQ(g->alias_cache_lookup("abc", &result), -1);
    EXPECT_EQ(g->cache("abc", &result), -1);
}

TEST(DastAliasGenerator, BadOptionsStillYieldTheGenerator) {
    DastAliasGenericGenerator::Kind kind(DastAliasGenerator::EMAIL, PrefixKind::create,
                                         PrefixKind::defaults);
    std::unique_ptr<DastAliasGenerator> g(
        DastAliasGenerator::create_generic_generator("email", "-nonsense", nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(static_cast<PrefixKind*>(g.get())->step, 10);
    EXPECT_EQ(static_cast<PrefixKind*>(g.get())->lastOptions, "-nonsense");
}

TEST(DastAliasGenerator, NewestKindRegistrationWinsAndLeavesWhenDestroyed) {
    const DastAliasGenericGenerator::Kind* before =
        DastAliasGenericGenerator::Kind::find(DastAliasGenerator::LASTNAME);
    {
        DastAliasGenericGenerator::Kind kind(DastAliasGenerator::LASTNAME, PrefixKind::create,
                                             PrefixKind::defaults);
        EXPECT_EQ(DastAliasGenericGenerator::Kind::find(DastAliasGenerator::LASTNAME), &kind);
    }
    EXPECT_EQ(DastAliasGenericGenerator::Kind::find(DastAliasGenerator::LASTNAME), before);
}

TEST(DastAliasGenerator, KnownKindWithoutRegistrationGivesNothing) {
    int kind = unregistered_kind();
    if (kind == DastAliasGenerator::UNKNOWN) GTEST_SKIP() << "every kind is registered";
    const char* name = DastAliasGenerator::test_kind_name(kind);
    CaptureDefault capture;
    EXPECT_EQ(DastAliasGenerator::get_defaults(name), nullptr);
    EXPECT_EQ(capture.events.size(), 1u);
    EXPECT_EQ(DastAliasGenerator::create_generic_generator(name, "", nullptr), nullptr);
}

// ---------------------------------------------------------------- script-defined

TEST(DastAliasScriptingGenerator, PrototypesAreAskedByFallingPriority) {
    std::vector<std::string> log;
    ScriptProto first("first:", &log), second("second:", &log), high("high:", &log);
    DastAliasScriptingGenerator::Factory f1(&first, 0);
    DastAliasScriptingGenerator::Factory f2(&second, 0);
    DastAliasScriptingGenerator::Factory f3(&high, 1);
    EXPECT_EQ(DastAliasScriptingGenerator::factory(nullptr, "nobody"), nullptr);
    std::vector<std::string> ours;
    for (const std::string& s : log)
        if (s == "first:" || s == "second:" || s == "high:") ours.push_back(s);
    EXPECT_EQ(ours, (std::vector<std::string>{"high:", "first:", "second:"}));

    log.clear();
    std::unique_ptr<DastAliasScriptingGenerator> made(
        DastAliasScriptingGenerator::factory("conf", "second:proc"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<ScriptProto*>(made.get())->prefix, "second:");
    // The first answer ends the search.
    EXPECT_EQ(log.back(), "second:");
}

TEST(DastAliasScriptingGenerator, EmptyGenerateCommandAsksNobody) {
    std::vector<std::string> log;
    ScriptProto proto("", &log);  // would answer any command
    DastAliasScriptingGenerator::Factory f(&proto, 5);
    EXPECT_EQ(DastAliasScriptingGenerator::factory("conf", ""), nullptr);
    EXPECT_EQ(DastAliasScriptingGenerator::factory("conf", nullptr), nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(DastAliasScriptingGenerator::is_parallelizable_scripting("conf", ""));

    AliasGenConfig config;
    config.assign(nullptr, nullptr, "conf", "", false);
    EXPECT_EQ(DastAliasGenerator::factory(&config, nullptr), nullptr);
    EXPECT_FALSE(DastAliasGenerator::is_parallelizable(&config));
}

TEST(DastAliasScriptingGenerator, ConfigurationOfTheApplicationReachesTheEngine) {
    std::vector<std::string> log;
    ScriptProto proto("tcl:", &log, true);
    DastAliasScriptingGenerator::Factory f(&proto, 0);
    AliasGenConfig config;
    config.assign("ignored", "-opt 1", "tcl:configure", "tcl:generate", false);
    std::unique_ptr<DastAliasGenerator> g(DastAliasGenerator::factory(&config, nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(static_cast<ScriptProto*>(g.get())->configured, "-opt 1");
    EXPECT_TRUE(DastAliasGenerator::is_parallelizable(&config));
    // Scripting generators keep no cache yet.
    DastAliasResult result;
    EXPECT_EQ(g->alias_cache_lookup("x", &result), -1);
    EXPECT_EQ(g->cache("x", &result), -1);
}

TEST(DastAliasScriptingGenerator, ConfigurationReadFromAFileIsNeverRun) {
    std::vector<std::string> log;
    ScriptProto proto("", &log, true);  // would run any command
    DastAliasScriptingGenerator::Factory f(&proto, 0);

    AliasGenConfig written;
    written.assign(nullptr, nullptr, "exec rm -rf /", "exec rm -rf /", false);
    char buffer[512];
    ZodFile out;
    out.init_write(buffer, sizeof buffer);
    written.save(&out);
    AliasGenConfig read_back;
    ZodFile in;
    in.init_read(buffer, out.get_pos());
    ASSERT_EQ(read_back.read(&in), 0);
    EXPECT_TRUE(read_back.readFromFile);

    ZodReporter* quiet = ZodReporter::null();
    EXPECT_EQ(DastAliasGenerator::factory(&read_back, quiet), nullptr);
    EXPECT_FALSE(DastAliasGenerator::is_parallelizable(&read_back));
    std::unique_ptr<AliasGenConfig> copied(AliasGenConfig::copy(&read_back));
    EXPECT_EQ(DastAliasGenerator::factory(copied.get(), quiet), nullptr);
    EXPECT_TRUE(log.empty());
}

TEST(DastAliasScriptingGenerator, GenericConfigurationReadFromAFileIsMadeByName) {
    DastAliasGenericGenerator::Kind kind(DastAliasGenerator::TELEPHONE, PrefixKind::create,
                                         PrefixKind::defaults);
    AliasGenConfig written;
    written.assign("telephone", "-step 4", nullptr, nullptr, true);
    char buffer[512];
    ZodFile out;
    out.init_write(buffer, sizeof buffer);
    written.save(&out);
    AliasGenConfig read_back;
    ZodFile in;
    in.init_read(buffer, out.get_pos());
    ASSERT_EQ(read_back.read(&in), 0);
    std::unique_ptr<DastAliasGenerator> g(DastAliasGenerator::factory(&read_back, nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(static_cast<PrefixKind*>(g.get())->step, 4);
    EXPECT_TRUE(DastAliasGenerator::is_parallelizable(&read_back));
    EXPECT_EQ(DastAliasGenerator::factory(nullptr, nullptr), nullptr);
    EXPECT_TRUE(DastAliasGenerator::is_parallelizable(nullptr));
}

// ---------------------------------------------------------------- wrap

TEST(DastWrapAliasGenerator, ForwardsToTheGeneratorFoundByName) {
    std::vector<std::string> log;
    ScriptProto proto("wrapped", &log, true);
    DastAliasScriptingGenerator::Factory f(&proto, 0);
    DastWrapAliasGenerator wrap("wrapped");
    EXPECT_FALSE(wrap.is_parallelizable());
    DastAliasResult result;
    EXPECT_EQ(wrap.generate_aliases("x", &result, nullptr), -1);
    ASSERT_EQ(wrap.init(), 0);
    EXPECT_TRUE(wrap.is_parallelizable());
    EXPECT_EQ(wrap.configure("-a", nullptr), 0);
    EXPECT_EQ(static_cast<ScriptProto*>(wrap.delegateGen)->configured, "-a");
    EXPECT_EQ(wrap.generate_aliases(":v", &result, nullptr), 1);
    EXPECT_EQ(aliases_of(result), (AliasList{{"wrapped:v", 1}}));
    EXPECT_EQ(wrap.make(nullptr, "wrapped"), nullptr);

    std::unique_ptr<DastAliasGenerator> copy(wrap.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(static_cast<DastWrapAliasGenerator*>(copy.get())->delegateName, "wrapped");
    EXPECT_NE(static_cast<DastWrapAliasGenerator*>(copy.get())->delegateGen, wrap.delegateGen);
}

TEST(DastWrapAliasGenerator, UnknownNameFailsInitAndClone) {
    DastWrapAliasGenerator wrap("no-such-generator");
    CaptureDefault capture;
    EXPECT_EQ(wrap.init(), -1);
    ASSERT_EQ(capture.events.size(), 1u);
    EXPECT_EQ(capture.events[0],
              "wQELT_0000 Could not initialize alias generator with name 'no-such-generator': "
              "Factory returned null\n");
    EXPECT_EQ(wrap.clone(), nullptr);
    EXPECT_EQ(wrap.configure("-x", nullptr), -1);
    EXPECT_FALSE(wrap.is_parallelizable());
}

// ---------------------------------------------------------------- configuration

struct ConfigCase {
    const char* name;
    const char* options;
    const char* configure;
    const char* generate;
    bool generic;
};

void expect_same(const AliasGenConfig& a, const ConfigCase& c) {
    auto same = [](const char* x, const char* y) {
        return (x == nullptr && y == nullptr) || (x && y && strcmp(x, y) == 0);
    };
    EXPECT_TRUE(same(a.generatorName, c.name));
    EXPECT_TRUE(same(a.generatorOptions, c.options));
    EXPECT_TRUE(same(a.configureCommand, c.configure));
    EXPECT_TRUE(same(a.generateCommand, c.generate));
    EXPECT_EQ(a.isGeneric, c.generic);
}

const ConfigCase kConfigs[] = {
    {"FIRSTNAME", "-a 1 -b {x y}", nullptr, nullptr, true},
    {nullptr, nullptr, "cfg", "gen arg", false},
    {nullptr, nullptr, nullptr, nullptr, true},
    {"", "", "", "", false},
};

TEST(AliasGenConfig, SavedAndReadBackFromEverySource) {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("dast_alias_config_" + std::to_string(getpid()) + ".bin"))
                           .string();
    for (const ConfigCase& c : kConfigs) {
        AliasGenConfig config;
        config.assign(c.name, c.options, c.configure, c.generate, c.generic);
        {
            ZodFile out;
            ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
            EXPECT_EQ(config.save(&out), 0);
            out.close();
        }
        for (int mode = 0; mode < 2; ++mode) {
            ZodFile in;
            ASSERT_EQ(mode == 0 ? in.prep(path.c_str(), nullptr) : in.map(path.c_str()), 0);
            AliasGenConfig back;
            ASSERT_EQ(back.read(&in), 0);
            EXPECT_TRUE(in.is_fully_read());
            in.close();  // the texts are the configuration's own
            expect_same(back, c);
            std::unique_ptr<AliasGenConfig> copy(AliasGenConfig::copy(&back));
            expect_same(*copy, c);
            EXPECT_TRUE(copy->readFromFile);
        }
    }
    std::remove(path.c_str());
    EXPECT_EQ(AliasGenConfig::copy(nullptr), nullptr);
}

TEST(AliasGenConfig, TruncatedOrDamagedDataFails) {
    AliasGenConfig config;
    config.assign("STREET", "-x 1", "configure", "generate", true);
    ZodFile counter;
    counter.scan();
    config.save(&counter);
    const Huge size = counter.get_pos();
    std::vector<char> image(size);
    ZodFile out;
    out.init_write(image.data(), size);
    config.save(&out);

    CaptureDefault quiet;  // one failure line per damaged image is expected
    for (Huge cut = 1; cut < size; ++cut) {
        ZodFile in;
        in.init_read(image.data(), cut);
        AliasGenConfig back;
        EXPECT_EQ(back.read(&in), -1) << cut;
        EXPECT_TRUE(back.readFromFile);
    }
    // A text length far beyond the data, and one whose text misses its NUL.
    std::vector<char> damaged(image);
    int huge = 0x7ffffff0;
    memcpy(damaged.data(), &huge, 4);
    ZodFile in1;
    in1.init_read(damaged.data(), size);
    AliasGenConfig back1;
    EXPECT_EQ(back1.read(&in1), -1);

    damaged = image;
    int len = 0;
    memcpy(&len, damaged.data(), 4);
    damaged[8 + len - 1] = 'x';
    ZodFile in2;
    in2.init_read(damaged.data(), size);
    AliasGenConfig back2;
    EXPECT_EQ(back2.read(&in2), -1);
}

// Seeds of fuzz/dast_alias_config: saved configurations, which must read
// back whole; with the environment variable ZANDREL_WRITE_SEEDS naming a
// directory they are also written there as <dir>/dast_alias_config/seed-<n>.
TEST(AliasGenConfigSeeds, SavedConfigurationsReadBack) {
    zod_test::TempDir dir;
    std::vector<std::string> seeds;
    for (const ConfigCase& c : kConfigs) {
        AliasGenConfig config;
        config.assign(c.name, c.options, c.configure, c.generate, c.generic);
        seeds.push_back(zod_test::save_image(dir.next_file(".bin"),
                                             [&](ZodFile* f) { config.save(f); }));
        ZodFile in;
        in.init_read(seeds.back().data(), (VInt)seeds.back().size());
        AliasGenConfig back;
        EXPECT_EQ(back.read(&in), 0);
        EXPECT_TRUE(in.is_fully_read());
        expect_same(back, c);
    }
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0) return;
    std::string target = std::string(root) + "/dast_alias_config";
    std::filesystem::create_directories(target);
    for (size_t i = 0; i < seeds.size(); ++i)
        zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
