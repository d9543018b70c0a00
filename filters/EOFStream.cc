/*
 * Gives a filter chain one end-of-data stream, reusing an existing one over nesting another.
 */
#include "filters/EOFStream.h"

EOFStream::EOFStream(Stream *sourceA) : FilterStream(sourceA) { }

EOFStream::~EOFStream()
{
    delete source;
}

Stream *wrapInEOFStream(Stream *str)
{
    if (dynamic_cast<EOFStream *>(str)) {
        return str;
    }
    return new EOFStream(str);
}
