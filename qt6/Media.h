#pragma once

#include <memory>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "qt6/Export.h"

class AnnotMovie;
class MediaRendition;
class Sound;

namespace Veldrin {

class MovieData;
class SoundData;
class MediaRenditionPrivate;

// The movie of a movie annotation, copied when the annotation was wrapped.
// The library never plays it; url() is the document's data, not opened here.
class VELDRIN_QT6_EXPORT MovieObject
{
public:
    enum PlayMode
    {
        PlayOnce = 0,
        PlayOpen = 1,
        PlayRepeat = 2,
        PlayPalindrome = 3
    };

    explicit MovieObject(AnnotMovie *annotation);
    ~MovieObject();
    MovieObject(const MovieObject &) = delete;
    MovieObject &operator=(const MovieObject &) = delete;

    QString url() const;
    // (-1, -1) when the movie gives no aspect.
    QSize size() const;
    int rotation() const;
    bool showControls() const;
    PlayMode playMode() const;
    bool showPosterImage() const;
    // Always a null image: poster frames are not decoded.
    QImage posterImage() const;

private:
    MovieData *m_movieData;
};

// The sound of a sound annotation or a sound action.
class VELDRIN_QT6_EXPORT SoundObject
{
public:
    enum SoundType
    {
        External = 0,
        Embedded = 1
    };

    enum SoundEncoding
    {
        Raw = 0,
        Signed = 1,
        muLaw = 2,
        ALaw = 3
    };

    // Keeps a copy of the core sound; a null sound gives an empty external one.
    explicit SoundObject(::Sound *sound);
    ~SoundObject();
    SoundObject(const SoundObject &) = delete;
    SoundObject &operator=(const SoundObject &) = delete;

    SoundType soundType() const;
    // The file name of an external sound; empty for an embedded one.
    QString url() const;
    // The samples of an embedded sound; empty for an external one or a
    // stream that cannot be read.
    QByteArray data() const;
    double samplingRate() const;
    int channels() const;
    int bitsPerSample() const;
    SoundEncoding soundEncoding() const;

private:
    SoundData *m_soundData;
};

// The media clip of a rendition action with its best-effort play and screen
// parameters.
class VELDRIN_QT6_EXPORT MediaRendition
{
public:
    // Both take the core rendition over; null gives an invalid rendition.
    explicit MediaRendition(::MediaRendition *rendition);
    explicit MediaRendition(std::unique_ptr<::MediaRendition> &&rendition);
    ~MediaRendition();
    MediaRendition(const MediaRendition &) = delete;
    MediaRendition &operator=(const MediaRendition &) = delete;

    bool isValid() const;
    QString contentType() const;
    QString fileName() const;
    bool isEmbedded() const;
    // The clip's bytes when it is embedded, else empty.
    QByteArray data() const;
    bool autoPlay() const;
    bool showControls() const;
    float repeatCount() const;
    QSize size() const;

private:
    MediaRenditionPrivate *d_ptr;
};

}
