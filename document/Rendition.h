#pragma once

#include <cstdio>
#include <memory>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Dict;
class Stream;

enum MediaWindowType
{
    windowFloating = 0,
    windowFullscreen = 1,
    windowHidden = 2,
    windowEmbedded = 3,
};

enum MediaWindowRelativeTo
{
    relativeToDocument = 0,
    relativeToApplication = 1,
    relativeToDesktop = 2,
};

enum FittingPolicy
{
    fittingMeet = 0,
    fittingSlice = 1,
    fittingFill = 2,
    fittingScroll = 3,
    fittingHidden = 4,
    fittingUndefined = 5,
};

// The floating window of a rendition's screen parameters.
struct VELDRIN_EXPORT MediaFloatingWindow
{
    void parse(Dict *dict);

    MediaWindowType type = windowEmbedded;
    int width = -1;
    int height = -1;
    MediaWindowRelativeTo relativeTo = relativeToDocument;
    double xPosition = 0.5;
    double yPosition = 0.5;
    bool hasTitleBar = true;
    bool hasCloseButton = true;
    bool isResizeable = true;
};

// One block (must-honour or best-effort) of play and screen parameters.
struct VELDRIN_EXPORT MediaPlaybackSettings
{
    struct Color
    {
        double r = 1.0;
        double g = 1.0;
        double b = 1.0;
    };

    void parsePlayParameters(Dict *dict);
    void parseScreenParameters(Dict *dict);

    // -1 stands for a duration of kind F (as long as the media lasts).
    int duration = 0;
    int volume = 100;
    FittingPolicy fittingPolicy = fittingUndefined;
    bool autoPlay = true;
    double repeatCount = 1.0;
    // White unless a B array of three numbers says otherwise.
    Color bgColor;
    double opacity = 1.0;
    bool showControls = false;
    MediaFloatingWindow window;
};

// A media rendition: a clip with its play and screen parameters. The clip's
// file name is the caller's data; nothing here opens or plays it.
class VELDRIN_EXPORT MediaRendition
{
public:
    explicit MediaRendition(Object *renditionDict);
    MediaRendition(const MediaRendition &other);
    MediaRendition &operator=(const MediaRendition &) = delete;
    ~MediaRendition();

    bool isOk() const { return ok; }
    const MediaPlaybackSettings *getMHParameters() const { return &MH; }
    const MediaPlaybackSettings *getBEParameters() const { return &BE; }
    const GooString *getContentType() const { return contentType.get(); }
    const GooString *getFileName() const { return fileName.get(); }
    bool getIsEmbedded() const { return isEmbedded; }
    Stream *getEmbeddedStream() const { return isEmbedded ? embeddedStreamObject.getStream() : nullptr; }
    const Object *getEmbeddedStreamObject() const { return &embeddedStreamObject; }

    // Writes the embedded clip's decoded bytes to fp, which is neither flushed
    // nor closed. False when nothing is embedded, the stream cannot be read
    // or a write fails.
    bool outputToFile(FILE *fp);

    std::unique_ptr<MediaRendition> copy() const;

private:
    bool ok = true;
    MediaPlaybackSettings MH;
    MediaPlaybackSettings BE;
    bool isEmbedded = false;
    std::unique_ptr<GooString> contentType;
    Object embeddedStreamObject;
    std::unique_ptr<GooString> fileName;
};
