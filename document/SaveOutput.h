#pragma once

#include <functional>

#include "syntax/Stream.h"

class GooString;

// Forwards everything to another OutStream through its write operation and
// remembers whether some write fell short, so that the document writers can
// report a failed save instead of success.
class CheckedOutStream : public OutStream
{
public:
    explicit CheckedOutStream(OutStream *targetA) : target(targetA) { }

    void close() override { target->close(); }
    long long getPos() override { return target->getPos(); }
    void put(char c) override;
    size_t write(std::span<const unsigned char> data) override;
    __attribute__((format(printf, 2, 3))) void printf(const char *format, ...) override;

    bool hasFailed() const { return failed; }

private:
    OutStream *target;
    bool failed = false;
};

// Runs write on a temporary file beside name and renames it over name when
// write returns 0 and every byte reached the disk; otherwise the temporary
// file is removed and name is left as it was. A write error gives 10 (the
// file I/O code), a file that cannot be created 1 with an ioError report.
int saveToNamedFile(const GooString &name, const std::function<int(OutStream *)> &write);
