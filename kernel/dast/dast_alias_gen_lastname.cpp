// LASTNAME: the words of a family name that are no skip words (particles,
// titles, name affixes), and the run of words after the last skip word.
// Skip words live in a word automaton over a map that folds case, accents
// and umlauts, built from a file or from the built-in list.
#include <memory>
#include <string>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_gen.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

// The built-in list; "fuer" stands twice, the automaton keeps it once.
const char* const kSkipwords[DastLastnameAliasGenerator::NUM_BUILTIN_SKIPWORDS] = {
    "aan", "aka", "al", "alias", "am", "an", "and", "apl", "ass", "auf", "auff", "aufm", "aus",
    "bau", "bauing", "bei", "beim", "bey", "bij", "bin", "boven", "bsc", "ceu", "che", "cid",
    "coz", "d", "da", "dai", "dal", "dall", "dalla", "dalle", "dallo", "das", "de", "degli", "dei",
    "del", "deli", "dell", "della", "delle", "delli", "dello", "dem", "den", "dent", "der", "des",
    "di", "die", "dipl", "dit", "do", "don", "dos", "dpl", "dr", "drs", "du", "ein", "einem",
    "einen", "el", "emer", "eta", "etc", "fam", "familie", "fille", "fils", "frau", "fraeulein",
    "frl", "fuer", "fur", "fuer", "geb", "geboren", "geh", "gen", "genannt", "gil", "gli", "gnt",
    "grad", "hab", "habil", "herr", "herrn", "het", "hon", "iii", "in", "ing", "jnr", "jun",
    "junior", "kfm", "la", "las", "le", "les", "los", "mac", "mba", "med", "mere", "miss", "mit",
    "mme", "mr", "mrs", "ms", "msc", "msgr", "mus", "nee", "oder", "oec", "onder", "op", "over",
    "pere", "phd", "priv", "prof", "rev", "saint", "san", "sankt", "sen", "senior", "sir", "snr",
    "te", "ten", "ter", "the", "thi", "tho", "thoe", "thom", "thor", "thum", "to", "tor", "tot",
    "tum", "uijt", "uit", "und", "unten", "unter", "unterm", "v", "van", "ven", "ver", "vet",
    "vom", "von", "voor", "vor", "vorm", "vorn", "zu", "zum", "zur", "zurd",
};

void register_options(ZodOptionsParser* parser) {
    parser->add_int_option("alias_penalty", 5, "The alias penalty");
    parser->add_string_option("skipwords_file", nullptr, "File containing skipword definitions");
}

// The built-in list as a word list; each entry's info and line number is its
// position.
class SkipwordsReader : public TeraReader {
public:
    int get_line(const char** string, Large* info, VInt* line_num) override {
        const char* word = DastLastnameAliasGenerator::builtin_skipword(next);
        if (word == nullptr) return 0;
        *string = word;
        *info = (Large)next;
        *line_num = (VInt)next;
        ++next;
        return 1;
    }
    int rewind() override {
        next = 0;
        return 0;
    }
    VInt get_estimate() override { return DastLastnameAliasGenerator::NUM_BUILTIN_SKIPWORDS; }

private:
    int next = 0;
};

// Fields build their generators on worker threads at once: the small
// automaton leaves the process's named build timers alone.
class SideBuildScope {
public:
    SideBuildScope() : was(tera_auto_side_build) { tera_auto_side_build = true; }
    ~SideBuildScope() { tera_auto_side_build = was; }
    SideBuildScope(const SideBuildScope&) = delete;
    SideBuildScope& operator=(const SideBuildScope&) = delete;

private:
    bool was;
};

bool is_separator(char c) { return c == ' ' || c == '-' || c == '.'; }

// The state of one value; positions are byte offsets into `s`.
class LastnameParser {
public:
    LastnameParser(DastLastnameAliasGenerator* generator, DastAliasResult* result,
                   const char* text)
        : gen(generator), res(result), s(text) {}

    void parse();

private:
    DastLastnameAliasGenerator* gen;
    DastAliasResult* res;
    const char* s;
    int startPos = 0;
    int lastStartPos = 0;
    int lastEndPos = 0;
    int skipWordEnd = 0;  // behind the last skip word and its separators
    int curPos = 0;

    // Whether [start, end) is a skip word; any other non-empty span is added.
    bool add_alias(int start, int end) {
        if (start >= end) return false;
        if (gen->is_skipword(s, start, end)) return true;
        res->add_alias(gen->memAt.attach(s + start, (long)(end - start)), gen->aliasPenalty);
        return false;
    }
    // The phrase since the previous skip word, when it has several words.
    void add_phrase() {
        if (skipWordEnd < lastStartPos) add_alias(skipWordEnd, lastEndPos);
    }
    void word_end();
    void name_end();
};

void LastnameParser::word_end() {
    bool skip = add_alias(startPos, curPos);
    int word_end = curPos;
    while (is_separator(s[curPos])) ++curPos;
    if (skip) {
        add_phrase();
        skipWordEnd = curPos;
    }
    lastEndPos = word_end;
    lastStartPos = startPos;
    startPos = curPos;
}

void LastnameParser::name_end() {
    // A single word is the value itself.
    if (startPos == 0) return;
    if (add_alias(startPos, curPos)) {
        add_phrase();
        skipWordEnd = curPos;
    } else if (0 < skipWordEnd && skipWordEnd < startPos) {
        add_alias(skipWordEnd, curPos);
    }
}

void LastnameParser::parse() {
    while (s[curPos] != 0) {
        if (is_separator(s[curPos])) {
            word_end();
            if (s[curPos] == 0) break;
        }
        curPos = dast_alias_char_end(s, curPos);
    }
    name_end();
}

}  // namespace

DastLastnameAliasGenerator::DastLastnameAliasGenerator() {
    register_options(&optionsParser);
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.deaccentuate();
    config.expand_umlauts();
    config.compile_map(&internalMap);
}

DastLastnameAliasGenerator::~DastLastnameAliasGenerator() { delete skipwordsAuto; }

DastAliasGenerator* DastLastnameAliasGenerator::clone() {
    auto* copy = new DastLastnameAliasGenerator;
    copy->aliasPenalty = aliasPenalty;
    copy->skipwordsFile = copy->configAt.attach(skipwordsFile);
    return copy;
}

int DastLastnameAliasGenerator::configure(const char* options, ZodReporter* rep) {
    skipwordsFile = nullptr;
    if (optionsParser.parse(options, rep) < 0)
        return ZOD_ERROR("parser->parse(options, rep)", -1, -1);
    aliasPenalty = optionsParser.get_int_value("alias_penalty");
    configAt.release();
    skipwordsFile = configAt.attach(optionsParser.get_string_value("skipwords_file"));
    return read_skipwords(rep);
}

int DastLastnameAliasGenerator::read_skipwords(ZodReporter* rep) {
    ZodReporter::pstart(rep, 1, "Reading skipwords");
    auto fresh = std::make_unique<TeraAuto>(&internalMap, nullptr);
    int made = -1;
    SideBuildScope side;
    try {
        if (skipwordsFile != nullptr && skipwordsFile[0] != 0) {
            ZodFileInput input(skipwordsFile, 100000, true);
            TeraStandardReader reader(&input, 16);
            made = fresh->make(&reader, &internalMap, 100, 0, rep, nullptr, nullptr);
        } else {
            SkipwordsReader reader;
            made = fresh->make(&reader, &internalMap, 100, 0, rep, nullptr, nullptr);
        }
    } catch (const ZodException&) {
        // A build worker must get an answer, not an exception.
        ZodReporter::pstop(rep, "Reading skipwords");
        return ZOD_ERROR("ZodFileInput(skipwordsFile, 100000, true)", -1, -1);
    }
    ZodReporter::pstop(rep, "Reading skipwords");
    if (made < 0) return ZOD_ERROR("skipwordsAuto->make(reader, map, 100, 0)", made, -1);
    delete skipwordsAuto;
    skipwordsAuto = fresh.release();
    // Path number 0 stands for "no entry" and for the first entry: keep the
    // first entry's text to tell them apart.
    ZodAttach scratch;
    const char* first = skipwordsAuto->get_entry(0, &scratch);
    firstSkipword = first ? first : "";
    return 0;
}

bool DastLastnameAliasGenerator::is_skipword(const char* s, int start, int end) const {
    if (skipwordsAuto == nullptr || start >= end) return false;
    std::string word(s + start, (size_t)(end - start));
    if (skipwordsAuto->get_internal_id(word.c_str()) != 0) return true;
    return !firstSkipword.empty() && internalMap.compare(word.c_str(), firstSkipword.c_str(), true) == 0;
}

int DastLastnameAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                                 ZodReporter*) {
    if (string == nullptr || string[0] == 0) return 0;
    if (result == nullptr) return -1;
    while (*string == ' ' || *string == '-') ++string;
    LastnameParser parser(this, result, string);
    parser.parse();
    return 0;
}

DastAliasGenericGenerator* DastLastnameAliasGenerator::create_lastname_generator() {
    return new DastLastnameAliasGenerator;
}

const char* DastLastnameAliasGenerator::builtin_skipword(int i) {
    return i >= 0 && i < NUM_BUILTIN_SKIPWORDS ? kSkipwords[i] : nullptr;
}

const char* DastLastnameAliasGenerator::defaults() {
    static char buffer[ZodOptionsParser::DEFAULTS_SIZE];
    static const char* text = dast_alias_make_defaults(register_options, buffer);
    return text;
}

namespace {

const DastAliasGenericGenerator::Kind kLastnameKind(
    DastAliasGenerator::LASTNAME, DastLastnameAliasGenerator::create_lastname_generator,
    DastLastnameAliasGenerator::defaults);
// Built at load, so no build thread races to make it.
const char* const kLastnameDefaults = DastLastnameAliasGenerator::defaults();

}  // namespace
