/*
 * Runs PSOutputSink against real targets: files, standard output, a pipe descriptor, a callback
 * and shell commands. A test opens a sink, writes to it, calls finish and then compares the bytes
 * that arrived and the errors caught on the way. The pipe tests also watch the process-wide
 * SIGPIPE action, which is ignored while a pipe sink is open and must be put back afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "postscript/PSOutputSink.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// stream is the pointer given to openCallback and has to point to a std::string. The length is
// passed on because the data need not end in a null byte.
void appendTo(void *stream, const char *data, unsigned int length)
{
    static_cast<std::string *>(stream)->append(data, length);
}

TEST(PSOutputSinkTest, FileReceivesEveryByteAndClosesOnce)
{
    const std::string path = tempPath("sink-file.ps");
    ErrorCapture errors;
    auto sink = PSOutputSink::open(path.c_str());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->getFileType(), psFile);
    sink->write("%!PS\n", 5);
    sink->write(std::string(100000, 'x').c_str(), 100000);
    EXPECT_TRUE(sink->finish());
    // A second finish repeats the first answer, and destroying the sink afterwards must report no
    // error.
    EXPECT_TRUE(sink->finish());
    sink.reset();
    EXPECT_EQ(readFileBytes(path), "%!PS\n" + std::string(100000, 'x'));
    EXPECT_TRUE(errors.empty());
}

TEST(PSOutputSinkTest, SinksThatCannotOpenReportAndAnswerNull)
{
    ErrorCapture errors;
    EXPECT_EQ(PSOutputSink::open("/nonexistent-dir/out.ps"), nullptr);
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open PostScript file '/nonexistent-dir/out.ps'"));
    EXPECT_EQ(PSOutputSink::openDescriptor(-1), nullptr);
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open PostScript file descriptor '-1'"));
    EXPECT_EQ(PSOutputSink::openCallback(nullptr, nullptr), nullptr);
}

TEST(PSOutputSinkTest, StandardOutputByNameAndDescriptorStaysOpen)
{
    auto byName = PSOutputSink::open("-");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->getFileType(), psStdout);
    EXPECT_TRUE(byName->finish());
    auto byDescriptor = PSOutputSink::openDescriptor(fileno(stdout));
    ASSERT_NE(byDescriptor, nullptr);
    EXPECT_EQ(byDescriptor->getFileType(), psStdout);
    EXPECT_TRUE(byDescriptor->finish());
    // F_GETFD fails on a closed descriptor, so this shows that neither finish closed standard
    // output.
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
}

TEST(PSOutputSinkTest, DescriptorIsWrittenAndClosed)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The sink takes over the write end, so the test closes the read end alone.
    auto sink = PSOutputSink::openDescriptor(fds[1]);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->getFileType(), psFile);
    sink->write("abc", 3);
    EXPECT_TRUE(sink->finish());
    char buffer[8] = {};
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 3);
    // The zero-filled buffer is longer than the data, so the text is terminated.
    EXPECT_EQ(std::string(buffer), "abc");
    // The write end was closed with the sink: the reader sees the end.
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 0);
    close(fds[0]);
}

TEST(PSOutputSinkTest, CallbackReceivesTheChunks)
{
    std::string received;
    auto sink = PSOutputSink::openCallback(appendTo, &received);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->getFileType(), psGeneric);
    sink->write("one ", 4);
    sink->write("two", 3);
    EXPECT_TRUE(sink->finish());
    EXPECT_EQ(received, "one two");
}

TEST(PSOutputSinkTest, FullDiskIsOneIOError)
{
    ErrorCapture errors;
    auto sink = PSOutputSink::open("/dev/full");
    ASSERT_NE(sink, nullptr);
    // /dev/full opens normally and refuses the data with a disk-full error. However many writes
    // fail, one error may be reported.
    for (int i = 0; i < 20; ++i) {
        sink->write(std::string(10000, 'x').c_str(), 10000);
    }
    EXPECT_FALSE(sink->finish());
    EXPECT_FALSE(sink->isOk());
    EXPECT_EQ(errors.records().size(), 1u);
    EXPECT_TRUE(errors.contains(ioError, "Couldn't write the PostScript output"));
}

int handledSignals = 0;
void countSignal(int)
{
    ++handledSignals;
}

// Answers the current SIGPIPE handler. A null new action makes sigaction a pure query.
void (*currentSigpipe())(int)
{
    struct sigaction now = {};
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler;
}

TEST(PSOutputSinkTest, PipesRunTheCommandAndRestoreTheApplicationsSigpipeAction)
{
    struct sigaction mine = {}, before = {};
    // Installs a handler of the test's own, so that restoring it can be told apart from falling
    // back to the default.
    mine.sa_handler = countSignal;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGPIPE, &mine, &before);

    const std::string path = tempPath("sink-pipe.ps");
    ErrorCapture errors;
    auto first = PSOutputSink::open(("|cat > " + shellQuote(path)).c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getFileType(), psPipe);
    EXPECT_EQ(currentSigpipe(), SIG_IGN);
    auto second = PSOutputSink::open("|cat > /dev/null");
    ASSERT_NE(second, nullptr);
    first->write("%!PS\n", 5);
    EXPECT_TRUE(first->finish());
    // The other pipe is still open.
    EXPECT_EQ(currentSigpipe(), SIG_IGN);
    EXPECT_TRUE(second->finish());
    // The last pipe to finish brings back the handler that was set before the first one opened.
    EXPECT_EQ(currentSigpipe(), &countSignal);
    EXPECT_EQ(readFileBytes(path), "%!PS\n");
    EXPECT_TRUE(errors.empty());

    // Puts back the action from before the test, since it would otherwise stay for the tests that
    // follow.
    sigaction(SIGPIPE, &before, nullptr);
}

TEST(PSOutputSinkTest, FailingCommandsAreWriteErrors)
{
    const struct
    {
        // Opening succeeds in all cases because the shell itself starts; the failure shows later.
        // The million bytes are more than a pipe normally holds, so they cannot just wait in its
        // buffer after the reader has gone.
        const char *command;
        size_t bytes;
    } cases[] = {
        { "|exit 3", 10 }, // a non-zero status
        { "|true", 1000000 }, // the reader is gone: EPIPE, not a signal
        { "|/nonexistent-command-for-veldrin-tests 2>/dev/null", 10 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ErrorCapture errors;
        auto sink = PSOutputSink::open(c.command);
        ASSERT_NE(sink, nullptr);
        const std::string data(c.bytes, 'x');
        sink->write(data.c_str(), data.size());
        EXPECT_FALSE(sink->finish());
        EXPECT_EQ(errors.records().size(), 1u);
        EXPECT_TRUE(errors.contains(ioError, "Couldn't write the PostScript output"));
    }
    // A failed command must give up the ignored SIGPIPE just as a successful one does.
    EXPECT_NE(currentSigpipe(), SIG_IGN);
}

}
