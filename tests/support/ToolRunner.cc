/*
 * Runs external programs through the shell and hands back their output and wait status, and
 * prepares the pdf.js package for comparison tests. runTool() is the base: haveTool() and
 * havePdfjs() build a command line, run it and judge the status. The raw status is in wait format,
 * so toolExitCode() has to decode it before it is compared with a particular exit code.
 */
#include "tests/support/ToolRunner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

std::string runTool(const std::string &command, int *status)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    // Reads until end of file before pclose, so a tool with much output is not cut off or left
    // blocked on a full pipe.
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    *status = pclose(pipe);
    return out;
}

int toolExitCode(int status)
{
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes, so the word is closed, an
            // escaped quote added and the word reopened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

bool haveTool(const std::string &name)
{
    int status;
    runTool(name + " --version > /dev/null 2>&1", &status);
    return status == 0;
}

std::string readFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string pdfjsDir()
{
    return std::string(VELDRIN_BINARY_DIR) + "/pdfjs";
}

bool havePdfjs(std::string *why)
{
    int status = 0;
    runTool("command -v node >/dev/null 2>&1", &status);
    if (toolExitCode(status) != 0) {
        *why = "node is missing: the pdf.js comparison cannot run";
        return false;
    }
    // Test processes run in parallel and may all arrive on a fresh build
    // tree: one installs under the lock, the others wait and find its
    // marker, written once npm has finished (the package's files appear one
    // by one while it works).
    const std::string dir = pdfjsDir();
    const std::string marker = dir + "/installed";
    // The usual case once installed: no lock is taken and npm is not started.
    if (std::filesystem::exists(marker)) {
        return true;
    }
    std::filesystem::create_directories(dir);
    // The marker is tested again under the lock, because another process may have finished the
    // install while this one waited.
    runTool("cd " + shellQuote(dir) + " && flock install.lock sh -c 'test -f installed || "
            "{ npm install --no-audit --no-fund --silent pdfjs-dist@5.6.205 && touch installed; }' >/dev/null 2>&1",
            &status);
    if (toolExitCode(status) != 0 || !std::filesystem::exists(marker)) {
        *why = "npm could not install pdfjs-dist@5.6.205";
        return false;
    }
    return true;
}
