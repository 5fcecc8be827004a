#include "kernel/tera/tera_auto_recall.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

using Basic = TeraAutoRecallBasic;

// A named time-analysis section for the length of a scope.
void time_step(const char* name) { time_analysis_message(name, 0, 0, 0, 1, 0); }

// Queries are data unless the map has syntax characters: a map without any
// (the identity maps) hands a plain byte such as 0xFF through as a reserved
// code, which must then match itself and never act as a glob.
int literal_without_syntax(const TeraMap* map, int options) {
    if (map == nullptr)
        return options;
    for (int c = 1; c < 256; ++c) {
        const TeraMap::Sequence e = map->tokenMap[c];
        if ((e & 0xFF) == 0 && ((e >> 8) & 0xFF) >= TeraToken::MAX_TOKEN)
            return options;
    }
    return options | TeraEval::NO_GLOB;
}

}  // namespace

// ---------------------------------------------------------------- pair

int TeraBidirectAuto::init(TeraAutoDataInterface* fwd, TeraAutoDataInterface* bck, IDTurner* id_turner,
                           const TeraTransform* trafo) {
    clean();
    transform = trafo;
    if (fwd != nullptr) {
        forward = new TeraAutoRecallBasic(fwd);
        forward->compile_state_cache();
    }
    if (bck != nullptr) {
        back = new TeraAutoRecallBasic(bck);
        back->compile_state_cache();
        turner = id_turner;
    } else {
        delete id_turner;
    }
    return 0;
}

int TeraBidirectAuto::clean() {
    delete forward;
    delete back;
    delete turner;
    forward = nullptr;
    back = nullptr;
    turner = nullptr;
    transform = nullptr;
    return 0;
}

VInt TeraBidirectAuto::get_num_paths() const { return forward ? forward->get_num_paths() : 0; }

const TeraMap* TeraBidirectAuto::get_tera_map() const { return forward ? forward->get_map_ref() : nullptr; }

TeraQuery* TeraBidirectAuto::create_query(const char* text, TeraEval::Mode mode, TeraEval::Model model,
                                          const TeraMap* map, int options) {
    if (text == nullptr) return nullptr;
    return new TeraStandardQuery(text, mode, model, map, options & (TeraEval::NO_GLOB | TeraEval::TRANSPOSE));
}

int TeraBidirectAuto::turn_back_cand(TeraCand* cand, int literal, ZodAttach* at) const {
    const char* text = TeraCand::shown(cand->repString);
    const char* lit = nullptr;
    size_t entry_len = strlen(text);
    if (literal) {
        const char* bar = strchr(text, '|');
        if (bar != nullptr) {
            entry_len = (size_t)(bar - text);
            lit = bar + 1;
        }
    }
    Token* rev = static_cast<Token*>(at->alloc(entry_len + 1));
    for (size_t i = 0; i < entry_len; ++i) rev[i] = (Token)text[entry_len - 1 - i];
    rev[entry_len] = 0;
    char* fwd_text = forward->get_map_ref()->convert_reverse(rev, at);
    if (lit != nullptr) fwd_text = strjoin(fwd_text, lit, '|', at);
    Large id = turner->get_rev_id((unsigned)cand->entryNumber);
    TeraCand turned((int)id, nullptr, fwd_text);
    if (id > 0x7FFFFFFFu) turned.set(id, fwd_text);
    return cand->sub_info(&turned, fwd_text);
}

int TeraBidirectAuto::turn_back_cands(TeraResult* result) const {
    ZodTimeSection ts("TURN_BACK_CANDS");
    const int literal = (result->stateFlags & TeraResult::ADD_LITERAL_MATCH) != 0;
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) turn_back_cand(c, literal, result);
    return 0;
}

int TeraBidirectAuto::back_complete_intervals(TeraResult* result, const Token* const* rev_pos, int len,
                                              int options, int max_edit, TeraEval::Eval* func) const {
    TeraResult temp(result->queryString, result->minValue, result->numCands, result->maxDist, nullptr);
    back->get_two_complete(&temp, rev_pos, len, options, max_edit, func, 0, 0);
    temp.turn();
    // Entry texts are UTF-8: the buffer is sized in bytes, not tokens.
    std::unique_ptr<char[]> buf(new char[(size_t)forward->get_text_buffer_size()]);
    const int high = (int)forward->get_num_paths();
    std::vector<Token> prefix;  // one buffer for every candidate
    for (TeraCandGroup* g = temp.candGroups; g != nullptr; g = g->nextGroup) {
        if (!result->accept(g->candValue)) break;
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const char* text = TeraCand::shown(c->repString);
            const size_t n = strlen(text);
            prefix.assign(std::make_reverse_iterator(text + n), std::make_reverse_iterator(text));
            prefix.push_back(0);
            forward->get_interval(result, prefix.data(), 0, 0, high, result->biggestGroup, buf.get(), 0,
                                  g->candValue);
        }
    }
    return 0;
}

int TeraBidirectAuto::get_bidirect_edit(TeraResult* result, const Token* const* query_pos,
                                        const Token* const* rev_pos, int len, int options, int max_edit,
                                        TeraEval::Eval* func, int restricted) const {
    (void)restricted;
    ZodTimeSection ts("BIDIRECT_RECALL");
    if (len == 0) return 0;
    if (len == 1) return forward->get_exact(result, query_pos[0], 0, 0, 0, options);
    static int optimize_two = ZodTracer::announce("OPTIMIZE_MAX_EDIT_2", &optimize_two, __FILE__, __LINE__);
    const int half = len / 2;
    if (max_edit == 2 && optimize_two) {
        time_step("BACKWARD_RECALL");
        back->get_two_edit(result, rev_pos, len, options, func, 0, 0, len - half);
        turn_back_cands(result);
        time_step("FORWARD_RECALL");
        forward->get_two_edit(result, query_pos, len, options | Basic::AVOID_DOUBLES, func, 0, 0, half);
    } else {
        time_step("BACKWARD_RECALL");
        back->get_any_edit(result, rev_pos, len, options, max_edit, func, 0, 0, len - half, nullptr, nullptr, 0);
        turn_back_cands(result);
        time_step("FORWARD_RECALL");
        forward->get_any_edit(result, query_pos, len, options | Basic::AVOID_DOUBLES, max_edit, func, 0, 0, half,
                              nullptr, nullptr, 0);
    }
    return 0;
}

int TeraBidirectAuto::get_bidirect_subs(TeraResult* result, const Token* const* query_pos,
                                        const Token* const* rev_pos, int len, int options, int max_edit,
                                        TeraEval::Eval* func) const {
    if (len == 0) return 0;
    if (len == 1) return forward->get_exact(result, query_pos[0], 0, 0, 0, options);
    back->get_any_subs(result, rev_pos, len, options, max_edit, func, 0, 0, len / 2);
    turn_back_cands(result);
    forward->get_any_subs(result, query_pos, len, options | Basic::AVOID_DOUBLES, max_edit, func, 0, 0,
                          len - len / 2);
    return 0;
}

int TeraBidirectAuto::recall_forward_back(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                                          int options, int max_edit, int restricted, ZodReporter* rep) const {
    ZodTimeSection ts("AUTO_RECALL_FORWARD_BACK");
    if (result == nullptr) return -1;
    // An unknown model has no score function; the walks call it unchecked.
    TeraEval::Eval* f = TeraEval::get_model_func(model, 0);
    if (f == nullptr) return ZOD_ERROR("(void*)function", -1, -1);
    if (forward == nullptr || forward->get_num_paths() == 0) return 0;
    if (rep == nullptr) rep = ZodReporter::null();
    const TeraMap* map = forward->get_map_ref();
    const char* text = result->queryString;
    options = literal_without_syntax(map, options);

    Token* tokens = map->convert(text, (options & TeraEval::NO_GLOB) != 0, result);
    int n = tokens ? TeraToken::sort_alt(tokens) : -1;
    if (n < 0 && !(options & TeraEval::NO_GLOB)) {
        rep->ev_wprintf("Incorrect globstyle tokens : '%s', ignoring globstyle\n", text ? text : "");
        tokens = map->convert(text, true, result);
        n = tokens ? TeraToken::sort_alt(tokens) : -1;
    }
    if (n < 0) {
        rep->ev_wprintf("Incorrect globstyle tokens : '%s'\n", text ? text : "");
        return 0;
    }
    const Token** pos = static_cast<const Token**>(result->alloc(sizeof(Token*) * (size_t)(n + 1)));
    TeraToken::token_pos(tokens, const_cast<Token**>(pos));
    const Token** rpos = nullptr;
    if (back != nullptr) {
        rpos = static_cast<const Token**>(result->alloc(sizeof(Token*) * (size_t)(n + 1)));
        for (int i = 0; i < n; ++i) rpos[i] = pos[n - 1 - i];
    }
    if (TeraQuery* q = create_query(text, mode, model, map, options)) result->add_query(q, 0);

    // Modes that turn back candidates need the reverse-to-forward turner; a
    // back view without one (in-word suffixes before saving) counts as none.
    const bool bk = can_turn_back();
    auto any_edit = [&](const TeraAutoRecallBasic* view, const Token* const* qp, int opts) {
        return view->get_any_edit(result, qp, n, opts, max_edit, f, 0, 0, restricted, nullptr, nullptr, 0);
    };
    switch (mode) {
    case TeraEval::EXACT:
    case TeraEval::WILDCARD:
        if (forward->get_exact(result, tokens, 0, 0, 0, options) < 0)
            return ZOD_ERROR("forward->get_exact(result, tokens, 0, 0, 0, options)", -1, -1);
        break;
    case TeraEval::LEVENSHTEIN:
        if (max_edit == 0) {
            if (forward->get_exact(result, tokens, 0, 0, 0, options) < 0)
                return ZOD_ERROR("forward->get_exact(result, tokens, 0, 0, 0, options)", -1, -1);
        } else if (max_edit == 1)
            forward->get_one_edit(result, pos, n, options, f, 0, 0);
        else if (bk)
            get_bidirect_edit(result, pos, rpos, n, options, max_edit, f, restricted);
        else if (max_edit == 2)
            forward->get_two_edit(result, pos, n, options, f, 0, 0, restricted);
        else
            any_edit(forward, pos, options);
        break;
    case TeraEval::PREFIX:
        forward->get_two_complete(result, pos, n, options, max_edit, f, 0, 0);
        break;
    case TeraEval::SUFFIX:
        if (bk) {
            back->get_two_complete(result, rpos, n, options, max_edit, f, 0, 0);
            turn_back_cands(result);
        }
        break;
    case TeraEval::FACTOR:
        if (back != nullptr)
            back_complete_intervals(result, rpos, n, options | Basic::NO_LEADING_INSERT, max_edit, f);
        break;
    case TeraEval::COVER:
        any_edit(forward, pos, options | Basic::SKIP_SUFFIX | Basic::SKIP_PREFIX);
        break;
    case TeraEval::CLOSE:
        if (bk) {
            any_edit(back, rpos, options | Basic::SKIP_SUFFIX);
            turn_back_cands(result);
        } else {
            any_edit(forward, pos, options | Basic::SKIP_PREFIX);
        }
        break;
    case TeraEval::EXTEND:
        any_edit(forward, pos, options | Basic::SKIP_SUFFIX);
        break;
    case TeraEval::POSITION:
        if (bk && max_edit > 1)
            get_bidirect_subs(result, pos, rpos, n, options, max_edit, f);
        else
            forward->get_any_subs(result, pos, n, options, max_edit, f, 0, 0, restricted);
        break;
    case TeraEval::SEQ:
    case TeraEval::BISEQ:
        if (bk && max_edit > 1)
            get_bidirect_edit(result, pos, rpos, n, options, max_edit, f, restricted);
        else
            any_edit(forward, pos, options);
        break;
    case TeraEval::FRONT:
        any_edit(forward, pos, options | Basic::COMPLETE_QUERY | Basic::SKIP_SUFFIX);
        break;
    case TeraEval::BACK:
        if (bk) {
            any_edit(back, rpos, options | Basic::COMPLETE_QUERY | Basic::SKIP_SUFFIX);
            turn_back_cands(result);
        }
        break;
    case TeraEval::MID:
        if (back != nullptr) {
            back_complete_intervals(result, rpos, n, options | Basic::NO_LEADING_INSERT, max_edit, f);
            any_edit(forward, pos, options | Basic::NO_LEADING_INSERT | Basic::SKIP_SUFFIX | Basic::SKIP_PREFIX);
        } else {
            any_edit(forward, pos, options | Basic::SKIP_SUFFIX | Basic::SKIP_PREFIX);
        }
        break;
    default:
        rep->ev_wprintf("Using unsupported mode for automaton.\n");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- driver

int TeraAutoRecall::clean() {
    mainAuto.clean();
    phoneAuto.clean();
    return 0;
}

const TeraMap* TeraAutoRecall::get_tera_map() const { return mainAuto.get_tera_map(); }

int TeraAutoRecall::print(ZodReporter* /*rep*/) const { return 0; }

int TeraAutoRecall::set_bidirect_auto(TeraAutoDataInterface* fwd, TeraAutoDataInterface* bck,
                                      TeraBidirectAuto::IDTurner* turner) {
    return mainAuto.init(fwd, bck, turner, nullptr);
}

int TeraAutoRecall::set_bidirect_phone(TeraAutoDataInterface* fwd, TeraAutoDataInterface* bck,
                                       TeraBidirectAuto::IDTurner* turner, const TeraTransform* trafo) {
    return phoneAuto.init(fwd, bck, turner, trafo);
}

int TeraAutoRecall::exact(TeraResult* result, int options) const {
    ZodTimeSection ts("AUTO_EXACT");
    if (!can_walk()) return ZOD_ERROR("can_walk()", -1, -1);
    if (result == nullptr || !mainAuto.has_data() || mainAuto.get_num_paths() == 0) return 0;
    const TeraMap* map = get_tera_map();
    options = literal_without_syntax(map, options);
    const bool no_glob = (options & TeraEval::NO_GLOB) != 0;
    Token* tokens = map->convert(result->queryString, no_glob, result);
    Token sep = 0;
    if (options & IGNORE_SEPARATOR) {
        Token blank[4] = {0, 0, 0, 0};
        map->convert(" ", blank, 4, true);
        sep = blank[0];
    }
    if (tokens != nullptr && mainAuto.forward->get_exact(result, tokens, 0, 0, sep, options) < 0)
        return ZOD_ERROR("mainAuto.forward->get_exact(result, tokens, 0, 0, sep, options)", -1, -1);
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
    if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    if (result->queryString != nullptr)
        result->add_query(new TeraStandardQuery(result->queryString, TeraEval::EXACT, TeraEval::QUERY, map,
                                                options & TeraEval::NO_GLOB),
                          0);
    return 0;
}

int TeraAutoRecall::interval(TeraResult* result, int options, int strings) const {
    if (!can_walk()) return ZOD_ERROR("can_walk()", -1, -1);
    if (result == nullptr || !mainAuto.has_data() || mainAuto.get_num_paths() == 0) return 0;
    const TeraAutoRecallBasic* fwd = mainAuto.forward;
    const TeraMap* map = get_tera_map();
    // UTF-8 texts: sized in bytes.
    std::unique_ptr<char[]> buf;
    if (strings) buf.reset(new char[(size_t)fwd->get_text_buffer_size()]);
    Token* tokens = map->convert(result->queryString, (options & TeraEval::NO_GLOB) != 0, result);
    if (tokens != nullptr)
        fwd->get_interval(result, tokens, 0, 0, (int)fwd->get_num_paths(), result->biggestGroup, buf.get(), 0,
                          255);
    if (result->queryString != nullptr)
        result->add_query(new TeraStandardQuery(result->queryString, TeraEval::PREFIX, TeraEval::QUERY, map,
                                                options & TeraEval::NO_GLOB),
                          0);
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 0);
    if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraAutoRecall::complete(const char* str, int maxloc, char** array) const {
    if (!can_walk()) return ZOD_ERROR("can_walk()", -1, -1);
    if (!mainAuto.has_data()) return 0;
    return mainAuto.forward->complete(str, maxloc, array);
}

int TeraAutoRecall::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                           int max_edit, int alias_penalty, ZodReporter* rep, int orig_weight) const {
    ZodTimeSection ts("AUTO_RECALL");
    if (!can_walk()) return ZOD_ERROR("can_walk()", -1, -1);
    if (result == nullptr) return ZOD_ERROR("result", -1, -1);
    if (result->queryString == nullptr) return ZOD_ERROR("result->get_string()", -1, -1);
    if (mode == TeraEval::LEVENSHTEIN && max_edit == 0) mode = TeraEval::EXACT;
    if (mainAuto.recall_forward_back(result, mode, model, options, max_edit, 0, rep) < 0)
        return ZOD_ERROR("mainAuto.recall_forward_back(result, mode,model,options,max_edit, 0, rep)", -1, -1);
    if (!(options & TeraEval::NO_ALIAS) && alias_penalty >= 0) add_aliases(result, alias_penalty);

    if (phoneAuto.has_data() && orig_weight <= 99 && phoneAuto.transform != nullptr) {
        TeraTransform* trafo = const_cast<TeraTransform*>(phoneAuto.transform);
        const char* code = trafo->code(result->queryString, result);
        TeraResult phone_res(code ? code : "", result);
        if (phoneAuto.recall_forward_back(&phone_res, mode, model, options, max_edit, 0, rep) < 0)
            return ZOD_ERROR("phoneAuto.recall_forward_back(&phone_res, mode, model,options,max_edit,0, rep)", -1,
                             -1);
        if (resolve_phonetic(&phone_res) < 0) return ZOD_ERROR("resolve_phonetic(&phone_res)", -1, -1);
        const TeraAutoDataInterface* fwd = mainAuto.forward->autoData;
        GetString text = [fwd](unsigned id, ZodAttach* at) -> const char* {
            return fwd->get_literal_string((int)id, at);
        };
        result->add_phonetic(&phone_res, orig_weight, text);
        result->add_query(new TeraMixQuery(result->singleQuery, phone_res.singleQuery, orig_weight, trafo), 1);
    }
    if (!(options & DONT_DEDUP)) result->dedup_unresolved();
    if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    return 0;
}

int TeraAutoRecall::recall_r(TeraResult* result, int options, int max_edit, int restrict_len, int complete,
                             int alias_penalty) const {
    ZodTimeSection ts("AUTO_APPROX_RESTRICTED");
    if (!can_walk()) return ZOD_ERROR("can_walk()", -1, -1);
    TeraEval::Mode mode = complete ? TeraEval::PREFIX : TeraEval::LEVENSHTEIN;
    TeraEval::Model model = complete ? TeraEval::SHORT : TeraEval::REDUNDANT;
    TeraEval::Eval* f = TeraEval::get_model_func(model, 0);
    if (result == nullptr || result->queryString == nullptr) return -1;
    const TeraMap* map = get_tera_map();
    if (map == nullptr) return 0;
    Token* tokens = map->convert(result->queryString, true, result);
    int n = tokens ? TeraToken::sort_alt(tokens) : -1;
    if (n < 0) n = 0;
    const Token** pos = static_cast<const Token**>(result->alloc(sizeof(Token*) * (size_t)(n + 1)));
    if (n > 0) TeraToken::token_pos(tokens, const_cast<Token**>(pos));
    result->add_query(new TeraStandardQuery(result->queryString, mode, model, map, options & TeraEval::NO_GLOB), 0);
    if (mainAuto.has_data() && mainAuto.get_num_paths() > 0 && n > 0) {
        int opts = options | (complete ? (int)Basic::COMPLETE_QUERY : 0);
        if (mainAuto.forward->get_any_edit(result, pos, n, opts, max_edit, f, 0, 0, restrict_len, nullptr, nullptr,
                                           0) < 0)
            return ZOD_ERROR("mainAuto.forward->get_any_edit(result,query_pos,len,options,max_edit,func,0,0,restrict_len)",
                             -1, -1);
        if (!(options & TeraEval::NO_ALIAS) && alias_penalty >= 0) add_aliases(result, alias_penalty);
        if (!(options & TeraEval::DONT_RESOLVE)) resolve(result);
    }
    return 0;
}
