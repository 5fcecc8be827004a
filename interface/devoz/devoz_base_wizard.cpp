// The base wizard's commands of module `tie_base`: for now the handle
// commands `DastBaseWizard::ident` and `~DastBaseWizard`. The wizard itself
// is not part of this build, so no command hands out a wizard yet and the
// delete command has nothing to destroy; both refuse every word as a handle
// of another type.
//
// Threads: the interpreter's thread, like every command.
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_object.h"

class DastBaseWizard;

extern TieModule tie_base;

TIE_IDENT_COMMAND(tie_base, DastBaseWizard)
TIE_DELETE_COMMAND_FN(tie_base, DastBaseWizard, nullptr)  // no wizard can be made, so none to delete
