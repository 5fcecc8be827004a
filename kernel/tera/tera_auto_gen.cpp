// Automaton construction: entering sorted entries into a minimal acyclic
// automaton, folding chains into sequences, and TeraAutoData::make, which
// places the result (tera_auto_place.cpp) and builds the hit lists.
#include "kernel/tera/tera_auto_gen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"

thread_local bool tera_auto_side_build = false;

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

// ---------------------------------------------------------------- registry

TeraAutoSuffix::TeraAutoSuffix(TeraAutoState* min_elem, size_t expected) {
    // Room for `expected` states below the load limit of 2/3, 2^10 to 2^24
    // slots: growing by doubling from a small table would rehash everything
    // about twice.
    const size_t want = std::clamp(std::bit_ceil(expected + expected / 2 + 1), (size_t)1 << 10, (size_t)1 << 24);
    table.assign(want, Slot{0, nullptr});
    shift = 64 - std::countr_zero(want);
    states.push_back(min_elem);
}

uint64_t TeraAutoSuffix::key_of(const TeraAutoState* s) {
    constexpr uint64_t kExact = 1ULL << 63;
    if (s->numTrans <= 1 && (s->acceptInfo == 0 || s->acceptInfo == 1)) {
        const uint64_t target = (uint64_t)(uintptr_t)s->nextState;
        // Object addresses of the platform fit 48 bits; else the hash serves.
        if ((target >> 48) == 0)
            return kExact | (uint64_t)s->acceptInfo << 56 | (uint64_t)s->lastToken << 48 | target;
    }
    uint64_t h = 0x9E3779B97F4A7C15ULL * (uint64_t)(s->acceptInfo + 1);
    s->each_trans([&](Token t, TeraAutoState* target) {
        h ^= (uint64_t)(uintptr_t)target + t;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 29;
    });
    return h & ~kExact;
}

bool TeraAutoSuffix::same(const TeraAutoState* a, const TeraAutoState* b) {
    // Targets are frozen, registered objects: equal targets are one object.
    if (a->acceptInfo != b->acceptInfo || a->numTrans != b->numTrans || a->lastToken != b->lastToken ||
        a->nextState != b->nextState)
        return false;
    for (int i = a->numTrans - 2; i >= 0; --i) {
        if (a->transArray[i].transToken != b->transArray[i].transToken ||
            a->transArray[i].nextState != b->transArray[i].nextState)
            return false;
    }
    return true;
}

void TeraAutoSuffix::grow() {
    std::vector<Slot> bigger(table.size() * 2, Slot{0, nullptr});
    table.swap(bigger);
    --shift;
    const size_t mask = table.size() - 1;
    // The hashes lie in the states: those are asked for ahead.
    constexpr size_t kAhead = 16;
    const size_t n = bigger.size();
    for (size_t k = 0; k < n; ++k) {
        if (k + kAhead < n && bigger[k + kAhead].state != nullptr)
            zod_prefetch(&bigger[k + kAhead].state->uniqueId);
        const Slot& e = bigger[k];
        if (e.state == nullptr)
            continue;
        size_t i = slot_of(e.state->uniqueId);
        while (table[i].state != nullptr)
            i = (i + 1) & mask;
        table[i] = e;
    }
}

void TeraAutoSuffix::enlist(TeraAutoState* c) {
    ++used;
    states.push_back(c);
    slotSum += c->size();
    keysDecide = keysDecide && (c->acceptInfo == 0 || c->acceptInfo == 1);
}

TeraAutoState* TeraAutoSuffix::find_or_add(TeraAutoState* c) {
    if ((used + 1) * 3 > table.size() * 2)
        grow();
    const uint64_t key = key_of(c);
    const size_t mask = table.size() - 1;
    for (size_t i = slot_of(c->uniqueId);; i = (i + 1) & mask) {
        Slot& e = table[i];
        if (e.state == nullptr) {
            e = Slot{key, c};
            enlist(c);
            return c;
        }
        // An exact key decides alone; a hash match is checked.
        if (e.key == key && ((int64_t)key < 0 || same(e.state, c)))
            return e.state;
    }
}

void TeraAutoSuffix::add_new(TeraAutoState* c, uint64_t key) {
    if ((used + 1) * 3 > table.size() * 2)
        grow();
    const size_t mask = table.size() - 1;
    size_t i = slot_of(c->uniqueId);
    while (table[i].state != nullptr)
        i = (i + 1) & mask;
    table[i] = Slot{key, c};
    enlist(c);
}

uint64_t TeraAutoSuffix::order_key(const TeraAutoState* s) {
    uint64_t target = s->nextState ? s->nextState->createNum : 0;
    uint64_t token = s->nextState ? s->lastToken : 0;
    return (uint64_t)s->size() << 41 | (uint64_t)(s->acceptInfo != 0) << 40 | target << 8 | token;
}

void TeraAutoSuffix::order() {
    std::vector<Slot>().swap(table);
    used = 0;
    struct Item {
        uint64_t key;
        TeraAutoState* state;
    };
    const size_t n = states.size();
    std::vector<Item> items(n);
    // The states and their targets lie anywhere in memory: a state is asked
    // for ahead, its target when the state has come, so the misses overlap.
    constexpr size_t kAhead = 16;
    uint64_t targets = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i + 2 * kAhead < n)
            zod_prefetch(states[i + 2 * kAhead]);
        if (i + kAhead < n)
            zod_prefetch(states[i + kAhead]->nextState);
        items[i] = {order_key(states[i]), states[i]};
        targets |= items[i].key >> 8 & 0xFFFFFFFFULL;
    }
    // Creation numbers rarely fill their 32 bits: closing the gap above
    // them saves the sort a pass and keeps the order.
    const int width = (int)std::bit_width(targets);
    if (width < 32) {
        const uint64_t low = ((uint64_t)1 << (8 + width)) - 1;
        for (Item& it : items)
            it.key = (it.key >> 40) << (8 + width) | (it.key & low);
    }
    // The items hold the states while they are sorted (the sort's scratch
    // needs the room).
    std::vector<TeraAutoState*>().swap(states);
    auto by_states = [](const Item& a, const Item& b) { return TeraAutoGen::cmp_states(a.state, b.state) < 0; };
    if (!keysDecide) {
        std::sort(items.begin(), items.end(), by_states);
    } else {
        sort_by_key(&items);
        // States the key cannot tell apart: the full order.
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && items[j].key == items[i].key)
                ++j;
            if (j - i > 1)
                std::sort(items.begin() + (std::ptrdiff_t)i, items.begin() + (std::ptrdiff_t)j, by_states);
            i = j;
        }
    }
    states.resize(n);
    for (size_t i = 0; i < n; ++i)
        states[i] = items[i].state;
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
      // Minimal automata of word lists register fewer states than they have
      // entries (for 1,000,000 random words 1.3 per entry, but far fewer
      // when suffixes repeat): room for half as many, more by growing.
      suffixSet(min_state(&stateContainer), (size_t)num_paths / 2),
      nextCreate(1),
      enteringDone(false) {
    startState = new_state();
    bulkLists = static_cast<ZodBulk::List**>(calloc((size_t)num_paths * sizeof(ZodBulk::List*)));
}

TeraAutoGen::~TeraAutoGen() {
    // Heap lists exist only on the unfrozen path of the latest entry and in
    // the queued chains (which that path may lead into).
    if (!enteringDone) {
        for (; queueSize > 0; --queueSize, queueHead = (queueHead + 1) % kQueued) {
            for (TeraAutoState* s : queued[queueHead].states) {
                zod_delete(s->transArray);
                s->transArray = nullptr;
            }
        }
    }
    if (!enteringDone && startState != nullptr) {
        for (TeraAutoState* s = startState; s != nullptr; s = s->nextState) {
            if (s->is_frozen())
                break;
            zod_delete(s->transArray);
            s->transArray = nullptr;
        }
    }
    for (TeraAutoState::Trans* list : spareLists)
        zod_delete(list);
}

TeraAutoState::Trans* TeraAutoGen::get_list() {
    if (spareLists.empty())
        return static_cast<TeraAutoState::Trans*>(zod_alloc(sizeof(TeraAutoState::Trans) * TeraAutoState::kMaxTrans));
    TeraAutoState::Trans* list = spareLists.back();
    spareLists.pop_back();
    return list;
}

void TeraAutoGen::put_list(TeraAutoState::Trans* list) {
    if (list != nullptr)
        spareLists.push_back(list);
}

TeraAutoState* TeraAutoGen::freeze(TeraAutoState* c) {
    TeraAutoState* r = suffixSet.find_or_add(c);
    if (r != c) {
        put_list(c->transArray);
        stateContainer.put(c);
        return r;
    }
    keep_frozen(c);
    return c;
}

Large TeraAutoGen::defer_chain(TeraAutoState** link) {
    if (queueSize == kQueued)
        freeze_oldest();
    Chain& chain = queued[(queueHead + queueSize) % kQueued];
    ++queueSize;
    chain.link = link;
    std::vector<TeraAutoState*>& st = chain.states;
    st.clear();
    // The chain ends at the previous entry's end (or an accepting state
    // whose targets are frozen or queued).
    TeraAutoState* c = *link;
    for (;;) {
        st.push_back(c);
        if (c->nextState == nullptr || c->accepts())
            break;
        c = c->nextState;
    }
    // Language hashes need no registered targets: they are made bottom up
    // now and the lines asked for, to be read entries later.
    Large below = c->nextState != nullptr ? c->nextState->uniqueId : 0;
    for (size_t j = st.size(); j-- > 0;) {
        c = st[j];
        c->uniqueId = c->language_hash(below);
        suffixSet.fetch(c->uniqueId);
        below = c->uniqueId;
    }
    while (queueSize > queueDepth)
        freeze_oldest();
    return below;
}

void TeraAutoGen::freeze_oldest() {
    Chain& chain = queued[queueHead];
    queueHead = (queueHead + 1) % kQueued;
    --queueSize;
    std::vector<TeraAutoState*>& st = chain.states;
    for (size_t j = st.size(); j-- > 0;) {
        TeraAutoState* c = st[j];
        TeraAutoState* r = freeze(c);
        *(j > 0 ? &st[j - 1]->nextState : chain.link) = r;
        if (r != c)
            continue;
        // A state whose target was just registered equals no registered
        // state (those lead only to states registered before): the rest of
        // the chain registers without looking for equals.
        while (j-- > 0) {
            suffixSet.add_new(st[j], TeraAutoSuffix::key_of(st[j]));
            keep_frozen(st[j]);
        }
        break;
    }
}

void TeraAutoGen::keep_frozen(TeraAutoState* c) {
    if (c->transArray != nullptr) {
        size_t bytes = (size_t)(c->numTrans - 1) * sizeof(TeraAutoState::Trans);
        auto* frozen = static_cast<TeraAutoState::Trans*>(stateContainer.memContainer.get((VInt)bytes));
        if (frozen == nullptr)
            throw std::bad_alloc();
        std::memcpy(frozen, c->transArray, bytes);
        put_list(c->transArray);
        c->transArray = frozen;
    }
    c->flags |= TeraAutoState::IS_ACCEPTED;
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
        put_list(state->transArray);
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
    // The rest of the previous entry's path is queued to be frozen; a
    // target moving into the list is reached through its record there.
    if (s->nextState != nullptr) {
        TeraAutoState** link = &s->nextState;
        const bool moves = w[len] != 0;
        if (moves) {
            if (s->transArray == nullptr)
                s->transArray = get_list();
            s->transArray[s->numTrans - 1] = TeraAutoState::Trans{s->lastToken, s->nextState->numPaths, s->nextState};
            link = &s->transArray[s->numTrans - 1].nextState;
        }
        // An accepting state's targets are queued or frozen already.
        Large next_hash = s->accepts() ? s->nextState->uniqueId : defer_chain(link);
        if (moves)
            s->transHash = TeraAutoState::fold_hash(s->transHash, s->lastToken, next_hash);
    }
    int appended = 0;
    for (; w[len] != 0; ++len) {
        TeraAutoState* n = new_state();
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
    // Told every 1024 entries: a report per entry costs more than entering it.
    if ((maxPaths - numPaths) % 1024 == 0)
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
        defer_chain(&startState->nextState);
    while (queueSize > 0)
        freeze_oldest();
    keep_frozen(startState);
    enteringDone = true;
    suffixSet.order();
}

VInt TeraAutoGen::count_slots() {
    if (!folded)
        return suffixSet.registered_slots() + startState->size();
    VInt sum = suffixSet.action([](TeraAutoState* s) -> VInt {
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
                if (info_handle == nullptr)
                    continue;
                if (bulk.inc(gen.bulkLists[gen.numPaths], info) == nullptr)
                    return ZOD_ERROR("bulk.inc(gen.bulkLists[gen.numPaths], info)", -1, -1);
                continue;
            }
            if (c > 0 && prev.text[0] != 0)
                throw ZodException("Reader doesn't provide strings in correct order");
            prev.set(word);
            // Without hit lists to build, the lists would never be read.
            ZodBulk::List* list = nullptr;
            if (info_handle != nullptr && bulk.inc(list, info) == nullptr)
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
        gen.folded = true;
    }

    ZodReporter::printf(rep, "Determining cardinality of states\n");
    // Named timers are the process's: a build beside another leaves them alone.
    ZodTimer* load_timer = tera_auto_side_build ? nullptr : ZodTimer::get("AUTO_LOAD", 0);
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
