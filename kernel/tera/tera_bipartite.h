// Optimal assignment: pairs every row of an integer cost matrix with a column
// of its own so that the sum of the chosen costs is as small as possible.
//
// `tera_bipartite_match` solves it by the Hungarian method (Kuhn-Munkres):
// row and column potentials, a queue of the rows of the search forest and a
// slack value per column, cubic in the size of the matrix. `TeraBipartite`
// is its working state and lives for one call.
//
// Costs are added as ints: the caller keeps them small, so that
// (columns + 1) x (largest cost - smallest cost) stays below 2^31 (the phrase
// comparison uses 0 to 255). With negative costs a total of -1 cannot be told
// from a failure.
//
// Ownership: the cost matrix stays the caller's and is only read; the two
// record arrays come from zod_alloc and are freed with the working state.
//
// Threads: a call touches nothing shared except the trace switches
// "BIPARTITE_PRINT" (prints the matrix and the assignment to standard output)
// and "BIPARTITE_PROVE" (checks the optimality conditions and reports a
// failed check); any number of calls may run at once.
#ifndef TERA_BIPARTITE_H
#define TERA_BIPARTITE_H

class TeraBipartite {
public:
    // verSlack of a column no scanned row has reached.
    static constexpr int UNTOUCHED = 2147483647;

    struct Hor;

    // A column. Reduced cost of a cell: cost + costAdd of its column -
    // costSub of its row; never negative, 0 for every paired cell.
    struct Ver {
        int matrixIndex;  // the column's number
        int costAdd;      // column potential; starts at 0
        int verSlack;     // smallest reduced cost from a scanned row; 0: in the forest
        Hor* matchHor;    // row paired with the column, or null
        Hor* backHor;     // row through which the column entered the forest
        Hor* slackHor;    // row that gave verSlack
    };

    // A row.
    struct Hor {
        Hor* next;              // link in the wait queue
        int costSub;            // row potential
        const int* costVector;  // the caller's row (not copied)
        Ver* matchVer;          // column paired with the row, or null
    };

    int numRows;
    int numCols;
    Ver* verArr;          // numCols columns
    Hor* horArr;          // numRows rows
    Hor* waitQueue;       // rows of the search forest, roots first
    Hor** waitQueueEnd;   // link at which the next row is appended

    // Requires: 0 < rows <= cols, `cost` holds `rows` rows of `cols` ints.
    TeraBipartite(const int* const* cost, int rows, int cols);
    ~TeraBipartite();
    TeraBipartite(const TeraBipartite&) = delete;
    TeraBipartite& operator=(const TeraBipartite&) = delete;

    // Row potentials at the row minima and a first greedy pairing; the
    // number of rows left unpaired (all of them queued).
    int init();
    // Grows the forest from the queued rows not yet scanned; 1 when a row
    // was paired, 0 when the queue ran out.
    int search();
    // Potential update by the smallest slack; 1 when it paired a row, 0 when
    // it only grew the forest, -1 when no column can be reached.
    int empty_cell();
    // A fresh forest of the unpaired rows; 0.
    int reinit();
    // Each row's column into `matching` (when not null); the total cost.
    int get_matching(int* matching) const;
    // "Cost Matrix:" and "Optimal Matching:" to standard output.
    void print() const;
    // Checks the optimality conditions; 0, or -1 (reported) on a failure.
    int prove() const;

    long long reduced_cost(const Hor* r, const Ver* c) const {
        return (long long)r->costVector[c->matrixIndex] + c->costAdd - r->costSub;
    }

private:
    Hor** scanLink;  // link of the first queued row search has not scanned

    void append(Hor* r);
    // Pairs c with r, then each column r gave up with its backHor row.
    void augment(Hor* r, Ver* c);
};

// Least total cost of pairing every row with its own column; `cost` holds
// `num_rows` pointers to rows of `num_cols` ints; `matching` (when not null)
// receives each row's column. 0 for no rows (nothing written); -1 for fewer
// columns than rows, a negative size or a null matrix (nothing written).
int tera_bipartite_match(int num_rows, int num_cols, const int* const* cost, int* matching);

#endif
