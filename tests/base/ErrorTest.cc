/*
 * Checks how a reported error travels: the message is formatted, bytes outside printable ASCII are
 * escaped, and the text goes to the installed callback or, without one, to standard error. The
 * callback and the quiet switch are global state, so a test that changes them puts them back
 * before it ends. stderrOf removes the callback to observe standard error, while ErrorCapture
 * records what a callback receives. Nested reports and reports from several threads are covered
 * too.
 */
#include "base/Error.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/GooString.h"
#include "tests/support/ErrorCapture.h"

namespace {

// Runs report with no callback installed and returns what reached standard error.
template<typename Report>
std::string stderrOf(Report report)
{
    // The callback must be gone before report runs, or the message would go there and the captured
    // text would be empty. It is put back only after the capture has ended.
    const ErrorCallback saved = getErrorCallback();
    setErrorCallback(nullptr);
    testing::internal::CaptureStderr();
    report();
    std::string written = testing::internal::GetCapturedStderr();
    setErrorCallback(saved);
    return written;
}

// A position of -1 means none and leaves out the parentheses, while 0 is a real position and is
// printed. 5000000000 does not fit in 32 bits, so it shows that positions are carried in a wider
// type.
TEST(ErrorTest, StandardErrorFormats)
{
    EXPECT_EQ(stderrOf([] { error(syntaxError, 1234, "Illegal character '{0:c}'", ')'); }), "Syntax Error (1234): Illegal character ')'\n");
    EXPECT_EQ(stderrOf([] { error(syntaxWarning, -1, "short form"); }), "Syntax Warning: short form\n");
    EXPECT_EQ(stderrOf([] { error(ioError, 0, "at zero"); }), "I/O Error (0): at zero\n");
    EXPECT_EQ(stderrOf([] { error(internalError, 5000000000LL, "big"); }), "Internal Error (5000000000): big\n");
}

TEST(ErrorTest, CategoryNames)
{
    const struct
    {
        ErrorCategory category;
        const char *name;
    } names[] = { { syntaxWarning, "Syntax Warning" }, { syntaxError, "Syntax Error" },       { configError, "Config Error" },
                  { commandLineError, "Command Line Error" }, { ioError, "I/O Error" },   { permissionError, "Permission Error" },
                  { unimplementedFeature, "Unimplemented Feature" }, { internalError, "Internal Error" } };
    for (const auto &entry : names) {
        EXPECT_EQ(stderrOf([&] { error(entry.category, -1, "m"); }), std::string(entry.name) + ": m\n");
    }
}

TEST(ErrorTest, EscapesBytesOutsidePrintableAscii)
{
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end after "n". It is passed as a GooString, which carries its length, so the NUL reaches the
    // output as <00>.
    const GooString withNul(std::string("n\0l", 3));
    const struct
    {
        std::string delivered;
        std::string expected;
    } cases[] = {
        { [] {
             ErrorCapture capture;
             error(syntaxError, 7, "a{0:s}b", "\n\xe9");
             return capture.records().at(0).text;
         }(),
          "a<0a><e9>b" },
        { [&] {
             ErrorCapture capture;
             error(syntaxError, 7, "{0:t}", &withNul);
             return capture.records().at(0).text;
         }(),
          "n<00>l" },
        { [] {
             ErrorCapture capture;
             // These are the edges of the printable range: space (20) and ~ (7e) pass unchanged,
             // while their neighbours 1f and 7f are escaped.
             error(syntaxError, 7, "{0:s}", " ~\x7f\x1f\xff");
             return capture.records().at(0).text;
         }(),
          " ~<7f><1f><ff>" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.delivered, c.expected);
    }
    EXPECT_EQ(stderrOf([] { error(syntaxError, -1, "tab{0:c}", '\t'); }), "Syntax Error: tab<09>\n");
}

TEST(ErrorTest, FormatsWithoutPlaceholdersAreDeliveredAsTheFormatterWritesThem)
{
    // Plain formats skip the formatter; braces and bytes to escape anywhere
    // in them (also past the first sixteen bytes or in a short tail) must
    // still take the formatted path.
    const std::string long33(33, 'a');
    // Doubled braces shrink to one and a lone closing brace stays. The 33 letters fill two blocks
    // of sixteen plus one byte, so what follows them sits in a short tail; 17 letters put the tab
    // inside the second block.
    const struct
    {
        std::string format;
        std::string expected;
    } cases[] = {
        { "End of file inside array", "End of file inside array" },
        { "", "" },
        { "a{{b}}c", "a{b}c" },
        { "x}", "x}" },
        { long33 + "{{", long33 + "{" },
        { long33 + "}}", long33 + "}" },
        { long33 + "\x01", long33 + "<01>" },
        { std::string(17, 'b') + "\t" + std::string(20, 'c'), std::string(17, 'b') + "<09>" + std::string(20, 'c') },
        { "\xe9t\x7f", "<e9>t<7f>" },
        { " ~", " ~" },
    };
    for (const auto &c : cases) {
        // Names the failing row, since the check sits in a loop.
        SCOPED_TRACE(c.format);
        ErrorCapture capture;
        error(syntaxWarning, 3, c.format.c_str());
        ASSERT_EQ(capture.count(), 1u);
        EXPECT_EQ(capture.records()[0].text, c.expected);
        EXPECT_EQ(capture.records()[0].position, 3);
    }
    EXPECT_EQ(stderrOf([] { error(syntaxError, 12, "plain"); }), "Syntax Error (12): plain\n");
}

TEST(ErrorTest, CallbackReceivesCategoryPositionAndText)
{
    ErrorCapture capture;
    error(permissionError, 42, "value {0:d}", 9);
    error(configError, -1, "second");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, permissionError);
    EXPECT_EQ(records[0].position, 42);
    EXPECT_EQ(records[0].text, "value 9");
    EXPECT_EQ(records[1].category, configError);
    EXPECT_EQ(records[1].position, -1);
    // contains looks for part of a text within one category: "sec" is found in "second" as
    // configError but not as syntaxError.
    EXPECT_TRUE(capture.contains(configError, "sec"));
    EXPECT_FALSE(capture.contains(syntaxError, "sec"));
}

// Messages are formatted into a buffer each thread reuses; a report made
// from inside the callback must not overwrite the text the callback holds.
std::vector<std::string> nestedTexts;

// The first call finds the list empty, adds a marker and reports from inside itself. The marker
// has to go in before that report, or the inner call would find the list empty too and recurse
// without end. before is a copy made on entry, so comparing it with msg afterwards shows whether
// the inner report changed the outer text.
void reportingCallback(ErrorCategory, long long, const char *msg)
{
    const std::string before = msg;
    if (nestedTexts.empty()) {
        nestedTexts.push_back("");
        error(syntaxError, -1, "inner report {0:d}", 2);
    }
    nestedTexts.push_back(before + (before == msg ? "" : " (overwritten)"));
}

TEST(ErrorTest, ReportFromInsideTheCallbackKeepsTheOuterText)
{
    const ErrorCallback saved = getErrorCallback();
    setErrorCallback(&reportingCallback);
    // An empty list is what makes the callback report once more, so only the first of the three
    // messages below nests.
    nestedTexts.clear();
    error(syntaxError, 7, "outer report {0:s}", "one");
    // A long message, then a short one: the reused buffer holds no stale tail.
    error(syntaxError, 8, "{0:s}", std::string(5000, 'x').c_str());
    error(syntaxError, 9, "ab\x01");
    setErrorCallback(saved);
    // The inner text comes before the outer one because the outer call adds its own text only
    // after the nested report has returned.
    EXPECT_EQ(nestedTexts, (std::vector<std::string> { "", "inner report 2", "outer report one", std::string(5000, 'x'), "ab<01>" }));
}

// The switch holds back standard error only; a callback still gets the message. It is turned off
// again at the end, since it would otherwise silence the later tests that read standard error.
TEST(ErrorTest, QuietSwitchSilencesOnlyStandardError)
{
    setErrorQuiet(true);
    EXPECT_EQ(stderrOf([] { error(syntaxError, 1, "hidden"); }), "");
    {
        ErrorCapture capture;
        error(syntaxError, 1, "delivered");
        EXPECT_TRUE(capture.contains("delivered"));
    }
    setErrorQuiet(false);
    EXPECT_EQ(stderrOf([] { error(syntaxError, -1, "shown"); }), "Syntax Error: shown\n");
}

// A text reported as its own message goes the same ways as a formatted one
// and counts as a report.
TEST(ErrorTest, PlainTextsTakeTheSameRoutes)
{
    EXPECT_EQ(stderrOf([] { errorPlain(syntaxError, 12, "Illegal character <7f> in hex string"); }),
              "Syntax Error (12): Illegal character <7f> in hex string\n");
    EXPECT_EQ(stderrOf([] { errorPlain(ioError, -1, "plain"); }), "I/O Error: plain\n");
    setErrorQuiet(true);
    EXPECT_EQ(stderrOf([] { errorPlain(syntaxError, 1, "hidden"); }), "");
    setErrorQuiet(false);
    ErrorCapture capture;
    // The counter is compared with its value just before the call, because earlier reports have
    // already raised it.
    const unsigned long long before = getErrorReportCount();
    errorPlain(syntaxWarning, 5, "delivered");
    EXPECT_EQ(getErrorReportCount(), before + 1);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, syntaxWarning);
    EXPECT_EQ(records[0].position, 5);
    EXPECT_EQ(records[0].text, "delivered");
}

// Captures nest like scopes: the inner one takes the messages while it lives and does not pass
// them on, then the outer one receives again. After both are gone the callback from before the
// test is back.
TEST(ErrorTest, CaptureRestoresThePreviousCallback)
{
    const ErrorCallback before = getErrorCallback();
    {
        ErrorCapture outer;
        {
            ErrorCapture inner;
            error(syntaxWarning, -1, "inner");
            EXPECT_TRUE(inner.contains("inner"));
        }
        error(syntaxWarning, -1, "outer");
        EXPECT_TRUE(outer.contains("outer"));
        EXPECT_FALSE(outer.contains("inner"));
    }
    EXPECT_EQ(getErrorCallback(), before);
}

TEST(ErrorTest, ResettingTheCallbackRestoresStandardError)
{
    const ErrorCallback saved = getErrorCallback();
    // Static, so that the lambda can use it without capturing; a lambda with captures would not
    // convert to a plain function pointer.
    static int calls = 0;
    setErrorCallback([](ErrorCategory, long long, const char *) { ++calls; });
    error(syntaxWarning, -1, "to the callback");
    setErrorCallback(nullptr);
    testing::internal::CaptureStderr();
    error(syntaxWarning, -1, "back");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Syntax Warning: back\n");
    // Still 1: the second message went to standard error and no longer to the removed callback.
    EXPECT_EQ(calls, 1);
    setErrorCallback(saved);
}

// Kept outside the test so that the callbacks can reach them without captures, and atomic because
// several threads raise them at once.
std::atomic<int> firstCount { 0 };
std::atomic<int> secondCount { 0 };

// Rendering threads report while another thread swaps the callback: every
// message reaches one of the two callbacks (the pointer is read whole).
TEST(ErrorTest, CallbackSwappedWhileThreadsReport)
{
    const ErrorCallback saved = getErrorCallback();
    const ErrorCallback first = [](ErrorCategory, long long, const char *) { ++firstCount; };
    const ErrorCallback second = [](ErrorCategory, long long, const char *) { ++secondCount; };
    // Installed before the threads start, so that no message can reach the saved callback and be
    // missed by both counters.
    setErrorCallback(first);
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::vector<std::thread> reporters;
    for (int t = 0; t < threads; ++t) {
        reporters.emplace_back([] {
            for (int i = 0; i < perThread; ++i) {
                error(syntaxWarning, i, "concurrent");
            }
        });
    }
    for (int i = 0; i < 1000; ++i) {
        setErrorCallback(i % 2 ? first : second);
    }
    // The threads must finish before the saved callback returns; a late message would go there and
    // the sum would fall short.
    for (std::thread &t : reporters) {
        t.join();
    }
    setErrorCallback(saved);
    // How the messages split depends on timing, so only the sum is fixed: 4 threads with 2000
    // messages make 8000.
    EXPECT_EQ(firstCount + secondCount, threads * perThread);
}

} // namespace
