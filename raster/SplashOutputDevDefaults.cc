#include "raster/SplashOutputDev.h"

// Slots of the device whose raster forms are not written yet keep the plain
// OutputDev behaviour here, so the class links whole. Each block goes away
// when its own file defines those members.



