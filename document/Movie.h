#pragma once

#include <cstdint>
#include <memory>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

enum MovieRepeatMode
{
    repeatOnce = 0,
    repeatOpen = 1,
    repeatRepeat = 2,
    repeatPalindrome = 3,
};

struct MovieTime
{
    uint32_t units = 0;
    int unitsPerSecond = 0;
};

// How and when a movie plays (a movie activation dictionary).
struct VELDRIN_EXPORT MovieActivation
{
    MovieTime start;
    MovieTime duration;
    double rate = 1.0;
    // Percent; not clamped.
    int volume = 100;
    bool showControls = false;
    bool synchronousPlay = false;
    MovieRepeatMode repeatMode = repeatOnce;
    bool floatingWindow = false;
    double xPosition = 0.5;
    double yPosition = 0.5;
    int znum = 1;
    int zdenum = 1;
};

// A movie dictionary with its activation parameters. The file name is the
// caller's data; nothing here opens or plays it.
class VELDRIN_EXPORT Movie
{
public:
    explicit Movie(const Object *movieDict);
    Movie(const Object *movieDict, const Object *activationDict);
    Movie(const Movie &other);
    Movie &operator=(const Movie &) = delete;
    ~Movie();

    bool isOk() const { return ok; }
    const MovieActivation *getActivationParameters() const { return &activation; }
    const GooString *getFileName() const { return fileName.get(); }
    unsigned short getRotationAngle() const { return rotationAngle; }
    void getAspect(int *widthA, int *heightA) const
    {
        *widthA = width;
        *heightA = height;
    }
    const Object &getPoster() const { return poster; }
    bool getShowPoster() const { return showPoster; }
    bool getUseFloatingWindow() const { return activation.floatingWindow; }
    // The aspect scaled by the floating-window scale; a zero denominator
    // leaves the aspect unscaled.
    void getFloatingWindowSize(int *widthA, int *heightA) const;

    std::unique_ptr<Movie> copy() const;

private:
    void parseMovie(const Object *movieDict);
    void parseActivation(const Object *activationDict);

    bool ok = true;
    unsigned short rotationAngle = 0;
    int width = -1;
    int height = -1;
    Object poster;
    bool showPoster = false;
    std::unique_ptr<GooString> fileName;
    MovieActivation activation;
};
