// Viewer preferences read into plain values with their defaults.

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/ViewerPreferences.h"
#include "tests/document/NavTestHelpers.h"

namespace {

// The parsed Object goes out of scope on return, so the getters in the tests run on values the
// ViewerPreferences holds itself.
ViewerPreferences prefsOf(const std::string &text)
{
    Object dict = parseObject(text);
    return ViewerPreferences(dict.getDict());
}

using Ranges = std::vector<std::pair<int, int>>;

TEST(ViewerPreferencesTest, EmptyDictionaryGivesDefaults)
{
    // An empty dictionary is a valid one: each getter must still answer, and the copy count falls
    // back to 1 rather than 0.
    ViewerPreferences p = prefsOf("<< >>");
    EXPECT_FALSE(p.getHideToolbar());
    EXPECT_FALSE(p.getDisplayDocTitle());
    EXPECT_EQ(p.getNonFullScreenPageMode(), ViewerPreferences::nfpmUseNone);
    EXPECT_EQ(p.getDirection(), ViewerPreferences::directionL2R);
    EXPECT_EQ(p.getPrintScaling(), ViewerPreferences::printScalingAppDefault);
    EXPECT_EQ(p.getDuplex(), ViewerPreferences::duplexNone);
    EXPECT_EQ(p.getNumCopies(), 1);
    EXPECT_TRUE(p.getPrintPageRange().empty());
}

TEST(ViewerPreferencesTest, FlagsAndNames)
{
    // HideToolbar is given as the integer 1, not a boolean, so it is ignored and keeps its default
    // of false.
    ViewerPreferences p = prefsOf("<< /HideToolbar 1 /HideMenubar true /FitWindow true /CenterWindow false /PickTrayByPDFSize true "
                                  "/NonFullScreenPageMode /UseOC /Direction /R2L /PrintScaling /None /Duplex /DuplexFlipLongEdge >>");
    EXPECT_FALSE(p.getHideToolbar());
    EXPECT_TRUE(p.getHideMenubar());
    EXPECT_TRUE(p.getFitWindow());
    EXPECT_FALSE(p.getCenterWindow());
    EXPECT_TRUE(p.getPickTrayByPDFSize());
    EXPECT_EQ(p.getNonFullScreenPageMode(), ViewerPreferences::nfpmUseOC);
    EXPECT_EQ(p.getDirection(), ViewerPreferences::directionR2L);
    EXPECT_EQ(p.getPrintScaling(), ViewerPreferences::printScalingNone);
    EXPECT_EQ(p.getDuplex(), ViewerPreferences::duplexDuplexFlipLongEdge);

    // Three kinds of unusable value fall back to the default: an unsupported name (TTB), a string
    // where a name is expected, and a page mode that makes no sense after leaving full screen.
    ViewerPreferences other = prefsOf("<< /Direction /TTB /Duplex (Simplex) /NonFullScreenPageMode /FullScreen >>");
    EXPECT_EQ(other.getDirection(), ViewerPreferences::directionL2R);
    EXPECT_EQ(other.getDuplex(), ViewerPreferences::duplexNone);
    EXPECT_EQ(other.getNonFullScreenPageMode(), ViewerPreferences::nfpmUseNone);
}

TEST(ViewerPreferencesTest, CopiesAndPageRanges)
{
    // Counts below 1 give 1, and so does the real number 5.0, because an integer object is
    // required.
    EXPECT_EQ(prefsOf("<< /NumCopies 0 >>").getNumCopies(), 1);
    EXPECT_EQ(prefsOf("<< /NumCopies -3 >>").getNumCopies(), 1);
    EXPECT_EQ(prefsOf("<< /NumCopies 5 >>").getNumCopies(), 5);
    EXPECT_EQ(prefsOf("<< /NumCopies 5.0 >>").getNumCopies(), 1);

    EXPECT_EQ(prefsOf("<< /PrintPageRange [1 3 5 9] >>").getPrintPageRange(), (Ranges { { 1, 3 }, { 5, 9 } }));
    // The trailing 5 has no partner and is dropped, while the complete pair before it is kept.
    EXPECT_EQ(prefsOf("<< /PrintPageRange [1 3 5] >>").getPrintPageRange(), (Ranges { { 1, 3 } }));
    // One bad pair empties the whole list: 6 to 4 runs backwards, so the good pair 1 to 3 is lost
    // as well. Equal ends and a start of 0 are refused in the same way.
    EXPECT_TRUE(prefsOf("<< /PrintPageRange [1 3 6 4] >>").getPrintPageRange().empty());
    EXPECT_TRUE(prefsOf("<< /PrintPageRange [2 2] >>").getPrintPageRange().empty());
    EXPECT_TRUE(prefsOf("<< /PrintPageRange [0 2] >>").getPrintPageRange().empty());
}

TEST(ViewerPreferencesTest, TheCatalogBuildsThemOnceFromItsEntry)
{
    NavDoc nav;
    nav.b.set(20, "<< /Direction /R2L >>");
    auto doc = nav.open("/ViewerPreferences 20 0 R");
    ViewerPreferences *prefs = doc->getCatalog()->getViewerPreferences();
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(prefs->getDirection(), ViewerPreferences::directionR2L);
    // Comparing pointers shows that the second call returns the object built by the first.
    EXPECT_EQ(doc->getCatalog()->getViewerPreferences(), prefs);

    // Without the entry the catalog returns null, not an object full of defaults, so callers have
    // to check.
    NavDoc without;
    EXPECT_EQ(without.open()->getCatalog()->getViewerPreferences(), nullptr);
}

} // namespace
