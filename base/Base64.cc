/*
 * Turns each three input bytes into four characters of six bits each, and pads a shorter last
 * group with "=" so that the output length is a multiple of four.
 */
#include "base/Base64.h"

std::string gbase64Encode(const void *bytes, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *in = static_cast<const unsigned char *>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned int group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out.push_back(alphabet[(group >> 18) & 0x3f]);
        out.push_back(alphabet[(group >> 12) & 0x3f]);
        out.push_back(alphabet[(group >> 6) & 0x3f]);
        out.push_back(alphabet[group & 0x3f]);
    }
    // One or two bytes are left. For "Ma" the group is 0x4d6100, whose top three sextets 19, 22
    // and 4 give "TWE", followed by one "=".
    if (i < length) {
        const bool two = i + 1 < length;
        const unsigned int group = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
        out.push_back(alphabet[(group >> 18) & 0x3f]);
        out.push_back(alphabet[(group >> 12) & 0x3f]);
        out.push_back(two ? alphabet[(group >> 6) & 0x3f] : '=');
        out.push_back('=');
    }
    return out;
}
