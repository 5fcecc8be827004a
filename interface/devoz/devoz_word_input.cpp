// Checks of mode and model names and of word-list files for the word-index
// commands.
#include "interface/devoz/devoz_word_input.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_input.h"
#include "support/tie/tie.h"

namespace {

// The second names of modes (the first ones come from TeraEval).
const struct {
    const char* name;
    TeraEval::Mode mode;
} mode_aliases[] = {
    {"abbrev", TeraEval::PREFIX},
    {"infix", TeraEval::FACTOR},
    {"lcs", TeraEval::SEQ},
    {"block", TeraEval::BLOCKEDIT},
    {"blockedit", TeraEval::BLOCKEDIT},
};

// Whether `field` (the text before a TAB) is a record id of `base` below 2^32,
// blanks around it allowed; an empty field stands for "none".
bool good_record_id(const char* field, int base) {
    while (*field == ' ')
        ++field;
    if (*field == '\0')
        return true;
    if (*field == '-' || *field == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(field, &end, base);
    if (end == field || errno == ERANGE || value > 0xFFFFFFFFull)
        return false;
    while (*end == ' ')
        ++end;
    return *end == '\0';
}

}  // namespace

bool tie_eval_mode(const char* name, TeraEval::Mode* mode) {
    for (int i = 0;; ++i) {
        const char* known = TeraEval::get_mode_name(static_cast<TeraEval::Mode>(i));
        if (known == nullptr)
            break;
        if (strcasecmp(name, known) == 0) {
            *mode = static_cast<TeraEval::Mode>(i);
            return true;
        }
    }
    for (const auto& alias : mode_aliases) {
        if (strcasecmp(name, alias.name) == 0) {
            *mode = alias.mode;
            return true;
        }
    }
    return false;
}

bool tie_eval_model(const char* name, TeraEval::Model* model) {
    TeraEval::Model found = TeraEval::get_model_enum(name);
    if (found == TeraEval::UNKNOWN)
        return false;
    *model = found;
    return true;
}

int tie_read_eval_names(TieHandle& h, const char* mode_name, const char* model_name, TeraEval::Mode* mode,
                        TeraEval::Model* model) {
    if (mode_name && !tie_eval_mode(mode_name, mode))
        return h.fail("BAD_MODE", "unknown mode '%.200s'", mode_name);
    if (model_name && !tie_eval_model(model_name, model))
        return h.fail("BAD_MODEL", "unknown model '%.200s'", model_name);
    return TCL_OK;
}

int tie_check_word_list(TieHandle& h, const char* filename, int base) {
    if (base < 2 || base > 36)
        return h.fail("BAD_OPTION", "bad value %d for -base: record ids are read in a base of 2 to 36", base);
    struct stat st;
    if (stat(filename, &st) != 0)
        return TCL_OK;  // missing: the build's own opening reports it
    // A pipe would block the probe below and the build.
    if (!S_ISREG(st.st_mode))
        return h.fail("NOT_A_FILE", "'%.500s' is not a regular file, as a word list must be", filename);
    FILE* probe = fopen(filename, "r");
    if (probe == nullptr) {
        char buf[256];
        int err = errno;
        return h.fail("CANNOT_READ", "cannot read '%.500s': %s", filename, zod_strerror(err, buf, sizeof buf));
    }
    fclose(probe);
    // The same line reader as the build, so that line numbers agree.
    ZodFileInput input(filename, 100000, true, nullptr);
    const char* line = nullptr;
    VInt line_num = 0;
    std::unique_ptr<char[]> field;
    size_t field_size = 0;
    while (input.read_line(&line, &line_num) >= 0 && line != nullptr) {
        const char* tab = strchr(line, '\t');
        if (tab == nullptr)
            continue;
        size_t len = static_cast<size_t>(tab - line);
        if (len + 1 > field_size) {
            field_size = len + 1;
            field.reset(new char[field_size]);
        }
        memcpy(field.get(), line, len);
        field[len] = '\0';
        if (!good_record_id(field.get(), base))
            return h.fail("BAD_RECORD_ID", "%.500s line %ld: record id '%.40s' is no number of base %d below 2^32",
                          filename, static_cast<long>(line_num) + 1, field.get(), base);
    }
    return TCL_OK;
}

int tie_check_input_file(TieHandle& h, const char* what, const char* name) {
    struct stat st;
    char buf[256];
    if (stat(name, &st) != 0) {
        int err = errno;
        return h.fail("CANNOT_READ", "cannot read %s '%.500s': %s", what, name, zod_strerror(err, buf, sizeof buf));
    }
    if (!S_ISREG(st.st_mode))
        return h.fail("NOT_A_FILE", "%s '%.500s' is not a regular file", what, name);
    FILE* probe = fopen(name, "rb");
    if (probe == nullptr) {
        int err = errno;
        return h.fail("CANNOT_READ", "cannot read %s '%.500s': %s", what, name, zod_strerror(err, buf, sizeof buf));
    }
    fclose(probe);
    return TCL_OK;
}
