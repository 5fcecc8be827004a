// Instant items of the multi-word index: what happens without infos or
// without an extension, a second extension refused, equal lines that only
// gain an info, new words that make new records, repeats, and processes: a
// writer adding items while a forked reader sees through the snapshots it is
// handed exactly the records they counted, and a later process that loads
// the extension and appends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_instant_support.h"
#include "kernel/tera/test/tera_multi_recall_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

using tera_instant_test::read_full;
using tera_instant_test::run_with_reader_process;
using tera_multi_recall_test::BuildSpec;
using tera_multi_recall_test::build_index;
using tera_multi_recall_test::Records;

typedef std::set<Large> Infos;

class Capture : public ZodReporter {
public:
    int report_func(const char* text) override {
        out += text;
        out += '\n';
        return 0;
    }
    int event_func(const char* text, const char*) override { return report_func(text); }
    std::string out;
};

const Large FIRST_ID = 100;
const Large NONE = 0xFFFFFFFFu;

class TeraMultiExtItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tera_mitems_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    static BuildSpec build_spec(bool use_auto = false) {
        BuildSpec s;
        s.options = TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE;
        s.useAuto = use_auto;
        return s;
    }
    // A built index with a new, enabled extension over `m`.
    static std::unique_ptr<TeraMulti> extended(const Records& records, ZodFileMapMem* m, bool create,
                                               bool use_auto = false) {
        auto multi = build_index(records, build_spec(use_auto));
        if (multi == nullptr)
            return nullptr;
        EXPECT_EQ(multi->instant_extend(m, FIRST_ID), 0);
        EXPECT_EQ(create ? multi->ext_create() : multi->ext_load(), 0);
        EXPECT_EQ(m->commit(), 0);
        EXPECT_EQ(multi->set_instant_enabled(true), 0);
        return multi;
    }

    std::string dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
};

// The infos of the records equal to `text`; NONE alone when the lookup failed.
Infos exact_infos(const TeraMulti& multi, const std::string& text) {
    tera_multi_recall_test::QuietReporter quiet;
    std::unique_ptr<TeraResult> res(multi.exact(text.c_str(), 0, &quiet));
    if (res == nullptr)
        return {NONE};
    Infos infos;
    for (const TeraCandGroup* g = res->get_first_group(); g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            for (Large id : tera_multi_recall_test::ids_of(c))
                infos.insert(id);
    return infos;
}

// Every info of a result; of every edge result for a graph.
void collect(TeraResult* res, Infos* infos) {
    for (const auto& f : tera_multi_recall_test::flatten(res))
        infos->insert(f.ids.begin(), f.ids.end());
}

Infos recall_infos(const TeraMulti& multi, const std::string& query) {
    tera_multi_recall_test::QuietReporter quiet;
    TeraResult res(query.c_str(), 128, 1000, 255, nullptr);
    if (multi.recall(&res, 0, TeraEval::MAXIMUM, &quiet, -1, 2, 100, nullptr) != 0)
        return {NONE};
    Infos infos;
    collect(&res, &infos);
    return infos;
}

Infos detect_infos(const TeraMulti& multi, const std::string& text) {
    tera_multi_recall_test::QuietReporter quiet;
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, text.c_str(), 200, 100, 255, -1);
    if (multi.multi_detect(&graph, 0, TeraEval::QUERY, &quiet, -1, 2, 100, nullptr) != 0)
        return {NONE};
    Infos infos;
    for (int n = 0; n < graph.get_num_nodes(); n++)
        for (const TeraScanEdge* e = graph.get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
            if (e->get_result() != nullptr)
                collect(e->get_result(), &infos);
    return infos;
}

// Whether `found` holds all of `want` and no info beyond `limit`.
bool sees_exactly(const Infos& found, const Infos& want, Large limit) {
    for (Large id : want)
        if (found.count(id) == 0)
            return false;
    return found.empty() || *found.rbegin() < limit;
}

std::unique_ptr<Snapshot> take(const ZodSnapshotInterface& s) {
    auto snap = std::make_unique<Snapshot>(static_cast<Large>(s.snapshot_len()));
    SnapshotIter it(snap.get());
    EXPECT_EQ(s.create_snapshot(&it), s.snapshot_len());
    return snap;
}

int activate(ZodSnapshotInterface& s, Snapshot* snap) {
    SnapshotIter it(snap);
    return s.activate_snapshot(&it);
}

// ---------------------------------------------------------------- without infos or extension

TEST_F(TeraMultiExtItemsTest, WithoutInfosNothingIsAddedAndMinusOneAnswered) {
    TeraMulti multi(TeraMap::get_nospace_map(), ' ', nullptr, 0);
    EXPECT_EQ(multi.instant_extend(mem.get(), FIRST_ID), -1);
    EXPECT_EQ(multi.instExt, nullptr);
    EXPECT_EQ(multi.add_instant_item(FIRST_ID, "alpha beta", nullptr), NONE);
    EXPECT_EQ(multi.ext_create(), 0);
    EXPECT_EQ(multi.ext_load(), 0);
    EXPECT_EQ(multi.set_from_limit(7), 0);
    EXPECT_EQ(multi.set_instant_enabled(true), 0);
    EXPECT_FALSE(multi.instExtEnabled);
    EXPECT_EQ(multi.snapshot_len(), 0);
    EXPECT_EQ(multi.num_records(), 0u);
}

TEST_F(TeraMultiExtItemsTest, EnablingWithoutExtensionWarnsOnceAndFails) {
    TeraMulti multi(TeraMap::get_nospace_map(), ' ', nullptr, 0);
    multi.infoHandle = new ZodIdMap();
    Capture cap;
    cap.set_as_default();
    EXPECT_EQ(multi.set_instant_enabled(true), -1);
    ZodReporter::clear_default();
    EXPECT_FALSE(multi.instExtEnabled);
    const std::string warning = "Multi words structure has no instant extension.";
    const size_t first = cap.out.find(warning);
    ASSERT_NE(first, std::string::npos) << cap.out;
    EXPECT_EQ(cap.out.find(warning, first + 1), std::string::npos) << cap.out;
    EXPECT_EQ(multi.set_instant_enabled(false), 0);
    // No extension to create or load, nothing to add.
    EXPECT_EQ(multi.ext_create(), -1);
    EXPECT_EQ(multi.ext_load(), -1);
    EXPECT_EQ(multi.add_instant_item(FIRST_ID, "alpha", nullptr), NONE);
}

TEST_F(TeraMultiExtItemsTest, SecondExtensionIsRefused) {
    TeraMulti multi(TeraMap::get_nospace_map(), ' ', nullptr, 0);
    multi.infoHandle = new ZodIdMap();
    ASSERT_EQ(multi.instant_extend(mem.get(), FIRST_ID), 0);
    TeraMultiExt* first = multi.instExt;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_first_instant_id(), FIRST_ID);
    EXPECT_EQ(multi.instant_extend(mem.get(), 2 * FIRST_ID), -1);
    EXPECT_EQ(multi.instExt, first);
    EXPECT_EQ(multi.ext_create(), 0);
    EXPECT_EQ(multi.set_instant_enabled(true), 0);
    EXPECT_TRUE(multi.instExtEnabled);
    EXPECT_EQ(multi.snapshot_len(), first->snapshot_len());
}

// ---------------------------------------------------------------- adding items

const Records kRecords = {"alpha beta", "gamma delta", "alpha gamma", "beta delta epsilon"};

TEST_F(TeraMultiExtItemsTest, EqualLineOnlyGainsTheInfo) {
    auto multi = extended(kRecords, mem.get(), true);
    ASSERT_NE(multi, nullptr);
    const Large before = multi->num_records();
    EXPECT_EQ(multi->add_instant_item(FIRST_ID, " alpha beta ", nullptr), FIRST_ID);
    EXPECT_EQ(multi->num_records(), before);
    EXPECT_EQ(exact_infos(*multi, "alpha beta"), (Infos{1, FIRST_ID}));
    EXPECT_EQ(multi->get_token_length(FIRST_ID), multi->get_token_length(1));
    EXPECT_GT(multi->get_token_length(FIRST_ID), 0);
}

TEST_F(TeraMultiExtItemsTest, NewWordMakesANewRecord) {
    auto multi = extended(kRecords, mem.get(), true);
    ASSERT_NE(multi, nullptr);
    const Large before = multi->num_records();
    EXPECT_EQ(multi->add_instant_item(FIRST_ID + 1, "alpha omega", nullptr), FIRST_ID + 1);
    EXPECT_EQ(multi->num_records(), before + 1);
    ZodAttach at;
    EXPECT_STREQ(multi->get_multiword(before, &at), " alpha omega");
    EXPECT_EQ(multi->get_multiword(before + 1, &at), nullptr);
    EXPECT_NE(multi->instExt->get_singleword_id("omega"), NONE);
    EXPECT_EQ(multi->instExt->get_singleword_id("alpha"), NONE);  // a main word keeps its number
    EXPECT_EQ(exact_infos(*multi, "alpha omega"), Infos{FIRST_ID + 1});
    EXPECT_EQ(multi->get_token_length(FIRST_ID + 1), 10);
    // The same line again: its words are known now, so only the info is added.
    EXPECT_EQ(multi->add_instant_item(FIRST_ID + 2, "alpha omega", nullptr), FIRST_ID + 2);
    EXPECT_EQ(multi->num_records(), before + 1);
    EXPECT_EQ(exact_infos(*multi, "alpha omega"), (Infos{FIRST_ID + 1, FIRST_ID + 2}));
    // Known words in a new combination make a new record.
    EXPECT_EQ(multi->add_instant_item(FIRST_ID + 3, "omega gamma", nullptr), FIRST_ID + 3);
    EXPECT_EQ(multi->num_records(), before + 2);
    EXPECT_EQ(exact_infos(*multi, "omega gamma"), Infos{FIRST_ID + 3});
    EXPECT_GE(multi->get_max_line(), static_cast<int>(strlen("alpha omega")) + 1);
}

// With an automaton lookup the instant words are found through the instant
// automaton, which readers walk under a snapshot.
TEST_F(TeraMultiExtItemsTest, AutomatonLookupFindsTheAddedWords) {
    auto multi = extended(kRecords, mem.get(), true, true);
    ASSERT_NE(multi, nullptr);
    ASSERT_NE(multi->instExt->autoStructExt, nullptr);
    const Large before = multi->num_records();
    EXPECT_EQ(multi->add_instant_item(FIRST_ID, "alpha beta", nullptr), FIRST_ID);
    EXPECT_EQ(multi->add_instant_item(FIRST_ID + 1, "omega gamma", nullptr), FIRST_ID + 1);
    EXPECT_EQ(multi->add_instant_item(FIRST_ID + 2, "omega gamma", nullptr), FIRST_ID + 2);
    EXPECT_EQ(multi->num_records(), before + 1);
    auto snap = take(*multi);
    ASSERT_EQ(activate(*multi, snap.get()), multi->snapshot_len());
    EXPECT_EQ(exact_infos(*multi, "alpha beta"), (Infos{1, FIRST_ID}));
    EXPECT_EQ(exact_infos(*multi, "omega gamma"), (Infos{FIRST_ID + 1, FIRST_ID + 2}));
    EXPECT_TRUE(sees_exactly(recall_infos(*multi, "omega gamma"), Infos{FIRST_ID + 1, FIRST_ID + 2}, FIRST_ID + 3));
    EXPECT_EQ(multi->release_snapshot(), 0);
}

TEST_F(TeraMultiExtItemsTest, RefusedEntries) {
    auto multi = extended(kRecords, mem.get(), true);
    ASSERT_NE(multi, nullptr);
    const Large before = multi->num_records();
    for (const char* entry : {"", "   ", " "})
        EXPECT_EQ(multi->add_instant_item(FIRST_ID, entry, nullptr), NONE) << '"' << entry << '"';
    EXPECT_EQ(multi->add_instant_item(FIRST_ID, nullptr, nullptr), NONE);
    EXPECT_EQ(multi->num_records(), before);
}

TEST_F(TeraMultiExtItemsTest, RepeatedWordsAreKeptApart) {
    auto multi = extended(kRecords, mem.get(), true);
    ASSERT_NE(multi, nullptr);
    const Large before = multi->num_records();
    EXPECT_EQ(multi->add_instant_item(FIRST_ID, "delta delta delta", nullptr), FIRST_ID);
    EXPECT_EQ(multi->num_records(), before + 1);
    EXPECT_EQ(exact_infos(*multi, "delta delta delta"), Infos{FIRST_ID});
    EXPECT_EQ(exact_infos(*multi, "delta delta"), Infos{});
    EXPECT_GE(multi->get_max_words(), 3);
}

// ---------------------------------------------------------------- processes

// The writer's item i: lines of main words and new ones, some repeated.
std::string item_of(int i) {
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    std::string line = words[i % 5];
    line += " n" + std::to_string(i / 4);
    if (i % 3 == 0)
        line += std::string(" ") + words[(i / 3) % 5];
    return line;
}

// What a view must show after the first `num` items: the records of each
// line with their infos.
std::map<std::string, Infos> items_model(int num) {
    std::map<std::string, Infos> model;
    for (size_t i = 0; i < kRecords.size(); ++i)
        model[kRecords[i]].insert(static_cast<Large>(i + 1));
    for (int i = 0; i < num; ++i)
        model[item_of(i)].insert(FIRST_ID + static_cast<Large>(i));
    return model;
}

// The reader's checks under an activated snapshot: the record count, every
// line's infos by exact lookup, also of lines the snapshot does not count
// yet, and the recall and detection of every line: they find the line's
// infos and no info the snapshot does not count. 0, or the failed check.
int check_items(const TeraMulti& multi, Large main_records, int num, int probe) {
    const auto model = items_model(num);
    std::set<std::string> added;
    for (int i = 0; i < num; ++i)
        if (items_model(0).count(item_of(i)) == 0)
            added.insert(item_of(i));
    if (multi.num_records() != main_records + added.size())
        return 20;
    for (int i = 0; i < probe; ++i) {
        const std::string line = item_of(i);
        auto m = model.find(line);
        const Infos want = m == model.end() ? Infos{} : m->second;
        if (exact_infos(multi, line) != want)
            return 21;
        const Large limit = FIRST_ID + static_cast<Large>(num);
        if (!sees_exactly(recall_infos(multi, line), want, limit))
            return 22;
        if (!sees_exactly(detect_infos(multi, "we saw " + line + " today"), want, limit))
            return 23;
    }
    return 0;
}

TEST_F(TeraMultiExtItemsTest, ForkedReaderSeesExactlyTheItemsOfItsSnapshots) {
    auto writer = extended(kRecords, mem.get(), true);
    ASSERT_NE(writer, nullptr);
    const Large main_records = writer->numRecords;
    const int rounds = 6;
    const int per_round = 12;
    const int words = writer->snapshot_len();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        auto multi = extended(kRecords, &rmem, false);
        if (multi == nullptr || ::testing::Test::HasFailure())
            return 10;
        for (int r = 0; r < rounds; ++r) {
            int num = 0;
            Snapshot snap(static_cast<Large>(words));
            if (!read_full(fds[0], &num, sizeof(num)) ||
                !read_full(fds[0], const_cast<Large*>(snap.get_array()), words * sizeof(Large)))
                return 11;
            if (activate(*multi, &snap) != words)
                return 12;
            if (int rc = check_items(*multi, main_records, num, num + per_round))
                return rc;
            if (multi->release_snapshot() != 0)
                return 13;
        }
        return 0;
    };
    auto writer_run = [&]() {
        close(fds[0]);
        int i = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int n = 0; n < per_round; ++n, ++i)
                ASSERT_EQ(writer->add_instant_item(FIRST_ID + i, item_of(i).c_str(), nullptr), FIRST_ID + i);
            auto snap = take(*writer);
            ASSERT_EQ(write(fds[1], &i, sizeof(i)), static_cast<ssize_t>(sizeof(i)));
            ASSERT_EQ(write(fds[1], snap->get_array(), words * sizeof(Large)),
                      static_cast<ssize_t>(words * sizeof(Large)));
            // The writer goes on before the reader has looked.
            for (int n = 0; n < per_round / 3; ++n, ++i)
                ASSERT_EQ(writer->add_instant_item(FIRST_ID + i, item_of(i).c_str(), nullptr), FIRST_ID + i);
        }
        close(fds[1]);
    };
    EXPECT_EQ(run_with_reader_process(reader, writer_run, 120), 0);
}

TEST_F(TeraMultiExtItemsTest, LaterProcessLoadsAndAppends) {
    auto writer = extended(kRecords, mem.get(), true);
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(writer->add_instant_item(FIRST_ID + i, item_of(i).c_str(), nullptr), FIRST_ID + i);
    auto later = [&]() -> int {
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        auto multi = extended(kRecords, &rmem, false);
        if (multi == nullptr || ::testing::Test::HasFailure())
            return 10;
        for (int i = 20; i < 35; ++i)
            if (multi->add_instant_item(FIRST_ID + i, item_of(i).c_str(), nullptr) != FIRST_ID + i)
                return 11;
        return 0;
    };
    ASSERT_EQ(run_with_reader_process(later, [] {}, 120), 0);
    auto snap = take(*writer);
    ASSERT_EQ(activate(*writer, snap.get()), writer->snapshot_len());
    EXPECT_EQ(check_items(*writer, writer->numRecords, 35, 40), 0);
    writer->release_snapshot();
}

}  // namespace
