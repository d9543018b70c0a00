/*
 * Tests widget annotations: what they read from their dictionary, how their actions and resources
 * change, and how form field appearances are built and stored. The earlier tests use AnnotFixture,
 * whose documents have no form, so a widget there has no field. The appearance tests open form
 * documents through formPdf and openFormBytes while a ScopedGlobalParams is alive. Two calls are
 * kept apart: generateFieldAppearance builds the appearance in memory, while
 * updateAppearanceStream normally also stores it as an object that the widget's AP refers to.
 */
#include <gtest/gtest.h>

#include "annotations/AnnotWidget.h"
#include "document/Link.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/forms/FormAppearanceTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/VtableSlot.h"

namespace {

AnnotWidget *pageWidget(const AnnotFixture &f, int i = 0)
{
    return dynamic_cast<AnnotWidget *>(f.at(i));
}

// Deriving gives access to the widget's protected fields. The addresses are listed in the order
// the fields are expected to have in memory.
struct WidgetProbe : AnnotWidget
{
    using AnnotWidget::AnnotWidget;
    std::vector<const void *> fieldAddresses() const { return { &form, &field, &mode, &appearCharacs, &action, &additionalActions, &updatedAppearanceStream }; }
};

TEST(AnnotWidgetTest, VirtualSlotsAndFieldOrderArePinned)
{
    EXPECT_EQ(slotOf(&AnnotWidget::draw), 0);
    EXPECT_EQ(slotOf(&AnnotWidget::invalidateAppearance), 6);
    AnnotFixture f({ "<< /Subtype /Widget /Rect [0 0 10 10] >>" });
    Object dict = f.doc->getXRef()->fetch(4, 0);
    Object ref(Ref { 4, 0 });
    // A second object beside the fixture's own widget, made from the same dictionary. It is
    // released through its reference count rather than with delete.
    auto *probe = new WidgetProbe(f.doc.get(), &dict, &ref, nullptr);
    const auto addresses = probe->fieldAddresses();
    for (size_t i = 1; i < addresses.size(); ++i) {
        EXPECT_LT(addresses[i - 1], addresses[i]) << "field " << i;
    }
    EXPECT_GT(addresses[0], static_cast<const void *>(&probe->getDictObject()));
    probe->decRefCnt();
}

TEST(AnnotWidgetTest, HighlightModes)
{
    // T gives the same mode as P. A missing entry and a string, such as (N) instead of /N, both
    // fall back to invert.
    const std::pair<const char *, AnnotWidget::AnnotWidgetHighlightMode> cases[] = {
        { "/H /T", AnnotWidget::highlightModePush },    { "/H /P", AnnotWidget::highlightModePush },   { "/H /I", AnnotWidget::highlightModeInvert },
        { "/H /Q", AnnotWidget::highlightModeInvert },  { "", AnnotWidget::highlightModeInvert },      { "/H (N)", AnnotWidget::highlightModeInvert },
        { "/H /N", AnnotWidget::highlightModeNone },    { "/H /O", AnnotWidget::highlightModeOutline },
    };
    for (const auto &[entry, mode] : cases) {
        AnnotFixture f({ std::string("<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] ") + entry + " >>" });
        AnnotWidget *w = pageWidget(f);
        ASSERT_NE(w, nullptr) << entry;
        EXPECT_EQ(w->getType(), Annot::typeWidget);
        EXPECT_EQ(w->getMode(), mode) << entry;
        EXPECT_EQ(w->getField(), nullptr);
    }
}

TEST(AnnotWidgetTest, ReadsCharacteristicsActionAndBorderStyle)
{
    // The BS dictionary wins over the Border array, so the width is 2 and not 3. The second widget
    // has a number as MK and a string as A, and both read as absent.
    AnnotFixture f({ "<< /Subtype /Widget /Rect [0 0 10 10] /MK << /BG [1] /CA (x) >> /A << /S /URI /URI (http://a.example/) >> /Border [0 0 3] /BS << /W 2 /S /D >> >>",
                     "<< /Subtype /Widget /Rect [0 0 10 10] /MK 7 /A (no) >>" },
                   "[4 0 R 5 0 R]");
    AnnotWidget *w = pageWidget(f);
    ASSERT_NE(w->getAppearCharacs(), nullptr);
    EXPECT_EQ(w->getAppearCharacs()->getNormalCaption()->toStr(), "x");
    ASSERT_NE(w->getAction(), nullptr);
    EXPECT_EQ(w->getAction()->getActionType(), LinkActionType::uri);
    EXPECT_EQ(w->getBorder()->borderKind(), AnnotBorder::typeBS);
    EXPECT_EQ(w->getBorder()->lineWidth(), 2);
    EXPECT_EQ(w->getBorder()->lineStyle(), AnnotBorder::borderDashed);

    AnnotWidget *bare = pageWidget(f, 1);
    EXPECT_EQ(bare->getAppearCharacs(), nullptr);
    EXPECT_EQ(bare->getAction(), nullptr);
}

TEST(AnnotWidgetTest, AdditionalActionsThroughReference)
{
    // The lookup must follow the reference to object 5. PI and K hold actions, while E is a number
    // and yields null. K is what the form action call reads for actionFieldModified.
    AnnotFixture f({ "<< /Subtype /Widget /Rect [0 0 10 10] /AA 5 0 R >>", "<< /PI << /S /JavaScript /JS (hide) >> /K << /S /JavaScript /JS (k) >> /E 3 >>" });
    AnnotWidget *w = pageWidget(f);
    std::unique_ptr<LinkAction> pi = w->getAdditionalAction(Annot::actionPageInvisible);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->getActionType(), LinkActionType::javaScript);
    EXPECT_EQ(w->getAdditionalAction(Annot::actionCursorEnter), nullptr);
    EXPECT_EQ(w->getAdditionalAction(Annot::actionPageVisible), nullptr);
    EXPECT_NE(w->getFormAdditionalAction(Annot::actionFieldModified), nullptr);
    EXPECT_EQ(w->getFormAdditionalAction(Annot::actionCalculateField), nullptr);
}

TEST(AnnotWidgetTest, SetFormAdditionalAction)
{
    AnnotFixture f({ "<< /Subtype /Widget /Rect [0 0 10 10] >>" });
    AnnotWidget *w = pageWidget(f);
    ASSERT_TRUE(w->setFormAdditionalAction(Annot::actionCalculateField, "x = 1;"));
    std::unique_ptr<LinkAction> action = w->getFormAdditionalAction(Annot::actionCalculateField);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->getActionType(), LinkActionType::javaScript);
    // Reading the action back shows the state in memory; searching the saved bytes shows that the
    // change was also marked for writing.
    const std::string saved = savePdf(f.doc.get(), forcedIncremental);
    EXPECT_NE(saved.find("/JavaScript"), std::string::npos);

    // A direct widget with a direct AA cannot be marked: nothing changes.
    AnnotFixture direct({}, "[<< /Subtype /Widget /Rect [0 0 10 10] /AA << /E << /S /JavaScript /JS (e) >> >> >>]");
    AnnotWidget *d = pageWidget(direct);
    ASSERT_NE(d, nullptr);
    ErrorCapture errors;
    EXPECT_FALSE(d->setFormAdditionalAction(Annot::actionFieldModified, "y"));
    EXPECT_TRUE(errors.contains(internalError, "AnnotWidget::setFormAdditionalAction, where neither additionalActions is ref nor annotobj itself is ref"));
    // The refusal leaves AA without a K entry, since neither the widget nor its AA has an object
    // number under which a change could be written.
    EXPECT_FALSE(d->getDict()->lookup("AA").dictLookup("K").isDict());
    EXPECT_EQ(d->getFormAdditionalAction(Annot::actionFieldModified), nullptr);
}

TEST(AnnotWidgetTest, MergeResourceDicts)
{
    AnnotFixture f({ "<< /Subtype /Widget /Rect [0 0 10 10] >>", "<< /Helv 6 0 R >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" });
    XRef *xref = f.doc->getXRef();
    Object target = parseObject("<< /ProcSet [/PDF] >>", xref);
    Object source = parseObject("<< /ProcSet [/Text] /Font 5 0 R >>", xref);
    std::set<int> visited;
    AnnotWidget::mergeResourceDicts(target.getDict(), source.getDict(), &visited);
    Object procSet = target.dictLookup("ProcSet");
    ASSERT_TRUE(procSet.isArray());
    // ProcSet exists in both; the target's array stays and is not merged. Font exists in the
    // source alone and arrives as a direct dictionary, although the source held a reference.
    EXPECT_TRUE(procSet.arrayGet(0).isName("PDF"));
    EXPECT_TRUE(target.dictLookupNF("Font").isDict());
    EXPECT_TRUE(target.dictLookup("Font").dictLookup("Helv").dictLookup("BaseFont").isName("Helvetica"));

    // Sub-dictionaries merge; a target reached through a reference is copied
    // first, so the document's object stays as it was.
    Object fieldDR = parseObject("<< /Font 5 0 R >>", xref);
    Object formDR = parseObject("<< /Font << /ZaDb 6 0 R >> >>", xref);
    // Both merges meet object 5; starting with an empty set keeps the first run from influencing
    // this one.
    visited.clear();
    AnnotWidget::mergeResourceDicts(fieldDR.getDict(), formDR.getDict(), &visited);
    EXPECT_TRUE(fieldDR.dictLookup("Font").dictLookup("ZaDb").isDict());
    EXPECT_TRUE(fieldDR.dictLookup("Font").dictLookup("Helv").isDict());
    // A font added inside a category keeps its reference: the document's
    // font cache then serves every widget that uses it.
    EXPECT_TRUE(fieldDR.dictLookup("Font").dictLookupNF("ZaDb").isRef());
    Object original = xref->fetch(5, 0);
    EXPECT_FALSE(original.getDict()->hasKey("ZaDb"));
}

const char *textField(const std::string &extra)
{
    // The static buffer keeps the returned pointer valid after the function ends. The next call
    // overwrites it, so a result has to be used first, and two calls in one list would not give
    // two different fields.
    static std::string body;
    body = "<< /FT /Tx /Type /Annot /Subtype /Widget /Rect [0 0 100 20] /T (t) /V (Hi) " + extra + " >>";
    return body.c_str();
}

TEST(AnnotWidgetTest, GeneratedAppearanceWithoutCharacteristics)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ textField("/DA (/Helv 10 Tf 0 g)") }));
    AnnotWidget *w = widgetOf(doc.get());
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->getField(), nullptr);
    w->generateFieldAppearance();
    const std::string content = appearanceBytes(w);
    // The DA text is copied unchanged between BT and the text matrix, and the value V becomes the
    // string shown by Tj.
    EXPECT_EQ(content, "/Tx BMC\nq\nBT\n/Helv 10 Tf 0 g 1 0 0 1 2.00 6.00 Tm \n(Hi) Tj\nET\nQ\nEMC\n");
    // Only builds: nothing is written into the widget.
    EXPECT_FALSE(w->getDict()->hasKey("AP"));

    auto transparent = openFormBytes(formPdf({ textField("/DA (/Helv 10 Tf 0 g) /MK << /BG [] >>") }));
    AnnotWidget *tw = widgetOf(transparent.get());
    tw->generateFieldAppearance();
    // Searching backwards from position 0 can match at 0 alone, so this is a prefix test. An empty
    // BG means no colour, so nothing is filled before the marked content.
    EXPECT_EQ(appearanceBytes(tw).rfind("/Tx BMC\n", 0), 0u);

    auto framed = openFormBytes(formPdf({ textField("/DA (/Helv 10 Tf 0 g) /MK << /BG [1] /BC [0] >> /BS << /W 1 >>") }));
    AnnotWidget *fw = widgetOf(framed.get());
    fw->generateFieldAppearance();
    const std::string withFrame = appearanceBytes(fw);
    // The background fills the whole 100 by 20. The border of width 1 is stroked along its centre
    // line, inset by 0.5, which gives 99 by 19, and the text is clipped to what is left inside,
    // inset by 1: 98 by 18.
    EXPECT_EQ(withFrame.rfind("1.00000 g\n0 0 100.00 20.00 re f\n1.00 w\n0.00000 G\n0.50 0.50 99.00 19.00 re s\n1.00 1.00 98.00 18.00 re W n\n/Tx BMC\n", 0), 0u) << withFrame;
}

size_t countOf(const ErrorCapture &errors, const std::string &text)
{
    size_t n = 0;
    for (const auto &r : errors.records()) {
        n += r.text == text;
    }
    return n;
}

TEST(AnnotWidgetTest, FallsBackToFormDefaultAppearance)
{
    ScopedGlobalParams params;
    {
        // The field's own DA has no Tf, so the form's is used, after one report.
        auto doc = openFormBytes(formPdf({ textField("/DA (0 g)") }, "/DA (/Helv 12 Tf 0 g)"));
        ErrorCapture errors;
        AnnotWidget *w = widgetOf(doc.get());
        w->generateFieldAppearance();
        EXPECT_EQ(countOf(errors, "Missing 'Tf' operator in field's DA string"), 1u);
        EXPECT_NE(appearanceBytes(w).find("/Helv 12 Tf"), std::string::npos);
    }
    {
        // No DA here names a font, so no text can be laid out: the background alone is drawn and
        // the appearance needs no Resources.
        auto doc = openFormBytes(formPdf({ textField("/MK << /BG [0.5] >>") }, "/DA (0 g)"));
        ErrorCapture errors;
        AnnotWidget *w = widgetOf(doc.get());
        w->generateFieldAppearance();
        EXPECT_EQ(countOf(errors, "Missing 'Tf' operator in field's DA string"), 1u);
        EXPECT_EQ(appearanceBytes(w), "0.50000 g\n0 0 100.00 20.00 re f\n");
        Object ap = w->getAppearance();
        EXPECT_FALSE(ap.streamGetDict()->hasKey("Resources"));
    }
}

TEST(AnnotWidgetTest, DrawingLeavesTheFieldResourcesAlone)
{
    ScopedGlobalParams params;
    // The field's font dictionary is empty, so Helv has to come from elsewhere. It must show up in
    // the appearance's Resources but not in the field's DR, which drawing has to leave unchanged.
    auto doc = openFormBytes(formPdf({ textField("/DA (/Helv 10 Tf 0 g) /DR << /Font << >> >>") }));
    AnnotWidget *w = widgetOf(doc.get());
    RecordingOutputDev out;
    doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
    EXPECT_NE(appearanceBytes(w).find("(Hi) Tj"), std::string::npos);
    Object fieldFonts = w->getField()->getObj()->dictLookup("DR").dictLookup("Font");
    EXPECT_EQ(fieldFonts.getDict()->getLength(), 0);
    Object ap = w->getAppearance();
    EXPECT_TRUE(ap.streamGetDict()->lookup("Resources").dictLookup("Font").dictLookup("Helv").isDict());
    EXPECT_FALSE(w->getDict()->hasKey("AP"));
}

TEST(AnnotWidgetTest, TwoUpdatesStoreOneObject)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ textField("/DA (/Helv 10 Tf 0 g) /AP << /N 9 0 R >> /AS /N") }));
    AnnotWidget *w = widgetOf(doc.get());
    XRef *xref = doc->getXRef();
    const int before = xref->getNumObjects();
    w->updateAppearanceStream();
    const Ref stored = w->getUpdatedAppearanceStream();
    ASSERT_NE(stored, Ref::INVALID());
    EXPECT_GE(stored.num, 7);
    const int afterFirst = xref->getNumObjects();
    EXPECT_GE(afterFirst, before);
    Object ap = w->getDict()->lookupNF("AP").copy();
    ASSERT_TRUE(ap.isDict());
    EXPECT_EQ(ap.dictLookupNF("N").getRef(), stored);
    EXPECT_NE(appearanceBytes(w).find("(Hi) Tj"), std::string::npos);
    // The widget remembers the reference it stored first, and the second update writes to that
    // same object. A new object for each update would make the count grow.
    w->updateAppearanceStream();
    EXPECT_EQ(w->getUpdatedAppearanceStream(), stored);
    EXPECT_EQ(xref->getNumObjects(), afterFirst);
    // The saved update holds exactly one new stream object.
    const std::string saved = savePdf(doc.get(), standardWrite);
    // The search starts 8 bytes before the end, ahead of the file's last marker, so it finds the
    // previous one. A closing marker with one line break starts 6 bytes before the end. What
    // follows the match is the appended update.
    const std::string update = saved.substr(saved.rfind("%%EOF", saved.size() - 8));
    size_t streams = 0;
    for (size_t p = update.find("endstream"); p != std::string::npos; p = update.find("endstream", p + 1)) {
        ++streams;
    }
    EXPECT_EQ(streams, 1u);
    EXPECT_NE(xref->getEntry(stored.num)->getFlag(XRefEntry::Updated), false);
}

TEST(AnnotWidgetTest, NeedAppearancesStopsTextFieldUpdates)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ textField("/DA (/Helv 10 Tf 0 g) /AP << /N << >> >> /AS /N") }, "/NeedAppearances true"));
    AnnotWidget *w = widgetOf(doc.get());
    const int before = doc->getXRef()->getNumObjects();
    // With NeedAppearances set, building text appearances is left to the viewer, so the update
    // removes AP and AS and adds no object.
    w->updateAppearanceStream();
    EXPECT_FALSE(w->getDict()->hasKey("AP"));
    EXPECT_FALSE(w->getDict()->hasKey("AS"));
    EXPECT_EQ(doc->getXRef()->getNumObjects(), before);
}

TEST(AnnotWidgetTest, NeedAppearancesStillStoresSignatures)
{
    ScopedGlobalParams params;
    auto doc = openFormBytes(formPdf({ "<< /FT /Sig /Type /Annot /Subtype /Widget /Rect [0 0 100 50] /T (s) /MK << /BG [1] >> >>" }, "/NeedAppearances true"));
    AnnotWidget *w = widgetOf(doc.get());
    ASSERT_NE(w, nullptr);
    // Signature fields are exempt: AP is stored by reference despite NeedAppearances. The field
    // has no value, so the content is the background fill alone.
    w->updateAppearanceStream();
    Object ap = w->getDict()->lookup("AP");
    ASSERT_TRUE(ap.isDict());
    EXPECT_TRUE(ap.dictLookupNF("N").isRef());
    EXPECT_EQ(appearanceBytes(w), "1.00000 g\n0 0 100.00 50.00 re f\n");
}

} // namespace
