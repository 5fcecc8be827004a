#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_wrap.h"

namespace {

// A method that records what the interface hands it and implements nothing
// else: every default of the interface shows through.
class ProbeMethod : public DastBaseMethod {
public:
    std::vector<std::pair<Large, std::string>> entries;
    int madeFieldType = -1;
    std::string madeFrom;
    DastBaseMethod* reconfiguredWith = nullptr;

    static DastBaseMethod* construct() { return new ProbeMethod; }

    TeraScanGraph* lookup(const char*, DastOptions::Call, ZodReporter*) override { return nullptr; }
    int make(TeraReader* reader, int field_type, ZodReporter*, const char* filename) override {
        madeFieldType = field_type;
        madeFrom = filename ? filename : "";
        const char* s;
        Large info;
        VInt line;
        int rc;
        while ((rc = reader->get_line(&s, &info, &line)) != 0)
            if (rc > 0) entries.emplace_back(info, s);
        return (int)entries.size();
    }
    using DastBaseMethod::make;
    int clean() override { return 0; }
    int magic() const override { return magic_number("DPRBM"); }
    const char* get_name() const override { return "DPROBE"; }
    const TeraMap* get_map() const override { return nullptr; }
    VInt read(ZodFile*) override { return 0; }
    VInt save(ZodFile*) const override { return 0; }
    bool is_parallelizable() const override { return true; }
    int reconfigure(DastBaseMethod* method) override {
        reconfiguredWith = method;
        return 7;
    }
    int configure_recall_options(const char*) override { return 0; }
    int configure_build_options(const char*, TeraMap*) override { return 0; }
    TeraQuery* eval(DastOptions::Call, const char*, ZodReporter*) override { return nullptr; }
    char* show(Large, ZodAttach*) const override { return nullptr; }
    int get_items(Large, Large**, ZodAttach*) override { return 0; }
    int get_num_items() override { return 0; }
    int can_sort() const override { return 0; }
    char* get_item(Large, ZodAttach*) override { return nullptr; }
};

MagicConstructor<DastBaseMethod> probe_constructor(ProbeMethod::construct);

// A detector implementation that is no field method.
class ProbeDetector : public DastDetectorInterface {
public:
    TeraScanGraph* lookup(const char*, DastOptions::Call, ZodReporter*) override { return nullptr; }
    int make(TeraReader*, int, ZodReporter*, const char*) override { return 0; }
    int clean() override { return 0; }
    int magic() const override { return magic_number("DPRBD"); }
    const char* get_name() const override { return "DPROBEDET"; }
    int reconfigure(DastDetectorInterface*) override { return 0; }
    const TeraMap* get_map() const override { return nullptr; }
    VInt read(ZodFile*) override { return 0; }
    VInt save(ZodFile*) const override { return 0; }
    bool is_parallelizable() const override { return false; }
};

// Collects warning events.
class EventReporter : public ZodReporter {
public:
    std::vector<std::pair<std::string, std::string>> events;
    int event_func(const char* text, const char* code) override {
        events.emplace_back(text, code);
        return 0;
    }
    int report_func(const char*) override { return 0; }
};

class TempFile {
public:
    explicit TempFile(const std::string& text) {
        path = (std::filesystem::temp_directory_path() /
                ("dast_method_test_" + std::to_string(getpid()) + ".txt"))
                   .string();
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

TEST(DastBaseMethod, MakeFromFileReadsAHexadecimalWordList) {
    TempFile file("0000000a\tfirst\n0000000b\tsecond\n");
    ProbeMethod method;
    DastBaseMethod& base = method;
    EXPECT_EQ(base.make(file.path.c_str(), 8, nullptr), 2);
    ASSERT_EQ(method.entries.size(), 2u);
    EXPECT_EQ(method.entries[0], (std::pair<Large, std::string>(10, "first")));
    EXPECT_EQ(method.entries[1], (std::pair<Large, std::string>(11, "second")));
    EXPECT_EQ(method.madeFieldType, 8);
    EXPECT_EQ(method.madeFrom, file.path);
}

TEST(DastBaseMethod, MakeFromAMissingFileFails) {
    ProbeMethod method;
    ZodReporter* quiet = ZodReporter::null();
    EXPECT_EQ(method.make("/nonexistent/dir/strings.tera", 0, quiet), -1);
    EXPECT_EQ(method.make(static_cast<const char*>(nullptr), 0, quiet), -1);
    EXPECT_EQ(method.madeFieldType, -1);
}

TEST(DastBaseMethod, ReconfigureTakesOnlyMethods) {
    ProbeMethod method, other;
    ProbeDetector detector;
    DastDetectorInterface& as_detector = method;
    EXPECT_EQ(as_detector.reconfigure(static_cast<DastDetectorInterface*>(nullptr)), -1);
    EXPECT_EQ(as_detector.reconfigure(&detector), -1);
    EXPECT_EQ(method.reconfiguredWith, nullptr);
    EXPECT_EQ(as_detector.reconfigure(static_cast<DastDetectorInterface*>(&other)), 7);
    EXPECT_EQ(method.reconfiguredWith, &other);
}

TEST(DastBaseMethod, CountingAndDetectionObjectsDefaultToNone) {
    ProbeMethod method;
    EXPECT_EQ(method.create_amortized_query(DastOptions::APPROX, nullptr), nullptr);
    EXPECT_EQ(method.create_method_count_worker("name", DastOptions::EXACT, true), nullptr);

    EventReporter rep;
    EXPECT_EQ(method.detect_single("word", DastOptions::DETECT, &rep), nullptr);
    ASSERT_EQ(rep.events.size(), 1u);
    EXPECT_EQ(rep.events[0].first,
              "Warning! Related build field does not support detection of single words\n");
    EXPECT_EQ(rep.events[0].second, "wQELT_0000");
}

TEST(DastBaseMethod, RegistryMakesMethodsByCodeAndName) {
    std::unique_ptr<DastBaseMethod> by_code(
        MagicConstructor<DastBaseMethod>::produce(magic_number("DPRBM")));
    ASSERT_NE(by_code, nullptr);
    EXPECT_STREQ(by_code->get_name(), "DPROBE");
    std::unique_ptr<DastBaseMethod> by_name(MagicConstructor<DastBaseMethod>::create("dprobe"));
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name->magic(), magic_number("DPRBM"));
    EXPECT_EQ(MagicConstructor<DastBaseMethod>::produce(magic_number("DNONE")), nullptr);
}

// ---------------------------------------------------------------- forwarding

// An extension that answers distinct values and counts its calls.
struct FakeExt {
    int* deleted;
    int created = 0;
    Large fromLimit = 0;
    int activated = 0;

    explicit FakeExt(int* deleted_count) : deleted(deleted_count) {}
    ~FakeExt() { ++*deleted; }

    int snapshot_len() const { return 2; }
    int create_snapshot(SnapshotIter* iter) const {
        iter->append(41);
        iter->append(42);
        return 2;
    }
    int activate_snapshot(SnapshotIter* iter) {
        activated = (int)iter->fetch() + (int)iter->fetch();
        return 2;
    }
    int release_snapshot() { return 5; }
    int clean_snapshot(SnapshotIter* iter) {
        iter->fetch();
        iter->fetch();
        return 2;
    }
    int create() {
        ++created;
        return -6;
    }
    int load() { return 3; }
    int set_from_limit(Large base_id) {
        fromLimit = base_id;
        return 4;
    }
};

class ExtMethod : public DastExtensionForwardMethod<FakeExt> {
public:
    TeraScanGraph* lookup(const char*, DastOptions::Call, ZodReporter*) override { return nullptr; }
    int make(TeraReader*, int, ZodReporter*, const char*) override { return 0; }
    using DastBaseMethod::make;
    int clean() override { return 0; }
    int magic() const override { return magic_number("DPRBX"); }
    const char* get_name() const override { return "DPROBEEXT"; }
    const TeraMap* get_map() const override { return nullptr; }
    VInt read(ZodFile*) override { return 0; }
    VInt save(ZodFile*) const override { return 0; }
    bool is_parallelizable() const override { return true; }
    int reconfigure(DastBaseMethod*) override { return 0; }
    int configure_recall_options(const char*) override { return 0; }
    int configure_build_options(const char*, TeraMap*) override { return 0; }
    TeraQuery* eval(DastOptions::Call, const char*, ZodReporter*) override { return nullptr; }
    char* show(Large, ZodAttach*) const override { return nullptr; }
    int get_items(Large, Large**, ZodAttach*) override { return 0; }
    int get_num_items() override { return 0; }
    int can_sort() const override { return 0; }
    char* get_item(Large, ZodAttach*) override { return nullptr; }
};

TEST(DastExtensionForwarder, WithoutExtensionKeepsTheDefaults) {
    ExtMethod method;
    DastBaseMethod& m = method;
    EXPECT_TRUE(m.is_extendable());
    EXPECT_EQ(m.snapshot_len(), 0);
    EXPECT_EQ(m.release_snapshot(), 0);
    EXPECT_EQ(m.set_from_limit(9), 0);
    // No extension object is nothing to create, not a failure.
    EXPECT_EQ(m.instant_ext_create(), 0);
    // Nothing to attach yet.
    EXPECT_EQ(m.instant_ext_load(), -1);
}

TEST(DastExtensionForwarder, ForwardsToTheOwnedExtension) {
    int deleted = 0;
    {
        ExtMethod method;
        DastBaseMethod& m = method;
        auto* ext = new FakeExt(&deleted);
        method.set_extension(ext);
        EXPECT_EQ(method.get_extension(), ext);

        EXPECT_EQ(m.snapshot_len(), 2);
        Snapshot snap(m.snapshot_len());
        SnapshotIter writer(&snap);
        EXPECT_EQ(m.create_snapshot(&writer), 2);
        SnapshotIter reader(&snap);
        EXPECT_EQ(m.activate_snapshot(&reader), 2);
        EXPECT_EQ(ext->activated, 83);
        SnapshotIter cleaner(&snap);
        EXPECT_EQ(m.clean_snapshot(&cleaner), 2);
        EXPECT_EQ(m.release_snapshot(), 5);

        EXPECT_EQ(m.instant_ext_create(), -6);
        EXPECT_EQ(ext->created, 1);
        EXPECT_EQ(m.instant_ext_load(), 3);
        EXPECT_EQ(m.set_from_limit(77), 4);
        EXPECT_EQ(ext->fromLimit, 77u);
        // Operations the forwarder does not take over keep the defaults.
        EXPECT_EQ(m.set_instant_enabled(true), 0);
        EXPECT_EQ(m.add_instant_item(12, "x", nullptr), 12u);

        // A replaced extension is deleted at once.
        method.set_extension(new FakeExt(&deleted));
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);
}

}  // namespace
