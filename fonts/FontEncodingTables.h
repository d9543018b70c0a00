#pragma once

// The built-in simple-font encodings: 256 glyph names each, null for unused
// codes.

// MacRomanEncoding, with "space" also at 0xCA and the 15 Mac OS Roman glyphs
// that the PDF table leaves out.
extern const char *const macRomanEncoding[256];
