#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"

class Form;
class GfxFont;

// One line of text split into runs, each in a font that can show it: the
// given font, or fallback fonts of the form's default resources.
class VELDRIN_EXPORT HorizontalTextLayouter
{
public:
    struct Run
    {
        Run(GooString &&textA, std::string fontNameA, double widthA, int charCountA) : text(std::move(textA)), fontName(std::move(fontNameA)), width(widthA), charCount(charCountA) { }

        GooString text;
        std::string fontName; // empty: the layouter's own font
        double width;
        int charCount;
    };

    HorizontalTextLayouter(const GooString *text, const Form *form, const GfxFont *font, std::optional<double> availableWidth, bool rawCodes);

    double totalWidth() const;
    int totalCharCount() const;
    const std::vector<Run> &getRuns() const { return runs; }
    int getConsumed() const { return consumed; }

    std::vector<Run> runs;
    int consumed = 0;
};
