#pragma once

#include <memory>

#include "annotations/AnnotMarkup.h"

// An icon on the page that carries a file specification (usually with the
// file embedded). Read from documents only.
class VELDRIN_EXPORT AnnotFileAttachment : public AnnotMarkup
{
public:
    AnnotFileAttachment(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotFileAttachment() override;
    void draw(Gfx *gfx, bool printing) override;

    // The "FS" value: a file-specification dictionary or a string.
    const Object *getFile() const { return &file; }
    const GooString *getName() const { return name.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    Object file;
    std::unique_ptr<GooString> name;
};
