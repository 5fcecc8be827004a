// A whole edit-distance dictionary file ("EDITC" after the version magic)
// read from untrusted bytes as a buffer, a stream and a mapping, then used:
// every entry fetched by slot and by record id, compared with its slot,
// printed, counted and saved again. A corrupt file must be refused or give
// a usable dictionary, never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

// Slots looked at per dictionary: enough for every seed, bounded for speed.
constexpr Large kMaxSlots = 4096;

void use_edit(const TeraEdit& edit) {
    ZodAttach at;
    Large n = edit.numEntry < kMaxSlots ? edit.numEntry : kMaxSlots;
    for (Large slot = 0; slot < n; ++slot) {
        const char* text = edit.get_entry(slot, &at);
        if (text) edit.is_equiv(text, slot);
        const Large* ids = nullptr;
        Large num = edit.infoHandle ? edit.infoHandle->get_array(slot, &ids) : 0;
        for (Large i = 0; i < num && i < 4; ++i) edit.get_string(ids[i], &at);
        edit.is_equiv("abc", slot);
        at.release();
    }
    edit.get_entry(edit.numEntry, &at);
    edit.print(ZodReporter::null());
    edit.stats(ZodReporter::null());
    edit.write("/dev/null", 0);
    edit.write_phonetic("/dev/null", 2);
    ZodFile count;
    count.scan();
    edit.save(&count);
    if (edit.phoneEdit) use_edit(*edit.phoneEdit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    if (size < 4) return 0;  // not even the version magic
    zod_fuzz::each_source(data, size, [](ZodFile* file, zod_fuzz::Source) {
        file->get_int();  // the version magic
        TeraEdit edit;
        VInt rc = edit.read(file);
        if (rc < 0) {
            zod_fuzz::check(edit.numEntry == 0 && edit.lengthSum == nullptr, "a refused file leaves nothing");
            return;
        }
        zod_fuzz::check(rc == (VInt)edit.numEntry, "read answers the slot count");
        use_edit(edit);
    });
    return 0;
}
