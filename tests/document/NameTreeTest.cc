// Name trees read into one sorted list: keys, values as stored, lookups, and
// trees damaged by cycles, bad keys and odd-length arrays.

#include <gtest/gtest.h>

#include "document/NameTree.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Each test writes a name tree in PDF syntax, builds a small document around it and checks what
// NameTree makes of it. Tree puts the root at object 20 and the fixture's extra objects at 21 and
// up, opens the document, fetches the root and hands it to init, so a test body starts with a
// loaded tree. The error tests create their ErrorCapture before the Tree, because messages are
// already raised while init reads the nodes.
struct Tree
{
    explicit Tree(const std::string &root, const std::function<void(PdfBuilder &)> &objects = {})
    {
        if (objects) {
            objects(nav.b);
        }
        nav.b.set(20, root);
        doc = nav.open("/Names << /Dests 20 0 R >>");
        Object rootObj = doc->getXRef()->fetch(20, 0);
        tree.init(doc->getXRef(), &rootObj);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < tree.numEntries(); ++i) {
            out.push_back(tree.getName(i)->toStr());
        }
        return out;
    }

    NavDoc nav;
    std::unique_ptr<PDFDoc> doc;
    NameTree tree;
};

TEST(NameTreeTest, SortsKeysByUnsignedBytesShorterFirst)
{
    // Read as a signed char, \xe9 would be negative and sort before "a"; expecting it last pins
    // the unsigned order. "a" precedes "ab" because a key that is a prefix of another comes first.
    Tree t("<< /Names [(b) 1 (\xe9) 2 (a) 3 (ab) 4] >>");
    EXPECT_EQ(t.names(), (std::vector<std::string> { "a", "ab", "b", "\xe9" }));
    GooString key("ab");
    Object value = t.tree.lookup(&key);
    ASSERT_TRUE(value.isInt());
    EXPECT_EQ(value.getInt(), 4);
}

TEST(NameTreeTest, ReadsNamesAndKidsOfEveryNodeAndKeepsValuesUnresolved)
{
    Tree t("<< /Names [(m) 21 0 R] /Kids [22 0 R] >>", [](PdfBuilder &b) {
        b.set(21, "(value of m)");
        b.set(22, "<< /Limits [(a) (z)] /Names [(a) 1 (z) 2] >>");
    });
    EXPECT_EQ(t.names(), (std::vector<std::string> { "a", "m", "z" }));
    // After sorting, index 1 is "m", whose value was written as 21 0 R. getValue must hand back
    // that reference, while lookup follows it to the string.
    ASSERT_NE(t.tree.getValue(1), nullptr);
    EXPECT_TRUE(t.tree.getValue(1)->isRef());
    GooString key("m");
    Object resolved = t.tree.lookup(&key);
    ASSERT_TRUE(resolved.isString());
    EXPECT_EQ(resolved.getString()->toStr(), "value of m");
    EXPECT_EQ(t.tree.getValue(-1), nullptr);
    EXPECT_EQ(t.tree.getValue(3), nullptr);
    EXPECT_EQ(t.tree.getName(3), nullptr);
}

TEST(NameTreeTest, OddLengthArraysIndirectKeysAndNumericKeys)
{
    ErrorCapture errors;
    // The five elements pair up as (21 0 R, v), (7, x) and (last, nothing). The number 7 cannot be
    // a key and becomes the empty name, which sorts first; "last" lands at index 2 with a null
    // value.
    Tree t("<< /Names [21 0 R (v) 7 (x) (last)] >>", [](PdfBuilder &b) { b.set(21, "(indirect)"); });
    EXPECT_EQ(t.names(), (std::vector<std::string> { "", "indirect", "last" }));
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid page tree"));
    EXPECT_TRUE(t.tree.getValue(2)->isNull());
}

TEST(NameTreeTest, KidsCyclesAreCutOnceAndTheRestIsRead)
{
    ErrorCapture errors;
    Tree t("<< /Kids [21 0 R 22 0 R] >>", [](PdfBuilder &b) {
        // Object 21 points back to the root and to itself. Its own name must still appear once,
        // and its sibling 22 must still be read.
        b.set(21, "<< /Names [(a) 1] /Kids [20 0 R 21 0 R] >>");
        b.set(22, "<< /Names [(b) 2] >>");
    });
    EXPECT_EQ(t.names(), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(errors.contains(syntaxError, "loop in NameTree (numObj: 21)"));
}

TEST(NameTreeTest, LongChainsOfDistinctKidsDoNotExhaustTheStack)
{
    ErrorCapture errors;
    Tree t("<< /Kids [21 0 R] >>", [](PdfBuilder &b) {
        for (int i = 21; i < 21 + 5000; ++i) {
            b.set(i, "<< /Names [(k" + std::to_string(i) + ") 1] /Kids [" + std::to_string(i + 1) + " 0 R] >>");
        }
    });
    // The bounds leave the exact depth limit open: reading must get past 100 nodes but stop before
    // all 5000, one key per node.
    EXPECT_GT(t.tree.numEntries(), 100);
    EXPECT_LT(t.tree.numEntries(), 5000);
}

TEST(NameTreeTest, MissingKeysReportAndGiveNull)
{
    ErrorCapture errors;
    Tree t("<< /Names [(a) 1] >>");
    GooString missing("zz");
    EXPECT_TRUE(t.tree.lookup(&missing).isNull());
    EXPECT_TRUE(errors.contains(syntaxError, "failed to look up (zz)"));

    NameTree empty;
    // Without this, the message from the first lookup would satisfy the second check.
    errors.clear();
    EXPECT_TRUE(empty.lookup(&missing).isNull());
    EXPECT_TRUE(errors.contains(syntaxError, "failed to look up (zz)"));
    EXPECT_EQ(empty.numEntries(), 0);
}

TEST(RefRecursionCheckerTest, RefusesRepeatsButAlwaysAllowsDirectObjects)
{
    RefRecursionChecker seen;
    EXPECT_TRUE(seen.insert({ 5, 0 }));
    // The generation differs but the number repeats, so the number alone decides.
    EXPECT_FALSE(seen.insert({ 5, 1 }));
    EXPECT_TRUE(seen.insert(Ref::INVALID()));
    EXPECT_TRUE(seen.insert(Ref::INVALID()));
}

} // namespace
