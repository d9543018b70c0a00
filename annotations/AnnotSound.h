#pragma once

#include <memory>

#include "annotations/AnnotMarkup.h"

class Sound;

// An icon on the page that carries a sound; the library never plays it.
// Read from documents only.
class VELDRIN_EXPORT AnnotSound : public AnnotMarkup
{
public:
    AnnotSound(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotSound() override;
    void draw(Gfx *gfx, bool printing) override;

    Sound *getSound() const { return sound.get(); }
    const GooString *getName() const { return name.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    std::unique_ptr<Sound> sound;
    std::unique_ptr<GooString> name;
};
