#include "postscript/PSOutputDev.h"

void PSOutputDev::setupResources(Dict *) { }
