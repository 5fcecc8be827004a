#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;
using zod_test::wait_child;

Snapshot* snapshot_of(std::initializer_list<Large> words, Large sign = 0) {
    std::vector<Large> w(words);
    return new Snapshot(static_cast<Large>(w.size()), sign, w.data());
}

// ---------------------------------------------------------------- words

TEST(ZodSnapshot, PointerWords) {
    Snapshot snap(4);
    SnapshotIter writer(&snap);
    void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(0x0000000100000002ull));
    writer.append(7);
    writer.append_pointer(p);
    writer.append(9);
    EXPECT_EQ(snap.get_array()[0], 7u);
    EXPECT_EQ(snap.get_array()[1], 2u);
    EXPECT_EQ(snap.get_array()[2], 1u);
    EXPECT_EQ(snap.get_array()[3], 9u);

    SnapshotIter reader(&snap);
    EXPECT_EQ(reader.peek(), 7u);
    EXPECT_EQ(reader.peek(), 7u);
    EXPECT_EQ(reader.fetch(), 7u);
    EXPECT_EQ(reader.peek_pointer(), p);
    EXPECT_EQ(reader.fetch_pointer(), p);
    int local = 0;
    reader.replace_pointer(&local);
    EXPECT_EQ(reader.peek(), 9u);  // the position stays after the pointer
    SnapshotIter again(&snap);
    again.fetch();
    EXPECT_EQ(again.fetch_pointer(), &local);
    EXPECT_EQ(again.fetch(), 9u);
    EXPECT_EQ(SnapshotIter::pointer_len(), 2);
}

TEST(ZodSnapshot, Equality) {
    struct Case {
        std::vector<Large> a;
        Large sign_a;
        std::vector<Large> b;
        Large sign_b;
        bool equal;
    } cases[] = {
        {{1, 2, 3}, 5, {1, 2, 3}, 6, true},  // signatures are not compared
        {{1, 2, 3}, 0, {1, 2}, 0, false},
        {{1, 2, 3}, 0, {1, 2, 4}, 0, false},
        {{}, 0, {}, 9, true},
        {{0}, 0, {}, 0, false},
    };
    for (const Case& c : cases) {
        Snapshot a(static_cast<Large>(c.a.size()), c.sign_a, c.a.data());
        Snapshot b(static_cast<Large>(c.b.size()), c.sign_b, c.b.data());
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
    }
}

TEST(ZodSnapshot, Text) {
    struct Case {
        std::vector<Large> words;
        const char* text;
    } cases[] = {
        {{5, 0, 4294967295u}, "5 0 4294967295"},
        {{}, ""},
        {{42}, "42"},
    };
    for (const Case& c : cases) {
        Snapshot s(static_cast<Large>(c.words.size()), 3, c.words.data());
        ZodAttach at;
        EXPECT_STREQ(s.get_string(&at), c.text);
    }
}

TEST(ZodSnapshot, CountsAndAccessors) {
    Snapshot* s = snapshot_of({1, 2}, 77);
    EXPECT_EQ(s->get_ref_count(), 1);
    EXPECT_EQ(s->incr_ref_count(), 2);
    EXPECT_EQ(s->incr_ref_count(), 3);
    EXPECT_EQ(s->decr_ref_count(), 2);
    EXPECT_EQ(s->get_signature(), 77u);
    EXPECT_EQ(s->get_num_items(), 2u);
    delete s;
    Snapshot local(3);
    EXPECT_EQ(local.get_signature(), 0u);
    EXPECT_EQ(local.get_ref_count(), 1);
}

TEST(ZodSnapshot, VerboseTraces) {
    ScopedCollect scope;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    {
        Snapshot* s = snapshot_of({5, 6}, 9);
        s->incr_ref_count();
        s->decr_ref_count();
        delete s;
    }
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    ASSERT_EQ(scope.collect.texts.size(), 4u);
    auto has = [&](int i, const char* part) {
        return scope.collect.texts[i].find(part) != std::string::npos;
    };
    EXPECT_TRUE(has(0, "of size 2 and signature 9: 5 6"));
    EXPECT_TRUE(has(1, "(sign 9) incr ref 2"));
    EXPECT_TRUE(has(2, "(sign 9) decr ref 1"));
    EXPECT_TRUE(has(3, "(ref 1, num 2, sign 9) destructor deletes item array"));
    for (const std::string& t : scope.collect.texts)
        EXPECT_EQ(t.rfind("[IU_VERBOSE] Snapshot ", 0), 0u) << t;
}

// ---------------------------------------------------------------- structures

// A snapshot-aware view of one file-map array: its one word is the count.
template <class T>
class Limited : public ZodSnapshotInterface {
public:
    Limited(ZodFileMapMem* mem, Large block, T def) : items(mem, block, def) {}

    int snapshot_len() const override { return 1; }
    int create_snapshot(SnapshotIter* iter) const override {
        iter->append(items.get_num_items());
        return 1;
    }
    int activate_snapshot(SnapshotIter* iter) override {
        limit = iter->fetch();
        return 1;
    }
    int release_snapshot() override {
        limit = FM_NONE;
        return 0;
    }
    int clean_snapshot(SnapshotIter* iter) override {
        iter->fetch();
        return 1;
    }

    Large count() const {
        Large n = items.get_num_items();
        return limit < n ? limit : n;
    }
    T get(Large idx) const { return idx < count() ? items.get(idx) : *items.get_def_value(); }

    ZodFileMapArray<T> items;
    Large limit = FM_NONE;
};

// Keeps a process-local object per snapshot, stored back into its words.
class CachedPart : public ZodSnapshotInterface {
public:
    int snapshot_len() const override { return SnapshotIter::pointer_len(); }
    int create_snapshot(SnapshotIter* iter) const override {
        iter->append_pointer(nullptr);
        return SnapshotIter::pointer_len();
    }
    int activate_snapshot(SnapshotIter* iter) override {
        int* cache = static_cast<int*>(iter->fetch_pointer());
        if (cache == nullptr) {
            cache = new int(++built);
            iter->replace_pointer(cache);
        }
        current = cache;
        return SnapshotIter::pointer_len();
    }
    int release_snapshot() override {
        current = nullptr;
        return 0;
    }
    int clean_snapshot(SnapshotIter* iter) override {
        int* cache = static_cast<int*>(iter->fetch_pointer());
        if (cache == current)
            current = nullptr;
        delete cache;
        freed++;
        return SnapshotIter::pointer_len();
    }

    int* current = nullptr;
    int built = 0;
    int freed = 0;
};

// Parts called in one fixed order; results summed.
class Composite : public ZodSnapshotInterface {
public:
    explicit Composite(std::vector<ZodSnapshotInterface*> p) : parts(std::move(p)) {}
    int snapshot_len() const override {
        int n = 0;
        for (auto* p : parts)
            n += p->snapshot_len();
        return n;
    }
    int create_snapshot(SnapshotIter* iter) const override {
        int n = 0;
        for (auto* p : parts)
            n += p->create_snapshot(iter);
        return n;
    }
    int activate_snapshot(SnapshotIter* iter) override {
        int n = 0;
        for (auto* p : parts)
            n += p->activate_snapshot(iter);
        return n;
    }
    int release_snapshot() override {
        int rc = 0;
        for (auto* p : parts)
            if (p->release_snapshot() < 0)
                rc = -1;
        return rc;
    }
    int clean_snapshot(SnapshotIter* iter) override {
        int n = 0;
        for (auto* p : parts)
            n += p->clean_snapshot(iter);
        return n;
    }

private:
    std::vector<ZodSnapshotInterface*> parts;
};

class ZodSnapshotMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_snap_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
    std::string name;
};

Snapshot* take(const ZodSnapshotInterface& s) {
    Snapshot* snap = new Snapshot(static_cast<Large>(s.snapshot_len()));
    SnapshotIter iter(snap);
    EXPECT_EQ(s.create_snapshot(&iter), s.snapshot_len());
    return snap;
}

TEST_F(ZodSnapshotMapTest, CompositeProtocol) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    Limited<unsigned int> ids(&mem, 16, FM_NONE);
    Limited<unsigned int> more(&mem, 16, FM_NONE);
    CachedPart cached;
    ASSERT_EQ(ids.items.create(), 0);
    ASSERT_EQ(more.items.create(), 0);
    Composite all({&ids, &cached, &more});
    EXPECT_EQ(all.snapshot_len(), 4);

    for (Large i = 0; i < 5; i++)
        ids.items.append(i * 10);
    more.items.append(1u);
    Snapshot* snap = take(all);
    for (Large i = 5; i < 9; i++)
        ids.items.append(i * 10);
    more.items.append(2u);

    SnapshotIter a(snap);
    EXPECT_EQ(all.activate_snapshot(&a), 4);
    EXPECT_EQ(ids.count(), 5u);
    EXPECT_EQ(ids.get(4), 40u);
    EXPECT_EQ(ids.get(5), FM_NONE);
    EXPECT_EQ(more.count(), 1u);
    ASSERT_NE(cached.current, nullptr);
    int* first_cache = cached.current;
    // Activating the same snapshot again reuses the stored object.
    SnapshotIter b(snap);
    EXPECT_EQ(all.activate_snapshot(&b), 4);
    EXPECT_EQ(cached.current, first_cache);
    EXPECT_EQ(cached.built, 1);

    EXPECT_EQ(all.release_snapshot(), 0);
    EXPECT_EQ(ids.count(), 9u);
    EXPECT_EQ(more.count(), 2u);

    // Cleaning consumes the words and frees the object; limits stay.
    SnapshotIter c(snap);
    EXPECT_EQ(all.clean_snapshot(&c), 4);
    EXPECT_EQ(cached.freed, 1);
    EXPECT_EQ(ids.count(), 9u);
    delete snap;
}

// The writer's side of the cross-process test: strings "s<i>" back to back
// in a character array, their end offsets in an id array. A snapshot holds
// both counts.
class StringStore : public Composite {
public:
    // The base keeps only the parts' addresses; they are built next.
    explicit StringStore(ZodFileMapMem* mem)
        : Composite({&ends, &bytes}), ends(mem, 64, FM_NONE), bytes(mem, 256, '\0') {}

    int create() { return ends.items.create() == 0 && bytes.items.create() == 0 ? 0 : -1; }
    int load() { return ends.items.load() == 0 && bytes.items.load() == 0 ? 0 : -1; }

    static std::string text_of(Large i) { return "s" + std::to_string(i) + std::string(i % 7, 'x'); }

    bool add(Large i) {
        std::string t = text_of(i);
        Large at = bytes.items.append(t.c_str(), static_cast<Large>(t.size() + 1));
        return at != FM_NONE && ends.items.append(at + static_cast<Large>(t.size()) + 1) == i;
    }
    // The visible strings all decode correctly; their number, or -1.
    long check_visible() const {
        Large n = ends.count();
        Large from = 0;
        std::string s;
        for (Large i = 0; i < n; i++) {
            Large to = ends.get(i);
            if (to == FM_NONE || to <= from || to > bytes.count())
                return -1;
            s.clear();
            for (Large p = from; p + 1 < to; p++)
                s.push_back(bytes.get(p));
            if (s != text_of(i) || bytes.get(to - 1) != '\0')
                return -1;
            from = to;
        }
        return n;
    }

    Limited<unsigned int> ends;
    Limited<char> bytes;
};

// A snapshot taken after n strings shows exactly n strings to a reader in
// another process, while the writer keeps appending.
TEST_F(ZodSnapshotMapTest, ReaderProcessSeesExactlyTheSnapshot) {
    const Large rounds = 60;
    const Large per_round = 400;
    {
        ZodFileMapMem mem(name.c_str(), 1u << 12);
        StringStore store(&mem);
        ASSERT_EQ(store.create(), 0);
        ASSERT_EQ(mem.commit(), 0);
    }
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipe_fd[1]);
        ZodFileMapMem mem(name.c_str(), 1u << 12);
        StringStore store(&mem);
        if (store.load() != 0 || mem.commit() != 0)
            _exit(2);
        // Each message: the expected count, then the snapshot's words.
        Large msg[3];
        Large checked = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (read(pipe_fd[0], msg, sizeof(msg)) == static_cast<ssize_t>(sizeof(msg))) {
            if (std::chrono::steady_clock::now() > until)
                _exit(3);
            Snapshot snap(2, msg[0], msg + 1);
            SnapshotIter iter(&snap);
            if (store.activate_snapshot(&iter) != 2)
                _exit(4);
            if (store.check_visible() != static_cast<long>(msg[0]))
                _exit(5);
            if (store.ends.get(msg[0]) != FM_NONE)
                _exit(6);
            store.release_snapshot();
            if (store.ends.count() < msg[0])
                _exit(7);
            SnapshotIter clean(&snap);
            if (store.clean_snapshot(&clean) != 2)
                _exit(8);
            checked++;
        }
        _exit(checked == rounds ? 0 : 9);
    }
    close(pipe_fd[0]);
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    StringStore store(&mem);
    ASSERT_EQ(store.load(), 0);
    ASSERT_EQ(mem.commit(), 0);
    Large next = 0;
    for (Large r = 0; r < rounds; r++) {
        for (Large i = 0; i < per_round; i++, next++)
            ASSERT_TRUE(store.add(next));
        Snapshot* snap = take(store);
        Large msg[3] = {next, snap->get_array()[0], snap->get_array()[1]};
        delete snap;
        ASSERT_EQ(write(pipe_fd[1], msg, sizeof(msg)), static_cast<ssize_t>(sizeof(msg)));
        // The next appends start at once, while the reader works on this one.
    }
    close(pipe_fd[1]);
    EXPECT_EQ(wait_child(pid, 20), 0);
    EXPECT_EQ(store.check_visible(), static_cast<long>(rounds * per_round));
}

// Reader threads of one process, each with its own structure objects over
// one map, activate the latest published snapshot while the writer appends.
TEST_F(ZodSnapshotMapTest, ReaderThreadsSeeExactlyTheSnapshot) {
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    StringStore writer(&mem);
    ASSERT_EQ(writer.create(), 0);
    ASSERT_EQ(mem.commit(), 0);

    std::mutex lock;
    std::vector<Large> published;  // expected count, then the words
    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::atomic<long> checks{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            ZodThreadSafe registered;  // this thread allocates (names, snapshots)
            ZodFileMapMem own(name.c_str(), 1u << 10);
            StringStore store(&own);
            if (store.load() != 0) {
                bad++;
                return;
            }
            while (!done.load()) {
                std::vector<Large> msg;
                {
                    std::lock_guard<std::mutex> g(lock);
                    msg = published;
                }
                if (msg.empty())
                    continue;
                Snapshot snap(2, 1, msg.data() + 1);
                SnapshotIter iter(&snap);
                store.activate_snapshot(&iter);
                if (store.check_visible() != static_cast<long>(msg[0]))
                    bad++;
                store.release_snapshot();
                checks++;
            }
        });
    for (Large i = 0; i < 20000; i++) {
        ASSERT_TRUE(writer.add(i));
        if (i % 500 == 499) {
            Snapshot* snap = take(writer);
            std::lock_guard<std::mutex> g(lock);
            published = {i + 1, snap->get_array()[0], snap->get_array()[1]};
            delete snap;
        }
    }
    // Readers that started late still check the last snapshot.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (checks.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(checks.load(), 3);
}

}  // namespace
