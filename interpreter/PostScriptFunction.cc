#include "interpreter/PostScriptFunction.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/GooString.h"
#include "base/Memory.h"
#include "base/Numbers.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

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

// Two's-complement wrapping arithmetic, done in unsigned so it is defined.
inline int wrapInt(std::uint32_t v)
{
    return static_cast<int>(v);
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
    case psOpAtan: {
        r2 = stack.popNum();
        r1 = stack.popNum();
        double angle = std::atan2(r1, r2) * degreesPerRadian;
        if (angle < 0) {
            angle += 360;
        }
        stack.pushReal(angle);
        break;
    }
    case psOpBitshift: {
        i2 = stack.popInt();
        const std::uint32_t u1 = static_cast<std::uint32_t>(stack.popInt());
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
        stack.pushInt(wrapInt(result));
        break;
    }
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
            r1 = stack.popNum();
            stack.pushReal(r1 < 0 ? std::ceil(r1 - 0.5) : std::floor(r1 + 0.5));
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

} // namespace

// The compiled program and its source, shared by all copies.
struct PostScriptFunction::Program
{
    CalculatorValue *code = nullptr;
    int size = 0;
    int capacity = 0;
    GooString source;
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

    PSStack stack;
    for (int i = 0; i < m; ++i) {
        stack.pushReal(in[i]);
    }
    execute(program->code, 0, stack);
    for (int i = n - 1; i >= 0; --i) {
        out[i] = clipTo(stack.popNum(), range[i][0], range[i][1]);
    }

    for (int i = 0; i < m; ++i) {
        cacheIn[i] = in[i];
    }
    for (int i = 0; i < n; ++i) {
        cacheOut[i] = out[i];
    }
}
