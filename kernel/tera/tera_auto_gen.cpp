// Automaton construction: entering sorted entries into a minimal acyclic
// automaton, folding chains into sequences, and TeraAutoData::make, which
// places the result (tera_auto_place.cpp) and builds the hit lists.
#include "kernel/tera/tera_auto_gen.h"

#include <cstring>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"

namespace {

// Entries appended in one go beyond which a warning is given.
constexpr int kLongEntry = 1000;

int cmp_ids(const TeraAutoState* a, const TeraAutoState* b) {
    return a->createNum > b->createNum ? 1 : (a->createNum < b->createNum ? -1 : 0);
}

// Not accepting, exactly one transition, not already a sequence.
bool is_simple(const TeraAutoState* s) {
    return !s->accepts() && s->numTrans == 1 && !(s->flags & TeraAutoState::HAS_PATH);
}

}  // namespace

// ---------------------------------------------------------------- states

void TeraAutoState::accept(TeraAutoSuffix* suffix_set, ZodTypeContainer* state_con,
                           DynStack<TeraAutoState*>* chain) {
    DynStack<TeraAutoState*> local(0);
    DynStack<TeraAutoState*>* path = chain != nullptr ? chain : &local;
    path->clear();
    // Targets are frozen before their parents: collect the unfrozen chain of
    // most recent transitions, then register from the deepest up.
    for (TeraAutoState* x = this; x->nextState != nullptr && !x->accepts(); x = x->nextState) {
        if (path->push(x) < 0)
            throw std::bad_alloc();
    }
    while (!path->empty()) {
        TeraAutoState* s = path->pop();
        TeraAutoState* c = s->nextState;
        if (c->is_frozen())
            continue;
        TeraAutoState** slot = suffix_set->insert(c);
        if (*slot != nullptr && *slot != c) {
            s->nextState = *slot;
            if (c->transArray != nullptr)
                zod_delete(c->transArray);
            state_con->put(c);
            continue;
        }
        *slot = c;
        if (c->transArray != nullptr) {
            size_t bytes = (size_t)(c->numTrans - 1) * sizeof(Trans);
            Trans* frozen = static_cast<Trans*>(state_con->memContainer.get((VInt)bytes));
            if (frozen == nullptr)
                throw std::bad_alloc();
            std::memcpy(frozen, c->transArray, bytes);
            zod_delete(c->transArray);
            c->transArray = frozen;
        }
        c->flags |= IS_ACCEPTED;
    }
}

int TeraAutoState::mark_multi_in() {
    int count = 0;
    DynStack<TeraAutoState*> todo(0);
    todo.push(this);
    while (!todo.empty()) {
        TeraAutoState* s = todo.pop();
        if (!(s->flags & IS_ACCEPTED)) {
            s->flags |= HAS_MULTI_IN;
            ++count;
            continue;
        }
        s->flags &= (Token)~IS_ACCEPTED;
        s->each_trans([&](Token, TeraAutoState* t) {
            if (todo.push(t) < 0)
                throw std::bad_alloc();
        });
    }
    return count;
}

int TeraAutoState::compress(ZodTypeContainer* state_con) {
    int count = 0;
    DynStack<TeraAutoState*> todo(0);
    auto push = [&](TeraAutoState* t) {
        if (todo.push(t) < 0)
            throw std::bad_alloc();
    };
    push(this);
    while (!todo.empty()) {
        TeraAutoState* s = todo.pop();
        if (s->flags & IS_COMPRESSED)
            continue;
        if (!is_simple(s)) {
            s->flags |= IS_COMPRESSED;
            s->each_trans([&](Token, TeraAutoState* t) { push(t); });
            continue;
        }
        TeraAutoState* n = s->nextState;
        int k = 1;
        TeraAutoState* cur = n;
        if (!(n->flags & HAS_MULTI_IN)) {
            while (is_simple(cur)) {
                cur = cur->nextState;
                ++k;
                if (cur->flags & HAS_MULTI_IN)
                    break;
            }
        }
        if (k == 1) {
            s->flags |= IS_COMPRESSED;
            push(n);
            continue;
        }
        Token* str = static_cast<Token*>(state_con->memContainer.get(k + 1));
        if (str == nullptr)
            throw std::bad_alloc();
        str[0] = s->lastToken;
        TeraAutoState* x = n;
        for (int i = 1; i < k; ++i) {
            str[i] = x->lastToken;
            TeraAutoState* after = x->nextState;
            // Nothing else reaches x: it stays in the registry but is never placed.
            x->flags |= IS_UNLINKED;
            x = after;
        }
        str[k] = 0;
        s->nextState = cur;
        s->transArray = reinterpret_cast<Trans*>(str);
        s->flags |= HAS_PATH | IS_COMPRESSED;
        ++count;
        push(cur);
    }
    return count;
}

// ---------------------------------------------------------------- generator

int TeraAutoGen::cmp_states(const TeraAutoState* a, const TeraAutoState* b) {
    int d = a->size() - b->size();
    if (d != 0)
        return d;
    d = a->acceptInfo - b->acceptInfo;
    if (d != 0)
        return d;
    if (a->nextState == nullptr)
        return 0;
    if ((d = cmp_ids(a->nextState, b->nextState)) != 0)
        return d;
    if (a->lastToken != b->lastToken)
        return a->lastToken > b->lastToken ? 1 : -1;
    if (a->numTrans <= 1)
        return 0;
    for (int i = a->numTrans - 2; i >= 0; --i) {
        const TeraAutoState::Trans& ta = a->transArray[i];
        const TeraAutoState::Trans& tb = b->transArray[i];
        if (ta.transToken != tb.transToken)
            return ta.transToken > tb.transToken ? 1 : -1;
        if ((d = cmp_ids(ta.nextState, tb.nextState)) != 0)
            return d;
    }
    return 0;
}

TeraAutoState* TeraAutoGen::min_state(ZodTypeContainer* con) {
    auto* s = static_cast<TeraAutoState*>(con->get(sizeof(TeraAutoState)));
    if (s == nullptr)
        throw std::bad_alloc();
    std::memset(static_cast<void*>(s), 0, sizeof(TeraAutoState));
    return s;
}

TeraAutoGen::TeraAutoGen(Large num_paths, ZodReporter* rep)
    : startState(nullptr),
      bulkLists(nullptr),
      numLists(num_paths),
      numPaths(num_paths),
      maxPaths(num_paths),
      numNodes(0),
      loadFactor(0),
      longestPath(0),
      repHandle(rep),
      stateContainer("TeraAutoState", (int)sizeof(TeraAutoState), 100000),
      cmpFunc([](TeraAutoState* a, TeraAutoState* b) { return cmp_states(a, b); }),
      suffixSet(&cmpFunc, min_state(&stateContainer)),
      nextCreate(1),
      enteringDone(false),
      chainBuf(0) {
    startState = new_state();
    bulkLists = static_cast<ZodBulk::List**>(calloc((size_t)num_paths * sizeof(ZodBulk::List*)));
}

TeraAutoGen::~TeraAutoGen() {
    // Heap lists exist only on the unfrozen path of the latest entry.
    if (!enteringDone && startState != nullptr) {
        for (TeraAutoState* s = startState; s != nullptr; s = s->nextState) {
            if (s->is_frozen())
                break;
            zod_delete(s->transArray);
            s->transArray = nullptr;
        }
    }
}

TeraAutoState* TeraAutoGen::new_state() {
    auto* s = static_cast<TeraAutoState*>(stateContainer.get(sizeof(TeraAutoState)));
    if (s == nullptr)
        throw std::bad_alloc();
    std::memset(static_cast<void*>(s), 0, sizeof(TeraAutoState));
    s->numPaths = 1;
    s->createNum = nextCreate++;
    return s;
}

void TeraAutoGen::free_state(TeraAutoState* state) {
    if (!state->is_frozen())
        zod_delete(state->transArray);
    stateContainer.put(state);
}

int TeraAutoGen::enter(const Token* w, ZodBulk::List* list) {
    if (numPaths == 0)
        return -1;
    ++startState->numPaths;
    TeraAutoState* s = startState;
    int len = 0;
    while (w[len] != 0 && s->nextState != nullptr && s->lastToken == w[len]) {
        s = s->nextState;
        ++s->numPaths;
        ++len;
    }
    if (!s->accepts())
        s->accept(&suffixSet, &stateContainer, &chainBuf);
    int appended = 0;
    for (; w[len] != 0; ++len) {
        TeraAutoState* n = new_state();
        if (s->nextState != nullptr) {
            if (s->transArray == nullptr) {
                s->transArray = static_cast<TeraAutoState::Trans*>(
                    zod_alloc(sizeof(TeraAutoState::Trans) * TeraAutoState::kMaxTrans));
            }
            s->transArray[s->numTrans - 1] = TeraAutoState::Trans{s->lastToken, s->nextState};
        }
        ++s->numTrans;
        s->lastToken = w[len];
        s->nextState = n;
        s = n;
        if (++appended == kLongEntry) {
            ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                    "Long entry in automaton exceeds maximum recommended entry length of %d characters",
                                    kLongEntry);
        }
    }
    s->acceptInfo = 1;
    if (len > longestPath)
        longestPath = len;
    --numPaths;
    bulkLists[numPaths] = list;
    ZodReporter::ppset(repHandle, (Huge)(maxPaths - numPaths), "");
    return len;
}

void TeraAutoGen::finish_entering() {
    if (numPaths > 0) {
        maxPaths -= numPaths;
        bulkLists += numPaths;
        numPaths = 0;
    }
    if (startState->nextState != nullptr && !startState->accepts())
        startState->accept(&suffixSet, &stateContainer, &chainBuf);
    if (startState->transArray != nullptr) {
        size_t bytes = (size_t)(startState->numTrans - 1) * sizeof(TeraAutoState::Trans);
        auto* frozen = static_cast<TeraAutoState::Trans*>(stateContainer.memContainer.get((VInt)bytes));
        if (frozen == nullptr)
            throw std::bad_alloc();
        std::memcpy(frozen, startState->transArray, bytes);
        zod_delete(startState->transArray);
        startState->transArray = frozen;
    }
    startState->flags |= TeraAutoState::IS_ACCEPTED;
    enteringDone = true;
}

VInt TeraAutoGen::count_slots() {
    VInt sum = suffixSet.action([](TeraAutoState* s, TeraAutoState**) -> long {
        return (s->flags & TeraAutoState::IS_UNLINKED) ? 0 : s->size();
    });
    return sum + startState->size();
}

// ---------------------------------------------------------------- make

namespace {

// Copies of the previous reader string, which the reader may overwrite.
struct PrevString {
    ZodAttach owner;
    char* text = nullptr;
    VInt room = 0;

    void set(const char* s) {
        VInt len = (VInt)std::strlen(s);
        if (len + 1 > room) {
            room = (len + 1) * 2;
            text = static_cast<char*>(owner.alloc(room));
        }
        std::memcpy(text, s, (size_t)len + 1);
    }
};

}  // namespace

int TeraAutoData::make(ZodBigTree<ZodBulk::List*>* tree, TeraReader* mapped_reader, int capacity,
                       bool reverse_info, bool keep_tree, bool path_compress, Large estimated_paths,
                       ZodIdMap* info_handle, ZodReporter* rep) {
    TimerScope make_scope("Auto make internal", 1);
    clean();
    if (tree == nullptr && mapped_reader == nullptr)
        return ZOD_ERROR("mapped_reader", -1, -1);
    Large num_paths = tree != nullptr ? (Large)tree->size() : estimated_paths;

    TeraAutoGen gen(num_paths, rep);
    ZodBulk bulk(10000);
    ZodReporter::pscale(rep, 100, "");
    ZodReporter::psect(rep, 30, "Entering");

    if (tree != nullptr) {
        TimerScope scope("Auto enter from tree", 1);
        ZodReporter::pscale(rep, (Huge)num_paths, "");
        bool failed = false;
        auto fn = [&](const char* key, ZodBulk::List** value) -> long {
            if (failed)
                return 0;
            int len = gen.enter(reinterpret_cast<const Token*>(key), *value);
            if (len < 0) {
                failed = true;
                return 0;
            }
            return len;
        };
        VInt sum = keep_tree ? tree->back(fn) : tree->back_remove(fn);
        if (failed)
            return ZOD_ERROR("gen.enter(key, *value)", -1, -1);
        dictSize = sum;
        if (dictSize < 0)
            return ZOD_ERROR("dictSize", (int)dictSize, -1);
    } else {
        TimerScope scope("Auto enter from reader", 1);
        ZodReporter::pscale(rep, (Huge)mapped_reader->get_estimate(), "");
        PrevString prev;
        prev.set("");
        VInt sum = 0;
        for (;;) {
            const char* word = nullptr;
            Large info = 0;
            VInt line_num = 0;
            int rc = mapped_reader->get_line(&word, &info, &line_num);
            if (rc == 0)
                break;
            // A failing reader ends the build: going on could loop on it.
            if (rc < 0)
                return ZOD_ERROR("mapped_reader->get_line(&word,&info,&lineNum)", rc, -1);
            if (word == nullptr || word[0] == 0)
                continue;
            int c = std::strcmp(word, prev.text);
            if (c == 0) {
                if (bulk.inc(gen.bulkLists[gen.numPaths], info) == nullptr)
                    return ZOD_ERROR("bulk.inc(gen.bulkLists[gen.numPaths], info)", -1, -1);
                continue;
            }
            if (c > 0 && prev.text[0] != 0)
                throw ZodException("Reader doesn't provide strings in correct order");
            prev.set(word);
            ZodBulk::List* list = nullptr;
            if (bulk.inc(list, info) == nullptr)
                return ZOD_ERROR("bulk.inc(list, info)", -1, -1);
            int len = gen.enter(reinterpret_cast<const Token*>(word), list);
            if (len < 0)
                return ZOD_ERROR("gen.enter(word, list)", -1, -1);
            sum += len;
        }
        ZodBulk::List* list = nullptr;
        bulk.inc(list, 0);
        if (gen.enter(reinterpret_cast<const Token*>(""), list) < 0)
            return ZOD_ERROR("gen.enter(\"\", list)", -1, -1);
        dictSize = sum;
    }
    ZodReporter::pstop(rep, "Entering");
    gen.finish_entering();

    if (path_compress) {
        int multi = gen.startState->mark_multi_in();
        ZodReporter::printf(rep, "%d states with multiple incomping edges", multi);
        numCompressed = (Large)gen.startState->compress(&gen.stateContainer);
    }

    ZodReporter::printf(rep, "Determining cardinality of states\n");
    ZodTimer* load_timer = ZodTimer::get("AUTO_LOAD", 0);
    if (load_timer != nullptr)
        load_timer->start();
    VInt slots = gen.count_slots();
    if (load_timer != nullptr)
        load_timer->stop();
    loadFactor = (Large)slots;

    int rc = place_and_fill(&gen, slots, capacity, rep);
    if (rc < 0)
        return -1;

    gen.stateContainer.memContainer.release();
    gen.stateContainer.freeList = nullptr;
    ZodReporter::pset(rep, 90, "Making Info");
    if (info_handle != nullptr) {
        ZodReporter::psect(rep, 100, "Making info structure");
        TimerScope scope("Build Info", 1);
        if (info_handle->build(numPaths, gen.bulkLists, rep) < 0)
            return ZOD_ERROR("info_handle->make(ZOD_VINT_TO_INT(numPaths),gen.bulkLists,0,rep)", -1, -1);
        if (reverse_info && info_handle->build_reverse() < 0)
            return ZOD_ERROR("info_handle->build_reverse()", -1, -1);
        ZodReporter::pstop(rep, "Making info structure");
    }
    ZodReporter::pset(rep, 100, "");
    return (int)numPaths;
}
