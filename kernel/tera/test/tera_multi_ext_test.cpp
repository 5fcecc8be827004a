// The instant extension of the multi-word index on its own: items created
// and loaded by a second object, the hit-list form rule against the main
// lists, record texts, lengths and reverse infos, snapshots (counts, shared
// maxima, traces), refused loads and creations, the merge of instant word
// candidates, and forked reader processes that see exactly what the
// snapshots handed to them counted while the writer goes on appending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_instant_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef std::vector<Large> Ids;
typedef std::map<Large, Ids> Lists;

using tera_instant_test::read_full;
using tera_instant_test::run_with_reader_process;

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

// An id map holding `lists` (keys 0 .. num_keys - 1).
std::unique_ptr<ZodIdMap> make_map(const Lists& lists, Large num_keys, bool reverse = false) {
    ZodBulk bulk(1000);
    std::vector<ZodBulk::List*> arrays(num_keys, nullptr);
    for (const auto& [key, ids] : lists) {
        arrays[key] = bulk.get(static_cast<int>(ids.size()));
        std::copy(ids.begin(), ids.end(), arrays[key]->get_array());
    }
    auto map = std::make_unique<ZodIdMap>();
    EXPECT_EQ(map->build(num_keys, arrays.data(), nullptr), 0);
    if (reverse) {
        EXPECT_EQ(map->build_reverse(), 0);
    }
    return map;
}

// The main index the extension continues: 5 record slots, 6 words.
constexpr Large MAIN_RECORDS = 5;
constexpr int MAIN_WORDS = 6;
constexpr Large FIRST_ID = 1000;
constexpr int MAIN_MAX_WORDS = 3;
constexpr int MAIN_MAX_LINE = 20;

struct MainIndex {
    // Record 3's infos form an interval list, the others plain lists.
    std::unique_ptr<ZodIdMap> infos = make_map({{1, {10}}, {2, {20, 21}}, {3, {0, 30, 32}}, {4, {40}}}, 5);
    // Word 0 hits every record, 1 a plain list, 2 an interval list, 3 is a
    // skip word, 4 hits one record, 5 none.
    std::unique_ptr<ZodIdMap> single =
        make_map({{0, {0, 1, 0xFFFFFFFFu}}, {1, {1, 3}}, {2, {0, 2, 4}}, {3, {0}}, {4, {2}}}, 6);
    std::unique_ptr<ZodIdMap> fast = make_map({{0, {0}}, {1, {10, 30}}, {2, {0, 20, 22}}, {3, {0}}, {4, {20}}}, 6);
};

class TeraMultiExtTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tera_mext_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<TeraMultiExt> make_ext(ZodFileMapMem* m, bool use_auto = false, bool reverse = true,
                                           bool fast = true) {
        return std::make_unique<TeraMultiExt>(m, TeraMap::get_ident_map(), FIRST_ID, MAIN_RECORDS, MAIN_WORDS,
                                              MAIN_MAX_WORDS, MAIN_MAX_LINE, reverse, fast, 1, use_auto, false,
                                              nullptr);
    }
    std::unique_ptr<TeraMultiExt> create(bool use_auto = false, bool reverse = true, bool fast = true) {
        auto ext = make_ext(mem.get(), use_auto, reverse, fast);
        EXPECT_EQ(ext->create(), 0);
        EXPECT_EQ(mem->commit(), 0);
        return ext;
    }

    std::string dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
    MainIndex main;
};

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

Ids joined(const ZodInstMultiInfo& ext, Large key, const ZodIdMap* main_map) {
    ZodAttach at;
    const Large* values = nullptr;
    int n = ext.get_forward(key, main_map, &values, &at, nullptr);
    return Ids(values, values + n);
}

Ids infos_of(const TeraMultiExt& ext, Large word, const ZodIdMap* main_map) {
    ZodAttach at;
    const Large* values = nullptr;
    int n = ext.get_infos(&values, word, main_map, &at);
    return Ids(values, values + n);
}

// ---------------------------------------------------------------- form rule

struct FormCase {
    const char* name;
    Large key;
    Large id;
    Ids want;  // the main list joined with the additions
};

TEST_F(TeraMultiExtTest, SingleInfoFollowsTheMainListForm) {
    const FormCase cases[] = {
        {"interval list takes a pair", 2, 7, {0, 2, 4, 7, 8}},
        {"plain list takes the id", 1, 7, {1, 3, 7}},
        {"skip word takes nothing", 3, 7, {0}},
        {"the empty word's interval list", 0, 7, {0, 1, 0xFFFFFFFFu, 7, 8}},
        {"main word without hits", 5, 7, {7}},
        {"added word", 9, 7, {7}},
    };
    auto ext = create();
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ext->update_single_info(c.key, c.id, main.single.get()), 0);
        EXPECT_EQ(infos_of(*ext, c.key, main.single.get()), c.want);
    }
    EXPECT_EQ(ext->update_single_info(1, 8, nullptr), -1);
}

TEST_F(TeraMultiExtTest, FastSingleFollowsTheMainListForm) {
    const FormCase cases[] = {
        {"interval list takes a pair", 2, 1000, {0, 20, 22, 1000, 1001}},
        {"plain list takes the info", 1, 1000, {10, 30, 1000}},
        {"skip or frequent word takes nothing", 3, 1000, {0}},
        {"added word", 8, 1000, {1000}},
    };
    auto ext = create();
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ext->update_fast_single(c.key, c.id, main.fast.get()), 0);
        ZodAttach at;
        const Large* values = nullptr;
        int n = ext->get_fast_infos(&values, c.key, main.fast.get(), &at);
        EXPECT_EQ(Ids(values, values + n), c.want);
    }
    EXPECT_EQ(ext->update_fast_single(1, 1001, nullptr), -1);
}

TEST_F(TeraMultiExtTest, WithoutFastHitsOnlyTheMainListIsAnswered) {
    auto ext = create(false, true, false);
    EXPECT_EQ(ext->fastSingleExt, nullptr);
    EXPECT_EQ(ext->update_fast_single(1, 1000, main.fast.get()), 0);
    ZodAttach at;
    const Large* values = nullptr;
    int n = ext->get_fast_infos(&values, 1, main.fast.get(), &at);
    EXPECT_EQ(Ids(values, values + n), (Ids{10, 30}));
}

TEST_F(TeraMultiExtTest, TwoInfosOnAnIntervalRecordYieldTwoPairs) {
    auto ext = create();
    ASSERT_EQ(ext->update_info_handle(3, 1000, main.infos.get()), 0);
    ASSERT_EQ(ext->update_info_handle(3, 1001, main.infos.get()), 0);
    EXPECT_EQ(joined(ext->infoHandleExt, 3, main.infos.get()), (Ids{0, 30, 32, 1000, 1001, 1001, 1002}));
    ASSERT_EQ(ext->update_info_handle(2, 1002, main.infos.get()), 0);
    EXPECT_EQ(joined(ext->infoHandleExt, 2, main.infos.get()), (Ids{20, 21, 1002}));
    EXPECT_EQ(ext->get_multiword_id(1000), 3u);
    EXPECT_EQ(ext->get_multiword_id(1002), 2u);
    EXPECT_EQ(ext->get_multiword_id(1003), FM_NONE);
    // A main record without infos takes none; no main map, no update.
    ASSERT_EQ(ext->update_info_handle(0, 1003, main.infos.get()), 0);
    EXPECT_EQ(joined(ext->infoHandleExt, 0, main.infos.get()), Ids{});
    EXPECT_EQ(ext->get_multiword_id(1003), FM_NONE);
    EXPECT_EQ(ext->update_info_handle(2, 1004, nullptr), -1);
}

// ---------------------------------------------------------------- records and words

TEST_F(TeraMultiExtTest, AppendsRecordsAndWordsAfterTheMainNumbers) {
    for (bool use_auto : {false, true}) {
        SCOPED_TRACE(use_auto ? "automaton lookup" : "edit lookup");
        TearDown();
        SetUp();
        auto ext = create(use_auto);
        EXPECT_EQ(ext->append_singleword("delta"), static_cast<Large>(MAIN_WORDS));
        EXPECT_EQ(ext->append_singleword("omega"), static_cast<Large>(MAIN_WORDS + 1));
        EXPECT_EQ(ext->get_singleword_id("omega"), static_cast<Large>(MAIN_WORDS + 1));
        EXPECT_EQ(ext->get_singleword_id("alpha"), FM_NONE);
        EXPECT_EQ(ext->append_multiword("delta omega", 10, 1000, main.infos.get()), MAIN_RECORDS);
        EXPECT_EQ(ext->append_multiword("omega", 5, 1001, main.infos.get()), MAIN_RECORDS + 1);
        EXPECT_EQ(ext->get_num_records(), 2);
        ZodAttach at;
        EXPECT_STREQ(ext->get_multiword(MAIN_RECORDS, &at), "delta omega");
        EXPECT_STREQ(ext->get_multiword_copy(MAIN_RECORDS + 1, &at), "omega");
        EXPECT_EQ(ext->get_multiword(MAIN_RECORDS + 2, &at), nullptr);
        EXPECT_EQ(ext->get_multiword(1, &at), nullptr);
        EXPECT_STREQ(ext->get_singleword_copy(MAIN_WORDS, &at), "delta");
        EXPECT_EQ(ext->get_singleword_copy(MAIN_WORDS + 2, &at), nullptr);
        EXPECT_EQ(ext->get_token_length(MAIN_RECORDS), 10);
        EXPECT_EQ(ext->get_token_length(MAIN_RECORDS + 1), 5);
        EXPECT_EQ(ext->get_token_length(MAIN_RECORDS + 7), 0);
        EXPECT_EQ(ext->get_multiword_id(1001), MAIN_RECORDS + 1);
        EXPECT_EQ(joined(ext->infoHandleExt, MAIN_RECORDS, main.infos.get()), Ids{1000});

        // The lookup finds the added word; resolution gives its number,
        // and the word behind the lookup's entry is the added word.
        TeraResult found("omega", 0, 10, 255, nullptr);
        if (use_auto) {
            auto snap = take(*ext);
            activate(*ext, snap.get());
            ASSERT_GE(ext->autoStructExt->exact(&found, TeraEval::DONT_RESOLVE), 0);
        } else {
            ASSERT_EQ(ext->editStructExt->exact(&found, TeraEval::DONT_RESOLVE), 0);
        }
        ASSERT_EQ(found.num_cands(), 1);
        const VInt entry = found.get_first_group()->candList->single_entry();
        ASSERT_GE(entry, 0);
        EXPECT_STREQ(ext->get_singleword(static_cast<Large>(entry), &at), "omega");
        ASSERT_EQ(ext->resolve(&found), 0);
        Ids ids;
        for (TeraCand::Info it(found.get_first_group()->candList); it.infoArray; it.next())
            ids.push_back(it.get());
        EXPECT_EQ(ids, Ids{static_cast<Large>(MAIN_WORDS + 1)});
        EXPECT_EQ(ext->resolve(nullptr), -1);
        ext->release_snapshot();
    }
}

TEST_F(TeraMultiExtTest, RecordLengthCountsTokensLessSeparators) {
    auto with_sep = create();
    EXPECT_EQ(with_sep->get_record_length("ab cd e", TeraMap::get_ident_map(), ' '), 5);
    EXPECT_EQ(with_sep->get_record_length("", TeraMap::get_ident_map(), ' '), 0);
    TeraMultiExt no_sep(mem.get(), TeraMap::get_ident_map(), FIRST_ID, MAIN_RECORDS, MAIN_WORDS, 1, 1, 0, 0, 0,
                        false, false, nullptr);
    EXPECT_EQ(no_sep.get_record_length("ab cd e", TeraMap::get_ident_map(), ' '), 7);
}

TEST_F(TeraMultiExtTest, SecondObjectLoadsWhatTheFirstWrote) {
    auto writer = create(true);
    writer->append_singleword("delta");
    writer->append_multiword("delta", 5, 1000, main.infos.get());
    writer->update_single_info(MAIN_WORDS, MAIN_RECORDS, main.single.get());
    writer->set_shared_max_line(33);
    writer->set_shared_max_words(2);
    writer->set_shared_max_words(1);  // never lowered

    ZodFileMapMem rmem(name.c_str(), 1u << 12);
    auto reader = make_ext(&rmem, true);
    ASSERT_EQ(reader->load(), 0);
    EXPECT_EQ(rmem.commit(), 0);
    EXPECT_EQ(reader->get_num_records(), 1);
    EXPECT_EQ(reader->get_max_line(), 33);
    EXPECT_EQ(reader->get_max_words(), MAIN_MAX_WORDS);
    ZodAttach at;
    EXPECT_STREQ(reader->get_multiword(MAIN_RECORDS, &at), "delta");
    EXPECT_EQ(reader->get_singleword_id("delta"), static_cast<Large>(MAIN_WORDS));
    EXPECT_EQ(infos_of(*reader, MAIN_WORDS, main.single.get()), Ids{MAIN_RECORDS});
    EXPECT_EQ(reader->get_multiword_id(1000), MAIN_RECORDS);
    EXPECT_EQ(reader->get_token_length(MAIN_RECORDS), 5);
    // The reader appends in turn, a later process as the writer.
    EXPECT_EQ(reader->append_multiword("delta delta", 9, 1001, main.infos.get()), MAIN_RECORDS + 1);
    EXPECT_EQ(writer->get_num_records(), 2);
}

// ---------------------------------------------------------------- snapshots

TEST_F(TeraMultiExtTest, SnapshotFixesCountsAndMaxima) {
    auto ext = create();
    ext->append_singleword("delta");
    ext->append_multiword("delta", 5, 1000, main.infos.get());
    ext->update_single_info(MAIN_WORDS, MAIN_RECORDS, main.single.get());
    ext->set_shared_max_line(30);
    EXPECT_EQ(ext->get_max_line(), 30);
    auto snap = take(*ext);
    EXPECT_EQ(static_cast<int>(snap->get_num_items()), ext->snapshot_len());

    ext->append_singleword("omega");
    ext->append_multiword("omega delta", 9, 1001, main.infos.get());
    ext->update_single_info(MAIN_WORDS, MAIN_RECORDS + 1, main.single.get());
    ext->set_shared_max_line(40);
    ext->set_shared_max_words(4);

    ASSERT_EQ(activate(*ext, snap.get()), ext->snapshot_len());
    ZodAttach at;
    EXPECT_EQ(ext->get_num_records(), 1);
    EXPECT_EQ(ext->get_max_line(), 30);
    EXPECT_EQ(ext->get_max_words(), MAIN_MAX_WORDS);
    EXPECT_EQ(ext->get_multiword(MAIN_RECORDS + 1, &at), nullptr);
    EXPECT_EQ(ext->get_singleword_id("omega"), FM_NONE);
    EXPECT_EQ(infos_of(*ext, MAIN_WORDS, main.single.get()), Ids{MAIN_RECORDS});
    EXPECT_EQ(ext->get_multiword_id(1001), FM_NONE);
    ASSERT_EQ(ext->release_snapshot(), 0);
    EXPECT_EQ(ext->get_num_records(), 2);
    EXPECT_EQ(ext->get_max_line(), 40);
    EXPECT_EQ(ext->get_max_words(), 4);
    EXPECT_EQ(infos_of(*ext, MAIN_WORDS, main.single.get()), (Ids{MAIN_RECORDS, MAIN_RECORDS + 1}));
    SnapshotIter cleaner(snap.get());
    EXPECT_EQ(ext->clean_snapshot(&cleaner), ext->snapshot_len());
}

TEST_F(TeraMultiExtTest, SnapshotLengthCountsEveryPart) {
    auto full = create(true, true, true);
    const int auto_len = full->autoStructExt->snapshot_len();
    EXPECT_EQ(full->snapshot_len(), 2 + auto_len + 2 * 4 + 2);
    TearDown();
    SetUp();
    auto lean = create(false, false, false);
    EXPECT_EQ(lean->snapshot_len(), 2 + lean->editStructExt->snapshot_len() + 2 * 2 + 2);
}

TEST_F(TeraMultiExtTest, TracesTheMaxima) {
    auto ext = create();
    ext->set_shared_max_line(25);
    Capture cap;
    cap.set_as_default();
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    auto snap = take(*ext);
    activate(*ext, snap.get());
    ext->release_snapshot();
    SnapshotIter cleaner(snap.get());
    ext->clean_snapshot(&cleaner);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    ZodReporter::clear_default();
    for (const char* line : {"[IU_VERBOSE] Create TeraMultiExt::maxWords = 3",
                             "[IU_VERBOSE] Create TeraMultiExt::maxLine = 25",
                             "[IU_VERBOSE] Activate TeraMultiExt::maxLine = 25",
                             "[IU_VERBOSE] Release TeraMultiExt::maxWords = 4294967295",
                             "[IU_VERBOSE] Clean TeraMultiExt::maxLine = 4294967295"})
        EXPECT_NE(cap.out.find(line), std::string::npos) << line << "\n" << cap.out;
}

TEST_F(TeraMultiExtTest, PrintListsCountsAndTexts) {
    auto ext = create();
    ext->append_singleword("delta");
    ext->append_multiword("delta omega", 5, 1000, main.infos.get());
    Capture cap;
    cap.set_as_default();
    ext->print();
    ZodReporter::clear_default();
    for (const char* line : {"number of main single words: 6", "maxWords: shared 3, snapshotted -1",
                             "maxLine:  shared 20, snapshotted -1", "firstInstantId: 1000", "Singlewords",
                             "delta", "Multiwords", "delta omega"})
        EXPECT_NE(cap.out.find(line), std::string::npos) << line << "\n" << cap.out;
}

// ---------------------------------------------------------------- refusals

TEST_F(TeraMultiExtTest, LoadStopsAtTheFirstMissingItem) {
    // A map that holds only the lookup's items and the record infos.
    {
        auto lookup = std::make_unique<TeraInstEdit>(mem.get(), TeraMap::get_ident_map(), 0, nullptr);
        ASSERT_EQ(lookup->ext_create(), 0);
        ZodInstMultiInfo infos(mem.get(), 0);
        ASSERT_EQ(infos.create(), 0);
        ASSERT_EQ(mem->commit(), 0);
    }
    ZodFileMapMem rmem(name.c_str(), 1u << 12);
    auto reader = make_ext(&rmem);
    Capture cap;
    cap.set_as_default();
    EXPECT_EQ(reader->load(), -1);
    ZodReporter::clear_default();
    EXPECT_NE(cap.out.find("revInfoHandleExt-> load()"), std::string::npos) << cap.out;
    EXPECT_NE(cap.out.find("Trying to attach an item behind the last item in shared memory."), std::string::npos)
        << cap.out;
    EXPECT_EQ(cap.out.find("singleInfoExt. load()"), std::string::npos) << cap.out;
}

TEST_F(TeraMultiExtTest, LoadRefusesAnotherLookupKind) {
    create(true);
    ZodFileMapMem rmem(name.c_str(), 1u << 12);
    auto reader = make_ext(&rmem, false);
    Capture cap;
    cap.set_as_default();
    EXPECT_EQ(reader->load(), -1);
    ZodReporter::clear_default();
    EXPECT_NE(cap.out.find("editStructExt->ext_load()"), std::string::npos) << cap.out;
}

TEST_F(TeraMultiExtTest, CreateWithoutRoomPublishesNothing) {
    volatile FileMapMemMan* header = mem->get_header();
    const Large saved = header->memNext;
    const Large full = 0xFFFFFFFFu - mem->get_ini_size();
    auto ext = make_ext(mem.get());
    header->memNext = full;
    Capture cap;
    cap.set_as_default();
    EXPECT_EQ(ext->create(), -1);
    ZodReporter::clear_default();
    header->memNext = saved;
    EXPECT_EQ(ext->sharedMultiExtData, nullptr);
    EXPECT_NE(cap.out.find("ERROR in"), std::string::npos) << cap.out;
    // Nothing a later process could load.
    ZodFileMapMem rmem(name.c_str(), 1u << 12);
    auto reader = make_ext(&rmem);
    ZodReporter::clear_default();
    EXPECT_EQ(reader->load(), -1);
}

// Additions into an exhausted map leave every list as it was: an interval
// list never keeps half a pair, and a record's infos never keep an info
// whose reverse pair is missing.
TEST_F(TeraMultiExtTest, AdditionsIntoAnExhaustedMapAreAllOrNothing) {
    auto ext = create();
    volatile FileMapMemMan* header = mem->get_header();
    const Large full = 0xFFFFFFFFu - mem->get_ini_size();
    Ids pairs = {0, 2, 4};
    Ids infos = {0, 30, 32};
    int failures = 0;
    for (Large i = 0; i < 3000; ++i) {
        const Large saved = header->memNext;
        header->memNext = full;
        const int single_rc = ext->update_single_info(2, 10 + 2 * i, main.single.get());
        const int info_rc = ext->update_info_handle(3, FIRST_ID + i, main.infos.get());
        header->memNext = saved;
        if (single_rc < 0) {
            ++failures;
            ASSERT_EQ(infos_of(*ext, 2, main.single.get()), pairs) << i;
            ASSERT_EQ(ext->update_single_info(2, 10 + 2 * i, main.single.get()), 0);
        }
        if (info_rc < 0) {
            ++failures;
            ASSERT_EQ(joined(ext->infoHandleExt, 3, main.infos.get()), infos) << i;
            ASSERT_EQ(ext->get_multiword_id(FIRST_ID + i), FM_NONE) << i;
            ASSERT_EQ(ext->update_info_handle(3, FIRST_ID + i, main.infos.get()), 0);
        }
        pairs.push_back(10 + 2 * i);
        pairs.push_back(11 + 2 * i);
        infos.push_back(FIRST_ID + i);
        infos.push_back(FIRST_ID + i + 1);
    }
    EXPECT_GE(failures, 2);
    EXPECT_EQ(infos_of(*ext, 2, main.single.get()), pairs);
    EXPECT_EQ(joined(ext->infoHandleExt, 3, main.infos.get()), infos);
    EXPECT_EQ(ext->get_multiword_id(FIRST_ID + 2999), 3u);
}

// ---------------------------------------------------------------- merge

TEST_F(TeraMultiExtTest, MergeMovesEveryCandidateAtItsQuality) {
    TeraResult main_result("q", 0, 100, 255, nullptr);
    main_result.add(200, new TeraCand(static_cast<Large>(1), "main"));
    auto* inst = new TeraResult("q", 0, 100, 255, nullptr);
    inst->add(250, new TeraCand(static_cast<Large>(7), inst->attach("best", -1)));
    inst->add(200, new TeraCand(static_cast<Large>(8), inst->attach("same", -1)));
    inst->add(150, new TeraCand(static_cast<Large>(9), inst->attach("worse", -1)));
    EXPECT_EQ(TeraMultiExt::merge(&main_result, inst), 0);
    delete inst;  // its memory went over to the main result
    std::map<std::string, int> seen;
    for (const TeraCandGroup* g = main_result.get_first_group(); g; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c; c = c->nextCand)
            seen[c->repString] = g->candValue;
    EXPECT_EQ(seen, (std::map<std::string, int>{{"best", 250}, {"same", 200}, {"worse", 150}, {"main", 200}}));
    EXPECT_EQ(main_result.num_cands(), 4);
    EXPECT_EQ(TeraMultiExt::merge(nullptr, &main_result), -1);
    EXPECT_EQ(TeraMultiExt::merge(&main_result, nullptr), 0);
}

// ---------------------------------------------------------------- processes

// Record i of the writer's sequence: two or three words, some new, some
// from the main table or earlier records.
std::string record_of(int i) {
    std::string r = "w" + std::to_string(i % 7) + " x" + std::to_string(i / 3);
    if (i % 4 == 0)
        r += " y" + std::to_string(i);
    return r;
}

// What the writer did up to a point, as the reader's model.
struct Appended {
    std::vector<std::string> records;  // by record number - MAIN_RECORDS
    std::map<std::string, Large> words;  // added word -> its number
    std::map<Large, Ids> hits;           // word -> added record numbers
    int maxLine = MAIN_MAX_LINE;
};

// The writer's step: the record's new words, its text and infos, its hits.
void append_record(TeraMultiExt* ext, const MainIndex& main, int i, Appended* model) {
    const std::string text = record_of(i);
    std::vector<Large> numbers;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(' ', from);
        if (to == std::string::npos)
            to = text.size();
        const std::string w = text.substr(from, to - from);
        Large id = ext->get_singleword_id(w.c_str());
        if (id == FM_NONE) {
            id = ext->append_singleword(w.c_str());
            model->words[w] = id;
        }
        numbers.push_back(id);
        from = to + 1;
    }
    ext->set_shared_max_line(static_cast<int>(text.size()) + 1);
    const Large r = ext->append_multiword(text.c_str(), static_cast<uint16_t>(text.size()),
                                          FIRST_ID + static_cast<Large>(i), main.infos.get());
    ASSERT_EQ(r, MAIN_RECORDS + model->records.size());
    model->records.push_back(text);
    model->maxLine = std::max(model->maxLine, static_cast<int>(text.size()) + 1);
    for (Large w : numbers) {
        ASSERT_EQ(ext->update_single_info(w, r, main.single.get()), 0);
        model->hits[w].push_back(r);
    }
}

// Compares the reader's view under an activated snapshot with the model of
// the first `num` records; 0, or the number of the first failed check.
int check_view(const TeraMultiExt& ext, const MainIndex& main, int num, int probe) {
    Appended model;
    for (int i = 0; i < num; ++i) {
        const std::string text = record_of(i);
        model.records.push_back(text);
        model.maxLine = std::max(model.maxLine, static_cast<int>(text.size()) + 1);
    }
    if (ext.get_num_records() != num)
        return 20;
    if (ext.get_max_line() != model.maxLine)
        return 21;
    ZodAttach at;
    for (int i = 0; i < probe; ++i) {
        const char* text = ext.get_multiword(MAIN_RECORDS + static_cast<Large>(i), &at);
        if ((text != nullptr) != (i < num))
            return 22;
        if (text != nullptr && model.records[static_cast<size_t>(i)] != text)
            return 23;
        if (ext.get_multiword_id(FIRST_ID + static_cast<Large>(i)) !=
            (i < num ? MAIN_RECORDS + static_cast<Large>(i) : FM_NONE))
            return 24;
        if (i < num && ext.get_token_length(MAIN_RECORDS + static_cast<Large>(i)) !=
                           static_cast<int>(model.records[static_cast<size_t>(i)].size()))
            return 25;
    }
    // Every visible word's hits are exactly the visible records holding it.
    std::map<std::string, Ids> hits;
    for (int i = 0; i < num; ++i) {
        const std::string& text = model.records[static_cast<size_t>(i)];
        size_t from = 0;
        while (from <= text.size()) {
            size_t to = text.find(' ', from);
            if (to == std::string::npos)
                to = text.size();
            hits[text.substr(from, to - from)].push_back(MAIN_RECORDS + static_cast<Large>(i));
            from = to + 1;
        }
    }
    for (const auto& [w, records] : hits) {
        const Large id = ext.get_singleword_id(w.c_str());
        if (id == FM_NONE)
            return 26;
        if (infos_of(ext, id, main.single.get()) != records)
            return 27;
    }
    for (int i = num; i < probe; ++i) {
        const std::string w = "y" + std::to_string(i);
        if (i % 4 == 0 && ext.get_singleword_id(w.c_str()) != FM_NONE && hits.count(w) == 0)
            return 28;
    }
    return 0;
}

TEST_F(TeraMultiExtTest, ForkedReaderSeesExactlyTheSnapshotsItIsHanded) {
    auto writer = create();
    const int rounds = 10;
    const int per_round = 30;
    const int words = writer->snapshot_len();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        auto ext = make_ext(&rmem);
        if (ext->load() < 0)
            return 10;
        for (int r = 0; r < rounds; ++r) {
            int num = 0;
            Snapshot snap(static_cast<Large>(words));
            if (!read_full(fds[0], &num, sizeof(num)) ||
                !read_full(fds[0], const_cast<Large*>(snap.get_array()), words * sizeof(Large)))
                return 11;
            if (activate(*ext, &snap) != words)
                return 12;
            if (int rc = check_view(*ext, main, num, num + per_round))
                return rc;
            if (ext->release_snapshot() != 0)
                return 13;
        }
        return 0;
    };
    auto writer_run = [&]() {
        close(fds[0]);
        Appended model;
        int i = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int n = 0; n < per_round; ++n, ++i)
                append_record(writer.get(), main, i, &model);
            auto snap = take(*writer);
            ASSERT_EQ(write(fds[1], &i, sizeof(i)), static_cast<ssize_t>(sizeof(i)));
            ASSERT_EQ(write(fds[1], snap->get_array(), words * sizeof(Large)),
                      static_cast<ssize_t>(words * sizeof(Large)));
            // The writer goes on before the reader has looked.
            for (int n = 0; n < per_round / 3; ++n, ++i)
                append_record(writer.get(), main, i, &model);
        }
        close(fds[1]);
    };
    EXPECT_EQ(run_with_reader_process(reader, writer_run, 60), 0);
}

// Reader threads, each with its own map object and extension, check the
// latest snapshot the writer thread published while it goes on appending.
TEST_F(TeraMultiExtTest, ReaderThreadsSeeExactlyThePublishedSnapshots) {
    auto writer = create();
    const int rounds = 40;
    const int per_round = 5;
    const int words = writer->snapshot_len();
    std::mutex lock;
    std::vector<Large> published;  // the latest snapshot's words
    int published_num = -1;
    std::atomic<bool> done{false};
    std::atomic<int> failure{0};
    auto reader = [&]() {
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        auto ext = make_ext(&rmem);
        if (ext->load() < 0) {
            failure = 10;
            return;
        }
        for (int checks = 0; checks < 200 && failure == 0; ++checks) {
            const bool last = done;
            Snapshot snap(static_cast<Large>(words));
            int num;
            {
                std::lock_guard<std::mutex> guard(lock);
                num = published_num;
                if (num >= 0)
                    std::copy(published.begin(), published.end(), const_cast<Large*>(snap.get_array()));
            }
            if (num >= 0) {
                activate(*ext, &snap);
                if (int rc = check_view(*ext, main, num, num + per_round))
                    failure = rc;
                ext->release_snapshot();
            }
            if (last)
                break;
        }
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back(reader);
    Appended model;
    int i = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int n = 0; n < per_round; ++n, ++i)
            append_record(writer.get(), main, i, &model);
        auto snap = take(*writer);
        std::lock_guard<std::mutex> guard(lock);
        published.assign(snap->get_array(), snap->get_array() + words);
        published_num = i;
    }
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(failure, 0);
}

TEST_F(TeraMultiExtTest, LaterProcessLoadsAndAppends) {
    auto writer = create();
    Appended model;
    for (int i = 0; i < 40; ++i)
        append_record(writer.get(), main, i, &model);
    auto later = [&]() -> int {
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        auto ext = make_ext(&rmem);
        if (ext->load() < 0)
            return 10;
        Appended own = model;
        for (int i = 40; i < 60; ++i) {
            append_record(ext.get(), main, i, &own);
            if (::testing::Test::HasFailure())
                return 11;
        }
        return 0;
    };
    ASSERT_EQ(run_with_reader_process(later, [] {}, 60), 0);
    // This process sees the other one's records through a fresh snapshot.
    auto snap = take(*writer);
    ASSERT_EQ(activate(*writer, snap.get()), writer->snapshot_len());
    EXPECT_EQ(check_view(*writer, main, 60, 70), 0);
    writer->release_snapshot();
}

}  // namespace
