/*
 * Reads a text box annotation from its dictionary, lets callers change it, and paints it on the
 * page. Both constructors end in initialize, which turns dictionary entries into members. Setters
 * change the member and write the same value back through update; those whose value affects the
 * picture also drop the cached appearance. The picture is built lazily: draw and
 * getAppearanceResDict take the mutex, generate the form if the appearance is null, then use it.
 * That form is a content stream built from the border, background colour, default appearance
 * string and contents.
 */
#include "annotations/AnnotFreeText.h"

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "interpreter/Gfx.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

// Used when the default appearance string gives no positive font size.
const double AnnotFreeText::undefinedFontPtSize = 10.;

AnnotFreeText::AnnotFreeText(PDFDoc *docA, PDFRectangle *rectA) : AnnotMarkup(docA, rectA)
{
    type = typeFreeText;
    annotObj.dictSet("Subtype", Object(objName, "FreeText"));
    // DA has to be a string before initialize runs, since initialize warns about any other kind of
    // entry.
    annotObj.dictSet("DA", Object(std::make_unique<GooString>()));
    initialize(docA, annotObj.getDict());
}

AnnotFreeText::AnnotFreeText(PDFDoc *docA, Object &&dictObject, const Object *refObject) : AnnotMarkup(docA, std::move(dictObject), refObject)
{
    type = typeFreeText;
    initialize(docA, annotObj.getDict());
}

AnnotFreeText::~AnnotFreeText() = default;

void AnnotFreeText::initialize(PDFDoc * /*docA*/, Dict *dict)
{
    Object obj = dict->lookup("DA");
    if (obj.isString()) {
        appearanceString = obj.getString()->copy();
    } else {
        // The member is left non-null even after a bad entry, because getDefaultAppearance and the
        // generator pass it on to be parsed.
        appearanceString = std::make_unique<GooString>();
        error(syntaxWarning, -1, "Bad appearance for annotation");
    }

    obj = dict->lookup("Q");
    quadding = VariableTextQuadding::leftJustified;
    // The range is checked before the cast, so the enum only takes the values 0 to 2. A Q of 3, or
    // one that is not an integer, leaves the text left justified.
    if (obj.isInt() && obj.getInt() >= 0 && obj.getInt() <= 2) {
        quadding = static_cast<VariableTextQuadding>(obj.getInt());
    }

    obj = dict->lookup("DS");
    styleString = obj.isString() ? obj.getString()->copy() : nullptr;

    obj = dict->lookup("CL");
    if (obj.isArray() && obj.arrayGetLength() >= 4) {
        double v[6] = { 0, 0, 0, 0, 0, 0 };
        // Only an array of exactly six is a line with a knee. Five entries, or seven, are read as
        // a plain line from the first four, and an element that is not a number counts as 0.
        const int count = obj.arrayGetLength() == 6 ? 6 : 4;
        for (int i = 0; i < count; ++i) {
            Object element = obj.arrayGet(i);
            v[i] = element.isNum() ? element.getNum() : 0;
        }
        if (count == 6) {
            calloutLine = std::make_unique<AnnotCalloutMultiLine>(v[0], v[1], v[2], v[3], v[4], v[5]);
        } else {
            calloutLine = std::make_unique<AnnotCalloutLine>(v[0], v[1], v[2], v[3]);
        }
    }

    obj = dict->lookup("IT");
    // A missing or unknown intent falls back to plain free text.
    intent = obj.isName("FreeTextCallout") ? intentFreeTextCallout : obj.isName("FreeTextTypeWriter") ? intentFreeTextTypeWriter : intentFreeText;

    readBorderStyle(dict);

    obj = dict->lookup("BE");
    if (obj.isDict()) {
        borderEffect = std::make_unique<AnnotBorderEffect>(obj.getDict());
    }
    obj = dict->lookup("RD");
    if (obj.isArray()) {
        // The differences are read against rect, so the base constructor must have set it by now.
        rectangle = readRectDifferences(obj.getArray(), rect.get());
    }
    obj = dict->lookup("LE");
    endStyle = annotLineEndingNone;
    if (obj.isName()) {
        const GooString name(obj.getName());
        endStyle = lineEndingStyleFromName(&name);
    }
}

void AnnotFreeText::setContents(std::unique_ptr<GooString> &&newContent)
{
    // The contents are the text that gets drawn, so a cached appearance would go on showing the
    // old words.
    Annot::setContents(std::move(newContent));
    invalidateAppearance();
}

void AnnotFreeText::setDefaultAppearance(const DefaultAppearance &da)
{
    appearanceString = da.toAppearanceString();
    // The dictionary gets its own copy; the member keeps the original for the next time the
    // appearance is generated.
    update("DA", Object(appearanceString->copy()));
    invalidateAppearance();
}

void AnnotFreeText::setQuadding(VariableTextQuadding newQuadding)
{
    quadding = newQuadding;
    update("Q", Object(static_cast<int>(quadding)));
    invalidateAppearance();
}

void AnnotFreeText::setStyleString(GooString *newStyleString)
{
    styleString = unicodeTextString(newStyleString ? newStyleString->copy() : nullptr);
    // The appearance is kept, as generateFreeTextAppearance doesn't read the style string.
    update("DS", Object(styleString->copy()));
}

void AnnotFreeText::setCalloutLine(AnnotCalloutLine *line)
{
    if (line) {
        auto *array = new Array(doc->getXRef());
        // The four shared coordinates go first and the third point is appended after them, giving
        // the four or six numbers that initialize reads back.
        for (double v : { line->getX1(), line->getY1(), line->getX2(), line->getY2() }) {
            array->add(Object(v));
        }
        // The base pointer may hide a three-point line, so the dynamic type decides. Either way a
        // new object is built from the coordinates and the caller's line is not kept.
        if (auto *multi = dynamic_cast<AnnotCalloutMultiLine *>(line)) {
            array->add(Object(multi->getX3()));
            array->add(Object(multi->getY3()));
            calloutLine = std::make_unique<AnnotCalloutMultiLine>(multi->getX1(), multi->getY1(), multi->getX2(), multi->getY2(), multi->getX3(), multi->getY3());
        } else {
            calloutLine = std::make_unique<AnnotCalloutLine>(line->getX1(), line->getY1(), line->getX2(), line->getY2());
        }
        update("CL", Object(array));
    } else {
        calloutLine.reset();
        update("CL", Object::null());
    }
    invalidateAppearance();
}

void AnnotFreeText::setIntent(AnnotFreeTextIntent newIntent)
{
    intent = newIntent;
    const char *name = newIntent == intentFreeText ? "FreeText" : newIntent == intentFreeTextCallout ? "FreeTextCallout" : "FreeTextTypeWriter";
    update("IT", Object(objName, name));
}

std::unique_ptr<DefaultAppearance> AnnotFreeText::getDefaultAppearance() const
{
    // Parsed afresh on each call and owned by the caller. Changes to it reach the annotation only
    // through setDefaultAppearance.
    return std::make_unique<DefaultAppearance>(appearanceString.get());
}

void AnnotFreeText::generateFreeTextAppearance()
{
    // Drawing happens in a space whose origin is the rectangle's lower left corner, so only its
    // width and height matter here.
    const double width = rect->x2 - rect->x1, height = rect->y2 - rect->y1;
    const double borderWidth = border ? border->lineWidth() : 0;
    AnnotAppearanceBuilder builder;
    builder.append("q\n");
    if (borderWidth > 0) {
        builder.applyBorderStyle(border.get());
    }

    // The fallbacks below fill in this local copy only; the stored string and the DA entry stay as
    // they were.
    DefaultAppearance da(appearanceString.get());
    if (!da.getFontName().isName()) {
        da.setFontName(Object(objName, "AnnotDrawFont"));
    }
    if (da.getFontPtSize() <= 0) {
        da.setFontPtSize(undefinedFontPtSize);
    }
    if (!da.getFontColor()) {
        da.setFontColor(std::make_unique<AnnotColor>(0, 0, 0));
    }
    const std::string fontName = da.getFontName().getName();

    const bool fill = color && color->getLength() > 0;
    if (borderWidth != 0 || fill) {
        if (borderWidth != 0) {
            builder.appendColorOperator(da.getFontColor(), false);
        }
        // The path is inset by half the line width so that the outer edge of the stroke lands on
        // the box. For a 100 by 50 box with a border of 2 it starts at (1, 1) and measures 98 by
        // 48.
        builder.appendFormatted("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re\n", borderWidth / 2, width - borderWidth, height - borderWidth);
        if (fill) {
            builder.appendColorOperator(color.get(), true);
            builder.append(borderWidth != 0 ? "B\n" : "f\n");
        } else {
            builder.append("S\n");
        }
    }
    // Text is clipped to an area two border widths inside the box. With the same 100 by 50 box the
    // margin is 4, the clip is 92 by 42 and text starts from (4, 46).
    const double margin = 2 * borderWidth;
    builder.appendFormatted("{0:.2f} {0:.2f} {1:.2f} {2:.2f} re W n\n", margin, width - 2 * margin, height - 2 * margin);

    // The font of the form's default resources, else Helvetica.
    XRef *xref = doc->getXRef();
    Object resources = Object::null();
    std::unique_ptr<GfxFont> font;
    Catalog *catalog = doc->getCatalog();
    Object acroForm = catalog && catalog->getAcroForm()->isDict() ? catalog->getAcroForm()->copy() : Object::null();
    Object dr = acroForm.isDict() ? acroForm.dictLookup("DR") : Object::null();
    if (dr.isDict()) {
        resources = dr.copy();
        Object fonts = dr.dictLookup("Font");
        if (fonts.isDict()) {
            // The unresolved entry is needed for the font's reference, the resolved one for its
            // dictionary. A font written inline has no reference and gets Ref::INVALID().
            const Object &fontRef = fonts.dictLookupNF(fontName);
            Object fontDict = fonts.dictLookup(fontName);
            if (fontDict.isDict()) {
                font = GfxFont::makeFont(xref, fontName.c_str(), fontRef.isRef() ? fontRef.getRef() : Ref::INVALID(), fontDict.getDict());
            } else {
                error(syntaxWarning, -1, "Font dictionary is not a dictionary");
            }
        } else {
            error(syntaxWarning, -1, "Font subdictionary is not a dictionary");
        }
    }
    if (!font) {
        // The form's resources are replaced as a whole here, so that the substitute font is
        // registered under the same name that the text operators use.
        resources = Object(new Dict(xref));
        font = makeAnnotDrawingFont(xref, resources.getDict(), fontName.c_str(), "Helvetica");
    }

    // Set only now because painting the background may have changed the fill colour, which is also
    // the colour of the glyphs.
    builder.appendColorOperator(da.getFontColor(), true);
    builder.appendFormatted("BT 1 0 0 1 {0:.2f} {1:.2f} Tm\n", margin, height - margin);
    if (font) {
        const AnnotTextBlock block = AnnotAppearanceBuilder::appendTextBlock(getContents(), nullptr, *font, width - 2 * margin, da.getFontPtSize(), 0, fontName, quadding);
        builder.append(block.text.c_str());
    }
    builder.append("ET Q\n");

    const double bbox[4] = { 0, 0, width, height };
    Object form = createAppearanceForm(builder.buffer(), bbox, std::move(resources), nullptr);
    // An annotation that was changed gets its form stored in the document; one that was merely
    // displayed keeps it in memory, so viewing doesn't modify the file.
    if (updated) {
        setNewAppearance(std::move(form));
    } else {
        appearance = std::move(form);
    }
}

Object AnnotFreeText::getAppearanceResDict()
{
    std::scoped_lock locked(mutex);
    // The resources belong to the appearance, so it has to exist before the base class is asked
    // for them.
    if (appearance.isNull()) {
        generateFreeTextAppearance();
    }
    return Annot::getAppearanceResDict();
}

void AnnotFreeText::draw(Gfx *gfx, bool printing)
{
    if (!isVisible(printing)) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (appearance.isNull()) {
        generateFreeTextAppearance();
    }
    Object stream = appearance.fetch(gfx->getXRef());
    gfx->drawAnnot(&stream, nullptr, color.get(), rect->x1, rect->y1, rect->x2, rect->y2, getRotation());
}
