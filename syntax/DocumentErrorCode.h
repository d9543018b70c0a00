#pragma once

// Why a document did not open (or what a save operation met). Declared with
// the cross-reference table, the lowest layer that returns one (errDamaged);
// document/PDFDoc.h returns the rest.
enum DocumentErrorCode : int
{
    errNone = 0,
    errOpenFile = 1,
    errBadCatalog = 2,
    errDamaged = 3,
    errEncrypted = 4,
    errFileIO = 10,
    errFileChangedSinceOpen = 11,
};
