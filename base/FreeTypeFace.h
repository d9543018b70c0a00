#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/Export.h"

// Opens a face from a font file. The renderer, the form code and the
// frontend all open faces through this one function.
VELDRIN_EXPORT FT_Error ft_new_face_from_file(FT_Library library, const char *path, FT_Long faceIndex, FT_Face *face);
