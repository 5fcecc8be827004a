// EMAIL: the local part of an address. TELEPHONE: a number without its
// international country code and, for German numbers (country code 49 or
// written with the trunk prefix 0), also without the area code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/zod/zod_error.h"

namespace {

void register_options(ZodOptionsParser* parser) {
    parser->add_int_option("alias_penalty", 5, "The alias penalty");
}

// Adds the bytes [from, to) as an alias unless they are empty: an empty
// alias would stand for every value.
bool add_piece(DastAliasGenerator* gen, DastAliasResult* result, const char* from, const char* to,
               int penalty) {
    if (to <= from) return false;
    result->add_alias(gen->memAt.attach(from, (long)(to - from)), penalty);
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool in(char c, char lo, char hi) { return c >= lo && c <= hi; }

// A sorted table ended by -1: its length.
int table_length(const int* table) {
    int n = 0;
    while (table[n] >= 0) ++n;
    return n;
}

bool in_table(const int* table, int length, long long code) {
    return std::binary_search(table, table + length, (int)code);
}

// Behind the '+' and `digits` digits of the code.
const char* behind(const char* text, int digits) { return text + 1 + digits; }

}  // namespace

// ---------------------------------------------------------------- EMAIL

DastEmailAliasGenerator::DastEmailAliasGenerator() { register_options(&optionsParser); }

DastAliasGenerator* DastEmailAliasGenerator::clone() {
    auto* copy = new DastEmailAliasGenerator;
    copy->aliasPenalty = aliasPenalty;
    return copy;
}

int DastEmailAliasGenerator::configure(const char* options, ZodReporter* rep) {
    if (optionsParser.parse(options, rep) < 0)
        return ZOD_ERROR("parser->parse(options, rep)", -1, -1);
    aliasPenalty = optionsParser.get_int_value("alias_penalty");
    return 0;
}

int DastEmailAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                              ZodReporter*) {
    if (string == nullptr || string[0] == 0 || result == nullptr) return 0;
    while (*string == ' ') ++string;
    const char* at = strchr(string, '@');
    if (at == nullptr || at == string) return 0;
    if (at[1] == 0 || at[1] == ' ' || strchr(at + 1, '@') != nullptr) return 0;
    if (memchr(string, ' ', (size_t)(at - string)) != nullptr) return 0;
    return add_piece(this, result, string, at, aliasPenalty) ? 1 : 0;
}

DastAliasGenericGenerator* DastEmailAliasGenerator::create_email_generator() {
    return new DastEmailAliasGenerator;
}

const char* DastEmailAliasGenerator::defaults() {
    static char buffer[ZodOptionsParser::DEFAULTS_SIZE];
    static const char* text = dast_alias_make_defaults(register_options, buffer);
    return text;
}

// ---------------------------------------------------------------- TELEPHONE

DastTelephoneAliasGenerator::DastTelephoneAliasGenerator() { register_options(&optionsParser); }

DastAliasGenerator* DastTelephoneAliasGenerator::clone() {
    auto* copy = new DastTelephoneAliasGenerator;
    copy->aliasPenalty = aliasPenalty;
    return copy;
}

int DastTelephoneAliasGenerator::configure(const char* options, ZodReporter* rep) {
    if (optionsParser.parse(options, rep) < 0)
        return ZOD_ERROR("parser->parse(options, rep)", -1, -1);
    aliasPenalty = optionsParser.get_int_value("alias_penalty");
    return 0;
}

int DastTelephoneAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                                  ZodReporter*) {
    if (string == nullptr || result == nullptr) return 0;
    while (*string == ' ') ++string;
    if (*string == 0) return 0;
    const char* number;
    int answer = 0;
    if (string[0] == '+' || (string[0] == '0' && string[1] == '0')) {
        const char* rest = remove_country_prefix(string);
        if (rest == nullptr || !add_piece(this, result, rest, rest + strlen(rest), aliasPenalty))
            return 0;
        answer = 1;
        bool german = strncmp(string, "+49", 3) == 0 || strncmp(string, "0049", 4) == 0;
        if (!german) return answer;
        number = rest;
    } else if (string[0] == '0') {
        number = string + 1;
    } else {
        return 0;
    }
    const char* sub = remove_local_prefix(number);
    if (sub == nullptr || !add_piece(this, result, sub, sub + strlen(sub), aliasPenalty))
        return answer;
    return answer + 1;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix(const char* text) {
    if (text == nullptr) return nullptr;
    // In "00" the second '0' plays the role of the '+'.
    if (text[0] == '0' && text[1] == '0') ++text;
    else if (text[0] != '+') return nullptr;
    switch (text[1]) {
        case '1':
        case '7': return behind(text, 1);
        case '2': return remove_country_prefix_africa(text);
        case '3': return remove_country_prefix_europe_three(text);
        case '4': return remove_country_prefix_europe_four(text);
        case '5': return remove_country_prefix_america(text);
        case '6': return remove_country_prefix_oceania(text);
        case '8': return remove_country_prefix_asia_east(text);
        case '9': return remove_country_prefix_asia_west(text);
        default: return nullptr;
    }
}

// In the zone functions a is the digit behind the zone, b the one after; b is
// read only when a is a digit, so never behind the terminator.

const char* DastTelephoneAliasGenerator::remove_country_prefix_africa(const char* text) {
    char a = text[2];
    if (a == '0' || a == '7') return behind(text, 2);
    if (!is_digit(a)) return nullptr;
    char b = text[3];
    bool three = false;
    switch (a) {
        case '1': three = b && strchr("12368", b); break;
        case '2':
        case '3':
        case '4':
        case '6': three = is_digit(b); break;
        case '5': three = in(b, '0', '8'); break;
        case '9': three = b && strchr("01789", b); break;
        default: break;
    }
    return three ? behind(text, 3) : nullptr;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix_europe_three(const char* text) {
    char a = text[2];
    if (!is_digit(a)) return nullptr;
    if (strchr("0123469", a)) return behind(text, 2);
    char b = text[3];
    bool three = false;
    switch (a) {
        case '5': three = is_digit(b); break;
        case '7': three = in(b, '0', '8'); break;
        case '8': three = in(b, '0', '3') || in(b, '5', '9'); break;
        default: break;
    }
    return three ? behind(text, 3) : nullptr;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix_europe_four(const char* text) {
    char a = text[2];
    if (a == '2') {
        char b = text[3];
        return b == '0' || b == '1' || b == '3' ? behind(text, 3) : nullptr;
    }
    return is_digit(a) ? behind(text, 2) : nullptr;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix_america(const char* text) {
    char a = text[2];
    if (in(a, '1', '8')) return behind(text, 2);
    if ((a == '0' || a == '9') && is_digit(text[3])) return behind(text, 3);
    return nullptr;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix_oceania(const char* text) {
    char a = text[2];
    if (in(a, '0', '6')) return behind(text, 2);
    if (!is_digit(a)) return nullptr;
    char b = text[3];
    bool three = false;
    switch (a) {
        case '7': three = b == '0' || in(b, '2', '9'); break;
        case '8': three = in(b, '0', '3') || in(b, '5', '9'); break;
        case '9': three = in(b, '0', '2'); break;
        default: break;
    }
    return three ? behind(text, 3) : nullptr;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix_asia_east(const char* text) {
    char a = text[2];
    if (!is_digit(a)) return nullptr;
    if (strchr("1246", a)) return behind(text, 2);
    char b = text[3];
    bool three = false;
    switch (a) {
        case '0': three = b == '0' || b == '8'; break;
        case '5': three = b && strchr("02356", b); break;
        case '7': three = b == '0' || in(b, '5', '9'); break;
        case '8': three = in(b, '0', '3') || b == '6' || b == '8'; break;
        default: break;
    }
    return three ? behind(text, 3) : nullptr;
}

const char* DastTelephoneAliasGenerator::remove_country_prefix_asia_west(const char* text) {
    char a = text[2];
    if (!is_digit(a)) return nullptr;
    if (in(a, '0', '5') || a == '8') return behind(text, 2);
    char b = text[3];
    bool three = false;
    switch (a) {
        case '6': three = in(b, '0', '8'); break;
        case '7': three = in(b, '0', '7') || b == '9'; break;
        case '9': three = in(b, '1', '6') || b == '8'; break;
        default: break;
    }
    return three ? behind(text, 3) : nullptr;
}

bool DastTelephoneAliasGenerator::is_area_code(long long code, int digits) {
    static const int len3 = table_length(dast_area_codes_de_3);
    static const int len4 = table_length(dast_area_codes_de_4);
    static const int len5 = table_length(dast_area_codes_de_5);
    switch (digits) {
        case 2: return code >= 30 && code <= 89 && (dast_area_codes_de_2_mask >> (code - 30)) & 1;
        case 3: return code >= 151 && code <= 991 && in_table(dast_area_codes_de_3, len3, code);
        case 4: return code >= 1511 && code <= 9978 && in_table(dast_area_codes_de_4, len4, code);
        case 5: return code >= 33051 && code <= 39999 && in_table(dast_area_codes_de_5, len5, code);
        default: return false;
    }
}

const char* DastTelephoneAliasGenerator::remove_local_prefix(const char* text) {
    if (text == nullptr) return nullptr;
    const char* slash = strchr(text, '/');
    if (slash != nullptr && slash > text) return slash + 1;
    long long v = strtoll(text, nullptr, 10);
    if (v < 30) return nullptr;
    int digits = 0;
    for (long long rest = v; rest > 0; rest /= 10) ++digits;
    // The first five, four, three and two digits, longest first; v has at
    // least as many characters in `text` as digits, so the answer stays in it.
    for (int level = 5; level >= 2; --level) {
        if (digits >= level) {
            long long code = v;
            for (int k = level; k < digits; ++k) code /= 10;
            if (is_area_code(code, level)) return text + level;
        }
    }
    return nullptr;
}

DastAliasGenericGenerator* DastTelephoneAliasGenerator::create_telephone_generator() {
    return new DastTelephoneAliasGenerator;
}

const char* DastTelephoneAliasGenerator::defaults() {
    static char buffer[ZodOptionsParser::DEFAULTS_SIZE];
    static const char* text = dast_alias_make_defaults(register_options, buffer);
    return text;
}

namespace {

const DastAliasGenericGenerator::Kind kEmailKind(DastAliasGenerator::EMAIL,
                                                 DastEmailAliasGenerator::create_email_generator,
                                                 DastEmailAliasGenerator::defaults);
const DastAliasGenericGenerator::Kind kTelephoneKind(
    DastAliasGenerator::TELEPHONE, DastTelephoneAliasGenerator::create_telephone_generator,
    DastTelephoneAliasGenerator::defaults);
// Built at load, so no build thread races to make them.
const char* const kEmailDefaults = DastEmailAliasGenerator::defaults();
const char* const kTelephoneDefaults = DastTelephoneAliasGenerator::defaults();

}  // namespace
