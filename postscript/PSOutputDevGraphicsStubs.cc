#include "postscript/PSOutputDev.h"

// Placeholders for the drawing operations until their real definitions land;
// each is removed here when it is defined in its own file.

