// Every function object of the corpus (tint transforms, shading functions,
// transfer functions, ...) is parsed and evaluated at its domain ends, outside
// them, at the infinities and at NaN; under the sanitizer build nothing may be
// reported, and outputs stay within the Range where one clips them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "interpreter/Function.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct Totals
{
    std::atomic<long> functions { 0 };
    std::atomic<long> parsed { 0 };
    std::mutex mutex;
    std::vector<std::string> failures;
};

// The kinds that clip their outputs to the Range (a stitching function
// passes its subfunction's outputs through).
bool clipsToRange(const Function &f)
{
    return f.getHasRange() && f.getFunctionType() != 3 && f.getFunctionType() != 0;
}

void checkFunction(Object *obj, const std::string &where, Totals &totals)
{
    ++totals.functions;
    std::unique_ptr<Function> f = Function::parse(obj);
    if (!f) {
        return;
    }
    ++totals.parsed;
    const int m = f->getInputSize();
    const int n = f->getOutputSize();
    std::vector<std::unique_ptr<Function>> versions;
    versions.push_back(f->copy());
    versions.push_back(std::move(f));
    for (int variant = 0; variant < 9; ++variant) {
        double in[funcMaxInputs], out[funcMaxOutputs];
        for (int i = 0; i < funcMaxInputs; ++i) {
            const double lo = i < m ? versions[0]->getDomainMin(i) : 0;
            const double hi = i < m ? versions[0]->getDomainMax(i) : 1;
            const double values[] = { lo, hi, (lo + hi) / 2, lo - 1, hi + 1, inf, -inf, nan, i % 2 ? lo : hi };
            in[i] = values[variant];
        }
        for (const auto &version : versions) {
            version->evaluate(in, out);
            if (!clipsToRange(*version)) {
                continue;
            }
            for (int j = 0; j < n; ++j) {
                if (!(out[j] >= version->getRangeMin(j) && out[j] <= version->getRangeMax(j))) {
                    std::lock_guard<std::mutex> lock(totals.mutex);
                    totals.failures.push_back(where + ": output " + std::to_string(j) + " = " + std::to_string(out[j]) + " outside its Range");
                    return;
                }
            }
        }
    }
}

// Looks for function dictionaries and streams in obj and the direct objects
// inside it (indirect ones are visited as objects of their own).
void walk(Object *obj, const std::string &where, Totals &totals, int depth)
{
    if (depth > 16) {
        return;
    }
    Dict *dict = obj->isStream() ? obj->streamGetDict() : obj->isDict() ? obj->getDict() : nullptr;
    if (dict) {
        if (dict->lookupNF("FunctionType").isInt()) {
            checkFunction(obj, where, totals);
        }
        for (int i = 0; i < dict->getLength(); ++i) {
            Object value = dict->getValNF(i).copy();
            if (value.isDict() || value.isArray()) {
                walk(&value, where, totals, depth + 1);
            }
        }
    } else if (obj->isArray()) {
        for (int i = 0; i < obj->arrayGetLength(); ++i) {
            Object value = obj->arrayGetNF(i).copy();
            if (value.isDict() || value.isArray()) {
                walk(&value, where, totals, depth + 1);
            } else if (value.isName("Identity") && depth == 0) {
                checkFunction(&value, where, totals);
            }
        }
    }
}

TEST(FunctionCorpusTest, EveryFunctionEvaluatesEverywhere)
{
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << VELDRIN_CORPUS_DIR;
    QuietErrors quiet;
    Totals totals;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t index) {
        PDFDoc doc(std::make_unique<GooString>(files[index].string()));
        if (!doc.isOk()) {
            return;
        }
        XRef *xref = doc.getXRef();
        const int count = std::min(xref->getNumObjects(), 200000);
        for (int num = 1; num < count; ++num) {
            Object obj = xref->fetch(num, xref->getEntry(num)->gen);
            walk(&obj, files[index].filename().string() + " object " + std::to_string(num), totals, 0);
        }
    });
    std::printf("%ld function objects, %ld parsed\n", totals.functions.load(), totals.parsed.load());
    EXPECT_GT(totals.parsed.load(), 100);
    for (const std::string &failure : totals.failures) {
        ADD_FAILURE() << failure;
    }
}

} // namespace
