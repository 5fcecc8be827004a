// TeraEdit: entry access, aliases, word-list output and reports.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

const char* TeraEdit::get_entry(Large slot, ZodAttach* at) const {
    if (slot >= numEntry || !stringHandle) return nullptr;
    const char* tokens = stringHandle->get_line(slot, at);
    if (!tokens || !*tokens) return nullptr;
    return mapConfig.convert_reverse(reinterpret_cast<const Token*>(tokens), at);
}

const char* TeraEdit::get_string(Large info, ZodAttach* at) const {
    if (!infoHandle) return nullptr;
    Large slot = infoHandle->get_index(info);
    if (slot == ZodIdMap::NONE) return nullptr;
    return get_entry(slot, at);
}

GetString TeraEdit::get_string_hook() const {
    return [this](unsigned int slot, ZodAttach* at) { return get_entry(slot, at); };
}

char* TeraEdit::get_string_heap() { return stringHandle ? stringHandle->entryBuffer : nullptr; }

int TeraEdit::add_aliases(TeraResult* result, int global_penalty) const {
    if (!aliasMap) return 0;
    return TeraAliasMap::add_aliases(result, aliasMap->get_alias_hook(), get_string_hook(),
                                     global_penalty);
}

int TeraEdit::add_aliases(TeraScanGraph* graph, int global_penalty) const {
    if (!aliasMap) return 0;
    return TeraAliasMap::add_aliases(graph, aliasMap->get_alias_hook(), get_string_hook(),
                                     global_penalty);
}

int TeraEdit::is_equiv(const char* text, Large slot) const {
    if (!text || slot >= numEntry) return 0;
    ZodAttach at;
    if (stringHandle && stringHandle->numEntry) {
        const char* tokens = stringHandle->get_line(slot, &at);
        if (!tokens || !*tokens) return 0;
        return mapConfig.compare(reinterpret_cast<const Token*>(tokens), text, true) == 0;
    }
    if (!bitModule || !lengthSum) return 0;
    const Token* query = mapConfig.convert(text, true, &at);
    if (!query) return 0;
    int len = (int)strlen(reinterpret_cast<const char*>(query));
    // Only a text of the slot's own length is compared: a longer one would
    // read the words of the following section.
    int slot_len = 0;
    while (slot_len < maxLength && (Large)lengthSum[slot_len] <= slot) ++slot_len;
    if (len != slot_len) return 0;
    for (int p = 0; p < len; ++p)
        if (query[p] >= numCols || query[p] >= 250) return 0;
    int section = (int)(slot / 64);
    int words = sectionStart[section + 1] - sectionStart[section];
    if (len > words) return 0;
    TeraModuleCache cache(words);
    VBit** planes = cache.prepare(bitModule, query, len, sectionStart[section]);
    if (!planes) return 0;
    VBit bit = (VBit)1 << (slot % 64);
    for (int p = 0; p < len; ++p)
        if (!planes[p] || !(planes[p][p] & bit)) return 0;
    return 1;
}

int TeraEdit::write(const char* filename, int mode) const {
    FILE* stream = ZodFile::open(filename, "wb");
    if (!stream) return ZOD_ERROR("stream = ZodFile::open(filename, \"wb\")", -1, -1);
    // Sized per line in bytes: texts are UTF-8 and may be far longer than
    // their token count.
    std::vector<char> line(maxLength + 11);
    ZodAttach at;
    int lines = 0;
    bool failed = false;
    auto put = [&](Large info, const char* text) {
        size_t need = strlen(text) + 20;
        if (line.size() < need) line.resize(need);
        int len = tera_entry_print(line.data(), line.size(), info, text);
        line[len] = '\n';
        if (fwrite(line.data(), 1, len + 1, stream) != (size_t)len + 1) failed = true;
        ++lines;
    };
    for (Large slot = 0; slot < numEntry && !failed; ++slot) {
        const char* text = get_entry(slot, &at);
        if (text && *text) {
            const Large* ids = nullptr;
            Large num = infoHandle ? infoHandle->get_array(slot, &ids) : 0;
            if (mode == 0) {
                for (Large i = 0; i < num; ++i) put(ids[i], text);
            } else {
                put(mode == 1 ? num : slot, text);
            }
        }
        at.release();
    }
    if (fclose(stream) != 0) failed = true;
    if (failed) return ZOD_ERROR("fwrite(line, 1, len + 1, stream)", -1, -1);
    return lines;
}

int TeraEdit::write_phonetic(const char* filename, int mode) const {
    return phoneEdit ? phoneEdit->write(filename, mode) : 0;
}

int TeraEdit::write_filter(const char* filename) const {
    return filterEdit ? filterEdit->write(filename, const_cast<TeraMap*>(&mapConfig)) : 0;
}

int TeraEdit::print(ZodReporter* rep) const {
    rep->printf("EDIT STRUCTURE:\n");
    mapConfig.print(rep);
    if (stringHandle) stringHandle->print(rep);
    for (int l = 1; l < maxLength; ++l)
        if (lengthSum[l] != lengthSum[l - 1])
            rep->printf("LENGTH %d\t%d\n", l, lengthSum[l] - lengthSum[l - 1]);
    rep->printf("NUM_MODULES\t%d\n", numCols);
    rep->printf("MODULE_LENGTH\t%d\n", numWords);
    if (bitModule) {
        long compressed = 0, comp_bytes = 0, full_bytes = 0;
        for (int i = 0; i < numCols; ++i) {
            if (bitModule[i].is_compressed()) ++compressed;
            comp_bytes += bitModule[i].get_comp_size();
            full_bytes += bitModule[i].get_full_size();
        }
        rep->printf("COMPRESSED\t%ld\n", compressed);
        rep->printf("COMP_BYTES\t%ld\n", comp_bytes);
        rep->printf("FULL_BYTES\t%ld\n", full_bytes);
        rep->printf("MODUL_SPACE\t%ld\n", comp_bytes + full_bytes);
    } else {
        rep->printf("filtered edit structure\n");
    }
    if (filterEdit) filterEdit->print(rep);
    if (infoHandle) infoHandle->print(rep);
    if (phoneEdit) {
        rep->printf("PHONETIC %p", static_cast<const void*>(phoneCoding));
        phoneEdit->print(rep);
    }
    return 0;
}

int TeraEdit::stats(ZodReporter* rep) const {
    if (!bitModule) return 0;
    TeraModuleCache cache(numWords);
    int* frequency = static_cast<int*>(cache.calloc(sizeof(int) * (numCols > 0 ? numCols : 1)));
    if (!frequency) return ZOD_ERROR("cache.calloc(frequency, numCols)", -1, -1);
    for (int t = 0; t < numCols; ++t) {
        const VBit* words = numWords > 0 ? bitModule[t].get(numWords, 0, &cache) : nullptr;
        int tally[5] = {0, 0, 0, 0, 0};
        int bits = 0;
        if (words) {
            for (int w = 0; w < numWords; ++w) {
                int n = __builtin_popcountll(words[w]);
                bits += n;
                ++tally[std::min(n, 4)];
            }
        }
        frequency[t] = bits;
        int density = numWords > 0 ? (int)((VInt)bits * 64 / numWords) : 0;
        rep->printf("%s: Density %3d  %5d.0 %5d.1 %5d.2 %5d.3 %5d.more\n", bitModule[t].comp_desc(),
                    density, tally[0], tally[1], tally[2], tally[3], tally[4]);
    }
    std::sort(frequency, frequency + numCols);
    rep->printf("Token statistics(sorted by frequency)\n");
    VInt total = 0;
    for (int t = 0; t < numCols; ++t) total += frequency[t];
    VInt running = 0;
    for (int i = 0; i < numCols; ++i) {
        running += frequency[i];
        int density = numWords > 0 ? (int)((VInt)frequency[i] * 64 / numWords) : 0;
        double coverage = total > 0 ? 100.0 * (double)running / (double)total : 0.0;
        rep->printf("TOKEN:%2d\tBITS:%6d\tDENSITY: %4d\tCOVERAGE: %4.1f%%\n", i, frequency[i], density,
                    coverage);
    }
    long compressed = 0, comp_bytes = 0, full_bytes = 0;
    for (int i = 0; i < numCols; ++i) {
        if (bitModule[i].is_compressed()) ++compressed;
        comp_bytes += bitModule[i].get_comp_size();
        full_bytes += bitModule[i].get_full_size();
    }
    rep->printf("Number of compressed modules: %ld\nCompressed :    %8ld\nUncompressed :  %8ld\n"
                "Total size :    %8ld\nOriginal size:  %8ld\n",
                compressed, comp_bytes, full_bytes, comp_bytes + full_bytes,
                (long)numCols * numWords * 8);
    return 0;
}
