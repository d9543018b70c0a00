/*
 * Turns PDF function objects into evaluators that map input numbers to output numbers, as shadings
 * and colour conversions need. Parsing picks a subclass from the dictionary's FunctionType, and
 * its constructor first runs the shared init() for Domain and Range and then checks its own
 * entries. A constructor that gives up returns early, and the parser hands back null instead of
 * the unfinished object. Stitching functions parse their parts through the same entry point,
 * carrying the references already followed and the depth so that loops end. Sampled functions keep
 * their sample table shared between copies, while the one-entry result cache and the scratch
 * buffer belong to each object.
 */
#include "interpreter/Function.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Error.h"
#include "base/Memory.h"
#include "base/Numbers.h"
#include "interpreter/PostScriptFunction.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"

namespace {

// Clips to [lo, hi]; NaN goes to lo.
inline double clipTo(double v, double lo, double hi)
{
    // Written as a negated test because every comparison with NaN is false: a plain v < lo would
    // let NaN through both tests and out to the caller.
    if (!(v >= lo)) {
        return lo;
    }
    return v > hi ? hi : v;
}

// Reads an array of exactly count numbers into out; false (with msg) when an
// element is not a number.
bool readNumbers(const Object &array, int count, double *out, const char *msg)
{
    // On failure the elements before the bad one are already in out, so callers give up on the
    // whole function instead of using the array.
    for (int i = 0; i < count; ++i) {
        Object obj = array.arrayGet(i);
        if (!obj.isNum()) {
            error(syntaxError, -1, msg);
            return false;
        }
        out[i] = obj.getNum();
    }
    return true;
}

} // namespace

//------------------------------------------------------------------------
// Function
//------------------------------------------------------------------------

Function::Function() : m(0), n(0), hasRange(false)
{
    // The bounds start as zeros, so a subclass whose parsing stops early still holds defined
    // values.
    std::memset(domain, 0, sizeof domain);
    std::memset(range, 0, sizeof range);
}

// Copies only the part common to all functions; each subclass copy constructor calls this first
// and then copies its own data.
Function::Function(const Function *func) : m(func->m), n(func->n), hasRange(func->hasRange)
{
    std::memcpy(domain, func->domain, sizeof domain);
    std::memcpy(range, func->range, sizeof range);
}

Function::~Function() = default;

// The base answer means that no difference is known, not that the functions are equal. Subclasses
// that can compare their contents override it.
bool Function::differsFrom(const Function * /*func*/) const
{
    return false;
}

std::unique_ptr<Function> Function::parse(Object *funcObj)
{
    // An empty set means that no reference has been followed yet; the set lives only as long as
    // this parse.
    std::set<int> usedParents;
    return parseNested(funcObj, &usedParents, 0);
}

// For callers that have already followed references themselves: a stitching function that refers
// to a number in the set is rejected as a loop. The nesting depth still starts from zero.
std::unique_ptr<Function> Function::parse(Object *funcObj, std::set<int> *usedParents)
{
    return parseNested(funcObj, usedParents, 0);
}

// The common path for top-level functions and for the parts of a stitching function. Returns null
// on failure, and the caller owns the result.
std::unique_ptr<Function> Function::parseNested(Object *funcObj, std::set<int> *usedParents, int depth)
{
    // Identity is given as a bare name, so it has to be recognised before a dictionary is
    // demanded.
    if (funcObj->isName("Identity")) {
        return std::make_unique<IdentityFunction>();
    }
    Dict *dict;
    if (funcObj->isStream()) {
        dict = funcObj->streamGetDict();
    } else if (funcObj->isDict()) {
        dict = funcObj->getDict();
    } else {
        error(syntaxError, -1, "Expected function dictionary or stream");
        return nullptr;
    }

    Object typeObj = dict->lookup("FunctionType");
    if (!typeObj.isInt()) {
        error(syntaxError, -1, "Function type is missing or wrong type");
        return nullptr;
    }
    const int funcType = typeObj.getInt();

    std::unique_ptr<Function> func;
    switch (funcType) {
    case 0:
        // Types 0 and 4 also get the object itself, because their data is in the stream body and
        // the dictionary alone is not enough.
        func = std::make_unique<SampledFunction>(funcObj, dict);
        break;
    case 2:
        func = std::make_unique<ExponentialFunction>(dict);
        break;
    case 3:
        // Only stitching functions contain further functions, so this is the one place where the
        // depth grows. A stitching function at the top is built with depth 1.
        func = std::make_unique<StitchingFunction>(dict, usedParents, depth + 1);
        break;
    case 4:
        func = std::make_unique<PostScriptFunction>(funcObj, dict);
        break;
    default:
        error(syntaxError, -1, "Unimplemented function type ({0:d})", funcType);
        return nullptr;
    }
    // A constructor cannot return a failure, so an object that stopped halfway is detected and
    // destroyed here. Callers may therefore evaluate any non-null result.
    if (!func->isValid()) {
        return nullptr;
    }
    return func;
}

// Reads the entries shared by the dictionary-based types and sets m, n and hasRange. Domain is
// required. Without a Range array n stays 0, and the subclass has to reject the function or find
// the output count elsewhere.
bool Function::init(Dict *dict)
{
    Object obj = dict->lookup("Domain");
    if (!obj.isArray()) {
        error(syntaxError, -1, "Function is missing domain");
        return false;
    }
    const int domainLength = obj.arrayGetLength();
    // The extra 1 tolerates an odd trailing element, which the division below drops: a Domain of
    // three numbers gives m = 1. A length of 2 * funcMaxInputs + 1 thus still fits the domain
    // array.
    if (domainLength > 2 * funcMaxInputs + 1) {
        error(syntaxError, -1, "Functions with more than {0:d} inputs are unsupported", funcMaxInputs);
        return false;
    }
    m = domainLength / 2;
    // The bounds are stored as adjacent pairs, so the flat list from the file fills domain[0][0],
    // domain[0][1], domain[1][0] and so on.
    if (!readNumbers(obj, 2 * m, &domain[0][0], "Illegal value in function domain array")) {
        return false;
    }

    n = 0;
    hasRange = false;
    obj = dict->lookup("Range");
    if (obj.isArray()) {
        hasRange = true;
        const int rangeLength = obj.arrayGetLength();
        if (rangeLength > 2 * funcMaxOutputs + 1) {
            error(syntaxError, -1, "Functions with more than {0:d} outputs are unsupported", funcMaxOutputs);
            return false;
        }
        n = rangeLength / 2;
        if (!readNumbers(obj, 2 * n, &range[0][0], "Illegal value in function range array")) {
            return false;
        }
    }
    return true;
}

//------------------------------------------------------------------------
// IdentityFunction
//------------------------------------------------------------------------

IdentityFunction::IdentityFunction()
{
    // The real number of values is not known here, so the sizes are set to the maximum.
    m = funcMaxInputs;
    n = funcMaxOutputs;
    for (int i = 0; i < funcMaxInputs; ++i) {
        domain[i][0] = 0;
        domain[i][1] = 1;
    }
    hasRange = false;
}

IdentityFunction::~IdentityFunction() = default;

std::unique_ptr<Function> IdentityFunction::copy() const
{
    return std::make_unique<IdentityFunction>();
}

// Copies the full funcMaxOutputs values whatever the caller needs, so both in and out must have
// room for that many. Nothing is clipped to the domain.
void IdentityFunction::evaluate(const double *in, double *out) const
{
    for (int i = 0; i < funcMaxOutputs; ++i) {
        out[i] = in[i];
    }
}

//------------------------------------------------------------------------
// SampledFunction
//------------------------------------------------------------------------

// The samples a stream delivered, scaled to 0..1; shared by all copies.
struct SampledFunction::Table
{
    double *samples = nullptr;
    // How many entries of samples are filled. It can be below nSamples, so it must be checked
    // before samples is indexed directly.
    int delivered = 0;
    // The array grows through greallocnChecked(), so it is released with free() and not with
    // delete[].
    ~Table() { std::free(samples); }
};

// Each check returns with ok still false, so ok becomes true only after the table has been read.
// The order matters: m is bounded before it is used as a shift count, and Size is known before the
// default Encode is derived from it.
SampledFunction::SampledFunction(Object *funcObj, Dict *dict) : nSamples(0), ok(false)
{
    std::memset(sampleSize, 0, sizeof sampleSize);
    std::memset(encode, 0, sizeof encode);
    std::memset(decode, 0, sizeof decode);
    std::memset(inputMul, 0, sizeof inputMul);
    std::memset(cacheIn, 0, sizeof cacheIn);
    std::memset(cacheOut, 0, sizeof cacheOut);

    if (!init(dict)) {
        return;
    }
    if (!hasRange) {
        error(syntaxError, -1, "Type 0 function is missing range");
        return;
    }
    if (m > sampledFuncMaxInputs) {
        error(syntaxError, -1, "Sampled functions with more than {0:d} inputs are unsupported", sampledFuncMaxInputs);
        return;
    }
    // One slot for each corner of the grid cell around an input point, which makes 2 to the power
    // m: 2 for one input, 8 for three.
    sBuf = std::make_unique<double[]>(size_t(1) << m);

    if (!funcObj->isStream()) {
        error(syntaxError, -1, "Type 0 function isn't a stream");
        return;
    }
    Stream *str = funcObj->getStream();

    Object obj = dict->lookup("Size");
    if (!obj.isArray() || obj.arrayGetLength() != m) {
        error(syntaxError, -1, "Function has missing or invalid size array");
        return;
    }
    for (int i = 0; i < m; ++i) {
        Object elem = obj.arrayGet(i);
        if (!elem.isInt()) {
            error(syntaxError, -1, "Illegal value in function size array");
            return;
        }
        sampleSize[i] = elem.getInt();
        if (sampleSize[i] <= 0) {
            error(syntaxError, -1, "Illegal non-positive value in function size array");
            return;
        }
    }

    // The sample count n * prod(Size) in 64 bits. Only the samples the
    // stream delivers are stored, so the count itself may exceed what could
    // be allocated.
    long long count = n;
    // The loop stops at the first product that overflows or exceeds INT_MAX, so count is never
    // multiplied again after that. The outcome is reported only after the remaining dictionary
    // entries have been checked.
    bool countOk = count > 0;
    for (int i = 0; i < m && countOk; ++i) {
        countOk = !multiplyOverflows(count, static_cast<long long>(sampleSize[i]), &count) && count <= INT_MAX;
    }

    obj = dict->lookup("BitsPerSample");
    if (!obj.isInt()) {
        error(syntaxError, -1, "Function has missing or invalid BitsPerSample");
        return;
    }
    const int bits = obj.getInt();
    if (bits < 1 || bits > 32) {
        error(syntaxError, -1, "Function invalid BitsPerSample");
        return;
    }

    obj = dict->lookup("Encode");
    // An Encode array of the wrong length is treated like a missing one: the domain then spans the
    // whole grid, so Size 5 gives 0 to 4.
    if (obj.isArray() && obj.arrayGetLength() == 2 * m) {
        if (!readNumbers(obj, 2 * m, &encode[0][0], "Illegal value in function encode array")) {
            return;
        }
    } else {
        for (int i = 0; i < m; ++i) {
            encode[i][0] = 0;
            encode[i][1] = sampleSize[i] - 1;
        }
    }
    for (int i = 0; i < m; ++i) {
        // The width is the divisor for inputMul, so an empty domain interval has to be refused.
        // With Domain 0 to 1 and Encode 0 to 4 the factor is 4, and an input of 0.6 lands at grid
        // position 2.4.
        const double width = domain[i][1] - domain[i][0];
        if (width == 0) {
            error(syntaxError, -1, "Illegal value in function domain array");
            return;
        }
        inputMul[i] = (encode[i][1] - encode[i][0]) / width;
    }

    obj = dict->lookup("Decode");
    if (obj.isArray() && obj.arrayGetLength() == 2 * n) {
        if (!readNumbers(obj, 2 * n, &decode[0][0], "Illegal value in function decode array")) {
            return;
        }
    } else {
        // Samples are held as 0 to 1, so without a usable Decode they are stretched over the Range
        // of each output.
        for (int i = 0; i < n; ++i) {
            decode[i][0] = range[i][0];
            decode[i][1] = range[i][1];
        }
    }

    if (!countOk) {
        error(syntaxError, -1, "Function has invalid number of samples");
        return;
    }
    // The cast cannot lose anything because countOk guarantees a value from 1 to INT_MAX.
    // computeCornerOffsets() relies on the same bound.
    nSamples = static_cast<int>(count);
    computeCornerOffsets();

    if (!str->reset()) {
        error(syntaxError, -1, "Stream reset error");
        return;
    }
    const bool read = readSamples(str, bits);
    // The stream is closed before the result is looked at, so that a failed read closes it too.
    str->close();
    if (!read) {
        error(syntaxError, -1, "Function has invalid number of samples");
        return;
    }

    // Primes the one-entry cache with the result at the lower domain corner. The cached inputs are
    // first set one below that corner, so that evaluate() sees a mismatch and computes the outputs
    // instead of returning the zeroed cacheOut.
    double in[funcMaxInputs] = {};
    for (int i = 0; i < m; ++i) {
        in[i] = domain[i][0];
        cacheIn[i] = domain[i][0] - 1;
    }
    ok = true;
    double out[funcMaxOutputs];
    evaluate(in, out);
}

// The copy shares the corner offsets and the sample table, which do not change after construction,
// so copying stays cheap even for large tables. The cache is copied by value.
SampledFunction::SampledFunction(const SampledFunction *func)
    : Function(func), cornerOffsets(func->cornerOffsets), table(func->table), nSamples(func->nSamples), ok(func->ok)
{
    std::memcpy(sampleSize, func->sampleSize, sizeof sampleSize);
    std::memcpy(encode, func->encode, sizeof encode);
    std::memcpy(decode, func->decode, sizeof decode);
    std::memcpy(inputMul, func->inputMul, sizeof inputMul);
    std::memcpy(cacheIn, func->cacheIn, sizeof cacheIn);
    std::memcpy(cacheOut, func->cacheOut, sizeof cacheOut);
    // evaluateChecked() writes to sBuf, so each copy needs its own. Its contents are scratch and
    // are not copied.
    if (func->sBuf) {
        sBuf = std::make_unique<double[]>(size_t(1) << m);
    }
}

SampledFunction::~SampledFunction() = default;

std::unique_ptr<Function> SampledFunction::copy() const
{
    return std::unique_ptr<Function>(new SampledFunction(this));
}

// Precomputes how far each corner of a grid cell lies from the cell's lowest corner in the table.
// Bit k of the corner number selects the upper neighbour along input k. With n = 3 and Size 4 by 5
// the strides are 3 and 12, so the offsets are 0, 3, 12 and 15.
void SampledFunction::computeCornerOffsets()
{
    const int corners = 1 << m;
    std::shared_ptr<int[]> offsets(new int[corners]);
    for (int c = 0; c < corners; ++c) {
        long long offset = 0;
        long long stride = n;
        for (int k = 0; k < m; ++k) {
            // An input with a single sample has no upper neighbour, so both of its corners refer
            // to the same sample.
            if (((c >> k) & 1) && sampleSize[k] > 1) {
                offset += stride;
            }
            stride *= sampleSize[k];
        }
        // At most n * prod(Size), which was checked to fit.
        offsets[c] = static_cast<int>(offset);
    }
    cornerOffsets = std::move(offsets);
}

// Reads up to nSamples complete samples. A stream that ends early leaves the
// table short; the missing samples read as the top value. The table grows
// with what arrives, so a short stream with a huge Size costs nothing.
bool SampledFunction::readSamples(Stream *str, int bits)
{
    auto t = std::make_shared<Table>();
    // The largest code maps to exactly 1, so 8-bit samples are divided by 255. The shift is done
    // in 64 bits because a shift by 32 would be undefined in a 32-bit type.
    const double sampleMul = 1.0 / static_cast<double>((std::uint64_t(1) << bits) - 1);
    int capacity = 0;
    std::uint64_t bitBuf = 0;
    int bitCount = 0;
    bool atEnd = false;
    while (t->delivered < nSamples && !atEnd) {
        std::uint32_t value = 0;
        // Whole-byte sizes are assembled directly, high byte first, and need no bit buffer.
        if (bits == 8 || bits == 16 || bits == 32) {
            for (int b = 0; b < bits / 8; ++b) {
                const int c = str->getChar();
                if (c == EOF) {
                    atEnd = true;
                    break;
                }
                value = (value << 8) | static_cast<std::uint32_t>(c);
            }
        } else {
            // Samples are packed without padding between them. At 12 bits, the bytes AB CD give
            // the sample ABC and leave the four bits of D for the next one. At most 39 bits are
            // pending at a time, so the 64-bit buffer is wide enough, and older bits above them
            // are masked off.
            while (bitCount < bits) {
                const int c = str->getChar();
                if (c == EOF) {
                    atEnd = true;
                    break;
                }
                bitBuf = (bitBuf << 8) | static_cast<std::uint64_t>(c);
                bitCount += 8;
            }
            if (!atEnd) {
                bitCount -= bits;
                value = static_cast<std::uint32_t>((bitBuf >> bitCount) & ((std::uint64_t(1) << bits) - 1));
            }
        }
        // A sample cut off by the end of the data is dropped, so delivered counts complete samples
        // only.
        if (atEnd) {
            break;
        }
        if (t->delivered == capacity) {
            // Doubles the capacity but stops at nSamples: 3000 samples grow through 1024, 2048 and
            // 3000. Comparing with half of nSamples first keeps 2 * capacity from overflowing an
            // int.
            const int wanted = capacity == 0 ? std::min(nSamples, 1024) : (capacity > nSamples / 2 ? nSamples : 2 * capacity);
            auto *grown = static_cast<double *>(greallocnChecked(t->samples, wanted, sizeof(double), true));
            if (!grown) {
                return false;
            }
            t->samples = grown;
            capacity = wanted;
        }
        t->samples[t->delivered++] = value * sampleMul;
    }
    table = std::move(t);
    return true;
}

// The pointer belongs to the shared table, and only the first getDeliveredSampleCount() entries
// may be read. It can be null when nothing was delivered.
const double *SampledFunction::getSamples() const
{
    return table ? table->samples : nullptr;
}

int SampledFunction::getDeliveredSampleCount() const
{
    return table ? table->delivered : 0;
}

// Follows the same rules as evaluateChecked(): an index outside the table gives 0, and a sample
// the stream did not deliver gives 1.
double SampledFunction::getSample(int i) const
{
    if (i < 0 || i >= nSamples) {
        return 0;
    }
    return i < table->delivered ? table->samples[i] : 1.0;
}

bool SampledFunction::differsFrom(const Function *func) const
{
    // This is the class's own type code, not the FunctionType of the dictionary, where sampled
    // functions are 0. The cast below depends on it. A function of another kind reports no
    // difference.
    if (func->getFunctionType() != 1) {
        return false;
    }
    const auto *other = static_cast<const SampledFunction *>(func);
    if (other->nSamples != nSamples) {
        return true;
    }
    // Copies share one table, so comparing the pointers avoids a walk through all samples.
    if (other->table == table) {
        return false;
    }
    // Only the scaled sample values are compared; Domain, Encode and Decode play no part. Going
    // through getSample() lets tables that ended at different points be compared over their full
    // count.
    for (int i = 0; i < nSamples; ++i) {
        if (getSample(i) != other->getSample(i)) {
            return true;
        }
    }
    return false;
}

// Remembers the last inputs and outputs, which pays off when neighbouring points repeat a value.
// It writes to the object although it is const, so threads must not share one object; each needs
// its own copy(). A NaN input never equals the cached one and is computed afresh.
void SampledFunction::evaluate(const double *in, double *out) const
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

    interpolate(in, out);
    for (int i = 0; i < m; ++i) {
        cacheIn[i] = in[i];
    }
    for (int i = 0; i < n; ++i) {
        cacheOut[i] = out[i];
    }
}

// Finds the grid cell that holds the input, with the weights f0 and f1 of its lower and upper side
// along each input, and blends the corner samples. At grid position 2.4 the cell starts at 2, f1
// is 0.4 and f0 is 0.6.
inline void SampledFunction::interpolate(const double *in, double *out) const
{
    double f0[sampledFuncMaxInputs], f1[sampledFuncMaxInputs];
    long long base = 0;
    for (int j = m - 1; j >= 0; --j) {
        double x = encode[j][0] + (in[j] - domain[j][0]) * inputMul[j];
        const double top = sampleSize[j] - 1;
        // The negated test also sends NaN to 0, so the conversion to an integer below always gets
        // a value within the grid.
        if (!(x >= 0)) {
            x = 0;
        } else if (x > top) {
            x = top;
        }
        int e = saturatingDoubleToInt(x);
        // At the last grid point the cell is moved down by one so that its upper corner still
        // exists. With Size 5, position 4 becomes cell 3 with f1 = 1, which yields the same
        // sample.
        if (e == sampleSize[j] - 1 && sampleSize[j] > 1) {
            e = sampleSize[j] - 2;
        }
        f1[j] = x - e;
        f0[j] = 1 - f1[j];
        // Builds the sample index with the first input varying fastest. With Size 4 by 5 and cell
        // (1, 2) the steps give 2 and then 2 * 4 + 1 = 9; for n = 3 the values of that grid point
        // start at 27.
        base = base * sampleSize[j] + e;
    }
    base *= n;

    const int corners = 1 << m;
    const int *offsets = cornerOffsets.get();
    const double *samples = table->samples;
    const long long delivered = table->delivered;
    // Shadings evaluate one or two inputs per pixel: with every corner
    // sample present, the same interpolation without the per-sample tests.
    if ((m == 1 || m == 2) && base >= 0 && base + offsets[corners - 1] + n - 1 < delivered) {
        const double *s = samples + base;
        for (int i = 0; i < n; ++i, ++s) {
            // The outputs of one grid point are adjacent, so moving s by one steps to the next
            // output while the corner offsets stay valid.
            double v = f0[0] * s[0] + f1[0] * s[offsets[1]];
            if (m == 2) {
                // Corners 2 and 3 are the upper side along the second input. Each side is blended
                // along the first input before the two are combined.
                v = f0[1] * v + f1[1] * (f0[0] * s[offsets[2]] + f1[0] * s[offsets[3]]);
            }
            out[i] = clipTo(decode[i][0] + v * (decode[i][1] - decode[i][0]), range[i][0], range[i][1]);
        }
    } else {
        evaluateChecked(base, f0, f1, out);
    }
}

// Evaluates count points, with m packed inputs and n packed outputs for each. It neither reads nor
// updates the one-entry cache, but it may use sBuf, so the object still cannot be shared between
// threads.
void SampledFunction::evaluateRow(const double *in, double *out, int count) const
{
    for (int p = 0; p < count; ++p) {
        interpolate(in + static_cast<long long>(p) * m, out + static_cast<long long>(p) * n);
    }
}

// The general form of the interpolation, for more than two inputs or cells that reach past the
// delivered samples. It tests each corner index before reading the table.
void SampledFunction::evaluateChecked(long long base, const double *f0, const double *f1, double *out) const
{
    const int corners = 1 << m;
    const int *offsets = cornerOffsets.get();
    const double *samples = table->samples;
    const long long delivered = table->delivered;
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < corners; ++c) {
            const long long idx = base + offsets[c] + i;
            if (idx < 0 || idx >= nSamples) {
                sBuf[c] = 0;
            } else {
                sBuf[c] = idx < delivered ? samples[idx] : 1.0;
            }
        }
        // Each round halves the corners by blending pairs that differ only in input j, since that
        // input is then the lowest bit of the corner number. For two inputs, four values become
        // two and then one. Results go to k / 2, which has already been read, so the buffer can be
        // reduced in place.
        for (int j = 0, len = corners; j < m; ++j, len >>= 1) {
            for (int k = 0; k < len; k += 2) {
                sBuf[k >> 1] = f0[j] * sBuf[k] + f1[j] * sBuf[k + 1];
            }
        }
        out[i] = clipTo(decode[i][0] + sBuf[0] * (decode[i][1] - decode[i][0]), range[i][0], range[i][1]);
    }
}

//------------------------------------------------------------------------
// ExponentialFunction
//------------------------------------------------------------------------

ExponentialFunction::ExponentialFunction(Dict *dict) : e(0), isLinear(false), ok(false)
{
    std::memset(c0, 0, sizeof c0);
    std::memset(c1, 0, sizeof c1);

    if (!init(dict)) {
        return;
    }
    if (m != 1) {
        error(syntaxError, -1, "Exponential function with more than one input");
        return;
    }

    Object obj = dict->lookup("C0");
    if (obj.isArray()) {
        int length = obj.arrayGetLength();
        // A Range fixes the output count, so C0 has to agree with it. Without a Range, the length
        // of C0 sets n.
        if (hasRange && length != n) {
            error(syntaxError, -1, "Function's C0 array is wrong length");
            return;
        }
        if (length > funcMaxOutputs) {
            error(syntaxError, -1, "Function's C0 array is wrong length");
            length = funcMaxOutputs;
        }
        n = length;
        if (!readNumbers(obj, n, c0, "Illegal value in function C0 array")) {
            return;
        }
    } else {
        // A missing C0 stands for a single 0, and a missing C1 for a single 1, so these defaults
        // fit only functions with one output.
        if (hasRange && n != 1) {
            error(syntaxError, -1, "Function's C0 array is wrong length");
            return;
        }
        n = 1;
        c0[0] = 0;
    }

    obj = dict->lookup("C1");
    if (obj.isArray()) {
        if (obj.arrayGetLength() != n) {
            error(syntaxError, -1, "Function's C1 array is wrong length");
            return;
        }
        if (!readNumbers(obj, n, c1, "Illegal value in function C1 array")) {
            return;
        }
    } else {
        if (n != 1) {
            error(syntaxError, -1, "Function's C1 array is wrong length");
            return;
        }
        c1[0] = 1;
    }

    obj = dict->lookup("N");
    if (!obj.isNum()) {
        error(syntaxError, -1, "Function has missing or invalid N");
        return;
    }
    e = obj.getNum();
    // An exponent of 1 is common for plain colour blends; the flag lets evaluate() skip pow() for
    // it.
    isLinear = std::fabs(e - 1) < 1e-10;
    ok = true;
}

ExponentialFunction::ExponentialFunction(const ExponentialFunction *func) : Function(func), e(func->e), isLinear(func->isLinear), ok(func->ok)
{
    std::memcpy(c0, func->c0, sizeof c0);
    std::memcpy(c1, func->c1, sizeof c1);
}

ExponentialFunction::~ExponentialFunction() = default;

std::unique_ptr<Function> ExponentialFunction::copy() const
{
    return std::unique_ptr<Function>(new ExponentialFunction(this));
}

void ExponentialFunction::evaluate(const double *in, double *out) const
{
    const double x = clipTo(in[0], domain[0][0], domain[0][1]);
    // A negative x with a non-integer exponent gives NaN, which the Range
    // clip (when there is one) and the colour conversions send to the minimum.
    const double t = isLinear ? x : std::pow(x, e);
    for (int i = 0; i < n; ++i) {
        out[i] = c0[i] + t * (c1[i] - c0[i]);
        if (hasRange) {
            out[i] = clipTo(out[i], range[i][0], range[i][1]);
        }
    }
}

//------------------------------------------------------------------------
// StitchingFunction
//------------------------------------------------------------------------

StitchingFunction::StitchingFunction(Dict *dict, std::set<int> *usedParents, int depth) : k(0), ok(false)
{
    // Distinct functions chained deeper than this are treated as a loop.
    if (depth > funcMaxNesting) {
        return;
    }
    if (!init(dict)) {
        return;
    }
    if (m != 1) {
        error(syntaxError, -1, "Stitching function with more than one input");
        return;
    }

    Object obj = dict->lookup("Functions");
    if (!obj.isArray()) {
        error(syntaxError, -1, "Missing 'Functions' entry in stitching function");
        return;
    }
    k = obj.arrayGetLength();
    funcs = std::make_unique<std::unique_ptr<Function>[]>(k);
    // The k intervals need k + 1 edges: the two ends of the domain plus the k - 1 inner values of
    // Bounds.
    bounds = std::make_unique<double[]>(size_t(k) + 1);
    encode = std::make_unique<double[]>(2 * size_t(k));
    scale = std::make_unique<double[]>(k);
    for (int i = 0; i < k; ++i) {
        // Each part gets its own copy of the set, so it holds only the references on the path down
        // to that part. Two parts may then use the same function without being taken for a loop.
        std::set<int> parents = *usedParents;
        // The element is fetched unresolved here because the loop check needs its reference
        // number; the resolved object is read separately below.
        const Object &ref = obj.arrayGetNF(i);
        if (ref.isRef()) {
            if (!parents.insert(ref.getRefNum()).second) {
                return;
            }
        }
        Object sub = obj.arrayGet(i);
        funcs[i] = Function::parseNested(&sub, &parents, depth);
        if (!funcs[i]) {
            return;
        }
        // Whichever part is chosen writes to the same output array, so all parts must produce the
        // same number of values.
        if (funcs[i]->getInputSize() != 1 || (i > 0 && funcs[i]->getOutputSize() != funcs[0]->getOutputSize())) {
            error(syntaxError, -1, "Incompatible subfunctions in stitching function");
            return;
        }
    }

    obj = dict->lookup("Bounds");
    // This also turns away an empty Functions array, since no length equals -1, so funcs[0] exists
    // further down.
    if (!obj.isArray() || obj.arrayGetLength() != k - 1) {
        error(syntaxError, -1, "Missing or invalid 'Bounds' entry in stitching function");
        return;
    }
    bounds[0] = domain[0][0];
    if (!readNumbers(obj, k - 1, &bounds[1], "Invalid type in 'Bounds' array in stitching function")) {
        return;
    }
    bounds[k] = domain[0][1];

    obj = dict->lookup("Encode");
    if (!obj.isArray() || obj.arrayGetLength() != 2 * k) {
        error(syntaxError, -1, "Missing or invalid 'Encode' entry in stitching function");
        return;
    }
    if (!readNumbers(obj, 2 * k, encode.get(), "Invalid type in 'Encode' array in stitching function")) {
        return;
    }

    for (int i = 0; i < k; ++i) {
        // An interval without width gets the factor 0, which avoids a division by zero and maps to
        // the start of its Encode pair. With edges 0, 0.5 and 1 and Encode 0 1 1 0, the factors
        // are 2 and -2.
        scale[i] = bounds[i] == bounds[i + 1] ? 0 : (encode[2 * i + 1] - encode[2 * i]) / (bounds[i + 1] - bounds[i]);
    }
    n = funcs[0]->getOutputSize();
    ok = true;
}

StitchingFunction::StitchingFunction(const StitchingFunction *func) : Function(func), k(func->k), ok(func->ok)
{
    funcs = std::make_unique<std::unique_ptr<Function>[]>(k);
    bounds = std::make_unique<double[]>(size_t(k) + 1);
    encode = std::make_unique<double[]>(2 * size_t(k));
    scale = std::make_unique<double[]>(k);
    for (int i = 0; i < k; ++i) {
        // Parts are copied deeply because sampled functions carry a cache and a scratch buffer.
        // Entries are null where parsing stopped before reaching them.
        funcs[i] = func->funcs[i] ? func->funcs[i]->copy() : nullptr;
        encode[2 * i] = func->encode[2 * i];
        encode[2 * i + 1] = func->encode[2 * i + 1];
        scale[i] = func->scale[i];
    }
    for (int i = 0; i <= k; ++i) {
        bounds[i] = func->bounds[i];
    }
}

StitchingFunction::~StitchingFunction() = default;

std::unique_ptr<Function> StitchingFunction::copy() const
{
    return std::unique_ptr<Function>(new StitchingFunction(this));
}

// Clips the input, finds its interval and passes the rescaled value to that part. With edges 0,
// 0.5 and 1 and Encode 0 1 1 0, an input of 0.75 goes to the second part as 1 + 0.25 * -2 = 0.5.
void StitchingFunction::evaluate(const double *in, double *out) const
{
    const double x = clipTo(in[0], domain[0][0], domain[0][1]);
    int i = 0;
    // An input equal to an inner edge belongs to the interval above it. The limit k - 1 keeps the
    // upper end of the domain in the last interval.
    while (i < k - 1 && !(x < bounds[i + 1])) {
        ++i;
    }
    double subIn[funcMaxInputs] = {};
    subIn[0] = encode[2 * i] + (x - bounds[i]) * scale[i];
    funcs[i]->evaluate(subIn, out);
}
