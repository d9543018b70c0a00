/*
 * Feeds small hand-written function objects to the function parser and checks the result, the
 * reported message, and the values computed inside, at the ends of and outside the domain. A
 * typical test builds PDF text, parses it through a helper, asserts that a function came back
 * before using it, and then evaluates. Tests that expect messages, or none at all, put an
 * ErrorCapture in scope before parsing, because the messages arise during the parse. Expected
 * values are worked out by hand from the function's own numbers, so a change in clipping,
 * interpolation, NaN handling or nesting limits shows up here as a wrong value. The calls that
 * evaluate directly pass arrays of the full maximum size, whatever the function's own input and
 * output counts.
 */
#include "interpreter/Function.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "interpreter/PostScriptFunction.h"
#include "syntax/Object.h"
#include "tests/interpreter/FunctionTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/VtableSlot.h"

namespace {

// NaN compares unequal to everything, itself included, so a NaN result has to be checked with
// std::isnan and not with EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(FunctionLayoutTest, VirtualSlotOrderIsFixed)
{
    // The list order is the expected slot order: copy in slot 2, then getFunctionType 3,
    // differsFrom 4, evaluate 5 and isValid 6. Reordering these virtuals in the class, or
    // declaring a new one ahead of them, shifts the numbers and fails the test.
    const std::vector<std::ptrdiff_t> slots = { slotOf(&Function::copy), slotOf(&Function::getFunctionType), slotOf(&Function::differsFrom),
                                                slotOf(&Function::evaluate), slotOf(&Function::isValid) };
    for (size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i) + 2) << "Function slot " << i;
    }
}

// Malformed functions: each row's message, and no function.
TEST(FunctionParseTest, MalformedFunctionsReportTheirCause)
{
    // A row with a null stream holds a complete object, while a row with data holds only the
    // dictionary's entries, without the enclosing brackets. Where a row has more than one flaw,
    // its message also fixes the order of the checks: the type 0 dictionary with neither Range nor
    // stream must report the missing range, not the missing stream.
    const struct
    {
        const char *dict;
        const char *stream; // data, or null for a plain dictionary
        const char *message;
    } rows[] = {
        { "/Foo", nullptr, "Expected function dictionary or stream" },
        { "42", nullptr, "Expected function dictionary or stream" },
        { "<< /Domain [0 1] >>", nullptr, "Function type is missing or wrong type" },
        { "<< /FunctionType 2.0 /Domain [0 1] >>", nullptr, "Function type is missing or wrong type" },
        { "<< /FunctionType 1 /Domain [0 1] >>", nullptr, "Unimplemented function type (1)" },
        { "<< /FunctionType 7 /Domain [0 1] >>", nullptr, "Unimplemented function type (7)" },
        { "<< /FunctionType 2 /N 1 >>", nullptr, "Function is missing domain" },
        { "<< /FunctionType 2 /N 1 /Domain [0 (a)] >>", nullptr, "Illegal value in function domain array" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1] /Range [0 /x] >>", nullptr, "Illegal value in function range array" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1 0 1] >>", nullptr, "Exponential function with more than one input" },
        { "<< /FunctionType 2 /N 1 /Domain [] >>", nullptr, "Exponential function with more than one input" },
        { "<< /FunctionType 2 /Domain [0 1] >>", nullptr, "Function has missing or invalid N" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1] /Range [0 1 0 1] /C0 [0] >>", nullptr, "Function's C0 array is wrong length" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1] /Range [0 1 0 1] >>", nullptr, "Function's C0 array is wrong length" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1] /C0 [0 (x)] >>", nullptr, "Illegal value in function C0 array" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1] /C0 [0 0] >>", nullptr, "Function's C1 array is wrong length" },
        { "<< /FunctionType 2 /N 1 /Domain [0 1] /C0 [0 0] /C1 [1 /a] >>", nullptr, "Illegal value in function C1 array" },
        { "<< /FunctionType 3 /Domain [0 1 0 1] >>", nullptr, "Stitching function with more than one input" },
        { "<< /FunctionType 3 /Domain [0 1] >>", nullptr, "Missing 'Functions' entry in stitching function" },
        { "<< /FunctionType 3 /Domain [0 1] /Functions [] /Encode [] >>", nullptr, "Missing or invalid 'Bounds' entry in stitching function" },
        { "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 /C0 [0 0] /C1 [1 1] >>] "
          "/Bounds [0.5] /Encode [0 1 0 1] >>",
          nullptr, "Incompatible subfunctions in stitching function" },
        { "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] /Bounds [0] /Encode [0 1] >>", nullptr,
          "Missing or invalid 'Bounds' entry in stitching function" },
        { "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] "
          "/Bounds [/a] /Encode [0 1 0 1] >>",
          nullptr, "Invalid type in 'Bounds' array in stitching function" },
        { "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] /Bounds [] /Encode [0] >>", nullptr,
          "Missing or invalid 'Encode' entry in stitching function" },
        { "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] /Bounds [] /Encode [0 /x] >>", nullptr,
          "Invalid type in 'Encode' array in stitching function" },
        { "<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>", nullptr, "Type 0 function is missing range" },
        { "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", nullptr, "Type 0 function isn't a stream" },
        { "/FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1] /BitsPerSample 8", "\x00\xff",
          "Sampled functions with more than 16 inputs are unsupported" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", "\x00\xff", "Function has missing or invalid size array" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.5] /BitsPerSample 8", "\x00\xff", "Illegal value in function size array" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8", "\x00\xff", "Illegal non-positive value in function size array" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2]", "\x00\xff", "Function has missing or invalid BitsPerSample" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 33", "\x00\xff", "Function invalid BitsPerSample" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 0", "\x00\xff", "Function invalid BitsPerSample" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Encode [0 /a]", "\x00\xff", "Illegal value in function encode array" },
        { "/FunctionType 0 /Domain [1 1] /Range [0 1] /Size [2] /BitsPerSample 8", "\x00\xff", "Illegal value in function domain array" },
        { "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Decode [0 /a]", "\x00\xff", "Illegal value in function decode array" },
        // 2^31 samples overflow an int; 4 * 2^90 overflows 64 bits.
        { "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [32768 32768] /BitsPerSample 8", "\x00\xff", "Function has invalid number of samples" },
        { "/FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [1073741824 1073741824 1073741824] /BitsPerSample 8", "\x00\xff",
          "Function has invalid number of samples" },
        { "/FunctionType 4 /Domain [0 1]", "{ }", "Type 4 function is missing range" },
        { "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", nullptr, "Type 4 function isn't a stream" },
        { "/FunctionType 4 /Domain [0 1] /Range [0 1]", "dup mul", "Expected '{' at start of PostScript function" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.dict);
        // A fresh capture for each row, created before the parse, keeps the check tied to the
        // messages of that row.
        ErrorCapture errors;
        std::unique_ptr<Function> f;
        if (row.stream) {
            // The binary rows start with a zero byte, so strlen gives 0 for them and the 2 added
            // here makes up their real length. Text rows such as "{ }" get 0 added to their strlen
            // of 3. A new row whose data begins with a zero byte must therefore be exactly two
            // bytes long, or the length has to be given some other way.
            f = functionFromStream(row.dict, std::string(row.stream, std::strlen(row.stream) + (row.stream[0] == 0 ? 2 : 0)));
        } else {
            f = functionFromDict(row.dict);
        }
        EXPECT_EQ(f, nullptr);
        // The message only has to be among those captured, so further messages do not fail the
        // row. On failure the first captured text is printed, with a placeholder when there is
        // none, since records()[0] needs at least one record.
        EXPECT_TRUE(errors.contains(syntaxError, row.message)) << (errors.empty() ? std::string("(no message)") : errors.records()[0].text);
    }
}

TEST(FunctionParseTest, DomainAndRangeLimits)
{
    // Limits are counted in pairs, so 66 numbers make 33 inputs or outputs, one more than allowed,
    // and 65 numbers make 32 pairs with one number left over.
    std::string domain65, domain66, range66;
    for (int i = 0; i < 65; ++i) {
        domain65 += i % 2 ? "1 " : "0 ";
    }
    // The 65 numbers end in a 0 at index 64, so this 1 completes the 33rd pair.
    domain66 = domain65 + "1";
    range66 = domain66;
    {
        ErrorCapture errors;
        EXPECT_EQ(calculator("{ }", "[" + domain66 + "]", "[0 1]"), nullptr);
        EXPECT_TRUE(errors.contains("Functions with more than 32 inputs are unsupported"));
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(calculator("{ }", "[0 1]", "[" + range66 + "]"), nullptr);
        EXPECT_TRUE(errors.contains("Functions with more than 32 outputs are unsupported"));
    }
    // 65 elements: the odd last one is ignored.
    auto f = calculator("{ }", "[" + domain65 + "]", "[0 1]");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getInputSize(), 32);
    // Five numbers make two inputs, and the 9 is dropped. The program pops one of the two, which
    // leaves one value for the single output.
    auto g = calculator("{ pop }", "[0 1 0 1 9]", "[0 1]");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getInputSize(), 2);
}

TEST(IdentityFunctionTest, CopiesAll32Values)
{
    Object name(objName, "Identity");
    auto f = Function::parse(&name);
    ASSERT_NE(f, nullptr);
    // Identity reports type 0, although a dictionary with FunctionType 0 parses to a sampled
    // function that reports 1. The reported type is thus not simply the number in the file.
    EXPECT_EQ(f->getFunctionType(), 0);
    EXPECT_EQ(f->getInputSize(), 32);
    EXPECT_EQ(f->getOutputSize(), 32);
    EXPECT_FALSE(f->getHasRange());
    EXPECT_EQ(f->getDomainMin(31), 0);
    EXPECT_EQ(f->getDomainMax(31), 1);
    double in[funcMaxInputs], out[funcMaxOutputs] = {};
    for (int i = 0; i < funcMaxInputs; ++i) {
        // The inputs run from -3 to 43.5, mostly outside the 0 to 1 domain, and differ at each
        // index. Clipping any of them or mixing up two positions would therefore change an output.
        in[i] = i * 1.5 - 3;
    }
    f->evaluate(in, out);
    for (int i = 0; i < funcMaxOutputs; ++i) {
        EXPECT_EQ(out[i], in[i]);
    }
    auto c = f->copy();
    EXPECT_EQ(c->getFunctionType(), 0);
    EXPECT_TRUE(c->isValid());
}

// A 1-in, 1-out sampled function over 8-bit samples.
std::unique_ptr<Function> sampled1(const std::string &samples, const std::string &extra = "")
{
    // Size is taken from the byte count, so at 8 bits the table is exactly as long as its data.
    // Callers build samples containing zero bytes with an explicit length, because a plain literal
    // would end at the first zero.
    return functionFromStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [" + std::to_string(samples.size()) + "] /BitsPerSample 8 " + extra, samples);
}

TEST(SampledFunctionTest, InterpolatesAndUsesTheLastCellAtTheTop)
{
    auto f = sampled1(std::string("\x00\x80\xff", 3));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFunctionType(), 1);
    EXPECT_DOUBLE_EQ(eval1(*f, 0), 0);
    // With three samples the domain 0 to 1 maps to positions 0 to 2. Input 0.25 lands at position
    // 0.5, halfway between codes 0 and 128, and 0.5 lands exactly on the middle sample.
    EXPECT_DOUBLE_EQ(eval1(*f, 0.25), 0.5 * 128 / 255);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 128.0 / 255);
    // The domain maximum is the last cell at fraction 1: exactly the last sample.
    EXPECT_EQ(eval1(*f, 1), 1.0);
    // No input clip: sample space clips, and NaN selects the first sample.
    EXPECT_EQ(eval1(*f, 7), 1.0);
    // -7 maps to position -14, which is clipped to 0 and gives the first sample; 7 maps to 14 and
    // is clipped to 2, the last one.
    EXPECT_EQ(eval1(*f, -7), 0.0);
    EXPECT_EQ(eval1(*f, inf), 1.0);
    EXPECT_EQ(eval1(*f, -inf), 0.0);
    EXPECT_EQ(eval1(*f, nan), 0.0);
}

TEST(SampledFunctionTest, EncodeDecodeAndTheirDefaults)
{
    const std::string samples("\x00\x80\xff", 3);
    // Encode of the wrong length is ignored.
    auto wrongLength = sampled1(samples, "/Encode [0 1 2]");
    ASSERT_NE(wrongLength, nullptr);
    // Three numbers cannot serve one input, so the default Encode of 0 to Size - 1, here [0 2],
    // applies and 0.5 still reaches the middle sample.
    EXPECT_DOUBLE_EQ(eval1(*wrongLength, 0.5), 128.0 / 255);
    // Encode [2 0] reverses the table.
    auto reversed = sampled1(samples, "/Encode [2 0]");
    ASSERT_NE(reversed, nullptr);
    // Input 0 is encoded to position 2, the 0xff sample, and input 1 to position 0.
    EXPECT_EQ(eval1(*reversed, 0), 1.0);
    EXPECT_EQ(eval1(*reversed, 1), 0.0);
    // Decode [1 0] inverts; the Range clip still applies afterwards.
    auto inverted = functionFromStream("/FunctionType 0 /Domain [0 1] /Range [0 0.75] /Decode [1 0] /Size [3] /BitsPerSample 8", samples);
    ASSERT_NE(inverted, nullptr);
    // The first sample, 0, decodes to 1 and is then clipped to 0.75. Clipping before decoding
    // would leave the 0 alone and give 1 here.
    EXPECT_DOUBLE_EQ(eval1(*inverted, 0), 0.75);
    EXPECT_EQ(eval1(*inverted, 1), 0.0);
}

TEST(SampledFunctionTest, SizeOneInputDoesNotInterpolate)
{
    // Two inputs, Size [1 2], two outputs per grid point.
    auto f = functionFromStream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1] /Size [1 2] /BitsPerSample 8", std::string("\x00\xff\xff\x00", 4));
    ASSERT_NE(f, nullptr);
    // The first input has a single grid position, so no value of x may change the result. The
    // samples hold both outputs of one grid point together: (0, 1) at y = 0 and (1, 0) at y = 1.
    // At y = 0.25 that gives 0.75 * 0 + 0.25 * 1 = 0.25 and 0.75 * 1 + 0.25 * 0 = 0.75.
    for (double x : { -1.0, 0.0, 0.3, 1.0, 5.0 }) {
        double in[funcMaxInputs] = { x, 0.25 }, out[funcMaxOutputs] = {};
        f->evaluate(in, out);
        EXPECT_DOUBLE_EQ(out[0], 0.25);
        EXPECT_DOUBLE_EQ(out[1], 0.75);
    }
}

TEST(SampledFunctionTest, MultilinearInterpolationInTwoInputs)
{
    // Corners (0,0)=0, (1,0)=0.2, (0,1)=0.4, (1,1)=1 as 16-bit samples.
    const std::string data("\x00\x00\x33\x33\x66\x66\xff\xff", 8);
    // The first input varies fastest in the data, so the second sample, 0x3333 or 13107 / 65535 =
    // 0.2, belongs to (1,0) and the third to (0,1).
    auto f = functionFromStream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 16", data);
    ASSERT_NE(f, nullptr);
    double in[funcMaxInputs] = { 0.5, 0.5 }, out[funcMaxOutputs] = {};
    f->evaluate(in, out);
    EXPECT_NEAR(out[0], (0 + 0.2 + 0.4 + 1) / 4, 1e-12);
    // Unequal inputs tell the axes apart: on the edge x = 1 the result is 0.75 * 0.2 + 0.25 * 1 =
    // 0.4, whereas swapped axes would give 0.75 * 0.4 + 0.25 * 1 = 0.55.
    in[0] = 1;
    in[1] = 0.25;
    f->evaluate(in, out);
    EXPECT_NEAR(out[0], 0.75 * 0.2 + 0.25 * 1, 1e-12);
}

TEST(SampledFunctionTest, EveryBitWidthUnpacks)
{
    // Two samples per width: the maximum code, then 1, packed MSB first.
    for (int bits = 1; bits <= 32; ++bits) {
        SCOPED_TRACE(bits);
        // One entry per bit, first bit first. For a width of 3 the list is 1 1 1 0 0 1, which
        // packs into the single byte 0xe4 with two zero bits of padding.
        std::vector<int> bitsOut;
        for (int i = 0; i < bits; ++i) {
            bitsOut.push_back(1);
        }
        for (int i = 0; i < bits - 1; ++i) {
            bitsOut.push_back(0);
        }
        bitsOut.push_back(1);
        // Rounds up to whole bytes, and the zero fill leaves the padding bits clear, so the loop
        // below only has to set the ones.
        std::string data((bitsOut.size() + 7) / 8, '\0');
        for (size_t i = 0; i < bitsOut.size(); ++i) {
            if (bitsOut[i]) {
                data[i / 8] = static_cast<char>(data[i / 8] | (0x80 >> (i % 8)));
            }
        }
        auto f = functionFromStream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample " + std::to_string(bits), data);
        ASSERT_NE(f, nullptr);
        // The cast relies on a FunctionType 0 stream having parsed to a SampledFunction, which is
        // why the null check must come first.
        const auto *s = static_cast<const SampledFunction *>(f.get());
        // Padding must not count as samples: at width 1 the byte has room for eight, but Size
        // allows two.
        ASSERT_EQ(s->getDeliveredSampleCount(), 2);
        EXPECT_EQ(s->getSample(0), 1.0);
        // Samples are scaled by the largest code, so code 1 at width 8 reads as 1/255. The 64-bit
        // shift is needed because 1 << 32 does not fit a 32-bit int at the last width.
        EXPECT_DOUBLE_EQ(s->getSample(1), 1.0 / static_cast<double>((1ULL << bits) - 1));
    }
}

long peakKilobytes()
{
    // On Linux ru_maxrss is the peak resident size in kilobytes. It does not fall when memory is
    // freed, so the difference between two readings also catches a large table that was allocated
    // only briefly.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SampledFunctionTest, ShortStreamKeepsDeliveredSamplesAndReadsTheRestAsTop)
{
    // 30 bytes for a 16384 x 16384 table (2 GB as doubles): only what arrived
    // is stored; the rest reads as 1.0 at every width.
    const long before = peakKilobytes();
    const std::string data(30, '\x40');
    for (int bits : { 4, 8, 16, 32 }) {
        SCOPED_TRACE(bits);
        auto f = functionFromStream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [16384 16384] /BitsPerSample " + std::to_string(bits), data);
        ASSERT_NE(f, nullptr);
        const auto *s = static_cast<const SampledFunction *>(f.get());
        EXPECT_EQ(s->getSampleNumber(), 16384 * 16384);
        // The 240 bits make 60, 30, 15 and 7 complete samples; at 32 bits the integer division
        // drops the half sample at the end.
        EXPECT_EQ(s->getDeliveredSampleCount(), 30 * 8 / bits);
        // Both inputs at 0 select the first delivered sample, about 0.25 at each width, while both
        // at 1 select the last grid point, far beyond the 30 bytes, which has to read as 1.0.
        double in[funcMaxInputs] = { 0, 0 }, out[funcMaxOutputs] = {};
        f->evaluate(in, out);
        EXPECT_LT(out[0], 0.5);
        in[0] = 1;
        in[1] = 1;
        f->evaluate(in, out);
        EXPECT_EQ(out[0], 1.0);
    }
    // The limit is 64 MB for all four widths together. Filling in the whole table would need 2^28
    // samples, 256 MB even at one byte each.
    EXPECT_LT(peakKilobytes() - before, 64 * 1024);
}

TEST(SampledFunctionTest, CacheHitsOnRepeatsAndNeverOnNaN)
{
    auto f = sampled1(std::string("\x00\xff", 2));
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 0.5);
    // A cache that compares inputs cannot hit on NaN, as NaN is unequal to itself, so the repeated
    // call has to compute the first sample again.
    EXPECT_EQ(eval1(*f, nan), 0.0);
    EXPECT_EQ(eval1(*f, nan), 0.0);
    // The primed cache (domain minimum - 1) is not a hit for that value.
    auto g = sampled1(std::string("\x00\xff", 2));
    EXPECT_EQ(eval1(*g, -1), 0.0);
    EXPECT_EQ(eval1(*g, 1), 1.0);
}

TEST(SampledFunctionTest, CopiesShareSamplesAndKeepTheirOwnCache)
{
    auto f = sampled1(std::string("\x00\x80\xff", 3));
    ASSERT_NE(f, nullptr);
    auto c = f->copy();
    const auto *s = static_cast<const SampledFunction *>(f.get());
    const auto *sc = static_cast<const SampledFunction *>(c.get());
    EXPECT_EQ(s->getSamples(), sc->getSamples());
    // Original and copy are evaluated in turn at different inputs, so each has to answer for the
    // input it was just given, whatever the other last computed.
    EXPECT_DOUBLE_EQ(eval1(*c, 1), 1.0);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 128.0 / 255);
    EXPECT_DOUBLE_EQ(eval1(*c, 0.5), 128.0 / 255);
    EXPECT_DOUBLE_EQ(eval1(*f, 1), 1.0);
    // By now the original was last evaluated at 1 and the copy at 0.5, so the contents of the
    // cache must not count as a difference.
    EXPECT_FALSE(f->differsFrom(c.get()));
}

TEST(SampledFunctionTest, DiffersFromComparesSamples)
{
    auto a = sampled1(std::string("\x00\x80\xff", 3));
    auto same = sampled1(std::string("\x00\x80\xff", 3));
    auto other = sampled1(std::string("\x00\x81\xff", 3));
    auto longer = sampled1(std::string("\x00\x80\xff\xff", 4));
    auto exp = functionFromDict("<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    // All five pointers are checked at once, because the lines below dereference them.
    ASSERT_TRUE(a && same && other && longer && exp);
    EXPECT_FALSE(a->differsFrom(same.get()));
    EXPECT_TRUE(a->differsFrom(other.get()));
    EXPECT_TRUE(a->differsFrom(longer.get()));
    // Functions of different types answer false in both directions, so a false result alone does
    // not show that two functions are equal; the types have to be compared as well.
    EXPECT_FALSE(a->differsFrom(exp.get()));
    EXPECT_FALSE(exp->differsFrom(a.get()));
}

TEST(ExponentialFunctionTest, EvaluatesAndClips)
{
    auto f = functionFromDict("<< /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 2 >>");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFunctionType(), 2);
    EXPECT_EQ(f->getOutputSize(), 2);
    double in[funcMaxInputs] = { 0.5 }, out[funcMaxOutputs] = {};
    f->evaluate(in, out);
    // Each output is C0 + x^N * (C1 - C0). With x^N = 0.25 the first gives 0 + 0.25 * 1 and the
    // second 1 + 0.25 * (-1) = 0.75.
    EXPECT_DOUBLE_EQ(out[0], 0.25);
    EXPECT_DOUBLE_EQ(out[1], 0.75);
    // Inputs clip to the domain; NaN goes to its minimum.
    EXPECT_DOUBLE_EQ(eval1(*f, 3), 1.0);
    EXPECT_DOUBLE_EQ(eval1(*f, nan), 0.0);
    EXPECT_DOUBLE_EQ(eval1(*f, -inf), 0.0);

    // Without C0 and C1: x^N.
    auto g = functionFromDict("<< /FunctionType 2 /Domain [0 4] /N 0.5 >>");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getOutputSize(), 1);
    EXPECT_DOUBLE_EQ(eval1(*g, 4), 2.0);
    // N within 1e-10 of 1 is linear.
    auto lin = functionFromDict("<< /FunctionType 2 /Domain [-2 2] /N 1.00000000001 >>");
    ASSERT_NE(lin, nullptr);
    // pow of -2 with this not quite whole exponent would be NaN, so an exact -2 shows that the
    // linear path was taken.
    EXPECT_EQ(eval1(*lin, -2), -2.0);
}

TEST(ExponentialFunctionTest, NegativeDomainWithFractionalExponent)
{
    // pow of a negative base gives NaN: kept without a Range, the minimum with one.
    auto f = functionFromDict("<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::isnan(eval1(*f, -0.5)));
    auto g = functionFromDict("<< /FunctionType 2 /Domain [-1 1] /Range [0.25 1] /N 0.5 >>");
    ASSERT_NE(g, nullptr);
    // NaN fails every ordered comparison, so a clip has to handle it expressly; here it must end
    // at the lower bound, 0.25.
    EXPECT_EQ(eval1(*g, -0.5), 0.25);
}

TEST(ExponentialFunctionTest, OverlongC0IsCutTo32)
{
    // Forty entries of "1 ", 80 characters in all; the loop puts a digit at each even position and
    // leaves the spaces between.
    std::string c(40 * 2, ' ');
    for (int i = 0; i < 40; ++i) {
        c[2 * i] = '1';
    }
    ErrorCapture errors;
    auto f = functionFromDict("<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [" + c + "] /C1 [1] >>");
    EXPECT_EQ(f, nullptr); // C1 does not match the 32 outputs
    // The C0 message does not end the parse: the first 32 values are kept and set the output
    // count, and it is the single C1 value that makes the parse fail.
    EXPECT_TRUE(errors.contains("Function's C0 array is wrong length"));
    EXPECT_TRUE(errors.contains("Function's C1 array is wrong length"));
}

const char *const linear = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
// Equal C0 and C1 give 7 for every input, a value the linear function cannot return, so a result
// of 7 shows which subfunction answered.
const char *const constant = "<< /FunctionType 2 /Domain [0 1] /C0 [7] /C1 [7] /N 1 >>";

TEST(StitchingFunctionTest, BoundsSelectTheRightSubfunction)
{
    auto f = functionFromDict(std::string("<< /FunctionType 3 /Domain [0 1] /Functions [") + constant + " " + linear + "] /Bounds [0.5] /Encode [0 1 0 1] >>");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFunctionType(), 3);
    EXPECT_EQ(eval1(*f, 0.4999), 7.0);
    // A bound belongs to the subfunction on its right: 0.5 goes to the linear one and is encoded
    // to 0. From there 0.5 to 1 stretches over 0 to 1, so 0.75 becomes 0.5.
    EXPECT_DOUBLE_EQ(eval1(*f, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.75), 0.5);
    EXPECT_DOUBLE_EQ(eval1(*f, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(eval1(*f, 9.0), 1.0);
    // NaN and minus infinity both go to the domain minimum, 0, and so to the first subfunction.
    EXPECT_EQ(eval1(*f, nan), 7.0);
    EXPECT_EQ(eval1(*f, -inf), 7.0);
    auto c = f->copy();
    EXPECT_DOUBLE_EQ(eval1(*c, 0.75), 0.5);
}

TEST(StitchingFunctionTest, LoopsAndDeepChainsFailWithoutMessage)
{
    {
        FunctionDoc d;
        // The number is taken before the object is added, so that the dictionary can refer to
        // itself.
        const int num = d.nextNumber();
        d.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + std::to_string(num) + " 0 R] /Bounds [] /Encode [0 1] >>");
        ErrorCapture errors;
        EXPECT_EQ(d.parse(num), nullptr);
        EXPECT_TRUE(errors.empty());
    }
    // Distinct functions chained deeper than 32: refused as a loop, also at
    // 10^4 levels (no deep recursion).
    for (int depth : { 32, 40, 10000 }) {
        FunctionDoc d;
        const int first = d.nextNumber();
        for (int i = 0; i < depth; ++i) {
            // Each function names the object added right after it, so the additions must stay
            // consecutive, with the linear function last. A single subfunction takes no Bounds and
            // one Encode pair.
            d.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + std::to_string(first + i + 1) + " 0 R] /Bounds [] /Encode [0 1] >>");
        }
        d.add(linear);
        ErrorCapture errors;
        auto f = d.parse(first);
        // Only the stitching functions count towards the depth here: 32 of them above the linear
        // one still parse, while 40 and 10000 do not.
        EXPECT_EQ(f != nullptr, depth <= funcMaxNesting) << depth;
        EXPECT_TRUE(errors.empty());
        if (f) {
            // Every level maps 0 to 1 onto itself, so the input reaches the linear function
            // unchanged.
            EXPECT_DOUBLE_EQ(eval1(*f, 0.25), 0.25);
        }
    }
}

TEST(StitchingFunctionTest, SharedSubfunctionIsNoLoop)
{
    FunctionDoc d;
    const int sub = d.add(linear);
    const std::string ref = std::to_string(sub) + " 0 R";
    // Using one object twice side by side is allowed, so the loop check has to look at the chain
    // of enclosing functions and not at every object met so far. The second Encode pair is
    // reversed: 0.25 becomes 0.5 in the first half, and 0.75, the middle of the second half,
    // becomes 0.5 too.
    const int num = d.add("<< /FunctionType 3 /Domain [0 1] /Functions [" + ref + " " + ref + "] /Bounds [0.5] /Encode [0 1 1 0] >>");
    auto f = d.parse(num);
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.25), 0.5);
    EXPECT_DOUBLE_EQ(eval1(*f, 0.75), 0.5);
}

} // namespace
