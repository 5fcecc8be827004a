// Feeds the fuzz input as blocks of diff lines to the data manager serving
// a small generated person base with its instant extension. Whatever the
// text, `diff` answers one of its codes, counts only the lines it applied
// (each adds one record), lists one warning line per counted warning, and
// leaves the extension consistent: a snapshot fetched afterwards activates
// and its deletion set lies within the records.
//
// Input: the blocks, separated by form feeds, each one call of `diff`.
// Every input is served with a fresh extension (cheap next to building the
// base, which happens once), so an input replays alike on its own. The
// seeds are written by hand: good blocks, each fault of a line, several
// blocks, raw bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/filemap_chunks.h"
#include "kernel/dare/dare_data_manager.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "instant_diff_fuzz: %s\n", what);
        abort();
    }
}

const char* const kSession =
    "FIELDS\t{\n"
    "\tfirst\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n"
    "\tlast\t{\n\t\tBUILD_FIELD\tLAST\n\t}\n"
    "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
    "}\n"
    "COMBINATIONS\t{\n"
    "\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&city)\n\t\t}\n\t}\n"
    "}\n";

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The generated base saved once into the private directory.
class Deployment {
public:
    Deployment() {
        dare_test::PersonEvalBase persons(
            60, 17,
            {{"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
             {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
             {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}});
        check(persons.ok, "the person base builds");
        dir = zod_fuzz_map::work_dir() + "/deploy";
        std::filesystem::create_directories(dir + "/inst");
        check(persons.base->dump((dir + "/persons.zdd").c_str(), nullptr) == 0, "the base saves");
        write_text(dir + "/person.ses", kSession);
    }

    // Serves the base with the fresh extension number `serial`.
    void serve(int serial) {
        dm.reset();  // before the sessions it registered with
        sessions.reset(new DastSessionManager(30, nullptr));
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/inst", ignored))
            std::filesystem::remove(e.path(), ignored);
        std::string name = "d" + std::to_string(serial) + ".ldb";
        write_text(dir + "/" + name, "main_zdd\tpersons.zdd\nmain_zds\tinst/x" + std::to_string(serial) +
                                         "#0.zds\nses\tperson.ses\n");
        ldb.reset(new DareLdbFile());
        check(ldb->read_from_file(name.c_str(), nullptr, dir.c_str()) >= 0, "the ldb file reads");
        dm.reset(new DareDataManager(ZodReporter::null()));
        check(dm->load(ldb.get(), 1, dir.c_str(), 1, sessions.get(), nullptr) == 0, "the deployment loads");
    }

    std::string dir;
    std::unique_ptr<DastSessionManager> sessions;
    std::unique_ptr<DareLdbFile> ldb;
    std::unique_ptr<DareDataManager> dm;
};

size_t count_of(const std::string& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void check_readable(DastBaseRecall* base) {
    Snapshot* s = base->get_instant_snapshot();
    if (s == nullptr)
        return;
    if (base->activate_instant_snapshot(true, s, 0) == 0) {
        ZodAttach at;
        DastInfoList* dels = base->make_instant_delset(&at);
        const Large* ids = nullptr;
        int n = dels != nullptr ? dels->get(&ids) : 0;
        const Large records = base->get_num_records();
        for (int k = 0; k < n; ++k) {
            check(ids[k] < records, "a deleted record exists");
            check(k == 0 || ids[k - 1] < ids[k], "the deletion set ascends");
        }
    }
    base->decr_instant_snapshot_ref_count(s);
}

// One call of `diff` with `msg`, its answers checked.
void apply_block(DareDataManager* dm, const std::string& msg) {
    DastBaseRecall* base = dm->recallBase;
    const Large before = base->get_num_records();
    int used_time = -1, applied = -1, warnings = -1;
    Huge used_mem = 0;
    char* warning_text = nullptr;
    char* exception_text = nullptr;
    ZodAttach at;
    int rc = dm->diff(msg.c_str(), &used_time, &used_mem, &applied, &warnings, &warning_text, &exception_text,
                      &at);
    const size_t lines = count_of(msg.c_str(), "\n") + 1;
    switch (rc) {
    case 0:
    case DareDataManager::INVALID_DIFF_MSG:
    case DareDataManager::BLOCK_FAILED:
    case DareDataManager::SM_APPLY_DIFF:
    case DareDataManager::OUT_OF_MEMORY:
    case DareDataManager::INVALID_INSTANT:
    case DareDataManager::INVALID_BLOCK_ID:
    case DareDataManager::NUM_BASE_FIELDS_MISMATCH:
        break;
    default:
        check(false, "a known answer");
    }
    if (rc == DareDataManager::INVALID_DIFF_MSG) {
        check(applied == -1 && warnings == -1, "an empty message leaves the outputs");
        check(base->get_num_records() == before, "an empty message adds nothing");
    } else {
        check(applied >= 0 && static_cast<size_t>(applied) <= lines, "applied lines were given");
        check(base->get_num_records() == before + static_cast<Large>(applied), "one record per applied line");
        check(used_time >= 0, "a time is given");
        check(warnings >= 0 && warning_text != nullptr && exception_text != nullptr, "the texts are given");
        const std::string listed = std::string("\n") + warning_text;
        check(count_of(listed, "\nwarning\t") == static_cast<size_t>(warnings), "one line per warning");
    }
    check(base->is_instant_valid(), "the extension stays valid");
    check_readable(base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZodReporter::clear_default();  // warnings and listings are not wanted
    static Deployment* deployment = new Deployment();
    static int inputs = 0;
    deployment->serve(inputs++);
    DareDataManager* dm = deployment->dm.get();
    const std::string all(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (int blocks = 0; from <= all.size() && blocks < 16; ++blocks) {
        size_t end = all.find('\f', from);
        if (end == std::string::npos)
            end = all.size();
        apply_block(dm, all.substr(from, end - from));
        from = end + 1;
    }
    return 0;
}
