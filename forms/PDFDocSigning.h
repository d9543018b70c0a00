#pragma once

#include <cstdio>
#include <string>

#include "base/Export.h"

class Form;

namespace CryptoSign {
class SigningInterface;
}

// The two helpers of document signing (forms/PDFDocSigning.cc).

// Writes value over the first "9999999999" in text, left-aligned and padded
// with blanks to its ten characters; the position after it, or null when
// there is no placeholder or the value needs more than ten characters.
VELDRIN_EXPORT char *writePaddedOffset(char *text, long long value);

// Feeds the file's bytes [start, end) to handler in blocks; false without a
// handler, on a failed seek or a short read.
VELDRIN_EXPORT bool hashFileRange(FILE *f, CryptoSign::SigningInterface *handler, long long start, long long end);

// The default-resource font that signature texts are drawn with: Helvetica,
// else Arial, added to the form's resources when it has neither; empty (with
// an internal error) when no font can be had.
std::string findPdfFontNameToUseForSigning(Form *form);
