#pragma once

// Marks a class or function as part of libveldrin's exported interface. The
// library is built with hidden visibility, so everything else stays internal.
#define VELDRIN_EXPORT __attribute__((visibility("default")))
