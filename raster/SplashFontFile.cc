/*
 * Keeps font sources and files alive by plain counts. A source starts at one for its creator and
 * gains one from each file built on it; a file starts at zero.
 */
#include "raster/SplashFontFile.h"

SplashFontFileID::~SplashFontFileID() = default;

SplashFontSrc::SplashFontSrc() = default;

SplashFontSrc::~SplashFontSrc() = default;

void SplashFontSrc::setFile(const std::string &fileA)
{
    file = true;
    fileName = fileA;
}

void SplashFontSrc::setBuf(std::vector<unsigned char> &&bufA)
{
    file = false;
    buf = std::move(bufA);
}

void SplashFontSrc::ref()
{
    ++refCnt;
}

void SplashFontSrc::unref()
{
    if (--refCnt == 0) {
        delete this;
    }
}

SplashFontFile::SplashFontFile(std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *srcA) : id(std::move(idA)), src(srcA)
{
    src->ref();
}

SplashFontFile::~SplashFontFile()
{
    src->unref();
}

void SplashFontFile::incRefCnt()
{
    ++refCnt;
}

void SplashFontFile::decRefCnt()
{
    // The comparison also deletes a file whose count was never raised.
    if (--refCnt <= 0) {
        delete this;
    }
}
