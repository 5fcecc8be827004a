// Module tie_auto through a real interpreter: building, saving, loading and
// inspecting automaton indexes, the recall commands, usage texts and errors.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/tie/test/tie_test_support.h"

extern TieModule tie_auto;

namespace {

// Plain dynamic-programming edit distance.
int levenshtein(const std::string& a, const std::string& b) {
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

class TieAutoTest : public tie_test::Interp {
protected:
    std::string dir;

    void SetUp() override {
        tie_test::Interp::SetUp();
        std::string pattern = testing::TempDir() + "tie_auto_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        result("set dir {" + dir + "}");
        // Record ids in hex; the last line has none and gets its line number.
        write("words.txt", "0000002a\tHELLO\n00000010\tHELP\n00000011\tWORLD\nWORD\n");
        // An upper-case A-Z map as $m and an index over it as $a.
        result("set c [TeraMapConfig]; TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c;"
               "set m [TeraMapConfig::compile $c]; ~TeraMapConfig $c; set a [TeraAuto $m]");
    }
    void TearDown() override {
        eval("foreach f [glob -nocomplain -directory $dir *] {file delete $f}; file delete $dir");
        tie_test::Interp::TearDown();
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
    }
    void build(const std::string& flags = "-reverse") {
        ASSERT_EQ(result("TeraAuto::make $a " + flags + " $dir/words.txt"), "5");
    }
};

TEST_F(TieAutoTest, ModuleCommands) {
    EXPECT_EQ(result("tie_auto::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [tie_auto::built]"),
              "1");
    const char* names[] = {"tie_auto::built",       "tie_auto::version",    "tie_auto::cancel",
                           "TeraAuto",              "TeraAuto::ident",      "~TeraAuto",
                           "TeraAuto::factory",     "TeraAuto::get_tera_map", "TeraAuto::make",
                           "TeraAuto::dump",        "TeraAuto::load",       "TeraAuto::print",
                           "TeraAuto::get_infos",   "TeraAuto::get_entry",  "TeraAuto::get_string",
                           "TeraAuto::exact",       "TeraAuto::interval",   "TeraAuto::recall",
                           "TeraAuto::complete",    "TeraAuto::get_capacity", "TeraAuto::get_num_paths",
                           "TeraAuto::memory"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
    // Cancel removes every command of the module and its help twin (the
    // scan and decompose commands count when present).
    int count = 0;
    for (const char* name : {"TeraAuto::decompose", "TeraAuto::scan", "TeraAuto::scan_list"})
        count += std::stoi(result(std::string("llength [info commands ") + name + "]"));
    count = 2 * (count + static_cast<int>(std::size(names)));
    EXPECT_EQ(tie_auto.numEntry, count);
    EXPECT_EQ(result("tie_auto::cancel"), std::to_string(count));
    for (const char* name : names)
        EXPECT_EQ(result(std::string("info commands ") + name), "") << name;
    EXPECT_EQ(tie_auto.cancel(), 0);
    EXPECT_EQ(tie_auto.alive(interp), count);
}

TEST_F(TieAutoTest, NewIndexIsEmpty) {
    EXPECT_EQ(result("TeraAuto::get_num_paths $a"), "0");
    EXPECT_EQ(result("TeraAuto::get_capacity $a"), "0");
    EXPECT_EQ(result("TeraAuto::get_infos $a HELLO"), "");
    EXPECT_EQ(result("TeraResult::list [TeraAuto::exact $a HELLO]"), "");
    EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $a HELLO]"), "");
    EXPECT_EQ(result("TeraAuto::complete $a HELLO"), "");
    EXPECT_EQ(result("TeraAuto::print $a"), "0");
}

TEST_F(TieAutoTest, BuildAndInspect) {
    build();
    EXPECT_EQ(result("TeraAuto::get_num_paths $a"), "5");
    EXPECT_GT(std::stoi(result("TeraAuto::get_capacity $a")), 0);
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"TeraAuto::get_infos $a HELLO", "42"},
        {"TeraAuto::get_infos $a HELP", "16"},
        {"TeraAuto::get_infos $a hello", "42"},  // mapped like every query
        {"TeraAuto::get_infos $a HEL", ""},
        {"TeraAuto::get_string $a 42", "HELLO"},
        {"TeraAuto::get_string $a 17", "WORLD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.script), c.expected) << c.script;
    // Every path index names one entry; the entries are the word list's.
    std::set<std::string> entries;
    for (int i = 1; i <= 4; ++i)
        entries.insert(result("TeraAuto::get_entry $a " + std::to_string(i)));
    EXPECT_EQ(entries, (std::set<std::string>{"HELLO", "HELP", "WORD", "WORLD"}));
    // The map handle is the index's own, the same every time.
    EXPECT_EQ(result("expr {[TeraAuto::get_tera_map $a] == [TeraAuto::get_tera_map $a]}"), "1");
    EXPECT_EQ(result("tie_type [TeraAuto::get_tera_map $a]"), "P7TeraMap");
}

TEST_F(TieAutoTest, NumberBaseOfRecordIds) {
    write("dec.txt", "42\tHELLO\n");
    EXPECT_EQ(result("TeraAuto::make $a -base 10 $dir/dec.txt; TeraAuto::get_infos $a HELLO"), "42");
    EXPECT_EQ(result("TeraAuto::make $a $dir/dec.txt; TeraAuto::get_infos $a HELLO"), "66");
}

TEST_F(TieAutoTest, SaveLoadFactory) {
    build();
    EXPECT_EQ(result("TeraAuto::dump $a $dir/a.auto"), "0");
    for (const char* flag : {"", "-map"}) {
        result("set b [TeraAuto $m]");
        EXPECT_EQ(result(std::string("TeraAuto::load $b ") + flag + " $dir/a.auto"), "5") << flag;
        EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $b helo]"), "{HELLO 204 42} {HELP 153 16}") << flag;
        result("~TeraAuto $b");
    }
    result("set f [TeraAuto::factory $dir/a.auto]");
    EXPECT_EQ(result("tie_type $f"), "P8TeraAuto");
    EXPECT_EQ(result("list [TeraAuto::get_num_paths $f] [TeraAuto::get_string $f 16]"), "5 HELP");
    result("~TeraAuto $f");
}

TEST_F(TieAutoTest, FileErrors) {
    write("junk.auto", "not an index at all");
    struct Case {
        const char* script;
        const char* code;
    } cases[] = {
        {"TeraAuto::factory $dir/missing.auto", "TIE TeraAuto::factory P8TeraAuto NO_OBJECT"},
        {"TeraAuto::factory $dir/junk.auto", "TIE TeraAuto::factory P8TeraAuto NO_OBJECT"},
        {"TeraAuto::make $a $dir/missing.txt", "TIE TeraAuto::make {File not found}"},
        {"TeraAuto::load $a $dir/missing.auto", "TIE TeraAuto::load"},
        {"TeraAuto::load $a -map $dir/junk.auto", "TIE TeraAuto::load"},
        {"TeraAuto::dump $a $dir/no/such/dir/a.auto", "TIE TeraAuto::dump"},
    };
    for (const Case& c : cases) {
        std::string code;
        fails(c.script, &code);
        EXPECT_EQ(code.compare(0, strlen(c.code), c.code), 0) << c.script << " -> " << code;
    }
    EXPECT_NE(fails("TeraAuto::make $a $dir/missing.txt")
                  .find("Internal Exception in tied function 'TeraAuto::make', File not found"),
              std::string::npos);
    // A failed make leaves the index usable.
    build();
}

TEST_F(TieAutoTest, Recall) {
    build();
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"TeraAuto::recall $a helo", "{HELLO 204 42} {HELP 153 16}"},
        {"TeraAuto::recall $a helo -prefix 3", "{HELLO 204 42} {HELP 153 16}"},
        {"TeraAuto::recall $a -max_edit 0 helo", ""},
        {"TeraAuto::recall $a -max_edit 0 hello", "{HELLO 255 42}"},
        {"TeraAuto::recall $a -max_edit 1 wrd", "{WORD 191 3}"},
        {"TeraAuto::recall $a -min_value 200 helo", "{HELLO 204 42}"},
        {"TeraAuto::recall $a -num_cand 1 helo", "{HELLO 204 42}"},
        {"TeraAuto::recall $a -penalty -1 helo", "{HELLO 204 42} {HELP 153 16}"},
        {"TeraAuto::recall $a -mode PREFIX hel", "{HELLO 153 42} {HELP 191 16}"},
        {"TeraAuto::exact $a hello", "{HELLO 255 42}"},
        {"TeraAuto::exact $a hell", ""},
        {"TeraAuto::interval $a HE -strings", "{HELLO 255 42} {HELP 255 16}"},
        {"TeraAuto::interval $a W -strings 1", "{WORD 255 3}"},
        {"TeraAuto::interval $a HE -strings 0", ""},
    };
    for (const Case& c : cases) {
        std::string got = result(std::string("lsort [TeraResult::list [") + c.script + "]]");
        EXPECT_EQ(got, result(std::string("lsort {") + c.expected + "}")) << c.script;
    }
    // Results are handed out as P10TeraResult and owned by the script.
    EXPECT_EQ(result("set r [TeraAuto::recall $a helo]; set t [tie_type $r]; ~TeraResult $r; set t"),
              "P10TeraResult");
}

TEST_F(TieAutoTest, ResultOutlivesIndex) {
    build();
    result("set r [TeraAuto::recall $a helo]; ~TeraAuto $a");
    EXPECT_EQ(result("TeraResult::list $r"), "{HELLO 204 42} {HELP 153 16}");
}

// As for dictionaries: the query scores through a copy of the index's map.
TEST_F(TieAutoTest, ResultQueryOutlivesIndex) {
    build();
    result("set r [TeraAuto::recall $a helo]; ~TeraAuto $a; ~TeraMap $m");
    EXPECT_EQ(result("TeraQuery::compare [TeraResult::get_query $r] HELLO"), "204");
    result("set s [TeraInsert]; TeraInsert::ins $s HELLO 3");
    EXPECT_EQ(result("TeraResult::eval $r $s"), "204");
}

TEST_F(TieAutoTest, RecallTransposeAndUnknownNames) {
    build();
    // One swap is two plain edits but one edit with -transpose.
    EXPECT_EQ(result("TeraResult::num_cands [TeraAuto::recall $a -max_edit 1 ehllo]"), "0");
    EXPECT_EQ(result("TeraResult::num_cands [TeraAuto::recall $a -max_edit 1 -transpose ehllo]"), "1");
    // An unknown mode or model name is refused: it would recall in another
    // mode than asked, or with no score function at all.
    std::string code;
    EXPECT_EQ(fails("TeraAuto::recall $a -mode nosuch helo", &code), "TeraAuto::recall: unknown mode 'nosuch'");
    EXPECT_EQ(code, "TIE TeraAuto::recall BAD_MODE");
    EXPECT_EQ(fails("TeraAuto::recall $a word -model nosuch", &code), "TeraAuto::recall: unknown model 'nosuch'");
    EXPECT_EQ(code, "TIE TeraAuto::recall BAD_MODEL");
    fails("TeraAuto::recall $a word -model {}", &code);
    EXPECT_EQ(code, "TIE TeraAuto::recall BAD_MODEL");
    // Names in any case, and second names, are known.
    EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $a -mode Levenshtein -model JACCARD helo]"),
              "{HELLO 204 42} {HELP 153 16}");
    EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $a -mode abbrev hel]"),
              result("TeraResult::list [TeraAuto::recall $a -mode PREFIX hel]"));
    result("proc collect {args} {lappend ::lines $args}; set lines {}");
    // The -report procedure receives the recall's messages.
    EXPECT_EQ(result("TeraResult::num_cands [TeraAuto::recall $a -report collect helo]"), "2");
    // No query: no result.
    fails("TeraAuto::recall $a", &code);
    EXPECT_EQ(code, "TIE TeraAuto::recall P10TeraResult NO_OBJECT");
}

TEST_F(TieAutoTest, CompletionLimits) {
    write("many.txt", "HELP\nHELPER\nHELPERS\nHELPING\nWORD\n");
    EXPECT_EQ(result("TeraAuto::make $a $dir/many.txt"), "6");  // paths count from 1
    EXPECT_EQ(result("lsort [TeraAuto::complete $a HELP]"), "HELP HELPER HELPERS HELPING");
    EXPECT_EQ(result("llength [TeraAuto::complete $a HELP 2]"), "2");
    EXPECT_EQ(result("llength [TeraAuto::complete $a HELP 0]"), "1");
    EXPECT_EQ(result("llength [TeraAuto::complete $a HELP -5]"), "1");
    EXPECT_EQ(result("llength [TeraAuto::complete $a HELP 20000]"), "4");
    EXPECT_EQ(result("TeraAuto::complete $a XYZ"), "");
    // A word that is not an integer is not taken as maxstrings: too many words.
    fails("TeraAuto::complete $a HELP many");
}

// Completion starts from an entry: a prefix that is not itself an entry
// completes to nothing, and its entries are listed by the interval instead.
TEST_F(TieAutoTest, CompletionOfInnerPrefixIsEmpty) {
    build();
    EXPECT_EQ(result("TeraAuto::complete $a HEL"), "");
}

TEST_F(TieAutoTest, RecallAgreesWithEditDistance) {
    // Small-alphabet words, recalled with one and two edits: the hits are
    // exactly the entries within that distance.
    std::mt19937 rng(7);
    std::set<std::string> words;
    while (words.size() < 300) {
        std::string w;
        int len = 3 + static_cast<int>(rng() % 5);
        for (int i = 0; i < len; ++i)
            w += static_cast<char>('A' + rng() % 3);
        words.insert(w);
    }
    std::ostringstream list;
    for (const std::string& w : words)
        list << w << "\n";
    write("abc.txt", list.str());
    ASSERT_EQ(result("TeraAuto::make $a $dir/abc.txt"), std::to_string(words.size() + 1));
    for (int max_edit = 1; max_edit <= 2; ++max_edit) {
        for (int q = 0; q < 25; ++q) {
            std::string query;
            int len = 3 + static_cast<int>(rng() % 5);
            for (int i = 0; i < len; ++i)
                query += static_cast<char>('A' + rng() % 3);
            std::set<std::string> expected;
            for (const std::string& w : words)
                if (levenshtein(query, w) <= max_edit)
                    expected.insert(w);
            std::string got = result("set out {}; foreach c [TeraResult::list [TeraAuto::recall $a -min_value 0 "
                                     "-max_dist 255 -num_cand 100000 -max_edit " +
                                     std::to_string(max_edit) + " " + query +
                                     "]] {lappend out [lindex $c 0]}; lsort -unique $out");
            std::string want;
            for (const std::string& w : expected)
                want += (want.empty() ? "" : " ") + w;
            EXPECT_EQ(got, want) << query << " max_edit " << max_edit;
        }
    }
}

TEST_F(TieAutoTest, PrintAndMemory) {
    build();
    result("proc collect {line} {lappend ::lines $line}; set lines {}");
    EXPECT_EQ(result("TeraAuto::print $a -report collect"), "0");
    EXPECT_EQ(result("expr {[lsearch -glob $lines {PATHS*5*}] >= 0}"), "1");
    // A failing procedure fails the command.
    result("proc broken {line} {error boom}");
    EXPECT_NE(fails("TeraAuto::print $a -report broken").find("Internal Exception in tied function 'TeraAuto::print'"),
              std::string::npos);
    EXPECT_EQ(result("lindex [TeraAuto::memory $a title] 0"), "0 title {} {}");
    EXPECT_EQ(result("lindex [lindex [TeraAuto::memory $a title] end] 1"), "END_OF_OBJECT");
}

TEST_F(TieAutoTest, UsageTexts) {
    EXPECT_EQ(result("Tie::TeraAuto::load"), "{P8TeraAuto obj} {Flag -help} {Flag -map} {String filename} ");
    EXPECT_EQ(result("Tie::TeraAuto::load ??"),
              "Argument  1 :  P8TeraAuto obj\n"
              "Option      : -help\n"
              "This routine loads a binary automaton into a prepared structure\n"
              "that was written to file using the dump method\n\n"
              "Flag      0 : -map\n"
              "Argument  2 :  string filename\n");
    std::string make = result("TeraAuto::make $a -help");
    for (const char* line : {"Flag      0 : -reverse", "Flag      1 : -inword", "Flag      2 : -bidirect",
                             "Flag      3 : -no_info", "Option      :  integer -base, default=16",
                             "Option      :  P11ZodReporter -report, without default structure"})
        EXPECT_NE(make.find(line), std::string::npos) << line << "\n" << make;
    EXPECT_NE(result("TeraAuto::recall $a -help").find("Optional  2 :  string query, default=NULL"),
              std::string::npos);
    EXPECT_NE(result("Tie::TeraAuto::interval").find("{Integer maxstrings 10}"), std::string::npos);
}

TEST_F(TieAutoTest, HandleErrors) {
    result("set e [TeraEdit $m]");
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"TeraAuto::ident $m", "Invalid type: 'P7TeraMap' instead of 'P8TeraAuto' for ident"},
        {"TeraAuto::get_num_paths $e", "Invalid type: 'P8TeraEdit' instead of 'P8TeraAuto' for obj"},
        {"TeraAuto::recall $e helo", "Invalid type: 'P8TeraEdit' instead of 'P8TeraAuto' for obj"},
        {"TeraAuto $a", "Invalid type: 'P8TeraAuto' instead of 'P7TeraMap' for cfg"},
        {"TeraAuto::get_num_paths 12345", "Invalid type: '(null)' instead of 'P8TeraAuto' for obj"},
        {"TeraAuto::get_num_paths 0", "Pointer of type 'P8TeraAuto' is nullptr."},
        {"TeraAuto::get_num_paths abc", "Unknown parameter 'abc'. Expected pointer of type 'P8TeraAuto'"},
        {"TeraAuto::get_num_paths", "Too few arguments (0) for TeraAuto::get_num_paths!"},
        {"TeraAuto::get_num_paths $a extra", "Too many arguments for TeraAuto::get_num_paths: last 1 arguments"},
        {"TeraAuto::get_entry $a x", "Error in 2. Argument of TeraAuto::get_entry"},
        {"TeraAuto::get_entry $a -1", ""},
        {"TeraAuto::get_entry $a 99", ""},
        {"TeraAuto::get_string $a 999", ""},
    };
    build();
    for (const Case& c : cases)
        EXPECT_NE(fails(c.script).find(c.message), std::string::npos) << c.script;
    std::string code;
    fails("TeraAuto::get_entry $a 99", &code);
    EXPECT_EQ(code, "TIE TeraAuto::get_entry NO_STRING");
    // A deleted index: every use is refused, the map handle is gone too.
    result("set map [TeraAuto::get_tera_map $a]");
    EXPECT_EQ(result("~TeraAuto $a"), "");
    EXPECT_EQ(result("catch {tie_type $map}"), "1");
    std::string message = fails("~TeraAuto $a", &code);
    EXPECT_EQ(message.rfind("Error in 1. Argument of ~TeraAuto\nInvalid type: '(null)' instead of 'P8TeraAuto' for "
                            "object\nUsage:\nArgument  1 :  P8TeraAuto object",
                            0),
              0u)
        << message;
    EXPECT_EQ(code.rfind("TIE ~TeraAuto", 0), 0u);
    fails("TeraAuto::recall $a helo");
    fails("TeraAuto::complete $a HE");
    result("~TeraEdit $e");
}

}  // namespace
