// Module tie_map through a real interpreter: configurations, compiled maps,
// the debug map, the charset and language tables, usage texts and errors.
#include <string>
#include <vector>

#include "support/tie/test/tie_test_support.h"

namespace {

class TieMapTest : public tie_test::Interp {
protected:
    // A compiled map of `setup` (commands on $c) as $m.
    void compile(const std::string& charset, const std::string& setup) {
        result("set c [TeraMapConfig " + charset + "]; " + setup + "; set m [TeraMapConfig::compile $c]");
    }
};

TEST_F(TieMapTest, ModuleCommands) {
    EXPECT_EQ(result("tie_map::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [tie_map::built]"),
              "1");
    // Every command and its help twin exist.
    const char* names[] = {"TeraMapConfig", "TeraMapConfig::ident", "~TeraMapConfig", "TeraMapConfig::set_tokens",
                           "TeraMapConfig::set_map", "TeraMapConfig::map_upper", "TeraMapConfig::map_lower",
                           "TeraMapConfig::deaccentuate", "TeraMapConfig::expand_accents",
                           "TeraMapConfig::expand_compat", "TeraMapConfig::any_to_latin",
                           "TeraMapConfig::map_currency", "TeraMapConfig::map_spaces",
                           "TeraMapConfig::map_whitespaces", "TeraMapConfig::expand_umlauts",
                           "TeraMapConfig::compile", "TeraMapConfig::add_token", "TeraMapConfig::map_glob_chars",
                           "TeraMapConfig::map_globs", "TeraMapConfig::map_specials", "TeraMap::print",
                           "TeraMap::tok_len", "TeraMapConfig::complex_mappings", "TeraMap", "TeraMap::ident",
                           "~TeraMap", "TeraMap::get_token_classes", "TeraMap::alt_len", "TeraMap::compare",
                           "TeraMap::contains", "TeraMap::localize", "TeraMap::normalize", "zd_get_languages",
                           "zd_select_charset", "zd_get_charsets", "zd_get_tokenset", "TeraMap::make_teaser",
                           "get_debug_map", "tie_map::built", "tie_map::version", "tie_map::cancel"};
    EXPECT_EQ(sizeof names / sizeof names[0], 41u);
    for (const char* name : names)
        EXPECT_EQ(result(std::string("llength [concat [info commands {::") + name + "}] [info commands {::Tie::" +
                         name + "}]]"),
                  "2")
            << name;
    EXPECT_EQ(result("tie_map::cancel"), "82");
    EXPECT_EQ(result("info commands Tie::TeraMap"), "");
    EXPECT_EQ(result("info commands tie_map::cancel"), "");
    EXPECT_EQ(result("tie_result::version"), "90.0");
}

TEST_F(TieMapTest, SetTokensAnswers) {
    struct Case {
        const char* charset;
        const char* set;
        const char* answer;
    } cases[] = {
        {"", "", "128"},
        {"iso8859-1", "", "128"},
        {"iso8859-1", "A-Z0-9", "37"},
        {"iso8859-1", "A-Z\xC3\x84", "27"},  // the set ends at the first byte of the umlaut
        {"", "A-Z0-9", "0"},
        {"utf-8", "A-Z0-9", "0"},
        {"no-such-charset", "A-Z0-9", "0"},
        {"Thai", "A-Z", "0"},
    };
    for (const Case& c : cases) {
        result(std::string("set c [TeraMapConfig ") + c.charset + "]");
        std::string call = *c.set ? std::string("TeraMapConfig::set_tokens $c {") + c.set + "}"
                                  : std::string("TeraMapConfig::set_tokens $c");
        EXPECT_EQ(result(call), c.answer) << c.charset << " " << c.set;
        result("~TeraMapConfig $c");
    }
}

TEST_F(TieMapTest, SetTokensExceptionsBecomeErrors) {
    result("set c [TeraMapConfig iso8859-1]");
    std::string code;
    std::string msg = fails("TeraMapConfig::set_tokens $c AA", &code);
    EXPECT_NE(msg.find("Internal Exception in tied function 'TeraMapConfig::set_tokens'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Double Token: A"), std::string::npos) << msg;
    EXPECT_EQ(result("lrange $::errorCode 0 1"), "TIE TeraMapConfig::set_tokens");
    EXPECT_NE(fails("TeraMapConfig::set_tokens $c Z-A").find("Token Set: Z-A"), std::string::npos);
    // A single-byte sequence holds at most four tokens.
    result("TeraMapConfig::set_tokens $c A-Z");
    EXPECT_NE(fails("TeraMapConfig::set_map $c ABCDE x").find("Sequence too long: ABCDE"), std::string::npos);
    result("~TeraMapConfig $c");
}

TEST_F(TieMapTest, CompileWithoutTokensGivesAscii) {
    compile("", "");
    EXPECT_EQ(result("llength [TeraMap::get_token_classes $m]"), "128");
    EXPECT_EQ(result("TeraMap::tok_len $m abc"), "3");
    EXPECT_EQ(result("TeraMap::normalize $m aBc"), "aBc");
    // The map outlives its configuration.
    result("~TeraMapConfig $c");
    EXPECT_EQ(result("TeraMap::normalize $m xyz"), "xyz");
    result("~TeraMap $m");
}

TEST_F(TieMapTest, MappingOrderMatters) {
    compile("", "TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c; TeraMapConfig::deaccentuate $c");
    EXPECT_EQ(result("TeraMap::normalize $m \xC3\xA9t\xC3\xA9"), "ETE");
    result("~TeraMap $m; ~TeraMapConfig $c");
    // Before map_upper gave "e" an entry, only the capital takes one.
    compile("", "TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::deaccentuate $c");
    EXPECT_EQ(result("TeraMap::normalize $m \xC3\xA9t\xC3\x89T"), "ET");
    result("~TeraMap $m; ~TeraMapConfig $c");
}

TEST_F(TieMapTest, SetMapRangeInUtf8) {
    compile("", "TeraMapConfig::set_tokens $c; TeraMapConfig::set_map $c { } {.-/;'}");
    EXPECT_EQ(result("TeraMap::normalize $m {a.b/c;d'e-f}"), "a b c d e-f");
    result("~TeraMap $m; ~TeraMapConfig $c");
}

TEST_F(TieMapTest, ComplexMappingsRunInFixedOrder) {
    for (const char* flags : {"-map_upper -expand_umlauts", "-expand_umlauts -map_upper"}) {
        compile("", std::string("TeraMapConfig::set_tokens $c A-Z; ") +
                        "set rc [TeraMapConfig::complex_mappings $c " + flags + "]");
        EXPECT_EQ(result("set rc"), "0");
        EXPECT_EQ(result("TeraMap::normalize $m \xC3\xA4x"), "AEX") << flags;
        result("~TeraMap $m; ~TeraMapConfig $c");
    }
    compile("", "TeraMapConfig::set_tokens $c A-Z0-9; TeraMapConfig::complex_mappings $c -alpha_to_digits -map_upper");
    EXPECT_EQ(result("TeraMap::normalize $m OolB"), "0018");
    result("~TeraMap $m; ~TeraMapConfig $c");
    compile("", "TeraMapConfig::set_tokens $c A-Z; set rc [TeraMapConfig::complex_mappings $c]");
    EXPECT_EQ(result("list $rc [TeraMap::normalize $m aBc]"), "0 B");
    result("~TeraMap $m; ~TeraMapConfig $c");
}

TEST_F(TieMapTest, TableSwitchesAnswerCounts) {
    result("set c [TeraMapConfig iso8859-1]; TeraMapConfig::set_tokens $c A-Z");
    for (const char* cmd : {"map_upper", "map_lower", "deaccentuate", "map_spaces", "map_whitespaces",
                            "map_currency", "expand_umlauts", "map_glob_chars"})
        EXPECT_EQ(result(std::string("TeraMapConfig::") + cmd + " $c"), "0") << cmd;
    for (const char* cmd : {"expand_accents", "expand_compat", "any_to_latin"})
        EXPECT_EQ(result(std::string("string is integer -strict [TeraMapConfig::") + cmd + " $c]"), "1") << cmd;
    EXPECT_EQ(result("TeraMapConfig::add_token $c {\\x41}"), "0");
    EXPECT_EQ(result("TeraMapConfig::map_globs $c {|!}"), "0");
    result("~TeraMapConfig $c");
    result("set c [TeraMapConfig]; TeraMapConfig::set_tokens $c A-Z");
    EXPECT_GT(std::stoi(result("TeraMapConfig::map_upper $c")), 20);
    EXPECT_EQ(result("TeraMapConfig::map_currency $c"), "0");
    result("~TeraMapConfig $c");
}

TEST_F(TieMapTest, MapSpecials) {
    struct Case {
        const char* options;
        int rc;
    } cases[] = {
        {"-alt_start \\{", TCL_OK},
        {"-alt_start \\[ -alt_stop )", TCL_ERROR},
        {"-alt_start <", TCL_ERROR},
        {"-alt_start < -alt_stop > -wildcard %", TCL_OK},
        {"-wildcard %", TCL_OK},
        {"", TCL_OK},
    };
    for (const Case& c : cases) {
        result("set c [TeraMapConfig]; TeraMapConfig::set_tokens $c");
        std::string out;
        EXPECT_EQ(eval(std::string("TeraMapConfig::map_specials $c ") + c.options, &out), c.rc) << c.options << out;
        if (c.rc == TCL_ERROR)
            EXPECT_EQ(result("lrange $::errorCode 0 2"), "TIE TeraMapConfig::map_specials -1");
        else
            EXPECT_EQ(out, "0");
        result("~TeraMapConfig $c");
    }
    // "{" opens a set, "}" closes it.
    compile("", "TeraMapConfig::set_tokens $c; TeraMapConfig::map_specials $c -alt_start \\{");
    EXPECT_EQ(result("TeraMap::alt_len $m {m{ae}ier}"), "5");
    result("~TeraMap $m; ~TeraMapConfig $c");
    // A wildcard alone changes nothing.
    compile("", "TeraMapConfig::set_tokens $c; TeraMapConfig::map_specials $c -wildcard %");
    EXPECT_EQ(result("TeraMap::normalize $m a%b"), "a%b");
    result("~TeraMap $m; ~TeraMapConfig $c");
}

TEST_F(TieMapTest, GlobCharacters) {
    compile("", "TeraMapConfig::set_tokens $c; TeraMapConfig::set_map $c x ?; TeraMapConfig::map_glob_chars $c");
    EXPECT_EQ(result("TeraMap::compare $m m?ller muller"), "0");
    EXPECT_NE(result("TeraMap::compare $m m?ller muller -no_glob"), "0");
    EXPECT_EQ(result("TeraMap::alt_len $m m\\[ae\\]ier"), "5");
    EXPECT_EQ(result("TeraMap::alt_len $m -no_glob m\\[ae\\]ier"), "6");
    for (const char* bad : {"m\\[ae", "m\\[\\]"}) {
        fails(std::string("TeraMap::alt_len $m ") + bad);
        EXPECT_EQ(result("set ::errorCode"), "TIE TeraMap::alt_len -1") << bad;
    }
    EXPECT_EQ(result("TeraMap::normalize $m a|b"), "ab");
    result("~TeraMap $m; ~TeraMapConfig $c");
}

TEST_F(TieMapTest, DebugMap) {
    result("set d [get_debug_map]");
    EXPECT_EQ(result("get_debug_map"), result("set d"));
    struct Case {
        const char* script;
        const char* answer;
    } cases[] = {
        {"TeraMap::normalize $d \xC3\x84pfel/Birnen", "APFEL BIRNEN"},
        {"TeraMap::compare $d muller M\xC3\x9CLLER", "0"},
        {"TeraMap::compare $d mull muller", "-1"},
        {"TeraMap::compare $d muller mull", "1"},
        {"TeraMap::compare $d {a.b} {a;b}", "0"},
        {"TeraMap::tok_len $d a-b", "3"},
        {"TeraMap::contains $d birn \xC3\x84pfel/Birnen", "1"},
        {"TeraMap::contains $d {} abc", "0"},
        {"TeraMap::contains $d xyz abc", "0"},
        {"TeraMap::localize $d LAND Holland", "3 7"},
        {"TeraMap::localize $d -decompose LAND Holland", "3 7 Hol land {}"},
        {"TeraMap::localize $d XY Holland", "-1 -1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.script), c.answer) << c.script;
    // Its delete command only forgets the handle; the map stays usable.
    result("~TeraMap $d");
    fails("TeraMap::ident $d");
    EXPECT_EQ(result("TeraMap::normalize [get_debug_map] abc"), "ABC");
}

TEST_F(TieMapTest, TokenClasses) {
    compile("", "TeraMapConfig::set_tokens $c A-Z; TeraMapConfig::map_upper $c");
    EXPECT_EQ(result("lrange [TeraMap::get_token_classes $m] 0 2"), "{} Aa Bb");
    EXPECT_EQ(result("llength [TeraMap::get_token_classes $m]"), "27");
    result("~TeraMap $m; ~TeraMapConfig $c");
    result("set m [TeraMap]");
    EXPECT_EQ(result("TeraMap::get_token_classes $m"), "");
    EXPECT_EQ(result("TeraMap::normalize $m abc"), "");
    EXPECT_EQ(result("TeraMap::print $m"), "0");
    result("~TeraMap $m");
}

TEST_F(TieMapTest, PrintThroughAReporter) {
    compile("", "TeraMapConfig::set_tokens $c A-C; TeraMapConfig::map_upper $c");
    result("set ::out {}; proc collect {args} { append ::out {*}$args }; set rep [ZodReporter -handler collect]");
    EXPECT_EQ(result("TeraMap::print $m -report $rep"), "0");
    EXPECT_EQ(result("set ::out"), "NUM_TOKEN\t4\nTOKENS\t{ABC}\nMAPPING\t'a' to 'A'\nMAPPING\t'b' to 'B'\n"
                                   "MAPPING\t'c' to 'C'\n");
    EXPECT_NE(fails("TeraMap::print $m -report $c").find("instead of 'P11ZodReporter' for -report"),
              std::string::npos);
    result("~ZodReporter $rep; ~TeraMap $m; ~TeraMapConfig $c");
}

TEST_F(TieMapTest, Teaser) {
    result("set d [get_debug_map]; set t {one two three four five six seven eight nine ten}");
    EXPECT_EQ(result("TeraMap::make_teaser $d $t {}"), result("set t"));
    // Without marks the text is cut after -length - 3 tokens (characters).
    EXPECT_EQ(result("TeraMap::make_teaser $d $t {five} -length 10"), "one two...");
    EXPECT_EQ(result("TeraMap::make_teaser $d {one two} {one} -length 10"), "one two");
    std::string marked = result("TeraMap::make_teaser $d $t {five} -pre <b> -post </b>");
    EXPECT_NE(marked.find("<b>five</b>"), std::string::npos) << marked;
    // A malformed word list gives no words; nothing is evaluated.
    EXPECT_EQ(result("TeraMap::make_teaser $d $t {\\{[exit 3]}"), result("set t"));
}

TEST_F(TieMapTest, CharsetsAndLanguages) {
    EXPECT_EQ(result("set l [zd_get_charsets]; list [llength $l] [lindex $l 0] [lindex $l end]"), "68 ascii tis-620");
    EXPECT_EQ(result("set l [zd_get_languages]; list [llength $l] [lindex $l 0] [lindex $l end]"),
              "54 Afrikaans Western");
    struct Case {
        const char* language;
        const char* charset;
    } cases[] = {{"Greek", "iso8859-7"}, {"el", "iso8859-7"},  {"eu", "iso8859-4"},   {"l1", "iso8859-1"},
                 {"greek", "iso8859-1"}, {"Thai", "iso8859-11"}, {"Western", "iso8859-1"}, {"", "iso8859-1"}};
    for (const Case& c : cases)
        EXPECT_EQ(result(std::string("zd_select_charset {") + c.language + "}"), c.charset) << c.language;
}

TEST_F(TieMapTest, Tokenset) {
    std::string latin = result("zd_get_tokenset iso8859-1");
    for (const char* range : {"0-9", "A-Z", "a-z"})
        EXPECT_NE(latin.find(range), std::string::npos) << latin;
    EXPECT_EQ(result("zd_get_tokenset -no_identity iso8859-1"), "");
    EXPECT_EQ(result("zd_get_tokenset iso8859-1 -start 256"), "");
    EXPECT_EQ(result("zd_get_tokenset ascii -start 48 -no_range"), result("zd_get_tokenset -no_range -start 48 ascii"));
    std::string code;
    fails("zd_get_tokenset utf-8", &code);
    EXPECT_EQ(code, "TIE zd_get_tokenset NO_STRING");
    EXPECT_NE(fails("zd_get_tokenset ascii -start -1").find("Usage:"), std::string::npos);
}

TEST_F(TieMapTest, BadHandlesAreRefused) {
    result("set c [TeraMapConfig]; set m [TeraMapConfig::compile $c]");
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"TeraMap::ident $c", "Invalid type: 'P13TeraMapConfig' instead of 'P7TeraMap' for ident"},
        {"TeraMapConfig::map_upper $m", "Invalid type: 'P7TeraMap' instead of 'P13TeraMapConfig' for obj"},
        {"TeraMap::normalize 0 abc", "Pointer of type 'P7TeraMap' is nullptr. obj"},
        {"TeraMap::normalize xyz abc", "Unknown parameter 'xyz'. Expected pointer of type 'P7TeraMap' obj"},
        {"TeraMap::tok_len 12345 abc", "Invalid type: '(null)' instead of 'P7TeraMap' for obj"},
        {"TeraMap::tok_len", "Too few arguments (0) for TeraMap::tok_len!\nMissing Object for obj"},
        {"TeraMap::tok_len $m a b", "Too many arguments for TeraMap::tok_len: last 1 arguments cannot be assigned"},
    };
    for (const Case& c : cases)
        EXPECT_NE(fails(c.script).find(c.message), std::string::npos) << c.script;
    // Hexadecimal names the same handle; the answer is decimal.
    EXPECT_EQ(result("TeraMap::ident [format 0x%lx $m]"), result("set m"));
    result("~TeraMap $m");
    EXPECT_NE(fails("TeraMap::tok_len $m abc").find("'(null)'"), std::string::npos);
    EXPECT_NE(fails("~TeraMap $m").find("'(null)'"), std::string::npos);
    result("~TeraMapConfig $c");
    EXPECT_NE(fails("TeraMapConfig::compile $c").find("'(null)'"), std::string::npos);
}

TEST_F(TieMapTest, HelpAndUsageTexts) {
    EXPECT_EQ(result("Tie::TeraMapConfig::set_map"), "{P13TeraMapConfig obj} {Flag -help} {String to} {String from} ");
    EXPECT_EQ(result("Tie::TeraMapConfig::set_map ??"),
              "Argument  1 :  P13TeraMapConfig obj\n"
              "Option      : -help\nSets a token mapping.\n\t-to    character sequence to map the source character "
              "into\n\t-from  set of character to be mapped\n"
              "Argument  2 :  string to\n"
              "Argument  3 :  string from\n");
    result("set c [TeraMapConfig]");
    std::string help = result("TeraMapConfig::map_lower $c -help");
    const std::string text = "Maps uppercase characters to their lowercase equivalents defined by\nUnicode case "
                             "mappings.\n";
    EXPECT_EQ(help, text + "Option      : -help\n" + text);
    std::string usage = fails("TeraMapConfig::set_map $c x");
    EXPECT_NE(usage.find("Usage:\nArgument  1 :  P13TeraMapConfig obj\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("Argument  3 :  string from\n"), std::string::npos) << usage;
    result("~TeraMapConfig $c");
    // Help of a constructor creates nothing.
    std::string before = result("llength [info commands]");
    EXPECT_EQ(result("string match {Constructs a TeraMap.*} [TeraMap -help]"), "1");
    EXPECT_EQ(result("Tie::zd_get_tokenset"),
              "{Flag -help} {String charset} {Integer -start 32} {Flag -no_identity} {Flag -no_range} ");
    EXPECT_EQ(result("Tie::TeraMap::localize"),
              "{P7TeraMap obj} {Flag -help} {String string} {String text} {Flag -decompose} ");
    EXPECT_EQ(result("llength [info commands]"), before);
}

}  // namespace
