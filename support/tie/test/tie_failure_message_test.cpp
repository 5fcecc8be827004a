// The message of a command whose kernel call fails: the reasons the kernel
// gave during the call, whatever reporter they went to, and never a bare
// number; the error code keeps its list form.
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "support/tie/test/tie_test_support.h"

class WhyThing {};

namespace {

// t::why MODE: a kernel call that reports in one way, then fails (or not).
int why_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, "t::why", nullptr, cd);
    return h.run(nullptr, [&]() -> int {
        std::string mode = h.arg("mode", TieHandle::ARGUMENT, "");
        if (!h.go())
            return h.rc();
        if (mode == "warning") {  // to no reporter, as a kernel given none
            ZodReporter::ev_wprintf(nullptr, "Invalid keyword '%s' in session config string", "FOO");
            return h.result(-1);
        }
        if (mode == "default") {  // to the default reporter, which prints it too
            ZodReporter::use_default()->ev_wprintf("Unregcognized option '%s'", "x");
            return h.result(-1);
        }
        if (mode == "unheard") {  // a plain text to the null reporter
            ZodReporter::printf(ZodReporter::null(), "Field %d, %s with %s cannot be assigned!\n%s\n", 0, "A",
                                "x", "incomplete storage type, must have 4 values");
            return h.result(-1);
        }
        if (mode == "line")  // a failure line of zod_error, then no object
            return h.result(static_cast<WhyThing*>(ZOD_ERROR("open(file)", -2, (void*)nullptr)));
        if (mode == "string") {
            zod_reason(-1, "no name set");
            return h.result(static_cast<const char*>(nullptr));
        }
        if (mode == "code")  // fails without any reason
            return h.result(-7);
        if (mode == "succeeds") {
            ZodReporter::ev_wprintf(nullptr, "a warning of a call that succeeds");
            return h.result(5);
        }
        if (mode == "worker") {  // another thread's warning is no reason of this call
            std::thread([] { ZodReporter::ev_wprintf(nullptr, "from a worker"); }).join();
            return h.result(-1);
        }
        if (mode == "nested") {  // a nested failing command keeps its reasons to itself
            zod_reason(-1, "outer reason");
            Tcl_Eval(interp, "catch {t::why warning}");
            return h.result(-1);
        }
        return h.result(0);
    });
}

class TieFailureMessageTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        Tcl_CreateObjCommand(interp, "t::why", why_cmd, nullptr, nullptr);
    }
    zod_test::ScopedCollect printed;
};

}  // namespace

TEST_F(TieFailureMessageTest, FailuresCarryTheKernelsReasons) {
    struct Case {
        const char* mode;
        std::string message;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"warning", "t::why: Invalid keyword 'FOO' in session config string", "TIE t::why -1"},
        {"default", "t::why: Unregcognized option 'x'", "TIE t::why -1"},
        {"unheard", "t::why: Field 0, A with x cannot be assigned!\nincomplete storage type, must have 4 values",
         "TIE t::why -1"},
        {"string", "t::why: no name set", "TIE t::why NO_STRING"},
        {"code", "Error in tied function 't::why', code -7 returned", "TIE t::why -7"},
        {"worker", "Error in tied function 't::why', code -1 returned", "TIE t::why -1"},
        {"nested", "t::why: outer reason", "TIE t::why -1"},
    };
    for (const Case& c : cases) {
        std::string code;
        EXPECT_EQ(fails(std::string("t::why ") + c.mode, &code), c.message) << c.mode;
        EXPECT_EQ(code, c.code) << c.mode;
    }
    // A failure line names where the kernel gave up.
    std::string code;
    std::string message = fails("t::why line", &code);
    EXPECT_EQ(message.rfind("t::why: ", 0), 0u) << message;
    EXPECT_NE(message.find("ERROR in open(file), error code -2"), std::string::npos) << message;
    EXPECT_EQ(code, "TIE t::why P8WhyThing NO_OBJECT");
}

TEST_F(TieFailureMessageTest, TheErrorInformationStillNamesTheFailure) {
    std::string info = error_info("t::why warning");
    EXPECT_EQ(info.rfind("t::why: Invalid keyword 'FOO' in session config string", 0), 0u) << info;
    EXPECT_NE(info.find(": Error in tied function 't::why', code -1 returned\n"), std::string::npos) << info;
    info = error_info("t::why line");
    EXPECT_NE(info.find("\nError in tied function 't::why', no object of type P8WhyThing returned\n"),
              std::string::npos)
        << info;
}

TEST_F(TieFailureMessageTest, ASucceedingCallLeavesItsWarningsAlone) {
    EXPECT_EQ(result("t::why succeeds"), "5");
    // The default reporter still gets what it got before, and only that.
    printed.collect.texts.clear();
    fails("t::why default");
    EXPECT_NE(printed.collect.joined().find("Unregcognized option 'x'"), std::string::npos);
    printed.collect.texts.clear();
    fails("t::why warning");
    EXPECT_EQ(printed.collect.joined(), "");
}
