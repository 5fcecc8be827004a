// Option strings: the typed settings of a configurable component.
//
// A component registers its options once (flag, integer, float, double,
// character, string; each with a default and a help text) and is then
// configured by strings such as "-n 2 -s {x y} -v". `parse` resets every
// option to its default and sets those the string names; the typed getters
// answer the values of the last parse.
//
// Grammar: only the blank separates. An item is a dash, a name (lower-cased)
// and, unless the option is a flag, a value. A value starting with '{' runs
// to the matching '}' (nesting allowed, "\{" and "\}" escape a brace); "{}"
// is the empty value. A dash followed by a blank or the end ends the parse.
//
// Ownership: the parser's `memAt` owns everything registered (options, name
// and help copies, the kept defaults string, the list name); `optsAt` owns
// the string values of the latest parse, which become invalid at the next
// parse. Help lines go to the caller's owner.
//
// Threads: no locks. One caller at a time may parse and read a given parser.
#ifndef ZOD_OPTIONS_PARSER_H
#define ZOD_OPTIONS_PARSER_H

#include "kernel/zod/zod_alloc.h"

class ZodReporter;

// The tokenizer of one option string. Names and values it hands out are
// owned by the tokenizer and live as long as it does.
class ZodStringParser {
public:
    explicit ZodStringParser(const char* config_string);
    ZodStringParser(const ZodStringParser&) = delete;
    ZodStringParser& operator=(const ZodStringParser&) = delete;

    void skip_sep();
    // The next option name, lower-cased: its length; 0 at the end of the text
    // or at a lone dash (which ends the string); -1 when the next item does not
    // begin with a dash.
    int get_option(char** option);
    // The next value: its length (0 for "{}"); -1 at the end of the text or
    // for an unterminated brace.
    int get_value(char** value);
    // The braced value that starts after blanks; -1 also when none starts there.
    int get_protected_value(char** value);

private:
    ZodAttach memAt;
    const char* configString;
    int curPos;
};

class ZodOptionsParser {
public:
    // Room of the defaults string and of one item of it, terminator included.
    static const int DEFAULTS_SIZE = 1024;

    class ConfigOption {
    public:
        ConfigOption(const char* type_string, const char* option, const char* help,
                     ZodAttach* at);
        virtual void reset() = 0;
        // Reads the option's value from the tokenizer; 0 or -1.
        virtual int parse_option(ZodStringParser* string_parser, ZodReporter* rep) = 0;
        // Writes the option's item of the defaults string (at most DEFAULTS_SIZE
        // bytes with the terminator); the number of characters written.
        virtual int create_def_string(char* out) = 0;

        const char* typeString;
        char* optionName;
        char* helpString;
    };

    class FlagConfigOption : public ConfigOption {
    public:
        FlagConfigOption(const char* option, const char* help, ZodAttach* at);
        void reset() override;
        int parse_option(ZodStringParser* string_parser, ZodReporter* rep) override;
        int create_def_string(char* out) override;

        bool flagValue;
    };

    class IntConfigOption : public ConfigOption {
    public:
        IntConfigOption(const char* option, int def, const char* help, ZodAttach* at);
        void reset() override;
        int parse_option(ZodStringParser* string_parser, ZodReporter* rep) override;
        int create_def_string(char* out) override;

        int optValue;
        int defValue;
    };

    class FloatConfigOption : public ConfigOption {
    public:
        FloatConfigOption(const char* option, float def, const char* help, ZodAttach* at);
        void reset() override;
        int parse_option(ZodStringParser* string_parser, ZodReporter* rep) override;
        int create_def_string(char* out) override;

        float optValue;
        float defValue;
    };

    class DoubleConfigOption : public ConfigOption {
    public:
        DoubleConfigOption(const char* option, double def, const char* help, ZodAttach* at);
        void reset() override;
        int parse_option(ZodStringParser* string_parser, ZodReporter* rep) override;
        int create_def_string(char* out) override;

        double optValue;
        double defValue;
    };

    class CharConfigOption : public ConfigOption {
    public:
        CharConfigOption(const char* option, char def, const char* help, ZodAttach* at);
        void reset() override;
        int parse_option(ZodStringParser* string_parser, ZodReporter* rep) override;
        int create_def_string(char* out) override;

        char optValue;
        char defValue;
        // The default in the option-string form that reads back as it: "{c}".
        char dispString[5];
    };

    class StringConfigOption : public ConfigOption {
    public:
        // `def` and `display` are kept by reference (callers pass literals).
        StringConfigOption(const char* option, const char* def, const char* help,
                           const char* display, ZodAttach* opts_at, ZodAttach* at);
        void reset() override;
        int parse_option(ZodStringParser* string_parser, ZodReporter* rep) override;
        int create_def_string(char* out) override;

        ZodAttach* extAt;  // the parser's optsAt: owns parsed values
        const char* optValue;
        const char* defValue;
        const char* dispValue;
    };

    ZodOptionsParser();
    ~ZodOptionsParser();
    ZodOptionsParser(const ZodOptionsParser&) = delete;
    ZodOptionsParser& operator=(const ZodOptionsParser&) = delete;

    void add_flag_option(const char* option, const char* help);
    void add_int_option(const char* option, int def, const char* help);
    void add_float_option(const char* option, float def, const char* help);
    void add_double_option(const char* option, double def, const char* help);
    void add_char_option(const char* option, char def, const char* help);
    // Without `display` the default itself is shown, "{}" for a null or empty one.
    void add_string_option(const char* option, const char* def, const char* help,
                           const char* display = nullptr);

    bool is_initialized() const { return numOptions > 0; }
    int get_num_opts() const { return numOptions; }

    // 0, or -1 after reporting the failure; options set before a failure keep
    // their new values. A null reporter drops the warnings.
    int parse(const char* config_string, ZodReporter* rep);
    int parse_option(char* option, ZodStringParser* string_parser, ZodReporter* rep);

    // Unknown names answer false, -1, 0, 0.0, 0.0 and null; so does a name
    // registered for another kind.
    bool get_bool_value(const char* option) const;
    int get_int_value(const char* option) const;
    char get_char_value(const char* option) const;
    float get_float_value(const char* option) const;
    double get_double_value(const char* option) const;
    const char* get_string_value(const char* option) const;

    // One line per option, array and lines owned by `at`; the number of lines.
    int get_help_strings(const char*** strings, ZodAttach* at) const;
    int get_max_type_len() const;
    int get_max_opt_len() const;

    // Built on the first call and kept; null without options.
    const char* get_defaults_string();
    // Requires: `buffer` holds DEFAULTS_SIZE bytes. Items that would not fit
    // are left out whole, so the text always reads back as an option string.
    int create_defaults_string(char* buffer);

    // Links this parser at the head of `*list`; -1 when it is in a list already.
    int add_to_list(ZodOptionsParser** list, const char* name);
    // The first parser of the list linked under the upper-cased `name`.
    static ZodOptionsParser* get_parser(ZodOptionsParser* list, const char* name);

private:
    void add_option(ConfigOption* option);
    ConfigOption* find_option(const char* option) const;

    ZodAttach memAt;
    ZodAttach optsAt;
    ConfigOption** configOptions;
    int numOptions;
    char* defaultsString;
    ZodOptionsParser* nextParser;
    char* listName;
};

#endif
