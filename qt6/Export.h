#pragma once

// Marks a class or function as part of libveldrin-qt6's exported interface;
// the library is built with hidden visibility like the core.
#define VELDRIN_QT6_EXPORT __attribute__((visibility("default")))
