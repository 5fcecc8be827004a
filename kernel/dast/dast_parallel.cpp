#include "kernel/dast/dast_parallel.h"

namespace {

struct ParallelSettings {
  int buildWorker = 1;
  int multiFieldCollect = 1;
  int multiFieldEval = 1;
  int flexformCollect = 1;
  int flexformEval = 1;
  int flexRegionParallel = 0;
  int singleFieldParallel = 0;
};

ParallelSettings settings;

int clamp_parts(int n) { return n < 1 ? 1 : (n > 64 ? 64 : n); }

}  // namespace

int DastParallelResource::set_build_worker_threads(int n) {
  return settings.buildWorker = clamp_parts(n);
}
int DastParallelResource::set_multifield_collect_parts(int n) {
  return settings.multiFieldCollect = clamp_parts(n);
}
int DastParallelResource::set_multifield_eval_parts(int n) {
  return settings.multiFieldEval = clamp_parts(n);
}
int DastParallelResource::set_flexform_collect_parts(int n) {
  return settings.flexformCollect = clamp_parts(n);
}
int DastParallelResource::set_flexform_eval_parts(int n) {
  return settings.flexformEval = clamp_parts(n);
}
int DastParallelResource::set_single_field_parallel(int n) { return settings.singleFieldParallel = n; }
int DastParallelResource::set_flex_region_parallel(int n) { return settings.flexRegionParallel = n; }

int DastParallelResource::get_build_worker_threads() { return settings.buildWorker; }
int DastParallelResource::get_multifield_collect_parts() { return settings.multiFieldCollect; }
int DastParallelResource::get_multifield_eval_parts() { return settings.multiFieldEval; }
int DastParallelResource::get_single_field_parallel() { return settings.singleFieldParallel; }
int DastParallelResource::get_flex_region_parallel() { return settings.flexRegionParallel; }
int DastParallelResource::get_flexform_collect_parts() {
  return settings.flexRegionParallel > 1 ? 1 : settings.flexformCollect;
}
int DastParallelResource::get_flexform_eval_parts() {
  return settings.flexRegionParallel > 1 ? 1 : settings.flexformEval;
}
