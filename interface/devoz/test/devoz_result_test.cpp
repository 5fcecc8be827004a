// Module tie_result through a real interpreter: word results, queries,
// insertion sets, the alias overlap, usage texts and errors.
#include <string>

#include "interface/devoz/devoz_result.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_phone.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "support/tie/test/tie_test_support.h"

namespace {

class TieResultTest : public tie_test::Interp {
protected:
    std::string code() { return result("set ::errorCode"); }
};

TEST_F(TieResultTest, ModuleCommands) {
    EXPECT_EQ(result("tie_result::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9:]{8}$} [tie_result::built]"), "1");
    EXPECT_EQ(result("list [tie_tera::version] [tie_word::version]"), "90.0 90.0");
    EXPECT_EQ(result("llength [info commands ::TeraResult::*]") + " " + result("llength [info commands ::TeraQuery::*]") +
                  " " + result("llength [info commands ::TeraInsert::*]") + " " +
                  result("llength [info commands ::Tie::TeraResult::*]"),
              "10 4 3 10");
    EXPECT_EQ(result("llength [concat [info commands ::TeraResult] [info commands ::~TeraQuery] [info commands ::TeraInsert]]"),
              "3");
    EXPECT_EQ(result("tie_result::cancel"), "56");
    EXPECT_EQ(result("info commands TeraResult*"), "");
    EXPECT_EQ(result("tie_map::version"), "90.0");
}

TEST_F(TieResultTest, FreshResultDefaults) {
    result("set r [TeraResult]");
    fails("TeraResult::get_string $r");
    EXPECT_EQ(code(), "TIE TeraResult::get_string NO_STRING");
    fails("TeraResult::get_query $r");
    EXPECT_EQ(code(), "TIE TeraResult::get_query P9TeraQuery NO_OBJECT");
    EXPECT_EQ(result("TeraResult::print $r"), "0");
    EXPECT_EQ(result("TeraResult::qualities $r"), "");
    EXPECT_EQ(result("TeraResult::num_cands $r"), "0");
    // Minimum 50.
    EXPECT_EQ(result("list [TeraResult::add $r 200 7 abc] [TeraResult::add $r 40 8] [TeraResult::num_cands $r]"),
              "1 0 1");
    result("~TeraResult $r");
    result("set r [TeraResult -min 60 query]");
    EXPECT_EQ(result("TeraResult::get_string $r"), "query");
    EXPECT_EQ(result("TeraResult::add $r 55 1"), "0");
    result("~TeraResult $r");
}

TEST_F(TieResultTest, PrintWritesToStandardOutput) {
    result("set r [TeraResult abc]; TeraResult::add $r 200 7 abc; TeraResult::add $r 220 -1 {}");
    testing::internal::CaptureStdout();
    std::string answer = result("TeraResult::print $r");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "1");
    EXPECT_EQ(out.rfind("Query: `abc'\n", 0), 0u) << out;
    size_t best = out.find("ffffffff");
    size_t worse = out.find("00000007");
    EXPECT_NE(best, std::string::npos) << out;
    EXPECT_NE(worse, std::string::npos) << out;
    EXPECT_LT(best, worse) << out;
    EXPECT_NE(out.find("-BLANK-"), std::string::npos) << out;
    // The group order is restored: the list still runs best first.
    EXPECT_EQ(result("TeraResult::list $r"), "{-BLANK- 220 -1} {abc 200 7}");
}

TEST_F(TieResultTest, ListAndQualities) {
    result("set r [TeraResult]; TeraResult::add $r 200 7 abc; TeraResult::add $r 220 9 {}");
    EXPECT_EQ(result("TeraResult::qualities $r"), "{220 1} {200 1}");
    EXPECT_EQ(result("TeraResult::list $r"), "{-BLANK- 220 9} {abc 200 7}");
    // The result is gone with its handle.
    EXPECT_NE(fails("TeraResult::list $r").find("Invalid type: '(null)' instead of 'P10TeraResult' for obj"),
              std::string::npos);
    EXPECT_EQ(code(), "TIE TeraResult::list BAD_HANDLE P10TeraResult");
    fails("~TeraResult $r");
}

TEST_F(TieResultTest, CandidateElements) {
    struct Case {
        const char* adds;
        const char* list;
    } cases[] = {
        {"TeraResult::add $r 100 1 a; TeraResult::add $r 100 2 b", "{b 100 2} {a 100 1}"},
        {"TeraResult::add $r 100 -1 x", "{x 100 -1}"},
        {"TeraResult::add $r 100 0x80000000 x", "{x 100 -2147483648}"},
        {"TeraResult::add $r 100 3", "{%%%UNDEF%%% 100 3}"},
        {"TeraResult::add $r 90 1 a; TeraResult::add $r 250 2 b; TeraResult::add $r 120 3 c",
         "{b 250 2} {c 120 3} {a 90 1}"},
        // Qualities outside 0..255 are capped, never wrapped.
        {"TeraResult::add $r -5 1 neg; TeraResult::add $r 300 2 big", "{big 255 2} {neg 0 1}"},
    };
    for (const Case& c : cases) {
        result(std::string("set r [TeraResult -min -10]; ") + c.adds);
        EXPECT_EQ(result("TeraResult::list $r"), c.list) << c.adds;
    }
}

TEST_F(TieResultTest, CandidateLimit) {
    // A limit of 0 becomes 1: a new best group pushes the worse one out.
    result("set r [TeraResult -cands 0]; TeraResult::add $r 200 1 a; TeraResult::add $r 220 2 b");
    EXPECT_EQ(result("TeraResult::list $r"), "{b 220 2}");
    for (int n : {5, 6}) {
        result("set r [TeraResult]");
        for (int i = 0; i < n; ++i)
            result("TeraResult::add $r 200 " + std::to_string(i) + " s" + std::to_string(i));
        EXPECT_EQ(result("llength [TeraResult::list $r -limit]"), n == 5 ? "5" : "0") << n;
    }
}

TEST_F(TieResultTest, InsertionSetAndEval) {
    result("set s [TeraInsert]; set r [TeraResult]");
    EXPECT_EQ(result("TeraResult::eval $r $s"), "255");
    EXPECT_EQ(result("TeraResult::list $r"), "{-BLANK- 255 0}");
    EXPECT_EQ(result("list [TeraInsert::ins $s abc 7] [TeraInsert::ins $s abc 9]"), "0 0");
    for (const char* w : {"a", "B", "ab"})
        result(std::string("TeraInsert::ins $s ") + w + " 1");
    result("set r [TeraResult]");
    EXPECT_EQ(result("TeraResult::eval $r $s"), std::to_string(5 * 255));
    // Walked in unsigned byte order, each new candidate at its group's head.
    EXPECT_EQ(result("TeraResult::list $r"), "{abc 255 9} {ab 255 1} {a 255 1} {B 255 1} {-BLANK- 255 0}");
    EXPECT_EQ(result("TeraInsert::del $s {}"), "0");
    fails("TeraInsert::del $s missing");
    EXPECT_EQ(code(), "TIE TeraInsert::del -1");
    EXPECT_EQ(result("TeraInsert::del $s ab"), "4");
    EXPECT_EQ(result("TeraInsert::ident $s"), result("set s"));
    result("~TeraInsert $s");
    fails("TeraInsert::ins $s x 1");
}

// A query made with a script's map keeps its own copy: the map may go first.
TEST_F(TieResultTest, QueryOutlivesItsMap) {
    result("set c [TeraMapConfig]; TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c;"
           "set m [TeraMapConfig::compile $c]; ~TeraMapConfig $c");
    result("set q [TeraQuery::edit_distance -map $m abcdef]");
    const std::string before = result("TeraQuery::compare $q abxdef");
    EXPECT_EQ(before, "212");
    result("~TeraMap $m");
    EXPECT_EQ(result("TeraQuery::compare $q abxdef"), before);
}

TEST_F(TieResultTest, QueriesScoreAndStayWithTheirResult) {
    result("set q [TeraQuery::edit_distance -map [get_debug_map] muller]");
    EXPECT_EQ(result("TeraQuery::compare $q MULLER"), "255");
    int near = std::stoi(result("TeraQuery::compare $q mueller"));
    EXPECT_GT(near, 0);
    EXPECT_LT(near, 255);
    EXPECT_EQ(result("TeraQuery::compare $q {}"), "0");
    EXPECT_NE(result("TeraQuery::display $q mueller"), "");
    // The result takes a reference of its own.
    result("set r [TeraResult -query $q -min 200 muller]; set s [TeraInsert]");
    result("TeraInsert::ins $s Muller 4; TeraInsert::ins $s xyz 5");
    EXPECT_EQ(result("TeraResult::eval $r $s"), "255");
    EXPECT_EQ(result("TeraResult::get_query $r"), result("set q"));
    // The result took the query over: its handle goes with the result's.
    result("~TeraResult $r");
    EXPECT_NE(fails("TeraQuery::compare $q muller").find("'(null)'"), std::string::npos);
    // A query that a result holds is shared by the next result it is given to.
    result("set q [TeraQuery::edit_distance abc]; set r [TeraResult -query $q]; set r2 [TeraResult -query $q]");
    result("~TeraResult $r");
    fails("TeraQuery::compare $q abc");
    result("set g [TeraResult::get_query $r2]");
    EXPECT_EQ(result("TeraQuery::compare $g abc"), "255");
    EXPECT_EQ(result("TeraQuery::ident $g"), result("set g"));
    // Forgetting the handle of a result's query leaves the result intact.
    result("~TeraQuery $g");
    fails("TeraQuery::compare $g abc");
    EXPECT_EQ(result("TeraQuery::compare [TeraResult::get_query $r2] abc"), "255");
    // A query no result holds goes with its handle.
    result("set q [TeraQuery::edit_distance xyz]; ~TeraQuery $q");
    fails("TeraQuery::display $q xyz");
    result("~TeraResult $r2; ~TeraInsert $s");
}

TEST_F(TieResultTest, EditDistanceOptions) {
    result("set q [TeraQuery::edit_distance -mode levenshtein -transpose -no_glob abc]");
    EXPECT_EQ(result("TeraQuery::compare $q abc"), "255");
    result("set q [TeraQuery::edit_distance -model mean abc]");
    EXPECT_EQ(result("TeraQuery::compare $q abc"), "255");
    // Unknown names are refused, as in every command that takes them.
    fails("TeraQuery::edit_distance -mode no_such_mode abc");
    EXPECT_EQ(code(), "TIE TeraQuery::edit_distance BAD_MODE");
    fails("TeraQuery::edit_distance -model no_such_model abc");
    EXPECT_EQ(code(), "TIE TeraQuery::edit_distance BAD_MODEL");
    fails("TeraQuery::edit_distance -map [TeraResult] abc");
}

TEST_F(TieResultTest, PrivateConstructor) {
    EXPECT_NE(fails("TeraQuery").find(""), std::string::npos);
    EXPECT_EQ(code(), "TIE TeraQuery P9TeraQuery NO_OBJECT");
    EXPECT_EQ(result("TeraQuery -help"), "Private constructor for TeraQuery cannot be called\n");
    EXPECT_EQ(result("Tie::TeraQuery"), "{Flag -help} ");
}

TEST_F(TieResultTest, MergeUnresolved) {
    result("set a [TeraResult]; TeraResult::add $a 200 5 a");
    result("set b [TeraResult]; TeraResult::add $b 210 5 a2; TeraResult::add $b 150 6 {}");
    result("set m [TeraResult]");
    EXPECT_EQ(result("TeraResult::merge_unresolved $m $a $b"), "0");
    EXPECT_EQ(result("TeraResult::get_string $m"), "");
    EXPECT_EQ(result("TeraResult::list $m"), "{a2 210 5} {-BLANK- 150 6}");
    // A result is never filled from itself.
    fails("TeraResult::merge_unresolved $a $a $b");
    EXPECT_EQ(code(), "TIE TeraResult::merge_unresolved -1");
    result("~TeraResult $a; ~TeraResult $b");
}

TEST_F(TieResultTest, AliasOverlap) {
    int before = std::stoi(result("get_alias_overlap"));
    for (const char* bad : {"101", "-1"}) {
        fails(std::string("set_alias_overlap ") + bad);
        EXPECT_EQ(result("get_alias_overlap"), std::to_string(before));
    }
    EXPECT_EQ(result("set_alias_overlap 100"), "0");
    EXPECT_EQ(result("get_alias_overlap"), "100");
    result("set_alias_overlap " + std::to_string(before));
}

TEST_F(TieResultTest, UsageAndErrors) {
    EXPECT_EQ(result("Tie::TeraResult::add"), "{P10TeraResult obj} {Flag -help} {Integer value} {Integer info} "
                                              "{String string NULL} ");
    EXPECT_EQ(result("Tie::TeraInsert::ins ??"),
              "Argument  1 :  P10TeraInsert obj\nArgument  2 :  string string\nArgument  3 :  integer info\n");
    std::string help = result("TeraResult -help");
    EXPECT_EQ(help.rfind("This routine creates an empty result structure\nfor collecting candidates\n", 0), 0u);
    EXPECT_NE(help.find("Optional  1 :  string string, default=NULL\n"), std::string::npos) << help;
    result("set s [TeraInsert]; set r [TeraResult]");
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"TeraResult::add $s 100 1", "Invalid type: 'P10TeraInsert' instead of 'P10TeraResult' for obj"},
        {"TeraResult::eval $r $r", "Invalid type: 'P10TeraResult' instead of 'P10TeraInsert' for set"},
        {"TeraResult::add $r 100", "Too few arguments (2) for TeraResult::add!\nMissing int for info"},
        {"TeraResult::add $r x 1", "Error in 2. Argument of TeraResult::add"},
        {"TeraResult::num_cands $r extra", "Too many arguments for TeraResult::num_cands"},
        {"TeraResult -query $s", "Invalid type: 'P10TeraInsert' instead of 'P9TeraQuery' for -query"},
        {"TeraResult -old 0", "Pointer of type 'P10TeraResult' is nullptr. -old"},
    };
    for (const Case& c : cases) {
        std::string msg = fails(c.script);
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.script << " -> " << msg;
        EXPECT_NE(msg.find("Usage:\n"), std::string::npos) << c.script;
    }
    EXPECT_EQ(result("TeraResult::num_cands $r"), "0");
    result("~TeraResult $r; ~TeraInsert $s");
}

}  // namespace

// A phonetic result's query (a literal and a coded query mixed) keeps copies
// of the map and of the coding it was made with: both may be deleted with
// the dictionary that lent them.
TEST(TieResultTakeOver, PhoneticQueryKeepsItsMapAndCoding) {
    auto* map = new TeraMap(TeraMap::get_ident_map());
    auto* coding = new PhoneTransform(PhoneTransform::ISO_SOUNDEX);
    ZodAttach at;
    TeraQuery* main = new TeraStandardQuery("meyer", TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map, 0);
    TeraQuery* sub =
        new TeraStandardQuery(coding->code("meyer", &at), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, map, 0);
    TeraResult result("meyer", 0, 10, 255, new TeraMixQuery(main, sub, 50, coding));
    main->unref();
    sub->unref();
    const int literal = result.singleQuery->compare("meyer");
    const int coded = result.singleQuery->compare("maier");
    tie_result_take_over(&result);
    delete map;
    delete coding;
    EXPECT_EQ(result.singleQuery->compare("meyer"), literal);
    EXPECT_EQ(result.singleQuery->compare("maier"), coded);
}
