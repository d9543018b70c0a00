#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/Error.h"

// Helpers of the tests that read the corpus of real-world files
// (VELDRIN_CORPUS_DIR) in place.

// Every .pdf below the corpus folders qpdf/, pdfjs/ and sample-files/, sorted.
std::vector<std::filesystem::path> corpusPdfFiles();

// Silences the library's diagnostics while it lives; damaged corpus files
// would otherwise flood the test log.
class QuietErrors
{
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(const QuietErrors &) = delete;
    QuietErrors &operator=(const QuietErrors &) = delete;

private:
    ErrorCallback previous;
};

// Runs work(i) for every file on up to eight threads. A file that takes
// longer than the limit ends the test process with its name, so a hang shows
// as what it is.
void forEachFileInParallel(const std::vector<std::filesystem::path> &files, std::chrono::seconds limit, const std::function<void(size_t)> &work);
