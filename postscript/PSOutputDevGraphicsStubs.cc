#include "postscript/PSOutputDev.h"

// Placeholders for the drawing operations until their real definitions land;
// each is removed here when it is defined in its own file.


void PSOutputDev::updateFont(GfxState *) { }
void PSOutputDev::updateTextMat(GfxState *) { }
void PSOutputDev::updateCharSpace(GfxState *) { }
void PSOutputDev::updateRender(GfxState *) { }
void PSOutputDev::updateRise(GfxState *) { }
void PSOutputDev::updateWordSpace(GfxState *) { }
void PSOutputDev::updateHorizScaling(GfxState *) { }
void PSOutputDev::updateTextPos(GfxState *) { }
void PSOutputDev::updateTextShift(GfxState *, double) { }
void PSOutputDev::saveTextPos(GfxState *) { }
void PSOutputDev::restoreTextPos(GfxState *) { }


void PSOutputDev::drawString(GfxState *, const GooString *) { }
void PSOutputDev::beginTextObject(GfxState *) { }
void PSOutputDev::endTextObject(GfxState *) { }

void PSOutputDev::drawImageMask(GfxState *, Object *, Stream *, int, int, bool, bool, bool) { }
void PSOutputDev::setSoftMaskFromImageMask(GfxState *, Object *, Stream *, int, int, bool, bool, double *) { }
void PSOutputDev::unsetSoftMaskFromImageMask(GfxState *, double *) { }
void PSOutputDev::drawImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, const int *, bool) { }
void PSOutputDev::drawMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, bool, bool) { }

void PSOutputDev::opiBegin(GfxState *, Dict *) { }
void PSOutputDev::opiEnd(GfxState *, Dict *) { }
void PSOutputDev::type3D0(GfxState *, double, double) { }
void PSOutputDev::type3D1(GfxState *, double, double, double, double, double, double) { }
void PSOutputDev::drawForm(Ref) { }
void PSOutputDev::psXObject(Stream *, Stream *) { }
