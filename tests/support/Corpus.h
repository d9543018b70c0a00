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
// With VELDRIN_CORPUS_SUBSET=N in the environment, a fixed subset for slow
// builds (the emulated 32-bit one): all of sample-files/ and every Nth of the
// other files. wholeCorpus ignores the subset (for a selection of its own
// that must be the same in every build).
std::vector<std::filesystem::path> corpusPdfFiles(bool wholeCorpus = false);

// N of VELDRIN_CORPUS_SUBSET, 1 for the whole corpus.
size_t corpusSubsetStride();

// A count that a test expects over the whole corpus (files opened, streams
// compared, ...), scaled down to the subset in use.
int scaledToCorpusSubset(int wholeCorpusCount);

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

// Runs work(i) for every file on up to eight threads. A file whose thread
// computes for longer than the limit (or waits four times as long) ends the
// test process with its name, so a hang shows as what it is.
void forEachFileInParallel(const std::vector<std::filesystem::path> &files, std::chrono::seconds limit, const std::function<void(size_t)> &work);
