/*
 * Saves a PDF to memory or disk and reduces its objects to comparable descriptions, so that a test
 * can check that a saved copy still reads the same. describeObject walks an object recursively and
 * fills one ObjectDescription: values go into a single text, while each stream leaves a numbered
 * marker there and puts its data and damage flag at that same index in two parallel vectors. The
 * original's description is then asked whether it matches the saved one, and that order matters
 * because the allowances for damage are taken from the left side. qpdfCheck adds an outside
 * opinion on a file already written to disk.
 */
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/ToolRunner.h"

struct SavedBytes
{
    // Holds what saveAs returned; -1 stands until a save has been run.
    int result = -1;
    std::string bytes;
};

inline SavedBytes saveToMemory(PDFDoc &doc, PDFWriteMode mode)
{
    StringOutStream out;
    SavedBytes saved;
    saved.result = doc.saveAs(&out, mode);
    saved.bytes = std::move(out.bytes);
    return saved;
}

inline void writeFileBytes(const std::string &path, const std::string &bytes)
{
    // Binary mode keeps newline bytes untouched, and trunc leaves no tail of a longer older file.
    // The stream is flushed and closed on return, so another process can read the file right
    // after.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What one object reads as, independent of where and how it is stored:
// values with strings decrypted, stream dictionaries without Length, and
// the stream data as decrypted below any filters (the stored bytes of
// filtered streams, which a rewrite copies unchanged). Stream data are kept
// apart: a stream whose stored bytes do not match its Length is damaged, and
// a saved copy may hold more or fewer of the bytes around it.
struct ObjectDescription
{
    std::string text;
    std::vector<std::string> streams;
    // Parallel to streams: entry i tells whether the stored size of stream i disagrees with its
    // Length.
    std::vector<bool> damaged;
    // Cleared once a token turns up that cannot be written back; matches then accepts whatever was
    // saved.
    bool representable = true;

    // The same object, allowing damaged streams to differ at their end.
    bool matches(const ObjectDescription &saved) const
    {
        if (!representable) {
            return true;
        }
        if (text != saved.text || streams.size() != saved.streams.size()) {
            return false;
        }
        for (size_t i = 0; i < streams.size(); ++i) {
            const std::string &a = streams[i];
            const std::string &b = saved.streams[i];
            if (a == b) {
                continue;
            }
            // A damaged original only has to agree over the shorter length: "abcd" matches a saved
            // "abc" or "abcdXY", but not "abXd". An empty damaged stream therefore matches any
            // data.
            const size_t common = std::min(a.size(), b.size());
            if (!damaged[i] || a.compare(0, common, b, 0, common) != 0) {
                return false;
            }
        }
        return true;
    }
};

inline void describeObject(const Object &obj, ObjectDescription *out, int depth = 0)
{
    std::string &text = out->text;
    // References are written as text and not followed, so depth counts direct nesting only and a
    // cycle through references cannot recurse.
    if (depth > 100) {
        text.append("<deep>");
        return;
    }
    switch (obj.getType()) {
    case objArray:
        text.append("[");
        for (int i = 0; i < obj.arrayGetLength(); ++i) {
            describeObject(obj.arrayGetNF(i), out, depth + 1);
            text.append(" ");
        }
        text.append("]");
        break;
    case objDict:
    case objStream: {
        Dict *dict = obj.isDict() ? obj.getDict() : obj.streamGetDict();
        text.append("<<");
        // Entries keep the dictionary's own order, so the same keys in another order give a
        // different text.
        for (int i = 0; i < dict->getLength(); ++i) {
            if (obj.isStream() && std::string(dict->getKey(i)) == "Length") {
                continue;
            }
            text.append("/").append(dict->getKey(i)).append(" ");
            describeObject(dict->getValNF(i), out, depth + 1);
            text.append(" ");
        }
        text.append(">>");
        if (obj.isStream()) {
            Stream *str = obj.getStream();
            std::string data;
            bool damaged = false;
            // A crypt stream is tested first because its decoded output is what is wanted here.
            // For other filters the encoded side is read, and a stream without a filter has
            // nothing to strip.
            if (str->getStreamType() == StreamType::crypt || !dynamic_cast<FilterStream *>(str)) {
                if (str->reset()) {
                    // c has to be an int, otherwise the byte 0xFF could not be told from EOF.
                    for (int c; (c = str->getChar()) != EOF;) {
                        data.push_back(static_cast<char>(c));
                    }
                }
            } else if (str->resetEncoded()) {
                for (int c; (c = str->getEncodedChar()) != EOF;) {
                    data.push_back(static_cast<char>(c));
                }
            }
            // Length describes the bytes as stored, so they are counted separately at the base
            // stream: a Length of 10 with 8 bytes read is damaged. The data above are already
            // collected, so rewinding the base does not disturb them.
            if (BaseStream *base = str->getBaseStream()) {
                std::string stored;
                if (base->reset()) {
                    for (int c; (c = base->getChar()) != EOF;) {
                        stored.push_back(static_cast<char>(c));
                    }
                }
                const Object length = dict->lookup("Length");
                damaged = !length.isIntOrInt64() || length.getIntOrInt64() != static_cast<long long>(stored.size());
            }
            // The size is taken before the push below, so the first stream is stream#0 and the
            // number is its index in streams.
            text.append("stream#" + std::to_string(out->streams.size()));
            out->streams.push_back(std::move(data));
            out->damaged.push_back(damaged);
        }
        break;
    }
    case objString:
        text.append("(").append(*obj.getString()).append(")");
        break;
    case objHexString:
        text.append("<").append(*obj.getHexString()).append(">");
        break;
    case objName:
        text.append("/").append(obj.getName());
        break;
    case objRef:
        text.append(std::to_string(obj.getRefNum()) + " " + std::to_string(obj.getRefGen()) + " R");
        break;
    case objInt:
        text.append(std::to_string(obj.getInt()));
        break;
    case objInt64:
        text.append(std::to_string(obj.getInt64()));
        break;
    case objReal: {
        // Reals are written with at most ten decimals.
        char number[64];
        const double value = obj.getReal();
        // Six significant digits hide rounding from the rewrite: 0.1234567 becomes 0.123457.
        // Values within 1e-9 of zero, negative ones too, all become "0", which also avoids "-0".
        std::snprintf(number, sizeof number, "%.6g", std::fabs(value) < 1e-9 ? 0.0 : value);
        text.append(number);
        break;
    }
    case objBool:
        text.append(obj.getBool() ? "true" : "false");
        break;
    case objCmd:
    case objError:
    case objEOF:
    case objNone:
        // Tokens of damaged objects, which no writer can reproduce.
        out->representable = false;
        text.append(obj.getTypeName());
        break;
    default:
        text.append(obj.getTypeName());
        break;
    }
}

inline ObjectDescription describeObject(const Object &obj)
{
    ObjectDescription out;
    describeObject(obj, &out);
    return out;
}

// qpdf --check's exit status (0 clean, 2 errors, 3 warnings only) and its
// output.
inline int qpdfCheck(const std::string &path, const std::string &password, std::string *output)
{
    int status = 0;
    std::string cmd = "qpdf --check ";
    if (!password.empty()) {
        // The command goes through a shell, so the password and path are quoted; an empty password
        // leaves the option out.
        cmd += "--password=" + shellQuote(password) + " ";
    }
    *output = runTool(cmd + shellQuote(path) + " 2>&1", &status);
    // A raw wait status of 768 gives exit code 3; a failed start or a death by signal gives -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
