/*
 * Creates, copies, releases and prints tagged PDF values. The type tag decides which union member
 * is valid, so the code tests it before touching the union. copy and free mirror each other: what
 * copy duplicates, free deletes, and what copy shares by raising a reference count, free gives
 * back by lowering it. The array, dictionary and stream calls check the tag and pass on to the
 * held container, so a change made through one Object shows in its shared copies.
 */
#include "syntax/Object.h"

#include <cstdlib>

#include "base/Error.h"
#include "base/Memory.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// Indexed by the ObjectType value, so the order must follow the enum: 0 is "boolean", 14
// "integer64", 16 "dead".
const char *const objectTypeNames[] = { "boolean", "integer", "real", "string", "name", "null", "array", "dictionary", "stream", "ref", "cmd", "error", "eof", "none", "integer64", "hexString", "dead" };

} // namespace

// A null text gives an empty string, so an Object built here holds a GooString. Types other than
// the two string types abort before anything is allocated.
Object::Object(ObjectType typeA, std::unique_ptr<GooString> text) : type(typeA)
{
    if (typeA != objString && typeA != objHexString) {
        abortWrongType(typeA, objString);
    }
    string = text ? text.release() : new GooString();
}

// A null text is turned into an empty view, because building a string_view from a null pointer is
// undefined.
Object::Object(ObjectType typeA, const char *text) : Object(typeA, text ? std::string_view(text) : std::string_view()) { }

Object::Object(ObjectType typeA, std::string_view text) : type(typeA)
{
    if (typeA != objName && typeA != objCmd) {
        abortWrongType(typeA, objName);
    }
    // free hands this buffer to std::free, so it has to come from the matching allocator, not from
    // new.
    cString = copyStringN(text.data(), static_cast<int>(text.size()));
}

// These types carry no value, so the union stays unset and the tag alone says everything.
Object::Object(ObjectType typeA) : type(typeA)
{
    if (typeA != objNull && typeA != objError && typeA != objEOF && typeA != objNone) {
        abortWrongType(typeA, objNull);
    }
}

// Built on first use and kept until the program ends. Callers get a const reference, so a miss
// costs no new Object.
const Object &Object::sharedNull()
{
    static const Object nullObject(objNull);
    return nullObject;
}

// The leading :: is needed in these functions: inside the class, plain error would name the static
// Object::error.
void Object::abortDead()
{
    ::error(internalError, 0, "Call to dead object");
    std::abort();
}

// A dead object gets its own message, since expect only sees a mismatch and does not tell the two
// cases apart.
void Object::abortWrongType(ObjectType actual, ObjectType expected)
{
    if (actual == objDead) {
        abortDead();
    }
    ::error(internalError, 0, "Call to Object where the object was type {0:d}, not the expected type {1:d}", static_cast<int>(actual), static_cast<int>(expected));
    std::abort();
}

// getNum comes here after its own type tests have failed, without having checked for a dead
// object, so that check is made here.
void Object::abortNotNumber(ObjectType actual)
{
    if (actual == objDead) {
        abortDead();
    }
    ::error(internalError, 0, "Call to Object where the object was type {0:d}, not the expected type {1:d}, {2:d} or {3:d}", static_cast<int>(actual), static_cast<int>(objInt), static_cast<int>(objInt64),
            static_cast<int>(objReal));
    std::abort();
}

void Object::abortNotIntOrInt64(ObjectType actual)
{
    if (actual == objDead) {
        abortDead();
    }
    ::error(internalError, 0, "Call to Object where the object was type {0:d}, not the expected type {1:d} or {2:d}", static_cast<int>(actual), static_cast<int>(objInt), static_cast<int>(objInt64));
    std::abort();
}

// Only the handle is new for arrays, dictionaries and streams: both Objects point to the same
// container, and each owes it one release.
Object Object::copy() const
{
    checkNotDead();
    Object result;
    result.type = type;
    switch (type) {
    case objString:
    case objHexString:
        result.string = new GooString(string);
        break;
    case objName:
    case objCmd:
        result.cString = copyString(cString);
        break;
    case objArray:
        array->incRef();
        result.array = array;
        break;
    case objDict:
        dict->incRef();
        result.dict = dict;
        break;
    case objStream:
        stream->incRefCnt();
        result.stream = stream;
        break;
    // Numbers, booleans and references own nothing, so copying the bytes of the union is enough. A
    // new type that owns memory needs its own case, or both Objects would release it.
    default:
        result.copyValueFrom(*this);
        break;
    }
    return result;
}

// Streams stay shared even here, since they go through copy like the simple values.
Object Object::deepCopy() const
{
    checkNotDead();
    if (type == objArray) {
        return Object(array->deepCopy());
    }
    if (type == objDict) {
        return Object(dict->deepCopy());
    }
    return copy();
}

// Without an xref a reference is returned as a reference. The recursion count is passed along
// unchanged.
Object Object::fetch(XRef *xref, int recursion) const
{
    checkNotDead();
    if (type == objRef && xref) {
        return xref->fetch(ref.num, ref.gen, recursion);
    }
    return copy();
}

// Also runs in the destructor of a moved-from Object, so it must not abort on the dead type; that
// value now belongs to another Object and is left alone. Setting none at the end makes a second
// call harmless.
void Object::free()
{
    switch (type) {
    case objString:
    case objHexString:
        delete string;
        break;
    case objName:
    case objCmd:
        std::free(cString);
        break;
    case objArray:
        if (array->decRef() == 0) {
            delete array;
        }
        break;
    case objDict:
        if (dict->decRef() == 0) {
            delete dict;
        }
        break;
    case objStream:
        if (stream->decRefCnt() == 0) {
            delete stream;
        }
        break;
    default:
        break;
    }
    type = objNone;
}

// The call without an argument tests the tag first, so dict is not read for other types.
bool Object::isDict(std::string_view dictType) const
{
    return isDict() && dict->is(dictType);
}

int Object::arrayGetLength() const
{
    // In this and the following forwarders the tag is checked first, because the union may hold a
    // number or another kind of pointer.
    expect(objArray);
    return array->getLength();
}

void Object::arrayAdd(Object &&elem)
{
    expect(objArray);
    array->add(std::move(elem));
}

void Object::arrayRemove(int i)
{
    expect(objArray);
    array->remove(i);
}

Object Object::arrayGet(int i, int recursion) const
{
    expect(objArray);
    return array->get(i, recursion);
}

// Returns a reference to an existing Object rather than an owned value; a miss gives the shared
// null.
const Object &Object::arrayGetNF(int i) const
{
    expect(objArray);
    return array->getNF(i);
}

int Object::dictGetLength() const
{
    expect(objDict);
    return dict->getLength();
}

void Object::dictAdd(std::string_view key, Object &&val)
{
    expect(objDict);
    dict->add(key, std::move(val));
}

void Object::dictSet(std::string_view key, Object &&val)
{
    expect(objDict);
    dict->set(key, std::move(val));
}

void Object::dictRemove(std::string_view key)
{
    expect(objDict);
    dict->remove(key);
}

Object Object::dictLookup(std::string_view key, int recursion) const
{
    expect(objDict);
    return dict->lookup(key, recursion);
}

const Object &Object::dictLookupNF(std::string_view key) const
{
    expect(objDict);
    return dict->lookupNF(key);
}

const char *Object::dictGetKey(int i) const
{
    expect(objDict);
    return dict->getKey(i);
}

Object Object::dictGetVal(int i) const
{
    expect(objDict);
    return dict->getVal(i);
}

const Object &Object::dictGetValNF(int i) const
{
    expect(objDict);
    return dict->getValNF(i);
}

// Const covers only the pointer held here, not the stream behind it, whose state does change.
bool Object::streamReset() const
{
    expect(objStream);
    return stream->reset();
}

Dict *Object::streamGetDict() const
{
    expect(objStream);
    return stream->getDict();
}

// Does not check for a dead object, so it can name one in a message.
const char *Object::getTypeName() const
{
    return objectTypeNames[type];
}

// Dead objects are printed instead of aborting, which suits debug output. Containers print their
// elements by recursion.
void Object::print(FILE *f) const
{
    switch (type) {
    case objBool:
        std::fputs(booln ? "true" : "false", f);
        break;
    case objInt:
        std::fprintf(f, "%d", intg);
        break;
    case objReal:
        std::fprintf(f, "%g", real);
        break;
    case objString:
        std::fputc('(', f);
        // Written by length, so zero bytes inside the string do not cut it short.
        std::fwrite(string->data(), 1, string->size(), f);
        std::fputc(')', f);
        break;
    case objName:
        std::fprintf(f, "/%s", cString);
        break;
    case objNull:
        std::fputs("null", f);
        break;
    case objArray:
        std::fputc('[', f);
        for (int i = 0; i < array->getLength(); ++i) {
            if (i > 0) {
                std::fputc(' ', f);
            }
            // The unresolved element is printed, so a reference appears as "5 0 R". Following it
            // could recurse without end when objects refer to each other.
            array->getNF(i).print(f);
        }
        std::fputc(']', f);
        break;
    case objDict:
        std::fputs("<<", f);
        for (int i = 0; i < dict->getLength(); ++i) {
            std::fprintf(f, " /%s ", dict->getKey(i));
            dict->getValNF(i).print(f);
        }
        std::fputs(" >>", f);
        break;
    case objStream:
        std::fputs("<stream>", f);
        break;
    case objRef:
        std::fprintf(f, "%d %d R", ref.num, ref.gen);
        break;
    case objCmd:
        std::fputs(cString, f);
        break;
    case objError:
        std::fputs("<error>", f);
        break;
    case objEOF:
        std::fputs("<EOF>", f);
        break;
    case objNone:
        std::fputs("<none>", f);
        break;
    case objInt64:
        std::fprintf(f, "%lld", int64g);
        break;
    case objHexString:
        std::fputc('<', f);
        for (const char c : *string) {
            // Without the cast a byte such as 0xe9 would be negative where char is signed and
            // print as ffffffe9.
            std::fprintf(f, "%02x", static_cast<unsigned char>(c));
        }
        std::fputc('>', f);
        break;
    case objDead:
        std::fputs("<dead>", f);
        break;
    }
}
