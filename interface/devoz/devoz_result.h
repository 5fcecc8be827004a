// Helpers of the word-result commands shared by the index command modules.
#ifndef TIE_RESULT_H
#define TIE_RESULT_H

class TeraResult;

// Makes a result independent of the index it came from: candidates point
// their texts and record-id lists into the index's string table and hit
// lists, and its query into the index's map (and phonetic coding), which a
// script may delete or rebuild while it still holds the result. Copies them
// into the result's own memory; the query keeps copies of its own. Throws
// std::bad_alloc when memory runs out.
void tie_result_take_over(TeraResult* result);

#endif
