// Seeds of the fuzz target dast_infomap, made by the library's own writers:
// saved info maps of every kind and a bare "INTER" section, each of which
// must read back cleanly to its end. With the environment variable
// ZANDREL_WRITE_SEEDS naming a directory, the seeds are also written there
// as <dir>/dast_infomap/seed-<n>.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"

namespace {

using zod_test::image_of;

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
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0)
        return;
    std::string dir = std::string(root) + "/dast_infomap";
    mkdir(root, 0777);
    mkdir(dir.c_str(), 0777);
    for (size_t i = 0; i < seeds.size(); ++i)
        zod_test::spit(dir + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
