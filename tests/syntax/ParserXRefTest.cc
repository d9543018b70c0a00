/*
 * Parses objects of whole documents that have a cross-reference table. PdfBuilder writes the
 * bytes, the table is opened over them, and the object is read either with XRef::fetch or by a
 * parser that parserAfterHeader has placed behind the object's header. In the second case the
 * object number given to getObj matters, since it ties the parser to a table entry and to that
 * entry's Parsing flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "syntax/Parser.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/syntax/XRefTestHelpers.h"

namespace {

// A parser positioned after "num gen obj" of the object at offset.
std::unique_ptr<Parser> parserAfterHeader(OpenedTable &t, long long offset)
{
    // The substream has no length limit, so the parser can run on into later objects, which these
    // tests rely on. The parser holds a plain pointer to the table, so t must outlive it.
    auto parser = std::make_unique<Parser>(t.xref.get(), t.stream->makeSubStream(offset, false, 0, Object::null()).release(), true);
    for (int i = 0; i < 3; ++i) {
        parser->getObj();
    }
    return parser;
}

TEST(ParserXRefTest, LongStringStopsAtTheNextObject)
{
    PdfBuilder b;
    b.addMinimalDocument();
    const int first = b.add("<< /T (abc >>");
    b.add("<< /Long (" + std::string(300, 'x') + ") >>");
    auto t = openBuilt(b);
    const long long offset = b.model().at(first).offset;
    {
        ErrorCapture errors;
        auto parser = parserAfterHeader(*t, offset);
        // Given the object number, the parser ends the unclosed string where the next object
        // begins and drops the entry, which leaves an empty dictionary.
        Object obj = parser->getObj(false, nullptr, CryptAlgorithm::rc4, 0, first, 0);
        EXPECT_EQ(describe(obj), "<<>>");
        EXPECT_TRUE(errors.contains(syntaxError, "Unterminated string"));
    }
    {
        // Without an object number nothing stops the string.
        ErrorCapture errors;
        auto parser = parserAfterHeader(*t, offset);
        Object obj = parser->getObj(false, nullptr, CryptAlgorithm::rc4, 0, -1, 0);
        ASSERT_TRUE(obj.isDict());
        Object value = obj.dictLookup("T");
        ASSERT_TRUE(value.isString());
        EXPECT_NE(value.getString()->find(std::string(300, 'x')), std::string::npos);
    }
}

TEST(ParserXRefTest, WrongLengthRunsToEndstream)
{
    const std::string data = "0123456789abcdefghij";
    PdfBuilder b;
    b.addMinimalDocument();
    const int num = b.addStream("", data);
    b.add("<< /After true >>");
    b.setWrongLength(num, -10);
    auto t = openBuilt(b);
    {
        ErrorCapture errors;
        Object obj = t->xref->fetch(num, 0);
        ASSERT_TRUE(obj.isStream());
        const std::string text = streamText(obj.getStream());
        // A match of rfind at position 0 means that the text starts with data. The repaired stream
        // takes in endstream itself but must stop before the next object, which holds After.
        EXPECT_EQ(text.rfind(data, 0), 0u) << text;
        EXPECT_NE(text.find("endstream"), std::string::npos) << text;
        EXPECT_EQ(text.find("After"), std::string::npos) << text;
        EXPECT_TRUE(errors.contains(syntaxError, "Missing 'endstream' or incorrect stream length"));
    }
    {
        ErrorCapture errors;
        auto parser = parserAfterHeader(*t, b.model().at(num).offset);
        EXPECT_TRUE(parser->getObj(false, nullptr, CryptAlgorithm::rc4, 0, num, 0, 0, true).isError());
    }
}

TEST(ParserXRefTest, StreamBeingParsedIsRefused)
{
    PdfBuilder b;
    b.addMinimalDocument();
    const int num = b.addStream("", "data");
    auto t = openBuilt(b);
    {
        auto parser = parserAfterHeader(*t, b.model().at(num).offset);
        Object obj = parser->getObj(false, nullptr, CryptAlgorithm::rc4, 0, num, 0);
        ASSERT_TRUE(obj.isStream());
        EXPECT_EQ(streamText(obj.getStream()), "data");
        EXPECT_FALSE(t->xref->getEntry(num)->getFlag(XRefEntry::Parsing));
    }
    // Setting the flag by hand stands for a stream whose parsing is still under way, as when its
    // own dictionary leads back to it.
    t->xref->getEntry(num)->setFlag(XRefEntry::Parsing, true);
    {
        ErrorCapture errors;
        auto parser = parserAfterHeader(*t, b.model().at(num).offset);
        EXPECT_TRUE(parser->getObj(false, nullptr, CryptAlgorithm::rc4, 0, num, 0).isError());
        EXPECT_TRUE(errors.contains(syntaxError, "Object '" + std::to_string(num) + " 0 obj' is being already parsed"));
    }
    {
        // Content streams are parsed as object 0 and never refused.
        t->xref->getEntry(0)->setFlag(XRefEntry::Parsing, true);
        auto parser = parserAfterHeader(*t, b.model().at(num).offset);
        // The entry of num is still flagged too, but without an object number the parser does not
        // connect the stream with it.
        EXPECT_TRUE(parser->getObj().isStream());
    }
}

TEST(ParserXRefTest, RebuiltTableGivesTheStreamEnd)
{
    const std::string data = "0123456789abcdefghij";
    PdfBuilder b;
    b.addMinimalDocument();
    const int num = b.addStream("", data);
    b.setWrongLength(num, 7);
    b.omitStartxref();
    const std::string bytes = b.build();
    ErrorCapture errors;
    OpenedTable t(bytes, 0);
    ASSERT_TRUE(t.xref->isOk());
    Object obj = t.xref->fetch(num, 0);
    ASSERT_TRUE(obj.isStream());
    const std::string text = streamText(obj.getStream());
    EXPECT_EQ(text.substr(0, data.size()), data);
    // With the table rebuilt by scanning, the stream stops at its real end; the 2 spare bytes
    // leave room for a line end before endstream.
    EXPECT_LE(text.size(), data.size() + 2) << text;
}

} // namespace
