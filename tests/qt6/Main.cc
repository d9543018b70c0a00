#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "fonts/GlobalParams.h"
#include "qt6/DocumentData.h"

// The frontend needs an application object for its images and painters; the
// offscreen platform runs without a display. Test mode keeps the font copies
// out of the user's own data folder, and each test process has a data folder
// of its own (tests replace the font copies there while other processes run
// beside them). The standard fonts come from the system, as an application
// ships them among its assets.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veldrin-test-%1").arg(QCoreApplication::applicationPid()));
    Veldrin::DocumentData::setFontAssetRoot(QStringLiteral("/usr/share/fonts/opentype/urw-base35"));
    GlobalParamsIniter::setCustomDataDir(VELDRIN_TEST_DATA_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    return result;
}
