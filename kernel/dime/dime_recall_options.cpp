#include "kernel/dime/dime_recall_options.h"

#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"

void DimeRecallOptions::append(ZodOptionsParser* parser) const {
  parser->add_int_option("min_value", minValue, "Minimum quality for candidate in result set");
  parser->add_int_option("max_dist", maxDist,
                         "Maximum distance from best candidate for candidate in result set");
  parser->add_int_option("num_cands", numCands, "Target number of candidates");
}

void DimeRecallOptions::assign(const ZodOptionsParser* parser) {
  minValue = parser->get_int_value("min_value");
  maxDist = parser->get_int_value("max_dist");
  numCands = parser->get_int_value("num_cands");
}

int DimeRecallOptions::configure(const DimeRecallOptions* other) {
  minValue = other->minValue;
  maxDist = other->maxDist;
  numCands = other->numCands;
  return 0;
}

int DimeRecallOptions::save(ZodFile* file) const {
  file->put_int(minValue);
  file->put_int(maxDist);
  file->put_int(numCands);
  return 0;
}

int DimeRecallOptions::read(ZodFile* file) {
  minValue = file->get_int();
  maxDist = file->get_int();
  numCands = file->get_int();
  return 0;
}
