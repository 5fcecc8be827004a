// Test helpers shared by the zod tests: a collecting reporter and scoped
// defaults, temporary files and directories, and the harness that writes a
// saved image through every writer and reads it back in every load mode.
//
// Test-only; one test at a time (the default reporter is process-wide).
#ifndef ZOD_TEST_SUPPORT_H
#define ZOD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace zod_test {

// Runs `fn` on a new registered thread with pooling on, so that the
// allocator state it sees is its own administration's.
template <class F>
void on_registered_thread(F fn) {
    std::thread t([&] {
        ZodThreadSafe registration;
        zod_alloc_init(2000);
        fn();
    });
    t.join();
}

// ---------------------------------------------------------------- images

// The image that `save` writes: measured by a counting pass, then written
// into a buffer of exactly that size.
inline std::string image_of(const std::function<void(ZodFile*)>& save) {
    ZodFile count;
    count.scan();
    save(&count);
    std::string bytes((size_t)count.get_pos(), '\0');
    ZodFile out;
    out.init_write(bytes.data(), count.get_pos());
    save(&out);
    return bytes;
}

// The image of a saved object as `ZodWrap::dump` writes it.
inline std::string wrap_image(const ZodWrap& w) {
    VInt size = w.size();
    std::string buf((size_t)size, '\0');
    EXPECT_EQ(w.collect(buf.data(), size), size);
    return buf;
}

// ---------------------------------------------------------------- reporters

// Keeps every text it receives, with its event code ("" for plain text).
class CollectReporter : public ZodReporter {
public:
    explicit CollectReporter(int time_stamp = 0) : ZodReporter(time_stamp) {}
    int report_func(const char* text) override {
        texts.push_back(text);
        codes.push_back("");
        return (int)strlen(text);
    }
    int event_func(const char* text, const char* event_code) override {
        texts.push_back(text);
        codes.push_back(event_code ? event_code : "");
        return (int)strlen(text);
    }
    // All texts as one, for searches that may cross text boundaries.
    std::string joined() const {
        std::string all;
        for (const std::string& t : texts)
            all += t;
        return all;
    }
    // Whether some single text holds `part`.
    bool has(const std::string& part) const {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    // The failure lines of zod_error among the texts.
    int errors() const {
        int n = 0;
        for (const std::string& t : texts)
            n += t.find("ERROR in") != std::string::npos;
        return n;
    }
    std::vector<std::string> texts;
    std::vector<std::string> codes;
};

// Makes `rep` (when given) the default reporter for a scope; the default of
// before comes back at its end, a cleared default stays cleared.
class ScopedDefault {
public:
    explicit ScopedDefault(ZodReporter* rep = nullptr) : saved(ZodReporter::use_default()) {
        if (rep)
            rep->set_as_default();
    }
    ~ScopedDefault() {
        if (saved == ZodReporter::null())
            ZodReporter::clear_default();
        else
            saved->set_as_default();
    }
    ScopedDefault(const ScopedDefault&) = delete;
    ScopedDefault& operator=(const ScopedDefault&) = delete;

private:
    ZodReporter* saved;
};

// A collecting reporter installed as default for a scope.
class ScopedCollect {
public:
    CollectReporter collect;

private:
    ScopedDefault installed{&collect};  // declared after `collect`: restored before it dies
};

// ---------------------------------------------------------------- processes

// The exit code of child `pid`; a child still running after `seconds` is
// killed so a hung reader cannot hang the suite. -1 when killed or not exited.
inline int wait_child(pid_t pid, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child process, so that a call that would wait for ever
// (an open of a pipe) fails the test instead of hanging it: the body's
// answer as exit code, or -1 when it has not ended within `seconds`.
inline int run_in_child(const std::function<int()>& body, int seconds = 20) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid < 0 ? -1 : wait_child(pid, seconds);
}

// Lowers the largest file this process may write for one scope, standing in
// for a full disk: a write past `bytes` fails (EFBIG) instead of raising
// SIGXFSZ. Saved files are regular files, so a device such as /dev/full
// cannot play that part.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        handler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit low = saved;
        low.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved;
    void (*handler)(int);
};

// ---------------------------------------------------------------- files

// A file name in the test temp directory, unique to this process.
inline std::string temp_path(const std::string& name) {
    return testing::TempDir() + "zod_" + std::to_string(getpid()) + "_" + name;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The lines of a file, without their line ends.
inline std::vector<std::string> slurp_lines(const std::string& path) {
    std::string all = slurp(path);
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos)
            nl = all.size();
        lines.push_back(all.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// The rows joined into one text, each ended by a line feed.
inline std::string lines_text(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows)
        out += r + "\n";
    return out;
}

// Makes `bytes` the whole file; a file that cannot be written fails the test.
inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.is_open()) << "cannot open " << path;
    out.write(bytes.data(), (std::streamsize)bytes.size());
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A fresh directory in the test temp directory, removed with all it holds at
// the end of its scope. Failing to make it throws, which fails the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "zod_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
        dir = buf.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // A name not handed out before: "<n><ext>".
    std::string next_file(const std::string& ext) { return file(std::to_string(made++) + ext); }

private:
    std::string dir;
    int made = 0;
};

// ---------------------------------------------------------------- saved images

typedef std::function<void(ZodFile*)> SaveFn;

// The image `save` writes; the counting writer, the file writer and the
// buffer writer must agree on it byte for byte.
inline std::string save_image(const std::string& path, const SaveFn& save) {
    ZodFile count;
    count.scan();
    save(&count);
    Huge size = count.get_pos();
    ZodFile out;
    EXPECT_EQ(out.build(path.c_str(), nullptr), 0);
    save(&out);
    out.close();
    std::string bytes = slurp(path);
    EXPECT_EQ((Huge)bytes.size(), size);
    std::vector<Mask> buf((size_t)size / 8 + 1);
    ZodFile mem;
    mem.init_write(reinterpret_cast<char*>(buf.data()), size);
    save(&mem);
    EXPECT_EQ(mem.get_pos(), size);
    EXPECT_EQ(memcmp(buf.data(), bytes.data(), (size_t)size), 0);
    return bytes;
}

enum Mode { STREAM, BUFFER, MAPPED };
inline constexpr Mode kModes[] = {STREAM, BUFFER, MAPPED};
inline const char* mode_name(Mode m) { return m == STREAM ? "stream" : m == BUFFER ? "buffer" : "mapped"; }

// An image opened for reading in one mode; the memory lives as long as this.
// Streamed and mapped images are written to `path` first.
class Loaded {
public:
    Loaded(Mode mode, const std::string& path, const std::string& bytes) {
        if (mode == BUFFER) {
            buf.resize(bytes.size() / 8 + 1);  // word-aligned, as a mapping is
            memcpy(buf.data(), bytes.data(), bytes.size());
            ok = file.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()) == 0;
            return;
        }
        spit(path, bytes);
        ok = mode == STREAM ? file.prep(path.c_str(), nullptr) == 0 : file.map(path.c_str()) == 0;
    }
    bool inside(const void* p) const {
        const char* c = static_cast<const char*>(p);
        return c >= file.get_address() && c < file.get_address() + file.mappedSize;
    }
    ZodFile file;
    bool ok = false;

private:
    std::vector<Mask> buf;
};

}  // namespace zod_test

#endif
