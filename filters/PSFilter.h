#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "syntax/Stream.h"

// The PostScript text of a decoder: its source's text, then the indentation
// and the decoder's own part. Nothing when the source has no equivalent.
inline std::optional<std::string> appendPSFilter(Stream *source, int psLevel, const char *indent, std::string_view filter)
{
    std::optional<std::string> text = source->getPSFilter(psLevel, indent);
    if (text) {
        text->append(indent);
        text->append(filter);
    }
    return text;
}
