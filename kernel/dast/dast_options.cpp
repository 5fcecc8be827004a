#include "kernel/dast/dast_options.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_str_util.h"

const char DastOptions::modeCode[] = "-#!>?<0123456789+*";

namespace {

// Names of modes -1 .. 17.
const char* const kCallNames[DastOptions::NUM_CALLS + 1] = {
    "noop",    "empty",   "arrayop", "exact",   "complete", "approx",    "detect",
    "detect0", "detect1", "detect2", "detect3", "detect4",  "detect5",   "detect6",
    "detect7", "detect8", "detect9", "fs_detect", "fs_complete"};

// Whole names accepted by get_call_mode besides the detect family.
struct NamedCall {
    const char* lower;
    const char* upper;
    int mode;
};
const NamedCall kNamedCalls[] = {
    {"empty", "EMPTY", DastOptions::EMPTY},
    {"arrayop", "ARRAYOP", DastOptions::ARRAYOP},
    {"exact", "EXACT", DastOptions::EXACT},
    {"complete", "COMPLETE", DastOptions::COMPLETE},
    {"approx", "APPROX", DastOptions::APPROX},
    {"fs_detect", "FS_DETECT", DastOptions::FS_DETECT},
    {"fs_complete", "FS_COMPLETE", DastOptions::FS_COMPLETE},
    {"noop", "NOOP", DastOptions::NOOP},
    {"none", "NONE", DastOptions::NOOP},
    {"null", "NULL", DastOptions::EMPTY},
};

const char* const kAliasDisplayNames[] = {nullptr, "ALL",        "FIRST", "BEST",
                                          "NONE",  "EVERYTHING", "HIT"};
const int kNumAliasDisplays = 7;

// `text` equals the upper-case `upper` in any letter case.
bool same_ignoring_case(const char* text, const char* upper) {
    for (;; ++text, ++upper) {
        if (toupper_C(*text) != *upper) return false;
        if (*upper == 0) return true;
    }
}

int detect_mode(const char* str) {
    if (strncmp(str, "DETECT", 6) != 0 && strncmp(str, "detect", 6) != 0) return -2;
    char c = str[6];
    if (c == 0) return DastOptions::DETECT;
    if (c >= '0' && c <= '9') return DastOptions::DETECT0 + (c - '0');
    return -1;
}

// Registries are filled by static initialisers of other files, so their
// heads live in functions (initialised on first use, whatever the order).
ZodOptionsParser*& recall_list() {
    static ZodOptionsParser* list = nullptr;
    return list;
}
ZodOptionsParser*& build_list() {
    static ZodOptionsParser* list = nullptr;
    return list;
}

ZodOptionsParser* register_or_find(ZodOptionsParser*& list, const char* name,
                                   ZodOptionsParser* parser) {
    if (parser == nullptr) return ZodOptionsParser::get_parser(list, name);
    return parser->add_to_list(&list, name) < 0 ? nullptr : parser;
}

// A parser builds its defaults string on first use and keeps it.
std::mutex defaults_mutex;

const char* defaults_of(ZodOptionsParser* list, const char* method) {
    ZodOptionsParser* parser = ZodOptionsParser::get_parser(list, method);
    if (parser == nullptr) return "";
    std::lock_guard<std::mutex> lock(defaults_mutex);
    const char* text = parser->get_defaults_string();
    return text ? text : "";
}

bool valid_row(int n) { return n >= 0 && n < EDIT_DETECT_ROWS; }

// -1 unsets a value; other negative values would reach a recall as a
// minimum, distance or candidate count that means nothing.
bool valid_setting(int value, int max) { return value >= -1 && value <= max; }

}  // namespace

// ---------------------------------------------------------------- call modes

int DastOptions::get_call_mode(const char* str) {
    if (str == nullptr || str[0] == 0) return -1;
    if (str[1] == 0) return str[0] == '#' ? -1 : get_call_from_token(str[0]);
    int mode = detect_mode(str);
    if (mode != -2) return mode;
    for (const NamedCall& call : kNamedCalls)
        if (strcmp(str, call.lower) == 0 || strcmp(str, call.upper) == 0) return call.mode;
    return -1;
}

int DastOptions::get_call_from_token(char token) {
    if (token == 0) return -1;
    const char* at = strchr(modeCode, token);
    return at ? (int)(at - modeCode) : -1;
}

const char* DastOptions::get_call_string(int mode) {
    if (mode < -1 || mode >= NUM_CALLS) return nullptr;
    return kCallNames[mode + 1];
}

int DastOptions::get_available_modes(const char*** out, ZodAttach* at) {
    if (out == nullptr || at == nullptr) return -1;
    const int n = NUM_CALLS + 1;
    auto** names = static_cast<const char**>(at->alloc(n * sizeof(const char*)));
    for (int i = 0; i < n; ++i) names[i] = kCallNames[i];
    *out = names;
    return n;
}

DastOptions::AliasDisplay DastOptions::get_alias_display(const char* value) {
    if (value == nullptr) return UNKNOWN;
    for (int i = 1; i < kNumAliasDisplays; ++i)
        if (same_ignoring_case(value, kAliasDisplayNames[i])) return (AliasDisplay)i;
    return UNKNOWN;
}

const char* DastOptions::get_alias_display_string(int display) {
    if (display <= UNKNOWN || display >= kNumAliasDisplays) return nullptr;
    return kAliasDisplayNames[display];
}

// ---------------------------------------------------------------- parsers

ZodOptionsParser* dast_recall_options_parser(const char* name, ZodOptionsParser* parser) {
    return register_or_find(recall_list(), name, parser);
}

ZodOptionsParser* dast_build_options_parser(const char* name, ZodOptionsParser* parser) {
    return register_or_find(build_list(), name, parser);
}

const char* get_recall_options_defaults(const char* method) {
    return defaults_of(recall_list(), method);
}

const char* get_build_options_defaults(const char* method) {
    return defaults_of(build_list(), method);
}

// ---------------------------------------------------------------- detection

int edit_detect_settings[EDIT_DETECT_ROWS][EDIT_DETECT_COLUMNS] = {
    {TeraEval::SEQ, TeraEval::MAXIMUM, -1, -1, -1, 1, 1},
    {TeraEval::BLOCKEDIT, TeraEval::PARTIAL, -1, -1, -1, 1, 1},
    {TeraEval::MID, TeraEval::PARTIAL, -1, -1, -1, 1, 1},
    {TeraEval::EXTEND, TeraEval::LONG, -1, -1, -1, 1, 1},
    {TeraEval::CLOSE, TeraEval::LONG, -1, -1, -1, 1, 1},
    {TeraEval::FACTOR, TeraEval::SHORT, -1, -1, -1, 1, 1},
    {TeraEval::SUFFIX, TeraEval::SHORT, -1, -1, -1, 1, 1},
    {TeraEval::POSITION, TeraEval::MAXIMUM, -1, -1, -1, 1, 1},
    {TeraEval::SUBSET, TeraEval::QUERY, -1, -1, -1, 1, 1},
    {TeraEval::SUPERSET, TeraEval::ENTRY, -1, -1, -1, 1, 1},
};

int set_edit_detect_algorithm(int n, const char* mode, const char* model) {
    if (!valid_row(n) || (mode == nullptr && model == nullptr)) return -1;
    TeraEval::Model implied = TeraEval::MAXIMUM;
    int new_mode = edit_detect_settings[n][EDIT_DETECT_MODE];
    if (mode) new_mode = TeraEval::get_mode(mode, &implied);
    int new_model = implied;
    // An unknown model name would leave a row no recall can score with.
    if (model) {
        new_model = TeraEval::get_model_enum(model);
        if (new_model == TeraEval::UNKNOWN) return -1;
    }
    edit_detect_settings[n][EDIT_DETECT_MODE] = new_mode;
    edit_detect_settings[n][EDIT_DETECT_MODEL] = new_model;
    return 0;
}

int set_edit_detect_algorithm_enum(int n, int mode, int model) {
    if (!valid_row(n) || TeraEval::get_mode_name(mode) == nullptr ||
        TeraEval::get_model_name(model) == nullptr)
        return -1;
    edit_detect_settings[n][EDIT_DETECT_MODE] = mode;
    edit_detect_settings[n][EDIT_DETECT_MODEL] = model;
    return 0;
}

int set_edit_detect_min(int n, int value) {
    if (!valid_row(n) || !valid_setting(value, 255)) return -1;
    edit_detect_settings[n][EDIT_DETECT_MIN] = value;
    return 0;
}

int set_edit_detect_dist(int n, int value) {
    if (!valid_row(n) || !valid_setting(value, 255)) return -1;
    edit_detect_settings[n][EDIT_DETECT_DIST] = value;
    return 0;
}

int set_edit_detect_cands(int n, int value) {
    if (!valid_row(n) || !valid_setting(value, INT_MAX)) return -1;
    edit_detect_settings[n][EDIT_DETECT_CANDS] = value;
    return 0;
}

int set_edit_detect_option_transpose(int n, int flag) {
    if (!valid_row(n)) return -1;
    edit_detect_settings[n][EDIT_DETECT_TRANSPOSE] = flag ? 1 : 0;
    return 0;
}

int set_edit_detect_option_phonetics(int n, int flag) {
    if (!valid_row(n)) return -1;
    edit_detect_settings[n][EDIT_DETECT_PHONETICS] = flag ? 1 : 0;
    return 0;
}

int adjust_edit_detect_options(int mode, int* eval_mode, int* eval_model, int* min, int* dist,
                               int* cands, int* transpose, int* phonetics) {
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return -1;
    int n = mode - DastOptions::DETECT0;
    const int* row = edit_detect_settings[n];
    if (eval_mode) *eval_mode = row[EDIT_DETECT_MODE];
    if (eval_model) *eval_model = row[EDIT_DETECT_MODEL];
    int* optional[] = {min, dist, cands, transpose, phonetics};
    for (int k = 0; k < 5; ++k) {
        int value = row[EDIT_DETECT_MIN + k];
        if (optional[k] && value != -1) *optional[k] = value;
    }
    return n;
}

// ---------------------------------------------------------------- files

VInt read_tcl_multi_line_comment(ZodReader* input, const char** value) {
    if (input == nullptr || value == nullptr || *value == nullptr) return -1;
    VInt len = (VInt)strlen(*value);
    while (len == 0 || (*value)[len - 1] != '}') {
        const char* line = nullptr;
        len = input->read_line(&line, nullptr);
        // The block is left open at the end of the input: fail instead of
        // asking the exhausted reader again.
        if (len < 0 || line == nullptr) return -1;
        *value = line;
    }
    return len;
}
