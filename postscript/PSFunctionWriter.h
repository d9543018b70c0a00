#pragma once

#include "base/Export.h"
#include "base/GooString.h"

class Function;
class SampledFunction;
class StitchingFunction;
class PostScriptFunction;

// Limits on what one converted function may write. A sampled function's
// corner lookups are unrolled (n x 2^m of them) only while the procedure
// stays under procedureTokens elements; beyond that a loop over the corners
// is written instead. A sample table over maxSamples values is written at a
// coarser grid (every axis thinned), which changes the colours and is
// reported.
struct PSFunctionBudget
{
    long long procedureTokens = 50000;
    long long maxSamples = 1 << 20;
};

// Writes PDF functions as PostScript procedures: n outputs replace m inputs
// on the operand stack. Sampled data and the subfunctions of stitching
// functions are defined as named objects ahead of the procedure; the names
// carry a number taken from the caller's counter.
class VELDRIN_EXPORT PSFunctionWriter
{
public:
    PSFunctionWriter(GooString &outA, int &functionCounterA, const PSFunctionBudget &budgetA = PSFunctionBudget()) : out(outA), functionCounter(functionCounterA), budget(budgetA) { }

    // The procedure and its definitions, ending with a line end. With
    // invertRange every result is mapped from the function's Range back to
    // 0..1. An unknown kind writes nothing.
    void write(const Function *func, bool invertRange);

    // False when write would have to thin a sample table (the page is better
    // rasterized).
    static bool isExact(const Function *func, const PSFunctionBudget &budget = PSFunctionBudget());
    // False also when a sampled function needs the corner loop: a procedure
    // that slow at every evaluation should not be handed to code that
    // evaluates it many times (the page is better rasterized).
    static bool isCompact(const Function *func, const PSFunctionBudget &budget = PSFunctionBudget());

private:
    static bool fits(const Function *func, const PSFunctionBudget &budget, bool unrolled, int depth);
    void write(const Function *func, bool invertRange, int depth);
    void writeSampled(const SampledFunction *func, bool invertRange);
    void writeExponential(const Function *func, bool invertRange);
    void writeStitching(const StitchingFunction *func, bool invertRange, int depth);
    void writeCalculator(const PostScriptFunction *func, bool invertRange);
    void writeInversion(const Function *func);
    void writeRangeClip(double lo, double hi);

    GooString &out;
    int &functionCounter;
    PSFunctionBudget budget;
};
