// Read and change marks of the objects that running commands work on: the
// one guard by which a command keeps another command (a reporter procedure's
// call on the same thread, or a command of another thread's interpreter)
// from changing an object under it, or from reading an object while it
// changes.
//
// Rules: any number of commands may read an object at once; a command that
// changes it needs it alone. A command that cannot get its marks does not
// wait (the command holding them may be the caller of its reporter
// procedure): it fails with the error code {TIE <command> BUSY}. A change
// is also refused, with {TIE <command> IN_USE}, while another running command
// was given the object (or one it owns) without marking it, and, for a
// record base, while sessions, views or managers hold it.
//
// Marks are taken after a command's arguments are checked and held for its
// kernel call; they key on addresses and own nothing.
//
// Threads: the marks of all interpreters and threads are kept under one
// lock; a set of marks is taken all at once or not at all.
#ifndef SUPPORT_TIE_TIE_USE_H
#define SUPPORT_TIE_TIE_USE_H

#include <initializer_list>

#include "support/tie/tie.h"

class DastBaseRecall;

enum class TieUseKind {
    READ,    // shared with other readers
    CHANGE,  // alone
};

struct TieUseItem {
    const void* object;  // null items are skipped
    TieUseKind kind;
};

// The marks of one command, held until this object goes; all asked for or
// none (a refused set leaves no mark behind).
class TieUse {
public:
    explicit TieUse(std::initializer_list<TieUseItem> items) : TieUse(items.begin(), static_cast<int>(items.size())) {}
    TieUse(const TieUseItem* items, int num_items);
    ~TieUse();
    TieUse(const TieUse&) = delete;
    TieUse& operator=(const TieUse&) = delete;

    bool granted() const { return granted_; }

    // More objects than any command marks at once.
    static const int MAX_ITEMS = 6;

private:
    TieUseItem items_[MAX_ITEMS];
    int numItems_ = 0;
    bool granted_ = false;
};

// The failures of a command that does not get its marks; TCL_ERROR.
int tie_fail_busy(TieHandle& h);
int tie_fail_in_use(TieHandle& h);
// A record base that sessions, views or managers hold: it is not rebuilt,
// reloaded or reconfigured under them (they keep pointers into its fields
// and methods); TCL_ERROR.
int tie_fail_held(TieHandle& h, int holders);

// The checks of a change besides the marks: IN_USE while others hold the
// base (null: no base to check), and IN_USE when another running command
// was given `object` or one it owns. TCL_OK when the change may go on.
int tie_base_held(TieHandle& h, const DastBaseRecall* base);
int tie_used_elsewhere(TieHandle& h, const void* object);

// Runs `call` with the marks `items`; fails BUSY without calling it when
// they are not granted.
template <class Call>
int tie_using(TieHandle& h, std::initializer_list<TieUseItem> items, Call call) {
    TieUse use(items);
    if (!use.granted())
        return tie_fail_busy(h);
    return call();
}

// Runs `call` with `object` marked as read by this command.
template <class Call>
int tie_reading(TieHandle& h, const void* object, Call call) {
    return tie_using(h, {{object, TieUseKind::READ}}, call);
}

// Runs `call` with each of `objects` marked as changed by this command,
// after the checks of tie_base_held (for `base`, which may be among the
// objects) and of tie_used_elsewhere for each object.
template <class Call>
int tie_changing_all(TieHandle& h, std::initializer_list<const void*> objects, const DastBaseRecall* base,
                     Call call) {
    if (tie_base_held(h, base) != TCL_OK)
        return TCL_ERROR;
    TieUseItem items[TieUse::MAX_ITEMS];
    int n = 0;
    for (const void* object : objects)
        if (n < TieUse::MAX_ITEMS)
            items[n++] = TieUseItem{object, TieUseKind::CHANGE};
    TieUse use(items, n);
    if (!use.granted())
        return tie_fail_busy(h);
    for (const void* object : objects)
        if (tie_used_elsewhere(h, object) != TCL_OK)
            return TCL_ERROR;
    return call();
}

// Runs `call` with `object` marked as changed by this command (see
// tie_changing_all).
template <class Call>
int tie_changing(TieHandle& h, const void* object, Call call, const DastBaseRecall* base = nullptr) {
    return tie_changing_all(h, {object}, base, call);
}

// A change of a record base's fields, methods or records: also refused
// while sessions, views or managers hold the base. Marks key on the base's
// address as its recall interface, which a record base shares (the
// interface is its first base class).
template <class Call>
int tie_changing_base(TieHandle& h, const DastBaseRecall* base, Call call) {
    return tie_changing(h, base, call, base);
}

// A command on the object of its "obj" argument (see tie_object_command)
// whose whole body runs under marks: once the handle is read, in call mode
// only, mark(object, call) takes them and runs the body as call.
template <TieObjectPointer P, class Mark, class Body>
int tie_marked_command(TieHandle& h, ZodTimer* timer, HelpOption* help, Mark mark, Body body) {
    return h.run(timer, [&] {
        P object = h.template arg<P>("obj", TieHandle::ARGUMENT);
        if (help != nullptr)
            h.opt("-help", help);
        if (object == nullptr || !h.in_call_mode())
            return body(object);
        return mark(object, [&] { return body(object); });
    });
}

// Such a command that reads its object, or changes it.
template <TieObjectPointer P, class Body>
int tie_read_command(TieHandle& h, ZodTimer* timer, HelpOption* help, Body body) {
    return tie_marked_command<P>(
        h, timer, help, [&h](P object, auto call) { return tie_reading(h, object, call); }, body);
}

template <TieObjectPointer P, class Body>
int tie_change_command(TieHandle& h, ZodTimer* timer, HelpOption* help, Body body) {
    return tie_marked_command<P>(
        h, timer, help, [&h](P object, auto call) { return tie_changing(h, object, call); }, body);
}

#endif  // SUPPORT_TIE_TIE_USE_H
