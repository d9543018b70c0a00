/*
 * Reads a movie dictionary, and optionally an activation dictionary, into plain fields during
 * construction; the getters then work from those fields alone. The movie dictionary is parsed
 * first and alone decides ok, while the activation entries overwrite defaults one at a time. An
 * entry of the wrong type is treated like a missing one, so its default stays. The poster is kept
 * as stored, possibly as a reference.
 */
#include "document/Movie.h"

#include <cmath>

#include "base/Error.h"
#include "base/Numbers.h"
#include "document/FileSpec.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// A plain integer sets units and leaves unitsPerSecond at 0, while an array supplies both: [90 30]
// gives 90 units at 30 per second. Any other type, null included, gives 0 and 0.
MovieTime readMovieTime(const Object &value)
{
    MovieTime time;
    if (value.isInt()) {
        time.units = static_cast<uint32_t>(value.getInt());
    } else if (value.isArray()) {
        Object units = value.arrayGet(0);
        if (units.isInt()) {
            time.units = static_cast<uint32_t>(units.getInt());
        }
        Object perSecond = value.arrayGet(1);
        if (perSecond.isInt()) {
            time.unitsPerSecond = perSecond.getInt();
        }
    }
    return time;
}

// Halves go up, towards positive infinity: 2.5 becomes 3 and -2.5 becomes -2.
int roundedToInt(double value)
{
    return saturatingDoubleToInt(std::floor(value + 0.5));
}

} // namespace

Movie::Movie(const Object *movieDict)
{
    if (movieDict->isDict()) {
        parseMovie(movieDict);
    } else {
        ok = false;
    }
}

// Delegation finishes the movie dictionary before the activation is read. A non-dictionary
// activation leaves the defaults and does not clear ok.
Movie::Movie(const Object *movieDict, const Object *activationDict) : Movie(movieDict)
{
    if (activationDict->isDict()) {
        parseActivation(activationDict);
    }
}

// Written by hand because poster needs copy() and fileName is uniquely owned and may be null after
// a failed parse. A field added to the class must be added here too.
Movie::Movie(const Movie &other)
    : ok(other.ok),
      rotationAngle(other.rotationAngle),
      width(other.width),
      height(other.height),
      poster(other.poster.copy()),
      showPoster(other.showPoster),
      fileName(other.fileName ? other.fileName->copy() : nullptr),
      activation(other.activation)
{
}

Movie::~Movie() = default;

void Movie::parseMovie(const Object *movieDict)
{
    // Sets every field this method fills, so the early return below leaves a known state.
    fileName.reset();
    rotationAngle = 0;
    width = -1;
    height = -1;
    showPoster = false;
    poster = Object::null();

    Dict *dict = movieDict->getDict();
    Object file = dict->lookup("F");
    Object name = getFileSpecNameForPlatform(&file);
    // The file name is the one required entry. Without it aspect, rotation and poster are not
    // read.
    if (!name.isString()) {
        error(syntaxError, -1, "Invalid Movie");
        ok = false;
        return;
    }
    fileName = name.getString()->copy();

    Object aspect = dict->lookup("Aspect");
    // Each dimension is taken on its own; one that is not a number stays at -1.
    if (aspect.isArray() && aspect.arrayGetLength() >= 2) {
        Object w = aspect.arrayGet(0);
        if (w.isNum()) {
            width = roundedToInt(w.getNum());
        }
        Object h = aspect.arrayGet(1);
        if (h.isNum()) {
            height = roundedToInt(h.getNum());
        }
    }

    Object rotate = dict->lookup("Rotate");
    if (rotate.isInt()) {
        // Adding 360 before the second remainder makes negative angles positive: -90 becomes 270.
        // The next line rounds down to a quarter turn, so 100 gives 100 - 10 = 90.
        const int normalised = ((rotate.getInt() % 360) + 360) % 360;
        rotationAngle = static_cast<unsigned short>(normalised - normalised % 90);
    }

    // Looked up without resolving, so an indirect poster is stored as its reference. A boolean
    // says whether to show a poster and leaves poster null.
    const Object &posterNF = dict->lookupNF("Poster");
    if (posterNF.isBool()) {
        showPoster = posterNF.getBool();
    } else if (posterNF.isRef() || posterNF.isStream()) {
        poster = posterNF.copy();
        showPoster = true;
    }
}

void Movie::parseActivation(const Object *activationDict)
{
    Dict *dict = activationDict->getDict();
    activation.start = readMovieTime(dict->lookup("Start"));
    activation.duration = readMovieTime(dict->lookup("Duration"));

    Object rate = dict->lookup("Rate");
    if (rate.isNum()) {
        activation.rate = rate.getNum();
    }
    Object volume = dict->lookup("Volume");
    if (volume.isNum()) {
        // Maps -1..1 onto 0..100: -1 gives 0, 0 gives 50 and 1 gives 100.
        activation.volume = saturatingDoubleToInt((volume.getNum() + 1) * 50);
    }
    Object showControls = dict->lookup("ShowControls");
    if (showControls.isBool()) {
        activation.showControls = showControls.getBool();
    }
    Object synchronous = dict->lookup("Synchronous");
    if (synchronous.isBool()) {
        activation.synchronousPlay = synchronous.getBool();
    }

    Object mode = dict->lookup("Mode");
    // A missing or unknown mode keeps repeatOnce.
    if (mode.isName("Open")) {
        activation.repeatMode = repeatOpen;
    } else if (mode.isName("Repeat")) {
        activation.repeatMode = repeatRepeat;
    } else if (mode.isName("Palindrome")) {
        activation.repeatMode = repeatPalindrome;
    }

    Object scale = dict->lookup("FWScale");
    if (scale.isArray()) {
        // The array's presence alone selects a floating window; a short array or non-integer
        // elements leave the scale at 1/1.
        activation.floatingWindow = true;
        if (scale.arrayGetLength() >= 2) {
            Object num = scale.arrayGet(0);
            if (num.isInt()) {
                activation.znum = num.getInt();
            }
            Object denum = scale.arrayGet(1);
            if (denum.isInt()) {
                activation.zdenum = denum.getInt();
            }
        }
    }

    Object position = dict->lookup("FWPosition");
    // The coordinates are independent, so a bad one keeps its 0.5 default while the other is still
    // taken.
    if (position.isArray() && position.arrayGetLength() >= 2) {
        Object x = position.arrayGet(0);
        if (x.isNum()) {
            activation.xPosition = x.getNum();
        }
        Object y = position.arrayGet(1);
        if (y.isNum()) {
            activation.yPosition = y.getNum();
        }
    }
}

// Multiplies as double so that a large aspect times a large numerator cannot overflow int before
// the division. A width of 320 at scale 3/2 gives 480.
void Movie::getFloatingWindowSize(int *widthA, int *heightA) const
{
    if (activation.zdenum == 0) {
        *widthA = width;
        *heightA = height;
        return;
    }
    *widthA = saturatingDoubleToInt(static_cast<double>(width) * activation.znum / activation.zdenum);
    *heightA = saturatingDoubleToInt(static_cast<double>(height) * activation.znum / activation.zdenum);
}

std::unique_ptr<Movie> Movie::copy() const
{
    return std::make_unique<Movie>(*this);
}
