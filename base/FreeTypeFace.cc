/*
 * Opens a font face by passing the arguments to FreeType unchanged.
 */
#include "base/FreeTypeFace.h"

FT_Error ft_new_face_from_file(FT_Library library, const char *path, FT_Long faceIndex, FT_Face *face)
{
    return FT_New_Face(library, path, faceIndex, face);
}
