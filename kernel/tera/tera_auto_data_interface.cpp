// Walks shared by every automaton storage, and the listing reader.
#include "kernel/tera/tera_auto_data_interface.h"

#include <cstring>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_id_map.h"

namespace {

const TeraMap* map_or_ident(const TeraMap* map) {
    return map != nullptr ? map : TeraMap::get_ident_map();
}

}  // namespace

TeraAutoDataInterface::~TeraAutoDataInterface() = default;

bool TeraAutoDataInterface::step(Large* state, Large* path, Token t) const {
    if (!is_state(*state))
        return false;
    if (is_sequence(*state))
        return seq_token(state) == t;
    const TeraAutoTrans* first = get_base(*state);
    const TeraAutoTrans* rec = first + ((int)t - (int)first->transToken);
    if (rec->transToken != t)
        return false;
    *path += (Large)get_index(rec);
    *state = rec->nextState;
    return true;
}

bool TeraAutoDataInterface::accepts(Large state) const {
    return is_state(state) && !is_sequence(state) && get_base(state)->transToken == 0;
}

Large TeraAutoDataInterface::get_path_index(const char* str) const {
    if (str == nullptr || get_num_paths() <= 0)
        return 0;
    TeraScan scan(map_or_ident(mapConfigRef), str, true);
    Large state = 0;
    Large path = 0;
    for (Token t = scan.get_next_token(0); t != 0; t = scan.get_next_token(0)) {
        if (!step(&state, &path, t))
            return 0;
    }
    return accepts(state) ? path : 0;
}

Large TeraAutoDataInterface::get_token_path_index(const Token* str) const {
    if (str == nullptr || get_num_paths() <= 0)
        return 0;
    Large state = 0;
    Large path = 0;
    for (; *str != 0; ++str) {
        if (!step(&state, &path, *str))
            return 0;
    }
    return accepts(state) ? path : 0;
}

char* TeraAutoDataInterface::get_entry(int index, ZodAttach* at) const {
    if (index < 0 || index >= get_num_paths())
        return nullptr;
    int len = get_longest_path();
    if (len < 0)
        return nullptr;
    ZodAttach tmp;
    Token* buf = static_cast<Token*>(tmp.alloc((size_t)len + 1));
    Large rest = (Large)index;
    Large state = 0;
    int p = 0;
    for (;;) {
        if (!is_state(state))
            return nullptr;
        if (is_sequence(state)) {
            if (p >= len)
                return nullptr;  // longer than the longest entry: not a built automaton
            buf[p++] = seq_token(&state);
            continue;
        }
        const TeraAutoTrans* first = get_base(state);
        const TeraAutoTrans* base = first - first->transToken;
        Token tok = first->transToken;
        if (tok == 0) {
            if (rest == 0)
                break;
            tok = first->nextToken;
        }
        const TeraAutoTrans* pick = nullptr;
        for (int guard = 0; tok != 0 && guard < 256; ++guard) {
            const TeraAutoTrans* rec = base + tok;
            Large h = (Large)get_index(rec);
            if (h > rest)
                break;
            pick = rec;
            if (h == rest)
                break;
            tok = rec->nextToken;
        }
        if (pick == nullptr || p >= len)
            return nullptr;
        buf[p++] = pick->transToken;
        rest -= (Large)get_index(pick);
        state = pick->nextState;
    }
    buf[p] = 0;
    return map_or_ident(mapConfigRef)->convert_reverse(buf, at);
}

// ---------------------------------------------------------------- readers

TeraAutoReader::~TeraAutoReader() = default;

AutoReader::AutoReader(TeraAutoDataInterface* automaton, ZodIdMap* info_handle)
    : refAuto(automaton),
      refInfoHandle(info_handle),
      curLine(0),
      curIndex(0),
      tokBuf(nullptr),
      lastString(nullptr),
      transStack(nullptr),
      curPos(0),
      curInfo(0),
      infoList(nullptr),
      numInfos(0),
      stateStack(nullptr),
      stackSize(0) {
    // An index without data hands out a reader over no automaton: it lists nothing.
    int longest = automaton != nullptr ? automaton->get_longest_path() : 0;
    stackSize = (longest < 0 ? 0 : longest) + 1;
    tokBuf = static_cast<Token*>(zod_alloc((size_t)stackSize, 0));
    transStack = static_cast<Large*>(zod_alloc((size_t)stackSize * sizeof(Large), 0));
    stateStack = static_cast<Large*>(zod_alloc((size_t)stackSize * sizeof(Large), 0));
}

AutoReader::~AutoReader() {
    zod_delete(tokBuf);
    zod_delete(transStack);
    zod_delete(stateStack);
    memAt.release();
}

int AutoReader::rewind() {
    curLine = 0;
    curIndex = 0;
    curPos = 0;
    curInfo = 0;
    numInfos = 0;
    infoList = nullptr;
    lastString = nullptr;
    transStack[0] = 0;
    stateStack[0] = 0;
    tokBuf[0] = 0;
    memAt.release();
    return 0;
}

VInt AutoReader::get_estimate() {
    return refAuto != nullptr ? refAuto->get_num_paths() : 0;
}

const TeraAutoTrans* AutoReader::record(int depth) const {
    const TeraAutoTrans* first = refAuto->get_base(stateStack[depth]);
    return first + ((VInt)transStack[depth] - (VInt)stateStack[depth]);
}

bool AutoReader::advance() {
    if (refAuto == nullptr || refAuto->get_num_paths() <= 0)
        return false;
    int d = curPos;
    for (; d >= 0; --d) {
        if (!refAuto->is_sequence(stateStack[d]) && record(d)->nextToken != 0)
            break;
    }
    if (d < 0)
        return false;
    const TeraAutoTrans* rec = record(d);
    Token next = rec->nextToken;
    transStack[d] += (Large)next - (Large)rec->transToken;
    tokBuf[d] = next;
    // Down along the first transitions to the next accept transition.
    for (;;) {
        Large target;
        if (refAuto->is_sequence(stateStack[d])) {
            target = stateStack[d];
            refAuto->seq_token(&target);
        } else {
            target = record(d)->nextState;
        }
        if (d + 1 >= stackSize || !refAuto->is_state(target))
            return false;  // deeper than the longest entry: not a built automaton
        ++d;
        stateStack[d] = target;
        transStack[d] = target;
        if (refAuto->is_sequence(target)) {
            Large pos = target;
            tokBuf[d] = refAuto->seq_token(&pos);
            continue;
        }
        tokBuf[d] = refAuto->get_base(target)->transToken;
        if (tokBuf[d] == 0)
            break;
    }
    curPos = d;
    return true;
}

int AutoReader::get_line(const char** string, Large* info, Large* index, VInt* line_num) {
    ++curLine;
    *line_num = curLine;
    if (curInfo < numInfos) {
        *info = infoList[curInfo++];
        *string = lastString;
        *index = (Large)curIndex;
        return 1;
    }
    if (refAuto == nullptr || curIndex >= refAuto->get_num_paths())
        return 0;
    ++curIndex;
    memAt.release();
    lastString = nullptr;
    *index = (Large)curIndex;
    const Large* ids = nullptr;
    numInfos = refInfoHandle != nullptr ? (int)refInfoHandle->get_array((Large)curIndex, &ids) : 0;
    infoList = ids;
    if (numInfos > 0 && ids != nullptr) {
        *info = ids[0];
        curInfo = 1;
    } else {
        numInfos = 0;
        curInfo = 0;
        *info = (Large)curLine;
    }
    if (!advance()) {
        numInfos = 0;
        curInfo = 0;
        return 0;
    }
    lastString = map_or_ident(refAuto->get_map_ref())->convert_reverse(tokBuf, &memAt);
    *string = lastString;
    return 1;
}

int AutoReader::get_line(const char** string, Large* info, VInt* line_num) {
    Large index = 0;
    return get_line(string, info, &index, line_num);
}
