#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "base/Export.h"

class GooString;

// Opens a C stream with close-on-exec; null when the file cannot be opened.
VELDRIN_EXPORT FILE *openFile(const char *path, const char *mode);

// open(2) with O_CLOEXEC added to flags; -1 on failure.
VELDRIN_EXPORT int openFileDescriptor(const char *path, int flags);

// Reads one line of at most size - 1 bytes, keeping its end of line (LF, CR
// or CR LF). Null at end of file.
VELDRIN_EXPORT char *getLine(char *buffer, int size, FILE *stream);

// Joins component to path in place: "." changes nothing, ".." drops the last
// component, anything else is appended after a "/".
VELDRIN_EXPORT GooString *appendToPath(GooString *path, const char *component);

// The last path component.
VELDRIN_EXPORT std::string gbasename(const char *path);

// Seek and tell with 64-bit offsets.
VELDRIN_EXPORT int Gfseek(FILE *stream, long long offset, int whence);
VELDRIN_EXPORT long long Gftell(FILE *stream);
// The largest offset Gfseek can reach.
VELDRIN_EXPORT long long maxFileOffset();

// The double value of a decimal number text, whatever the C locale's decimal
// point is.
VELDRIN_EXPORT double gatof(const char *text);
VELDRIN_EXPORT double strtodIgnoringLocale(const char *text, char **end);

// A read-only file for positional reads; several threads may read one GooFile
// at the same time. Owns its descriptor.
class VELDRIN_EXPORT GooFile
{
public:
    static std::unique_ptr<GooFile> open(const std::string &path);
    // Takes over fd; null for a negative descriptor.
    static std::unique_ptr<GooFile> open(int fd);

    explicit GooFile(int fdA);
    ~GooFile();
    GooFile(const GooFile &) = delete;
    GooFile &operator=(const GooFile &) = delete;

    // Up to n bytes from offset; the count read, or -1.
    int read(char *buffer, int n, long long offset) const;
    long long size() const;
    // Whether the file's modification time differs from the one seen at open.
    bool modificationTimeChangedSinceOpen() const;

private:
    int fd;
    struct timespec modifiedTimeOnOpen;
};
