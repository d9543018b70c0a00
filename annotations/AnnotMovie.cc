/*
 * Converts a movie to dictionary entries and back, and draws its poster. The constructor that
 * takes a Movie writes the Movie and A entries from a copy and then runs the same initialize as
 * the constructor for existing dictionaries, so both end with a movie parsed from the dictionary.
 * When that parse fails, ok turns false and movie is null, and draw makes no poster. A poster form
 * is built by the first draw that needs it and kept in appearance for later ones.
 */
#include "annotations/AnnotMovie.h"

#include <vector>

#include "base/Error.h"
#include "document/Movie.h"
#include "document/PDFDoc.h"
#include "interpreter/Gfx.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

Object intArray(XRef *xref, std::initializer_list<int> values)
{
    auto *array = new Array(xref);
    for (int v : values) {
        array->add(Object(v));
    }
    return Object(array);
}

// A time without its own scale becomes a plain number, one with a scale becomes a pair: 300 units
// at 100 per second give [300 100].
Object movieTimeObject(XRef *xref, const MovieTime &time)
{
    // Units beyond int keep the seconds form's range as an unsigned count.
    const Object units = time.units <= 0x7fffffffu ? Object(static_cast<int>(time.units)) : Object(static_cast<double>(time.units));
    if (time.unitsPerSecond == 0) {
        return units.copy();
    }
    auto *array = new Array(xref);
    array->add(units.copy());
    array->add(Object(time.unitsPerSecond));
    return Object(array);
}

// The movie dictionary that reads back as movie.
Object movieDictionary(XRef *xref, const Movie &movie)
{
    auto *dict = new Dict(xref);
    if (movie.getFileName()) {
        dict->add("F", Object(movie.getFileName()->copy()));
    }
    int width, height;
    movie.getAspect(&width, &height);
    // Two values of -1 mean that the movie has no aspect, so no entry is written.
    if (width != -1 || height != -1) {
        dict->add("Aspect", intArray(xref, { width, height }));
    }
    if (movie.getRotationAngle() != 0) {
        dict->add("Rotate", Object(static_cast<int>(movie.getRotationAngle())));
    }
    // An image poster takes precedence and is written as it is; the bare true is used only when a
    // poster is wanted but no image is given.
    if (movie.getPoster().isRef() || movie.getPoster().isStream()) {
        dict->add("Poster", movie.getPoster().copy());
    } else if (movie.getShowPoster()) {
        dict->add("Poster", Object(true));
    }
    return Object(dict);
}

// The activation dictionary that reads back as the movie's activation.
Object activationDictionary(XRef *xref, const MovieActivation &a)
{
    auto *dict = new Dict(xref);
    dict->add("Start", movieTimeObject(xref, a.start));
    dict->add("Duration", movieTimeObject(xref, a.duration));
    dict->add("Rate", Object(a.rate));
    // Read as (v + 1) * 50 percent.
    dict->add("Volume", Object(a.volume / 50.0 - 1));
    dict->add("ShowControls", Object(a.showControls));
    dict->add("Synchronous", Object(a.synchronousPlay));
    static const char *const modes[] = { "Once", "Open", "Repeat", "Palindrome" };
    // The enum value indexes the table, so the names must stay in enum order. A value outside the
    // range is written as repeatOnce instead of reading past the table.
    dict->add("Mode", Object(objName, modes[a.repeatMode >= repeatOnce && a.repeatMode <= repeatPalindrome ? a.repeatMode : repeatOnce]));
    if (a.floatingWindow) {
        dict->add("FWScale", intArray(xref, { a.znum, a.zdenum }));
    }
    auto *position = new Array(xref);
    position->add(Object(a.xPosition));
    position->add(Object(a.yPosition));
    dict->add("FWPosition", Object(position));
    return Object(dict);
}

} // namespace

AnnotMovie::AnnotMovie(PDFDoc *docA, PDFRectangle *rectA, Movie *movieA) : Annot(docA, rectA)
{
    type = typeMovie;
    annotObj.dictSet("Subtype", Object(objName, "Movie"));
    movie = movieA->copy();
    // Without its movie in the dictionary the annotation would not read
    // back (and would not be ok now).
    XRef *xref = docA->getXRef();
    annotObj.dictSet("Movie", movieDictionary(xref, *movie));
    annotObj.dictSet("A", activationDictionary(xref, *movie->getActivationParameters()));
    // Replaces the copy with a movie parsed from the entries just written.
    initialize(docA, annotObj.getDict());
}

AnnotMovie::AnnotMovie(PDFDoc *docA, Object &&dictObject, const Object *refObject) : Annot(docA, std::move(dictObject), refObject)
{
    type = typeMovie;
    initialize(docA, annotObj.getDict());
}

AnnotMovie::~AnnotMovie() = default;

void AnnotMovie::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("T");
    if (obj.isString()) {
        title = obj.getString()->copy();
    }

    Object movieDict = dict->lookup("Movie");
    if (!movieDict.isDict()) {
        error(syntaxError, -1, "Bad Annot Movie");
        ok = false;
        return;
    }
    Object activation = dict->lookup("A");
    movie = activation.isDict() ? std::make_unique<Movie>(&movieDict, &activation) : std::make_unique<Movie>(&movieDict);
    if (!movie->isOk()) {
        // A movie that failed to parse is dropped, so getMovie returns null rather than an
        // unusable object.
        movie.reset();
        ok = false;
    }
}

void AnnotMovie::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    // The lock covers the block below too, because it may fill in appearance.
    std::scoped_lock locked(mutex);
    int width = -1, height = -1;
    if (movie) {
        movie->getAspect(&width, &height);
    }
    const Object *poster = movie ? &movie->getPoster() : nullptr;
    // A poster that is only "true" asks for a frame of the movie, which is
    // not at hand.
    if (appearance.isNull() && poster && movie->getShowPoster() && width != -1 && height != -1 && !poster->isNone() && !poster->isNull()) {
        XRef *xref = doc->getXRef();
        GooString formContent;
        formContent.append("q\n");
        // PDF paints an image into the unit square, so this matrix scales it to width by height.
        formContent.appendf("{0:d} 0 0 {1:d} 0 0 cm\n", width, height);
        formContent.append("/MImg Do\n");
        formContent.append("Q\n");

        auto *formDict = new Dict(xref);
        formDict->add("Length", Object(formContent.getLength()));
        formDict->add("Subtype", Object(objName, "Form"));
        formDict->add("Name", Object(objName, "FRM"));
        formDict->add("BBox", intArray(xref, { 0, 0, width, height }));
        // Moves the middle of the image to the origin, and the cm in the outer content moves it
        // back: 320 by 240 gives -160 -120 here and 160 120 there. Both use the same integer
        // division, so odd sizes cancel out as well.
        formDict->add("Matrix", intArray(xref, { 1, 0, 0, 1, -(width / 2), -(height / 2) }));
        auto *formXObjects = new Dict(xref);
        formXObjects->add("MImg", poster->copy());
        auto *formResources = new Dict(xref);
        formResources->add("XObject", Object(formXObjects));
        formDict->add("Resources", Object(formResources));
        // The bytes are copied into the vector, so the stream does not depend on the local
        // formContent.
        Object posterForm(new AutoFreeMemStream(std::vector<char>(formContent.begin(), formContent.end()), Object(formDict)));

        GooString content;
        content.append("q\n");
        content.appendf("0 0 {0:d} {1:d} re W n\n", width, height);
        content.append("q\n");
        content.appendf("0 0 {0:d} {1:d} re W n\n", width, height);
        content.appendf("1 0 0 1 {0:d} {1:d} cm\n", width / 2, height / 2);
        content.append("/FRM Do\n");
        content.append("Q\n");
        content.append("Q\n");

        auto *xObjects = new Dict(xref);
        // The resource names must match the Do operators: FRM in the outer content, MImg inside
        // the form.
        xObjects->add("FRM", std::move(posterForm));
        auto *resources = new Dict(xref);
        resources->add("XObject", Object(xObjects));
        const double bbox[4] = { 0, 0, static_cast<double>(width), static_cast<double>(height) };
        appearance = createForm(&content, bbox, false, Object(resources));
    }
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, nullptr, color.get(), rect->x1, rect->y1, rect->x2, rect->y2, getRotation());
}
