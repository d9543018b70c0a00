#pragma once

#include <string>

#include "base/Export.h"
#include "syntax/Object.h"

class GooFile;
class XRef;

// PNG and JPEG files embedded as image objects of a document.
namespace ImageEmbeddingUtils {

// The reference of the new image object, or Ref::INVALID() when the file
// cannot be embedded (reported; nothing is added then).
VELDRIN_EXPORT Ref embed(XRef *xref, const std::string &imagePath);
VELDRIN_EXPORT Ref embed(XRef *xref, const GooFile &imageFile);

// Turns the bytes of one image file into an image object.
class VELDRIN_EXPORT ImageEmbedder
{
public:
    ImageEmbedder(const ImageEmbedder &) = delete;
    ImageEmbedder &operator=(const ImageEmbedder &) = delete;
    virtual ~ImageEmbedder();
    virtual Ref embedImage(XRef *xref) = 0;

protected:
    ImageEmbedder(int width, int height) : m_width(width), m_height(height) { }

    int m_width;
    int m_height;
};

}
