// DastSessionManager: serves sessions to many callers. It keeps the session
// templates of a deployment (configured sessions, sorted by name; the one
// added first is the default) and the live sessions cloned from them, each
// under an integer id that a random key makes unguessable. Idle sessions are
// destroyed by a sweep the caller runs; the live sessions are kept in
// least-recently-used order for it.
//
// Ownership: the manager owns every template session and every live session;
// `get_session` hands out a session that stays the manager's. The template
// name arrays and the copied names belong to the manager's owner.
// Threads: the manager takes no lock: one caller at a time drives a manager
// (callers on several threads serialise their calls themselves). A session
// handed out is driven by one caller at a time.
#ifndef DAST_SESSION_MANAGER_H
#define DAST_SESSION_MANAGER_H

#include <ctime>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"

class DareSessionExternal;
class DastBase;
class DastBaseRecall;
class DastSession;
class ZodReporter;

class DastSessionManager : public ZodAttach {
public:
  // One live session; a node of the least-recently-used ring.
  struct ManagedSession {
    int uniqueId;
    time_t lastAccess;           // seconds
    DastSession* sessionRef;     // owned; null for the ring's head
    ManagedSession* nextSession;  // towards the least recently used
    ManagedSession* prevSession;  // towards the most recently used
  };
  typedef AVLSet<ManagedSession*> SessionSet;

  int numTemplates = 0;
  char** templateName = nullptr;           // sorted by strcmp; in this owner
  DastSession** templateSession = nullptr;  // same order; sessions owned
  int templateCapacity = 0;                 // slots of both arrays
  int timeOut;                              // seconds; marks sessions in reports
  int numSessions = 0;
  int nextSession = 0;  // live sessions ever created
  int startTime;        // seconds, when the manager was made
  ManagedSession sessionList;  // ring head (id -1): next = most, prev = least recently used
  SessionSet sessionSet;       // live sessions by id
  int defaultTemplate = -1;    // index of the template added first; -1 for none

  // An empty manager; `time_out` in seconds. `rep` is unused (kept for the
  // faces that pass one).
  DastSessionManager(int time_out, ZodReporter* rep);
  DastSessionManager(const DastSessionManager&) = delete;
  DastSessionManager& operator=(const DastSessionManager&) = delete;
  // Destroys the live sessions (least recently used first), then the templates.
  ~DastSessionManager() override;

  // Adds `session` (taken over on success) under a copy of `name`, or with
  // `force` replaces (and destroys) the template of that name. The number
  // of templates; -1 (session stays the caller's) for a name present without
  // `force` or a null name or session.
  int add_template(const char* name, DastSession* session, bool force);
  // A new session on `recall`, configured from `config`, added as above.
  // Throws ZodException "No session configuration given" for a null or
  // empty text; -1 when the configuration fails (the session is discarded).
  int configure_template(DastBaseRecall* recall, const char* name, const char* config,
                         ZodReporter* rep, bool force);
  // Destroys every template session, last first. 0.
  int clean_all_templates();
  // *names = the sorted name array (the manager's); the number of templates.
  int get_template_names(char*** names);
  int get_num_sessions() const { return numSessions; }
  // The template's recall base (the template's); with one template, that
  // one whatever the name; null without templates or for an unknown name.
  DastBaseRecall* get_base_recall(const char* name);
  // The base behind the template when it is a DastBase; null otherwise.
  DastBase* get_base(const char* name);
  // Hands `objects` to the configuration of every template. 0.
  int set_external_objects(DareSessionExternal* objects);

  // A live clone of the template `name` (see the name rules in the .cpp);
  // its id, -1 without templates, -2 for an unknown name (both warned).
  int create_session(const char* name, bool mark_auto, ZodReporter* rep);
  // A live, unconfigured session built on `recall`; its id.
  int create_session(DastBaseRecall* recall, ZodReporter* rep);
  // The live session `id` (the manager's), now the most recently used;
  // null for an unknown id.
  DastSession* get_session(int id, ZodReporter* rep);
  // 0, or -1 for an unknown id.
  int destroy_session(int id);
  // Destroys the sessions idle longer than `ms` milliseconds, least
  // recently used first. 0; -1 when a destruction fails.
  int destroy_timedout_sessions(int ms);
  // Writes the state report to `rep`. 0.
  int report(ZodReporter* rep);

  // Orders managed sessions by id.
  static int ms_cmp(ManagedSession* a, ManagedSession* b);

protected:
  // The clock the manager reads (seconds); tests replace it.
  virtual time_t clock_now() const;

private:
  // Session ids are the numbers 1, 2, ... sent through a permutation of
  // 1 .. 2^31 - 1 keyed from the system's random source: never 0 or
  // negative, never repeated while fewer than 2^31 - 1 sessions were made,
  // not guessable from earlier ids or the start time, and different in
  // every manager.
  unsigned char idKey[16];
  int idCounter = 0;  // numbers sent through the permutation so far

  // Draws a new key from the system's random source.
  void draw_key();
  // The permutation of `n` (1 .. 2^31 - 1) under the key.
  int permute(int n) const;
  // A fresh id: 1 or more, not held by a live session.
  int draw_id();
  // Registers `session` under a fresh id as the most recently used; the id.
  int register_session(DastSession* session);
  // Unlinks `ms` from the ring and makes it the most recently used.
  void touch(ManagedSession* ms, time_t now);
  // Takes `ms` out of the set and the ring and destroys it and its session.
  void drop(ManagedSession* ms);
  // The index of the template `name`; -1 when absent.
  int find_template(const char* name) const;
};

#endif
