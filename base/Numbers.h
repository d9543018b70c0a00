#pragma once

#include <climits>
#include <cmath>

// Numeric helpers for values that come from documents.

// The one conversion from double to int: truncates toward zero, clamps to
// INT_MIN..INT_MAX and maps NaN to 0, so no document value can trigger
// undefined behaviour.
inline int saturatingDoubleToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// The same for 64-bit results.
inline long long saturatingDoubleToInt64(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; LLONG_MAX is not.
    if (value >= 9223372036854775808.0) {
        return LLONG_MAX;
    }
    if (value <= -9223372036854775808.0) {
        return LLONG_MIN;
    }
    return static_cast<long long>(value);
}

// Overflow-checked arithmetic: store the result in *result and return true
// when it overflows, so they read as: if (addOverflows(a, b, &sum)) fail.
template<typename T>
inline bool addOverflows(T a, T b, T *result)
{
    return __builtin_add_overflow(a, b, result);
}

template<typename T>
inline bool subtractOverflows(T a, T b, T *result)
{
    return __builtin_sub_overflow(a, b, result);
}

template<typename T>
inline bool multiplyOverflows(T a, T b, T *result)
{
    return __builtin_mul_overflow(a, b, result);
}
