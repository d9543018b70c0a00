#pragma once

#include "base/Export.h"
#include "raster/SplashFontFile.h"
#include "syntax/Object.h"

// The raster device's font-file identity: the PDF font's object reference,
// so each font object loads its file once per font engine.
class VELDRIN_EXPORT SplashOutFontFileID : public SplashFontFileID
{
public:
    explicit SplashOutFontFileID(const Ref &rA) : r(rA) { }
    ~SplashOutFontFileID() override;

    bool sameAs(const SplashFontFileID &other) const override;
    Ref getRef() const { return r; }

private:
    Ref r;
};
