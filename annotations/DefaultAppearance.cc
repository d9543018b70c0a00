/*
 * Converts between a default appearance string and its font name, size and colour. Parsing splits
 * the string at white space and finds each operator first, then reads the operands before it;
 * toAppearanceString writes the operators back through the appearance builder.
 */
#include "annotations/DefaultAppearance.h"

#include "annotations/AnnotAppearanceBuilder.h"

#include "base/GooFile.h"
#include "syntax/Lexer.h"

DefaultAppearance::DefaultAppearance(Object &&fontNameA, double fontPtSizeA, std::unique_ptr<AnnotColor> &&fontColorA)
    : fontName(std::move(fontNameA)), fontPtSize(fontPtSizeA), fontColor(std::move(fontColorA))
{
}

DefaultAppearance::~DefaultAppearance() = default;

// Splits at white space only: "0 g" gives two tokens, but "0g" stays one and is not recognised as
// an operator. Leading, trailing and repeated spaces yield no empty tokens.
std::vector<std::string> DefaultAppearance::splitDaTokens(const std::string &da)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < da.size()) {
        while (i < da.size() && Lexer::isSpace(static_cast<unsigned char>(da[i]))) {
            ++i;
        }
        const size_t start = i;
        while (i < da.size() && !Lexer::isSpace(static_cast<unsigned char>(da[i]))) {
            ++i;
        }
        if (i > start) {
            tokens.emplace_back(da, start, i - start);
        }
    }
    return tokens;
}

DefaultAppearance::DefaultAppearance(const GooString *da)
{
    if (!da) {
        return;
    }
    const std::vector<std::string> tokens = splitDaTokens(da->toStr());
    const int count = static_cast<int>(tokens.size());
    int tf = -1;
    for (int i = 0; i < count; ++i) {
        if (tokens[static_cast<size_t>(i)] == "Tf") {
            tf = i;
            break;
        }
    }
    // In "/Helv 12 Tf 0 g" tf is 2, so the size is 12 and the name Helv. With Tf at index 1 only a
    // size is read, at index 0 nothing. The first Tf counts.
    if (tf > 0) {
        fontPtSize = gatof(tokens[static_cast<size_t>(tf - 1)].c_str());
        if (tf >= 2) {
            const std::string &name = tokens[static_cast<size_t>(tf - 2)];
            if (name.size() > 1 && name[0] == '/') {
                fontName = Object(objName, name.c_str() + 1);
            }
        }
    }
    auto number = [&](int i) { return gatof(tokens[static_cast<size_t>(i)].c_str()); };
    // Searches backwards, so the last colour operator wins. One with too few tokens before it is
    // passed over, and if none fits the colour stays unset.
    for (int i = count - 1; i >= 0; --i) {
        const std::string &op = tokens[static_cast<size_t>(i)];
        if (op == "g" && i >= 1) {
            fontColor = std::make_unique<AnnotColor>(number(i - 1));
            break;
        }
        if (op == "rg" && i >= 3) {
            fontColor = std::make_unique<AnnotColor>(number(i - 3), number(i - 2), number(i - 1));
            break;
        }
        if (op == "k" && i >= 4) {
            fontColor = std::make_unique<AnnotColor>(number(i - 4), number(i - 3), number(i - 2), number(i - 1));
            break;
        }
    }
}

std::unique_ptr<GooString> DefaultAppearance::toAppearanceString() const
{
    AnnotAppearanceBuilder builder;
    builder.appendColorOperator(fontColor.get(), true);
    builder.appendFontOperator(fontName, fontPtSize);
    // The buffer belongs to the local builder, so the caller gets a copy.
    return builder.buffer()->copy();
}
