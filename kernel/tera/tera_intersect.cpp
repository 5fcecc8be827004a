// Id-list intersection and union over views that present every input in the
// ascending order of its shifted values.
//
// A shift may carry the top ids of a list past 2^32 to the bottom of the id
// space; the views rotate such a list instead of copying it, and cut an
// interval that wraps into a bottom piece and a top piece. Shifted values are
// held in 64 bits so that the end 2^32 of a top interval stays comparable; it
// is written out as 0.
#include "kernel/tera/tera_intersect.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "kernel/zod/zod_alloc.h"

namespace {

typedef uint64_t Pos;  // a shifted id or boundary
constexpr Pos kTop = Pos(1) << 32;
constexpr Pos kNone = kTop + 1;  // beyond every boundary

// Below this length of the longer list a plain merge beats the median split.
constexpr size_t kMergeBelow = 20;
// Up to this many ids are tested one by one against a single interval.
constexpr size_t kScanUpTo = 10;

// An explicit list in ascending order of its shifted ids.
class Singles {
public:
    Singles(const Large* ids, int num, Large shift)
        : ids_(ids), n_(ids != nullptr && num > 0 ? (size_t)num : 0), shift_(shift) {
        if (shift_ != 0 && n_ > 0) {
            // Ids from 2^32 - shift on wrap to the bottom of the shifted order.
            Large first_wrapped = (Large)(0u - shift_);
            size_t k = (size_t)(std::lower_bound(ids_, ids_ + n_, first_wrapped) - ids_);
            rot_ = k == n_ ? 0 : k;
        }
    }

    size_t size() const { return n_; }
    Large at(size_t i) const {
        size_t j = i + rot_;
        if (j >= n_)
            j -= n_;
        return (Large)(ids_[j] + shift_);
    }
    // First index in [lo, hi) whose id is not below v (hi when none is).
    size_t lower_bound(size_t lo, size_t hi, Pos v) const {
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (at(mid) < v)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

private:
    const Large* ids_;
    size_t n_;
    Large shift_;
    size_t rot_ = 0;  // raw index of the smallest shifted id
};

// Intervals (from-to pairs or references into a boundary table) as ascending
// pieces [lo, hi) of shifted values, 0 <= lo < hi <= 2^32.
class Pieces {
public:
    static Pieces fromto(const Large* vals, int num, Large shift, bool skip_first) {
        if (vals != nullptr && skip_first && num > 0) {
            ++vals;
            --num;
        }
        size_t p = vals != nullptr && num > 0 ? (size_t)num / 2 : 0;
        return Pieces(vals, nullptr, nullptr, p, shift);
    }
    static Pieces reference(const Large* refs, int num, const Large* table, Large shift) {
        size_t p = refs != nullptr && table != nullptr && num > 0 ? (size_t)num : 0;
        return Pieces(nullptr, refs, table, p, shift);
    }

    size_t size() const { return m_; }
    void get(size_t i, Pos* lo, Pos* hi) const {
        if (split_) {
            if (i == 0) {
                *lo = 0;
                *hi = raw_to(rot_ - 1) + shift_ - kTop;
                return;
            }
            if (i == m_ - 1) {
                *lo = raw_from(rot_ - 1) + shift_;
                *hi = kTop;
                return;
            }
            --i;
        }
        size_t q = i + rot_;
        if (q >= p_)
            q -= p_;
        Pos f = raw_from(q) + shift_;
        Pos t = raw_to(q) + shift_;
        if (f >= kTop) {
            f -= kTop;
            t -= kTop;
        }
        *lo = f;
        *hi = t;
    }
    Pos lo(size_t i) const {
        Pos l, h;
        get(i, &l, &h);
        return l;
    }
    Pos hi(size_t i) const {
        Pos l, h;
        get(i, &l, &h);
        return h;
    }
    // Number of ids in all pieces.
    Pos ids() const {
        Pos n = 0;
        for (size_t i = 0; i < m_; ++i) {
            Pos l, h;
            get(i, &l, &h);
            n += h - l;
        }
        return n;
    }

private:
    Pieces(const Large* vals, const Large* refs, const Large* table, size_t p, Large shift)
        : vals_(vals), refs_(refs), table_(table), p_(p), shift_(shift), rot_(p), m_(p) {
        if (shift_ == 0 || p_ == 0)
            return;
        // First raw interval whose shifted start wraps past 2^32.
        size_t lo = 0, hi = p_;
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (raw_from(mid) + shift_ < kTop)
                lo = mid + 1;
            else
                hi = mid;
        }
        rot_ = lo;
        // The interval before it may start below 2^32 and end above: two pieces.
        if (rot_ > 0 && raw_to(rot_ - 1) + shift_ > kTop) {
            split_ = true;
            m_ = p_ + 1;
        }
    }

    Pos raw_from(size_t q) const { return vals_ != nullptr ? vals_[2 * q] : table_[refs_[q]]; }
    Pos raw_to(size_t q) const {
        if (vals_ == nullptr)
            return table_[refs_[q] + 1];
        Large t = vals_[2 * q + 1];
        return t == 0 ? kTop : t;  // a from-to end of 0 closes at the top
    }

    const Large* vals_;
    const Large* refs_;
    const Large* table_;
    size_t p_;      // raw intervals
    Large shift_;
    size_t rot_;    // raw index of the first wrapped interval (p_ when none)
    size_t m_;      // pieces
    bool split_ = false;  // raw interval rot_ - 1 wraps: first and last piece
};

// The output array with the capacity fixed before the work.
class Out {
public:
    Large* buf = nullptr;
    size_t n = 0;
    size_t cap = 0;

    void put(Pos v) {
        assert(n < cap);
        if (n < cap)
            buf[n++] = (Large)v;  // 2^32 is written as 0
    }
    void put_piece(Pos lo, Pos hi) {
        put(lo);
        put(hi);
    }
};

// Allocates `cap` values and runs `fill`. `header`: a from-to result behind
// the header word 0, which alone counts as no result.
template <class Fill>
int produce(Large** out, Pos cap, ZodAttach* at, bool header, Fill&& fill) {
    if (cap == 0)
        return 0;
    cap += header ? 1 : 0;
    if (cap > (Pos)INT_MAX || at == nullptr)
        return -1;
    Out o;
    o.buf = static_cast<Large*>(at->alloc(cap * sizeof(Large)));
    o.cap = (size_t)cap;
    *out = o.buf;
    if (header)
        o.put(0);
    fill(o);
    if (header && o.n == 1)
        return 0;
    return (int)o.n;
}

// ---------------------------------------------------------------- explicit

void merge_cut(const Singles& a, size_t a0, size_t a1, const Singles& b, size_t b0, size_t b1,
               Out& o) {
    while (a0 < a1 && b0 < b1) {
        Large x = a.at(a0), y = b.at(b0);
        if (x < y) {
            ++a0;
        } else if (y < x) {
            ++b0;
        } else {
            o.put(x);
            ++a0;
            ++b0;
        }
    }
}

// Median split: the shorter list's median is searched in the longer one; the
// left parts recurse, the right parts continue in the loop. Depth stays
// logarithmic because the shorter part at least halves with each level.
void split_cut(const Singles* s, size_t s0, size_t s1, const Singles* l, size_t l0, size_t l1,
               Out& o) {
    for (;;) {
        if (s1 - s0 > l1 - l0) {
            std::swap(s, l);
            std::swap(s0, l0);
            std::swap(s1, l1);
        }
        size_t ns = s1 - s0;
        if (ns == 0)
            return;
        if (l1 - l0 < kMergeBelow) {
            merge_cut(*s, s0, s1, *l, l0, l1, o);
            return;
        }
        size_t mid = s0 + ns / 2;
        Large v = s->at(mid);
        size_t pos = l->lower_bound(l0, l1, v);
        bool found = pos < l1 && l->at(pos) == v;
        if (ns == 1) {
            if (found)
                o.put(v);
            return;
        }
        split_cut(s, s0, mid, l, l0, pos, o);
        if (found) {
            o.put(v);
            ++pos;
        }
        s0 = mid + 1;
        l0 = pos;
    }
}

// Explicit ids inside the pieces.
void cut_single_pieces(const Singles& s, const Pieces& p, Out& o) {
    size_t n = s.size();
    if (p.size() == 1) {
        Pos f, t;
        p.get(0, &f, &t);
        if (n <= kScanUpTo) {
            for (size_t i = 0; i < n; ++i) {
                Large v = s.at(i);
                if (v >= f && v < t)
                    o.put(v);
            }
            return;
        }
        size_t lo = s.lower_bound(0, n, f);
        size_t hi = s.lower_bound(lo, n, t);
        for (size_t i = lo; i < hi; ++i)
            o.put(s.at(i));
        return;
    }
    size_t i = 0;
    for (size_t k = 0; k < p.size() && i < n; ++k) {
        Pos lo, hi;
        p.get(k, &lo, &hi);
        while (i < n && s.at(i) < lo)
            ++i;
        for (; i < n && s.at(i) < hi; ++i)
            o.put(s.at(i));
    }
}

// ---------------------------------------------------------------- intervals

// The pieces of `p` clipped to [f, t); the ones that only touch it are left out.
void cut_one_piece(const Pieces& p, Pos f, Pos t, Out& o) {
    size_t lo = 0, hi = p.size();
    while (lo < hi) {  // first piece ending above f
        size_t mid = lo + (hi - lo) / 2;
        if (p.hi(mid) <= f)
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t first = lo;
    hi = p.size();
    while (lo < hi) {  // first piece starting at or above t
        size_t mid = lo + (hi - lo) / 2;
        if (p.lo(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t k = first; k < lo; ++k) {
        Pos l, h;
        p.get(k, &l, &h);
        o.put_piece(std::max(l, f), std::min(h, t));
    }
}

void cut_pieces(const Pieces& a, const Pieces& b, Out& o) {
    if (a.size() == 1 || b.size() == 1) {
        const Pieces& one = b.size() == 1 ? b : a;
        const Pieces& other = b.size() == 1 ? a : b;
        Pos f, t;
        one.get(0, &f, &t);
        cut_one_piece(other, f, t, o);
        return;
    }
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        Pos alo, ahi, blo, bhi;
        a.get(i, &alo, &ahi);
        b.get(j, &blo, &bhi);
        Pos lo = std::max(alo, blo), hi = std::min(ahi, bhi);
        if (lo < hi)
            o.put_piece(lo, hi);
        if (ahi <= bhi)
            ++i;
        if (bhi <= ahi)
            ++j;
    }
}

// One list's walk over its piece boundaries.
class Cursor {
public:
    explicit Cursor(const Pieces& p) : p_(p) { load(); }
    bool open = false;  // inside a piece
    Pos next() const { return open ? hi_ : i_ < p_.size() ? lo_ : kNone; }
    bool done() const { return !open && i_ >= p_.size(); }
    // Leaves the piece when it ends at v; true when it did.
    bool end_at(Pos v) {
        if (!open || hi_ != v)
            return false;
        open = false;
        ++i_;
        load();
        return true;
    }
    // Enters the next piece when it begins at v; true when it did.
    bool begin_at(Pos v) {
        if (open || i_ >= p_.size() || lo_ != v)
            return false;
        open = true;
        return true;
    }

private:
    void load() {
        if (i_ < p_.size())
            p_.get(i_, &lo_, &hi_);
    }
    const Pieces& p_;
    size_t i_ = 0;
    Pos lo_ = 0, hi_ = 0;
};

// Sweep over both boundary sequences. At a value where one list's pieces end
// and begin while the other list has nothing open and begins nothing, the
// output closes and reopens; any other meeting of boundaries merges.
void uni_pieces(const Pieces& a, const Pieces& b, Out& o) {
    Cursor ca(a), cb(b);
    Pos start = 0;
    while (!ca.done() || !cb.done()) {
        Pos v = std::min(ca.next(), cb.next());
        bool was_a = ca.open, was_b = cb.open;
        bool end_a = ca.end_at(v), begin_a = ca.begin_at(v);
        bool end_b = cb.end_at(v), begin_b = cb.begin_at(v);
        bool before = was_a || was_b, after = ca.open || cb.open;
        bool own_seam = (end_a && begin_a && !was_b && !begin_b) ||
                        (end_b && begin_b && !was_a && !begin_a);
        if (before && (!after || own_seam))
            o.put_piece(start, v);
        if (after && (!before || own_seam))
            start = v;
    }
}

// Union of explicit ids with the pieces written out id by id, through `emit`
// (which may only count).
template <class Emit>
void uni_single_pieces(const Singles& s, const Pieces& p, Emit&& emit) {
    size_t i = 0, n = s.size();
    for (size_t k = 0; k < p.size(); ++k) {
        Pos lo, hi;
        p.get(k, &lo, &hi);
        for (; i < n && s.at(i) < lo; ++i)
            emit.one(s.at(i));
        emit.run(lo, hi);
        while (i < n && s.at(i) < hi)
            ++i;
    }
    for (; i < n; ++i)
        emit.one(s.at(i));
}

struct CountIds {
    Pos n = 0;
    void one(Large) { ++n; }
    void run(Pos lo, Pos hi) { n += hi - lo; }
};

struct WriteIds {
    Out& o;
    void one(Large v) { o.put(v); }
    void run(Pos lo, Pos hi) {
        for (Pos v = lo; v < hi; ++v)
            o.put(v);
    }
};

int uni_single_pieces_out(Large** out, const Singles& s, const Pieces& p, ZodAttach* at) {
    CountIds count;
    uni_single_pieces(s, p, count);
    return produce(out, count.n, at, false, [&](Out& o) {
        WriteIds write{o};
        uni_single_pieces(s, p, write);
    });
}

// Common argument checks: the output pointer and the lengths.
bool bad_args(Large** out, int num1, int num2) {
    if (out == nullptr)
        return true;
    *out = nullptr;
    return num1 < 0 || num2 < 0;
}

}  // namespace

// ---------------------------------------------------------------- intersections

int TeraIntersect::cut_single_single(Large** out, int num1, const Large* list1, Large shift1,
                                     int num2, const Large* list2, Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    Singles a(list1, num1, shift1), b(list2, num2, shift2);
    if (a.size() == 0 || b.size() == 0)
        return 0;
    return produce(out, std::min(a.size(), b.size()), at, false, [&](Out& o) {
        split_cut(&a, 0, a.size(), &b, 0, b.size(), o);
    });
}

int TeraIntersect::cut_single_fromto(Large** out, int num1, const Large* list1, Large shift1,
                                     int num2, const Large* list2, Large shift2, ZodAttach* at,
                                     bool skip_first) {
    if (bad_args(out, num1, num2))
        return -1;
    Singles s(list1, num1, shift1);
    Pieces p = Pieces::fromto(list2, num2, shift2, skip_first);
    if (s.size() == 0 || p.size() == 0)
        return 0;
    return produce(out, s.size(), at, false, [&](Out& o) { cut_single_pieces(s, p, o); });
}

int TeraIntersect::cut_single_reference(Large** out, int num1, const Large* list1, Large shift1,
                                        int num2, const Large* list2, const Large* intervals2,
                                        Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    Singles s(list1, num1, shift1);
    Pieces p = Pieces::reference(list2, num2, intervals2, shift2);
    if (s.size() == 0 || p.size() == 0)
        return 0;
    return produce(out, s.size(), at, false, [&](Out& o) { cut_single_pieces(s, p, o); });
}

// Two piece lists meet in at most size1 + size2 - 1 pieces.
static int cut_pieces_out(Large** out, const Pieces& a, const Pieces& b, ZodAttach* at,
                          bool header) {
    if (a.size() == 0 || b.size() == 0)
        return 0;
    return produce(out, 2 * (Pos)(a.size() + b.size()), at, header,
                   [&](Out& o) { cut_pieces(a, b, o); });
}

int TeraIntersect::cut_fromto_fromto(Large** out, int num1, const Large* list1, Large shift1,
                                     int num2, const Large* list2, Large shift2, ZodAttach* at,
                                     bool skip_first) {
    if (bad_args(out, num1, num2))
        return -1;
    return cut_pieces_out(out, Pieces::fromto(list1, num1, shift1, skip_first),
                          Pieces::fromto(list2, num2, shift2, skip_first), at, skip_first);
}

int TeraIntersect::cut_fromto_reference(Large** out, int num1, const Large* list1, Large shift1,
                                        int num2, const Large* list2, const Large* intervals2,
                                        Large shift2, ZodAttach* at, bool skip_first) {
    if (bad_args(out, num1, num2))
        return -1;
    return cut_pieces_out(out, Pieces::fromto(list1, num1, shift1, skip_first),
                          Pieces::reference(list2, num2, intervals2, shift2), at, skip_first);
}

int TeraIntersect::cut_reference_reference(Large** out, int num1, const Large* list1,
                                           const Large* intervals1, Large shift1, int num2,
                                           const Large* list2, const Large* intervals2,
                                           Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    return cut_pieces_out(out, Pieces::reference(list1, num1, intervals1, shift1),
                          Pieces::reference(list2, num2, intervals2, shift2), at, false);
}

// ---------------------------------------------------------------- unions

int TeraIntersect::uni_single_single(Large** out, int num1, const Large* list1, Large shift1,
                                     int num2, const Large* list2, Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    Singles a(list1, num1, shift1), b(list2, num2, shift2);
    return produce(out, (Pos)a.size() + b.size(), at, false, [&](Out& o) {
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            Large x = a.at(i), y = b.at(j);
            o.put(std::min(x, y));
            i += x <= y;
            j += y <= x;
        }
        for (; i < a.size(); ++i)
            o.put(a.at(i));
        for (; j < b.size(); ++j)
            o.put(b.at(j));
    });
}

int TeraIntersect::uni_single_fromto(Large** out, int num1, const Large* list1, Large shift1,
                                     int num2, const Large* list2, Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    return uni_single_pieces_out(out, Singles(list1, num1, shift1),
                                 Pieces::fromto(list2, num2, shift2, false), at);
}

int TeraIntersect::uni_single_reference(Large** out, int num1, const Large* list1, Large shift1,
                                        int num2, const Large* list2, const Large* intervals2,
                                        Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    return uni_single_pieces_out(out, Singles(list1, num1, shift1),
                                 Pieces::reference(list2, num2, intervals2, shift2), at);
}

// Every output piece opens where a piece of an input begins.
static int uni_pieces_out(Large** out, const Pieces& a, const Pieces& b, ZodAttach* at) {
    return produce(out, 2 * (Pos)(a.size() + b.size()), at, false,
                   [&](Out& o) { uni_pieces(a, b, o); });
}

int TeraIntersect::uni_fromto_fromto(Large** out, int num1, const Large* list1, Large shift1,
                                     int num2, const Large* list2, Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    return uni_pieces_out(out, Pieces::fromto(list1, num1, shift1, false),
                          Pieces::fromto(list2, num2, shift2, false), at);
}

int TeraIntersect::uni_fromto_reference(Large** out, int num1, const Large* list1, Large shift1,
                                        int num2, const Large* list2, const Large* intervals2,
                                        Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    return uni_pieces_out(out, Pieces::fromto(list1, num1, shift1, false),
                          Pieces::reference(list2, num2, intervals2, shift2), at);
}

int TeraIntersect::uni_reference_reference(Large** out, int num1, const Large* list1,
                                           const Large* intervals1, Large shift1, int num2,
                                           const Large* list2, const Large* intervals2,
                                           Large shift2, ZodAttach* at) {
    if (bad_args(out, num1, num2))
        return -1;
    return uni_pieces_out(out, Pieces::reference(list1, num1, intervals1, shift1),
                          Pieces::reference(list2, num2, intervals2, shift2), at);
}

// ---------------------------------------------------------------- others

int TeraIntersect::convert_reference_fromto(Large** out, int num1, const Large* list1,
                                            const Large* intervals1, Large shift1,
                                            ZodAttach* at) {
    if (bad_args(out, num1, 0))
        return -1;
    Pieces p = Pieces::reference(list1, num1, intervals1, shift1);
    return produce(out, 2 * (Pos)p.size(), at, false, [&](Out& o) {
        for (size_t k = 0; k < p.size(); ++k) {
            Pos lo, hi;
            p.get(k, &lo, &hi);
            o.put_piece(lo, hi);
        }
    });
}

bool TeraIntersect::has_intersection_single_single(int num1, const Large* list1, Large shift1,
                                                   int num2, const Large* list2, Large shift2) {
    Singles a(list1, num1, shift1), b(list2, num2, shift2);
    const Singles* s = &a;
    const Singles* l = &b;
    if (s->size() > l->size())
        std::swap(s, l);
    if (s->size() == 0)
        return false;
    size_t i = 0, j = 0;
    if (l->size() < kMergeBelow) {
        while (i < s->size() && j < l->size()) {
            Large x = s->at(i), y = l->at(j);
            if (x == y)
                return true;
            i += x < y;
            j += y < x;
        }
        return false;
    }
    for (; i < s->size() && j < l->size(); ++i) {
        Large v = s->at(i);
        j = l->lower_bound(j, l->size(), v);
        if (j < l->size() && l->at(j) == v)
            return true;
    }
    return false;
}
