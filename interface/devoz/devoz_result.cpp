// Module `tie_result`: word results (`TeraResult`), their queries
// (`TeraQuery`), the insertion set `TeraInsert` and the alias overlap.
//
// Ownership: results and insertion sets made here belong to the script until
// their delete command (`TeraResult::list` also destroys its result). A query
// made by `TeraQuery::edit_distance` belongs to the script until it is given
// to a result with `-query`: the result then takes it over, and its handle
// is recorded as owned by that result. A query handle from
// `TeraResult::get_query` is recorded the same way. Such handles are
// forgotten together with the result's handle, so none names a freed query.
// A result given a query that another result holds takes its own reference.
// A query made with a script's map scores through its own copy of it.
//
// Threads: the interpreter's thread, like every command.
#include <tcl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_object.h"
#include "interface/devoz/devoz_result.h"
#include "interface/devoz/devoz_word_input.h"

TIE_MODULE(tie_result, "interface/devoz/tie_result")

// The insertion set: strings in unsigned byte order, each with a record id
// (the tree's value). The empty string is always present.
class TeraInsert : public ZodBigTree<long> {
public:
    // The entry of `string` now holds `info`; 0, or -1 when no entry is had.
    int ins(const char* string, int info) {
        long* value = insert(string);
        if (value == nullptr)
            return -1;
        *value = static_cast<long>(info);
        return 0;
    }
    // 0 for the empty string (kept), else the tree's removal answer.
    int del(const char* string) { return *string == 0 ? 0 : destroy(string); }
};

namespace {

// A query's words point into its character map, and a phonetic query's
// coding is the dictionary's. A query that must outlive the dictionary, the
// index or the script map it was made with keeps copies of its own: the
// keeper bases are built before the query and destroyed after it.
struct MapKeeper {
    TeraMap keptMap;
    explicit MapKeeper(const TeraMap* map) : keptMap(map) {}
};

class OwnMapQuery : private MapKeeper, public TeraStandardQuery {
public:
    OwnMapQuery(const char* query, TeraEval::Mode mode, TeraEval::Model model, const TeraMap* map,
                int options)
        : MapKeeper(map), TeraStandardQuery(query, mode, model, &keptMap, options) {}
};

struct CodingKeeper {
    std::unique_ptr<TeraTransform> keptCoding;
    explicit CodingKeeper(const TeraTransform* coding) : keptCoding(coding ? coding->copy() : nullptr) {}
};

class OwnCodingMixQuery : private CodingKeeper, public TeraMixQuery {
public:
    OwnCodingMixQuery(TeraQuery* main, TeraQuery* sub, int weight, const TeraTransform* coding)
        : CodingKeeper(coding), TeraMixQuery(main, sub, weight, keptCoding.get()) {}
};

// An equal query that holds nothing of another object, with the caller's
// reference; null for null. Queries of other kinds hold nothing of an index
// and are shared.
TeraQuery* detached(TeraQuery* q) {
    auto* std_query = dynamic_cast<TeraStandardQuery*>(q);
    if (std_query != nullptr && std_query->mapConfig != TeraMap::get_ident_map())  // that one lives on
        return new OwnMapQuery(std_query->rawQuery, std_query->evalMode, std_query->evalModel,
                               std_query->mapConfig, std_query->wordOptions);
    if (auto* mix = dynamic_cast<TeraMixQuery*>(q)) {
        TeraQuery* main = detached(mix->mainQuery);
        TeraQuery* sub = detached(mix->subQuery);
        TeraQuery* own = new OwnCodingMixQuery(main, sub, mix->mainWeight, mix->subCoding);
        if (main != nullptr)
            main->unref();  // the mix holds its own references
        if (sub != nullptr)
            sub->unref();
        return own;
    }
    return q != nullptr ? q->ref() : nullptr;
}

// Queries made by TeraQuery::edit_distance that no result has taken over:
// the script holds their one share.
std::unordered_set<TeraQuery*> script_queries;
// Interpreters of several threads share the set.
std::mutex script_queries_lock;

// The query a new result is to hold: the script's own query is taken over,
// one that a result holds already is shared.
TeraQuery* hand_over(TeraQuery* query) {
    if (query == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(script_queries_lock);
    if (script_queries.erase(query) == 0)
        query->ref();
    return query;
}

// ~TeraQuery: a query only the script holds goes with its handle; one that
// results hold stays with them.
void forget_query(void* object) {
    TeraQuery* query = static_cast<TeraQuery*>(object);
    std::lock_guard<std::mutex> guard(script_queries_lock);
    if (script_queries.erase(query))
        query->unref();
}

// ---------------------------------------------------------------------------
// Tcl forms of results

// The ids of a candidate, as signed 32-bit integers.
Tcl_Obj* info_list(const TeraCand* cand) {
    const Large* ids = nullptr;
    int count = cand->get(&ids);
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    if (ids == nullptr) {
        // An unresolved candidate: its entry number stands for its ids.
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(count));
        return list;
    }
    for (int i = 0; i < count; ++i)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(static_cast<int>(ids[i])));
    return list;
}

// {string quality ids}
Tcl_Obj* cand_element(const TeraCand* cand, int quality) {
    Tcl_Obj* items[3] = {tie_new_string(TeraCand::shown(cand->get_string())), Tcl_NewIntObj(quality),
                         info_list(cand)};
    return Tcl_NewListObj(3, items);
}

// ---------------------------------------------------------------------------
// TeraResult

int result_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine creates an empty result structure\nfor collecting candidates", options);
    static TeraResult* old = nullptr;
    static TypeOption<TeraResult*> old_opt(nullptr, &old, "-old", options);
    static int min = 50;
    static TypeOption<int> min_opt(50, &min, "-min", options);
    static int cands = 10;
    static TypeOption<int> cands_opt(10, &cands, "-cands", options);
    static int dist = 255;
    static TypeOption<int> dist_opt(255, &dist, "-dist", options);
    static TeraQuery* query = nullptr;
    static TypeOption<TeraQuery*> query_opt(nullptr, &query, "-query", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_new", 0);
    TieHandle h(interp, objc, objv, "TeraResult", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-old", &old_opt);
        h.opt("-min", &min_opt);
        h.opt("-cands", &cands_opt);
        h.opt("-dist", &dist_opt);
        h.opt("-query", &query_opt);
        const char* string = h.arg("string", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        bool taken_over = false;
        if (query) {
            std::lock_guard<std::mutex> guard(script_queries_lock);
            taken_over = script_queries.count(query) != 0;
        }
        TeraResult* result = new TeraResult(string, min, cands, dist, hand_over(query));
        int rc = h.result(result);
        // The script's handle of the query now lives as long as the result.
        if (taken_over)
            tie_declare(tie_type_name<TeraQuery*>(), query, result);
        return rc;
    });
}

int result_add_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine adds a candidate to a prepared TeraResult structure", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_add", 0);
    TieHandle h(interp, objc, objv, "TeraResult::add", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        int value = h.arg("value", TieHandle::ARGUMENT, 0);
        int info = h.arg("info", TieHandle::ARGUMENT, 0);
        const char* string = h.arg("string", TieHandle::OPTIONAL_ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        const char* copy = string ? result->attach(string) : nullptr;
        // Qualities are 0..255: a negative one would wrap to a high group
        // (the kernel caps only above 255).
        if (value < 0)
            value = 0;
        return h.result(result->add(value, new TeraCand(static_cast<Large>(info), copy)));
    });
}

int result_print_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Prints a result structure.", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_print", 0);
    TieHandle h(interp, objc, objv, "TeraResult::print", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        if (!h.go())
            return h.rc();
        result->print(static_cast<TeraIndex*>(nullptr));
        fflush(stdout);
        // The answer: the candidates of the group printed first, which is
        // the last one in the current order.
        int first_printed = 0;
        for (const TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
            first_printed = g->numCands;
        return h.result(first_printed);
    });
}

int result_get_query_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the query string as a TeraQuery.", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_get_query", 0);
    TieHandle h(interp, objc, objv, "TeraResult::get_query", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        if (!h.go())
            return h.rc();
        // The query lives in the result: a new handle goes with the
        // result's. A handle the script holds already (the query it gave to
        // -query) stays as it was recorded.
        TeraQuery* query = result->singleQuery;
        const char* known = query ? tie_type(static_cast<long>(reinterpret_cast<intptr_t>(query))) : nullptr;
        if (known && strcmp(known, tie_type_name<TeraQuery*>()) == 0)
            return h.result(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(reinterpret_cast<intptr_t>(query))));
        return h.result(query, result);
    });
}

int result_get_string_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the query string stored\nin the structure when created.", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_get_string", 0);
    TieHandle h(interp, objc, objv, "TeraResult::get_string", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        if (!h.go())
            return h.rc();
        return h.result(result->queryString);
    });
}

int result_num_cands_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns the number of all candidates.", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_num_cands", 0);
    TieHandle h(interp, objc, objv, "TeraResult::num_cands", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        if (!h.go())
            return h.rc();
        return h.result(result->num_cands());
    });
}

int result_qualities_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Returns a list of candidate groups with\nadditional info about the quality,\nlike the "
                           "number of candidates.",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_qualities", 0);
    TieHandle h(interp, objc, objv, "TeraResult::qualities", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        if (!h.go())
            return h.rc();
        result->high_first();
        AppendArg list(interp);
        for (const TeraCandGroup* g = result->candGroups; g; g = g->nextGroup) {
            Tcl_Obj* pair[2] = {Tcl_NewIntObj(g->candValue), Tcl_NewIntObj(g->numCands)};
            list.append(Tcl_NewListObj(2, pair));
        }
        return h.result(list.objList);
    });
}

int result_list_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine returns a list of the results.\nWARNING: If this method is called once, the "
                           "original TeraResult object is destroyed!",
                           options);
    static int limit = 0;
    static FlagOption limit_opt(0, &limit, "-limit", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_list", 0);
    TieHandle h(interp, objc, objv, "TeraResult::list", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        h.opt("-limit", &limit_opt);
        if (!h.go())
            return h.rc();
        // The listing destroys the result: not under a command still using it.
        // Forgotten first, in one step with the check: no handle may name the
        // result (or its query) while it is destroyed.
        if (!h.erase_unused(result))
            return h.fail("IN_USE", "the result is in use by a running command and cannot be listed now");
        result->high_first();
        AppendArg list(interp);
        for (const TeraCandGroup* g = result->candGroups; g; g = g->nextGroup) {
            if (limit && 2 * g->numCands > result->numCands)
                break;
            for (const TeraCand* c = g->candList; c; c = c->nextCand)
                list.append(cand_element(c, g->candValue));
        }
        delete result;
        return h.result(list.objList);
    });
}

int result_merge_unresolved_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("This routine merges two unresolved results into a new one,\nremoving duplicates,taking "
                           "the best of multiple hits.\nCareful! This routine calls high_first for both single "
                           "results!",
                           options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_merge_unresolved", 0);
    TieHandle h(interp, objc, objv, "TeraResult::merge_unresolved", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        TeraResult* first = h.arg<TeraResult*>("first", TieHandle::ARGUMENT);
        TeraResult* second = h.arg<TeraResult*>("second", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        // The kernel refuses (-1) to fill a result from itself.
        return h.result(result->merge_unresolved(first, second));
    });
}

int result_eval_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("If result matches, insert candidate into the BigTree.", options);
    static ZodTimer* timer = ZodTimer::get("TeraResult_eval", 0);
    TieHandle h(interp, objc, objv, "TeraResult::eval", options, cd);
    return tie_object_command<TeraResult*>(h, timer, &help, [&](TeraResult* result) {
        TeraInsert* set = h.arg<TeraInsert*>("set", TieHandle::ARGUMENT);
        if (!h.go())
            return h.rc();
        // Every entry is offered, the set's empty string (id 0) included.
        long sum = set->action([result](const char* key, long* value) -> long {
            return result->eval(key, static_cast<Large>(*value), nullptr);
        });
        return h.result(sum);
    });
}

int set_alias_overlap_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Set the minimum overlap percentage of query and candidate to trigger an alias.\nThis is "
                           "useful for preventing unexpected aliasing in COMPLETE recall.",
                           options);
    static ZodTimer* timer = ZodTimer::get("set_alias_overlap", 0);
    TieHandle h(interp, objc, objv, "set_alias_overlap", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        int percentage = h.arg("percentage", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(set_alias_overlap(percentage));
    });
}

int get_alias_overlap_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Get the minumum overlap percentage of query and candidate to trigger an alias.",
                           options);
    static ZodTimer* timer = ZodTimer::get("get_alias_overlap", 0);
    TieHandle h(interp, objc, objv, "get_alias_overlap", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(get_alias_overlap());
    });
}

// ---------------------------------------------------------------------------
// TeraQuery

int query_priv_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Private constructor for TeraQuery cannot be called", options);
    static ZodTimer* timer = ZodTimer::get("TeraQuery_priv", 0);
    TieHandle h(interp, objc, objv, "TeraQuery", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        if (!h.go())
            return h.rc();
        return h.result(static_cast<TeraQuery*>(nullptr));
    });
}

int query_display_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Apply marking function to the string.", options);
    static ZodTimer* timer = ZodTimer::get("TeraQuery_display", 0);
    TieHandle h(interp, objc, objv, "TeraQuery::display", options, cd);
    return h.run(timer, [&] {
        TeraQuery* query = h.arg<TeraQuery*>("obj", TieHandle::ARGUMENT);
        h.opt("-help", &help);
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        ZodAttach scratch;
        return h.result(query->display(string, &scratch));
    });
}

int query_compare_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Compare the string against the query and return quality.", options);
    static ZodTimer* timer = ZodTimer::get("TeraQuery_compare", 0);
    TieHandle h(interp, objc, objv, "TeraQuery::compare", options, cd);
    return h.run(timer, [&] {
        TeraQuery* query = h.arg<TeraQuery*>("obj", TieHandle::ARGUMENT);
        h.opt("-help", &help);
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(query->compare(string));
    });
}

int query_edit_distance_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static TieOptionSet options = tie_option_set();
    static HelpOption help("Factory for a TeraQuery object that can compare using different edit distance algorithm "
                           "variations",
                           options);
    static int transpose = 0;
    static FlagOption transpose_opt(1, &transpose, "-transpose", options);
    static int no_glob = 0;
    static FlagOption no_glob_opt(0, &no_glob, "-no_glob", options);
    static const char* mode = nullptr;
    static TypeOption<const char*> mode_opt(nullptr, &mode, "-mode", options);
    static const char* model = nullptr;
    static TypeOption<const char*> model_opt(nullptr, &model, "-model", options);
    // Read-only, but handed out under the map's plain type name.
    static TeraMap* map = nullptr;
    static TypeOption<TeraMap*> map_opt(nullptr, &map, "-map", options);
    static ZodTimer* timer = ZodTimer::get("TeraQuery_edit_distance", 0);
    TieHandle h(interp, objc, objv, "TeraQuery::edit_distance", options, cd);
    return h.run(timer, [&] {
        h.opt("-help", &help);
        h.opt("-transpose", &transpose_opt);
        h.opt("-no_glob", &no_glob_opt);
        h.opt("-mode", &mode_opt);
        h.opt("-model", &model_opt);
        h.opt("-map", &map_opt);
        const char* query = h.arg("query", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        TeraEval::Mode m = TeraEval::LEVENSHTEIN;
        TeraEval::Model e = TeraEval::MAXIMUM;
        if (tie_read_eval_names(h, mode, model, &m, &e) != TCL_OK)
            return TCL_ERROR;
        // A model without score function would make every comparison fail.
        if (TeraEval::get_model_func(e, 0) == nullptr)
            return h.result(-1);
        const TeraMap* use = map ? map : TeraMap::get_ident_map();
        // Registered as a plain query so that compare, display and -query
        // take it. A script's map may be deleted while the query lives.
        TeraQuery* q = map ? new OwnMapQuery(query, m, e, use, no_glob | transpose)
                           : new TeraStandardQuery(query, m, e, use, no_glob | transpose);
        std::lock_guard<std::mutex> guard(script_queries_lock);
        script_queries.insert(q);
        return h.result(q);
    });
}

// ---------------------------------------------------------------------------
// TeraInsert

int insert_new_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("TeraInsert_new", 0);
    TieHandle h(interp, objc, objv, "TeraInsert", nullptr, cd);
    return h.run(timer, [&] {
        if (!h.go())
            return h.rc();
        return h.result(new TeraInsert());
    });
}

int insert_ins_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static ZodTimer* timer = ZodTimer::get("TeraInsert_ins", 0);
    TieHandle h(interp, objc, objv, "TeraInsert::ins", nullptr, cd);
    return h.run(timer, [&] {
        TeraInsert* set = h.arg<TeraInsert*>("obj", TieHandle::ARGUMENT);
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        int info = h.arg("info", TieHandle::ARGUMENT, 0);
        if (!h.go())
            return h.rc();
        return h.result(set->ins(string, info));
    });
}

int insert_del_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // Shares its timer with ~TeraInsert.
    static ZodTimer* timer = ZodTimer::get("TeraInsert_del", 0);
    TieHandle h(interp, objc, objv, "TeraInsert::del", nullptr, cd);
    return h.run(timer, [&] {
        TeraInsert* set = h.arg<TeraInsert*>("obj", TieHandle::ARGUMENT);
        const char* string = h.arg("string", TieHandle::ARGUMENT, static_cast<const char*>(nullptr));
        if (!h.go())
            return h.rc();
        return h.result(set->del(string));
    });
}

}  // namespace

// Registration, in the module's command order.
TIE_COMMAND(tie_result, result_new_cmd, "TeraResult")
TIE_OBJECT_COMMANDS(tie_result, TeraResult)
TIE_COMMAND(tie_result, result_add_cmd, "TeraResult::add")
TIE_COMMAND(tie_result, result_print_cmd, "TeraResult::print")
TIE_COMMAND(tie_result, result_get_query_cmd, "TeraResult::get_query")
TIE_COMMAND(tie_result, result_get_string_cmd, "TeraResult::get_string")
TIE_COMMAND(tie_result, result_num_cands_cmd, "TeraResult::num_cands")
TIE_COMMAND(tie_result, query_priv_cmd, "TeraQuery")
TIE_DELETE_COMMAND_FN(tie_result, TeraQuery, &forget_query)
TIE_IDENT_COMMAND(tie_result, TeraQuery)
TIE_COMMAND(tie_result, query_edit_distance_cmd, "TeraQuery::edit_distance")
TIE_COMMAND(tie_result, query_compare_cmd, "TeraQuery::compare")
TIE_COMMAND(tie_result, query_display_cmd, "TeraQuery::display")
TIE_COMMAND(tie_result, result_qualities_cmd, "TeraResult::qualities")
TIE_COMMAND(tie_result, result_list_cmd, "TeraResult::list")
TIE_COMMAND(tie_result, result_merge_unresolved_cmd, "TeraResult::merge_unresolved")
TIE_COMMAND(tie_result, insert_new_cmd, "TeraInsert")
TIE_OBJECT_COMMANDS(tie_result, TeraInsert)
TIE_COMMAND(tie_result, insert_ins_cmd, "TeraInsert::ins")
TIE_COMMAND(tie_result, insert_del_cmd, "TeraInsert::del")
TIE_COMMAND(tie_result, result_eval_cmd, "TeraResult::eval")
TIE_COMMAND(tie_result, set_alias_overlap_cmd, "set_alias_overlap")
TIE_COMMAND(tie_result, get_alias_overlap_cmd, "get_alias_overlap")

// Makes a result independent of the index it came from: candidates point
// their texts and record-id lists into the index's string table and hit
// lists, and its query into the index's map, which a script may delete or
// rebuild while it still holds the result. Copies them into the result's own
// memory (see devoz_result.h).
void tie_result_take_over(TeraResult* result) {
    if (result->singleQuery != nullptr)
        result->add_query(detached(result->singleQuery), 1);
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (c->repString)
                c->repString = result->attach(c->repString);
            if (c->entryNumber > 0 && c->infoArray != nullptr) {
                auto* ids = static_cast<Large*>(result->alloc(sizeof(Large) * c->entryNumber));
                memcpy(ids, c->infoArray, sizeof(Large) * c->entryNumber);
                c->infoArray = ids;
            }
        }
    }
}
