// Random numbers of the word layer: the C library's `rand` sequence as a
// generator of its own (`TeraRandom`), and a scope that makes `tera_rand`
// and `tera_shuffle` draw from such a generator on one thread
// (`TeraRandScope`).
//
// A build runs under a scope seeded as the C library seeds `rand` at
// process start (1): it draws the same numbers as the first build of a
// fresh process, whatever the process drew before and whatever builds run
// beside it on other threads, so its output does not depend on either.
//
// Ownership: a scope owns its generator. Threads: a generator belongs to
// one thread; a scope serves the thread that made it and must end on it,
// innermost first.
#ifndef TERA_RAND_H
#define TERA_RAND_H

#include <cstdint>
#include <cstdlib>

class TeraRandom {
public:
  explicit TeraRandom(unsigned seed = 1);
  TeraRandom(const TeraRandom&) = delete;
  TeraRandom& operator=(const TeraRandom&) = delete;

  // The next value `rand` would give after `srand(seed)` and the same draws.
  int32_t next();
  // 32 bits from three draws, bits 4-14, 4-14 and 4-13 of each, as
  // `tera_rand` combines them.
  uint32_t word();

private:
  random_data state;
  char stateBuf[128];  // the C library's default state size (its `rand`)
};

class TeraRandScope {
public:
  explicit TeraRandScope(unsigned seed = 1);
  ~TeraRandScope();
  TeraRandScope(const TeraRandScope&) = delete;
  TeraRandScope& operator=(const TeraRandScope&) = delete;

  // The generator `tera_rand` draws from on this thread; null outside every
  // scope (the process-wide `rand`).
  static TeraRandom* current();

private:
  TeraRandom source;
  TeraRandScope* outer;
};

#endif
