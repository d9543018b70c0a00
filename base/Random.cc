#include "base/Random.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/Error.h"

namespace {

// Calls read until n bytes are in the buffer, retrying interrupted calls;
// returns how many bytes it got.
template<typename Read>
size_t fillFrom(Read read, unsigned char *buffer, size_t done, size_t n)
{
    while (done < n) {
        const ssize_t count = read(buffer + done, n - done);
        if (count > 0) {
            done += static_cast<size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

// Fills the buffer from getrandom, or from /dev/urandom on kernels without it.
bool readKernelRandom(unsigned char *buffer, size_t n)
{
    size_t done = fillFrom([](unsigned char *to, size_t count) { return getrandom(to, count, 0); }, buffer, 0, n);
    if (done == n) {
        return true;
    }
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    done = fillFrom([fd](unsigned char *to, size_t count) { return read(fd, to, count); }, buffer, done, n);
    close(fd);
    return done == n;
}

constexpr uint64_t lcgModulus = 2147483647;
constexpr uint64_t lcgMultiplier = 48271;

// The per-thread minimal-standard generator (Park, Miller and Stockmeyer).
class MinimalStandardGenerator
{
public:
    uint32_t next()
    {
        if (!seeded) {
            seed();
        }
        state = static_cast<uint32_t>((state * lcgMultiplier) % lcgModulus);
        return state;
    }

private:
    void seed()
    {
        uint32_t value = 0;
        if (!readKernelRandom(reinterpret_cast<unsigned char *>(&value), sizeof(value))) {
            value = static_cast<uint32_t>(getpid());
        }
        state = static_cast<uint32_t>(value % lcgModulus);
        if (state == 0) {
            state = 1;
        }
        seeded = true;
    }

    uint64_t state = 1;
    bool seeded = false;
};

thread_local MinimalStandardGenerator generator;

} // namespace

void randomFillBytes(unsigned char *buffer, int n)
{
    if (n <= 0) {
        return;
    }
    // Predictable bytes would weaken the encryption they feed, so there is no
    // weaker fallback.
    if (!readKernelRandom(buffer, static_cast<size_t>(n))) {
        error(internalError, -1, "No system random source available");
        std::abort();
    }
}

double randomUnitDouble()
{
    constexpr double range = static_cast<double>(lcgModulus - 1);
    const double a = generator.next();
    const double b = generator.next();
    return ((a - 1) + (b - 1) * range) / (range * range);
}
