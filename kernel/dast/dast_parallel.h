// DastParallelResource: the process-wide settings that decide how many
// worker threads or parts the parallel operations use (the base build, the
// fixed-form and flexform evaluations, the single-field selection).
//
// Threads: plain values without a lock; set them while no operation that
// reads them runs. Operations read them when they start.
#ifndef DAST_PARALLEL_H
#define DAST_PARALLEL_H

class DastParallelResource {
public:
  // Clamped to 1..64; answer the value stored.
  static int set_build_worker_threads(int n);
  static int set_multifield_collect_parts(int n);
  static int set_multifield_eval_parts(int n);
  static int set_flexform_collect_parts(int n);
  static int set_flexform_eval_parts(int n);
  // Stored as given.
  static int set_single_field_parallel(int n);
  static int set_flex_region_parallel(int n);

  static int get_build_worker_threads();
  static int get_multifield_collect_parts();
  static int get_multifield_eval_parts();
  static int get_single_field_parallel();
  static int get_flex_region_parallel();
  // 1 while the flex-region setting is above 1, else the stored value.
  static int get_flexform_collect_parts();
  static int get_flexform_eval_parts();
};

#endif
