#include "syntax/ObjectStream.h"

#include <algorithm>

#include "base/Error.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

constexpr int maxObjectsInStream = 1000000;

long long drain(Stream *str)
{
    long long count = 0;
    while (str->getChar() != EOF) {
        ++count;
    }
    return count;
}

} // namespace

ObjectStreamReader::ObjectStreamReader(XRef *xref, int objStrNumA, int recursion) : objStrNum(objStrNumA)
{
    Object objStr = xref->fetch(objStrNum, 0, recursion);
    if (!objStr.isStream()) {
        return;
    }
    Dict *dict = objStr.streamGetDict();
    Object obj = dict->lookup("N", recursion);
    if (!obj.isInt() || obj.getInt() <= 0) {
        return;
    }
    const int nObjects = obj.getInt();
    obj = dict->lookup("First", recursion);
    if (!obj.isIntOrInt64() || obj.getIntOrInt64() < 0) {
        return;
    }
    const long long first = obj.getIntOrInt64();
    if (nObjects > maxObjectsInStream) {
        error(syntaxError, -1, "Too many objects in an object stream");
        return;
    }
    Stream *str = objStr.getStream();
    if (!str->reset()) {
        return;
    }

    // The header's pairs are read as they come, so a count the stream cannot
    // back reserves nothing.
    std::vector<long long> offsets;
    {
        auto *header = new EmbedStream(str, Object::null(), true, first);
        Parser parser(nullptr, header, false);
        for (int i = 0; i < nObjects; ++i) {
            Object num = parser.getObj();
            Object offset = parser.getObj();
            if (!num.isInt() || !offset.isIntOrInt64()) {
                return;
            }
            if (num.getInt() < 0 || offset.getIntOrInt64() < 0 || (i > 0 && offset.getIntOrInt64() < offsets.back())) {
                return;
            }
            objNums.push_back(num.getInt());
            offsets.push_back(offset.getIntOrInt64());
        }
        drain(header);
    }

    // Offsets count from First, where the stream now stands.
    for (long long pos = 0; pos < offsets[0]; ++pos) {
        if (str->getChar() == EOF) {
            break;
        }
    }

    objs.resize(nObjects);
    for (int i = 0; i < nObjects; ++i) {
        const bool last = i == nObjects - 1;
        auto *piece = new EmbedStream(str, Object::null(), !last, last ? 0 : offsets[i + 1] - offsets[i]);
        Parser parser(xref, piece, false);
        objs[i] = parser.getObj(recursion);
        const long long rest = drain(piece);
        if (last) {
            memorySize = static_cast<size_t>(std::min<long long>(first + offsets.back() + rest, 1LL << 30));
        }
    }
    memorySize += objs.size() * 4 * sizeof(Object);
    ok = true;
}

Object ObjectStreamReader::getObject(int objIdx, int objNum) const
{
    if (objIdx >= 0 && objIdx < static_cast<int>(objs.size()) && objNums[objIdx] == objNum) {
        return objs[objIdx].copy();
    }
    // Some writers get the index wrong; the stream's own header still says
    // where the object is. The first copy of a number counts.
    if (slotOfNumber.empty()) {
        for (size_t i = objNums.size(); i-- > 0;) {
            slotOfNumber[objNums[i]] = i;
        }
    }
    auto it = slotOfNumber.find(objNum);
    return it == slotOfNumber.end() ? Object::null() : objs[it->second].copy();
}
