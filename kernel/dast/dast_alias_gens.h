// The built-in alias generator kinds (see dast_alias_gen.h): FIRSTNAME
// (parts, hyphen spans and initials of given names), LASTNAME (family-name
// words without particles and titles), EMAIL (the local part), TELEPHONE (the
// number without country and German area code) and STREET (variants from the
// street grammar). Each kind registers itself at library load; the classes
// are visible here for the tests and the benchmarks.
//
// Every kind keeps its own option parser, so generators of one kind configure
// independently. A generator's `memAt` owns every alias text it hands out.
//
// Threads: a generator serves one thread at a time; generators do not share
// state, so different generators may run on different threads at once. The
// defaults strings are built at library load and only read afterwards.
#ifndef DAST_ALIAS_GENS_H
#define DAST_ALIAS_GENS_H

#include <memory>
#include <string>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_options_parser.h"

class TeraAuto;
class TeraStreetParser;
class TeraStreetParserConfig;

// Byte offset behind the UTF-8 character at `pos` of `s`; never passes the
// terminator, so a value ending in a cut character is not overrun.
// Requires: s[pos] is not the terminator.
inline int dast_alias_char_end(const char* s, int pos) {
    int size = TeraUtf::char_size(s[pos]);
    int end = pos + 1;
    for (int k = 1; k < size && s[end] != 0; ++k) ++end;
    return end;
}

// The defaults string of the options `register_options` registers, written
// into `buffer` (ZodOptionsParser::DEFAULTS_SIZE bytes) and answered.
inline const char* dast_alias_make_defaults(void (*register_options)(ZodOptionsParser*),
                                            char* buffer) {
    ZodOptionsParser parser;
    register_options(&parser);
    parser.create_defaults_string(buffer);
    return buffer;
}

// ---------------------------------------------------------------- FIRSTNAME

class DastFirstnameAliasGenerator : public DastAliasGenericGenerator {
public:
    int aliasPenalty = 5;     // every alias
    int stepPenalty = 5;      // added per position of a part
    int initialPenalty = 15;  // added to an initial
    bool generateInitials = false;
    bool removeInitials = false;  // no alias for a part that is an initial

    DastFirstnameAliasGenerator();

    DastAliasGenerator* clone() override;
    // The number of separators handled; 0 for none or an empty text, -1
    // without a result.
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter* rep) override;
    int configure(const char* options, ZodReporter* rep) override;

    static DastAliasGenericGenerator* create_firstname_generator();
    static const char* defaults();

    // Penalty of a part at position p.
    int position_penalty(int p) const { return p * stepPenalty + aliasPenalty; }

private:
    ZodOptionsParser optionsParser;
};

// ---------------------------------------------------------------- LASTNAME

class DastLastnameAliasGenerator : public DastAliasGenericGenerator {
public:
    // Entries of the built-in skip-word list.
    static constexpr int NUM_BUILTIN_SKIPWORDS = 171;

    ZodAttach configAt;                 // owns skipwordsFile
    int aliasPenalty = 5;
    char* skipwordsFile = nullptr;      // none: the built-in list
    TeraMap internalMap;                // folds case, accents and umlauts
    TeraAuto* skipwordsAuto = nullptr;  // owned; none until the skip words are read

    DastLastnameAliasGenerator();
    ~DastLastnameAliasGenerator() override;

    // Same penalty and file name; it knows skip words once it is configured.
    DastAliasGenerator* clone() override;
    // 0; -1 without a result.
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter* rep) override;
    // What reading the skip words answers; -1 (reported) for a bad option
    // string, keeping the skip words read before.
    int configure(const char* options, ZodReporter* rep) override;
    // Builds the skip-word automaton from the file or the built-in list. 0;
    // -1 (reported) when the file cannot be read or the automaton not built,
    // keeping the skip words read before.
    int read_skipwords(ZodReporter* rep);
    // Whether the bytes [start, end) of `s` spell a skip word under the map.
    bool is_skipword(const char* s, int start, int end) const;

    static DastAliasGenericGenerator* create_lastname_generator();
    static const char* defaults();
    // Entry i (0-based) of the built-in list; null outside it.
    static const char* builtin_skipword(int i);

private:
    ZodOptionsParser optionsParser;
    std::string firstSkipword;  // text of the automaton's path number 0
};

// ---------------------------------------------------------------- EMAIL, TELEPHONE

class DastEmailAliasGenerator : public DastAliasGenericGenerator {
public:
    int aliasPenalty = 5;

    DastEmailAliasGenerator();

    DastAliasGenerator* clone() override;
    // 1 when the local part was added, else 0.
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter* rep) override;
    int configure(const char* options, ZodReporter* rep) override;

    static DastAliasGenericGenerator* create_email_generator();
    static const char* defaults();

private:
    ZodOptionsParser optionsParser;
};

class DastTelephoneAliasGenerator : public DastAliasGenericGenerator {
public:
    int aliasPenalty = 5;

    DastTelephoneAliasGenerator();

    DastAliasGenerator* clone() override;
    // 0, 1 or 2: the aliases added (without country code, without area code).
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter* rep) override;
    int configure(const char* options, ZodReporter* rep) override;

    static DastAliasGenericGenerator* create_telephone_generator();
    static const char* defaults();

    // Each answers the position in `text` behind the prefix it removes, or
    // null. `text` begins with '+' (or the second '0' of "00") for the
    // country codes; the zone functions take the text at that '+'.
    static const char* remove_country_prefix(const char* text);
    static const char* remove_local_prefix(const char* text);
    static const char* remove_country_prefix_africa(const char* text);
    static const char* remove_country_prefix_europe_three(const char* text);
    static const char* remove_country_prefix_europe_four(const char* text);
    static const char* remove_country_prefix_america(const char* text);
    static const char* remove_country_prefix_oceania(const char* text);
    static const char* remove_country_prefix_asia_east(const char* text);
    static const char* remove_country_prefix_asia_west(const char* text);

    // Whether `code` (without trunk prefix) is in the German table of its
    // number of digits, 2 to 5.
    static bool is_area_code(long long code, int digits);

private:
    ZodOptionsParser optionsParser;
};

// German area codes without the trunk prefix 0, ascending, each ended by -1
// (dast_area_codes_de.cpp, written by tools/gen_area_codes_de.py).
extern const int dast_area_codes_de_3[];
extern const int dast_area_codes_de_4[];
extern const int dast_area_codes_de_5[];
// The two-digit codes as bits over 30 to 89 (bit c - 30).
extern const unsigned long long dast_area_codes_de_2_mask;

// ---------------------------------------------------------------- STREET

class DastStreetAliasGenerator : public DastAliasGenericGenerator {
public:
    int stemAbbrevPenalty = 10;
    int skipStemPenalty = 20;
    int skipStepPenalty = 20;
    int skipAffixPenalty = -1;  // below 0: no stem-only variant
    int abbrevStepPenalty = 10;
    bool partialStemSkip = false;
    bool abbreviateSingle = false;
    bool pruneAny = false;
    TeraStreetParserConfig* parserConfig = nullptr;  // owned; none until configured
    TeraStreetParser* streetParser = nullptr;        // owned; made on the first value

    DastStreetAliasGenerator();
    ~DastStreetAliasGenerator() override;

    // Same settings and parser configuration, without a parser.
    DastAliasGenerator* clone() override;
    // The number of variants added (stem-only variants not counted); -1
    // without a result or when the parser cannot be prepared.
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter* rep) override;
    // A parser made before stays in use: the new files take effect for a
    // generator that has not generated yet.
    int configure(const char* options, ZodReporter* rep) override;

    static DastAliasGenericGenerator* create_street_generator();
    static const char* defaults();

private:
    ZodOptionsParser optionsParser;
};

#endif
