/*
 * Checks the optional content model against small documents built in memory: how /Order shapes the
 * tree, how check states, parents and radio groups act on each other, and how a link action
 * switches groups. Tests call layered() for a document with three groups, take the model from it
 * and drive it through the usual item model calls. The model belongs to the document, so the
 * document has to stay alive while indexes and model are in use. One test at the end covers
 * outline items that stand for nothing.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "qt6/Document.h"
#include "qt6/Link.h"
#include "qt6/OptContentModel.h"
#include "qt6/OutlineItem.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/PdfBuilder.h"

using namespace Veldrin;

namespace {

// Groups 1 to 3 (G1 on, G2 and G3 as given) and a page that fills a red
// square inside G2; order and radio groups as given.
std::unique_ptr<Document> layered(const std::string &order, const std::string &extra = "", const std::string &offList = "")
{
    // The groups must be added first: they take the object numbers 1 to 3, which the catalog, the
    // page's /Properties and the callers' strings write out as 1 0 R to 3 0 R.
    PdfBuilder b;
    b.add("<< /Type /OCG /Name (G1) >>");
    b.add("<< /Type /OCG /Name (G2) >>");
    b.add("<< /Type /OCG /Name (G3) >>");
    // BDC names /L2, which the page's /Properties map to object 2. The square therefore depends on
    // G2 and on whatever hides G2, not on the other groups directly.
    const int content = b.addStream("", "/OC /L2 BDC 1 0 0 rg 0 0 100 100 re f EMC");
    const int pages = b.add("null");
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 100 100] /Resources << /Properties << /L2 2 0 R >> >> /Contents " +
                           std::to_string(content) + " 0 R >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int catalog = b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /OCProperties << /OCGs [1 0 R 2 0 R 3 0 R] /D << " + order + " " + extra +
                              " /OFF [" + offList + "] >> >> >>");
    b.setRoot(catalog);
    return std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(b.build())));
}

QString nameAt(OptContentModel *m, const QModelIndex &i)
{
    return m->data(i, Qt::DisplayRole).toString();
}

}

TEST(QtOptContentTest, OrderGivesTheTree)
{
    auto doc = layered("/Order [(Layers) 1 0 R 2 0 R]");
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->hasOptionalContent());
    OptContentModel *m = doc->optionalContentModel();
    ASSERT_NE(m, nullptr);
    // Asking again returns the same model, so state set through one pointer is seen through the
    // other.
    EXPECT_EQ(doc->optionalContentModel(), m);
    ASSERT_EQ(m->rowCount(), 1);
    const QModelIndex label = m->index(0, 0);
    EXPECT_EQ(nameAt(m, label), QStringLiteral("Layers"));
    // A string at the head of an /Order array is a label with no group behind it. It has no check
    // state but stays enabled, and the groups after it become its children.
    EXPECT_FALSE(m->data(label, Qt::CheckStateRole).isValid());
    EXPECT_TRUE(m->flags(label) & Qt::ItemIsEnabled);
    ASSERT_EQ(m->rowCount(label), 2);
    EXPECT_EQ(nameAt(m, m->index(0, 0, label)), QStringLiteral("G1"));
    EXPECT_EQ(m->parent(m->index(1, 0, label)), label);
    EXPECT_FALSE(m->setData(m->index(0, 0, label), false, Qt::DisplayRole));
}

TEST(QtOptContentTest, SwitchingAParentKeepsTheChildrensChoice)
{
    // An array that follows a group holds that group's children, so G2 and G3 sit under G1. G3
    // starts switched off.
    auto doc = layered("/Order [1 0 R [2 0 R 3 0 R]]", "", "3 0 R");
    ASSERT_NE(doc, nullptr);
    OptContentModel *m = doc->optionalContentModel();
    ASSERT_EQ(m->rowCount(), 1);
    const QModelIndex g1 = m->index(0, 0);
    ASSERT_EQ(m->rowCount(g1), 2);
    const QModelIndex g2 = m->index(0, 0, g1);
    const QModelIndex g3 = m->index(1, 0, g1);
    EXPECT_EQ(m->data(g3, Qt::CheckStateRole), QVariant(Qt::Unchecked));

    auto page = pageOf(*doc, 0);
    // At 72 dpi one pixel is one point, so (50, 50) is the middle of the 100 x 100 square.
    EXPECT_EQ(page->renderToImage(72, 72).pixel(50, 50), qRgb(255, 0, 0));
    EXPECT_TRUE(m->setData(g1, false, Qt::CheckStateRole));
    // Switching G1 off leaves G2's own check mark alone and only disables the row.
    EXPECT_EQ(m->data(g2, Qt::CheckStateRole), QVariant(Qt::Checked));
    EXPECT_FALSE(m->flags(g2) & Qt::ItemIsEnabled);
    // G2's content is hidden while its parent is off.
    EXPECT_EQ(page->renderToImage(72, 72).pixel(50, 50), qRgb(255, 255, 255));
    EXPECT_TRUE(m->setData(g1, true, Qt::CheckStateRole));
    EXPECT_TRUE(m->flags(g2) & Qt::ItemIsEnabled);
    // G3 was off before its parent was switched and must not come on with it.
    EXPECT_EQ(m->data(g3, Qt::CheckStateRole), QVariant(Qt::Unchecked));
    EXPECT_EQ(page->renderToImage(72, 72).pixel(50, 50), qRgb(255, 0, 0));
}

TEST(QtOptContentTest, WithoutOrderGroupsComeInTextOrderAndRadioGroupsExclude)
{
    auto doc = layered("", "/RBGroups [[1 0 R 2 0 R]]", "2 0 R");
    ASSERT_NE(doc, nullptr);
    OptContentModel *m = doc->optionalContentModel();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(nameAt(m, m->index(0, 0)), QStringLiteral("G1"));
    QSignalSpy spy(m, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(m->setData(m->index(1, 0), true, Qt::CheckStateRole));
    EXPECT_EQ(m->data(m->index(0, 0), Qt::CheckStateRole), QVariant(Qt::Unchecked));
    // Two groups change, G2 to on and G1 to off, and two signals are expected.
    EXPECT_EQ(spy.count(), 2);
}

TEST(QtOptContentTest, AGroupListedTwiceKeepsItsFirstPlace)
{
    // [G1 [G2 [G1]]] would make G1 its own grandchild.
    auto doc = layered("/Order [1 0 R [2 0 R [1 0 R]]]");
    ASSERT_NE(doc, nullptr);
    OptContentModel *m = doc->optionalContentModel();
    ASSERT_EQ(m->rowCount(), 1);
    const QModelIndex g1 = m->index(0, 0);
    ASSERT_EQ(m->rowCount(g1), 1);
    const QModelIndex g2 = m->index(0, 0, g1);
    EXPECT_EQ(m->rowCount(g2), 0);
    // If G1 were also below G2, a walk down from G1 would come back to G1; the switch has to
    // finish and report success.
    EXPECT_TRUE(m->setData(g1, false, Qt::CheckStateRole));
}

TEST(QtOptContentTest, ActionsSwitchGroups)
{
    auto doc = layered("/Order [1 0 R 2 0 R 3 0 R]", "", "3 0 R");
    ASSERT_NE(doc, nullptr);
    OptContentModel *m = doc->optionalContentModel();
    // The pages made by layered() have no annotations, so the link comes from a second document.
    // Its references 3 0 R and 1 0 R are applied to the groups of the first: G3 toggles from off
    // to on, G1 goes off.
    std::unique_ptr<Document> withLink(Document::loadFromData(QByteArray::fromStdString(pdfWithPages(
        { "" }, "/Annots [<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /SetOCGState /State [/Toggle 3 0 R /OFF 1 0 R] >> >>]"))));
    ASSERT_NE(withLink, nullptr);
    auto links = pageOf(*withLink, 0)->links();
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(links[0]->linkType(), Link::OCGState);
    m->applyLink(static_cast<LinkOCGState *>(links[0].get()));
    EXPECT_EQ(m->data(m->index(2, 0), Qt::CheckStateRole), QVariant(Qt::Checked));
    EXPECT_EQ(m->data(m->index(0, 0), Qt::CheckStateRole), QVariant(Qt::Unchecked));
}

TEST(QtOutlineTest, NullItems)
{
    const OutlineItem item;
    EXPECT_TRUE(item.isNull());
    EXPECT_TRUE(item.name().isEmpty());
    EXPECT_TRUE(item.children().isEmpty());
    EXPECT_FALSE(item.hasChildren());
}
