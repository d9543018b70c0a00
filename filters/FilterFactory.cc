/*
 * Turns the filter entries of a stream dictionary into a chain of decoding streams. addFilters
 * finds the names and their parameters and calls makeFilter for each name; the stream built so far
 * becomes the source of the next decoder, so reading from the returned stream pulls data through
 * the whole chain. makeFilter reads settings through FilterParams, which supplies a default for
 * whatever is absent or of another type. A bad name is reported as an error, yet a stream is still
 * returned.
 */
#include <cstring>

#include "base/Error.h"
#include "filters/ASCII85Stream.h"
#include "filters/ASCIIHexStream.h"
#include "filters/CCITTFaxStream.h"
#include "filters/DCTStream.h"
#include "filters/EOFStream.h"
#include "filters/FlateStream.h"
#include "filters/JBIG2Stream.h"
#include "filters/JPXStream.h"
#include "filters/LZWStream.h"
#include "filters/RunLengthStream.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

// Decode parameters are taken only from values of the exact type: a real such
// as 8.0 or a missing key leaves the default.
class FilterParams
{
public:
    // Borrows the dictionary from params, so that object must outlive this helper. Null params or
    // a value of another type leave dict null, and the getters then answer with the default or an
    // empty object.
    explicit FilterParams(Object *params) : dict(params && params->isDict() ? params->getDict() : nullptr) { }

    int getInt(const char *key, int defaultValue, int recursion) const
    {
        if (!dict) {
            return defaultValue;
        }
        const Object value = dict->lookup(key, recursion);
        return value.isInt() ? value.getInt() : defaultValue;
    }

    bool getBool(const char *key, bool defaultValue, int recursion) const
    {
        if (!dict) {
            return defaultValue;
        }
        const Object value = dict->lookup(key, recursion);
        return value.isBool() ? value.getBool() : defaultValue;
    }

    // The entry as stored, reference or not; none without parameters.
    Object getUnresolved(const char *key) const { return dict ? dict->lookupNF(key).copy() : Object(); }
    Object getResolved(const char *key, int recursion) const { return dict ? dict->lookup(key, recursion) : Object(); }

private:
    Dict *dict;
};

} // namespace

Stream *Stream::addFilters(Dict *dict, int recursion)
{
    // The full key wins; the short one, as used by inline images, is looked up only when the full
    // one is null.
    Object filter = dict->lookup("Filter", recursion);
    if (filter.isNull()) {
        filter = dict->lookup("F", recursion);
    }
    Object params = dict->lookup("DecodeParms", recursion);
    if (params.isNull()) {
        params = dict->lookup("DP", recursion);
    }

    if (filter.isName()) {
        return makeFilter(filter.getName(), this, &params, recursion, dict);
    }
    if (filter.isArray()) {
        // The first name wraps this stream and ends up innermost: ASCII85Decode followed by
        // FlateDecode gives a FlateStream reading from an ASCII85Stream reading from this.
        Stream *str = this;
        for (int i = 0; i < filter.arrayGetLength(); ++i) {
            const Object name = filter.arrayGet(i, recursion);
            // Parameters are matched to filters by index; unless they form an array too, the
            // filters here run on their defaults.
            Object elemParams = params.isArray() ? params.arrayGet(i, recursion) : Object::null();
            if (name.isName()) {
                str = makeFilter(name.getName(), str, &elemParams, recursion, nullptr);
            } else {
                error(syntaxError, getPos(), "Bad filter name");
                str = wrapInEOFStream(str);
            }
        }
        return str;
    }
    if (!filter.isNull()) {
        error(syntaxError, getPos(), "Bad 'Filter' attribute in stream");
    }
    return this;
}

// Wraps str in the decoder that name selects, by full or abbreviated name. dict is the stream
// dictionary when the filter stands alone and null for array entries; only the DCT decoder
// receives it.
Stream *Stream::makeFilter(const char *name, Stream *str, Object *params, int recursion, Dict *dict)
{
    const auto is = [name](const char *a, const char *b = nullptr) { return std::strcmp(name, a) == 0 || (b && std::strcmp(name, b) == 0); };
    const FilterParams p(params);

    if (is("ASCIIHexDecode", "AHx")) {
        return new ASCIIHexStream(str);
    }
    if (is("ASCII85Decode", "A85")) {
        return new ASCII85Stream(str);
    }
    if (is("LZWDecode", "LZW")) {
        return new LZWStream(str, p.getInt("Predictor", 1, recursion), p.getInt("Columns", 1, recursion), p.getInt("Colors", 1, recursion),
                             p.getInt("BitsPerComponent", 8, recursion), p.getInt("EarlyChange", 1, recursion));
    }
    if (is("RunLengthDecode", "RL")) {
        return new RunLengthStream(str);
    }
    if (is("CCITTFaxDecode", "CCF")) {
        // Any nonzero DamagedRowsBeforeError becomes 1, so a count of 5 acts like a count of 1.
        return new CCITTFaxStream(str, p.getInt("K", 0, recursion), p.getBool("EndOfLine", false, recursion),
                                  p.getBool("EncodedByteAlign", false, recursion), p.getInt("Columns", 1728, recursion), p.getInt("Rows", 0, recursion),
                                  p.getBool("EndOfBlock", true, recursion), p.getBool("BlackIs1", false, recursion),
                                  p.getInt("DamagedRowsBeforeError", 0, recursion) != 0 ? 1 : 0);
    }
    if (is("DCTDecode", "DCT")) {
        return new DCTStream(str, p.getInt("ColorTransform", -1, recursion), dict, recursion);
    }
    if (is("FlateDecode", "Fl")) {
        return new FlateStream(str, p.getInt("Predictor", 1, recursion), p.getInt("Columns", 1, recursion), p.getInt("Colors", 1, recursion),
                               p.getInt("BitsPerComponent", 8, recursion));
    }
    if (is("JBIG2Decode")) {
        // The decoder gets both the resolved object and the entry as stored. globalsRef is a
        // local, so its address is good only while the constructor runs.
        Object globalsRef = p.getUnresolved("JBIG2Globals");
        return new JBIG2Stream(str, p.getResolved("JBIG2Globals", recursion), &globalsRef);
    }
    if (is("JPXDecode")) {
        return new JPXStream(str);
    }
    if (is("Crypt")) {
        // An identity crypt filter reads the stored bytes from below the
        // document's default decryption.
        if (str->getStreamType() == StreamType::crypt) {
            return new BaseStreamStream(str);
        }
        error(syntaxError, getPos(), "Can't revert non decrypt streams");
        return str;
    }
    error(syntaxError, getPos(), "Unknown filter '{0:s}'", name);
    return wrapInEOFStream(str);
}
