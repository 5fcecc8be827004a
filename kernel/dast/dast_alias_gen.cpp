#include "kernel/dast/dast_alias_gen.h"

#include <cstring>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char* const kKindNames[DastAliasGenerator::NUM_KINDS] = {"FIRSTNAME", "LASTNAME", "EMAIL",
                                                               "TELEPHONE", "STREET"};

// `text` equals the upper-case `upper` in any letter case.
bool same_ignoring_case(const char* text, const char* upper) {
    for (;; ++text, ++upper) {
        if (toupper_C(*text) != *upper) return false;
        if (*upper == 0) return true;
    }
}

const char* shown(const char* text) { return text ? text : ""; }

int write_cache_switch() {
    static int value = ZodTracer::announce("ALIAS_GEN_WRITE_CACHE", &value, __FILE__, __LINE__);
    return value;
}

}  // namespace

// ---------------------------------------------------------------- results

int GeneratedAlias::compare(const GeneratedAlias* a, const GeneratedAlias* b) {
    int c = strcmp(shown(a->aliasString), shown(b->aliasString));
    if (c != 0) return c;
    // The sign of the difference, without its overflow.
    return (a->aliasPenalty > b->aliasPenalty) - (a->aliasPenalty < b->aliasPenalty);
}

DastAliasResult::~DastAliasResult() { delete_aliases(genAliases); }

void DastAliasResult::delete_aliases(GeneratedAlias* list) {
    while (list) {
        GeneratedAlias* next = list->next;
        delete list;
        list = next;
    }
}

int DastAliasResult::add_alias(const char* alias, int penalty) {
    if (alias == nullptr) return -1;
    auto* node = new GeneratedAlias;
    node->aliasString = alias;
    node->aliasPenalty = penalty;
    node->next = genAliases;
    genAliases = node;
    return ++numAliases;
}

void DastAliasResult::clean() { delete_aliases(detach_aliases()); }

GeneratedAlias* DastAliasResult::detach_aliases() {
    GeneratedAlias* list = genAliases;
    genAliases = nullptr;
    numAliases = 0;
    return list;
}

int DastAliasResult::merge_results(DastAliasResult* other) {
    if (other == nullptr || other == this || other->genAliases == nullptr) return numAliases;
    GeneratedAlias** tail = &genAliases;
    while (*tail) tail = &(*tail)->next;
    int added = other->numAliases;
    *tail = other->detach_aliases();
    numAliases += added;
    return numAliases;
}

void DastAliasResult::add_original_string(const char* text) {
    for (GeneratedAlias* a = genAliases; a; a = a->next) a->originalString = text;
}

void DastAliasResult::add_original_frequency(VInt n) {
    for (GeneratedAlias* a = genAliases; a; a = a->next) a->origFreq = n;
}

int DastAliasGenResult::add_alias(const char* alias, int penalty) {
    if (aliasGenerator == nullptr || alias == nullptr) return -1;
    return DastAliasResult::add_alias(aliasGenerator->memAt.attach(alias), penalty);
}

// ---------------------------------------------------------------- generators

DastAliasGenerator::~DastAliasGenerator() = default;

char* DastAliasGenerator::malloc_string(size_t n) { return static_cast<char*>(memAt.alloc(n)); }

int DastAliasGenerator::get_kind(const char* name) {
    if (name == nullptr) return UNKNOWN;
    for (int k = 0; k < NUM_KINDS; ++k)
        if (same_ignoring_case(name, kKindNames[k])) return k;
    return UNKNOWN;
}

const char* DastAliasGenerator::test_kind_name(int kind) {
    return kind >= 0 && kind < NUM_KINDS ? kKindNames[kind] : nullptr;
}

const char* DastAliasGenerator::get_defaults(const char* name) {
    int kind = get_kind(name);
    if (kind == UNKNOWN) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(), "Unrecognized Alias Generator: '%s'\n",
                                shown(name));
        return nullptr;
    }
    const DastAliasGenericGenerator::Kind* entry = DastAliasGenericGenerator::Kind::find(kind);
    if (entry == nullptr || entry->defaultsFunc == nullptr) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Alias Generator '%s' is not available\n", shown(name));
        return nullptr;
    }
    return entry->defaultsFunc();
}

DastAliasGenerator* DastAliasGenerator::create_generic_generator(const char* name,
                                                                 const char* options,
                                                                 ZodReporter* rep) {
    const DastAliasGenericGenerator::Kind* entry =
        DastAliasGenericGenerator::Kind::find(get_kind(name));
    if (entry == nullptr) return nullptr;
    DastAliasGenerator* generator = entry->createFunc();
    // A bad option string is reported by configure; the kind keeps its defaults.
    if (generator) generator->configure(options, rep);
    return generator;
}

DastAliasGenerator* DastAliasGenerator::create_scripting_generator(const char* configure_cmd,
                                                                   const char* generate_cmd,
                                                                   const char* options,
                                                                   ZodReporter* rep) {
    DastAliasGenerator* generator =
        DastAliasScriptingGenerator::factory(configure_cmd, generate_cmd);
    if (generator) generator->configure(options, rep);
    return generator;
}

DastAliasGenerator* DastAliasGenerator::factory(const AliasGenConfig* config, ZodReporter* rep) {
    if (config == nullptr) return nullptr;
    if (config->isGeneric)
        return create_generic_generator(config->generatorName, config->generatorOptions, rep);
    // Texts read from a file are data: running them as script commands would
    // let a base file execute code.
    if (config->readFromFile) {
        ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                                "Scripting alias generator of a stored configuration is not "
                                "run: '%s'\n",
                                shown(config->generateCommand));
        return nullptr;
    }
    return create_scripting_generator(config->configureCommand, config->generateCommand,
                                      config->generatorOptions, rep);
}

bool DastAliasGenerator::is_parallelizable(const AliasGenConfig* config) {
    if (config == nullptr || config->isGeneric) return true;
    if (config->readFromFile) return false;
    return DastAliasScriptingGenerator::is_parallelizable_scripting(config->configureCommand,
                                                                    config->generateCommand);
}

// ---------------------------------------------------------------- built-in kinds

int DastAliasGenericGenerator::activate_cache(const char*, const char*) { return -1; }
int DastAliasGenericGenerator::alias_cache_lookup(const char*, DastAliasResult*) { return -1; }
int DastAliasGenericGenerator::cache(const char*, DastAliasResult*) { return -1; }

DastAliasGenericGenerator::Kind*& DastAliasGenericGenerator::Kind::head() {
    static Kind* list = nullptr;
    return list;
}

DastAliasGenericGenerator::Kind::Kind(int key, CreateFunc* create, DefaultsFunc* defaults)
    : nextKind(head()), kindKey(key), createFunc(create), defaultsFunc(defaults) {
    head() = this;
}

DastAliasGenericGenerator::Kind::~Kind() {
    for (Kind** at = &head(); *at; at = &(*at)->nextKind) {
        if (*at == this) {
            *at = nextKind;
            return;
        }
    }
}

const DastAliasGenericGenerator::Kind* DastAliasGenericGenerator::Kind::find(int key) {
    for (const Kind* k = head(); k; k = k->nextKind)
        if (k->kindKey == key && k->createFunc) return k;
    return nullptr;
}

// ---------------------------------------------------------------- script-defined

DastAliasScriptingGenerator::~DastAliasScriptingGenerator() {
    if (aliasCache) aliasCache->flush();
    delete aliasCache;
}

int DastAliasScriptingGenerator::activate_cache(const char* dir, const char* cache_stem) {
    if (aliasCache != nullptr)
        return zod_error("dast_alias_gen", __LINE__, "aliasCache == nullptr", -1, 0, -1);
    ZodAttach scratch;
    char* file = DastAliasGenCache::file_name(dir, cache_stem, &scratch);
    if (file == nullptr)
        return zod_error("dast_alias_gen", __LINE__, "DastAliasGenCache::file_name(dir, stem)",
                         -1, 0, -1);
    aliasCache = new DastAliasGenCache;
    int count = aliasCache->read(file, &memAt);
    // Without a file to write the cache is only read; nothing else is lost.
    if (write_cache_switch()) aliasCache->open_cache_file(file);
    return count;
}

int DastAliasScriptingGenerator::alias_cache_lookup(const char* string, DastAliasResult* result) {
    return aliasCache ? aliasCache->lookup(string, result) : -1;
}

int DastAliasScriptingGenerator::cache(const char* string, DastAliasResult* result) {
    return aliasCache ? aliasCache->add(string, result) : -1;
}

DastAliasScriptingGenerator::Factory*& DastAliasScriptingGenerator::Factory::head() {
    static Factory* list = nullptr;
    return list;
}

DastAliasScriptingGenerator::Factory::Factory(DastAliasScriptingGenerator* prototype,
                                              int priority)
    : nextFactory(nullptr), protoType(prototype), prioLevel(priority) {
    link();
}

void DastAliasScriptingGenerator::Factory::link() {
    Factory** at = &head();
    while (*at && (*at)->prioLevel >= prioLevel) at = &(*at)->nextFactory;
    nextFactory = *at;
    *at = this;
}

DastAliasScriptingGenerator::Factory::~Factory() {
    for (Factory** at = &head(); *at; at = &(*at)->nextFactory) {
        if (*at == this) {
            *at = nextFactory;
            return;
        }
    }
}

DastAliasScriptingGenerator* DastAliasScriptingGenerator::factory(const char* configure_cmd,
                                                                  const char* generate_cmd) {
    if (generate_cmd == nullptr || generate_cmd[0] == 0) return nullptr;
    for (Factory* f = Factory::first(); f; f = f->nextFactory) {
        if (f->protoType == nullptr) continue;
        DastAliasScriptingGenerator* made = f->protoType->make(configure_cmd, generate_cmd);
        if (made) return made;
    }
    return nullptr;
}

bool DastAliasScriptingGenerator::is_parallelizable_scripting(const char* configure_cmd,
                                                              const char* generate_cmd) {
    DastAliasScriptingGenerator* made = factory(configure_cmd, generate_cmd);
    if (made == nullptr) return false;
    bool parallel = made->is_parallelizable();
    delete made;
    return parallel;
}

// ---------------------------------------------------------------- wrap

DastWrapAliasGenerator::DastWrapAliasGenerator(const char* name)
    : delegateName(memAt.attach(name)), delegateGen(nullptr) {}

DastWrapAliasGenerator::~DastWrapAliasGenerator() { delete delegateGen; }

int DastWrapAliasGenerator::init() {
    delete delegateGen;
    delegateGen = DastAliasScriptingGenerator::factory(nullptr, delegateName);
    if (delegateGen == nullptr) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Could not initialize alias generator with name '%s': Factory "
                                "returned null\n",
                                shown(delegateName));
        return -1;
    }
    return 0;
}

DastAliasGenerator* DastWrapAliasGenerator::clone() {
    auto* copy = new DastWrapAliasGenerator(delegateName);
    if (copy->init() < 0) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int DastWrapAliasGenerator::generate_aliases(const char* string, DastAliasResult* result,
                                             ZodReporter* rep) {
    if (delegateGen == nullptr) return -1;
    return delegateGen->generate_aliases(string, result, rep);
}

int DastWrapAliasGenerator::configure(const char* options, ZodReporter* rep) {
    if (delegateGen == nullptr) return -1;
    return delegateGen->configure(options, rep);
}

bool DastWrapAliasGenerator::is_parallelizable() const {
    return delegateGen != nullptr && delegateGen->is_parallelizable();
}

DastAliasScriptingGenerator* DastWrapAliasGenerator::make(const char*, const char*) {
    return nullptr;
}

// ---------------------------------------------------------------- configuration

void AliasGenConfig::assign(const char* name, const char* options, const char* configure_cmd,
                            const char* generate_cmd, bool is_generic) {
    generatorName = attach(name);
    generatorOptions = attach(options);
    configureCommand = attach(configure_cmd);
    generateCommand = attach(generate_cmd);
    isGeneric = is_generic;
}

int AliasGenConfig::save(ZodFile* file) const {
    file->put_string(configureCommand);
    file->put_string(generateCommand);
    file->put_string(generatorName);
    file->put_string(generatorOptions);
    file->put_bool(isGeneric);
    return 0;
}

int AliasGenConfig::read(ZodFile* file) {
    char** texts[] = {&configureCommand, &generateCommand, &generatorName, &generatorOptions};
    readFromFile = true;
    try {
        for (char** text : texts) {
            char* got = file->get_string(this);
            // A mapped text points into the file; the configuration keeps its own.
            *text = got && file->is_mapped() ? attach(got) : got;
        }
        isGeneric = file->get_bool();
    } catch (const ZodException&) {
        return zod_error("dast_alias_gen", __LINE__, "file->get_string(this)", -1, 0, -1);
    }
    if (file->has_failed())
        return zod_error("dast_alias_gen", __LINE__, "file->get_string(this)", -1, 0, -1);
    return 0;
}

AliasGenConfig* AliasGenConfig::copy(const AliasGenConfig* orig) {
    if (orig == nullptr) return nullptr;
    auto* config = new AliasGenConfig;
    config->assign(orig->generatorName, orig->generatorOptions, orig->configureCommand,
                   orig->generateCommand, orig->isGeneric);
    config->readFromFile = orig->readFromFile;
    return config;
}
