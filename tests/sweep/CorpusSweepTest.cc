// Every PDF file of the corpus is opened and walked as deeply as the library
// reaches, each in a child process of its own with a time limit, so that a
// crash, a sanitizer report or a hang is attributed to its file and never
// stops the sweep. The outcome of every file goes to sweep/summary.tsv in the
// build tree, the totals to sweep/summary.txt.
//
// VELDRIN_SWEEP_FILTER=text restricts the sweep to the paths containing text;
// VELDRIN_SWEEP_JOBS sets the number of children run at once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "tests/support/Json.h"
#include "tests/sweep/DocumentWalk.h"

#if defined(__SANITIZE_ADDRESS__)
#    define VELDRIN_SWEEP_LEAK_CHECK 1
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#        define VELDRIN_SWEEP_LEAK_CHECK 1
#    endif
#endif
#ifdef VELDRIN_SWEEP_LEAK_CHECK
#    include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The walk stops itself after the soft limit; a child still running at the
// hard limit is killed and counted as hung.
constexpr auto softLimit = std::chrono::seconds(20);
// The soft limit is only checked between steps of the walk, so one long step can overrun it; the
// wide gap leaves such a step time to end before the child counts as hung.
constexpr auto hardLimit = std::chrono::seconds(120);
// Exit code of a child whose walk finished but leaked memory.
constexpr int leakExitCode = 97;

// Each child counts in its own copy: the callback is installed after the fork, so the parent's
// value stays 0 and every child starts from there.
std::atomic<long long> errorMessages { 0 };

void countErrors(ErrorCategory, long long, const char *)
{
    // Relaxed order is enough, since the counter guards no other data.
    errorMessages.fetch_add(1, std::memory_order_relaxed);
}

// One unit of work; its position in the sorted list also serves as the index of its outcome and
// its log.
struct SweepFile
{
    fs::path path;
    std::vector<std::string> passwords; // tried in order when the file is encrypted
};

// Passwords of the encrypted test files: pdf.js lists them in its manifest,
// qpdf's names carry them as "U=..." or "O=...".
std::map<std::string, std::string> manifestPasswords(const fs::path &corpus)
{
    std::map<std::string, std::string> passwords;
    std::ifstream in(corpus / "pdfjs" / "test_manifest.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::optional<JsonValue> manifest = parseJson(text.str());
    // Without a readable manifest the map stays empty, and the files fall back on the passwords
    // from their names and the common list.
    if (!manifest || !manifest->isArray()) {
        return passwords;
    }
    for (const JsonValue &entry : manifest->array) {
        const JsonValue *file = entry.get("file");
        const JsonValue *password = entry.get("password");
        if (file && file->isString() && password && password->isString()) {
            // Keyed by the bare file name, which is what sweepFiles() looks up: "pdfs/a.pdf" is
            // stored as "a.pdf". When a name occurs twice, the later entry wins.
            passwords[fs::path(file->string).filename().string()] = password->string;
        }
    }
    return passwords;
}

// Takes the text after each key up to the next comma or dot. For "enc,U=user,O=own.pdf", "U=" is
// at 4, so the password runs from 6 to the comma at 10 and is "user"; "O=" then gives "own". Only
// the first occurrence of each key counts.
std::vector<std::string> namedPasswords(const std::string &name)
{
    std::vector<std::string> passwords;
    for (const char *key : { "U=", "O=" }) {
        const size_t at = name.find(key);
        if (at != std::string::npos) {
            const size_t start = at + 2;
            const size_t end = name.find_first_of(",.", start);
            passwords.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
    }
    return passwords;
}

// Collects the files to sweep, each with its candidate passwords from the most to the least
// specific: manifest, file name, then the common ones. The order matters because openDocument()
// stops at the first that works.
std::vector<SweepFile> sweepFiles(const fs::path &corpus)
{
    const std::map<std::string, std::string> manifest = manifestPasswords(corpus);
    const char *filter = std::getenv("VELDRIN_SWEEP_FILTER");
    std::vector<std::pair<std::uintmax_t, SweepFile>> sized;
    for (const auto &entry : fs::recursive_directory_iterator(corpus)) {
        std::string extension = entry.path().extension().string();
        // The extension is lowered so that ".PDF" matches too; the unsigned char parameter keeps
        // tolower's argument in its valid range for bytes above 127.
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!entry.is_regular_file() || extension != ".pdf") {
            continue;
        }
        if (filter && entry.path().string().find(filter) == std::string::npos) {
            continue;
        }
        SweepFile file { entry.path(), namedPasswords(entry.path().filename().string()) };
        if (const auto it = manifest.find(entry.path().filename().string()); it != manifest.end()) {
            file.passwords.insert(file.passwords.begin(), it->second);
        }
        // Added to every file, encrypted or not; openDocument() ignores them unless the document
        // reports errEncrypted.
        for (const char *common : { "user", "owner", "openpassword", "user1" }) {
            file.passwords.push_back(common);
        }
        sized.emplace_back(entry.file_size(), std::move(file));
    }
    // Largest first, so the slow files do not all end up at the tail.
    std::sort(sized.begin(), sized.end(), [](const auto &a, const auto &b) { return a.first != b.first ? a.first > b.first : a.second.path < b.second.path; });
    std::vector<SweepFile> files;
    for (auto &[size, file] : sized) {
        files.push_back(std::move(file));
    }
    return files;
}

// Opens without a password first, then rebuilds the document with one candidate after another
// while it still reports errEncrypted. Any other result, success or a different error, ends the
// attempts. usedPassword says that a password was tried, not that it was accepted.
std::unique_ptr<PDFDoc> openDocument(const SweepFile &file, bool *usedPassword)
{
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.path.string()));
    *usedPassword = false;
    for (const std::string &password : file.passwords) {
        if (doc->getErrorCode() != errEncrypted) {
            break;
        }
        const GooString text(password);
        // The same text goes in for both password arguments, so the list need not say which kind
        // each entry is.
        doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.path.string()), text, text);
        *usedPassword = true;
    }
    return doc;
}

// Files whose images are genuinely enormous: decoding them is correct but
// takes minutes under the sanitizers, so the sweep walks them without
// decoding their streams.
bool isDecompressionBomb(const fs::path &path)
{
    return path.filename() == "bomb_giant.pdf"; // a 10^10-pixel JBIG2 region
}

// The child's whole life: open, walk, report one line on fd, exit.
[[noreturn]] void sweepOne(const SweepFile &file, int fd)
{
    // Installed in the child only, so the parent's error handling is left alone.
    setErrorCallback(countErrors);
    const auto start = Clock::now();
    std::ostringstream line;
    {
        // The block ends the document's life before the leak check below, so what the document
        // still owns is not reported as leaked.
        bool usedPassword;
        std::unique_ptr<PDFDoc> doc = openDocument(file, &usedPassword);
        WalkLimits limits;
        limits.maxTotalBytes = 256LL << 20;
        // Counted from before the document was opened, so time spent opening uses up the walk's
        // allowance.
        limits.deadline = start + softLimit;
        limits.decodeStreams = !isDecompressionBomb(file.path);
        const WalkResult walk = walkDocument(*doc, limits);
        // finish() reads these twelve fields back by position: a field added, removed or moved
        // here needs the same change there. The flags are written as 0 or 1 because they are read
        // as integers.
        line << (doc->isOk() ? 1 : 0) << ' ' << doc->getErrorCode() << ' ' << walk.pages << ' ' << walk.pagesWalked << ' ' << walk.objects << ' '
             << walk.streams << ' ' << walk.streamsUnreadable << ' ' << walk.decodedBytes << ' ' << walk.fonts << ' ' << (walk.truncated ? 1 : 0) << ' '
             << (usedPassword ? 1 : 0) << ' ' << errorMessages.load();
    }
    line << '\n';
    const std::string text = line.str();
    // The parent reads the pipe only after the child has ended, so the report must fit in the
    // pipe's buffer; one short line of numbers does, while a long text could block the child until
    // the hard limit.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(2);
    }
    int code = 0;
#ifdef VELDRIN_SWEEP_LEAK_CHECK
    // Called explicitly because the child leaves through _exit, and its result picks an exit code
    // that finish() can tell from other failures.
    if (__lsan_do_recoverable_leak_check() != 0) {
        code = leakExitCode;
    }
#endif
    // _exit skips the exit handlers and stdio flushing inherited from the parent, which would
    // otherwise run in every child, for instance removing shared files or printing buffered output
    // again.
    _exit(code);
}

// What the parent knows of one file. The numbers come from the child's report and stay 0 if it
// never sent one; status, time and detail are set by the parent.
struct Outcome
{
    std::string status; // "ok", "error", "crash", "sanitizer", "leak", "timeout"
    bool opened = false;
    int errorCode = 0;
    int pages = 0;
    int pagesWalked = 0;
    int objects = 0;
    int streams = 0;
    int streamsUnreadable = 0;
    long long decodedBytes = 0;
    int fonts = 0;
    bool truncated = false;
    bool usedPassword = false;
    long long errorMessages = 0;
    long long milliseconds = 0;
    std::string detail;

    // "error" is no failure: a damaged file may be refused, as long as the child reports that and
    // exits normally.
    bool failed() const { return status != "ok" && status != "error"; }
};

// A running child as the parent sees it. fd is the read end of the report pipe, open from start()
// until finish() closes it.
struct Child
{
    pid_t pid;
    size_t index;
    int fd;
    Clock::time_point start;
    // Set when the hard limit struck, so that the SIGKILL is sent once and finish() reports a
    // timeout rather than a crash.
    bool killed = false;
};

// Returns at end of file, which comes only when no process holds the write end any more.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string fileText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the children from a single thread, at most jobs at a time, and keeps one outcome per file
// at the same index. run() has to finish before the outcomes mean anything.
class Sweep
{
public:
    Sweep(std::vector<SweepFile> filesA, fs::path outDirA, unsigned jobsA) : files(std::move(filesA)), outDir(std::move(outDirA)), jobs(jobsA)
    {
        outcomes.resize(files.size());
        // Logs of an earlier sweep are dropped, as the same index may now belong to another file.
        // Creating logs also creates outDir, which writeSummary() needs.
        fs::remove_all(outDir / "logs");
        fs::create_directories(outDir / "logs");
    }

    const std::vector<SweepFile> &getFiles() const { return files; }
    const std::vector<Outcome> &getOutcomes() const { return outcomes; }

    // Each round fills the free slots, reaps at most one ended child, and only when none has ended
    // checks the time limits and sleeps. jobs must be at least 1, or nothing would start and the
    // loop would not end.
    void run()
    {
        size_t next = 0;
        while (next < files.size() || !running.empty()) {
            while (running.size() < jobs && next < files.size()) {
                start(next++);
            }
            int status;
            // WNOHANG keeps the parent from blocking here, where a hung child would stop the
            // limits from being checked.
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                finish(pid, status);
                // Goes straight back to refill the slot and to look for further ended children
                // without sleeping.
                continue;
            }
            const auto now = Clock::now();
            for (Child &child : running) {
                if (!child.killed && now - child.start > hardLimit) {
                    // The child stays in running until a later waitpid reaps it, so its slot is
                    // not reused before it is really gone.
                    kill(child.pid, SIGKILL);
                    child.killed = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    fs::path logPath(size_t index) const { return outDir / "logs" / (std::to_string(index) + ".log"); }

    // Starts the child for one file. If the pipe or the fork fails, the outcome is recorded at
    // once and nothing enters running, so run() simply moves on to the next file.
    void start(size_t index)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            outcomes[index].status = "crash";
            outcomes[index].detail = "pipe failed";
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int log = open(logPath(index).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                // Both streams go to the log, where finish() searches for sanitizer reports.
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
                close(log);
            }
            // Does not return, so the child never falls through into the parent's code below.
            sweepOne(files[index], fds[1]);
        }
        // Closed before the next fork: a write end left open here, or inherited by a later child,
        // would keep readAll() from seeing end of file.
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            outcomes[index].status = "crash";
            outcomes[index].detail = "fork failed";
            return;
        }
        running.push_back({ pid, index, fds[0], Clock::now() });
    }

    // Turns an ended child into its outcome: time, report line, then a status from the log and the
    // wait status.
    void finish(pid_t pid, int status)
    {
        const auto it = std::find_if(running.begin(), running.end(), [pid](const Child &c) { return c.pid == pid; });
        // waitpid(-1) reaps any child of the process, so a pid that this sweep did not start is
        // ignored.
        if (it == running.end()) {
            return;
        }
        // Copied because erase invalidates the iterator.
        const Child child = *it;
        running.erase(it);
        Outcome &outcome = outcomes[child.index];
        outcome.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - child.start).count();
        std::istringstream line(readAll(child.fd));
        close(child.fd);
        int opened = 0, truncated = 0, usedPassword = 0;
        // False when the child died before writing its line, as extraction then fails at the first
        // field.
        const bool reported = static_cast<bool>(line >> opened >> outcome.errorCode >> outcome.pages >> outcome.pagesWalked >> outcome.objects >> outcome.streams >>
                                                outcome.streamsUnreadable >> outcome.decodedBytes >> outcome.fonts >> truncated >> usedPassword >>
                                                outcome.errorMessages);
        outcome.opened = opened != 0;
        outcome.truncated = truncated != 0;
        outcome.usedPassword = usedPassword != 0;

        const std::string log = fileText(logPath(child.index));
        const bool sanitizer = log.find("Sanitizer") != std::string::npos || log.find("runtime error:") != std::string::npos;
        // The order decides the status. A killed child would also look like a crash, and a
        // sanitizer report usually comes with a nonzero exit, so the more specific causes are
        // tested first. A leak leaves a report in the log too and is told apart by its exit code.
        if (child.killed) {
            outcome.status = "timeout";
        } else if (sanitizer) {
            outcome.status = WIFEXITED(status) && WEXITSTATUS(status) == leakExitCode ? "leak" : "sanitizer";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !reported) {
            outcome.status = "crash";
            outcome.detail = WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status));
        } else {
            outcome.status = outcome.opened ? "ok" : "error";
        }
        // Only failures keep their log, and the detail names it: a child ended by a signal gets
        // "signal ...; log <path>".
        if (outcome.failed()) {
            outcome.detail += (outcome.detail.empty() ? "" : "; ") + std::string("log ") + logPath(child.index).string();
        } else {
            fs::remove(logPath(child.index));
        }
    }

    std::vector<SweepFile> files;
    fs::path outDir;
    unsigned jobs;
    std::vector<Outcome> outcomes;
    std::vector<Child> running;
};

unsigned sweepJobs()
{
    if (const char *text = std::getenv("VELDRIN_SWEEP_JOBS")) {
        const int jobs = std::atoi(text);
        if (jobs > 0) {
            return static_cast<unsigned>(jobs);
        }
    }
    // Not a positive number in the variable leads here as well. hardware_concurrency may return 0
    // when unknown, which becomes 2; 16 cores become 8.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

// One line per file, then the totals that summary.txt keeps.
std::string writeSummary(const Sweep &sweep, const fs::path &outDir)
{
    std::ofstream tsv(outDir / "summary.tsv");
    tsv << "file\tstatus\terror code\tpages\tpages walked\tobjects\tstreams\tunreadable streams\tdecoded bytes\tfonts\ttruncated\tpassword\terror messages\tms\tdetail\n";
    // Sorted maps keep the totals in the same order from run to run, so two summaries can be
    // compared line by line.
    std::map<std::string, int> byStatus;
    std::map<int, int> byErrorCode;
    long long pages = 0, objects = 0, streams = 0, bytes = 0, fonts = 0;
    int truncated = 0;
    for (size_t i = 0; i < sweep.getFiles().size(); ++i) {
        const Outcome &o = sweep.getOutcomes()[i];
        tsv << sweep.getFiles()[i].path.string() << '\t' << o.status << '\t' << o.errorCode << '\t' << o.pages << '\t' << o.pagesWalked << '\t' << o.objects << '\t'
            << o.streams << '\t' << o.streamsUnreadable << '\t' << o.decodedBytes << '\t' << o.fonts << '\t' << o.truncated << '\t' << o.usedPassword << '\t'
            << o.errorMessages << '\t' << o.milliseconds << '\t' << o.detail << '\n';
        ++byStatus[o.status];
        if (o.status == "error") {
            ++byErrorCode[o.errorCode];
        }
        // Sums the pages really walked, not the page counts that the documents claim.
        pages += o.pagesWalked;
        objects += o.objects;
        streams += o.streams;
        bytes += o.decodedBytes;
        fonts += o.fonts;
        truncated += o.truncated;
    }
    std::ostringstream totals;
    totals << "files " << sweep.getFiles().size() << "\n";
    for (const auto &[status, count] : byStatus) {
        totals << status << " " << count << "\n";
    }
    for (const auto &[code, count] : byErrorCode) {
        totals << "error code " << code << ": " << count << "\n";
    }
    totals << "pages walked " << pages << "\nobjects " << objects << "\nstreams " << streams << "\ndecoded bytes " << bytes << "\nfonts " << fonts
           << "\ntruncated walks " << truncated << "\n";
    std::ofstream(outDir / "summary.txt") << totals.str();
    return totals.str();
}

TEST(CorpusSweepTest, EveryFileOpensOrFailsCleanly)
{
    const fs::path corpus = VELDRIN_CORPUS_DIR;
    ASSERT_TRUE(fs::is_directory(corpus)) << "the corpus is missing: " << corpus;
    std::vector<SweepFile> files = sweepFiles(corpus);
    ASSERT_FALSE(files.empty()) << "no PDF files under " << corpus;

    // Set up before any fork, so the children inherit it ready made instead of each building its
    // own; it has to last until run() returns.
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    const fs::path outDir = fs::path(VELDRIN_BINARY_DIR) / "sweep";
    Sweep sweep(std::move(files), outDir, sweepJobs());
    sweep.run();
    globalParams.reset();

    std::cout << writeSummary(sweep, outDir);
    for (size_t i = 0; i < sweep.getFiles().size(); ++i) {
        const Outcome &o = sweep.getOutcomes()[i];
        // EXPECT rather than ASSERT, so one run lists every failing file.
        EXPECT_FALSE(o.failed()) << sweep.getFiles()[i].path.string() << ": " << o.status << " (" << o.detail << ")";
    }
}

} // namespace
