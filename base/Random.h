#pragma once

#include "base/Export.h"

// Fills n bytes from the kernel's cryptographic random source. Encryption
// initialization vectors come from here.
VELDRIN_EXPORT void randomFillBytes(unsigned char *buffer, int n);

// A double uniformly in [0, 1) from the calling thread's minimal-standard
// generator (not for cryptographic use). The renderer's dithering uses it.
VELDRIN_EXPORT double randomUnitDouble();
