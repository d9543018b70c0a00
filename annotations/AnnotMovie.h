#pragma once

#include <memory>

#include "annotations/Annot.h"

class Movie;

// A movie placed on a page; drawn as its poster image when the movie asks
// for one and the document gives no appearance. The library never plays it.
class VELDRIN_EXPORT AnnotMovie : public Annot
{
public:
    // A new movie annotation; the movie is copied and also written into the
    // dictionary ("Movie", and "A" for its activation), so the saved
    // annotation reads back as the same movie.
    AnnotMovie(PDFDoc *docA, PDFRectangle *rectA, Movie *movieA);
    AnnotMovie(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotMovie() override;
    void draw(Gfx *gfx, bool printing) override;

    const GooString *getTitle() const { return title.get(); }
    Movie *getMovie() const { return movie.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    std::unique_ptr<GooString> title;
    std::unique_ptr<Movie> movie;
};
