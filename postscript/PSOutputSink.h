#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "base/Export.h"
#include "postscript/PSOutputDev.h"

// Where the PostScript device's bytes go: a file it opens, a descriptor,
// standard output, a command's standard input, or the caller's write
// function. Write failures (short writes, a failing close, a command that
// exits with a non-zero status) are remembered and reported once, so a
// truncated document is never passed off as complete.
class VELDRIN_EXPORT PSOutputSink
{
public:
    // "-" is standard output. A name beginning with "|" runs the rest as a
    // shell command and writes to its standard input: the name is the
    // caller's, and it must never come from untrusted input (documents
    // included). Any other name is a file opened for writing. Null, with a
    // message, when it cannot be opened.
    static std::unique_ptr<PSOutputSink> open(const char *fileName);
    // Standard output when fd is its descriptor, else a stream over fd, which
    // finish closes.
    static std::unique_ptr<PSOutputSink> openDescriptor(int fd);
    static std::unique_ptr<PSOutputSink> openCallback(PSWriteCallback writeFunc, void *writeStream);

    // Finishes the sink when that has not been done.
    ~PSOutputSink();
    PSOutputSink(const PSOutputSink &) = delete;
    PSOutputSink &operator=(const PSOutputSink &) = delete;

    PSFileType getFileType() const { return fileType; }
    void write(const char *data, size_t length);
    // False once a write failed.
    bool isOk() const { return ok; }
    // Closes what was opened (flushes standard output; the caller's function
    // and descriptor-less streams stay open) and reports a failure as one I/O
    // error. True when every byte reached the sink. Later calls answer the
    // same without doing anything.
    bool finish();

private:
    PSOutputSink(PSFileType fileTypeA, FILE *fileA, PSWriteCallback writeFuncA, void *writeStreamA);
    void fail();

    PSFileType fileType;
    FILE *file;
    PSWriteCallback writeFunc;
    void *writeStream;
    bool ok;
    bool finished;
    bool reported;
};
