#pragma once

#include <QString>

#include "qt6/Export.h"

namespace Veldrin {

namespace Version {
// The library's version as text and as its three numbers.
VELDRIN_QT6_EXPORT QString string();
VELDRIN_QT6_EXPORT int major();
VELDRIN_QT6_EXPORT int minor();
VELDRIN_QT6_EXPORT int micro();
}

}
