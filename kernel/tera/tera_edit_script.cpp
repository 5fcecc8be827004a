#include "kernel/tera/tera_edit_script.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_alloc.h"

namespace {

// One position of a query string: a plain character or a class.
struct Pos {
    const char* start;  // the character, or the first member after '['
    int len;            // 1, or the number of members
    bool is_class;
    bool any;           // a plain '?'
};

std::vector<Pos> positions(const char* s, int n, const int* off) {
    std::vector<Pos> out((size_t)n);
    for (int i = 0; i < n; ++i) {
        const char* p = s + off[i];
        if (*p == '[')
            out[(size_t)i] = {p + 1, off[i + 1] - off[i] - 2, true, false};
        else
            out[(size_t)i] = {p, 1, false, *p == '?'};
    }
    return out;
}

class Folder {
public:
    explicit Folder(const Token* map) : table(map) {}
    int operator()(char c) const {
        return table ? table[(unsigned char)c] : (unsigned char)c;
    }

private:
    const Token* table;
};

bool member_of(int folded, const Pos& p, const Folder& fold) {
    for (int i = 0; i < p.len; ++i)
        if (fold(p.start[i]) == folded)
            return true;
    return false;
}

bool matches(const Pos& h, const Pos& v, const Folder& fold) {
    if (h.any || v.any)
        return true;
    if (h.is_class) {
        for (int i = 0; i < h.len; ++i) {
            int c = fold(h.start[i]);
            if (c == 0)
                continue;
            if (v.is_class ? member_of(c, v, fold) : c == fold(*v.start))
                return true;
        }
        return false;
    }
    int c = fold(*h.start);
    if (c == 0)
        return false;
    return v.is_class ? member_of(c, v, fold) : c == fold(*v.start);
}

// The value table (rows: horizontal positions, columns: vertical ones) and
// the match flags, both in the caller's owner.
struct Table {
    int rows;  // H + 1
    int cols;  // V + 1
    int* value;
    unsigned char* match;  // H x V

    int& at(int k, int l) { return value[(size_t)k * (size_t)cols + (size_t)l]; }
    bool m(int k, int l) const { return match[(size_t)k * (size_t)(cols - 1) + (size_t)l] != 0; }
};

void fill(Table* t, int options) {
    int H = t->rows - 1;
    int V = t->cols - 1;
    for (int i = 0; i <= H; ++i)
        t->at(i, 0) = i;
    for (int j = 0; j <= V; ++j)
        t->at(0, j) = (options & TeraEditScript::ALLOW_LEFT) ? 0 : j;
    for (int k = 0; k < H; ++k) {
        for (int l = 0; l < V; ++l) {
            // Only matching positions step diagonally, and at no cost: the
            // trace has no substitution mark, so every value it meets must
            // be explained by a match, a gap or a transposition.
            int v = t->m(k, l) ? t->at(k, l) : INT_MAX;
            int gap = std::min(t->at(k + 1, l), t->at(k, l + 1)) + 1;
            if (gap < v)
                v = gap;
            if ((options & TeraEditScript::ALLOW_TRANSPOSE) && k > 0 && l > 0 && t->m(k, l - 1) &&
                t->m(k - 1, l) && t->at(k - 1, l - 1) + 1 < v)
                v = t->at(k - 1, l - 1) + 1;
            t->at(k + 1, l + 1) = v;
        }
    }
}

// Walks from (k, l) back to row 0 writing marks before `*w`; the column
// where it ends, or -1 for a cell it cannot explain.
int trace(Table* t, int k, int l, int options, char** w) {
    char* p = *w;
    while (k > 0) {
        int v = t->at(k, l);
        if (v == t->at(k - 1, l) + 1) {
            *--p = TeraSign::INSERT;
            --k;
        } else if (l > 0 && v == t->at(k, l - 1) + 1) {
            *--p = TeraSign::REMOVE;
            --l;
        } else if (l > 0 && t->m(k - 1, l - 1) && v == t->at(k - 1, l - 1)) {
            *--p = TeraSign::MATCH;
            --k;
            --l;
        } else if ((options & TeraEditScript::ALLOW_TRANSPOSE) && k >= 2 && l >= 2 &&
                   t->m(k - 1, l - 2) && t->m(k - 2, l - 1) && v == t->at(k - 2, l - 2) + 1) {
            *--p = TeraSign::TRANSR;
            *--p = TeraSign::TRANSL;
            k -= 2;
            l -= 2;
        } else {
            return -1;
        }
    }
    if (!(options & TeraEditScript::ALLOW_LEFT)) {
        while (l > 0) {
            if (t->at(0, l) != t->at(0, l - 1) + 1)
                return -1;
            *--p = TeraSign::REMOVE;
            --l;
        }
    }
    *w = p;
    return l;
}

}  // namespace

int tera_edit(const char* hor, const char* ver, const Token* map, int options, char** edit,
              int* from, int* to) {
    if (edit)
        *edit = nullptr;
    if (!hor || !ver)
        return -1;
    int H = tera_real_len(hor, nullptr);
    int V = tera_real_len(ver, nullptr);
    if (H < 0 || V < 0)
        return -1;

    ZodAttach at;
    int* hoff = static_cast<int*>(at.alloc(sizeof(int) * ((size_t)H + 1)));
    int* voff = static_cast<int*>(at.alloc(sizeof(int) * ((size_t)V + 1)));
    tera_real_len(hor, hoff);
    tera_real_len(ver, voff);
    std::vector<Pos> hp = positions(hor, H, hoff);
    std::vector<Pos> vp = positions(ver, V, voff);

    Table t;
    t.rows = H + 1;
    t.cols = V + 1;
    t.value = static_cast<int*>(at.alloc(sizeof(int) * (size_t)t.rows * (size_t)t.cols));
    t.match = static_cast<unsigned char*>(at.alloc((size_t)H * (size_t)V + 1));
    Folder fold(map);
    for (int k = 0; k < H; ++k)
        for (int l = 0; l < V; ++l)
            t.match[(size_t)k * (size_t)V + (size_t)l] = matches(hp[(size_t)k], vp[(size_t)l], fold);
    fill(&t, options);

    int end = V;
    if (options & TeraEditScript::ALLOW_RIGHT) {
        end = 0;
        for (int j = 1; j <= V; ++j)
            if (t.at(H, j) < t.at(H, end))
                end = j;
    }
    if (to)
        *to = end;
    if (from)
        *from = 0;

    size_t room = (size_t)H + (size_t)V + 1;
    char* buf = static_cast<char*>(at.alloc(room));
    char* w = buf + room - 1;
    *w = 0;
    int start = trace(&t, H, end, options, &w);
    if (start < 0)
        return -1;
    if (from)
        *from = start;
    if (edit) {
        size_t len = (size_t)(buf + room - 1 - w);
        char* out = static_cast<char*>(zod_alloc(len + 1));
        memcpy(out, w, len + 1);
        *edit = out;
    }
    int base = ((options & (TeraEditScript::ALLOW_LEFT | TeraEditScript::ALLOW_RIGHT)) || H >= V) ? H : V;
    return base - t.at(H, end);
}
