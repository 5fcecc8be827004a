// List and value conversions of the Tcl face.
#include "support/tie/tie_convert.h"

#include "kernel/zod/zod_alloc.h"

AppendArg::AppendArg(Tcl_Interp* interp) : tclInterp(interp), objList(Tcl_NewListObj(0, nullptr)) {
    Tcl_IncrRefCount(objList);
    Tcl_Preserve(tclInterp);
}

AppendArg::~AppendArg() {
    Tcl_DecrRefCount(objList);
    Tcl_Release(tclInterp);
}

int AppendArg::append(Tcl_Obj* element) {
    Tcl_ListObjAppendElement(nullptr, objList, element);
    return 0;
}

Tcl_Obj* tie_new_int_obj(int value) { return Tcl_NewIntObj(value); }

Tcl_Obj* tie_new_int_obj(long value) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)); }

Tcl_Obj* tie_new_string(const char* text) { return Tcl_NewStringObj(text ? text : "", -1); }

const char* tie_get_string(Tcl_Obj* obj) { return Tcl_GetStringFromObj(obj, nullptr); }

const char* tie_get_string_res(Tcl_Interp* interp) { return Tcl_GetStringResult(interp); }

const char* tie_get_encoding() { return "utf-8"; }

namespace {

// The elements of a list, or none for a null, malformed or empty one.
int elements_of(Tcl_Interp* interp, Tcl_Obj* list, Tcl_Obj*** elements) {
    int count = 0;
    *elements = nullptr;
    if (list == nullptr || Tcl_ListObjGetElements(interp, list, &count, elements) != TCL_OK)
        return 0;
    return count > 0 ? count : 0;
}

template <class T, class Convert>
int list2array(Tcl_Interp* interp, Tcl_Obj* list, T** array, ZodAttach* owner, Convert convert) {
    *array = nullptr;
    Tcl_Obj** elements;
    int count = elements_of(interp, list, &elements);
    if (count == 0)
        return 0;
    auto* out = static_cast<T*>(owner->alloc(sizeof(T) * static_cast<size_t>(count)));
    for (int i = 0; i < count; ++i)
        out[i] = convert(elements[i]);
    *array = out;
    return count;
}

}  // namespace

int list2intarray(Tcl_Interp* interp, Tcl_Obj* list, int** array, ZodAttach* owner) {
    return list2array(interp, list, array, owner, [interp](Tcl_Obj* e) {
        int v = 0;
        return Tcl_GetIntFromObj(interp, e, &v) == TCL_OK ? v : 0;
    });
}

int list2doublearray(Tcl_Interp* interp, Tcl_Obj* list, double** array, ZodAttach* owner) {
    return list2array(interp, list, array, owner, [interp](Tcl_Obj* e) {
        double v = 0.0;
        return Tcl_GetDoubleFromObj(interp, e, &v) == TCL_OK ? v : 0.0;
    });
}

int list2objarray(Tcl_Interp* interp, Tcl_Obj* list, DastBaseRecall*** array, ZodAttach* owner) {
    // Only recorded handles of the right type: a stray number never becomes
    // an object pointer.
    const char* type = tie_type_name<DastBaseRecall*>();
    return list2array(interp, list, array, owner, [interp, type](Tcl_Obj* e) {
        return static_cast<DastBaseRecall*>(tie_get_pointer(interp, e, type));
    });
}

Tcl_Obj* string2list(Tcl_Interp* interp, const char* string) {
    if (string == nullptr)
        return nullptr;
    // Parsed as list syntax only; the text is data and is never evaluated.
    Tcl_Obj* list = Tcl_NewStringObj(string, -1);
    Tcl_IncrRefCount(list);
    int count = 0;
    if (Tcl_ListObjLength(interp, list, &count) != TCL_OK) {
        Tcl_DecrRefCount(list);
        return nullptr;
    }
    Tcl_SetObjResult(interp, list);
    Tcl_DecrRefCount(list);
    return Tcl_GetObjResult(interp);
}

int string2strings(Tcl_Interp* interp, const char* string, const char*** strings, ZodAttach* owner) {
    *strings = nullptr;
    Tcl_Obj* list = string2list(interp, string);
    if (list == nullptr)
        return -1;
    // The list is only the interpreter's result, which any later evaluation
    // replaces: the strings are copied into the owner.
    Tcl_IncrRefCount(list);
    const char** array = nullptr;
    int count = list2strings(interp, list, &array, owner);
    for (int i = 0; i < count; ++i)
        array[i] = owner->attach(array[i]);
    Tcl_DecrRefCount(list);
    *strings = array;
    return count;
}

uint64_t tie_get_mask(Tcl_Interp* interp, Tcl_Obj* obj) {
    if (obj == nullptr)
        return 0;
    Tcl_WideInt value = 0;
    if (Tcl_GetWideIntFromObj(interp, obj, &value) != TCL_OK)
        return 0;
    return static_cast<uint64_t>(value);
}
