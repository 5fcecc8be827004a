// Module `tie_flexform`: flexform configurations (`DareFlexConfig`) for Tcl
// scripts. For now the module's standard commands and the handle commands
// of the class: `DareFlexConfig::ident` and `~DareFlexConfig`.
//
// Ownership: `~DareFlexConfig` deletes a configuration the script owns. The
// configuration of a combination or a session is handed out with its owner
// recorded, so its delete command only forgets the handle.
//
// Threads: the interpreter's thread, like every command.
#include "kernel/dare/dare_flex_config.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"

TIE_MODULE(tie_flexform, "interface/devoz/tie_flexform")

TIE_OBJECT_COMMANDS(tie_flexform, DareFlexConfig)
