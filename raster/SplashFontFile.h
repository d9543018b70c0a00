#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Export.h"

class SplashFont;

// Identity of a loaded font file; the engine finds a file again through it.
class VELDRIN_EXPORT SplashFontFileID
{
public:
    virtual ~SplashFontFileID();
    virtual bool sameAs(const SplashFontFileID &other) const = 0;
};

// Where a font's bytes come from: a named file or a buffer held here. The
// count is plain (one device, one thread); the last unref() deletes it.
class VELDRIN_EXPORT SplashFontSrc
{
public:
    SplashFontSrc();
    SplashFontSrc(const SplashFontSrc &) = delete;
    SplashFontSrc &operator=(const SplashFontSrc &) = delete;

    void setFile(const std::string &file);
    void setBuf(std::vector<unsigned char> &&bufA);

    void ref();
    void unref();

    bool isFile() const { return file; }
    const std::string &getFileName() const { return fileName; }
    const std::vector<unsigned char> &getBuf() const { return buf; }

private:
    ~SplashFontSrc();

    bool file = false;
    std::string fileName;
    std::vector<unsigned char> buf;
    int refCnt = 1;
};

// One loaded font file, alive while some SplashFont made from it exists.
class VELDRIN_EXPORT SplashFontFile
{
public:
    virtual ~SplashFontFile();
    SplashFontFile(const SplashFontFile &) = delete;
    SplashFontFile &operator=(const SplashFontFile &) = delete;

    // A font of this file at the device matrix mat and the text matrix
    // textMat (four values each).
    virtual std::unique_ptr<SplashFont> createFont(const double *mat, const double *textMat) = 0;

    const SplashFontFileID &getID() const { return *id; }
    SplashFontSrc *getSource() const { return src; }
    int getRefCnt() const { return refCnt; }

    void incRefCnt();
    // Deletes the file when no font uses it any more.
    void decRefCnt();

    bool doAdjustMatrix = false;

protected:
    SplashFontFile(std::unique_ptr<SplashFontFileID> idA, SplashFontSrc *srcA);

private:
    std::unique_ptr<SplashFontFileID> id;
    SplashFontSrc *src;
    int refCnt = 0;
};
