#pragma once

// The types of the PostScript device. Their values are part of the interface
// shared with the frontend library.

enum PSOutMode
{
    psModePS = 0,
    psModeEPS = 1,
    psModeForm = 2
};

enum PSLevel
{
    psLevel1 = 0,
    psLevel1Sep = 1,
    psLevel2 = 2,
    psLevel2Sep = 3,
    psLevel3 = 4,
    psLevel3Sep = 5
};

enum PSFileType
{
    psFile = 0,
    psPipe = 1,
    psStdout = 2,
    psGeneric = 3
};

enum PSForceRasterize
{
    psRasterizeWhenNeeded = 0,
    psAlwaysRasterize = 1,
    psNeverRasterize = 2
};

// Receives every chunk of PostScript output.
using PSWriteCallback = void (*)(void *stream, const char *data, unsigned int length);

enum PSOutCustomCodeLocation
{
    psOutCustomDocSetup = 0,
    psOutCustomPageSetup = 1
};
