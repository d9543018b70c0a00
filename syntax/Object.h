#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/Export.h"
#include "base/GooString.h"

class Array;
class Dict;
class Stream;
class XRef;

// An indirect reference. (-1, -1) is the invalid reference.
struct Ref
{
    int num;
    int gen;

    static constexpr Ref INVALID() { return { -1, -1 }; }
};

inline bool operator==(const Ref lhs, const Ref rhs) noexcept
{
    return lhs.num == rhs.num && lhs.gen == rhs.gen;
}

inline bool operator!=(const Ref lhs, const Ref rhs) noexcept
{
    return !(lhs == rhs);
}

inline bool operator<(const Ref lhs, const Ref rhs) noexcept
{
    return lhs.num != rhs.num ? lhs.num < rhs.num : lhs.gen < rhs.gen;
}

template<>
struct std::hash<Ref>
{
    // Computed in 32 bits: size_t is no wider on 32-bit targets, where a
    // 64-bit key folded to size_t would keep the generation only.
    size_t operator()(const Ref ref) const noexcept { return static_cast<size_t>(static_cast<unsigned int>(ref.num) ^ (static_cast<unsigned int>(ref.gen) << 1)); }
};

// The type tag of an Object. The values are fixed.
enum ObjectType : int
{
    objBool = 0,
    objInt = 1,
    objReal = 2,
    objString = 3,
    objName = 4,
    objNull = 5,
    objArray = 6,
    objDict = 7,
    objStream = 8,
    objRef = 9,
    objCmd = 10,
    objError = 11,
    objEOF = 12,
    objNone = 13,
    objInt64 = 14,
    objHexString = 15,
    objDead = 16
};

// A PDF value: a type tag and one value, passed by value and moved. Strings,
// names and commands are owned; arrays, dictionaries and streams are shared
// through their reference counts. A moved-from Object is dead: reading it, or
// using a typed getter on the wrong type, is a programming error that reports
// an internal error and aborts.
class VELDRIN_EXPORT Object
{
public:
    Object() : type(objNone) { }
    ~Object() { free(); }

    explicit Object(bool value) : type(objBool) { booln = value; }
    explicit Object(int value) : type(objInt) { intg = value; }
    explicit Object(double value) : type(objReal) { real = value; }
    explicit Object(long long value) : type(objInt64) { int64g = value; }
    // A string taking over text.
    explicit Object(std::unique_ptr<GooString> text) : type(objString) { string = text.release(); }
    explicit Object(std::string &&text) : type(objString) { string = new GooString(std::move(text)); }
    // A string or hex string taking over text.
    Object(ObjectType typeA, std::unique_ptr<GooString> text);
    // A name or command: the text is copied.
    Object(ObjectType typeA, const char *text);
    Object(ObjectType typeA, std::string_view text);
    // These take over the caller's reference.
    explicit Object(Array *arrayA) : type(objArray) { array = arrayA; }
    explicit Object(Dict *dictA) : type(objDict) { dict = dictA; }
    explicit Object(Stream *streamA) : type(objStream) { stream = streamA; }
    template<typename S, std::enable_if_t<std::is_base_of_v<Stream, S> && !std::is_same_v<Stream, S>, int> = 0>
    explicit Object(S *streamA) : Object(static_cast<Stream *>(streamA))
    {
    }
    explicit Object(Ref refA) : type(objRef) { ref = refA; }
    // null, error, eof or none.
    explicit Object(ObjectType typeA);

    // No implicit conversions from other argument types (size_t, pointers...).
    template<typename T>
    Object(T) = delete;

    Object(Object &&other) noexcept
    {
        type = other.type;
        copyValueFrom(other);
        other.type = objDead;
    }
    Object &operator=(Object &&other) noexcept
    {
        if (this != &other) {
            free();
            type = other.type;
            copyValueFrom(other);
            other.type = objDead;
        }
        return *this;
    }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    static Object null() { return Object(objNull); }
    static Object error() { return Object(objError); }
    static Object eof() { return Object(objEOF); }

    // Strings and texts are duplicated, containers and streams shared.
    Object copy() const;
    // Like copy, but arrays and dictionaries are copied recursively.
    Object deepCopy() const;
    // A reference resolved through xref (when not null), else a copy.
    Object fetch(XRef *xref, int recursion = 0) const;

    // Releases the value; the Object becomes none.
    void free();
    void setToNull()
    {
        free();
        type = objNull;
    }

    ObjectType getType() const
    {
        checkNotDead();
        return type;
    }
    bool isBool() const { return is(objBool); }
    bool isInt() const { return is(objInt); }
    bool isReal() const { return is(objReal); }
    bool isNum() const
    {
        checkNotDead();
        return type == objInt || type == objReal || type == objInt64;
    }
    bool isString() const { return is(objString); }
    bool isHexString() const { return is(objHexString); }
    bool isName() const { return is(objName); }
    bool isNull() const { return is(objNull); }
    bool isArray() const { return is(objArray); }
    bool isDict() const { return is(objDict); }
    bool isStream() const { return is(objStream); }
    bool isRef() const { return is(objRef); }
    bool isCmd() const { return is(objCmd); }
    bool isError() const { return is(objError); }
    bool isEOF() const { return is(objEOF); }
    bool isNone() const { return is(objNone); }
    bool isInt64() const { return is(objInt64); }
    bool isIntOrInt64() const
    {
        checkNotDead();
        return type == objInt || type == objInt64;
    }

    // A name or command equal to text.
    bool isName(std::string_view text) const { return isName() && text == cString; }
    bool isCmd(std::string_view text) const { return isCmd() && text == cString; }
    // A dictionary whose Type is the name dictType.
    bool isDict(std::string_view dictType) const;

    bool getBool() const
    {
        expect(objBool);
        return booln;
    }
    int getInt() const
    {
        expect(objInt);
        return intg;
    }
    double getReal() const
    {
        expect(objReal);
        return real;
    }
    long long getInt64() const
    {
        expect(objInt64);
        return int64g;
    }
    // An int, int64 or real as a double.
    double getNum() const
    {
        if (type == objInt) {
            return intg;
        }
        if (type == objReal) {
            return real;
        }
        if (type == objInt64) {
            return static_cast<double>(int64g);
        }
        abortNotNumber(type);
    }
    // The number, or defaultValue for any other type.
    double getNumWithDefaultValue(double defaultValue) const { return isNum() ? getNum() : defaultValue; }
    bool getBoolWithDefaultValue(bool defaultValue) const { return isBool() ? booln : defaultValue; }
    long long getIntOrInt64() const
    {
        if (type == objInt) {
            return intg;
        }
        if (type == objInt64) {
            return int64g;
        }
        abortNotIntOrInt64(type);
    }
    const GooString *getString() const
    {
        expect(objString);
        return string;
    }
    const GooString *getHexString() const
    {
        expect(objHexString);
        return string;
    }
    // Takes the string out; the Object becomes dead.
    std::unique_ptr<GooString> takeString()
    {
        expect(objString);
        type = objDead;
        return std::unique_ptr<GooString>(string);
    }
    const char *getName() const
    {
        expect(objName);
        return cString;
    }
    const char *getCmd() const
    {
        expect(objCmd);
        return cString;
    }
    Array *getArray() const
    {
        expect(objArray);
        return array;
    }
    Dict *getDict() const
    {
        expect(objDict);
        return dict;
    }
    Stream *getStream() const
    {
        expect(objStream);
        return stream;
    }
    Ref getRef() const
    {
        expect(objRef);
        return ref;
    }
    int getRefNum() const
    {
        expect(objRef);
        return ref.num;
    }
    int getRefGen() const
    {
        expect(objRef);
        return ref.gen;
    }

    // Forwarders to the array, dictionary or stream held (wrong types abort).
    int arrayGetLength() const;
    void arrayAdd(Object &&elem);
    void arrayRemove(int i);
    Object arrayGet(int i, int recursion = 0) const;
    const Object &arrayGetNF(int i) const;

    int dictGetLength() const;
    void dictAdd(std::string_view key, Object &&val);
    void dictSet(std::string_view key, Object &&val);
    void setDictEntry(std::string_view key, Object &&val) { dictSet(key, std::move(val)); }
    void dictRemove(std::string_view key);
    Object dictLookup(std::string_view key, int recursion = 0) const;
    const Object &dictLookupNF(std::string_view key) const;
    const char *dictGetKey(int i) const;
    Object dictGetVal(int i) const;
    const Object &dictGetValNF(int i) const;

    bool streamReset() const;
    Dict *streamGetDict() const;

    const char *getTypeName() const;
    // A PDF-like debug form of the value.
    void print(FILE *f = stdout) const;

private:
    friend class Array;
    friend class Dict;

    // The one null Object that Array::getNF and Dict::lookupNF hand out for misses.
    static const Object &sharedNull();

    // Reports "Call to dead object" and aborts.
    [[noreturn]] static void abortDead();
    [[noreturn]] static void abortWrongType(ObjectType actual, ObjectType expected);
    [[noreturn]] static void abortNotNumber(ObjectType actual);
    [[noreturn]] static void abortNotIntOrInt64(ObjectType actual);

    void checkNotDead() const
    {
        if (type == objDead) [[unlikely]] {
            abortDead();
        }
    }
    bool is(ObjectType wanted) const
    {
        checkNotDead();
        return type == wanted;
    }
    void expect(ObjectType wanted) const
    {
        if (type != wanted) [[unlikely]] {
            abortWrongType(type, wanted);
        }
    }
    // Copies the whole union, whichever member is active.
    void copyValueFrom(const Object &other) { std::memcpy(static_cast<void *>(&int64g), static_cast<const void *>(&other.int64g), sizeof(int64g)); }

    ObjectType type;
    union {
        bool booln;
        int intg;
        double real;
        long long int64g;
        GooString *string;
        char *cString;
        Array *array;
        Dict *dict;
        Stream *stream;
        Ref ref;
    };
    static_assert(sizeof(Ref) <= sizeof(long long) && sizeof(void *) <= sizeof(long long));
};
