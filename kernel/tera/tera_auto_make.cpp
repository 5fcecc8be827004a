// Build of the automaton word index from a word list: the lines' token
// strings are sorted with their record ids in a string tree (spilled to
// temporary files and merged again when it grows too large) and handed to the
// automaton construction; around it the alias map, the back automaton and the
// phonetic pair are built.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_gen.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

// The temporary files of one automaton: open streams until the merged
// reader takes them over; every file is removed when the build ends.
class TempFiles {
public:
    explicit TempFiles(const char* base) : baseName(base) {}
    ~TempFiles() {
        for (FILE* f : streams)
            if (f != nullptr) fclose(f);
        for (const std::string& n : names) remove(n.c_str());
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    int count() const { return (int)streams.size(); }
    // Opens the next file ("<base>.NNN.tmp"); null (reported) when it cannot be made.
    FILE* next() {
        char ext[16];
        snprintf(ext, sizeof ext, "%03d.tmp", count());
        ZodAttach at;
        const char* name = strext(baseName, ext, &at);
        FILE* f = name ? ZodFile::open(name, "wb+") : nullptr;
        if (f == nullptr) return (FILE*)zod_error(__FILE__, __LINE__, "ZodFile::open(temp_file, \"wb+\")", -1, 0, (void*)nullptr);
        names.emplace_back(name);
        streams.push_back(f);
        return f;
    }
    // Hands the streams over (the reader closes them).
    FILE** release_streams() {
        taken = streams;
        for (FILE*& f : streams) f = nullptr;
        return taken.data();
    }

private:
    const char* baseName;
    std::vector<FILE*> streams;
    std::vector<FILE*> taken;
    std::vector<std::string> names;
};

// Writes the tree's keys in descending order as word-list lines, one per
// record id (an entry without ids as one line with id 0), empties the tree
// to its empty key and puts the lists back into the pool.
int write_temp_file(ListTree* tree, ZodBulk* bulk, const TeraMap* map, FILE* f) {
    ZodAttach at;
    tree->back_remove([&](const char* key, ZodBulk::List** val) -> long {
        if (*key != 0) {
            const char* text = map->convert_reverse(reinterpret_cast<const Token*>(key), &at);
            ZodBulk::List* list = *val;
            if (list == nullptr || list->num == 0) {
                tera_simple_print(f, 0, text);
            } else {
                for (Large id : *list) tera_simple_print(f, id, text);
            }
            at.release();
        }
        bulk->put(*val);
        return 0;
    });
    if (fflush(f) != 0) return ZOD_ERROR("fflush(temp_file)", -1, -1);
    rewind(f);
    return 0;
}

// Reverses a token string of `len` bytes into `out` (len + 1 bytes).
void reverse_tokens(const unsigned char* tok, size_t len, char* out) {
    for (size_t i = 0; i < len; ++i) out[i] = (char)tok[len - 1 - i];
    out[len] = 0;
}

// One reversed entry of a forward automaton and its forward path index;
// `key` holds its first 8 tokens, most significant first (zero-padded), so
// most comparisons never read the string.
struct BackEntry {
    uint64_t key;
    const unsigned char* tokens;
    int32_t forward;
};

// The tokens of the entries by rank among the tokens in use (from 1; 0 ends
// a string): keys of fewer bits, so the sort makes fewer passes.
struct TokenRanks {
    unsigned char rank[256] = {};
    int bits = 0;

    explicit TokenRanks(const std::vector<unsigned char>& text) {
        bool used[256] = {};
        for (unsigned char t : text)
            used[t] = true;
        int n = 0;
        for (int t = 1; t < 256; ++t)
            if (used[t]) rank[t] = (unsigned char)++n;
        bits = std::max(1, (int)std::bit_width((unsigned)n));
    }
    uint64_t first_tokens(const unsigned char* tok) const {
        uint64_t key = 0;
        int i = 0;
        for (; i < 8 && tok[i] != 0; ++i)
            key = key << bits | rank[tok[i]];
        return key << (bits * (8 - i));
    }
};

// Sorts the entries by their token strings in unsigned byte order: by the
// first 8 tokens, then, where those are equal (both strings run on, the
// entries being distinct), by the rest.
void sort_back_entries(std::vector<BackEntry>* entries) {
    sort_by_key(entries);
    BackEntry* a = entries->data();
    const size_t n = entries->size();
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && a[j].key == a[i].key)
            ++j;
        if (j - i > 1) {
            std::sort(a + i, a + j, [](const BackEntry& x, const BackEntry& y) {
                return strcmp(reinterpret_cast<const char*>(x.tokens + 8),
                              reinterpret_cast<const char*>(y.tokens + 8)) < 0;
            });
        }
        i = j;
    }
}

// Serves sorted back entries in descending order, as the automaton
// construction reads them.
class BackEntryReader : public TeraReader {
public:
    explicit BackEntryReader(const std::vector<BackEntry>* e) : entries(e), pos(e->size()) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos == 0) return 0;
        --pos;
        *string = reinterpret_cast<const char*>((*entries)[pos].tokens);
        *info = 0;
        *line_num = (VInt)(entries->size() - pos);
        return 1;
    }
    int rewind() override {
        pos = entries->size();
        return 0;
    }
    VInt get_estimate() override { return (VInt)entries->size(); }

private:
    const std::vector<BackEntry>* entries;
    size_t pos;
};

// A construction on a thread of its own, joined at the latest when this
// goes out of scope.
class SideBuild {
public:
    SideBuild() = default;
    SideBuild(const SideBuild&) = delete;
    SideBuild& operator=(const SideBuild&) = delete;
    ~SideBuild() { join(); }

    // Whether the job could be started; if not, nothing ran.
    bool start(std::function<void()> job) {
        started = zod_create_thread(&handle, std::move(job), 0, &at) == 0;
        return started;
    }
    void join() {
        if (!started)
            return;
        zod_join_threads(1, &handle);
        zod_release_thread_local_mem();
        started = false;
        joined = true;
    }
    bool ran() const { return joined; }

private:
    ZodAttach at;  // the thread's start argument
    pthread_t handle{};
    bool started = false;
    bool joined = false;
};

}  // namespace

int TeraAuto::make(TeraReader* input, const TeraMap* map, int capacity, int options, ZodReporter* rep,
                   TeraAliasReader* aliases, const char* temp_filename) {
    ZodTimeSection ts("Auto make");
    if (rep == nullptr) rep = ZodReporter::null();
    clean();
    isMapped = 0;
    autoFeatures &= ~(HAS_DATA | HAS_BACK | HAS_PHONE_BACK | HAS_ALIASES);
    if (map != nullptr) mapConfig.copy(map);
    infoHandle = new ZodIdMap();
    std::unique_ptr<ListTree> backsuffix(options & INWORD ? new ListTree() : nullptr);

    // The back automaton's input, taken from the sorted tree while it exists.
    std::vector<unsigned char> reversed;
    const bool with_back = (options & BIDIRECT) && !(options & INWORD);
    // Its construction runs beside the forward one once its input is ready;
    // like other worker threads it reports to no one. Without a thread (or
    // input, after a spill) it follows the forward construction.
    int back_paths = -1;
    SideBuild back;
    auto start_back = [&] {
        if (reversed.empty()) return;
        back.start([this, &reversed, &back_paths, capacity, options] {
            tera_auto_side_build = true;
            try {
                back_paths = make_back(nullptr, &backAutoData, &reverseToForward, capacity, options,
                                       ZodReporter::null(), false, &reversed);
            } catch (...) {
                back_paths = -1;  // an exception must not leave the thread
            }
        });
    };
    int num_paths = make_internal(&forwardAutoData, input, &mapConfig, capacity, options, rep, aliases,
                                  temp_filename, backsuffix.get(), infoHandle, with_back ? &reversed : nullptr,
                                  with_back ? std::function<void()>(start_back) : nullptr);
    back.join();
    if (num_paths < 0) return -1;
    if (aliases != nullptr) {
        aliases->rewind();
        build_alias_map(aliases, &aliasMap);
        autoFeatures |= HAS_ALIASES;
    }

    rep->psect(70, "Building Reverse");
    const bool compress = (options & PATH_COMPRESS) != 0;
    if (options & INWORD) {
        backAutoData = new TeraAutoData(TeraMap::get_ident_map(), 0);
        if (backAutoData->make(backsuffix.get(), nullptr, capacity, false, false, compress, 0, nullptr, rep) < 0)
            return ZOD_ERROR("backAutoData->make(backsuffix,nullptr,capacity,0,0,options&PATH_COMPRESS,0,nullptr,rep)",
                             -1, -1);
        backsuffix.reset();
    } else if (options & BIDIRECT) {
        ZodTimeSection tr("Building Reverse");
        autoFeatures |= HAS_BACK;
        if (!back.ran())
            back_paths = make_back(forwardAutoData, &backAutoData, &reverseToForward, capacity, options, rep, false,
                                   &reversed);
        else if (back_paths >= 0 && back_paths != num_paths)
            back_paths = ZOD_ERROR("back automaton paths == forward paths", back_paths, -1);
        if (back_paths < 0) return -1;
        num_paths = back_paths;
    }
    rep->pstop("Building Reverse");
    rep->psect(80, "Building phonetic");
    if ((autoFeatures & HAS_PHONETICS) && phoneTrafo != nullptr) {
        if (make_phonetic(input, capacity, options & ~REVERSE, rep, temp_filename) < 0)
            return ZOD_ERROR("make_phonetic(input, capacity, options, rep, temp_filename)", -1, -1);
    }
    rep->pstop("Building phonetic");
    rep->psect(90, "Compile Cache");
    // Without a reverse-to-forward array (in-word suffixes) there is nothing
    // to turn back candidates with.
    set_bidirect_auto(forwardAutoData, backAutoData,
                      reverseToForward ? new TeraAutoArrayTurner(reverseToForward) : nullptr);
    rep->pstop("Compile Cache");
    rep->pset(100, "");
    autoFeatures |= HAS_DATA;
    return num_paths;
}

int TeraAuto::make_back(TeraAutoData* fwd, TeraAutoData** back_out, int32_t** rev_out, int capacity, int options,
                        ZodReporter* rep, bool phonetic, std::vector<unsigned char>* reversed) {
    // The reversed entries are distinct, so their rank in byte order is
    // their back path index: sorting them once gives both the back
    // automaton's input and the reverse-to-forward array.
    std::vector<unsigned char> text;
    std::vector<BackEntry> entries;
    if (fwd != nullptr)
        entries.reserve((size_t)fwd->get_num_paths());
    if (reversed != nullptr && !reversed->empty()) {
        text.swap(*reversed);
        for (size_t at = 0; at < text.size();) {
            entries.push_back({0, text.data() + at, (int32_t)(entries.size() + 1)});
            at += strlen(reinterpret_cast<const char*>(text.data() + at)) + 1;
        }
    } else {
        if (fwd == nullptr)
            return ZOD_ERROR("make_back: neither entries nor forward automaton", -1, -1);
        text.resize((size_t)(fwd->dictSize + fwd->get_num_paths()));
        size_t used = 0;
        fwd->for_each([&](unsigned char* tok, int idx) {
            size_t len = strlen(reinterpret_cast<char*>(tok));
            if (used + len + 1 > text.size()) return -1;
            reverse_tokens(tok, len, reinterpret_cast<char*>(text.data() + used));
            entries.push_back({0, text.data() + used, (int32_t)idx});
            used += len + 1;
            return 0;
        });
    }
    if (fwd != nullptr && entries.size() + 1 != (size_t)fwd->get_num_paths())
        return ZOD_ERROR("fwd->for_each(reverse entries)", (int)entries.size(), -1);
    {
        const TokenRanks ranks(text);
        for (BackEntry& e : entries)
            e.key = ranks.first_tokens(e.tokens);
    }
    sort_back_entries(&entries);
    {
        // The build reads the strings in sorted order: laid out in that
        // order (their misses overlapped here by fetching ahead), it reads
        // them from consecutive memory.
        std::vector<unsigned char> in_order(text.size());
        constexpr size_t kAhead = 8;
        size_t at = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + kAhead < entries.size())
                zod_prefetch(entries[i + kAhead].tokens);
            const char* tok = reinterpret_cast<const char*>(entries[i].tokens);
            size_t len = strlen(tok);
            std::memcpy(in_order.data() + at, tok, len + 1);
            entries[i].tokens = in_order.data() + at;
            at += len + 1;
        }
        text.swap(in_order);
    }
    TeraAutoData* back = new TeraAutoData(TeraMap::get_ident_map(), 0);
    *back_out = back;
    BackEntryReader back_reader(&entries);
    int num_paths = back->make(nullptr, &back_reader, capacity, false, false, (options & PATH_COMPRESS) != 0,
                               (Large)(entries.size() + 1), nullptr, rep);
    if (num_paths < 0)
        return phonetic ? ZOD_ERROR("num_paths = phoneBackAutoData->make(&back_tree, nullptr, capacity, 0, 0, options&PATH_COMPRESS, 0, nullptr, rep)",
                                    -1, -1)
                        : ZOD_ERROR("num_paths = backAutoData->make(&back_tree, nullptr, capacity, 0, 0, options&PATH_COMPRESS,0, nullptr, rep)",
                                    -1, -1);
    char* raw = new char[((size_t)num_paths + 1) * 4];
    memset(raw, 0xFF, ((size_t)num_paths + 1) * 4);
    int32_t* rev = reinterpret_cast<int32_t*>(raw);
    *rev_out = rev;
    if ((size_t)num_paths != entries.size() + 1)
        return ZOD_ERROR("num_paths == back entries + 1", num_paths, -1);
    for (size_t i = 0; i < entries.size(); ++i) rev[i + 1] = entries[i].forward;
    return num_paths;
}

int TeraAuto::make_internal(TeraAutoData** created_auto_data, TeraReader* input, const TeraMap* map, int capacity,
                            int options, ZodReporter* rep, TeraAliasReader* aliases, const char* temp_filename,
                            ListTree* backsuffix, ZodIdMap* info_handle, std::vector<unsigned char>* reversed,
                            const std::function<void()>& reversed_ready) {
    if (rep == nullptr) rep = ZodReporter::null();
    *created_auto_data = new TeraAutoData(map, 0);
    ListTree tree;
    ZodBulk bulk(100000);
    TempFiles temp(temp_filename);
    const bool no_glob = !(options & ALLOW_WILD);
    const bool reverse_info = (options & REVERSE) != 0;
    const bool path_compress = (options & PATH_COMPRESS) != 0;
    VInt num_strings = 0;
    VInt spilled = 0;
    // A tree whose lists are not all back in the pool is emptied here, on
    // every way out.
    struct TreeGuard {
        ListTree* t;
        ~TreeGuard() { t->remove(); }
    } guard{&tree};

    rep->pscale(100, "");
    rep->psect(20, "Reading File");
    {
        ZodTimeSection tr("Auto Read");
        rep->pscale(input->get_estimate(), "");
        ZodAttach line_at;
        std::vector<char> rev;
        for (;;) {
            const char* text = nullptr;
            Large info = 0;
            VInt line = 0;
            int rc = input->get_line(&text, &info, &line);
            if (rc == 0) break;
            if (rc < 0 || text == nullptr || *text == 0) continue;
            ++num_strings;
            const Token* tok = map->convert(text, no_glob, &line_at);
            if (tok != nullptr) {
                if (!(options & NO_INFO)) {
                    ZodBulk::List** slot = tree.insert(reinterpret_cast<const char*>(tok));
                    if (bulk.inc(*slot, info) == nullptr) return ZOD_ERROR("bulk.inc(list, info)", -1, -1);
                }
                if (backsuffix != nullptr) {
                    size_t len = strlen(reinterpret_cast<const char*>(tok));
                    rev.resize(len + 1);
                    for (size_t l = 2; l <= len; ++l) {
                        reverse_tokens(tok, l, rev.data());
                        backsuffix->insert(rev.data());
                    }
                }
            }
            line_at.release();
            // Told every 1024 lines: a report per line costs more than the line.
            if (num_strings % 1024 == 0 && rep->ppset(num_strings, "") < 0)
                return ZOD_ERROR("rep->ppset(num_strings)", -1, -1);
            if (temp_filename != nullptr && num_strings % spillCheck == 0 && tree.size() > spillKeys) {
                // The last tree needs a file of its own too.
                if (temp.count() >= MAX_TEMP_FILES - 1)
                    return ZOD_ERROR("num_temp_files < 128", -1, -1);
                VInt keys = tree.size();
                FILE* f = temp.next();
                if (f == nullptr || write_temp_file(&tree, &bulk, map, f) < 0) return -1;
                spilled += keys - 1;
            }
        }
    }
    rep->pstop("Reading File");
    rep->psect(70, "Building Automaton");

    if (aliases != nullptr) {
        ZodAttach alias_at;
        const char* to = nullptr;
        const char* from = nullptr;
        int penalty = 0;
        VInt line = 0;
        while (aliases->read_entry(&to, &from, &penalty, &line) >= 1) {
            if (to == nullptr || from == nullptr) {
                rep->ev_wprintf("Skipping line %ld of alias definition due to wrong format\n", (long)line);
                continue;
            }
            const Token* t1 = map->convert(to, no_glob, &alias_at);
            const Token* t2 = map->convert(from, no_glob, &alias_at);
            if (t1) tree.insert(reinterpret_cast<const char*>(t1));
            if (t2) tree.insert(reinterpret_cast<const char*>(t2));
            alias_at.release();
        }
        aliases->rewind();
    }

    int num_paths;
    if (temp.count() == 0) {
        if (reversed != nullptr) {
            // Keys in ascending order: the i-th non-empty key gets path index i.
            reversed->clear();
            tree.const_action([&](const char* key, ZodBulk::List* const*) -> long {
                size_t len = strlen(key);
                if (len == 0) return 0;
                size_t at = reversed->size();
                reversed->resize(at + len + 1);
                reverse_tokens(reinterpret_cast<const unsigned char*>(key), len,
                               reinterpret_cast<char*>(reversed->data() + at));
                return 0;
            });
            if (reversed_ready) reversed_ready();
        }
        num_paths = (*created_auto_data)->make(&tree, nullptr, capacity, reverse_info, false, path_compress, 0,
                                               info_handle, rep);
        if (num_paths < 0)
            return ZOD_ERROR("(*created_auto_data)->make(&tree,nullptr,capacity,reverse_info,0,path_compress,0,info_handle,rep)",
                             -1, -1);
    } else {
        VInt estimate = spilled + tree.size();
        FILE* f = temp.next();
        if (f == nullptr || write_temp_file(&tree, &bulk, map, f) < 0) return -1;
        const int nfiles = temp.count();
        MultiStreamReader mfreader(nfiles, temp.release_streams(), map, no_glob);
        num_paths = (*created_auto_data)->make(nullptr, &mfreader, capacity, reverse_info, false, path_compress,
                                               (Large)estimate, info_handle, rep);
        if (num_paths < 0)
            return ZOD_ERROR("(*created_auto_data)->make(nullptr,&mfreader,capacity,reverse_info,0,path_compress,num_paths,info_handle,rep)",
                             -1, -1);
    }
    rep->pstop("Building Automaton");
    return num_paths;
}

TeraReader* TeraAuto::make_phonetic_reader(TeraReader* input, TeraTransform* trafo) {
    if (forwardAutoData == nullptr) return nullptr;
    return new PhoneAutoReader(input, forwardAutoData, trafo);
}

int TeraAuto::make_phonetic(TeraReader* input, int capacity, int options, ZodReporter* rep,
                            const char* temp_filename) {
    input->rewind();
    std::unique_ptr<TeraReader> phone_reader(make_phonetic_reader(input, phoneTrafo));
    if (!phone_reader) return ZOD_ERROR("make_phonetic_reader(input, phoneTrafo)", -1, -1);
    const TeraMap* phone_map = phoneTrafo->needs_map() ? &mapConfig : TeraMap::get_ident_map();
    phoneInfo = new ZodIdMap();
    std::unique_ptr<ListTree> backsuffix(options & INWORD ? new ListTree() : nullptr);
    std::vector<unsigned char> reversed;
    const bool with_back = (options & BIDIRECT) && !(options & INWORD);
    if (make_internal(&phoneAutoData, phone_reader.get(), phone_map, capacity, options, rep, nullptr, temp_filename,
                      backsuffix.get(), phoneInfo, with_back ? &reversed : nullptr) < 0)
        return ZOD_ERROR("make_internal(&phoneAutoData, phone_reader, phone_map, capacity, options, rep, nullptr, temp_filename, backsuffix, phoneInfo)",
                         -1, -1);
    if (phoneAutoData == nullptr) {
        rep->printf("Error: Making the phonetic forward automaton failed!");
        return -1;
    }
    const bool compress = (options & PATH_COMPRESS) != 0;
    if (options & INWORD) {
        phoneBackAutoData = new TeraAutoData(TeraMap::get_ident_map(), 0);
        if (phoneBackAutoData->make(backsuffix.get(), nullptr, capacity, false, false, compress, 0, nullptr, rep) < 0)
            return ZOD_ERROR("phoneBackAutoData->make(backsuffix,nullptr,capacity,0,0, options&PATH_COMPRESS,0,nullptr,rep)",
                             -1, -1);
    } else if (options & BIDIRECT) {
        ZodTimeSection tr("Building Reverse Phonetic");
        autoFeatures |= HAS_PHONE_BACK;
        if (make_back(phoneAutoData, &phoneBackAutoData, &phoneReverseToForward, capacity, options, rep, true,
                      &reversed) < 0)
            return -1;
        if (phoneBackAutoData == nullptr) {
            rep->printf("Error: Making the phonetic back automaton failed!");
            return -1;
        }
    }
    set_bidirect_phone(phoneAutoData, phoneBackAutoData,
                       phoneReverseToForward ? new TeraAutoArrayTurner(phoneReverseToForward) : nullptr, phoneTrafo);
    return 0;
}

int TeraAuto::build_alias_map(TeraAliasReader* aliases, TeraAliasMap** alias_map) {
    ZodBulk bulk(10000);
    BMap<ZodBulk::List*> lists;
    const char* to = nullptr;
    const char* from = nullptr;
    int penalty = 0;
    VInt line = 0;
    while (aliases->read_entry(&to, &from, &penalty, &line) >= 1) {
        if (to == nullptr || from == nullptr || forwardAutoData == nullptr) continue;
        Large to_id = forwardAutoData->get_path_index(to);
        Large from_id = forwardAutoData->get_path_index(from);
        ZodBulk::List** slot = lists.insert((VInt)from_id);
        bulk.inc(*slot, to_id);
        bulk.inc(*slot, (Large)penalty);
    }
    TeraAliasMap* made = new TeraAliasMap();
    if (lists.size() > 0) made->build(&lists, nullptr);
    delete *alias_map;
    *alias_map = made;
    return 0;
}

// ---------------------------------------------------------------- phonetic reader

int PhoneAutoReader::get_line(const char** string, Large* info, VInt* line_num) {
    lineAt.release();
    const char* text = nullptr;
    int rc = internReader->get_line(&text, info, line_num);
    if (rc < 1) return rc;
    *info = autoData->get_path_index(text);
    const char* code = text ? phoneRef->code(text, &lineAt) : nullptr;
    *string = code ? code : "";
    return 1;
}

int PhoneAutoReader::rewind() { return internReader->rewind(); }

VInt PhoneAutoReader::get_estimate() { return internReader->get_estimate(); }
