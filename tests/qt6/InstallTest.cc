/*
 * Checks that an installed copy of the library is enough to build and run an outside application.
 * Shell commands install the tree, compile the embedded program by two routes and run each result
 * on a sample PDF, and the final lines of output are compared. The steps depend on their order, as
 * each uses files that earlier ones left under a single temporary root.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/qt6/QtTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

// The exit code tells failures apart: 1 when the document doesn't load, 2 when the rendered image
// is null. The core header is included beside the Qt ones so that its installed include paths are
// tried as well.
const char *const appSource = R"(#include <cstdio>
#include <memory>
#include <QGuiApplication>
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "qt6/Version.h"
#include "document/PDFDoc.h"
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    std::unique_ptr<Veldrin::Document> doc(Veldrin::Document::load(QString::fromLocal8Bit(argv[1])));
    if (!doc) {
        return 1;
    }
    std::unique_ptr<Veldrin::Page> page(doc->page(0));
    const QImage image = page->renderToImage(36, 36);
    std::printf("%s %d %dx%d\n", qPrintable(Veldrin::Version::string()), doc->numPages(), image.width(), image.height());
    return image.isNull() ? 2 : 0;
}
)";

// The stream closes on return, so the text is written out before a later command reads the file.
void writeText(const fs::path &path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
}

std::string run(const std::string &command)
{
    int status = 0;
    const std::string out = runTool(command + " 2>&1", &status);
    // EXPECT is used because ASSERT can't appear in a function that returns a value. A failed
    // command is therefore recorded with its output, and the test carries on.
    EXPECT_EQ(toolExitCode(status), 0) << command << "\n" << out;
    return out;
}

}

// Installs the build into a temporary prefix and builds a small application
// against it, once through pkg-config and once through find_package.
TEST(QtInstallTest, ApplicationsBuildAgainstTheInstalledTree)
{
    const fs::path root = fs::path(tempPath("install-tree"));
    // Leftovers of an earlier run could satisfy the existence checks below, so the tree starts
    // empty.
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path prefix = root / "prefix";
    run(std::string(VELDRIN_CMAKE_COMMAND) + " --install " + shellQuote(VELDRIN_BINARY_DIR) + " --prefix " + shellQuote(prefix.string()));
    for (const char *file : { "include/veldrin/qt6/Document.h", "include/veldrin/document/PDFDoc.h", "lib/pkgconfig/veldrin.pc",
                              "lib/pkgconfig/veldrin-qt6.pc", "lib/cmake/veldrin/veldrinConfig.cmake" }) {
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    }
    const fs::path libdir = prefix / "lib";
    // Given to compiling and linking on both routes, since a library built with a sanitizer needs
    // its runtime in the application too.
    const std::string sanitize = VELDRIN_SANITIZE_FLAGS;
    // The offscreen platform lets QGuiApplication start without a display, and the library path
    // points the loader at the installed copy.
    const std::string env = "QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=" + shellQuote(libdir.string()) + " ";
    const fs::path source = root / "app.cc";
    writeText(source, appSource);

    const fs::path viaPkgConfig = root / "app-pkgconfig";
    // The whole compiler command is quoted again for sh -c, so that $(pkg-config ...) expands in
    // the inner shell, where PKG_CONFIG_PATH is already set. Expanded by the outer shell, it would
    // miss the installed .pc files.
    run("PKG_CONFIG_PATH=" + shellQuote((libdir / "pkgconfig").string()) + " sh -c " +
        shellQuote("c++ -std=c++20 -fPIC " + sanitize + " " + shellQuote(source.string()) + " -o " + shellQuote(viaPkgConfig.string()) +
                   " $(pkg-config --cflags --libs veldrin-qt6)"));
    const std::string out1 = run(env + shellQuote(viaPkgConfig.string()) + " " + shellQuote(samplePdf()));

    const fs::path project = root / "project";
    fs::create_directories(project);
    fs::copy_file(source, project / "app.cc");
    writeText(project / "CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(app CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
                                          "find_package(veldrin REQUIRED)\nadd_executable(app app.cc)\n"
                                          "target_compile_options(app PRIVATE " + sanitize + ")\ntarget_link_options(app PRIVATE " + sanitize + ")\n"
                                          "target_link_libraries(app PRIVATE veldrin::veldrin-qt6)\n");
    const fs::path build = root / "project-build";
    run(std::string(VELDRIN_CMAKE_COMMAND) + " -S " + shellQuote(project.string()) + " -B " + shellQuote(build.string()) + " -G Ninja -DCMAKE_PREFIX_PATH=" +
        shellQuote(prefix.string()));
    run(std::string(VELDRIN_CMAKE_COMMAND) + " --build " + shellQuote(build.string()));
    const std::string out2 = run(env + shellQuote((build / "app").string()) + " " + shellQuote(samplePdf()));
    // The last line is the application's; the diagnostics before it vary.
    const auto lastLine = [](const std::string &text) {
        // For "warn\nok\n" end is 6 and start is 4, so the result is the 2 characters from index
        // 5, "ok". Text with a single line has no earlier newline and is taken from index 0.
        const size_t end = text.find_last_not_of('\n');
        const size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    };
    EXPECT_EQ(lastLine(out2), lastLine(out1));
    // Searching backwards from position 0 can match only at the start. The space after the page
    // count keeps 1 from matching 10, and the version is spelled out, so it has to change along
    // with the library's.
    EXPECT_EQ(lastLine(out1).rfind("1.48.0 1 ", 0), 0u) << out1;
}
