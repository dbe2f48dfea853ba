// When the background release trims malloc's arenas: after a trim that gave
// back little it waits for what is in use (or resident) to move, instead of
// walking every arena each second for nothing.
#include <gtest/gtest.h>

#include "util/memory_release.hpp"

namespace unit_memory_release {

constexpr std::size_t MiB = 1 << 20;

// Asks and, when due, trims as the release thread does; true when it trimmed.
bool Period(util::TrimPolicy& p, std::size_t resident, std::size_t in_use, std::size_t after_trim) {
  if (!p.Ask(resident) || !p.Due(resident, in_use)) return false;
  p.Trimmed(resident, after_trim, in_use);
  return true;
}

TEST(MemoryRelease, AFutileTrimWaitsForTheMemoryInUseToMove) {
  util::TrimPolicy p(20 * MiB);
  // Little resident: nothing to ask.
  EXPECT_FALSE(p.Ask(40 * MiB));
  // 200 MiB idle, and the trim gives back 150: trimmed, and again next time.
  EXPECT_TRUE(Period(p, 300 * MiB, 100 * MiB, 150 * MiB));
  EXPECT_TRUE(Period(p, 300 * MiB, 100 * MiB, 298 * MiB));
  // That one gave back 2 MiB: a flood's memory pinned among live blocks. The
  // same figures a minute long never trim again.
  int trims = 0;
  for (int s = 0; s < 60; ++s) trims += Period(p, 298 * MiB, 100 * MiB, 297 * MiB);
  EXPECT_EQ(trims, 0);
  // What is in use fell by a step (the flood's connections went): worth a trim,
  // seen at the latest when malloc is asked again.
  for (unsigned s = 0; s < util::kFutileAskEvery && trims == 0; ++s)
    trims += Period(p, 298 * MiB, 60 * MiB, 120 * MiB);
  EXPECT_EQ(trims, 1);
  // After a trim that gave back much, the next second trims as before (and this one gives back little).
  EXPECT_TRUE(Period(p, 200 * MiB, 50 * MiB, 199 * MiB));
  // Futile again; a burst then makes the resident size grow by a step: asked at once, and trimmed.
  EXPECT_FALSE(Period(p, 199 * MiB, 50 * MiB, 199 * MiB));
  EXPECT_TRUE(Period(p, 260 * MiB, 50 * MiB, 100 * MiB));
}

}  // namespace unit_memory_release
