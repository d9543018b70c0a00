#include "document/PDFDocBuilder.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "document/PDFDoc.h"
#include "syntax/CachedFile.h"

namespace {

constexpr std::string_view fileScheme = "file://";
constexpr std::string_view fdScheme = "fd://";

bool hasFileScheme(const GooString &uri)
{
    return uri.size() >= fileScheme.size() && uri.compare(0, fileScheme.size(), fileScheme) == 0;
}

// The descriptor of "fd://N", read as "%d" would read it, with nothing after
// the number; -1 otherwise.
int parseDescriptor(const GooString &uri)
{
    if (uri.compare(0, fdScheme.size(), fdScheme) != 0) {
        return -1;
    }
    const char *p = uri.data() + fdScheme.size();
    const char *end = uri.data() + uri.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (p < end && *p == '+') {
        ++p;
    }
    int fd = -1;
    auto [last, ec] = std::from_chars(p, end, fd);
    if (ec != std::errc() || last != end) {
        return -1;
    }
    return fd;
}

} // namespace

PDFDocBuilder::~PDFDocBuilder() = default;

bool LocalPDFDocBuilder::supports(const GooString &uri)
{
    return hasFileScheme(uri) || uri.find("://") == std::string::npos;
}

std::unique_ptr<PDFDoc> LocalPDFDocBuilder::buildPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword,
                                                        const std::optional<GooString> &userPassword)
{
    auto fileName = std::make_unique<GooString>(hasFileScheme(uri) ? uri.substr(fileScheme.size()) : uri.toStr());
    return std::make_unique<PDFDoc>(std::move(fileName), ownerPassword, userPassword);
}

bool FileDescriptorPDFDocBuilder::supports(const GooString &uri)
{
    return parseDescriptor(uri) != -1;
}

std::unique_ptr<PDFDoc> FileDescriptorPDFDocBuilder::buildPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword,
                                                                 const std::optional<GooString> &userPassword)
{
    const int fd = parseDescriptor(uri);
    if (fd == -1) {
        return nullptr;
    }
    // When the descriptor is the one behind stdin, that FILE is reused, which avoids a second
    // buffer over the same input.
    FILE *file = fd == fileno(stdin) ? stdin : fdopen(fd, "rb");
    if (!file) {
        return nullptr;
    }
    auto *cachedFile = new CachedFile(new FILECacheLoader(file));
    auto *stream = new CachedFileStream(cachedFile, 0, false, cachedFile->getLength(), Object::null());
    return std::make_unique<PDFDoc>(stream, ownerPassword, userPassword);
}
