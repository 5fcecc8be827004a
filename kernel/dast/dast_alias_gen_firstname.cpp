// FIRSTNAME: the parts of a list of given names, the two-part hyphen spans
// and, on request, initials. A blank separates hard, a hyphen soft; parts
// further right cost a step more per position.
#include <string>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/zod/zod_error.h"

namespace {

void register_options(ZodOptionsParser* parser) {
    parser->add_flag_option("generate_initials", "Flag to also create initial aliases");
    parser->add_flag_option("remove_initials",
                            "Do not generate aliases for initials: for Karl-H only create the "
                            "alias Karl but not H");
    parser->add_int_option("alias_penalty", 5, "Penalty to apply to all generated aliases");
    parser->add_int_option("step_penalty", 5,
                           "Penalty increase for each nesting level of the alias generation");
    parser->add_int_option("initials_penalty", 15, "Penalty applied for initial alias");
}

bool is_separator(char c) { return c == ' ' || c == '-'; }

// The state of one value; positions are byte offsets into `s`.
class FirstnameParser {
public:
    FirstnameParser(DastFirstnameAliasGenerator* generator, DastAliasResult* result,
                    const char* text)
        : gen(generator), res(result), s(text), needsInitials(generator->generateInitials) {
        while (s[curPos] == '\t' || is_separator(s[curPos])) ++curPos;
        startPos = altStartPos = firstPos = curPos;
    }

    // The number of separators handled.
    int parse_aliases();

private:
    DastFirstnameAliasGenerator* gen;
    DastAliasResult* res;
    const char* s;
    bool needsInitials;
    int numParts = 0;
    int startPos = 0;
    int altStartPos = 0;  // start of a possible two-part span, or -1
    int curPos = 0;
    int firstPos = 0;  // behind the leading separators

    std::string piece(int start, int end) const { return std::string(s + start, (size_t)(end - start)); }
    std::string first_char(int start) const { return piece(start, dast_alias_char_end(s, start)); }
    void emit(const std::string& text, int penalty) {
        res->add_alias(gen->memAt.attach(text.c_str(), (long)text.size()), penalty);
    }
    // Whether the part [start, end) is an initial such as "J", "J." or "H".
    bool is_initial(int start, int end) const {
        int k = dast_alias_char_end(s, start);
        if (s[k] == '.') ++k;
        return end - start == 1 || end <= k || s[k] == 0 || is_separator(s[k]);
    }
    void add_alias(int start, int end, int p);
    void add_initial(int start, int penalty) { emit(first_char(start) + ".", penalty + gen->initialPenalty); }
    void add_span_initial(int start, int end, int p, int sep);
    char soft_separator();
    char hard_separator();
    // A two-part span that ends at `end`, remembered since altStartPos.
    bool span_open() const { return altStartPos >= 0 && altStartPos != startPos; }
};

void FirstnameParser::add_alias(int start, int end, int p) {
    if (end <= start) return;
    if (is_initial(start, end)) {
        if (!gen->removeInitials) emit(piece(start, end), gen->position_penalty(p));
        return;
    }
    if (needsInitials) add_initial(start, gen->position_penalty(p));
    emit(piece(start, end), gen->position_penalty(p));
}

void FirstnameParser::add_span_initial(int start, int end, int p, int sep) {
    if (!(start < sep && sep < end)) return;
    std::string first = first_char(start), second = first_char(sep + 1);
    int s1 = (int)first.size(), s2 = (int)second.size();
    if (end <= start + s1 + s2 + 1) return;
    // Karl-Heinz: K.H., Karl-H. and K.-Heinz.
    emit(first + "." + second + ".", p * gen->stepPenalty + gen->initialPenalty);
    if (!(sep > start + s1 + 1 && end > sep + s2 + 1)) return;
    emit(piece(start, sep) + "-" + second + ".", gen->position_penalty(p));
    emit(first + ".-" + piece(sep + 1, end), gen->position_penalty(p) + gen->stepPenalty);
}

char FirstnameParser::soft_separator() {
    add_alias(startPos, curPos, numParts);
    ++numParts;
    ++curPos;
    if (is_separator(s[curPos])) {
        while (is_separator(s[curPos])) ++curPos;
        altStartPos = -1;
    } else if (altStartPos != startPos) {
        // A span is remembered only from its first part.
        altStartPos = -1;
    }
    startPos = curPos;
    return s[curPos];
}

char FirstnameParser::hard_separator() {
    int sep = curPos;
    int next = curPos + 1;
    while (is_separator(s[next])) ++next;
    // Trailing separators: the end of the scan handles the span and the part
    // once, as for the value without them.
    if (s[next] == 0) {
        curPos = next;
        return 0;
    }
    if (span_open()) {
        add_alias(altStartPos, sep, numParts - 1);
        if (needsInitials) add_span_initial(altStartPos, sep, numParts - 1, startPos - 1);
    }
    curPos = next;
    add_alias(startPos, sep, numParts);
    ++numParts;
    startPos = altStartPos = curPos;
    return s[curPos];
}

int FirstnameParser::parse_aliases() {
    while (s[curPos] != 0) {
        if (s[curPos] == ' ' && hard_separator() == 0) break;
        if (s[curPos] == '-' && soft_separator() == 0) break;
        curPos = dast_alias_char_end(s, curPos);
    }
    if (numParts == 0) {
        // The value itself is no alias; only its initial may be one.
        if (needsInitials && curPos - startPos > 1 && !is_initial(startPos, curPos))
            emit(first_char(startPos) + ".", gen->initialPenalty);
        return 0;
    }
    int end = curPos;
    while (end > startPos && is_separator(s[end - 1])) --end;
    if (span_open()) {
        // A span from the very beginning would be the value itself (leading
        // separators do not count).
        if (altStartPos != firstPos) add_alias(altStartPos, end, numParts - 1);
        if (needsInitials) add_span_initial(altStartPos, end, numParts - 1, startPos - 1);
    }
    add_alias(startPos, end, numParts);
    return numParts;
}

}  // namespace

DastFirstnameAliasGenerator::DastFirstnameAliasGenerator() { register_options(&optionsParser); }

DastAliasGenerator* DastFirstnameAliasGenerator::clone() {
    auto* copy = new DastFirstnameAliasGenerator;
    copy->aliasPenalty = aliasPenalty;
    copy->stepPenalty = stepPenalty;
    copy->initialPenalty = initialPenalty;
    copy->generateInitials = generateInitials;
    copy->removeInitials = removeInitials;
    return copy;
}

int DastFirstnameAliasGenerator::configure(const char* options, ZodReporter* rep) {
    if (optionsParser.parse(options, rep) < 0)
        return ZOD_ERROR("parser->parse(options, rep)", -1, -1);
    generateInitials = optionsParser.get_bool_value("generate_initials");
    removeInitials = optionsParser.get_bool_value("remove_initials") && !generateInitials;
    aliasPenalty = optionsParser.get_int_value("alias_penalty");
    stepPenalty = optionsParser.get_int_value("step_penalty");
    initialPenalty = optionsParser.get_int_value("initials_penalty");
    return 0;
}

int DastFirstnameAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                                  ZodReporter*) {
    if (string == nullptr || string[0] == 0) return 0;
    if (result == nullptr) return -1;
    FirstnameParser parser(this, result, string);
    return parser.parse_aliases();
}

DastAliasGenericGenerator* DastFirstnameAliasGenerator::create_firstname_generator() {
    return new DastFirstnameAliasGenerator;
}

const char* DastFirstnameAliasGenerator::defaults() {
    static char buffer[ZodOptionsParser::DEFAULTS_SIZE];
    static const char* text = dast_alias_make_defaults(register_options, buffer);
    return text;
}

namespace {

const DastAliasGenericGenerator::Kind kFirstnameKind(
    DastAliasGenerator::FIRSTNAME, DastFirstnameAliasGenerator::create_firstname_generator,
    DastFirstnameAliasGenerator::defaults);
// Built at load, so no build thread races to make it.
const char* const kFirstnameDefaults = DastFirstnameAliasGenerator::defaults();

}  // namespace
