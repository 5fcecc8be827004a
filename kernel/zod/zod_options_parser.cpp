#include "kernel/zod/zod_options_parser.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Only the blank separates; tabs are ordinary characters.
inline bool is_sep(char c) { return c == ' '; }

// Drops the backslash of every "\<brace>"; a backslash before any other
// character is kept with that character, which is then not read as an escape.
void unescape_brace(char* text, char brace) {
    char* out = text;
    const char* in = text;
    while (*in) {
        if (in[0] == '\\' && in[1] == brace) {
            *out++ = brace;
            in += 2;
        } else if (in[0] == '\\' && in[1] != 0) {
            *out++ = *in++;
            *out++ = *in++;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
}

// What snprintf really wrote into an item of DEFAULTS_SIZE bytes.
int written(char* out, int n) {
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    return n < ZodOptionsParser::DEFAULTS_SIZE ? n : ZodOptionsParser::DEFAULTS_SIZE - 1;
}

// Whether `stored` equals `text` with every byte of `text` mapped: the exact
// comparison with a case-mapped copy, without making the copy.
bool equal_mapped(const char* stored, const char* text, char (*map)(char)) {
    for (;; stored++, text++) {
        if (*stored != map(*text)) return false;
        if (*stored == 0) return true;
    }
}

int max_len(int len, const char* text) {
    int l = text ? (int)strlen(text) : 0;
    return l > len ? l : len;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZodStringParser

ZodStringParser::ZodStringParser(const char* config_string)
    : configString(config_string ? config_string : ""), curPos(0) {
    zod_string_init();
}

void ZodStringParser::skip_sep() {
    while (is_sep(configString[curPos])) curPos++;
}

int ZodStringParser::get_option(char** option) {
    skip_sep();
    if (configString[curPos] == 0) return 0;
    if (configString[curPos] != '-') return -1;
    curPos++;
    int start = curPos;
    while (configString[curPos] && !is_sep(configString[curPos])) curPos++;
    int len = curPos - start;
    // A lone dash ends the string; whatever follows is ignored.
    if (len == 0) return 0;
    *option = strtolower(memAt.attach(configString + start, len));
    skip_sep();
    return len;
}

int ZodStringParser::get_value(char** value) {
    skip_sep();
    if (configString[curPos] == 0) return -1;
    if (configString[curPos] == '{') return get_protected_value(value);
    int start = curPos;
    while (configString[curPos] && !is_sep(configString[curPos])) curPos++;
    *value = memAt.attach(configString + start, curPos - start);
    return curPos - start;
}

int ZodStringParser::get_protected_value(char** value) {
    skip_sep();
    if (configString[curPos] != '{') return -1;
    int start = curPos + 1;
    int depth = 1;
    int backslashes = 0;
    int pos = start;
    for (; configString[pos]; pos++) {
        char c = configString[pos];
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // An odd run of backslashes escapes the brace after it.
        bool escaped = backslashes % 2 == 1;
        backslashes = 0;
        if (escaped) continue;
        if (c == '{') {
            depth++;
        } else if (c == '}' && --depth == 0) {
            break;
        }
    }
    if (configString[pos] == 0) return -1;
    char* text = memAt.attach(configString + start, pos - start);
    unescape_brace(text, '{');
    unescape_brace(text, '}');
    curPos = pos + 1;
    *value = text;
    return (int)strlen(text);
}

// ---------------------------------------------------------------------------
// Option kinds

ZodOptionsParser::ConfigOption::ConfigOption(const char* type_string, const char* option,
                                             const char* help, ZodAttach* at)
    : typeString(type_string),
      optionName(strtolower(at->attach(option ? option : "", -1))),
      helpString(at->attach(help ? help : "", -1)) {}

ZodOptionsParser::FlagConfigOption::FlagConfigOption(const char* option, const char* help,
                                                     ZodAttach* at)
    : ConfigOption("Flag", option, help, at), flagValue(false) {}

void ZodOptionsParser::FlagConfigOption::reset() { flagValue = false; }

int ZodOptionsParser::FlagConfigOption::parse_option(ZodStringParser*, ZodReporter*) {
    flagValue = true;
    return 0;
}

int ZodOptionsParser::FlagConfigOption::create_def_string(char* out) {
    out[0] = 0;
    return 0;
}

ZodOptionsParser::IntConfigOption::IntConfigOption(const char* option, int def,
                                                   const char* help, ZodAttach* at)
    : ConfigOption("Integer", option, help, at), optValue(-1), defValue(def) {}

void ZodOptionsParser::IntConfigOption::reset() { optValue = defValue; }

int ZodOptionsParser::IntConfigOption::parse_option(ZodStringParser* string_parser,
                                                    ZodReporter* rep) {
    char* value = nullptr;
    int len = string_parser->get_value(&value);
    if (len < 0) return ZOD_ERROR("string_parser->get_value(&value)", len, -1);
    char* end = nullptr;
    errno = 0;
    long number = strtol(value, &end, 10);
    // A number beyond int is refused rather than wrapped.
    bool out_of_range = errno == ERANGE || number > INT_MAX || number < INT_MIN;
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    optValue = (int)number;
    if (*end != 0 || out_of_range) {
        ZodReporter::ev_wprintf(rep, "Invalid value '%s' for integer option '%s'", value,
                                optionName);
        return ZOD_ERROR("strtol(value, &end, 10)", -1, -1);
    }
    return 0;
}

int ZodOptionsParser::IntConfigOption::create_def_string(char* out) {
    return written(out, snprintf(out, DEFAULTS_SIZE, "-%s %d", optionName, defValue));
}

ZodOptionsParser::FloatConfigOption::FloatConfigOption(const char* option, float def,
                                                       const char* help, ZodAttach* at)
    : ConfigOption("Float", option, help, at), optValue(-1.0f), defValue(def) {}

void ZodOptionsParser::FloatConfigOption::reset() { optValue = defValue; }

int ZodOptionsParser::FloatConfigOption::parse_option(ZodStringParser* string_parser,
                                                      ZodReporter* rep) {
    char* value = nullptr;
    int len = string_parser->get_value(&value);
    if (len < 0) return ZOD_ERROR("string_parser->get_value(&value)", len, -1);
    char* end = nullptr;
    optValue = strtof(value, &end);
    if (*end != 0) {
        ZodReporter::ev_wprintf(rep, "Invalid value '%s' for floating point option '%s'", value,
                                optionName);
        return ZOD_ERROR("strtof(value, &end)", -1, -1);
    }
    return 0;
}

int ZodOptionsParser::FloatConfigOption::create_def_string(char* out) {
    return written(out, snprintf(out, DEFAULTS_SIZE, "-%s %.3f", optionName, (double)defValue));
}

ZodOptionsParser::DoubleConfigOption::DoubleConfigOption(const char* option, double def,
                                                         const char* help, ZodAttach* at)
    : ConfigOption("Double", option, help, at), optValue(-1.0), defValue(def) {}

void ZodOptionsParser::DoubleConfigOption::reset() { optValue = defValue; }

int ZodOptionsParser::DoubleConfigOption::parse_option(ZodStringParser* string_parser,
                                                       ZodReporter* rep) {
    char* value = nullptr;
    int len = string_parser->get_value(&value);
    if (len < 0) return ZOD_ERROR("string_parser->get_value(&value)", len, -1);
    char* end = nullptr;
    optValue = strtod(value, &end);
    if (*end != 0) {
        ZodReporter::ev_wprintf(rep, "Invalid value '%s' for double floating point option '%s'",
                                value, optionName);
        return ZOD_ERROR("strtod(value, &end)", -1, -1);
    }
    return 0;
}

int ZodOptionsParser::DoubleConfigOption::create_def_string(char* out) {
    return written(out, snprintf(out, DEFAULTS_SIZE, "-%s %.3f", optionName, (double)defValue));
}

ZodOptionsParser::CharConfigOption::CharConfigOption(const char* option, char def,
                                                     const char* help, ZodAttach* at)
    : ConfigOption("Character", option, help, at), optValue(0), defValue(def) {
    // The display must read back as the default: the NUL is the empty value,
    // braces are escaped, and a backslash (which cannot stand before the
    // closing brace) goes unbraced.
    char* d = dispString;
    if (def == '\\') {
        *d++ = '\\';
    } else {
        *d++ = '{';
        if (def == '{' || def == '}') *d++ = '\\';
        if (def != 0) *d++ = def;
        *d++ = '}';
    }
    *d = 0;
}

void ZodOptionsParser::CharConfigOption::reset() { optValue = defValue; }

int ZodOptionsParser::CharConfigOption::parse_option(ZodStringParser* string_parser,
                                                     ZodReporter* rep) {
    char* value = nullptr;
    int len = string_parser->get_value(&value);
    if (len < 0) return ZOD_ERROR("string_parser->get_value(&value)", len, -1);
    // "{}" gives the character 0, as the numeric kinds give 0.
    optValue = value[0];
    if (len > 1) {
        ZodReporter::ev_wprintf(rep, "Invalid value '%s' for single character option '%s'",
                                value, optionName);
        return ZOD_ERROR("strlen(value) > 1", len, -1);
    }
    return 0;
}

int ZodOptionsParser::CharConfigOption::create_def_string(char* out) {
    return written(out, snprintf(out, DEFAULTS_SIZE, "-%s %s", optionName, dispString));
}

ZodOptionsParser::StringConfigOption::StringConfigOption(const char* option, const char* def,
                                                         const char* help, const char* display,
                                                         ZodAttach* opts_at, ZodAttach* at)
    : ConfigOption("String", option, help, at),
      extAt(opts_at),
      optValue(nullptr),
      defValue(def),
      dispValue(display ? display : (def && def[0] ? def : "{}")) {}

void ZodOptionsParser::StringConfigOption::reset() { optValue = defValue; }

int ZodOptionsParser::StringConfigOption::parse_option(ZodStringParser* string_parser,
                                                       ZodReporter*) {
    char* value = nullptr;
    int len = string_parser->get_value(&value);
    if (len < 0) return ZOD_ERROR("string_parser->get_value(&value)", len, -1);
    optValue = extAt->attach(value, len);
    return 0;
}

int ZodOptionsParser::StringConfigOption::create_def_string(char* out) {
    return written(out, snprintf(out, DEFAULTS_SIZE, "-%s %s", optionName, dispValue));
}

// ---------------------------------------------------------------------------
// ZodOptionsParser

ZodOptionsParser::ZodOptionsParser()
    : configOptions(nullptr),
      numOptions(0),
      defaultsString(nullptr),
      nextParser(nullptr),
      listName(nullptr) {
    zod_string_init();
}

ZodOptionsParser::~ZodOptionsParser() {
    optsAt.release();
    memAt.release();
}

void ZodOptionsParser::add_option(ConfigOption* option) {
    // Earlier arrays stay with memAt until the parser goes.
    ConfigOption** options =
        (ConfigOption**)memAt.alloc(sizeof(ConfigOption*) * (size_t)(numOptions + 1));
    for (int i = 0; i < numOptions; i++) options[i] = configOptions[i];
    options[numOptions] = option;
    configOptions = options;
    numOptions++;
}

void ZodOptionsParser::add_flag_option(const char* option, const char* help) {
    add_option(new (&memAt) FlagConfigOption(option, help, &memAt));
}

void ZodOptionsParser::add_int_option(const char* option, int def, const char* help) {
    add_option(new (&memAt) IntConfigOption(option, def, help, &memAt));
}

void ZodOptionsParser::add_float_option(const char* option, float def, const char* help) {
    add_option(new (&memAt) FloatConfigOption(option, def, help, &memAt));
}

void ZodOptionsParser::add_double_option(const char* option, double def, const char* help) {
    add_option(new (&memAt) DoubleConfigOption(option, def, help, &memAt));
}

void ZodOptionsParser::add_char_option(const char* option, char def, const char* help) {
    add_option(new (&memAt) CharConfigOption(option, def, help, &memAt));
}

void ZodOptionsParser::add_string_option(const char* option, const char* def, const char* help,
                                         const char* display) {
    add_option(new (&memAt) StringConfigOption(option, def, help, display, &optsAt, &memAt));
}

int ZodOptionsParser::parse(const char* config_string, ZodReporter* rep) {
    optsAt.release();
    for (int i = 0; i < numOptions; i++) configOptions[i]->reset();
    if (config_string == nullptr || config_string[0] == 0) return 0;

    ZodStringParser string_parser(config_string);
    for (;;) {
        char* option = nullptr;
        int len = string_parser.get_option(&option);
        if (len == 0) return 0;
        if (len < 0) return ZOD_ERROR("string_parser.get_option(&option)", len, -1);
        int rc = parse_option(option, &string_parser, rep);
        if (rc < 0) return ZOD_ERROR("parse_option(option, &string_parser, rep)", rc, -1);
    }
}

int ZodOptionsParser::parse_option(char* option, ZodStringParser* string_parser,
                                   ZodReporter* rep) {
    for (int i = 0; i < numOptions; i++) {
        if (strcmp(configOptions[i]->optionName, option) == 0) {
            int rc = configOptions[i]->parse_option(string_parser, rep);
            if (rc < 0) return ZOD_ERROR("configOptions[i]->parse_option(string_parser, rep)", rc, -1);
            return 0;
        }
    }
    ZodReporter::ev_wprintf(rep, "Unregcognized option '%s'", option);
    return ZOD_ERROR("find option by name", -1, -1);
}

ZodOptionsParser::ConfigOption* ZodOptionsParser::find_option(const char* option) const {
    if (option == nullptr) return nullptr;
    for (int i = 0; i < numOptions; i++) {
        if (equal_mapped(configOptions[i]->optionName, option, tolower_C)) return configOptions[i];
    }
    return nullptr;
}

bool ZodOptionsParser::get_bool_value(const char* option) const {
    auto* o = dynamic_cast<FlagConfigOption*>(find_option(option));
    return o ? o->flagValue : false;
}

int ZodOptionsParser::get_int_value(const char* option) const {
    auto* o = dynamic_cast<IntConfigOption*>(find_option(option));
    return o ? o->optValue : -1;
}

char ZodOptionsParser::get_char_value(const char* option) const {
    auto* o = dynamic_cast<CharConfigOption*>(find_option(option));
    return o ? o->optValue : 0;
}

float ZodOptionsParser::get_float_value(const char* option) const {
    auto* o = dynamic_cast<FloatConfigOption*>(find_option(option));
    return o ? o->optValue : 0.0f;
}

double ZodOptionsParser::get_double_value(const char* option) const {
    auto* o = dynamic_cast<DoubleConfigOption*>(find_option(option));
    return o ? o->optValue : 0.0;
}

const char* ZodOptionsParser::get_string_value(const char* option) const {
    auto* o = dynamic_cast<StringConfigOption*>(find_option(option));
    return o ? o->optValue : nullptr;
}

int ZodOptionsParser::get_max_type_len() const {
    int len = 0;
    for (int i = 0; i < numOptions; i++) len = max_len(len, configOptions[i]->typeString);
    return len;
}

int ZodOptionsParser::get_max_opt_len() const {
    int len = 0;
    for (int i = 0; i < numOptions; i++) len = max_len(len, configOptions[i]->optionName);
    return len;
}

int ZodOptionsParser::get_help_strings(const char*** strings, ZodAttach* at) const {
    if (numOptions == 0) {
        *strings = nullptr;
        return 0;
    }
    int type_width = get_max_type_len() + 1;
    int name_width = get_max_opt_len() + 1;
    const char** lines = (const char**)at->alloc(sizeof(const char*) * (size_t)numOptions);
    for (int i = 0; i < numOptions; i++) {
        const ConfigOption* o = configOptions[i];
        int size = type_width + 1 + name_width + (int)strlen(o->helpString) + 1;
        char* line = (char*)at->alloc((size_t)size);
        snprintf(line, (size_t)size, "%-*s-%-*s%s", type_width, o->typeString, name_width,
                 o->optionName, o->helpString);
        lines[i] = line;
    }
    *strings = lines;
    return numOptions;
}

const char* ZodOptionsParser::get_defaults_string() {
    if (defaultsString == nullptr && numOptions > 0) {
        char* buffer = (char*)memAt.alloc(DEFAULTS_SIZE);
        create_defaults_string(buffer);
        defaultsString = buffer;
    }
    return defaultsString;
}

int ZodOptionsParser::create_defaults_string(char* buffer) {
    char item[DEFAULTS_SIZE];
    int pos = 0;
    buffer[0] = 0;
    for (int i = 0; i < numOptions; i++) {
        int len = configOptions[i]->create_def_string(item);
        if (len <= 0) continue;
        int sep = pos > 0 ? 1 : 0;
        // An item cut at its own limit, or one that no longer fits, ends the
        // string: a cut item would not read back as the default.
        if (len >= DEFAULTS_SIZE - 1 || pos + sep + len > DEFAULTS_SIZE - 1) break;
        if (sep) buffer[pos++] = ' ';
        memcpy(buffer + pos, item, (size_t)len);
        pos += len;
        buffer[pos] = 0;
    }
    return 0;
}

int ZodOptionsParser::add_to_list(ZodOptionsParser** list, const char* name) {
    if (listName != nullptr) return -1;
    listName = memAt.attach(name ? name : "", -1);
    nextParser = *list;
    *list = this;
    return 0;
}

ZodOptionsParser* ZodOptionsParser::get_parser(ZodOptionsParser* list, const char* name) {
    if (name == nullptr) return nullptr;
    for (ZodOptionsParser* p = list; p != nullptr; p = p->nextParser) {
        if (equal_mapped(p->listName, name, toupper_C)) return p;
    }
    return nullptr;
}
