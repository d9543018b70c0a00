#pragma once

#include <memory>
#include <string>

#include "base/Export.h"
#include "syntax/Object.h"

class Stream;

enum SoundKind
{
    soundEmbedded = 0,
    soundExternal = 1,
};

enum SoundEncoding
{
    soundRaw = 0,
    soundSigned = 1,
    soundMuLaw = 2,
    soundALaw = 3,
};

// A sound stream with its sampling parameters. An external sound's file name
// is the caller's data; nothing here opens it.
class VELDRIN_EXPORT Sound
{
public:
    // A sound when obj is a stream with a number under R, else null.
    static std::unique_ptr<Sound> parseSound(Object *obj);

    // Keeps a copy of the stream object; reads its attributes when asked.
    Sound(const Object *obj, bool readAttrs = true);
    ~Sound();
    Sound(const Sound &) = delete;
    Sound &operator=(const Sound &) = delete;

    const Object *getObject() const { return &streamObj; }
    Stream *getStream() { return streamObj.isStream() ? streamObj.getStream() : nullptr; }
    SoundKind getSoundKind() const { return kind; }
    const std::string &getFileName() const { return fileName; }
    double getSamplingRate() const { return samplingRate; }
    int getChannels() const { return channels; }
    int getBitsPerSample() const { return bitsPerSample; }
    SoundEncoding getEncoding() const { return encoding; }

    std::unique_ptr<Sound> copy() const;

private:
    Object streamObj;
    SoundKind kind = soundEmbedded;
    std::string fileName;
    double samplingRate = 0.0;
    int channels = 1;
    int bitsPerSample = 8;
    SoundEncoding encoding = soundRaw;
};
