// Command modules whose own source files are not written yet. Each carries
// its standard commands here; the file that receives the module's commands
// takes its TIE_MODULE line from this list.
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

TIE_MODULE(tie_index, "interface/devoz/tie_index")
TIE_MODULE(tie_heap, "support/tie/tie_heap")
TIE_MODULE(tie_file, "support/tie/tie_file")
TIE_MODULE(tie_multi, "interface/devoz/tie_multi")
TIE_MODULE(tie_strings, "support/tie/tie_strings")
TIE_MODULE(tie_halm, "support/tie/tie_halm")
TIE_MODULE(tie_java, "interface/devoz/tie_java")
TIE_MODULE(tie_damo, "interface/devoz/tie_damo")
TIE_MODULE(tie_zod, "interface/devoz/tie_zod")
TIE_MODULE(tie_scripting, "interface/devoz/tie_scripting")
