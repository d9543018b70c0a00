/*
 * Turns a stream object into a Sound by reading its dictionary in the constructor and keeping a
 * copy of the object beside the parsed values. Apart from R, which parseSound insists on, an entry
 * that is absent or of another type leaves its member at the class default.
 */
#include "document/Sound.h"

#include "document/FileSpec.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

std::unique_ptr<Sound> Sound::parseSound(Object *obj)
{
    if (!obj->isStream()) {
        return nullptr;
    }
    Object rate = obj->streamGetDict()->lookup("R");
    if (!rate.isNum()) {
        return nullptr;
    }
    return std::make_unique<Sound>(obj, true);
}

Sound::Sound(const Object *obj, bool readAttrs) : streamObj(obj->copy())
{
    if (!readAttrs || !streamObj.isStream()) {
        return;
    }
    Dict *dict = streamObj.streamGetDict();

    Object file = dict->lookup("F");
    if (!file.isNull()) {
        // Any non-null F makes the sound external, so fileName can still be empty when no name
        // string comes out of it.
        kind = soundExternal;
        Object name = getFileSpecNameForPlatform(&file);
        if (name.isString()) {
            fileName = name.getString()->toStr();
        }
    }
    Object rate = dict->lookup("R");
    if (rate.isNum()) {
        samplingRate = rate.getNum();
    }
    Object chans = dict->lookup("C");
    if (chans.isInt()) {
        channels = chans.getInt();
    }
    Object bits = dict->lookup("B");
    if (bits.isInt()) {
        bitsPerSample = bits.getInt();
    }
    Object enc = dict->lookup("E");
    if (enc.isName("Signed")) {
        encoding = soundSigned;
    } else if (enc.isName("muLaw")) {
        encoding = soundMuLaw;
    } else if (enc.isName("ALaw")) {
        encoding = soundALaw;
    }
}

Sound::~Sound() = default;

std::unique_ptr<Sound> Sound::copy() const
{
    // Passing false skips the dictionary, so a newly added member must be copied here too.
    auto result = std::make_unique<Sound>(&streamObj, false);
    result->kind = kind;
    result->fileName = fileName;
    result->samplingRate = samplingRate;
    result->channels = channels;
    result->bitsPerSample = bitsPerSample;
    result->encoding = encoding;
    return result;
}
