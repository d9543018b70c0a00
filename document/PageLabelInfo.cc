/*
 * Flattens a number tree of label dictionaries into a list of page ranges, then converts labels to
 * page indexes and back by searching that list. The constructor first walks the whole tree,
 * appending ranges in the order it meets them, and only then derives the lengths that both lookups
 * rely on. A lookup takes the first range that fits, uses the numeral converter for the range's
 * style, and maps between the number and the offset from the range's base. The roman and latin
 * converters come in pairs that must stay inverse to each other, or a label would not lead back to
 * its page.
 */
#include "document/PageLabelInfo.h"

#include <climits>

#include "base/Error.h"
#include "document/NameTree.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// Far deeper than any real number tree; longer Kids chains are cut.
constexpr int maxTreeDepth = 512;

// The longest run of letters either conversion handles (INT_MAX / 100).
constexpr long long maxLatinRun = 21474836;

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The tail of a label read as a decimal number; UTF-16 tails (a byte-order
// mark, or a zero byte before every character) are read by their low bytes.
bool fromDecimal(std::string_view tail, bool unicode, long long *number)
{
    if (unicode && tail.size() % 2 == 0) {
        // With an empty prefix the label's own byte-order mark is still at the front of the tail,
        // so it is dropped and the rest is read again.
        if (tail.size() >= 2 && tail[0] == '\xfe' && tail[1] == '\xff') {
            return fromDecimal(tail.substr(2), unicode, number);
        }
        std::string low;
        for (size_t i = 0; i < tail.size(); i += 2) {
            // A non-zero high byte means these are not two-byte digits, so the whole tail is
            // parsed as single bytes and what was gathered in low is discarded. The bytes 00 31 00
            // 32 gather as "12" and give 12.
            if (tail[i] != 0) {
                return parseDecimalLabel(tail, number);
            }
            low.push_back(tail[i + 1]);
        }
        return parseDecimalLabel(low, number);
    }
    return parseDecimalLabel(tail, number);
}

int romanValue(char c)
{
    switch (c) {
    case 'I':
    case 'i':
        return 1;
    case 'V':
    case 'v':
        return 5;
    case 'X':
    case 'x':
        return 10;
    case 'L':
    case 'l':
        return 50;
    case 'C':
    case 'c':
        return 100;
    case 'D':
    case 'd':
        return 500;
    case 'M':
    case 'm':
        return 1000;
    default:
        return 0;
    }
}

// Adds up the digits and, when one is larger than its predecessor, takes the predecessor off
// twice: once because it was already added, once for the subtraction. "XIV" runs 10, 11, then 11 -
// 2 + 5 = 14. Empty text succeeds with 0, and "IIII" is accepted as 4.
bool fromRoman(std::string_view text, long long *number)
{
    long long value = 0;
    int previous = 0;
    for (char c : text) {
        const int digit = romanValue(c);
        if (digit == 0) {
            return false;
        }
        if (previous != 0 && digit > previous) {
            value -= 2 * previous;
        }
        value += digit;
        previous = digit;
    }
    *number = value;
    return true;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The letter gives the place in the alphabet and the run length counts the alphabets already used
// up: "cc" is (2 - 1) * 26 + 3 = 29. Unequal letters fail, including the same letter in another
// case.
bool fromLatin(std::string_view text, long long *number)
{
    if (text.empty() || !isAsciiLetter(text[0])) {
        return false;
    }
    for (char c : text) {
        if (c != text[0]) {
            return false;
        }
    }
    const long long run = static_cast<long long>(text.size());
    if (run > maxLatinRun) {
        error(unimplementedFeature, -1, "Something went wrong in fromLatin conversion");
        return false;
    }
    const char letter = text[0];
    const int k = (letter >= 'a' ? letter - 'a' : letter - 'A') + 1;
    *number = (run - 1) * 26 + k;
    return true;
}

// Works from thousands down to ones, so 1994 becomes M, CM, XC, IV. Numbers outside 1 to 3999
// append nothing, which leaves the page label with its prefix alone.
void toRoman(long long number, std::string *out, bool uppercase)
{
    if (number >= 4000) {
        error(unimplementedFeature, -1, "Conversion to roman numerals of numbers >= 4000 not implemented");
        return;
    }
    if (number <= 0) {
        return;
    }
    const char *letters = uppercase ? "IVXLCDM" : "ivxlcdm";
    static constexpr int divisors[] = { 1000, 100, 10, 1 };
    for (int place = 0; place < 4; ++place) {
        const int digit = static_cast<int>(number / divisors[place] % 10);
        // The letter for one unit of this place is at index 6, 4, 2 or 0; the letters for five and
        // ten units follow it.
        const int letterIndex = 2 * (3 - place);
        const char one = letters[letterIndex];
        // The thousands place has no letters for five and ten. The limit of 3999 keeps its digit
        // at 3 or below, so these zero characters are not appended.
        const char five = place > 0 ? letters[letterIndex + 1] : 0;
        const char ten = place > 0 ? letters[letterIndex + 2] : 0;
        if (digit == 9) {
            out->push_back(one);
            out->push_back(ten);
        } else if (digit >= 5) {
            out->push_back(five);
            out->append(static_cast<size_t>(digit - 5), one);
        } else if (digit == 4) {
            out->push_back(one);
            out->push_back(five);
        } else {
            out->append(static_cast<size_t>(digit), one);
        }
    }
}

// The inverse of fromLatin: 29 gives 28 / 26 + 1 = 2 repeats of the letter at offset 28 % 26 = 2,
// which is "cc".
void toLatin(long long number, std::string *out, bool uppercase)
{
    if (number < 1) {
        return;
    }
    const long long repeats = (number - 1) / 26 + 1;
    // Label length grows with the number, so without this limit a first number near INT_MAX would
    // build a label of over 82 million letters.
    if (repeats > maxLatinRun) {
        error(unimplementedFeature, -1, "Conversion to latin letters of numbers this large not implemented");
        return;
    }
    out->append(static_cast<size_t>(repeats), static_cast<char>((uppercase ? 'A' : 'a') + (number - 1) % 26));
}

} // namespace

bool parseDecimalLabel(std::string_view text, long long *number)
{
    size_t pos = 0;
    while (pos < text.size() && isCSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t digitsStart = pos;
    long long value = 0;
    bool saturated = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const int digit = text[pos] - '0';
        // Tested before multiplying, because signed overflow is undefined. After saturation the
        // remaining digits are still consumed, so that pos can reach the end of the text.
        if (!saturated && value > (LLONG_MAX - digit) / 10) {
            saturated = true;
        }
        if (!saturated) {
            value = value * 10 + digit;
        }
        ++pos;
    }
    // A lone sign or blanks without digits give 0 and false.
    if (pos == digitsStart) {
        *number = 0;
        return text.empty();
    }
    // Negating LLONG_MAX cannot overflow, so a huge negative number ends up as -LLONG_MAX.
    if (saturated) {
        value = LLONG_MAX;
    }
    *number = negative ? -value : value;
    // The number is stored even when characters are left over: "12a" stores 12 and returns false.
    return pos == text.size();
}

// Entries that are missing or of another type keep the defaults: no numerals, an empty prefix,
// numbering from 1. The length stays 0 until the whole tree has been read.
PageLabelInfo::LabelRange::LabelRange(Dict *labelDict, int baseA) : base(baseA)
{
    Object s = labelDict->lookup("S");
    if (s.isName("D")) {
        style = labelStyleArabic;
    } else if (s.isName("R")) {
        style = labelStyleUpperRoman;
    } else if (s.isName("r")) {
        style = labelStyleLowerRoman;
    } else if (s.isName("A")) {
        style = labelStyleUpperLatin;
    } else if (s.isName("a")) {
        style = labelStyleLowerLatin;
    }
    Object p = labelDict->lookup("P");
    if (p.isString()) {
        prefix.assign(*p.getString());
    }
    Object st = labelDict->lookup("St");
    if (st.isInt()) {
        first = st.getInt();
    }
}

PageLabelInfo::PageLabelInfo(Object *tree, int numPages)
{
    RefRecursionChecker seen;
    parse(tree, seen, 0);
    // A range ends where the next entry begins, and the last one at numPages: bases 0 and 4 with
    // 10 pages give lengths 4 and 6. The list is in tree order and not sorted, so a base below its
    // predecessor's would make a negative length; that becomes 0, and the range then matches
    // nothing.
    for (size_t i = 0; i < intervals.size(); ++i) {
        const long long end = i + 1 < intervals.size() ? intervals[i + 1].base : numPages;
        const long long length = end - intervals[i].base;
        intervals[i].length = length < 0 ? 0 : static_cast<int>(length);
    }
}

void PageLabelInfo::parse(const Object *tree, RefRecursionChecker &seen, int depth)
{
    if (!tree->isDict()) {
        return;
    }
    Object nums = tree->dictLookup("Nums");
    if (nums.isArray()) {
        for (int i = 0; i < nums.arrayGetLength(); i += 2) {
            Object key = nums.arrayGet(i);
            Object value = nums.arrayGet(i + 1);
            // A rejected pair leaves no range, so the range before it extends over its pages.
            if (key.isInt() && key.getInt() >= 0 && value.isDict()) {
                intervals.emplace_back(value.getDict(), key.getInt());
            }
        }
    }

    Object kids = tree->dictLookup("Kids");
    if (!kids.isArray()) {
        return;
    }
    // This node's own Nums are already stored; only what lies below it is lost.
    if (depth >= maxTreeDepth) {
        error(syntaxError, -1, "PageLabelInfo tree nested too deeply");
        return;
    }
    Array *kidArray = kids.getArray();
    for (int i = 0; i < kidArray->getLength(); ++i) {
        Ref ref;
        Object kid = kidArray->get(i, &ref);
        // One checker serves the whole walk and nothing is taken out of it, so a node referenced
        // from two parents is reported here and adds its ranges once. The siblings after it are
        // still read.
        if (!seen.insert(ref)) {
            error(syntaxError, -1, "loop in PageLabelInfo (ref.num: {0:d})", ref.num);
            continue;
        }
        if (kid.isDict()) {
            parse(&kid, seen, depth + 1);
        }
    }
}

// When a prefix matches but the tail does not convert or is out of range, the search goes on,
// since one prefix may begin another and an empty one matches every label. The index is written
// only on success.
bool PageLabelInfo::labelToIndex(GooString *label, int *index) const
{
    const std::string_view text(*label);
    const bool unicode = text.size() > 1 && text[0] == '\xfe' && text[1] == '\xff';

    for (const LabelRange &range : intervals) {
        if (text.size() < range.prefix.size() || text.compare(0, range.prefix.size(), range.prefix) != 0) {
            continue;
        }
        const std::string_view tail = text.substr(range.prefix.size());
        long long number = 0;
        bool read = false;
        switch (range.style) {
        case labelStyleNone:
            // Without numerals every page of the range has the same label, so only a range of one
            // page leads back to a single index.
            if (range.length == 1 && tail.empty()) {
                *index = range.base;
                return true;
            }
            error(syntaxError, -1, "asking to convert label to page index in an unknown scenario, report a bug");
            continue;
        case labelStyleArabic:
            read = fromDecimal(tail, unicode, &number);
            break;
        case labelStyleLowerRoman:
        case labelStyleUpperRoman:
            read = fromRoman(tail, &number);
            break;
        case labelStyleUpperLatin:
        case labelStyleLowerLatin:
            read = fromLatin(tail, &number);
            break;
        }
        // With base 10, first 5 and length 3, the numbers 5 to 7 are accepted and 6 gives index 10
        // + 6 - 5 = 11. The sum is widened because first may be close to INT_MAX.
        if (read && number >= range.first && number < static_cast<long long>(range.first) + range.length) {
            *index = static_cast<int>(range.base + number - range.first);
            return true;
        }
    }
    return false;
}

bool PageLabelInfo::indexToLabel(int index, GooString *label) const
{
    // A range covers the pages from its own base on; summing the lengths
    // instead would move every label when the tree does not start at page 0.
    const LabelRange *found = nullptr;
    for (const LabelRange &range : intervals) {
        if (index >= range.base && static_cast<long long>(index) < static_cast<long long>(range.base) + range.length) {
            found = &range;
            break;
        }
    }
    // The caller's label is left as it was when no range covers the page.
    if (!found) {
        return false;
    }

    // The reverse of the mapping in labelToIndex: index 11 with base 10 and first 5 gives 6.
    const long long number = static_cast<long long>(index) - found->base + found->first;
    std::string digits;
    switch (found->style) {
    case labelStyleArabic:
        digits = std::to_string(number);
        break;
    case labelStyleLowerRoman:
        toRoman(number, &digits, false);
        break;
    case labelStyleUpperRoman:
        toRoman(number, &digits, true);
        break;
    case labelStyleUpperLatin:
        toLatin(number, &digits, true);
        break;
    case labelStyleLowerLatin:
        toLatin(number, &digits, false);
        break;
    case labelStyleNone:
        break;
    }

    label->assign(found->prefix);
    // A prefix with the marker makes the whole label UTF-16, so each ASCII numeral needs a zero
    // high byte. Appended singly, two numerals would be read as one unrelated character.
    if (found->prefix.hasUnicodeMarker()) {
        for (char c : digits) {
            label->push_back('\0');
            label->push_back(c);
        }
    } else {
        label->append(digits);
    }
    return true;
}
