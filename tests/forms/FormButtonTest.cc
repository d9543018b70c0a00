/*
 * Checks how check boxes, radio groups and push buttons hold their state, which lives in two
 * places: the value V of the field or group and the appearance state AS of each widget. The tests
 * change a state through a widget or reset the form, then look at both entries and at getState to
 * see that they moved together. Two of them also save the document and open it again to see that
 * the change reached the file.
 */
#include <gtest/gtest.h>

#include "annotations/AnnotWidget.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Keeps a missing entry ("null") apart from one of the wrong type ("?"), so a failed comparison
// shows which it was.
std::string nameOf(const Object &value)
{
    return value.isName() ? value.getName() : value.isNull() ? "null" : "?";
}

// The widget's AS as its annotation holds it.
std::string asOf(FormWidget *widget)
{
    return nameOf(widget->getWidgetAnnotation()->getDictObject().dictLookup("AS"));
}

// The tests need the state names, not a drawing, so the on and off states can share this one empty
// object.
const char *const appearance = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>";

TEST(FormButtonTest, CheckBoxStates)
{
    // The on name is the key in N other than Off, wherever it stands. With Off alone the name
    // falls back to Yes, and as no such appearance exists, AS is not checked for that row after
    // switching on.
    const struct
    {
        std::string states; // keys of AP N
        const char *onName;
    } rows[] = {
        { "/Off 6 0 R", "Yes" },
        { "/On 6 0 R /Off 6 0 R", "On" },
        { "/Off 6 0 R /Ja 6 0 R", "Ja" },
    };
    for (const auto &row : rows) {
        FormFixture f({ "<< /T (c) /FT /Btn /Subtype /Widget /Rect [0 0 10 10] /V /Off /AS /Off /AP << /N << " + row.states + " >> >> >>", appearance }, "[5 0 R]");
        auto *field = static_cast<FormFieldButton *>(f.field("c"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->getButtonType(), formButtonCheck);
        auto *widget = static_cast<FormWidgetButton *>(field->getWidget(0));
        EXPECT_STREQ(widget->getOnStr(), row.onName);
        EXPECT_FALSE(widget->getState());
        widget->setState(true);
        EXPECT_TRUE(widget->getState()) << row.states;
        EXPECT_EQ(nameOf(f.entry("c", "V")), row.onName);
        if (std::string(row.onName) != "Yes") {
            EXPECT_EQ(asOf(widget), row.onName);
        }
        widget->setState(false);
        EXPECT_FALSE(widget->getState());
        EXPECT_EQ(nameOf(f.entry("c", "V")), "Off");
        EXPECT_EQ(asOf(widget), "Off");
    }
}

struct RadioFixture : FormFixture
{
    // The words in groupExtra choose the variant: "keep" raises the flags from 32768 to 49152,
    // which adds the 16384 that forbids switching off the chosen button, "dv" adds b as the
    // default, and "none" starts without a value. The group has to be object 5, its kids 6 and 7
    // and the appearance 8.
    explicit RadioFixture(const std::string &groupExtra)
        : FormFixture({ "<< /T (r) /FT /Btn /Ff " + std::string(groupExtra.find("keep") != std::string::npos ? "49152" : "32768") + " /Kids [6 0 R 7 0 R] " +
                            (groupExtra.find("dv") != std::string::npos ? "/DV /b " : "") + (groupExtra.find("none") != std::string::npos ? "" : "/V /a") + " >>",
                        "<< /Parent 5 0 R /Subtype /Widget /Rect [0 0 10 10] /AS " + std::string(groupExtra.find("none") != std::string::npos ? "/Off" : "/a") + " /AP << /N << /a 8 0 R /Off 8 0 R >> >> >>",
                        "<< /Parent 5 0 R /Subtype /Widget /Rect [0 20 10 30] /AS /Off /AP << /N << /b 8 0 R /Off 8 0 R >> >> >>", appearance },
                      "[5 0 R]", "[6 0 R 7 0 R]")
    {
        group = static_cast<FormFieldButton *>(form->getRootField(0));
        a = static_cast<FormWidgetButton *>(group->getChildren(0)->getWidget(0));
        b = static_cast<FormWidgetButton *>(group->getChildren(1)->getWidget(0));
    }
    Object groupV() const { return group->getObj()->dictLookup("V"); }

    FormFieldButton *group;
    FormWidgetButton *a;
    FormWidgetButton *b;
};

TEST(FormButtonTest, RadioGroupMovesTheSelection)
{
    RadioFixture f("");
    EXPECT_EQ(f.group->getButtonType(), formButtonRadio);
    // The count leaves out the kid itself, so a group of two gives 1.
    EXPECT_EQ(static_cast<FormFieldButton *>(f.group->getChildren(0))->getNumSiblings(), 1);
    EXPECT_TRUE(f.a->getState());
    EXPECT_FALSE(f.b->getState());
    f.b->setState(true);
    EXPECT_EQ(nameOf(f.groupV()), "b");
    EXPECT_EQ(asOf(f.a), "Off");
    EXPECT_EQ(asOf(f.b), "b");
    EXPECT_TRUE(f.b->getState());
    EXPECT_FALSE(f.a->getState());
    // The kids hold no value of their own.
    EXPECT_TRUE(f.group->getChildren(1)->getObj()->dictLookup("V").isNull());
}

TEST(FormButtonTest, KeepOneOnRefusesOff)
{
    RadioFixture f("keep");
    EXPECT_TRUE(f.group->noToggleToOff());
    // Both ways to Off are refused, by the return value on the group and silently through the
    // widget.
    EXPECT_FALSE(f.group->applyState("Off", false));
    f.a->setState(false);
    EXPECT_EQ(nameOf(f.groupV()), "a");
    EXPECT_EQ(asOf(f.a), "a");
}

TEST(FormButtonTest, Reset)
{
    {
        RadioFixture f("dv");
        // The empty list with false still resets the field. The default b differs from the
        // starting value a, so the selection has to move.
        f.form->reset({}, false);
        EXPECT_EQ(nameOf(f.groupV()), "b");
        EXPECT_EQ(asOf(f.b), "b");
        EXPECT_EQ(asOf(f.a), "Off");
    }
    {
        // Without DV the group is cleared: widgets off, V gone, and saved.
        RadioFixture f("");
        f.form->reset({}, false);
        EXPECT_TRUE(f.groupV().isNull());
        EXPECT_EQ(asOf(f.a), "Off");
        EXPECT_EQ(asOf(f.b), "Off");
        EXPECT_FALSE(f.a->getState());
        const std::string saved = saveBytes(f.doc.get(), standardWrite);
        auto reopened = openFormBytes(saved);
        Form *form = reopened->getCatalog()->getForm();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->getRootField(0)->getObj()->dictLookup("V").isNull());
    }
    {
        FormFixture f({ "<< /T (c) /FT /Btn /Subtype /Widget /Rect [0 0 10 10] /V /On /AS /On /AP << /N << /On 6 0 R /Off 6 0 R >> >> >>", appearance }, "[5 0 R]");
        f.form->reset({}, false);
        // A check box without DV gets the value Off, while the radio group above loses its V
        // entry.
        EXPECT_EQ(nameOf(f.entry("c", "V")), "Off");
        EXPECT_EQ(asOf(f.field("c")->getWidget(0)), "Off");
    }
}

TEST(FormButtonTest, ValueAndAppearanceStateBothReachTheFile)
{
    // Field, widget and annotation are one dictionary: V and AS are saved.
    FormFixture f({ "<< /T (c) /FT /Btn /Subtype /Widget /Rect [0 0 10 10] /V /Off /AS /Off /AP << /N << /On 6 0 R /Off 6 0 R >> >> >>", appearance }, "[5 0 R]", "[5 0 R]");
    f.doc->getPage(1)->getAnnots();
    static_cast<FormWidgetButton *>(f.field("c")->getWidget(0))->setState(true);
    auto reopened = openFormBytes(saveBytes(f.doc.get(), standardWrite));
    // Fetching the object itself shows what was written, without going through the form code
    // again.
    Object saved = reopened->getXRef()->fetch(5, 0);
    ASSERT_TRUE(saved.isDict());
    EXPECT_EQ(nameOf(saved.dictLookup("V")), "On");
    EXPECT_EQ(nameOf(saved.dictLookup("AS")), "On");
}

TEST(FormButtonTest, PushButtonsTakeNoState)
{
    // The value x in the file is there to be ignored: a push button reports no state and no on
    // name, and refuses a new state.
    FormFixture f({ "<< /T (p) /FT /Btn /Ff 65536 /Subtype /Widget /Rect [0 0 10 10] /V /x >>" }, "[5 0 R]");
    auto *field = static_cast<FormFieldButton *>(f.field("p"));
    EXPECT_EQ(field->getButtonType(), formButtonPush);
    EXPECT_EQ(field->getAppearanceState(), nullptr);
    EXPECT_FALSE(field->applyState("x", false));
    EXPECT_EQ(static_cast<FormWidgetButton *>(field->getWidget(0))->getOnStr(), nullptr);
}

TEST(FormButtonTest, RadiosInUnisonIsReportedOnce)
{
    // The capture has to exist before the fixture, since the message comes while the form is being
    // built.
    ErrorCapture errors;
    FormFixture f({ "<< /T (c) /FT /Btn /Ff 33554432 /Subtype /Widget /Rect [0 0 10 10] /AP << /N << /On 6 0 R /Off 6 0 R >> >> >>", appearance }, "[5 0 R]");
    int reported = 0;
    for (const auto &record : errors.records()) {
        reported += record.text == "FormFieldButton:: radiosInUnison flag unimplemented, please report a bug with a testcase" && record.category == unimplementedFeature;
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(static_cast<FormFieldButton *>(f.field("c"))->getButtonType(), formButtonCheck);
}

TEST(FormButtonTest, StateMatchesAsksTheGroup)
{
    RadioFixture f("");
    auto *kid = static_cast<FormFieldButton *>(f.group->getChildren(1));
    // The second kid's own state is b, yet it answers for a, because the value is held by the
    // group.
    EXPECT_TRUE(kid->stateMatches("a"));
    EXPECT_FALSE(kid->stateMatches("b"));
}

} // namespace
