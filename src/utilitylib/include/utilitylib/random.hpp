// Portable uniform random numbers: three shuffled congruential generators.
#pragma once

namespace utilitylib {

// ran: uniform value between 0 and 1. A negative idum (or the first call of
// the process) seeds the generator; idum is then set to 1. The state lasts
// for the whole process.
void randgen71(float& ran, int& idum);

// x: uniform value between 0 and scale. Seeds the generator with -453 on its
// first call, so every process draws the same sequence.
void crandom01(float& x, float scale);

}  // namespace utilitylib
