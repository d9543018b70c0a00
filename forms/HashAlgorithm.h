#pragma once

// The digest algorithms a signature can name, in the order callers store them.
enum class HashAlgorithm
{
    Unknown = 0,
    Md2 = 1,
    Md5 = 2,
    Sha1 = 3,
    Sha256 = 4,
    Sha384 = 5,
    Sha512 = 6,
    Sha224 = 7
};
