// Alias generators: objects that turn one field value into alias strings with
// penalties, and the configuration a base field stores for its generator.
//
// Three families: built-in kinds selected by name (FIRSTNAME, LASTNAME,
// EMAIL, TELEPHONE, STREET), each registering itself with a
// `DastAliasGenericGenerator::Kind` record at library load; script-defined
// generators made by a script engine's prototype (`Factory` records) from a
// configure and a generate command; and the wrap generator, which finds a
// script-defined generator by name and forwards to it.
//
// A configuration read from a base file (`AliasGenConfig::read`) never hands
// its command texts to a script engine: `factory` makes built-in kinds from
// it by registered name only, and a scripting configuration read from a file
// gives no generator. Commands reach an engine only from a configuration the
// application made in this process.
//
// Ownership: a generator's `memAt` owns every text it produces; they live
// until the generator is deleted. A result owns its list nodes, never their
// texts. `AliasGenConfig` owns its texts. Factories answer new objects that
// belong to the caller.
//
// Threads: a generator and a result serve one thread at a time. The kind and
// prototype registries are written at library load (or by single-threaded
// tests) and only read afterwards.
#ifndef DAST_ALIAS_GEN_H
#define DAST_ALIAS_GEN_H

#include <cstddef>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodFile;
class ZodReporter;
class ZodBSInterface;
class AliasGenConfig;
class AliasSet;
class DastAliasGenCache;

// One generated alias; a node of a singly linked list.
struct GeneratedAlias {
    const char* aliasString = nullptr;     // not owned
    int aliasPenalty = 0;
    int aliasID = -1;                      // set when the field numbers its aliases
    VInt origFreq = -1;                    // frequency of the source value
    const char* originalString = nullptr;  // the source value, not owned
    GeneratedAlias* next = nullptr;

    // Byte-wise by alias text, then by penalty: negative, 0 or positive.
    static int compare(const GeneratedAlias* a, const GeneratedAlias* b);
};

// The list a generator fills, newest alias first.
class DastAliasResult {
public:
    GeneratedAlias* genAliases = nullptr;
    int numAliases = 0;

    DastAliasResult() = default;
    // Frees the nodes, never their texts.
    virtual ~DastAliasResult();
    DastAliasResult(const DastAliasResult&) = delete;
    DastAliasResult& operator=(const DastAliasResult&) = delete;

    // Puts an alias referring to `alias` (not copied) at the head; the new
    // length, or -1 for a null text (nothing added).
    virtual int add_alias(const char* alias, int penalty);

    void clean();
    // The list, now the caller's (free it with delete_aliases); leaves the
    // result empty.
    GeneratedAlias* detach_aliases();
    int get_num_aliases() const { return numAliases; }
    GeneratedAlias* get_aliases() const { return genAliases; }
    // Appends `other`'s list at the end of this one and empties `other`; the
    // new length.
    int merge_results(DastAliasResult* other);
    // Sets the source value, or its frequency, on every alias of the list.
    void add_original_string(const char* text);
    void add_original_frequency(VInt n);
    // Moves the aliases into `set` in list order; the text of each new
    // element is entered into `entries` (when given) with count 0. Leaves
    // the result empty. The number of new elements, or -1 (reported) for no
    // set or a failed entry.
    int add_to_alias_set(AliasSet* set, ZodBSInterface* entries);

    // Frees a detached list's nodes.
    static void delete_aliases(GeneratedAlias* list);
};

class DastAliasGenerator;

// A result whose aliases are copied into its generator's memory first, so
// that texts a script hands over outlive the call.
class DastAliasGenResult : public DastAliasResult {
public:
    DastAliasGenerator* aliasGenerator;  // not owned

    explicit DastAliasGenResult(DastAliasGenerator* generator) : aliasGenerator(generator) {}
    // -1 also without a generator.
    int add_alias(const char* alias, int penalty) override;
};

class DastAliasGenerator {
public:
    // Kind numbers of the built-in generators.
    enum AliasGeneratorsKeys {
        UNKNOWN = -1,
        FIRSTNAME = 0,
        LASTNAME = 1,
        EMAIL = 2,
        TELEPHONE = 3,
        STREET = 4,
        NUM_KINDS = 5  // count, no kind
    };

    ZodAttach memAt;  // owns every text the generator produces

    DastAliasGenerator() = default;
    virtual ~DastAliasGenerator();
    DastAliasGenerator(const DastAliasGenerator&) = delete;
    DastAliasGenerator& operator=(const DastAliasGenerator&) = delete;

    // An independent generator with the same settings, or null.
    virtual DastAliasGenerator* clone() = 0;
    // Adds the aliases of `string` to `result`; a count defined by the kind.
    virtual int generate_aliases(const char* string, DastAliasResult* result,
                                 ZodReporter* rep) = 0;
    // The alias cache of the kind: -1 where it has none.
    virtual int activate_cache(const char* dir, const char* cache_stem) = 0;
    // 0 with the cached aliases added when `string` is cached, else -1.
    virtual int alias_cache_lookup(const char* string, DastAliasResult* result) = 0;
    virtual int cache(const char* string, DastAliasResult* result) = 0;
    // Reads the kind's option string; 0, or -1 (reported) for a bad string.
    virtual int configure(const char* options, ZodReporter* rep) = 0;
    virtual bool is_parallelizable() const = 0;

    // `n` bytes owned by the generator.
    char* malloc_string(size_t n);

    // The kind of a name in any letter case; UNKNOWN for others.
    static int get_kind(const char* name);
    // The name of a kind; null outside 0..4. Tests check the kind table with it.
    static const char* test_kind_name(int kind);

    // The default option string of a built-in kind; null (with a warning
    // through the default reporter) for an unknown or unavailable kind.
    static const char* get_defaults(const char* name);
    // A built-in kind configured with `options` (kept at its defaults when
    // they do not parse); null for an unknown or unavailable kind.
    static DastAliasGenerator* create_generic_generator(const char* name, const char* options,
                                                        ZodReporter* rep);
    // A script engine's generator for the two commands, configured with
    // `options`; null when no engine answers.
    static DastAliasGenerator* create_scripting_generator(const char* configure_cmd,
                                                          const char* generate_cmd,
                                                          const char* options, ZodReporter* rep);
    // The generator `config` describes; null for none, for an unknown kind and
    // for a scripting configuration read from a file (warned through `rep`).
    static DastAliasGenerator* factory(const AliasGenConfig* config, ZodReporter* rep);
    // Whether a field so configured may be processed in parallel with others.
    static bool is_parallelizable(const AliasGenConfig* config);
};

// The base of the built-in kinds: always parallelizable, never cached.
class DastAliasGenericGenerator : public DastAliasGenerator {
public:
    int activate_cache(const char* dir, const char* cache_stem) override;
    int alias_cache_lookup(const char* string, DastAliasResult* result) override;
    int cache(const char* string, DastAliasResult* result) override;
    bool is_parallelizable() const override { return true; }

    // The registration of one built-in kind, made by a static object in the
    // kind's source file; the newest registration of a kind is used.
    // Destroying a record unregisters it.
    class Kind {
    public:
        // A generator with the kind's built-in defaults.
        typedef DastAliasGenericGenerator* CreateFunc();
        // The kind's defaults string, built once at library load.
        typedef const char* DefaultsFunc();

        Kind* nextKind;
        int kindKey;  // AliasGeneratorsKeys
        CreateFunc* createFunc;
        DefaultsFunc* defaultsFunc;

        Kind(int key, CreateFunc* create, DefaultsFunc* defaults);
        ~Kind();
        Kind(const Kind&) = delete;
        Kind& operator=(const Kind&) = delete;

        // The registration of `key`, or null.
        static const Kind* find(int key);

    private:
        static Kind*& head();
    };
};

// The base of script-defined generators. Script engines register a
// prototype through a `Factory`; a prototype's `make` answers a generator for
// commands of its engine. Results may be kept between builds in an alias
// cache file (dast_alias_cache.h).
class DastAliasScriptingGenerator : public DastAliasGenerator {
public:
    DastAliasGenCache* aliasCache = nullptr;  // owned; none until activate_cache

    DastAliasScriptingGenerator() = default;
    // Flushes and deletes the cache.
    ~DastAliasScriptingGenerator() override;

    // Reads "<dir>/<cache_stem>.alias.cache" into a new cache and, with the
    // trace switch "ALIAS_GEN_WRITE_CACHE", opens it for appending; the
    // cache's entry count. -1 (reported) for a stem that cannot be a file
    // name or a null directory, and for a second activation.
    int activate_cache(const char* dir, const char* cache_stem) override;
    // The cache's lookup and add; -1 without a cache.
    int alias_cache_lookup(const char* string, DastAliasResult* result) override;
    int cache(const char* string, DastAliasResult* result) override;

    // Prepares a generator made by a constructor; 0, or -1.
    virtual int init() = 0;
    // A prototype's generator for the commands; null when they are not its
    // engine's.
    virtual DastAliasScriptingGenerator* make(const char* configure_cmd,
                                              const char* generate_cmd) = 0;

    // A prototype's registration. The list is ordered by falling priority,
    // equal priorities in the order they registered; a record in the list
    // already is not linked again. Destroying a record unregisters it. The
    // prototype stays its registrant's.
    class Factory {
    public:
        Factory* nextFactory;
        DastAliasScriptingGenerator* protoType;
        int prioLevel;

        Factory(DastAliasScriptingGenerator* prototype, int priority);
        ~Factory();
        Factory(const Factory&) = delete;
        Factory& operator=(const Factory&) = delete;

        static Factory* first() { return head(); }

    private:
        void link();
        static Factory*& head();
    };

    // The first generator a prototype makes, in list order; null for an
    // absent or empty generate command or when none answers.
    static DastAliasScriptingGenerator* factory(const char* configure_cmd,
                                                const char* generate_cmd);
    static bool is_parallelizable_scripting(const char* configure_cmd, const char* generate_cmd);
};

// Forwards to the script-defined generator found under a name. Usable after
// a successful `init()`; before it, generate_aliases and configure answer -1.
class DastWrapAliasGenerator : public DastAliasScriptingGenerator {
public:
    char* delegateName;               // owned by memAt
    DastAliasGenerator* delegateGen;  // owned

    explicit DastWrapAliasGenerator(const char* name);
    ~DastWrapAliasGenerator() override;

    DastAliasGenerator* clone() override;
    int generate_aliases(const char* string, DastAliasResult* result, ZodReporter* rep) override;
    int configure(const char* options, ZodReporter* rep) override;
    bool is_parallelizable() const override;
    // Finds the delegate; -1 (warned) when no engine answers for the name.
    int init() override;
    // Never: wrap prototypes make nothing.
    DastAliasScriptingGenerator* make(const char* configure_cmd, const char* generate_cmd) override;
};

// The alias-generator configuration a base field stores. Every text may be
// absent (null).
class AliasGenConfig : public ZodAttach {
public:
    char* configureCommand = nullptr;
    char* generateCommand = nullptr;
    char* generatorName = nullptr;
    char* generatorOptions = nullptr;
    bool isGeneric = true;  // false for the generator type "scripting"
    // Set by `read` (kept by `copy`, not saved): the texts came from a file,
    // so its commands are never handed to a script engine.
    bool readFromFile = false;

    AliasGenConfig() = default;

    // Copies the texts (any may be null) into the configuration.
    void assign(const char* name, const char* options, const char* configure_cmd,
                const char* generate_cmd, bool is_generic);

    // The four texts, then isGeneric. 0.
    int save(ZodFile* file) const;
    // 0, or -1 when the file ends early or holds a damaged text.
    int read(ZodFile* file);
    // A new configuration with copies of `orig`'s texts and flags; null for null.
    static AliasGenConfig* copy(const AliasGenConfig* orig);
};

#endif
