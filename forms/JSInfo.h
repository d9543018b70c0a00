#pragma once

#include <cstdio>
#include <string_view>

#include "base/Export.h"

class LinkAction;
class PDFDoc;
class UnicodeMap;

// Finds the JavaScript of a document (never runs it): the JavaScript name
// tree, the open action, the document and form-field actions, and page by
// page the page actions and those of link, screen and widget annotations,
// rendition scripts included. The actions of an action's Next list are not
// looked at. Either records whether there is any script or prints every
// script with a label.
class VELDRIN_EXPORT JSInfo
{
public:
    // firstPage is 0-based; successive scans continue after the pages the
    // previous one covered.
    JSInfo(PDFDoc *docA, int firstPage = 0);
    ~JSInfo();
    JSInfo(const JSInfo &) = delete;
    JSInfo &operator=(const JSInfo &) = delete;

    void scanJS(int nPages);
    // Prints each script to fout through uMap.
    void scanJS(int nPages, FILE *fout, const UnicodeMap *uMap);
    void scanJS(int nPages, bool stopOnFirstJS);

    bool containsJS() const { return hasJS; }
    // The next page a scan visits (1-based).
    int getCurrentPage() const { return currentPage; }

private:
    void scan(int nPages);
    void scanLinkAction(LinkAction *link, const char *action);
    void printJS(std::string_view js);
    void printLabel(const char *format, std::string_view label);
    // Whether a scan that stops at the first script is done.
    bool stopNow() const { return onlyFirstJS && hasJS; }

    PDFDoc *doc;
    int currentPage;
    bool hasJS;
    bool print;
    FILE *file;
    const UnicodeMap *uniMap;
    bool onlyFirstJS;
};
