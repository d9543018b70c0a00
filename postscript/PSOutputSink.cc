/*
 * Carries output bytes to a file, a descriptor, standard output, a command or a callback behind
 * one write call. The factory functions pick the target and record its type, and finish uses that
 * type to choose between closing, flushing and doing nothing. The first failed stream write turns
 * ok false and stops further stream writes. Pipes also share a process-wide count that governs how
 * SIGPIPE is handled.
 */
#include "postscript/PSOutputSink.h"

#include <climits>
#include <csignal>
#include <mutex>

#include "base/Error.h"
#include "base/GooFile.h"

namespace {

// While any pipe is open SIGPIPE is ignored, so that a command that exits
// early turns into a write error instead of killing the application; the
// application's own action comes back when the last pipe closes.
std::mutex sigpipeMutex;
// Both this count and savedSigpipe are guarded by sigpipeMutex. The saved action is meaningful
// only while the count is above zero.
int openPipes = 0;
struct sigaction savedSigpipe;

void pipeOpening()
{
    std::scoped_lock lock(sigpipeMutex);
    // Only the first pipe saves the action; a second would save SIG_IGN and lose the application's
    // own.
    if (openPipes++ == 0) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &savedSigpipe);
    }
}

void pipeClosed()
{
    std::scoped_lock lock(sigpipeMutex);
    if (openPipes > 0 && --openPipes == 0) {
        sigaction(SIGPIPE, &savedSigpipe, nullptr);
    }
}

}

PSOutputSink::PSOutputSink(PSFileType fileTypeA, FILE *fileA, PSWriteCallback writeFuncA, void *writeStreamA)
    : fileType(fileTypeA), file(fileA), writeFunc(writeFuncA), writeStream(writeStreamA), ok(true), finished(false), reported(false)
{
}

std::unique_ptr<PSOutputSink> PSOutputSink::open(const char *fileName)
{
    if (!fileName) {
        error(ioError, -1, "Couldn't open PostScript file '{0:s}'", "");
        return nullptr;
    }
    if (fileName[0] == '-' && fileName[1] == '\0') {
        return std::unique_ptr<PSOutputSink>(new PSOutputSink(psStdout, stdout, nullptr, nullptr));
    }
    if (fileName[0] == '|') {
        // Comes before popen so that the signal is already ignored when the command starts. Each
        // call needs one pipeClosed, on the failure path below as well.
        pipeOpening();
        FILE *f = popen(fileName + 1, "w");
        if (!f) {
            pipeClosed();
            error(ioError, -1, "Couldn't run print command '{0:s}'", fileName + 1);
            return nullptr;
        }
        return std::unique_ptr<PSOutputSink>(new PSOutputSink(psPipe, f, nullptr, nullptr));
    }
    FILE *f = openFile(fileName, "w");
    if (!f) {
        error(ioError, -1, "Couldn't open PostScript file '{0:s}'", fileName);
        return nullptr;
    }
    return std::unique_ptr<PSOutputSink>(new PSOutputSink(psFile, f, nullptr, nullptr));
}

std::unique_ptr<PSOutputSink> PSOutputSink::openDescriptor(int fd)
{
    // Treated as standard output so that finish flushes it and leaves it open for the rest of the
    // process.
    if (fd == fileno(stdout)) {
        return std::unique_ptr<PSOutputSink>(new PSOutputSink(psStdout, stdout, nullptr, nullptr));
    }
    // When fdopen fails, fd itself remains open and is still the caller's.
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        error(ioError, -1, "Couldn't open PostScript file descriptor '{0:d}'", fd);
        return nullptr;
    }
    return std::unique_ptr<PSOutputSink>(new PSOutputSink(psFile, f, nullptr, nullptr));
}

std::unique_ptr<PSOutputSink> PSOutputSink::openCallback(PSWriteCallback writeFunc, void *writeStream)
{
    if (!writeFunc) {
        return nullptr;
    }
    return std::unique_ptr<PSOutputSink>(new PSOutputSink(psGeneric, nullptr, writeFunc, writeStream));
}

PSOutputSink::~PSOutputSink()
{
    finish();
}

void PSOutputSink::fail()
{
    ok = false;
    if (!reported) {
        reported = true;
        error(ioError, -1, "Couldn't write the PostScript output");
    }
}

void PSOutputSink::write(const char *data, size_t length)
{
    if (finished || length == 0) {
        return;
    }
    if (writeFunc) {
        while (length > 0) {
            // The callback's length is an unsigned int, so larger blocks are split: 5,000,000,000
            // bytes go out as 4,294,967,295 and then 705,032,705.
            const unsigned int chunk = length > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(length);
            writeFunc(writeStream, data, chunk);
            data += chunk;
            length -= chunk;
        }
        return;
    }
    // After a failure the rest would only fail again (or block on a dead pipe).
    if (ok && fwrite(data, 1, length, file) != length) {
        fail();
    }
}

bool PSOutputSink::finish()
{
    if (finished) {
        return ok;
    }
    // Set before anything is closed, so that the destructor's call after an explicit finish does
    // not close the stream twice.
    finished = true;
    switch (fileType) {
    case psFile:
        // Closing writes out what is still buffered, so a full disk may show only here.
        if (fclose(file) != 0 && ok) {
            fail();
        }
        break;
    case psPipe: {
        // pclose answers the command's status only: a flush that lost data
        // to a command that already ended shows here.
        const bool flushed = fflush(file) == 0;
        const int status = pclose(file);
        // Only after pclose, because the flushes before it can still raise SIGPIPE.
        pipeClosed();
        if ((!flushed || status != 0) && ok) {
            fail();
        }
        break;
    }
    case psStdout:
        if (fflush(file) != 0 && ok) {
            fail();
        }
        break;
    case psGeneric:
        break;
    }
    // The stream may be closed by now; write tests finished before it would use this pointer.
    file = nullptr;
    return ok;
}
