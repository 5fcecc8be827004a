// Internal to the record-base files of the Python face (pie_base*.cpp):
// descriptors and helpers they share.
#ifndef PIE_BASE_METHODS_H
#define PIE_BASE_METHODS_H

#include "interface/dizav/pie_base.h"

extern PieModule DastBase_component;
extern PieModule DastBaseMethod_component;
extern PieModule DastDetector_component;

// Empties a PieObject (native pointer and destructor) and answers what it
// held: the caller owns it from then on.
void* pie_take_native(PyObject* obj);

// DastBase::configure_field, deleting the method unless the field took it
// (a field that has a method of the same kind takes over only its options).
int pie_configure_field(DastBase* base, const char* fieldname, DastBaseMethod* method);

// Sessions and templates point into a held base's fields and methods: true,
// with RuntimeError set, when `base` is held and the function `func_name`
// (which would rebuild, reload or reconfigure it) must not run.
bool pie_refuse_held(const DastBase* base, const char* func_name);

#endif
