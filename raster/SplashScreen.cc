/*
 * Builds the threshold matrix that turns gray values into black or white pixels. testPixel calls
 * buildThresholds when there is no matrix yet; that picks the side, runs one filler, then applies
 * gamma and the black and white limits to what the filler wrote. The fillers index rows by
 * shifting with sizeLog2, so size and sizeLog2 have to be settled before they run. A zero in a
 * fresh matrix means unassigned, which the clustered filler relies on.
 */
#include "raster/SplashScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Random.h"

namespace {

double (*randomSource)() = nullptr;

int roundToInt(double v)
{
    return static_cast<int>(std::floor(v + 0.5));
}

} // namespace

void SplashScreen::setRandomSource(double (*source)())
{
    randomSource = source;
}

SplashScreen::SplashScreen(const SplashScreenParams *paramsA)
{
    if (paramsA) {
        params = *paramsA;
    }
}

SplashScreen::SplashScreen(const SplashScreen &other)
    : params(other.params), size(other.size), sizeMask(other.sizeMask), sizeLog2(other.sizeLog2)
{
    if (other.thresholds && size > 0) {
        thresholds = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size) * size));
        if (thresholds) {
            std::memcpy(thresholds, other.thresholds, static_cast<size_t>(size) * size);
        } else {
            // Back to the unbuilt state, so the copy builds its own matrix at its first testPixel.
            size = sizeMask = sizeLog2 = 0;
        }
    }
}

SplashScreen::~SplashScreen()
{
    std::free(thresholds);
}

void SplashScreen::buildThresholds()
{
    size = 2;
    sizeLog2 = 1;
    // Rounds the side up to a power of two, as the shift and mask indexing needs: 5 gives 8, and
    // 200 stops at 128.
    while (size < params.size && size < maxSize) {
        size <<= 1;
        ++sizeLog2;
    }
    int kind = params.kind;
    if (kind == splashScreenStochasticClustered) {
        // A radius below 1 would give one-cell regions; 1 keeps them whole.
        const int radius = std::clamp(params.radius, 1, maxSize / 2);
        // The side has to hold a full diameter: radius 10 needs 20 cells, so a side of at least
        // 32.
        while (size < 2 * radius) {
            size <<= 1;
            ++sizeLog2;
        }
    }
    thresholds = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(size) * size, 1));
    if (!thresholds) {
        // A screen must always answer; fall back to the smallest dispersed one.
        size = 2;
        sizeLog2 = 1;
        kind = splashScreenDispersed;
        thresholds = static_cast<unsigned char *>(std::calloc(4, 1));
        if (!thresholds) {
            std::fputs("Out of memory\n", stderr);
            std::abort();
        }
    }
    switch (kind) {
    case splashScreenDispersed:
        fillDispersed(size / 2, size / 2, 1, size / 2, 1);
        break;
    case splashScreenClustered:
        fillClustered();
        break;
    case splashScreenStochasticClustered:
        fillStochasticClustered(std::clamp(params.radius, 1, maxSize / 2));
        break;
    default:
        // Unknown kinds keep an even mid-gray threshold.
        std::memset(thresholds, 128, static_cast<size_t>(size) * size);
        break;
    }
    sizeMask = size - 1;

    // The default limits give black = 1 and white = 255. Gray 0 is then below every threshold and
    // gray 255 below none, so both stay solid.
    int black = roundToInt(255.0 * params.blackLimit);
    if (!(black >= 1)) {
        black = 1;
    }
    int white = roundToInt(255.0 * params.whiteLimit);
    if (!(white <= 255)) {
        white = 255;
    }
    for (int i = 0; i < size * size; ++i) {
        // Gamma works on a scale of 0 to 1: with gamma 2, threshold 128 becomes 64. A result that
        // is not finite counts as 0 and so ends at the black limit.
        const double v = std::floor(255.0 * std::pow(thresholds[i] / 255.0, params.gamma) + 0.5);
        const int value = std::isfinite(v) ? static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)) : 0;
        if (value < black) {
            thresholds[i] = static_cast<unsigned char>(black > 255 ? 255 : black);
        } else if (value >= white) {
            thresholds[i] = static_cast<unsigned char>(white < 0 ? 0 : white);
        } else {
            thresholds[i] = static_cast<unsigned char>(value);
        }
    }
}

// Each level splits its block into four and gives the parts ranks that lie offset apart; offset
// grows fourfold as delta halves, so the ranks 1 to size * size are used once each. For side 2,
// ranks 1 to 4 land on (row, column) (1,1), (0,0), (0,1) and (1,0).
void SplashScreen::fillDispersed(int i, int j, int val, int delta, int offset)
{
    if (delta == 0) {
        // Spreads the ranks over 1 to 255: for side 2 they give 1, 85, 170 and 255.
        thresholds[(i << sizeLog2) + j] = static_cast<unsigned char>(1 + (254 * (val - 1)) / (size * size - 1));
        return;
    }
    fillDispersed(i, j, val, delta / 2, 4 * offset);
    fillDispersed((i + delta) % size, (j + delta) % size, val + offset, delta / 2, 4 * offset);
    fillDispersed((i + delta) % size, j, val + 2 * offset, delta / 2, 4 * offset);
    fillDispersed((i + 2 * delta) % size, (j + delta) % size, val + 3 * offset, delta / 2, 4 * offset);
}

// Searches the left half for the unassigned cell farthest from its dot centre, and gives the next
// value to its twin half a side away in both directions. Cells near a centre come last and get the
// highest thresholds, so black dots grow outwards from the centres as the gray darkens.
void SplashScreen::fillClustered()
{
    const int h = size / 2;
    std::vector<double> dist(static_cast<size_t>(2) * h * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < h; ++x) {
            double u, v;
            // The upper tile measures to its top-left or bottom-right corner, the lower one to its
            // other two corners. With h = 4, cell (0,0) uses the top-left corner and cell (3,3)
            // the opposite one.
            if (x + y < h - 1) {
                u = x + 0.5;
                v = y + 0.5;
            } else {
                u = x + 0.5 - h;
                v = y + 0.5 - h;
            }
            dist[y * h + x] = u * u + v * v;
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < h; ++x) {
            double u, v;
            if (x < y) {
                u = x + 0.5;
                v = y + 0.5 - h;
            } else {
                u = x + 0.5 - h;
                v = y + 0.5;
            }
            dist[(h + y) * h + x] = u * u + v * v;
        }
    }
    const int denominator = 2 * size * h - 1;
    for (int i = 0; i < size * h; ++i) {
        int bestX = 0, bestY = 0;
        double best = -1;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < h; ++x) {
                if (thresholds[(y << sizeLog2) + x] == 0 && dist[y * h + x] > best) {
                    best = dist[y * h + x];
                    bestX = x;
                    bestY = y;
                }
            }
        }
        thresholds[(bestY << sizeLog2) + bestX] = static_cast<unsigned char>(1 + (254 * (2 * i)) / denominator);
        // The right half has the two tiles swapped: with h = 4, row 1 pairs with row 5 and row 6
        // with row 2.
        const int otherY = bestY < h ? bestY + h : bestY - h;
        thresholds[(otherY << sizeLog2) + bestX + h] = static_cast<unsigned char>(1 + (254 * (2 * i + 1)) / denominator);
    }
}

// Scatters dots at random, gives each cell to its nearest dot, then ranks the cells of each region
// by distance.
void SplashScreen::fillStochasticClustered(int r)
{
    const int n = size * size;
    std::vector<SplashScreenPoint> points(n);
    for (int y = 0, i = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x, ++i) {
            points[i] = { x, y, 0 };
        }
    }
    double (*draw)() = randomSource ? randomSource : randomUnitDouble;
    for (int i = 0; i < n; ++i) {
        const double u = draw();
        // Swaps each point with a random one at or after it. A draw outside [0, 1), or one that is
        // not a number, counts as 0 and leaves the point in place.
        int j = i + static_cast<int>((n - i) * (u >= 0 && u < 1 ? u : 0));
        if (j >= n) {
            j = n - 1;
        }
        std::swap(points[i].x, points[j].x);
        std::swap(points[i].y, points[j].y);
    }

    std::vector<char> tmpl(static_cast<size_t>(r + 1) * (r + 1));
    for (int yy = 0; yy <= r; ++yy) {
        for (int xx = 0; xx <= r; ++xx) {
            tmpl[yy * (r + 1) + xx] = xx * yy <= r * r;
        }
    }
    std::vector<char> grid(n, 0);
    std::vector<SplashScreenPoint> dots;
    for (const SplashScreenPoint &p : points) {
        // A point becomes a dot only if no earlier dot has marked its cell. The first point always
        // passes, so dots is never empty and each cell finds a region below.
        if (grid[(p.y << sizeLog2) + p.x]) {
            continue;
        }
        dots.push_back(p);
        for (int yy = 0; yy <= r; ++yy) {
            for (int xx = 0; xx <= r; ++xx) {
                if (!tmpl[yy * (r + 1) + xx]) {
                    continue;
                }
                // The marks wrap round because the matrix is tiled: with side 8, column 1 minus 3
                // is -2, which becomes 6.
                const int x0 = (p.x + xx) % size, x1 = ((p.x - xx) % size + size) % size;
                const int y0 = (p.y + yy) % size, y1 = ((p.y - yy) % size + size) % size;
                grid[(y0 << sizeLog2) + x0] = 1;
                grid[(y1 << sizeLog2) + x0] = 1;
                grid[(y0 << sizeLog2) + x1] = 1;
                grid[(y1 << sizeLog2) + x1] = 1;
            }
        }
    }

    const auto torus = [this](int a, int b) {
        // The shorter way round the tile: with side 16, columns 1 and 15 are 2 apart.
        int d = std::abs(a - b);
        return std::min(d, size - d);
    };
    std::vector<int> region(n, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int best = -1, bestDist = 0;
            for (size_t k = 0; k < dots.size(); ++k) {
                const int dx = torus(x, dots[k].x), dy = torus(y, dots[k].y);
                const int d = dx * dx + dy * dy;
                if (best < 0 || d < bestDist) {
                    best = static_cast<int>(k);
                    bestDist = d;
                }
            }
            region[(y << sizeLog2) + x] = best;
        }
    }
    std::vector<std::vector<SplashScreenPoint>> cells(dots.size());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int k = region[(y << sizeLog2) + x];
            const int dx = torus(x, dots[k].x), dy = torus(y, dots[k].y);
            cells[k].push_back({ x, y, dx * dx + dy * dy });
        }
    }
    for (auto &list : cells) {
        // The nearest cell gets 255 and the farthest 1; a region of three cells gets 255, 128 and
        // 1.
        std::sort(list.begin(), list.end(), [](const SplashScreenPoint &a, const SplashScreenPoint &b) { return a.dist < b.dist; });
        const int count = static_cast<int>(list.size());
        for (int k = 0; k < count; ++k) {
            // A region of one cell is its dot's centre.
            const int value = count == 1 ? 255 : 255 - (254 * k) / (count - 1);
            thresholds[(list[k].y << sizeLog2) + list[k].x] = static_cast<unsigned char>(value);
        }
    }
}
