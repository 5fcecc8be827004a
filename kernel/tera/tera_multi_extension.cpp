#include "kernel/tera/tera_multi_extension.h"

#include <cstring>

#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

bool verbose_on() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose != 0;
}

void trace(const char* operation, Large max_words, Large max_line) {
    if (!verbose_on())
        return;
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] %s TeraMultiExt::maxWords = %u", operation, max_words);
    rep->printf("[IU_VERBOSE] %s TeraMultiExt::maxLine = %u", operation, max_line);
}

// Words in a map are unsigned; the index's counts are ints.
int as_int(Large value) { return static_cast<int>(value); }

}  // namespace

Large TeraMultiExtSharedData::magic() { return static_cast<Large>(magic_number("TMULS")); }

TeraMultiExt::TeraMultiExt(ZodFileMapMem* mem, const TeraMap* map, Large first_instant_id, Large num_main_records,
                           int num_single_words, int max_words_main, int max_line_main, int has_reverse_info,
                           int has_fast_single, int sep_token_len, bool use_auto, bool bedirect,
                           const TeraTransform* phonetics)
    : mapMem(mem),
      infoHandleExt(mem, 0),
      revInfoHandleExt(has_reverse_info ? new ZodInstMultiInfo(mem, 0) : nullptr),
      singleInfoExt(mem, 0),
      fastSingleExt(has_fast_single ? new ZodInstMultiInfo(mem, 0) : nullptr),
      stringArrayExt(mem, static_cast<Large>(num_single_words)),
      autoStructExt(nullptr),
      editStructExt(nullptr),
      compHeapExt(mem, num_main_records),
      tokenLengthsExt(mem, TOKEN_BLOCK, 0),
      maxWordsMain(max_words_main),
      maxLineMain(max_line_main),
      numSingleWordsMain(num_single_words),
      numRecordsMain(as_int(num_main_records)),
      sepTokenLen(sep_token_len),
      maxWords(FM_NONE),
      maxLine(FM_NONE),
      sharedMultiExtData(nullptr),
      firstInstantId(first_instant_id) {
    if (use_auto)
        autoStructExt = new TeraAutoInstant(map, mem, bedirect ? TeraAutoInstant::CREATE_INST_BACK_AUTO : 0,
                                            phonetics);
    else
        editStructExt = new TeraInstEdit(mem, map, 0, phonetics);
}

TeraMultiExt::~TeraMultiExt() {
    delete autoStructExt;
    delete editStructExt;
    delete revInfoHandleExt;
    delete fastSingleExt;
}

ZodSnapshotInterface* TeraMultiExt::lookup_part() const {
    if (autoStructExt != nullptr)
        return autoStructExt;
    return editStructExt;
}

// ---------------------------------------------------------------- items

int TeraMultiExt::create() {
    if (autoStructExt != nullptr && autoStructExt->ext_create() < 0)
        return ZOD_ERROR("autoStructExt->ext_create()", -1, -1);
    if (editStructExt != nullptr && editStructExt->ext_create() < 0)
        return ZOD_ERROR("editStructExt->ext_create()", -1, -1);
    if (infoHandleExt.create() < 0)
        return ZOD_ERROR("infoHandleExt. create()", -1, -1);
    if (revInfoHandleExt != nullptr && revInfoHandleExt->create() < 0)
        return ZOD_ERROR("revInfoHandleExt-> create()", -1, -1);
    if (singleInfoExt.create() < 0)
        return ZOD_ERROR("singleInfoExt. create()", -1, -1);
    if (fastSingleExt != nullptr && fastSingleExt->create() < 0)
        return ZOD_ERROR("fastSingleExt-> create()", -1, -1);
    if (stringArrayExt.create() < 0)
        return ZOD_ERROR("stringArrayExt. create()", -1, -1);
    if (compHeapExt.create() < 0)
        return ZOD_ERROR("compHeapExt. create()", -1, -1);
    if (tokenLengthsExt.create() < 0)
        return ZOD_ERROR("tokenLengthsExt. create()", -1, -1);
    // The shared item comes last: a map without it is not loadable, so a
    // creation that ran out of room publishes nothing a reader would take.
    volatile TeraMultiExtSharedData* shared = mapMem->create_item<TeraMultiExtSharedData>();
    if (shared == nullptr)
        return ZOD_ERROR("sharedMultiExtData = mapMem->create_item<TeraMultiExtSharedData>()", -1, -1);
    shared->init(TeraMultiExtSharedData::magic(), sizeof(TeraMultiExtSharedData));
    shared_store_release(&shared->maxWords, static_cast<Large>(maxWordsMain));
    shared_store_release(&shared->maxLine, static_cast<Large>(maxLineMain));
    sharedMultiExtData = shared;
    return 0;
}

int TeraMultiExt::load() {
    if (autoStructExt != nullptr && autoStructExt->ext_load() < 0)
        return ZOD_ERROR("autoStructExt->ext_load()", -1, -1);
    if (editStructExt != nullptr && editStructExt->ext_load() < 0)
        return ZOD_ERROR("editStructExt->ext_load()", -1, -1);
    if (infoHandleExt.load() < 0)
        return ZOD_ERROR("infoHandleExt. load()", -1, -1);
    if (revInfoHandleExt != nullptr && revInfoHandleExt->load() < 0)
        return ZOD_ERROR("revInfoHandleExt-> load()", -1, -1);
    if (singleInfoExt.load() < 0)
        return ZOD_ERROR("singleInfoExt. load()", -1, -1);
    if (fastSingleExt != nullptr && fastSingleExt->load() < 0)
        return ZOD_ERROR("fastSingleExt-> load()", -1, -1);
    if (stringArrayExt.load() < 0)
        return ZOD_ERROR("stringArrayExt. load()", -1, -1);
    if (compHeapExt.load() < 0)
        return ZOD_ERROR("compHeapExt. load()", -1, -1);
    if (tokenLengthsExt.load() < 0)
        return ZOD_ERROR("tokenLengthsExt. load()", -1, -1);
    volatile TeraMultiExtSharedData* shared = mapMem->attach_item<TeraMultiExtSharedData>();
    if (shared == nullptr)
        return ZOD_ERROR("sharedMultiExtData = mapMem->attach_item<TeraMultiExtSharedData>()", -1, -1);
    sharedMultiExtData = shared;
    return 0;
}

// ---------------------------------------------------------------- writer

int TeraMultiExt::append_by_form(ZodInstMultiInfo* ext, Large key, Large id, const ZodIdMap* main_map,
                                 Large num_main) {
    const Large* values = nullptr;
    const Large m = key < num_main && main_map != nullptr ? main_map->get_array(key, &values) : 0;
    if (m == 0 || values[0] != 0)
        return ext->append(key, id);
    // A skip word hits nothing, now as before.
    if (m == 1)
        return 0;
    // An interval list takes the pair whole or not at all: a lone border
    // would turn every later pair inside out.
    const Large before = ext->start_of(key - ext->idxOffset);
    if (ext->append(key, id) < 0)
        return -1;
    if (ext->append(key, id + 1) < 0) {
        filemap_store_link(ext->startArray, key - ext->idxOffset, before);
        return -1;
    }
    return 0;
}

Large TeraMultiExt::append_singleword(const char* singleword) {
    if (singleword == nullptr)
        return FM_NONE;
    Large id = stringArrayExt.append_string(singleword);
    if (id == FM_NONE)
        return FM_NONE;
    // A word the lookup refuses (no tokens) stays numbered but unfindable.
    if (autoStructExt != nullptr)
        autoStructExt->append_entry(id, singleword);
    else if (editStructExt != nullptr)
        editStructExt->append_entry(id, singleword);
    return id;
}

Large TeraMultiExt::append_multiword(const char* multiword, uint16_t multiword_len, Large base_id,
                                     const ZodIdMap* main_info_handle) {
    if (multiword == nullptr)
        return FM_NONE;
    // The length goes in before the text is published, so that no reader
    // meets the record without it.
    const Large next = compHeapExt.get_offset() + compHeapExt.get_index()->get_size();
    if (tokenLengthsExt.set(next, multiword_len) < 0)
        return FM_NONE;
    Large r = compHeapExt.append_string(multiword);
    if (r == FM_NONE)
        return FM_NONE;
    update_info_handle(r, base_id, main_info_handle);
    return r;
}

int TeraMultiExt::update_info_handle(Large multiword_id, Large base_id, const ZodIdMap* main_info_handle) {
    if (main_info_handle == nullptr)
        return -1;
    const Large num_main = static_cast<Large>(numRecordsMain);
    if (multiword_id < num_main) {
        const Large* values = nullptr;
        if (main_info_handle->get_array(multiword_id, &values) == 0)
            return 0;
    }
    const Large before = infoHandleExt.start_of(multiword_id);
    if (append_by_form(&infoHandleExt, multiword_id, base_id, main_info_handle, num_main) < 0)
        return -1;
    if (revInfoHandleExt != nullptr && revInfoHandleExt->append(base_id, multiword_id) < 0) {
        // Both directions or neither: the record's list goes back as it was.
        filemap_store_link(infoHandleExt.startArray, multiword_id, before);
        return -1;
    }
    return 0;
}

int TeraMultiExt::update_single_info(Large singleword_id, Large multiword_id, const ZodIdMap* main_single_info) {
    if (main_single_info == nullptr)
        return -1;
    return append_by_form(&singleInfoExt, singleword_id, multiword_id, main_single_info,
                          static_cast<Large>(numSingleWordsMain)) < 0
               ? -1
               : 0;
}

int TeraMultiExt::update_fast_single(Large singleword_id, Large base_id, const ZodIdMap* main_fast_single) {
    if (fastSingleExt == nullptr)
        return 0;
    if (main_fast_single == nullptr)
        return -1;
    return append_by_form(fastSingleExt, singleword_id, base_id, main_fast_single,
                          static_cast<Large>(numSingleWordsMain)) < 0
               ? -1
               : 0;
}

Large TeraMultiExt::shared_value(const volatile Large* word) const {
    return sharedMultiExtData != nullptr ? shared_load_acquire(word) : 0;
}

void TeraMultiExt::raise_shared(volatile Large* word, int value) {
    // Only the writer stores here; readers take the value into snapshots.
    if (sharedMultiExtData != nullptr && value > 0 && static_cast<Large>(value) > shared_load_acquire(word))
        shared_store_release(word, static_cast<Large>(value));
}

void TeraMultiExt::set_shared_max_words(int max_words) {
    if (sharedMultiExtData != nullptr)
        raise_shared(&sharedMultiExtData->maxWords, max_words);
}

void TeraMultiExt::set_shared_max_line(int max_line) {
    if (sharedMultiExtData != nullptr)
        raise_shared(&sharedMultiExtData->maxLine, max_line);
}

// ---------------------------------------------------------------- readers

int TeraMultiExt::get_record_length(const char* record, const TeraMap* tera_map, int sep_char) const {
    if (record == nullptr)
        return 0;
    const TeraMap* map = tera_map != nullptr ? tera_map : TeraMap::get_ident_map();
    int len = map->tok_len(record, true);
    if (sepTokenLen != 0)
        len -= sepTokenLen * strcount(record, sep_char);
    return len;
}

Large TeraMultiExt::get_singleword_id(const char* single_word) const { return stringArrayExt.get_id(single_word); }

Large TeraMultiExt::get_multiword_id(Large info) const {
    return revInfoHandleExt != nullptr ? revInfoHandleExt->get_first(info) : FM_NONE;
}

const char* TeraMultiExt::get_multiword(Large multiword_id, ZodAttach* at) const {
    const Large local = multiword_id - compHeapExt.get_offset();
    if (multiword_id < compHeapExt.get_offset() || local >= compHeapExt.get_size())
        return nullptr;
    return compHeapExt.get_string(multiword_id, at);
}

char* TeraMultiExt::get_multiword_copy(Large multiword_id, ZodAttach* at) const {
    const Large local = multiword_id - compHeapExt.get_offset();
    if (multiword_id < compHeapExt.get_offset() || local >= compHeapExt.get_size())
        return nullptr;
    return compHeapExt.get_string_copy(multiword_id, at);
}

char* TeraMultiExt::get_singleword_copy(Large singleword_id, ZodAttach* at) const {
    const Large local = singleword_id - stringArrayExt.get_offset();
    if (singleword_id < stringArrayExt.get_offset() || local >= stringArrayExt.get_size())
        return nullptr;
    return stringArrayExt.get_string_copy(singleword_id, at);
}

const char* TeraMultiExt::get_singleword(Large internal_id, ZodAttach* at) const {
    Large id = FM_NONE;
    if (autoStructExt != nullptr)
        id = autoStructExt->get_external_id(internal_id);
    else if (editStructExt != nullptr)
        id = editStructExt->get_external_id(internal_id);
    return id == FM_NONE ? nullptr : get_singleword_copy(id, at);
}

int TeraMultiExt::get_token_length(Large multiword_id) const { return tokenLengthsExt.get(multiword_id); }

int TeraMultiExt::get_singleword_infos(Large singleword_id, const Large** singleword_info, ZodAttach* at) const {
    Large n = singleInfoExt.get_forward(singleword_id, singleword_info, at, nullptr);
    return n == FM_NONE ? 0 : as_int(n);
}

int TeraMultiExt::get_infos(const Large** new_infos, Large index, const ZodIdMap* main_info_handle,
                            ZodAttach* at) const {
    return singleInfoExt.get_forward(index, main_info_handle, new_infos, at, nullptr);
}

int TeraMultiExt::get_fast_infos(const Large** new_infos, Large index, const ZodIdMap* main_info_handle,
                                 ZodAttach* at) const {
    if (fastSingleExt != nullptr)
        return fastSingleExt->get_forward(index, main_info_handle, new_infos, at, nullptr);
    *new_infos = nullptr;
    return main_info_handle != nullptr ? as_int(main_info_handle->get_array(index, new_infos)) : 0;
}

int TeraMultiExt::resolve(TeraResult* inst_result) const {
    if (inst_result == nullptr)
        return -1;
    if (autoStructExt != nullptr)
        return autoStructExt->resolve(inst_result);
    return editStructExt->resolve(inst_result);
}

int TeraMultiExt::merge(TeraResult* main_result, TeraResult* inst_result) {
    if (main_result == nullptr)
        return -1;
    if (inst_result == nullptr)
        return 0;
    inst_result->high_first();
    TeraCandGroup* group = inst_result->detach_group_list();
    while (group != nullptr) {
        TeraCandGroup* next_group = group->nextGroup;
        TeraCand* cand = group->detach_cand_list();
        while (cand != nullptr) {
            TeraCand* next = cand->nextCand;
            cand->nextCand = nullptr;
            main_result->add(group->candValue, cand);
            cand = next;
        }
        delete group;
        group = next_group;
    }
    main_result->merge(inst_result);
    return 0;
}

int TeraMultiExt::get_num_records() const { return as_int(compHeapExt.get_size()); }

int TeraMultiExt::get_max_words() const {
    if (maxWords != FM_NONE)
        return as_int(maxWords);
    return sharedMultiExtData != nullptr ? as_int(shared_value(&sharedMultiExtData->maxWords)) : maxWordsMain;
}

int TeraMultiExt::get_max_line() const {
    if (maxLine != FM_NONE)
        return as_int(maxLine);
    return sharedMultiExtData != nullptr ? as_int(shared_value(&sharedMultiExtData->maxLine)) : maxLineMain;
}

void TeraMultiExt::print() const {
    ZodReporter* rep = ZodReporter::use_default();
    const int shared_words = sharedMultiExtData != nullptr ? as_int(shared_value(&sharedMultiExtData->maxWords)) : 0;
    const int shared_line = sharedMultiExtData != nullptr ? as_int(shared_value(&sharedMultiExtData->maxLine)) : 0;
    rep->printf("number of main single words: %d\n", numSingleWordsMain);
    rep->printf("maxWords: shared %d, snapshotted %d\n", shared_words, as_int(maxWords));
    rep->printf("maxLine:  shared %d, snapshotted %d\n", shared_line, as_int(maxLine));
    rep->printf("firstInstantId: %d\n", as_int(firstInstantId));
    rep->printf("Singlewords\n");
    stringArrayExt.print();
    rep->printf("Multiwords\n");
    compHeapExt.print();
}

// ---------------------------------------------------------------- snapshots

int TeraMultiExt::snapshot_len() const {
    int len = 2;
    if (const ZodSnapshotInterface* lookup = lookup_part())
        len += lookup->snapshot_len();
    len += infoHandleExt.snapshot_len();
    if (revInfoHandleExt != nullptr)
        len += revInfoHandleExt->snapshot_len();
    len += singleInfoExt.snapshot_len();
    if (fastSingleExt != nullptr)
        len += fastSingleExt->snapshot_len();
    return len + stringArrayExt.snapshot_len() + compHeapExt.snapshot_len();
}

int TeraMultiExt::create_snapshot(SnapshotIter* iter) const {
    if (iter == nullptr)
        return 0;
    const Large words = sharedMultiExtData != nullptr ? shared_value(&sharedMultiExtData->maxWords) : 0;
    const Large line = sharedMultiExtData != nullptr ? shared_value(&sharedMultiExtData->maxLine) : 0;
    iter->append(words);
    iter->append(line);
    trace("Create", words, line);
    int n = 2;
    if (const ZodSnapshotInterface* lookup = lookup_part())
        n += lookup->create_snapshot(iter);
    n += infoHandleExt.create_snapshot(iter);
    if (revInfoHandleExt != nullptr)
        n += revInfoHandleExt->create_snapshot(iter);
    n += singleInfoExt.create_snapshot(iter);
    if (fastSingleExt != nullptr)
        n += fastSingleExt->create_snapshot(iter);
    n += stringArrayExt.create_snapshot(iter);
    return n + compHeapExt.create_snapshot(iter);
}

int TeraMultiExt::activate_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    maxWords = iter->fetch();
    maxLine = iter->fetch();
    trace("Activate", maxWords, maxLine);
    int n = 2;
    if (ZodSnapshotInterface* lookup = lookup_part())
        n += lookup->activate_snapshot(iter);
    n += infoHandleExt.activate_snapshot(iter);
    if (revInfoHandleExt != nullptr)
        n += revInfoHandleExt->activate_snapshot(iter);
    n += singleInfoExt.activate_snapshot(iter);
    if (fastSingleExt != nullptr)
        n += fastSingleExt->activate_snapshot(iter);
    n += stringArrayExt.activate_snapshot(iter);
    return n + compHeapExt.activate_snapshot(iter);
}

int TeraMultiExt::release_snapshot() {
    maxWords = FM_NONE;
    maxLine = FM_NONE;
    trace("Release", maxWords, maxLine);
    if (autoStructExt != nullptr && autoStructExt->release_snapshot() < 0)
        return ZOD_ERROR("autoStructExt-> release_snapshot()", -1, -1);
    if (editStructExt != nullptr && editStructExt->release_snapshot() < 0)
        return ZOD_ERROR("editStructExt-> release_snapshot()", -1, -1);
    if (infoHandleExt.release_snapshot() < 0)
        return ZOD_ERROR("infoHandleExt. release_snapshot()", -1, -1);
    if (revInfoHandleExt != nullptr && revInfoHandleExt->release_snapshot() < 0)
        return ZOD_ERROR("revInfoHandleExt->release_snapshot()", -1, -1);
    if (singleInfoExt.release_snapshot() < 0)
        return ZOD_ERROR("singleInfoExt. release_snapshot()", -1, -1);
    if (fastSingleExt != nullptr && fastSingleExt->release_snapshot() < 0)
        return ZOD_ERROR("fastSingleExt-> release_snapshot()", -1, -1);
    if (stringArrayExt.release_snapshot() < 0)
        return ZOD_ERROR("stringArrayExt. release_snapshot()", -1, -1);
    if (compHeapExt.release_snapshot() < 0)
        return ZOD_ERROR("compHeapExt. release_snapshot()", -1, -1);
    return 0;
}

int TeraMultiExt::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    iter->fetch();
    iter->fetch();
    trace("Clean", maxWords, maxLine);
    int n = 2;
    if (ZodSnapshotInterface* lookup = lookup_part())
        n += lookup->clean_snapshot(iter);
    n += infoHandleExt.clean_snapshot(iter);
    if (revInfoHandleExt != nullptr)
        n += revInfoHandleExt->clean_snapshot(iter);
    n += singleInfoExt.clean_snapshot(iter);
    if (fastSingleExt != nullptr)
        n += fastSingleExt->clean_snapshot(iter);
    n += stringArrayExt.clean_snapshot(iter);
    return n + compHeapExt.clean_snapshot(iter);
}
