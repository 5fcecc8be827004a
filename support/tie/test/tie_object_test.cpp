// Ident and delete commands: handles checked and handed back, objects
// deleted and forgotten, bad and stale handles refused without a crash.
#include <string>

#include "kernel/zod/zod_timer.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_object.h"

// A script-owned object that checks, while it is destroyed, that its handle
// is already forgotten. At global scope: its type name is "P8TieProbe".
class TieProbe {
public:
    static int live;
    static int destroyedWhileRecorded;
    TieProbe() { ++live; }
    ~TieProbe() {
        --live;
        if (tie_type(static_cast<long>(reinterpret_cast<intptr_t>(this))) != nullptr)
            ++destroyedWhileRecorded;
    }
};
int TieProbe::live = 0;
int TieProbe::destroyedWhileRecorded = 0;

namespace {

TIE_MODULE(tie_probe, "support/tie/test/tie_object_test")

int probe_new(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static ZodTimer* timer = ZodTimer::get("TieProbe_new", 0);
    TieHandle h(interp, objc, objv, "TieProbe", options, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(new TieProbe);
    });
}
TIE_COMMAND(tie_probe, probe_new, "TieProbe")
TIE_OBJECT_COMMANDS(tie_probe, TieProbe)

// Uses a probe while a script runs, as a kernel call uses its object while
// a reporter procedure runs.
int probe_use(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    TieHandle h(interp, objc, objv, "TieProbe::use", options, cd);
    return h.run(nullptr, [&] {
        TieProbe* probe = h.arg<TieProbe*>("obj");
        Tcl_Obj* script = h.arg("script", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        if (!h.go())
            return h.rc();
        int rc = Tcl_EvalObjEx(interp, script, 0);
        // Still the same live object.
        return rc != TCL_OK ? rc : h.result(TieProbe::live > 0 && probe != nullptr ? 1 : 0);
    });
}
TIE_COMMAND(tie_probe, probe_use, "TieProbe::use")

class TieObjectTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        tie_probe.alive(interp);
    }
    void TearDown() override {
        tie_probe.cancel();
        tie_test::Interp::TearDown();
    }
};

TEST_F(TieObjectTest, IdentHandsBackTheSameHandle) {
    std::string h = result("set p [TieProbe]");
    EXPECT_EQ(result("TieProbe::ident $p"), h);
    EXPECT_EQ(result("Tie::TieProbe::ident"), "{P8TieProbe ident} ");
    result("~TieProbe $p");
}

TEST_F(TieObjectTest, DeleteDestroysAfterForgetting) {
    int before = TieProbe::live;
    result("set p [TieProbe]");
    EXPECT_EQ(TieProbe::live, before + 1);
    EXPECT_EQ(result("~TieProbe $p"), "");
    EXPECT_EQ(TieProbe::live, before);
    EXPECT_EQ(TieProbe::destroyedWhileRecorded, 0);
    EXPECT_EQ(result("catch {tie_type $p}"), "1");
}

TEST_F(TieObjectTest, SecondDeleteIsAnErrorNotACrash) {
    result("set p [TieProbe]; ~TieProbe $p");
    std::string msg;
    ASSERT_EQ(eval("~TieProbe $p", &msg), TCL_ERROR);
    EXPECT_EQ(msg,
              "Error in 1. Argument of ~TieProbe\nInvalid type: '(null)' instead of 'P8TieProbe' for object\n"
              "Usage:\nArgument  1 :  P8TieProbe object\n");
    EXPECT_EQ(error_code("~TieProbe $p"), "TIE ~TieProbe BAD_HANDLE P8TieProbe");
    std::string code = error_code("TieProbe::ident $p");
    EXPECT_EQ(code, "TIE TieProbe::ident BAD_HANDLE P8TieProbe");
}

TEST_F(TieObjectTest, HandlesOfAnotherTypeAreRefused) {
    std::string t = result("ZodTimer::get probe_timer");
    std::string msg;
    ASSERT_EQ(eval("~TieProbe " + t, &msg), TCL_ERROR);
    EXPECT_NE(msg.find("Invalid type: 'P8ZodTimer' instead of 'P8TieProbe' for object"), std::string::npos) << msg;
    ASSERT_EQ(eval("TieProbe::ident " + t, &msg), TCL_ERROR);
    EXPECT_NE(msg.find("Invalid type: 'P8ZodTimer' instead of 'P8TieProbe' for ident"), std::string::npos) << msg;
    EXPECT_EQ(result("tie_type " + t), "P8ZodTimer");  // nothing was erased
}

TEST_F(TieObjectTest, WordsThatAreNoHandles) {
    struct Case {
        const char* word;
        const char* message;
    } cases[] = {
        {"abc", "Unknown parameter 'abc'. Expected pointer of type 'P8TieProbe'"},
        {"0", "Pointer of type 'P8TieProbe' is nullptr."},
        {"12345", "Invalid type: '(null)' instead of 'P8TieProbe' for"},
        {"{[exit]}", "Unknown parameter '[exit]'. Expected pointer of type 'P8TieProbe'"},
    };
    for (const Case& c : cases) {
        std::string msg;
        ASSERT_EQ(eval(std::string("~TieProbe ") + c.word, &msg), TCL_ERROR) << c.word;
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
    std::string msg;
    ASSERT_EQ(eval("~TieProbe", &msg), TCL_ERROR);
    EXPECT_EQ(msg.rfind("Too few arguments (0) for ~TieProbe!\nMissing Object for object\n", 0), 0u) << msg;
}

TEST_F(TieObjectTest, DeletingAnOwnerForgetsWhatItOwns) {
    std::string owner = result("set p [TieProbe]");
    // An object that belongs to the probe, handed out under another type.
    static int part;
    auto* probe = reinterpret_cast<TieProbe*>(static_cast<intptr_t>(std::stoll(owner)));
    tie_declare("P4Part", &part, probe);
    EXPECT_STREQ(tie_type(static_cast<long>(reinterpret_cast<intptr_t>(&part))), "P4Part");
    result("~TieProbe $p");
    EXPECT_EQ(tie_type(static_cast<long>(reinterpret_cast<intptr_t>(&part))), nullptr);
}

TEST_F(TieObjectTest, OwnedObjectIsOnlyForgotten) {
    std::string owner = result("set p [TieProbe]");
    auto* probe = reinterpret_cast<TieProbe*>(static_cast<intptr_t>(std::stoll(owner)));
    // A second probe that belongs to the first: its delete command forgets
    // the handle and leaves the object to its owner.
    TieProbe* part = new TieProbe;
    tie_declare("P8TieProbe", part, probe);
    int before = TieProbe::live;
    EXPECT_EQ(result("~TieProbe " + std::to_string(reinterpret_cast<intptr_t>(part))), "");
    EXPECT_EQ(TieProbe::live, before);
    EXPECT_EQ(tie_type(static_cast<long>(reinterpret_cast<intptr_t>(part))), nullptr);
    delete part;
    result("~TieProbe $p");
}

TEST_F(TieObjectTest, ObjectInUseIsNotDeleted) {
    result("set p [TieProbe]");
    int before = TieProbe::live;
    // Deleting the probe from inside a command that uses it fails ...
    std::string msg;
    ASSERT_EQ(eval("TieProbe::use $p {~TieProbe $p}", &msg), TCL_ERROR);
    EXPECT_EQ(msg, "~TieProbe: the object is in use by a running command and cannot be deleted now");
    EXPECT_EQ(result("TieProbe::use $p {catch {~TieProbe $p} m o; set ::code [dict get $o -errorcode]}"), "1");
    EXPECT_EQ(result("set code"), "TIE ~TieProbe IN_USE");
    EXPECT_EQ(TieProbe::live, before);
    // ... also from a nested use; another probe may go meanwhile.
    result("set q [TieProbe]");
    EXPECT_EQ(eval("TieProbe::use $p {TieProbe::use $q {~TieProbe $p}}"), TCL_ERROR);
    EXPECT_EQ(result("TieProbe::use $p {~TieProbe $q}"), "1");
    // Once the command has returned, the probe may go.
    EXPECT_EQ(result("~TieProbe $p"), "");
    EXPECT_EQ(TieProbe::live, before - 1);
}

}  // namespace
