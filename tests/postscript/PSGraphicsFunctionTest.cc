// Functions converted to PostScript procedures are run in Ghostscript on a
// grid of inputs and must compute what Function::evaluate computes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "interpreter/Function.h"
#include "postscript/PSFunctionWriter.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/interpreter/FunctionTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

std::string gsRef()
{
    return std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";
}

struct Check
{
    Check(std::string nameA, std::shared_ptr<Function> funcA) : name(std::move(nameA)), func(std::move(funcA)) { }

    std::string name;
    std::shared_ptr<Function> func;
    bool invertRange = false;
    PSFunctionBudget budget;
    // Inputs to try; empty means 17 points per input over the domain.
    std::vector<std::vector<double>> points;
};

// 17 points per input: the domain's ends and 15 between; for calculator
// programs the centres of 17 equal cells, so that trigonometry exactly at a
// multiple of 360 degrees (where single and double precision fall on
// different sides of a wrap) is not asked.
std::vector<std::vector<double>> domainGrid(const Function &f)
{
    const bool centres = f.getFunctionType() == 4;
    const int m = f.getInputSize();
    std::vector<std::vector<double>> points;
    long long total = 1;
    for (int i = 0; i < m; ++i) {
        total *= 17;
    }
    for (long long p = 0; p < total; ++p) {
        std::vector<double> in;
        long long rest = p;
        for (int i = 0; i < m; ++i) {
            const double lo = f.getDomainMin(i), hi = f.getDomainMax(i);
            in.push_back(centres ? lo + (hi - lo) * (double(rest % 17) + 0.5) / 17 : lo + (hi - lo) * double(rest % 17) / 16);
            rest /= 17;
        }
        points.push_back(in);
    }
    return points;
}

std::string psNumber(double x)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", x);
    return buf;
}

// Runs every check's procedure on its points in one Ghostscript job: one
// line of outputs per point, "ERR" where the procedure failed.
std::vector<std::vector<std::string>> runInGhostscript(std::vector<Check> &checks, std::vector<std::string> &procedures)
{
    std::ostringstream ps;
    ps << "/zrun { /zp exch def mark exch aload pop zp counttomark array astore exch pop\n"
          "{ 30 string cvs print ( ) print } forall (\\n) print } def\n";
    int counter = 0;
    for (Check &c : checks) {
        if (c.points.empty()) {
            c.points = domainGrid(*c.func);
        }
        GooString out;
        PSFunctionWriter(out, counter, c.budget).write(c.func.get(), c.invertRange);
        procedures.push_back(out);
        ps << out << "/zproc exch def\n(BEGIN\\n) print\n";
        for (const std::vector<double> &in : c.points) {
            ps << "{ [";
            for (double x : in) {
                ps << " " << psNumber(x);
            }
            ps << " ] /zproc load zrun } stopped { (ERR\\n) print } if clear\n";
        }
    }
    const std::string path = processTempDir() + "/functions.ps";
    std::ofstream(path) << ps.str();
    int status = 0;
    const std::string text = runTool(shellQuote(gsRef()) + " -q -dSAFER -dBATCH -dNOPAUSE -dNODISPLAY " + shellQuote(path) + " 2>&1", &status);
    std::vector<std::vector<std::string>> results;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "BEGIN") {
            results.emplace_back();
        } else if (!results.empty()) {
            results.back().push_back(line);
        }
    }
    return results;
}

void expectAgreement(std::vector<Check> &checks)
{
    std::vector<std::string> procedures;
    const auto results = runInGhostscript(checks, procedures);
    ASSERT_EQ(results.size(), checks.size()) << "gs-ref did not run (../shared/tools/setup-gs installs it)";
    for (size_t c = 0; c < checks.size(); ++c) {
        const Check &check = checks[c];
        SCOPED_TRACE(check.name);
        const Function &f = *check.func;
        ASSERT_EQ(results[c].size(), check.points.size()) << procedures[c];
        int failures = 0;
        for (size_t p = 0; p < check.points.size() && failures < 5; ++p) {
            double in[funcMaxInputs] = {}, out[funcMaxOutputs] = {};
            std::copy(check.points[p].begin(), check.points[p].end(), in);
            bool evaluateFailed = false;
            {
                ErrorCapture evaluateErrors;
                f.evaluate(in, out);
                evaluateFailed = !evaluateErrors.empty();
            }
            std::istringstream got(results[c][p]);
            for (int i = 0; i < f.getOutputSize(); ++i) {
                double value = 0;
                if (!(got >> value)) {
                    ADD_FAILURE() << "point " << p << ": \"" << results[c][p] << "\"";
                    ++failures;
                    break;
                }
                double expected = out[i];
                if (check.invertRange && f.getHasRange()) {
                    expected = (expected - f.getRangeMin(i)) / (f.getRangeMax(i) - f.getRangeMin(i));
                }
                // The calculator clips its results to the Range where the
                // procedure leaves that to the colour operators.
                // Inverted, the Range is 0..1.
                if (f.getFunctionType() == 4) {
                    value = check.invertRange ? std::clamp(value, 0.0, 1.0) : std::clamp(value, f.getRangeMin(i), f.getRangeMax(i));
                }
                // Where the calculator stops on a type error (a real given to
                // mod) the procedure goes on with the integer; only running
                // without error is asked of it.
                if (!evaluateFailed && std::fabs(value - expected) > 1e-4 * std::max(1.0, std::fabs(expected))) {
                    ADD_FAILURE() << "point " << p << " output " << i << ": gs " << value << ", evaluate " << expected;
                    ++failures;
                }
            }
            std::string rest;
            if (failures == 0 && (got >> rest)) {
                ADD_FAILURE() << "point " << p << ": more outputs than " << f.getOutputSize() << ": " << results[c][p];
                ++failures;
            }
        }
    }
}

std::string bytesOf(const std::vector<int> &values, int bits)
{
    std::string data;
    for (int v : values) {
        if (bits == 16) {
            data.push_back(static_cast<char>(v >> 8));
        }
        data.push_back(static_cast<char>(v & 0xff));
    }
    return data;
}

// A sampled function with pseudo-random 8-bit samples.
std::shared_ptr<Function> sampled(const std::string &entries, int count, int bits = 8)
{
    std::vector<int> values;
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245 + 12345;
        values.push_back(static_cast<int>((seed >> 8) % (bits == 16 ? 65536 : 256)));
    }
    std::shared_ptr<Function> f = functionFromStream("/FunctionType 0 " + entries + " /BitsPerSample " + std::to_string(bits), bytesOf(values, bits));
    EXPECT_NE(f, nullptr) << entries;
    return f;
}

std::shared_ptr<Function> dictFunction(const std::string &dict)
{
    std::shared_ptr<Function> f = functionFromDict(dict);
    EXPECT_NE(f, nullptr) << dict;
    return f;
}

TEST(PSGraphicsFunctionTest, FixturesAgreeWithEvaluate)
{
    std::vector<Check> checks;
    checks.push_back(Check("sampled 1 in 1 out", sampled("/Domain [0 1] /Range [0 1] /Size [5]", 5)));
    checks.push_back(Check("sampled 1 in 3 out, Decode", sampled("/Domain [-2 3] /Range [0 1 0 1 -1 1] /Size [7] /Decode [1 0 0 1 -1 1]", 21)));
    checks.push_back(Check("sampled 2 in 1 out, Encode", sampled("/Domain [0 1 0 10] /Range [0 1] /Size [4 3] /Encode [3 0 0 2]", 12)));
    checks.push_back(Check("sampled 3 in 2 out, 16 bit", sampled("/Domain [0 1 0 1 0 1] /Range [0 1 0 1] /Size [3 4 2]", 48, 16)));
    checks.push_back(Check("sampled with a one-point axis", sampled("/Domain [0 1 0 1] /Range [0 1] /Size [1 3]", 3)));
    checks.push_back(Check("exponential with Range", dictFunction("<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1 0 1] /C0 [0 0.2 1] /C1 [1 0.5 0] /N 2.2 >>")));
    checks.push_back(Check("exponential without Range", dictFunction("<< /FunctionType 2 /Domain [-1 2] /C0 [1] /C1 [3] /N 1 >>")));
    checks.push_back(Check("nested stitching", dictFunction("<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.6] /Encode [0 1 1 0 0 1] /Functions ["
                                                        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 0.5] /N 1 >>"
                                                        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1] /C1 [0 0] /N 3 >>"
                                                        "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
                                                        "<< /FunctionType 2 /Domain [0 1] /C0 [0.2 0.2] /C1 [0.9 0.1] /N 1 >>"
                                                        "<< /FunctionType 2 /Domain [0 1] /C0 [0.4 0] /C1 [0 1] /N 0.5 >> ] >> ] >>")));
    checks.push_back(Check("stitching with one subfunction", dictFunction("<< /FunctionType 3 /Domain [0 2] /Bounds [] /Encode [1 0] /Functions ["
                                                                      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >> ] >>")));
    checks.push_back(Check("calculator", calculator("{ dup 0.5 gt { 2 mul } { 3 exch sub } ifelse }", "[0 1]", "[0 3]")));
    checks.push_back(Check("calculator, 3 in 1 out", functionFromStream("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1]", "{ add add 3 div }")));
    // The calculator's comment runs to the line end, past the form feed;
    // Ghostscript's would end there and run "quit".
    checks.push_back(Check("calculator comment with form feed", calculator("{ % x\f quit\n 0.25 mul }", "[0 1]", "[0 1]")));
    // "1-2" is the number 1 to the calculator, an undefined name to PostScript.
    checks.push_back(Check("calculator number 1-2", calculator("{ pop 1-2 }", "[0 1]", "[0 10]")));
    for (auto &i : { 0, 1, 5, 9 }) {
        Check inverted = checks[size_t(i)];
        inverted.name += ", inverted";
        inverted.invertRange = true;
        checks.push_back(inverted);
    }
    Check inverted("calculator inverted", calculator("{ 4 mul 1 sub }", "[0 1]", "[-1 3]"));
    inverted.invertRange = true;
    checks.push_back(inverted);
    // The corner loop written when unrolling would be too long.
    for (auto &i : { 2, 3, 4 }) {
        Check loop = checks[size_t(i)];
        loop.name += ", corner loop";
        loop.budget.procedureTokens = 0;
        checks.push_back(loop);
    }
    Check loopInverted = checks[1];
    loopInverted.name += ", corner loop, inverted";
    loopInverted.budget.procedureTokens = 0;
    loopInverted.invertRange = true;
    checks.push_back(loopInverted);
    expectAgreement(checks);
}

// Where PostScript stops the job (division by 0, sqrt of a negative, ln and
// log of 0 or less, exp without a real result, atan of 0 0, integer division
// by 0) the calculator goes on with infinities and NaN, clipped to the Range:
// the procedure must run on and agree after the clip. The cell centres of
// [-8.5 8.5] are the integers -8..8, 0 among them.
TEST(PSGraphicsFunctionTest, CalculatorFaultsGoOnAsEvaluateDoes)
{
    const char *const domain = "[-8.5 8.5]";
    std::vector<Check> checks;
    checks.push_back(Check("1 x div", calculator("{ 1 exch div }", domain, "[-1 1]")));
    checks.push_back(Check("-1 x div", calculator("{ -1 exch div }", domain, "[-1 1]")));
    checks.push_back(Check("x x div (0 / 0)", calculator("{ dup div }", domain, "[-2 2]")));
    checks.push_back(Check("x y div", functionFromStream("/FunctionType 4 /Domain [-8.5 8.5 -8.5 8.5] /Range [-10 10]", "{ div }")));
    checks.push_back(Check("sqrt", calculator("{ sqrt }", domain, "[0 3]")));
    checks.push_back(Check("sqrt, then arithmetic", calculator("{ sqrt 0.5 mul 1 add }", domain, "[0 3]")));
    checks.push_back(Check("ln", calculator("{ ln }", domain, "[-5 5]")));
    checks.push_back(Check("log", calculator("{ log }", domain, "[-5 5]")));
    checks.push_back(Check("0 x exp", calculator("{ 0 exch exp }", domain, "[0 5]")));
    checks.push_back(Check("-2 x exp, integers", calculator("{ -2 exch exp }", domain, "[-300 300]")));
    checks.push_back(Check("-2 x exp, fractions", calculator("{ -2 exch exp }", "[0 1]", "[-1 1]")));
    checks.push_back(Check("atan of x x", calculator("{ dup atan }", domain, "[0 360]")));
    checks.push_back(Check("ln inverted", calculator("{ ln }", domain, "[-5 5]")));
    checks.back().invertRange = true;
    // An integer division or remainder by 0 leaves nothing: only the value
    // under it is left.
    Check idiv("idiv by 0", calculator("{ cvi 100 exch 10 exch idiv }", domain, "[-200 200]"));
    idiv.points = { { 0 } };
    checks.push_back(idiv);
    Check mod("mod by 0", calculator("{ cvi 100 exch 10 exch mod }", domain, "[-200 200]"));
    mod.points = { { 0 } };
    checks.push_back(mod);
    Check minDiv("INT_MIN idiv -1", calculator("{ pop 100 -2147483648 -1 idiv }", domain, "[-200 200]"));
    minDiv.points = { { 0 } };
    checks.push_back(minDiv);
    expectAgreement(checks);
}

TEST(PSGraphicsFunctionTest, LargeSampledFunctions)
{
    ErrorCapture errors;
    std::vector<Check> checks;
    // 16 inputs: 65,536 corners would unroll into over a million lines; the
    // loop form stays small, and the table needs more than one array.
    std::string domain = "[", size = "[";
    for (int i = 0; i < 16; ++i) {
        domain += " 0 1";
        size += " 2";
    }
    Check big("16 inputs", sampled("/Domain " + domain + " ] /Range [0 1] /Size " + size + " ]", 65536));
    unsigned seed = 7;
    for (int p = 0; p < 40; ++p) {
        std::vector<double> in;
        for (int i = 0; i < 16; ++i) {
            seed = seed * 1103515245 + 12345;
            in.push_back(p == 0 ? 0 : p == 1 ? 1 : double((seed >> 8) % 1000) / 999);
        }
        big.points.push_back(in);
    }
    checks.push_back(big);
    // More than 65,535 samples in one dimension.
    checks.push_back(Check("70000 samples", sampled("/Domain [0 1] /Range [0 1] /Size [70000]", 70000)));
    expectAgreement(checks);
    EXPECT_TRUE(errors.empty());

    GooString out;
    int counter = 0;
    PSFunctionWriter(out, counter).write(big.func.get(), false);
    EXPECT_LT(out.size(), 1u << 20);
}

TEST(PSGraphicsFunctionTest, OversizedTableIsThinned)
{
    // Linear samples stay exact on every coarser grid, so the thinned table
    // must still agree with evaluate.
    std::vector<int> values;
    // 61 samples thin to 31 and 16, every fourth one kept.
    for (int i = 0; i < 61; ++i) {
        values.push_back(i * 4);
    }
    std::shared_ptr<Function> f = functionFromStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [61] /BitsPerSample 8", bytesOf(values, 8));
    ASSERT_NE(f, nullptr);
    PSFunctionBudget small;
    small.maxSamples = 16;
    EXPECT_FALSE(PSFunctionWriter::isExact(f.get(), small));
    EXPECT_TRUE(PSFunctionWriter::isExact(f.get()));
    ErrorCapture errors;
    std::vector<Check> checks;
    Check thin("thinned", f);
    thin.budget = small;
    checks.push_back(thin);
    std::vector<std::string> procedures;
    expectAgreement(checks);
    EXPECT_TRUE(errors.contains("coarser grid"));
}

TEST(PSGraphicsFunctionTest, WrittenForms)
{
    GooString out;
    int counter = 0;
    PSFunctionWriter writer(out, counter);

    writer.write(dictFunction("/Identity").get(), false);
    EXPECT_EQ(out, "{}\n");

    // Names are numbered in order; a stitching function takes its number
    // before its subfunctions.
    out.clear();
    auto s1 = sampled("/Domain [0 1] /Range [0 1] /Size [2]", 2);
    writer.write(s1.get(), false);
    EXPECT_EQ(out.find("/zorbSamples0 [\n"), 0u);
    // One input, one output: two corner lookups, no output-index step.
    size_t lookups = 0;
    for (size_t at = 0; (at = out.find("\nzorbSamples0\n", at)) != std::string::npos; ++at) {
        ++lookups;
    }
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(out.find(" add get"), std::string::npos);
    EXPECT_EQ(out.find("-1 roll"), std::string::npos);

    out.clear();
    FunctionDoc d;
    const int inner = d.addStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x10\xf0", 2));
    const int outer = d.add("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [ " + std::to_string(inner) + " 0 R ] >>");
    std::unique_ptr<Function> stitching = d.parse(outer);
    ASSERT_NE(stitching, nullptr);
    writer.write(stitching.get(), false);
    EXPECT_NE(out.find("/zorbSamples2 [\n"), std::string::npos);
    EXPECT_EQ(counter, 3);
    EXPECT_NE(out.find("/zorbFunc1_0 exch def\n"), std::string::npos);
    EXPECT_EQ(out.find("ifelse\n}"), std::string::npos);

    // No Range: neither clip lines nor inversion.
    out.clear();
    writer.write(dictFunction("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>").get(), true);
    EXPECT_EQ(out, "{ dup 0 lt { pop 0 } { dup 1 gt { pop 1 } if } ifelse\n0 index 1 exp 1 mul 0 add\n2 1 roll pop \n}\n");

    // The calculator program goes out as its tokens.
    out.clear();
    writer.write(calculator("{ % x\f quit\n 1-2 0.5 add\r\n}", "[0 1]", "[0 10]").get(), false);
    EXPECT_EQ(out, "{ 1 0.5 add }\n");
    // Operators that PostScript allows only integers get them.
    out.clear();
    writer.write(calculator("{ 4 mul floor 2 mod }", "[0 1]", "[0 10]").get(), false);
    EXPECT_EQ(out, "{ 4 mul floor 2 cvi exch cvi exch dup 0 eq { pop pop } { mod } ifelse }\n");
    out.clear();
    writer.write(calculator("{ 2.0 mul }", "[0 1]", "[0 10]").get(), true);
    EXPECT_EQ(out, "{ 2.0 mul\n1 -1 roll 0 sub 10 div }\n");
}

// Every calculator function with up to three inputs in the corpus files
// that hold them.
TEST(PSGraphicsFunctionTest, CorpusCalculatorFunctions)
{
    const char *files[] = { "pdfjs/colorspace_atan.pdf", "pdfjs/colorspace_cos.pdf", "pdfjs/colorspace_sin.pdf", "pdfjs/function_based_shading.pdf",
                            "pdfjs/issue5470.pdf", "pdfjs/issue9017_reduced.pdf", "pdfjs/issue9940.pdf", "pdfjs/bug1721218_reduced.pdf", "pdfjs/issue17065.pdf" };
    QuietErrors quiet;
    std::vector<Check> checks;
    std::vector<std::unique_ptr<PDFDoc>> docs;
    for (const char *name : files) {
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + name;
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        if (!doc->isOk()) {
            continue;
        }
        XRef *xref = doc->getXRef();
        for (int num = 1; num < std::min(xref->getNumObjects(), 20000); ++num) {
            Object obj = xref->fetch(num, xref->getEntry(num)->gen);
            if (!obj.isStream() || !obj.streamGetDict()->lookupNF("FunctionType").isInt() || obj.streamGetDict()->lookupNF("FunctionType").getInt() != 4) {
                continue;
            }
            std::shared_ptr<Function> f = Function::parse(&obj);
            if (f && f->getInputSize() <= 3 && f->getOutputSize() <= 8) {
                checks.push_back(Check(std::string(name) + " object " + std::to_string(num), f));
            }
        }
        docs.push_back(std::move(doc));
    }
    ASSERT_GE(checks.size(), 5u) << "corpus at " << VELDRIN_CORPUS_DIR;
    expectAgreement(checks);
}

} // namespace
