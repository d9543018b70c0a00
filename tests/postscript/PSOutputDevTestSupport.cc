/*
 * Builds small PDFs in memory, writes documents as PostScript into a string and runs that string
 * through Ghostscript. A PSRun carries the text from writer to interpreter, along with whether the
 * device finished.
 */
#include "tests/postscript/PSOutputDevTestSupport.h"

#include "document/PDFDoc.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

void appendToString(void *stream, const char *data, unsigned int length)
{
    static_cast<std::string *>(stream)->append(data, length);
}

const std::string gsRef = std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";

}

PSRun writeDocumentPS(PDFDoc *doc, const std::vector<int> &pages, PSLevel level, PSOutMode mode, const std::function<void(PSOutputDev &)> &setup, int paperWidth, int paperHeight)
{
    // Declared before the device, which holds the address of its string and so must be destroyed
    // first.
    PSRun run;
    PSOutputDev dev(appendToString, &run.ps, nullptr, doc, pages, mode, paperWidth, paperHeight, false, false, 0, 0, 0, 0, psRasterizeWhenNeeded, false, nullptr, nullptr, level);
    if (!dev.isOk()) {
        // finished is still false here, which is how callers learn of a refused device.
        return run;
    }
    if (setup) {
        setup(dev);
    }
    for (const int pg : pages) {
        doc->displayPage(&dev, pg, 72, 72, 0, false, true, true);
    }
    // Must follow the last page, as it completes the document; the text is not whole before it.
    run.finished = dev.finish();
    return run;
}

bool haveGhostscript()
{
    int status = 0;
    runTool(shellQuote(gsRef) + " -q -dSAFER -dNODISPLAY -c quit 2>&1", &status);
    return toolExitCode(status) == 0;
}

bool runGhostscript(const std::string &ps, const std::string &args, std::string *output)
{
    TempFile file(ps);
    int status = 0;
    *output = runTool(shellQuote(gsRef) + " -q -dSAFER -dBATCH -dNOPAUSE " + args + " " + shellQuote(file.path()) + " 2>&1", &status);
    // Both tests are needed in case an error is printed but the exit status is 0. The command
    // merges stderr into the output so that such messages are seen.
    return toolExitCode(status) == 0 && output->find("Error:") == std::string::npos && output->find("Unrecoverable") == std::string::npos;
}

std::unique_ptr<PDFDoc> buildTestDoc(PdfBuilder &b, const std::vector<TestPage> &pages)
{
    std::vector<int> contents;
    for (const TestPage &p : pages) {
        contents.push_back(b.addStream("", p.content));
    }
    // Pages must name their parent before it exists, so its number is worked out ahead: with next
    // number 3 and two pages, the pages take 3 and 4 and the tree 5. Nothing else may be added to
    // b in between.
    const int pagesNum = b.nextNumber() + static_cast<int>(pages.size());
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        kids += " " + std::to_string(b.add("<< /Type /Page /Parent " + std::to_string(pagesNum) + " 0 R /Contents " + std::to_string(contents[i]) + " 0 R " + pages[i].entries + " >>")) + " 0 R";
    }
    b.add("<< /Type /Pages /Kids [" + kids + " ] /Count " + std::to_string(pages.size()) + " >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pagesNum) + " 0 R >>"));
    const std::string bytes = b.build();
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}
