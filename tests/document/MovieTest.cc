// Movies: the movie dictionary (file, aspect, rotation, poster) and the
// activation parameters, with the floating-window size.

#include <gtest/gtest.h>

#include "document/Movie.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

Movie movieOf(const std::string &movie, const std::string &activation = "null")
{
    Object m = parseObject(movie);
    Object a = parseObject(activation);
    return Movie(&m, &a);
}

TEST(MovieTest, MovieDictionary)
{
    Movie movie = movieOf("<< /F (clip.mov) /Aspect [320.4 240.6] /Rotate -90 /Poster true >>");
    ASSERT_TRUE(movie.isOk());
    EXPECT_EQ(movie.getFileName()->toStr(), "clip.mov");
    int w = 0;
    int h = 0;
    movie.getAspect(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 241);
    EXPECT_EQ(movie.getRotationAngle(), 270);
    EXPECT_TRUE(movie.getShowPoster());
    EXPECT_TRUE(movie.getPoster().isNull());

    struct RotateCase
    {
        int rotate;
        unsigned short expected;
    };
    for (const RotateCase c : { RotateCase { 450, 90 }, RotateCase { 100, 90 }, RotateCase { -1, 270 }, RotateCase { 0, 0 } }) {
        EXPECT_EQ(movieOf("<< /F (m) /Rotate " + std::to_string(c.rotate) + " >>").getRotationAngle(), c.expected) << c.rotate;
    }

    Movie poster = movieOf("<< /F (m) /Poster 7 0 R >>");
    EXPECT_TRUE(poster.getShowPoster());
    EXPECT_TRUE(poster.getPoster().isRef());

    Movie defaults = movieOf("<< /F (m) >>");
    defaults.getAspect(&w, &h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(defaults.getShowPoster());
}

TEST(MovieTest, MissingFileOrDictionaryIsNotOk)
{
    ErrorCapture errors;
    EXPECT_FALSE(movieOf("<< /Aspect [1 2] >>").isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid Movie"));
    Object notDict = parseObject("5");
    EXPECT_FALSE(Movie(&notDict).isOk());

    Movie withActivation = movieOf("7", "<< /Rate 2 >>");
    EXPECT_FALSE(withActivation.isOk());
    EXPECT_EQ(withActivation.getActivationParameters()->rate, 2);
}

TEST(MovieTest, ActivationParameters)
{
    Movie movie = movieOf("<< /F (m) /Aspect [100 50] >>",
                          "<< /Start [30 10] /Duration 5 /Rate 0.5 /Volume 0 /ShowControls true /Synchronous true /Mode /Palindrome "
                          "/FWScale [2 1] /FWPosition [0 1] >>");
    const MovieActivation *a = movie.getActivationParameters();
    EXPECT_EQ(a->start.units, 30u);
    EXPECT_EQ(a->start.unitsPerSecond, 10);
    EXPECT_EQ(a->duration.units, 5u);
    EXPECT_EQ(a->duration.unitsPerSecond, 0);
    EXPECT_EQ(a->rate, 0.5);
    EXPECT_EQ(a->volume, 50);
    EXPECT_TRUE(a->showControls);
    EXPECT_TRUE(a->synchronousPlay);
    EXPECT_EQ(a->repeatMode, repeatPalindrome);
    EXPECT_TRUE(movie.getUseFloatingWindow());
    EXPECT_EQ(a->xPosition, 0);
    EXPECT_EQ(a->yPosition, 1);
    int w = 0;
    int h = 0;
    movie.getFloatingWindowSize(&w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);

    EXPECT_EQ(movieOf("<< /F (m) >>", "<< /Volume -1 >>").getActivationParameters()->volume, 0);
    EXPECT_EQ(movieOf("<< /F (m) >>", "<< /Volume 1 >>").getActivationParameters()->volume, 100);
    EXPECT_EQ(movieOf("<< /F (m) >>", "<< /Mode /Bogus >>").getActivationParameters()->repeatMode, repeatOnce);
}

TEST(MovieTest, FloatingWindowScaleEdgeCases)
{
    struct Case
    {
        const char *scale;
        int width;
        int height;
    };
    const Case cases[] = {
        { "[1 3]", 33, 16 },
        { "[1 0]", 100, 50 },
        { "[2147483647 1]", 2147483647, 2147483647 },
        { "[-1 1]", -100, -50 },
    };
    for (const Case &c : cases) {
        Movie movie = movieOf("<< /F (m) /Aspect [100 50] >>", std::string("<< /FWScale ") + c.scale + " >>");
        int w = 0;
        int h = 0;
        movie.getFloatingWindowSize(&w, &h);
        EXPECT_EQ(w, c.width) << c.scale;
        EXPECT_EQ(h, c.height) << c.scale;
    }
}

TEST(MovieTest, CopiesAreIndependent)
{
    auto original = std::make_unique<Movie>(movieOf("<< /F (m.avi) /Poster 7 0 R >>", "<< /Rate 3 >>"));
    std::unique_ptr<Movie> copy = original->copy();
    original.reset();
    EXPECT_EQ(copy->getFileName()->toStr(), "m.avi");
    EXPECT_TRUE(copy->getPoster().isRef());
    EXPECT_EQ(copy->getActivationParameters()->rate, 3);
}

} // namespace
