// The instant edit-distance dictionary's shared structures: appending,
// entry access, exact lookup and resolution, snapshot records, loading by a
// second object, a forked reader process that sees exactly the entries of
// the snapshot records the writer hands it, a forked reader whose own
// snapshots taken during appends never show a part of an entry, and appends
// into an exhausted map that leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_phone.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef std::vector<Large> Ids;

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

class TeraInstEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tera_iedit_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    std::unique_ptr<TeraInstEdit> make(Large offset = 0, const TeraTransform* phone = nullptr) {
        auto d = std::make_unique<TeraInstEdit>(mem.get(), TeraMap::get_ident_map(), offset, phone);
        EXPECT_EQ(d->ext_create(), 0);
        EXPECT_EQ(mem->commit(), 0);
        return d;
    }

    std::string dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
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

// The candidates of an exact lookup: (entry or first id, ids) per candidate.
struct Found {
    bool any = false;
    VInt entry = -1;
    Ids ids;
    std::string text;
};

Found lookup(const TeraInstEdit& d, const char* query, int options) {
    TeraResult result(query, 0, 100, 255, nullptr);
    EXPECT_EQ(d.exact(&result, options), 0);
    Found f;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            EXPECT_FALSE(f.any) << "one candidate at most";
            EXPECT_EQ(g->candValue, 255);
            f.any = true;
            f.text = c->repString ? c->repString : "";
            if (result.is_resolved()) {
                for (TeraCand::Info it(c); it.infoArray; it.next())
                    f.ids.push_back(it.get());
            } else {
                f.entry = c->single_entry();
            }
        }
    return f;
}

TEST_F(TeraInstEditTest, AppendingAgainOnlyAddsTheExternalId) {
    auto d = make();
    const Large first = d->append_entry(5, "pear");
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(d->append_entry(9, "fig"), 1u);
    EXPECT_EQ(d->append_entry(6, "pear"), first);
    Found f = lookup(*d, "pear", 0);
    ASSERT_TRUE(f.any);
    EXPECT_EQ(f.ids, (Ids{5, 6}));
    EXPECT_EQ(f.text, "pear");
    ZodAttach at;
    const Large* items = nullptr;
    ASSERT_EQ(d->length_items(4, &items, &at), 1u);
    EXPECT_EQ(items[0], first);
    EXPECT_EQ(d->get_num_items(), 2u);
    EXPECT_EQ(d->get_max_length(), 4u);
    EXPECT_EQ(d->get_external_id(first), 5u);
    EXPECT_EQ(d->get_external_id(7), FM_NONE);
}

TEST_F(TeraInstEditTest, RefusesTextsWithoutTokens) {
    auto d = make();
    EXPECT_EQ(d->append_entry(1, nullptr), FM_NONE);
    EXPECT_EQ(d->append_entry(1, ""), FM_NONE);
    EXPECT_EQ(d->get_num_items(), 0u);
    EXPECT_EQ(d->get_max_length(), 0u);
    EXPECT_FALSE(lookup(*d, "", 0).any);
}

TEST_F(TeraInstEditTest, IdOffsetNumbersTheItems) {
    auto d = make(1000);
    EXPECT_EQ(d->append_entry(3, "plum"), 1000u);
    ZodAttach at;
    EXPECT_STREQ(d->get_entry(1000, &at), "plum");
    EXPECT_STREQ(d->get_entry(1001, &at), "");
    EXPECT_STREQ(d->get_entry(999, &at), "");
    EXPECT_STREQ(d->get_entry(FM_NONE, &at), "");
    Found f = lookup(*d, "plum", TeraEval::DONT_RESOLVE);
    ASSERT_TRUE(f.any);
    EXPECT_EQ(f.entry, 1000);
    EXPECT_TRUE(f.ids.empty());
    EXPECT_EQ(lookup(*d, "plum", 0).ids, (Ids{3}));
}

TEST_F(TeraInstEditTest, SnapshotHidesLaterEntries) {
    auto d = make();
    d->append_entry(1, "apple");
    auto snap = take(*d);
    d->append_entry(2, "melon");
    d->append_entry(3, "apple");
    EXPECT_EQ(activate(*d, snap.get()), 6);
    EXPECT_EQ(d->get_num_items(), 1u);
    EXPECT_EQ(d->get_max_length(), 5u);
    EXPECT_FALSE(lookup(*d, "melon", 0).any);
    EXPECT_EQ(lookup(*d, "apple", 0).ids, (Ids{1}));
    ZodAttach at;
    const Large* items = nullptr;
    EXPECT_EQ(d->length_items(5, &items, &at), 1u);
    EXPECT_EQ(d->release_snapshot(), 0);
    EXPECT_EQ(lookup(*d, "melon", 0).ids, (Ids{2}));
    EXPECT_EQ(lookup(*d, "apple", 0).ids, (Ids{1, 3}));
    EXPECT_EQ(d->length_items(5, &items, &at), 2u);
    SnapshotIter cleaner(snap.get());
    EXPECT_EQ(d->clean_snapshot(&cleaner), 6);
}

TEST_F(TeraInstEditTest, RecordLengthWithAndWithoutPhonetics) {
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    struct Case {
        const TeraTransform* phone;
        int words;
    };
    for (const Case& c : {Case{nullptr, 6}, Case{&phone, 12}}) {
        TeraInstEdit d(mem.get(), TeraMap::get_ident_map(), 0, c.phone);
        EXPECT_EQ(d.snapshot_len(), c.words);
        Snapshot snap(static_cast<Large>(c.words));
        SnapshotIter it(&snap);
        EXPECT_EQ(d.create_snapshot(&it), c.words);
    }
}

TEST_F(TeraInstEditTest, PhoneticCodesCarryMainItemIds) {
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    auto d = make(50, &phone);
    ASSERT_NE(d->phoneEdit, nullptr);
    EXPECT_EQ(d->append_entry(1, "robert"), 50u);
    EXPECT_EQ(d->append_entry(2, "rupert"), 51u);
    EXPECT_EQ(d->append_entry(3, "robert"), 50u);  // no second phonetic id
    ZodAttach at;
    char* code = phone.code("robert", &at);
    TeraResult result(code, 0, 100, 255, nullptr);
    ASSERT_EQ(d->phoneEdit->exact(&result, 0), 0);
    ASSERT_EQ(result.num_cands(), 1);
    Ids ids;
    for (TeraCand::Info it(result.candGroups->candList); it.infoArray; it.next())
        ids.push_back(it.get());
    // Robert and Rupert share their Soundex code.
    EXPECT_EQ(ids, (Ids{50, 51}));
}

TEST_F(TeraInstEditTest, SecondObjectLoadsTheMap) {
    auto d = make(10);
    d->append_entry(4, "kiwi");
    ZodFileMapMem other(name.c_str(), 1u << 12);
    ASSERT_FALSE(other.is_new());
    TeraInstEdit reader(&other, TeraMap::get_ident_map(), 10, nullptr);
    ASSERT_EQ(reader.ext_load(), 0);
    EXPECT_EQ(other.commit(), 0);
    EXPECT_EQ(lookup(reader, "kiwi", 0).ids, (Ids{4}));
    d->append_entry(5, "lime");
    EXPECT_EQ(lookup(reader, "lime", 0).ids, (Ids{5}));

    // A map holding other structures is refused with the failing part named.
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    ZodFileMapMem third(name.c_str(), 1u << 12);
    TeraInstEdit wrong(&third, TeraMap::get_ident_map(), 10, nullptr);
    ASSERT_EQ(wrong.ext_load(), 0);
    TeraInstEdit more(&third, TeraMap::get_ident_map(), 10, &phone);
    Capture cap;
    cap.set_as_default();
    EXPECT_EQ(more.ext_load(), -1);
    ZodReporter::clear_default();
    EXPECT_NE(cap.out.find("strIndex.load()"), std::string::npos) << cap.out;
}

TEST_F(TeraInstEditTest, TracesTheLimits) {
    auto d = make();
    d->append_entry(1, "ab");
    Capture cap;
    cap.set_as_default();
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    auto snap = take(*d);
    activate(*d, snap.get());
    d->release_snapshot();
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    ZodReporter::clear_default();
    for (const char* line : {"[IU_VERBOSE] Create TeraInstEdit::numItems = 1",
                             "[IU_VERBOSE] Create TeraInstEdit::maxLength = 3",
                             "[IU_VERBOSE] Activate TeraInstEdit::numItems = 1",
                             "[IU_VERBOSE] Release TeraInstEdit::maxLength = 4294967295"})
        EXPECT_NE(cap.out.find(line), std::string::npos) << line << "\n" << cap.out;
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

// Word i of the writer's sequence; every third repeats an earlier word, so
// that items gain ids after a record was taken.
std::string word_of(int i) {
    int w = i % 3 == 2 ? i / 2 : i;
    std::string s;
    for (int k = w + 1; k > 0; k /= 5)
        s += static_cast<char>('a' + k % 5);
    return s;
}

TEST_F(TeraInstEditTest, ForkedReaderSeesExactlyItsSnapshot) {
    auto writer = make(100);
    const int rounds = 12;
    const int per_round = 25;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int words = writer->snapshot_len();
    auto reader = [&]() -> int {
        close(fds[1]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        TeraInstEdit d(&rmem, TeraMap::get_ident_map(), 100, nullptr);
        if (d.ext_load() < 0)
            return 10;
        for (int r = 0; r < rounds; ++r) {
            Large num = 0;
            Snapshot snap(static_cast<Large>(words));
            if (!read_full(fds[0], &num, sizeof(num)) ||
                !read_full(fds[0], const_cast<Large*>(snap.get_array()), words * sizeof(Large)))
                return 11;
            SnapshotIter it(&snap);
            if (d.activate_snapshot(&it) != words)
                return 12;
            // The model: ids of every word among the first `num` appends.
            std::map<std::string, Ids> model;
            for (int i = 0; i < static_cast<int>(num); ++i)
                model[word_of(i)].push_back(static_cast<Large>(i));
            if (d.get_num_items() != model.size())
                return 13;
            for (int i = 0; i < static_cast<int>(num) + 2 * per_round; ++i) {
                Found f = lookup(d, word_of(i).c_str(), 0);
                auto m = model.find(word_of(i));
                if (f.any != (m != model.end()))
                    return 14;
                if (f.any && f.ids != m->second)
                    return 15;
            }
            d.release_snapshot();
        }
        return 0;
    };
    auto writer_run = [&]() {
        close(fds[0]);
        int i = 0;
        for (int r = 0; r < rounds; ++r) {
            for (int n = 0; n < per_round; ++n, ++i)
                ASSERT_NE(writer->append_entry(static_cast<Large>(i), word_of(i).c_str()), FM_NONE);
            auto snap = take(*writer);
            Large num = static_cast<Large>(i);
            ASSERT_EQ(write(fds[1], &num, sizeof(num)), static_cast<ssize_t>(sizeof(num)));
            ASSERT_EQ(write(fds[1], snap->get_array(), words * sizeof(Large)),
                      static_cast<ssize_t>(words * sizeof(Large)));
            // The writer goes on before the reader has looked.
            for (int n = 0; n < per_round / 5; ++n, ++i)
                ASSERT_NE(writer->append_entry(static_cast<Large>(i), word_of(i).c_str()), FM_NONE);
        }
        close(fds[1]);
    };
    EXPECT_EQ(run_with_reader_process(reader, writer_run, 60), 0);
}

// ---------------------------------------------------------------- complete entries

// Entry i of a sequence of distinct words, so that its external id i is
// also its item number.
std::string distinct_word(int i) {
    std::string s = "w";
    for (int k = i + 1; k > 0; k /= 7)
        s += static_cast<char>('a' + k % 7);
    return s;
}

// What a reader sees of the item `number` of a dictionary with id offset
// `offset`: empty when the item is complete (its text found with exactly
// the id `number`, listed under its length, its phonetic code carrying its
// item id), else what is missing.
std::string missing_part(const TeraInstEdit& d, PhoneTransform* phone, Large offset, Large number) {
    ZodAttach at;
    const Large item_id = number + offset;
    std::string text = d.get_entry(item_id, &at);
    if (text.empty())
        return "text";
    Found f = lookup(d, text.c_str(), 0);
    if (!f.any)
        return "exact " + text;
    if (f.ids != Ids{number})
        return "ids " + text;
    const Large* items = nullptr;
    const Large n = d.length_items(static_cast<Large>(text.size()), &items, &at);
    if (std::find(items, items + n, number) == items + n)
        return "length " + text;
    if (phone != nullptr) {
        TeraResult code(phone->code(text.c_str(), &at), 0, 100, 255, nullptr);
        d.phoneEdit->exact(&code, 0);
        bool carried = false;
        for (TeraCandGroup* g = code.candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand)
                for (TeraCand::Info it(c); it.infoArray; it.next())
                    carried = carried || it.get() == item_id;
        if (!carried)
            return "phonetic " + text;
    }
    return "";
}

// A reader process takes its own snapshots while the writer appends: every
// item a snapshot counts is complete, and a recall with phonetics resolves
// only to entries the snapshot counts (the phonetic part may already hold
// codes of the entry being appended).
TEST_F(TeraInstEditTest, SnapshotsDuringAppendsShowOnlyCompleteEntries) {
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    const Large offset = 100;
    auto writer = make(offset, &phone);
    const int total = 3000;
    // The writer starts once the reader is attached, so that the reader's
    // snapshots fall among the appends.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    auto reader = [&]() -> int {
        close(ready[0]);
        ZodFileMapMem rmem(name.c_str(), 1u << 12);
        PhoneTransform rphone(PhoneTransform::ISO_SOUNDEX);
        TeraInstEdit d(&rmem, TeraMap::get_ident_map(), offset, &rphone);
        if (d.ext_load() < 0)
            return 10;
        const int words = d.snapshot_len();
        int snapshots = 0;
        int during = 0;
        const char go = 1;
        if (write(ready[1], &go, 1) != 1)
            return 16;
        close(ready[1]);
        for (Large seen = 0; seen < static_cast<Large>(total); ++snapshots) {
            Snapshot snap(static_cast<Large>(words));
            SnapshotIter taker(&snap);
            if (d.create_snapshot(&taker) != words)
                return 11;
            SnapshotIter it(&snap);
            d.activate_snapshot(&it);
            seen = d.get_num_items();
            during += seen > 0 && seen < static_cast<Large>(total);
            for (Large k = seen > 3 ? seen - 3 : 0; k < seen; ++k)
                if (!missing_part(d, &rphone, offset, k).empty()) {
                    fprintf(stderr, "item %u of %u: %s\n", k, seen, missing_part(d, &rphone, offset, k).c_str());
                    return 12;
                }
            if (snapshots % 16 == 0 && seen > 0) {
                ZodAttach at;
                TeraResult res(d.get_entry(seen - 1 + offset, &at), 0, 100000, 255, nullptr);
                if (d.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 50, ZodReporter::null()) != 0)
                    return 13;
                for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
                    for (TeraCand* c = g->candList; c; c = c->nextCand)
                        for (TeraCand::Info ids(c); ids.infoArray; ids.next())
                            if (ids.get() >= seen)
                                return 14;
            }
            d.release_snapshot();
            SnapshotIter cleaner(&snap);
            d.clean_snapshot(&cleaner);
        }
        return during > 0 ? 0 : 15;
    };
    auto writer_run = [&]() {
        close(ready[1]);
        char go = 0;
        ASSERT_EQ(read(ready[0], &go, 1), 1);
        close(ready[0]);
        for (int i = 0; i < total; ++i) {
            ASSERT_EQ(writer->append_entry(static_cast<Large>(i), distinct_word(i).c_str()), offset + i);
            if (i % 100 == 99)
                usleep(1000);  // room for the reader on a busy machine
        }
    };
    EXPECT_EQ(run_with_reader_process(reader, writer_run, 120), 0);
}

// Every append runs into an exhausted map once: those that need new room
// fail and leave no part behind (no string without length entry or id, no
// phonetic id of a failed item, no id of a failed repeat); given room again
// the same text is appended whole, or refused when the string index itself
// was cut short. Repeated texts, an id offset and phonetic codes shared by
// several entries make the lists run out of room at different appends.
TEST_F(TeraInstEditTest, AppendIntoExhaustedMapIsAllOrNothing) {
    PhoneTransform phone(PhoneTransform::ISO_SOUNDEX);
    const Large offset = 700;
    auto d = make(offset, &phone);
    volatile FileMapMemMan* header = mem->get_header();
    const Large full = 0xFFFFFFFFu - mem->get_ini_size();
    std::map<std::string, Ids> model;
    std::map<std::string, Large> items;
    auto phone_ids = [&](const std::string& w) {
        ZodAttach at;
        TeraResult code(phone.code(w.c_str(), &at), 0, 100, 255, nullptr);
        d->phoneEdit->exact(&code, 0);
        Ids ids;
        for (TeraCandGroup* g = code.candGroups; g; g = g->nextGroup)
            for (TeraCand* c = g->candList; c; c = c->nextCand)
                for (TeraCand::Info it(c); it.infoArray; it.next())
                    ids.push_back(it.get());
        return ids;
    };
    int failures = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string w = word_of(i);
        const Large saved = header->memNext;
        header->memNext = full;
        Large id = d->append_entry(static_cast<Large>(i), w.c_str());
        header->memNext = saved;
        if (id == FM_NONE) {
            ++failures;
            ASSERT_EQ(d->get_num_items(), items.size()) << w;
            Found f = lookup(*d, w.c_str(), 0);
            ASSERT_EQ(f.any, model.count(w) > 0) << w;
            if (f.any) {
                ASSERT_EQ(f.ids, model[w]) << w;
            }
            const Ids carried = phone_ids(w);
            ASSERT_EQ(std::count(carried.begin(), carried.end(), items.size() + offset), 0) << w;
            id = d->append_entry(static_cast<Large>(i), w.c_str());
            if (id == FM_NONE)
                break;  // the string index refuses from now on
        }
        if (!model.count(w))
            items[w] = id;
        ASSERT_EQ(id, items[w]) << w;
        model[w].push_back(static_cast<Large>(i));
    }
    EXPECT_GE(failures, 2);
    EXPECT_GT(items.size(), 100u);
    EXPECT_EQ(d->get_num_items(), items.size());
    ZodAttach at;
    for (const auto& [w, ids] : model) {
        ASSERT_EQ(lookup(*d, w.c_str(), 0).ids, ids) << w;
        const Large* listed = nullptr;
        const Large n = d->length_items(static_cast<Large>(w.size()), &listed, &at);
        ASSERT_EQ(std::count(listed, listed + n, items[w] - offset), 1) << w;
        const Ids carried = phone_ids(w);
        ASSERT_EQ(std::count(carried.begin(), carried.end(), items[w]), 1) << w;
    }
    // A recall finds the entries by error-tolerant comparison too.
    const std::string last = model.rbegin()->first;
    TeraResult res(last.c_str(), 0, 100000, 255, nullptr);
    ASSERT_EQ(d->recall(&res, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 100, ZodReporter::null()), 0);
    std::set<Large> ids;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            for (TeraCand::Info it(c); it.infoArray; it.next())
                ids.insert(it.get());
    EXPECT_TRUE(ids.count(model.rbegin()->second.front()));
}

}  // namespace
