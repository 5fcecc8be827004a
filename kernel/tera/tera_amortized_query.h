// TeraAmortizedQuery: the quality of a stored record for a query whose parts
// already carry hit qualities. Counting and detection give it the qualities
// they found per query part (0 for parts they did not assign to the field)
// and ask for a record's quality without comparing strings again; a field
// method makes one for a scan graph (`create_amortized_query`).
//
// Ownership: the caller of the factory owns the query and deletes it. What a
// query refers to (the method's index) must outlive it.
//
// Threads: a derived class keeps no state that `get_quality` changes, so any
// number of threads may ask one query at once.
#ifndef TERA_AMORTIZED_QUERY_H
#define TERA_AMORTIZED_QUERY_H

class TeraAmortizedQuery {
public:
  TeraAmortizedQuery() = default;
  virtual ~TeraAmortizedQuery() = default;
  TeraAmortizedQuery(const TeraAmortizedQuery&) = delete;
  TeraAmortizedQuery& operator=(const TeraAmortizedQuery&) = delete;

  // The quality 0..255 of `base_id`; `hit_quals` holds one quality per query
  // part, each scaled by `weight`.
  virtual int get_quality(const int* hit_quals, unsigned base_id, int weight) const = 0;
};

#endif
