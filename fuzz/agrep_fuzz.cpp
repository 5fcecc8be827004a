// Fuzz target: the approximate grep over untrusted text. Byte 0: bit 0
// transpositions, bits 1..7 the minimum score; byte 1: the pattern length
// (up to 70, so refused patterns are tried too); then the pattern, then the
// text. Checked: every score lies within the pattern length, scores never
// fall below the raised threshold, lines only advance, the cursor stays in
// the buffer, and printing every match succeeds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/tera/tera_agrep.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

// Sends standard output to /dev/null for the life of the object.
class Silence {
public:
    Silence() {
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~Silence() {
        fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    int saved;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    int trans = data[0] & 1;
    int minimum = data[0] >> 1;
    size_t plen = data[1] % 71;
    if (size < 2 + plen)
        return 0;
    std::string pattern((const char*)data + 2, plen);
    pattern = pattern.c_str();  // a C string ends at its first NUL
    std::string text((const char*)data + 2 + plen, size - 2 - plen);
    FILE* in = text.empty() ? tmpfile() : fmemopen(text.data(), text.size(), "rb");
    if (!in)
        return 0;
    Silence quiet;
    TGrep grep(pattern.c_str(), in, minimum);
    check(grep.ready() == (pattern.size() <= (size_t)TGrep::MAX_PATTERN));
    int min = minimum;
    int line = 1;
    int s;
    while ((s = grep.get(min, trans)) > 0) {
        check(s <= (int)pattern.size());
        check(s >= min);
        check(grep.lineNum >= line);
        check(grep.streamPos >= 0 && grep.streamPos <= grep.lastChar && grep.lastChar < TGrep::BUF_SIZE);
        line = grep.lineNum;
        check(grep.report("fuzz", 31, trans) == 0);
        min = s;
    }
    check(s == (grep.ready() ? 0 : -1));
    fclose(in);
    return 0;
}
