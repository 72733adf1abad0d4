// A test switch of the library set for one scope and put back to standard when it ends.
#ifndef TAVREL_TEST_SCOPED_SWITCH_H
#define TAVREL_TEST_SCOPED_SWITCH_H

#include "internal.h"

template <typename Mode, void (*set)(Mode)>
class ScopedSwitch {
 public:
  explicit ScopedSwitch(Mode mode) { set(mode); }
  ~ScopedSwitch() { set(Mode::standard); }
  ScopedSwitch(const ScopedSwitch &) = delete;
  ScopedSwitch &operator=(const ScopedSwitch &) = delete;
};

using PairingMode = ScopedSwitch<stl_edge_pairing, stl_set_edge_pairing>;
using OrientationWalk = ScopedSwitch<stl_orientation_walk, stl_set_orientation_walk>;
using SharedWalkMode = ScopedSwitch<stl_shared_walk, stl_set_shared_walk>;

#endif  // TAVREL_TEST_SCOPED_SWITCH_H
