// Word results: merging, deduplication, phonetic additions and reshaping.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_time.h"

namespace {

// The entries met in one pass: open addressing kept at most half full, in
// place for small results.
class EntrySet {
public:
    EntrySet() { std::fill_n(inPlace, kInPlace, VInt(-1)); }
    EntrySet(const EntrySet&) = delete;
    EntrySet& operator=(const EntrySet&) = delete;

    // Whether `entry` (not negative) was not met before; it is met now.
    bool put(VInt entry) {
        VInt* slots = table();
        size_t h = mix(entry) & mask;
        for (; slots[h] >= 0; h = (h + 1) & mask)
            if (slots[h] == entry)
                return false;
        if (2 * (count + 1) > mask + 1) {
            grow();
            return put(entry);
        }
        slots[h] = entry;
        ++count;
        return true;
    }

private:
    static constexpr size_t kInPlace = 64;
    static size_t mix(VInt entry) { return size_t((uint64_t(entry) * 0x9E3779B97F4A7C15ull) >> 32); }
    VInt* table() { return spill.empty() ? inPlace : spill.data(); }

    void grow() {
        std::vector<VInt> old(table(), table() + mask + 1);
        spill.assign(2 * old.size(), VInt(-1));
        mask = spill.size() - 1;
        count = 0;
        for (VInt e : old)
            if (e >= 0)
                put(e);
    }

    VInt inPlace[kInPlace];
    std::vector<VInt> spill;
    size_t mask = kInPlace - 1;
    size_t count = 0;
};

int cand_order(TeraCand* a, TeraCand* b) {
    return TeraCand::cmp_cand(a, b);
}

// Each distinct candidate with its best quality; new keys read -1.
class CandTree : public AVLTree<TeraCand*, int> {
public:
    CandTree() : AVLTree<TeraCand*, int>(cand_order, -1) {}
};

TeraCand* reverse(TeraCand* list) {
    TeraCand* reversed = nullptr;
    while (list != nullptr) {
        TeraCand* next = list->nextCand;
        list->nextCand = reversed;
        reversed = list;
        list = next;
    }
    return reversed;
}

void delete_cands(TeraCand* list) {
    while (list != nullptr) {
        TeraCand* next = list->nextCand;
        delete list;
        list = next;
    }
}

// Calls func(quality, candidate) for every candidate of a detached group
// list, each unlinked first, and deletes the emptied groups.
template <class F>
void drain(TeraCandGroup* list, F func) {
    while (list != nullptr) {
        TeraCandGroup* next = list->nextGroup;
        int quality = list->candValue;
        TeraCand* c = list->detach_cand_list();
        delete list;
        while (c != nullptr) {
            TeraCand* following = c->nextCand;
            c->nextCand = nullptr;
            func(quality, c);
            c = following;
        }
        list = next;
    }
}

// Whether a candidate's values can join a plain id list: the {0} list (every
// record) can and swallows the rest; frequent candidates, interval lists and
// unresolved entries cannot. The null candidate joins with nothing.
enum class Join { PLAIN, EVERY, APART };

Join join_kind(const TeraCand* c) {
    if (c->is_frequent())
        return Join::APART;
    const Large* vals = nullptr;
    int n = c->get(&vals);
    if (vals == nullptr)
        return n == 0 ? Join::PLAIN : Join::APART;
    if (n >= 1 && vals[0] == 0)
        return n == 1 ? Join::EVERY : (n >= 3 ? Join::APART : Join::PLAIN);
    return Join::PLAIN;
}

// Joins the candidates of one quality (list order, at least two) into one
// whose string is the last one's and whose values are the sorted,
// duplicate-free union of theirs, in memory of `at`; the joined ones are
// deleted. Those that cannot join are linked into *apart and left as they
// are; with fewer than two that can, nothing is joined and the list's head
// is answered with the rest apart.
TeraCand* join_cands(TeraCand* list, TeraCand** apart, ZodAttach* at) {
    const char* string = nullptr;
    VInt total = 0;
    int plain = 0;
    bool every = false;
    for (const TeraCand* c = list; c != nullptr; c = c->nextCand) {
        string = TeraCand::shown(c->repString);
        Join kind = join_kind(c);
        if (kind == Join::APART)
            continue;
        ++plain;
        every = every || kind == Join::EVERY;
        if (kind == Join::PLAIN && c->has_values())
            total += c->get(nullptr);
    }
    if (plain < 2 || total > INT_MAX) {
        *apart = list->nextCand;
        list->nextCand = nullptr;
        return list;
    }
    Large* ids = every || total == 0 ? nullptr : static_cast<Large*>(at->alloc(static_cast<size_t>(total) * sizeof(Large)));
    VInt fill = 0;
    TeraCand** apart_tail = apart;
    for (TeraCand* c = list; c != nullptr;) {
        TeraCand* next = c->nextCand;
        c->nextCand = nullptr;
        if (join_kind(c) == Join::APART) {
            *apart_tail = c;
            apart_tail = &c->nextCand;
        } else {
            // The shift goes into the values: the joined list has none.
            for (TeraCand::Info it(c); ids != nullptr && it.infoArray; it.next())
                ids[fill++] = it.get() + c->shiftVal;
            delete c;
        }
        c = next;
    }
    if (every)
        return new TeraCand(Large(0), string);
    if (ids == nullptr)
        return TeraCand::create_null_cand(string);
    qsort<Large>(ids, fill);
    int n = dedup(ids, static_cast<int>(fill));
    return new TeraCand(n, n > 0 ? ids : nullptr, string);
}

// Opens a time-analysis section with a formatted name and closes it at the
// end of the scope.
class FormattedScope {
public:
    FormattedScope(const char* name, int line) { time_analysis_print(0, 1, "%s:%d", name, line); }
    ~FormattedScope() { time_analysis_close(0, 1); }
    FormattedScope(const FormattedScope&) = delete;
    FormattedScope& operator=(const FormattedScope&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- merging

int TeraResult::merge_by_string(int count, TeraResult* const* results) {
    TimerScope mark("MERGE_RESULTS", 1);
    if (results == nullptr)
        count = 0;
    for (int i = 0; i < count; ++i)
        if (results[i] == this)
            return zod_error("tera_result_merge", __LINE__, "results[i] == this", -1, 0, -1);
    TeraQuery* merged = TeraQuery::create_merge_query(count, results, singleQuery);
    if (singleQuery != nullptr)
        singleQuery->unref();
    singleQuery = merged;

    // The best quality of every distinct candidate, keyed by the first
    // instance that carries it. This result's own candidates take part, so
    // that merging into a filled result keeps every candidate once as well.
    CandTree best;
    auto register_all = [&best](const TeraResult* r) {
        for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
            for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
                CandTree::Node* n = best.insert(c);
                if (g->candValue > n->avlValue) {
                    n->avlValue = g->candValue;
                    n->avlKey = c;
                }
            }
        }
    };
    register_all(this);
    for (int i = 0; i < count; ++i) {
        const TeraResult* r = results[i];
        if (r == nullptr)
            continue;
        stateFlags |= r->stateFlags & (IS_RESOLVED | ARTIFICIAL_CANDS | ADD_LITERAL_MATCH);
        register_all(r);
    }
    // The first instance at the best quality is the tree's key; a walk meets
    // it before any equal one of that quality, takes it out of the tree, and
    // so every later equal candidate goes.
    auto keep_best = [this, &best](int quality, TeraCand* c) {
        CandTree::Node* n = best.search(c);
        if (n != nullptr && n->avlValue == quality) {
            best.del(n);
            add(quality, c);
        } else {
            delete c;
        }
    };
    if (candGroups != nullptr) {
        // Refill worst first: adding to a best-first list turns it per call.
        const bool was_high_first = is_high_first();
        if (was_high_first)
            low_first();
        drain(detach_group_list(), keep_best);
        if (was_high_first)
            high_first();
    }

    for (int i = 0; i < count; ++i) {
        TeraResult* r = results[i];
        if (r == nullptr)
            continue;
        stateFlags |= r->stateFlags & HAS_ALIASES;
        if (is_resolved() && !r->is_resolved() && r->candGroups != nullptr)
            return -1;
        drain(r->detach_group_list(), keep_best);
        merge(r);
    }
    return 0;
}

void TeraResult::dedup_merge(TeraResult* other) {
    CandTree best;
    auto feed = [&best](int quality, TeraCand* c) {
        CandTree::Node* n = best.insert(c);
        if (n->avlValue < 0) {
            n->avlValue = quality;
        } else if (quality > n->avlValue) {
            delete n->avlKey;
            n->avlKey = c;
            n->avlValue = quality;
        } else {
            delete c;
        }
    };
    drain(detach_group_list(), feed);
    if (other != nullptr && other != this)
        drain(other->detach_group_list(), feed);
    best.remove([this](TeraCand* c, int quality) {
        add(quality, c);
        return 0;
    });
    if (other != nullptr && other != this)
        merge(other);
}

int TeraResult::merge_unresolved(TeraResult* first, TeraResult* second) {
    if (first == this || second == this)
        return zod_error("tera_result_merge", __LINE__, "first == this || second == this", -1, 0, -1);
    TeraResult* inputs[2] = {first, second};
    VInt wanted = 0;
    bool any = false;
    for (TeraResult* r : inputs) {
        if (r == nullptr)
            continue;
        minValue = any ? std::min(minValue, r->minValue) : r->minValue;
        maxDist = any ? std::max(maxDist, r->maxDist) : r->maxDist;
        wanted += r->numCands;
        any = true;
        r->high_first();
    }
    if (any) {
        numCands = static_cast<int>(std::clamp<VInt>(wanted, 1, MAX_NUM_CANDS));
        nextValue = std::max(minValue - 1, 0);
    }
    if (singleQuery != nullptr)
        singleQuery->unref();
    singleQuery = nullptr;
    queryString = attach("");

    AvlIntSet seen;
    TeraCandGroup* a = first != nullptr ? first->candGroups : nullptr;
    TeraCandGroup* b = second != nullptr ? second->candGroups : nullptr;
    while (a != nullptr || b != nullptr) {
        TeraCandGroup* g;
        if (b == nullptr || (a != nullptr && a->candValue >= b->candValue)) {
            g = a;
            a = a->nextGroup;
        } else {
            g = b;
            b = b->nextGroup;
        }
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            VInt e = c->single_entry();
            if ((e >= 0 && seen.has(e)) || !accept(g->candValue))
                continue;
            const char* s = attach(TeraCand::shown(c->repString));
            TeraCand* fresh;
            if (e >= 0) {
                fresh = TeraCand::for_entry(static_cast<Large>(e), s);
            } else {
                // Several entries: a copy whose values live in this result.
                Large* vals = static_cast<Large*>(alloc(static_cast<size_t>(c->entryNumber) * sizeof(Large)));
                std::memcpy(vals, c->infoArray, static_cast<size_t>(c->entryNumber) * sizeof(Large));
                fresh = new TeraCand(c->entryNumber, vals, s);
                fresh->stateFlags = c->stateFlags;
            }
            add(g->candValue, fresh);
            if (e >= 0)
                seen.put(e);
        }
    }
    return 0;
}

void TeraResult::dedup_unresolved() {
    TimerScope mark("DEDUP_UNRESOLVED", 1);
    high_first();
    EntrySet seen;
    TeraCandGroup* list = detach_group_list();
    stateFlags &= ~HIGH_FIRST;
    while (list != nullptr) {
        TeraCandGroup* next = list->nextGroup;
        int quality = list->candValue;
        // Oldest first, so that the first candidate found for an entry stays.
        TeraCand* c = reverse(list->detach_cand_list());
        delete list;
        while (c != nullptr) {
            TeraCand* following = c->nextCand;
            c->nextCand = nullptr;
            VInt e = c->single_entry();
            if (e >= 0 && !seen.put(e))
                delete c;
            else
                add(quality, c);
            c = following;
        }
        list = next;
    }
}

void TeraResult::merge_quality_cands(TeraResult* other) {
    // Collected in list order, this result's before the other's.
    TeraCand* heads[256] = {};
    TeraCand** tails[256];
    for (int q = 0; q < 256; ++q)
        tails[q] = &heads[q];
    auto collect = [&tails](int quality, TeraCand* c) {
        *tails[quality] = c;
        tails[quality] = &c->nextCand;
    };
    drain(detach_group_list(), collect);
    if (other != nullptr && other != this)
        drain(other->detach_group_list(), collect);

    for (int q = 255; q >= 0; --q) {
        TeraCand* list = heads[q];
        heads[q] = nullptr;
        if (list == nullptr)
            continue;
        TeraCand* apart = nullptr;
        TeraCand* joined = list;
        if (list->nextCand != nullptr)
            joined = join_cands(list, &apart, this);
        if (!add(q, joined)) {
            delete_cands(apart);
            for (int lower = q - 1; lower >= 0; --lower)
                delete_cands(heads[lower]);
            break;
        }
        while (apart != nullptr) {
            TeraCand* next = apart->nextCand;
            apart->nextCand = nullptr;
            add(q, apart);
            apart = next;
        }
    }
    if (other != nullptr && other != this)
        merge(other);
}

int TeraResult::add_cand_group(TeraCandGroup* group) {
    if (group == nullptr || !accept(group->candValue))
        return 0;
    if (group->candList == nullptr)
        return 0;
    const Tiny q = group->candValue;
    const int n = group->numCands;
    TeraCand* list = group->detach_cand_list();
    const bool was_high = is_high_first();
    low_first();
    auto fresh_group = [q, n, list]() {
        TeraCandGroup* g = new TeraCandGroup(q);
        g->candList = list;
        g->numCands = n;
        return g;
    };
    int rc;
    if (candGroups == nullptr) {
        candGroups = fresh_group();
        update_min_value(q);
        rc = 1;
    } else if (q < candGroups->candValue) {
        TeraCandGroup* g = fresh_group();
        g->betterCands = candGroups->betterCands + candGroups->numCands;
        g->nextGroup = candGroups;
        candGroups = g;
        rc = 2;
    } else {
        TeraCandGroup** pp = &candGroups;
        while (*pp != nullptr && (*pp)->candValue < q) {
            (*pp)->betterCands += n;
            pp = &(*pp)->nextGroup;
        }
        TeraCandGroup* at = *pp;
        if (at != nullptr && at->candValue == q) {
            TeraCand* tail = list;
            while (tail->nextCand != nullptr)
                tail = tail->nextCand;
            tail->nextCand = at->candList;
            at->candList = list;
            at->numCands += n;
            rc = 4;
        } else {
            TeraCandGroup* g = fresh_group();
            g->betterCands = at != nullptr ? at->betterCands + at->numCands : 0;
            g->nextGroup = at;
            *pp = g;
            if (at == nullptr)
                update_min_value(q);
            rc = 3;
        }
    }
    if (was_high)
        high_first();
    return rc;
}

void TeraResult::add_cands_from(TeraResult* other) {
    if (other == nullptr || other == this)
        return;
    if (candGroups != nullptr) {
        low_first();
        other->high_first();
        drain(other->detach_group_list(), [this](int quality, TeraCand* c) { add(quality, c); });
    } else {
        candGroups = other->detach_group_list();
        minValue = other->minValue;
        nextValue = other->nextValue;
        maxDist = other->maxDist;
        numCands = other->numCands;
        biggestGroup = other->biggestGroup;
        infoMode = other->infoMode;
        stateFlags = other->stateFlags;
        low_first();
    }
    merge(other);
}

// ---------------------------------------------------------------- phonetic additions

int TeraResult::add_phonetic(TeraResult* phone, int weight, const GetString& str_func) {
    FormattedScope mark("add_phonetic", __LINE__);
    weight = std::clamp(weight, 0, 100);
    if (phone == nullptr)
        return 0;

    // Entry -> best phonetic quality; a consumed entry reads -1.
    AVLMap<long> phonetic(-1);
    phone->low_first();
    for (const TeraCandGroup* g = phone->candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            for (TeraCand::Info it(c); it.infoArray; it.next())
                phonetic[static_cast<VInt>(it.get())] = g->candValue;

    time_analysis_message("Adjusting candidates", 0, 0, 0, 1, 0);
    low_first();
    drain(detach_group_list(), [this, &phonetic, weight](int quality, TeraCand* c) {
        VInt e = c->single_entry();
        long p = e >= 0 ? phonetic(e) : -1;
        // Found both ways: the blend below is its only entry.
        if (p >= 0)
            phonetic[e] = -1;
        add(TeraEval::phone_eval(quality, static_cast<int>(p), weight), c);
    });

    time_analysis_message("Adding pure phonetic candidates", 0, 0, 0, 1, 0);
    AVLMap<long>::Func int_func = [this, &str_func, weight](VInt entry, long p) {
        if (p < 0)
            return 0;
        const char* s = str_func ? str_func(static_cast<unsigned>(entry), this) : nullptr;
        int o = s != nullptr && singleQuery != nullptr ? singleQuery->compare(s) : 0;
        int q = TeraEval::phone_eval(o, static_cast<int>(p), weight);
        if (!accept(q))
            return 1;
        if (stateFlags & ADD_LITERAL_MATCH) {
            std::string joined = TeraCand::shown(s);
            joined += '|';
            joined += queryString != nullptr ? queryString : "";
            s = attach(joined.c_str(), static_cast<long>(joined.size()));
        }
        add(q, TeraCand::for_entry(static_cast<Large>(entry), s));
        return 1;
    };
    int rc = phonetic.for_each(&int_func);
    if (rc < 0)
        return zod_error("tera_result_merge", __LINE__, "rc = rootNode->action(&int_func)", rc, 0, -1);
    return rc;
}

// ---------------------------------------------------------------- reshaping

int TeraResult::expand() {
    for (TeraCandGroup** pp = &candGroups; *pp != nullptr;) {
        TeraCandGroup* g = *pp;
        TeraCand* old = g->detach_cand_list();
        while (old != nullptr) {
            TeraCand* next = old->nextCand;
            for (TeraCand::Info it(old); it.infoArray; it.next())
                g->add_cand(TeraCand::for_entry(it.get(), nullptr));
            delete old;
            old = next;
        }
        g->candList = reverse(g->candList);
        // A candidate without values leaves nothing behind.
        if (g->numCands == 0) {
            *pp = g->nextGroup;
            delete g;
        } else {
            pp = &g->nextGroup;
        }
    }
    recount();
    stateFlags &= ~IS_RESOLVED;
    return 0;
}

int TeraResult::force_exact() {
    low_first();
    int n = num_cands();
    TeraCandGroup* list = detach_group_list();
    if (list == nullptr)
        return 0;
    allow(254, std::max(n, 100));
    // Worst first: a 255 group can only be the last one.
    TeraCandGroup* perfect = nullptr;
    for (TeraCandGroup** pp = &list; *pp != nullptr; pp = &(*pp)->nextGroup) {
        if ((*pp)->candValue == 255) {
            perfect = *pp;
            *pp = nullptr;
            break;
        }
    }
    candGroups = list;
    if (candGroups != nullptr)
        candGroups->recount_low_first();
    int moved = 0;
    if (perfect != nullptr) {
        const char* query = queryString != nullptr ? queryString : "";
        drain(perfect, [this, query, &moved](int, TeraCand* c) {
            bool same = std::strcmp(TeraCand::shown(c->repString), query) == 0;
            moved += !same;
            add(same ? 255 : 254, c);
        });
    }
    nextValue = 0;
    return moved;
}

int TeraResult::remove_no_info_cands() {
    for (TeraCandGroup** pp = &candGroups; *pp != nullptr;) {
        TeraCandGroup* g = *pp;
        for (TeraCand** cp = &g->candList; *cp != nullptr;) {
            TeraCand* c = *cp;
            if (c->entryNumber == 0) {
                *cp = c->nextCand;
                delete c;
                --g->numCands;
            } else {
                cp = &c->nextCand;
            }
        }
        if (g->numCands == 0) {
            *pp = g->nextGroup;
            delete g;
        } else {
            pp = &g->nextGroup;
        }
    }
    // Counted again for either order of the list.
    recount();
    return 0;
}

bool TeraResult::equal_cands(TeraResult* other) {
    if (other == nullptr)
        return false;
    high_first();
    other->high_first();
    const TeraCandGroup* a = candGroups;
    const TeraCandGroup* b = other->candGroups;
    for (; a != nullptr && b != nullptr; a = a->nextGroup, b = b->nextGroup) {
        if (a->candValue != b->candValue || a->numCands != b->numCands)
            return false;
        for (const TeraCand* c = a->candList; c != nullptr; c = c->nextCand) {
            const TeraCand* partner = b->candList;
            while (partner != nullptr && !TeraCand::equals(c, partner))
                partner = partner->nextCand;
            if (partner == nullptr)
                return false;
        }
    }
    return a == nullptr && b == nullptr;
}
