#include <gtest/gtest.h>

#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

// A detector implementation with no extension: only the pure operations.
class PlainDetector : public DastDetectorInterface {
public:
    TeraScanGraph* lookup(const char*, DastOptions::Call, ZodReporter*) override { return nullptr; }
    int make(TeraReader*, int, ZodReporter*, const char*) override { return 0; }
    int clean() override { return 0; }
    int magic() const override { return magic_number("SPLND"); }
    const char* get_name() const override { return "SPLAIN"; }
    int reconfigure(DastDetectorInterface*) override { return 0; }
    const TeraMap* get_map() const override { return nullptr; }
    VInt read(ZodFile*) override { return 0; }
    VInt save(ZodFile*) const override { return 0; }
    bool is_parallelizable() const override { return true; }
};

TEST(SeamInterfaceDefaults, WithoutExtensionEveryOperationAnswersZero) {
    PlainDetector detector;
    DastExtensionInterface& ext = detector;
    Snapshot snap(4);
    SnapshotIter iter(&snap);
    EXPECT_EQ(ext.snapshot_len(), 0);
    EXPECT_EQ(ext.create_snapshot(&iter), 0);
    EXPECT_EQ(ext.activate_snapshot(&iter), 0);
    EXPECT_EQ(ext.release_snapshot(), 0);
    EXPECT_EQ(ext.clean_snapshot(&iter), 0);
    EXPECT_EQ(ext.instant_ext_create(), 0);
    EXPECT_EQ(ext.instant_ext_load(), 0);
    EXPECT_EQ(ext.set_instant_enabled(true), 0);
    EXPECT_EQ(ext.set_from_limit(100), 0);
    EXPECT_FALSE(ext.is_extendable());
    EXPECT_EQ(ext.instant_extend(nullptr, 10, 0), 0);
}

TEST(SeamInterfaceDefaults, NewInstantItemKeepsItsBaseId) {
    PlainDetector detector;
    for (Large id : {0u, 1u, 123456u, 0xFFFFFFFEu})
        EXPECT_EQ(detector.add_instant_item(id, "value", nullptr), id);
}

TEST(SeamInterfaceDefaults, SnapshotOfADefaultObjectTakesNoWords) {
    // A composite sizes its snapshot by the parts' lengths: a part without an
    // extension adds nothing and fetches nothing.
    PlainDetector first, second;
    Snapshot snap(1);
    SnapshotIter writer(&snap);
    EXPECT_EQ(first.create_snapshot(&writer) + second.create_snapshot(&writer), 0);
    writer.append(99);
    SnapshotIter reader(&snap);
    EXPECT_EQ(first.activate_snapshot(&reader), 0);
    EXPECT_EQ(reader.fetch(), 99u);
}

}  // namespace
