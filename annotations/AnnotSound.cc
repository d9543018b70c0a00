/*
 * Loads a sound annotation and paints its icon. Construction parses the sound and the icon name;
 * draw builds an appearance from that name and the colour only when there is none yet, and keeps
 * it for later calls. The mutex covers both the building and the use of that shared appearance.
 */
#include "annotations/AnnotSound.h"

#include "annotations/AnnotFileAttachmentIcons.h"
#include "base/Error.h"
#include "document/Sound.h"
#include "interpreter/Gfx.h"
#include "syntax/Dict.h"

AnnotSound::AnnotSound(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeSound;
    initialize(docA, annotObj.getDict());
}

AnnotSound::~AnnotSound() = default;

void AnnotSound::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("Sound");
    sound = Sound::parseSound(&obj);
    // A bad sound only clears ok; reading goes on, so name is set in any case and draw can
    // dereference it.
    if (!sound) {
        error(syntaxError, -1, "Bad Annot Sound");
        ok = false;
    }

    obj = dict->lookup("Name");
    name = std::make_unique<GooString>(obj.isName() ? obj.getName() : "Speaker");
}

void AnnotSound::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        const GooString content = iconAppearanceContent(color.get(), soundIconContent(name->toStr()));
        const double bbox[4] = { 0, 0, 24, 24 };
        appearance = createAppearanceForm(&content, bbox, Object::null(), nullptr);
    }
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, nullptr, color.get(), rect->x1, rect->y1, rect->x2, rect->y2, getRotation());
}
