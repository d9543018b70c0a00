#include "postscript/PSFunctionWriter.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/GooFile.h"
#include "interpreter/Function.h"
#include "interpreter/PostScriptFunction.h"

namespace {

// Printers refuse arrays with more elements than this.
constexpr long long psMaxArray = 65535;

// Looks up element i of a sample table written as an array of arrays of
// psMaxArray values each: with the table and i on the stack, leaves the value.
constexpr const char *splitGet = "dup 65535 idiv 3 -1 roll exch get exch 65535 mod get";

// The calculator's operators, the only names a valid program holds.
constexpr const char *calculatorNames[] = { "abs", "add", "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi", "cvr", "div", "dup", "eq", "exch", "exp", "false", "floor", "ge", "gt", "idiv", "index", "le", "ln", "log", "lt", "mod", "mul", "ne", "neg", "not", "or", "pop", "roll", "round", "sin", "sqrt", "sub", "true", "truncate", "xor", "if", "ifelse" };

// Operators written as a guarded form, so that no input stops the print
// job where the calculator goes on. PostScript stops with a type error where
// mod, idiv, bitshift, roll, index and copy get a real: cvi before them. It
// stops on division by 0, sqrt of a negative, ln and log of 0 or less, exp
// without a real result and atan of 0 0, where the calculator's doubles
// become infinite or NaN and clip to the Range at the end: a large value of
// the same sign stands for an infinity, its negative for NaN (NaN clips to
// the Range minimum). An integer division by 0 (or of INT_MIN by -1) leaves
// nothing on the calculator's stack, and so does a remainder by 0.
struct GuardedOperator
{
    const char *name;
    const char *text;
};
constexpr GuardedOperator guardedOperators[] = {
    { "mod", "cvi exch cvi exch dup 0 eq { pop pop } { mod } ifelse" },
    { "idiv", "cvi exch cvi exch dup 0 eq 2 index -2147483648 eq 2 index -1 eq and or { pop pop } { idiv } ifelse" },
    { "bitshift", "cvi exch cvi exch bitshift" },
    { "roll", "cvi exch cvi exch roll" },
    { "index", "cvi index" },
    { "copy", "cvi copy" },
    { "div", "dup 0 eq { pop 0 gt { 1e18 } { -1e18 } ifelse } { div } ifelse" },
    { "sqrt", "dup 0 lt { pop -1e18 } { sqrt } ifelse" },
    { "ln", "dup 0 gt { ln } { pop -1e18 } ifelse" },
    { "log", "dup 0 gt { log } { pop -1e18 } ifelse" },
    { "exp", "1 index 0 lt 1 index dup floor ne and { pop pop -1e18 } { 1 index 0 eq 1 index 0 lt and { pop pop 1e18 } { exp } ifelse } ifelse" },
    { "atan", "2 copy 0 eq exch 0 eq and { pop pop 0 } { atan } ifelse" },
};

std::string calculatorOperator(std::string_view name)
{
    for (const GuardedOperator &op : guardedOperators) {
        if (name == op.name) {
            return op.text;
        }
    }
    return std::string(name);
}

bool isCalculatorName(std::string_view name)
{
    return std::any_of(std::begin(calculatorNames), std::end(calculatorNames), [name](const char *op) { return name == op; });
}

bool isSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The tokens of a calculator program split as the function's compiler
// splits them: a comment runs to CR or LF only, so a form feed inside one
// is still comment.
std::vector<std::string_view> calculatorTokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '%') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
                ++i;
            }
            continue;
        }
        if (isSpace(c)) {
            ++i;
            continue;
        }
        const size_t start = i++;
        if (c != '{' && c != '}') {
            const bool number = isNumberChar(c);
            while (i < text.size() && (number ? isNumberChar(text[i]) : isNameChar(text[i]))) {
                ++i;
            }
        }
        tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// An integer token read as the calculator reads it: an optional minus, then
// the leading digits, saturating at the int limits.
int calculatorInteger(std::string_view tok)
{
    const bool negative = !tok.empty() && tok[0] == '-';
    long long value = 0;
    for (size_t i = negative ? 1 : 0; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
        value = std::min(value * 10 + (tok[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    return static_cast<int>(std::clamp(negative ? -value : value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

// A real in PostScript syntax that reads back as the same double and stays
// a real (a "." or an exponent).
std::string psReal(double x)
{
    if (!std::isfinite(x)) {
        x = std::isnan(x) ? 0 : (x > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max());
    }
    char buf[64];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    std::string text(buf, r.ptr);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// The numbers and names of a calculator program in PostScript syntax, or
// false when it holds anything the calculator does not know.
bool calculatorProgram(std::string_view source, std::vector<std::string> &program)
{
    int depth = 0;
    for (const std::string_view tok : calculatorTokens(source)) {
        if (tok == "{") {
            ++depth;
            program.emplace_back(tok);
        } else if (tok == "}") {
            if (depth == 0) {
                return false;
            }
            program.emplace_back(tok);
            if (--depth == 0) {
                return true;
            }
        } else if (depth == 0) {
            return false;
        } else if (isNumberChar(tok[0])) {
            const std::string text(tok);
            program.push_back(tok.find('.') != std::string_view::npos ? psReal(gatof(text.c_str())) : std::to_string(calculatorInteger(tok)));
        } else if (isCalculatorName(tok)) {
            program.push_back(calculatorOperator(tok));
        } else {
            return false;
        }
    }
    return false;
}

// A sample grid as written: the sizes per input and the values, n per grid
// point with the first input varying fastest.
struct SampleGrid
{
    int size[funcMaxInputs];
    double encodeMin[funcMaxInputs];
    double encodeMax[funcMaxInputs];
    std::vector<double> values;
    bool thinned = false;
};

long long gridCount(const int *size, int m, int n)
{
    long long count = n;
    for (int i = 0; i < m; ++i) {
        count *= size[i];
    }
    return count;
}

// The sizes of the grid written for func: its own, or every axis thinned
// (largest first) until the table fits maxSamples.
void chooseGridSizes(const SampledFunction *func, long long maxSamples, int *size)
{
    const int m = func->getInputSize();
    for (int i = 0; i < m; ++i) {
        size[i] = func->getSampleSize(i);
    }
    // The function's own count is below 2^31, so no product here overflows.
    while (gridCount(size, m, func->getOutputSize()) > maxSamples) {
        int *largest = std::max_element(size, size + m);
        if (*largest <= 1) {
            break;
        }
        *largest = (*largest + 1) / 2;
    }
}

SampleGrid makeGrid(const SampledFunction *func, long long maxSamples)
{
    SampleGrid grid;
    const int m = func->getInputSize();
    const int n = func->getOutputSize();
    chooseGridSizes(func, maxSamples, grid.size);
    for (int i = 0; i < m; ++i) {
        const int s = func->getSampleSize(i);
        grid.thinned = grid.thinned || grid.size[i] != s;
        // Thinning an axis rescales its encoding onto the coarser grid.
        const double ratio = s > 1 ? double(grid.size[i] - 1) / (s - 1) : 1.0;
        grid.encodeMin[i] = func->getEncodeMin(i) * ratio;
        grid.encodeMax[i] = func->getEncodeMax(i) * ratio;
    }
    const long long count = gridCount(grid.size, m, n);
    grid.values.reserve(static_cast<size_t>(count));
    if (!grid.thinned) {
        for (long long i = 0; i < count; ++i) {
            grid.values.push_back(func->getSample(static_cast<int>(i)));
        }
        return grid;
    }
    int at[funcMaxInputs] = {};
    for (long long point = 0; point < count / n; ++point) {
        long long index = 0;
        for (int k = m - 1; k >= 0; --k) {
            const int s = func->getSampleSize(k);
            const int t = grid.size[k];
            const long long source = t > 1 ? std::llround(double(at[k]) * (s - 1) / (t - 1)) : 0;
            index = index * s + source;
        }
        for (int i = 0; i < n; ++i) {
            grid.values.push_back(func->getSample(static_cast<int>(index * n + i)));
        }
        for (int k = 0; k < m && ++at[k] == grid.size[k]; ++k) {
            at[k] = 0;
        }
    }
    return grid;
}

// About how many elements the unrolled procedure of an m-input, n-output
// sampled function holds.
long long unrolledTokens(int m, int n)
{
    return static_cast<long long>(n) * (1LL << m) * (5LL * m + 22) + 25LL * m + 10;
}

}

void PSFunctionWriter::write(const Function *func, bool invertRange)
{
    write(func, invertRange, 0);
}

bool PSFunctionWriter::isExact(const Function *func, const PSFunctionBudget &budget)
{
    return fits(func, budget, false, 0);
}

bool PSFunctionWriter::isCompact(const Function *func, const PSFunctionBudget &budget)
{
    return fits(func, budget, true, 0);
}

bool PSFunctionWriter::fits(const Function *func, const PSFunctionBudget &budget, bool unrolled, int depth)
{
    if (!func || depth >= funcMaxNesting) {
        return true;
    }
    switch (func->getFunctionType()) {
    case 1: {
        const auto *sampled = static_cast<const SampledFunction *>(func);
        if (unrolled && unrolledTokens(sampled->getInputSize(), sampled->getOutputSize()) > budget.procedureTokens) {
            return false;
        }
        int size[funcMaxInputs];
        chooseGridSizes(sampled, budget.maxSamples, size);
        for (int i = 0; i < sampled->getInputSize(); ++i) {
            if (size[i] != sampled->getSampleSize(i)) {
                return false;
            }
        }
        return true;
    }
    case 3: {
        const auto *stitching = static_cast<const StitchingFunction *>(func);
        for (int i = 0; i < stitching->getNumFuncs(); ++i) {
            if (!fits(stitching->getFunc(i), budget, unrolled, depth + 1)) {
                return false;
            }
        }
        return true;
    }
    default:
        return true;
    }
}

void PSFunctionWriter::write(const Function *func, bool invertRange, int depth)
{
    if (!func) {
        return;
    }
    switch (func->getFunctionType()) {
    case 0:
        out.append("{}\n");
        break;
    case 1:
        writeSampled(static_cast<const SampledFunction *>(func), invertRange);
        break;
    case 2:
        writeExponential(func, invertRange);
        break;
    case 3:
        // Parsing already refuses deeper chains; this keeps the writer's own
        // recursion bounded whatever it is given.
        if (depth < funcMaxNesting) {
            writeStitching(static_cast<const StitchingFunction *>(func), invertRange, depth);
        }
        break;
    case 4:
        writeCalculator(static_cast<const PostScriptFunction *>(func), invertRange);
        break;
    default:
        break;
    }
}

void PSFunctionWriter::writeRangeClip(double lo, double hi)
{
    out.appendf("dup {0:.6g} lt {{ pop {1:.6g} }} {{ dup {2:.6g} gt {{ pop {3:.6g} }} if }} ifelse\n", lo, lo, hi, hi);
}

void PSFunctionWriter::writeInversion(const Function *func)
{
    const int n = func->getOutputSize();
    for (int i = 0; i < n; ++i) {
        out.appendf("{0:d} -1 roll ", n);
        out.appendf("{0:.6g} sub {1:.6g} div ", func->getRangeMin(i), func->getRangeMax(i) - func->getRangeMin(i));
    }
}

void PSFunctionWriter::writeSampled(const SampledFunction *func, bool invertRange)
{
    const int m = func->getInputSize();
    const int n = func->getOutputSize();
    const SampleGrid grid = makeGrid(func, budget.maxSamples);
    if (grid.thinned) {
        error(internalError, -1, "Sampled function too large for PostScript output; written at a coarser grid");
    }
    const long long count = static_cast<long long>(grid.values.size());
    const bool split = count > psMaxArray;
    const char *get = split ? splitGet : "get";

    const int f = functionCounter++;
    out.appendf("/zorbSamples{0:d} [\n", f);
    if (split) {
        out.append("[\n");
    }
    for (long long i = 0; i < count; ++i) {
        if (split && i > 0 && i % psMaxArray == 0) {
            out.append("]\n[\n");
        }
        out.appendf("{0:.6g}\n", grid.values[static_cast<size_t>(i)]);
    }
    if (split) {
        out.append("]\n");
    }
    out.append("] def\n");

    auto domainScale = [&](int i) { return (grid.encodeMax[i] - grid.encodeMin[i]) / (func->getDomainMax(i) - func->getDomainMin(i)); };

    if (unrolledTokens(m, n) > budget.procedureTokens) {
        // A loop over the 2^m corners in a local dictionary keeps the
        // procedure's size linear in m.
        out.append("{ 16 dict begin\n");
        out.appendf("{0:d} array astore /zX exch def /zE {0:d} array def /zF {0:d} array def\n", m);
        out.append("/zSz [");
        for (int i = 0; i < m; ++i) {
            out.appendf(" {0:d}", grid.size[i]);
        }
        out.append(" ] def\n");
        for (int i = 0; i < m; ++i) {
            const int top = grid.size[i] - 1;
            out.appendf("zX {0:d} get {1:.6g} sub {2:.6g} mul {3:.6g} add\n", i, func->getDomainMin(i), domainScale(i), grid.encodeMin[i]);
            out.appendf("dup 0 lt {{ pop 0 }} {{ dup {0:d} gt {{ pop {0:d} }} if }} ifelse\n", top);
            out.appendf("dup floor cvi dup {0:d} ge {{ pop {1:d} }} if dup zE {2:d} 3 -1 roll put sub zF {2:d} 3 -1 roll put\n", top, std::max(top - 1, 0), i);
        }
        out.append("/zDm [");
        for (int i = 0; i < n; ++i) {
            out.appendf(" {0:.6g}", func->getDecodeMin(i));
        }
        out.append(" ] def /zDw [");
        for (int i = 0; i < n; ++i) {
            out.appendf(" {0:.6g}", func->getDecodeMax(i) - func->getDecodeMin(i));
        }
        out.append(" ] def /zRm [");
        for (int i = 0; i < n; ++i) {
            out.appendf(" {0:.6g}", func->getRangeMin(i));
        }
        out.append(" ] def /zRx [");
        for (int i = 0; i < n; ++i) {
            out.appendf(" {0:.6g}", func->getRangeMax(i));
        }
        out.append(" ] def\n");
        out.appendf("0 1 {0:d} {{ /zO exch def 0\n", n - 1);
        out.appendf("0 1 {0:d} {{ /zC exch def 1 0\n", (1 << m) - 1);
        out.appendf("{0:d} -1 0 {{ /zK exch def zC zK neg bitshift 1 and\n", m - 1);
        out.append("dup 1 eq { zF zK get } { 1 zF zK get sub } ifelse 4 -1 roll mul 3 1 roll\n");
        out.append("zE zK get add dup zSz zK get 1 sub gt { pop zSz zK get 1 sub } if exch zSz zK get mul add\n");
        out.appendf("}} for {0:d} mul zO add zorbSamples{1:d} exch {2:s} mul add\n", n, f, get);
        out.append("} for\n");
        out.append("zDw zO get mul zDm zO get add\n");
        out.append("dup zRm zO get lt { pop zRm zO get } { dup zRx zO get gt { pop zRx zO get } if } ifelse\n");
        out.append("} for end\n");
        if (invertRange) {
            writeInversion(func);
        }
        out.append("}\n");
        return;
    }

    out.appendf("{{ {0:d} array {1:d} array {2:d} 2 roll\n", 2 * m, m, m + 2);
    for (int i = m - 1; i >= 0; --i) {
        out.appendf("{0:.6g} sub {1:.6g} mul {2:.6g} add\n", func->getDomainMin(i), domainScale(i), grid.encodeMin[i]);
        out.appendf("dup 0 lt {{ pop 0 }} {{ dup {0:d} gt {{ pop {1:d} }} if }} ifelse\n", grid.size[i] - 1, grid.size[i] - 1);
        out.append("dup floor cvi exch dup ceiling cvi exch 2 index sub\n");
        out.appendf("{0:d} index {1:d} 3 2 roll put\n", i + 3, i);
        out.appendf("{0:d} index {1:d} 3 2 roll put\n", i + 3, 2 * i + 1);
        out.appendf("{0:d} index {1:d} 3 2 roll put\n", i + 2, 2 * i);
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < (1 << m); ++j) {
            out.appendf("zorbSamples{0:d}\n", f);
            out.appendf("{0:d} index {1:d} get\n", i + j + 2, 2 * (m - 1) + ((j >> (m - 1)) & 1));
            for (int k = m - 2; k >= 0; --k) {
                out.appendf("{0:d} mul {1:d} index {2:d} get add\n", grid.size[k], i + j + 3, 2 * k + ((j >> k) & 1));
            }
            if (n > 1) {
                out.appendf("{0:d} mul {1:d} add ", n, i);
            }
            out.append(get);
            out.append("\n");
        }
        for (int j = 0; j < m; ++j) {
            const int span = 1 << (m - j);
            for (int k = 0; k < span; k += 2) {
                out.appendf("{0:d} index {1:d} get dup\n", i + span - k / 2, j);
                out.append("3 2 roll mul exch 1 exch sub 3 2 roll mul add\n");
                out.appendf("{0:d} 1 roll\n", span - k / 2 - 1);
            }
        }
        out.appendf("{0:.6g} mul {1:.6g} add\n", func->getDecodeMax(i) - func->getDecodeMin(i), func->getDecodeMin(i));
        writeRangeClip(func->getRangeMin(i), func->getRangeMax(i));
    }
    out.appendf("{0:d} {1:d} roll pop pop \n", n + 2, n);
    if (invertRange) {
        writeInversion(func);
    }
    out.append("}\n");
}

void PSFunctionWriter::writeExponential(const Function *func, bool invertRange)
{
    const auto *exp = static_cast<const ExponentialFunction *>(func);
    const int n = func->getOutputSize();
    out.appendf("{{ dup {0:.6g} lt {{ pop {1:.6g} }} {{ dup {2:.6g} gt {{ pop {3:.6g} }} if }} ifelse\n", func->getDomainMin(0), func->getDomainMin(0), func->getDomainMax(0), func->getDomainMax(0));
    for (int i = 0; i < n; ++i) {
        out.appendf("{0:d} index {1:.6g} exp {2:.6g} mul {3:.6g} add\n", i, exp->getE(), exp->getC1()[i] - exp->getC0()[i], exp->getC0()[i]);
        if (func->getHasRange()) {
            writeRangeClip(func->getRangeMin(i), func->getRangeMax(i));
        }
    }
    out.appendf("{0:d} {1:d} roll pop \n", n + 1, n);
    if (invertRange && func->getHasRange()) {
        writeInversion(func);
    }
    out.append("}\n");
}

void PSFunctionWriter::writeStitching(const StitchingFunction *func, bool invertRange, int depth)
{
    const int k = func->getNumFuncs();
    const double *bounds = func->getBounds();
    const double *encode = func->getEncode();
    const double *scale = func->getScale();
    const int f = functionCounter++;
    for (int i = 0; i < k; ++i) {
        write(func->getFunc(i), false, depth + 1);
        out.appendf("/zorbFunc{0:d}_{1:d} exch def\n", f, i);
    }
    out.appendf("{{ dup {0:.6g} lt {{ pop {1:.6g} }} {{ dup {2:.6g} gt {{ pop {3:.6g} }} if }} ifelse\n", func->getDomainMin(0), func->getDomainMin(0), func->getDomainMax(0), func->getDomainMax(0));
    for (int i = 0; i < k - 1; ++i) {
        out.appendf("dup {0:.6g} lt {{ {1:.6g} sub {2:.6g} mul {3:.6g} add zorbFunc{4:d}_{5:d} }} {{\n", bounds[i + 1], bounds[i], scale[i], encode[2 * i], f, i);
    }
    out.appendf("{0:.6g} sub {1:.6g} mul {2:.6g} add zorbFunc{3:d}_{4:d}\n", bounds[k - 1], scale[k - 1], encode[2 * (k - 1)], f, k - 1);
    for (int i = 0; i < k - 1; ++i) {
        out.append("} ifelse\n");
    }
    if (invertRange && func->getHasRange()) {
        writeInversion(func);
    }
    out.append("}\n");
}

void PSFunctionWriter::writeCalculator(const PostScriptFunction *func, bool invertRange)
{
    // The program goes out as its tokens, never as its text: comments and
    // number forms that the two languages read differently cannot turn into
    // PostScript of the document's choosing.
    std::vector<std::string> program;
    const GooString *source = func->getCodeString();
    if (!source || !calculatorProgram(*source, program)) {
        error(syntaxError, -1, "PostScript function cannot be written as PostScript");
        // Still a procedure with the function's stack effect.
        out.appendf("{{ {0:d} {{ pop }} repeat", func->getInputSize());
        for (int i = 0; i < func->getOutputSize(); ++i) {
            out.appendf(" {0:.6g}", func->getRangeMin(i));
        }
        out.append(" }\n");
        return;
    }
    if (invertRange) {
        program.pop_back();
    }
    size_t lineLength = 0;
    for (size_t i = 0; i < program.size(); ++i) {
        if (lineLength > 0 && lineLength + program[i].size() > 72) {
            out.append("\n");
            lineLength = 0;
        } else if (i > 0) {
            out.append(" ");
            ++lineLength;
        }
        out.append(program[i]);
        lineLength += program[i].size();
    }
    out.append("\n");
    if (invertRange) {
        writeInversion(func);
        out.append("}\n");
    }
}
