/*
 * Wraps file access for the rest of the library: opening with close-on-exec set, reading lines,
 * building paths, seeking with large offsets and parsing numbers independently of the locale.
 * GooFile owns a descriptor from construction to destruction and reads at explicit offsets. It
 * also remembers the modification time seen at opening, so that a later change can be noticed.
 */
#include "base/GooFile.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <libgen.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/GooString.h"

FILE *openFile(const char *path, const char *mode)
{
    const std::string modeWithCloexec = std::string(mode) + "e";
    if (FILE *file = std::fopen(path, modeWithCloexec.c_str())) {
        return file;
    }
    // Reached when the first attempt fails for whatever reason, including a C library that rejects
    // "e". The flag is then set by hand, and a stream that cannot get it is closed instead of
    // returned.
    FILE *file = std::fopen(path, mode);
    if (!file) {
        return nullptr;
    }
    const int fd = fileno(file);
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

int openFileDescriptor(const char *path, int flags)
{
    return ::open(path, flags | O_CLOEXEC);
}

// Reads up to and including a line end, which may be LF, CR or CR LF, and stores at most size - 1
// bytes plus the NUL. Returns null when no byte was read.
char *getLine(char *buffer, int size, FILE *stream)
{
    if (size <= 0) {
        return nullptr;
    }
    int i = 0;
    while (i < size - 1) {
        const int c = std::fgetc(stream);
        if (c == EOF) {
            break;
        }
        buffer[i++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            const int next = std::fgetc(stream);
            if (next == '\n' && i < size - 1) {
                buffer[i++] = '\n';
            } else if (next != EOF) {
                std::ungetc(next, stream);
            }
            break;
        }
    }
    buffer[i] = '\0';
    return i == 0 ? nullptr : buffer;
}

GooString *appendToPath(GooString *path, const char *component)
{
    if (std::strcmp(component, ".") == 0) {
        return path;
    }
    if (std::strcmp(component, "..") == 0) {
        // The last "/" that is not the final character.
        const size_t searchEnd = path->size() >= 2 ? path->size() - 2 : std::string::npos;
        const size_t slash = path->empty() ? std::string::npos : path->rfind('/', searchEnd);
        if (path->size() >= 2 && slash != std::string::npos) {
            // "a/b/" becomes "a", because the search skips the final slash. For "/a" the slash is
            // at 0 and is kept, giving "/".
            path->erase(slash == 0 ? 1 : slash);
        } else {
            const bool absolute = !path->empty() && (*path)[0] == '/';
            path->assign(absolute ? "/" : "..");
        }
        return path;
    }
    if (!path->empty() && path->back() != '/') {
        path->push_back('/');
    }
    path->append(component);
    return path;
}

std::string gbasename(const char *path)
{
    // POSIX basename may change its argument, so it gets a private copy.
    std::string copy(path);
    return std::string(basename(copy.data()));
}

int Gfseek(FILE *stream, long long offset, int whence)
{
    return fseeko(stream, static_cast<off_t>(offset), whence);
}

long long Gftell(FILE *stream)
{
    return static_cast<long long>(ftello(stream));
}

long long maxFileOffset()
{
    return static_cast<long long>(std::numeric_limits<off_t>::max());
}

namespace {

locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process. It is null if creation
    // fails, and strtodIgnoringLocale then falls back to plain strtod.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

double strtodIgnoringLocale(const char *text, char **end)
{
    // strtod_l in the C locale reads "." whatever the process locale says,
    // without touching the process locale.
    if (const locale_t locale = cLocale()) {
        return strtod_l(text, end, locale);
    }
    return std::strtod(text, end);
}

double gatof(const char *text)
{
    return strtodIgnoringLocale(text, nullptr);
}

std::unique_ptr<GooFile> GooFile::open(const std::string &path)
{
    const int fd = openFileDescriptor(path.c_str(), O_RDONLY);
    return open(fd);
}

// Takes over the descriptor, which the GooFile closes in its destructor. A negative one, as left
// by a failed open, gives null.
std::unique_ptr<GooFile> GooFile::open(int fd)
{
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<GooFile>(fd);
}

GooFile::GooFile(int fdA) : fd(fdA), modifiedTimeOnOpen {}
{
    struct stat info;
    if (fstat(fd, &info) == 0) {
        modifiedTimeOnOpen = info.st_mtim;
    }
}

GooFile::~GooFile()
{
    close(fd);
}

int GooFile::read(char *buffer, int n, long long offset) const
{
    if (n < 0 || offset < 0) {
        return -1;
    }
    ssize_t count;
    do {
        // pread leaves the descriptor's position alone, so reads do not depend on each other or on
        // the seek in size(). A call interrupted by a signal is repeated. The result may be less
        // than n, and is 0 at the end of the file.
        count = pread(fd, buffer, static_cast<size_t>(n), static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    return static_cast<int>(count);
}

long long GooFile::size() const
{
    return static_cast<long long>(lseek(fd, 0, SEEK_END));
}

bool GooFile::modificationTimeChangedSinceOpen() const
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // A file whose state cannot be read counts as changed.
        return true;
    }
    return info.st_mtim.tv_sec != modifiedTimeOnOpen.tv_sec || info.st_mtim.tv_nsec != modifiedTimeOnOpen.tv_nsec;
}
