// Seeds of the record-layer fuzz targets, made by the library's own writers
// and read back cleanly to their end: saved info maps of every kind and a
// bare "INTER" section (dast_infomap), bases built from generated person
// records (dast_base) and the detectors of such bases (dast_detector). With
// the environment variable ZANDREL_WRITE_SEEDS naming a directory, the seeds
// are also written there as <dir>/<target>/seed-<n> (seed-gen-<n> for the
// generated ones).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"

namespace {

using zod_test::image_of;

// Writes seeds as <root>/<target>/<prefix><n> when ZANDREL_WRITE_SEEDS names a root.
void keep(const std::string& target, const std::string& prefix, const std::vector<std::string>& seeds) {
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string dir = std::string(root) + "/" + target;
    mkdir(root, 0777);
    mkdir(dir.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i)
        zod_test::spit(dir + "/" + prefix + std::to_string(i), seeds[i]);
}

// `image` read from an 8-aligned copy by `read`, which must take all of it.
template <class Read>
void expect_reads_whole(const std::string& image, Read read, const std::string& what) {
    std::vector<uint64_t> buf(image.size() / 8 + 1);
    memcpy(buf.data(), image.data(), image.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)image.size()), 0);
    EXPECT_TRUE(read(&in)) << what;
    EXPECT_TRUE(in.is_fully_read()) << what;
}

// The saved image of a base or detector, as its dump writes it.
std::string dumped(const ZodWrap& w) {
    VInt n = w.size();
    std::string image(n > 0 ? (size_t)n : 0, '\0');
    EXPECT_EQ(w.collect(image.data(), (Huge)image.size()), n);
    return image;
}

TEST(DastFuzzSeeds, InfoMapSeedsReadBack) {
    DastInterval runs, other;
    for (Large b : {0u, 1u, 4u, 9u, 12u, 30u})
        runs.add(b);
    for (Large b : {0u, 1u, 2u, 9u, 20u, 30u})
        other.add(b);
    std::vector<DastInfoMap*> maps = {
        DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::COARSER),
        DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_ALWAYS, DastInfoMap::FINER),
        DastInfoMap::make_offset_map(7),
    };
    maps.push_back(DastInfoMap::make_map(&other, maps[0], DastInfoMap::SPEEDUP_NEVER, DastInfoMap::SIMILAR));
    maps.push_back(maps[1]->make_reverse());
    std::vector<std::string> seeds;
    for (DastInfoMap* m : maps) {
        seeds.push_back(image_of([&](ZodFile* f) { DastInfoMap::save_map(m, f); }));
        m->unref();
    }
    seeds.push_back(image_of([&](ZodFile* f) { runs.save(f); }));
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::vector<uint64_t> buf(seeds[i].size() / 8 + 1);
        memcpy(buf.data(), seeds[i].data(), seeds[i].size());
        ZodFile in;
        in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)seeds[i].size());
        if (i + 1 < seeds.size()) {
            DastInfoMap* back = DastInfoMap::read_map(&in);
            ASSERT_NE(back, nullptr) << i;
            back->unref();
        } else {
            DastInterval back;
            EXPECT_EQ(back.read(&in), 6);
        }
        EXPECT_TRUE(in.is_fully_read()) << i;
    }
    keep("dast_infomap", "seed-", seeds);
}

// Bases of a few generated persons in several shapes (sizes, value mixes,
// ID fields, an abstraction, detectors) and their detectors alone: small
// images whose every section holds real data.
TEST(DastFuzzSeeds, GeneratedBasesAndDetectors) {
    struct Shape {
        size_t records;
        uint64_t seed;
        bool index_fields, abstraction, detectors;
    };
    const Shape shapes[] = {
        {3, 11, false, false, false},
        {8, 12, true, false, true},
        {14, 13, false, true, true},
    };
    std::vector<std::string> bases, detectors;
    for (const Shape& sh : shapes) {
        dast_test::BuiltPersons p(sh.records, sh.seed);
        ASSERT_TRUE(p.built);
        DastBase* b = p.base;
        if (sh.index_fields) {
            int prim[] = {dast_test::PHONE};
            int sec[] = {dast_test::BIRTH};
            ASSERT_EQ(b->set_index_fields(prim, 1, sec, 1), 0);
        }
        if (sh.abstraction) {
            const char* fields[] = {"CITY"};
            ASSERT_EQ(b->add_abstract(0, 0, 1, fields), 0);
        }
        if (sh.detectors) {
            const char* names[] = {"FIRST", "LAST"};
            const char* one[] = {"CITY"};
            const char* pre[] = {"<", "("};
            int initials[] = {1, 0};
            ASSERT_EQ(b->assign_detector("names", DastBase::INDEX, nullptr, 2, names, 3, pre, nullptr, 0,
                                         initials),
                      0);
            ASSERT_EQ(b->assign_detector("city", DastBase::INDEX, nullptr, 1, one, 0, nullptr, nullptr, 1,
                                         nullptr),
                      0);
            for (int d = 0; d < b->get_num_detectors(); ++d)
                detectors.push_back(dumped(*b->get_detector(d)));
        }
        bases.push_back(dumped(*b));
    }
    for (size_t i = 0; i < bases.size(); ++i) {
        EXPECT_LT(bases[i].size(), 8192u) << i;
        DastBase* back = new DastBase();
        EXPECT_EQ(back->read_with_magic(bases[i].data(), bases[i].size()), 0) << i;
        back->destroy();
    }
    ASSERT_EQ(detectors.size(), 4u);
    for (size_t i = 0; i < detectors.size(); ++i) {
        expect_reads_whole(
            detectors[i],
            [](ZodFile* in) {
                DastDetector d;
                return in->get_int() == (int)ZodFile::get_version_magic() && d.read(in) == 0;
            },
            "detector " + std::to_string(i));
    }
    keep("dast_base", "seed-gen-", bases);
    keep("dast_detector", "seed-gen-", detectors);
}

}  // namespace
