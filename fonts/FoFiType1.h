#pragma once

#include <array>
#include <memory>
#include <string>

#include "base/Export.h"
#include "fonts/FoFiBase.h"

// The clear-text part of a Type 1 font program (ASCII or PFB form): the font
// name and the built-in encoding. Charstrings, subroutines and the encrypted
// portion are left alone.
class VELDRIN_EXPORT FoFiType1 : public FoFiBase
{
public:
    // A parser over a borrowed buffer; it never fails. A PFB is unwrapped into
    // a buffer of the parser's own at once.
    static std::unique_ptr<FoFiType1> make(const unsigned char *buffer, int length);

    ~FoFiType1() override;

    // The name from /FontName without its slash; empty when there is none.
    std::string getName();

    // 256 glyph names by code (null entries for codes without a name): the
    // shared StandardEncoding or the font's own; null when the program has no
    // usable /Encoding.
    const char *const *getEncoding();

private:
    FoFiType1(const unsigned char *buffer, int length);

    void unwrapPFB();
    void parse();
    void parseEncodingArray(size_t &pos);

    std::string name;
    const char *const *encoding = nullptr;
    std::array<std::string, 256> ownedEncodingNames;
    std::array<const char *, 256> ownedEncoding {};
    bool parsed = false;
};
