#pragma once

#include <memory>
#include <mutex>

#include "qt6/Export.h"
#include "syntax/Stream.h"

class QIODevice;

namespace Veldrin {

// The core's seekable input over a borrowed QIODevice. Every adapter over a
// device (the document's and each copy a render takes) keeps its own
// position; seek and read happen together under the device's one mutex, so
// renders on several threads never read from where another left the device.
class VELDRIN_QT6_EXPORT QIODeviceInStream : public BaseSeekInputStream
{
public:
    QIODeviceInStream(QIODevice *device, long long start, bool limited, long long length, Object &&dict);
    ~QIODeviceInStream() override;

    std::unique_ptr<BaseStream> copy() override;
    std::unique_ptr<BaseStream> makeSubStream(long long start, bool limited, long long length, Object &&dict) override;

    // Whether the core can read a document from the device: open, readable,
    // random access and binary. Otherwise *reason says why.
    static bool isUsable(QIODevice *device, const char **reason);

private:
    QIODeviceInStream(QIODevice *device, std::shared_ptr<std::mutex> deviceMutex, long long start, bool limited, long long length, Object &&dict);

    long long sourceTell() override;
    void sourceSeek(long long position) override;
    long long sourceRead(char *buffer, long long count) override;

    QIODevice *device;
    std::shared_ptr<std::mutex> deviceMutex;
    long long position = 0;
};

// The core's byte sink over a borrowed QIODevice. Counts are the device's
// (a failed write counts 0); any failed write is remembered, and getPos
// counts the bytes written since construction, since a sequential device
// has no position of its own.
class VELDRIN_QT6_EXPORT QIODeviceOutStream : public OutStream
{
public:
    explicit QIODeviceOutStream(QIODevice *device);
    ~QIODeviceOutStream() override;

    void close() override;
    long long getPos() override;
    void put(char c) override;
    size_t write(std::span<const unsigned char> data) override;
    __attribute__((format(printf, 2, 3))) void printf(const char *format, ...) override;

    bool hadWriteError() const { return writeError; }

private:
    QIODevice *device;
    long long written = 0;
    bool writeError = false;
};

}
