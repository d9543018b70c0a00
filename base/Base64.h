#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Export.h"

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
VELDRIN_EXPORT std::string gbase64Encode(const void *bytes, size_t length);

inline std::string gbase64Encode(std::string_view bytes)
{
    return gbase64Encode(bytes.data(), bytes.size());
}
