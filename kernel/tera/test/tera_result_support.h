// Test helpers for word results: string tables of plain lines, id maps built from
// plain lists, and readers of candidates and groups into plain vectors.
#ifndef TERA_RESULT_SUPPORT_H
#define TERA_RESULT_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace tera_result_test {

typedef std::vector<Large> Ids;

// A string table of the given lines: plain, or compressed in blocks of
// 2^block_log lines (strings then decoded into the caller's memory).
class LineTable : public TeraIndex {
public:
    explicit LineTable(const std::vector<std::string>& lines, bool compress = false, int block_log = 0) {
        std::vector<const char*> p;
        for (const std::string& l : lines)
            p.push_back(l.c_str());
        built = make(static_cast<Large>(p.size()), p.data(), compress, block_log, ZodReporter::null());
    }
    int built;
};

// An id map of the given lists (key = position; an empty list: no ids).
class IdMapOf {
public:
    explicit IdMapOf(const std::vector<Ids>& model) : bulk(1000) {
        for (const Ids& ids : model) {
            if (ids.empty()) {
                lists.push_back(nullptr);
                continue;
            }
            ZodBulk::List* l = bulk.get(static_cast<int>(ids.size()));
            for (size_t i = 0; i < ids.size(); ++i)
                l->array[i] = ids[i];
            lists.push_back(l);
        }
        built = map.build(static_cast<Large>(lists.size()), lists.data(), nullptr);
    }
    ZodBulk bulk;
    std::vector<ZodBulk::List*> lists;
    ZodIdMap map;
    int built;
};

// A lookup over a plain map of entry -> ids; missing entries answer -1.
inline GetInfoArray lookup_of(const std::map<Large, Ids>* model, int* calls = nullptr) {
    return [model, calls](Large entry, const Large** ids) {
        if (calls)
            ++*calls;
        auto it = model->find(entry);
        if (it == model->end())
            return -1;
        *ids = it->second.data();
        return static_cast<int>(it->second.size());
    };
}

inline Ids values(const TeraCand* c) {
    Ids v;
    for (TeraCand::Info it(c); it.infoArray; it.next())
        v.push_back(it.get());
    return v;
}

inline std::string str(const TeraCand* c) {
    return TeraCand::shown(c->repString);
}

// The strings of a group's candidates in list order.
inline std::vector<std::string> strings(const TeraCandGroup* g) {
    std::vector<std::string> s;
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
        s.push_back(str(c));
    return s;
}

// (quality, number of candidates, better candidates) of every group in list order.
struct GroupShape {
    int qual;
    int num;
    int better;
    bool operator==(const GroupShape& o) const { return qual == o.qual && num == o.num && better == o.better; }
};

inline std::vector<GroupShape> shape(const TeraResult& r) {
    std::vector<GroupShape> s;
    for (const TeraCandGroup* g = r.candGroups; g != nullptr; g = g->nextGroup)
        s.push_back({g->candValue, g->numCands, g->betterCands});
    return s;
}

inline std::ostream& operator<<(std::ostream& os, const GroupShape& g) {
    return os << "{" << g.qual << "," << g.num << "," << g.better << "}";
}

}  // namespace tera_result_test

#endif
