// DareSessionExternal: the registry of saved objects (word indexes, tries,
// anything saved as a file of its own through ZodWrap) that sessions use
// besides their record base, each under an identifier. The data manager
// fills one registry per deployment; session configurations hold references
// and ask for an object by identifier and type name.
//
// Ownership: the registry owns its objects and its copies of the
// identifiers; the type names belong to the saved-object factories. It is
// reference counted: created with one reference (the creator's), destroyed
// with every object by the `unref` that drops the last one, so it always
// lives on the heap. Objects handed out by `get` live as long as the
// registry.
//
// Threads: the count is atomic, so holders on several threads may ref and
// unref; `add` runs on one thread while no one reads, `get` may then be
// called from any number of threads.
#ifndef DARE_SESSION_EXTERNAL_H
#define DARE_SESSION_EXTERNAL_H

#include <atomic>

#include "kernel/zod/zod_avl.h"

class ZodWrap;

class DareSessionExternal {
public:
  // One registered object.
  struct ExternalObj {
    ZodWrap* obj;      // owned by the registry
    const char* type;  // type name of the factory that made it; may be null; not owned
  };

  std::atomic<int> refCount{1};
  StrAvlTree<ExternalObj*> extObjects;  // by identifier, byte order; keys copied

  DareSessionExternal() : extObjects(nullptr) {}
  DareSessionExternal(const DareSessionExternal&) = delete;
  DareSessionExternal& operator=(const DareSessionExternal&) = delete;

  // Adds a holder; the registry.
  DareSessionExternal* ref();
  // Drops a holder; the holders left. The last one (a count of 1 or less)
  // destroys the registry and its objects and answers 0.
  int unref();

  // Loads the saved object in `filename` under `identifier`: 0, or -1
  // (reported) for a null argument, a file that cannot be opened, does not
  // start with the version magic, that no factory recognises or that holds
  // more than the object read, and for an identifier already registered
  // (the first object stays).
  int add(const char* identifier, const char* filename);
  // The object under `identifier` when its type name equals `type` or it
  // has none; null otherwise.
  ZodWrap* get(const char* identifier, const char* type) const;

private:
  // Only `unref` destroys a registry.
  ~DareSessionExternal();
};

#endif
