// Results, failures, exceptions and the handle registry, driven through
// commands of a real interpreter.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/zod/zod_except.h"
#include "support/tie/test/tie_test_support.h"

class TestThing {
public:
    int value = 42;
};
class OtherThing {};

namespace {

// t::res MODE ?-nocheck?: hands one kind of kernel answer to the handle.
int res_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static int nocheck = 0;
    static FlagOption nocheck_opt(0, &nocheck, "-nocheck", options);
    TieHandle h(interp, objc, objv, "t::res", options, cd);
    return h.run(nullptr, [&]() -> int {
        std::string mode = h.arg("mode", TieHandle::ARGUMENT, "");
        h.opt("-nocheck", &nocheck_opt);
        if (!h.go())
            return h.rc();
        if (nocheck)
            h.unset_return_check();
        if (mode == "int")
            return h.result(-3);
        if (mode == "long")
            return h.result(-5000000000L);
        if (mode == "umax")
            return h.result(4294967295u);
        if (mode == "umax1")
            return h.result(4294967294u);
        if (mode == "double")
            return h.result(2.5);
        if (mode == "str")
            return h.result(static_cast<const char*>(nullptr));
        if (mode == "bytes")
            return h.result(static_cast<unsigned char*>(nullptr));
        if (mode == "obj")
            return h.result(static_cast<Tcl_Obj*>(nullptr));
        if (mode == "handle")
            return h.result(static_cast<TestThing*>(nullptr));
        if (mode == "zod")
            throw ZodException("Bad thing", "detail %d", 7);
        if (mode == "zodplain")
            throw ZodException("Plain");
        if (mode == "int_throw")
            throw 12;
        if (mode == "bad_alloc")
            throw std::bad_alloc();
        if (mode == "std")
            throw std::runtime_error("broken");
        return h.result(0);
    });
}

// t::new ?owner?: a new TestThing, owned by `owner` when given.
int new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, "t::new", nullptr, cd);
    return h.run(nullptr, [&] {
        TestThing* owner = h.arg<TestThing*>("owner", TieHandle::OPTIONAL_ARGUMENT);
        if (!h.go())
            return h.rc();
        return h.result(new TestThing, owner);
    });
}

int other_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static OtherThing other;
    TieHandle h(interp, objc, objv, "t::other", nullptr, cd);
    return h.run(nullptr, [&] {
        if (!h.go())
            return h.rc();
        return h.result(&other);
    });
}

int use_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, "t::use", nullptr, cd);
    return h.run(nullptr, [&] {
        TestThing* t = h.arg<TestThing*>("obj", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return h.result(t->value);
    });
}

// Deletes the thing and forgets its handle and those of what it owns.
int del_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    TieHandle h(interp, objc, objv, "~TestThing", nullptr, cd);
    return h.run(nullptr, [&] {
        TestThing* t = h.arg<TestThing*>("object", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        delete t;
        tie_erase(t);
        return TCL_OK;
    });
}

class TieResultTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        tie_cleanup();
        const std::pair<const char*, Tcl_ObjCmdProc*> cmds[] = {
            {"t::res", res_cmd}, {"t::new", new_cmd}, {"t::other", other_cmd}, {"t::use", use_cmd},
            {"~TestThing", del_cmd}};
        for (const auto& [name, proc] : cmds) {
            Tcl_CreateObjCommand(interp, name, proc, nullptr, nullptr);
            Tcl_CreateObjCommand(interp, (std::string("Tie::") + name).c_str(), proc, TIE_HELP_DATA, nullptr);
        }
    }
    void TearDown() override {
        tie_cleanup();
        tie_test::Interp::TearDown();
    }
};

struct FailCase {
    const char* words;
    int rc;
    std::string result;
    std::string code;
    std::string info_tail;  // the error information ends with this
};

TEST_F(TieResultTest, FailureValuesBecomeErrors) {
    const std::vector<FailCase> cases = {
        // Without a reason from the kernel the message is the failure's own
        // line (never a bare number or an empty text).
        {"int", TCL_ERROR, "Error in tied function 't::res', code -3 returned", "TIE t::res -3", ""},
        {"int -nocheck", TCL_OK, "-3", "", ""},
        {"long", TCL_ERROR, "Error in tied function 't::res', code -5000000000 returned", "TIE t::res -5000000000",
         ""},
        {"umax", TCL_ERROR, "Error in tied function 't::res', invalid LARGE_MAX returned", "TIE t::res 4294967295",
         ""},
        {"umax1", TCL_OK, "4294967294", "", ""},
        {"double", TCL_OK, "2.5", "", ""},
        {"str", TCL_ERROR, "Error in tied function 't::res', no string returned", "TIE t::res NO_STRING", ""},
        {"str -nocheck", TCL_OK, "", "", ""},
        {"bytes", TCL_ERROR, "Error in tied function 't::res', no byte returned", "TIE t::res NO_BYTES", ""},
        {"obj", TCL_ERROR, "Error in tied function 't::res', no object returned", "TIE t::res NO_OBJECT", ""},
        {"obj -nocheck", TCL_ERROR, "Error in tied function 't::res', no object returned", "TIE t::res NO_OBJECT", ""},
        {"handle", TCL_ERROR, "Error in tied function 't::res', no object of type P9TestThing returned",
         "TIE t::res P9TestThing NO_OBJECT", ""},
        {"handle -nocheck", TCL_OK, "0", "", ""},
        {"zod", TCL_ERROR, "Internal Exception in tied function 't::res', Bad thing: detail 7\n\n",
         "TIE t::res {Bad thing}", "\n    invoked from within\n\"t::res\"\n    (TIE_FRAME C++Function)"},
        {"zodplain", TCL_ERROR, "Internal Exception in tied function 't::res', Plain\n\n", "TIE t::res Plain", ""},
        {"int_throw", TCL_ERROR, "Internal Exception in tied function 't::res', No Condition\n\n", "TIE t::res", ""},
        {"bad_alloc", TCL_ERROR, "Bad Alloc Exception in tied function 't::res', std::bad_alloc\n",
         "TIE t::res std::bad_alloc", ""},
        {"std", TCL_ERROR, "Standard Exception in tied function 't::res', broken\n", "TIE t::res broken", ""},
    };
    for (const FailCase& c : cases) {
        std::string script = std::string("t::res ") + c.words;
        std::string out;
        EXPECT_EQ(eval(script, &out), c.rc) << c.words;
        EXPECT_EQ(out, c.result) << c.words;
        if (c.rc != TCL_ERROR)
            continue;
        EXPECT_EQ(error_code(script), c.code) << c.words;
        std::string info = error_info(script);
        if (!c.info_tail.empty()) {
            // Tcl appends its own frames after ours.
            EXPECT_NE(info.find(c.info_tail), std::string::npos) << c.words << ": " << info;
        }
    }
}

// A null handle handed out with return checks off is not recorded: the
// registry, its counts and the leak check see no object at address 0.
TEST_F(TieResultTest, NullHandleIsNotRecorded) {
    int before = tie_structures_size();
    EXPECT_EQ(result("t::res handle -nocheck"), "0");
    EXPECT_EQ(tie_structures_size(), before);
}

TEST_F(TieResultTest, HandlesAreCheckedAgainstTheRegistry) {
    std::string h = result("t::new");
    EXPECT_EQ(result("t::use " + h), "42");
    EXPECT_EQ(result("t::use [expr {" + h + " + 0}]"), "42");  // any integer form
    std::string other = result("t::other");

    struct Refusal {
        std::string word;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"12345", "Invalid type: '(null)' instead of 'P9TestThing' for obj"},
        {other, "Invalid type: 'P10OtherThing' instead of 'P9TestThing' for obj"},
        {"0", "Pointer of type 'P9TestThing' is nullptr. obj"},
        {"abc", "Unknown parameter 'abc'. Expected pointer of type 'P9TestThing' obj"},
    };
    for (const Refusal& r : refusals) {
        std::string out;
        EXPECT_EQ(eval("t::use " + r.word, &out), TCL_ERROR) << r.word;
        EXPECT_EQ(out, "Error in 1. Argument of t::use\n" + r.message + "\nUsage:\nArgument  1 :  P9TestThing obj\n");
        EXPECT_EQ(error_code("t::use " + r.word), "TIE t::use BAD_HANDLE P9TestThing") << r.word;
    }
    std::string out;
    EXPECT_EQ(eval("t::use", &out), TCL_ERROR);
    EXPECT_EQ(out, "Too few arguments (0) for t::use!\nMissing Object for obj\nUsage:\nArgument  1 :  P9TestThing obj\n");
    EXPECT_EQ(result("Tie::t::use"), "{P9TestThing obj} ");

    // Deleting forgets the handle: a second delete and any use are refused.
    EXPECT_EQ(result("~TestThing " + h), "");
    EXPECT_EQ(eval("~TestThing " + h, &out), TCL_ERROR);
    EXPECT_NE(out.find("Invalid type: '(null)' instead of 'P9TestThing' for object"), std::string::npos);
    EXPECT_EQ(eval("t::use " + h, &out), TCL_ERROR);
    EXPECT_EQ(error_code("t::use " + h), "TIE t::use BAD_HANDLE P9TestThing");
}

TEST_F(TieResultTest, OwnedHandlesGoWithTheirOwner) {
    std::string owner = result("t::new");
    std::string child = result("t::new " + owner);
    std::string grandchild = result("t::new " + child);
    std::string free_one = result("t::new");
    EXPECT_EQ(tie_structures_size(), 4);
    EXPECT_EQ(result("~TestThing " + owner), "");
    EXPECT_EQ(tie_structures_size(), 1);
    std::string out;
    EXPECT_EQ(eval("t::use " + child, &out), TCL_ERROR);
    EXPECT_EQ(eval("t::use " + grandchild, &out), TCL_ERROR);
    EXPECT_EQ(result("t::use " + free_one), "42");
    EXPECT_EQ(result("~TestThing " + free_one), "");
    EXPECT_EQ(tie_structures_size(), 0);
    // The owner's delete command would have freed these.
    delete reinterpret_cast<TestThing*>(std::stol(child));
    delete reinterpret_cast<TestThing*>(std::stol(grandchild));
}

TEST(TieRegistry, DeclareEraseTypeCleanup) {
    tie_cleanup();
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(tie_declare("P9HalmMutex", &a), 0);
    EXPECT_EQ(tie_declare("P9HalmMutex", &a), 1);
    EXPECT_EQ(tie_declare("P7ZodFile", &a), -1);
    EXPECT_STREQ(tie_type(reinterpret_cast<long>(&a)), "P7ZodFile");
    EXPECT_EQ(tie_type(reinterpret_cast<long>(&b)), nullptr);
    EXPECT_EQ(tie_structures_size(), 1);

    // Ownership: b and c belong to a; c moves to b when handed out again.
    EXPECT_EQ(tie_declare("P1B", &b, &a), 0);
    EXPECT_EQ(tie_declare("P1C", &c, &a), 0);
    EXPECT_EQ(tie_declare("P1C", &c, &b), 1);
    EXPECT_EQ(tie_erase(&b), 0);
    EXPECT_EQ(tie_type(reinterpret_cast<long>(&c)), nullptr);
    EXPECT_STREQ(tie_type(reinterpret_cast<long>(&a)), "P7ZodFile");
    EXPECT_EQ(tie_erase(nullptr), 0);
    EXPECT_EQ(tie_erase(&b), 0);
    EXPECT_EQ(tie_structures_size(), 1);

    std::vector<long> seen;
    tie_declare("P1B", &b);
    tie_structures_walk([&](long address, const char*) {
        seen.push_back(address);
        return 1;
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[0], seen[1]);

    tie_cleanup();
    EXPECT_EQ(tie_structures_size(), 0);
    EXPECT_EQ(tie_type(reinterpret_cast<long>(&a)), nullptr);
}

TEST_F(TieResultTest, GetPointerChecksTheRegistry) {
    std::string h = result("t::new");
    Tcl_Obj* word = Tcl_NewStringObj(h.c_str(), -1);
    Tcl_IncrRefCount(word);
    void* p = tie_get_pointer(interp, word);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(tie_get_pointer(interp, word, "P9TestThing"), p);
    EXPECT_EQ(tie_get_pointer(interp, word, "P10OtherThing"), nullptr);
    EXPECT_EQ(result("~TestThing " + h), "");
    EXPECT_EQ(tie_get_pointer(interp, word), nullptr);
    Tcl_DecrRefCount(word);
}

}  // namespace
