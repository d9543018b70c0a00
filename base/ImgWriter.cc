/*
 * Gives the abstract image writer its out-of-line virtual destructor.
 */
#include "base/ImgWriter.h"

ImgWriter::~ImgWriter() = default;
