#pragma once

#include <string>

#include "tests/support/TempFiles.h"

// Runs reference tools (qpdf, openssl, ...) for tests that use them as
// oracles.

// The command's standard output; *status receives pclose's result (-1 when
// the command could not be started).
std::string runTool(const std::string &command, int *status);

// The exit code in a status from runTool, or -1 when the command did not
// start or did not exit normally.
int toolExitCode(int status);

// The text as one single-quoted shell word.
std::string shellQuote(const std::string &text);

// Whether "name --version" runs successfully.
bool haveTool(const std::string &name);

// pdfjs-dist@5.6.205 installed into the build tree (once, by npm), for the
// tests that compare with pdf.js; false with the reason when node or npm is
// missing or the install failed.
bool havePdfjs(std::string *why);
// The folder holding node_modules/pdfjs-dist.
std::string pdfjsDir();

// The whole content of a file (one a tool wrote, or a corpus file); empty
// when it cannot be read.
std::string readFileBytes(const std::string &path);
