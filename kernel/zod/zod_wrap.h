// ZodWrap: the base of every object saved as a file of its own, and the
// registries that re-create such objects without the caller knowing their
// class.
//
// A saved image is the 32-bit version magic 0xff08005a followed by what the
// subclass's `save` writes (its magic code first). A subclass supplies only
// `read` and `save`; ZodWrap stores the image into a file, a caller's buffer,
// a count or a memory report, and loads it from a stream, a mapping (lazy,
// locked or touched) or a copy in memory.
//
// Ownership: an object loaded by mapping keeps its `ZodFile` (`mapFile`), and
// one read from memory keeps its copy of the image (`staticBuffer`), for its
// whole life, because its data may point into them; the destructor releases
// both. An object holds at most one image: a second `load` or
// `read_with_magic` on an object that holds one is refused.
//
// A loader trusts nothing in the file: a short, corrupt or over-long image
// makes `load`, `read_with_magic` and `factory` fail with a negative code or
// null and one `zod_error` line, also where the file layer throws.
//
// Threads: one thread at a time per object; objects loaded by mapping may be
// read from several threads. The registries are filled by static initialisers
// at library load and only read afterwards.
#ifndef ZOD_WRAP_H
#define ZOD_WRAP_H

#include <cstddef>

#include "kernel/zod/zod_types.h"

class ZodFile;
class ZodReporter;
class ZodMemPoint;

// An allocator handed to `ZodWrap::copy`: memory of at least the given size.
typedef void* ZodAlloc(size_t size);

class ZodWrap {
public:
  // How `load` opens a file.
  enum ModeType {
    FROM_FILE = 0,         // read as a stream; the data is copied
    FROM_MAP = 1,          // mapped; pages come in on first use
    FROM_LOCKED_MAP = 2,   // mapped, locked and loaded at once
    FROM_TOUCHED_MAP = 3,  // mapped; every page read once at load
    FROM_LOADED_MAP = 4,   // declared only: `load` refuses it
  };

  ZodFile* mapFile;    // the mapping the object's data may point into
  char* staticBuffer;  // the copied image the object's data may point into

  ZodWrap();
  virtual ~ZodWrap();
  ZodWrap(const ZodWrap&) = delete;
  ZodWrap& operator=(const ZodWrap&) = delete;

  // The subclass's own data, starting with its magic code: 0 or more on
  // success, negative on failure.
  virtual VInt read(ZodFile* file) = 0;
  virtual VInt save(ZodFile* file) const = 0;

  // ---- saving ----
  // The version magic, then `save`; what `save` returns.
  VInt save_with_magic(ZodFile* file) const;
  // Writes the file (measured first and announced with pscale when `rep` is
  // set; the digest line goes to `rep`). -1 when the file cannot be created,
  // otherwise what `save_with_magic` returns.
  VInt dump(const char* filename, ZodReporter* rep = nullptr) const;
  // The exact length of the image; -1 when `save` fails.
  VInt size() const;
  // Writes the image into memory from `_alloc` (asked for size() + 1 bytes,
  // kept by the caller); the size, or -1.
  VInt copy(ZodAlloc* _alloc) const;
  // Writes the image into the caller's buffer of `sz` bytes; the bytes
  // written, or -1, writing nothing past `sz`, when the image does not fit.
  VInt collect(char* buffer, Huge sz) const;
  // The memory report of saving, titled `title`, ending with the point
  // "END_OF_OBJECT"; the caller frees it with ZodMemPoint::remove. Null on
  // failure.
  ZodMemPoint* memory_usage(const char* title) const;

  // ---- loading into this object ----
  // What `read` returns; -2 the file cannot be opened, -3 it cannot be
  // mapped, -5 to -8 a wrong version magic (-(4 + reason)), -1 for an
  // unknown mode, a second image, a short or over-long image, or a
  // negative `read` result (which is returned as it is).
  VInt load(const char* file, int mode = FROM_FILE, ZodReporter* rep = nullptr);
  // Copies the image into `staticBuffer` and reads it in place; results as
  // for `load`.
  VInt read_with_magic(const char* buffer, size_t size);

  // ---- objects whose class the caller does not know ----
  // Consumes the version magic, then asks the registered factories in list
  // order; the first object made, its type name through `type_name`. Null
  // for a wrong version magic or a file no factory accepts.
  static ZodWrap* factory(ZodFile* file, const char** type_name);
  // Opens `filename` as a stream; the object when its type name equals
  // `expected_type_name` and the whole file was read, else null (an object
  // already made is deleted).
  static ZodWrap* factory(const char* filename, const char* expected_type_name);
};

// The registry of saved classes: one static entry per class, linked in front
// of the list by its constructor at library load. An entry's `magicFunc`
// looks at the next 32-bit value without consuming it and, when it is its
// class's magic code, makes the object and reads it; otherwise null.
template <class T>
class MagicFactory {
public:
  typedef T* MagicFunc(ZodFile* file);
  typedef T* CreateFunc();

  MagicFactory* nextFactory;  // registered before this one
  MagicFunc* magicFunc;
  CreateFunc* create;         // an empty object; kept, not called here
  const char* typeName;       // type name of a pointer to the class

  static MagicFactory* factoryList;  // the newest entry

  MagicFactory(MagicFunc* func, CreateFunc* cfunc, const char* type_name);
  MagicFactory(const MagicFactory&) = delete;
  MagicFactory& operator=(const MagicFactory&) = delete;

  // As ZodWrap::factory(file, type_name).
  static T* produce(ZodFile* file, const char** type_name);
};

extern template class MagicFactory<ZodWrap>;

// The usual magicFunc of a class saved under `magic`: null (declined) unless
// the next value is that magic code; else a new object of `create` read from
// the file. One that does not read is deleted and the file put back where it
// was, so that no half-filled object is handed out and the next entry sees
// the same position.
ZodWrap* read_or_decline(ZodFile* file, const char* magic, ZodWrap* (*create)());

// Non-template parts of MagicConstructor.
class MagicConstructorBase {
protected:
  // Builds the letter-case maps and returns a copy of `name` that lives as
  // long as the process (the sample that gave it is deleted).
  static const char* keep_name(const char* name);
  // An upper-case copy of `name`; free it with `drop_name`.
  static char* upper_name(const char* name);
  static void drop_name(char* name);
  static bool same_name(const char* a, const char* b);
};

// One list per base class `T` of classes that are re-created from their
// magic code or name (field methods, detectors). `T` offers `magic()` and
// `get_name()`.
template <class T>
class MagicConstructor : MagicConstructorBase {
public:
  typedef T* ConstructFunc();

  MagicConstructor* nextConstructor;
  int magicNumber;           // the class's magic code
  const char* magicName;     // the class's name
  ConstructFunc* constructFunc;

  explicit MagicConstructor(ConstructFunc* func)
      : nextConstructor(nullptr), magicNumber(0), magicName(nullptr), constructFunc(func) {
    T* sample = func();
    magicNumber = sample->magic();
    magicName = keep_name(sample->get_name());
    delete sample;
    nextConstructor = get_constructors();
    get_constructors() = this;
  }
  MagicConstructor(const MagicConstructor&) = delete;
  MagicConstructor& operator=(const MagicConstructor&) = delete;

  // The list head of this base class. Not inline: the library's own base
  // classes have theirs instantiated in the library alone (declared extern
  // beside them), so a module loaded next to it reads the list the
  // library's classes joined, not an empty copy of its own.
  static MagicConstructor*& get_constructors();

  // A new empty object of the first class with code `magic`; null for none.
  static T* produce(int magic) {
    for (MagicConstructor* c = get_constructors(); c; c = c->nextConstructor)
      if (c->magicNumber == magic) return c->constructFunc();
    return nullptr;
  }

  // A new empty object of the first class whose name equals `name` in upper
  // case; null for none.
  static T* create(const char* name) {
    if (name == nullptr) return nullptr;
    char* key = upper_name(name);
    T* made = nullptr;
    for (MagicConstructor* c = get_constructors(); c && !made; c = c->nextConstructor)
      if (same_name(c->magicName, key)) made = c->constructFunc();
    drop_name(key);
    return made;
  }
};

template <class T>
MagicConstructor<T>*& MagicConstructor<T>::get_constructors() {
  static MagicConstructor* list = nullptr;
  return list;
}

#endif
