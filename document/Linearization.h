#pragma once

#include "base/Export.h"
#include "syntax/Object.h"

class BaseStream;

// The linearization parameter dictionary that a linearized file carries as
// its first object, read straight from the start of the document stream.
// Every getter checks its entry and answers 0 (with a warning) when it is
// invalid.
class VELDRIN_EXPORT Linearization
{
public:
    explicit Linearization(BaseStream *str);
    ~Linearization();
    Linearization(const Linearization &) = delete;
    Linearization &operator=(const Linearization &) = delete;

    // L: the file length the dictionary was written for.
    int getLength() const;
    // H: offset and length of the primary hint stream, then of the overflow
    // hint stream.
    int getHintsOffset() const;
    int getHintsLength() const;
    int getHintsOffset2() const;
    int getHintsLength2() const;
    // O: object number of the first page's page object.
    int getObjectNumberFirst() const;
    // E: offset of the end of the first page.
    int getEndFirst() const;
    // N: number of pages.
    int getNumPages() const;
    // T: offset of the first entry of the main cross-reference table.
    int getMainXRefEntriesOffset() const;
    // P: number of the first page (0-based).
    int getPageFirst() const;

private:
    // Entry key as a positive int, else 0 after reporting message.
    int positiveEntry(const char *key, const char *message) const;
    // Element i of H when H has at least minLength elements.
    int hintsElement(int i, int minLength, const char *message, bool reportWithoutDict) const;

    Object linDict;
};
