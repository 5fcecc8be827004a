// Module tie_edit through a real interpreter: building, saving, loading,
// inspecting and writing edit-distance dictionaries, the recall commands,
// usage texts and errors.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/tie/test/tie_test_support.h"

extern TieModule tie_edit;

namespace {

class TieEditTest : public tie_test::Interp {
protected:
    std::string dir;

    void SetUp() override {
        tie_test::Interp::SetUp();
        std::string pattern = testing::TempDir() + "tie_edit_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        result("set dir {" + dir + "}");
        // Record ids in hex; the last line has none and gets its line number.
        write("words.txt", "0000002a\tHELLO\n00000010\tHELP\n00000011\tWORLD\nWORD\n");
        // An upper-case A-Z map with glob characters as $m and a dictionary
        // over it as $e.
        result("set c [TeraMapConfig]; TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c;"
               "TeraMapConfig::map_glob_chars $c; set m [TeraMapConfig::compile $c]; ~TeraMapConfig $c;"
               "set e [TeraEdit $m]");
    }
    void TearDown() override {
        eval("foreach f [glob -nocomplain -directory $dir *] {file delete $f}; file delete $dir");
        tie_test::Interp::TearDown();
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
    std::string read(const std::string& name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Builds $e from words.txt; the number of entries.
    int build(const std::string& flags = "-reverse") {
        int n = std::stoi(result("TeraEdit::make $e " + flags + " $dir/words.txt"));
        EXPECT_EQ(result("TeraEdit::get_num_entries $e"), std::to_string(n));
        return n;
    }
};

TEST_F(TieEditTest, ModuleCommands) {
    EXPECT_EQ(result("tie_edit::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [tie_edit::built]"),
              "1");
    const char* names[] = {"tie_edit::built",        "tie_edit::version",         "tie_edit::cancel",
                           "TeraEdit::factory",      "TeraEdit",                  "TeraEdit::ident",
                           "~TeraEdit",              "TeraEdit::get_entry",       "TeraEdit::get_string",
                           "TeraEdit::get_tera_map", "TeraEdit::get_map_config",  "TeraEdit::make_options",
                           "TeraEdit::make",         "TeraEdit::dump",            "TeraEdit::write_filter",
                           "TeraEdit::write",        "TeraEdit::stats",           "TeraEdit::print",
                           "TeraEdit::load",         "TeraEdit::resolve",         "TeraEdit::get_max_length",
                           "TeraEdit::get_info_handle", "TeraEdit::get_num_entries", "TeraEdit::recall_options",
                           "TeraEdit::recall",       "TeraEdit::memory"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
    EXPECT_EQ(tie_edit.numEntry, 52);
    EXPECT_EQ(result("tie_edit::cancel"), "52");
    for (const char* name : names)
        EXPECT_EQ(result(std::string("info commands ") + name), "") << name;
    EXPECT_EQ(tie_edit.cancel(), 0);
    EXPECT_EQ(tie_edit.alive(interp), 52);
}

TEST_F(TieEditTest, NewDictionaryIsEmpty) {
    EXPECT_EQ(result("TeraEdit::get_num_entries $e"), "0");
    EXPECT_EQ(result("TeraEdit::get_max_length $e"), "0");
    EXPECT_EQ(result("TeraResult::list [TeraEdit::recall $e hello]"), "");
    std::string code;
    fails("TeraEdit::get_info_handle $e", &code);
    EXPECT_EQ(code, "TIE TeraEdit::get_info_handle P8ZodIdMap NO_OBJECT");
    fails("TeraEdit::get_entry $e 0", &code);
    EXPECT_EQ(code, "TIE TeraEdit::get_entry NO_STRING");
    EXPECT_EQ(result("TeraEdit::write_filter $e $dir/filter.txt"), "0");
}

TEST_F(TieEditTest, BuildAndInspect) {
    int n = build();
    EXPECT_GE(n, 4);
    EXPECT_GT(std::stoi(result("TeraEdit::get_max_length $e")), 5);
    EXPECT_EQ(result("TeraEdit::get_string $e 42"), "HELLO");
    EXPECT_EQ(result("TeraEdit::get_string $e 16"), "HELP");
    // Every entry comes back by its number; the rest of the slots are empty.
    result("set found {}; for {set i 0} {$i < [TeraEdit::get_num_entries $e]} {incr i} "
           "{if {![catch {TeraEdit::get_entry $e $i} s] && $s ne {}} {lappend found $s}}");
    EXPECT_EQ(result("lsort $found"), "HELLO HELP WORD WORLD");
    std::string code;
    fails("TeraEdit::get_entry $e " + std::to_string(n), &code);
    EXPECT_EQ(code, "TIE TeraEdit::get_entry NO_STRING");
    fails("TeraEdit::get_string $e 999", &code);
    EXPECT_EQ(code, "TIE TeraEdit::get_string NO_STRING");
    // The dictionary's own map and hit lists.
    EXPECT_EQ(result("expr {[TeraEdit::get_tera_map $e] == [TeraEdit::get_tera_map $e]}"), "1");
    EXPECT_EQ(result("tie_type [TeraEdit::get_tera_map $e]"), "P7TeraMap");
    EXPECT_EQ(result("tie_type [TeraEdit::get_info_handle $e]"), "P8ZodIdMap");
    // get_map_config copies the map into another one.
    EXPECT_EQ(result("set m2 [TeraMap]; TeraEdit::get_map_config $e $m2"), "0");
    EXPECT_EQ(result("TeraMap::normalize $m2 hello"), "HELLO");
    EXPECT_EQ(result("TeraEdit::get_map_config $e [TeraEdit::get_tera_map $e]"), "0");
    EXPECT_EQ(result("TeraMap::normalize [TeraEdit::get_tera_map $e] hello"), "HELLO");
}

TEST_F(TieEditTest, BuildOptions) {
    write("dec.txt", "42\tHELLO\n");
    EXPECT_EQ(result("TeraEdit::make $e -base 10 $dir/dec.txt; TeraResult::list [TeraEdit::recall $e hello]"),
              "{HELLO 255 42}");
    EXPECT_EQ(result("TeraEdit::make $e $dir/dec.txt; TeraResult::list [TeraEdit::recall $e hello]"),
              "{HELLO 255 66}");
    // Without -reverse the hit lists cannot be read backwards.
    build("");
    fails("TeraEdit::get_string $e 42");
    // Entries longer than -max tokens are left out.
    build("-reverse -max 4");
    EXPECT_EQ(result("TeraResult::list [TeraEdit::recall $e hello]"), "{HELP 127 16}");
    // The other flags build working dictionaries too.
    for (const char* flags : {"-compact", "-no_strings", "-allow_alt", "-compact -reverse"}) {
        build(flags);
        EXPECT_EQ(result("TeraResult::num_cands [TeraEdit::recall $e helo]"), "2") << flags;
    }
}

TEST_F(TieEditTest, OptionWords) {
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"TeraEdit::make_options", "0"},
        {"TeraEdit::make_options -no_strings", "1"},
        {"TeraEdit::make_options -no_strings -allow_alt", "5"},
        {"TeraEdit::make_options -compact -reverse", "10"},
        {"TeraEdit::make_options -no_strings -compact -allow_alt -reverse", "15"},
        {"TeraEdit::recall_options", "0"},
        {"TeraEdit::recall_options -no_alias", "4"},
        {"TeraEdit::recall_options -no_glob -transpose -no_resolve -segment", "43"},
        {"TeraEdit::recall_options -no_glob -transpose -no_resolve -no_alias -segment", "47"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.script), c.expected) << c.script;
    fails("TeraEdit::make_options -nope");
}

TEST_F(TieEditTest, Recall) {
    build();
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"helo", "{HELLO 204 42} {HELP 153 16}"},
        {"-model jaccard helo", "{HELLO 204 42} {HELP 153 16}"},
        {"-model Tanimoto helo", "{HELLO 204 42} {HELP 153 16}"},
        {"-model errors helo", "{HELLO 255 42} {HELP 191 16}"},
        {"-mode exact HEL*", "{HELLO 255 42} {HELP 255 16}"},
        {"-mode EXACT HEL*", "{HELLO 255 42} {HELP 255 16}"},
        {"-mode exact -no_glob HEL*", ""},
        {"-mode Exact hello", "{HELLO 255 42}"},
        {"ehllo", "{HELLO 109 42} {HELP 72 16}"},
        {"-transpose ehllo", "{HELLO 170 42} {HELP 72 16}"},
        {"-no_resolve helo", "{HELLO 204 128} {HELP 153 64}"},
        {"-options 8 helo", "{HELLO 204 128} {HELP 153 64}"},
        {"-num_cand 0 helo", "{HELLO 204 42}"},
        {"-min_value 300 hello", "{HELLO 255 42}"},
        {"-min_value 300 helo", ""},
        {"-max_dist -1 helo", "{HELLO 204 42} {HELP 153 16}"},
        {"-max_dist 0 helo", "{HELLO 204 42}"},
        {"-min_length 5 helo", "{HELLO 204 42}"},
        {"-max_length 4 helo", "{HELP 153 16}"},
        {"-orig_weight 100 helo", "{HELLO 204 42} {HELP 153 16}"},
        {"-segment helo", "{HELLO 204 42} {HELP 153 16}"},
        {"{}", ""},
        {"", ""},  // no query: the empty query, which recalls nothing
    };
    for (const Case& c : cases) {
        std::string got = result(std::string("lsort [TeraResult::list [TeraEdit::recall $e ") + c.script + "]]");
        EXPECT_EQ(got, result(std::string("lsort {") + c.expected + "}")) << c.script;
    }
    EXPECT_EQ(result("set r [TeraEdit::recall $e helo]; set t [tie_type $r]; ~TeraResult $r; set t"),
              "P10TeraResult");
}

TEST_F(TieEditTest, ResultOutlivesDictionary) {
    build();
    // A rebuild and then the deletion of the dictionary leave its results
    // as they were.
    write("other.txt", "00000001\tHELIX\n");
    result("set r [TeraEdit::recall $e helo]; set u [TeraEdit::recall $e -no_resolve helo]");
    result("TeraEdit::make $e $dir/other.txt; ~TeraEdit $e");
    EXPECT_EQ(result("lsort [TeraResult::list $r]"), "{HELLO 204 42} {HELP 153 16}");
    EXPECT_EQ(result("lsort [TeraResult::list $u]"), "{HELLO 204 128} {HELP 153 64}");
}

// The result's query scores through the dictionary's map: it keeps a copy,
// so scoring after the dictionary (and the script's map) are gone reads
// nothing freed and gives the same answers.
TEST_F(TieEditTest, ResultQueryOutlivesDictionary) {
    build();
    result("set r [TeraEdit::recall $e helo]; set s [TeraInsert]; TeraInsert::ins $s HELLO 3");
    EXPECT_EQ(result("TeraQuery::compare [TeraResult::get_query $r] HELLO"), "204");
    result("~TeraEdit $e; ~TeraMap $m");
    EXPECT_EQ(result("TeraQuery::compare [TeraResult::get_query $r] HELLO"), "204");
    EXPECT_EQ(result("TeraResult::eval $r $s"), "204");
    EXPECT_EQ(result("TeraResult::list $r"), "{HELLO 204 3} {HELLO 204 42} {HELP 153 16}");
}

TEST_F(TieEditTest, RecallFailures) {
    build();
    result("proc collect {args} {lappend ::lines $args}; set lines {}");
    // Unknown model and mode names are refused before the kernel runs.
    std::string code;
    EXPECT_EQ(fails("TeraEdit::recall $e -model nosuch helo", &code), "TeraEdit::recall: unknown model 'nosuch'");
    EXPECT_EQ(code, "TIE TeraEdit::recall BAD_MODEL");
    EXPECT_EQ(fails("TeraEdit::recall $e -mode nosuch helo", &code), "TeraEdit::recall: unknown mode 'nosuch'");
    EXPECT_EQ(code, "TIE TeraEdit::recall BAD_MODE");
    EXPECT_EQ(result("TeraResult::num_cands [TeraEdit::recall $e -mode LEVENSHTEIN -model tanimoto helo]"), "2");
    // A set of alternatives that is not closed.
    fails("TeraEdit::recall $e {HEL[LO}", &code);
    EXPECT_EQ(code, "TIE TeraEdit::recall P10TeraResult NO_OBJECT");
    EXPECT_EQ(result("TeraResult::num_cands [TeraEdit::recall $e -report collect helo]"), "2");
    fails("TeraEdit::recall $e -num_cand x helo");
}

TEST_F(TieEditTest, Resolve) {
    build();
    EXPECT_EQ(result("set r [TeraEdit::recall $e -no_resolve helo]; TeraEdit::resolve $e $r"), "0");
    EXPECT_EQ(result("lsort [TeraResult::list $r]"), "{HELLO 204 42} {HELP 153 16}");
    std::string code;
    result("set r [TeraEdit::recall $e -no_resolve helo]; TeraEdit::resolve $e $r");
    fails("TeraEdit::resolve $e $r", &code);
    EXPECT_EQ(code, "TIE TeraEdit::resolve -1");
    fails("TeraEdit::resolve $e [TeraEdit::recall $e helo]", &code);
    EXPECT_EQ(code, "TIE TeraEdit::resolve -1");
    fails("TeraEdit::resolve $e $m");
}

TEST_F(TieEditTest, SaveLoadFactory) {
    int n = build();
    EXPECT_EQ(result("TeraEdit::dump $e $dir/e.edit"), "0");
    for (const char* flag : {"", "-map"}) {
        result("set f [TeraEdit $m]");
        EXPECT_EQ(result(std::string("TeraEdit::load $f ") + flag + " $dir/e.edit"), std::to_string(n)) << flag;
        EXPECT_EQ(result("lsort [TeraResult::list [TeraEdit::recall $f helo]]"), "{HELLO 204 42} {HELP 153 16}");
        EXPECT_EQ(result("TeraEdit::get_string $f 42"), "HELLO");
        result("~TeraEdit $f");
    }
    result("set f [TeraEdit::factory $dir/e.edit]");
    EXPECT_EQ(result("list [tie_type $f] [TeraEdit::get_num_entries $f]"), "P8TeraEdit " + std::to_string(n));
    result("~TeraEdit $f");
}

TEST_F(TieEditTest, FileErrors) {
    int n = build();
    write("junk.edit", "not a dictionary");
    // A saved automaton is no dictionary.
    result("set a [TeraAuto $m]; TeraAuto::make $a $dir/words.txt; TeraAuto::dump $a $dir/a.auto; ~TeraAuto $a");
    struct Case {
        const char* script;
        const char* code;
    } cases[] = {
        {"TeraEdit::factory $dir/missing.edit", "TIE TeraEdit::factory P8TeraEdit NO_OBJECT"},
        {"TeraEdit::factory $dir/junk.edit", "TIE TeraEdit::factory P8TeraEdit NO_OBJECT"},
        {"TeraEdit::factory $dir/a.auto", "TIE TeraEdit::factory P8TeraEdit NO_OBJECT"},
        {"TeraEdit::make $e $dir/missing.txt", "TIE TeraEdit::make {File not found}"},
        {"TeraEdit::dump $e $dir/no/such/dir/e.edit", "TIE TeraEdit::dump"},
        {"TeraEdit::write $e $dir/no/such/dir/out.txt", "TIE TeraEdit::write -1"},
    };
    for (const Case& c : cases) {
        std::string code;
        fails(c.script, &code);
        EXPECT_EQ(code.compare(0, strlen(c.code), c.code), 0) << c.script << " -> " << code;
    }
    // The failed make left the dictionary as it was.
    EXPECT_EQ(result("TeraEdit::get_num_entries $e"), std::to_string(n));
    EXPECT_EQ(result("TeraResult::num_cands [TeraEdit::recall $e helo]"), "2");
    std::string code;
    result("set g [TeraEdit $m]");
    fails("TeraEdit::load $g $dir/missing.edit", &code);
    EXPECT_EQ(code.rfind("TIE TeraEdit::load", 0), 0u);
    fails("TeraEdit::load $g -map $dir/junk.edit", &code);
    EXPECT_EQ(code.rfind("TIE TeraEdit::load", 0), 0u);
    result("~TeraEdit $g");
}

TEST_F(TieEditTest, WriteModes) {
    build();
    EXPECT_EQ(result("TeraEdit::write $e $dir/out0.txt"), "4");
    EXPECT_EQ(result("lsort [split [string trim [read [set f [open $dir/out0.txt]]]] \\n][close $f]"),
              "{00000003\tWORD} {00000010\tHELP} {00000011\tWORLD} {0000002a\tHELLO}");
    EXPECT_EQ(result("TeraEdit::write $e -mode 1 $dir/out1.txt"), "4");
    // Any other mode writes the entry numbers, which read back as the slots.
    EXPECT_EQ(result("TeraEdit::write $e -mode 2 $dir/out2.txt"), "4");
    std::istringstream lines(read("out2.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(result("TeraEdit::get_entry $e " + std::to_string(std::stoul(line.substr(0, tab), nullptr, 16))),
                  line.substr(tab + 1));
    }
}

TEST_F(TieEditTest, PrintStatsMemory) {
    build();
    result("proc collect {line} {lappend ::lines $line}; set lines {}");
    EXPECT_EQ(result("TeraEdit::print $e -report collect"), "0");
    EXPECT_EQ(result("lindex $lines 0"), "EDIT STRUCTURE:\n");
    result("proc broken {line} {error boom}");
    EXPECT_NE(fails("TeraEdit::print $e -report broken").find("Internal Exception in tied function 'TeraEdit::print'"),
              std::string::npos);
    EXPECT_EQ(result("TeraEdit::stats $e"), "0");
    EXPECT_EQ(result("lindex [TeraEdit::memory $e T] 0"), "0 T {} {}");
    EXPECT_EQ(result("lindex [lindex [TeraEdit::memory $e T] end] 1"), "END_OF_OBJECT");
}

TEST_F(TieEditTest, UsageTexts) {
    EXPECT_EQ(result("Tie::TeraEdit::load"), "{P8TeraEdit obj} {Flag -help} {Flag -map} {String filename} ");
    std::string make = result("TeraEdit::make $e -help");
    for (const char* line : {"Builds a TeraEdit structure using input from a file.\n", "Flag      0 : -no_strings",
                             "Flag      1 : -compact", "Flag      2 : -allow_alt", "Flag      3 : -reverse",
                             "Option      :  integer -base, default=16",
                             "Option      :  P7TeraMap -cfg, without default structure",
                             "Option      :  P11ZodReporter -reporter, without default structure"})
        EXPECT_NE(make.find(line), std::string::npos) << line << "\n" << make;
    std::string recall = result("Tie::TeraEdit::recall ??");
    for (const char* line : {"Flag      0 : -no_glob", "Flag      1 : -transpose", "Flag      3 : -no_resolve",
                             "Flag      5 : -segment", "Option      :  string -mode, default=\"LEVENSHTEIN\"",
                             "Option      :  string -model, default=\"UNION\"", "Optional  2 :  string query"})
        EXPECT_NE(recall.find(line), std::string::npos) << line << "\n" << recall;
    EXPECT_EQ(result("Tie::TeraEdit"), "{Flag -help} {P7TeraMap cfg} {P13TeraTransform transform default} ");
    EXPECT_EQ(result("Tie::TeraEdit::write"), "{P8TeraEdit obj} {Integer -mode 0} {String filename} ");
    EXPECT_EQ(result("Tie::TeraEdit::recall_options"),
              "{Flag -no_glob} {Flag -transpose} {Flag -no_resolve} {Flag -no_alias} {Flag -segment} ");
}

TEST_F(TieEditTest, HandleErrors) {
    build();
    result("set a [TeraAuto $m]");
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"TeraEdit::ident $m", "Invalid type: 'P7TeraMap' instead of 'P8TeraEdit' for ident"},
        {"TeraEdit::recall $a helo", "Invalid type: 'P8TeraAuto' instead of 'P8TeraEdit' for obj"},
        {"TeraEdit $e", "Invalid type: 'P8TeraEdit' instead of 'P7TeraMap' for cfg"},
        {"TeraEdit $m $m", "Invalid type: 'P7TeraMap' instead of 'P13TeraTransform' for transform"},
        {"TeraEdit::get_map_config $e $e", "Invalid type: 'P8TeraEdit' instead of 'P7TeraMap' for map"},
        {"TeraEdit::make $e -cfg $e $dir/words.txt", "Invalid type: 'P8TeraEdit' instead of 'P7TeraMap' for -cfg"},
        {"TeraEdit::get_num_entries 0", "Pointer of type 'P8TeraEdit' is nullptr."},
        {"TeraEdit::get_num_entries", "Too few arguments (0) for TeraEdit::get_num_entries!"},
        {"TeraEdit::get_num_entries $e x", "Too many arguments for TeraEdit::get_num_entries"},
    };
    for (const Case& c : cases)
        EXPECT_NE(fails(c.script).find(c.message), std::string::npos) << c.script;
    result("~TeraAuto $a");
    EXPECT_EQ(result("TeraEdit::ident $e"), result("set e"));
}

TEST_F(TieEditTest, HandlesOfPartsAreForgotten) {
    build();
    result("set map [TeraEdit::get_tera_map $e]; set ih [TeraEdit::get_info_handle $e]");
    // A rebuild or a load replaces the hit lists: their old handle is gone.
    build();
    EXPECT_EQ(result("catch {tie_type $ih}"), "1");
    EXPECT_EQ(result("tie_type $map"), "P7TeraMap");
    result("set ih [TeraEdit::get_info_handle $e]; TeraEdit::dump $e $dir/e.edit; TeraEdit::load $e $dir/e.edit");
    EXPECT_EQ(result("catch {tie_type $ih}"), "1");
    // Deleting the dictionary forgets its map and hit lists with it.
    result("set ih [TeraEdit::get_info_handle $e]");
    EXPECT_EQ(result("~TeraEdit $e"), "");
    EXPECT_EQ(result("list [catch {tie_type $ih}] [catch {tie_type $map}] [catch {tie_type $e}]"), "1 1 1");
    std::string code;
    std::string message = fails("~TeraEdit $e", &code);
    EXPECT_NE(message.find("Invalid type: '(null)' instead of 'P8TeraEdit' for object"), std::string::npos);
    EXPECT_EQ(code.rfind("TIE ~TeraEdit", 0), 0u);
    fails("TeraEdit::recall $e helo");
    fails("TeraMap::normalize $map x");
}

}  // namespace
