// The command handle: words, options, usage and synopsis texts, checks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/zod_timer.h"
#include "support/tie/test/tie_test_support.h"

namespace {

// A command that declares every common kind: options before and after the
// positional arguments, an optional integer and string, a typed option and a
// flag with bit 2.
int args_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Test help.", options);
    static const char* name = "x";
    static TypeOption<const char*> name_opt("x", &name, "-name", options);
    static int flag = 0;
    static FlagOption flag_opt(2, &flag, "-f", options);
    static int num = 7;
    static TypeOption<int> num_opt(7, &num, "-num", options);
    static ZodTimer* timer = ZodTimer::get("t_args", 0);
    TieHandle h(interp, objc, objv, "t::args", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        int count = h.arg("count", TieHandle::ARGUMENT, 0);
        int level = h.arg("level", TieHandle::OPTIONAL_ARGUMENT, 3);
        const char* word = h.arg("word", TieHandle::OPTIONAL_ARGUMENT, "dflt");
        h.opt("-name", &name_opt);
        h.opt("-f", &flag_opt);
        h.opt("-num", &num_opt);
        if (!h.go())
            return h.rc();
        h.print("count=%d level=%d word=%s name=%s f=%d num=%d", count, level, word, name, flag, num);
        return TCL_OK;
    });
}

// Numbers, strings and lists of every other kind, plus a keyword.
int kinds_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    TieHandle h(interp, objc, objv, "t::kinds", options, cd);
    return h.run(nullptr, [&] {
        long big = h.arg("big", TieHandle::ARGUMENT, 0L);
        h.sugar("with");
        double d = h.arg("d", TieHandle::OPTIONAL_ARGUMENT, 0.5);
        const char** list = h.arg("list", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char**>(nullptr));
        Tcl_Obj* obj = h.arg("obj", TieHandle::OPTIONAL_ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        h.stop();
        if (!h.go())
            return h.rc();
        int n = 0;
        while (list && list[n])
            ++n;
        char text[256];
        snprintf(text, sizeof text, "%ld %.2f %d %s %s", big, d, n, n ? list[n - 1] : "-",
                 obj ? Tcl_GetString(obj) : "-");
        return h.result(text);
    });
}

// Reads its options, runs a script (as a reporter procedure would, in the
// middle of the kernel call) and then answers the option values it uses.
int nest_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static int num = 7;
    static TypeOption<int> num_opt(7, &num, "-num", options);
    static const char* name = "x";
    static TypeOption<const char*> name_opt("x", &name, "-name", options);
    static int flag = 0;
    static FlagOption flag_opt(0, &flag, "-f", options);
    TieHandle h(interp, objc, objv, "t::nest", options, cd);
    return h.run(nullptr, [&] {
        h.opt("-num", &num_opt);
        h.opt("-name", &name_opt);
        h.opt("-f", &flag_opt);
        Tcl_Obj* script = h.arg("script", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        if (Tcl_EvalObjEx(interp, script, 0) != TCL_OK)
            return TCL_ERROR;
        Tcl_ResetResult(interp);
        h.print("num=%d name=%s f=%d", num, name, flag);
        return TCL_OK;
    });
}

class TieHandleTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        struct {
            const char* name;
            Tcl_ObjCmdProc* proc;
        } commands[] = {{"t::args", args_cmd}, {"t::kinds", kinds_cmd}, {"t::nest", nest_cmd}};
        for (const auto& c : commands) {
            Tcl_CreateObjCommand(interp, c.name, c.proc, nullptr, nullptr);
            Tcl_CreateObjCommand(interp, (std::string("Tie::") + c.name).c_str(), c.proc, TIE_HELP_DATA, nullptr);
        }
    }
};

TEST_F(TieHandleTest, NestedCallKeepsTheOuterCallsOptionValues) {
    // The inner call resets and sets the same option variables; the outer
    // call still answers its own values once the inner one has returned.
    EXPECT_EQ(result("t::nest -num 5 -name outer -f {t::nest -num 9 -name inner {}}"), "num=5 name=outer f=1");
    EXPECT_EQ(result("t::nest -num 5 {t::nest {t::nest -num 1 -f {}}}"), "num=5 name=x f=0");
    // An inner call that fails leaves the outer values alone as well.
    EXPECT_EQ(result("t::nest -num 4 {catch {t::nest -num zz {}}}"), "num=4 name=x f=0");
    // Calls after the nesting start from the defaults again.
    EXPECT_EQ(result("t::nest {}"), "num=7 name=x f=0");
}

const char* const ARGS_USAGE =
    "Option      : -help\nTest help.\n"
    "Argument  1 :  integer count\n"
    "Optional  2 :  integer level, default=3\n"
    "Optional  3 :  string word, default=\"dflt\"\n"
    "Option      :  string -name, default=\"x\"\n"
    "Flag      2 : -f\n"
    "Option      :  integer -num, default=7\n";

struct CallCase {
    const char* words;
    int rc;
    std::string result;
};

TEST_F(TieHandleTest, CallsReadWordsAndOptions) {
    const std::vector<CallCase> cases = {
        {"5", TCL_OK, "count=5 level=3 word=dflt name=x f=0 num=7"},
        {"5 9 w", TCL_OK, "count=5 level=9 word=w name=x f=0 num=7"},
        {"5 -name bob", TCL_OK, "count=5 level=3 word=dflt name=bob f=0 num=7"},
        {"-name bob 5", TCL_OK, "count=5 level=3 word=dflt name=bob f=0 num=7"},
        {"5 -f", TCL_OK, "count=5 level=3 word=dflt name=x f=4 num=7"},
        {"5 -f -f -num 2 -num 3", TCL_OK, "count=5 level=3 word=dflt name=x f=4 num=3"},
        // An optional integer that does not convert leaves the word to the next declaration.
        {"5 abc", TCL_OK, "count=5 level=3 word=abc name=x f=0 num=7"},
        // A typed option standing last without a value is refused, not ignored.
        {"5 -name", TCL_ERROR,
         std::string("Too few arguments (2) for t::args!\nMissing value for option -name\nUsage:\n") + ARGS_USAGE},
        {"5 1 -num", TCL_ERROR,
         std::string("Too few arguments (3) for t::args!\nMissing value for option -num\nUsage:\n") + ARGS_USAGE},
        // An option value that does not convert is named as bad.
        {"5 -num zz", TCL_ERROR,
         std::string("Error in 3. Argument of t::args\nBad value 'zz' (not an integer) for option -num\nUsage:\n") +
             ARGS_USAGE},
        // A dash word left over is named as an unknown option.
        {"5 1 w -bogus", TCL_ERROR, std::string("Unknown option '-bogus' for t::args\nUsage:\n") + ARGS_USAGE},
        {"5 1 -bogus x", TCL_ERROR, std::string("Unknown option '-bogus' for t::args\nUsage:\n") + ARGS_USAGE},
        // A negative number left over is no option.
        {"5 1 w -3", TCL_ERROR,
         std::string("Too many arguments for t::args: last 1 arguments cannot be assigned\nUsage:\n") + ARGS_USAGE},
        // "-" and unknown dash words are positional values.
        {"5 1 -", TCL_OK, "count=5 level=1 word=- name=x f=0 num=7"},
        {"5 1 -other", TCL_OK, "count=5 level=1 word=-other name=x f=0 num=7"},
        {"", TCL_ERROR, std::string("Too few arguments (0) for t::args!\nMissing int for count\nUsage:\n") + ARGS_USAGE},
        {"x", TCL_ERROR, std::string("Error in 1. Argument of t::args\nUnknown Error \nUsage:\n") + ARGS_USAGE},
        {"5 1 w extra", TCL_ERROR,
         std::string("Too many arguments for t::args: last 1 arguments cannot be assigned\nUsage:\n") + ARGS_USAGE},
        {"5 1 w a b", TCL_ERROR,
         std::string("Too many arguments for t::args: last 2 arguments cannot be assigned\nUsage:\n") + ARGS_USAGE},
        // "-help" prints the help text and the usage of what follows.
        {"-help", TCL_OK,
         "Test help.\nArgument  1 :  integer count\nOptional  2 :  integer level, default=3\n"
         "Optional  3 :  string word, default=\"dflt\"\nOption      :  string -name, default=\"x\"\n"
         "Flag      2 : -f\nOption      :  integer -num, default=7\n"},
        {"5 -help", TCL_OK,
         "Test help.\nOptional  2 :  integer level, default=3\n"
         "Optional  3 :  string word, default=\"dflt\"\nOption      :  string -name, default=\"x\"\n"
         "Flag      2 : -f\nOption      :  integer -num, default=7\n"},
        // "??" is an ordinary word under the plain name.
        {"5 1 ??", TCL_OK, "count=5 level=1 word=?? name=x f=0 num=7"},
    };
    for (const CallCase& c : cases) {
        std::string out;
        EXPECT_EQ(eval(std::string("t::args ") + c.words, &out), c.rc) << c.words;
        EXPECT_EQ(out, c.result) << c.words;
    }
    // Options are reset at every call.
    EXPECT_EQ(result("t::args 1 -name a -f; t::args 2"), "count=2 level=3 word=dflt name=x f=0 num=7");
}

TEST_F(TieHandleTest, HelpTwinGivesSynopsisAndUsage) {
    EXPECT_EQ(result("Tie::t::args"),
              "{Flag -help} {Integer count} {Integer level 3} {String word \"dflt\"} "
              "{String -name \"x\"} {Flag -f} {Integer -num 7} ");
    EXPECT_EQ(result("llength [Tie::t::args]"), "7");
    EXPECT_EQ(result("Tie::t::args ??"), ARGS_USAGE);
    // Other words are ignored by the help twin.
    EXPECT_EQ(result("Tie::t::args 1 2 3"), result("Tie::t::args"));
    EXPECT_EQ(result("Tie::t::kinds"),
              "{Huge big} with {Double d  0.50 } {StringArray list NULL} {Obj obj NULL} ");
    EXPECT_EQ(result("Tie::t::kinds ??"),
              "Argument  1 :  huge big\nSugar       :  with\nOptional  3 :  double d, default= 0.50\n"
              "Optional  4 :  String Array list\nOptional  5 :  Tcl Object obj\nNo Options after this point\n");
}

TEST_F(TieHandleTest, OtherKindsAndKeywords) {
    const std::vector<CallCase> cases = {
        {"12345678901 with", TCL_OK, "12345678901 0.50 0 - -"},
        {"-3 with 2.25 {a {b c} d} tail", TCL_OK, "-3 2.25 3 d tail"},
        {"1 with {} {}", TCL_OK, "1 0.50 0 - "},
        // A malformed list counts as empty; nothing in it is evaluated.
        {"1 with 1 {a {b} [exit 3]}", TCL_OK, "1 1.00 4 3] -"},
        {"1 with 1 \"a {\"", TCL_OK, "1 1.00 0 - -"},
        {"1 without", TCL_ERROR, "Error in 2. Argument of t::kinds\nWrong Sugar with\nUsage:\n"},
        {"1", TCL_ERROR, "Too few arguments (1) for t::kinds!\nMissing Sugar with\nUsage:\n"},
    };
    for (const CallCase& c : cases) {
        std::string out;
        EXPECT_EQ(eval(std::string("t::kinds ") + c.words, &out), c.rc) << c.words;
        if (c.rc == TCL_OK)
            EXPECT_EQ(out, c.result) << c.words;
        else
            EXPECT_EQ(out.substr(0, c.result.size()), c.result) << c.words;
    }
}

TEST_F(TieHandleTest, LongRunsOfOptionWordsDoNotNest) {
    // Every "-name" takes the next "-name" as its value; the reading must not
    // recurse once per word.
    std::string script = "t::args 5";
    for (int i = 0; i < 200000; ++i)
        script += " -name";
    EXPECT_EQ(result(script), "count=5 level=3 word=dflt name=-name f=0 num=7");
}

TEST(TieHandle, PrintCutsLongTexts) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    ASSERT_EQ(Zdcppt_Init(interp), TCL_OK);
    Tcl_Obj* word = Tcl_NewStringObj("cmd", -1);
    Tcl_IncrRefCount(word);
    {
        TieHandle h(interp, 1, &word, "cmd", nullptr, nullptr);
        std::string big(20000, 'a');
        EXPECT_EQ(h.print("%s", big.c_str()), 10240);
        std::string out = Tcl_GetStringResult(interp);
        EXPECT_EQ(out.size(), 10239u);
        EXPECT_EQ(out.substr(10236), "...");
        EXPECT_EQ(h.print("%s", "xy"), 2);
    }
    Tcl_DecrRefCount(word);
    int n = 0;
    TieModule* const* modules = devoz_modules(&n);
    for (int i = 0; i < n; ++i)
        modules[i]->cancel();
    Tcl_DeleteInterp(interp);
}

}  // namespace
