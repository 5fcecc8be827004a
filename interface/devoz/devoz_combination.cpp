// Module `tie_combination`: combinations (`DastCombination`) for Tcl
// scripts. For now the module's standard commands and the handle commands
// of the class: `DastCombination::ident` and `~DastCombination`.
//
// Ownership: `~DastCombination` deletes a combination the script owns. A
// combination that belongs to another object (a session's) is handed out
// with its owner recorded, so its delete command only forgets the handle.
//
// Threads: the interpreter's thread, like every command.
#include "kernel/dare/dare_combination.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"

TIE_MODULE(tie_combination, "interface/devoz/tie_combination")

TIE_OBJECT_COMMANDS(tie_combination, DastCombination)
