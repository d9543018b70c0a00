#include "interpreter/PostScriptFunction.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/GooString.h"
#include "base/Memory.h"
#include "base/Numbers.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

// Sines and cosines remembered by the bits of their argument (in degrees):
// shading rows pass the same column and row values again and again. Every
// entry is a true pair from the start, so no entry needs a valid flag.
struct CalculatorTrigMemo
{
    static constexpr int size = 2048;
    unsigned long long key[2][size];
    double value[2][size];
    // Arguments that seldom repeat (a sine of a radius) skip the memo for a
    // while: looked up and hit since the last check, and lookups left to
    // skip.
    int lookups = 0, hits = 0, skip = 0;
    CalculatorTrigMemo()
    {
        for (int k = 0; k < 2; ++k) {
            std::fill(key[k], key[k] + size, 0ULL);
            std::fill(value[k], value[k] + size, k == 0 ? std::sin(0.0) : std::cos(0.0));
        }
    }
};

namespace {

// Sorted by byte value, in CalculatorOp order.
const char *const psOpNames[] = { "abs", "add",  "and", "atan", "bitshift", "ceiling", "copy", "cos",  "cvi",   "cvr",      "div", "dup",  "eq",  "exch",
                                  "exp", "false", "floor", "ge", "gt",       "idiv",    "index", "le",  "ln",    "log",      "lt",  "mod",  "mul", "ne",
                                  "neg", "not",  "or",  "pop",  "roll",     "round",   "sin",  "sqrt", "sub", "true", "truncate", "xor" };
constexpr int nPSOps = sizeof(psOpNames) / sizeof(psOpNames[0]);
static_assert(nPSOps == psOpIf);

constexpr int psStackSize = 100;
constexpr double degreesPerRadian = 180 / std::numbers::pi;

inline double clipTo(double v, double lo, double hi)
{
    if (!(v >= lo)) {
        return lo;
    }
    return v > hi ? hi : v;
}

// dst[l * stride] = clipTo(row[l], lo, hi) for l < lanes.
inline void clipLanes(const double *row, int lanes, double lo, double hi, double *dst, int stride)
{
    int l = 0;
#if defined(__SSE2__)
    // Below lo or NaN takes lo (even above hi, with the ends swapped); the
    // rest min(hi, v), which keeps v where hi is NaN as the comparison does.
    const __m128d low = _mm_set1_pd(lo), high = _mm_set1_pd(hi);
    for (; l + 2 <= lanes; l += 2) {
        const __m128d v = _mm_loadu_pd(row + l);
        const __m128d keep = _mm_cmpge_pd(v, low);
        const __m128d r = _mm_or_pd(_mm_and_pd(keep, _mm_min_pd(high, v)), _mm_andnot_pd(keep, low));
        _mm_storel_pd(dst + static_cast<ptrdiff_t>(l) * stride, r);
        _mm_storeh_pd(dst + static_cast<ptrdiff_t>(l + 1) * stride, r);
    }
#endif
    for (; l < lanes; ++l) {
        dst[static_cast<ptrdiff_t>(l) * stride] = clipTo(row[l], lo, hi);
    }
}

// Two's-complement wrapping arithmetic, done in unsigned so it is defined.
inline int wrapInt(std::uint32_t v)
{
    return static_cast<int>(v);
}

// The values of atan, bitshift and round, shared by both ways of running.
inline double atanDegrees(double r1, double r2)
{
    double angle = std::atan2(r1, r2) * degreesPerRadian;
    if (angle < 0) {
        angle += 360;
    }
    return angle;
}

inline int bitshift(int i1, int i2)
{
    const std::uint32_t u1 = static_cast<std::uint32_t>(i1);
    std::uint32_t result;
    if (i2 > 0) {
        result = i2 >= 32 ? 0 : u1 << i2;
    } else if (i2 < 0) {
        // -i2 as unsigned is also right for INT_MIN, where it is 2^31.
        const std::uint32_t count = 0u - static_cast<std::uint32_t>(i2);
        result = count >= 32 ? 0 : u1 >> count;
    } else {
        result = u1;
    }
    return wrapInt(result);
}

inline double roundHalfUp(double r)
{
    return r < 0 ? std::ceil(r - 0.5) : std::floor(r + 0.5);
}

// atoi's reading of a number token (an optional minus, then digits), but
// saturating at the int limits so the result is the same on every platform.
int parseInteger(const std::string &tok)
{
    size_t i = 0;
    const bool negative = !tok.empty() && tok[0] == '-';
    if (negative) {
        ++i;
    }
    long long value = 0;
    for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
        value = value * 10 + (tok[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The evaluation stack: grows downwards from psStackSize; the top is at sp.
class PSStack
{
public:
    void pushBool(bool b)
    {
        if (checkOverflow()) {
            stack[--sp].kind = CalculatorValue::boolean;
            stack[sp].booln = b;
        }
    }
    void pushInt(int i)
    {
        if (checkOverflow()) {
            stack[--sp].kind = CalculatorValue::integer;
            stack[sp].intg = i;
        }
    }
    void pushReal(double r)
    {
        if (checkOverflow()) {
            stack[--sp].kind = CalculatorValue::real;
            stack[sp].realv = r;
        }
    }
    void push(const CalculatorValue &v)
    {
        if (checkOverflow()) {
            stack[--sp] = v;
        }
    }
    bool popBool()
    {
        if (checkUnderflow() && checkType(CalculatorValue::boolean, CalculatorValue::boolean)) {
            return stack[sp++].booln;
        }
        return false;
    }
    int popInt()
    {
        if (checkUnderflow() && checkType(CalculatorValue::integer, CalculatorValue::integer)) {
            return stack[sp++].intg;
        }
        return 0;
    }
    // The operands of idiv and mod: integers, or reals of whole value such
    // as floor and round leave (other readers accept them; refusing drew
    // whole shadings wrongly). A fractional real is a type mismatch.
    int popWholeNumber()
    {
        if (sp < psStackSize && stack[sp].kind == CalculatorValue::real) {
            const double v = stack[sp].realv;
            if (v == std::floor(v) && v >= INT_MIN && v <= INT_MAX) {
                ++sp;
                return static_cast<int>(v);
            }
        }
        return popInt();
    }
    double popNum()
    {
        if (checkUnderflow() && checkType(CalculatorValue::integer, CalculatorValue::real)) {
            const CalculatorValue &v = stack[sp++];
            return v.kind == CalculatorValue::integer ? v.intg : v.realv;
        }
        return 0;
    }
    bool topIsInt() const { return sp < psStackSize && stack[sp].kind == CalculatorValue::integer; }
    bool topIsReal() const { return sp < psStackSize && stack[sp].kind == CalculatorValue::real; }
    bool topTwoAreInts() const { return sp < psStackSize - 1 && stack[sp].kind == CalculatorValue::integer && stack[sp + 1].kind == CalculatorValue::integer; }
    bool topTwoAreNums() const { return sp < psStackSize - 1 && isNum(stack[sp]) && isNum(stack[sp + 1]); }

    void copy(int n)
    {
        const long long count = psStackSize - sp;
        const long long magnitude = n < 0 ? -static_cast<long long>(n) : n;
        if (count < magnitude) {
            error(syntaxError, -1, "Stack underflow in PostScript function");
            return;
        }
        if (n > sp) {
            error(syntaxError, -1, "Stack overflow in PostScript function");
            return;
        }
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                stack[sp - n + i] = stack[sp + i];
            }
            sp -= n;
        } else if (n < 0) {
            sp += -n;
        }
    }
    void roll(int n, int j)
    {
        if (n <= 0 || n > psStackSize || j == INT_MIN || psStackSize - sp < n) {
            return;
        }
        int shift = j % n;
        if (shift < 0) {
            shift += n;
        }
        if (shift == 0) {
            return;
        }
        // Memory order from the top: a positive j moves the top towards the
        // bottom of the group.
        std::rotate(stack + sp, stack + sp + shift, stack + sp + n);
    }
    void index(int i)
    {
        if (sp == 0) {
            error(syntaxError, -1, "Stack overflow in PostScript function");
            return;
        }
        --sp;
        // A negative position lies above the top, so it underflows like one
        // below the bottom; the result is then 0, as for every failed pop.
        if (i < 0 || i >= psStackSize - 1 - sp) {
            error(syntaxError, -1, "Stack underflow in PostScript function");
            stack[sp].kind = CalculatorValue::integer;
            stack[sp].intg = 0;
            return;
        }
        stack[sp] = stack[sp + 1 + i];
    }
    void pop()
    {
        if (checkUnderflow()) {
            ++sp;
        }
    }

private:
    static bool isNum(const CalculatorValue &v) { return v.kind == CalculatorValue::integer || v.kind == CalculatorValue::real; }
    bool checkOverflow() const
    {
        if (sp == 0) {
            error(syntaxError, -1, "Stack overflow in PostScript function");
            return false;
        }
        return true;
    }
    bool checkUnderflow() const
    {
        if (sp == psStackSize) {
            error(syntaxError, -1, "Stack underflow in PostScript function");
            return false;
        }
        return true;
    }
    bool checkType(int kind1, int kind2) const
    {
        if (stack[sp].kind != kind1 && stack[sp].kind != kind2) {
            error(syntaxError, -1, "Type mismatch in PostScript function");
            return false;
        }
        return true;
    }

    CalculatorValue stack[psStackSize];
    int sp = psStackSize;
};

void execute(const CalculatorValue *code, int ip, PSStack &stack);

void executeOp(const CalculatorValue *code, int &ip, PSStack &stack)
{
    const int op = code[ip].opv;
    int i1, i2;
    double r1, r2;
    bool b1, b2;
    switch (op) {
    case psOpAbs:
        if (stack.topIsInt()) {
            i1 = stack.popInt();
            stack.pushInt(i1 < 0 ? wrapInt(0u - static_cast<std::uint32_t>(i1)) : i1);
        } else {
            stack.pushReal(std::fabs(stack.popNum()));
        }
        break;
    case psOpAdd:
    case psOpSub:
    case psOpMul:
        if (stack.topTwoAreInts()) {
            const std::uint32_t u2 = static_cast<std::uint32_t>(stack.popInt());
            const std::uint32_t u1 = static_cast<std::uint32_t>(stack.popInt());
            stack.pushInt(wrapInt(op == psOpAdd ? u1 + u2 : op == psOpSub ? u1 - u2 : u1 * u2));
        } else {
            r2 = stack.popNum();
            r1 = stack.popNum();
            stack.pushReal(op == psOpAdd ? r1 + r2 : op == psOpSub ? r1 - r2 : r1 * r2);
        }
        break;
    case psOpAnd:
    case psOpOr:
    case psOpXor:
        if (stack.topTwoAreInts()) {
            i2 = stack.popInt();
            i1 = stack.popInt();
            stack.pushInt(op == psOpAnd ? (i1 & i2) : op == psOpOr ? (i1 | i2) : (i1 ^ i2));
        } else {
            b2 = stack.popBool();
            b1 = stack.popBool();
            stack.pushBool(op == psOpAnd ? (b1 && b2) : op == psOpOr ? (b1 || b2) : (b1 != b2));
        }
        break;
    case psOpAtan:
        r2 = stack.popNum();
        r1 = stack.popNum();
        stack.pushReal(atanDegrees(r1, r2));
        break;
    case psOpBitshift:
        i2 = stack.popInt();
        i1 = stack.popInt();
        stack.pushInt(bitshift(i1, i2));
        break;
    case psOpCeiling:
        if (!stack.topIsInt()) {
            stack.pushReal(std::ceil(stack.popNum()));
        }
        break;
    case psOpCopy:
        stack.copy(stack.popInt());
        break;
    case psOpCos:
        stack.pushReal(std::cos(stack.popNum() / degreesPerRadian));
        break;
    case psOpCvi:
        if (!stack.topIsInt()) {
            stack.pushInt(saturatingDoubleToInt(stack.popNum()));
        }
        break;
    case psOpCvr:
        if (!stack.topIsReal()) {
            stack.pushReal(stack.popNum());
        }
        break;
    case psOpDiv:
        r2 = stack.popNum();
        r1 = stack.popNum();
        stack.pushReal(r1 / r2);
        break;
    case psOpDup:
        stack.copy(1);
        break;
    case psOpEq:
    case psOpNe: {
        bool equal;
        if (stack.topTwoAreInts()) {
            i2 = stack.popInt();
            i1 = stack.popInt();
            equal = i1 == i2;
        } else if (stack.topTwoAreNums()) {
            r2 = stack.popNum();
            r1 = stack.popNum();
            equal = r1 == r2;
        } else {
            b2 = stack.popBool();
            b1 = stack.popBool();
            equal = b1 == b2;
        }
        stack.pushBool(op == psOpEq ? equal : !equal);
        break;
    }
    case psOpExch:
        stack.roll(2, 1);
        break;
    case psOpExp:
        r2 = stack.popNum();
        r1 = stack.popNum();
        stack.pushReal(std::pow(r1, r2));
        break;
    case psOpFalse:
    case psOpTrue:
        stack.pushBool(op == psOpTrue);
        break;
    case psOpFloor:
        if (!stack.topIsInt()) {
            stack.pushReal(std::floor(stack.popNum()));
        }
        break;
    case psOpGe:
    case psOpGt:
    case psOpLe:
    case psOpLt: {
        bool result;
        if (stack.topTwoAreInts()) {
            i2 = stack.popInt();
            i1 = stack.popInt();
            result = op == psOpGe ? i1 >= i2 : op == psOpGt ? i1 > i2 : op == psOpLe ? i1 <= i2 : i1 < i2;
        } else {
            r2 = stack.popNum();
            r1 = stack.popNum();
            result = op == psOpGe ? r1 >= r2 : op == psOpGt ? r1 > r2 : op == psOpLe ? r1 <= r2 : r1 < r2;
        }
        stack.pushBool(result);
        break;
    }
    case psOpIdiv:
        i2 = stack.popWholeNumber();
        i1 = stack.popWholeNumber();
        if (i2 != 0 && !(i1 == INT_MIN && i2 == -1)) {
            stack.pushInt(i1 / i2);
        }
        break;
    case psOpIndex:
        stack.index(stack.popInt());
        break;
    case psOpLn:
        stack.pushReal(std::log(stack.popNum()));
        break;
    case psOpLog:
        stack.pushReal(std::log10(stack.popNum()));
        break;
    case psOpMod:
        i2 = stack.popWholeNumber();
        i1 = stack.popWholeNumber();
        if (i2 != 0) {
            // INT_MIN % -1 traps on x86; every remainder by -1 is 0.
            stack.pushInt(i2 == -1 ? 0 : i1 % i2);
        }
        break;
    case psOpNeg:
        if (stack.topIsInt()) {
            stack.pushInt(wrapInt(0u - static_cast<std::uint32_t>(stack.popInt())));
        } else {
            stack.pushReal(-stack.popNum());
        }
        break;
    case psOpNot:
        if (stack.topIsInt()) {
            stack.pushInt(~stack.popInt());
        } else {
            stack.pushBool(!stack.popBool());
        }
        break;
    case psOpPop:
        stack.pop();
        break;
    case psOpRoll:
        i2 = stack.popInt();
        i1 = stack.popInt();
        stack.roll(i1, i2);
        break;
    case psOpRound:
        if (!stack.topIsInt()) {
            stack.pushReal(roundHalfUp(stack.popNum()));
        }
        break;
    case psOpSin:
        stack.pushReal(std::sin(stack.popNum() / degreesPerRadian));
        break;
    case psOpSqrt:
        stack.pushReal(std::sqrt(stack.popNum()));
        break;
    case psOpTruncate:
        if (!stack.topIsInt()) {
            r1 = stack.popNum();
            stack.pushReal(r1 < 0 ? std::ceil(r1) : std::floor(r1));
        }
        break;
    case psOpIf:
        b1 = stack.popBool();
        if (b1) {
            execute(code, ip + 3, stack);
        }
        ip = code[ip + 2].blk;
        return;
    case psOpIfelse:
        b1 = stack.popBool();
        execute(code, b1 ? ip + 3 : code[ip + 1].blk, stack);
        ip = code[ip + 2].blk;
        return;
    default:
        error(syntaxError, -1, "Internal: bad object in PostScript function code");
        break;
    }
    ++ip;
}

// Runs a block until its return element. Blocks nest at most
// psMaxBlockNesting deep, which bounds the recursion.
void execute(const CalculatorValue *code, int ip, PSStack &stack)
{
    for (;;) {
        const CalculatorValue &elem = code[ip];
        switch (elem.kind) {
        case CalculatorValue::integer:
        case CalculatorValue::real:
            stack.push(elem);
            ++ip;
            break;
        case CalculatorValue::op:
            if (elem.opv == psOpReturn) {
                return;
            }
            executeOp(code, ip, stack);
            break;
        default:
            error(syntaxError, -1, "Internal: bad object in PostScript function code");
            ++ip;
            break;
        }
    }
}

// The typed form of a program whose stack depth and element kinds are the
// same on every run (almost all of them): each step names its stack
// positions, so a run does no kind tests, bound checks or error paths. A
// run that meets a case the interpreter would report (a zero divisor, a
// fractional idiv operand) stops, and the interpreter runs instead.
enum FastCode : std::uint8_t
{
    fastPush,
    fastMove, // v[pos] = v[arg]
    fastAddI,
    fastSubI,
    fastMulI,
    fastAddR,
    fastSubR,
    fastMulR,
    fastDiv,
    // the same with the second operand a constant pushed just before
    fastAddK,
    fastSubK,
    fastMulK,
    fastDivK,
    fastAbsI,
    fastAbsR,
    fastNegI,
    fastNegR,
    fastAndI,
    fastOrI,
    fastXorI,
    fastAndB,
    fastOrB,
    fastXorB,
    fastNotI,
    fastNotB,
    fastAtan,
    fastBitshift,
    fastCeil,
    fastFloor,
    fastRound,
    fastTruncate,
    fastCvi,
    fastCos,
    fastSin,
    fastSqrt,
    fastExp,
    fastLn,
    fastLog,
    fastEq,
    fastNe,
    fastGe,
    fastGt,
    fastLe,
    fastLt,
    fastIdiv,
    fastMod,
    fastRoll, // rotate v[pos, pos + arg) by imm
    fastJumpIfFalse, // on v[pos]
    fastJump,
    fastEnd
};

// One step. Binary operators take v[pos] as the second operand and leave
// the result in v[pos + 1], like the interpreter's downward stack.
struct FastStep
{
    FastCode code;
    std::uint8_t pos;
    // idiv/mod: which operands are reals (bit 0 the first, bit 1 the second)
    std::uint8_t realOperands;
    int arg;
    double imm;
};

// What the typed compiler knows about one stack element.
struct FastSlot
{
    int kind; // CalculatorValue::boolean, integer or real
    bool known; // an integer of known value (for copy, index and roll)
    int value;
    bool operator==(const FastSlot &o) const { return kind == o.kind && known == o.known && (!known || value == o.value); }
};

// The compiler's stack, in the interpreter's layout: the top at sp.
struct FastState
{
    FastSlot slots[psStackSize];
    int sp = psStackSize;
    int depth() const { return psStackSize - sp; }
    FastSlot &at(int k) { return slots[sp + k]; }
};

// Programs longer than this keep to the interpreter.
constexpr int fastMaxCode = 1 << 16;

// Builds the typed steps of the blocks of code; false when the program's
// kinds or depths depend on its input, or it would report an error.
class FastCompiler
{
public:
    FastCompiler(const CalculatorValue *codeA, std::vector<FastStep> &stepsA) : code(codeA), steps(stepsA) { }

    bool block(int ip, FastState &st)
    {
        for (;;) {
            const CalculatorValue &elem = code[ip];
            if (elem.kind == CalculatorValue::integer || elem.kind == CalculatorValue::real) {
                if (st.sp == 0) {
                    return false;
                }
                --st.sp;
                const bool isInt = elem.kind == CalculatorValue::integer;
                st.at(0) = { elem.kind, isInt, isInt ? elem.intg : 0 };
                emit(fastPush, st.sp, 0, isInt ? elem.intg : elem.realv);
                ++ip;
                continue;
            }
            if (elem.kind != CalculatorValue::op) {
                return false;
            }
            if (elem.opv == psOpReturn) {
                return true;
            }
            if (elem.opv == psOpIf || elem.opv == psOpIfelse) {
                if (!conditional(ip, st)) {
                    return false;
                }
                ip = code[ip + 2].blk;
                continue;
            }
            if (!op(elem.opv, st)) {
                return false;
            }
            ++ip;
        }
    }

private:
    void emit(FastCode c, int pos, int arg = 0, double imm = 0, int realOperands = 0)
    {
        steps.push_back({ c, static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(realOperands), arg, imm });
    }
    // The next step's index, as a jump lands there.
    int target()
    {
        jumpTarget = steps.size();
        return static_cast<int>(jumpTarget);
    }
    static bool isNum(const FastSlot &s) { return s.kind == CalculatorValue::integer || s.kind == CalculatorValue::real; }
    static FastSlot of(int kind) { return { kind, false, 0 }; }

    bool conditional(int ip, FastState &st)
    {
        if (st.depth() < 1 || st.at(0).kind != CalculatorValue::boolean) {
            return false;
        }
        const int cond = st.sp;
        ++st.sp;
        const size_t branch = steps.size();
        emit(fastJumpIfFalse, cond);
        FastState thenState = st;
        if (!block(ip + 3, thenState)) {
            return false;
        }
        if (code[ip].opv == psOpIf) {
            steps[branch].arg = target();
            return merge(thenState, st);
        }
        const size_t skip = steps.size();
        emit(fastJump, 0);
        steps[branch].arg = target();
        FastState elseState = st;
        if (!block(code[ip + 1].blk, elseState)) {
            return false;
        }
        steps[skip].arg = target();
        st = elseState;
        return merge(thenState, st);
    }

    // Both ways through a conditional must leave the same depth and kinds;
    // values known on one way only become unknown.
    static bool merge(const FastState &other, FastState &st)
    {
        if (other.sp != st.sp) {
            return false;
        }
        for (int k = st.sp; k < psStackSize; ++k) {
            FastSlot &s = st.slots[k];
            if (s.kind != other.slots[k].kind) {
                return false;
            }
            if (!(s == other.slots[k])) {
                s.known = false;
            }
        }
        return true;
    }

    // A known integer operand at the top, popped.
    bool popKnown(FastState &st, int *v)
    {
        if (st.depth() < 1 || st.at(0).kind != CalculatorValue::integer || !st.at(0).known) {
            return false;
        }
        *v = st.at(0).value;
        ++st.sp;
        return true;
    }

    bool unary(FastState &st, FastCode c, int resultKind)
    {
        emit(c, st.sp);
        st.at(0) = of(resultKind);
        return true;
    }
    bool binary(FastState &st, FastCode c, int resultKind, int realOperands = 0)
    {
        // "x 2 div": the constant goes into the step, unless a jump lands
        // between its push and this step.
        const FastCode withConstant = c == fastAddR ? fastAddK : c == fastSubR ? fastSubK : c == fastMulR ? fastMulK : c == fastDiv ? fastDivK : c;
        if (withConstant != c && !steps.empty() && steps.back().code == fastPush && steps.back().pos == st.sp && jumpTarget < steps.size()) {
            steps.back() = { withConstant, static_cast<std::uint8_t>(st.sp), 0, 0, steps.back().imm };
            ++st.sp;
            st.at(0) = of(resultKind);
            return true;
        }
        emit(c, st.sp, 0, 0, realOperands);
        ++st.sp;
        st.at(0) = of(resultKind);
        return true;
    }

    bool op(int opv, FastState &st)
    {
        const int depth = st.depth();
        const bool one = depth >= 1, two = depth >= 2;
        const bool topInt = one && st.at(0).kind == CalculatorValue::integer;
        const bool topReal = one && st.at(0).kind == CalculatorValue::real;
        const bool topNum = one && isNum(st.at(0));
        const bool topBool = one && st.at(0).kind == CalculatorValue::boolean;
        const bool twoInts = two && topInt && st.at(1).kind == CalculatorValue::integer;
        const bool twoNums = two && topNum && isNum(st.at(1));
        const bool twoBools = two && topBool && st.at(1).kind == CalculatorValue::boolean;
        const int I = CalculatorValue::integer, R = CalculatorValue::real, B = CalculatorValue::boolean;
        switch (opv) {
        case psOpAbs:
            return topInt ? unary(st, fastAbsI, I) : topNum && unary(st, fastAbsR, R);
        case psOpNeg:
            return topInt ? unary(st, fastNegI, I) : topNum && unary(st, fastNegR, R);
        case psOpNot:
            return topInt ? unary(st, fastNotI, I) : topBool && unary(st, fastNotB, B);
        case psOpAdd:
            return twoInts ? binary(st, fastAddI, I) : twoNums && binary(st, fastAddR, R);
        case psOpSub:
            return twoInts ? binary(st, fastSubI, I) : twoNums && binary(st, fastSubR, R);
        case psOpMul:
            return twoInts ? binary(st, fastMulI, I) : twoNums && binary(st, fastMulR, R);
        case psOpAnd:
            return twoInts ? binary(st, fastAndI, I) : twoBools && binary(st, fastAndB, B);
        case psOpOr:
            return twoInts ? binary(st, fastOrI, I) : twoBools && binary(st, fastOrB, B);
        case psOpXor:
            return twoInts ? binary(st, fastXorI, I) : twoBools && binary(st, fastXorB, B);
        case psOpDiv:
            return twoNums && binary(st, fastDiv, R);
        case psOpAtan:
            return twoNums && binary(st, fastAtan, R);
        case psOpExp:
            return twoNums && binary(st, fastExp, R);
        case psOpBitshift:
            return twoInts && binary(st, fastBitshift, I);
        case psOpEq:
            return twoNums || twoBools ? binary(st, fastEq, B) : false;
        case psOpNe:
            return twoNums || twoBools ? binary(st, fastNe, B) : false;
        case psOpGe:
            return twoNums && binary(st, fastGe, B);
        case psOpGt:
            return twoNums && binary(st, fastGt, B);
        case psOpLe:
            return twoNums && binary(st, fastLe, B);
        case psOpLt:
            return twoNums && binary(st, fastLt, B);
        case psOpIdiv:
        case psOpMod:
            if (!twoNums) {
                return false;
            }
            return binary(st, opv == psOpIdiv ? fastIdiv : fastMod, I, (st.at(1).kind == R ? 1 : 0) | (topReal ? 2 : 0));
        case psOpCeiling:
        case psOpFloor:
        case psOpRound:
        case psOpTruncate:
            if (topInt) {
                return true;
            }
            return topNum && unary(st, opv == psOpCeiling ? fastCeil : opv == psOpFloor ? fastFloor : opv == psOpRound ? fastRound : fastTruncate, R);
        case psOpCvi:
            if (topInt) {
                return true;
            }
            return topNum && unary(st, fastCvi, I);
        case psOpCvr:
            if (topNum) {
                st.at(0) = of(R);
                return true;
            }
            return false;
        case psOpCos:
        case psOpSin:
        case psOpSqrt:
        case psOpLn:
        case psOpLog:
            return topNum && unary(st, opv == psOpCos ? fastCos : opv == psOpSin ? fastSin : opv == psOpSqrt ? fastSqrt : opv == psOpLn ? fastLn : fastLog, R);
        case psOpFalse:
        case psOpTrue:
            if (st.sp == 0) {
                return false;
            }
            --st.sp;
            st.at(0) = of(B);
            emit(fastPush, st.sp, 0, opv == psOpTrue ? 1 : 0);
            return true;
        case psOpPop:
            if (!one) {
                return false;
            }
            ++st.sp;
            return true;
        case psOpDup:
            return copy(st, 1);
        case psOpCopy: {
            int count;
            return popKnown(st, &count) && copy(st, count);
        }
        case psOpExch:
            return roll(st, 2, 1);
        case psOpRoll: {
            int j, count;
            return popKnown(st, &j) && popKnown(st, &count) && roll(st, count, j);
        }
        case psOpIndex: {
            int i;
            if (!popKnown(st, &i) || st.sp == 0 || i < 0 || i >= st.depth()) {
                return false;
            }
            const int from = st.sp + i;
            --st.sp;
            st.at(0) = st.slots[from];
            emit(fastMove, st.sp, from);
            return true;
        }
        default:
            return false;
        }
    }

    bool copy(FastState &st, int count)
    {
        if (count < 0) {
            // A negative count drops that many elements.
            if (-static_cast<long long>(count) > st.depth()) {
                return false;
            }
            st.sp -= count;
            return true;
        }
        if (count > st.depth() || count > st.sp) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            st.slots[st.sp - count + i] = st.slots[st.sp + i];
            emit(fastMove, st.sp - count + i, st.sp + i);
        }
        st.sp -= count;
        return true;
    }

    bool roll(FastState &st, int count, int j)
    {
        // The interpreter leaves the stack alone in these cases.
        if (count <= 0 || count > psStackSize || j == INT_MIN || st.depth() < count) {
            return true;
        }
        int shift = j % count;
        if (shift < 0) {
            shift += count;
        }
        if (shift == 0) {
            return true;
        }
        std::rotate(st.slots + st.sp, st.slots + st.sp + shift, st.slots + st.sp + count);
        emit(fastRoll, st.sp, count, shift);
        return true;
    }

    const CalculatorValue *code;
    std::vector<FastStep> &steps;
    size_t jumpTarget = 0; // the last step a jump lands on
};

inline int asInt(double v)
{
    return static_cast<int>(v);
}

// The whole-number operand of idiv and mod, as the interpreter accepts it.
inline bool wholeOperand(double v, bool real, int *out)
{
    if (real && !(v == std::floor(v) && v >= INT_MIN && v <= INT_MAX)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// std::floor's result without the library call: whole numbers, NaN and
// infinities stay, -0 and the sign of a zero result are kept.
inline double exactFloor(double x)
{
    if (!(std::fabs(x) < 4503599627370496.0)) {
        return x;
    }
    double t = static_cast<double>(static_cast<long long>(x));
    t = t > x ? t - 1.0 : t;
    return std::copysign(t, x);
}

// a[l] = sin (cosine: cos) of a[l] degrees through the memo.
template<int L, bool cosine>
void memoTrig(double *a, CalculatorTrigMemo &memo)
{
    if (memo.skip > 0) {
        memo.skip -= L;
        for (int l = 0; l < L; ++l) {
            a[l] = cosine ? std::cos(a[l] / degreesPerRadian) : std::sin(a[l] / degreesPerRadian);
        }
        return;
    }
    memo.lookups += L;
    if (memo.lookups >= 4096) {
        // Fewer than one in eight found: the next 64 Ki go straight.
        memo.skip = memo.hits * 8 < memo.lookups ? 65536 : 0;
        memo.lookups = memo.hits = 0;
    }
    unsigned long long *keys = memo.key[cosine];
    double *values = memo.value[cosine];
    unsigned long long previous = 0;
    double previousResult = 0;
    for (int l = 0; l < L; ++l) {
        unsigned long long bits;
        std::memcpy(&bits, &a[l], sizeof bits);
        if (l > 0 && bits == previous) {
            a[l] = previousResult;
            ++memo.hits;
            continue;
        }
        const unsigned int slot = static_cast<unsigned int>(((bits ^ (bits >> 31)) * 0x9e3779b97f4a7c15ULL) >> 53) & (CalculatorTrigMemo::size - 1);
        double r;
        if (keys[slot] == bits) {
            r = values[slot];
            ++memo.hits;
        } else {
            r = cosine ? std::cos(a[l] / degreesPerRadian) : std::sin(a[l] / degreesPerRadian);
            keys[slot] = bits;
            values[slot] = r;
        }
        previous = bits;
        previousResult = r;
        a[l] = r;
    }
}

// One stack row: an element for each of L runs side by side.
template<int L>
using FastRow = std::array<double, L>;

// y = f(x) on each run of a row.
template<int L, typename F>
inline void lanes1(double *a, F f)
{
    for (int l = 0; l < L; ++l) {
        a[l] = f(a[l]);
    }
}

// The binary step's result f(first operand, second operand) into the row
// of the first, as the interpreter pops them.
template<int L, typename F>
inline void lanes2(double *second, double *first, F f)
{
    for (int l = 0; l < L; ++l) {
        first[l] = f(first[l], second[l]);
    }
}

// One step other than a move, roll, jump or end on L runs: a is the top
// operand's row (a unary step's in place), b the first operand's of a binary
// step, which takes the result, and the only one of a step with a constant.
// False where a single run must go to the interpreter.
template<int L>
[[gnu::always_inline]] inline bool applyStep(const FastStep &s, double *a, double *b, bool *failed, CalculatorTrigMemo *memo)
{
    {
        const double k = s.imm;
        switch (s.code) {
        case fastPush:
            lanes1<L>(a, [k](double) { return k; });
            break;
        case fastAddI:
            lanes2<L>(a, b, [](double x, double y) { return wrapInt(static_cast<std::uint32_t>(asInt(x)) + static_cast<std::uint32_t>(asInt(y))); });
            break;
        case fastSubI:
            lanes2<L>(a, b, [](double x, double y) { return wrapInt(static_cast<std::uint32_t>(asInt(x)) - static_cast<std::uint32_t>(asInt(y))); });
            break;
        case fastMulI:
            lanes2<L>(a, b, [](double x, double y) { return wrapInt(static_cast<std::uint32_t>(asInt(x)) * static_cast<std::uint32_t>(asInt(y))); });
            break;
        case fastAddR:
            lanes2<L>(a, b, [](double x, double y) { return x + y; });
            break;
        case fastSubR:
            lanes2<L>(a, b, [](double x, double y) { return x - y; });
            break;
        case fastMulR:
            lanes2<L>(a, b, [](double x, double y) { return x * y; });
            break;
        case fastDiv:
            lanes2<L>(a, b, [](double x, double y) { return x / y; });
            break;
        case fastAddK:
            lanes1<L>(b, [k](double x) { return x + k; });
            break;
        case fastSubK:
            lanes1<L>(b, [k](double x) { return x - k; });
            break;
        case fastMulK:
            lanes1<L>(b, [k](double x) { return x * k; });
            break;
        case fastDivK:
            lanes1<L>(b, [k](double x) { return x / k; });
            break;
        case fastAbsI:
            lanes1<L>(a, [](double x) { return asInt(x) < 0 ? wrapInt(0u - static_cast<std::uint32_t>(asInt(x))) : asInt(x); });
            break;
        case fastAbsR:
            lanes1<L>(a, [](double x) { return std::fabs(x); });
            break;
        case fastNegI:
            lanes1<L>(a, [](double x) { return wrapInt(0u - static_cast<std::uint32_t>(asInt(x))); });
            break;
        case fastNegR:
            lanes1<L>(a, [](double x) { return -x; });
            break;
        case fastAndI:
            lanes2<L>(a, b, [](double x, double y) { return asInt(x) & asInt(y); });
            break;
        case fastOrI:
            lanes2<L>(a, b, [](double x, double y) { return asInt(x) | asInt(y); });
            break;
        case fastXorI:
            lanes2<L>(a, b, [](double x, double y) { return asInt(x) ^ asInt(y); });
            break;
        case fastAndB:
            lanes2<L>(a, b, [](double x, double y) { return (x != 0 && y != 0) ? 1 : 0; });
            break;
        case fastOrB:
            lanes2<L>(a, b, [](double x, double y) { return (x != 0 || y != 0) ? 1 : 0; });
            break;
        case fastXorB:
            lanes2<L>(a, b, [](double x, double y) { return ((x != 0) != (y != 0)) ? 1 : 0; });
            break;
        case fastNotI:
            lanes1<L>(a, [](double x) { return ~asInt(x); });
            break;
        case fastNotB:
            lanes1<L>(a, [](double x) { return x != 0 ? 0 : 1; });
            break;
        case fastAtan:
            lanes2<L>(a, b, [](double x, double y) { return atanDegrees(x, y); });
            break;
        case fastBitshift:
            lanes2<L>(a, b, [](double x, double y) { return bitshift(asInt(x), asInt(y)); });
            break;
        case fastCeil:
            lanes1<L>(a, [](double x) { return std::ceil(x); });
            break;
        case fastFloor:
            lanes1<L>(a, [](double x) { return exactFloor(x); });
            break;
        case fastRound:
            lanes1<L>(a, [](double x) { return roundHalfUp(x); });
            break;
        case fastTruncate:
            lanes1<L>(a, [](double x) { return x < 0 ? std::ceil(x) : std::floor(x); });
            break;
        case fastCvi:
            lanes1<L>(a, [](double x) { return saturatingDoubleToInt(x); });
            break;
        case fastCos:
            if (memo) {
                memoTrig<L, true>(a, *memo);
            } else {
                lanes1<L>(a, [](double x) { return std::cos(x / degreesPerRadian); });
            }
            break;
        case fastSin:
            if (memo) {
                memoTrig<L, false>(a, *memo);
            } else {
                lanes1<L>(a, [](double x) { return std::sin(x / degreesPerRadian); });
            }
            break;
        case fastSqrt:
#if defined(__SSE2__)
            // The library's square root is the instruction's, with errno set
            // on a negative operand (which keeps the compiler from using the
            // packed form): the same bits two lanes at a time.
            if constexpr (L % 2 == 0) {
                for (int l = 0; l < L; l += 2) {
                    _mm_storeu_pd(a + l, _mm_sqrt_pd(_mm_loadu_pd(a + l)));
                }
                break;
            }
#endif
            lanes1<L>(a, [](double x) { return std::sqrt(x); });
            break;
        case fastExp:
            lanes2<L>(a, b, [](double x, double y) { return std::pow(x, y); });
            break;
        case fastLn:
            lanes1<L>(a, [](double x) { return std::log(x); });
            break;
        case fastLog:
            lanes1<L>(a, [](double x) { return std::log10(x); });
            break;
        case fastEq:
            lanes2<L>(a, b, [](double x, double y) { return x == y ? 1 : 0; });
            break;
        case fastNe:
            lanes2<L>(a, b, [](double x, double y) { return x != y ? 1 : 0; });
            break;
        case fastGe:
            lanes2<L>(a, b, [](double x, double y) { return x >= y ? 1 : 0; });
            break;
        case fastGt:
            lanes2<L>(a, b, [](double x, double y) { return x > y ? 1 : 0; });
            break;
        case fastLe:
            lanes2<L>(a, b, [](double x, double y) { return x <= y ? 1 : 0; });
            break;
        case fastLt:
            lanes2<L>(a, b, [](double x, double y) { return x < y ? 1 : 0; });
            break;
        case fastIdiv:
        case fastMod: {
            // Whole operands in int range, the divisor not 0 (and no
            // INT_MIN idiv -1), every run: the quotient of two such numbers
            // rounds to the same whole part, so the results come from
            // doubles without a division per run in ints. The sum with 0
            // turns a -0 remainder into the int 0.
            const bool realFirst = s.realOperands & 1, realSecond = s.realOperands & 2;
            const bool idiv = s.code == fastIdiv;
            bool allWhole = true;
            for (int l = 0; l < L; ++l) {
                const double n1 = b[l], n2 = a[l];
                const bool whole1 = !realFirst || (exactFloor(n1) == n1 && n1 >= INT_MIN && n1 <= INT_MAX);
                const bool whole2 = !realSecond || (exactFloor(n2) == n2 && n2 >= INT_MIN && n2 <= INT_MAX);
                allWhole &= whole1 & whole2 & (n2 != 0) & !(idiv && n1 == INT_MIN && n2 == -1);
            }
            if (allWhole) {
                for (int l = 0; l < L; ++l) {
                    const double t = static_cast<double>(static_cast<long long>(b[l] / a[l]));
                    b[l] = idiv ? t : (b[l] - t * a[l]) + 0.0;
                }
                break;
            }
            for (int l = 0; l < L; ++l) {
                int i1, i2;
                bool whole = wholeOperand(a[l], s.realOperands & 2, &i2) && wholeOperand(b[l], s.realOperands & 1, &i1) && i2 != 0;
                if (whole && s.code == fastIdiv && i1 == INT_MIN && i2 == -1) {
                    whole = false;
                }
                if (!whole) {
                    if constexpr (L == 1) {
                        return false;
                    }
                    failed[l] = true;
                    b[l] = 0;
                    continue;
                }
                b[l] = s.code == fastIdiv ? i1 / i2 : (i2 == -1 ? 0 : i1 % i2);
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// Runs the typed steps on L runs at once, v in the interpreter's layout (one
// row per stack element). A single run stops with false where the
// interpreter must take over; side by side (programs without jumps) such a
// run is marked in failed and the others go on.
template<int L>
bool runFast(const FastStep *steps, FastRow<L> *v, bool *failed, CalculatorTrigMemo *memo = nullptr)
{
    for (int ip = 0;;) {
        const FastStep &s = steps[ip++];
        double *a = v[s.pos].data();
        switch (s.code) {
        case fastMove:
            v[s.pos] = v[s.arg];
            break;
        case fastRoll:
            std::rotate(v + s.pos, v + s.pos + static_cast<int>(s.imm), v + s.pos + s.arg);
            break;
        case fastJumpIfFalse:
            // Side by side runs never meet a jump (such programs run singly).
            if (a[0] == 0) {
                ip = s.arg;
            }
            break;
        case fastJump:
            ip = s.arg;
            break;
        case fastEnd:
            return true;
        default:
            // b: the row above a, the first operand of a binary step.
            if (!applyStep<L>(s, a, a + L, failed, memo)) {
                return false;
            }
            break;
        }
    }
}

// A step on the element below its constant's place ("x 2 div").
inline bool withConstant(FastCode c)
{
    return c == fastAddK || c == fastSubK || c == fastMulK || c == fastDivK;
}

// A step on the top element alone.
inline bool oneOperand(FastCode c)
{
    switch (c) {
    case fastAbsI:
    case fastAbsR:
    case fastNegI:
    case fastNegR:
    case fastNotI:
    case fastNotB:
    case fastCeil:
    case fastFloor:
    case fastRound:
    case fastTruncate:
    case fastCvi:
    case fastCos:
    case fastSin:
    case fastSqrt:
    case fastLn:
    case fastLog:
        return true;
    default:
        return false;
    }
}

// Which inputs the outputs of typed steps can depend on, bit i for input i.
// A jump, or a step that can hand the run to the interpreter (whose stack
// then differs), counts as depending on every input.
unsigned int fastInputMask(const std::vector<FastStep> &steps, int m, int n, int sp)
{
    const unsigned int all = m >= 32 ? ~0u : (1u << m) - 1;
    unsigned int mask[psStackSize] = {};
    for (int i = 0; i < m; ++i) {
        mask[psStackSize - 1 - i] = 1u << i;
    }
    for (const FastStep &s : steps) {
        unsigned int *a = mask + s.pos;
        // One operand, changed in place.
        if (withConstant(s.code) || oneOperand(s.code)) {
            continue;
        }
        switch (s.code) {
        case fastPush:
            a[0] = 0;
            break;
        case fastMove:
            a[0] = mask[s.arg];
            break;
        case fastRoll:
            std::rotate(a, a + static_cast<int>(s.imm), a + s.arg);
            break;
        case fastIdiv:
        case fastMod:
        case fastJumpIfFalse:
        case fastJump:
            return all;
        case fastEnd:
            break;
        default: // the binary steps
            a[1] |= a[0];
            break;
        }
    }
    unsigned int used = 0;
    for (int k = 0; k < n; ++k) {
        used |= mask[sp + k];
    }
    return used;
}

// What a value of a two-input program depends on: bit 0 the first input,
// bit 1 the second; 0 a constant.
enum HoistClass : std::uint8_t
{
    hoistConstant = 0,
    hoistFirst = 1,
    hoistSecond = 2,
    hoistMixed = 3
};

// A typed step on numbered values instead of stack rows: each step makes a
// value of its own, so moves and rolls cost nothing, and a step can run
// apart from the steps it does not read.
struct HoistStep
{
    enum Shape : std::uint8_t
    {
        push,
        unary, // on first, in place
        constant, // on first with the step's constant
        binary // first and second (the top operand)
    };
    FastStep step;
    Shape shape;
    int dst;
    int first;
    int second;
    bool inPlace = false; // dst is first's row
};

// Values a plan can number, and first-input values a pixel can take from
// the per-column store.
constexpr int hoistMaxValues = 256;
constexpr int hoistMaxKept = 8;
// Lanes of a value's row, whatever number of runs goes side by side.
constexpr int hoistStride = 16;

// The steps of a two-input program without jumps split by what they read:
// once a row (constants and second-input steps, the second input the same
// along the row), once a distinct first input (kept per column), and per
// pixel the rest. Every step does what the stack program does on the same
// operands in the same order; only when it runs changes.
struct HoistPlan
{
    int nValues = 0;
    std::vector<HoistStep> once, perFirst, mixed;
    // Values of the once steps the other steps or outputs read.
    std::vector<int> onceRead;
    // First-input values the mixed steps or outputs read.
    std::vector<int> kept;
    // The value of output i.
    std::vector<int> outputs;
    // A mixed step can hand a pixel to the interpreter.
    bool mixedMayFail = false;
};

// The plan of typed steps of a two-input program, or false when it has
// jumps, too many values, or nothing to run less often.
bool buildHoistPlan(const std::vector<FastStep> &steps, int n, int sp, HoistPlan &plan)
{
    int slot[psStackSize] = {};
    slot[psStackSize - 1] = 0;
    slot[psStackSize - 2] = 1;
    std::vector<std::uint8_t> cls = { hoistFirst, hoistSecond };
    std::vector<HoistStep> all;
    for (const FastStep &s : steps) {
        int *at = slot + s.pos;
        HoistStep h { s, HoistStep::push, static_cast<int>(cls.size()), -1, -1 };
        std::uint8_t c = hoistConstant;
        switch (s.code) {
        case fastPush:
            at[0] = h.dst;
            break;
        case fastMove:
            at[0] = slot[s.arg];
            continue;
        case fastRoll:
            std::rotate(at, at + static_cast<int>(s.imm), at + s.arg);
            continue;
        case fastEnd:
            continue;
        case fastJumpIfFalse:
        case fastJump:
            return false;
        default:
            if (withConstant(s.code) || oneOperand(s.code)) {
                // The operand: below the constant's place, or on top.
                h.shape = withConstant(s.code) ? HoistStep::constant : HoistStep::unary;
                const int k = withConstant(s.code) ? 1 : 0;
                h.first = at[k];
                c = cls[h.first];
                at[k] = h.dst;
                break;
            }
            h.shape = HoistStep::binary;
            h.first = at[1];
            h.second = at[0];
            c = cls[h.first] | cls[h.second];
            // A run these hand to the interpreter is a pixel's: per pixel.
            if (s.code == fastIdiv || s.code == fastMod) {
                c = hoistMixed;
            }
            at[1] = h.dst;
            break;
        }
        if (cls.size() >= static_cast<size_t>(hoistMaxValues)) {
            return false;
        }
        cls.push_back(c);
        all.push_back(h);
    }
    plan.nValues = static_cast<int>(cls.size());
    // Where each value is last read, and whether a step of another phase
    // (or the output) reads it: those keep a row of their own.
    std::vector<int> lastRead(cls.size(), -1);
    std::vector<bool> readByMixed(cls.size(), false), readByOthers(cls.size(), false), sharedRead(cls.size(), false);
    for (size_t i = 0; i < all.size(); ++i) {
        const HoistStep &h = all[i];
        const std::uint8_t c = cls[h.dst];
        for (const int v : { h.first, h.second }) {
            if (v >= 0) {
                lastRead[v] = static_cast<int>(i);
                (c == hoistMixed ? readByMixed : readByOthers)[v] = true;
                sharedRead[v] = sharedRead[v] || cls[v] != c;
            }
        }
    }
    plan.outputs.assign(n, 0);
    for (int i = n - 1, k = sp; i >= 0; --i, ++k) {
        plan.outputs[i] = slot[k];
        readByMixed[slot[k]] = true;
        sharedRead[slot[k]] = true;
    }
    // A step whose first operand is read nowhere after it works in that
    // operand's row; rowOf maps values to rows.
    std::vector<int> rowOf(cls.size());
    rowOf[0] = 0;
    rowOf[1] = 1;
    bool worth = false;
    for (size_t i = 0; i < all.size(); ++i) {
        HoistStep h = all[i];
        const std::uint8_t c = cls[h.dst];
        worth |= c != hoistMixed && h.shape != HoistStep::push;
        const bool inPlace = h.shape != HoistStep::push && cls[h.first] == c && lastRead[h.first] == static_cast<int>(i) && !sharedRead[h.first];
        rowOf[h.dst] = inPlace ? rowOf[h.first] : h.dst;
        h.inPlace = inPlace;
        h.dst = rowOf[h.dst];
        h.first = h.first >= 0 ? rowOf[h.first] : -1;
        h.second = h.second >= 0 ? rowOf[h.second] : -1;
        (c == hoistMixed ? plan.mixed : c == hoistFirst ? plan.perFirst : plan.once).push_back(h);
        plan.mixedMayFail |= c == hoistMixed && (h.step.code == fastIdiv || h.step.code == fastMod);
    }
    for (int v = 0; v < plan.nValues; ++v) {
        if (cls[v] == hoistFirst && readByMixed[v]) {
            plan.kept.push_back(rowOf[v]);
        } else if ((cls[v] == hoistConstant || cls[v] == hoistSecond) && (readByMixed[v] || readByOthers[v])) {
            plan.onceRead.push_back(rowOf[v]);
        }
    }
    for (int &v : plan.outputs) {
        v = rowOf[v];
    }
    return worth && plan.kept.size() <= static_cast<size_t>(hoistMaxKept);
}

// One step of a plan on L runs, rows[row * Stride + lane].
template<int L, int Stride = hoistStride>
[[gnu::always_inline]] inline void applyHoisted(const HoistStep &h, double *rows, bool *failed, CalculatorTrigMemo *memo)
{
    double *dst = rows + static_cast<ptrdiff_t>(h.dst) * Stride;
    if (h.shape != HoistStep::push && !h.inPlace) {
        const double *from = rows + static_cast<ptrdiff_t>(h.first) * Stride;
        for (int l = 0; l < L; ++l) {
            dst[l] = from[l];
        }
    }
    // A step of one operand reads only the row it is given (dst twice).
    switch (h.shape) {
    case HoistStep::push:
    case HoistStep::unary:
    case HoistStep::constant:
        applyStep<L>(h.step, dst, dst, failed, memo);
        break;
    case HoistStep::binary:
        applyStep<L>(h.step, rows + static_cast<ptrdiff_t>(h.second) * Stride, dst, failed, memo);
        break;
    }
}

} // namespace

// evaluateRow's first-input values by column (or by a hash of the input
// where the caller gives no column), kept value j of entry e at
// kept[j * size + e], and its work rows.
struct CalculatorHoistCache
{
    static constexpr int size = 4096;
    std::vector<unsigned long long> key;
    std::vector<unsigned char> valid;
    std::vector<double> kept;
    std::vector<double> rows, firstRows;
};

// The compiled program and its source, shared by all copies.
struct PostScriptFunction::Program
{
    CalculatorValue *code = nullptr;
    int size = 0;
    int capacity = 0;
    GooString source;
    // The typed steps when the program has them (fastSp: the stack pointer
    // after a run).
    std::vector<FastStep> fast;
    int fastSp = 0;
    bool fastJumps = false;
    bool fastTrig = false; // a sin or cos step
    bool fastMayFail = false; // an idiv or mod step, which can hand a run over
    std::unique_ptr<HoistPlan> hoist;
    unsigned int inputsUsed = ~0u;
    ~Program() { std::free(code); }
};

class PostScriptFunction::Compiler
{
public:
    Compiler(Stream *strA, Program *progA) : str(strA), prog(progA) { }

    std::string getToken()
    {
        std::string tok;
        int c;
        bool comment = false;
        for (;;) {
            c = str->getChar();
            if (c == EOF) {
                tok.push_back('\xff');
                return tok;
            }
            prog->source.push_back(static_cast<char>(c));
            if (comment) {
                if (c == '\n' || c == '\r') {
                    comment = false;
                }
            } else if (c == '%') {
                comment = true;
            } else if (!(c == ' ' || (c >= 9 && c <= 13))) {
                break;
            }
        }
        tok.push_back(static_cast<char>(c));
        if (c == '{' || c == '}') {
            return tok;
        }
        const bool number = (c >= '0' && c <= '9') || c == '.' || c == '-';
        for (;;) {
            c = str->lookChar();
            const bool take = number ? ((c >= '0' && c <= '9') || c == '.' || c == '-') : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
            if (c == EOF || !take) {
                return tok;
            }
            str->getChar();
            prog->source.push_back(static_cast<char>(c));
            tok.push_back(static_cast<char>(c));
        }
    }

    // Makes index i exist; the code grows geometrically.
    bool ensure(int i)
    {
        if (i < prog->capacity) {
            return true;
        }
        int wanted = prog->capacity < 64 ? 64 : prog->capacity;
        while (wanted <= i) {
            if (wanted > INT_MAX / 2) {
                wanted = INT_MAX;
                break;
            }
            wanted *= 2;
        }
        auto *grown = static_cast<CalculatorValue *>(greallocnChecked(prog->code, wanted, sizeof(CalculatorValue), true));
        if (!grown) {
            error(syntaxError, -1, "PostScript function is too large");
            return false;
        }
        prog->code = grown;
        prog->capacity = wanted;
        return true;
    }

    bool put(int i, int kind, int value)
    {
        if (!ensure(i)) {
            return false;
        }
        prog->code[i].kind = kind;
        prog->code[i].intg = value;
        return true;
    }

    bool parseCode(int *codePtr, int depth)
    {
        if (depth > psMaxBlockNesting) {
            error(syntaxError, -1, "Too deeply nested blocks in PostScript function");
            return false;
        }
        for (;;) {
            std::string tok = getToken();
            const char c = tok[0];
            if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
                if (!ensure(*codePtr)) {
                    return false;
                }
                CalculatorValue &elem = prog->code[*codePtr];
                if (tok.find('.') != std::string::npos) {
                    elem.kind = CalculatorValue::real;
                    elem.realv = gatof(tok.c_str());
                } else {
                    elem.kind = CalculatorValue::integer;
                    elem.intg = parseInteger(tok);
                }
                ++*codePtr;
            } else if (tok == "{") {
                const int opPtr = *codePtr;
                *codePtr += 3;
                if (!ensure(opPtr + 2) || !parseCode(codePtr, depth + 1)) {
                    return false;
                }
                int elsePtr = -1;
                tok = getToken();
                if (tok == "{") {
                    elsePtr = *codePtr;
                    if (!parseCode(codePtr, depth + 1)) {
                        return false;
                    }
                    tok = getToken();
                }
                if (tok == "if") {
                    if (elsePtr >= 0) {
                        error(syntaxError, -1, "Got 'if' operator with two blocks in PostScript function");
                        return false;
                    }
                    prog->code[opPtr].kind = CalculatorValue::op;
                    prog->code[opPtr].opv = psOpIf;
                    prog->code[opPtr + 1].kind = CalculatorValue::block;
                    prog->code[opPtr + 1].blk = *codePtr;
                } else if (tok == "ifelse") {
                    if (elsePtr < 0) {
                        error(syntaxError, -1, "Got 'ifelse' operator with one block in PostScript function");
                        return false;
                    }
                    prog->code[opPtr].kind = CalculatorValue::op;
                    prog->code[opPtr].opv = psOpIfelse;
                    prog->code[opPtr + 1].kind = CalculatorValue::block;
                    prog->code[opPtr + 1].blk = elsePtr;
                } else {
                    error(syntaxError, -1, "Expected if/ifelse operator in PostScript function");
                    return false;
                }
                prog->code[opPtr + 2].kind = CalculatorValue::block;
                prog->code[opPtr + 2].blk = *codePtr;
            } else if (tok == "}") {
                if (!put(*codePtr, CalculatorValue::op, psOpReturn)) {
                    return false;
                }
                ++*codePtr;
                return true;
            } else {
                int a = -1, b = nPSOps;
                while (b - a > 1) {
                    const int mid = (a + b) / 2;
                    const int cmp = std::strcmp(tok.c_str(), psOpNames[mid]);
                    if (cmp > 0) {
                        a = mid;
                    } else if (cmp < 0) {
                        b = mid;
                    } else {
                        a = b = mid;
                    }
                }
                if (a < 0 || a != b) {
                    const GooString name(tok);
                    error(syntaxError, -1, "Unknown operator '{0:t}' in PostScript function", &name);
                    return false;
                }
                if (!put(*codePtr, CalculatorValue::op, a)) {
                    return false;
                }
                ++*codePtr;
            }
        }
    }

private:
    Stream *str;
    Program *prog;
};

PostScriptFunction::PostScriptFunction(Object *funcObj, Dict *dict) : ok(false)
{
    std::memset(cacheIn, 0, sizeof cacheIn);
    std::memset(cacheOut, 0, sizeof cacheOut);

    if (!init(dict)) {
        return;
    }
    if (!hasRange) {
        error(syntaxError, -1, "Type 4 function is missing range");
        return;
    }
    if (!funcObj->isStream()) {
        error(syntaxError, -1, "Type 4 function isn't a stream");
        return;
    }
    Stream *str = funcObj->getStream();
    if (!str->reset()) {
        error(syntaxError, -1, "Stream reset error");
        return;
    }

    auto prog = std::make_shared<Program>();
    Compiler compiler(str, prog.get());
    if (compiler.getToken() != "{") {
        error(syntaxError, -1, "Expected '{{' at start of PostScript function");
        str->close();
        return;
    }
    int codePtr = 0;
    const bool compiled = compiler.parseCode(&codePtr, 1);
    str->close();
    if (!compiled) {
        return;
    }
    prog->size = codePtr;
    compileFast(prog.get());
    program = std::move(prog);

    double in[funcMaxInputs] = {};
    for (int i = 0; i < m; ++i) {
        in[i] = domain[i][0];
        cacheIn[i] = domain[i][0] - 1;
    }
    ok = true;
    double out[funcMaxOutputs];
    evaluate(in, out);
}

PostScriptFunction::PostScriptFunction(const PostScriptFunction *func) : Function(func), program(func->program), ok(func->ok)
{
    std::memcpy(cacheIn, func->cacheIn, sizeof cacheIn);
    std::memcpy(cacheOut, func->cacheOut, sizeof cacheOut);
}

PostScriptFunction::~PostScriptFunction() = default;

std::unique_ptr<Function> PostScriptFunction::copy() const
{
    return std::unique_ptr<Function>(new PostScriptFunction(this));
}

const GooString *PostScriptFunction::getCodeString() const
{
    return program ? &program->source : nullptr;
}

void PostScriptFunction::evaluate(const double *in, double *out) const
{
    bool hit = true;
    for (int i = 0; i < m; ++i) {
        if (in[i] != cacheIn[i]) {
            hit = false;
            break;
        }
    }
    if (hit) {
        for (int i = 0; i < n; ++i) {
            out[i] = cacheOut[i];
        }
        return;
    }

    run(in, out);
    for (int i = 0; i < m; ++i) {
        cacheIn[i] = in[i];
    }
    for (int i = 0; i < n; ++i) {
        cacheOut[i] = out[i];
    }
}

void PostScriptFunction::run(const double *in, double *out) const
{
    FastRow<1> v[psStackSize];
    if (!program->fast.empty()) {
        for (int i = 0; i < m; ++i) {
            v[psStackSize - 1 - i][0] = in[i];
        }
    }
    if (!program->fast.empty() && runFast<1>(program->fast.data(), v, nullptr)) {
        for (int i = n - 1, k = program->fastSp; i >= 0; --i, ++k) {
            out[i] = clipTo(v[k][0], range[i][0], range[i][1]);
        }
    } else {
        PSStack stack;
        for (int i = 0; i < m; ++i) {
            stack.pushReal(in[i]);
        }
        execute(program->code, 0, stack);
        for (int i = n - 1; i >= 0; --i) {
            out[i] = clipTo(stack.popNum(), range[i][0], range[i][1]);
        }
    }
}

unsigned int PostScriptFunction::inputsUsed() const
{
    const unsigned int all = m >= 32 ? ~0u : (1u << m) - 1;
    return ok && !program->fast.empty() ? program->inputsUsed : all;
}

void PostScriptFunction::evaluateRow(const double *in, double *out, int count, const int *columns) const
{
    double one[funcMaxOutputs];
    if (!ok || program->fast.empty() || program->fastJumps) {
        for (int p = 0; p < count; ++p) {
            run(in + static_cast<long long>(p) * m, one);
            std::copy(one, one + n, out + static_cast<long long>(p) * n);
        }
        return;
    }
    if (program->fastTrig && !trigMemo) {
        trigMemo = std::make_unique<CalculatorTrigMemo>();
    }
    if (program->hoist && count > 0) {
        // The second input the same for the whole row (bit for bit).
        bool sameSecond = true;
        for (int p = 1; p < count && sameSecond; ++p) {
            sameSecond = std::memcmp(&in[2 * p + 1], &in[1], sizeof(double)) == 0;
        }
        if (sameSecond) {
            evaluateHoisted(in, out, count, columns);
            return;
        }
    }
    // Sixteen runs side by side, the rest four at a time: spare runs cost
    // as much as real ones.
    int p0 = 0;
    for (; count - p0 >= 16; p0 += 16) {
        evaluateLanes<16>(in, out, p0, 16);
    }
    for (; p0 < count; p0 += 4) {
        evaluateLanes<4>(in, out, p0, std::min(4, count - p0));
    }
}

template<int L>
void PostScriptFunction::evaluateLanes(const double *in, double *out, int p0, int lanes) const
{
    FastRow<L> v[psStackSize];
    const double *src = in + static_cast<long long>(p0) * m;
    for (int i = 0; i < m; ++i) {
        FastRow<L> &row = v[psStackSize - 1 - i];
        if (lanes == L) {
            for (int l = 0; l < L; ++l) {
                row[l] = src[static_cast<long long>(l) * m + i];
            }
        } else {
            // Spare runs repeat the last input set.
            for (int l = 0; l < L; ++l) {
                row[l] = src[static_cast<long long>(std::min(l, lanes - 1)) * m + i];
            }
        }
    }
    bool failed[L] = {};
    runFast<L>(program->fast.data(), v, failed, trigMemo.get());
    double *dst = out + static_cast<long long>(p0) * n;
    for (int i = n - 1, k = program->fastSp; i >= 0; --i, ++k) {
        clipLanes(v[k].data(), lanes, range[i][0], range[i][1], dst + i, n);
    }
    for (int l = 0; l < lanes && program->fastMayFail; ++l) {
        if (failed[l]) {
            double one[funcMaxOutputs];
            run(src + static_cast<long long>(l) * m, one);
            std::copy(one, one + n, dst + static_cast<long long>(l) * n);
        }
    }
}

void PostScriptFunction::evaluateHoisted(const double *in, double *out, int count, const int *columns) const
{
    const HoistPlan &plan = *program->hoist;
    if (!hoistCache) {
        hoistCache = std::make_unique<CalculatorHoistCache>();
        CalculatorHoistCache &c = *hoistCache;
        c.key.assign(CalculatorHoistCache::size, 0);
        c.valid.assign(CalculatorHoistCache::size, 0);
        c.kept.assign(static_cast<size_t>(CalculatorHoistCache::size) * plan.kept.size(), 0.0);
        c.rows.assign(static_cast<size_t>(plan.nValues) * hoistStride, 0.0);
        c.firstRows.assign(c.rows.size(), 0.0);
    }
    CalculatorHoistCache &c = *hoistCache;
    // The row's steps on one run, their values then in every lane.
    double once[hoistMaxValues];
    once[1] = in[1];
    // Steps that can fail run per pixel: nothing marks these.
    bool unused[hoistStride] = {};
    for (const HoistStep &h : plan.once) {
        applyHoisted<1, 1>(h, once, unused, nullptr);
    }
    for (const int v : plan.onceRead) {
        std::fill_n(c.rows.data() + static_cast<ptrdiff_t>(v) * hoistStride, hoistStride, once[v]);
        std::fill_n(c.firstRows.data() + static_cast<ptrdiff_t>(v) * hoistStride, hoistStride, once[v]);
    }
    int p0 = 0;
    for (; count - p0 >= 16; p0 += 16) {
        hoistedLanes<16>(in, out, p0, 16, columns);
    }
    for (; p0 < count; p0 += 4) {
        hoistedLanes<4>(in, out, p0, std::min(4, count - p0), columns);
    }
}

template<int L>
void PostScriptFunction::hoistedLanes(const double *in, double *out, int p0, int lanes, const int *columns) const
{
    const HoistPlan &plan = *program->hoist;
    CalculatorHoistCache &c = *hoistCache;
    CalculatorTrigMemo *memo = trigMemo.get();
    double *rows = c.rows.data();
    const int nKept = static_cast<int>(plan.kept.size());
    bool allStored = false;
    // Each lane's first-input values from the store, or worked out below
    // for the lanes it does not hold (their store entries written after
    // every lane has read its own).
    int missLane[L], missEntry[L];
    int nMiss = 0;
    constexpr size_t size = CalculatorHoistCache::size;
    // Lanes of consecutive columns, all in the store, copy each kept value's
    // entries at once.
    if (columns && lanes == L) {
        const unsigned int column0 = static_cast<unsigned int>(columns[p0]), entry0 = column0 & (size - 1);
        bool all = entry0 + L <= size;
        for (int l = 0; l < L && all; ++l) {
            unsigned long long bits;
            std::memcpy(&bits, &in[2 * (p0 + l)], sizeof bits);
            all = static_cast<unsigned int>(columns[p0 + l]) == column0 + l && c.valid[entry0 + l] && c.key[entry0 + l] == bits;
        }
        if (all) {
            for (int j = 0; j < nKept; ++j) {
                std::memcpy(rows + plan.kept[j] * hoistStride, c.kept.data() + j * size + entry0, L * sizeof(double));
            }
            allStored = true;
        }
    }
    for (int l = 0; l < L && !allStored; ++l) {
        const int p = p0 + std::min(l, lanes - 1);
        unsigned long long bits;
        std::memcpy(&bits, &in[2 * p], sizeof bits);
        const unsigned int entry = (columns ? static_cast<unsigned int>(columns[p]) : static_cast<unsigned int>(((bits ^ (bits >> 31)) * 0x9e3779b97f4a7c15ULL) >> 40))
            & (CalculatorHoistCache::size - 1);
        if (c.valid[entry] && c.key[entry] == bits) {
            for (int j = 0; j < nKept; ++j) {
                rows[plan.kept[j] * hoistStride + l] = c.kept[j * size + entry];
            }
        } else {
            missLane[nMiss] = l;
            missEntry[nMiss++] = entry;
        }
    }
    if (nMiss > 0) {
        double *first = c.firstRows.data();
        for (int i = 0; i < hoistStride; ++i) {
            first[i] = in[2 * (p0 + missLane[std::min(i, nMiss - 1)])];
        }
        bool unused[hoistStride] = {};
        if (nMiss <= 4) {
            for (const HoistStep &h : plan.perFirst) {
                applyHoisted<4>(h, first, unused, memo);
            }
        } else {
            for (const HoistStep &h : plan.perFirst) {
                applyHoisted<hoistStride>(h, first, unused, memo);
            }
        }
        for (int i = 0; i < nMiss; ++i) {
            const unsigned int entry = missEntry[i];
            std::memcpy(&c.key[entry], &in[2 * (p0 + missLane[i])], sizeof(double));
            c.valid[entry] = 1;
            for (int j = 0; j < nKept; ++j) {
                c.kept[j * size + entry] = rows[plan.kept[j] * hoistStride + missLane[i]] = first[plan.kept[j] * hoistStride + i];
            }
        }
    }
    bool failed[L] = {};
    for (const HoistStep &h : plan.mixed) {
        applyHoisted<L>(h, rows, failed, memo);
    }
    double *dst = out + static_cast<long long>(p0) * n;
    for (int i = 0; i < n; ++i) {
        clipLanes(rows + static_cast<ptrdiff_t>(plan.outputs[i]) * hoistStride, lanes, range[i][0], range[i][1], dst + i, n);
    }
    for (int l = 0; l < lanes && plan.mixedMayFail; ++l) {
        if (failed[l]) {
            double one[funcMaxOutputs];
            run(in + static_cast<long long>(p0 + l) * m, one);
            std::copy(one, one + n, dst + static_cast<long long>(l) * n);
        }
    }
}

void PostScriptFunction::compileFast(Program *prog) const
{
    if (prog->size > fastMaxCode || m > psStackSize) {
        return;
    }
    FastState st;
    for (int i = 0; i < m; ++i) {
        --st.sp;
        st.at(0) = { CalculatorValue::real, false, 0 };
    }
    std::vector<FastStep> steps;
    FastCompiler compiler(prog->code, steps);
    if (!compiler.block(0, st) || st.depth() < n) {
        return;
    }
    // The outputs are read as numbers from the top.
    for (int k = 0; k < n; ++k) {
        if (st.at(k).kind == CalculatorValue::boolean) {
            return;
        }
    }
    steps.push_back({ fastEnd, 0, 0, 0, 0 });
    prog->fastJumps = std::any_of(steps.begin(), steps.end(), [](const FastStep &s) { return s.code == fastJumpIfFalse || s.code == fastJump; });
    prog->fastTrig = std::any_of(steps.begin(), steps.end(), [](const FastStep &s) { return s.code == fastSin || s.code == fastCos; });
    prog->fastMayFail = std::any_of(steps.begin(), steps.end(), [](const FastStep &s) { return s.code == fastIdiv || s.code == fastMod; });
    prog->inputsUsed = fastInputMask(steps, m, n, st.sp);
    if (m == 2 && !prog->fastJumps) {
        auto plan = std::make_unique<HoistPlan>();
        if (buildHoistPlan(steps, n, st.sp, *plan)) {
            prog->hoist = std::move(plan);
        }
    }
    prog->fast = std::move(steps);
    prog->fastSp = st.sp;
}
