/*
 * Checks that loading a document copies the fonts of an asset folder into the application's data
 * folder, without sub-folders, and that a later load repairs a damaged copy. AssetRoot points the
 * library at the test fonts before the first load and puts the former root back at the end.
 * QStandardPaths has to be in test mode, because the test deletes the target folder.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "fonts/GlobalParams.h"
#include "qt6/Document.h"
#include "qt6/DocumentData.h"
#include "tests/qt6/QtTestSupport.h"

using namespace Veldrin;

namespace {

QString fontDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/fonts");
}

class AssetRoot
{
public:
    explicit AssetRoot(const QString &root) : previous(DocumentData::fontAssetRoot()) { DocumentData::setFontAssetRoot(root); }
    // Runs also when a failed ASSERT leaves the test early, so other tests get the former root.
    ~AssetRoot() { DocumentData::setFontAssetRoot(previous); }

private:
    QString previous;
};

}

TEST(QtFontSetupTest, AssetFontsLandFlatInTheDataFolder)
{
    ASSERT_TRUE(QStandardPaths::isTestModeEnabled());
    // Starting without the folder proves that the fonts found below came from this load.
    QDir(fontDir()).removeRecursively();
    const AssetRoot root(QStringLiteral(":/testfonts"));
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    const QFileInfo alpha(fontDir() + QStringLiteral("/AlphaSans.ttf"));
    const QFileInfo beta(fontDir() + QStringLiteral("/BetaSerif.otf"));
    ASSERT_TRUE(alpha.exists());
    ASSERT_TRUE(beta.exists());
    EXPECT_EQ(beta.size(), QFileInfo(QStringLiteral(":/testfonts/sub/BetaSerif.otf")).size());
    EXPECT_TRUE(QDir(fontDir()).entryList(QStringList() << QStringLiteral("*.part-*")).isEmpty());

    // A truncated copy (a kill during an older copy) is replaced; an intact
    // one is left alone.
    {
        QFile broken(beta.filePath());
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("cut");
    }
    // An unchanged time after the second load shows that the intact file was not written again.
    const QDateTime alphaTime = QFileInfo(alpha.filePath()).lastModified();
    auto again = loadDocument(samplePdf());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QFileInfo(beta.filePath()).size(), QFileInfo(QStringLiteral(":/testfonts/sub/BetaSerif.otf")).size());
    EXPECT_EQ(QFileInfo(alpha.filePath()).lastModified(), alphaTime);
    QFile copied(beta.filePath());
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray("a font in a sub-folder, landing flat\n"));
}
