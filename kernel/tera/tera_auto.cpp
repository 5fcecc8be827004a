#include "kernel/tera/tera_auto.h"

#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"

namespace {

// Reads one automaton data block into a new automaton on `map`; null
// (reported with `what`) when it does not fit the file or is inconsistent.
TeraAutoData* read_auto(ZodFile* file, const TeraMap* map, const char* what, VInt* num_paths) {
    std::unique_ptr<TeraAutoData> data(new TeraAutoData(map, file->is_mapped()));
    VInt n = data->read(file);
    // A built automaton always holds the empty entry; one without any path
    // has no start state to walk.
    if (n < 1 || file->has_failed())
        return (TeraAutoData*)zod_error(__FILE__, __LINE__, what, -1, 0, (void*)nullptr);
    if (num_paths) *num_paths = n;
    return data.release();
}

// Reads (count) int32 values at 8-byte alignment: a view into a mapping or a
// new array; null when they do not fit the file or one leads outside
// -1 .. limit - 1.
int32_t* read_rev_array(ZodFile* file, VUint count, VUint limit) {
    if (count == 0 || !zod_file_room(file, count * 4)) return nullptr;
    int32_t* arr = reinterpret_cast<int32_t*>(file->read((VInt)(count * 4), 8));
    if (arr == nullptr) return nullptr;
    for (VUint i = 0; i < count; ++i) {
        if (arr[i] < -1 || (arr[i] >= 0 && (VUint)arr[i] >= limit)) {
            if (!file->is_mapped()) delete[] reinterpret_cast<char*>(arr);
            return nullptr;
        }
    }
    return arr;
}

void free_rev_array(int32_t*& arr, int mapped) {
    if (arr != nullptr && !mapped) delete[] reinterpret_cast<char*>(arr);
    arr = nullptr;
}

}  // namespace

TeraAuto::TeraAuto(const TeraMap* map, const TeraTransform* phonetic) : mapConfig(map) {
    if (phonetic != nullptr) {
        phoneTrafo = phonetic->copy();
        autoFeatures |= HAS_PHONETICS;
    }
}

TeraAuto::~TeraAuto() {
    clean();
    delete phoneTrafo;
    phoneTrafo = nullptr;
}

int TeraAuto::init(const TeraMap* map, const TeraTransform* phonetic) {
    mapConfig.copy(map ? map : TeraMap::get_ident_map());
    clean_phonetic();
    if (phonetic != nullptr) {
        phoneTrafo = phonetic->copy();
        autoFeatures |= HAS_PHONETICS;
    }
    return 0;
}

int TeraAuto::clean_phonetic() {
    delete phoneTrafo;
    phoneTrafo = nullptr;
    autoFeatures &= ~HAS_PHONETICS;
    return 0;
}

int TeraAuto::clean() {
    TeraAutoRecall::clean();
    delete infoHandle;
    delete phoneInfo;
    delete aliasMap;
    infoHandle = nullptr;
    phoneInfo = nullptr;
    aliasMap = nullptr;
    free_rev_array(reverseToForward, isMapped);
    free_rev_array(phoneReverseToForward, isMapped);
    delete forwardAutoData;
    delete backAutoData;
    delete phoneAutoData;
    delete phoneBackAutoData;
    forwardAutoData = backAutoData = phoneAutoData = phoneBackAutoData = nullptr;
    return 0;
}

VInt TeraAuto::read(ZodFile* file) {
    if (file->get_magic("AUTOC") != 0) return ZOD_ERROR("file->get_magic(\"AUTOC\")", -1, -1);
    clean();
    clean_phonetic();
    isMapped = file->is_mapped();
    autoFeatures = file->get_int();
    VInt num_paths = 0;
    int rc;
    try {
        rc = read_body(file, &num_paths);
    } catch (const ZodException&) {
        rc = ZOD_ERROR("file->read(AUTOC)", -1, -1);
    }
    if (rc < 0) return -1;
    return num_paths;
}

int TeraAuto::read_body(ZodFile* file, VInt* num_paths) {
    if (file->has_failed()) return ZOD_ERROR("autoFeatures = file->get_int()", -1, -1);
    if (autoFeatures & ~31) return ZOD_ERROR("autoFeatures", -1, -1);
    if (mapConfig.read(file) < 0) return ZOD_ERROR("mapConfig.read(file)", -1, -1);
    if (autoFeatures & HAS_DATA) {
        forwardAutoData = read_auto(file, &mapConfig, "num_paths = forwardAutoData->read(file)", num_paths);
        if (forwardAutoData == nullptr) return -1;
        infoHandle = new ZodIdMap();
        if (infoHandle->read(file) < 0) return ZOD_ERROR("infoHandle->read(file)", -1, -1);
        if (autoFeatures & HAS_BACK) {
            VInt back_paths = 0;
            backAutoData = read_auto(file, TeraMap::get_ident_map(), "backAutoData->read(file)", &back_paths);
            if (backAutoData == nullptr) return -1;
            // Every back path index (below back_paths) is looked up in the array.
            if (back_paths > *num_paths + 1) return ZOD_ERROR("backAutoData->read(file)", -1, -1);
            reverseToForward = read_rev_array(file, (VUint)*num_paths + 1, (VUint)*num_paths);
            if (reverseToForward == nullptr) return ZOD_ERROR("reverseToForward = file->read()", -1, -1);
            set_bidirect_auto(forwardAutoData, backAutoData, new TeraAutoArrayTurner(reverseToForward));
        } else {
            set_bidirect_auto(forwardAutoData, nullptr, nullptr);
        }
    }
    if (autoFeatures & HAS_ALIASES) {
        aliasMap = new TeraAliasMap();
        if (aliasMap->read(file) < 0) return ZOD_ERROR("aliasMap->read(file)", -1, -1);
    }
    if (!(autoFeatures & HAS_PHONETICS)) return 0;
    phoneTrafo = TeraTransform::magic_read(file);
    if (phoneTrafo == nullptr) {
        ZodReporter::use_default()->ev_wprintf("Could not read phonetic transformation from file");
        return -1;
    }
    if (!(autoFeatures & HAS_DATA)) return 0;
    phoneInfo = new ZodIdMap();
    if (phoneInfo->read(file) < 0) return ZOD_ERROR("phoneInfo->read(file)", -1, -1);
    const TeraMap* phone_map = phoneTrafo->needs_map() ? &mapConfig : TeraMap::get_ident_map();
    VInt phone_paths = 0;
    phoneAutoData = read_auto(file, phone_map, "phoneAutoData->read(file)", &phone_paths);
    if (phoneAutoData == nullptr) return -1;
    if (!(autoFeatures & HAS_PHONE_BACK)) {
        set_bidirect_phone(phoneAutoData, nullptr, nullptr, phoneTrafo);
        return 0;
    }
    VInt pback_paths = 0;
    phoneBackAutoData = read_auto(file, TeraMap::get_ident_map(), "phoneBackAutoData->read(file)", &pback_paths);
    if (phoneBackAutoData == nullptr) return -1;
    phoneReverseToForward = read_rev_array(file, (VUint)pback_paths + 1, (VUint)phone_paths);
    if (phoneReverseToForward == nullptr) return ZOD_ERROR("phoneReverseToForward = file->read()", -1, -1);
    set_bidirect_phone(phoneAutoData, phoneBackAutoData, new TeraAutoArrayTurner(phoneReverseToForward),
                       phoneTrafo);
    return 0;
}

VInt TeraAuto::save(ZodFile* file) const {
    const VInt paths = forwardAutoData ? forwardAutoData->get_num_paths() : 0;
    const VInt nodes = forwardAutoData ? forwardAutoData->get_num_nodes() : 0;
    file->mem_open("Automaton");
    file->mem_info("Number of paths: %ld", (long)paths);
    file->mem_info("Number of nodes: %ld", (long)nodes);
    file->put_magic("AUTOC");
    file->put_int(autoFeatures);
    mapConfig.save(file);
    if (autoFeatures & HAS_DATA) {
        file->mem_point("Forward Automaton");
        forwardAutoData->save(file);
        file->mem_point("Hit Lists");
        infoHandle->save(file);
        if (autoFeatures & HAS_BACK) {
            file->mem_point("Suffix Structure (Small)");
            backAutoData->save(file);
            file->mem_point("Reverse to forward mapping");
            file->write((paths + 1) * 4, reverseToForward, 8);
        }
    }
    if (autoFeatures & HAS_ALIASES) {
        file->mem_point("Alias Mapping");
        aliasMap->save(file);
    }
    if (autoFeatures & HAS_PHONETICS) {
        file->mem_point("Phonetic Transformation");
        phoneTrafo->magic_save(file);
        if (autoFeatures & HAS_DATA) {
            file->mem_point("Phonetic Hit Lists");
            phoneInfo->save(file);
            file->mem_point("Phonetic Automaton");
            phoneAutoData->save(file);
            if ((autoFeatures & HAS_PHONE_BACK) && phoneBackAutoData != nullptr) {
                file->mem_point("Phonetic Back Automaton");
                phoneBackAutoData->save(file);
                file->mem_point("Reverse to forward mapping");
                file->write((phoneBackAutoData->get_num_paths() + 1) * 4, phoneReverseToForward, 8);
            }
        }
    }
    file->mem_close();
    return 0;
}

int TeraAuto::print(ZodReporter* rep) const {
    if (forwardAutoData) forwardAutoData->print(rep);
    if (infoHandle) infoHandle->print(rep);
    return 0;
}

int TeraAuto::get_capacity() const {
    if (!mainAuto.has_data() || forwardAutoData == nullptr || forwardAutoData->arrSize == 0) return 0;
    return forwardAutoData->get_capacity();
}

TeraAutoReader* TeraAuto::build_reader() { return new AutoReader(forwardAutoData, infoHandle); }

int TeraAuto::get_infos(const char* str, int* num_infos, const Large** infos) const {
    if (forwardAutoData == nullptr) return 0;
    unsigned id = forwardAutoData->get_path_index(str);
    if (id > 0 && infoHandle != nullptr && num_infos != nullptr) {
        const Large* values = nullptr;
        *num_infos = (int)infoHandle->get_array(id, &values);
        if (infos) *infos = values;
    }
    return (int)id;
}

char* TeraAuto::get_string(unsigned info, ZodAttach* at) const {
    if (infoHandle == nullptr || forwardAutoData == nullptr) return nullptr;
    Large idx = infoHandle->get_index(info);
    if (idx == ZodIdMap::NONE) return nullptr;
    return forwardAutoData->get_entry((int)idx, at);
}

char* TeraAuto::get_entry(unsigned internal_id, ZodAttach* at) const {
    if (forwardAutoData == nullptr) return nullptr;
    return forwardAutoData->get_entry((int)internal_id, at);
}

unsigned TeraAuto::get_internal_id(const char* str) const {
    return forwardAutoData ? forwardAutoData->get_path_index(str) : 0;
}

bool TeraAuto::can_sort() const { return infoHandle != nullptr && infoHandle->reverseInfo != nullptr; }

unsigned TeraAuto::get_sort_key(unsigned external_id) {
    if (external_id == 0 || external_id == 0xFFFFFFFFu) return external_id;
    return infoHandle ? infoHandle->get_index(external_id) : 0xFFFFFFFFu;
}

int TeraAuto::resolve(TeraResult* result) const {
    if (result == nullptr) return -1;
    if (infoHandle == nullptr) return 0;
    return result->resolve(infoHandle, nullptr);
}

int TeraAuto::resolve_phonetic(TeraResult* result) const {
    if (result == nullptr) return -1;
    if (phoneInfo == nullptr) return 0;
    return result->resolve(phoneInfo, nullptr);
}

int TeraAuto::resolve(TeraScanGraph* graph) const {
    if (graph == nullptr) return -1;
    if (infoHandle == nullptr) return 0;
    return graph->resolve(infoHandle);
}

int TeraAuto::resolve_phonetic(TeraScanGraph* graph) const {
    if (graph == nullptr) return -1;
    if (phoneInfo == nullptr) return 0;
    return graph->resolve(phoneInfo);
}

int TeraAuto::add_aliases(TeraResult* result, int global_penalty) const {
    if (aliasMap == nullptr) return 0;
    GetString text = [this](unsigned id, ZodAttach* at) -> const char* { return get_entry(id, at); };
    return TeraAliasMap::add_aliases(result, aliasMap->get_alias_hook(), text, global_penalty);
}

int TeraAuto::add_aliases(TeraScanGraph* graph, int global_penalty) const {
    if (aliasMap == nullptr) return 0;
    GetString text = [this](unsigned id, ZodAttach* at) -> const char* { return get_entry(id, at); };
    return TeraAliasMap::add_aliases(graph, aliasMap->get_alias_hook(), text, global_penalty);
}

// ---------------------------------------------------------------- factory

namespace {

ZodWrap* tera_auto_create() { return new TeraAuto(nullptr, nullptr); }

ZodWrap* tera_auto_factory(ZodFile* file) { return read_or_decline(file, "AUTOC", tera_auto_create); }

MagicFactory<ZodWrap> tera_auto_factory_instance(tera_auto_factory, tera_auto_create, typeid(TeraAuto*).name());

}  // namespace
