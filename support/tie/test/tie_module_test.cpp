// Command modules: creation order, command counts, cancel and alive again,
// the standard commands.
#include <cstring>
#include <string>

#include "interface/devoz/devoz_load.h"
#include "support/tie/test/tie_test_support.h"

extern TieModule tie_halm;

namespace {

using TieModuleTest = tie_test::Interp;

TEST_F(TieModuleTest, ModulesInTheirOrderWithTheirCommands) {
    const char* const order[] = {
        "support/tie/tie", "interface/devoz/tie_load", "interface/devoz/tie_tera", "interface/devoz/tie_edit",
        "interface/devoz/tie_auto", "interface/devoz/tie_index", "support/tie/tie_heap", "support/tie/tie_file",
        "interface/devoz/tie_map", "interface/devoz/tie_multi", "interface/devoz/tie_word",
        "interface/devoz/tie_result", "interface/devoz/tie_combination", "support/tie/tie_strings",
        "support/tie/tie_halm", "interface/devoz/tie_java", "interface/devoz/tie_base",
        "interface/devoz/tie_session", "interface/devoz/tie_session_result", "interface/devoz/tie_damo",
        "interface/devoz/tie_zod", "interface/devoz/tie_flexform", "interface/devoz/tie_scripting"};
    int n = 0;
    TieModule* const* modules = devoz_modules(&n);
    ASSERT_EQ(n, 23);
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(modules[i]->fileName, order[i]);
        EXPECT_EQ(modules[i]->tclInterp, interp) << order[i];
        // Each command and its help twin, the three standard ones at least;
        // devoz holds exactly its five.
        EXPECT_EQ(modules[i]->numEntry % 2, 0) << order[i];
        EXPECT_GE(modules[i]->numEntry, 6) << order[i];
        if (i == 1) {
            EXPECT_EQ(modules[i]->numEntry, 10);
        }
        int walked = 0;
        for (TieEntry* e = modules[i]->entryList; e; e = e->nextEntry)
            ++walked;
        EXPECT_EQ(walked, modules[i]->numEntry);
    }
    EXPECT_EQ(devoz_modules(&n)[1], &devoz);
    // The list is the reverse of the source order, each help twin first.
    TieEntry* e = devoz.entryList;
    EXPECT_STREQ(e->tclName, "Tie::zandrel_build_type");
    EXPECT_EQ(e->clientData, TIE_HELP_DATA);
    EXPECT_STREQ(e->nextEntry->tclName, "zandrel_build_type");
    EXPECT_EQ(e->nextEntry->clientData, nullptr);
}

TEST_F(TieModuleTest, EveryInterpreterGetsTheCommands) {
    Tcl_Interp* other = Tcl_CreateInterp();
    // A second interpreter gets every module's commands; asking again in the
    // same interpreter creates nothing.
    EXPECT_EQ(devoz_alive(other), 0);
    EXPECT_TRUE(Tie.alive_in(other));
    EXPECT_EQ(Tie.alive(other), 0);
    EXPECT_EQ(Tie.alive(interp), 0);
    EXPECT_EQ(Tie.alive(nullptr), 0);
    EXPECT_EQ(Tcl_Eval(other, "devoz::version"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(other), "90.0");
    EXPECT_EQ(Tie.tclInterp, interp);
    // Cancelling in one interpreter leaves the other's commands.
    EXPECT_EQ(Tcl_Eval(other, "devoz::cancel"), TCL_OK);
    EXPECT_EQ(Tcl_Eval(other, "devoz::version"), TCL_ERROR);
    EXPECT_EQ(result("devoz::version"), "90.0");
    EXPECT_EQ(devoz.alive(other), devoz.numEntry);
    // A deleted interpreter is forgotten: the next one gets the commands.
    Tcl_DeleteInterp(other);
    EXPECT_FALSE(Tie.alive_in(other));
    Tcl_Interp* third = Tcl_CreateInterp();
    ASSERT_EQ(Zdcppt_Init(third), TCL_OK);
    EXPECT_EQ(Tcl_Eval(third, "devoz::version"), TCL_OK);
    int n = 0;
    TieModule* const* modules = devoz_modules(&n);
    for (int i = 0; i < n; ++i)
        modules[i]->cancel(third);
    Tcl_DeleteInterp(third);
}

TEST_F(TieModuleTest, CommandsSurviveTheDeletionOfTheFirstInterpreter) {
    Tcl_Interp* second = Tcl_CreateInterp();
    ASSERT_EQ(Zdcppt_Init(second), TCL_OK);
    // The fixture's interpreter goes first; the second keeps its commands,
    // and a later one gets them too.
    Tcl_DeleteInterp(interp);
    interp = second;
    EXPECT_EQ(Tie.tclInterp, second);
    EXPECT_EQ(result("devoz::version"), "90.0");
    Tcl_Interp* later = Tcl_CreateInterp();
    ASSERT_EQ(Zdcppt_Init(later), TCL_OK);
    EXPECT_EQ(Tcl_Eval(later, "Tie::version"), TCL_OK);
    Tcl_DeleteInterp(later);
}

TEST_F(TieModuleTest, StandardCommands) {
    EXPECT_EQ(result("devoz::version"), "90.0");
    EXPECT_EQ(result("Tie::version"), "90.0");
    EXPECT_EQ(result("tie_scripting::version"), "90.0");
    EXPECT_EQ(result("Tie::Tie::version"), "");
    EXPECT_EQ(result("Tie::devoz::version ??"), "");
    EXPECT_EQ(result("zandrel_build_type"), "");
    // "Mmm dd yyyy hh:mm:ss"
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} [tie_halm::built]"), "1");
    EXPECT_EQ(result("regexp {^[0-9a-f]{12}:[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9:]{8}$} [zandrel_build_id]"), "1");
    std::string out;
    EXPECT_EQ(eval("devoz::version x", &out), TCL_ERROR);
    EXPECT_EQ(out, "Too many arguments for devoz::version: last 1 arguments cannot be assigned\nUsage:\n");
}

TEST_F(TieModuleTest, CancelAndAliveAgain) {
    int entries = tie_halm.numEntry;
    EXPECT_EQ(result("tie_halm::cancel"), std::to_string(entries));
    EXPECT_EQ(tie_halm.tclInterp, nullptr);
    EXPECT_EQ(result("info commands tie_halm::*"), "");
    EXPECT_EQ(result("info commands Tie::tie_halm::*"), "");
    EXPECT_EQ(tie_halm.cancel(), 0);
    EXPECT_EQ(tie_halm.alive(interp), entries);
    EXPECT_EQ(result("tie_halm::version"), "90.0");
    EXPECT_EQ(result("devoz::cancel"), "10");
    EXPECT_EQ(eval("zandrel_build_id"), TCL_ERROR);
    EXPECT_EQ(devoz.alive(interp), 10);
}

}  // namespace
