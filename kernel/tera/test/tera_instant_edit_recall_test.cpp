// Recall and scan of the instant edit-distance dictionary against the
// static dictionary built from the same words: both must answer the same
// entries with the same qualities in every comparison mode tried, on
// generated small-alphabet words and on the system word list, also in a
// forked reader process that recalls through the writer's snapshot records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_phone.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

using namespace tera_edit_test;

namespace {

typedef std::basic_string<Token> Toks;
typedef std::map<Toks, int> Hits;  // entry tokens -> quality

class MapDir {
public:
    MapDir() {
        char templ[] = "/tmp/tera_iedit_r_XXXXXX";
        if (mkdtemp(templ) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir = templ;
        name = dir + "/map";
    }
    ~MapDir() { std::filesystem::remove_all(dir); }
    std::string dir;
    std::string name;
};

struct Pair {
    std::unique_ptr<TeraEdit> edit;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<TeraInstEdit> inst;
    std::vector<std::string> texts;
};

// The static dictionary of `lines` and an instant one over the same map,
// filled with the same lines in order.
void build_pair(Pair* p, const Lines& lines, int filter, const std::string& map_name,
                const TeraTransform* phone = nullptr) {
    p->edit.reset(new TeraEdit());
    VectorReader reader(lines);
    ASSERT_GT(p->edit->make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    p->mem = std::make_unique<ZodFileMapMem>(map_name.c_str(), 1u << 14);
    p->inst = std::make_unique<TeraInstEdit>(p->mem.get(), &p->edit->mapConfig, 0, phone);
    ASSERT_EQ(p->inst->ext_create(), 0);
    ASSERT_EQ(p->mem->commit(), 0);
    for (const auto& l : lines) {
        ASSERT_NE(p->inst->append_entry(l.second, l.first.c_str()), FM_NONE) << l.first;
        p->texts.push_back(l.first);
    }
}

Hits static_hits(const TeraEdit& edit, const std::string& q, TeraEval::Mode mode, TeraEval::Model model,
                 int min_value) {
    TeraResult result(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    EXPECT_EQ(edit.recall(&result, mode, model, 0, 0, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                          ZodReporter::null()),
              0);
    Hits hits;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const char* s = edit.stringHandle->get_line((Large)c->single_entry(), &at);
            if (s && *s)
                hits[Toks(reinterpret_cast<const Token*>(s))] = g->candValue;
        }
    return hits;
}

Hits instant_hits(const TeraInstEdit& inst, TeraResult* result) {
    Hits hits;
    ZodAttach at;
    for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const VInt id = c->single_entry();
            EXPECT_GE(id, 0);
            const Token* t = inst.get_tokens((Large)id, &at);
            EXPECT_NE(t, nullptr) << id;
            if (t != nullptr) {
                EXPECT_EQ(hits.count(Toks(t)), 0u) << "twice";
                hits[Toks(t)] = g->candValue;
            }
        }
    return hits;
}

Hits instant_hits(const TeraInstEdit& inst, const std::string& q, TeraEval::Mode mode, TeraEval::Model model,
                  int min_value, int* rc = nullptr) {
    TeraResult result(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    int r = inst.recall(&result, mode, model, TeraEval::DONT_RESOLVE, 100, ZodReporter::null());
    if (rc != nullptr)
        *rc = r;
    else
        EXPECT_EQ(r, 0);
    return instant_hits(inst, &result);
}

std::string show(const Hits& h, const TeraMap& map) {
    std::string out;
    ZodAttach at;
    for (const auto& [k, q] : h)
        out += std::string(map.convert_reverse(k.c_str(), &at)) + ":" + std::to_string(q) + " ";
    return out;
}

// Entries with up to two edits, pieces and joins, so that every mode has hits.
std::vector<std::string> make_queries(const std::vector<std::string>& texts, int num, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    auto pick = [&]() -> const std::string& { return texts[rng() % texts.size()]; };
    while ((int)out.size() < num) {
        std::string w = pick();
        switch (rng() % 5) {
        case 0: w = w.substr(rng() % w.size()); break;
        case 1: w = w.substr(0, 1 + rng() % w.size()); break;
        case 2: w = pick().substr(0, 2) + w + pick().substr(0, 1); break;
        default:
            for (int e = (int)(rng() % 3); e > 0 && w.size() > 1; --e) {
                size_t p = rng() % w.size();
                switch (rng() % 3) {
                case 0: w[p] = pick()[0]; break;
                case 1: w.insert(w.begin() + (long)p, pick()[0]); break;
                default: w.erase(w.begin() + (long)p);
                }
            }
        }
        if (w.size() >= 2 && w.find_first_of("?*[]!\\|'") == std::string::npos)
            out.push_back(w);
    }
    return out;
}

const TeraEval::Mode kModes[] = {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::SUFFIX, TeraEval::FACTOR,
                                 TeraEval::SEQ,         TeraEval::BISEQ,  TeraEval::EXTEND, TeraEval::CLOSE,
                                 TeraEval::COVER,       TeraEval::POSITION};

struct Source {
    const char* name;
    Lines lines;
};

class InstantAgainstStatic : public ::testing::TestWithParam<int> {};

TEST_P(InstantAgainstStatic, AnswersTheSameEntriesAndQualities) {
    Source sources[] = {{"generated", generated_words(400, 9, 17)}, {"wamerican", dictionary_words(97)}};
    Source& src = sources[GetParam()];
    if (src.lines.empty())
        GTEST_SKIP() << "no word list";
    MapDir dir;
    Pair p;
    build_pair(&p, src.lines, 0, dir.name);
    std::vector<std::string> queries = make_queries(p.texts, 25, 5);
    struct Setting {
        TeraEval::Model model;
        int min_value;
    };
    for (const Setting& s : {Setting{TeraEval::SHORT, 160}, Setting{TeraEval::MEAN, 200}})
        for (TeraEval::Mode mode : kModes) {
            size_t found = 0;
            for (const std::string& q : queries) {
                Hits want = static_hits(*p.edit, q, mode, s.model, s.min_value);
                Hits got = instant_hits(*p.inst, q, mode, s.model, s.min_value);
                EXPECT_EQ(got, want) << src.name << " " << TeraEval::get_mode_name(mode) << " '" << q
                                     << "' min " << s.min_value << "\n  instant: " << show(got, p.edit->mapConfig)
                                     << "\n  static:  " << show(want, p.edit->mapConfig);
                found += want.size();
            }
            // The queries meet entries in every mode, so the answers compared are not all empty.
            EXPECT_GT(found, 0u) << src.name << " " << TeraEval::get_mode_name(mode);
        }
}

INSTANTIATE_TEST_SUITE_P(Sources, InstantAgainstStatic, ::testing::Values(0, 1));

TEST(InstantEditRecall, BisequenceCountsAreReadInHalfMode) {
    MapDir dir;
    Pair p;
    build_pair(&p, {{"abcdab", 1}, {"abcd", 2}, {"dcba", 3}, {"abdc", 4}, {"bcda", 5}}, 0, dir.name);
    for (const char* q : {"abcd", "abcdab", "bcd"}) {
        Hits want = static_hits(*p.edit, q, TeraEval::BISEQ, TeraEval::MEAN, 128);
        Hits got = instant_hits(*p.inst, q, TeraEval::BISEQ, TeraEval::MEAN, 128);
        EXPECT_EQ(got, want) << q << "\n  instant: " << show(got, p.edit->mapConfig)
                             << "\n  static:  " << show(want, p.edit->mapConfig);
    }
    // The entry equal to the query is a perfect match, not a doubled count.
    Hits got = instant_hits(*p.inst, "abcd", TeraEval::BISEQ, TeraEval::MEAN, 128);
    EXPECT_EQ(got[Toks(reinterpret_cast<const Token*>("abcd"))], 255) << show(got, p.edit->mapConfig);
}

TEST(InstantEditRecall, QueryShapesTakeTheirPaths) {
    MapDir dir;
    Pair p;
    build_pair(&p, {{"abc", 1}, {"abx", 2}, {"ab*", 3}, {"b", 4}, {"ba", 5}, {"abcdef", 6}}, 0, dir.name);
    const TeraMap& map = p.edit->mapConfig;
    // A '*' in EXACT mode goes the way the map reads it, as in the static
    // dictionary; with NO_GLOB it is a literal text.
    {
        EXPECT_EQ(instant_hits(*p.inst, "ab*", TeraEval::EXACT, TeraEval::MEAN, 128),
                  static_hits(*p.edit, "ab*", TeraEval::EXACT, TeraEval::MEAN, 128));
        TeraResult lit("ab*", 0, 100, 255, nullptr);
        ASSERT_EQ(p.inst->recall(&lit, TeraEval::EXACT, TeraEval::MEAN, TeraEval::NO_GLOB, 100, nullptr), 0);
        ASSERT_EQ(lit.num_cands(), 1);
        EXPECT_EQ(lit.get_best_cand()->get_resolved(), 3u);
    }
    // One token in PREFIX mode keeps only the best qualities.
    {
        TeraResult r("b", 0, 100, 255, nullptr);
        ASSERT_EQ(p.inst->recall(&r, TeraEval::PREFIX, TeraEval::MEAN, TeraEval::DONT_RESOLVE, 100, nullptr), 0);
        Hits h = instant_hits(*p.inst, &r);
        EXPECT_FALSE(h.empty());
        for (const auto& [k, q] : h)
            EXPECT_GE(q, 254) << show(h, map);
    }
    // No length can reach the threshold: nothing, and no failure.
    {
        int rc = -1;
        Hits h = instant_hits(*p.inst, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", TeraEval::LEVENSHTEIN, TeraEval::MEAN, 200, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(h.empty()) << show(h, map);
    }
    // An unknown model fails once, reported.
    {
        TeraResult r("abd", 0, 100, 255, nullptr);
        EXPECT_EQ(p.inst->recall(&r, TeraEval::LEVENSHTEIN, (TeraEval::Model)999, 0, 100, ZodReporter::null()), -1);
    }
    // Resolution gives the external ids.
    {
        TeraResult r("abc", 200, 100, 255, nullptr);
        ASSERT_EQ(p.inst->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 100, nullptr), 0);
        EXPECT_TRUE(r.is_resolved());
        TeraCand* best = r.get_best_cand();
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->get_resolved(), 1u);
        EXPECT_STREQ(best->repString, "abc");
    }
}

TEST(InstantEditRecall, PhoneticRecallOnlyBelowFullWeight) {
    MapDir dir;
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    Pair p;
    build_pair(&p, {{"robert", 1}, {"alice", 2}, {"mallory", 3}}, 0, dir.name, &phone);
    auto recall = [&](int weight) {
        TeraResult r("rupprt", 150, 100, 255, nullptr);
        EXPECT_EQ(p.inst->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, weight, nullptr), 0);
        std::set<Large> ids;
        for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand)
                for (TeraCand::Info it(c); it.infoArray; it.next())
                    ids.insert(it.get());
        return ids;
    };
    EXPECT_EQ(recall(100), std::set<Large>{});
    EXPECT_EQ(recall(99), std::set<Large>{1});
}

// A record with counts far beyond what the map holds (a damaged or foreign
// record): the search stays within the lists the map really has.
TEST(InstantEditRecall, ClaimedCountsAreBoundedByTheMap) {
    MapDir dir;
    Pair p;
    build_pair(&p, {{"abcd", 1}, {"abce", 2}, {"xyz", 3}}, 0, dir.name);
    Snapshot snap(6);
    SnapshotIter writer(&snap);
    for (Large w : {0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u})
        writer.append(w);
    SnapshotIter reader(&snap);
    ASSERT_EQ(p.inst->activate_snapshot(&reader), 6);
    EXPECT_LE(p.inst->get_max_length(), 1024u);
    Hits h = instant_hits(*p.inst, "abcf", TeraEval::LEVENSHTEIN, TeraEval::MEAN, 150);
    EXPECT_EQ(h.size(), 2u) << show(h, p.edit->mapConfig);
    TeraResult r("a*", 128, 100, 255, nullptr);
    EXPECT_EQ(p.inst->wildcard(&r, reinterpret_cast<const Token*>("a\xff"), 0), -1);  // no query object
    EXPECT_EQ(p.inst->release_snapshot(), 0);
}

// ---------------------------------------------------------------- scan

typedef std::map<std::pair<int, int>, Hits> EdgeHits;

EdgeHits edge_hits(TeraScanGraph& graph, const std::function<const Token*(VInt, ZodAttach*)>& tokens) {
    EdgeHits out;
    ZodAttach at;
    for (int n = 0; n < graph.numNodes; ++n)
        for (TeraScanGraph::Edge* e = graph.get_node(n)->get_first_edge(); e; e = e->nextEdge)
            for (TeraCandGroup* g = e->hitResult ? e->hitResult->candGroups : nullptr; g; g = g->nextGroup)
                for (TeraCand* c = g->candList; c; c = c->nextCand) {
                    const Token* t = tokens(c->single_entry(), &at);
                    if (t != nullptr && *t)
                        out[{n, e->toTarget}][Toks(t)] = g->candValue;
                }
    return out;
}

TEST(InstantEditScan, SplitQueryGivesTheStaticEdges) {
    MapDir dir;
    Pair p;
    build_pair(&p, generated_words(300, 6, 31, "abcde"), 0, dir.name);
    std::mt19937 rng(3);
    size_t found = 0;
    for (int k = 0; k < 20; ++k) {
        std::string q = p.texts[rng() % p.texts.size()] + " " + p.texts[rng() % p.texts.size()];
        if (k % 2)
            q += " " + p.texts[rng() % p.texts.size()];
        TeraScanGraph sg(0, q.c_str(), 180, 100, 255, 0);
        ASSERT_EQ(p.edit->scan_sep(&sg, TeraEval::MEAN, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, " ", 100,
                                   ZodReporter::null()),
                  0);
        TeraScanGraph ig(0, q.c_str(), 180, 100, 255, 0);
        ASSERT_EQ(p.inst->scan_sep(&ig, TeraEval::MEAN, TeraEval::DONT_RESOLVE, " ", 100, ZodReporter::null()), 0);
        EdgeHits want = edge_hits(sg, [&](VInt slot, ZodAttach* at) {
            return reinterpret_cast<const Token*>(p.edit->stringHandle->get_line((Large)slot, at));
        });
        EdgeHits got = edge_hits(ig, [&](VInt id, ZodAttach* at) { return p.inst->get_tokens((Large)id, at); });
        EXPECT_EQ(got.size(), want.size()) << q;
        for (const auto& [span, hits] : want) {
            EXPECT_EQ(got[span], hits) << q << " edge " << span.first << "-" << span.second
                                       << "\n  instant: " << show(got[span], p.edit->mapConfig)
                                       << "\n  static:  " << show(hits, p.edit->mapConfig);
            found += hits.size();
        }
    }
    EXPECT_GT(found, 0u);
}

TEST(InstantEditScan, OneTokenQueryMakesOneExactEdge) {
    MapDir dir;
    Pair p;
    build_pair(&p, {{"a", 1}, {"b", 2}, {"ab", 3}}, 0, dir.name);
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES, "a", 128, 100, 255, 0);
    TeraSplitResult split("a", 0, &p.edit->mapConfig, " ", nullptr);
    ASSERT_EQ(p.inst->scan(&graph, TeraEval::MEAN, 0, &split, 100, ZodReporter::null()), 0);
    ASSERT_EQ(graph.numNodes, 2);
    EXPECT_EQ(graph.get_node(0)->get_num_edges(), 1);
    TeraScanGraph::Edge* e = graph.get_node(0)->get_first_edge();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->toTarget, 1);
    ASSERT_EQ(e->hitResult->num_cands(), 1);
    EXPECT_EQ(e->hitResult->get_best_cand()->get_resolved(), 1u);
    EXPECT_TRUE(graph.stateFlags & TeraScanGraph::IS_RESOLVED);
}

// ---------------------------------------------------------------- processes

int run_with_reader_process(const std::function<int()>& reader, const std::function<void()>& writer,
                            int seconds) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        int rc = 3;
        try {
            rc = reader();
        } catch (...) {
        }
        _exit(rc);
    }
    writer();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool read_full(int fd, void* buf, size_t bytes) {
    char* at = static_cast<char*>(buf);
    while (bytes > 0) {
        ssize_t got = read(fd, at, bytes);
        if (got <= 0)
            return false;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

// The reader recalls through each record and compares with a static
// dictionary of exactly the lines appended before it.
TEST(InstantEditRecall, ForkedReaderRecallsItsSnapshot) {
    MapDir dir;
    Lines lines = generated_words(300, 7, 23);
    const int rounds = 6;
    const size_t per_round = 40;
    ZodFileMapMem mem(dir.name.c_str(), 1u << 14);
    TeraInstEdit writer(&mem, TeraMap::get_ident_map(), 0, nullptr);
    ASSERT_EQ(writer.ext_create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    const int words = writer.snapshot_len();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(dir.name.c_str(), 1u << 14);
        TeraInstEdit d(&rmem, TeraMap::get_ident_map(), 0, nullptr);
        if (d.ext_load() < 0)
            return 10;
        for (int r = 0; r < rounds; ++r) {
            Large num = 0;
            Snapshot snap(static_cast<Large>(words));
            if (!read_full(fds[0], &num, sizeof(num)) ||
                !read_full(fds[0], const_cast<Large*>(snap.get_array()), words * sizeof(Large)))
                return 11;
            SnapshotIter it(&snap);
            d.activate_snapshot(&it);
            Lines seen(lines.begin(), lines.begin() + num);
            TeraEdit edit(TeraMap::get_ident_map(), nullptr);
            VectorReader vr(seen);
            if (edit.make(&vr, TeraMap::get_ident_map(), 0, 0, 0, 0, ZodReporter::null(), nullptr) <= 0)
                return 12;
            std::vector<std::string> texts;
            for (const auto& l : lines)
                texts.push_back(l.first);
            for (const std::string& q : make_queries(texts, 15, 40 + r))
                for (TeraEval::Mode mode : {TeraEval::LEVENSHTEIN, TeraEval::BISEQ, TeraEval::PREFIX}) {
                    Hits want = static_hits(edit, q, mode, TeraEval::MEAN, 180);
                    if (instant_hits(d, q, mode, TeraEval::MEAN, 180) != want)
                        return 13;
                }
            d.release_snapshot();
        }
        return ::testing::Test::HasFailure() ? 14 : 0;
    };
    auto writer_run = [&]() {
        close(fds[0]);
        size_t i = 0;
        for (int r = 0; r < rounds; ++r) {
            for (size_t n = 0; n < per_round; ++n, ++i)
                ASSERT_NE(writer.append_entry(lines[i].second, lines[i].first.c_str()), FM_NONE);
            Snapshot snap(static_cast<Large>(words));
            SnapshotIter it(&snap);
            writer.create_snapshot(&it);
            Large num = static_cast<Large>(i);
            ASSERT_EQ(write(fds[1], &num, sizeof(num)), static_cast<ssize_t>(sizeof(num)));
            ASSERT_EQ(write(fds[1], snap.get_array(), words * sizeof(Large)),
                      static_cast<ssize_t>(words * sizeof(Large)));
            // Appends after the record stay invisible to the reader.
            for (size_t n = 0; n < 5 && i < lines.size(); ++n, ++i)
                ASSERT_NE(writer.append_entry(lines[i].second, lines[i].first.c_str()), FM_NONE);
        }
        close(fds[1]);
    };
    EXPECT_EQ(run_with_reader_process(reader, writer_run, 120), 0);
}

}  // namespace
