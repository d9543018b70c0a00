#include "tests/support/ToolRunner.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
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
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    *status = pclose(pipe);
    return out;
}

std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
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

std::string processTempDir()
{
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() == '/') {
        dir.pop_back();
    }
    dir += "/veldrin-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir;
}
