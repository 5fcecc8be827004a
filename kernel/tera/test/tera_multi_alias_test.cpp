// The decompose alias generator: spanning pairs found in logged entries,
// counted over entries, written when seen often enough, never proposed
// again once in the alias file; warnings for bad names and large files, and
// an alias file that cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi_alias.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

class Capture : public ZodReporter {
public:
    int report_func(const char* text) override {
        out += text;
        out += '\n';
        return 0;
    }
    int event_func(const char* text, const char*) override { return report_func(text); }
    std::string out;
};

class TeraMultiExtAliasTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tera_malias_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        words = dir + "/words.txt";
        aliases = dir + "/aliases.txt";
        write(words, "database network\nsunshine\nnet\nwork\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::unique_ptr<TeraMultiAlias> make(int penalty = 10) {
        auto gen = std::make_unique<TeraMultiAlias>(TeraMap::get_ident_map(), words.c_str(), aliases.c_str(),
                                                    penalty, "-", 2, 200);
        EXPECT_EQ(gen->initialize(), 1);
        return gen;
    }

    std::string dir;
    std::string words;
    std::string aliases;
};

TEST_F(TeraMultiExtAliasTest, PairSeenTwiceIsWrittenOnceWithItsPenalty) {
    auto gen = make();
    EXPECT_EQ(gen->process_entry("data base"), 0);
    EXPECT_EQ(gen->process_entry("data base"), 0);
    EXPECT_EQ(gen->process_entry("sun shine"), 0);
    EXPECT_EQ(gen->dump(2), 1);
    EXPECT_EQ(read(aliases), "data base\t10\tdatabase\n");
    // The counts stay with the generator: the pair seen once is written once
    // the confidence allows it.
    EXPECT_EQ(gen->dump(1), 2);
    EXPECT_EQ(read(aliases), "data base\t10\tdatabase\ndata base\t10\tdatabase\nsun shine\t10\tsunshine\n");
}

TEST_F(TeraMultiExtAliasTest, PenaltyGrowsWithTheSplits) {
    auto gen = make(7);
    EXPECT_EQ(gen->process_entry("sun sh ine"), 0);
    EXPECT_EQ(gen->dump(1), 1);
    EXPECT_EQ(read(aliases), "sun sh ine\t14\tsunshine\n");
}

TEST_F(TeraMultiExtAliasTest, PairOfTheAliasFileIsNeverCounted) {
    write(aliases, "data base\t10\tdatabase\nbroken line\n\ttoo\tmany\tfields\n");
    auto gen = make();
    EXPECT_EQ(gen->knownAliases.size(), 1u);
    EXPECT_EQ(gen->knownAliases.begin()->first.from, std::string("database"));
    EXPECT_EQ(gen->process_entry("data base"), 0);
    EXPECT_EQ(gen->process_entry("data base"), 0);
    EXPECT_TRUE(gen->newAliases.empty());
    EXPECT_EQ(gen->dump(1), 0);
    EXPECT_EQ(read(aliases), "data base\t10\tdatabase\nbroken line\n\ttoo\tmany\tfields\n");
}

TEST_F(TeraMultiExtAliasTest, MatchesWithinOneTokenAddNothing) {
    auto gen = make();
    EXPECT_EQ(gen->process_entry("database network sunshine"), 0);
    EXPECT_EQ(gen->process_entry("net work"), 0);  // "net" and "work" are words of their own
    for (const auto& [pair, count] : gen->newAliases)
        EXPECT_NE(std::string(pair.from), "database") << pair.to;
    EXPECT_EQ(gen->process_entry(""), 0);
    EXPECT_EQ(gen->process_entry(nullptr), 0);
}

TEST_F(TeraMultiExtAliasTest, TracesFoundAndAcceptedPairs) {
    auto gen = make();
    Capture cap;
    cap.set_as_default();
    ZodTracer::set("VERBOSE_MULTI_ALIAS", 1);
    gen->process_entry("data base");
    gen->dump(1);
    ZodTracer::set("VERBOSE_MULTI_ALIAS", 0);
    ZodReporter::clear_default();
    EXPECT_NE(cap.out.find("Found potential multi word alias 'database' -> 'data base'"), std::string::npos)
        << cap.out;
    EXPECT_NE(cap.out.find("Accepting multi word alias 'database' -> 'data base' with confidence 1"),
              std::string::npos)
        << cap.out;
}

TEST_F(TeraMultiExtAliasTest, WarnsWhenTheFileGrowsLarge) {
    write(aliases, "a b\t10\tab\nc d\t10\tcd\n");
    auto gen = make();
    gen->process_entry("data base");
    Capture cap;
    cap.set_as_default();
    ZodTracer::set("WARN_MULTI_ALIAS", 2);
    EXPECT_EQ(gen->dump(1), 1);
    ZodTracer::set("WARN_MULTI_ALIAS", 0);
    ZodReporter::clear_default();
    EXPECT_NE(cap.out.find("Alias file is getting large. This run has added 1 new aliases to a file containing 2 "
                           "aliases"),
              std::string::npos)
        << cap.out;
}

TEST_F(TeraMultiExtAliasTest, InvalidNamesWarnAndFail) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::string w = words;
    const Case cases[] = {{w.c_str(), ""}, {w.c_str(), nullptr}, {"", "x"}, {nullptr, "x"}};
    for (const Case& c : cases) {
        TeraMultiAlias gen(TeraMap::get_ident_map(), c.in, c.out, 10, nullptr, 0, 200);
        Capture cap;
        cap.set_as_default();
        EXPECT_EQ(gen.initialize(), -1);
        ZodReporter::clear_default();
        EXPECT_NE(cap.out.find("Cannot initialize decompose alias generator due to invalid files"),
                  std::string::npos)
            << cap.out;
    }
    TeraMultiAlias missing(TeraMap::get_ident_map(), (dir + "/absent").c_str(), aliases.c_str(), 10, nullptr, 2,
                           200);
    ZodReporter::clear_default();
    EXPECT_EQ(missing.initialize(), -1);
}

TEST_F(TeraMultiExtAliasTest, UnwritableAliasFileAnswersMinusOne) {
    const std::string blocked = dir + "/sub";
    std::filesystem::create_directory(blocked);
    TeraMultiAlias gen(TeraMap::get_ident_map(), words.c_str(), blocked.c_str(), 10, nullptr, 2, 200);
    ZodReporter::clear_default();
    ASSERT_EQ(gen.initialize(), 1);
    gen.process_entry("data base");
    EXPECT_EQ(gen.dump(1), -1);
}

}  // namespace
