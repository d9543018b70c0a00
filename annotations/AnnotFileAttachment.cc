/*
 * Reads a file-attachment annotation and draws its icon. Construction checks the file
 * specification and settles the icon name, and draw builds an appearance from that name when there
 * is none yet. The result is kept in the inherited appearance member, so later calls use it again.
 */
#include "annotations/AnnotFileAttachment.h"

#include "annotations/AnnotFileAttachmentIcons.h"
#include "base/Error.h"
#include "interpreter/Gfx.h"
#include "syntax/Dict.h"

AnnotFileAttachment::AnnotFileAttachment(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeFileAttachment;
    initialize(docA, annotObj.getDict());
}

AnnotFileAttachment::~AnnotFileAttachment() = default;

void AnnotFileAttachment::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("FS");
    // Other types are reported and clear ok, but reading goes on, so name is set in either case
    // and draw can rely on it.
    if (obj.isDict() || obj.isString()) {
        file = std::move(obj);
    } else {
        error(syntaxError, -1, "Bad Annot File Attachment");
        ok = false;
    }

    obj = dict->lookup("Name");
    name = std::make_unique<GooString>(obj.isName() ? obj.getName() : "PushPin");
}

void AnnotFileAttachment::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    // Held over the null test, the building and the drawing, so two threads cannot both build the
    // appearance.
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        const GooString content = iconAppearanceContent(color.get(), fileAttachmentIconContent(name->toStr()));
        const double bbox[4] = { 0, 0, 24, 24 };
        appearance = createAppearanceForm(&content, bbox, Object::null(), nullptr);
    }
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, nullptr, color.get(), rect->x1, rect->y1, rect->x2, rect->y2, getRotation());
}
