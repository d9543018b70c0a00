/*
 * Parses JSON text into a JsonValue tree by recursive descent, then offers lookups for qpdf's JSON
 * layout. parseJson runs one JsonReader over the text: readValue calls itself for members and
 * elements, and all the read methods share the position pos, which moves forward as input is
 * accepted. A failure anywhere returns false up the whole chain, and the partly filled tree is
 * dropped. The two qpdf functions return pointers into the caller's tree, so that tree must
 * outlive them.
 */
#include "tests/support/Json.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Good for one pass: pos is not rewound, and the text is held by reference, so it must outlive the
// reader.
class JsonReader
{
public:
    explicit JsonReader(const std::string &textA) : text(textA) { }

    bool readDocument(JsonValue *out)
    {
        if (!readValue(out, 0)) {
            return false;
        }
        skipSpace();
        // Only white space may follow the value; "1 2" fails here because pos stops before the 2.
        return pos == text.size();
    }

private:
    // The outermost value has depth 0 and one at depth 1001 is refused, which bounds the recursion
    // on deeply nested input.
    static constexpr int maxDepth = 1000;

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
            ++pos;
        }
    }
    bool consume(char c)
    {
        skipSpace();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Moves pos only on a match, so readValue can try one word after another from the same place.
    bool literal(const char *word)
    {
        const std::string w(word);
        if (text.compare(pos, w.size(), w) != 0) {
            return false;
        }
        pos += w.size();
        return true;
    }

    bool readValue(JsonValue *out, int depth)
    {
        if (depth > maxDepth) {
            return false;
        }
        skipSpace();
        if (pos >= text.size()) {
            return false;
        }
        const char c = text[pos];
        if (c == '{') {
            ++pos;
            out->type = JsonValue::Type::Object;
            // The empty object is settled here because the loop below insists on a member. For the
            // same reason {"a":1,} fails: after the comma readString finds no quote.
            if (consume('}')) {
                return true;
            }
            do {
                std::string key;
                skipSpace();
                if (!readString(&key) || !consume(':')) {
                    return false;
                }
                JsonValue member;
                if (!readValue(&member, depth + 1)) {
                    return false;
                }
                // A repeated key overwrites the earlier member, so the last one wins.
                out->object[key] = std::move(member);
            } while (consume(','));
            return consume('}');
        }
        if (c == '[') {
            ++pos;
            out->type = JsonValue::Type::Array;
            if (consume(']')) {
                return true;
            }
            do {
                JsonValue element;
                if (!readValue(&element, depth + 1)) {
                    return false;
                }
                out->array.push_back(std::move(element));
            } while (consume(','));
            return consume(']');
        }
        if (c == '"') {
            out->type = JsonValue::Type::String;
            return readString(&out->string);
        }
        if (literal("true")) {
            out->type = JsonValue::Type::Bool;
            out->boolean = true;
            return true;
        }
        // boolean needs no assignment, as it starts out false in the fresh JsonValue.
        if (literal("false")) {
            out->type = JsonValue::Type::Bool;
            return true;
        }
        if (literal("null")) {
            out->type = JsonValue::Type::Null;
            return true;
        }
        // Whatever is left must be a number. The run of number characters is collected first and
        // converted afterwards; an empty run means that no value starts here.
        const size_t start = pos;
        while (pos < text.size() && std::string_view("+-0123456789.eE").find(text[pos]) != std::string_view::npos) {
            ++pos;
        }
        if (pos == start) {
            return false;
        }
        const std::string number = text.substr(start, pos - start);
        out->type = JsonValue::Type::Number;
        out->number = std::strtod(number.c_str(), nullptr);
        // Decided by the spelling and not the value: 5 is integral, 5.0 and 5e0 are not.
        out->integral = number.find_first_of(".eE") == std::string::npos;
        return true;
    }

    // Splits the code point into 6-bit groups behind a lead byte that tells the length. 0xe9 takes
    // the second branch and becomes 0xc3 0xa9.
    static void appendUtf8(unsigned int cp, std::string *out)
    {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }

    bool readHex4(unsigned int *value)
    {
        if (pos + 4 > text.size()) {
            return false;
        }
        *value = static_cast<unsigned int>(std::strtoul(text.substr(pos, 4).c_str(), nullptr, 16));
        pos += 4;
        return true;
    }

    // Appends to out without clearing it, so callers pass an empty string. pos must be at the
    // opening quote and ends up behind the closing one.
    bool readString(std::string *out)
    {
        if (pos >= text.size() || text[pos] != '"') {
            return false;
        }
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
            char c = text[pos++];
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (pos >= text.size()) {
                return false;
            }
            c = text[pos++];
            switch (c) {
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                unsigned int cp;
                if (!readHex4(&cp)) {
                    return false;
                }
                if (cp >= 0xd800 && cp < 0xdc00 && text.compare(pos, 2, "\\u") == 0) {
                    pos += 2;
                    unsigned int low;
                    if (!readHex4(&low)) {
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(cp, out);
                break;
            }
            default:
                out->push_back(c);
            }
        }
        // The loop also ends when the text runs out, and then the closing quote is missing.
        if (pos >= text.size()) {
            return false;
        }
        ++pos;
        return true;
    }

    const std::string &text;
    size_t pos = 0;
};

} // namespace

// For a value that is not an object the map is empty, so the answer is null and callers need no
// type check first.
const JsonValue *JsonValue::get(const std::string &key) const
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::optional<JsonValue> parseJson(const std::string &text)
{
    JsonValue value;
    JsonReader reader(text);
    if (!reader.readDocument(&value)) {
        return std::nullopt;
    }
    return value;
}

const JsonValue *qpdfJsonObjects(const JsonValue &json)
{
    const JsonValue *qpdf = json.get("qpdf");
    if (!qpdf || !qpdf->isArray() || qpdf->array.size() != 2 || !qpdf->array[1].isObject()) {
        return nullptr;
    }
    return &qpdf->array[1];
}

// objects may be null only if value is not a reference, since it is used as soon as one is found.
const JsonValue *qpdfJsonResolve(const JsonValue *objects, const JsonValue *value)
{
    // The limit ends reference cycles; after 16 hops the value reached is returned as it is, even
    // if it is still a reference.
    for (int hops = 0; hops < 16 && value && value->isString(); ++hops) {
        int num;
        int gen;
        char r;
        // A string that does not have the form "3 0 R" is ordinary data and is itself the answer.
        if (std::sscanf(value->string.c_str(), "%d %d %c", &num, &gen, &r) != 3 || r != 'R') {
            return value;
        }
        const JsonValue *object = objects->get("obj:" + value->string);
        if (!object) {
            return nullptr;
        }
        if (const JsonValue *v = object->get("value")) {
            value = v;
        } else if (const JsonValue *stream = object->get("stream")) {
            // A missing dict makes value null, which ends the loop and is returned.
            value = stream->get("dict");
        } else {
            return nullptr;
        }
    }
    return value;
}
