// The views a result's natives hand out (candidates, suggestions, field
// states) point into the result's arrays. Natives that edit a result drop its
// views; natives that read through a view check it first, so a view taken
// before an edit is refused instead of read.
#ifndef JIE_RESULT_VIEWS_H
#define JIE_RESULT_VIEWS_H

class DastResult;
class JieWrap;

// Every view of `res` handed out so far stops being valid.
void jie_result_edited(const DastResult* res);
// True when `view` still shows `entry`: its result is alive and not edited
// since the view was made; true as well for a handle that is no view of a
// result.
bool jie_result_view_current(const JieWrap* view, const void* entry);

#endif
