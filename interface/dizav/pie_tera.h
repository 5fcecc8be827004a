// Python types, record types and enumerations of the submodule "tera".
#ifndef PIE_TERA_H
#define PIE_TERA_H

#include "interface/dizav/dizav.h"

// Each creates its type within `module`, adds it under its short name and
// answers it (the descriptor's reference), or null with the error set.
PyObject* pie_init_TeraAuto(PyObject* module);
PyObject* pie_init_TeraCand(PyObject* module);
PyObject* pie_init_TeraCandGroup(PyObject* module);
PyObject* pie_init_TeraEdit(PyObject* module);
PyObject* pie_init_TeraIndex(PyObject* module);
PyObject* pie_init_TeraMapConfig(PyObject* module);
PyObject* pie_init_TeraMap(PyObject* module);
PyObject* pie_init_TeraMulti(PyObject* module);
PyObject* pie_init_TeraMultiAlias(PyObject* module);
PyObject* pie_init_TeraWord(PyObject* module);
PyObject* pie_init_TeraWords(PyObject* module);
PyObject* pie_init_TeraRescale(PyObject* module);
PyObject* pie_init_TeraResult(PyObject* module);
PyObject* pie_init_TeraScanEdge(PyObject* module);
PyObject* pie_init_TeraScanGraph(PyObject* module);
PyObject* pie_init_TeraScanNode(PyObject* module);
PyObject* pie_init_TeraTransform(PyObject* module);

// Registers the transformation kind written in Python; 0.
int pie_transform_alive();

extern PieClass LocalizeResult_class;
extern PieClass LocalizeMapResult_class;
extern PieClass PhraseMatch_class;
extern PieClass SequenceResult_class;
extern PieClass TeraSplitResult_class;
extern PieClass WordMatchResult_class;
extern PieClass WordsResult_class;

extern PieEnum Algorithm_enum;
extern PieEnum AutoBuildOption_enum;
extern PieEnum EvalModel_enum;
extern PieEnum EditBuildOption_enum;
extern PieEnum EditRecallOption_enum;
extern PieEnum MultiBuildOption_enum;
extern PieEnum MultiRecallOption_enum;
extern PieEnum RecallOption_enum;
extern PieEnum ScanGraphOption_enum;
extern PieEnum RescaleShape_enum;
extern PieEnum WordOption_enum;

#endif
