/*
 * Keeps the Unicode text of character codes in direct, one slot per code: a plain code point, 0
 * for none, or a tagged index into sequences. ToUnicode text passes through readToUnicodeBody to
 * addMapping and addRange, which parse the destination and store it through setDirect or
 * sequenceText. These two index direct unchecked, so growTo has to run first for a code that may
 * lie beyond its end. Lookups by code read one slot, while findCharCode searches linearly.
 * ToUnicodeMapCache keeps recently used maps by tag.
 */
#include "fonts/CharCodeToUnicode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/GooString.h"
#include "base/PSTokenizer.h"
#include "base/UTF.h"
#include "base/WalkGuard.h"
#include "fonts/GlobalParams.h"

namespace {

// direct has a slot for every code up to the highest stored, so without a limit a single
// <ffffffff> would ask for over four billion slots.
constexpr CharCode maxStoredCode = 0xffffff;

// Slots of direct that index sequences, and among them those whose entry
// holds a single value rather than a sequence.
constexpr Unicode sequenceSlot = 0x80000000u;
constexpr Unicode heldSlot = 0x40000000u;
// The 30 bits below the two tags hold the index; findOrAddEntry refuses to add an entry whose
// index would not fit.
constexpr Unicode slotIndexMask = 0x3fffffffu;

// ToUnicode files may name each other through usecmap; deeper chains than
// this are taken to be cycles.
constexpr int maxUseCMapDepth = 16;
thread_local WalkSet<int> useCMapWalk(maxUseCMapDepth);

// Widths other than 8 and 16 give the full 32-bit range.
CharCode maxCodeFor(int codeBits)
{
    return codeBits == 8 ? 0xff : codeBits == 16 ? 0xffff : 0xffffffff;
}

// Checks only the brackets, so <> and odd digit counts pass. Destinations are tested with this
// alone, because they may be longer than one integer can hold and are parsed later by Destination.
bool isHexToken(const char *token, int length)
{
    return length >= 2 && token[0] == '<' && token[length - 1] == '>';
}

bool parseHexToken(const char *token, int length, unsigned int *value)
{
    return isHexToken(token, length) && parseHexDigits(token + 1, length - 2, value);
}

// Feeds text in memory to PSTokenReader through its character callback. It only points at the
// text, which must stay alive while it is read.
struct StringSource
{
    const char *p;
    const char *end;
    static int get(void *data)
    {
        auto *s = static_cast<StringSource *>(data);
        // A zero byte ends the text just as its real end does.
        if (s->p == s->end || *s->p == '\0') {
            return -1;
        }
        // The cast keeps byte 0xff from being returned as -1, which means the end.
        return static_cast<unsigned char>(*s->p++);
    }
};

// Identity lookups point into this table for codes below 0x10000.
const Unicode *identityText(CharCode code)
{
    static const std::vector<Unicode> table = [] {
        std::vector<Unicode> t(0x10000);
        std::iota(t.begin(), t.end(), 0u);
        return t;
    }();
    if (code < table.size()) {
        return &table[code];
    }
    // Codes too large for the table share this one variable, so the pointer's content changes with
    // the next such lookup on the same thread.
    thread_local Unicode large;
    large = code;
    return &large;
}

} // namespace

CharCodeToUnicode::CharCodeToUnicode() = default;

CharCodeToUnicode::~CharCodeToUnicode() = default;

std::unique_ptr<CharCodeToUnicode> CharCodeToUnicode::createIdentity()
{
    std::unique_ptr<CharCodeToUnicode> map(new CharCodeToUnicode());
    // This slot is only a filler: lookupUnicode and findCharCode answer from isIdentity before
    // they reach direct.
    map->direct.assign(1, 0);
    map->isIdentity = true;
    return map;
}

std::unique_ptr<CharCodeToUnicode> CharCodeToUnicode::createFrom8BitTable(const Unicode *toUnicode)
{
    std::unique_ptr<CharCodeToUnicode> map(new CharCodeToUnicode());
    map->direct.assign(toUnicode, toUnicode + 256);
    // The values were copied unchecked, and one with the top bit set would be read as an index
    // into sequences.
    map->holdTaggedValues();
    return map;
}

std::unique_ptr<CharCodeToUnicode> CharCodeToUnicode::loadCIDToUnicodeFile(const char *path, const std::string &collection)
{
    FILE *f = openFile(path, "r");
    if (!f) {
        error(ioError, -1, "Couldn't open cidToUnicode file '{0:s}'", path);
        return nullptr;
    }
    std::unique_ptr<CharCodeToUnicode> map(new CharCodeToUnicode());
    // ToUnicodeMapCache::find compares this tag.
    map->tag = collection;
    map->direct.assign(32768, 0);
    size_t lines = 0;
    char buf[64];
    while (getLine(buf, sizeof(buf), f)) {
        unsigned int u;
        if (sscanf(buf, "%x", &u) != 1) {
            error(syntaxWarning, -1, "Bad line ({0:d}) in cidToUnicode file '{1:s}'", static_cast<int>(lines + 1), path);
            // A bad line still takes its slot, because the line's position is the CID: the third
            // line describes CID 2, whatever the lines before it held.
            u = 0;
        }
        if (lines == map->direct.size()) {
            map->direct.resize(map->direct.size() * 2, 0);
        }
        map->direct[lines++] = u;
    }
    fclose(f);
    // Cuts off the spare slots left by the doubling, so that direct ends with the last line read.
    // This comes before holdTaggedValues, while no entry of sequences refers to a slot yet.
    map->direct.resize(lines);
    map->holdTaggedValues();
    return map;
}

std::unique_ptr<CharCodeToUnicode> CharCodeToUnicode::loadToUnicodeStream(const GooString *text, int codeBits)
{
    std::unique_ptr<CharCodeToUnicode> map(new CharCodeToUnicode());
    map->direct.assign(256, 0);
    StringSource source{text->data(), text->data() + text->size()};
    // Text without a single accepted entry gives null rather than an empty map.
    if (!map->readToUnicodeBody(&StringSource::get, &source, codeBits)) {
        return nullptr;
    }
    return map;
}

std::unique_ptr<CharCodeToUnicode> CharCodeToUnicode::loadToUnicodeFile(const GooString *name, int codeBits)
{
    std::unique_ptr<CharCodeToUnicode> map(new CharCodeToUnicode());
    map->direct.assign(256, 0);
    FILE *f = globalParams ? globalParams->findToUnicodeFile(*name) : nullptr;
    if (!f) {
        error(syntaxError, -1, "Couldn't find ToUnicode CMap file for '{0:t}'", name);
        // A missing file gives an empty map, unlike a file that is found but has no accepted
        // entry, which gives null.
        return map;
    }
    const bool taken = map->readToUnicodeBody(PSTokenReader::getFileChar, f, codeBits);
    fclose(f);
    if (!taken) {
        return nullptr;
    }
    return map;
}

// Adds to what the map already holds; only codes that the text maps again are replaced.
void CharCodeToUnicode::mergeToUnicodeStream(const GooString *text, int codeBits)
{
    StringSource source{text->data(), text->data() + text->size()};
    readToUnicodeBody(&StringSource::get, &source, codeBits);
}

// Doubles the size, or goes to the end of the code's block of 256 if doubling is not enough. From
// 256 slots, code 300 leads to 512 and code 0x1234 to 0x1300. Callers keep code within
// maxStoredCode, so the sum cannot wrap.
void CharCodeToUnicode::growTo(CharCode code)
{
    if (code < direct.size()) {
        return;
    }
    size_t size = direct.empty() ? 256 : direct.size() * 2;
    if (code >= size) {
        size = (code & ~0xffu) + 256;
    }
    direct.resize(size, 0);
}

// Reads with a window of two tokens, as operators follow their operands: tok1 is the token before
// tok2, and each handled block ends by reading a new tok1. The result tells whether an entry was
// accepted here or in a file named by usecmap. An accepted entry may still be dropped later, for
// instance when its code is above maxStoredCode.
bool CharCodeToUnicode::readToUnicodeBody(int (*getChar)(void *), void *data, int codeBits)
{
    PSTokenReader reader(getChar, data);
    const CharCode maxCode = maxCodeFor(codeBits);
    char tok1[256], tok2[256], tok3[256];
    int n1, n2, n3;
    bool taken = false;

    auto is = [](const char *token, const char *keyword) { return strcmp(token, keyword) == 0; };

    if (!reader.nextToken(tok1, sizeof(tok1), &n1)) {
        return false;
    }
    while (reader.nextToken(tok2, sizeof(tok2), &n2)) {
        if (is(tok2, "usecmap")) {
            if (tok1[0] == '/') {
                GooString name(tok1 + 1, n1 - 1);
                FILE *f = nullptr;
                // Held while the named file is read below, so each level of nesting counts. When
                // the depth is used up, f stays null and the name is reported like a missing file.
                WalkGuard step(useCMapWalk);
                if (step && globalParams) {
                    f = globalParams->findToUnicodeFile(name);
                }
                if (f) {
                    // The named file is read into this same map, so entries that follow the
                    // usecmap overwrite its entries.
                    taken |= readToUnicodeBody(PSTokenReader::getFileChar, f, codeBits);
                    fclose(f);
                } else {
                    error(syntaxError, -1, "Couldn't find ToUnicode CMap file for '{0:s}'", name.c_str());
                }
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok2, "beginbfchar")) {
            while (reader.nextToken(tok1, sizeof(tok1), &n1) && !is(tok1, "endbfchar")) {
                if (!reader.nextToken(tok2, sizeof(tok2), &n2) || is(tok2, "endbfchar")) {
                    error(syntaxWarning, -1, "Illegal entry in bfchar block in ToUnicode CMap");
                    break;
                }
                unsigned int code;
                if (!isHexToken(tok2, n2) || !parseHexToken(tok1, n1, &code)) {
                    error(syntaxWarning, -1, "Illegal entry in bfchar block in ToUnicode CMap");
                    continue;
                }
                // A code too wide for codeBits is only reported; addMapping turns away codes above
                // maxStoredCode.
                if (code > maxCode) {
                    error(syntaxWarning, -1, "Invalid entry in bfchar block in ToUnicode CMap");
                }
                addMapping(code, tok2 + 1, n2 - 2, 0);
                taken = true;
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok2, "beginbfrange")) {
            while (reader.nextToken(tok1, sizeof(tok1), &n1) && !is(tok1, "endbfrange")) {
                if (!reader.nextToken(tok2, sizeof(tok2), &n2) || is(tok2, "endbfrange") || !reader.nextToken(tok3, sizeof(tok3), &n3) || is(tok3, "endbfrange")) {
                    error(syntaxWarning, -1, "Illegal entry in bfrange block in ToUnicode CMap");
                    break;
                }
                unsigned int low, high;
                if (!parseHexToken(tok1, n1, &low) || !parseHexToken(tok2, n2, &high)) {
                    error(syntaxWarning, -1, "Illegal entry in bfrange block in ToUnicode CMap");
                    continue;
                }
                if (low > maxCode || high > maxCode) {
                    error(syntaxWarning, -1, "Invalid entry in bfrange block in ToUnicode CMap");
                    // With 8-bit codes, <00> to <ffff> is cut to 0x00-0xff.
                    low = std::min(low, maxCode);
                    high = std::min(high, maxCode);
                }
                // The array form gives each code its own destination. The loop ends at the bracket
                // or the end of the text, not at high, so codes without an element keep what they
                // had.
                if (is(tok3, "[")) {
                    for (unsigned long long code = low;; ++code) {
                        if (!reader.nextToken(tok3, sizeof(tok3), &n3) || is(tok3, "]")) {
                            break;
                        }
                        if (code > high) {
                            // More destinations than codes: skip the rest of
                            // the array so that the next entry is read whole.
                            while (reader.nextToken(tok3, sizeof(tok3), &n3) && !is(tok3, "]")) { }
                            break;
                        }
                        if (isHexToken(tok3, n3)) {
                            addMapping(static_cast<CharCode>(code), tok3 + 1, n3 - 2, 0);
                            taken = true;
                        } else {
                            // The bad element still uses up its code, so the elements after it
                            // stay matched to theirs.
                            error(syntaxWarning, -1, "Illegal entry in bfrange block in ToUnicode CMap");
                        }
                    }
                } else if (isHexToken(tok3, n3)) {
                    // If low lies above maxStoredCode, the range is reversed by this limit and
                    // addRange ignores it.
                    addRange(low, std::min(high, maxStoredCode), tok3 + 1, n3 - 2);
                    taken = true;
                } else {
                    error(syntaxWarning, -1, "Illegal entry in bfrange block in ToUnicode CMap");
                }
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok2, "begincidchar")) {
            // The entries are used in spite of the warning, with the decimal number taken as the
            // Unicode value.
            error(syntaxWarning, -1, "Invalid 'begincidchar' operator in ToUnicode CMap");
            while (reader.nextToken(tok1, sizeof(tok1), &n1) && !is(tok1, "endcidchar")) {
                if (!reader.nextToken(tok2, sizeof(tok2), &n2) || is(tok2, "endcidchar")) {
                    error(syntaxWarning, -1, "Illegal entry in cidchar block in ToUnicode CMap");
                    break;
                }
                unsigned int code;
                if (!parseHexToken(tok1, n1, &code)) {
                    error(syntaxWarning, -1, "Illegal entry in cidchar block in ToUnicode CMap");
                    continue;
                }
                if (code > maxCode) {
                    error(syntaxWarning, -1, "Invalid entry in cidchar block in ToUnicode CMap");
                }
                if (code <= maxStoredCode) {
                    growTo(code);
                    // A negative number has its top bit set after the cast; setDirect can hold
                    // such a value too.
                    setDirect(code, static_cast<Unicode>(atoi(tok2)));
                }
                taken = true;
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else if (is(tok2, "begincidrange")) {
            error(syntaxWarning, -1, "Invalid 'begincidrange' operator in ToUnicode CMap");
            while (reader.nextToken(tok1, sizeof(tok1), &n1) && !is(tok1, "endcidrange")) {
                if (!reader.nextToken(tok2, sizeof(tok2), &n2) || is(tok2, "endcidrange") || !reader.nextToken(tok3, sizeof(tok3), &n3) || is(tok3, "endcidrange")) {
                    error(syntaxWarning, -1, "Illegal entry in cidrange block in ToUnicode CMap");
                    break;
                }
                unsigned int low, high;
                if (!parseHexToken(tok1, n1, &low) || !parseHexToken(tok2, n2, &high)) {
                    error(syntaxWarning, -1, "Illegal entry in cidrange block in ToUnicode CMap");
                    continue;
                }
                if (low > maxCode || high > maxCode) {
                    error(syntaxWarning, -1, "Invalid entry in cidrange block in ToUnicode CMap");
                    // Only high needs the limit: a low above maxCode then exceeds it, and the
                    // entry is skipped by the next test.
                    high = std::min(high, maxCode);
                }
                if (low <= high) {
                    const Unicode first = static_cast<Unicode>(atoi(tok3));
                    const unsigned long long last = std::min<unsigned long long>(high, maxStoredCode);
                    for (unsigned long long code = low; code <= last; ++code) {
                        growTo(static_cast<CharCode>(code));
                        // Values count up with the codes: <10> to <12> with 65 gives 65, 66 and
                        // 67.
                        setDirect(static_cast<CharCode>(code), first + static_cast<Unicode>(code - low));
                    }
                    taken = true;
                }
            }
            reader.nextToken(tok1, sizeof(tok1), &n1);
        } else {
            // Moves the window on by one token, terminating zero included.
            memcpy(tok1, tok2, n2 + 1);
            n1 = n2;
        }
    }
    return taken;
}

// Four digits or fewer give one code point, more the UTF-16 units of four
// digits each (digits past the last whole unit are ignored). The codes of a
// range add their offset to the last unit, so the text before it (and a
// high surrogate that may pair with it) is converted once.
struct CharCodeToUnicode::Destination
{
    // Selects the form: value alone when true, otherwise head, high and last.
    bool single = true;
    unsigned int value = 0;
    std::vector<Unicode> head;
    Unicode high = 0;
    Unicode last = 0;

    // Splits the digits so that a range has to recompute only the end of the text. <D835DC00>
    // leaves head empty, with high 0xd835 and last 0xdc00; <00660069> puts 0x66 in head and 0x69
    // in last. single is set before anything can fail, since callers still read it after a false
    // result.
    bool parse(const char *digits, int n)
    {
        single = n <= 4;
        if (single) {
            return parseHexDigits(digits, n, &value);
        }
        std::vector<Unicode> units(n / 4);
        for (size_t i = 0; i < units.size(); ++i) {
            if (!parseHexDigits(digits + i * 4, 4, &units[i])) {
                return false;
            }
        }
        // More than four digits make at least one unit, so back is defined here.
        last = units.back();
        units.pop_back();
        if (!units.empty() && isHighSurrogate(units.back())) {
            high = units.back();
            units.pop_back();
        }
        head = utf16ToUCS4(units.data(), static_cast<int>(units.size()));
        return true;
    }

    // Fills text as utf16ToUCS4 does for the units, keeping its storage.
    void writeText(std::vector<Unicode> &text, unsigned int offset) const
    {
        auto valid = [](Unicode u) { return isValidUnicodeCodePoint(u) ? u : 0xfffd; };
        const Unicode low = last + offset;
        Unicode tail[2];
        size_t n = 0;
        // Tested for each offset, because adding it can move the last unit into or out of the low
        // surrogate range.
        if (high && low >= 0xdc00 && low < 0xe000) {
            // For high 0xd835 and low 0xdc00 this is 0x10000 + (0x35 << 10) + 0 = 0x1d400; offset
            // 1 gives 0x1d401.
            tail[n++] = valid(0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00));
        } else {
            if (high) {
                // A high surrogate left without its partner becomes a replacement character of its
                // own, which is why tail has room for two.
                tail[n++] = 0xfffd;
            }
            tail[n++] = valid(low);
        }
        const size_t size = head.size() + n;
        if (text.size() != size) {
            text.resize(size);
        }
        Unicode *out = text.data();
        for (Unicode u : head) {
            *out++ = u;
        }
        for (size_t i = 0; i < n; ++i) {
            *out++ = tail[i];
        }
    }

    static bool isHighSurrogate(Unicode u) { return u >= 0xd800 && u < 0xdc00; }
};

// Stores the destination moved on by offset: <0041> with offset 2 gives U+0043. Results that are
// not valid code points become U+FFFD. If no entry can be had for a longer text, the code keeps
// its old mapping.
void CharCodeToUnicode::assignDestination(CharCode code, const Destination &destination, unsigned int offset)
{
    if (destination.single) {
        const Unicode u = destination.value + offset;
        setDirect(code, isValidUnicodeCodePoint(u) ? u : 0xfffd);
    } else if (std::vector<Unicode> *text = sequenceText(code)) {
        destination.writeText(*text, offset);
    }
}

void CharCodeToUnicode::addRange(CharCode low, CharCode last, const char *digits, int n)
{
    if (low > last) {
        return;
    }
    Destination destination;
    // Parsed once for the whole range, so bad digits are also reported once and not for each code.
    const bool ok = destination.parse(digits, n);
    if (!ok) {
        error(syntaxWarning, -1, "Illegal entry in ToUnicode CMap");
    }
    for (unsigned long long code = low; code <= last; ++code) {
        growTo(static_cast<CharCode>(code));
        if (ok) {
            assignDestination(static_cast<CharCode>(code), destination, static_cast<unsigned int>(code - low));
        } else if (!destination.single) {
            // A bad longer destination clears the code, while a bad short one leaves its earlier
            // mapping in place. addMapping makes the same distinction.
            setDirect(static_cast<CharCode>(code), 0);
        }
    }
}

void CharCodeToUnicode::addMapping(CharCode code, const char *digits, int n, int offset)
{
    if (code > maxStoredCode) {
        return;
    }
    growTo(code);
    Destination destination;
    if (!destination.parse(digits, n)) {
        error(syntaxWarning, -1, "Illegal entry in ToUnicode CMap");
        if (!destination.single) {
            setDirect(code, 0);
        }
        return;
    }
    assignDestination(code, destination, static_cast<unsigned int>(offset));
}

// Replaces the text of a code that already has a slot; direct is not grown for others, and
// identity maps stay as they are. A single point goes to setDirect unchanged, while in longer
// texts invalid points become U+FFFD. A count of 0 leaves an empty text, for which lookupUnicode
// returns 0.
void CharCodeToUnicode::assignSequence(CharCode code, const Unicode *points, int count)
{
    if (isIdentity || direct.empty() || code >= direct.size()) {
        return;
    }
    if (count == 1) {
        setDirect(code, points[0]);
        return;
    }
    std::vector<Unicode> *text = sequenceText(code);
    if (!text) {
        return;
    }
    text->clear();
    for (int i = 0; i < count; ++i) {
        text->push_back(isValidUnicodeCodePoint(points[i]) ? points[i] : 0xfffd);
    }
}

// A code that already has an entry gets it back, so mapping it again does not lengthen sequences.
// The slot in direct is not changed here; the caller has to store the index with its tags.
bool CharCodeToUnicode::findOrAddEntry(CharCode code, Unicode *index)
{
    if (direct[code] & sequenceSlot) {
        *index = direct[code] & slotIndexMask;
        return true;
    }
    if (sequences.size() > slotIndexMask) {
        return false;
    }
    *index = static_cast<Unicode>(sequences.size());
    // The code is stored with the entry so that findCharCode can get from a matching text back to
    // its slot.
    sequences.push_back({code, {}});
    return true;
}

// Puts a value straight into the slot when neither the old slot nor the value has the top bit set.
// Otherwise the value becomes a one-element text marked heldSlot. A slot that once had an entry
// therefore keeps it, even when its new value would fit.
void CharCodeToUnicode::setDirect(CharCode code, Unicode u)
{
    if (!(direct[code] & sequenceSlot) && !(u & sequenceSlot)) {
        direct[code] = u;
        return;
    }
    Unicode index;
    if (!findOrAddEntry(code, &index)) {
        // With no entry to be had, the replacement character stands in for the value.
        direct[code] = 0xfffd;
        return;
    }
    sequences[index].text.assign(1, u);
    direct[code] = sequenceSlot | heldSlot | index;
}

std::vector<Unicode> *CharCodeToUnicode::sequenceText(CharCode code)
{
    Unicode index;
    if (!findOrAddEntry(code, &index)) {
        return nullptr;
    }
    // Clears heldSlot if it was set, so the code now counts as a sequence. The text may still have
    // its old content, which callers overwrite at once.
    direct[code] = sequenceSlot | index;
    return &sequences[index].text;
}

void CharCodeToUnicode::holdTaggedValues()
{
    for (size_t code = 0; code < direct.size(); ++code) {
        if (direct[code] & sequenceSlot) {
            const Unicode u = direct[code];
            // Emptied first, because setDirect would otherwise take the raw value in the slot for
            // the index of an existing entry.
            direct[code] = 0;
            setDirect(static_cast<CharCode>(code), u);
        }
    }
}

// Gives the single value of a code wherever it is kept. A sequence gives 0, the same as an
// unmapped code.
Unicode CharCodeToUnicode::directValue(CharCode code) const
{
    const Unicode slot = direct[code];
    if (!(slot & sequenceSlot)) {
        return slot;
    }
    return (slot & heldSlot) ? sequences[slot & slotIndexMask].text[0] : 0;
}

// Returns the number of code points and points text at them without copying. Except for identity
// maps, the pointer leads into this map and holds only until the map is changed. With a result of
// 0, text may not have been set.
int CharCodeToUnicode::lookupUnicode(CharCode code, const Unicode **text) const
{
    if (isIdentity) {
        *text = identityText(code);
        return 1;
    }
    if (code >= direct.size()) {
        return 0;
    }
    const Unicode slot = direct[code];
    if (!(slot & sequenceSlot)) {
        if (slot == 0) {
            return 0;
        }
        *text = &direct[code];
        return 1;
    }
    const std::vector<Unicode> &entryText = sequences[slot & slotIndexMask].text;
    // A held 0 means unmapped, as a plain 0 does; it arises when a code that had a sequence is set
    // to 0.
    if ((slot & heldSlot) && entryText[0] == 0) {
        return 0;
    }
    *text = entryText.data();
    return static_cast<int>(entryText.size());
}

int CharCodeToUnicode::findCharCode(const Unicode *points, int count, CharCode *code) const
{
    // A longer text that starts below 256 is looked up by its first point alone, so its other
    // points play no part.
    if (count == 1 || (count > 1 && points[0] < 256)) {
        if (isIdentity) {
            *code = points[0];
            return 1;
        }
        // Goes through the codes in rising order, so the lowest one with this value wins.
        for (size_t i = 0; i < direct.size(); ++i) {
            if (directValue(static_cast<CharCode>(i)) == points[0]) {
                *code = static_cast<CharCode>(i);
                return 1;
            }
        }
        *code = 'x';
        // The code is set to 'x' although nothing was found. The sequence search below leaves it
        // untouched when it fails.
        return 0;
    }
    for (const UnicodeSequenceEntry &entry : sequences) {
        // An entry outlives its sequence when the code is later given a single value; heldSlot
        // marks those, and they are passed over.
        if (!(direct[entry.code] & heldSlot) && static_cast<int>(entry.text.size()) == count && std::equal(entry.text.begin(), entry.text.end(), points)) {
            *code = entry.code;
            return 1;
        }
    }
    return 0;
}

// A capacity of 0 or less turns the cache off.
ToUnicodeMapCache::ToUnicodeMapCache(int capacityA) : capacity(capacityA > 0 ? capacityA : 0) { }

std::shared_ptr<CharCodeToUnicode> ToUnicodeMapCache::find(const std::string &tag)
{
    for (auto it = maps.begin(); it != maps.end(); ++it) {
        if ((*it)->getTag() && *(*it)->getTag() == tag) {
            // Keeps the map alive while its place in the list is erased and made anew at the
            // front.
            std::shared_ptr<CharCodeToUnicode> map = *it;
            maps.erase(it);
            maps.push_front(map);
            return map;
        }
    }
    return nullptr;
}

void ToUnicodeMapCache::add(std::shared_ptr<CharCodeToUnicode> map)
{
    // Without this return, a capacity of 0 would lead to pop_back on an empty list.
    if (capacity == 0) {
        return;
    }
    if (maps.size() >= capacity) {
        // The last map is the one whose use lies furthest back, since find moves each hit to the
        // front. Holders of its shared pointer can go on using it.
        maps.pop_back();
    }
    maps.push_front(std::move(map));
}
