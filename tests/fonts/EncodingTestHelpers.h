#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempFiles.h"

// The data directory that the test build makes from the reference tables.
inline std::string testDataDir()
{
    return VELDRIN_TEST_DATA_DIR;
}
