/*
 * Answers whether scanning all pages with JSInfo finds any JavaScript.
 */
#include "document/PDFDoc.h"
#include "forms/JSInfo.h"

bool PDFDoc::hasJavascript()
{
    JSInfo jsInfo(this, 0);
    jsInfo.scanJS(getNumPages(), true);
    return jsInfo.containsJS();
}
