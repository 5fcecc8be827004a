#include "kernel/dime/dime_color_method_extension.h"

#include <algorithm>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"

namespace {

const char kFile[] = "dime_color_method_extension";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

Large fail_id(int line, const char* statement) {
  dime_fail(kFile, line, statement);
  return (Large)-1;
}

}  // namespace

DimeColorMethodExt::DimeColorMethodExt(ZodFileMapMem* mem, Large first_base_id)
    : baseIdByMethodId(mem, 0),
      methodIdByBaseId(mem, BLOCK_SIZE, NO_ID),
      colorArray(mem, BLOCK_SIZE, NO_ID),
      firstBaseId(first_base_id) {}

int DimeColorMethodExt::create() {
  isValid = false;
  if (baseIdByMethodId.create() < 0) return fail(__LINE__, "baseIdByMethodId.create()");
  if (methodIdByBaseId.create() < 0) return fail(__LINE__, "methodIdByBaseId.create()");
  if (colorArray.create() < 0) return fail(__LINE__, "colorArray.create()");
  isValid = true;
  return 0;
}

int DimeColorMethodExt::load() {
  isValid = false;
  if (baseIdByMethodId.load() < 0) return fail(__LINE__, "baseIdByMethodId.load()");
  if (methodIdByBaseId.load() < 0) return fail(__LINE__, "methodIdByBaseId.load()");
  if (colorArray.load() < 0) return fail(__LINE__, "colorArray.load()");
  colorMap.remove();
  // A later equal colour replaces an earlier one.
  const Large n = get_num_colors();
  for (Large i = 0; i < n; ++i) colorMap.insert((VInt)colorArray.get(i))->avlValue = i;
  isValid = true;
  return 0;
}

Large DimeColorMethodExt::get_num_colors() const {
  // A damaged map may claim more colours than its blocks hold.
  return colorArray.get_num_backed(colorArray.get_num_items());
}

Large DimeColorMethodExt::append_item(Large base_id, const DimeColor& color) {
  if (!isValid) return fail_id(__LINE__, "isValid");
  // Positions below the first base id would wrap to huge ones.
  if (base_id < firstBaseId || base_id == NO_ID) return fail_id(__LINE__, "base_id >= firstBaseId");
  DimeColor key(color);
  key.set_weight(1);
  auto* node = colorMap.insert((VInt)key.get_color());
  Large id = node->avlValue;
  if (id == NO_ID) {
    id = colorArray.get_num_items();
    if (id == NO_ID) return fail_id(__LINE__, "colorArray.get_num_items() < 0xFFFFFFFF");
    // `set` stores before it raises the shared count.
    if (colorArray.set(id, (unsigned int)key.get_color()) < 0) return fail_id(__LINE__, "colorArray.set(id, key)");
    node = colorMap.insert((VInt)key.get_color());
    node->avlValue = id;
  }
  if (methodIdByBaseId.set(base_id - firstBaseId, (unsigned int)id) < 0)
    return fail_id(__LINE__, "methodIdByBaseId.set(base_id - firstBaseId, id)");
  if (baseIdByMethodId.append(id, base_id) < 0) return fail_id(__LINE__, "baseIdByMethodId.append(id, base_id)");
  return base_id;
}

int DimeColorMethodExt::recall(TeraResult* result, const DimeColor& query, double sigma_sqrd, int offset,
                               int lum_weight, int color_space) const {
  if (!isValid || result == nullptr) return 0;
  const Large n = get_num_colors();
  const Large q_color = query.get_color();
  const double reach = DimeColor::reach_sqrd(result->minValue, sigma_sqrd, offset);
  for (Large from = 0; from < n;) {
    // Block by block: one lookup per block, not per colour.
    const Large in_block = std::min<Large>(n - from, BLOCK_SIZE - (from % BLOCK_SIZE));
    const volatile unsigned int* colors = colorArray.get(from, in_block);
    for (Large k = 0; colors != nullptr && k < in_block; ++k) {
      const Large c = colors[k];
      // The minimum only grows: a colour beyond its reach now stays beyond.
      const double d2 = DimeColor::dist_sqrd(c, q_color, lum_weight, color_space);
      if (d2 > reach) continue;
      const int q = DimeColor::dist2cred(d2, sigma_sqrd, offset);
      if (q <= 0 || !result->accept(q)) continue;  // quality 0 is no match
      const Large* ids = nullptr;
      const Large num = baseIdByMethodId.get_forward(from + k, &ids, result);
      if (num == FM_NONE || num == 0 || ids == nullptr || num > (Large)INT32_MAX) continue;
      const char* text = DimeColor(c).print(result, color_space);
      result->add(q, new TeraCand((int)num, ids, text));
    }
    from += in_block;
  }
  return 0;
}

Large DimeColorMethodExt::get_color_id(Large base_id) const {
  if (!isValid || base_id < firstBaseId) return NO_ID;
  return methodIdByBaseId.get(base_id - firstBaseId);
}

char* DimeColorMethodExt::show(Large base_id, ZodAttach* at, int color_space) const {
  if (base_id < fromLimit) return nullptr;
  const Large id = get_color_id(base_id);
  if (id == NO_ID) return nullptr;
  const Large c = colorArray.get(id);
  if (c == NO_ID) return nullptr;
  return DimeColor(c).print(at, color_space);
}

int DimeColorMethodExt::set_from_limit(Large limit) {
  fromLimit = limit;
  return baseIdByMethodId.set_from_limit(limit);
}

int DimeColorMethodExt::release_snapshot() {
  if (baseIdByMethodId.release_snapshot() < 0) return fail(__LINE__, "baseIdByMethodId.release_snapshot()");
  return 0;
}
