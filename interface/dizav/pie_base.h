// Python types of the record bases (submodule "dast"): DastBase,
// DastBaseMethod, DastDetector, DastResource and DastParallelResource, the
// field-type enumerations and the module function `field_type`.
//
// Ownership: a DastBase object owns its base; holders that must keep the
// base usable beyond the object's `delete` (sessions, templates) take a hold
// (`pie_base_hold`): `delete` and the object's release then only drop the
// object's share, and the last hold frees the base. A DastBaseMethod or
// DastDetector object owns its method or detector until a base (or a prune
// strategy) takes it; then the object is empty.
//
// Threads: the interpreter's thread, with the interpreter lock held.
#ifndef PIE_BASE_H
#define PIE_BASE_H

#include "interface/dizav/pie_handle.h"

class DastBase;
class DastBaseMethod;
class DastDetectorInterface;

// Each creates its type within `module` (the submodule "dast"), adds it under
// its short name and answers it (the descriptor's reference), or null with
// the Python error set.
PyObject* pie_init_DastBase(PyObject* module);
PyObject* pie_init_DastBaseMethod(PyObject* module);
PyObject* pie_init_DastDetector(PyObject* module);
PyObject* pie_init_DastResource(PyObject* module);
PyObject* pie_init_DastParallelResource(PyObject* module);

// Enumerations of "dast" made from the record-base file (IntEnum classes,
// created at set-up by pie_make_enum).
extern PieEnum CallMode_enum;
extern PieEnum FeatureSet_enum;
extern PieEnum IndexMode_enum;
extern PieEnum IntervalMode_enum;
extern PieEnum StorageMode_enum;

// The native base of a DastBase object, with a hold that keeps it alive
// after the object's `delete` or release; null (ValueError set) for anything
// else. Give the hold back with `pie_base_unhold` exactly once.
DastBase* pie_base_hold(PyObject* base_object);
void pie_base_unhold(DastBase* base);
// Number of holds on `base` (tests).
int pie_base_holds(const DastBase* base);

// The objects' destructors: a base goes when neither its object nor a
// holder has it; methods and detectors through their virtual destructors.
template <>
void PieHandle::_typed_destructor<DastBase>(void* native);

#endif
