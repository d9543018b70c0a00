#pragma once

#include <string>

class Object;

// The one text form of objects in test expectations, compact and unambiguous:
//   [1 /A (6162) <</K 2>> 3 0 R 5000000000L cmd:obj stream<</Length 4>>]
// Strings show their bytes in hexadecimal, 64-bit integers end in L,
// commands read cmd:name, references stay unresolved, streams show their
// dictionary (describeWithData adds their decoded data instead).
std::string describe(const Object &obj);

// The same, a stream (at any depth) as stream(<its decoded bytes>).
std::string describeWithData(const Object &obj);

// The bytes as lower-case hexadecimal text.
std::string hexBytes(const std::string &bytes);
