#include "syntax/ObjectStream.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/Error.h"
#include "base/Memory.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

constexpr int maxObjectsInStream = 1000000;

// Slots up to this length are copied into memory to be parsed; their
// buffer comes from the soft-failing allocator and grows only as needed.
constexpr long long maxCopiedSlot = 16 * 1024 * 1024;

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

    // Each object but the last is copied out of the decoder into one reused
    // buffer and parsed from memory: through the decoder, every byte cost
    // three virtual calls. The last one, and any slot too long to copy, is
    // read in place.
    std::unique_ptr<char, void (*)(void *)> slot(nullptr, std::free);
    long long slotCapacity = 0;
    objs.resize(nObjects);
    for (int i = 0; i < nObjects; ++i) {
        const bool last = i == nObjects - 1;
        const long long slotLength = last ? 0 : offsets[i + 1] - offsets[i];
        if (!last && slotLength <= maxCopiedSlot && slotLength > slotCapacity) {
            const long long grown = std::max<long long>(slotLength, 4096);
            if (void *block = gmallocnOrNull(static_cast<int>(grown), 1)) {
                slot.reset(static_cast<char *>(block));
                slotCapacity = grown;
            }
        }
        Stream *piece;
        if (!last && slotLength <= slotCapacity) {
            const int n = str->readBlock(reinterpret_cast<unsigned char *>(slot.get()), static_cast<int>(slotLength));
            piece = new MemStream(slot.get(), 0, n, Object::null());
        } else {
            piece = new EmbedStream(str, Object::null(), !last, slotLength);
        }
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
        slotOfNumber.reserve(objNums.size());
        for (size_t i = 0; i < objNums.size(); ++i) {
            slotOfNumber.emplace_back(objNums[i], static_cast<int>(i));
        }
        std::sort(slotOfNumber.begin(), slotOfNumber.end());
    }
    const auto it = std::lower_bound(slotOfNumber.begin(), slotOfNumber.end(), std::pair<int, int>(objNum, 0));
    return it == slotOfNumber.end() || it->first != objNum ? Object::null() : objs[static_cast<size_t>(it->second)].copy();
}
