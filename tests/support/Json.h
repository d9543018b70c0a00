#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A JSON value as read from the output of reference tools (qpdf --json).
struct JsonValue
{
    enum class Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object,
    };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    bool integral = false; // a number written without fraction or exponent
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    bool isNull() const { return type == Type::Null; }
    bool isNumber() const { return type == Type::Number; }
    bool isString() const { return type == Type::String; }
    bool isArray() const { return type == Type::Array; }
    bool isObject() const { return type == Type::Object; }
    // The member key of an object, or null.
    const JsonValue *get(const std::string &key) const;
};

// The value of the whole text, or nothing when it is not valid JSON.
std::optional<JsonValue> parseJson(const std::string &text);

// The objects of qpdf --json=2 output, the second element of its "qpdf"
// array: "obj:N G R" and "trailer" mapped to {"value": ...} or
// {"stream": {...}}. Null when the output has none.
const JsonValue *qpdfJsonObjects(const JsonValue &json);

// A value of qpdf's objects with references followed ("N G R" strings, up to
// 16 hops; a stream gives its dictionary); null for a dangling reference.
const JsonValue *qpdfJsonResolve(const JsonValue *objects, const JsonValue *value);
