// Module `tie_session`: sessions, session managers, data managers and
// external-object holders for Tcl scripts, and the helpers the session
// command files share (field queries from lists, sort names, base handles).
//
// Ownership of what the commands hand out:
// - a session made by "DastSession" or "DastSession::clone" is the script's
//   ("~DastSession");
// - a session manager and a data manager are the script's ("~..."); the
//   data manager refuses to go while a session manager still serves
//   sessions on its bases;
// - a live session ("get_session") and a template (a session handed to
//   "add_template") are the manager's: their handles are recorded with the
//   manager as owner, "~DastSession" refuses them, and they are forgotten
//   when the manager destroys the session (destroy_session, a replaced or
//   cleaned template, a new load, the manager's own deletion);
// - a base handed out by "get_base_recall" / "get_base" is recorded with the
//   template it came from as owner (the template holds a reference on the
//   base), unless the script holds it as its own DastBase already.
//
// Threads: the interpreter's thread, like every command; the notes on data
// managers are shared by the interpreters of every thread under a lock.
#include "interface/devoz/devoz_session.h"

#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kernel/dare/dare_data_manager.h"
#include "kernel/dare/dare_script_engine.h"
#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_object.h"
#include "support/tie/tie_reporter.h"
#include "support/tie/tie_use.h"

TIE_MODULE(tie_session, "interface/devoz/tie_session")

// ---------------------------------------------------------------------------
// Shared helpers

int populate_multi_query(Tcl_Interp* interp, DareMultiQuery* m_query, Tcl_Obj* field_queries, Tcl_Obj* field_modes) {
    if (m_query == nullptr || field_queries == nullptr || field_modes == nullptr)
        return -1;
    int num_queries = 0, num_modes = 0;
    Tcl_Obj** queries = nullptr;
    Tcl_Obj** modes = nullptr;
    if (Tcl_ListObjGetElements(interp, field_queries, &num_queries, &queries) != TCL_OK ||
        num_queries != m_query->numFields)
        return -1;
    if (Tcl_ListObjGetElements(interp, field_modes, &num_modes, &modes) != TCL_OK || num_modes != m_query->numFields)
        return -1;
    // Reading the second list may have re-parsed the first when both are one
    // object: take its elements again.
    if (field_modes == field_queries)
        queries = modes;
    for (int i = 0; i < num_queries; ++i) {
        auto mode = static_cast<DastOptions::Call>(DastOptions::get_call_mode(tie_get_string(modes[i])));
        m_query->set_mode(i, mode);
        m_query->set_query(i, mode == DastOptions::EMPTY ? nullptr : tie_get_string(queries[i]));
    }
    return 0;
}

AbstractionSortMode get_sort_mode(const char* string) {
    if (string && strcmp(string, "MIN") == 0)
        return SORT_ABSTR_MIN;
    if (string && strcmp(string, "MAX") == 0)
        return SORT_ABSTR_MAX;
    return SORT_ABSTR_FIRST;
}

DastBaseRecall* tie_base_arg(TieHandle& h, const char* name, int kind) {
    // One object, known to scripts by either class: the address recorded is
    // that of the object under the class it was handed out as.
    static const char* const types[3] = {tie_type_name<DastBaseRecall*>(), tie_type_name<DastBase*>(),
                                         tie_type_name<DastMultiBase*>()};
    int which = -1;
    void* object = h._arg_any(name, types, 3, kind, nullptr, &which);
    if (object == nullptr)
        return nullptr;
    if (which == 1)
        return static_cast<DastBaseRecall*>(static_cast<DastBase*>(object));
    if (which == 2)
        return static_cast<DastBaseRecall*>(static_cast<DastMultiBase*>(object));
    return static_cast<DastBaseRecall*>(object);
}

const DastBaseRecall* session_base(const DastSession* session) { return session->sesConfig.origBase; }

namespace {

const char* session_type() { return tie_type_name<DastSession*>(); }

// ---------------------------------------------------------------------------
// Notes on data managers: the session managers each one loaded into, and
// the reporter handle it was made with (so that it never reports to a
// reporter the script deleted). Registry serials tell an object from a later
// one at the same address.

struct ManagerNote {
    const DastSessionManager* manager;
    unsigned long serial;
};

struct DataNote {
    unsigned long serial = 0;
    ZodReporter* rep = nullptr;
    unsigned long repSerial = 0;
    std::vector<ManagerNote> managers;
};

std::mutex notes_lock;
std::unordered_map<const DareDataManager*, DataNote> data_notes;

bool still_there(const void* object, unsigned long serial) { return serial != 0 && tie_serial(object) == serial; }

// Requires: the lock is held. The note of `dm` as it is now (a note left by
// an earlier object at the address is dropped).
DataNote* note_of(const DareDataManager* dm) {
    auto it = data_notes.find(dm);
    if (it == data_notes.end())
        return nullptr;
    if (!still_there(dm, it->second.serial)) {
        data_notes.erase(it);
        return nullptr;
    }
    return &it->second;
}

void note_made(const DareDataManager* dm, ZodReporter* rep) {
    std::lock_guard<std::mutex> guard(notes_lock);
    DataNote note;
    note.serial = tie_serial(dm);
    note.rep = rep;
    note.repSerial = rep ? tie_serial(rep) : 0;
    data_notes[dm] = note;
}

void note_loaded(const DareDataManager* dm, const DastSessionManager* sm) {
    std::lock_guard<std::mutex> guard(notes_lock);
    DataNote* note = note_of(dm);
    if (note == nullptr)
        return;
    auto& list = note->managers;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const ManagerNote& m) { return !still_there(m.manager, m.serial); }),
               list.end());
    for (const ManagerNote& m : list)
        if (m.manager == sm)
            return;
    list.push_back(ManagerNote{sm, tie_serial(sm)});
}

// A reporter handle the script deleted since: the data manager falls back
// to the default reporter of each message.
void check_reporter(DareDataManager* dm) {
    std::lock_guard<std::mutex> guard(notes_lock);
    DataNote* note = note_of(dm);
    if (note && note->rep && !still_there(note->rep, note->repSerial)) {
        dm->zodRep = nullptr;
        note->rep = nullptr;
    }
}

bool is_base_of(DareDataManager* dm, const DastBaseRecall* base) {
    if (base == nullptr)
        return false;
    if (base == dm->recallBase)
        return true;
    bool found = false;
    dm->zddTree.for_each([&found, base](const char*, DastBase* b) {
        if (b && static_cast<const DastBaseRecall*>(b) == base)
            found = true;
        return 0;
    });
    return found;
}

bool manager_uses(DareDataManager* dm, const DastSessionManager* sm) {
    for (int i = 0; i < sm->numTemplates; ++i)
        if (is_base_of(dm, sm->templateSession[i]->sesConfig.origBase))
            return true;
    for (const DastSessionManager::ManagedSession* ms = sm->sessionList.nextSession; ms != &sm->sessionList;
         ms = ms->nextSession)
        if (is_base_of(dm, ms->sessionRef->sesConfig.origBase))
            return true;
    return false;
}

// A session manager (still alive) that serves sessions on a base of `dm`.
bool bases_in_use(DareDataManager* dm) {
    std::lock_guard<std::mutex> guard(notes_lock);
    DataNote* note = note_of(dm);
    if (note == nullptr)
        return false;
    for (const ManagerNote& m : note->managers)
        if (still_there(m.manager, m.serial) && manager_uses(dm, m.manager))
            return true;
    return false;
}

void note_deleted(const DareDataManager* dm) {
    std::lock_guard<std::mutex> guard(notes_lock);
    data_notes.erase(dm);
}

// ---------------------------------------------------------------------------
// Templates and their handles

std::vector<DastSession*> templates_of(const DastSessionManager* sm) {
    return std::vector<DastSession*>(sm->templateSession, sm->templateSession + sm->numTemplates);
}

// Forgets the handles of the templates in `before` that the manager
// destroyed: every one when `all` (a load replaces them all, and a new
// template may sit at a freed one's address), else those no longer there.
void forget_dropped(const DastSessionManager* sm, const std::vector<DastSession*>& before, bool all) {
    for (DastSession* s : before) {
        bool kept = false;
        for (int i = 0; !all && i < sm->numTemplates; ++i)
            kept = kept || sm->templateSession[i] == s;
        if (!kept)
            tie_erase(s);
    }
}

// A template (all templates for a null name) that a running command works on.
bool templates_in_use(const DastSessionManager* sm, const char* name) {
    for (int i = 0; i < sm->numTemplates; ++i)
        if ((name == nullptr || strcmp(sm->templateName[i], name) == 0) && tie_in_use(sm->templateSession[i]))
            return true;
    return false;
}

int fail_in_use(TieHandle& h) {
    return h.fail("IN_USE", "a running command works on the object (or on one it owns); it stays until that "
                            "command returned");
}

// The body of a delete command: refuses an object in use by a running
// command (or, through `refuse`, for a reason of the class), forgets the
// handle and what it owns, lets `finish` release what the object holds,
// then destroys the object.
template <class C, class Refuse, class Finish>
int delete_object(TieHandle& h, ZodTimer* timer, Refuse refuse, Finish finish) {
    return h.run(timer, [&] {
        C* object = h.arg<C*>("object", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        if (int rc = refuse(object); rc != TCL_OK)
            return rc;
        // Checked and forgotten in one step: no command of any thread can
        // take the object up once this delete goes ahead.
        if (!h.erase_unused(object))
            return fail_in_use(h);
        finish(object);
        delete object;
        return TCL_OK;
    });
}

// ---------------------------------------------------------------------------
// DastSession

int session_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Constructs a new DastSession object for the given base.\n"
                           "(base)\t\tBase which the new session references\n"
                           "(instant)\tIf true, instant update extensions are enabled",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_new", 0);
    TieHandle h(interp, objc, objv, "DastSession", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        DastBaseRecall* base = tie_base_arg(h, "base", TieHandle::ARGUMENT);
        int instant = h.arg("instant", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        // The session takes the base's fields and methods as they are now.
        return tie_reading(h, base, [&] { return h.result(new DastSession(base, instant != 0)); });
    });
}
TIE_COMMAND(tie_session, session_new_cmd, "DastSession")
TIE_IDENT_COMMAND(tie_session, DastSession)

int session_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("DastSession_del", 0);
    TieHandle h(interp, objc, objv, "~DastSession", nullptr, cd);
    return delete_object<DastSession>(
        h, timer,
        [&](DastSession* s) {
            // A live session or a template is its manager's to destroy.
            if (tie_owner(s) != nullptr)
                return h.fail("BORROWED", "the session belongs to a session manager and is destroyed by it");
            return TCL_OK;
        },
        [](DastSession*) {});
}
TIE_COMMAND(tie_session, session_delete_cmd, "~DastSession")

int session_clone_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Creates a new DastSession object which is a exact clone of the calling session.",
                           options);
    static ZodTimer* timer = ZodTimer::get("DastSession_clone", 0);
    TieHandle h(interp, objc, objv, "DastSession::clone", options, cd);
    return h.run(timer, [&] {
        DastSession* s = h.arg<DastSession*>("obj", TieHandle::ARGUMENT);
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return tie_session_using(h, s, [&] { return h.result(s->clone(true, ZodReporter::use_default())); });
    });
}
TIE_COMMAND(tie_session, session_clone_cmd, "DastSession::clone")

// ---------------------------------------------------------------------------
// DastExternalObject (the holder; made and filled by commands of their own)

TIE_IDENT_COMMAND(tie_session, DastExternalObject)

int external_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("DastExternalObject_del", 0);
    TieHandle h(interp, objc, objv, "~DastExternalObject", nullptr, cd);
    return delete_object<DastExternalObject>(
        h, timer, [](DastExternalObject*) { return TCL_OK; },
        [](DastExternalObject* holder) {
            // Templates that took the registry keep their own references.
            if (holder->obj)
                holder->obj->unref();
            holder->obj = nullptr;
        });
}
TIE_COMMAND(tie_session, external_delete_cmd, "~DastExternalObject")

// ---------------------------------------------------------------------------
// DastSessionManager

int manager_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Contructs a new manager based on a data base.\n"
                           "It limits the number of session being maximally handled before manager\n"
                           "starts destroying sessions that were not touched longest",
                           options);
    static int timeout = 0;
    static TypeOption<int> timeout_opt(0, &timeout, "-timeout", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_new", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-timeout", &timeout_opt);
        if (!h.go())
            return h.rc();
        return h.result(new DastSessionManager(timeout, ZodReporter::use_default()));
    });
}
TIE_COMMAND(tie_session, manager_new_cmd, "DastSessionManager")
TIE_IDENT_COMMAND(tie_session, DastSessionManager)

int manager_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_del", 0);
    TieHandle h(interp, objc, objv, "~DastSessionManager", nullptr, cd);
    // Its live sessions and templates go with it; the handles recorded for
    // them are owned by it and forgotten with its own.
    return delete_object<DastSessionManager>(
        h, timer, [](DastSessionManager*) { return TCL_OK; }, [](DastSessionManager*) {});
}
TIE_COMMAND(tie_session, manager_delete_cmd, "~DastSessionManager")

int manager_clean_all_templates_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Remove all templates from the session manager", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_clean_all_templates", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::clean_all_templates", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            if (templates_in_use(sm, nullptr))
                return fail_in_use(h);
            std::vector<DastSession*> before = templates_of(sm);
            int rc = sm->clean_all_templates();
            forget_dropped(sm, before, true);
            return h.result(rc);
        });
    });
}
TIE_COMMAND(tie_session, manager_clean_all_templates_cmd, "DastSessionManager::clean_all_templates")

int manager_configure_template_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Configure session through config string (See manual)", options);
    static int force = 0;
    static FlagOption force_opt(0, &force, "-force", options);
    static ZodReporter* rep = nullptr;
    static TypeOption<ZodReporter*> rep_opt(nullptr, &rep, "-rep", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_configure_template", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::configure_template", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        h.opt("-force", &force_opt);
        h.opt("-rep", &rep_opt);
        DastBaseRecall* base = tie_base_arg(h, "base", TieHandle::ARGUMENT);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* config = h.arg("config", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}, {base, TieUseKind::READ}}, [&] {
            if (force && templates_in_use(sm, name))
                return fail_in_use(h);
            std::vector<DastSession*> before = templates_of(sm);
            int rc = sm->configure_template(base, name, config, rep, force != 0);
            forget_dropped(sm, before, false);
            return h.result(rc);
        });
    });
}
TIE_COMMAND(tie_session, manager_configure_template_cmd, "DastSessionManager::configure_template")

int manager_add_template_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Add a preconfigured session as template to session manager", options);
    static int force = 0;
    static FlagOption force_opt(0, &force, "-force", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_add_template", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::add_template", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        h.opt("-force", &force_opt);
        const char* name = h.arg("name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        DastSession* session = h.arg<DastSession*>("session", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}, {session, TieUseKind::CHANGE}}, [&] {
            // A session some manager holds already would be destroyed twice.
            if (tie_owner(session) != nullptr)
                return h.fail("BORROWED", "the session belongs to a session manager already");
            if (force && templates_in_use(sm, name))
                return fail_in_use(h);
            std::vector<DastSession*> before = templates_of(sm);
            int rc = sm->add_template(name, session, force != 0);
            if (rc >= 0)
                tie_declare(session_type(), session, sm);
            forget_dropped(sm, before, false);
            return h.result(rc);
        });
    });
}
TIE_COMMAND(tie_session, manager_add_template_cmd, "DastSessionManager::add_template")

// The handle of a base behind a template of `sm`: a DastBase the script
// holds keeps its record; otherwise the handle is recorded under `type` with
// the template (recorded as the manager's) as owner, so it goes when the
// template goes.
int base_result(TieHandle& h, DastSessionManager* sm, DastBaseRecall* recall, const char* type, void* object) {
    if (object == nullptr)
        return h._result(type, nullptr);
    const char* recorded = tie_type(reinterpret_cast<long>(object));
    if (recorded && strcmp(recorded, tie_type_name<DastBase*>()) == 0 && tie_owner(object) == nullptr)
        return h.result(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(object))));
    DastSession* holder = nullptr;
    for (int i = 0; holder == nullptr && i < sm->numTemplates; ++i)
        if (sm->templateSession[i]->sesConfig.origBase == recall)
            holder = sm->templateSession[i];
    if (holder == nullptr)  // cannot happen: the base came from a template
        return h._result(type, nullptr);
    if (tie_type(reinterpret_cast<long>(holder)) == nullptr)
        tie_declare(session_type(), holder, sm);
    return h._result(type, object, holder);
}

// get_base and get_base_recall: the template's base, as T, through `get`.
template <class T>
int base_command(TieHandle& h, ZodTimer* timer, HelpOption* help, T* (DastSessionManager::*get)(const char*)) {
    return tie_object_command<DastSessionManager*>(h, timer, help, [&](DastSessionManager* sm) {
        const char* name = h.arg("type_name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            T* object = (sm->*get)(name);
            return base_result(h, sm, object, tie_type_name<T*>(), object);
        });
    });
}

int manager_get_base_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a handle to the underlying main data base", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_get_base", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::get_base", options, cd);
    return base_command<DastBase>(h, timer, &help, &DastSessionManager::get_base);
}
TIE_COMMAND(tie_session, manager_get_base_cmd, "DastSessionManager::get_base")

int manager_get_base_recall_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a handle to the underlying data base recall interface", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_get_base_recall", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::get_base_recall", options, cd);
    return base_command<DastBaseRecall>(h, timer, &help, &DastSessionManager::get_base_recall);
}
TIE_COMMAND(tie_session, manager_get_base_recall_cmd, "DastSessionManager::get_base_recall")

int manager_create_session_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Create a new session of a given type and return its id", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_create_session", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::create_session", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        const char* name = h.arg("type_name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int mark_auto = h.arg("mark_auto", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            return h.result(sm->create_session(name, mark_auto != 0, ZodReporter::use_default()));
        });
    });
}
TIE_COMMAND(tie_session, manager_create_session_cmd, "DastSessionManager::create_session")

int manager_destroy_session_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Destroy a given session from the manager", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_destroy_session", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::destroy_session", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        int id = h.arg("session_id", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            // The manager is touched only once the arguments are known good.
            // A handed-out session is forgotten in one step with the check
            // that no command (of any thread) works on it.
            if (DastSession* s = sm->get_session(id, ZodReporter::use_default())) {
                if (tie_type(reinterpret_cast<long>(s)) != nullptr && !h.erase_unused(s))
                    return fail_in_use(h);
            }
            return h.result(sm->destroy_session(id));
        });
    });
}
TIE_COMMAND(tie_session, manager_destroy_session_cmd, "DastSessionManager::destroy_session")

int manager_get_session_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get a session for calling appropriate commands", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_get_session", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::get_session", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        int id = h.arg("session_id", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            // Lent, not given: recorded as the manager's.
            return h.result(sm->get_session(id, ZodReporter::use_default()), sm);
        });
    });
}
TIE_COMMAND(tie_session, manager_get_session_cmd, "DastSessionManager::get_session")

int manager_report_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Show contents of manager", options);
    static const char* report = nullptr;
    static TypeOption<const char*> report_opt(nullptr, &report, "-report", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_report", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::report", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        h.opt("-report", &report_opt);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            // Without a procedure the reporter fails at the first line.
            TieReporter rep(interp, report, report, 0);
            return h.result(sm->report(&rep));
        });
    });
}
TIE_COMMAND(tie_session, manager_report_cmd, "DastSessionManager::report")

int manager_set_external_objects_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("For use by Pellon only! Will set external (ebd) objects in all templates.", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_set_external_objects", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::set_external_objects", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        DastExternalObject* holder = h.arg<DastExternalObject*>("objects", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            return h.result(sm->set_external_objects(holder->obj));
        });
    });
}
TIE_COMMAND(tie_session, manager_set_external_objects_cmd, "DastSessionManager::set_external_objects")

int manager_get_template_names_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a list of all configured session template names.", options);
    static ZodTimer* timer = ZodTimer::get("DastSessionManager_get_template_names", 0);
    TieHandle h(interp, objc, objv, "DastSessionManager::get_template_names", options, cd);
    return tie_object_command<DastSessionManager*>(h, timer, &help, [&](DastSessionManager* sm) {
        if (!h.go())
            return h.rc();
        return tie_using(h, {{sm, TieUseKind::CHANGE}}, [&] {
            char** names = nullptr;
            int num = sm->get_template_names(&names);
            // No templates: an empty list, which is an answer, not a failure.
            AppendArg list(interp);
            for (int i = 0; i < num; ++i)
                list.append(tie_new_string(names[i]));
            return h.result(list.objList);
        });
    });
}
TIE_COMMAND(tie_session, manager_get_template_names_cmd, "DastSessionManager::get_template_names")

// ---------------------------------------------------------------------------
// DareDataManager

int data_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Contructs a new data manager object.\n(rep) reporter object to be used for logging",
                           options);
    static ZodReporter* rep = nullptr;
    static TypeOption<ZodReporter*> rep_opt(nullptr, &rep, "-rep", options);
    static ZodTimer* timer = ZodTimer::get("DareDataManager_new", 0);
    TieHandle h(interp, objc, objv, "DareDataManager", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-rep", &rep_opt);
        if (!h.go())
            return h.rc();
        // Without "-rep" the manager reports through whatever is the default
        // reporter at each message.
        auto* dm = new DareDataManager(rep);
        int rc = h.result(dm);
        note_made(dm, rep);
        return rc;
    });
}
TIE_COMMAND(tie_session, data_new_cmd, "DareDataManager")
TIE_IDENT_COMMAND(tie_session, DareDataManager)

int data_delete_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("DareDataManager_del", 0);
    TieHandle h(interp, objc, objv, "~DareDataManager", nullptr, cd);
    return delete_object<DareDataManager>(
        h, timer,
        [&](DareDataManager* dm) {
            if (bases_in_use(dm))
                return h.fail("BASES_IN_USE", "a session manager still serves sessions on its bases: delete the "
                                              "session manager first");
            return TCL_OK;
        },
        [](DareDataManager* dm) {
            check_reporter(dm);
            note_deleted(dm);
        });
}
TIE_COMMAND(tie_session, data_delete_cmd, "~DareDataManager")

int data_load_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Loads files from an .ldb file.\n"
                           "\n"
                           "Load bases, apply instant and incremental updates, set up server-side scripting\n"
                           "engine, add managed and external files to their respective handler, create session\n"
                           "templates and add them to the session manager.\n"
                           "(file_name)       name of the ldb file that should be loaded\n"
                           "(build_path)      directory where build files are located\n"
                           "(run_path)        directory where run time files should be located\n"
                           "(mode)            mapping mode for the loaded base data\n"
                           "(session_manager) session manager object managing session templates\n"
                           "(instant_update)  boolean indicating if instant update shared memory is to be used\n"
                           "(script_engine)   script engine object that will source sss scripts",
                           options);
    static ZodTimer* timer = ZodTimer::get("DareDataManager_load", 0);
    TieHandle h(interp, objc, objv, "DareDataManager::load", options, cd);
    return h.run(timer, [&] {
        DareDataManager* dm = h.arg<DareDataManager*>("obj", TieHandle::ARGUMENT);
        h.opt("-help", &help);
        const char* file_name = h.arg("file_name", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* build_path = h.arg("build_path", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        const char* run_path = h.arg("run_path", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int mode = h.arg("mode", TieHandle::ARGUMENT, 0);
        DastSessionManager* sm = h.arg<DastSessionManager*>("session_manager", TieHandle::ARGUMENT);
        int instant = h.arg("instant_update", TieHandle::ARGUMENT, 0);
        ScriptEngine* engine = h.arg<ScriptEngine*>("script_engine", TieHandle::OPTIONAL_ARGUMENT);
        if (!h.go())
            return h.rc();
        // The file is read only for a call whose arguments are all good.
        DareLdbFile ldb;
        if (ldb.read_from_file(file_name, build_path, run_path) < 0)
            return h.result(-1);
        // The load replaces every template: none may be under a running command.
        if (templates_in_use(sm, nullptr))
            return fail_in_use(h);
        return tie_using(h, {{dm, TieUseKind::CHANGE}, {sm, TieUseKind::CHANGE}}, [&] {
            check_reporter(dm);
            std::vector<DastSession*> before = templates_of(sm);
            int rc = dm->load(&ldb, mode, run_path, instant != 0 ? 1 : 0, sm, engine);
            forget_dropped(sm, before, rc == 0);
            if (rc == 0)
                note_loaded(dm, sm);
            return h.result(rc);
        });
    });
}
TIE_COMMAND(tie_session, data_load_cmd, "DareDataManager::load")

}  // namespace
