// Shared by the instant trie and instant automaton data tests: a std::map
// model of (token string -> ids), the transition view of a trie as an
// automaton walk reads it, the same view derived from the model, random keys
// over a small alphabet, and a reader process beside the writer.
#ifndef TERA_INSTANT_SUPPORT_H
#define TERA_INSTANT_SUPPORT_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_instant_trie.h"
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/zod/zod_types.h"

namespace tera_instant_test {

// Entry -> its ids, oldest first.
typedef std::map<std::string, std::vector<Large>> Model;

inline const Token* tok(const std::string& s) { return reinterpret_cast<const Token*>(s.c_str()); }

// Random keys of 0 to 7 letters a..d, so that prefixes are shared.
struct KeyGen {
    explicit KeyGen(unsigned seed) : rng(seed) {}
    std::string next() {
        std::string s(rng() % 8, ' ');
        for (char& c : s)
            c = static_cast<char>('a' + rng() % 4);
        return s;
    }
    std::mt19937 rng;
};

// One transition of a state: its token, target, index value and the
// visible entries below it.
struct Trans {
    int token;
    Large next;
    Large value;
    Large count;
    bool operator==(const Trans& o) const {
        return token == o.token && value == o.value && count == o.count;
    }
};

// What a walk sees: every state's transitions by the state's prefix, and
// every entry with the target of its accept transition (its end node).
struct View {
    std::map<std::string, std::vector<Trans>> trans;
    std::map<std::string, Large> ends;
    bool broken = false;
    bool operator==(const View& o) const { return trans == o.trans && broken == o.broken && ends.size() == o.ends.size(); }
};

// Reads a state's transitions in token order; false when it has none.
typedef std::function<bool(Large state, std::vector<Trans>* out)> ReadState;

inline void walk_view(const ReadState& read, Large state, const std::string& prefix, View* view) {
    if (prefix.size() > 64) {
        view->broken = true;
        return;
    }
    std::vector<Trans> ts;
    if (!read(state, &ts)) {
        view->broken = true;
        return;
    }
    view->trans[prefix] = ts;
    for (const Trans& t : ts) {
        if (t.token == 0)
            view->ends[prefix] = t.next;
        else
            walk_view(read, t.next, prefix + static_cast<char>(t.token), view);
    }
}

inline View read_view(const ReadState& read) {
    View v;
    walk_view(read, 0, "", &v);
    return v;
}

// The view a model implies: the transition for token c of prefix p carries
// the entries sorting before p + c among those under p, and counts those
// under p + c (the end transition counts 1).
inline View model_view(const Model& model) {
    View v;
    auto below = [&](const std::string& p) {
        Large n = 0;
        for (auto it = model.lower_bound(p); it != model.end() && it->first.compare(0, p.size(), p) == 0; ++it)
            ++n;
        return n;
    };
    for (const auto& [key, ids] : model) {
        v.ends[key] = 0;
        for (size_t len = 0; len <= key.size(); ++len)
            v.trans[key.substr(0, len)];
    }
    for (auto& [p, ts] : v.trans) {
        Large first = static_cast<Large>(std::distance(model.begin(), model.lower_bound(p)));
        if (model.count(p))
            ts.push_back(Trans{0, 0, 0, 1});
        for (int c = 1; c < 256; ++c) {
            std::string pc = p + static_cast<char>(c);
            Large n = below(pc);
            if (n == 0)
                continue;
            Large before = static_cast<Large>(std::distance(model.begin(), model.lower_bound(pc))) - first;
            ts.push_back(Trans{c, 0, before, n});
        }
    }
    return v;
}

// A trie state's transitions through create_trans into a scratch block.
inline bool read_trie_state(const TeraInstantTrie& trie, Large state, std::vector<Trans>* out) {
    std::vector<TeraAutoTrans> block(512, TeraAutoTrans{0, 0, 0, 0});
    std::vector<int> longs(TeraInstantTrie::LONG_VALUES, 0);
    uint16_t num_long = 0;
    Token first = 0;
    if (trie.get_transition_start_node(state, &first) == FM_NONE)
        return false;
    if (trie.create_trans(state, block.data(), &num_long, longs.data()) == nullptr)
        return false;
    for (int t = first, guard = 0; guard < 256; ++guard) {
        const TeraAutoTrans& r = block[static_cast<size_t>(t)];
        if (r.transToken != t)
            return false;
        Large value = r.hashIndex < TeraInstantTrie::LONG_THRESHOLD
                          ? r.hashIndex
                          : static_cast<Large>(longs[r.hashIndex - TeraInstantTrie::LONG_THRESHOLD]);
        const volatile TeraInstantTrie::TrieNode* node = trie.nodeArray.get_ref(r.nextState);
        Large count = node != nullptr ? trie.get_num_suffixes(node->suffixIndex) : FM_NONE;
        out->push_back(Trans{t, r.nextState, value, count});
        if (r.nextToken == 0)
            return true;
        if (r.nextToken <= t)
            return false;
        t = r.nextToken;
    }
    return false;
}

// Runs `reader` in a forked process while this one runs `writer`; the
// reader's exit code, or -1 when it crashed or outlived `seconds`.
inline int run_with_reader_process(const std::function<int()>& reader, const std::function<void()>& writer,
                                   int seconds) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        int rc = 3;
        try {
            rc = reader();
        } catch (...) {
        }
        _exit(rc);
    }
    writer();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool read_full(int fd, void* buf, size_t bytes) {
    char* at = static_cast<char*>(buf);
    while (bytes > 0) {
        ssize_t got = read(fd, at, bytes);
        if (got <= 0)
            return false;
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace tera_instant_test

#endif
