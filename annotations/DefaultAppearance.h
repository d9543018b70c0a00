#pragma once

#include <memory>
#include <string>
#include <vector>

#include "annotations/AnnotColor.h"
#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

// The default appearance (DA) of free text and form fields: font resource
// name, size and colour.
class VELDRIN_EXPORT DefaultAppearance
{
public:
    DefaultAppearance(Object &&fontNameA, double fontPtSizeA, std::unique_ptr<AnnotColor> &&fontColorA);
    // A null string gives no name, size -1 and no colour.
    explicit DefaultAppearance(const GooString *da);
    DefaultAppearance(const DefaultAppearance &) = delete;
    DefaultAppearance &operator=(const DefaultAppearance &) = delete;
    ~DefaultAppearance();

    void setFontName(Object &&fontNameA) { fontName = std::move(fontNameA); }
    const Object &getFontName() const { return fontName; }
    void setFontPtSize(double size) { fontPtSize = size; }
    double getFontPtSize() const { return fontPtSize; }
    void setFontColor(std::unique_ptr<AnnotColor> fontColorA) { fontColor = std::move(fontColorA); }
    const AnnotColor *getFontColor() const { return fontColor.get(); }

    // The fill colour operator and the font operator; the font name is
    // written in name syntax.
    std::unique_ptr<GooString> toAppearanceString() const;

    // The white-space separated tokens of a DA string.
    static std::vector<std::string> splitDaTokens(const std::string &da);

private:
    Object fontName;
    double fontPtSize = -1;
    std::unique_ptr<AnnotColor> fontColor;
};
