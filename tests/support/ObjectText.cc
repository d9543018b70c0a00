/*
 * Renders an object tree as one line of text for comparison in tests. describe and
 * describeWithData both start the recursive text, which alternates with dictText for nested
 * dictionaries and hands withData down to every level.
 */
#include "tests/support/ObjectText.h"

#include <cstdio>

#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

namespace {

std::string streamData(Stream *str)
{
    // Rewinds the stream and reads it to the end, so the caller's read position is lost.
    std::string out;
    if (!str->reset()) {
        return "<reset failed>";
    }
    // c is an int so that the byte 0xff stays distinct from EOF.
    for (int c; (c = str->getChar()) != EOF;) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string text(const Object &obj, bool withData);

std::string dictText(Dict *dict, bool withData)
{
    std::string out = "<<";
    for (int i = 0; i < dict->getLength(); ++i) {
        // getValNF leaves references unfetched, so a cycle such as a page and its parent cannot
        // cause endless recursion.
        out += std::string(i ? " /" : "/") + dict->getKey(i) + " " + text(dict->getValNF(i), withData);
    }
    return out + ">>";
}

std::string text(const Object &obj, bool withData)
{
    switch (obj.getType()) {
    case objBool:
        return obj.getBool() ? "true" : "false";
    case objInt:
        return std::to_string(obj.getInt());
    case objInt64:
        return std::to_string(obj.getInt64()) + "L";
    case objReal: {
        char buf[32];
        // %g keeps six significant digits: 0.1234567 reads 0.123457.
        std::snprintf(buf, sizeof buf, "%g", obj.getReal());
        return buf;
    }
    case objString:
        return "(" + hexBytes(obj.getString()->toStr()) + ")";
    case objName:
        return std::string("/") + obj.getName();
    case objCmd:
        return std::string("cmd:") + obj.getCmd();
    case objArray: {
        std::string out = "[";
        for (int i = 0; i < obj.arrayGetLength(); ++i) {
            out += (i ? " " : "") + text(obj.arrayGetNF(i), withData);
        }
        return out + "]";
    }
    case objDict:
        return dictText(obj.getDict(), withData);
    case objStream:
        return withData ? "stream(" + streamData(obj.getStream()) + ")" : "stream" + dictText(obj.streamGetDict(), false);
    case objRef:
        return std::to_string(obj.getRefNum()) + " " + std::to_string(obj.getRefGen()) + " R";
    default:
        return obj.getTypeName();
    }
}

} // namespace

std::string describe(const Object &obj)
{
    return text(obj, false);
}

std::string describeWithData(const Object &obj)
{
    return text(obj, true);
}

std::string hexBytes(const std::string &bytes)
{
    std::string out;
    char buf[4];
    // unsigned char matters here: a negative char would widen to ffffffe2 where e2 is wanted.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}
