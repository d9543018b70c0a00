/*
 * Saves a document by writing a temporary file beside the destination and renaming it over the old
 * one, so that a failed save leaves the old file in place. saveToNamedFile hands a stream to the
 * caller's function, then flushes, syncs, closes and renames, in that order. CheckedOutStream
 * passes data on to another stream and notes short writes in a flag, so callers can check once at
 * the end.
 */
#include "document/SaveOutput.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"
#include "base/GooString.h"
#include "document/PDFDoc.h"

void CheckedOutStream::put(char c)
{
    write(std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(&c), 1));
}

size_t CheckedOutStream::write(std::span<const unsigned char> data)
{
    if (data.empty()) {
        return 0;
    }
    const size_t written = target->write(data);
    if (written < data.size()) {
        failed = true;
    }
    return written;
}

void CheckedOutStream::printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char small[1024];
    va_list copy;
    // Formatting uses up a va_list, so the first pass works on a copy and args stays fresh for a
    // second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        failed = true;
    } else if (static_cast<size_t>(n) < sizeof small) {
        write(std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(small), static_cast<size_t>(n)));
    } else {
        // n leaves out the terminating null: 1023 characters still fit the small buffer, 1024 need
        // this one of 1025 bytes.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, args);
        write(std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(big.data()), static_cast<size_t>(n)));
    }
    va_end(args);
}

namespace {

// The file a save replaces: a symbolic link is followed, so that the link
// stays and its target receives the new bytes.
std::string replacedPath(const std::string &name)
{
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char *resolved = realpath(name.c_str(), nullptr)) {
            std::string path(resolved);
            std::free(resolved);
            return path;
        }
    }
    return name;
}

// A new file next to path that nobody else has opened, created with the
// permissions a plain fopen would give (0666 less the umask); -1 on failure.
int createTemporaryBeside(const std::string &path, std::string *tempPath)
{
    static std::atomic<unsigned> counter { 0 };
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%04x.tmp", seed(), counter.fetch_add(1) & 0xffff);
        *tempPath = path + suffix;
        // O_EXCL makes the call fail if the name is taken, and only that failure leads to another
        // suffix.
        const int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}

int saveToNamedFile(const GooString &name, const std::function<int(OutStream *)> &write)
{
    const std::string path = replacedPath(static_cast<const std::string &>(name));
    std::string tempPath;
    const int fd = createTemporaryBeside(path, &tempPath);
    // Once fdopen succeeds, f owns the descriptor and fclose closes it; only on failure is it
    // closed by hand.
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            unlink(tempPath.c_str());
        }
        error(ioError, -1, "Couldn't open file '{0:t}'", &name);
        return errOpenFile;
    }
    // A replaced file keeps its permissions.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0) {
        // Unlike the mode given to open, this one is not reduced by the umask.
        fchmod(fd, existing.st_mode & 07777);
    }

    int result;
    {
        // The inner block destroys the stream before f is closed, so it does not outlive the FILE
        // it writes to.
        FileOutStream out(f, 0);
        result = write(&out);
    }
    // fflush must come before fsync, which only sees data that has left the stdio buffer. Without
    // the sync, a crash after the rename could leave an incomplete file under the final name.
    if (result == errNone && (std::fflush(f) != 0 || std::ferror(f) || fsync(fd) != 0)) {
        error(ioError, -1, "Couldn't write file '{0:t}'", &name);
        result = errFileIO;
    }
    // fclose stands first in the condition so that it runs even after a failure, while the earlier
    // error code is kept.
    if (std::fclose(f) != 0 && result == errNone) {
        error(ioError, -1, "Couldn't write file '{0:t}'", &name);
        result = errFileIO;
    }
    if (result == errNone && std::rename(tempPath.c_str(), path.c_str()) != 0) {
        error(ioError, -1, "Couldn't replace file '{0:t}': {1:s}", &name, std::strerror(errno));
        result = errOpenFile;
    }
    // After a successful rename the temporary name is gone, so only failures have something to
    // remove.
    if (result != errNone) {
        unlink(tempPath.c_str());
    }
    return result;
}
