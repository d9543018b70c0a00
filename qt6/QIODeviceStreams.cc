/*
 * Lets the core read from and write to a QIODevice that the caller keeps ownership of. On the
 * input side, copies and substreams share the device and its mutex but not the read position, so
 * each read first puts the device where this stream left off. The output side writes straight
 * through, counting accepted bytes and latching any failure in a flag.
 */
#include "qt6/QIODeviceStreams.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include <QIODevice>

namespace Veldrin {

// Starts a new family of streams with a fresh mutex; copy and makeSubStream use the private
// constructor to pass the same mutex on.
QIODeviceInStream::QIODeviceInStream(QIODevice *deviceA, long long startA, bool limitedA, long long lengthA, Object &&dictA)
    : QIODeviceInStream(deviceA, std::make_shared<std::mutex>(), startA, limitedA, lengthA, std::move(dictA))
{
}

QIODeviceInStream::QIODeviceInStream(QIODevice *deviceA, std::shared_ptr<std::mutex> deviceMutexA, long long startA, bool limitedA, long long lengthA, Object &&dictA)
    : BaseSeekInputStream(startA, limitedA, lengthA, std::move(dictA)), device(deviceA), deviceMutex(std::move(deviceMutexA))
{
}

QIODeviceInStream::~QIODeviceInStream()
{
    close();
}

std::unique_ptr<BaseStream> QIODeviceInStream::copy()
{
    return std::unique_ptr<BaseStream>(new QIODeviceInStream(device, deviceMutex, start, limited, length, dict.copy()));
}

std::unique_ptr<BaseStream> QIODeviceInStream::makeSubStream(long long startA, bool limitedA, long long lengthA, Object &&dictA)
{
    return std::unique_ptr<BaseStream>(new QIODeviceInStream(device, deviceMutex, startA, limitedA, lengthA, std::move(dictA)));
}

bool QIODeviceInStream::isUsable(QIODevice *device, const char **reason)
{
    // The null test must come first, since the later ones call the device. *reason is left
    // untouched on success.
    if (!device) {
        *reason = "no device";
    } else if (!device->isOpen() || !device->isReadable()) {
        *reason = "the device is not open for reading";
    } else if (device->isSequential()) {
        *reason = "the device is sequential";
    } else if (device->isTextModeEnabled()) {
        *reason = "the device is in text mode";
    } else {
        return true;
    }
    return false;
}

long long QIODeviceInStream::sourceTell()
{
    return position;
}

void QIODeviceInStream::sourceSeek(long long positionA)
{
    // Only the wanted position is recorded; the device itself moves in sourceRead, under the lock.
    position = positionA < 0 ? 0 : positionA;
}

long long QIODeviceInStream::sourceRead(char *buffer, long long count)
{
    if (count <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(*deviceMutex);
    // Another stream may have moved the device since the last read. A failed seek reads as no data
    // and leaves position unchanged.
    if (device->pos() != position && !device->seek(position)) {
        return 0;
    }
    const long long n = device->read(buffer, count);
    if (n <= 0) {
        return 0;
    }
    position += n;
    return n;
}

QIODeviceOutStream::QIODeviceOutStream(QIODevice *deviceA) : device(deviceA) { }

QIODeviceOutStream::~QIODeviceOutStream() = default;

void QIODeviceOutStream::close() { }

long long QIODeviceOutStream::getPos()
{
    return written;
}

void QIODeviceOutStream::put(char c)
{
    if (device->putChar(c)) {
        ++written;
    } else {
        writeError = true;
    }
}

size_t QIODeviceOutStream::write(std::span<const unsigned char> data)
{
    if (data.empty()) {
        return 0;
    }
    const qint64 n = device->write(reinterpret_cast<const char *>(data.data()), static_cast<qint64>(data.size()));
    // A short write sets the error flag, yet the bytes that did go out are still counted and
    // returned.
    if (n < static_cast<qint64>(data.size())) {
        writeError = true;
    }
    if (n <= 0) {
        return 0;
    }
    written += n;
    return static_cast<size_t>(n);
}

void QIODeviceOutStream::printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring consumes an argument list, so the first pass runs on a copy and args stays fresh
    // for the second.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        writeError = true;
        return;
    }
    // The extra byte holds vsnprintf's terminating zero, which is not written to the device.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    write(std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(text.data()), static_cast<size_t>(length)));
}

}
