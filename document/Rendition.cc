/*
 * Reads a media rendition dictionary into plain settings and can write an embedded clip to a file.
 * The MediaRendition constructor takes the clip first and stops if it is malformed, then reads
 * play parameters and screen parameters. Both of those may hold an MH and a BE dictionary, which
 * fill two separate settings objects that are not merged here. Entries that are missing or of the
 * wrong type keep the defaults from the class definitions.
 */
#include "document/Rendition.h"

#include "base/Error.h"
#include "base/Numbers.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

void MediaFloatingWindow::parse(Dict *dict)
{
    Object size = dict->lookup("D");
    if (size.isArray() && size.arrayGetLength() >= 2) {
        Object w = size.arrayGet(0);
        // Each side is checked on its own, so one of them can stay at -1 while the other is set.
        if (w.isInt()) {
            width = w.getInt();
        }
        Object h = size.arrayGet(1);
        if (h.isInt()) {
            height = h.getInt();
        }
    }

    Object rt = dict->lookup("RT");
    // The range is checked before the cast so that the enum only holds one of its named values.
    if (rt.isInt() && rt.getInt() >= 0 && rt.getInt() <= 2) {
        relativeTo = static_cast<MediaWindowRelativeTo>(rt.getInt());
    }

    Object position = dict->lookup("P");
    // The value counts the cells of a 3 by 3 grid row by row: the remainder is the column, the
    // quotient the row. 5 gives x = 1.0 and y = 0.5; 4 is the centre, the same as the default.
    if (position.isInt() && position.getInt() >= 0 && position.getInt() <= 8) {
        static constexpr double coordinates[3] = { 0.0, 0.5, 1.0 };
        const int p = position.getInt();
        xPosition = coordinates[p % 3];
        yPosition = coordinates[p / 3];
    }

    Object titleBar = dict->lookup("T");
    if (titleBar.isBool()) {
        hasTitleBar = titleBar.getBool();
    }
    Object closeButton = dict->lookup("UC");
    if (closeButton.isBool()) {
        hasCloseButton = closeButton.getBool();
    }
    Object resizable = dict->lookup("R");
    if (resizable.isInt()) {
        isResizeable = resizable.getInt() != 0;
    }
}

void MediaPlaybackSettings::parsePlayParameters(Dict *dict)
{
    Object v = dict->lookup("V");
    if (v.isInt()) {
        volume = v.getInt();
    }
    Object c = dict->lookup("C");
    if (c.isBool()) {
        showControls = c.getBool();
    }
    Object f = dict->lookup("F");
    if (f.isInt() && f.getInt() >= 0 && f.getInt() <= 5) {
        fittingPolicy = static_cast<FittingPolicy>(f.getInt());
    }

    Object d = dict->lookup("D");
    // The kind in S decides how the duration is found: F stores -1, while T takes the number from
    // V in a nested dictionary. Any other kind leaves the duration unchanged.
    if (d.isDict()) {
        Object kind = d.dictLookup("S");
        if (kind.isName("F")) {
            duration = -1;
        } else if (kind.isName("T")) {
            Object timespan = d.dictLookup("T");
            if (timespan.isDict()) {
                Object seconds = timespan.dictLookup("V");
                if (seconds.isNum()) {
                    duration = saturatingDoubleToInt(seconds.getNum());
                }
            }
        }
    }

    Object a = dict->lookup("A");
    if (a.isBool()) {
        autoPlay = a.getBool();
    }
    Object rc = dict->lookup("RC");
    if (rc.isNum()) {
        repeatCount = rc.getNum();
    }
}

void MediaPlaybackSettings::parseScreenParameters(Dict *dict)
{
    Object w = dict->lookup("W");
    if (w.isInt() && w.getInt() >= 0 && w.getInt() <= 3) {
        window.type = static_cast<MediaWindowType>(w.getInt());
    }

    Object b = dict->lookup("B");
    if (b.isArray() && b.arrayGetLength() >= 3) {
        Object r = b.arrayGet(0);
        Object g = b.arrayGet(1);
        Object bl = b.arrayGet(2);
        // All three components must be numbers before one is stored, so a bad array cannot mix new
        // values with the default white.
        if (r.isNum() && g.isNum() && bl.isNum()) {
            bgColor.r = r.getNum();
            bgColor.g = g.getNum();
            bgColor.b = bl.getNum();
        }
    }

    Object o = dict->lookup("O");
    if (o.isNum()) {
        opacity = o.getNum();
    }

    // Depends on the type read from W above. The default type is windowEmbedded, so without a W
    // entry of 0 the F dictionary is ignored.
    if (window.type == windowFloating) {
        Object f = dict->lookup("F");
        if (f.isDict()) {
            window.parse(f.getDict());
        }
    }
}

MediaRendition::MediaRendition(Object *renditionDict)
{
    if (!renditionDict->isDict()) {
        error(syntaxError, -1, "Invalid Media Rendition");
        ok = false;
        return;
    }
    Dict *dict = renditionDict->getDict();

    Object clip = dict->lookup("C");
    if (clip.isDict()) {
        Object subtype = clip.dictLookup("S");
        // A clip must name its subtype. One other than MCD is accepted, but leaves the file name,
        // content type and stream unset.
        if (!subtype.isName()) {
            error(syntaxError, -1, "Invalid Media Clip");
            ok = false;
        } else if (subtype.isName("MCD")) {
            Object data = clip.dictLookup("D");
            if (!data.isDict()) {
                error(syntaxError, -1, "Invalid Media Clip Data");
                ok = false;
            } else {
                Object file = data.dictLookup("F");
                if (file.isString()) {
                    fileName = file.getString()->copy();
                }
                Object ef = data.dictLookup("EF");
                if (ef.isDict()) {
                    Object stream = ef.dictLookup("F");
                    // The flag and the stream object are set together, because getEmbeddedStream
                    // and outputToFile check only the flag before asking the object for its
                    // stream. A file name may be present as well.
                    if (stream.isStream()) {
                        isEmbedded = true;
                        embeddedStreamObject = std::move(stream);
                    }
                }
                // The content type is looked up in the clip dictionary, not in the data dictionary
                // that holds the file entries.
                Object ct = clip.dictLookup("CT");
                if (ct.isString()) {
                    contentType = ct.getString()->copy();
                }
            }
        }
    }
    if (!ok) {
        return;
    }

    Object play = dict->lookup("P");
    if (play.isDict()) {
        Object mh = play.dictLookup("MH");
        if (mh.isDict()) {
            MH.parsePlayParameters(mh.getDict());
        }
        Object be = play.dictLookup("BE");
        if (be.isDict()) {
            BE.parsePlayParameters(be.getDict());
        }
    } else if (!clip.isDict()) {
        // Play parameters may be absent only if there is a clip. Screen parameters are still read
        // after this error.
        error(syntaxError, -1, "Invalid Media Rendition");
        ok = false;
    }

    Object screen = dict->lookup("SP");
    if (screen.isDict()) {
        Object mh = screen.dictLookup("MH");
        if (mh.isDict()) {
            MH.parseScreenParameters(mh.getDict());
        }
        Object be = screen.dictLookup("BE");
        if (be.isDict()) {
            BE.parseScreenParameters(be.getDict());
        }
    }
}

// Written out because the strings are held by unique_ptr and need copies of their own. A field
// added to the class must be added here too, or copies will silently carry its default.
MediaRendition::MediaRendition(const MediaRendition &other)
    : ok(other.ok),
      MH(other.MH),
      BE(other.BE),
      isEmbedded(other.isEmbedded),
      contentType(other.contentType ? other.contentType->copy() : nullptr),
      embeddedStreamObject(other.embeddedStreamObject.copy()),
      fileName(other.fileName ? other.fileName->copy() : nullptr)
{
}

MediaRendition::~MediaRendition() = default;

bool MediaRendition::outputToFile(FILE *fp)
{
    if (!isEmbedded) {
        return false;
    }
    Stream *stream = embeddedStreamObject.getStream();
    if (!stream->reset()) {
        return false;
    }
    int c;
    // The result is kept in an int so that a byte of 0xFF is not taken for EOF.
    while ((c = stream->getChar()) != EOF) {
        if (std::fputc(c, fp) == EOF) {
            return false;
        }
    }
    // The error flag is sticky, so an earlier failure on fp also gives false. Bytes may still be
    // in fp's buffer at this point; the caller learns of a late failure only by flushing or
    // closing.
    return !std::ferror(fp);
}

std::unique_ptr<MediaRendition> MediaRendition::copy() const
{
    return std::make_unique<MediaRendition>(*this);
}
