// STREET: the written variants of a street name that the street grammar,
// parser and abbreviator produce: abbreviated stems, skipped stem parts and,
// when enabled, the stem without its affixes.
#include <set>
#include <string>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/tera/tera_street_abbrev.h"
#include "kernel/tera/tera_street_graph.h"
#include "kernel/tera/tera_street_parser.h"
#include "kernel/zod/zod_error.h"

namespace {

const int kDefaultAbbrevPenalty = 10;
const int kDefaultSkipPenalty = 20;

void register_options(ZodOptionsParser* parser) {
    parser->add_flag_option("abbreviate_single", "Flag to create a single edge for each stem");
    parser->add_flag_option("partial_stem_skip",
                            "Flag to create an abbreviation that contains the last stem edge");
    parser->add_flag_option("prune_any", "Allows skipping of any combination of stem parts");
    parser->add_int_option("skip_penalty", kDefaultSkipPenalty, "Penalty for skipping a stem edge");
    parser->add_int_option("abbreviate_penalty", kDefaultAbbrevPenalty,
                           "Penalty for abbreviation of a stem edge");
    parser->add_int_option("skip_step_penalty", kDefaultSkipPenalty,
                           "Penalty for consequent skipping of stem edges");
    parser->add_int_option("skip_affix_penalty", -1,
                           "Penalty for skipping an affix edge, by default disabled");
    parser->add_int_option("abbrev_step_penalty", kDefaultAbbrevPenalty,
                           "Penalty for consequent abbreviation of stem edges");
    parser->add_string_option("affix_file", nullptr, "File containing affix definitions");
    parser->add_string_option("grammar_file", nullptr, "File containing grammar definitions");
    parser->add_int_option("abbrev_penalty", kDefaultAbbrevPenalty,
                           "(Legacy) Penalty for abbreviation of a stem edge");
    parser->add_int_option("skip_stem_penalty", kDefaultSkipPenalty,
                           "(Legacy) Penalty for skipping a stem edge");
}

// An option text, null for none or "{}".
const char* file_option(const ZodOptionsParser& parser, const char* name) {
    const char* value = parser.get_string_value(name);
    return value && value[0] ? value : nullptr;
}

}  // namespace

DastStreetAliasGenerator::DastStreetAliasGenerator() { register_options(&optionsParser); }

DastStreetAliasGenerator::~DastStreetAliasGenerator() {
    delete streetParser;
    delete parserConfig;
}

DastAliasGenerator* DastStreetAliasGenerator::clone() {
    auto* copy = new DastStreetAliasGenerator;
    copy->stemAbbrevPenalty = stemAbbrevPenalty;
    copy->skipStemPenalty = skipStemPenalty;
    copy->skipStepPenalty = skipStepPenalty;
    copy->skipAffixPenalty = skipAffixPenalty;
    copy->abbrevStepPenalty = abbrevStepPenalty;
    copy->partialStemSkip = partialStemSkip;
    copy->abbreviateSingle = abbreviateSingle;
    copy->pruneAny = pruneAny;
    if (parserConfig) copy->parserConfig = new TeraStreetParserConfig(*parserConfig);
    return copy;
}

int DastStreetAliasGenerator::configure(const char* options, ZodReporter* rep) {
    if (optionsParser.parse(options, rep) < 0)
        return ZOD_ERROR("parser->parse(options, rep)", -1, -1);
    abbreviateSingle = optionsParser.get_bool_value("abbreviate_single");
    partialStemSkip = optionsParser.get_bool_value("partial_stem_skip");
    pruneAny = optionsParser.get_bool_value("prune_any");
    skipStemPenalty = optionsParser.get_int_value("skip_penalty");
    stemAbbrevPenalty = optionsParser.get_int_value("abbreviate_penalty");
    skipStepPenalty = optionsParser.get_int_value("skip_step_penalty");
    skipAffixPenalty = optionsParser.get_int_value("skip_affix_penalty");
    abbrevStepPenalty = optionsParser.get_int_value("abbrev_step_penalty");
    // The legacy options win over the current ones when they are set.
    int legacy_abbrev = optionsParser.get_int_value("abbrev_penalty");
    if (legacy_abbrev != kDefaultAbbrevPenalty) stemAbbrevPenalty = abbrevStepPenalty = legacy_abbrev;
    int legacy_skip = optionsParser.get_int_value("skip_stem_penalty");
    if (legacy_skip != kDefaultSkipPenalty) skipStemPenalty = skipStepPenalty = legacy_skip;
    delete parserConfig;
    parserConfig = new TeraStreetParserConfig(file_option(optionsParser, "affix_file"),
                                              file_option(optionsParser, "grammar_file"));
    return 0;
}

int DastStreetAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                               ZodReporter* rep) {
    if (string == nullptr || string[0] == 0) return 0;
    if (result == nullptr) return -1;
    if (streetParser == nullptr) {
        TeraStreetParserConfig none(nullptr, nullptr);
        auto* parser = new TeraStreetParser(parserConfig ? *parserConfig : none, pruneAny, rep);
        if (parser->prepare(nullptr, rep) < 0) {
            delete parser;
            return ZOD_ERROR("streetParser->prepare(nullptr, rep)", -1, -1);
        }
        streetParser = parser;
    }
    StreetGraph graph(string);
    streetParser->parse(&graph, rep);
    StreetPathAbbreviator abbreviator(&graph, stemAbbrevPenalty, abbrevStepPenalty,
                                      skipStemPenalty, skipStepPenalty, !partialStemSkip,
                                      !abbreviateSingle, pruneAny);
    abbreviator.abbreviate();

    // The value is never its own alias.
    std::set<std::string> given{string};
    ZodAttach scratch;
    StreetEdgePath* paths = nullptr;
    int num_paths = graph.walk(&paths, &scratch, pruneAny);
    int count = 0;
    for (int i = 0; i < num_paths; ++i) {
        const StreetEdgePath& path = paths[i];
        std::string text = path.to_string(&scratch);
        if (!text.empty() && given.insert(text).second) {
            result->add_alias(memAt.attach(text.c_str(), (long)text.size()), path.penalty);
            ++count;
        }
        if (skipAffixPenalty >= 0 && path.numEdges > 1) {
            std::string stem = path.get_stem(&scratch, true);
            if (!stem.empty() && given.insert(stem).second)
                result->add_alias(memAt.attach(stem.c_str(), (long)stem.size()),
                                  skipAffixPenalty + path.penalty);
        }
    }
    return count;
}

DastAliasGenericGenerator* DastStreetAliasGenerator::create_street_generator() {
    return new DastStreetAliasGenerator;
}

const char* DastStreetAliasGenerator::defaults() {
    static char buffer[ZodOptionsParser::DEFAULTS_SIZE];
    static const char* text = dast_alias_make_defaults(register_options, buffer);
    return text;
}

namespace {

const DastAliasGenericGenerator::Kind kStreetKind(DastAliasGenerator::STREET,
                                                  DastStreetAliasGenerator::create_street_generator,
                                                  DastStreetAliasGenerator::defaults);
// Built at load, so no build thread races to make it.
const char* const kStreetDefaults = DastStreetAliasGenerator::defaults();

}  // namespace
