// Word results: construction, the filling rule, reordering and printing.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_trace.h"

namespace {

int biggest_group_switch() {
    static int value = ZodTracer::announce("BIGGEST_GROUP", &value, __FILE__, __LINE__);
    return value;
}

int random_seed_switch() {
    static int value = ZodTracer::announce("SEQUENCING_RANDOM_SEED", &value, __FILE__, __LINE__);
    return value;
}

void put(ZodReporter* rep, const char* text) {
    ZodReporter::printf(rep, "%s", text);
}

void put(ZodReporter* rep, const std::string& text) {
    ZodReporter::printf(rep, "%s", text.c_str());
}

}  // namespace

// ---------------------------------------------------------------- construction

TeraResult::TeraResult(const char* query, int min_value, int num_cands, int max_dist, TeraQuery* q)
    : minValue(min_value), nextValue(0), maxDist(max_dist), numCands(num_cands),
      biggestGroup(DEFAULT_BIGGEST_GROUP), infoMode(INFO_SORT), stateFlags(0), singleQuery(q) {
    if (int biggest = biggest_group_switch())
        biggestGroup = biggest;
    numCands = std::clamp(numCands, 1, MAX_NUM_CANDS);
    if (maxDist < 0)
        maxDist = 255;
    if (minValue >= 256) {
        minValue = 255;
        nextValue = 254;
    } else {
        nextValue = std::max(minValue - 1, 0);
    }
    queryString = attach(query);
}

TeraResult::TeraResult(const char* query, const TeraResult* other)
    : minValue(other->minValue), nextValue(std::max(other->minValue - 1, 0)), maxDist(other->maxDist),
      numCands(other->numCands), biggestGroup(other->biggestGroup), infoMode(other->infoMode),
      stateFlags(other->stateFlags & CONFIG_FLAGS) {
    queryString = attach(query);
}

TeraResult::~TeraResult() {
    while (candGroups != nullptr) {
        TeraCandGroup* next = candGroups->nextGroup;
        delete candGroups;
        candGroups = next;
    }
    if (singleQuery != nullptr)
        singleQuery->unref();
    delete summaryCand;
}

void TeraResult::set_string(const char* query) {
    queryString = attach(query);
}

// ---------------------------------------------------------------- filling

bool TeraResult::accept(int quality) {
    if (quality >= minValue)
        return true;
    if (quality > nextValue)
        nextValue = quality;
    return false;
}

int TeraResult::add(int quality, TeraCand* cand) {
    if (!accept(quality)) {
        delete cand;
        return 0;
    }
    // A group holds one byte of quality; a raw score above it is perfect.
    quality = std::min(quality, 255);
    if (cand->is_frequent() && quality > bestFrequent)
        bestFrequent = quality;
    if (cand->is_collection())
        stateFlags |= HAS_COLLECTION;
    if (stateFlags & HIGH_FIRST) {
        low_first();
        add_worst_first(quality, cand);
        high_first();
    } else {
        add_worst_first(quality, cand);
    }
    return 1;
}

int TeraResult::add_worst_first(int quality, TeraCand* cand) {
    TeraCandGroup** pp = &candGroups;
    while (*pp != nullptr && (*pp)->candValue < quality) {
        ++(*pp)->betterCands;
        pp = &(*pp)->nextGroup;
    }
    TeraCandGroup* g = *pp;
    if (g != nullptr && g->candValue == quality) {
        g->add_cand(cand);
    } else if (g != nullptr) {
        TeraCandGroup* fresh = new TeraCandGroup(static_cast<Tiny>(quality));
        fresh->betterCands = g->betterCands + g->numCands;
        fresh->add_cand(cand);
        fresh->nextGroup = g;
        *pp = fresh;
    } else {
        TeraCandGroup* fresh = new TeraCandGroup(static_cast<Tiny>(quality));
        fresh->add_cand(cand);
        *pp = fresh;
        update_min_value(quality);
    }
    // The better groups alone hold the wanted number: the worst goes.
    TeraCandGroup* worst = candGroups;
    if (worst != nullptr && worst->betterCands >= numCands) {
        nextValue = worst->candValue;
        candGroups = worst->nextGroup;
        delete worst;
        minValue = candGroups != nullptr ? candGroups->candValue : nextValue + 1;
    }
    if (!(stateFlags & USE_COLLECTION) && candGroups != nullptr && candGroups->numCands > biggestGroup) {
        minValue = candGroups->candValue + 1;
        nextValue = candGroups->candValue;
    }
    return 1;
}

bool TeraResult::add_runs(const CandRun* runs, size_t n) {
    if (candGroups != nullptr || (stateFlags & HIGH_FIRST))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (runs[i].count < 1 || runs[i].newest == nullptr || runs[i].oldest == nullptr ||
            runs[i].quality > 255 || (i > 0 && runs[i].quality > runs[i - 1].quality))
            return false;
    // The newest `k` candidates from `c` on, deleted; the one after them.
    auto drop_newest = [](TeraCand* c, int k) {
        for (; k > 0; --k) {
            TeraCand* next = c->nextCand;
            delete c;
            c = next;
        }
        return c;
    };
    for (size_t i = 0; i < n; ++i) {
        const CandRun& r = runs[i];
        // add() refuses below minValue, and a refusal may raise nextValue.
        if (!accept(r.quality)) {
            drop_newest(r.newest, r.count);
            continue;
        }
        const int quality = r.quality;
        TeraCandGroup* worst = candGroups;
        TeraCandGroup* g = worst;
        int accepted = r.count;  // the oldest ones, which set the flags
        int kept = r.count;      // the oldest ones, which stay in the group
        if (worst == nullptr || worst->candValue != quality) {
            g = new TeraCandGroup(static_cast<Tiny>(quality));
            if (worst != nullptr)
                g->betterCands = worst->betterCands + worst->numCands;
            g->nextGroup = worst;
            candGroups = g;
            if (worst == nullptr)
                update_min_value(quality);
            // The better groups alone hold the wanted number: the new worst
            // goes with its first candidate, and the rest fall below.
            if (g->betterCands >= numCands) {
                nextValue = quality;
                candGroups = worst;
                delete g;
                g = nullptr;
                minValue = worst != nullptr ? worst->candValue : nextValue + 1;
                accepted = 1;
                kept = 0;
            }
        }
        // A group one beyond the biggest raises the threshold over itself;
        // the candidate that makes it so stays, even under a biggest of 0.
        if (g != nullptr && !(stateFlags & USE_COLLECTION) && g->numCands + r.count > biggestGroup) {
            accepted = kept = std::max(1, biggestGroup + 1 - g->numCands);
            minValue = quality + 1;
            nextValue = quality;
        }
        if (r.firstFlagged < accepted) {
            // Walk from the newest: the accepted ones are the last `accepted`.
            TeraCand* c = r.newest;
            for (int k = 0; k < r.count; ++k, c = c->nextCand) {
                if (r.count - k > accepted)
                    continue;
                if (c->is_frequent() && quality > bestFrequent)
                    bestFrequent = quality;
                if (c->is_collection())
                    stateFlags |= HAS_COLLECTION;
            }
        }
        // Those refused after a cut share its quality: nextValue stays.
        if (kept == 0) {
            drop_newest(r.newest, r.count);
            continue;
        }
        TeraCand* head = drop_newest(r.newest, r.count - kept);
        r.oldest->nextCand = g->candList;
        g->candList = head;
        g->numCands += kept;
    }
    return true;
}

int TeraResult::add(int quality, Large entry) {
    if (!accept(quality))
        return 0;
    // An entry beyond the int range cannot be the count of form 3.
    TeraCand* c = entry <= static_cast<Large>(INT_MAX) ? new TeraCand(static_cast<int>(entry), nullptr, nullptr)
                                                       : new TeraCand(entry, nullptr);
    add(quality, c);
    return 0;
}

int TeraResult::eval(const char* ref, Large id, const char* cmp) {
    const char* s = ref != nullptr ? ref : "";
    int q = singleQuery != nullptr ? singleQuery->compare(cmp != nullptr ? cmp : s) : 255;
    if (!accept(q))
        return 0;
    q = std::min(q, 255);
    char* copy = attach(s);
    TeraCand* c;
    if (infoMode == INFO_GROUP) {
        Large* pair = static_cast<Large*>(alloc(2 * sizeof(Large)));
        pair[0] = id;
        pair[1] = id + 1;
        c = new TeraCand(2, pair, copy);
    } else {
        c = new TeraCand(id, copy);
    }
    add(q, c);
    return q;
}

int TeraResult::allow(int min_value, int count) {
    if (min_value < minValue) {
        minValue = min_value;
        if (nextValue > min_value - 1)
            nextValue = min_value - 1;
    }
    VInt n = static_cast<VInt>(numCands) + count;
    numCands = static_cast<int>(std::clamp<VInt>(n, 1, MAX_NUM_CANDS));
    if (maxDist < 255 - min_value)
        maxDist = 255 - min_value;
    return 0;
}

int TeraResult::cut(int value) {
    if (value > minValue) {
        minValue = value;
        drop_below(value);
    }
    return 0;
}

void TeraResult::update_min_value(int best) {
    if (best - maxDist > minValue) {
        minValue = best - maxDist;
        drop_below(minValue);
    }
}

void TeraResult::drop_below(int value) {
    int best_dropped = -1;
    for (TeraCandGroup** pp = &candGroups; *pp != nullptr;) {
        TeraCandGroup* g = *pp;
        if (g->candValue < value) {
            best_dropped = std::max(best_dropped, static_cast<int>(g->candValue));
            *pp = g->nextGroup;
            delete g;
        } else {
            pp = &g->nextGroup;
        }
    }
    if (best_dropped >= 0)
        nextValue = best_dropped;
}

int TeraResult::add_query(TeraQuery* q, int force) {
    // The same object again: its one reference is held already.
    if (q == singleQuery)
        return 0;
    if (singleQuery != nullptr && !force) {
        if (q != nullptr)
            q->unref();
        return -1;
    }
    if (singleQuery != nullptr)
        singleQuery->unref();
    singleQuery = q;
    return 0;
}

TeraQuery* TeraResult::detach_query() {
    TeraQuery* q = singleQuery;
    singleQuery = nullptr;
    return q;
}

TeraCandGroup* TeraResult::detach_group_list() {
    TeraCandGroup* list = candGroups;
    candGroups = nullptr;
    return list;
}

int TeraResult::set_flags(const TeraResult* other) {
    stateFlags = other->stateFlags;
    return stateFlags;
}

int TeraResult::set_info_mode(int mode) {
    if (mode < INFO_CONCAT || mode > INFO_GROUP)
        return -1;
    infoMode = mode;
    return 0;
}

int TeraResult::set_incr_shift(Large shift) {
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            c->shiftVal = shift;
    return 0;
}

int TeraResult::truncate_query(char sep) {
    // The query always lives in the result's own memory.
    if (queryString != nullptr) {
        char* end = std::strchr(const_cast<char*>(queryString), sep);
        if (end != nullptr)
            *end = 0;
    }
    return 0;
}

// ---------------------------------------------------------------- order

void TeraResult::turn() {
    TeraCandGroup* reversed = nullptr;
    while (candGroups != nullptr) {
        TeraCandGroup* next = candGroups->nextGroup;
        candGroups->nextGroup = reversed;
        reversed = candGroups;
        candGroups = next;
    }
    candGroups = reversed;
}

int TeraResult::high_first() {
    if (stateFlags & HIGH_FIRST)
        return 0;
    if (candGroups != nullptr && candGroups->nextGroup != nullptr &&
        candGroups->candValue < candGroups->nextGroup->candValue)
        turn();
    stateFlags |= HIGH_FIRST;
    return 0;
}

int TeraResult::low_first() {
    if (!(stateFlags & HIGH_FIRST))
        return 0;
    if (candGroups != nullptr && candGroups->nextGroup != nullptr &&
        candGroups->candValue > candGroups->nextGroup->candValue)
        turn();
    stateFlags &= ~HIGH_FIRST;
    return 0;
}

TeraCandGroup* TeraResult::last_group() const {
    TeraCandGroup* g = candGroups;
    while (g != nullptr && g->nextGroup != nullptr)
        g = g->nextGroup;
    return g;
}

void TeraResult::recount() {
    TeraCandGroup* tail = last_group();
    if (candGroups == nullptr)
        return;
    if (candGroups->candValue <= tail->candValue)
        candGroups->recount_low_first();
    else
        candGroups->recount_high_first(0);
}

// ---------------------------------------------------------------- reading

int TeraResult::num_cands() const {
    if (candGroups == nullptr)
        return 0;
    const TeraCandGroup* tail = last_group();
    const TeraCandGroup* worst = candGroups->candValue <= tail->candValue ? candGroups : tail;
    return worst->betterCands + worst->numCands;
}

VInt TeraResult::get_num_infos() const {
    VInt n = 0;
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        n += g->get_num_infos();
    return n;
}

Tiny TeraResult::get_max_value() const {
    if (candGroups == nullptr)
        return 0;
    return std::max(candGroups->candValue, last_group()->candValue);
}

Tiny TeraResult::get_max_value_with_hitlist() const {
    Tiny best = 0;
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        if (g->candValue <= best)
            continue;
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (c->entryNumber != 0) {
                best = g->candValue;
                break;
            }
        }
    }
    return best;
}

Large TeraResult::get_first_info() const {
    if (candGroups == nullptr || candGroups->candList == nullptr)
        return TeraCand::INVALID_ID;
    return TeraCand::Info(candGroups->candList).get();
}

TeraCandGroup* TeraResult::get_best_group() const {
    return (stateFlags & HIGH_FIRST) ? candGroups : last_group();
}

TeraCand* TeraResult::get_best_cand() const {
    TeraCandGroup* g = get_best_group();
    return g != nullptr ? g->candList : nullptr;
}

TeraCand* TeraResult::get_best_cand(const std::function<TeraCand*(TeraCand*, TeraCand*)>& chooser) const {
    TeraCand* choice = get_best_cand();
    TeraCand* c = choice != nullptr ? choice->nextCand : nullptr;
    while (c != nullptr) {
        TeraCand* chosen = chooser(choice, c);
        if (chosen != nullptr) {
            choice = chosen;
            c = c->nextCand;
        } else {
            choice = c->nextCand;
            c = choice != nullptr ? choice->nextCand : nullptr;
        }
    }
    return choice;
}

TeraCand* TeraResult::get_cand(const char* string, int quality) const {
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        if (quality != 0 && g->candValue != quality)
            continue;
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (string == nullptr || c->repString == nullptr) {
                if (string == c->repString)
                    return c;
            } else if (std::strcmp(string, c->repString) == 0) {
                return c;
            }
        }
    }
    return nullptr;
}

TeraCand* TeraResult::find_any(const std::function<bool(int, TeraCand*)>& pred) const {
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (pred(g->candValue, c))
                return c;
    return nullptr;
}

int TeraResult::has_special_cands_only() const {
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (!c->is_frequent() && c->entryNumber != 0)
                return 0;
    return 1;
}

int TeraResult::add_strings(const TeraIndex* table) {
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            c->add_string(this, table);
    return 0;
}

// ---------------------------------------------------------------- sorting

namespace {

struct CandCmp {
    int (*cmp)(const TeraCand*, const TeraCand*, void*);
    void* arg;
};

int cand_cmp_adapter(const void* a, const void* b, void* arg) {
    const CandCmp* c = static_cast<const CandCmp*>(arg);
    return c->cmp(static_cast<const TeraCand*>(a), static_cast<const TeraCand*>(b), c->arg);
}

// Relinks the group's candidates in the order of `cands`.
void relink(TeraCandGroup* g, const std::vector<TeraCand*>& cands) {
    TeraCand* list = nullptr;
    for (auto it = cands.rbegin(); it != cands.rend(); ++it) {
        (*it)->nextCand = list;
        list = *it;
    }
    g->candList = list;
}

}  // namespace

int TeraResult::sort_entries(int (*cmp)(const TeraCand*, const TeraCand*, void*), void* arg) {
    CandCmp adapter{cmp, arg};
    std::vector<TeraCand*> cands;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        if (g->numCands < 2)
            continue;
        cands.clear();
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            cands.push_back(c);
        qsorta(reinterpret_cast<void**>(cands.data()), static_cast<VInt>(cands.size()), cand_cmp_adapter, &adapter);
        relink(g, cands);
    }
    return 0;
}

int TeraResult::sort_entries(bool zero) {
    // The entry numbers index 256 buckets.
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (g->numCands > 1 && (c->entryNumber < 0 || c->entryNumber > 255))
                return -1;
    TeraCand* buckets[256];
    std::vector<TeraCand*> kept;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        if (g->numCands < 2) {
            if (zero && g->candList != nullptr)
                g->candList->set_entry(0);
            continue;
        }
        std::fill(std::begin(buckets), std::end(buckets), nullptr);
        for (TeraCand* c = g->candList; c != nullptr;) {
            TeraCand* next = c->nextCand;
            c->nextCand = buckets[c->entryNumber];
            buckets[c->entryNumber] = c;
            c = next;
        }
        kept.clear();
        for (int b = 255; b >= 0; --b) {
            for (TeraCand* c = buckets[b]; c != nullptr;) {
                TeraCand* next = c->nextCand;
                if (static_cast<int>(kept.size()) < biggestGroup)
                    kept.push_back(c);
                else
                    delete c;
                c = next;
            }
        }
        relink(g, kept);
        g->numCands = static_cast<int>(kept.size());
        if (zero)
            for (TeraCand* c : kept)
                c->set_entry(0);
    }
    // Dropped candidates change what the better counts of worse groups hold.
    recount();
    return 0;
}

int TeraResult::randomize_groups(int mode) {
    if (mode == KEEP_ORDER)
        return 0;
    if (mode == SHUFFLE)
        std::srand(static_cast<unsigned>(random_seed_switch()));
    if (mode != ROUND_ROBIN && mode != SHUFFLE)
        return 0;
    std::vector<TeraCand*> rest;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        if (g->numCands < 2 || g->candList == nullptr || g->candList->nextCand == nullptr)
            continue;
        rest.clear();
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            rest.push_back(c);
        Large n = static_cast<Large>(rest.size());
        if (mode == ROUND_ROBIN) {
            Large r = tera_rand(n);
            if (r >= 1) {
                rest[r - 1]->nextCand = nullptr;
                rest[n - 1]->nextCand = rest[0];
                g->candList = rest[r];
            }
        } else {
            TeraCand* list = nullptr;
            for (Large left = n; left > 0; --left) {
                Large i = tera_rand(left);
                TeraCand* c = rest[i];
                rest[i] = rest[left - 1];
                c->nextCand = list;
                list = c;
            }
            g->candList = list;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- printing

int TeraResult::print(const TeraIndex* table) {
    if (queryString != nullptr)
        std::printf("Query: `%s'\n", queryString);
    std::fflush(stdout);
    int total = 0;
    turn();
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        total += g->numCands;
    if (candGroups != nullptr)
        candGroups->print(1, table);
    turn();
    return total;
}

namespace {

// Position of the first value that breaks a strictly ascending list without
// a leading 0; -1 for a valid list.
int first_invalid(int n, const Large* ids) {
    if (n <= 1)
        return -1;
    if (ids[0] == 0)
        return 0;
    for (int i = 1; i < n; ++i)
        if (ids[i] <= ids[i - 1])
            return i;
    return -1;
}

void put_values(ZodReporter* rep, int n, const Large* ids, int error_pos) {
    int from = 0;
    int to = std::min(n, 10);
    if (error_pos >= 0) {
        from = std::max(error_pos - 5, 0);
        to = std::min(error_pos + 5, n);
    }
    std::string text = "{";
    if (from > 0)
        text += "...";
    char num[16];
    for (int i = from; i < to; ++i) {
        std::snprintf(num, sizeof num, i == from ? "%u" : ",%u", ids[i]);
        text += num;
    }
    if (to < n)
        text += ",...";
    text += "}";
    put(rep, text);
}

}  // namespace

int TeraResult::print(ZodReporter* rep, const char* source) const {
    char buf[128];
    put(rep, "<result");
    if (source != nullptr) {
        put(rep, " source=\"");
        put(rep, source);
        put(rep, "\"");
    }
    if (queryString != nullptr) {
        put(rep, " query=\"");
        put(rep, queryString);
        put(rep, "\"");
    } else {
        put(rep, " query=NULL");
    }
    std::snprintf(buf, sizeof buf, " min_value=%i max_dist=%i num_cands=%i", minValue, maxDist, numCands);
    put(rep, buf);
    std::snprintf(buf, sizeof buf, " is_artificial=%s is_unreliable=%s", is_artificial_cands() ? "true" : "false",
                  is_unreliable() ? "true" : "false");
    put(rep, buf);
    put(rep, ">\n");
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        std::snprintf(buf, sizeof buf, "\t<group qual=%i num=%i>\n", g->candValue, g->numCands);
        put(rep, buf);
        int no_infos = 0;
        int invalid = 0;
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            put(rep, "\t\t<cand string=\"");
            put(rep, TeraCand::shown(c->repString));
            put(rep, "\"");
            const Large* ids = nullptr;
            int n = c->get(&ids);
            bool has = ids != nullptr && n > 0;
            int error_pos = has ? first_invalid(n, ids) : -1;
            if (has) {
                if (error_pos < 0) {
                    put(rep, " infos_ok=true");
                } else {
                    std::snprintf(buf, sizeof buf, " infos_ok=false error_pos=%i", error_pos);
                    put(rep, buf);
                    ++invalid;
                }
            }
            std::snprintf(buf, sizeof buf, " num=%i infos=", n);
            put(rep, buf);
            if (has) {
                put_values(rep, n, ids, error_pos);
            } else {
                put(rep, "NULL");
                ++no_infos;
            }
            put(rep, " />\n");
        }
        if (no_infos > 0) {
            std::snprintf(buf, sizeof buf, "\t\t<warnings num_no_string=%i num_no_infos=%i />\n", 0, no_infos);
            put(rep, buf);
        }
        if (invalid > 0) {
            std::snprintf(buf, sizeof buf, "\t\t<errors num_invalid_infos=%i />\n", invalid);
            put(rep, buf);
        }
        put(rep, "\t</group>\n");
    }
    put(rep, "</result>\n");
    return 0;
}
