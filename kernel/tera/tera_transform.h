// String transformations: the interface every kind implements, the registry
// of prototypes that turns descriptions and saved records into objects, and
// the chain "A < B" of two transformations (B applied first).
//
// Ownership: `factory`, `magic_read`, `make` and `copy` return new objects
// the caller deletes. Strings returned by `code` belong to the `ZodAttach`
// passed in. A chain owns its two parts. Prototypes are static objects that
// live until the process ends.
//
// Threads: prototypes register while the library loads (static initialisers,
// loading thread); the registry takes no lock and is only read afterwards,
// so `factory` and `magic_read` are safe from any thread once loading is
// done. A transformation is immutable after `make` or `read`; whether `code`
// may run on several threads at once on one object is what
// `is_parallelizable` answers. The resource path is set by the faces before
// work starts.
#ifndef TERA_TRANSFORM_H
#define TERA_TRANSFORM_H

class ZodAttach;
class ZodFile;

class TeraTransform {
public:
  // Place of a kind among the kinds of equal priority. The registry orders
  // by descending priority, then by ascending rank, then by registration, so
  // the built-in order holds whatever order the static initialisers of the
  // kinds' files run in.
  enum Rank {
    RANK_GEO = 1,          // address normaliser of the geographic method
    RANK_PHONE = 2,        // "FONEX"
    RANK_SNOWBALL = 3,     // "SNWBX"
    RANK_STANDARD = 4,     // "STDX"
    RANK_ANY_TO_LATIN = 5, // "A2LX"
    RANK_TRANSLIT = 6,     // "TRLIT"
    RANK_PINYIN = 7,       // "PINYX"
    RANK_NONE = 1000,      // unranked kinds: after the ranked ones, by registration
  };
  // Priority of the built-in kinds.
  static constexpr int BUILTIN_PRIORITY = 2;

  // One registration record per prototype; a static object next to its
  // prototype. Requires: `proto` outlives the record (is constructed first).
  class Factory {
  public:
    Factory* nextFactory;     // next record of the registry
    TeraTransform* protoType; // the kind's prototype
    int prioLevel;            // higher priorities are asked first
    int orderRank;            // see Rank

    Factory(TeraTransform* proto, int prio, int rank = RANK_NONE);
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Links `record` into the registry at its place; a record that is
    // already linked stays where it is. 1 when linked now, 0 when it was.
    static int link(Factory* record);
    // The first record of the registry (null while empty).
    static Factory* first() { return factoryList; }

  private:
    static Factory* factoryList;  // constant-initialised: safe in any load order
  };

  TeraTransform() = default;
  TeraTransform(const TeraTransform&) = delete;
  TeraTransform& operator=(const TeraTransform&) = delete;
  virtual ~TeraTransform();

  // The transformed query, allocated in `at`; null for a null query.
  virtual char* code(const char* query, ZodAttach* at) = 0;
  // Several results: `*out` gets an array of strings in `at`; their number.
  // The default holds the one result of the slot above.
  virtual int code(const char* query, char*** out, ZodAttach* at);
  // -1: not supported.
  virtual int eval(const char* query);
  // The kind's settings: 0 on success, negative on failure. The defaults
  // read and write nothing.
  virtual int read(ZodFile* file);
  virtual int save(ZodFile* file) const;
  // The kind's magic code (magic_number of its five-character code).
  virtual int magic() const = 0;
  // Called on a prototype: a new object when the kind accepts the
  // description, else null; a null description gives an empty object ready
  // for `read`.
  virtual TeraTransform* make(const char* description, const char* encoding) const = 0;
  virtual TeraTransform* copy() const = 0;
  // 1: a word index maps the output through its character map; 0: the
  // output bytes are tokens already.
  virtual int needs_map() const;
  // true: `code` may run on several threads at once on one object.
  virtual bool is_parallelizable() const;

  // A new transformation for the description, or null when nothing accepts
  // it, a part of a chain is unknown, or a chain has MAX_CHAIN_DEPTH or more
  // separators. "A < B" splits at the first '<' that is not the first
  // character and not escaped by an odd run of backslashes; A is trimmed of
  // blanks, B of leading white space; "A < B < C" nests to the right. A null
  // encoding means "utf-8".
  static TeraTransform* factory(const char* description, const char* encoding);
  // The magic code as a 32-bit integer, then `save`; what `save` returns.
  int magic_save(ZodFile* file) const;
  // What `magic_save` wrote, as a new object; null for an unknown magic code,
  // a failed read (reported) or chains nested deeper than MAX_CHAIN_DEPTH.
  // The file layer's exceptions (a read past the end of a buffer) pass
  // through; nothing is leaked then.
  static TeraTransform* magic_read(ZodFile* file);

  // Nesting limit of saved chains: bounds the recursion a crafted file can cause.
  static constexpr int MAX_CHAIN_DEPTH = 32;

  // The process-wide resource directory: a copy of `path` (null clears it).
  static void set_resource_path(const char* path);
  static const char* get_resource_path();
};

// "A < B": `chainTrafo` (written after '<') codes first, `prefixTrafo` codes
// its result. Made only by the factory (which never builds a chain with a
// missing part) or by `magic_read`.
class TeraChainTransform : public TeraTransform {
public:
  TeraTransform* prefixTrafo;  // owned; applied second
  TeraTransform* chainTrafo;   // owned; applied first

  // An empty chain, ready for `read`.
  TeraChainTransform();
  // Takes ownership of both parts. Requires: both are not null.
  TeraChainTransform(TeraTransform* prefix, TeraTransform* chain);
  ~TeraChainTransform() override;

  using TeraTransform::code;
  char* code(const char* query, ZodAttach* at) override;
  int eval(const char* query) override;
  // Both parts as full records, prefix first; -1 when a part cannot be read.
  int read(ZodFile* file) override;
  int save(ZodFile* file) const override;
  int magic() const override;
  // Always null: chains are made by the factory.
  TeraTransform* make(const char* description, const char* encoding) const override;
  TeraTransform* copy() const override;
  int needs_map() const override;
  bool is_parallelizable() const override;

  // The magic code of a saved chain, "TCHNX".
  static int chain_magic();
};

#endif
