#pragma once

// The published tables shared by the Type 1 and CFF parsers. Encodings hold
// 256 glyph names by code, null where a code has no glyph.

extern const char *const fofiType1StandardEncoding[256];
extern const char *const fofiType1ExpertEncoding[256];

// The CFF standard strings, SIDs 0 (".notdef") to 390 ("Semibold").
constexpr int fofiType1CStdStringCount = 391;
extern const char *const fofiType1CStdStrings[fofiType1CStdStringCount];

// The predefined CFF charsets as SIDs by glyph index.
constexpr int fofiType1CISOAdobeCharsetLength = 229;
constexpr int fofiType1CExpertCharsetLength = 166;
constexpr int fofiType1CExpertSubsetCharsetLength = 87;
extern const unsigned short fofiType1CISOAdobeCharset[fofiType1CISOAdobeCharsetLength];
extern const unsigned short fofiType1CExpertCharset[fofiType1CExpertCharsetLength];
extern const unsigned short fofiType1CExpertSubsetCharset[fofiType1CExpertSubsetCharsetLength];
