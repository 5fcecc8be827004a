// The analysis wizard: column lines, the data pass, frequency and correlation
// statistics, against the worked examples and against plain counters.
#include "kernel/dast/dast_base_wizard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "kernel/zod/test/zod_test_support.h"

using namespace zod_test;

namespace {

struct WizardRun {
    TempDir dir;
    CollectReporter rep;
    std::string data, stats;
    std::vector<std::string> names;
    std::vector<int> flags;
    std::unique_ptr<DastBaseWizard> wiz;

    WizardRun(const std::string& text, std::vector<std::string> column_names, std::vector<int> column_flags,
              bool skip_header = false, bool utf = false)
        : names(std::move(column_names)), flags(std::move(column_flags)) {
        data = dir.file("data.txt");
        stats = dir.file("stats.txt");
        spit(data, text);
        std::vector<const char*> ptrs;
        for (auto& n : names)
            ptrs.push_back(n.c_str());
        wiz = std::make_unique<DastBaseWizard>(data.c_str(), skip_header, utf, '\t', (int)names.size(), ptrs.data(),
                                               flags.data(), stats.c_str(), dir.path().c_str(), &rep);
    }
    std::string list(const std::string& column) const { return slurp(dir.file(column + ".freq.txt")); }
    std::string stat(const std::string& key) const {
        for (const std::string& line : slurp_lines(stats))
            if (line.compare(0, key.size() + 1, key + "\t") == 0)
                return line.substr(key.size() + 1);
        return "<none>";
    }
    // The lines of the statistics file that start with `prefix`.
    std::vector<std::string> lines_of(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : slurp_lines(stats))
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        return out;
    }
};

std::string rows(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (auto& [a, b] : pairs)
        out += a + "\t" + b + "\n";
    return out;
}

TEST(DastBaseWizard, ColumnLinesNameWhatIsAnalysed) {
    WizardRun run("a\tb\tc\td\n", {"A", "B", "C", "D"}, {0, 1, 2, 3});
    std::string all = run.rep.joined();
    EXPECT_NE(all.find("Base fields to analyze:\n"), std::string::npos);
    EXPECT_NE(all.find("  0 A                        : (not analyzed)\n"), std::string::npos);
    EXPECT_NE(all.find("  1 B                        : +frequency\n"), std::string::npos);
    EXPECT_NE(all.find("  2 C                        : +correlation (not analyzed)\n"), std::string::npos);
    EXPECT_NE(all.find("  3 D                        : +frequency +correlation\n"), std::string::npos);
    // Correlation alone still counts the column's values.
    EXPECT_NE(run.wiz->fieldStats[2]->frequency, nullptr);
    EXPECT_EQ(run.wiz->fieldStats[0]->frequency, nullptr);
}

TEST(DastBaseWizard, DataPassSkipsAndRejects) {
    struct Case {
        const char* name;
        std::string text;
        bool header;
        VInt records;
        int rejected;
    } cases[] = {
        {"all short", "x\ny\nz\n", false, 0, 3},
        {"empty lines", "a\tb\n\n\nc\td\n", false, 2, 0},
        {"one too many", "a\tb\tc\nd\te\n", false, 1, 1},
        {"header alone", "H1\tH2\n", true, 0, 0},
        {"header and one", "H1\tH2\nx\ty\n", true, 1, 0},
    };
    for (const Case& c : cases) {
        WizardRun run(c.text, {"A", "B"}, {1, 1}, c.header);
        EXPECT_EQ(run.wiz->collect_frequency_stats(), c.records) << c.name;
        int rejected = 0;
        for (auto& t : run.rep.texts)
            rejected += t.find("Incorrect number of fields") != std::string::npos;
        EXPECT_EQ(rejected, c.rejected) << c.name;
        EXPECT_EQ(run.rep.has("No records within the data file.\n"), c.records == 0) << c.name;
    }
    WizardRun run("a\tb\tc\n", {"A", "B"}, {1, 1});
    run.wiz->collect_frequency_stats();
    EXPECT_TRUE(run.rep.has("Incorrect number of fields in record 0 (3 fields, expected 2):\na\tb\tc\n"));
}

TEST(DastBaseWizard, UnusableWizardAnswersMinusOne) {
    for (const char* bad : {"a/b", ".", "..", "tab\there", ""}) {
        WizardRun run("x\n", {bad}, {1});
        EXPECT_FALSE(run.wiz->is_usable()) << bad;
        EXPECT_EQ(run.wiz->collect_frequency_stats(), -1) << bad;
    }
    CollectReporter rep;
    const char* names[] = {"A"};
    int flags[] = {1};
    DastBaseWizard missing("/nonexistent/data.txt", false, false, '\t', 1, names, flags, nullptr, "/tmp", &rep);
    EXPECT_EQ(missing.collect_frequency_stats(), -1);
    EXPECT_EQ(missing.set_frequency_stats(1, 10, 0, 1.0), -1);
    EXPECT_EQ(missing.set_frequency_stats(0, 10, 0, 1.0), 1);
}

TEST(DastBaseWizard, ClipKeepsWholeCharactersAndItsStart) {
    struct Case {
        const char* name;
        std::string value;
        bool utf;
        std::string expected;
    } cases[] = {
        {"long ascii", std::string(2000, 'x'), false, std::string(1021, 'x') + "..."},
        {"two-byte at 1020", std::string(1020, 'x') + "\xC3\xA4" + std::string(100, 'y'), true,
         std::string(1020, 'x') + "..."},
        {"two-byte at 1020, bytes", std::string(1020, 'x') + "\xC3\xA4" + std::string(100, 'y'), false,
         std::string(1021, 'x').replace(1020, 1, "\xC3") + "..."},
        {"only continuation bytes", std::string(1100, '\x80'), true, "..."},
    };
    for (const Case& c : cases) {
        std::string buf = c.value;
        DastBaseWizard::Field::clip(c.utf, buf.data(), 1024);
        EXPECT_EQ(std::string(buf.c_str()), c.expected) << c.name;
    }
}

TEST(DastBaseWizard, OverlongValuesAreClippedInAnalysedColumnsOnly) {
    std::string longv(2000, 'q');
    std::string exact(1024, 'e');
    WizardRun run(longv + "\t" + longv + "\n" + exact + "\t" + exact + "\n", {"A", "B"}, {1, 0});
    ASSERT_EQ(run.wiz->collect_frequency_stats(), 2);
    EXPECT_TRUE(run.rep.has("1 overlong entries in field 0 (A) clipped\n"));
    EXPECT_FALSE(run.rep.has("field 1 (B) clipped"));
    ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
    // Equal counts keep the set's order: "e..." before "q...".
    EXPECT_TRUE(run.list("A") == "1\t" + exact + "\n1\t" + std::string(1021, 'q') + "...\n");
}

TEST(DastBaseWizard, FrequencyExampleLinesInOrder) {
    std::vector<std::pair<std::string, std::string>> r;
    for (const char* v : {"a", "a", "a", "a", "a", "b", "b", "b", "c", ""})
        r.push_back({v, "k"});
    WizardRun run(rows(r), {"V", "K"}, {1, 0});
    ASSERT_EQ(run.wiz->collect_frequency_stats(), 10);
    ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
    EXPECT_EQ(run.lines_of("V."), (std::vector<std::string>{
                                      "V.NUM_INTERVALS_SORTED\t4",
                                      "V.FREQUENCY_MAX_NOT_EMPTY\t5",
                                      "V.FREQUENCY_MIN_NOT_EMPTY\t1",
                                      "V.FREQUENCY_AVERAGE\t2.500",
                                      "V.FREQUENCY_AVERAGE_NOT_EMPTY\t3.000",
                                      "V.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.55\t1",
                                      "V.FREQUENCY_COVERAGE_PERCENT.50\t1",
                                      "V.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.88\t2",
                                      "V.FREQUENCY_COVERAGE_PERCENT.80\t2",
                                      "V.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.100\t3",
                                      "V.FREQUENCY_COVERAGE_PERCENT.90\t3",
                                      "V.ENTROPY\t1.685475297227",
                                      "V.FREQUENCY_COVERAGE_PERCENT.100\t4",
                                  }));
    EXPECT_EQ(run.list("V"), "5\ta\n3\tb\n1\tc\n");
    EXPECT_EQ(run.stat("FIELD_NAMES_FREQUENCY_STATS"), "{V}");
    EXPECT_EQ(run.stat("NUM_LINES_FREQUENCY_STATS"), "10");
    EXPECT_EQ(run.lines_of("K.").size(), 0u);
    EXPECT_EQ(run.lines_of("# Frequency statistics for field No. 1 (K)").size(), 1u);
}

TEST(DastBaseWizard, EmptyColumnHasNoDistinctValues) {
    WizardRun run("\tx\n\ty\n", {"E", "X"}, {1, 0});
    ASSERT_EQ(run.wiz->collect_frequency_stats(), 2);
    ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
    EXPECT_EQ(run.stat("E.NUM_INTERVALS_SORTED"), "1");
    EXPECT_EQ(run.stat("E.FREQUENCY_MAX_NOT_EMPTY"), "0");
    EXPECT_EQ(run.stat("E.ENTROPY"), "0.000000000000");
}

TEST(DastBaseWizard, MissingStatisticsFileFails) {
    CollectReporter rep;
    TempDir dir;
    spit(dir.file("d"), "x\n");
    const char* names[] = {"A"};
    int flags[] = {3};
    for (const char* stats : {(const char*)nullptr, "", "/nonexistent/dir/stats.txt"}) {
        DastBaseWizard wiz(dir.file("d").c_str(), false, false, '\t', 1, names, flags, stats, dir.path().c_str(),
                           &rep);
        ASSERT_EQ(wiz.collect_frequency_stats(), 1);
        EXPECT_EQ(wiz.dump_frequency_stats(), -1) << (stats ? stats : "null");
        EXPECT_EQ(wiz.dump_correlation_stats(), -1);
    }
}

// ---- a plain reference: counters, entropy, mutual information ----

long double entropy_of(const std::map<std::string, long>& counts, long total) {
    long double h = 0;
    for (auto& [v, n] : counts)
        h -= (long double)n / total * log2l((long double)n / total);
    return h;
}

TEST(DastBaseWizard, FiguresEqualPlainCounters) {
    std::mt19937 rng(7);
    // Column A: key-like (many singletons); B: few values; C: depends on B; D: mixed with empties.
    const int records = 30000;
    std::vector<std::array<std::string, 4>> data;
    std::string text;
    for (int i = 0; i < records; i++) {
        std::array<std::string, 4> row;
        row[0] = (rng() % 10 == 0) ? "dup" + std::to_string(rng() % 50) : "key" + std::to_string(i);
        row[1] = "b" + std::to_string(rng() % 7);
        row[2] = row[1] + (rng() % 4 == 0 ? "x" : "");
        row[3] = (rng() % 5 == 0) ? "" : "d" + std::to_string(rng() % 300);
        text += row[0] + "\t" + row[1] + "\t" + row[2] + "\t" + row[3] + "\n";
        data.push_back(row);
    }
    WizardRun run(text, {"A", "B", "C", "D"}, {3, 3, 3, 3});
    ASSERT_EQ(run.wiz->collect_frequency_stats(), records);
    ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
    ASSERT_EQ(run.wiz->collect_correlation_stats(), records);
    ASSERT_EQ(run.wiz->dump_correlation_stats(), 0);

    std::map<std::string, long> counts[4];
    long empties[4] = {};
    for (auto& row : data)
        for (int k = 0; k < 4; k++)
            (row[k].empty() ? empties[k] : counts[k][row[k]]) += 1;
    long double h[4];
    for (int k = 0; k < 4; k++) {
        std::string name = run.names[k];
        // The list: every value once, counts descending, equal to the counters.
        std::map<std::string, long> listed;
        long last = LONG_MAX;
        for (const std::string& line : slurp_lines(run.dir.file(name + ".freq.txt"))) {
            if (line.empty())
                continue;
            size_t tab = line.find('\t');
            long n = std::stol(line.substr(0, tab));
            EXPECT_LE(n, last) << name;
            last = n;
            EXPECT_TRUE(listed.emplace(line.substr(tab + 1), n).second) << name;
        }
        EXPECT_EQ(listed, counts[k]) << name;
        auto all = counts[k];
        if (empties[k] > 0)
            all[""] = empties[k];
        h[k] = entropy_of(all, records);
        EXPECT_NEAR(std::stold(run.stat(name + ".ENTROPY")), h[k], 1e-9) << name;
        EXPECT_EQ(run.stat(name + ".NUM_INTERVALS_SORTED"),
                  std::to_string(counts[k].size() + (empties[k] > 0 ? 1 : 0)));
    }
    // The key column's singletons go by level.
    EXPECT_TRUE(run.rep.has("Dumping frequencies <= "));
    for (int i = 1; i < 4; i++)
        for (int j = 0; j < i; j++) {
            std::map<std::string, long> joint;
            for (auto& row : data)
                joint[row[j] + "\t" + row[i]]++;
            long double hj = entropy_of(joint, records);
            std::string key = run.names[j] + ".CORREL." + run.names[i] + ".";
            EXPECT_EQ(run.stat(key + "NUM_PAIRS"), std::to_string(joint.size())) << key;
            EXPECT_NEAR(std::stold(run.stat(key + "ENTROPY")), hj, 1e-9) << key;
            long double mi = h[j] + h[i] - hj;
            EXPECT_NEAR(std::stold(run.stat(key + "MUTUAL_INFORMATION")), mi, 1e-9) << key;
            long double most = std::max(h[j], h[i]);
            long double norm = most == 0 ? 0 : std::max((long double)0, 1 - mi / most);
            EXPECT_NEAR(std::stold(run.stat(key + "NORMALIZED_MUTUAL_INFORMATION")), norm, 1e-9) << key;
        }
}

TEST(DastBaseWizard, CorrelationExamples) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        const char *pairs, *entropy, *mi, *nmi;
    } cases[] = {
        {"equal", {{"x", "p"}, {"x", "p"}, {"y", "q"}, {"y", "q"}}, "2", "1.000000000000", "1.000000000000",
         "0.000000000000"},
        {"independent", {{"x", "p"}, {"x", "q"}, {"y", "p"}, {"y", "q"}}, "4", "2.000000000000", "0.000000000000",
         "1.000000000000"},
        {"key column", {{"k1", "p"}, {"k2", "p"}, {"k3", "q"}, {"k4", "q"}}, "4", "2.000000000000", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        WizardRun run(rows(c.rows), {"A", "B"}, {3, 3});
        ASSERT_EQ(run.wiz->collect_frequency_stats(), 4);
        ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
        ASSERT_EQ(run.wiz->collect_correlation_stats(), 4) << c.name;
        ASSERT_EQ(run.wiz->dump_correlation_stats(), 0);
        EXPECT_EQ(run.stat("A.CORREL.B.NUM_PAIRS"), c.pairs) << c.name;
        EXPECT_EQ(run.stat("A.CORREL.B.ENTROPY"), c.entropy) << c.name;
        if (c.mi) {
            EXPECT_EQ(run.stat("A.CORREL.B.MUTUAL_INFORMATION"), c.mi) << c.name;
            EXPECT_EQ(run.stat("A.CORREL.B.NORMALIZED_MUTUAL_INFORMATION"), c.nmi) << c.name;
        }
        EXPECT_EQ(run.stat("FIELD_NAMES_CORRELATION_STATS"), "{A B}");
        // The frequency part stays ahead of the correlation part.
        EXPECT_EQ(run.stat("NUM_LINES_FREQUENCY_STATS"), "4");
    }
}

TEST(DastBaseWizard, CorrelationNeedsFrequencyFigures) {
    WizardRun run("x\ty\n", {"A", "B"}, {2, 2});
    EXPECT_EQ(run.wiz->collect_correlation_stats(), -1);
    EXPECT_TRUE(run.rep.has("missing data from frequency statistics for field A"));
    EXPECT_TRUE(run.rep.has("ERROR Cannot generate correlation statistics"));
    EXPECT_EQ(run.wiz->dump_correlation_stats(), -1);
    EXPECT_TRUE(run.rep.has("ERROR No correlation statistics generated."));

    WizardRun one("x\ty\n", {"A", "B"}, {3, 1});
    EXPECT_EQ(one.wiz->collect_correlation_stats(), 0);
    EXPECT_TRUE(one.rep.has("No correlation statistics required\n"));
}

TEST(DastBaseWizard, SetFrequencyStatsStandsInForADump) {
    // Figures given by hand are enough once the lists exist.
    WizardRun run(rows({{"x", "p"}, {"x", "p"}, {"y", "q"}, {"y", "q"}}), {"A", "B"}, {3, 3});
    ASSERT_EQ(run.wiz->collect_frequency_stats(), 4);
    ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
    ASSERT_EQ(run.wiz->set_frequency_stats(0, 4, 0, 1.0L), 1);
    EXPECT_TRUE(run.rep.has("Setting frequency statistics values for field  0 (A)"));
    EXPECT_EQ(run.wiz->collect_correlation_stats(), 4);
}

TEST(DastBaseWizard, SeventeenColumnsSkipTheLast) {
    std::vector<std::string> names;
    std::vector<int> flags;
    std::string line;
    for (int i = 0; i < 17; i++) {
        names.push_back("C" + std::to_string(i));
        flags.push_back(3);
        line += (i ? "\t" : "") + std::string("v");
    }
    WizardRun run(line + "\n" + line + "\n", names, flags);
    ASSERT_EQ(run.wiz->collect_frequency_stats(), 2);
    ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
    ASSERT_EQ(run.wiz->collect_correlation_stats(), 2);
    EXPECT_TRUE(run.rep.has("Max. number of fields for correlation statistics (max 16 fields) reached!\n"));
    EXPECT_TRUE(run.rep.has("Skipped field C16 from correlation statistics\n"));
    EXPECT_TRUE(run.rep.has(" 1 fields are skipped from correlation statistics!\n"));
    EXPECT_EQ(run.wiz->corrStats->matrixPairs, 120);
}

TEST(DastBaseWizard, SpilledSetsGiveTheSameFiles) {
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 60000; i++)
        text += "value-with-some-length-" + std::to_string(rng() % 40000) + "\tk" + std::to_string(rng() % 9) + "\n";
    std::string lists[2], stats[2];
    for (int spill = 0; spill < 2; spill++) {
        WizardRun run(text, {"A", "B"}, {3, 3});
        if (spill) {
            // The smallest bound the set accepts: the pass must spill.
            auto* f = run.wiz->fieldStats[0];
            delete f->frequency;
            f->frequency = new ZodBoundedSet(f->tmpPrfx, 0);
        }
        ASSERT_EQ(run.wiz->collect_frequency_stats(), 60000);
        if (spill) {
            EXPECT_GT(run.wiz->fieldStats[0]->frequency->get_num_files(), 0);
        }
        ASSERT_EQ(run.wiz->dump_frequency_stats(), 0);
        ASSERT_EQ(run.wiz->collect_correlation_stats(), 60000);
        ASSERT_EQ(run.wiz->dump_correlation_stats(), 0);
        lists[spill] = run.list("A");
        stats[spill] = slurp(run.stats);
    }
    EXPECT_EQ(lists[0], lists[1]);
    EXPECT_EQ(stats[0], stats[1]);
}

}  // namespace
