// Optional content: groups and their default states, membership dictionaries
// with policies, visibility expressions, and state changes seen by later
// queries.

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/OptionalContent.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Groups at 21 and 22, membership dictionaries and expressions from 30 on.
struct Layers
{
    // Each argument is raw PDF text spliced into the catalog's OCProperties, so a test can pass
    // something malformed. The callback adds further objects before the file is built.
    explicit Layers(const std::string &defaultConfig, const std::function<void(PdfBuilder &)> &objects = {},
                    const std::string &ocgs = "[21 0 R 22 0 R]")
    {
        // The Usage entries disagree with each other on purpose and do not decide the group's
        // state. With 21 in the ON list the group is on, although its ViewState says OFF.
        nav.b.set(21, "<< /Type /OCG /Name (One) /Usage << /View << /ViewState /OFF >> /Print << /PrintState /ON >> >> >>");
        nav.b.set(22, "<< /Type /OCG /Name (Two) >>");
        // Calling an empty std::function throws, and the default argument is one.
        if (objects) {
            objects(nav.b);
        }
        doc = nav.open("/OCProperties << /OCGs " + ocgs + " /D " + defaultConfig + " >>");
        // This is null when the configuration or the group list is unusable, so tests of such
        // input look at it before they use the helpers below.
        ocgsObj = doc->getCatalog()->getOptionalContent();
    }

    // Gives null for a reference that is not a registered group. on() dereferences the result, so
    // it may be asked only about groups in the OCGs list.
    OptionalContentGroup *group(int num) { return ocgsObj->findOcgByRef({ num, 0 }); }
    bool on(int num) { return group(num)->getState() == OptionalContentGroup::groupOn; }
    bool visible(const std::string &text)
    {
        // Parsing with the document's table lets "21 0 R" resolve to the group, while a dictionary
        // written in the text stays a direct object.
        Object obj = parseObject(text, doc->getXRef());
        return ocgsObj->optContentIsVisible(&obj);
    }

    // Declared before doc, so it is destroyed after the document.
    NavDoc nav;
    std::unique_ptr<PDFDoc> doc;
    OCGs *ocgsObj = nullptr;
};

TEST(OptionalContentTest, GroupsAndDefaultStates)
{
    // BaseState turns both groups off first and the ON list then brings 22 back, which leaves 21
    // off and 22 on.
    Layers l("<< /BaseState /OFF /ON [22 0 R] /Order [21 0 R 22 0 R] >>");
    ASSERT_NE(l.ocgsObj, nullptr);
    EXPECT_TRUE(l.ocgsObj->hasOCGs());
    EXPECT_FALSE(l.on(21));
    EXPECT_TRUE(l.on(22));
    EXPECT_EQ(l.group(21)->getName()->toStr(), "One");
    EXPECT_EQ(l.group(21)->getRef(), (Ref { 21, 0 }));
    EXPECT_EQ(l.group(21)->getViewState(), OptionalContentGroup::usageOff);
    EXPECT_EQ(l.group(21)->getPrintState(), OptionalContentGroup::usageOn);
    EXPECT_EQ(l.group(22)->getViewState(), OptionalContentGroup::usageUnset);
    EXPECT_TRUE(l.ocgsObj->getOrder().isArray());
    // RBGroups is absent from the configuration, and either form of an absent value is accepted.
    EXPECT_TRUE(l.ocgsObj->getRBGroups().isNone() || l.ocgsObj->getRBGroups().isNull());
    EXPECT_EQ(l.ocgsObj->findOcgByRef({ 23, 0 }), nullptr);

    // OFF wins for a group named in both lists. Group 22 is in neither list and comes out on, so
    // Unchanged acts like ON here.
    Layers bothLists("<< /ON [21 0 R] /OFF [21 0 R] /BaseState /Unchanged >>");
    EXPECT_FALSE(bothLists.on(21));
    EXPECT_TRUE(bothLists.on(22));
}

TEST(OptionalContentTest, MalformedListsAndGroups)
{
    ErrorCapture errors;
    // Reference 9 names no group and ends the reading of the list. Group 21 was already switched
    // on, while 22 behind it keeps the OFF base state.
    Layers stops("<< /BaseState /OFF /ON [21 0 R 9 0 R 22 0 R] >>");
    EXPECT_TRUE(stops.on(21));
    EXPECT_FALSE(stops.on(22));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Couldn't find group for reference"));

    errors.clear();
    // A group list also ends at an entry that is not a dictionary, here without a message, so 22
    // is never registered.
    Layers shortList("<< >>", [](PdfBuilder &b) { b.set(23, "(not a group)"); }, "[21 0 R 23 0 R 22 0 R]");
    EXPECT_NE(shortList.group(21), nullptr);
    EXPECT_EQ(shortList.group(22), nullptr);
    EXPECT_TRUE(errors.empty());

    Layers noConfig("7");
    EXPECT_EQ(noConfig.ocgsObj, nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Expected the default config, but wasn't able to find it, or it isn't a Dictionary"));
    Layers noGroups("<< >>", {}, "(x)");
    EXPECT_EQ(noGroups.ocgsObj, nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "Expected the optional content group list"));

    errors.clear();
    // A group without a name is still registered, with a null name and a warning.
    Layers unnamed("<< >>", [](PdfBuilder &b) { b.set(23, "<< /Type /OCG >>"); }, "[23 0 R]");
    EXPECT_EQ(unnamed.group(23)->getName(), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Expected the name of the OCG"));
}

TEST(OptionalContentTest, MembershipPolicies)
{
    // Group 21 is off, and 22 is on because nothing turns it off. Object 30 has no policy and 32
    // an unknown one. Both come out visible through 22 alone, as under AnyOn. Object 35 is a group
    // outside the OCGs list and counts as visible.
    Layers l("<< /OFF [21 0 R] >>", [](PdfBuilder &b) {
        b.set(30, "<< /Type /OCMD /OCGs [21 0 R 22 0 R] >>");
        b.set(31, "<< /Type /OCMD /OCGs [21 0 R 22 0 R] /P /AllOn >>");
        b.set(32, "<< /Type /OCMD /OCGs [21 0 R 22 0 R] /P /Foo >>");
        b.set(33, "<< /Type /OCMD /OCGs 21 0 R >>");
        b.set(34, "<< /Type /OCMD /OCGs [21 0 R] /P /AnyOn >>");
        b.set(35, "<< /Type /OCG /Name (direct) >>");
    });
    EXPECT_FALSE(l.visible("21 0 R"));
    EXPECT_TRUE(l.visible("22 0 R"));
    EXPECT_TRUE(l.visible("null"));
    EXPECT_TRUE(l.visible("30 0 R"));
    EXPECT_FALSE(l.visible("31 0 R"));
    EXPECT_TRUE(l.visible("32 0 R"));
    EXPECT_FALSE(l.visible("33 0 R"));
    EXPECT_FALSE(l.visible("34 0 R"));
    EXPECT_TRUE(l.visible("35 0 R"));
    EXPECT_TRUE(l.visible("<< /Type /OCMD /OCGs [21 0 R 22 0 R] /P /AnyOff >>"));
    EXPECT_FALSE(l.visible("<< /Type /OCMD /OCGs [21 0 R 22 0 R] /P /AllOff >>"));
    // With no groups AllOn has nothing to fail on and shows the content, while the default policy
    // needs one group that is on and hides it.
    EXPECT_TRUE(l.visible("<< /Type /OCMD /OCGs [] /P /AllOn >>"));
    EXPECT_FALSE(l.visible("<< /Type /OCMD /OCGs [] >>"));
    EXPECT_TRUE(l.visible("<< /Type /OCG >>"));

    ErrorCapture errors;
    EXPECT_TRUE(l.visible("(string)"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Unexpected oc reference target: 3"));

    // Switching a layer changes what later queries see.
    l.group(21)->setState(OptionalContentGroup::groupOn);
    EXPECT_TRUE(l.visible("31 0 R"));
    // Now 21 is on and 22 off, the reverse of the start. AllOn fails again, while object 30 stays
    // visible through 21.
    l.group(22)->setState(OptionalContentGroup::groupOff);
    EXPECT_FALSE(l.visible("31 0 R"));
    EXPECT_TRUE(l.visible("30 0 R"));
}

TEST(OptionalContentTest, VisibilityExpressions)
{
    // Object 40 is an expression reached by reference. With 22 on and 21 off it is true.
    Layers l("<< /OFF [21 0 R] >>", [](PdfBuilder &b) { b.set(40, "[/And 22 0 R [/Not 21 0 R]]"); });
    struct Case
    {
        const char *ve;
        bool visible;
    };
    // An empty Or is false and an empty And is true. The last three expressions have no operand,
    // an unknown operator and no operator at all, and all of them count as visible.
    const Case cases[] = {
        { "[/Not 21 0 R]", true },
        { "[/Not 22 0 R]", false },
        { "[/Or]", false },
        { "[/And]", true },
        { "[/Or 21 0 R 22 0 R]", true },
        { "[/And 21 0 R 22 0 R]", false },
        { "[/Or 21 0 R [/And 22 0 R [/Not 21 0 R]]]", true },
        { "[/Or 21 0 R 40 0 R]", true },
        { "[/Not]", true },
        { "[/Xor 21 0 R]", true },
        { "[21 0 R]", true },
    };
    ErrorCapture errors;
    for (const Case &c : cases) {
        // The OCGs entry alone would make the content visible, since 22 is on. The false cases
        // therefore prove that VE takes precedence over it.
        EXPECT_EQ(l.visible(std::string("<< /Type /OCMD /VE ") + c.ve + " /OCGs [22 0 R] >>"), c.visible) << c.ve;
    }
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid optional content visibility expression"));

    l.group(21)->setState(OptionalContentGroup::groupOn);
    EXPECT_FALSE(l.visible("<< /Type /OCMD /VE [/Not 21 0 R] >>"));
}

TEST(OptionalContentTest, DeepAndCyclicExpressionsCountAsVisible)
{
    // Objects 41 and 42 refer to each other, and 43 negates itself.
    Layers l("<< /OFF [21 0 R] >>", [](PdfBuilder &b) {
        b.set(41, "[/And 21 0 R 42 0 R]");
        b.set(42, "[/Or 41 0 R]");
        b.set(43, "[/Not 43 0 R]");
    });
    std::string deep = "21 0 R";
    // Group 21 is off, so 51 nested Ors would evaluate to false. A visible result can only come
    // from the depth limit, and the two-level expression further down confirms the plain value.
    for (int i = 0; i < 51; ++i) {
        deep = "[/Or " + deep + "]";
    }
    ErrorCapture errors;
    EXPECT_TRUE(l.visible("<< /Type /OCMD /VE " + deep + " >>"));
    EXPECT_TRUE(errors.contains(syntaxError, "Loop detected in optional content visibility expression"));
    EXPECT_FALSE(l.visible("<< /Type /OCMD /VE [/Or [/Or 21 0 R]] >>"));
    // The results of the cyclic expressions are left open. What counts is that both calls return.
    l.visible("<< /Type /OCMD /VE [/Or 42 0 R] >>");
    l.visible("<< /Type /OCMD /VE 43 0 R >>");
}

} // namespace
