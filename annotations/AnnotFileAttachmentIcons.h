#pragma once

#include <string>

#include "base/GooString.h"

class AnnotColor;

// The built-in 24 by 24 icons of file attachments and sounds: a rounded
// square in the current fill colour with a pictogram stroked over it. Names
// are compared exactly; an unknown name gives an empty drawing.
std::string fileAttachmentIconContent(const std::string &iconName);
std::string soundIconContent(const std::string &iconName);

// The whole content of an icon appearance: the fill colour (the annotation
// colour, white without one) and the icon drawing, saved and restored.
GooString iconAppearanceContent(const AnnotColor *color, const std::string &iconDrawing);
