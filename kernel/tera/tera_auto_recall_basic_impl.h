// Internal helpers of the automaton walks (tera_auto_recall_basic_*.cpp):
// reading one state's transition chain. Not for other units.
#ifndef TERA_AUTO_RECALL_BASIC_IMPL_H
#define TERA_AUTO_RECALL_BASIC_IMPL_H

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_base.h"

namespace tera_auto_walk {

constexpr Token Q_WILD = TeraToken::WILDCARD;
constexpr Token Q_ALT_START = TeraToken::ALT_START;
constexpr Token Q_ALT_STOP = TeraToken::ALT_STOP;
constexpr Token Q_WILDSEQ = TeraToken::WILDSEQUENCE;

// A path index moved by a transition's hash. Wrapping: the hashes of a
// damaged instant automaton may be anything, and such an index is refused
// where it is resolved.
inline int path_add(int index, int hash) {
    return static_cast<int>(static_cast<unsigned>(index) + static_cast<unsigned>(hash));
}

// The chain of one state that is no sequence position. `A` is the
// automaton's type: the interface, or a final storage whose accessors then
// inline.
template <class A>
class AutoChainOf {
public:
    AutoChainOf(const A* a, Large state) : firstRec(a->get_base(state)) {}

    bool accepts() const { return firstRec->transToken == 0; }
    // Accept value; requires accepts().
    Large accept_value() const { return firstRec->nextState; }
    // First token of the transitions proper (0 when there is none).
    Token first_token() const { return firstRec->transToken != 0 ? firstRec->transToken : firstRec->nextToken; }
    // The record at distance t from the base; belongs to the state only when
    // its token is t (see trans).
    const TeraAutoTrans* at(Token t) const { return firstRec + (static_cast<int>(t) - firstRec->transToken); }
    // The transition on token t, or null.
    const TeraAutoTrans* trans(Token t) const {
        // The chain ascends from the first record, so a token below it has
        // no transition (and its slot may lie before the array).
        if (t == 0 || t < firstRec->transToken)
            return nullptr;
        const TeraAutoTrans* r = at(t);
        return r->transToken == t ? r : nullptr;
    }

private:
    const TeraAutoTrans* firstRec;
};

using AutoChain = AutoChainOf<TeraAutoDataInterface>;

// Whether a state (no sequence position) accepts.
inline bool accepts(const TeraAutoDataInterface* a, Large state) {
    return !a->is_sequence(state) && a->get_base(state)->transToken == 0;
}

}  // namespace tera_auto_walk

#endif
