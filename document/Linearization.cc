/*
 * Finds the linearization dictionary by parsing the first object of the document directly, without
 * a cross-reference table, and hands out its entries as checked integers. The constructor keeps
 * the dictionary only if Linearized is a positive number; otherwise linDict is null, and the
 * getters then answer 0. They look entries up anew on each call, so a bad entry is reported each
 * time it is asked for.
 */
#include "document/Linearization.h"

#include "base/Error.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"

Linearization::Linearization(BaseStream *str)
{
    str->reset();
    Parser parser(nullptr, str->makeSubStream(str->getStart(), false, 0, Object::null()).release(), false);
    Object num = parser.getObj();
    Object gen = parser.getObj();
    Object keyword = parser.getObj();
    linDict = parser.getObj();
    if (num.isInt() && gen.isInt() && keyword.isCmd("obj") && linDict.isDict()) {
        Object linearized = linDict.dictLookup("Linearized");
        if (linearized.isNum() && linearized.getNum() > 0) {
            return;
        }
    }
    linDict.setToNull();
}

Linearization::~Linearization() = default;

int Linearization::positiveEntry(const char *key, const char *message) const
{
    if (linDict.isDict()) {
        Object value = linDict.dictLookup(key);
        if (value.isInt() && value.getInt() > 0) {
            return value.getInt();
        }
    }
    error(syntaxWarning, -1, message);
    return 0;
}

// An H of two elements is normal, as the overflow stream is optional, so asking for element 2 or 3
// then gives 0 in silence. When elements 0 or 1 are missing, control falls through to the warning.
// The index i must be below minLength.
int Linearization::hintsElement(int i, int minLength, const char *message, bool reportWithoutDict) const
{
    if (!linDict.isDict()) {
        if (reportWithoutDict) {
            error(syntaxWarning, -1, message);
        }
        return 0;
    }
    Object hints = linDict.dictLookup("H");
    if (hints.isArray() && hints.arrayGetLength() >= minLength) {
        Object value = hints.arrayGet(i);
        if (value.isInt() && value.getInt() > 0) {
            return value.getInt();
        }
    } else if (minLength > 2) {
        return 0;
    }
    error(syntaxWarning, -1, message);
    return 0;
}

int Linearization::getLength() const
{
    // Without a dictionary the answer is a quiet 0, where positiveEntry would warn.
    if (!linDict.isDict()) {
        return 0;
    }
    return positiveEntry("L", "Length in linearization table is invalid");
}

int Linearization::getHintsOffset() const
{
    return hintsElement(0, 2, "Hints table offset in linearization table is invalid", true);
}

int Linearization::getHintsLength() const
{
    return hintsElement(1, 2, "Hints table length in linearization table is invalid", true);
}

int Linearization::getHintsOffset2() const
{
    return hintsElement(2, 4, "Second hints table offset in linearization table is invalid", false);
}

int Linearization::getHintsLength2() const
{
    return hintsElement(3, 4, "Second hints table length in linearization table is invalid", false);
}

int Linearization::getObjectNumberFirst() const
{
    return positiveEntry("O", "Object number of first page in linearization table is invalid");
}

int Linearization::getEndFirst() const
{
    return positiveEntry("E", "First page end offset in linearization table is invalid");
}

int Linearization::getNumPages() const
{
    return positiveEntry("N", "Page count in linearization table is invalid");
}

int Linearization::getMainXRefEntriesOffset() const
{
    return positiveEntry("T", "Main Xref offset in linearization table is invalid");
}

int Linearization::getPageFirst() const
{
    if (linDict.isDict()) {
        Object value = linDict.dictLookup("P");
        // P may be left out and then means page 0, so null is not reported. Otherwise P must be
        // below N; an invalid N reads as 0 and rules out any P.
        if (value.isNull()) {
            return 0;
        }
        const int numPages = getNumPages();
        if (value.isInt() && value.getInt() >= 0 && value.getInt() < numPages) {
            return value.getInt();
        }
    } else {
        getNumPages();
    }
    error(syntaxWarning, -1, "First page in linearization table is invalid");
    return 0;
}
