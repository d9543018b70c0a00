#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "fonts/GlobalParams.h"

// The frontend needs an application object for its images and painters; the
// offscreen platform runs without a display. Test mode keeps the font copies
// out of the user's own data folder.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    GlobalParamsIniter::setCustomDataDir(VELDRIN_TEST_DATA_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
