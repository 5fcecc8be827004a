#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

using zod_test::CollectReporter;

// Routes zod_error lines into a collecting reporter for the test's duration.
class ZodOptionsParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        p.add_flag_option("v", "Verbose");
        p.add_int_option("n", 5, "Number");
        p.add_char_option("c", 'x', "Character");
        p.add_string_option("s", "sdef", "First string");
        p.add_string_option("t", nullptr, "Second string");
    }

    CollectReporter errors;  // default reporter: zod_error lines
    zod_test::ScopedDefault installed{&errors};
    CollectReporter rep;  // passed to parse: warning events
    ZodOptionsParser p;
};

TEST_F(ZodOptionsParserTest, ValuesBeforeFirstParseThenDefaults) {
    EXPECT_FALSE(p.get_bool_value("v"));
    EXPECT_EQ(p.get_int_value("n"), -1);
    EXPECT_EQ(p.get_char_value("c"), 0);
    EXPECT_EQ(p.get_string_value("s"), nullptr);

    for (const char* text : {(const char*)nullptr, ""}) {
        ASSERT_EQ(p.parse(text, &rep), 0);
        EXPECT_FALSE(p.get_bool_value("v"));
        EXPECT_EQ(p.get_int_value("n"), 5);
        EXPECT_EQ(p.get_char_value("c"), 'x');
        EXPECT_STREQ(p.get_string_value("s"), "sdef");
        EXPECT_EQ(p.get_string_value("t"), nullptr);
    }
    EXPECT_TRUE(rep.texts.empty());
    EXPECT_EQ(errors.errors(), 0);
}

TEST_F(ZodOptionsParserTest, ParseResetsEveryOptionFirst) {
    ASSERT_EQ(p.parse("-v -n 3 -c q -s abc -t def", &rep), 0);
    EXPECT_TRUE(p.get_bool_value("v"));
    EXPECT_EQ(p.get_int_value("n"), 3);
    EXPECT_EQ(p.get_char_value("c"), 'q');
    EXPECT_STREQ(p.get_string_value("s"), "abc");
    EXPECT_STREQ(p.get_string_value("t"), "def");

    ASSERT_EQ(p.parse("-t x", &rep), 0);
    EXPECT_FALSE(p.get_bool_value("v"));
    EXPECT_EQ(p.get_int_value("n"), 5);
    EXPECT_EQ(p.get_char_value("c"), 'x');
    EXPECT_STREQ(p.get_string_value("s"), "sdef");
    EXPECT_STREQ(p.get_string_value("t"), "x");
}

TEST_F(ZodOptionsParserTest, NamesAreCaseBlind) {
    ASSERT_EQ(p.parse("-N 3", &rep), 0);
    EXPECT_EQ(p.get_int_value("N"), 3);
    EXPECT_EQ(p.get_int_value("n"), 3);

    ZodOptionsParser q;
    q.add_int_option("MaxLen", 7, "Upper-case registration");
    ASSERT_EQ(q.parse("-maxlen 9", nullptr), 0);
    EXPECT_EQ(q.get_int_value("MAXLEN"), 9);
    const char** lines = nullptr;
    ZodAttach at;
    ASSERT_EQ(q.get_help_strings(&lines, &at), 1);
    EXPECT_STREQ(lines[0], "Integer -maxlen Upper-case registration");
}

struct GoodCase {
    const char* text;
    const char* s;  // expected value of 's' (null: not checked)
    const char* t;  // expected value of 't' (null: not checked)
    int n;
};

TEST_F(ZodOptionsParserTest, ValuesBracesAndEscapes) {
    const GoodCase cases[] = {
        {"-s {a {b} c}", "a {b} c", nullptr, 5},
        {"-s {a \\} b}", "a } b", nullptr, 5},
        {"-s {a \\{ b}", "a { b", nullptr, 5},
        {"-s {a \\\\} -t 1", "a \\\\", "1", 5},
        {"-s {a \\x b}", "a \\x b", nullptr, 5},
        {"-s {} -t {}", "", "", 5},
        {"-s {x y} -n 2", "x y", nullptr, 2},
        {"-s {{x} {y}}", "{x} {y}", nullptr, 5},
        {"   -s    a\tb   -n   -5  ", "a\tb", nullptr, -5},
        {"-n 1 - -c x", nullptr, nullptr, 1},
        {"-n 1 -", nullptr, nullptr, 1},
        {"-s -n", "-n", nullptr, 5},
        {"-n {}", nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(p.parse(c.text, &rep), 0);
        if (c.s) {
            EXPECT_STREQ(p.get_string_value("s"), c.s);
        }
        if (c.t) {
            EXPECT_STREQ(p.get_string_value("t"), c.t);
        }
        EXPECT_EQ(p.get_int_value("n"), c.n);
    }
    EXPECT_TRUE(rep.texts.empty());
    EXPECT_EQ(errors.errors(), 0);
}

TEST_F(ZodOptionsParserTest, LoneDashIgnoresTheRest) {
    ASSERT_EQ(p.parse("-n 1 - -c y", &rep), 0);
    EXPECT_EQ(p.get_int_value("n"), 1);
    EXPECT_EQ(p.get_char_value("c"), 'x');
}

struct BadCase {
    const char* text;
    const char* warning;  // expected warning event, or null for none
    int error_lines;      // one per level that saw the failure
};

TEST_F(ZodOptionsParserTest, FailuresWarnAndReportEveryLevel) {
    const BadCase cases[] = {
        {"x", nullptr, 1},
        {"-v x", nullptr, 1},
        {"-s {x}y", nullptr, 1},
        {"-Foo 1", "Unregcognized option 'foo'", 2},
        {"-n", nullptr, 3},
        {"-v -n", nullptr, 3},
        {"-s {abc", nullptr, 3},
        {"-s {abc\\}", nullptr, 3},
        {"-n 3x", "Invalid value '3x' for integer option 'n'", 3},
        {"-n x", "Invalid value 'x' for integer option 'n'", 3},
        {"-n 99999999999", "Invalid value '99999999999' for integer option 'n'", 3},
        {"-c ab", "Invalid value 'ab' for single character option 'c'", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rep.texts.clear();
        rep.codes.clear();
        errors.texts.clear();
        EXPECT_EQ(p.parse(c.text, &rep), -1);
        if (c.warning) {
            ASSERT_EQ(rep.texts.size(), 1u);
            EXPECT_EQ(rep.texts[0], c.warning);
            EXPECT_EQ(rep.codes[0], "wQELT_0000");
        } else {
            EXPECT_TRUE(rep.texts.empty());
        }
        EXPECT_EQ(errors.errors(), c.error_lines);
    }
}

TEST_F(ZodOptionsParserTest, FailureKeepsWhatWasSetBefore) {
    EXPECT_EQ(p.parse("-v -n 3x -s abc", &rep), -1);
    EXPECT_TRUE(p.get_bool_value("v"));
    EXPECT_EQ(p.get_int_value("n"), 3);  // the converted prefix stays
    EXPECT_STREQ(p.get_string_value("s"), "sdef");

    EXPECT_EQ(p.parse("-c ab", &rep), -1);
    EXPECT_EQ(p.get_char_value("c"), 'a');
}

TEST_F(ZodOptionsParserTest, NullReporterDropsWarnings) {
    EXPECT_EQ(p.parse("-bogus 1", nullptr), -1);
    EXPECT_EQ(p.parse("-bogus 1", ZodReporter::null()), -1);
    EXPECT_EQ(errors.errors(), 4);
}

TEST_F(ZodOptionsParserTest, LookupsOfUnknownOrOtherKind) {
    ASSERT_EQ(p.parse("-v", &rep), 0);
    EXPECT_FALSE(p.get_bool_value("n"));
    EXPECT_FALSE(p.get_bool_value("zz"));
    EXPECT_EQ(p.get_int_value("zz"), -1);
    EXPECT_EQ(p.get_int_value("s"), -1);
    EXPECT_EQ(p.get_char_value("zz"), 0);
    EXPECT_EQ(p.get_float_value("zz"), 0.0f);
    EXPECT_EQ(p.get_double_value("zz"), 0.0);
    EXPECT_EQ(p.get_string_value("zz"), nullptr);
    EXPECT_EQ(p.get_string_value("n"), nullptr);
    EXPECT_EQ(p.get_int_value(nullptr), -1);
}

TEST_F(ZodOptionsParserTest, SecondRegistrationIsNeverReached) {
    p.add_int_option("n", 8, "Shadowed");
    EXPECT_EQ(p.get_num_opts(), 6);
    ASSERT_EQ(p.parse("-n 2", &rep), 0);
    EXPECT_EQ(p.get_int_value("n"), 2);
    ASSERT_EQ(p.parse("", &rep), 0);
    EXPECT_EQ(p.get_int_value("n"), 5);
}

TEST(ZodOptionsParser, FloatsAndDoubles) {
    CollectReporter errors;
    zod_test::ScopedDefault installed(&errors);
    ZodOptionsParser p;
    p.add_float_option("f", 0.25f, "Float");
    p.add_double_option("d", 1.5, "Double");
    EXPECT_EQ(p.get_float_value("f"), -1.0f);
    EXPECT_EQ(p.get_double_value("d"), -1.0);

    ASSERT_EQ(p.parse("-f 2.5 -d -1e3", nullptr), 0);
    EXPECT_EQ(p.get_float_value("f"), 2.5f);
    EXPECT_EQ(p.get_double_value("d"), -1000.0);
    ASSERT_EQ(p.parse("-f {} -d {}", nullptr), 0);
    EXPECT_EQ(p.get_float_value("f"), 0.0f);
    EXPECT_EQ(p.get_double_value("d"), 0.0);

    CollectReporter rep;
    EXPECT_EQ(p.parse("-f 1.5q", &rep), -1);
    EXPECT_EQ(p.get_float_value("f"), 1.5f);
    EXPECT_EQ(p.parse("-d 2.5.5", &rep), -1);
    EXPECT_EQ(p.get_double_value("d"), 2.5);
    ASSERT_EQ(rep.texts.size(), 2u);
    EXPECT_EQ(rep.texts[0], "Invalid value '1.5q' for floating point option 'f'");
    EXPECT_EQ(rep.texts[1], "Invalid value '2.5.5' for double floating point option 'd'");
    EXPECT_EQ(errors.errors(), 6);
}

TEST(ZodOptionsParser, CharacterEdgeValues) {
    ZodOptionsParser p;
    p.add_char_option("c", ',', "Separator");
    ASSERT_EQ(p.parse("-c { }", nullptr), 0);
    EXPECT_EQ(p.get_char_value("c"), ' ');
    ASSERT_EQ(p.parse("-c {}", nullptr), 0);
    EXPECT_EQ(p.get_char_value("c"), 0);
    ASSERT_EQ(p.parse("-c {\\}}", nullptr), 0);
    EXPECT_EQ(p.get_char_value("c"), '}');
}

TEST(ZodOptionsParser, HelpLines) {
    ZodOptionsParser p;
    ZodAttach at;
    const char** lines = nullptr;
    EXPECT_EQ(p.get_help_strings(&lines, &at), 0);
    EXPECT_EQ(p.get_max_type_len(), 0);
    EXPECT_EQ(p.get_max_opt_len(), 0);

    p.add_int_option("max", 5, "Maximum");
    p.add_flag_option("v", "Verbose");
    EXPECT_EQ(p.get_max_type_len(), 7);
    EXPECT_EQ(p.get_max_opt_len(), 3);
    ASSERT_EQ(p.get_help_strings(&lines, &at), 2);
    EXPECT_STREQ(lines[0], "Integer -max Maximum");
    EXPECT_STREQ(lines[1], "Flag    -v   Verbose");

    p.add_char_option("separator", ';', "Field separator");
    p.add_double_option("w", 0.5, nullptr);
    ASSERT_EQ(p.get_help_strings(&lines, &at), 4);
    EXPECT_STREQ(lines[0], "Integer   -max       Maximum");
    EXPECT_STREQ(lines[2], "Character -separator Field separator");
    EXPECT_STREQ(lines[3], "Double    -w         ");
}

TEST(ZodOptionsParser, DefaultsString) {
    ZodOptionsParser p;
    char buffer[ZodOptionsParser::DEFAULTS_SIZE];
    EXPECT_EQ(p.get_defaults_string(), nullptr);
    EXPECT_EQ(p.create_defaults_string(buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(p.is_initialized());

    p.add_flag_option("first", "Flags give no item");
    p.add_int_option("max", 5, "");
    p.add_float_option("q", 0.5f, "");
    p.add_string_option("mode", "fast", "");
    p.add_char_option("sep", ',', "");
    p.add_flag_option("v", "");
    EXPECT_TRUE(p.is_initialized());
    const char* expected = "-max 5 -q 0.500 -mode fast -sep {,}";
    EXPECT_STREQ(p.get_defaults_string(), expected);
    EXPECT_EQ(p.create_defaults_string(buffer), 0);
    EXPECT_STREQ(buffer, expected);

    // Kept from the first request on.
    const char* kept = p.get_defaults_string();
    p.add_int_option("late", 1, "");
    EXPECT_EQ(p.get_defaults_string(), kept);
    EXPECT_STREQ(kept, expected);
}

struct DisplayCase {
    const char* def;
    const char* display;
    const char* item;
};

TEST(ZodOptionsParser, StringAndCharacterDisplays) {
    const DisplayCase cases[] = {
        {"fast", nullptr, "-s fast"},
        {nullptr, nullptr, "-s {}"},
        {"", nullptr, "-s {}"},
        {"a b", "{a b}", "-s {a b}"},
    };
    for (const auto& c : cases) {
        ZodOptionsParser p;
        p.add_string_option("s", c.def, "", c.display);
        EXPECT_STREQ(p.get_defaults_string(), c.item);
    }

    // Every character default reads back from its own item.
    for (int ch = 0; ch < 128; ch++) {
        SCOPED_TRACE(ch);
        ZodOptionsParser p;
        p.add_char_option("c", (char)ch, "");
        p.add_int_option("n", 4, "");
        const char* defaults = p.get_defaults_string();
        ASSERT_EQ(p.parse(defaults, nullptr), 0) << defaults;
        EXPECT_EQ(p.get_char_value("c"), (char)ch) << defaults;
        EXPECT_EQ(p.get_int_value("n"), 4);
    }
    ZodOptionsParser p;
    p.add_char_option("sep", ',', "");
    EXPECT_STREQ(p.get_defaults_string(), "-sep {,}");
}

TEST(ZodOptionsParser, DefaultsStringStaysInsideItsBlock) {
    // Items whose sum passes the block: whole items are kept, later ones left
    // out, and what remains still parses.
    std::string long_value(300, 'a');
    ZodOptionsParser p;
    for (int i = 0; i < 10; i++) {
        std::string name = "o" + std::to_string(i);
        p.add_string_option(name.c_str(), "x", "", long_value.c_str());
    }
    std::vector<char> buffer(ZodOptionsParser::DEFAULTS_SIZE, '#');
    EXPECT_EQ(p.create_defaults_string(buffer.data()), 0);
    std::string built(buffer.data());
    EXPECT_LT(built.size(), (size_t)ZodOptionsParser::DEFAULTS_SIZE);
    EXPECT_EQ(built, "-o0 " + long_value + " -o1 " + long_value + " -o2 " + long_value);
    EXPECT_EQ(std::string(p.get_defaults_string()), built);
    EXPECT_EQ(p.parse(built.c_str(), nullptr), 0);

    // A single item beyond the limit is refused, and writing it stays in bounds.
    std::string huge(5000, 'z');
    ZodOptionsParser q;
    q.add_string_option(huge.c_str(), "d", "", huge.c_str());
    q.add_int_option("n", 1, "");
    ZodAttach at;
    const char** lines = nullptr;
    ASSERT_EQ(q.get_help_strings(&lines, &at), 2);
    EXPECT_EQ(strlen(lines[0]), 8 + 1 + 5001u);
    std::vector<char> out(ZodOptionsParser::DEFAULTS_SIZE);
    EXPECT_EQ(q.create_defaults_string(out.data()), 0);
    EXPECT_STREQ(out.data(), "");
    EXPECT_STREQ(q.get_defaults_string(), "");
}

TEST(ZodOptionsParser, OptionItemIsBounded) {
    std::string huge(3000, 'y');
    ZodAttach opts;
    ZodAttach at;
    ZodOptionsParser::StringConfigOption o("s", "d", "", huge.c_str(), &opts, &at);
    std::vector<char> out(ZodOptionsParser::DEFAULTS_SIZE);
    int n = o.create_def_string(out.data());
    EXPECT_EQ(n, ZodOptionsParser::DEFAULTS_SIZE - 1);
    EXPECT_EQ(strlen(out.data()), (size_t)n);
}

TEST(ZodOptionsParser, NamedLists) {
    ZodOptionsParser* list = nullptr;
    ZodOptionsParser edit;
    ZodOptionsParser mixed;
    ZodOptionsParser other;
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "edit"), nullptr);
    ASSERT_EQ(edit.add_to_list(&list, "EDIT"), 0);
    ASSERT_EQ(mixed.add_to_list(&list, "Edit"), 0);
    ASSERT_EQ(other.add_to_list(&list, "OTHER"), 0);
    EXPECT_EQ(list, &other);
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "edit"), &edit);
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "Edit"), &edit);
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "other"), &other);
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "none"), nullptr);

    // A parser joins one list only, and the failed call changes nothing.
    ZodOptionsParser* second = nullptr;
    EXPECT_EQ(edit.add_to_list(&second, "AGAIN"), -1);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "again"), nullptr);
    EXPECT_EQ(ZodOptionsParser::get_parser(list, "edit"), &edit);
}

TEST(ZodStringParser, Tokens) {
    ZodStringParser sp("  -Ab  {x {y}}   -c -d");
    char* text = nullptr;
    EXPECT_EQ(sp.get_option(&text), 2);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(sp.get_value(&text), 5);
    EXPECT_STREQ(text, "x {y}");
    EXPECT_EQ(sp.get_option(&text), 1);
    EXPECT_STREQ(text, "c");
    EXPECT_EQ(sp.get_value(&text), 2);
    EXPECT_STREQ(text, "-d");
    EXPECT_EQ(sp.get_value(&text), -1);
    EXPECT_EQ(sp.get_option(&text), 0);

    ZodStringParser bad("abc");
    EXPECT_EQ(bad.get_option(&text), -1);
    ZodStringParser brace("{a");
    EXPECT_EQ(brace.get_protected_value(&text), -1);
    ZodStringParser plain("a");
    EXPECT_EQ(plain.get_protected_value(&text), -1);
}

}  // namespace
