#include "kernel/dast/dast_text_dump.h"

#include <cstring>
#include <string>

#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

bool has_separator(const char* s) {
    return s != nullptr && s[std::strcspn(s, "\t\n\r")] != '\0';
}

// The first field name or value holding a separator; false when none does.
bool find_separator(const DastBase* base, int n, const char** values, DastTextDumpRefusal* where) {
    for (int i = 0; i < n; ++i) {
        if (has_separator(base->get_field_name(i))) {
            *where = DastTextDumpRefusal{0, i};
            return true;
        }
    }
    const Large r = base->get_num_records();
    ZodAttach line_at;
    for (Large id = 1; id < r; ++id) {
        for (int i = 0; i < n; ++i)
            values[i] = nullptr;
        if (base->get_line(id, nullptr, values, &line_at) < 0)
            break;  // the writing pass reports it
        for (int i = 0; i < n; ++i) {
            if (has_separator(values[i])) {
                *where = DastTextDumpRefusal{id, i};
                return true;
            }
        }
        line_at.release();
    }
    return false;
}

// The writing pass; throws ZodException when a write fails.
int write_dump(const DastBase* base, int n, const char** values, int* lens, ZodFile* file) {
    std::string line;
    for (int i = 0; i < n; ++i) {
        if (i)
            line += '\t';
        const char* name = base->get_field_name(i);
        line += name ? name : "";
    }
    line += '\n';
    file->write(static_cast<VInt>(line.size()), line.data(), 1);
    const Large r = base->get_num_records();
    ZodAttach line_at;
    for (Large id = 1; id < r; ++id) {
        for (int i = 0; i < n; ++i) {
            values[i] = nullptr;
            lens[i] = 0;
        }
        if (base->get_line(id, lens, values, &line_at) < 0)
            return -1;
        line.clear();
        for (int i = 0; i < n; ++i) {
            if (i)
                line += '\t';
            if (values[i])
                line.append(values[i], static_cast<size_t>(lens[i]));
        }
        line += '\n';
        file->write(static_cast<VInt>(line.size()), line.data(), 1);
        line_at.release();
    }
    return 0;
}

}  // namespace

int dast_text_dump(const DastBase* obj, const char* filename, DastTextDumpRefusal* refused) {
    if (obj == nullptr || filename == nullptr)
        return -1;
    const int n = obj->get_num_fields();
    ZodAttach at;
    const char** values = static_cast<const char**>(at.calloc(sizeof(const char*) * (n > 0 ? n : 1)));
    int* lens = static_cast<int*>(at.calloc(sizeof(int) * (n > 0 ? n : 1)));
    DastTextDumpRefusal where;
    if (find_separator(obj, n, values, &where)) {
        if (refused)
            *refused = where;
        return -2;
    }
    ZodFile file;
    if (file.build(filename, nullptr) < 0)
        return -1;
    int rc;
    try {
        rc = write_dump(obj, n, values, lens, &file);
    } catch (const ZodException&) {
        rc = -1;
    }
    // The stream's buffer reaches the disk only here: a full disk often
    // shows first when the file is closed. A failed dump keeps the old file.
    try {
        if (rc < 0)
            file.discard();
        else if (file.close() < 0)
            rc = -1;
    } catch (const ZodException&) {
        rc = -1;
    }
    return rc;
}
