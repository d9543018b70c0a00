/*
 * Runs self-contained content streams (forms, soft mask groups and annotation appearances) through
 * one shared routine, drawForm, which sets up a clipped coordinate system, interprets the stream
 * and puts the interpreter back as it was. The callers check the stream's dictionary first and
 * differ in what they ask for: doForm settles optional content and transparency, doSoftMask
 * requests a group in every case, and drawAnnot supplies a matrix that fits the appearance to its
 * rectangle. drawForm works on shared members such as state, parser, baseCTM and the resource
 * stack, so its saves and restores come in pairs whose order matters.
 */
#include "interpreter/Gfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "base/Error.h"
#include "base/Numbers.h"
#include "document/Catalog.h"
#include "document/OptionalContent.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxResources.h"
#include "interpreter/OutputDev.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Missing or non-numeric elements count as 0; no array is the identity.
void readFormMatrix(Dict *dict, double *m)
{
    // Both paths fill all six elements, so callers may pass an uninitialised array. An array of [2
    // 0 0 2] gives 2 0 0 2 0 0, a scale without a shift.
    Object matrix = dict->lookup("Matrix");
    if (!matrix.isArray()) {
        const double identity[6] = { 1, 0, 0, 1, 0, 0 };
        std::memcpy(m, identity, sizeof(identity));
        return;
    }
    for (int i = 0; i < 6; ++i) {
        Object elem = matrix.arrayGet(i);
        m[i] = elem.isNum() ? elem.getNum() : 0;
    }
}

// The form's box; the messages differ between forms and soft masks.
bool readFormBBox(Dict *dict, double *bbox, long long pos, const char *badValueMessage)
{
    // Values are stored as they are checked, so after a false return the array may be partly
    // filled and must not be used. The corners keep the order they have in the file, and elements
    // past the fourth are ignored.
    Object box = dict->lookup("BBox");
    if (!box.isArray()) {
        error(syntaxError, pos, "Bad form bounding box");
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        Object elem = box.arrayGet(i);
        if (!elem.isNum()) {
            error(syntaxError, pos, badValueMessage);
            return false;
        }
        bbox[i] = elem.getNum();
    }
    return true;
}

// Reports but does not refuse: an absent type or the integer 1 passes quietly, anything else logs
// an error and the caller goes on drawing.
void checkFormType(Dict *dict, long long pos)
{
    Object formType = dict->lookup("FormType");
    if (!formType.isNull() && !(formType.isInt() && formType.getInt() == 1)) {
        error(syntaxError, pos, "Unknown form type");
    }
}

}

// Every test that can refuse the form comes before the hidden level is pushed, so the early
// returns have nothing to undo.
void Gfx::doForm(Object *str)
{
    if (!str->isStream()) {
        return;
    }
    Dict *dict = str->streamGetDict();
    checkFormType(dict, getPos());

    bool hidden = false;
    OCGs *ocgs = catalog ? catalog->getOptionalContent() : nullptr;
    if (ocgs) {
        Object oc = dict->lookupNF("OC").copy();
        if (!ocgs->optContentIsVisible(&oc)) {
            // A device that needs character counts must still see the text of an invisible form,
            // so the form is run with contentVisible off instead of being skipped.
            if (!out->needsCharCounts()) {
                return;
            }
            hidden = true;
        }
    }

    double bbox[4];
    if (!readFormBBox(dict, bbox, getPos(), "Bad form bounding box value")) {
        return;
    }
    double matrix[6];
    readFormMatrix(dict, matrix);
    Object resObj = dict->lookup("Resources");
    // This pointer borrows from resObj, which therefore has to stay in scope until drawForm
    // returns. Null means the form has no resources of its own.
    Dict *resDict = resObj.isDict() ? resObj.getDict() : nullptr;

    bool transpGroup = false, isolated = false, knockout = false;
    std::unique_ptr<GfxColorSpace> blendingColorSpace;
    Object group = dict->lookup("Group");
    if (group.isDict()) {
        Object subtype = group.dictLookup("S");
        if (subtype.isName("Transparency")) {
            Object cs = group.dictLookup("CS");
            if (!cs.isNull()) {
                // Parsed against the resources in force around the form, because drawForm has not
                // pushed the form's own yet.
                blendingColorSpace = GfxColorSpace::parse(resources, &cs, out, state, 0);
            }
            Object isolatedObj = group.dictLookup("I");
            if (isolatedObj.isBool()) {
                isolated = isolatedObj.getBool();
            }
            Object knockoutObj = group.dictLookup("K");
            if (knockoutObj.isBool()) {
                knockout = knockoutObj.getBool();
            }
            // Being marked as a transparency group is not enough; the form is drawn as one only if
            // it is isolated, the device asks for it in the current state, or its resources use
            // transparency. Otherwise it draws straight onto what is below. The resource scan
            // comes last and is skipped once an earlier test succeeds.
            transpGroup = isolated || out->checkTransparencyGroup(state, knockout) || checkTransparencyGroup(resDict);
        }
    }

    // A hidden form is a hiding level below the form's own sections, so
    // neither its first section nor a stray EMC can unhide it.
    if (hidden) {
        MarkedContentLevel *level = pushMarkedContent();
        level->kind = ocSection;
        level->hides = true;
        contentVisible = false;
    }
    drawForm(str, resDict, matrix, bbox, transpGroup, false, blendingColorSpace.get(), isolated, knockout);
    if (hidden) {
        popMarkedContent();
        // Recomputed rather than set to true, because a section around the form may still be
        // hiding content.
        contentVisible = !contentIsHidden();
    }
}

// Takes a reference or the stream itself and renders it through drawForm, which then hands the
// finished group to the device as the soft mask.
void Gfx::doSoftMask(Object *str, bool alpha, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, Function *transferFunc, GfxColor *backdropColor)
{
    // The group joins the forms being drawn: a group that sets its own soft
    // mask (directly or through other groups) meets itself and is refused.
    std::optional<WalkGuard<int>> guard;
    // Keeps a fetched stream alive while groupObj points at it, up to the end of drawForm.
    Object fetched;
    Object *groupObj = str;
    if (str->isRef()) {
        // The optional lets one of two constructors be chosen while the guard still lasts to the
        // end of the method, so the group counts as being drawn throughout drawForm.
        guard.emplace(activeSets->forms, str->getRefNum());
        fetched = str->fetch(xref);
        groupObj = &fetched;
    } else {
        guard.emplace(activeSets->forms);
    }
    if (!guard->entered() || !groupObj->isStream()) {
        error(syntaxError, getPos(), "Invalid soft mask in ExtGState - missing group");
        return;
    }
    Dict *dict = groupObj->streamGetDict();
    checkFormType(dict, getPos());
    double bbox[4];
    if (!readFormBBox(dict, bbox, getPos(), "Bad form bounding box (non number)")) {
        return;
    }
    double matrix[6];
    readFormMatrix(dict, matrix);
    Object resObj = dict->lookup("Resources");
    Dict *resDict = resObj.isDict() ? resObj.getDict() : nullptr;
    // The two true flags make this a group and a mask whatever the group's dictionary says, since
    // setSoftMask needs a rendered group to work from.
    drawForm(groupObj, resDict, matrix, bbox, true, true, blendingColorSpace, isolated, knockout, alpha, transferFunc, backdropColor);
}

// softMask implies a group and wins over transpGroup at the end: the result becomes a mask instead
// of being painted.
void Gfx::drawForm(Object *str, Dict *resDict, const double *matrix, const double *bbox, bool transpGroup, bool softMask, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool alpha, Function *transferFunc,
                   GfxColor *backdropColor)
{
    // Done even for a null resDict, which keeps it matched with popResources at the end.
    pushResources(resDict);
    // Taken before the first change to the state, so that restoreStateStack can later give the
    // caller back its matrix, clip, blend mode and opacities.
    GfxState *previous = saveStateStack();
    state->clearPath();
    Parser *oldParser = parser;

    state->concatCTM(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);
    out->updateCTM(state, matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);

    // The box is in form coordinates, so the matrix must be in place first. Tracing all four
    // corners makes a rotating matrix give a rotated clip.
    state->moveTo(bbox[0], bbox[1]);
    state->lineTo(bbox[2], bbox[1]);
    state->lineTo(bbox[2], bbox[3]);
    state->lineTo(bbox[0], bbox[3]);
    state->closePath();
    state->clip();
    out->clip(state);
    state->clearPath();

    const bool group = softMask || transpGroup;
    if (group) {
        // Blend mode, opacity and soft mask apply to the group as a whole when it is painted, so
        // they are neutral inside it. Otherwise they would count twice: content at opacity 0.5 in
        // a group painted at 0.5 would end at 0.25.
        if (state->getBlendMode() != gfxBlendNormal) {
            state->setBlendMode(gfxBlendNormal);
            out->updateBlendMode(state);
        }
        if (state->getFillOpacity() != 1) {
            state->setFillOpacity(1);
            out->updateFillOpacity(state);
        }
        if (state->getStrokeOpacity() != 1) {
            state->setStrokeOpacity(1);
            out->updateStrokeOpacity(state);
        }
        out->clearSoftMask(state);
        out->beginTransparencyGroup(state, bbox, blendingColorSpace, isolated, knockout, softMask);
    }

    double oldBaseCTM[6];
    // While the form runs, baseCTM is the matrix with the form's own applied. The old value lives
    // in this call, so nested forms unwind one by one.
    std::memcpy(oldBaseCTM, baseCTM, sizeof(baseCTM));
    std::memcpy(baseCTM, state->getCTM(), sizeof(baseCTM));

    const int previousFloor = beginMarkedContentScope();
    // A form with balanced q and Q ends on this same state object, so comparing pointers
    // afterwards is enough to detect a mismatch.
    GfxState *stateBefore = state;
    ++nestingDepth;
    display(str, false);
    --nestingDepth;
    // Sections the form left open end with it.
    endMarkedContentScope(previousFloor);

    if (state != stateBefore) {
        bool below = false;
        // Finding stateBefore further down the chain means states were left on top of it: a form
        // with "q q Q" leaves one. Not finding it means the form popped past its starting point.
        for (GfxState *s = state->getSaved(); s && !below; s = s->getSaved()) {
            below = s == stateBefore;
        }
        if (below) {
            error(syntaxError, -1, "There's a form with more q than Q, trying to fix");
            while (state != stateBefore) {
                const GfxState *top = state;
                restoreState();
                // If restoreState leaves the state where it was, the loop would never end without
                // this break.
                if (state == top) {
                    break;
                }
            }
        } else {
            error(syntaxError, -1, "There's a form with more Q than q");
        }
    }

    if (group) {
        // The group is closed on the form's state, before the stack is restored; painting it or
        // using it as a mask waits until the caller's state is back.
        out->endTransparencyGroup(state);
    }
    // display may have put another parser in place, and the caller still has the rest of its own
    // stream to read.
    parser = oldParser;
    std::memcpy(baseCTM, oldBaseCTM, sizeof(baseCTM));
    restoreStateStack(previous);
    popResources();

    if (softMask) {
        out->setSoftMask(state, bbox, alpha, transferFunc, backdropColor);
    } else if (transpGroup) {
        out->paintTransparencyGroup(state, bbox);
    }
}

// Inspects the graphics states that the resources define without running the content, so one that
// is defined but not used still counts. The scan stops at the first sign of transparency.
bool Gfx::checkTransparencyGroup(Dict *resDict)
{
    if (!resDict) {
        return false;
    }
    // The lookups below go through the resource stack, so this dictionary has to be on top of it
    // during the scan.
    pushResources(resDict);
    bool transparency = false;
    Object extGStates = resDict->lookup("ExtGState");
    if (extGStates.isDict()) {
        Dict *gStates = extGStates.getDict();
        for (int i = 0; i < gStates->getLength() && !transparency; ++i) {
            Object gs = resources->lookupGState(gStates->getKey(i));
            if (!gs.isDict()) {
                continue;
            }
            Object bm = gs.dictLookup("BM");
            if (!bm.isNull()) {
                GfxBlendMode mode;
                if (GfxState::parseBlendMode(&bm, &mode)) {
                    // Plain assignment loses nothing, because the loop only gets here while
                    // transparency is still false.
                    transparency = mode != gfxBlendNormal;
                } else {
                    error(syntaxError, getPos(), "Invalid blend mode in ExtGState");
                }
            }
            for (const char *key : { "ca", "CA" }) {
                Object opacity = gs.dictLookup(key);
                // Clamping first means that 1.5 counts as opaque, while -0.2 becomes 0 and counts
                // as transparent.
                if (opacity.isNum() && std::clamp(opacity.getNum(), 0.0, 1.0) != 1) {
                    transparency = true;
                }
            }
            if (!transparency) {
                Object ais = gs.dictLookup("AIS");
                if (ais.isBool()) {
                    transparency = ais.getBool();
                }
            }
            if (!transparency) {
                Object smask = gs.dictLookup("SMask");
                transparency = !smask.isNull() && !smask.isName("None");
            }
        }
    }
    popResources();
    return transparency;
}

// Draws the appearance, then the border over it. If str is not a stream the border is still drawn,
// but a stream with a bad box or matrix suppresses both.
void Gfx::drawAnnot(Object *str, AnnotBorder *border, AnnotColor *aColor, double xMin, double yMin, double xMax, double yMax, int rotate)
{
    if (xMin == xMax || yMin == yMax) {
        return;
    }
    // Appearances nest like forms; the depth is bounded by display.
    WalkGuard<int> guard(activeSets->forms);
    // Tested before saveState, so this return has no state to restore.
    if (!guard) {
        return;
    }
    saveState();

    if (rotate != 0) {
        const double angle = rotate * M_PI / 180;
        const double s = std::sin(angle);
        const double c = std::cos(angle);
        // Turns clockwise about the corner (xMin, yMax), which maps to itself. With rotate 90,
        // xMin 10 and yMax 50, the shift is (-40, 60) and the point (30, 50) moves to (10, 30).
        const double m[6] = { c, -s, s, c, xMin - c * xMin - s * yMax, yMax + s * xMin - c * yMax };
        state->concatCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
        out->updateCTM(state, m[0], m[1], m[2], m[3], m[4], m[5]);
    }

    bool failed = false;
    if (str->isStream()) {
        Dict *dict = str->streamGetDict();
        double bbox[4];
        double m[6] = { 1, 0, 0, 1, 0, 0 };
        failed = !readFormBBox(dict, bbox, getPos(), "Bad form bounding box value");
        if (!failed) {
            // Stricter than readFormMatrix: a missing or non-numeric element fails the appearance
            // instead of counting as 0.
            Object matrix = dict->lookup("Matrix");
            if (matrix.isArray()) {
                for (int i = 0; i < 6 && !failed; ++i) {
                    Object elem = matrix.arrayGet(i);
                    if (elem.isNum()) {
                        m[i] = elem.getNum();
                    } else {
                        error(syntaxError, getPos(), "Bad form matrix");
                        failed = true;
                    }
                }
            }
        }
        if (!failed) {
            // The box's corners through the matrix, fitted onto the rectangle.
            double fxMin = 0, fyMin = 0, fxMax = 0, fyMax = 0;
            const double corners[4][2] = { { bbox[0], bbox[1] }, { bbox[0], bbox[3] }, { bbox[2], bbox[1] }, { bbox[2], bbox[3] } };
            for (int i = 0; i < 4; ++i) {
                const double x = corners[i][0] * m[0] + corners[i][1] * m[2] + m[4];
                const double y = corners[i][0] * m[1] + corners[i][1] * m[3] + m[5];
                // The first corner sets the bounds. Starting from the zeros would stretch a box
                // that lies away from the origin back to it.
                if (i == 0 || x < fxMin) {
                    fxMin = x;
                }
                if (i == 0 || x > fxMax) {
                    fxMax = x;
                }
                if (i == 0 || y < fyMin) {
                    fyMin = y;
                }
                if (i == 0 || y > fyMax) {
                    fyMax = y;
                }
            }
            // A box without extent in one direction keeps scale 1 there, which avoids dividing by
            // zero.
            const double sx = fxMax == fxMin ? 1 : (xMax - xMin) / (fxMax - fxMin);
            const double sy = fyMax == fyMin ? 1 : (yMax - yMin) / (fyMax - fyMin);
            // Scale and shift act after the form's own matrix. With an identity matrix, a box of 0
            // 0 100 50 and a rectangle from (10, 20) to (60, 70), sx is 0.5 and sy is 1; the
            // result is 0.5 0 0 1 10 20, which takes (100, 50) to (60, 70).
            const double formMatrix[6] = { m[0] * sx, m[1] * sy, m[2] * sx, m[3] * sy, m[4] * sx + xMin - fxMin * sx, m[5] * sy + yMin - fyMin * sy };
            Object resObj = dict->lookup("Resources");
            drawForm(str, resObj.isDict() ? resObj.getDict() : nullptr, formMatrix, bbox);
        }
    }

    if (!failed && border && border->lineWidth() > 0 && (!aColor || aColor->getSpace() != AnnotColor::colorTransparent)) {
        // The components set below are RGB, so the space has to match. A pattern space also fails
        // this test, and its pattern is cleared.
        if (state->getStrokeColorSpace()->getSpaceMode() != csDeviceRGB) {
            state->setStrokePattern(nullptr);
            state->setStrokeColorSpace(std::make_unique<GfxDeviceRGBColorSpace>());
            out->updateStrokeColorSpace(state);
        }
        // Zeros are black in DeviceRGB, which is what a border gets when it has no colour or one
        // in another space.
        GfxColor color {};
        if (aColor && aColor->getSpace() == AnnotColor::colorRGB) {
            for (int i = 0; i < 3; ++i) {
                // Components are fixed point with 65536 as 1, so 0.5 becomes 32768.
                color.c[i] = saturatingDoubleToInt(aColor->getValues()[i] * 65536);
            }
        } else if (aColor) {
            error(unimplementedFeature, -1, "AnnotColor different than RGB and Transparent not supported");
        }
        state->setStrokeColor(&color);
        out->updateStrokeColor(state);
        state->setLineWidth(border->lineWidth());
        out->updateLineWidth(state);
        const std::vector<double> &dash = border->dashPattern();
        if (border->lineStyle() == AnnotBorder::borderDashed && !dash.empty()) {
            state->setLineDash(std::vector<double>(dash), 0);
            out->updateLineDash(state);
        }
        state->clearPath();
        state->moveTo(xMin, yMin);
        state->lineTo(xMax, yMin);
        // The bottom edge alone makes an underline; the other styles add the remaining three
        // sides.
        if (border->lineStyle() != AnnotBorder::borderUnderlined) {
            state->lineTo(xMax, yMax);
            state->lineTo(xMin, yMax);
            state->closePath();
        }
        out->stroke(state);
        state->clearPath();
    }

    // Reached after a failure too, and undoes the rotation and the stroke settings.
    restoreState();
}
