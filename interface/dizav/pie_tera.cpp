// The word types of "tera" are created without methods until their methods
// land; the record types and enumerations of "tera" are complete.
#include "interface/dizav/pie_tera.h"

#include "kernel/tera/tera_map.h"

namespace {

PieEnumEntry* Algorithm_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "EXACT", 0, "exact string comparison"},
      {nullptr, "LEVENSHTEIN", 1, "full levenshtein distance of complete words"},
      {nullptr, "PREFIX", 2, "query is a prefix of an entry"},
      {nullptr, "SUFFIX", 3, "query is a suffix of an entry"},
      {nullptr, "FACTOR", 4, "query is a factor of an entry using levenshtein"},
      {nullptr, "COVER", 5, "query is a cover of an entry using levenshtein"},
      {nullptr, "CLOSE", 6, "query has an entry as closing phrase"},
      {nullptr, "EXTEND", 7, "query is the extension of an entry starting at the left"},
      {nullptr, "POSITION", 8, "counting at correct position"},
      {nullptr, "BIPOS", 9, "monograms at positions plus/minus one"},
      {nullptr, "SEQ", 10, "longest common subsequence mode"},
      {nullptr, "BISEQ", 11, "sequential mode (sequences of inserts cost 1)"},
      {nullptr, "WILDCARD", 12, "like EXACT with multiple inner wildcard tokens"},
      {nullptr, "FRONT", 13, "switching between PREFIX and EXTEND on demand"},
      {nullptr, "BACK", 14, "switching between SUFFIX and CLOSE on demand"},
      {nullptr, "MID", 15, "switching between FACTOR and COVER on demand"},
      {nullptr, "BIGRAMS", 16, "finding partial sequences via bigrams"},
      {nullptr, "SUBSET", 17, "match query in entry with block edit"},
      {nullptr, "SUPERSET", 18, "match entry in query with block edit"},
      {nullptr, "BLOCKEDIT", 19, "SUBSET or SUPERSET depending on shorter string"},
      {nullptr, "SUBWORD", 20, "like BLOCKEDIT, but cost free jumps only at word boundaries"},
      {nullptr, "SCAN", 21, "like FACTOR, but only allow cuts at word separators"},
  };
  return pie_link_entries(entries, 22);
}

PieEnumEntry* AutoBuildOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "REVERSE", 1, ""}, {nullptr, "INWORD", 2, ""},      {nullptr, "BIDIRECT", 4, ""},
      {nullptr, "NO_INFO", 8, ""}, {nullptr, "ALLOW_WILD", 16, ""}, {nullptr, "PATH_COMPRESS", 32, ""},
  };
  return pie_link_entries(entries, 6);
}

PieEnumEntry* EvalModel_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "UNKNOWN", -1, ""},   {nullptr, "QUERY", 0, ""},     {nullptr, "QUERY_RAW", 1, ""},
      {nullptr, "SHORT", 2, ""},      {nullptr, "MEAN", 4, ""},      {nullptr, "LONG", 6, ""},
      {nullptr, "ENTRY", 7, ""},      {nullptr, "ENTRY_RAW", 8, ""}, {nullptr, "UNION", 9, ""},
      {nullptr, "MAXIMUM", 10, ""},   {nullptr, "MINIMUM", 11, ""},  {nullptr, "PRODUCT", 12, ""},
      {nullptr, "GEO", 13, ""},       {nullptr, "ERRORS", 14, ""},   {nullptr, "RAW", 15, ""},
      {nullptr, "REDUNDANT", 16, ""}, {nullptr, "PARTIAL", 17, ""},  {nullptr, "BIAS", 18, ""},
      {nullptr, "VAR", 20, ""},
  };
  return pie_link_entries(entries, 19);
}

PieEnumEntry* EditBuildOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "NO_STRINGS", 1, ""},
      {nullptr, "COMPACT", 2, ""},
      {nullptr, "ALLOW_ALT", 4, ""},
      {nullptr, "REVERSE", 8, ""},
  };
  return pie_link_entries(entries, 4);
}

PieEnumEntry* EditRecallOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "NO_GLOB", 1, ""},
      {nullptr, "TRANSPOSE", 2, ""},
      {nullptr, "DONT_RESOLVE", 8, ""},
      {nullptr, "USE_SEGMENT", 32, ""},
  };
  return pie_link_entries(entries, 4);
}

PieEnumEntry* MultiBuildOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "UNIQUIFY", 1, ""},          {nullptr, "MAKE_INFO", 2, ""},       {nullptr, "HAS_PHONETICS", 8, ""},
      {nullptr, "USE_AUTO", 16, ""},         {nullptr, "REVERSE_INFO", 32, ""},   {nullptr, "MULTIPLE", 64, ""},
      {nullptr, "FAST_SINGLE", 128, ""},     {nullptr, "OPTIMIZE_HITS", 256, ""}, {nullptr, "MERGE_ENTRIES", 4096, ""},
      {nullptr, "HAS_MULTI_SCAN", 8192, ""},
  };
  return pie_link_entries(entries, 10);
}

PieEnumEntry* MultiRecallOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "NO_GLOB", 1, ""},
      {nullptr, "TRANSPOSE", 2, ""},
      {nullptr, "SINGLE_COUNT_INFO", 16384, ""},
      {nullptr, "SINGLE", 32768, ""},
      {nullptr, "EXACT", 65536, ""},
      {nullptr, "COMPLETE", 131072, ""},
      {nullptr, "REEVALUATE", 262144, ""},
      {nullptr, "PHRASE_DETECT", 524288, ""},
      {nullptr, "FULL_REEVAL", 1048576, ""},
      {nullptr, "NO_TEASER", 2097152, ""},
      {nullptr, "DECOMPOSE", 4194304, ""},
  };
  return pie_link_entries(entries, 11);
}

PieEnumEntry* RecallOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "NO_GLOB", 1, "don't consider local alternatives and question marks"},
      {nullptr, "TRANSPOSE", 2, "allow transposition of adjacent characters for cost 1"},
      {nullptr, "DONT_RESOLVE", 8, "don't resolve string representations from the index"},
      {nullptr, "SPLIT_AT_UNMAPPED", 16, "split scan words at unmapped characters"},
      {nullptr, "NO_ALIAS", 4, "don't use alias entries during recall"},
  };
  return pie_link_entries(entries, 5);
}

PieEnumEntry* ScanGraphOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "ORIGINAL_EDGES", 1,
       "edges through each adjacent nodes are included in the graph (w/o "
       "candidates)"},
      {nullptr, "CHAR_POSITIONS", 2, "nodes keep track of their character position in the original string"},
      {nullptr, "ALLOW_COLLECTIONS", 4, "collection candidates are allowed here"},
      {nullptr, "ADD_LITERAL_MATCH", 8, "add the literal match to candidates as an alias"},
      {nullptr, "ARTIFICIAL_CANDS", 16, "all candidates on this graph are artificial candidates"},
      {nullptr, "NO_ALIAS_STRINGS", 32, "do not create strings for alias hits"},
  };
  return pie_link_entries(entries, 6);
}

PieEnumEntry* RescaleShape_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "IDENTITY", 0, "identity rescaling"}, {nullptr, "MANDATORY", 1, "mandatory rescaling"},
      {nullptr, "OPTIONAL", 2, "optional rescaling"}, {nullptr, "FILTER", 3, "filter rescaling"},
      {nullptr, "NOT", 4, "not rescaling"},           {nullptr, "CUSTOM", 5, "custom rescaling"},
      {nullptr, "RESCALE", 6, "rescale rescaling"},
  };
  return pie_link_entries(entries, 7);
}

PieEnumEntry* WordOption_enum_define() {
  static PieEnumEntry entries[] = {
      {nullptr, "NO_GLOB", 1, "don't consider local alternatives and question marks"},
      {nullptr, "TRANSPOSE", 2, "allow transposition for cost 1"},
      {nullptr, "MATCH_LAST", 32, "take the last possible best match for localization"},
      {nullptr, "LONGEST", 64, "show longest path instead of shortest in localize()"},
      {nullptr, "SHORTTAB", 128, "display a longer match string in sequence()"},
      {nullptr, "TABLEAU", 256, "display an even longer match string in sequence()"},
      {nullptr, "INCL_UNMAP", 512, "unmapped characters go into match, else they go to prefix and suffix"},
      {nullptr, "EDIT_SEQ", 1024, "control the return of localize to create the edit sequence"},
      {nullptr, "DECOMPOSE", 2048, "control the return of decomposition parts, pre-, in-, suffix"},
      {nullptr, "INSERT_PREFIX", 4096, "allow prefixes in TeraWord (leven)"},
      {nullptr, "INSERT_SUFFIX", 8192, "allow suffixes in TeraWord (leven)"},
      {nullptr, "DELETE_PREFIX", 16384, "allow prefixes in input string (localize, factor)"},
      {nullptr, "DELETE_SUFFIX", 32768, "allow suffixes in input string (localize, factor)"},
      {nullptr, "APPEND_MATCH", 65536, "marking functions for subword and subset add matched positions"},
  };
  return pie_link_entries(entries, 14);
}

PieMemberList* LocalizeResult_define() {
  static PieMemberList members[] = {
      pie_member("norm_quality", PIE_T_INT, "normalized quality (0-255)"),
      pie_member("raw_value", PIE_T_INT, "raw match value"),
      pie_member("reason_flags", PIE_T_INT, "reason flags"),
      pie_member("insert_prefix", PIE_T_INT, "insert prefix length"),
      pie_member("insert_suffix", PIE_T_INT, "insert suffix index"),
      pie_member("delete_prefix", PIE_T_INT, "delete prefix length"),
      pie_member("delete_suffix", PIE_T_INT, "delete suffix index"),
      pie_member("edit_seq", PIE_T_STR, "edit sequence"),
      pie_member("input_prefix", PIE_T_STR, "input prefix string"),
      pie_member("input_match", PIE_T_STR, "input match string"),
      pie_member("input_suffix", PIE_T_STR, "input suffix string"),
  };
  return pie_link_members(members, 11);
}

PieMemberList* LocalizeMapResult_define() {
  static PieMemberList members[] = {
      pie_member("prefix", PIE_T_STR, "text before match"),
      pie_member("infix", PIE_T_STR, "matched portion"),
      pie_member("suffix", PIE_T_STR, "text after match"),
  };
  return pie_link_members(members, 3);
}

PieMemberList* PhraseMatch_define() {
  static PieMemberList members[] = {
      pie_member("word", PIE_T_STR, "input word"),
      pie_member("mate", PIE_T_INT, "index of matched compiled word (-1 if unmatched)"),
      pie_member("match", PIE_T_INT, "match quality"),
  };
  return pie_link_members(members, 3);
}

PieMemberList* SequenceResult_define() {
  static PieMemberList members[] = {
      pie_member("match", PIE_T_INT, "match value"),
      pie_member("edit", PIE_T_STR, "edit sequence"),
  };
  return pie_link_members(members, 2);
}

PieMemberList* TeraSplitResult_define() {
  static PieMemberList members[] = {
      pie_member("string", PIE_T_STR, "decoded string"),
      pie_member("info", PIE_T_INT, "info value"),
  };
  return pie_link_members(members, 2);
}

PieMemberList* WordMatchResult_define() {
  static PieMemberList members[] = {
      pie_member("from_pos", PIE_T_INT, "start position"), pie_member("to_pos", PIE_T_INT, "end position"),
      pie_member("match", PIE_T_INT, "match value"),       pie_member("quality", PIE_T_INT, "quality (0-255)"),
      pie_member("edit", PIE_T_STR, "edit sequence"),      pie_member("prefix", PIE_T_STR, "prefix string"),
      pie_member("infix", PIE_T_STR, "infix string"),      pie_member("suffix", PIE_T_STR, "suffix string"),
  };
  return pie_link_members(members, 8);
}

PieMemberList* WordsResult_define() {
  static PieMemberList members[] = {
      pie_member("opt_value", PIE_T_INT, "best match value"),
      pie_member("opt_index", PIE_T_INT, "index of best match"),
      pie_member("values", PIE_T_ANY, "list of per-word match values"),
  };
  return pie_link_members(members, 3);
}

PieModule TeraAuto_component;
PieModule TeraCand_component;
PieModule TeraCandGroup_component;
PieModule TeraEdit_component;
PieModule TeraIndex_component;
PieModule TeraMapConfig_component;
PieModule TeraMap_component;
PieModule TeraMulti_component;
PieModule TeraMultiAlias_component;
PieModule TeraWord_component;
PieModule TeraWords_component;
PieModule TeraRescale_component;
PieModule TeraResult_component;
PieModule TeraScanEdge_component;
PieModule TeraScanGraph_component;
PieModule TeraScanNode_component;
PieModule TeraTransform_component;

[[maybe_unused]] const bool registered = [] {
  // The map's native class is known now: record-base methods take maps.
  pie_register_type<TeraMap>(&TeraMap_component, "TeraMap");
  pie_num_modules += 16;
  pie_num_enums += 11;
  return true;
}();


}  // namespace

PieEnum Algorithm_enum = {"Algorithm", "Distance algorithm mode (TeraEval::Mode)", Algorithm_enum_define, nullptr};
PieEnum AutoBuildOption_enum = {"AutoBuildOption", "TeraAuto build options (combinable bitmask)",
                                AutoBuildOption_enum_define, nullptr};
PieEnum EvalModel_enum = {"EvalModel", "Quality evaluation model (TeraEval::Model)", EvalModel_enum_define, nullptr};
PieEnum EditBuildOption_enum = {"EditBuildOption", "TeraEdit build options (combinable bitmask)",
                                EditBuildOption_enum_define, nullptr};
PieEnum EditRecallOption_enum = {"EditRecallOption", "TeraEdit recall options (combinable bitmask)",
                                 EditRecallOption_enum_define, nullptr};
PieEnum MultiBuildOption_enum = {"MultiBuildOption", "TeraMulti build options (combinable bitmask)",
                                 MultiBuildOption_enum_define, nullptr};
PieEnum MultiRecallOption_enum = {"MultiRecallOption", "TeraMulti recall options (combinable bitmask)",
                                  MultiRecallOption_enum_define, nullptr};
PieEnum RecallOption_enum = {"RecallOption", "Recall options for different tera structures (combinable bitmask)",
                             RecallOption_enum_define, nullptr};
PieEnum ScanGraphOption_enum = {"ScanGraphOption", "Scan graph construction options (TeraScanGraph::Options)",
                                ScanGraphOption_enum_define, nullptr};
PieEnum RescaleShape_enum = {"RescaleShape", "Rescaling shape (RescaleShape)", RescaleShape_enum_define, nullptr};
PieEnum WordOption_enum = {"WordOption", "TeraWord comparison options (combinable bitmask)", WordOption_enum_define,
                           nullptr};

PieClass LocalizeResult_class("LocalizeResult", "Result of TeraWord.localize", LocalizeResult_define);
PieClass LocalizeMapResult_class("LocalizeMapResult", "Result of TeraMap.localize", LocalizeMapResult_define);
PieClass PhraseMatch_class("PhraseMatch", "Single word result from TeraWords.phrase", PhraseMatch_define);
PieClass SequenceResult_class("SequenceResult", "Result of TeraWord.sequence", SequenceResult_define);
PieClass TeraSplitResult_class("TeraSplitResult", "Result of tera_split: .string and .info", TeraSplitResult_define);
PieClass WordMatchResult_class("WordMatchResult", "Result of TeraWord.subword_mark", WordMatchResult_define);
PieClass WordsResult_class("WordsResult", "Result of TeraWords.leven/lcs/count", WordsResult_define);

PyObject* pie_init_TeraAuto(PyObject* module) { return pie_stub_type(TeraAuto_component, module, "TeraAuto", true); }
PyObject* pie_init_TeraCand(PyObject* module) { return pie_stub_type(TeraCand_component, module, "TeraCand", false); }
PyObject* pie_init_TeraCandGroup(PyObject* module) {
  return pie_stub_type(TeraCandGroup_component, module, "TeraCandGroup", false);
}
PyObject* pie_init_TeraEdit(PyObject* module) { return pie_stub_type(TeraEdit_component, module, "TeraEdit", true); }
PyObject* pie_init_TeraIndex(PyObject* module) { return pie_stub_type(TeraIndex_component, module, "TeraIndex", true); }
PyObject* pie_init_TeraMapConfig(PyObject* module) {
  return pie_stub_type(TeraMapConfig_component, module, "TeraMapConfig", true);
}
PyObject* pie_init_TeraMap(PyObject* module) { return pie_stub_type(TeraMap_component, module, "TeraMap", false); }
PyObject* pie_init_TeraMulti(PyObject* module) { return pie_stub_type(TeraMulti_component, module, "TeraMulti", true); }
PyObject* pie_init_TeraMultiAlias(PyObject* module) {
  return pie_stub_type(TeraMultiAlias_component, module, "TeraMultiAlias", true);
}
PyObject* pie_init_TeraWord(PyObject* module) { return pie_stub_type(TeraWord_component, module, "TeraWord", true); }
PyObject* pie_init_TeraWords(PyObject* module) { return pie_stub_type(TeraWords_component, module, "TeraWords", true); }
PyObject* pie_init_TeraRescale(PyObject* module) { return pie_stub_type(TeraRescale_component, module, "TeraRescale", false); }
PyObject* pie_init_TeraResult(PyObject* module) { return pie_stub_type(TeraResult_component, module, "TeraResult", true); }
PyObject* pie_init_TeraScanEdge(PyObject* module) {
  return pie_stub_type(TeraScanEdge_component, module, "TeraScanEdge", false);
}
PyObject* pie_init_TeraScanGraph(PyObject* module) {
  return pie_stub_type(TeraScanGraph_component, module, "TeraScanGraph", true);
}
PyObject* pie_init_TeraScanNode(PyObject* module) {
  return pie_stub_type(TeraScanNode_component, module, "TeraScanNode", false);
}
PyObject* pie_init_TeraTransform(PyObject* module) {
  return pie_stub_type(TeraTransform_component, module, "TeraTransform", false);
}

int pie_transform_alive() { return 0; }
