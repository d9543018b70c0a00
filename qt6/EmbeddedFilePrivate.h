#pragma once

#include <memory>

#include "document/FileSpec.h"

namespace Veldrin {

class EmbeddedFileData
{
public:
    explicit EmbeddedFileData(std::unique_ptr<FileSpec> &&fileSpecA) : fileSpec(std::move(fileSpecA)) { }

    // The embedded stream of a valid specification, else null.
    EmbFile *embFile() const { return fileSpec && fileSpec->isOk() ? fileSpec->getEmbeddedFile() : nullptr; }

    std::unique_ptr<FileSpec> fileSpec;
};

}
