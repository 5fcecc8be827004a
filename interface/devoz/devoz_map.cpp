// Module `tie_map`: character-map configurations (`TeraMapConfig`), compiled
// maps (`TeraMap`), the charset and language tables and the debug map.
//
// Ownership: configurations and maps made here belong to the script until
// their delete command; the debug map belongs to this file and is never
// freed (`~TeraMap` only forgets its handle).
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <cstring>
#include <exception>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_object.h"

TIE_MODULE(tie_map, "interface/devoz/tie_map")

namespace {

// ---------------------------------------------------------------------------
// Languages: name, short name and the charset a text of it usually needs.
// Short names repeat; a lookup takes the first row.

struct Language {
    const char* name;
    const char* abbrev;
    const char* charset;
};

constexpr Language kLanguages[] = {
    {"Afrikaans", "af", "iso8859-1"},     {"Albanian", "sq", "iso8859-1"},     {"Arabic", "ar", "iso8859-6"},
    {"Baltic", "eu", "iso8859-4"},        {"Basque", "eu", "iso8859-1"},       {"Bulgarian", "bg", "iso8859-5"},
    {"Byelorussian", "be", "iso8859-5"},  {"Cyrillic", "cy", "iso8859-5"},     {"Catalan", "ca", "iso8859-1"},
    {"Croatian", "hr", "iso8859-2"},      {"Czech", "cs", "iso8859-2"},        {"Danish", "da", "iso8859-1"},
    {"Dutch", "nl", "iso8859-1"},         {"English", "en", "iso8859-1"},      {"Esperanto", "eo", "iso8859-3"},
    {"Estonian", "et", "iso8859-15"},     {"Euro", "eu", "iso8859-15"},        {"Faroese", "fo", "iso8859-1"},
    {"Finnish", "fi", "iso8859-1"},       {"French", "fr", "iso8859-1"},       {"Galician", "gl", "iso8859-1"},
    {"German", "de", "iso8859-1"},        {"Greek", "el", "iso8859-7"},        {"Hebrew", "iw", "iso8859-8"},
    {"Hungarian", "hu", "iso8859-2"},     {"Icelandic", "is", "iso8859-1"},    {"Inuit", "in", "iso8859-10"},
    {"Irish", "ga", "iso8859-1"},         {"Italian", "it", "iso8859-1"},      {"Lapp", "lap", "iso8859-10"},
    {"Latin1", "l1", "iso8859-1"},        {"Latin2", "l1", "iso8859-2"},       {"Latin3", "l1", "iso8859-3"},
    {"Latin9", "l9", "iso8859-15"},       {"Latvian", "lv", "iso8859-13"},     {"Lithuanian", "lt", "iso8859-13"},
    {"Macedonian", "mk", "iso8859-5"},    {"Maltese", "mt", "iso8859-3"},      {"Norwegian", "no", "iso8859-1"},
    {"Polish", "pl", "iso8859-2"},        {"Portuguese", "pt", "iso8859-1"},   {"Romanian", "ro", "iso8859-2"},
    {"Russian", "ru", "iso8859-5"},       {"Scottish", "gd", "iso8859-1"},     {"Serbian-cyr", "src", "iso8859-5"},
    {"Serbian-lat", "srl", "iso8859-2"},  {"Slovak", "sk", "iso8859-2"},       {"Slovenian", "sl", "iso8859-2"},
    {"Spanish", "es", "iso8859-1"},       {"Swedish", "sv", "iso8859-1"},      {"Thai", "th", "iso8859-11"},
    {"Turkish", "tr", "iso8859-9"},       {"Ukrainian", "uk", "iso8859-5"},    {"Western", "", "iso8859-1"},
};

const char* select_charset(const char* language) {
    for (const Language& row : kLanguages)
        if (strcmp(row.name, language) == 0 || strcmp(row.abbrev, language) == 0)
            return row.charset;
    return "iso8859-1";
}

// ---------------------------------------------------------------------------
// The debug map: ASCII tokens, case and accents of Latin letters folded,
// ".", "/", ";" and "'" read as blanks. Built once at load, never freed.

TeraMap* build_debug_map() {
    try {
        TeraMapConfig config("utf-8");
        config.set_tokens(nullptr);
        config.map_upper();
        config.deaccentuate();
        config.set_map(" ", ".-/;'");
        return config.compile();
    } catch (const std::exception&) {
        return nullptr;  // get_debug_map then reports the missing object
    }
}

TeraMap* debug_map = nullptr;

void destroy_map(void* object) {
    // The debug map outlives every handle of it.
    if (object != debug_map)
        delete static_cast<TeraMap*>(object);
}

// ---------------------------------------------------------------------------
// TeraMapConfig

int config_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Constructs a TeraMapConfigure struture.", options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_new", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* charset = h.arg("charset", TieHandle::OPTIONAL_ARGUMENT, tie_get_encoding());
        if (!h.go())
            return h.rc();
        return h.result(new TeraMapConfig(charset));
    });
}

// What a table switch answers: its count, the kernel's answer
// (COUNT_ALWAYS), the count in UTF-8 mode and 0 in single-byte mode
// (COUNT_IN_UTF), or always 0 (COUNT_NEVER).
enum SwitchAnswer { COUNT_ALWAYS, COUNT_IN_UTF, COUNT_NEVER };

int switch_answer(const TeraMapConfig* config, SwitchAnswer answer, int count) {
    if (count < 0 || answer == COUNT_ALWAYS)
        return count;
    return answer == COUNT_IN_UTF && config->is_utf() ? count : 0;
}

// A configuration command without arguments of its own: one call of a
// member function answering an integer.
#define TIE_CONFIG_SWITCH(method, answer, help_text)                                                           \
    int config_##method##_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {           \
        static TieOptionSet options = tie_option_set();                                                         \
        static HelpOption help(help_text, options);                                                             \
        static ZodTimer* timer = ZodTimer::get("TeraMapConfig_" #method, 0);                                    \
        TieHandle h(interp, objc, objv, "TeraMapConfig::" #method, options, cd);                                \
        return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {                                     \
            if (!h.go())                                                                                        \
                return h.rc();                                                                                  \
            return h.result(switch_answer(config, answer, config->method()));                                   \
        });                                                                                                     \
    }

TIE_CONFIG_SWITCH(map_upper, COUNT_IN_UTF,
                  "Creates a mapping from lower to upper case characters.\nThe map_upper method subsumes all "
                  "mappings that are necessary for\nmapping standard lower case characters to the tokens of "
                  "its\ncorresponding uppercase characters. Unicode case mappings are used\nindependent from "
                  "index encoding.\nUsually the uppercase characters are specified as tokens.  There is\nno "
                  "need to do the reverse (mapping everything to lowercase), since\nthis adds no functionality.")
TIE_CONFIG_SWITCH(map_lower, COUNT_IN_UTF,
                  "Maps uppercase characters to their lowercase equivalents defined by\nUnicode case mappings.")
TIE_CONFIG_SWITCH(deaccentuate, COUNT_IN_UTF,
                  "Creates mapping of all accented characters to un-accented characters.\nThis routine maps "
                  "lower and uppercase accented characters\nto its corresponding unaccented characters.")
TIE_CONFIG_SWITCH(expand_accents, COUNT_ALWAYS,
                  "Creates mapping of all accented characters to a un-accented character\nand up the three "
                  "accents.")
TIE_CONFIG_SWITCH(expand_compat, COUNT_ALWAYS,
                  "Creates mapping of all compatibility characters to the normal equivalent\ncharacter "
                  "representations.")
TIE_CONFIG_SWITCH(any_to_latin, COUNT_ALWAYS,
                  "Romanize non-Latin scripts, i.e. replace non-Latin letters\nby Latin equivalents (letters or "
                  "character sequences).\nThe following scripts are supported:\n - Greek\n - Cyrillic\n - "
                  "Arabic\n - Hebrew\nNote that the Latin equivalents may contain accented "
                  "characters.\nConsequently, this mapping method should be combined with \"deaccentuate\"\nor "
                  "\"expand_accents\"")
TIE_CONFIG_SWITCH(map_currency, COUNT_NEVER,
                  "Creates special mappings using single-byte codes\nfor commmon currency characters.")
TIE_CONFIG_SWITCH(map_spaces, COUNT_IN_UTF,
                  "maps several separators to blank.")
TIE_CONFIG_SWITCH(map_whitespaces, COUNT_IN_UTF,
                  "Maps control characters and whitespaces to blank.")
TIE_CONFIG_SWITCH(expand_umlauts, COUNT_NEVER,
                  "Creates mapping of accented (ISO) characters to un-accented characters.\nSofar only german "
                  "umlauts are expanded by this function")

#undef TIE_CONFIG_SWITCH

int config_set_tokens_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("initialize using single-byte codes.", options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_set_tokens", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::set_tokens", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        const char* set = h.arg("token_set", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        // A single-byte token set lists ASCII characters only: it ends at
        // the first byte of 128 or more.
        if (set && !config->is_utf()) {
            size_t n = 0;
            while (set[n] && static_cast<unsigned char>(set[n]) < 128)
                ++n;
            set = h.attach(set, static_cast<long>(n));
        }
        return h.result(config->set_tokens(set));
    });
}

int config_add_token_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Adds a new token at the specified pos,\nunless the specified token is set to NO_TOKEN.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_add_token", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::add_token", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        const char* token = h.arg("token", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(config->add_token(token));
    });
}

int config_set_map_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Sets a token mapping.\n\t-to    character sequence to map the source character "
                           "into\n\t-from  set of character to be mapped",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_set_map", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::set_map", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        const char* to = h.arg("to", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* from = h.arg("from", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(config->set_map(to, from));
    });
}

int config_map_glob_chars_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("setting mapping for default glob style character set \"[]?*\".\nonly if not yet a "
                           "valid mapping exists.\nalways clears the alias separator as token.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_map_glob_chars", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::map_glob_chars", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        if (!h.go())
            return h.rc();
        return h.result(config->map_glob_chars(1));
    });
}

int config_map_globs_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("setting mapping for specific glob style character.\nIn addtion to the default set you "
                           "can set '|' as word separator\nor '!' as character segmentation separator (e.g. "
                           "\"m!in\").\n",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_map_globs", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::map_globs", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        const char* globs = h.arg("globset", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(config->map_globs(globs));
    });
}

int config_map_specials_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("setting mapping for special tokens.\nsetting alt_start to a bracket open will "
                           "automatically choose the corresponding closing bracket",
                           options);
    // Option values, in the kernel's argument order.
    static const char* chars[6] = {"", "", "", "", "", ""};
    static TypeOption<const char*> alt_start("", &chars[0], "-alt_start", options);
    static TypeOption<const char*> alt_stop("", &chars[1], "-alt_stop", options);
    static TypeOption<const char*> wildcard("", &chars[2], "-wildcard", options);
    static TypeOption<const char*> wildseq("", &chars[3], "-wildseq", options);
    static TypeOption<const char*> word_sep("", &chars[4], "-word_sep", options);
    static TypeOption<const char*> alt_seg("", &chars[5], "-alt_seg", options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_map_specials", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::map_specials", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        h.opt("-alt_start", &alt_start);
        h.opt("-alt_stop", &alt_stop);
        h.opt("-wildcard", &wildcard);
        h.opt("-wildseq", &wildseq);
        h.opt("-word_sep", &word_sep);
        h.opt("-alt_seg", &alt_seg);
        if (!h.go())
            return h.rc();
        Token c[6];
        for (int i = 0; i < 6; ++i)
            c[i] = chars[i] ? static_cast<Token>(chars[i][0]) : 0;
        return h.result(config->map_specials(c[0], c[1], c[2], c[3], c[4], c[5]));
    });
}

int config_complex_mappings_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Configure all mappings in one step, with specified encoding.Flags:\n(0) means do not "
                           "map\n(1) means do map",
                           options);
    // The switches in declaration order; the kernel's option string takes
    // them under the same names and applies them in its own fixed order.
    static const char* const names[] = {"-map_upper",     "-map_accents",          "-expand_umlauts",
                                        "-alpha_to_digits", "-map_spaces",         "-expand_accents",
                                        "-expand_compatibility", "-any_to_latin",  "-map_whitespaces"};
    constexpr int kSwitches = sizeof names / sizeof names[0];
    static int bits[kSwitches] = {};
    static FlagOption f0(0, &bits[0], names[0], options);
    static FlagOption f1(1, &bits[1], names[1], options);
    static FlagOption f2(2, &bits[2], names[2], options);
    static FlagOption f3(3, &bits[3], names[3], options);
    static FlagOption f4(4, &bits[4], names[4], options);
    static FlagOption f5(5, &bits[5], names[5], options);
    static FlagOption f6(6, &bits[6], names[6], options);
    static FlagOption f7(7, &bits[7], names[7], options);
    static FlagOption f8(8, &bits[8], names[8], options);
    static FlagOption* const flags[kSwitches] = {&f0, &f1, &f2, &f3, &f4, &f5, &f6, &f7, &f8};
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_complex_mappings", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::complex_mappings", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        for (int i = 0; i < kSwitches; ++i)
            h.opt(names[i], flags[i]);
        if (!h.go())
            return h.rc();
        std::string words;
        for (int i = 0; i < kSwitches; ++i)
            if (bits[i])
                (words += ' ') += names[i];
        int rc = config->set_complex_flags(words.c_str(), ZodReporter::use_default());
        return h.result(rc < 0 ? rc : 0);
    });
}

int config_compile_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Finalize the configuration.\nInternal structures from the configuration are compiled "
                           "into a TeraMap object.\nThe ready-to-use TeraMap object will be returned and this "
                           "TeraMapConfig object\nmay then be savely destructed.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraMapConfig_compile", 0);
    TieHandle h(interp, objc, objv, "TeraMapConfig::compile", options, cd);
    return tie_object_command<TeraMapConfig*>(h, timer, &help, [&](TeraMapConfig* config) {
        if (!h.go())
            return h.rc();
        return h.result(config->compile());
    });
}

// ---------------------------------------------------------------------------
// TeraMap

int map_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Constructs a TeraMap.", options);
    static ZodTimer* timer = ZodTimer::get("TeraMap_new", 0);
    TieHandle h(interp, objc, objv, "TeraMap", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(new TeraMap());
    });
}

// Static state of a map command with the `-no_glob` flag.
struct NoGlobCommand {
    TieOptionSet options = tie_option_set();
    HelpOption help;
    int noGlob = 0;
    FlagOption flag;
    ZodTimer* timer;
    NoGlobCommand(const char* help_text, const char* timer_name)
        : help(help_text, options), flag(0, &noGlob, "-no_glob", options), timer(ZodTimer::get(timer_name, 0)) {}
};

int map_normalize_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static NoGlobCommand c("This function normalizes a string according to the given mapping.\n\t-no_glob ignore "
                           "the special meaning of \"[]?\".",
                           "TeraMap_normalize");
    TieHandle h(interp, objc, objv, "TeraMap::normalize", c.options, cd);
    return tie_object_command<TeraMap*>(h, c.timer, &c.help, [&](TeraMap* map) {
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-no_glob", &c.flag);
        if (!h.go())
            return h.rc();
        return h.result(map->normalize(string, c.noGlob != 0, &h));
    });
}

int map_tok_len_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static NoGlobCommand c("Returns the length of the mapped string.", "TeraMap_tok_len");
    TieHandle h(interp, objc, objv, "TeraMap::tok_len", c.options, cd);
    return tie_object_command<TeraMap*>(h, c.timer, &c.help, [&](TeraMap* map) {
        const char* word = h.arg("word", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-no_glob", &c.flag);
        if (!h.go())
            return h.rc();
        return h.result(map->tok_len(word, c.noGlob != 0));
    });
}

int map_alt_len_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static NoGlobCommand c("This routine returns the length of a string that may include local\ncharacter "
                           "alternatives like the ones returns from tera_synchronize.\nIf brackets are unbalanced, "
                           "produces an error -1\n",
                           "TeraMap_alt_len");
    TieHandle h(interp, objc, objv, "TeraMap::alt_len", c.options, cd);
    return tie_object_command<TeraMap*>(h, c.timer, &c.help, [&](TeraMap* map) {
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-no_glob", &c.flag);
        if (!h.go())
            return h.rc();
        return h.result(map->alt_len(string, c.noGlob != 0));
    });
}

int map_compare_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static NoGlobCommand c("Compares to strings using the character map.\nThe character map is applied to all "
                           "characters before evaluation.\nno_glob is a flag for ignoring special meaning of "
                           "\"[]?\".",
                           "TeraMap_compare");
    TieHandle h(interp, objc, objv, "TeraMap::compare", c.options, cd);
    return tie_object_command<TeraMap*>(h, c.timer, &c.help, [&](TeraMap* map) {
        const char* s1 = h.arg("s1", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* s2 = h.arg("s2", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-no_glob", &c.flag);
        if (!h.go())
            return h.rc();
        // Every order, "less" included, is an answer.
        h.unset_return_check();
        return h.result(map->compare(s1, s2, c.noGlob != 0));
    });
}

int map_contains_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static NoGlobCommand c("Checks, whether part is in string using the map.\nno_glob is a flag for ignoring special "
                           "meaning of \"[]?\".",
                           "TeraMap_contains");
    TieHandle h(interp, objc, objv, "TeraMap::contains", c.options, cd);
    return tie_object_command<TeraMap*>(h, c.timer, &c.help, [&](TeraMap* map) {
        const char* part = h.arg("part", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* whole = h.arg("whole", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-no_glob", &c.flag);
        if (!h.go())
            return h.rc();
        return h.result(map->contains(part, whole, c.noGlob != 0));
    });
}

int map_localize_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This function localizes string in text using a mapping\nIt returns a list of numbers: "
                           "from-position, to-position\nand optionally -decompose adds the three parts of the "
                           "string to the result list\n",
                           options);
    static int decompose = 0;
    static FlagOption decompose_opt(0, &decompose, "-decompose", options);
    static ZodTimer* timer = ZodTimer::get("TeraMap_localize", 0);
    TieHandle h(interp, objc, objv, "TeraMap::localize", options, cd);
    return tie_object_command<TeraMap*>(h, timer, &help, [&](TeraMap* map) {
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* text = h.arg("text", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-decompose", &decompose_opt);
        if (!h.go())
            return h.rc();
        int from = -1, to = -1;
        map->localize(text, string, &from, &to);
        AppendArg list(interp);
        list.append(tie_new_int_obj(from));
        list.append(tie_new_int_obj(to));
        if (decompose) {
            char* prefix = nullptr;
            char* infix = nullptr;
            char* suffix = nullptr;
            map->cut(text, from, to, &h, &prefix, &infix, &suffix, false);
            list.append(tie_new_string(prefix));
            list.append(tie_new_string(infix));
            list.append(tie_new_string(suffix));
        }
        return h.result(list.objList);
    });
}

// Element t: the bytes whose entry is the single token t, ascending.
Tcl_Obj* token_classes(const TeraMap* map, ZodAttach* at) {
    int n = map->numToken;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    if (n <= 0)
        return list;
    if (n > 256)
        n = 256;
    auto class_of = [&](int byte) -> int {
        TeraMap::Sequence seq = map->tokenMap[byte];
        return seq >= 1 && seq < static_cast<TeraMap::Sequence>(n) ? static_cast<int>(seq) : 0;
    };
    int count[256] = {};
    for (int b = 0; b < 250; ++b)
        if (int t = class_of(b))
            ++count[t];
    // Counting sort: each class followed by its terminating zero, filled
    // from its end walking the bytes downwards.
    int end[256] = {};
    int total = 0;
    for (int t = 0; t < n; ++t) {
        total += count[t];
        end[t] = total;
        total += 1;
    }
    char* buffer = static_cast<char*>(at->calloc(static_cast<size_t>(total)));
    int fill[256];
    for (int t = 0; t < n; ++t)
        fill[t] = end[t];
    for (int b = 249; b >= 0; --b)
        if (int t = class_of(b))
            buffer[--fill[t]] = static_cast<char>(b);
    for (int t = 0; t < n; ++t) {
        int start = end[t] - count[t];
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(buffer + start, count[t]));
    }
    return list;
}

int map_get_token_classes_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a list containing all maps, which include token mappings,\nand its mapped "
                           "characters",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraMap_get_token_classes", 0);
    TieHandle h(interp, objc, objv, "TeraMap::get_token_classes", options, cd);
    return tie_object_command<TeraMap*>(h, timer, &help, [&](TeraMap* map) {
        if (!h.go())
            return h.rc();
        return h.result(token_classes(map, &h));
    });
}

int map_print_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Write some stats to stdout.", options);
    static ZodReporter* report = nullptr;
    static TypeOption<ZodReporter*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("TeraMap_print", 0);
    TieHandle h(interp, objc, objv, "TeraMap::print", options, cd);
    return tie_object_command<TeraMap*>(h, timer, &help, [&](TeraMap* map) {
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        if (report)
            map->print(report);
        return h.result(0);
    });
}

int map_make_teaser_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Generate a teaser by marking words in text and shrinking parts in between.\n", options);
    static const char* pre = "";
    static TypeOption<const char*> pre_opt("", &pre, "-pre", options);
    static const char* post = "";
    static TypeOption<const char*> post_opt("", &post, "-post", options);
    static int length = -1;
    static TypeOption<int> length_opt(-1, &length, "-length", options);
    static int fragment = 15;
    static TypeOption<int> fragment_opt(15, &fragment, "-fragment", options);
    static ZodTimer* timer = ZodTimer::get("TeraMap_make_teaser", 0);
    TieHandle h(interp, objc, objv, "TeraMap::make_teaser", options, cd);
    return tie_object_command<TeraMap*>(h, timer, &help, [&](TeraMap* map) {
        const char* text = h.arg("text", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        Tcl_Obj* word_objs = h.arg("word_objs", TieHandle::ARGUMENT, static_cast<Tcl_Obj*>(nullptr));
        h.opt("-pre", &pre_opt);
        h.opt("-post", &post_opt);
        h.opt("-length", &length_opt);
        h.opt("-fragment", &fragment_opt);
        if (!h.go())
            return h.rc();
        const char** words = nullptr;
        int n = h.strings_from_list(word_objs, &words);
        return h.result(TeraWord::make_teaser(text, n, words, map, pre, post, length, fragment, &h));
    });
}

int get_debug_map_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("gets a standard map for quick testing of functions that need a map", options);
    static ZodTimer* timer = ZodTimer::get("get_debug_map", 0);
    TieHandle h(interp, objc, objv, "get_debug_map", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(debug_map);
    });
}

// ---------------------------------------------------------------------------
// Charsets, token sets and languages

int get_charsets_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a list of all charsets.", options);
    static ZodTimer* timer = ZodTimer::get("zd_get_charsets", 0);
    TieHandle h(interp, objc, objv, "zd_get_charsets", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        AppendArg list(interp);
        for (const char* const* name = tera_all_charsets(); *name; ++name)
            list.append(tie_new_string(*name));
        return h.result(list.objList);
    });
}

int get_languages_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a list of all languages.", options);
    static ZodTimer* timer = ZodTimer::get("zd_get_languages", 0);
    TieHandle h(interp, objc, objv, "zd_get_languages", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        AppendArg list(interp);
        for (const Language& row : kLanguages)
            list.append(tie_new_string(row.name));
        return h.result(list.objList);
    });
}

int select_charset_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the corresponding charset of the given language.", options);
    static ZodTimer* timer = ZodTimer::get("zd_select_charset", 0);
    TieHandle h(interp, objc, objv, "zd_select_charset", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* language = h.arg("language", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(select_charset(language));
    });
}

int get_tokenset_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Suggesting string that can be used as a template for tokensets.\nI lists all unicodes "
                           "from the given charset starting at ascii 32 going to 255.\nReturns an alphabet string "
                           "in UTF-8.",
                           options);
    static int start = 32;
    static TypeOption<int> start_opt(32, &start, "-start", options);
    static int no_identity = 0;
    static FlagOption no_identity_opt(0, &no_identity, "-no_identity", options);
    static int no_range = 0;
    static FlagOption no_range_opt(1, &no_range, "-no_range", options);
    static ZodTimer* timer = ZodTimer::get("zd_get_tokenset", 0);
    TieHandle h(interp, objc, objv, "zd_get_tokenset", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        const char* charset = h.arg("charset", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        h.opt("-start", &start_opt);
        h.opt("-no_identity", &no_identity_opt);
        h.opt("-no_range", &no_range_opt);
        // The charset tables have no bytes below 0.
        if (h.in_call_mode() && h.okay() && start < 0)
            h.error_cond("-start", "Negative start byte for");
        if (!h.go())
            return h.rc();
        return h.result(TeraUtf::get_tokenset(charset, &h, start, no_identity != 0, no_range != 0));
    });
}

}  // namespace

// Registration, in the module's command order.
TIE_COMMAND(tie_map, config_new_cmd, "TeraMapConfig")
TIE_OBJECT_COMMANDS(tie_map, TeraMapConfig)
TIE_COMMAND(tie_map, config_set_tokens_cmd, "TeraMapConfig::set_tokens")
TIE_COMMAND(tie_map, config_set_map_cmd, "TeraMapConfig::set_map")
TIE_COMMAND(tie_map, config_map_upper_cmd, "TeraMapConfig::map_upper")
TIE_COMMAND(tie_map, config_map_lower_cmd, "TeraMapConfig::map_lower")
TIE_COMMAND(tie_map, config_deaccentuate_cmd, "TeraMapConfig::deaccentuate")
TIE_COMMAND(tie_map, config_expand_accents_cmd, "TeraMapConfig::expand_accents")
TIE_COMMAND(tie_map, config_expand_compat_cmd, "TeraMapConfig::expand_compat")
TIE_COMMAND(tie_map, config_any_to_latin_cmd, "TeraMapConfig::any_to_latin")
TIE_COMMAND(tie_map, config_map_currency_cmd, "TeraMapConfig::map_currency")
TIE_COMMAND(tie_map, config_map_spaces_cmd, "TeraMapConfig::map_spaces")
TIE_COMMAND(tie_map, config_map_whitespaces_cmd, "TeraMapConfig::map_whitespaces")
TIE_COMMAND(tie_map, config_expand_umlauts_cmd, "TeraMapConfig::expand_umlauts")
TIE_COMMAND(tie_map, config_compile_cmd, "TeraMapConfig::compile")
TIE_COMMAND(tie_map, config_add_token_cmd, "TeraMapConfig::add_token")
TIE_COMMAND(tie_map, config_map_glob_chars_cmd, "TeraMapConfig::map_glob_chars")
TIE_COMMAND(tie_map, config_map_globs_cmd, "TeraMapConfig::map_globs")
TIE_COMMAND(tie_map, config_map_specials_cmd, "TeraMapConfig::map_specials")
TIE_COMMAND(tie_map, map_print_cmd, "TeraMap::print")
TIE_COMMAND(tie_map, map_tok_len_cmd, "TeraMap::tok_len")
TIE_COMMAND(tie_map, config_complex_mappings_cmd, "TeraMapConfig::complex_mappings")
TIE_COMMAND(tie_map, map_new_cmd, "TeraMap")
TIE_IDENT_COMMAND(tie_map, TeraMap)
TIE_DELETE_COMMAND_FN(tie_map, TeraMap, &destroy_map)
TIE_COMMAND(tie_map, map_get_token_classes_cmd, "TeraMap::get_token_classes")
TIE_COMMAND(tie_map, map_alt_len_cmd, "TeraMap::alt_len")
TIE_COMMAND(tie_map, map_compare_cmd, "TeraMap::compare")
TIE_COMMAND(tie_map, map_contains_cmd, "TeraMap::contains")
TIE_COMMAND(tie_map, map_localize_cmd, "TeraMap::localize")
TIE_COMMAND(tie_map, map_normalize_cmd, "TeraMap::normalize")
TIE_COMMAND(tie_map, get_languages_cmd, "zd_get_languages")
TIE_COMMAND(tie_map, select_charset_cmd, "zd_select_charset")
TIE_COMMAND(tie_map, get_charsets_cmd, "zd_get_charsets")
TIE_COMMAND(tie_map, get_tokenset_cmd, "zd_get_tokenset")
TIE_COMMAND(tie_map, map_make_teaser_cmd, "TeraMap::make_teaser")
// The debug map is made just before its command is registered.
[[maybe_unused]] static const bool debug_map_ready = (debug_map = build_debug_map()) != nullptr;
TIE_COMMAND(tie_map, get_debug_map_cmd, "get_debug_map")
