#pragma once

#include <string>

#include "base/Export.h"
#include "postscript/PSOutputDev.h"

// The prolog resource of the PostScript device as it is written for one
// level: "%%BeginResource: procset zorb" ... "%%EndResource", followed at
// levels 3 and 3 separable by the two identity CMaps. With
// level1SepSpotColors, level 1 separable also takes the level-2 separable
// lines (custom colours).
VELDRIN_EXPORT std::string zorbProcset(PSLevel level, bool level1SepSpotColors);
