#include "interpreter/PostScriptFunction.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/GooString.h"
#include "tests/interpreter/FunctionTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double rangeMax = 1e12; // the helper's Range

struct Case
{
    const char *program;
    double x;
};

// Programs that ours and Ghostscript must agree on (to single precision).
// Boolean results are turned into 1/0 inside the program, so both sides run
// the same text.
const Case oracleCases[] = {
    { "{ abs }", -3.5 },
    { "{ abs }", 2.25 },
    { "{ cvi abs }", -3 },
    { "{ 0.25 add }", 0.5 },
    { "{ cvi 2 add }", 3 },
    { "{ cvi -2147483647 add }", -1 },
    { "{ cvi 12 and }", 10 },
    { "{ pop true false and { 1 } { 0 } ifelse }", 0 },
    { "{ -90 atan }", 1 },
    { "{ pop 0 -1 atan }", 0 },
    { "{ pop -1 0 atan }", 0 },
    { "{ 1 exch atan }", -1 },
    { "{ cvi 3 bitshift }", 5 },
    { "{ cvi -1 bitshift }", 8 },
    { "{ pop 1 -1 bitshift }", 0 },
    { "{ ceiling }", -2.5 },
    { "{ ceiling }", 2.2 },
    { "{ cvi ceiling }", 7 },
    { "{ 1 2 3 3 copy add add add add add }", 0.5 },
    { "{ 1 2 0 copy add add }", 0.5 },
    { "{ cos }", 60 },
    { "{ cos }", -720.5 },
    { "{ cvi }", 2.7 },
    { "{ cvi }", -2.7 },
    { "{ cvi cvr 0.5 add }", 3.9 },
    { "{ 3 div }", 1 },
    { "{ cvi 4 div }", 3 },
    { "{ dup mul }", 0.5 },
    { "{ 2 eq { 1 } { 0 } ifelse }", 2 },
    { "{ cvi 2 eq { 1 } { 0 } ifelse }", 2.5 },
    { "{ pop true true eq { 1 } { 0 } ifelse }", 0 },
    { "{ 1 exch sub }", 0.25 },
    { "{ 2 exp }", 3 },
    { "{ 0.5 exp }", 2 },
    { "{ -1 exp }", 4 },
    { "{ pop -2 3 exp }", 0 },
    { "{ pop false { 1 } { 0 } ifelse }", 0 },
    { "{ floor }", -2.5 },
    { "{ floor }", 2.5 },
    { "{ 0.5 ge { 1 } { 0 } ifelse }", 0.5 },
    { "{ 0.5 gt { 1 } { 0 } ifelse }", 0.5 },
    { "{ 0.5 le { 1 } { 0 } ifelse }", 0.25 },
    { "{ 0.5 lt { 1 } { 0 } ifelse }", 0.75 },
    { "{ cvi 3 ge { 1 } { 0 } ifelse }", 3 },
    { "{ cvi 2 idiv }", 7 },
    { "{ cvi -2 idiv }", 7 },
    { "{ cvi 2 idiv }", -7 },
    { "{ 1 2 3 2 index add add add add }", 0.5 },
    { "{ 0 index add }", 0.5 },
    { "{ ln }", 2.718281828 },
    { "{ ln }", 1e-6 },
    { "{ log }", 100 },
    { "{ log }", 0.002 },
    { "{ cvi 3 mod }", 7 },
    { "{ cvi -3 mod }", 7 },
    { "{ cvi 3 mod }", -7 },
    { "{ 0.1 mul }", 3 },
    { "{ cvi -3 mul }", 7 },
    { "{ 3 ne { 1 } { 0 } ifelse }", 3 },
    { "{ neg }", 2.5 },
    { "{ cvi neg }", -4 },
    { "{ cvi not }", 5 },
    { "{ pop true not { 1 } { 0 } ifelse }", 0 },
    { "{ cvi 12 or }", 3 },
    { "{ pop false true or { 1 } { 0 } ifelse }", 0 },
    { "{ 1 2 pop add }", 0.5 },
    { "{ 1 2 3 3 1 roll 100 mul add 10 mul add add }", 0 },
    { "{ 1 2 3 3 -1 roll 100 mul add 10 mul add add }", 0 },
    { "{ 1 2 3 3 7 roll 100 mul add 10 mul add add }", 0 },
    { "{ 1 2 3 3 0 roll 100 mul add 10 mul add add }", 0 },
    { "{ round }", 2.5 },
    { "{ round }", 2.4999 },
    { "{ round }", -2.6 },
    { "{ round }", -2.4 },
    { "{ sin }", 30 },
    { "{ sin }", 180 },
    { "{ sqrt }", 2 },
    { "{ sqrt }", 0 },
    { "{ 0.75 sub }", 0.5 },
    { "{ cvi 10 sub }", 3 },
    { "{ pop true { 1 } if }", 0 },
    { "{ false { 1 } if }", 0.5 },
    { "{ pop 0 1 gt { 1 } { 2 } ifelse }", 0 },
    { "{ truncate }", -2.5 },
    { "{ truncate }", 2.5 },
    { "{ cvi 6 xor }", 5 },
    { "{ pop true true xor { 1 } { 0 } ifelse }", 0 },
    { "{ dup 0.5 gt { dup 0.75 gt { 3 mul } { 2 mul } ifelse } { neg } ifelse }", 0.8 },
    { "{ dup 0.5 gt { dup 0.75 gt { 3 mul } { 2 mul } ifelse } { neg } ifelse }", 0.6 },
    { "{ dup 0.5 gt { dup 0.75 gt { 3 mul } { 2 mul } ifelse } { neg } ifelse }", 0.2 },
    { "{ 1000000 mul }", 123456.7 },
    { "{ 2147483647 add }", 1 },
    { "{ % a comment { }\n 2 mul }", 1.5 },
    { "{ pop -.5 }", 0 },
    { "{ pop 1 -2147483648 bitshift }", 0 },
    { "{ pop -2147483648 -1 mod }", 0 },
};

// Where ours differs from Ghostscript, by design: 32-bit wrapping integers,
// errors that go on with zeros or push nothing, idiv and mod by 0, and round
// of -2.5 (away from zero). Each row's Ghostscript result must differ too, so
// the list holds only real deviations.
const struct Deviation
{
    const char *program;
    double x;
    double ours;
} deviations[] = {
    { "{ pop 2147483647 1 add }", 0, -2147483648.0 },
    { "{ pop -2147483648 1 sub }", 0, 2147483647.0 },
    { "{ pop 65536 65536 mul }", 0, 0 },
    { "{ pop -2147483648 abs }", 0, -2147483648.0 },
    { "{ pop -2147483648 neg }", 0, -2147483648.0 },
    { "{ pop -1 -28 bitshift }", 0, 15 },
    { "{ pop 1 40 bitshift }", 0, 0 },
    { "{ pop 1 31 bitshift }", 0, -2147483648.0 },
    { "{ cvi }", 1e10, 2147483647.0 },
    { "{ pop 99999999999 }", 0, 2147483647.0 },
    { "{ 3 0 idiv }", 5, 5 },
    { "{ -2147483648 -1 idiv }", 5, 5 },
    { "{ 3 0 mod }", 5, 5 },
    { "{ pop -2.5 round }", 0, -3 },
    { "{ pop -8 0.333 exp }", 0, -rangeMax }, // NaN, clipped to the Range minimum
    { "{ pop -2 sqrt }", 0, -rangeMax },
    { "{ pop -1 ln }", 0, -rangeMax },
    { "{ pop 0 log }", 0, -rangeMax }, // -inf
    { "{ pop 1 0 div }", 0, rangeMax },
    { "{ pop 0 0 div }", 0, -rangeMax },
    { "{ pop 0 0 atan }", 0, 0 },
    { "{ pop add }", 1, 0 }, // underflow: two zeros
    { "{ pop true 1 add }", 0, 1 }, // type mismatch: 0 + 1, the boolean stays below
    // Whole-valued reals (floor's results) count as integers for mod and
    // idiv, as checkerboard shadings in the wild need.
    { "{ 4 mul floor 3 mod }", 1.9, 1 },
    { "{ pop 7.0 2.0 idiv }", 0, 3 },
};

std::string gsRef()
{
    return std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";
}

// Runs each program on its input in Ghostscript; one line per case, "ERR"
// when it stopped with an error.
std::vector<std::string> runInGhostscript(const std::vector<Case> &cases)
{
    std::ostringstream ps;
    ps << "/show { dup type /booleantype eq { { 1 } { 0 } ifelse } if 40 string cvs print (\\n) print } def\n"
          "/r { { exec } stopped { (ERR\\n) print } { count 0 eq { (ERR\\n) print } { show } ifelse } ifelse clear } def\n";
    for (const Case &c : cases) {
        char input[64];
        std::snprintf(input, sizeof input, "%.10f", c.x);
        std::string program = c.program;
        // Comments do not survive being put on one line.
        for (size_t at; (at = program.find('%')) != std::string::npos;) {
            program.erase(at, program.find('\n', at) - at);
        }
        ps << "{ " << input << " " << program << " exec } r\n";
    }
    const std::string path = processTempDir() + "/calculator.ps";
    std::ofstream(path) << ps.str();
    int status = 0;
    const std::string out = runTool(shellQuote(gsRef()) + " -q -dSAFER -dBATCH -dNOPAUSE -dNODISPLAY " + shellQuote(path) + " 2>/dev/null", &status);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(CalculatorOracleTest, AgreesWithGhostscript)
{
    std::vector<Case> cases(std::begin(oracleCases), std::end(oracleCases));
    for (const Deviation &d : deviations) {
        cases.push_back({ d.program, d.x });
    }
    const std::vector<std::string> gs = runInGhostscript(cases);
    ASSERT_EQ(gs.size(), cases.size()) << "gs-ref did not run (../shared/tools/setup-gs installs it)";

    size_t i = 0;
    for (const Case &c : oracleCases) {
        SCOPED_TRACE(std::string(c.program) + " on " + std::to_string(c.x));
        auto f = calculator(c.program);
        ASSERT_NE(f, nullptr);
        ErrorCapture errors;
        const double ours = eval1(*f, c.x);
        EXPECT_TRUE(errors.empty()) << errors.records()[0].text;
        const std::string &theirs = gs[i++];
        ASSERT_NE(theirs, "ERR");
        const double expected = std::strtod(theirs.c_str(), nullptr);
        // Ghostscript computes in single precision; near zero the inputs'
        // scale sets the tolerance.
        EXPECT_NEAR(ours, expected, 1e-5 * std::max(std::fabs(expected), 0.1)) << "gs: " << theirs;
    }
    for (const Deviation &d : deviations) {
        SCOPED_TRACE(std::string(d.program) + " on " + std::to_string(d.x));
        const std::string &theirs = gs[i++];
        ErrorCapture errors; // errors go on; their messages are checked elsewhere
        auto f = calculator(d.program);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(eval1(*f, d.x), d.ours);
        if (theirs != "ERR") {
            EXPECT_NE(std::strtod(theirs.c_str(), nullptr), d.ours) << "not a deviation: gs agrees";
        }
    }
}

TEST(CalculatorTest, SpecifiedExamples)
{
    auto clipped = calculator("{ 2 mul }", "[0 1]", "[0 1]");
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->getFunctionType(), 4);
    EXPECT_DOUBLE_EQ(eval1(*clipped, 0.3), 0.6);
    EXPECT_EQ(eval1(*clipped, 0.7), 1.0);
    // The input is a real, so cvi truncates it.
    EXPECT_EQ(eval1(*calculator("{ cvi }"), 2.7), 2);
    EXPECT_EQ(eval1(*calculator("{ 3 2 idiv }"), 0.5), 1);
    EXPECT_EQ(eval1(*calculator("{ 3 0 idiv }"), 0.5), 0.5);
    EXPECT_EQ(eval1(*calculator("{ true { 1 } if }"), 0.5), 1);
    EXPECT_DOUBLE_EQ(eval1(*calculator("{ -2.5 truncate }"), 0), -2);
    EXPECT_DOUBLE_EQ(eval1(*calculator("{ 2.5 round }"), 0), 3);
}

TEST(CalculatorTest, OutputsComeFromTheTopDown)
{
    auto f = calculator("{ 1 2 3 3 1 roll }", "[0 1]", "[-10 10 -10 10 -10 10 -10 10]");
    ASSERT_NE(f, nullptr);
    double in[funcMaxInputs] = { 0.5 }, out[funcMaxOutputs] = {};
    f->evaluate(in, out);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 2);
    auto g = calculator("{ 1 2 exch }", "[0 1]", "[-10 10 -10 10]");
    g->evaluate(in, out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    // Two inputs: input 0 pushed first.
    auto h = calculator("{ sub }", "[0 1 0 1]", "[-1 1]");
    in[0] = 0.25;
    in[1] = 1;
    h->evaluate(in, out);
    EXPECT_EQ(out[0], -0.75);
}

TEST(CalculatorTest, CompilationErrors)
{
    const struct
    {
        const char *program;
        const char *message;
    } rows[] = {
        { "{ true { 1 } { 2 } if }", "Got 'if' operator with two blocks in PostScript function" },
        { "{ true { 1 } ifelse }", "Got 'ifelse' operator with one block in PostScript function" },
        { "{ true { 1 } add }", "Expected if/ifelse operator in PostScript function" },
        { "{ 2 foo }", "Unknown operator 'foo' in PostScript function" },
        { "{ 2 mul", "Unknown operator '<ff>' in PostScript function" },
        { "{ 2 Add }", "Unknown operator 'Add' in PostScript function" },
        { "{ 2 [ }", "Unknown operator '[' in PostScript function" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program);
        ErrorCapture errors;
        EXPECT_EQ(calculator(row.program), nullptr);
        EXPECT_TRUE(errors.contains(syntaxError, row.message)) << (errors.empty() ? std::string("(none)") : errors.records()[0].text);
    }
}

TEST(CalculatorTest, NestingLimit)
{
    auto nested = [](int levels) {
        std::string p;
        for (int i = 1; i < levels; ++i) {
            p += "true { ";
        }
        p += "1 add";
        for (int i = 1; i < levels; ++i) {
            p += " } if";
        }
        return "{ " + p + " }";
    };
    auto ok = calculator(nested(100));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(eval1(*ok, 1), 2);
    ErrorCapture errors;
    EXPECT_EQ(calculator(nested(101)), nullptr);
    EXPECT_TRUE(errors.contains("Too deeply nested blocks in PostScript function"));
    // 10^5 levels neither overflow the stack nor take long.
    std::string deep(100000, '{');
    EXPECT_EQ(calculator("{" + deep), nullptr);
}

TEST(CalculatorTest, LongProgramCompiles)
{
    std::string p = "{";
    for (int i = 0; i < 20000; ++i) {
        p += " 1 add -1 add";
    }
    p += " }";
    auto f = calculator(p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(eval1(*f, 0.5), 0.5);
}

TEST(CalculatorTest, EvaluationErrorsGoOn)
{
    {
        // A boolean on top: every output reports a type mismatch and is the
        // clipped zero.
        auto f = calculator("{ pop true }", "[0 1]", "[0.25 1 -1 1]");
        ASSERT_NE(f, nullptr);
        ErrorCapture errors;
        double in[funcMaxInputs] = { 0.5 }, out[funcMaxOutputs] = {};
        f->evaluate(in, out);
        EXPECT_EQ(out[0], 0.25);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(errors.count(), 2u);
        EXPECT_TRUE(errors.contains("Type mismatch in PostScript function"));
    }
    {
        // The 101st push is lost.
        std::string p = "{";
        for (int i = 0; i < 100; ++i) {
            p += " 7";
        }
        auto f = calculator(p + " }", "[0 1]", "[0 10]");
        ErrorCapture errors;
        EXPECT_EQ(eval1(*f, 0.5), 7);
        EXPECT_TRUE(errors.contains("Stack overflow in PostScript function"));
    }
    {
        ErrorCapture errors;
        auto f = calculator("{ pop pop }");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(errors.contains("Stack underflow in PostScript function"));
    }
}

TEST(CalculatorTest, CopyIndexAndRollEdges)
{
    ErrorCapture errors;
    // copy with n < 0 removes -n elements.
    EXPECT_EQ(eval1(*calculator("{ 1 2 3 -2 copy }"), 0.5), 1);
    // copy of more than the stack holds: underflow, nothing copied.
    EXPECT_EQ(eval1(*calculator("{ 5 copy }"), 0.5), 0.5);
    EXPECT_TRUE(errors.contains("Stack underflow in PostScript function"));
    errors.clear();
    // index with n < 0 or past the bottom underflows; its result is 0.
    EXPECT_EQ(eval1(*calculator("{ -1 index }"), 0.5), 0);
    EXPECT_TRUE(errors.contains("Stack underflow in PostScript function"));
    EXPECT_EQ(eval1(*calculator("{ -2147483648 index }"), 0.5), 0);
    EXPECT_EQ(eval1(*calculator("{ 1 index }"), 0.5), 0);
    EXPECT_EQ(eval1(*calculator("{ 0 index add }"), 0.5), 1);
    errors.clear();
    // roll does nothing, silently, for counts out of range.
    for (const char *p : { "{ 1 2 0 1 roll }", "{ 1 2 101 1 roll }", "{ 1 2 2 -2147483648 roll }", "{ 1 2 5 1 roll }", "{ 1 2 2 4 roll }" }) {
        EXPECT_EQ(eval1(*calculator(p), 0.5), 2) << p;
    }
    EXPECT_TRUE(errors.empty());
    // exch on one element: nothing.
    EXPECT_EQ(eval1(*calculator("{ exch }"), 0.5), 0.5);
    EXPECT_TRUE(errors.empty());
}

TEST(CalculatorTest, NumberTokens)
{
    EXPECT_EQ(eval1(*calculator("{ pop 1-2 }"), 0), 1);
    EXPECT_EQ(eval1(*calculator("{ pop - }"), 0), 0);
    EXPECT_EQ(eval1(*calculator("{ pop -99999999999 }"), 0), INT_MIN);
    EXPECT_DOUBLE_EQ(eval1(*calculator("{ pop 1.5.5 }"), 0), 1.5);
}

TEST(CalculatorTest, SourceTextAndCopies)
{
    const std::string program = "{ % doubles\n  2 mul } trailing junk";
    auto f = calculator(program, "[0 1]", "[0 2]");
    ASSERT_NE(f, nullptr);
    const auto *ps = static_cast<const PostScriptFunction *>(f.get());
    EXPECT_EQ(static_cast<const std::string &>(*ps->getCodeString()), "{ % doubles\n  2 mul }");
    auto c = f->copy();
    EXPECT_EQ(static_cast<const PostScriptFunction *>(c.get())->getCodeString(), ps->getCodeString());
    EXPECT_EQ(eval1(*c, 0.75), 1.5);
    EXPECT_EQ(eval1(*f, 0.25), 0.5);
    EXPECT_EQ(eval1(*c, 0.75), 1.5);
    EXPECT_FALSE(f->differsFrom(c.get()));
}

TEST(CalculatorTest, NaNInputsAreRecomputed)
{
    auto f = calculator("{ dup ne { 1 } { 0 } ifelse }", "[0 1]", "[0 1]");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(eval1(*f, nan), 1);
    EXPECT_EQ(eval1(*f, 0.5), 0);
    EXPECT_EQ(eval1(*f, nan), 1);
    EXPECT_EQ(eval1(*f, nan), 1);
}

// Programs of fixed stack shape run as typed steps; these are the cases
// where that form must hand a run over to the interpreter, or must not be
// used at all, and where a constant folded into a step meets a jump.
TEST(CalculatorTest, TypedStepsAgreeWithTheInterpreter)
{
    struct TypedCase
    {
        const char *program;
        double x, expected;
        bool reportsError;
    };
    const TypedCase cases[] = {
        // The constant pushed last by the else branch must not be folded into
        // the sub after the join: the then branch jumps past it.
        { "{ dup 0.5 gt { 10 } { 20 } ifelse sub }", 0.75, -9.25, false },
        { "{ dup 0.5 gt { 10 } { 20 } ifelse sub }", 0.25, -19.75, false },
        { "{ dup 0.5 gt { 3 mul } if 2 div }", 0.75, 1.125, false },
        { "{ dup 0.5 gt { 3 mul } if 2 div }", 0.25, 0.125, false },
        // Nested conditionals, copy/index/roll counts known at compile time.
        { "{ dup 0 lt { neg } { dup 1 gt { 1 sub } if } ifelse dup 2 copy add 3 1 roll 1 index mul add exch pop }", -0.5, 0.75, false },
        { "{ dup 0 lt { neg } { dup 1 gt { 1 sub } if } ifelse dup 2 copy add 3 1 roll 1 index mul add exch pop }", 3, 6, false },
        // Whole reals and integers for mod and idiv; a fractional operand or
        // a zero divisor hands the run over, which reports it.
        { "{ 4 mul floor 3 mod }", 1.9, 1, false },
        { "{ 3 mod }", 5, 2, false },
        { "{ 3 mod }", 0.5, 0, true },
        { "{ dup cvi 0 idiv }", 2.5, 2.5, false },
        { "{ dup cvi -2147483648 exch idiv }", -1, -1, false },
        { "{ dup floor 0 mod }", 4.5, 4.5, false },
        { "{ cvi 0 idiv }", 2.5, 0, true },
        // Kinds or depths that differ between branches, and counts computed
        // at run time: the interpreter runs every time.
        { "{ dup 0.5 gt { pop true } if dup true eq { pop 7 } if }", 0.75, 7, false },
        { "{ dup 0.5 gt { pop true } if dup true eq { pop 7 } if }", 0.25, 0.25, true },
        { "{ dup 0.5 gt { 1 2 } if }", 0.75, 2, false },
        { "{ dup 0.5 gt { 1 2 } if }", 0.25, 0.25, false },
        { "{ 5 6 3 -1 roll cvi copy add add add }", 2, 22, false },
        { "{ 1 2 3 4 -1 roll cvi 1 roll sub sub }", 2, 0, false },
        // Integer arithmetic wraps; reals mix in as reals.
        { "{ pop 2147483647 1 add }", 0, -2147483648.0, false },
        { "{ pop 65536 65536 mul }", 0, 0, false },
        { "{ 1 add 2 mul 0.5 sub 4 div }", 0.5, 0.625, false },
        { "{ cvi 1 and 2 bitshift 5 xor }", 3, 1, false },
        { "{ dup 2 gt exch 4 lt and { 1 } { 0 } ifelse }", 3, 1, false },
        { "{ dup 2 gt exch 4 lt and { 1 } { 0 } ifelse }", 5, 0, false },
    };
    for (const TypedCase &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " on " + std::to_string(c.x));
        ErrorCapture errors;
        auto f = calculator(c.program);
        ASSERT_NE(f, nullptr);
        errors.clear();
        EXPECT_EQ(eval1(*f, c.x), c.expected);
        EXPECT_EQ(!errors.empty(), c.reportsError);
    }
}

} // namespace

namespace {

// A calculator of two inputs and nOut outputs on [-1e12, 1e12].
std::unique_ptr<Function> calculator2(const std::string &program, int nOut)
{
    std::string range;
    for (int i = 0; i < nOut; ++i) {
        range += " -1000000000000 1000000000000";
    }
    return functionFromStream("/FunctionType 4 /Domain [-1000000000 1000000000 -1000000000 1000000000] /Range [" + range + " ]", program);
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct RowCase
{
    const char *program;
    int nOut;
};

// The count results of a row of two-input sets against the single runs of
// the same inputs, each missing the last-input cache.
void expectSingleRuns(const Function &single, const double *in, const double *out, int count, int nOut)
{
    for (int p = 0; p < count; ++p) {
        // NaN inputs first: the last-input cache takes -0 for 0, so the
        // run of interest must miss it.
        double one[funcMaxInputs] = { in[2 * p], in[2 * p + 1] };
        double expected[funcMaxOutputs] = {};
        double missing[funcMaxInputs] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() };
        single.evaluate(missing, expected);
        single.evaluate(one, expected);
        for (int i = 0; i < nOut; ++i) {
            EXPECT_TRUE(sameBits(out[static_cast<size_t>(p) * nOut + i], expected[i]))
                << "inputs " << in[2 * p] << " " << in[2 * p + 1] << " output " << i << ": " << out[static_cast<size_t>(p) * nOut + i] << " vs " << expected[i];
        }
    }
}

} // namespace

// A row of inputs runs side by side; every result must carry the same bits
// as the interpreter's evaluation that misses the last-input cache,
// including the runs a side-by-side step hands back (a fractional mod
// operand) and programs that never run side by side.
TEST(CalculatorTest, RowsAgreeWithSingleRuns)
{
    const RowCase cases[] = {
        { "{ pop }", 1 },
        { "{ add 2 div }", 1 },
        { "{ pop pop 0 0.5 1 }", 3 },
        { "{ 0.5 sub exch 0.5 sub dup mul exch dup mul add sqrt 2 sqrt mul }", 1 },
        { "{ 2 copy mul }", 3 },
        { "{ 4 mul floor exch 4 mul floor add 2 mod }", 1 },
        { "{ dup mul exch dup mul add sqrt 1440 mul sin 1 add 2 div }", 1 },
        { "{ 2 copy add 90 mul sin dup mul 3 1 roll 180 mul sin dup mul exch 180 mul sin dup mul 3 1 roll exch }", 3 },
        { "{ add 3 mod }", 1 },
        { "{ cvi exch cvi 2 copy idiv 3 1 roll 3 bitshift xor }", 2 },
        { "{ 2 copy atan 3 1 roll exp exch abs ln exch abs log neg 2 1 roll cos }", 2 },
        { "{ 1 index 1 index 3 copy 5 -2 roll truncate exch round sub add sub mul }", 2 },
        { "{ 2 copy gt { exch } if pop }", 1 },
        { "{ dup 0.5 gt { pop true } if dup true eq { pop 7 } if }", 1 },
        { "{ floor exch floor }", 2 },
        // Square roots of -0, negatives, NaN and an infinity.
        { "{ sqrt exch sqrt }", 2 },
        // Whole operands in every run: a -0 remainder is the int 0.
        { "{ pop pop -0.0 2 mod -7.0 2 idiv }", 2 },
    };
    // Floor's edges too: a negative fraction, a tiny negative, whole
    // numbers past 2^52, an infinity.
    std::vector<double> values = { 0,    -0.0, 0.25, 0.5,  1,       -1,     2.75,     3,   1e9, -7.5, std::numeric_limits<double>::quiet_NaN(), 1.0 / 3,
                                   -0.25, -1e-300, 4.5e15 + 1, -HUGE_VAL, -2.5 };
    std::vector<double> in;
    for (const double x : values) {
        for (const double y : values) {
            in.push_back(x);
            in.push_back(y);
        }
    }
    // Rows of whole side-by-side groups and rest, and short ones.
    for (const int count : { static_cast<int>(in.size() / 2), 7, 2 }) {
        for (const RowCase &c : cases) {
            SCOPED_TRACE(std::string(c.program) + " count " + std::to_string(count));
            ErrorCapture errors;
            auto row = calculator2(c.program, c.nOut);
            // A copy count known only when running keeps the program to
            // the interpreter; it copies nothing.
            auto single = calculator2("{ 0.0 cvi copy " + std::string(c.program).substr(2), c.nOut);
            ASSERT_NE(row, nullptr);
            ASSERT_NE(single, nullptr);
            std::vector<double> out(static_cast<size_t>(count) * c.nOut, -12345);
            static_cast<const PostScriptFunction &>(*row).evaluateRow(in.data(), out.data(), count);
            // Again, now with what the first row left remembered.
            std::vector<double> again(out.size(), -12345);
            static_cast<const PostScriptFunction &>(*row).evaluateRow(in.data(), again.data(), count);
            EXPECT_EQ(std::memcmp(out.data(), again.data(), out.size() * sizeof(double)), 0);
            expectSingleRuns(*single, in.data(), out.data(), count, c.nOut);
        }
    }
}

// With the second input the same along a row, steps that read only it run
// once, steps that read only the first once per column (remembered across
// rows), the rest per pixel: every result still carries the interpreter's
// bits. The programs move values between those kinds with dup, exch, roll,
// index and copy, read a value in one kind after a step of another used it,
// hand runs to the interpreter (a fractional mod operand) or keep to the
// plain path (conditionals).
TEST(CalculatorTest, RowsOfOneSecondInputAgreeWithSingleRuns)
{
    const RowCase cases[] = {
        // One kind alone: first input, second input, constants.
        { "{ pop 3 mul sin 0.5 add }", 1 },
        { "{ exch pop 2 add sqrt neg }", 1 },
        { "{ pop pop 2 sqrt 3 1 index mul }", 2 },
        { "{ pop 100 div }", 1 },
        // The function shading corpus programs.
        { "{ 0.5 sub exch 0.5 sub dup mul exch dup mul add sqrt 2 sqrt mul }", 1 },
        { "{ 4 mul floor exch 4 mul floor add 2 mod }", 1 },
        { "{ dup mul exch dup mul add sqrt 1440 mul sin 1 add 2 div }", 1 },
        { "{ 2 copy add 90 mul sin dup mul 3 1 roll 180 mul sin dup mul exch 180 mul sin dup mul 3 1 roll exch }", 3 },
        // The first input read by a mixed step before a first-input step
        // takes it last; one value read twice by a step.
        { "{ 1 index add exch 2 mul }", 2 },
        { "{ dup sin exch cos dup mul 3 -1 roll 2 copy mul 4 1 roll }", 4 },
        { "{ 0 3 1 roll 2 copy mul 4 1 roll add add }", 2 },
        { "{ 1 index 1 index 3 copy 5 -2 roll truncate exch round sub add sub mul }", 2 },
        { "{ exch 2 index 2 index 4 copy pop pop 8 mul exch 0.5 mul atan 3 1 roll exp 4 -1 roll abs ln 4 1 roll }", 5 },
        // Whole-number steps and operands that send a pixel to the
        // interpreter.
        { "{ cvi exch cvi 2 copy idiv 3 1 roll 3 bitshift xor }", 2 },
        { "{ 3 mod exch 2.5 mul add }", 1 },
        { "{ 2 copy gt { exch } if pop }", 1 },
    };
    const std::vector<double> values = { 0,    -0.0, 0.25, 0.5,  1,       -1,     2.75,     3,   1e9, -7.5, std::numeric_limits<double>::quiet_NaN(), 1.0 / 3,
                                         -0.25, -1e-300, 4.5e15 + 1, -HUGE_VAL, -2.5, 0.125, 6 };
    const int count = static_cast<int>(values.size());
    // Columns in order, all pixels on one column entry (every lookup a
    // clash), and none (the input's bits pick the entry).
    std::vector<int> inOrder(count), oneColumn(count, 7);
    for (int p = 0; p < count; ++p) {
        inOrder[p] = 4096 + p;
    }
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.program);
        ErrorCapture errors;
        auto row = calculator2(c.program, c.nOut);
        auto single = calculator2("{ 0.0 cvi copy " + std::string(c.program).substr(2), c.nOut);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(single, nullptr);
        const auto &f = static_cast<const PostScriptFunction &>(*row);
        for (const int *columns : std::initializer_list<const int *> { inOrder.data(), oneColumn.data(), nullptr, inOrder.data() }) {
            for (const double y : values) {
                std::vector<double> in;
                for (const double x : values) {
                    in.push_back(x);
                    in.push_back(y);
                }
                // Whole rows and a short one of the first pixels.
                for (const int n : { count, 3 }) {
                    std::vector<double> out(static_cast<size_t>(n) * c.nOut, -12345);
                    f.evaluateRow(in.data(), out.data(), n, columns);
                    expectSingleRuns(*single, in.data(), out.data(), n, c.nOut);
                }
            }
        }
    }
}

// Row results are clipped to the range as single runs clip them: NaN to the
// lower end, -0 kept, a range whose ends are equal or swapped, for rows run
// side by side and rows with steps per column and per row.
TEST(CalculatorTest, RowsClipToTheRangeLikeSingleRuns)
{
    const char *const ranges[] = { "0 1", "1 0", "0 0", "-0.5 -0.5", "-1000000000000 0" };
    const RowCase cases[] = {
        { "{ pop }", 1 },
        { "{ add }", 1 },
        { "{ 2 copy mul }", 3 },
        { "{ sqrt exch sqrt }", 2 },
        { "{ 0.5 sub exch 0.5 sub dup mul exch dup mul add sqrt 2 sqrt mul }", 1 },
    };
    const std::vector<double> values = { 0, -0.0, 0.5, 1, -1, 2, std::numeric_limits<double>::quiet_NaN(), -HUGE_VAL, HUGE_VAL, 1e-300, -0.25 };
    for (const char *range : ranges) {
        for (const RowCase &c : cases) {
            SCOPED_TRACE(std::string(c.program) + " range " + range);
            std::string bounds;
            for (int i = 0; i < c.nOut; ++i) {
                bounds += std::string(" ") + range;
            }
            const std::string dict = "/FunctionType 4 /Domain [-1000000000 1000000000 -1000000000 1000000000] /Range [" + bounds + " ]";
            ErrorCapture errors;
            auto row = functionFromStream(dict, c.program);
            auto single = functionFromStream(dict, "{ 0.0 cvi copy " + std::string(c.program).substr(2));
            ASSERT_NE(row, nullptr);
            ASSERT_NE(single, nullptr);
            const auto &f = static_cast<const PostScriptFunction &>(*row);
            // Rows of one second input each (the steps split), then all
            // pairs in one row.
            std::vector<double> all;
            for (const double y : values) {
                std::vector<double> in;
                for (const double x : values) {
                    in.insert(in.end(), { x, y });
                    all.insert(all.end(), { x, y });
                }
                const int n = static_cast<int>(values.size());
                std::vector<double> out(static_cast<size_t>(n) * c.nOut, -12345);
                f.evaluateRow(in.data(), out.data(), n);
                expectSingleRuns(*single, in.data(), out.data(), n, c.nOut);
            }
            const int n = static_cast<int>(all.size() / 2);
            std::vector<double> out(static_cast<size_t>(n) * c.nOut, -12345);
            f.evaluateRow(all.data(), out.data(), n);
            expectSingleRuns(*single, all.data(), out.data(), n, c.nOut);
        }
    }
}

// Sines and cosines are remembered by argument, and skipped past for a
// while when arguments seldom repeat: long rows of new arguments, then
// rows of old ones, then new ones again, all with the interpreter's bits.
TEST(CalculatorTest, RememberedSinesSkipAndReturn)
{
    auto row = calculator2("{ 2 copy add 7 mul sin 3 1 roll mul cos }", 2);
    auto single = calculator2("{ 0.0 cvi copy 2 copy add 7 mul sin 3 1 roll mul cos }", 2);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(single, nullptr);
    const auto &f = static_cast<const PostScriptFunction &>(*row);
    constexpr int width = 64;
    for (int r = 0; r < 300; ++r) {
        // Rows 100-199 repeat one row's arguments.
        const double y = r >= 100 && r < 200 ? 0.5 : r * 0.37;
        std::vector<double> in;
        for (int p = 0; p < width; ++p) {
            in.push_back(p * 1.3 + (r >= 100 && r < 200 ? 0 : r * 0.001) + 0.5);
            in.push_back(y);
        }
        std::vector<double> out(2 * width);
        f.evaluateRow(in.data(), out.data(), width);
        SCOPED_TRACE("row " + std::to_string(r));
        expectSingleRuns(*single, in.data(), out.data(), width, 2);
    }
}

// Which of two inputs the outputs can depend on: shadings share a colour
// between pixels whose used inputs are equal, so a missed input is a wrong
// pixel.
TEST(CalculatorTest, InputsUsed)
{
    struct UsedCase
    {
        const char *program;
        int nOut;
        unsigned int used;
    };
    const UsedCase cases[] = {
        { "{ pop }", 1, 1 },
        { "{ exch pop }", 1, 2 },
        { "{ pop 100 div }", 1, 1 },
        { "{ pop pop 0 }", 1, 0 },
        { "{ add }", 1, 3 },
        { "{ 1 index exch pop }", 1, 1 },
        { "{ 1 index exch pop }", 2, 1 },
        { "{ dup }", 2, 2 },
        { "{ dup }", 3, 3 },
        // The roll's direction decides which input survives.
        { "{ 0 3 1 roll pop pop }", 1, 0 },
        { "{ 0 3 -1 roll pop pop }", 1, 2 },
        { "{ exch 5 mul sin exch pop }", 1, 1 },
        { "{ 2 copy mul 3 1 roll pop pop }", 1, 3 },
        // Steps that can hand the run to the interpreter, jumps, and
        // programs only the interpreter runs: every input.
        { "{ pop 3 mod }", 1, 3 },
        { "{ pop cvi 2 idiv }", 1, 3 },
        { "{ pop dup 0 gt { 1 } { 0 } ifelse }", 1, 3 },
        { "{ pop dup 0.5 gt { pop true } if dup true eq { pop 7 } if }", 1, 3 },
    };
    for (const UsedCase &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.nOut) + " outputs");
        auto f = calculator2(c.program, c.nOut);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(static_cast<const PostScriptFunction &>(*f).inputsUsed(), c.used);
    }
}
