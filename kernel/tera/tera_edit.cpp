// TeraEdit: object life, layout checks and the "EDITC" block.
#include "kernel/tera/tera_edit.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_slot_texts.h"
#include "kernel/tera/tera_slot_tokens.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace {

// Arrays a stream read hands out are char arrays; the dictionary's own
// arrays are made the same way so that one delete[] fits both.
template <class T>
void free_array(T*& p) {
    delete[] reinterpret_cast<char*>(p);
    p = nullptr;
}

constexpr int kKnownFeatures = TeraEdit::NO_STRINGS | TeraEdit::COMPACT | TeraEdit::ALLOW_ALT |
                               TeraEdit::REVERSE | TeraEdit::HAS_DATA | TeraEdit::HAS_STRINGS |
                               TeraEdit::HAS_ALIASES | TeraEdit::HAS_PHONETICS;
// Filter blocks of up to 64 slots: a block never spans more than a section.
constexpr int kMaxFilterLog = 6;

// Reads `num` values of T: a pointer into a mapping or a new char array.
// An empty array still has its padding in the file.
template <class T>
T* read_array(ZodFile* file, VInt num) {
    if (num <= 0) {
        char* none = file->read(0, 8);
        if (!file->is_mapped()) delete[] none;
        return nullptr;
    }
    return reinterpret_cast<T*>(file->read(num * (VInt)sizeof(T), 8));
}

}  // namespace

TeraEdit::TeraEdit()
    : mapConfig(),
      editFeatures(0),
      numEntry(0),
      stringHandle(nullptr),
      maxLength(0),
      lengthSum(nullptr),
      sortedEntries(nullptr),
      numSections(0),
      sectionStart(nullptr),
      alignMode(0),
      numCols(0),
      numWords(0),
      bitModule(nullptr),
      filterLog(0),
      filterEdit(nullptr),
      infoHandle(nullptr),
      aliasMap(nullptr),
      phoneCoding(nullptr),
      phoneEdit(nullptr),
      fileMapped(0) {}

TeraEdit::TeraEdit(const TeraMap* map, TeraTransform* phonetics) : TeraEdit() {
    init(map, phonetics);
}

TeraEdit::~TeraEdit() {
    clean();
    clean_phone();
}

int TeraEdit::init(const TeraMap* map, TeraTransform* phonetics) {
    // A built dictionary's columns follow its old map: they go first.
    clean();
    if (map) mapConfig.copy(map);
    editFeatures = 0;
    numCols = mapConfig.numToken;
    if (phonetics) {
        clean_phone();
        phoneCoding = phonetics->copy();
        if (!phoneCoding) return ZOD_ERROR("phoneCoding = phonetics->copy()", -1, -1);
        editFeatures |= HAS_PHONETICS;
    }
    return 0;
}

int TeraEdit::clean() {
    if (bitModule) {
        if (!fileMapped)
            for (int i = 0; i < numCols; ++i) bitModule[i].clean();
        delete[] bitModule;
        bitModule = nullptr;
    }
    if (fileMapped) {
        lengthSum = nullptr;
        sectionStart = nullptr;
        sortedEntries = nullptr;
    } else {
        free_array(lengthSum);
        free_array(sectionStart);
        free_array(sortedEntries);
    }
    delete stringHandle;
    stringHandle = nullptr;
    delete infoHandle;
    infoHandle = nullptr;
    delete filterEdit;
    filterEdit = nullptr;
    delete phoneEdit;
    phoneEdit = nullptr;
    delete aliasMap;
    aliasMap = nullptr;
    delete slotTokens.exchange(nullptr);
    delete slotTexts.exchange(nullptr);
    filterLog = 0;
    numEntry = 0;
    maxLength = 0;
    numWords = 0;
    numSections = 0;
    fileMapped = 0;
    return 0;
}

int TeraEdit::clean_phone() {
    delete phoneCoding;
    phoneCoding = nullptr;
    return 0;
}

int TeraEdit::get_map_config(TeraMap* map) const {
    if (!map) return -1;
    map->copy(&mapConfig);
    return 0;
}

// Recomputes the section starts from lengthSum and compares them with the
// stored ones, so that every word index a recall derives from them stays
// inside the columns.
int TeraEdit::check_layout() const {
    if (maxLength < 1 || !lengthSum) return -1;
    if (alignMode != 0 && alignMode != 1) return -1;
    if (lengthSum[0] != (alignMode ? 64 : 1)) return -1;
    for (int l = 1; l < maxLength; ++l) {
        if (lengthSum[l] < lengthSum[l - 1]) return -1;
        if (alignMode && lengthSum[l] % 64 != 0) return -1;
    }
    if ((Large)lengthSum[maxLength - 1] != numEntry) return -1;
    if (filterLog) return numSections == 0 && !sectionStart ? 0 : -1;
    if ((VInt)numSections != ((VInt)numEntry + 63) / 64 || !sectionStart) return -1;
    if (sectionStart[0] != 0) return -1;
    int s = 1;
    VInt words = 0;
    for (int l = 1; l < maxLength && s <= numSections; ++l)
        while (s <= numSections && (VInt)lengthSum[l] >= 64 * (VInt)s) {
            words += l;
            if (words > INT32_MAX || sectionStart[s] != words) return -1;
            ++s;
        }
    for (; s <= numSections; ++s) {
        words += maxLength - 1;
        if (words > INT32_MAX || sectionStart[s] != words) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- saving

// The stored feature bits of what the dictionary holds: a cleaned or
// half-built dictionary keeps its old bits, but saves only its parts.
int TeraEdit::saved_features() const {
    int features = editFeatures;
    if (!infoHandle) features &= ~HAS_DATA;
    if (!aliasMap) features &= ~HAS_ALIASES;
    if (!stringHandle || (numEntry && !sortedEntries)) features &= ~HAS_STRINGS;
    if (!phoneCoding) features &= ~HAS_PHONETICS;
    if (!phoneEdit && (features & HAS_PHONETICS)) features &= ~HAS_DATA;
    if (maxLength == 0) features &= ~(HAS_DATA | HAS_STRINGS | HAS_ALIASES);
    return features;
}

VInt TeraEdit::save(ZodFile* file) const {
    file->put_magic("EDITC");
    file->put_int(numCols);
    if (numCols == 0) return 0;
    int features = saved_features();
    // Sections without columns (or a filter without its block) are not
    // saved: the dictionary then reads back without slots.
    bool slots = maxLength > 0 && lengthSum && (filterLog ? filterEdit != nullptr : bitModule != nullptr);
    file->mem_open("Edit structure");
    file->mem_info("Number of entries: %d", (int)numEntry);
    file->mem_info("Maximal length: %d", maxLength);
    file->mem_point("Config");
    mapConfig.save(file);
    if (!slots) features &= ~(HAS_DATA | HAS_STRINGS | HAS_ALIASES);
    file->put_int(slots ? maxLength : 0);
    file->put_int(slots ? numEntry : 0);
    file->put_int(slots ? numSections : 0);
    file->put_int(slots ? filterLog : 0);
    file->put_int(alignMode);
    file->put_int(features);
    file->mem_point("Bit Matrix");
    file->put_arr(slots ? maxLength : 0, lengthSum);
    if (slots && numSections) {
        file->put_arr(numSections + 1, sectionStart);
        for (int i = 0; i < numCols; ++i) bitModule[i].save(file);
    }
    if (features & HAS_DATA) {
        file->mem_point("Info structure");
        infoHandle->save(file);
    }
    if (features & HAS_ALIASES) {
        file->mem_point("Alias structure");
        aliasMap->save(file);
    }
    if (features & HAS_STRINGS) {
        file->mem_point("Original strings");
        stringHandle->save(file);
        if (numEntry) {
            file->mem_point("Sorted Entry Array");
            file->put_arr(numEntry, sortedEntries);
        }
    }
    if (slots && filterLog) {
        file->mem_point("Filter Matrix");
        filterEdit->save(file);
    }
    if (features & HAS_PHONETICS) {
        phoneCoding->magic_save(file);
        if (features & HAS_DATA) {
            file->mem_point("Phonetic Index");
            phoneEdit->save(file);
        }
    }
    file->mem_close();
    return 0;
}

// ---------------------------------------------------------------- reading

VInt TeraEdit::read(ZodFile* file) {
    VInt rc;
    try {
        rc = read_block(file, 0);
    } catch (const ZodException&) {
        rc = zod_error(__FILE__, __LINE__, "read_block(file, 0)", -1, 0, -1);
    }
    if (rc < 0) {
        clean();
        clean_phone();
    }
    return rc;
}

VInt TeraEdit::read_block(ZodFile* file, int nested) {
    int rc = file->get_magic("EDITC");
    if (rc != 0) return zod_error(__FILE__, __LINE__, "file->get_magic(\"EDITC\")", rc, 0, -1);
    clean();
    clean_phone();
    fileMapped = file->is_mapped() ? 1 : 0;
    numCols = file->get_int();
    if (file->has_failed()) return ZOD_ERROR("numCols = file->get_int()", -1, -1);
    if (numCols == 0) return 0;
    if (numCols < 0 || numCols > 256) return ZOD_ERROR("numCols <= 256", numCols, -1);
    if (mapConfig.read(file) < 0) return ZOD_ERROR("mapConfig.read(file)", -1, -1);
    if (mapConfig.numToken != numCols) return ZOD_ERROR("mapConfig.numToken == numCols", numCols, -1);
    maxLength = file->get_int();
    numEntry = (Large)file->get_int();
    numSections = file->get_int();
    filterLog = file->get_int();
    alignMode = file->get_int();
    editFeatures = file->get_int();
    if (file->has_failed()) return ZOD_ERROR("editFeatures = file->get_int()", -1, -1);
    if (maxLength == 0) return read_unbuilt(file, nested);
    if (maxLength < 1 || maxLength > file->get_size() / 4)
        return ZOD_ERROR("maxLength within the file", maxLength, -1);
    if (filterLog < 0 || filterLog > kMaxFilterLog || (filterLog && alignMode != 1))
        return ZOD_ERROR("filterLog", filterLog, -1);
    if (editFeatures & ~kKnownFeatures) return ZOD_ERROR("editFeatures", editFeatures, -1);
    // The slot strings bound a filtered dictionary's slot count by data.
    if (filterLog && !(editFeatures & HAS_STRINGS)) return ZOD_ERROR("editFeatures & HAS_STRINGS", editFeatures, -1);
    if (numSections < 0 || (VInt)numSections > ((VInt)numEntry + 63) / 64)
        return ZOD_ERROR("numSections", numSections, -1);
    lengthSum = read_array<int>(file, maxLength);
    if (!lengthSum) return ZOD_ERROR("lengthSum = file->read(maxLength)", -1, -1);
    if (numSections) {
        sectionStart = read_array<int>(file, (VInt)numSections + 1);
        if (!sectionStart) return ZOD_ERROR("sectionStart = file->read(numSections + 1)", -1, -1);
    }
    if (check_layout() < 0) return ZOD_ERROR("check_layout()", -1, -1);
    if (numSections) {
        numWords = sectionStart[numSections];
        bitModule = new TeraModule[numCols];
        // A column must carry the words the sections claim, so that no
        // window a recall allocates is larger than the data behind it.
        bool covered = numWords == 0;
        for (int i = 0; i < numCols; ++i) {
            TeraModule& col = bitModule[i];
            if (col.read(file) < 0) return ZOD_ERROR("bitModule[i].read(file)", i, -1);
            if (col.is_compressed()) {
                // Every 32-bit word costs at least one bit of the stream.
                if (2 * (VInt)numWords > 8 * (VInt)col.streamLen + col.numWords)
                    return ZOD_ERROR("bitModule[i].streamLen", i, -1);
                // Decoded once here: a recall then reads windows in place. A
                // stream that cannot give them is decoded (and refused) per get.
                col.decode_all(numWords);
                covered = true;
            } else if (col.numWords != 0) {
                if ((VInt)col.numWords != 2 * (VInt)numWords)
                    return ZOD_ERROR("bitModule[i].numWords == 2 * numWords", i, -1);
                covered = true;
            }
        }
        // Without any set bit the dictionary holds no entries: only then may
        // no column carry the words (of its reserved section).
        if (!covered && lengthSum[maxLength - 1] != lengthSum[0])
            return ZOD_ERROR("numWords covered by a column", numWords, -1);
    }
    if (editFeatures & HAS_DATA) {
        infoHandle = new ZodIdMap();
        if (infoHandle->read(file) < 0) return ZOD_ERROR("infoHandle->read(file)", -1, -1);
        if (infoHandle->numKeys > numEntry) return ZOD_ERROR("infoHandle->numKeys <= numEntry", -1, -1);
    }
    if (editFeatures & HAS_ALIASES) {
        aliasMap = new TeraAliasMap();
        if (aliasMap->read(file) < 0) return ZOD_ERROR("aliasMap->read(file)", -1, -1);
        if (aliasMap->numKeys > numEntry) return ZOD_ERROR("aliasMap->numKeys <= numEntry", -1, -1);
    }
    if (editFeatures & HAS_STRINGS) {
        if (read_strings(file) < 0) return -1;
    }
    if (filterLog) {
        filterEdit = new TeraFilter();
        if (filterEdit->read(file) < 0) return ZOD_ERROR("filterEdit->read(file)", -1, -1);
        if (check_filter() < 0) return ZOD_ERROR("check_filter()", -1, -1);
    }
    return read_phonetics(file, nested);
}

// A dictionary saved after `init` and before any build: the map, the
// counts (all 0) and at most its phonetic transformation.
VInt TeraEdit::read_unbuilt(ZodFile* file, int nested) {
    if (numEntry || numSections || filterLog || (editFeatures & ~kKnownFeatures) ||
        (editFeatures & (HAS_DATA | HAS_STRINGS | HAS_ALIASES)))
        return ZOD_ERROR("an unbuilt dictionary has no slots", -1, -1);
    read_array<int>(file, 0);
    return read_phonetics(file, nested);
}

VInt TeraEdit::read_phonetics(ZodFile* file, int nested) {
    if (editFeatures & HAS_PHONETICS) {
        // A sub-dictionary carries no phonetics of its own: refusing them
        // bounds the nesting a crafted file can ask for.
        if (nested) return ZOD_ERROR("!nested", -1, -1);
        phoneCoding = TeraTransform::magic_read(file);
        if (!phoneCoding) return ZOD_ERROR("phoneCoding = TeraTransform::magic_read(file)", -1, -1);
        if (editFeatures & HAS_DATA) {
            phoneEdit = new TeraEdit();
            if (phoneEdit->read_block(file, 1) < 0) return ZOD_ERROR("phoneEdit->read(file)", -1, -1);
            // Its record ids are slots of this dictionary.
            const ZodIdMap* sub = phoneEdit->infoHandle;
            if (sub && sub->totalValues > 0 && sub->maxValue >= numEntry)
                return ZOD_ERROR("phoneEdit->infoHandle->maxValue < numEntry", -1, -1);
        }
    }
    return (VInt)numEntry;
}

int TeraEdit::read_strings(ZodFile* file) {
    stringHandle = new TeraIndex(0, 0);
    if (stringHandle->read(file) < 0) return ZOD_ERROR("stringHandle->read(file)", -1, -1);
    if (stringHandle->numEntry != numEntry) return ZOD_ERROR("stringHandle->numEntry == numEntry", -1, -1);
    // The filtered recall fetches whole blocks of 2^filterLog strings.
    if (filterLog && stringHandle->blockSize > 0 && (1 << filterLog) % stringHandle->blockSize != 0)
        return ZOD_ERROR("stringHandle->blockSize", stringHandle->blockSize, -1);
    if (numEntry == 0) return 0;
    sortedEntries = read_array<Large>(file, numEntry);
    if (!sortedEntries) return ZOD_ERROR("sortedEntries = file->read(numEntry)", -1, -1);
    for (Large i = 0; i < numEntry; ++i)
        if (sortedEntries[i] >= numEntry) return ZOD_ERROR("sortedEntries[i] < numEntry", (int)i, -1);
    return 0;
}

// The filter must be the one `filter_prepare` makes for this layout: one
// entry per block of 2^filterLog slots, each length padded to 64 entries.
int TeraEdit::check_filter() const {
    const TeraFilter* f = filterEdit;
    if (f->numCols != numCols || f->maxLength != maxLength || !f->lengthSum) return -1;
    if (f->lengthSum[0] != 0) return -1;
    VInt block = (VInt)1 << filterLog;
    for (int l = 1; l < maxLength; ++l) {
        VInt slots = (VInt)lengthSum[l] - lengthSum[l - 1];
        VInt blocks = (slots + block - 1) / block;
        blocks = (blocks + 63) / 64 * 64;
        if ((VInt)f->lengthSum[l] - f->lengthSum[l - 1] != blocks) return -1;
    }
    return f->numEntry == f->lengthSum[maxLength - 1] ? 0 : -1;
}

// ---------------------------------------------------------------- factory

ZodWrap* TeraEditfactoryCreate() { return new TeraEdit(); }

ZodWrap* TeraEditfactory(ZodFile* file) { return read_or_decline(file, "EDITC", TeraEditfactoryCreate); }

static MagicFactory<ZodWrap> TeraEditfactory_instance(TeraEditfactory, TeraEditfactoryCreate,
                                                      typeid(TeraEdit*).name());
