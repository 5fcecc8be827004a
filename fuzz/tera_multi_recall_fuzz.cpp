// Query texts from untrusted bytes through every road of the multi-word
// recall of two small built indexes (edit-distance and automaton lookup, with
// fast lists and added separators): the multi road under several models and
// options, the single road, exact recall, completion, decomposition and both
// detection entries. The first input byte chooses the options, the rest is
// the text (long texts, cut UTF-8, glob characters, separators only). Any
// text must give an answer or an error, never a crash or a hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kRecords[] = {
    "acme tools",        "acme tools berlin", "baker street",     "main street",  "north main street",
    "tools and more",    "oak street",        "elm street",       "pine street",  "harbor view hotel",
    "grand view hotel",  "saint-denis cafe",  "caf\xc3\xa9 de la paix", "the the the", "a b c d e f g h",
};

// An index of the records above, built once per process.
TeraMulti* make_index(bool use_auto) {
    char path[] = "/tmp/tera_multi_recall_fuzz_XXXXXX";
    int fd = mkstemp(path);
    zod_fuzz::check(fd >= 0, "mkstemp");
    FILE* out = fdopen(fd, "w");
    unsigned info = 1;
    for (const char* r : kRecords)
        fprintf(out, "%08x\t%s\n", info++, r);
    fclose(out);
    const TeraMap* map = TeraMap::get_nospace_map();
    TeraMulti* multi = new TeraMulti(map, ' ', nullptr, use_auto ? 1 : 0);
    int options = TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE;
    int rc = multi->make(path, map, ' ', -1, 0, options, "-", 3, 30, 0, nullptr, nullptr, nullptr,
                         ZodReporter::null(), 0);
    unlink(path);
    zod_fuzz::check(rc == 0, "the index builds");
    return multi;
}

const TeraEval::Model kModels[] = {TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::SHORT, TeraEval::LONG,
                                   TeraEval::MEAN,    TeraEval::UNION, TeraEval::GEO,   TeraEval::RAW};

void run_roads(const TeraMulti& multi, const std::string& text, uint8_t choice) {
    ZodReporter* rep = ZodReporter::null();
    TeraEval::Model model = kModels[choice & 7];
    int extra = 0;
    if (choice & 8)
        extra |= TeraMulti::COMPLETE;
    if (choice & 16)
        extra |= TeraMulti::REEVALUATE;
    if (choice & 32)
        extra |= TeraMulti::DECOMPOSE;
    if (choice & 64)
        extra |= TeraMulti::EXACT;
    if (choice & 128)
        extra |= static_cast<int>(TeraEval::NO_GLOB) | static_cast<int>(TeraMulti::NO_TEASER);
    const char* q = text.c_str();
    {
        TeraResult res(q, 100, 50, 255, nullptr);
        multi.recall(&res, extra, model, rep, -1, 2, 100, "*");
    }
    {
        TeraResult res(q, 100, 50, 255, nullptr);
        multi.recall(&res, extra | TeraEval::DONT_RESOLVE, model, rep, -1, 1, 80, nullptr);
    }
    {
        TeraResult res(q, 150, 50, 255, nullptr);
        multi.recall(&res, extra | TeraMulti::SINGLE | TeraMulti::SINGLE_COUNT_INFO, model, rep, -1, 2, 100, nullptr);
    }
    {
        TeraResult res(q, 150, 50, 255, nullptr);
        multi.recall(&res, extra | TeraMulti::SINGLE, model, rep, -1, 2, 100, nullptr);
    }
    delete multi.exact(q, extra & TeraEval::NO_GLOB, rep);
    delete multi.exact(q, TeraEval::DONT_RESOLVE, rep);
    {
        TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, q, 150, 50, 255, -1);
        multi.multi_detect(&graph, extra, model, rep, -1, 2, 100, nullptr);
    }
    {
        TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, q, 150, 50, 255, -1);
        multi.single_detect(&graph, extra, 2, 100, nullptr, rep);
    }
    {
        TeraResult res(q, 128, 50, 255, nullptr);
        multi.decompose(&res, (choice & 1) != 0, rep);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    static TeraMulti* edit_index = make_index(false);
    static TeraMulti* auto_index = make_index(true);
    if (size == 0)
        return 0;
    // Texts beyond a few kilobytes add nothing but time.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1 < 4096 ? size - 1 : 4096);
    run_roads(*edit_index, text, data[0]);
    run_roads(*auto_index, text, data[0]);
    return 0;
}
