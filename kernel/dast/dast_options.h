// Call modes, alias displays, the registries of option parsers of field
// methods and the edit-detection settings of the detect modes.
//
// Every recall of a field, detector or word index runs in a call mode
// (`DastOptions::Call`), named by a text ("exact", "DETECT3") or a token
// ('!', '3'). Call-mode texts come from queries, session files and the faces,
// so the parsers accept any text and answer -1 for what they do not know.
//
// Ownership: texts answered here are static, except the name array of
// `get_available_modes`, which belongs to the caller's owner. A registered
// parser stays its registrant's; the registries only link it.
//
// Threads: the call-mode and alias-display functions keep no state and are
// safe from any thread. The registries are filled by static initialisers at
// library load and only read afterwards; the defaults texts are built under
// a lock. The edit-detection table takes no lock: set it while no recall in
// a detect mode runs.
#ifndef DAST_OPTIONS_H
#define DAST_OPTIONS_H

#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodOptionsParser;
class ZodReader;

class DastOptions {
public:
    // The call mode of a recall.
    enum Call {
        NOOP = -1,        // no recall; also the answer for an unknown text
        EMPTY = 0,        // the field is asked for records without a value
        ARRAYOP = 1,      // the query is an array of ids
        EXACT = 2,
        COMPLETE = 3,     // the query's last word may be a prefix
        APPROX = 4,       // error-tolerant recall
        DETECT = 5,       // find the values that occur in a text
        DETECT0 = 6,      // DETECT0 + n: detection with edit-detection row n
        DETECT1 = 7,
        DETECT2 = 8,
        DETECT3 = 9,
        DETECT4 = 10,
        DETECT5 = 11,
        DETECT6 = 12,
        DETECT7 = 13,
        DETECT8 = 14,
        DETECT9 = 15,
        FS_DETECT = 16,   // detection over a full scan
        FS_COMPLETE = 17, // completion over a full scan
    };
    static constexpr int NUM_CALLS = 18;  // modes 0 .. 17

    // How the values of a record are rendered when it holds several.
    enum AliasDisplay {
        UNKNOWN = 0,      // no display of that name
        ALL = 1,          // every value, joined with '|'
        FIRST = 2,
        BEST = 3,
        NONE = 4,
        EVERYTHING = 5,
        HIT = 6,
    };

    // The token of mode m is modeCode[m] (modes 0 to 17).
    static const char modeCode[];

    // The mode of a name or a one-character token; -1 for null, unknown texts
    // and "noop"/"none" alike.
    static int get_call_mode(const char* str);
    // The mode whose token is `token` ('#' included); -1 for any other.
    static int get_call_from_token(char token);
    // "noop" for -1, the lower-case name of modes 0 to 17, else null.
    static const char* get_call_string(int mode);
    // "noop" and the names of modes 0 to 17 in an array owned by `at`; 19,
    // or -1 for null arguments.
    static int get_available_modes(const char*** out, ZodAttach* at);

    // The display named `value` in any letter case; UNKNOWN otherwise.
    static AliasDisplay get_alias_display(const char* value);
    // The upper-case name; null for UNKNOWN and values out of range.
    static const char* get_alias_display_string(int display);
};

// ---------------------------------------------------------------- parsers
// With a parser: links it under `name` (copied into the parser) and returns
// it; null when the parser is registered already. With a null parser: the
// newest parser registered under the upper-cased `name`, or null.
ZodOptionsParser* dast_recall_options_parser(const char* name, ZodOptionsParser* parser);
ZodOptionsParser* dast_build_options_parser(const char* name, ZodOptionsParser* parser);

// The defaults string of the method's parser; "" when none is registered.
const char* get_recall_options_defaults(const char* method);
const char* get_build_options_defaults(const char* method);

// ---------------------------------------------------------------- detection
// Columns of a row of the edit-detection table (row n serves DETECT0 + n).
// -1 in the minimum, distance, candidates, transpose and phonetics columns
// leaves the caller's default in place.
enum EditDetectColumn {
    EDIT_DETECT_MODE = 0,       // TeraEval::Mode
    EDIT_DETECT_MODEL = 1,      // TeraEval::Model
    EDIT_DETECT_MIN = 2,        // minimum quality
    EDIT_DETECT_DIST = 3,       // maximum distance below the best hit
    EDIT_DETECT_CANDS = 4,      // number of candidates
    EDIT_DETECT_TRANSPOSE = 5,  // 1: transpositions count as one edit
    EDIT_DETECT_PHONETICS = 6,  // 1: phonetic lookup
    EDIT_DETECT_COLUMNS = 7
};
const int EDIT_DETECT_ROWS = 10;

extern int edit_detect_settings[EDIT_DETECT_ROWS][EDIT_DETECT_COLUMNS];

// Every setter answers 0, or -1 for a row outside 0..9 (nothing changed).
// At least one text is needed; a mode text alone also sets the model it
// implies (MAXIMUM unless the text names one); an unknown model name, or a
// mode or model number out of range, is refused with -1.
int set_edit_detect_algorithm(int n, const char* mode, const char* model);
int set_edit_detect_algorithm_enum(int n, int mode, int model);
// -1 (unset) or a value from 0; above 255 (minimum, distance) or below -1
// the setter answers -1 and changes nothing.
int set_edit_detect_min(int n, int value);
int set_edit_detect_dist(int n, int value);
int set_edit_detect_cands(int n, int value);
int set_edit_detect_option_transpose(int n, int flag);
int set_edit_detect_option_phonetics(int n, int flag);
// For DETECT0 .. DETECT9: copies mode and model, and every other value the
// row sets, into the non-null places; answers the row. Any other mode: -1,
// nothing written.
int adjust_edit_detect_options(int mode, int* eval_mode, int* eval_model, int* min, int* dist,
                               int* cands, int* transpose, int* phonetics);

// ---------------------------------------------------------------- files
// `*value` is a configuration value that began with '{'. Reads further lines
// from `input` into `*value` until one ends with '}' (the value itself counts
// as the first line; an empty line does not end the block). The length of
// the line that ends the block, or -1 when the input ends first (`*value`
// then holds the last line read, or stays as it was) or for null arguments.
VInt read_tcl_multi_line_comment(ZodReader* input, const char** value);

#endif
