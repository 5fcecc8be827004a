// Checks that commands make on what a script gives them
// before the kernel sees it: names of comparison modes and score models, and
// files (readable regular files; word lists with record ids that fit).
//
// Threads: any; nothing is shared.
#ifndef INTERFACE_DEVOZ_TIE_WORD_INPUT_H
#define INTERFACE_DEVOZ_TIE_WORD_INPUT_H

#include "kernel/tera/tera_eval.h"

class TieHandle;

// The mode of a name in any case (its main name or its alias); false for a
// name that is none. Silent, unlike TeraEval::get_mode.
bool tie_eval_mode(const char* name, TeraEval::Mode* mode);
// The model of a name in any case; false for a name that is none.
bool tie_eval_model(const char* name, TeraEval::Model* model);

// Reads the mode and model option values of a recall command into *mode and
// *model (null names keep what they hold); TCL_OK, or the command's failure
// with the error code BAD_MODE or BAD_MODEL.
int tie_read_eval_names(TieHandle& h, const char* mode_name, const char* model_name, TeraEval::Mode* mode,
                        TeraEval::Model* model);

// Checks a word list before a build reads it: the base of its record ids is
// 2 to 36 (BAD_OPTION), the file is a regular file (NOT_A_FILE) and can be
// read (CANNOT_READ), and every record id before a TAB is a number of that
// base below 2^32 (BAD_RECORD_ID, with the line). TCL_OK, or the command's
// failure. A missing file passes: opening it fails the command as usual.
int tie_check_word_list(TieHandle& h, const char* filename, int base);

// A file a command is about to have the kernel read: an existing, readable
// regular file (a directory or device is never one, a pipe would block the
// interpreter, and a build reads its file twice). TCL_OK, or the command's
// failure CANNOT_READ or NOT_A_FILE naming `what` and the file.
int tie_check_input_file(TieHandle& h, const char* what, const char* name);

#endif  // INTERFACE_DEVOZ_TIE_WORD_INPUT_H
