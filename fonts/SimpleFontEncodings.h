#pragma once

// The built-in encodings of simple fonts: 256 glyph names each, null for
// unused codes. StandardEncoding is fofiType1StandardEncoding
// (fonts/FoFiEncodings.h) and MacRomanEncoding macRomanEncoding
// (fonts/FontEncodingTables.h).

// WinAnsiEncoding with its duplicates: "bullet" at the unused codes, "space"
// at 0xA0 and "hyphen" at 0xAD.
extern const char *const winAnsiEncoding[256];
extern const char *const macExpertEncoding[256];
// The built-in encoding of the Symbol font, without an entry at 0xA0.
extern const char *const symbolEncoding[256];
// The built-in encoding of the ZapfDingbats font, without entries at 0x80 to
// 0x8D.
extern const char *const zapfDingbatsEncoding[256];
