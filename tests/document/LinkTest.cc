// Destinations and actions: destination arrays of every view kind, the action
// kinds with their entries, URI resolution against a base, and Next lists
// with cycles.

#include <gtest/gtest.h>

#include "document/Link.h"
#include "document/Rendition.h"
#include "document/Sound.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

std::unique_ptr<LinkDest> destOf(const std::string &text)
{
    Object array = parseObject(text);
    EXPECT_TRUE(array.isArray()) << text;
    return std::make_unique<LinkDest>(array.getArray());
}

std::unique_ptr<LinkAction> actionOf(const std::string &text, const std::optional<std::string> &baseURI = {})
{
    Object dict = parseObject(text);
    return LinkAction::parseAction(&dict, baseURI);
}

template<typename T>
const T *as(const std::unique_ptr<LinkAction> &action)
{
    return dynamic_cast<const T *>(action.get());
}

TEST(LinkDestTest, ParsesEveryViewKind)
{
    struct Case
    {
        const char *text;
        bool ok;
        LinkDestKind kind;
    };
    const Case cases[] = {
        { "[3 0 R /XYZ null null null]", true, destXYZ }, { "[0 /XYZ 10 20 0]", true, destXYZ },  { "[0 /XYZ (a) 20 1]", false, destXYZ },
        { "[0 /XYZ]", true, destXYZ },                     { "[0 /Fit]", true, destFit },          { "[0 /FitB 1 2 3]", true, destFitB },
        { "[0 /FitH]", true, destFitH },                   { "[0 /FitH 30]", true, destFitH },     { "[0 /FitH /x]", true, destFit },
        { "[0 /FitBH]", false, destFitBH },                { "[0 /FitBH 5]", true, destFitBH },    { "[0 /FitV]", false, destFitV },
        { "[0 /FitV 7]", true, destFitV },                 { "[0 /FitBV null]", true, destFitBV }, { "[0 /FitR 1 2 3]", false, destFitR },
        { "[0 /FitR 1 2 3 4]", true, destFitR },           { "[0 /FitR 1 2 /x 4]", true, destFit },
        { "[0]", false, destFit },                         { "[/Name /Fit]", false, destFit },     { "[0 /Foo]", false, destFit },
        { "[0 (Fit)]", false, destFit },
    };
    ErrorCapture errors;
    for (const Case &c : cases) {
        auto dest = destOf(c.text);
        EXPECT_EQ(dest->isOk(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(dest->getKind(), c.kind) << c.text;
        }
    }
    EXPECT_TRUE(errors.contains(syntaxWarning, "Annotation destination array is too short"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Bad annotation destination"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Unknown annotation destination type"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Bad annotation destination position"));
}

TEST(LinkDestTest, PagesAndCoordinates)
{
    auto byRef = destOf("[3 0 R /XYZ null null null]");
    EXPECT_TRUE(byRef->isPageRef());
    EXPECT_EQ(byRef->getPageRef(), (Ref { 3, 0 }));
    EXPECT_FALSE(byRef->getChangeLeft());
    EXPECT_FALSE(byRef->getChangeTop());
    EXPECT_FALSE(byRef->getChangeZoom());

    auto xyz = destOf("[0 /XYZ 10 20 0]");
    EXPECT_FALSE(xyz->isPageRef());
    EXPECT_EQ(xyz->getPageNum(), 1);
    EXPECT_EQ(xyz->getLeft(), 10);
    EXPECT_EQ(xyz->getTop(), 20);
    EXPECT_TRUE(xyz->getChangeLeft());
    EXPECT_TRUE(xyz->getChangeTop());
    EXPECT_FALSE(xyz->getChangeZoom());
    EXPECT_TRUE(destOf("[0 /XYZ 1 2 1.5]")->getChangeZoom());

    auto fitR = destOf("[4 /FitR 1 2.5 3 4]");
    EXPECT_EQ(fitR->getPageNum(), 5);
    EXPECT_EQ(fitR->getBottom(), 2.5);
    EXPECT_EQ(fitR->getRight(), 3);
    EXPECT_EQ(fitR->getTop(), 4);

    EXPECT_FALSE(destOf("[0 /FitH]")->getChangeTop());
    EXPECT_EQ(destOf("[2147483647 /Fit]")->getPageNum(), 2147483647);
}

TEST(LinkActionTest, GoToAndGoToRDestinations)
{
    auto named = actionOf("<< /S /GoTo /D (chapter1) >>");
    ASSERT_NE(as<LinkGoTo>(named), nullptr);
    EXPECT_EQ(as<LinkGoTo>(named)->getNamedDest()->toStr(), "chapter1");
    EXPECT_EQ(as<LinkGoTo>(named)->getDest(), nullptr);

    auto byName = actionOf("<< /S /GoTo /D /sec2 >>");
    EXPECT_EQ(as<LinkGoTo>(byName)->getNamedDest()->toStr(), "sec2");

    auto explicitDest = actionOf("<< /S /GoTo /D [1 /Fit] >>");
    ASSERT_NE(as<LinkGoTo>(explicitDest)->getDest(), nullptr);
    EXPECT_EQ(as<LinkGoTo>(explicitDest)->getDest()->getPageNum(), 2);

    ErrorCapture errors;
    EXPECT_EQ(actionOf("<< /S /GoTo /D [1 /Bogus] >>"), nullptr);
    EXPECT_EQ(actionOf("<< /S /GoTo >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Illegal annotation destination"));

    auto remote = actionOf("<< /S /GoToR /F (other.pdf) /D [0 /Fit] >>");
    ASSERT_NE(as<LinkGoToR>(remote), nullptr);
    EXPECT_EQ(as<LinkGoToR>(remote)->getFileName()->toStr(), "other.pdf");
    EXPECT_EQ(actionOf("<< /S /GoToR /D [0 /Fit] >>"), nullptr);
    auto remoteSpec = actionOf("<< /S /GoToR /F << /Type /Filespec /Unix (../up.pdf) >> /D (x) >>");
    EXPECT_EQ(as<LinkGoToR>(remoteSpec)->getFileName()->toStr(), "../up.pdf");
}

TEST(LinkActionTest, LaunchKeepsTheFileNameAsData)
{
    auto launch = actionOf("<< /S /Launch /F (../../etc/passwd) >>");
    ASSERT_NE(as<LinkLaunch>(launch), nullptr);
    EXPECT_EQ(as<LinkLaunch>(launch)->getFileName()->toStr(), "../../etc/passwd");
    EXPECT_EQ(as<LinkLaunch>(launch)->getParams(), nullptr);

    auto unix = actionOf("<< /S /Launch /Unix << /F (run.sh) /P (-x; rm -rf /) >> >>");
    EXPECT_EQ(as<LinkLaunch>(unix)->getFileName()->toStr(), "run.sh");
    EXPECT_EQ(as<LinkLaunch>(unix)->getParams()->toStr(), "-x; rm -rf /");

    ErrorCapture errors;
    EXPECT_EQ(actionOf("<< /S /Launch >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Bad launch-type link action"));
}

TEST(LinkActionTest, UriResolution)
{
    struct Case
    {
        const char *uri;
        std::optional<std::string> base;
        const char *expected;
    };
    const Case cases[] = {
        { "www.example.org/a", std::string("B/"), "http://www.example.org/a" },
        { "m:x", std::string("B/"), "m:x" },
        { "a/b:c", std::string("B/"), "B/a/b:c" },
        { "/d", std::string("B?"), "B?d" },
        { "x", std::string("B"), "B/x" },
        { "x", std::string(""), "x" },
        { "x", std::nullopt, "x" },
        { "http://h/p", std::nullopt, "http://h/p" },
    };
    for (const Case &c : cases) {
        auto action = actionOf(std::string("<< /S /URI /URI (") + c.uri + ") >>", c.base);
        ASSERT_NE(as<LinkURI>(action), nullptr) << c.uri;
        EXPECT_EQ(as<LinkURI>(action)->getURI(), c.expected) << c.uri;
    }
    ErrorCapture errors;
    EXPECT_EQ(actionOf("<< /S /URI /URI /name >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Illegal URI-type link"));
}

TEST(LinkActionTest, NamedMovieHideAndUnknown)
{
    EXPECT_EQ(as<LinkNamed>(actionOf("<< /S /Named /N /NextPage >>"))->getName(), "NextPage");
    EXPECT_EQ(actionOf("<< /S /Named /N (NextPage) >>"), nullptr);

    auto movie = actionOf("<< /S /Movie /Annotation 9 0 R /Operation /Pause >>");
    ASSERT_NE(as<LinkMovie>(movie), nullptr);
    EXPECT_EQ(*as<LinkMovie>(movie)->getAnnotRef(), (Ref { 9, 0 }));
    EXPECT_EQ(as<LinkMovie>(movie)->getOperation(), LinkMovieOperation::pause);
    EXPECT_EQ(as<LinkMovie>(actionOf("<< /S /Movie /T (clip) /Operation /Bogus >>"))->getOperation(), LinkMovieOperation::play);
    {
        ErrorCapture errors;
        EXPECT_EQ(actionOf("<< /S /Movie >>"), nullptr);
        EXPECT_TRUE(errors.contains(syntaxError, "Movie action is missing both the Annot and T keys"));
    }

    auto hide = actionOf("<< /S /Hide /T (field) /H false >>");
    EXPECT_TRUE(as<LinkHide>(hide)->isShowAction());
    EXPECT_EQ(as<LinkHide>(hide)->getTargetName(), "field");
    EXPECT_FALSE(as<LinkHide>(actionOf("<< /S /Hide /T (f) >>"))->isShowAction());
    EXPECT_EQ(actionOf("<< /S /Hide /T [(a)] >>"), nullptr);

    auto unknown = actionOf("<< /S /Foo >>");
    ASSERT_NE(as<LinkUnknown>(unknown), nullptr);
    EXPECT_EQ(as<LinkUnknown>(unknown)->getAction(), "Foo");

    ErrorCapture errors;
    EXPECT_EQ(actionOf("<< /D [0 /Fit] >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "parseAction: Unknown annotation action object: URI = 'NULL'"));
    Object notDict = parseObject("[1 2]");
    EXPECT_EQ(LinkAction::parseAction(&notDict, std::string("base")), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "parseAction: Bad annotation action for URI 'base'"));
}

TEST(LinkActionTest, FormActionsListTheirFields)
{
    ErrorCapture errors;
    auto reset = actionOf("<< /S /ResetForm /Fields [(a) /b 12 0 R 3] /Flags 1 >>");
    ASSERT_NE(as<LinkResetForm>(reset), nullptr);
    EXPECT_EQ(as<LinkResetForm>(reset)->getFields(), (std::vector<std::string> { "a", "b", "12 0 R", "" }));
    EXPECT_TRUE(as<LinkResetForm>(reset)->getExclude());
    EXPECT_TRUE(errors.contains(syntaxWarning, "LinkResetForm: unexpected Field type"));

    auto submit = actionOf("<< /S /SubmitForm /F << /F (https://h/s) >> /Flags 4 /Fields [(x)] >>");
    ASSERT_NE(as<LinkSubmitForm>(submit), nullptr);
    EXPECT_EQ(as<LinkSubmitForm>(submit)->getUrl(), "https://h/s");
    EXPECT_EQ(as<LinkSubmitForm>(submit)->getFlags(), 4u);
    EXPECT_EQ(actionOf("<< /S /SubmitForm /F 3 >>"), nullptr);
}

TEST(LinkActionTest, OcgStateLists)
{
    auto action = actionOf("<< /S /SetOCGState /State [/ON 5 0 R /OFF /Toggle 6 0 R 7 0 R] /PreserveRB false >>");
    const auto *state = as<LinkOCGState>(action);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->getStateList().size(), 2u);
    EXPECT_EQ(state->getStateList()[0].state, LinkOCGStateKind::on);
    EXPECT_EQ(state->getStateList()[0].list, (std::vector<Ref> { { 5, 0 } }));
    EXPECT_EQ(state->getStateList()[1].state, LinkOCGStateKind::toggle);
    EXPECT_EQ(state->getStateList()[1].list, (std::vector<Ref> { { 6, 0 }, { 7, 0 } }));
    EXPECT_FALSE(state->getPreserveRB());
    EXPECT_TRUE(as<LinkOCGState>(actionOf("<< /S /SetOCGState /State [] >>"))->getPreserveRB());

    ErrorCapture errors;
    EXPECT_EQ(actionOf("<< /S /SetOCGState /State [/Maybe 5 0 R] >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid name 'Maybe' in OCG Action state array"));
    EXPECT_EQ(actionOf("<< /S /SetOCGState /State [/ON 3] >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid item in OCG Action State array"));
    EXPECT_EQ(actionOf("<< /S /SetOCGState >>"), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid OCGState action"));
}

TEST(LinkActionTest, RenditionOperations)
{
    ErrorCapture errors;
    auto unknownOp = actionOf("<< /S /Rendition /OP 7 /AN 3 0 R >>");
    ASSERT_NE(as<LinkRendition>(unknownOp), nullptr);
    EXPECT_EQ(as<LinkRendition>(unknownOp)->getOperation(), LinkRenditionOperation::none);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Rendition Action: unrecognized operation valued: 7"));

    errors.clear();
    auto play = actionOf("<< /S /Rendition /OP 0 /AN 3 0 R >>");
    EXPECT_EQ(as<LinkRendition>(play)->getOperation(), LinkRenditionOperation::play);
    EXPECT_TRUE(as<LinkRendition>(play)->hasScreenAnnot());
    EXPECT_EQ(as<LinkRendition>(play)->getMedia(), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Rendition Action: no R field with op = 0"));

    auto withMedia = actionOf("<< /S /Rendition /OP 2 /AN 3 0 R /R << /S /MR /C << /S /MCD /CT (video/mp4) /D << /F (movie.mp4) >> >> >> >>");
    const auto *rendition = as<LinkRendition>(withMedia);
    EXPECT_EQ(rendition->getOperation(), LinkRenditionOperation::pause);
    ASSERT_NE(rendition->getMedia(), nullptr);
    EXPECT_EQ(rendition->getMedia()->getFileName()->toStr(), "movie.mp4");

    auto script = actionOf("<< /S /Rendition /JS (app.alert(1)) >>");
    EXPECT_EQ(as<LinkRendition>(script)->getScript(), "app.alert(1)");
    errors.clear();
    actionOf("<< /S /Rendition >>");
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Rendition action: no OP or JS field defined"));
    actionOf("<< /S /Rendition /OP 1 /JS 5 >>");
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Rendition Action: JS not string or stream"));
    EXPECT_TRUE(errors.contains(syntaxWarning, "Invalid Rendition Action: no AN field with op = 1"));
}

TEST(LinkActionTest, JavaScriptAndSoundFromDocumentStreams)
{
    NavDoc nav;
    nav.b.setStream(20, "", "this.print();", PdfBuilder::Compression::Flate);
    nav.b.setStream(21, "/R 8000", "\x01\x02");
    nav.b.set(22, "<< /S /JavaScript /JS 20 0 R >>");
    nav.b.set(23, "<< /S /Sound /Sound 21 0 R /Volume 0.5 /Repeat true >>");
    nav.b.set(24, "<< /S /Sound /Sound 20 0 R >>");
    auto doc = nav.open();

    Object js = doc->getXRef()->fetch(22, 0);
    auto jsAction = LinkAction::parseAction(&js);
    ASSERT_NE(as<LinkJavaScript>(jsAction), nullptr);
    EXPECT_EQ(as<LinkJavaScript>(jsAction)->getScript(), "this.print();");

    Object soundObj = doc->getXRef()->fetch(23, 0);
    auto sound = LinkAction::parseAction(&soundObj);
    ASSERT_NE(as<LinkSound>(sound), nullptr);
    EXPECT_EQ(as<LinkSound>(sound)->getVolume(), 0.5);
    EXPECT_TRUE(as<LinkSound>(sound)->getRepeat());
    EXPECT_EQ(as<LinkSound>(sound)->getSound()->getSamplingRate(), 8000);

    Object noRate = doc->getXRef()->fetch(24, 0);
    EXPECT_EQ(LinkAction::parseAction(&noRate), nullptr);

    Object created = LinkJavaScript::createObject(doc->getXRef(), "x = 1;");
    EXPECT_TRUE(created.dictLookup("S").isName("JavaScript"));
    EXPECT_EQ(created.dictLookup("JS").getString()->toStr(), "x = 1;");
}

TEST(LinkActionTest, NextActionsWithCycles)
{
    NavDoc nav;
    nav.b.set(20, "<< /S /Named /N /First /Next 20 0 R >>");
    nav.b.set(21, "<< /S /Named /N /A /Next [22 0 R 5 << /S /Named /N /C >>] >>");
    nav.b.set(22, "<< /S /Named /N /B >>");
    nav.b.set(23, "<< /S /Named /N /A /Next [24 0 R 24 0 R] >>");
    nav.b.set(24, "<< /S /Named /N /B >>");
    nav.b.set(25, "<< /S /Named /N /A /Next << /N /NoS >> >>");
    auto doc = nav.open();
    XRef *xref = doc->getXRef();

    ErrorCapture errors;
    Object self = xref->fetch(20, 0);
    auto selfAction = LinkAction::parseAction(&self);
    ASSERT_EQ(selfAction->nextActions().size(), 1u);
    ASSERT_NE(selfAction->nextActions()[0], nullptr);
    EXPECT_TRUE(selfAction->nextActions()[0]->nextActions().empty());
    EXPECT_TRUE(errors.contains(syntaxWarning, "parseAction: Circular next actions detected."));

    errors.clear();
    Object list = xref->fetch(21, 0);
    auto listAction = LinkAction::parseAction(&list);
    ASSERT_EQ(listAction->nextActions().size(), 2u);
    EXPECT_EQ(static_cast<const LinkNamed *>(listAction->nextActions()[1].get())->getName(), "C");
    EXPECT_TRUE(errors.contains(syntaxWarning, "parseAction: Next array does not contain only dicts"));

    errors.clear();
    Object repeated = xref->fetch(23, 0);
    EXPECT_TRUE(LinkAction::parseAction(&repeated)->nextActions().empty());
    EXPECT_TRUE(errors.contains(syntaxWarning, "parseAction: Circular next actions detected in array."));

    Object withoutS = xref->fetch(25, 0);
    auto withEmpty = LinkAction::parseAction(&withoutS);
    ASSERT_EQ(withEmpty->nextActions().size(), 1u);
    EXPECT_EQ(withEmpty->nextActions()[0], nullptr);
}

TEST(LinkActionTest, LongNextChainsAreCut)
{
    NavDoc nav;
    for (int i = 20; i < 20 + 3000; ++i) {
        nav.b.set(i, "<< /S /Named /N /X /Next " + std::to_string(i + 1) + " 0 R >>");
    }
    auto doc = nav.open();
    ErrorCapture errors;
    Object first = doc->getXRef()->fetch(20, 0);
    auto action = LinkAction::parseAction(&first);
    ASSERT_NE(action, nullptr);
    int depth = 0;
    for (const LinkAction *a = action.get(); a && !a->nextActions().empty(); a = a->nextActions()[0].get()) {
        ++depth;
    }
    EXPECT_GT(depth, 100);
    EXPECT_LT(depth, 3000);
}

} // namespace
