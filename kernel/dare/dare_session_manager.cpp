// The session manager: templates by name, live sessions by id, the
// least-recently-used ring for the time-out sweep, and the state report.
#include "kernel/dare/dare_session_manager.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_md5.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

bool print_timedout() {
  static int print = ZodTracer::announce("PRINT_TIMEDOUT_SESSIONS", &print, __FILE__, __LINE__);
  return print != 0;
}

// Fills `out` from the kernel's generator (std::random_device where that
// is missing).
void random_bytes(unsigned char* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t got = getrandom(out + done, len - done, 0);
    if (got > 0) {
      done += (size_t)got;
    } else if (got < 0 && errno != EINTR) {
      std::random_device dev;
      for (; done < len; ++done) out[done] = (unsigned char)dev();
    }
  }
}

bool selects_default(const char* name) {
  return name[0] == 0 || strcmp(name, "new") == 0 || strcmp(name, "default") == 0;
}

}  // namespace

DastSessionManager::DastSessionManager(int time_out, ZodReporter*)
    : timeOut(time_out), startTime((int)time(nullptr)), sessionSet(&DastSessionManager::ms_cmp) {
  sessionList = {-1, 0, nullptr, &sessionList, &sessionList};
  draw_key();
}

DastSessionManager::~DastSessionManager() {
  while (sessionList.prevSession != &sessionList) drop(sessionList.prevSession);
  clean_all_templates();
  sessionSet.clear();
}

int DastSessionManager::ms_cmp(ManagedSession* a, ManagedSession* b) {
  // The ids are positive ints, so the difference cannot overflow.
  return a->uniqueId - b->uniqueId;
}

time_t DastSessionManager::clock_now() const { return time(nullptr); }

// ---------------------------------------------------------------- templates

int DastSessionManager::find_template(const char* name) const {
  if (numTemplates == 0) return -1;
  int at = zod_bin_search(name, templateName, 0, numTemplates);
  return at >= 0 && strcmp(templateName[at], name) == 0 ? at : -1;
}

int DastSessionManager::add_template(const char* name, DastSession* session, bool force) {
  if (name == nullptr || session == nullptr) return -1;
  int at = numTemplates == 0 ? -1 : zod_bin_search(name, templateName, 0, numTemplates);
  if (at >= 0 && strcmp(templateName[at], name) == 0) {
    if (!force) return -1;
    if (templateSession[at] != session) delete templateSession[at];
    templateSession[at] = session;
    return numTemplates;
  }
  int pos = at + 1;  // the sorted place of the new name
  if (numTemplates == templateCapacity) {
    // Grown by doubling: the outgrown arrays stay in this owner until the
    // templates are cleaned, so a reload does not pile them up.
    templateCapacity = std::max(4, 2 * templateCapacity);
    char** names = (char**)alloc(sizeof(char*) * (size_t)templateCapacity);
    DastSession** sessions = (DastSession**)alloc(sizeof(DastSession*) * (size_t)templateCapacity);
    if (numTemplates > 0) {
      memcpy(names, templateName, sizeof(char*) * (size_t)numTemplates);
      memcpy(sessions, templateSession, sizeof(DastSession*) * (size_t)numTemplates);
    }
    templateName = names;
    templateSession = sessions;
  }
  memmove(templateName + pos + 1, templateName + pos, sizeof(char*) * (size_t)(numTemplates - pos));
  memmove(templateSession + pos + 1, templateSession + pos,
          sizeof(DastSession*) * (size_t)(numTemplates - pos));
  templateName[pos] = attach(name);
  templateSession[pos] = session;
  if (numTemplates == 0)
    defaultTemplate = pos;
  else if (defaultTemplate >= pos)
    ++defaultTemplate;
  return ++numTemplates;
}

int DastSessionManager::configure_template(DastBaseRecall* recall, const char* name,
                                           const char* config, ZodReporter* rep, bool force) {
  if (config == nullptr || config[0] == 0) throw ZodException("No session configuration given");
  if (recall == nullptr || name == nullptr) return -1;
  DastSession* session = new DastSession(recall, false);
  int rc = session->config_session(config, rep);
  if (rc >= 0) rc = add_template(name, session, force);
  if (rc < 0) delete session;
  return rc;
}

int DastSessionManager::clean_all_templates() {
  for (int i = numTemplates - 1; i >= 0; --i) {
    delete templateSession[i];
    templateSession[i] = nullptr;
  }
  // Names and arrays are the only blocks of this owner.
  release();
  templateName = nullptr;
  templateSession = nullptr;
  templateCapacity = 0;
  numTemplates = 0;
  defaultTemplate = -1;
  return 0;
}

int DastSessionManager::get_template_names(char*** names) {
  if (names != nullptr) *names = templateName;
  return numTemplates;
}

DastBaseRecall* DastSessionManager::get_base_recall(const char* name) {
  if (numTemplates == 0) return nullptr;
  if (numTemplates == 1) return templateSession[0]->sesConfig.origBase;
  int at = name == nullptr ? -1 : find_template(name);
  return at < 0 ? nullptr : templateSession[at]->sesConfig.origBase;
}

DastBase* DastSessionManager::get_base(const char* name) {
  return dynamic_cast<DastBase*>(get_base_recall(name));
}

int DastSessionManager::set_external_objects(DareSessionExternal* objects) {
  for (int i = 0; i < numTemplates; ++i) templateSession[i]->sesConfig.set_external_objects(objects);
  return 0;
}

// ---------------------------------------------------------------- live sessions

void DastSessionManager::draw_key() {
  random_bytes(idKey, sizeof(idKey));
  idCounter = 0;
}

int DastSessionManager::permute(int n) const {
  // A four-round Feistel network on 32 bits with keyed MD5 as round
  // function is a permutation of all 32-bit words; walking the cycle until
  // the value falls into 1 .. 2^31 - 1 restricts it to a permutation of
  // that range.
  uint32_t x = (uint32_t)n;
  do {
    uint32_t left = x >> 16, right = x & 0xFFFFu;
    for (unsigned char round = 0; round < 4; ++round) {
      unsigned char in[sizeof(idKey) + 3], digest[16];
      memcpy(in, idKey, sizeof(idKey));
      in[sizeof(idKey)] = round;
      in[sizeof(idKey) + 1] = (unsigned char)(right >> 8);
      in[sizeof(idKey) + 2] = (unsigned char)right;
      MD5_CTX ctx;
      MD5_Init(&ctx);
      MD5_Update(&ctx, in, sizeof(in));
      MD5_Final(digest, &ctx);
      uint32_t next = left ^ (((uint32_t)digest[0] << 8) | digest[1]);
      left = right;
      right = next;
    }
    x = (left << 16) | right;
  } while (x == 0 || x > 0x7FFFFFFFu);
  return (int)x;
}

int DastSessionManager::draw_id() {
  ManagedSession key{};
  for (;;) {
    // After 2^31 - 1 sessions the numbers run out: a new key starts them
    // again, and only then can an id come back (never a live one).
    if (idCounter == 0x7FFFFFFF) draw_key();
    key.uniqueId = permute(++idCounter);
    if (!sessionSet.contains(&key)) return key.uniqueId;
  }
}

void DastSessionManager::touch(ManagedSession* ms, time_t now) {
  ms->lastAccess = now;
  if (ms->nextSession != nullptr) {  // in the ring: unlink first
    ms->prevSession->nextSession = ms->nextSession;
    ms->nextSession->prevSession = ms->prevSession;
  }
  ms->prevSession = &sessionList;
  ms->nextSession = sessionList.nextSession;
  sessionList.nextSession->prevSession = ms;
  sessionList.nextSession = ms;
}

int DastSessionManager::register_session(DastSession* session) {
  ManagedSession* ms = (ManagedSession*)zod_alloc(sizeof(ManagedSession));
  *ms = {draw_id(), 0, session, nullptr, nullptr};
  ++nextSession;
  touch(ms, clock_now());
  sessionSet.insert(ms);
  ++numSessions;
  return ms->uniqueId;
}

void DastSessionManager::drop(ManagedSession* ms) {
  sessionSet.erase(ms);
  ms->prevSession->nextSession = ms->nextSession;
  ms->nextSession->prevSession = ms->prevSession;
  delete ms->sessionRef;
  zod_delete(ms);
  --numSessions;
}

int DastSessionManager::create_session(const char* name, bool mark_auto, ZodReporter* rep) {
  ZodTimeSection mark("CREATE_SESSION");
  if (name == nullptr) name = "";
  if (numTemplates == 0) {
    ZodReporter::use_default()->ev_wprintf(
        "Cannot instantiate session template '%s': no sessions configured", name);
    return -1;
  }
  ZodAttach at;
  if (strchr(name, '.') != nullptr) {
    // "<template>.<variant>[.<variant>]": the variants in lower case, a first
    // part of "", "new" or "default" standing for the default template.
    char* copy = at.attach(name);
    const char* parts[3];
    int num = strsplit(copy, '.', parts, 3);
    if (selects_default(parts[0])) parts[0] = templateName[defaultTemplate];
    for (int i = 1; i < num; ++i) strtolower(const_cast<char*>(parts[i]));  // in `copy`
    name = strjoin(num, parts, '.', &at);
  }
  int index = selects_default(name) ? defaultTemplate : find_template(name);
  if (index < 0) {
    ZodReporter::use_default()->ev_wprintf(
        "Cannot instantiate session template '%s': template could not be found", name);
    return -2;
  }
  DastSession* session = templateSession[index]->clone(false, rep);
  session->sesConfig.set_name(templateName[index]);
  session->sesConfig.set_auto(mark_auto ? 1 : 0);
  return register_session(session);
}

int DastSessionManager::create_session(DastBaseRecall* recall, ZodReporter*) {
  if (recall == nullptr) return -1;
  return register_session(new DastSession(recall, false));
}

DastSession* DastSessionManager::get_session(int id, ZodReporter*) {
  ZodTimeSection mark("GET_SESSION");
  ManagedSession key{};
  key.uniqueId = id;
  SessionSet::Node* node = sessionSet.search(&key);  // tries the node last found first
  if (node == nullptr) return nullptr;
  touch(node->avlKey, clock_now());
  return node->avlKey->sessionRef;
}

int DastSessionManager::destroy_session(int id) {
  ManagedSession key{};
  key.uniqueId = id;
  SessionSet::Node* node = sessionSet.search(&key);
  if (node == nullptr) return -1;
  drop(node->avlKey);
  return 0;
}

int DastSessionManager::destroy_timedout_sessions(int ms) {
  if (ms < 1 || numSessions == 0) return 0;
  double limit = ms / 1000.0;
  time_t now = clock_now();
  int destroyed = 0;
  ZodReporter* out = ZodReporter::use_default();
  while (sessionList.prevSession != &sessionList) {
    ManagedSession* oldest = sessionList.prevSession;
    double age = difftime(now, oldest->lastAccess);
    if (age <= limit) break;
    if (print_timedout()) {
      ZodAttach at;
      DastSession* s = oldest->sessionRef;
      const char* name = s->get_name();
      out->printf("Destroying timed out session\t%d\tname\t%s\tage\t%d\thistory\t%d\t%c\t%s\n",
                  oldest->uniqueId, name ? name : "", (int)age, s->tHistory.can_undo() ? 1 : 0,
                  age > timeOut ? '-' : '+', s->sesConfig.get_summary(&at));
    }
    if (!sessionSet.contains(oldest)) {  // ring and set disagree
      out->printf("Could not destroy session %d. Destroyed %d sessions. Current number of "
                  "sessions: %d\n",
                  oldest->uniqueId, destroyed, numSessions);
      return -1;
    }
    drop(oldest);
    ++destroyed;
  }
  if (destroyed > 0 && print_timedout())
    out->printf("Destroyed %d sessions. Current number of sessions: %d\n", destroyed, numSessions);
  return 0;
}

int DastSessionManager::report(ZodReporter* rep) {
  ZodAttach at;
  time_t now = clock_now();
  ZodReporter::printf(rep, "#SessionManager:\n");
  ZodReporter::printf(rep, "TIMEOUT\t%d\tseconds\n", timeOut);
  ZodReporter::printf(rep, "NUM_SESSIONS\t%d\n", numSessions);
  ZodReporter::printf(rep, "TOTAL_SESSIONS\t%d\n", nextSession);
  ZodReporter::printf(rep, "NUM_TEMPLATES\t%d\n", numTemplates);
  for (int i = 0; i < numTemplates; ++i) ZodReporter::printf(rep, "TEMPLATE\t%s\n", templateName[i]);
  for (ManagedSession* ms = sessionList.nextSession; ms != &sessionList; ms = ms->nextSession) {
    int age = (int)difftime(now, ms->lastAccess);
    DastSession* s = ms->sessionRef;
    ZodReporter::printf(rep, "SESSION\t%d\tage\t%d\thistory\t%d\t%c\t%s\n", ms->uniqueId, age,
                s->tHistory.can_undo() ? 1 : 0, age > timeOut ? '-' : '+',
                s->sesConfig.get_summary(&at));
  }
  return 0;
}
