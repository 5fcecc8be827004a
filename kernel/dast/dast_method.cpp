#include "kernel/dast/dast_method.h"

#include <memory>

#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

template MagicConstructor<DastBaseMethod>*& MagicConstructor<DastBaseMethod>::get_constructors();
template MagicConstructor<DastDetectorInterface>*& MagicConstructor<DastDetectorInterface>::get_constructors();

DastBaseMethod::~DastBaseMethod() = default;

int DastBaseMethod::reconfigure(DastDetectorInterface* other) {
    auto* method = dynamic_cast<DastBaseMethod*>(other);
    if (method == nullptr) return -1;
    return reconfigure(method);
}

int DastBaseMethod::make(const char* filename, int field_type, ZodReporter* rep) {
    if (filename == nullptr) return zod_error("dast_method", __LINE__, "filename", -1, 0, -1);
    std::unique_ptr<ZodFileInput> input;
    try {
        input = std::make_unique<ZodFileInput>(filename, MAKE_BUFFER_SIZE, false);
    } catch (const ZodException& e) {
        e.print(rep ? rep : ZodReporter::use_default());
        return zod_error("dast_method", __LINE__, "ZodFileInput(filename)", -1, 0, -1);
    }
    TeraStandardReader reader(input.get(), 16);
    return make(&reader, field_type, rep, filename);
}

TeraAmortizedQuery* DastBaseMethod::create_amortized_query(DastOptions::Call,
                                                           TeraScanGraph*) const {
    return nullptr;
}

TeraScanGraph* DastBaseMethod::detect_single(const char*, DastOptions::Call, ZodReporter* rep) {
    ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                            "Warning! Related build field does not support detection of single "
                            "words\n");
    return nullptr;
}

MethodCountWorker* DastBaseMethod::create_method_count_worker(const char*, DastOptions::Call,
                                                              bool) {
    return nullptr;
}
