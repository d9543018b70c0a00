/*
 * Wraps core movies, sounds and media renditions for the frontend. Movies and sounds are copied on
 * construction, while a rendition is taken over from the caller. The accessors accept a missing
 * core object and answer with a default instead. Embedded sounds and renditions both get their
 * bytes through streamData, which decodes the stream anew on each call, so callers that need the
 * clip repeatedly should keep the result.
 */
#include "qt6/Media.h"

#include <climits>
#include <limits>

#include <QBuffer>

#include "annotations/AnnotMovie.h"
#include "base/Error.h"
#include "document/Movie.h"
#include "document/Rendition.h"
#include "document/Sound.h"
#include "qt6/Conversions.h"
#include "syntax/Stream.h"

namespace Veldrin {

namespace {

// Every decoded byte of a stream, in blocks of 4096; empty when it does not
// reset. A stream that decodes to more than a QByteArray can hold on the
// 32-bit target gives nothing rather than a partial clip.
QByteArray streamData(Stream *stream)
{
    QByteArray bytes;
    if (!stream || !stream->reset()) {
        return bytes;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Block reads are used where the stream offers them; otherwise the inner loop fills the same
    // block byte by byte, so the size check and the write below serve both cases.
    const bool blocks = stream->supportsGetChars();
    unsigned char block[4096];
    long long total = 0;
    for (;;) {
        int got = 0;
        if (blocks) {
            got = stream->getChars(static_cast<int>(sizeof block), block);
        } else {
            // An int keeps EOF distinct from the data byte 255; a narrower type could end the clip
            // early.
            int c;
            while (got < static_cast<int>(sizeof block) && (c = stream->getChar()) != EOF) {
                block[got++] = static_cast<unsigned char>(c);
            }
        }
        // Only an empty read ends the loop. A short block is written and reading goes on.
        if (got <= 0) {
            break;
        }
        total += got;
        // Checked before the write, so the buffer never grows past INT_MAX. With full blocks,
        // 524287 of them make 2147479552 bytes and pass; the next brings the total to 2147483648,
        // one over the limit, and the whole clip is dropped.
        if (total > INT_MAX) {
            error(syntaxError, -1, "Media stream too large");
            buffer.close();
            stream->close();
            return QByteArray();
        }
        buffer.write(reinterpret_cast<const char *>(block), got);
    }
    buffer.close();
    stream->close();
    return bytes;
}

}

class MovieData
{
public:
    std::unique_ptr<Movie> movie;
    // Width and height of -1 make an invalid QSize, which is what size() reports when there is no
    // movie.
    QSize size { -1, -1 };
    int rotation = 0;
    QImage posterImage;
    MovieObject::PlayMode playMode : 3 = MovieObject::PlayOnce;
    bool showControls : 1 = false;
};

// Without an annotation or a movie in it, the MovieData defaults stay in force: no URL, invalid
// size, no rotation, play once.
MovieObject::MovieObject(AnnotMovie *annotation) : m_movieData(new MovieData)
{
    const Movie *movie = annotation ? annotation->getMovie() : nullptr;
    if (!movie) {
        return;
    }
    // The copy lets this object outlive the annotation. Size, rotation and playback settings are
    // read once here, while url() and showPosterImage() ask the copy each time.
    m_movieData->movie = movie->copy();
    int width = -1, height = -1;
    movie->getFloatingWindowSize(&width, &height);
    m_movieData->size = QSize(width, height);
    m_movieData->rotation = movie->getRotationAngle();
    const MovieActivation *activation = movie->getActivationParameters();
    m_movieData->showControls = activation->showControls;
    const int mode = activation->repeatMode;
    // The core repeat mode is a plain int here, so it is range-checked before the cast; a value
    // outside PlayOnce to PlayPalindrome becomes PlayOnce.
    m_movieData->playMode = mode >= PlayOnce && mode <= PlayPalindrome ? static_cast<PlayMode>(mode) : PlayOnce;
}

MovieObject::~MovieObject()
{
    delete m_movieData;
}

QString MovieObject::url() const
{
    const GooString *name = m_movieData->movie ? m_movieData->movie->getFileName() : nullptr;
    // The explicit length means the name need not end at its first zero byte.
    return name ? QString::fromUtf8(name->c_str(), static_cast<qsizetype>(name->size())) : QString();
}

QSize MovieObject::size() const { return m_movieData->size; }
int MovieObject::rotation() const { return m_movieData->rotation; }
bool MovieObject::showControls() const { return m_movieData->showControls; }
MovieObject::PlayMode MovieObject::playMode() const { return m_movieData->playMode; }
bool MovieObject::showPosterImage() const { return m_movieData->movie && m_movieData->movie->getShowPoster(); }
QImage MovieObject::posterImage() const { return m_movieData->posterImage; }

class SoundData
{
public:
    SoundObject::SoundType soundType = SoundObject::External;
    std::unique_ptr<Sound> sound;
};

// Copies the core sound, so the argument stays with the caller. A null argument leaves an External
// sound with an empty URL, no data, rate 0, one channel and 8 bits.
SoundObject::SoundObject(::Sound *sound) : m_soundData(new SoundData)
{
    if (!sound) {
        return;
    }
    m_soundData->soundType = sound->getSoundKind() == soundEmbedded ? Embedded : External;
    m_soundData->sound = sound->copy();
}

SoundObject::~SoundObject()
{
    delete m_soundData;
}

SoundObject::SoundType SoundObject::soundType() const { return m_soundData->soundType; }

QString SoundObject::url() const
{
    // A sound has either a URL or data: this answers only for External, data() only for Embedded,
    // and the other one comes back empty.
    if (m_soundData->soundType != External || !m_soundData->sound) {
        return QString();
    }
    const std::string &name = m_soundData->sound->getFileName();
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QByteArray SoundObject::data() const
{
    if (m_soundData->soundType != Embedded || !m_soundData->sound) {
        return QByteArray();
    }
    return streamData(m_soundData->sound->getStream());
}

double SoundObject::samplingRate() const { return m_soundData->sound ? m_soundData->sound->getSamplingRate() : 0.0; }
int SoundObject::channels() const { return m_soundData->sound ? m_soundData->sound->getChannels() : 1; }
int SoundObject::bitsPerSample() const { return m_soundData->sound ? m_soundData->sound->getBitsPerSample() : 8; }

SoundObject::SoundEncoding SoundObject::soundEncoding() const
{
    const int encoding = m_soundData->sound ? m_soundData->sound->getEncoding() : soundRaw;
    // Guards the cast: a core value outside Signed to ALaw is reported as Raw.
    return encoding >= Signed && encoding <= ALaw ? static_cast<SoundEncoding>(encoding) : Raw;
}

class MediaRenditionPrivate
{
public:
    explicit MediaRenditionPrivate(std::unique_ptr<::MediaRendition> &&renditionA) : rendition(std::move(renditionA)) { }

    std::unique_ptr<::MediaRendition> rendition;
};

// Ownership passes in through either constructor, so a caller using the raw pointer form must not
// delete the rendition afterwards. Null is allowed, and isValid() is then false.
MediaRendition::MediaRendition(::MediaRendition *rendition) : d_ptr(new MediaRenditionPrivate(std::unique_ptr<::MediaRendition>(rendition))) { }
MediaRendition::MediaRendition(std::unique_ptr<::MediaRendition> &&rendition) : d_ptr(new MediaRenditionPrivate(std::move(rendition))) { }

MediaRendition::~MediaRendition()
{
    delete d_ptr;
}

bool MediaRendition::isValid() const { return d_ptr->rendition && d_ptr->rendition->isOk(); }
QString MediaRendition::contentType() const { return d_ptr->rendition ? UnicodeParsedString(d_ptr->rendition->getContentType()) : QString(); }
QString MediaRendition::fileName() const { return d_ptr->rendition ? UnicodeParsedString(d_ptr->rendition->getFileName()) : QString(); }
bool MediaRendition::isEmbedded() const { return d_ptr->rendition && d_ptr->rendition->getIsEmbedded(); }

QByteArray MediaRendition::data() const
{
    // Also covers a missing rendition, since isEmbedded() is false for it; the dereference below
    // relies on this.
    if (!isEmbedded()) {
        return QByteArray();
    }
    const Object *stored = d_ptr->rendition->getEmbeddedStreamObject();
    // The stored object is checked for being a stream before getStream() is called; anything else
    // yields no bytes.
    return stored->isStream() ? streamData(stored->getStream()) : QByteArray();
}

bool MediaRendition::autoPlay() const { return d_ptr->rendition ? d_ptr->rendition->getBEParameters()->autoPlay : false; }
bool MediaRendition::showControls() const { return d_ptr->rendition ? d_ptr->rendition->getBEParameters()->showControls : false; }
float MediaRendition::repeatCount() const
{
    if (!d_ptr->rendition) {
        return 1.0F;
    }
    // Beyond float's range the narrowing is spelt out instead of left undefined.
    const double count = d_ptr->rendition->getBEParameters()->repeatCount;
    // For example, 1e39 exceeds the float maximum of about 3.4e38 and becomes infinity, while 2.5
    // passes both tests and is returned as 2.5.
    if (count > std::numeric_limits<float>::max()) {
        return std::numeric_limits<float>::infinity();
    }
    // The lower bound is the negated maximum, because numeric_limits<float>::min() is the smallest
    // positive normal value.
    if (count < -std::numeric_limits<float>::max()) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(count);
}

QSize MediaRendition::size() const
{
    // Gives an invalid QSize when there is no rendition, which callers can tell from a real window
    // with isValid().
    if (!d_ptr->rendition) {
        return QSize();
    }
    const MediaFloatingWindow &window = d_ptr->rendition->getBEParameters()->window;
    return QSize(window.width, window.height);
}

}
