// The spelling models' readers on untrusted bytes: the input is read as a
// saved transition model ("TRANS") from a buffer, a stream and a mapping, and
// as a pattern file. Whatever reads must then score and count texts without
// a crash, a hang or an unbounded allocation; the three sources must agree.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_spelling.h"

namespace {

const char* const kTexts[] = {"abc", "cba", "", "hello world", "\xc3\xa4\xc3\xb6x", "[ab]c*"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    int scores[3][6] = {};
    int ok[3] = {};
    zod_fuzz::each_source(data, size, [&](ZodFile* file, zod_fuzz::Source source) {
        TeraTransition model(nullptr, false);
        ok[source] = model.read(file) == 0 ? 1 : -1;
        if (ok[source] < 0) {
            zod_fuzz::check(model.tokenCnt == nullptr, "failed read left counts");
            return;
        }
        for (int i = 0; i < 6; ++i)
            scores[source][i] = model.eval(kTexts[i]);
        if (!model.isMapped)
            for (const char* t : kTexts) {
                model.stat(t);
                model.eval(t);
            }
    });
    for (int s = 1; s < 3; ++s)
        if (ok[0] != 0 && ok[s] != 0) {
            zod_fuzz::check(ok[0] == ok[s], "sources disagree on the image");
            if (ok[0] > 0)
                zod_fuzz::check(memcmp(scores[0], scores[s], sizeof scores[0]) == 0,
                                "sources disagree on scores");
        }

    // The same bytes as a pattern file.
    TeraCorrect corr(TeraMap::get_ident_map());
    corr.read(zod_fuzz::mem_file().set(data, size));
    zod_fuzz::check(corr.maxFreq >= 0 && corr.normValue >= 0, "negative pattern counts");
    corr.improve("hallo", "hello", TeraEval::QUERY);
    corr.improve("helo", "hello", TeraEval::MEAN);
    corr.enter("hallo", "hello", 1);
    return 0;
}
