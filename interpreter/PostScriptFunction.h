#pragma once

#include <memory>

#include "base/Export.h"
#include "interpreter/Function.h"

class GooString;
struct CalculatorTrigMemo;
struct CalculatorHoistCache;

// The calculator's operators: 0-39 are the positions of the names in the
// sorted name table, then the three control elements.
enum CalculatorOp
{
    psOpAbs,
    psOpAdd,
    psOpAnd,
    psOpAtan,
    psOpBitshift,
    psOpCeiling,
    psOpCopy,
    psOpCos,
    psOpCvi,
    psOpCvr,
    psOpDiv,
    psOpDup,
    psOpEq,
    psOpExch,
    psOpExp,
    psOpFalse,
    psOpFloor,
    psOpGe,
    psOpGt,
    psOpIdiv,
    psOpIndex,
    psOpLe,
    psOpLn,
    psOpLog,
    psOpLt,
    psOpMod,
    psOpMul,
    psOpNe,
    psOpNeg,
    psOpNot,
    psOpOr,
    psOpPop,
    psOpRoll,
    psOpRound,
    psOpSin,
    psOpSqrt,
    psOpSub,
    psOpTrue,
    psOpTruncate,
    psOpXor,
    psOpIf,
    psOpIfelse,
    psOpReturn
};

// One element of the compiled code or of the evaluation stack.
struct CalculatorValue
{
    enum Kind
    {
        boolean = 0,
        integer = 1,
        real = 2,
        op = 3,
        block = 4
    };
    int kind;
    union {
        bool booln;
        int intg;
        double realv;
        int opv;
        int blk;
    };
};

// Nesting of braces deeper than this fails to compile.
constexpr int psMaxBlockNesting = 100;

// FunctionType 4: a PostScript calculator program, compiled once into a flat
// code array with resolved jumps and run on a fixed 100-entry stack, so
// evaluation allocates nothing.
class VELDRIN_EXPORT PostScriptFunction : public Function
{
public:
    PostScriptFunction(Object *funcObj, Dict *dict);
    ~PostScriptFunction() override;
    std::unique_ptr<Function> copy() const override;
    int getFunctionType() const override { return 4; }
    void evaluate(const double *in, double *out) const override;
    bool isValid() const override { return ok; }
    // count input sets one after another (in: count x m values, out:
    // count x n), each result the program's own for that input (evaluate's,
    // but for its last-input cache taking -0 for 0); runs side by side
    // where the program allows. With two inputs and the second the same
    // for the whole row, steps that read only the second run once and steps
    // that read only the first once per distinct first input, remembered by
    // columns[p] (the pixel's column, any int) or, without columns, by the
    // input's bits.
    void evaluateRow(const double *in, double *out, int count, const int *columns = nullptr) const;
    // Bit i set when some output can depend on input i.
    unsigned int inputsUsed() const;

    // Every byte the tokenizer took from the stream, comments and whitespace
    // included.
    const GooString *getCodeString() const;

private:
    struct Program;
    class Compiler;
    explicit PostScriptFunction(const PostScriptFunction *func);
    void compileFast(Program *prog) const;
    // One run of the program, without the last-input cache.
    void run(const double *in, double *out) const;
    // evaluateRow's input sets p0 .. p0 + lanes - 1 (lanes <= L) as L runs
    // side by side.
    template<int L>
    void evaluateLanes(const double *in, double *out, int p0, int lanes) const;
    void evaluateHoisted(const double *in, double *out, int count, const int *columns) const;
    template<int L>
    void hoistedLanes(const double *in, double *out, int p0, int lanes, const int *columns) const;

    std::shared_ptr<const Program> program;
    // evaluateRow's remembered sines and cosines, made on first use.
    mutable std::unique_ptr<CalculatorTrigMemo> trigMemo;
    // evaluateRow's per-column values, made on first use.
    mutable std::unique_ptr<CalculatorHoistCache> hoistCache;
    mutable double cacheIn[funcMaxInputs];
    mutable double cacheOut[funcMaxOutputs];
    bool ok;
};
