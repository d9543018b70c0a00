#pragma once

#include <memory>
#include <set>

#include "base/Export.h"

class Dict;
class Object;
class Stream;

// PDF functions: m inputs to n outputs, m and n at most 32.

constexpr int funcMaxInputs = 32;
constexpr int funcMaxOutputs = 32;
constexpr int sampledFuncMaxInputs = 16;

// Stitching functions nested deeper than this are refused as if they looped.
constexpr int funcMaxNesting = 32;

class VELDRIN_EXPORT Function
{
public:
    Function();
    explicit Function(const Function *func);
    virtual ~Function();

    Function(const Function &) = delete;
    Function &operator=(const Function &) = delete;

    // The factory: a name (Identity), a dictionary or a stream; null (with a
    // message) when the function is malformed.
    static std::unique_ptr<Function> parse(Object *funcObj);
    // usedParents holds the object numbers of the indirect subfunctions
    // already followed on the current nesting path.
    static std::unique_ptr<Function> parse(Object *funcObj, std::set<int> *usedParents);

    // Reads Domain and Range.
    bool init(Dict *dict);

    // The virtual operations keep this order (pinned by a test).
    // A copy of the same kind. Large immutable data (sample tables, compiled
    // programs) are shared with the original; evaluation caches are not.
    virtual std::unique_ptr<Function> copy() const = 0;
    // 0 identity, 1 sampled, 2 exponential, 3 stitching, 4 calculator.
    virtual int getFunctionType() const = 0;
    // True only between two sampled functions with different samples.
    virtual bool differsFrom(const Function *func) const;
    // in and out must each point to funcMaxInputs / funcMaxOutputs (32)
    // doubles, whatever getInputSize and getOutputSize answer: the identity
    // kind copies all 32 values. Only the first m inputs and n outputs mean
    // anything for the other kinds. Evaluation updates a last-input cache
    // inside the object, so one object is not evaluated by two threads at once.
    virtual void evaluate(const double *in, double *out) const = 0;
    virtual bool isValid() const = 0;

    int getInputSize() const { return m; }
    int getOutputSize() const { return n; }
    double getDomainMin(int i) const { return domain[i][0]; }
    double getDomainMax(int i) const { return domain[i][1]; }
    double getRangeMin(int i) const { return range[i][0]; }
    double getRangeMax(int i) const { return range[i][1]; }
    bool getHasRange() const { return hasRange; }

protected:
    friend class StitchingFunction;
    static std::unique_ptr<Function> parseNested(Object *funcObj, std::set<int> *usedParents, int depth);

    int m, n;
    double domain[funcMaxInputs][2];
    double range[funcMaxOutputs][2];
    bool hasRange;
};

// The name Identity: 32 inputs, 32 outputs, copied through.
class VELDRIN_EXPORT IdentityFunction : public Function
{
public:
    IdentityFunction();
    ~IdentityFunction() override;
    std::unique_ptr<Function> copy() const override;
    int getFunctionType() const override { return 0; }
    // Reads all 32 inputs and writes all 32 outputs.
    void evaluate(const double *in, double *out) const override;
    bool isValid() const override { return true; }
};

// FunctionType 0.
class VELDRIN_EXPORT SampledFunction : public Function
{
public:
    SampledFunction(Object *funcObj, Dict *dict);
    ~SampledFunction() override;
    std::unique_ptr<Function> copy() const override;
    int getFunctionType() const override { return 1; }
    bool differsFrom(const Function *func) const override;
    void evaluate(const double *in, double *out) const override;
    bool isValid() const override { return ok; }
    // count input sets one after another (in: count x m values, out:
    // count x n), each result evaluate's, without its last-input cache.
    void evaluateRow(const double *in, double *out, int count) const;

    int getSampleSize(int i) const { return sampleSize[i]; }
    double getEncodeMin(int i) const { return encode[i][0]; }
    double getEncodeMax(int i) const { return encode[i][1]; }
    double getDecodeMin(int i) const { return decode[i][0]; }
    double getDecodeMax(int i) const { return decode[i][1]; }
    // The samples scaled to 0..1, n per grid point, the first input varying
    // fastest. getSamples holds only those the stream delivered
    // (getDeliveredSampleCount); the others read as 1.0.
    const double *getSamples() const;
    int getSampleNumber() const { return nSamples; }
    int getDeliveredSampleCount() const;
    // One sample by index, 0 <= i < getSampleNumber().
    double getSample(int i) const;

private:
    struct Table;
    SampledFunction(const SampledFunction *func);
    void computeCornerOffsets();
    // The interpolation of evaluate for any input count, each sample read
    // through the table's bounds.
    // evaluate without the last-input cache.
    void interpolate(const double *in, double *out) const;
    void evaluateChecked(long long base, const double *f0, const double *f1, double *out) const;
    bool readSamples(Stream *str, int bits);

    int sampleSize[funcMaxInputs];
    double encode[funcMaxInputs][2];
    double decode[funcMaxOutputs][2];
    double inputMul[funcMaxInputs];
    std::shared_ptr<const int[]> cornerOffsets;
    std::shared_ptr<const Table> table;
    int nSamples;
    std::unique_ptr<double[]> sBuf;
    mutable double cacheIn[funcMaxInputs];
    mutable double cacheOut[funcMaxOutputs];
    bool ok;
};

// FunctionType 2.
class VELDRIN_EXPORT ExponentialFunction : public Function
{
public:
    explicit ExponentialFunction(Dict *dict);
    ~ExponentialFunction() override;
    std::unique_ptr<Function> copy() const override;
    int getFunctionType() const override { return 2; }
    void evaluate(const double *in, double *out) const override;
    bool isValid() const override { return ok; }

    const double *getC0() const { return c0; }
    const double *getC1() const { return c1; }
    double getE() const { return e; }

private:
    explicit ExponentialFunction(const ExponentialFunction *func);

    double c0[funcMaxOutputs];
    double c1[funcMaxOutputs];
    double e;
    bool isLinear;
    bool ok;
};

// FunctionType 3.
class VELDRIN_EXPORT StitchingFunction : public Function
{
public:
    StitchingFunction(Dict *dict, std::set<int> *usedParents, int depth = 1);
    ~StitchingFunction() override;
    std::unique_ptr<Function> copy() const override;
    int getFunctionType() const override { return 3; }
    void evaluate(const double *in, double *out) const override;
    bool isValid() const override { return ok; }

    int getNumFuncs() const { return k; }
    const Function *getFunc(int i) const { return funcs[i].get(); }
    const double *getBounds() const { return bounds.get(); }
    const double *getEncode() const { return encode.get(); }
    const double *getScale() const { return scale.get(); }

private:
    explicit StitchingFunction(const StitchingFunction *func);

    int k;
    std::unique_ptr<std::unique_ptr<Function>[]> funcs;
    std::unique_ptr<double[]> bounds;
    std::unique_ptr<double[]> encode;
    std::unique_ptr<double[]> scale;
    bool ok;
};
