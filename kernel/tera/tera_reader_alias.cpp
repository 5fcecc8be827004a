// TeraAliasFileReader: the pairs of alias files, one line at a time, each
// line expanded into (target, source) pairs of its alternatives.
#include <cstdlib>
#include <cstring>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_str_util.h"

namespace {

constexpr int kAliasBuffer = 10000;

}  // namespace

TeraAliasFileReader::TeraAliasFileReader(const char* file_name)
    : inputReader(nullptr),
      mapConfig(nullptr),
      mapNormalize(0),
      numTo(0),
      numFrom(0),
      curTo(0),
      curFrom(0),
      fromList(),
      toList(),
      itsPenalty(0),
      deleteReader(true) {
    inputReader = new ZodFileInput(file_name, kAliasBuffer, true);
}

TeraAliasFileReader::TeraAliasFileReader(ZodReader* reader, const TeraMap* map, int normalize)
    : inputReader(reader),
      mapConfig(map),
      mapNormalize(normalize),
      numTo(0),
      numFrom(0),
      curTo(0),
      curFrom(0),
      fromList(),
      toList(),
      itsPenalty(0),
      deleteReader(false) {}

TeraAliasFileReader::~TeraAliasFileReader() {
    if (deleteReader)
        delete inputReader;
}

void TeraAliasFileReader::clear_pending() {
    itsPenalty = 0;
    numTo = 0;
    numFrom = 0;
    curTo = 0;
    curFrom = 0;
}

const char* TeraAliasFileReader::converted(const char* text) {
    if (mapNormalize)
        return mapConfig->normalize(text, true, &at);
    return reinterpret_cast<const char*>(mapConfig->convert(text, true, &at));
}

int TeraAliasFileReader::alias_from_buffer(const char** to, const char** from, int* penalty) {
    if (curFrom >= numFrom && curTo >= numTo) {
        clear_pending();
        return 0;
    }
    if (penalty)
        *penalty = itsPenalty;
    *from = fromList[curFrom];
    *to = numTo > 0 ? toList[curTo] : nullptr;
    if (++curTo >= numTo) {
        ++curFrom;
        if (curFrom < numFrom)
            curTo = 0;
    }
    return 1;
}

int TeraAliasFileReader::read_entry(const char** to, const char** from, int* penalty,
                                    VInt* line_num) {
    if (alias_from_buffer(to, from, penalty))
        return 1;
    if (!inputReader)
        return 0;
    const char* line = nullptr;
    VInt len;
    do {
        len = inputReader->read_line(&line, line_num);
        if (len < 0)
            return 0;
    } while (len == 0);

    at.release();
    clear_pending();
    char* copy = at.attach(line, (long)len);
    char* source = copy;
    char* target = nullptr;
    if (char* tab = strchr(copy, '\t')) {
        *tab = 0;
        target = copy;
        source = tab + 1;
        if (char* tab2 = strchr(source, '\t')) {
            *tab2 = 0;
            itsPenalty = (int)strtol(source, nullptr, 10);
            source = tab2 + 1;
            if (char* tab3 = strchr(source, '\t'))
                *tab3 = 0;
        }
    }
    numFrom = strsplit(source, '|', fromList, MAX_ALTERNATIVES);
    numTo = target ? strsplit(target, '|', toList, MAX_ALTERNATIVES) : 0;
    if (!target)
        toList[0] = nullptr;
    // Each alternative is converted once, not once per pair it is part of.
    if (mapConfig) {
        for (int i = 0; i < numFrom; ++i)
            fromList[i] = const_cast<char*>(converted(fromList[i]));
        for (int i = 0; i < numTo; ++i)
            toList[i] = const_cast<char*>(converted(toList[i]));
    }
    curTo = 0;
    curFrom = 0;
    return alias_from_buffer(to, from, penalty);
}

int TeraAliasFileReader::rewind() {
    // Pairs of the line read before must not precede the file's first pair.
    clear_pending();
    return inputReader ? inputReader->rewind() : 0;
}
