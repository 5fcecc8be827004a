// What a script cannot do to the word indexes through the Tcl commands: free
// an object another object owns, delete an object under a running command,
// resolve another dictionary's entry numbers, build from a word list that
// cannot be read as one, or get messages it did not ask for. Also: every
// interpreter, in any thread, gets the commands and searches on its own.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tie/test/tie_test_support.h"

namespace {

const char* const WORDS = "0000002a\tHELLO\n00000010\tHELP\n00000011\tWORLD\nWORD\n";

class TieIndexGuardTest : public tie_test::Interp {
protected:
    std::string dir;

    void SetUp() override {
        tie_test::Interp::SetUp();
        std::string pattern = testing::TempDir() + "tie_guard_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        result("set dir {" + dir + "}");
        write("words.txt", WORDS);
        result("set c [TeraMapConfig]; TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c;"
               "set m [TeraMapConfig::compile $c]; ~TeraMapConfig $c; set a [TeraAuto $m]; set e [TeraEdit $m]");
        ASSERT_EQ(result("TeraAuto::make $a $dir/words.txt"), "5");
        ASSERT_GE(std::stoi(result("TeraEdit::make $e $dir/words.txt")), 4);
    }
    void TearDown() override {
        eval("foreach f [glob -nocomplain -directory $dir *] {file delete -force $f}; file delete $dir");
        tie_test::Interp::TearDown();
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }

    // What a script writes to standard output.
    std::string stdout_of(const std::string& script) {
        fflush(stdout);
        std::string path = dir + "/stdout.txt";
        int saved = dup(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        result(script);
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(TieIndexGuardTest, DeletingAnOwnedMapOnlyForgetsItsHandle) {
    for (const char* get : {"TeraAuto::get_tera_map $a", "TeraEdit::get_tera_map $e"}) {
        result(std::string("set own [") + get + "]");
        EXPECT_EQ(result("~TeraMap $own"), "") << get;
        // The handle is gone, the map is not: the index still maps queries.
        EXPECT_EQ(result("catch {tie_type $own}"), "1") << get;
        EXPECT_EQ(result(std::string("tie_type [") + get + "]"), "P7TeraMap") << get;
    }
    EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $a helo]"), "{HELLO 204 42} {HELP 153 16}");
    EXPECT_EQ(result("lsort [TeraResult::list [TeraEdit::recall $e helo]]"), "{HELLO 204 42} {HELP 153 16}");
    // The script's own map is still deleted by ~TeraMap.
    EXPECT_EQ(result("~TeraMap $m; catch {tie_type $m}"), "1");
}

TEST_F(TieIndexGuardTest, ObjectInUseByARunningCommandIsNotDeleted) {
    result("proc drop_index {args} {~TeraAuto $::a}; proc drop_dict {args} {~TeraEdit $::e}");
    result("proc drop_rep {args} {~ZodReporter $::rep}");
    std::string code;
    // A -report procedure of print.
    EXPECT_NE(fails("TeraAuto::print $a -report drop_index", &code).find("in use by a running command"),
              std::string::npos);
    EXPECT_EQ(result("TeraAuto::get_num_paths $a"), "5");
    // The reporter of a build, deleting the dictionary or itself.
    for (const char* proc : {"drop_dict", "drop_rep"}) {
        result(std::string("set rep [ZodReporter -handler ") + proc + "]");
        EXPECT_NE(fails("TeraEdit::make $e -reporter $rep $dir/words.txt").find("in use by a running command"),
                  std::string::npos)
            << proc;
        EXPECT_EQ(result("ZodReporter::ident $rep"), result("set rep")) << proc;
        result("~ZodReporter $rep");
    }
    EXPECT_EQ(result("TeraEdit::ident $e"), result("set e"));
    // A description printed through the default reporter.
    result("set old [ZodReporter::use_default]; set rep [ZodReporter -handler drop_index];"
           "ZodReporter::set_as_default $rep");
    std::string message = fails("TeraAuto::print $a", &code);
    result("ZodReporter::set_as_default $old; ~ZodReporter $rep");
    EXPECT_NE(message.find("in use by a running command"), std::string::npos) << message;
    EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $a helo]"), "{HELLO 204 42} {HELP 153 16}");
    // Once the command has returned, the object may go.
    EXPECT_EQ(result("~TeraAuto $a"), "");
    EXPECT_EQ(result("~TeraEdit $e"), "");
}

TEST_F(TieIndexGuardTest, DeleteInUseFailsWithItsErrorCode) {
    result("proc drop_index {args} {~TeraAuto $::a}");
    result("proc keep_code {args} {catch {~TeraAuto $::a} msg opts; set ::code [dict get $opts -errorcode]}");
    EXPECT_EQ(result("TeraAuto::print $a -report keep_code; set code"), "TIE ~TeraAuto IN_USE");
}

TEST_F(TieIndexGuardTest, ResolveRefusesResultsOfAnotherDictionaryState) {
    write("other.txt", "00000007\tHELLO\n00000008\tHELP\n");
    result("set e2 [TeraEdit $m]; TeraEdit::make $e2 $dir/other.txt");
    std::string code;
    // Another dictionary's entry numbers.
    result("set r [TeraEdit::recall $e2 -no_resolve helo]");
    EXPECT_NE(fails("TeraEdit::resolve $e $r", &code).find("not recalled"), std::string::npos);
    EXPECT_EQ(code, "TIE TeraEdit::resolve FOREIGN_RESULT");
    // The same dictionary, rebuilt since.
    result("set r2 [TeraEdit::recall $e -no_resolve helo]; TeraEdit::make $e $dir/other.txt");
    fails("TeraEdit::resolve $e $r2", &code);
    EXPECT_EQ(code, "TIE TeraEdit::resolve FOREIGN_RESULT");
    // A result the script filled itself.
    result("set r3 [TeraResult HELO]; TeraResult::add $r3 200 1");
    fails("TeraEdit::resolve $e $r3", &code);
    EXPECT_EQ(code, "TIE TeraEdit::resolve FOREIGN_RESULT");
    // Its own, current result resolves once, as before.
    EXPECT_EQ(result("TeraEdit::resolve $e2 $r"), "0");
    fails("TeraEdit::resolve $e2 $r", &code);
    EXPECT_EQ(code, "TIE TeraEdit::resolve -1");
    EXPECT_EQ(result("lsort [TeraResult::list $r]"), "{HELLO 204 7} {HELP 153 8}");
}

TEST_F(TieIndexGuardTest, WordListsThatCannotBeReadAreRefused) {
    write("long.txt", "123456789012345\tHELLO\n");
    write("letters.txt", "00000001\tHELLO\nxyz\tHELP\n");
    struct Case {
        const char* options;
        const char* file;
        const char* code;
        const char* message;
    } cases[] = {
        {"-base 1", "words.txt", "BAD_OPTION", "bad value 1 for -base"},
        {"-base 37", "words.txt", "BAD_OPTION", "bad value 37 for -base"},
        {"-base -5", "words.txt", "BAD_OPTION", "bad value -5 for -base"},
        {"", "long.txt", "BAD_RECORD_ID", "line 1: record id '123456789012345'"},
        {"-base 10", "long.txt", "BAD_RECORD_ID", "line 1: record id '123456789012345'"},
        {"", "letters.txt", "BAD_RECORD_ID", "line 2: record id 'xyz'"},
        {"", "", "NOT_A_FILE", "is not a regular file"},
    };
    for (const char* command : {"TeraAuto::make $a", "TeraEdit::make $e"}) {
        for (const Case& c : cases) {
            std::string script = std::string(command) + " " + c.options + " $dir/" + c.file;
            std::string code;
            EXPECT_NE(fails(script, &code).find(c.message), std::string::npos) << script;
            EXPECT_EQ(code.substr(code.rfind(' ') + 1), c.code) << script;
        }
    }
    // Nothing was built over: both still hold the first word list.
    EXPECT_EQ(result("TeraAuto::get_num_paths $a"), "5");
    EXPECT_EQ(result("lsort [TeraResult::list [TeraEdit::recall $e helo]]"), "{HELLO 204 42} {HELP 153 16}");
    // A 32-bit id is still fine, and so is a decimal one in base 10.
    write("max.txt", "fffffffe\tHELLO\n");
    EXPECT_EQ(result("TeraAuto::make $a $dir/max.txt; TeraAuto::get_infos $a HELLO"), "4294967294");
    if (geteuid() != 0) {  // root reads every file
        write("locked.txt", WORDS);
        chmod((dir + "/locked.txt").c_str(), 0);
        std::string code;
        EXPECT_NE(fails("TeraEdit::make $e $dir/locked.txt", &code).find("cannot read"), std::string::npos);
        EXPECT_EQ(code, "TIE TeraEdit::make CANNOT_READ");
    }
}

TEST_F(TieIndexGuardTest, DictionaryPrintsNothingWithoutAReporter) {
    EXPECT_EQ(stdout_of("TeraEdit::make $e $dir/words.txt"), "");
    EXPECT_EQ(stdout_of("TeraEdit::recall $e helo"), "");
    EXPECT_EQ(stdout_of("catch {TeraEdit::recall $e -mode subword helo}"), "");
    // With a reporter the build's lines reach it.
    result("proc keep {line} {lappend ::lines $line}; set lines {}; set rep [ZodReporter -handler keep]");
    result("TeraEdit::make $e -reporter $rep $dir/words.txt; ~ZodReporter $rep");
    EXPECT_NE(result("llength $lines"), "0");
}

TEST_F(TieIndexGuardTest, KernelFailureLinesGoIntoTheError) {
    // The line the kernel reports for a failed call is the error's message
    // (and so in the error information), not on standard output.
    std::string printed = stdout_of("catch {TeraEdit::recall $e -mode subword helo} m o; set info [dict get $o -errorinfo]");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(result("string first {TeraEdit::recall: tera_edit_recall.cpp:} $m"), "0") << result("set m");
    EXPECT_NE(result("set info").find("tera_edit_recall.cpp:"), std::string::npos) << result("set info");
    printed = stdout_of("catch {TeraAuto::recall $a} m o; set info [dict get $o -errorinfo]");
    EXPECT_EQ(printed, "");
    EXPECT_NE(result("set info").find("ERROR in result->get_string()"), std::string::npos) << result("set info");
    // The script's default reporter sees the same lines of a command that
    // succeeds, and none of one that fails.
    result("proc keep {line} {lappend ::lines $line}; set lines {}; set rep [ZodReporter -handler keep];"
           "set old [ZodReporter::use_default]; ZodReporter::set_as_default $rep");
    EXPECT_EQ(result("ZodReporter::use_default"), result("set rep"));
    result("catch {TeraAuto::recall $a}; ZodReporter::set_as_default $old; ~ZodReporter $rep");
    EXPECT_EQ(result("set lines"), "");
}

TEST_F(TieIndexGuardTest, OptionErrorsNameTheOption) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"TeraAuto::recall $a -max_edit two helo", "Bad value 'two' (not an integer) for option -max_edit"},
        {"TeraAuto::recall $a helo -bogus 1", "Unknown option '-bogus' for TeraAuto::recall"},
        {"TeraAuto::recall $a helo -max_edit", "Missing value for option -max_edit"},
        {"TeraEdit::recall $e -num_cand x helo", "Bad value 'x' (not an integer) for option -num_cand"},
        {"TeraEdit::make $e -reporter 12 $dir/words.txt", "Invalid type: '(null)' instead of 'P11ZodReporter'"},
    };
    for (const Case& c : cases)
        EXPECT_NE(fails(c.script).find(c.message), std::string::npos) << c.script << "\n" << fails(c.script);
}

TEST_F(TieIndexGuardTest, IntervalTakesTheLargestCount) {
    EXPECT_EQ(result("TeraResult::num_cands [TeraAuto::interval $a HE 2147483647]"), "2");
    EXPECT_EQ(result("lsort [TeraResult::list [TeraAuto::interval $a HE -strings 2147483647]]"),
              "{HELLO 255 42} {HELP 255 16}");
}

TEST_F(TieIndexGuardTest, ChildInterpreterGetsItsOwnCommands) {
    Tcl_Interp* child = Tcl_CreateSlave(interp, "child", 0);
    ASSERT_EQ(Zdcppt_Init(child), TCL_OK);
    result("child eval {set c [TeraMapConfig]; TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c;"
           "set m [TeraMapConfig::compile $c]; set a [TeraAuto $m]}");
    result("child eval \"TeraAuto::make \\$a $dir/words.txt\"");
    EXPECT_EQ(result("child eval {TeraResult::list [TeraAuto::recall $a helo]}"), "{HELLO 204 42} {HELP 153 16}");
    result("child eval {~TeraAuto $a; ~TeraMap $m; ~TeraMapConfig $c}; interp delete child");
    EXPECT_EQ(result("TeraResult::list [TeraAuto::recall $a helo]"), "{HELLO 204 42} {HELP 153 16}");
}

// Each thread runs its own interpreter, builds its own index from the same
// word list and recalls a few queries; every thread answers what one thread
// alone answers.
TEST_F(TieIndexGuardTest, ThreadsSearchInTheirOwnInterpreters) {
    std::ostringstream list;
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        std::string w;
        for (int k = i; w.size() < 6; k = k * 7 + 3)
            w += static_cast<char>('A' + k % 5);
        words.push_back(w);
        list << w << "\n";
    }
    write("many.txt", list.str());
    const std::string setup =
        "set tc [TeraMapConfig]; TeraMapConfig::set_tokens $tc A-Z; TeraMapConfig::map_upper $tc;"
        "set tm [TeraMapConfig::compile $tc]; set ta [TeraAuto $tm]; set te [TeraEdit $tm];"
        "TeraAuto::make $ta " + dir + "/many.txt; TeraEdit::make $te " + dir + "/many.txt;"
        "proc recalled {r} {lsort [TeraResult::list $r]};"
        "proc ask {} {set out {}; foreach q {ABCDE EDCBA AAAAA BCDEA CCCCC} {"
        "lappend out [recalled [TeraAuto::recall $::ta -num_cand 1000 -max_edit 2 $q]]"
        " [recalled [TeraEdit::recall $::te -num_cand 1000 -mode levenshtein $q]]};"
        "return $out}";
    const std::string cleanup = "~TeraAuto $ta; ~TeraEdit $te; ~TeraMap $tm; ~TeraMapConfig $tc";
    result(setup);
    const std::string expected = result("ask");
    const int num_threads = 4;
    std::vector<std::string> answers(num_threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < num_threads; ++t) {
        threads.emplace_back([&, t] {
            Tcl_Interp* own = Tcl_CreateInterp();
            if (Zdcppt_Init(own) != TCL_OK || Tcl_EvalEx(own, setup.c_str(), -1, 0) != TCL_OK) {
                answers[t] = std::string("setup failed: ") + Tcl_GetStringResult(own);
            } else {
                for (int round = 0; round < 5; ++round) {
                    if (Tcl_EvalEx(own, "ask", -1, 0) != TCL_OK) {
                        answers[t] = std::string("ask failed: ") + Tcl_GetStringResult(own);
                        break;
                    }
                    answers[t] = Tcl_GetStringResult(own);
                    if (answers[t] != expected)
                        break;
                }
            }
            Tcl_EvalEx(own, cleanup.c_str(), -1, 0);
            Tcl_DeleteInterp(own);
            Tcl_FinalizeThread();
        });
    }
    // The first interpreter keeps searching meanwhile.
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(result("ask"), expected);
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < num_threads; ++t)
        EXPECT_EQ(answers[t], expected) << "thread " << t;
    result(cleanup);
}

}  // namespace
