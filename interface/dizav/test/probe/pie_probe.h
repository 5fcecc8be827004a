// Native classes of the test-only module "pie_probe" (see pie_probe.cpp).
#ifndef PIE_PROBE_H
#define PIE_PROBE_H

#include "interface/dizav/pie_handle.h"

#include <memory>
#include <vector>

struct ProbeItem {
  int value;
};

// Owns its items; Python sees items as views.
struct ProbeBox {
  static int live;  // boxes alive, for leak checks
  std::vector<ProbeItem> items;
  std::vector<std::unique_ptr<ProbeBox>> adopted;

  explicit ProbeBox(int size);
  ~ProbeBox();
  // Adopts a non-empty box (its count of adopted boxes) or refuses it (-1).
  int take(ProbeBox* other);
};

// A class without a Python type.
struct ProbeOrphan {
  static int live;
  ProbeOrphan() { ++live; }
  ~ProbeOrphan() { --live; }
};

extern "C" PyObject* PyInit_pie_probe(void);

#endif
