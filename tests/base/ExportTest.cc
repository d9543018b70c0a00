/*
 * Checks which symbols the built shared library really exports by reading its dynamic symbol table
 * from outside with readelf. A reader function runs the tool, turns its text output into name and
 * defined pairs, and reports failure through a message that both tests print. One test looks at
 * the version suffix of the defined names, the other looks up mangled names by prefix. The library
 * is inspected as a file and not called, so its path must be set at compile time.
 */
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct DynamicSymbol
{
    std::string name; // with its version suffix, e.g. "error@@VELDRIN_148"
    bool defined;
};

// The dynamic symbol table of the shared library as readelf lists it.
bool readDynamicSymbols(std::vector<DynamicSymbol> *symbols, std::string *problem)
{
    if (access(VELDRIN_SHARED_LIBRARY, R_OK) != 0) {
        *problem = std::string("the shared library was not built: ") + VELDRIN_SHARED_LIBRARY;
        return false;
    }
    const std::string command = std::string("readelf --dyn-syms --wide '") + VELDRIN_SHARED_LIBRARY + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *problem = "could not run readelf";
        return false;
    }
    std::string output;
    char buffer[4096];
    size_t n;
    // Reading goes on to end of file before pclose, so readelf can't block on a full pipe or die
    // early and spoil the exit status.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // Standard error was merged into the output, so the text appended here includes the tool's own
    // complaint.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *problem = "readelf failed (it comes with binutils): " + output;
        return false;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Num: Value Size Type Bind Vis Ndx Name
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // Keeps rows that begin like "12:". The column heading "Num:" also ends in a colon, but
        // its first character is not a digit.
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx) || num.empty() || num.back() != ':' || !std::isdigit(static_cast<unsigned char>(num[0]))) {
            continue;
        }
        // The name is read apart from the other fields because an unnamed entry is still a
        // well-formed row and is dropped below.
        fields >> name;
        if (name.empty() || type == "SECTION" || type == "FILE") {
            continue;
        }
        symbols->push_back({ name, ndx != "UND" });
    }
    return true;
}

TEST(ExportTest, EveryDefinedSymbolCarriesTheVersionTag)
{
    std::vector<DynamicSymbol> symbols;
    std::string problem;
    ASSERT_TRUE(readDynamicSymbols(&symbols, &problem)) << problem;

    int defined = 0;
    for (const DynamicSymbol &symbol : symbols) {
        // The version node itself appears as an absolute symbol of that name.
        if (!symbol.defined || symbol.name == "VELDRIN_148") {
            continue;
        }
        ++defined;
        const size_t at = symbol.name.find('@');
        ASSERT_NE(at, std::string::npos) << symbol.name << " has no version tag";
        // Skips one or two '@' signs: "error@@VELDRIN_148" and "error@VELDRIN_148" both give
        // "VELDRIN_148".
        const std::string version = symbol.name.substr(symbol.name.find_first_not_of('@', at));
        EXPECT_EQ(version, "VELDRIN_148") << symbol.name;
    }
    // Without this, a table with no defined symbols would pass the loop unchecked.
    EXPECT_GT(defined, 0);
}

TEST(ExportTest, InterfaceIsExportedAndInternalsAreNot)
{
    std::vector<DynamicSymbol> symbols;
    std::string problem;
    ASSERT_TRUE(readDynamicSymbols(&symbols, &problem)) << problem;

    auto hasDefined = [&](const std::string &prefix) {
        for (const DynamicSymbol &symbol : symbols) {
            // rfind with position 0 tests for a prefix. The '@' that ends the expected names below
            // marks the end of the mangled name, so a longer overload can't match.
            if (symbol.defined && symbol.name.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    // void error(ErrorCategory, long long, const char*, ...)
    EXPECT_TRUE(hasDefined("_Z5error13ErrorCategoryxPKcz@"));
    EXPECT_TRUE(hasDefined("_ZN9GooString8appendfvEPKcP13__va_list_tag@"));
    EXPECT_TRUE(hasDefined("_ZNK6Object4copyEv@"));
    // const char *getErrorCategoryName(ErrorCategory) is a library-internal helper.
    EXPECT_FALSE(hasDefined("_Z20getErrorCategoryName13ErrorCategory"));
}

} // namespace
