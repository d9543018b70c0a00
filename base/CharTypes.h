#pragma once

// A Unicode code point.
using Unicode = unsigned int;

// A character code of a font: one byte for simple fonts, up to four bytes
// (or a CID) for composite fonts.
using CharCode = unsigned int;

// A character identifier of a CID-keyed font.
using CID = unsigned int;
