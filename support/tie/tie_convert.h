// Conversions between Tcl values and the arrays, strings and numbers the
// kernel takes, for the command handlers of every module.
//
// Arrays are allocated from the `ZodAttach` owner the caller gives (usually
// the command's TieHandle), so they are freed when the command ends. Strings
// of `list2strings` point into the list's own elements and live as long as
// the list; `string2strings` copies its strings into the owner.
//
// Nothing here evaluates data as Tcl: lists are parsed with Tcl's list
// parser only (braces, quotes and backslashes group and escape; no variable
// or command substitution).
//
// Threads: the interpreter's thread; no state of their own.
#ifndef SUPPORT_TIE_TIE_CONVERT_H
#define SUPPORT_TIE_TIE_CONVERT_H

#include <tcl.h>

#include <cstdint>

#include "support/tie/tie.h"  // list2strings

class ZodAttach;
class DastBaseRecall;

// A list result that a command fills element by element, then hands to
// TieHandle::result(Tcl_Obj*), which takes its own reference.
class AppendArg {
public:
    Tcl_Interp* tclInterp;
    Tcl_Obj* objList;  // one reference held by this object

    explicit AppendArg(Tcl_Interp* interp);
    ~AppendArg();
    AppendArg(const AppendArg&) = delete;
    AppendArg& operator=(const AppendArg&) = delete;

    // Appends one element; 0.
    int append(Tcl_Obj* element);
};

Tcl_Obj* tie_new_int_obj(int value);
Tcl_Obj* tie_new_int_obj(long value);
// A string object of the text up to its NUL; a null text gives "".
Tcl_Obj* tie_new_string(const char* text);
const char* tie_get_string(Tcl_Obj* obj);
const char* tie_get_string_res(Tcl_Interp* interp);
// The encoding of every string the Tcl face exchanges: "utf-8".
const char* tie_get_encoding();

// The elements as an array of `int` (`double`), allocated from `owner`; their
// number. A null, empty or malformed list gives 0 and a null array; an
// element that is no number gives 0 in its place.
int list2intarray(Tcl_Interp* interp, Tcl_Obj* list, int** array, ZodAttach* owner);
int list2doublearray(Tcl_Interp* interp, Tcl_Obj* list, double** array, ZodAttach* owner);
// The elements read as handles of `DastBaseRecall` objects; an element that
// is no handle recorded under that type gives null in its place.
int list2objarray(Tcl_Interp* interp, Tcl_Obj* list, DastBaseRecall*** array, ZodAttach* owner);

// The string parsed as a Tcl list: a list object, which is also left as the
// interpreter's result. Null for a null string or one that is no well-formed
// list (Tcl's message is then the interpreter's result).
Tcl_Obj* string2list(Tcl_Interp* interp, const char* string);
// string2list's elements as a null-terminated array of copies owned by
// `owner`; their number, 0 (null array) for an empty list, -1 when
// string2list gives null.
int string2strings(Tcl_Interp* interp, const char* string, const char*** strings, ZodAttach* owner);

// The value as a 64-bit bit mask; 0 for a null object or a value that is no
// integer.
uint64_t tie_get_mask(Tcl_Interp* interp, Tcl_Obj* obj);

#endif  // SUPPORT_TIE_TIE_CONVERT_H
