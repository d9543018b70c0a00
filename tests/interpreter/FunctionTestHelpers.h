#pragma once

#include <memory>
#include <string>

#include "interpreter/Function.h"
#include "syntax/Object.h"
#include "tests/support/ObjectDoc.h"

// Functions parsed from objects of a small in-memory document.
class FunctionDoc : public ObjectDoc
{
public:
    std::unique_ptr<Function> parse(int num)
    {
        Object obj = fetch(num);
        return Function::parse(&obj);
    }
};

// A function from one dictionary (no stream data).
inline std::unique_ptr<Function> functionFromDict(const std::string &dict)
{
    FunctionDoc d;
    const int num = d.add(dict);
    return d.parse(num);
}

// A function from a stream with these dictionary entries and data.
inline std::unique_ptr<Function> functionFromStream(const std::string &entries, const std::string &data)
{
    FunctionDoc d;
    const int num = d.addStream(entries, data);
    return d.parse(num);
}

// A calculator function with one input on [-1e9, 1e9] (unless a domain is
// given) and one output on [-1e12, 1e12].
inline std::unique_ptr<Function> calculator(const std::string &program, const std::string &domain = "[-1000000000 1000000000]",
                                            const std::string &range = "[-1000000000000 1000000000000]")
{
    return functionFromStream("/FunctionType 4 /Domain " + domain + " /Range " + range, program);
}

// Evaluates with 32-value buffers, as the interface asks; the first output.
inline double eval1(const Function &f, double x)
{
    double in[funcMaxInputs] = { x };
    double out[funcMaxOutputs] = {};
    f.evaluate(in, out);
    return out[0];
}
