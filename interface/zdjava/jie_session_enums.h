// The two enumeration mappers of the Java class com.velmora.jie.DastSession.
// Both are process-wide and exported under the names the Java face uses,
// "DastSession$Mode_enum2enum" and "DastSession$AliasDisplay_enum2enum"; a C++
// identifier cannot hold '$', so the symbol names are given as asm labels.
// Defined in com_velmora_jie_DastSession.cpp; the field id is looked up on
// first use.
#ifndef JIE_SESSION_ENUMS_H
#define JIE_SESSION_ENUMS_H

#include "support/jie/jie_convert.h"

// `DastSession$Mode`: "cEnum" holds the kernel call mode (DastOptions::Call).
extern JieEnumToEnum jie_session_mode_enum2enum __asm__("DastSession$Mode_enum2enum")
    __attribute__((visibility("default")));
// `DastSession$AliasDisplay`: "cEnum" holds the kernel's alias display code.
extern JieEnumToEnum jie_session_alias_display_enum2enum __asm__(
    "DastSession$AliasDisplay_enum2enum") __attribute__((visibility("default")));

#endif
