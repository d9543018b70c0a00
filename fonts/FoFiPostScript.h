#pragma once

#include <string>
#include <string_view>

#include "fonts/FoFiBase.h"

// Every name and string that comes from a font file or a document and goes
// into a generated PostScript font program passes through these two, so that
// a font can never inject PostScript code.

// A PostScript name token body: regular printable characters stay; white
// space, delimiters, control and 8-bit bytes, and '#' itself become '#' and
// two lowercase hex digits, so distinct inputs stay distinct names.
std::string fofiPSName(std::string_view text);

// Writes text as a PostScript string literal: "(", the bytes with "(", ")"
// and "\" escaped by a backslash and bytes below 0x20 or from 0x80 as a
// backslash and three octal digits, a backslash-newline whenever a line
// reaches 64 characters, then ")".
void writePSString(std::string_view text, FontOutputFunc outputFunc, void *outputStream);

// Writes the parent of a Type 0 font whose descendants are named fontName
// followed by "_" and the block number in two hex digits: FMapType 2 over
// nBlocks blocks of 256 codes. fontMatrixLine is a complete "/FontMatrix"
// line.
void writeType0Parent(const std::string &fontName, const std::string &fontMatrixLine, int nBlocks, FontOutputFunc outputFunc, void *outputStream);
