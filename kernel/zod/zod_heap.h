// Growable arrays, stacks, queues and heaps of plain elements:
//   DynArray<T>   an array that only grows; slots entering the fill read as zero;
//   DynStack<T>   a stack on a DynArray;
//   DynQueue<T>   a first-in first-out queue kept circularly in a DynArray;
//   DynHeap<T>    a binary min-heap ordered by a comparison function, itself an
//                 owner of memory blocks for its user;
//   IndexHeap<E>  a binary heap of entries that record their own position, so
//                 that an entry can be re-positioned or erased in place.
//
// Elements are copied byte for byte and cleared with zero bytes: no element
// constructor or destructor runs, so `T` must be trivially copyable and all-zero
// bytes must be its empty value. The element block comes from `zod_alloc` and
// is kept until destruction; capacities at least double on growth.
//
// Ownership: a container never owns what its elements point to, with the one
// exception of `DynHeap::del_all`, which deletes them.
//
// Thread rules: no locks; one caller at a time per container.
//
// Access through `operator[]` is unchecked (debug builds assert), as callers
// size the array first. Taking from an empty stack, queue or heap answers the
// zero element (a null entry for `IndexHeap`) and changes nothing.
#ifndef ZOD_HEAP_H
#define ZOD_HEAP_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

template <class T>
class DynArray {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved by byte copy");

public:
    Large allocatedMem = 0;  // capacity, in elements
    Large maxIndex = 0;      // fill: slots below it are in use
    T* elemArray = nullptr;

    explicit DynArray(Large s) { size(s); }
    ~DynArray() { zod_delete(elemArray); }
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;

    // Makes the fill at least `num`; never shrinks. 0, or -1 with the array
    // unchanged when no block could be had.
    int size(Large num) {
        if (maxIndex >= num)
            return 0;
        if (allocatedMem < num) {
            Large cap = allocatedMem * 2;  // wraps for huge arrays; `num` then wins
            if (cap < num)
                cap = num;
            T* block = static_cast<T*>(zod_alloc(static_cast<size_t>(cap) * sizeof(T)));
            if (block == nullptr)
                return -1;
            if (maxIndex > 0)
                std::memcpy(static_cast<void*>(block), elemArray, static_cast<size_t>(maxIndex) * sizeof(T));
            zod_delete(elemArray);
            elemArray = block;
            allocatedMem = cap;
        }
        std::memset(static_cast<void*>(elemArray + maxIndex), 0, static_cast<size_t>(num - maxIndex) * sizeof(T));
        maxIndex = num;
        return 0;
    }

    Large get_mem() const { return allocatedMem; }
    Large get_fill() const { return maxIndex; }

    T& operator[](Large i) {
        assert(i < maxIndex);
        return elemArray[i];
    }
    T operator[](Large i) const {
        assert(i < maxIndex);
        return elemArray[i];
    }
};

template <class T>
class DynStack : public DynArray<T> {
public:
    Large topPos = 0;  // elements on the stack; the fill is its high-water mark

    explicit DynStack(Large s) : DynArray<T>(s) {}

    // 0, or -1 when the stack cannot grow (nothing is stored then).
    int push(T el) {
        if (topPos == UINT32_MAX || this->size(topPos + 1) < 0)
            return -1;
        this->elemArray[topPos++] = el;
        return 0;
    }
    // The top element; the zero element on an empty stack.
    T pop() {
        if (topPos == 0)
            return T{};
        return this->elemArray[--topPos];
    }
    Large get_size() const { return topPos; }
    bool empty() const { return topPos == 0; }
    // The array keeps its fill and block.
    void clear() { topPos = 0; }
};

// The queue uses every slot of the array circularly; the fill always equals
// the capacity. When an append fills the last free slot the array doubles and
// the wrapped front part moves behind the old end, so the elements lie in
// order from `output` up to `input` - 1. A queue made with no slot takes one
// on its first append.
template <class T>
class DynQueue : public DynArray<T> {
public:
    Large input = 0;   // slot of the next append
    Large output = 0;  // slot of the next fetch
    Large filled = 0;  // queued elements

    explicit DynQueue(Large s) : DynArray<T>(s) {}

    // Throws `std::bad_alloc` (queue unchanged) when the queue cannot grow.
    void append(T x) {
        if (this->allocatedMem == 0 && this->size(1) < 0)
            throw std::bad_alloc();
        Large cap = this->allocatedMem;
        this->elemArray[input] = x;
        Large in = input + 1 == cap ? 0 : input + 1;
        if (in != output) {
            input = in;
            ++filled;
            return;
        }
        if (cap > UINT32_MAX / 2 || this->size(2 * cap) < 0)
            throw std::bad_alloc();
        if (in > 0)
            std::memcpy(static_cast<void*>(this->elemArray + cap), this->elemArray, static_cast<size_t>(in) * sizeof(T));
        input = in + cap;
        ++filled;
    }
    // The oldest element; the zero element on an empty queue.
    T fetch() {
        if (input == output)
            return T{};
        T x = this->elemArray[output];
        output = output + 1 == this->allocatedMem ? 0 : output + 1;
        --filled;
        return x;
    }
    bool empty() const { return input == output; }
    Large count() const { return filled; }
};

// A min-heap by `cmp`: cmp(a, b) <= 0 when a may stand above b. Slot 0 holds a
// minimum; the parent of slot i is (i - 1) / 2. Elements that compare equal
// keep their order where they are: an element never passes an equal parent,
// and a sift down takes the left child on a tie.
template <class T>
class DynHeap : public ZodAttach, public DynStack<T> {
public:
    typedef int (*TypedCmp)(T a, T b);
    TypedCmp cmp;

    DynHeap(TypedCmp c, int s) : DynStack<T>(s > 0 ? static_cast<Large>(s) : 0), cmp(c) {}
    ~DynHeap() {
        zod_delete(this->elemArray);
        this->elemArray = nullptr;
        release();
    }

    // 0, or -1 when the heap cannot grow.
    int insert(T el) {
        if (DynStack<T>::push(el) < 0)
            return -1;
        sift_up(this->topPos - 1);
        return 0;
    }
    int push(T el) { return insert(el); }

    // The zero element on an empty heap.
    T get_min() const { return this->topPos == 0 ? T{} : this->elemArray[0]; }

    // Removes and returns a minimum, which stays readable in the slot just past
    // the new end. The zero element, and no change, on an empty heap.
    T del_min() {
        if (this->topPos == 0)
            return T{};
        --this->topPos;
        return del_min_impl(this->topPos);
    }

    // The element in slot `sz` is sifted down from the root over the slots
    // below `sz`, the root is parked in slot `sz` and returned.
    T del_min_impl(VInt sz) {
        T* a = this->elemArray;
        T x = a[sz];
        a[sz] = a[0];
        sift_down(x, static_cast<Large>(sz));
        return a[sz];
    }

    // Adds `sub` and removes a minimum of the former elements (or `sub` on an
    // empty heap); the size stays.
    T replace_min(T sub) {
        if (DynStack<T>::push(sub) < 0)
            throw std::bad_alloc();
        return del_min();
    }

    // Restores the order after the root element's key grew.
    int demote_min() {
        if (this->topPos < 2)
            return 0;
        sift_down(this->elemArray[0], this->topPos);
        return 1;
    }

    // Restores the order after elements were changed or placed in place.
    VInt update() {
        for (Large i = 1; i < this->topPos; ++i)
            sift_up(i);
        return this->topPos;
    }

    // Pops every element and deletes the ones that are not null; returns how
    // many were deleted.
    int del_all() {
        int n = 0;
        while (!this->empty()) {
            T el = DynStack<T>::pop();
            if (el != nullptr) {
                delete el;
                ++n;
            }
        }
        return n;
    }

    Large get_array(T** out) {
        *out = this->elemArray;
        return this->topPos;
    }

private:
    void sift_up(Large i) {
        T* a = this->elemArray;
        T x = a[i];
        while (i > 0) {
            Large parent = (i - 1) / 2;
            if (cmp(a[parent], x) <= 0)
                break;
            a[i] = a[parent];
            i = parent;
        }
        a[i] = x;
    }

    // Sifts `x` down from the root within the first `n` slots.
    void sift_down(T x, Large n) {
        T* a = this->elemArray;
        VUint i = 0;
        for (VUint child = 1; child < n; child = 2 * i + 1) {
            if (child + 1 < n && cmp(a[child], a[child + 1]) > 0)
                ++child;
            if (cmp(x, a[child]) <= 0)
                break;
            a[i] = a[child];
            i = child;
        }
        a[i] = x;
    }
};

// The base of every IndexHeap entry.
class HeapEntry {
public:
    VInt heapIndex = -1;  // position in the heap that holds the entry; -1 in none

    virtual ~HeapEntry() = default;
    // Nonzero when this entry may stand above `other`. Must answer nonzero for
    // equal keys: that is what keeps equal entries from being exchanged.
    virtual int less(HeapEntry* other) const = 0;
};

// A heap of entries that never owns them. Every entry in the heap stands at the
// position its `heapIndex` names.
template <class E>
class IndexHeap : public DynStack<E*> {
public:
    explicit IndexHeap(int s) : DynStack<E*>(s > 0 ? static_cast<Large>(s) : 0) {}

    // Inserts an entry that is in no heap, or re-positions one already here.
    int push(E* e) {
        if (e->heapIndex != -1)
            return relax(e);
        e->heapIndex = this->topPos;
        if (DynStack<E*>::push(e) < 0) {
            e->heapIndex = -1;
            return -1;
        }
        return fall_down(e->heapIndex);
    }

    // Re-positions `e` after its key changed, if it is in this heap.
    int relax(E* e) {
        if (!holds(e))
            return 0;
        update(e->heapIndex, e);
        return 1;
    }

    // The root entry, taken out (null on an empty heap). It stays parked in the
    // slot just past the new end.
    E* pop() {
        if (this->topPos == 0)
            return nullptr;
        Large n = --this->topPos;
        E** a = this->elemArray;
        E* last = a[n];
        E* top = last;
        if (n > 0) {
            top = a[0];
            a[n] = top;
            push_up(last, 0);
        }
        top->heapIndex = -1;
        return top;
    }

    // Removes `e` from wherever it stands, if it is in this heap.
    int erase(E* e) {
        if (!holds(e))
            return 0;
        VInt i = e->heapIndex;
        e->heapIndex = -1;
        --this->topPos;
        if (i < static_cast<VInt>(this->topPos)) {
            E* last = this->elemArray[this->topPos];
            this->elemArray[i] = last;
            last->heapIndex = i;
            update(i, last);
        }
        return 1;
    }

    E* get_min() const { return this->topPos == 0 ? nullptr : this->elemArray[0]; }

    // Moves the entry at `i` toward the root; 1 when it moved.
    int fall_down(VInt i) {
        E** a = this->elemArray;
        E* x = a[i];
        if (i == 0 || a[(i - 1) / 2]->less(x))
            return 0;
        while (i > 0) {
            VInt parent = (i - 1) / 2;
            if (a[parent]->less(x))
                break;
            place(a[parent], i);
            i = parent;
        }
        place(x, i);
        return 1;
    }

    // Places `e` at `i` and moves smaller children up past it.
    int push_up(E* e, VInt i) {
        E** a = this->elemArray;
        VInt n = this->topPos;
        for (VInt child = 2 * i + 1; child < n; child = 2 * i + 1) {
            if (child + 1 < n && !a[child]->less(a[child + 1]))
                ++child;
            if (e->less(a[child]))
                break;
            place(a[child], i);
            i = child;
        }
        place(e, i);
        return 0;
    }

    void update(VInt i, E* e) {
        if (fall_down(i) == 0)
            push_up(e, i);
    }

private:
    bool holds(const E* e) const {
        VInt i = e->heapIndex;
        return i >= 0 && i < static_cast<VInt>(this->topPos) && this->elemArray[i] == e;
    }
    void place(E* e, VInt i) {
        this->elemArray[i] = e;
        e->heapIndex = i;
    }
};

#endif
