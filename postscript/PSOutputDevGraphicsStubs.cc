#include "postscript/PSOutputDev.h"

// Placeholders for the drawing operations until their real definitions land;
// each is removed here when it is defined in its own file.

void PSOutputDev::drawImageMask(GfxState *, Object *, Stream *, int, int, bool, bool, bool) { }
void PSOutputDev::setSoftMaskFromImageMask(GfxState *, Object *, Stream *, int, int, bool, bool, double *) { }
void PSOutputDev::unsetSoftMaskFromImageMask(GfxState *, double *) { }
void PSOutputDev::drawImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, const int *, bool) { }
void PSOutputDev::drawMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, bool, bool) { }

void PSOutputDev::opiBegin(GfxState *, Dict *) { }
void PSOutputDev::opiEnd(GfxState *, Dict *) { }
void PSOutputDev::drawForm(Ref) { }
void PSOutputDev::psXObject(Stream *, Stream *) { }
