/*
 * Checks the stream classes against small in-memory strings and temporary files: the positions of
 * their virtual functions, the way filters stacked on a base stream answer for one another, and
 * the reading, seeking and limits of the file, memory, seekable-input, embedded and base-bytes
 * streams, plus output to a file. Most tests build a stream over known bytes, call reset() before
 * reading, and compare what comes out with a slice of the source string. Streams made over a
 * string hold a pointer into it, so the string is declared first and outlives them. Error paths
 * are observed through ErrorCapture, and chain ownership through counters that the test filters
 * raise when destroyed.
 */
#include "syntax/Stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/GooFile.h"
#include "syntax/Dict.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/VtableSlot.h"
#include "tests/syntax/StreamTestHelpers.h"

namespace {

// Never instantiated. It exists because a pointer to a protected member can be formed only inside
// a derived class and through that class's own name. It overrides nothing, so the slots it reports
// are those of BaseSeekInputStream.
class SlotProbe : public BaseSeekInputStream
{
public:
    static std::vector<std::ptrdiff_t> sourceSlots() { return { slotOf(&SlotProbe::sourceTell), slotOf(&SlotProbe::sourceSeek), slotOf(&SlotProbe::sourceRead) }; }
};

// Compares slotOf() for each function with its place in a hand-written list, so adding, removing
// or reordering a virtual function fails here. The lists continue one another: 24 Stream functions
// take slots 2 to 25, six BaseStream functions 26 to 31, and the three source functions 32 to 34.
// One new virtual in Stream therefore shifts both lists after it.
TEST(StreamLayoutTest, VirtualSlotOrderIsFixed)
{
    // Slots 0 and 1 are the two destructor entries.
    const std::vector<std::ptrdiff_t> streamSlots = {
        slotOf(&Stream::getStreamType),   slotOf(&Stream::reset),          slotOf(&Stream::close),          slotOf(&Stream::getChar),
        slotOf(&Stream::lookChar),        slotOf(&Stream::getRawChar),     slotOf(&Stream::getRawChars),    slotOf(&Stream::getEncodedChar),
        slotOf(&Stream::resetEncoded),    slotOf(&Stream::getLine),        slotOf(&Stream::discardChars),   slotOf(&Stream::getPos),
        slotOf(&Stream::setPos),          slotOf(&Stream::getPSFilter),    slotOf(&Stream::holdsBinaryData), slotOf(&Stream::getBaseStream),
        slotOf(&Stream::getEncodedStream), slotOf(&Stream::getDict),       slotOf(&Stream::getDictObject),  slotOf(&Stream::isEncoder),
        slotOf(&Stream::getImageParams),  slotOf(&Stream::getSourceStream), slotOf(&Stream::supportsGetChars), slotOf(&Stream::getChars),
    };
    for (size_t i = 0; i < streamSlots.size(); ++i) {
        EXPECT_EQ(streamSlots[i], static_cast<std::ptrdiff_t>(i) + 2) << "Stream slot " << i;
    }

    const std::vector<std::ptrdiff_t> baseSlots = {
        slotOf(&BaseStream::copy),          slotOf(&BaseStream::makeSubStream), slotOf(&BaseStream::getSourceFileName),
        slotOf(&BaseStream::getDataLength), slotOf(&BaseStream::getStart),      slotOf(&BaseStream::moveStart),
    };
    for (size_t i = 0; i < baseSlots.size(); ++i) {
        EXPECT_EQ(baseSlots[i], static_cast<std::ptrdiff_t>(i) + 26) << "BaseStream slot " << i;
    }

    const std::vector<std::ptrdiff_t> seekSlots = SlotProbe::sourceSlots();
    for (size_t i = 0; i < seekSlots.size(); ++i) {
        EXPECT_EQ(seekSlots[i], static_cast<std::ptrdiff_t>(i) + 32) << "BaseSeekInputStream slot " << i;
    }

    // OutStream is a separate hierarchy with a table of its own, so counting starts again at 2.
    const std::vector<std::ptrdiff_t> outSlots = {
        slotOf(&OutStream::close), slotOf(&OutStream::getPos), slotOf(&OutStream::put), slotOf(&OutStream::write), slotOf(&OutStream::printf),
    };
    for (size_t i = 0; i < outSlots.size(); ++i) {
        EXPECT_EQ(outSlots[i], static_cast<std::ptrdiff_t>(i) + 2) << "OutStream slot " << i;
    }

    // The numeric values are pinned as well, so renumbering one of these four stream types fails
    // just as a moved slot does.
    EXPECT_EQ(static_cast<int>(StreamType::file), 0);
    EXPECT_EQ(static_cast<int>(StreamType::flate), 8);
    EXPECT_EQ(static_cast<int>(StreamType::other), 11);
    EXPECT_EQ(static_cast<int>(StreamType::crypt), 12);
}

// Builds a one-entry dictionary. The XRef may be null because the value is a direct integer and
// there is no reference to resolve.
Object makeDict(const char *key, int value)
{
    auto *dict = new Dict(static_cast<XRef *>(nullptr));
    dict->add(key, Object(value));
    return Object(dict);
}

// Covers data from start to its end, so start 2 on a string of ten gives a length of 8. Only a
// pointer to the characters is passed on, so the caller keeps the string alive as long as the
// stream is read.
std::unique_ptr<MemStream> memStream(const std::string &data, long long start = 0)
{
    return std::make_unique<MemStream>(data.data(), start, static_cast<long long>(data.size()) - start, Object::null());
}

// Two filters without dictionaries of their own sit on one memory stream; questions about the
// dictionary, the base stream and the position must travel down to it.
TEST(StreamChainTest, ChainAnswersFromItsBaseStream)
{
    const std::string data = "hello";
    auto *base = new MemStream(data.data(), 0, 5, makeDict("Length", 5));
    Stream *chain = new PassFilter(new PassFilter(base));

    EXPECT_EQ(chain->getBaseStream(), base);
    EXPECT_EQ(chain->getDict(), base->getDict());
    EXPECT_EQ(chain->getDictObject(), base->getDictObject());
    EXPECT_EQ(chain->getEncodedStream(), base);
    Stream *s = chain;
    int depth = 0;
    // Goes from the outer filter to the inner one and then to the base, which has no source and so
    // ends the loop after two steps.
    while (s->getSourceStream()) {
        s = s->getSourceStream();
        ++depth;
    }
    EXPECT_EQ(s, base);
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(base->getSourceStream(), nullptr);
    EXPECT_FALSE(chain->isEncrypted());
    EXPECT_TRUE(chain->reset());
    EXPECT_EQ(readRest(chain), "hello");
    EXPECT_EQ(chain->getPos(), 5);
    delete chain;
}

// The crypt filter is the innermost of three, so the answer has to come from two levels below the
// outer filter.
TEST(StreamChainTest, CryptStreamAnywhereMakesTheChainEncrypted)
{
    const std::string data = "x";
    Stream *chain = new PassFilter(new PassFilter(new PassFilter(memStream(data).release(), StreamType::crypt)));
    EXPECT_TRUE(chain->isEncrypted());
    // Three steps down lies the memory stream, beneath the crypt filter. It answers false because
    // the search looks towards the source and not back up.
    EXPECT_FALSE(chain->getSourceStream()->getSourceStream()->getSourceStream()->isEncrypted());
    delete chain;
}

TEST(StreamChainTest, DroppingTheLastObjectDeletesTheWholeChain)
{
    const std::string data = "abc";
    int destroyed = 0;
    {
        // Both filters raise the same counter when destroyed, so it reads 2 once the whole chain
        // is gone.
        Object holder(static_cast<Stream *>(new PassFilter(new PassFilter(memStream(data).release(), StreamType::other, &destroyed), StreamType::other, &destroyed)));
        Object second = holder.copy();
        // Gives up one of two references. The chain must survive and stay readable through the
        // copy until that leaves the scope.
        holder.free();
        EXPECT_EQ(destroyed, 0);
        EXPECT_TRUE(second.streamReset());
        EXPECT_EQ(readRest(second.getStream()), "abc");
    }
    EXPECT_EQ(destroyed, 2);
}

// A refused seek reports an internal error and leaves the position alone: 'a' was already taken,
// so the next character is 'b' and not the 'e' at offset 4.
TEST(StreamChainTest, FilterStreamRefusesToSeek)
{
    const std::string data = "abcdef";
    PassFilter filter(memStream(data).release());
    filter.reset();
    filter.getChar();
    ErrorCapture errors;
    filter.setPos(4);
    EXPECT_TRUE(errors.contains(internalError, "Internal: called setPos() on FilterStream"));
    EXPECT_EQ(filter.getChar(), 'b');
}

TEST(StreamDefaultsTest, DefaultOperations)
{
    const std::string data = "abc";
    PassFilter filter(memStream(data).release());
    EXPECT_FALSE(filter.supportsGetChars());
    EXPECT_FALSE(filter.isEncoder());
    ErrorCapture errors;
    unsigned char buf[4];
    EXPECT_EQ(filter.getChars(4, buf), 0);
    EXPECT_EQ(filter.getRawChar(), EOF);
    // Filled with 7 beforehand so that a write by the default getRawChars() would show; it must
    // report the error and leave the array as it was.
    int raw[2] = { 7, 7 };
    filter.getRawChars(2, raw);
    EXPECT_EQ(raw[0], 7);
    EXPECT_TRUE(errors.contains(internalError, "Internal: called getChars() on non-predictor stream"));
    EXPECT_TRUE(errors.contains(internalError, "Internal: called getRawChar() on non-predictor stream"));
    EXPECT_TRUE(errors.contains(internalError, "Internal: called getRawChars() on non-predictor stream"));

    auto base = memStream(data);
    // At the bottom of a chain the PostScript filter text is empty but present. An absent optional
    // is a different result, hence the has_value() check first.
    const std::optional<std::string> ps = base->getPSFilter(2, "");
    ASSERT_TRUE(ps.has_value());
    EXPECT_EQ(*ps, "");
    EXPECT_TRUE(base->holdsBinaryData(true));
    EXPECT_FALSE(base->holdsBinaryData(false));

    // The three values are set to something recognisable because the base implementation must
    // leave its output arguments untouched when it has nothing to say.
    int bits = 3;
    ImageColorKind kind = imageColorRGB;
    bool alpha = true;
    base->getImageParams(&bits, &kind, &alpha);
    EXPECT_EQ(bits, 3);
    EXPECT_EQ(kind, imageColorRGB);
    EXPECT_TRUE(alpha);
}

// Checks that CR, LF and CR LF each end one line and are dropped, and that size includes the
// terminating zero: with size 2, "abc" yields "a" and leaves "bc" unread. Input ending in a line
// end yields no extra empty line, since null is returned once no characters remain.
TEST(StreamDefaultsTest, GetLine)
{
    struct Case
    {
        std::string data;
        int size;
        std::vector<std::string> lines;
        std::string rest;
    };
    const std::vector<Case> cases = {
        { "ab\r\ncd", 10, { "ab", "cd" }, "" },
        { "ab\rcd", 10, { "ab", "cd" }, "" },
        { "ab\ncd\n", 10, { "ab", "cd" }, "" },
        { "abc", 2, { "a" }, "bc" },
        { "\n\nx", 10, { "", "", "x" }, "" },
    };
    for (const Case &c : cases) {
        PassFilter str(memStream(c.data).release());
        str.reset();
        std::vector<char> buf(static_cast<size_t>(c.size));
        for (const std::string &line : c.lines) {
            ASSERT_NE(str.getLine(buf.data(), c.size), nullptr) << c.data;
            EXPECT_EQ(std::string(buf.data()), line) << c.data;
        }
        if (c.rest.empty()) {
            EXPECT_EQ(str.getLine(buf.data(), c.size), nullptr) << c.data;
        } else {
            EXPECT_EQ(readRest(&str), c.rest);
        }
    }
}

// The return value is the number of bytes really skipped, which is less than requested at the end
// of the data. The memory stream and the filter are both tried because the filter does not support
// getChars().
TEST(StreamDefaultsTest, DiscardCharsStopsAtTheEnd)
{
    const std::string data(5000, 'x');
    auto blocks = memStream(data);
    blocks->reset();
    EXPECT_EQ(blocks->discardChars(10000), 5000u);

    PassFilter bytes(memStream(data).release());
    bytes.reset();
    // One more than 4096, so a count kept in blocks of that size would show an error here; 5000 -
    // 4097 leaves 903 for the next call.
    EXPECT_EQ(bytes.discardChars(4097), 4097u);
    EXPECT_EQ(bytes.discardChars(10000), 903u);
}

TEST(StreamDefaultsTest, ToUnsignedCharsReadsEverything)
{
    std::string data;
    for (int i = 0; i < 10000; ++i) {
        // Since 7 is odd, the low byte runs through all 256 values before repeating. Zero and 0xFF
        // are therefore among the data, and neither may be mistaken for the end.
        data.push_back(static_cast<char>(i * 7));
    }
    const std::vector<unsigned char> expected(data.begin(), data.end());

    auto blocks = memStream(data);
    EXPECT_EQ(blocks->toUnsignedChars(), expected);
    PassFilter bytes(memStream(data).release());
    EXPECT_EQ(bytes.toUnsignedChars(), expected);

    // A length that is an exact power of two, and then an empty stream, catch results with a
    // surplus or missing byte at a block edge.
    const std::string exact(4096, 'a');
    EXPECT_EQ(memStream(exact)->toUnsignedChars().size(), 4096u);
    EXPECT_TRUE(memStream("")->toUnsignedChars().empty());
}

// A temporary file opened for reading.
struct OpenTempFile
{
    explicit OpenTempFile(const std::string &data) : tmp(data), file(GooFile::open(tmp.path())) { }

    // Must stay declared before file: members are initialised in this order, and file opens the
    // path that tmp provides. Destruction runs in reverse, so the file is closed before the
    // temporary one goes away.
    TempFile tmp;
    std::unique_ptr<GooFile> file;
};

// Byte i is 'a' + i % 26, so a read from a wrong offset gives different text unless it is off by a
// multiple of 26.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('a' + i % 26));
    }
    return s;
}

// The range covers offsets 1000 to 1299. Positions are file offsets and do not count from the
// start of the range, hence 1000 after reset() and 1300 at the end.
TEST(FileStreamTest, LimitedRangeReadsExactlyItsBytes)
{
    const std::string data = pattern(2000);
    OpenTempFile tmp(data);
    ASSERT_TRUE(tmp.file);
    FileStream str(tmp.file.get(), 1000, true, 300, Object::null());
    EXPECT_EQ(str.getStreamType(), StreamType::file);
    ASSERT_TRUE(str.reset());
    EXPECT_EQ(str.getPos(), 1000);
    EXPECT_EQ(readRest(&str), data.substr(1000, 300));
    EXPECT_EQ(str.getPos(), 1300);
    EXPECT_EQ(str.lookChar(), EOF);

    str.reset();
    std::vector<unsigned char> buf(400);
    // Asking for more than the range holds returns a short count, although the file itself goes
    // on.
    EXPECT_EQ(str.getChars(400, buf.data()), 300);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 300), data.substr(1000, 300));
}

TEST(FileStreamTest, LinesEqualThoseOfTheGenericReader)
{
    // Line ends of every kind, long lines and CR LF pairs split across the
    // 256-byte pieces; the memory stream reads through the generic getLine.
    std::string data;
    // A fixed seed makes the generated data the same on each run, so a reported start, size and
    // line can be reproduced.
    unsigned int seed = 7;
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const unsigned int r = (seed >> 16) % 16;
        // Of the 16 values, 0 to 2 give CR, LF and a zero byte, and 3 to 15 give the letters 'd'
        // to 'p'.
        data.push_back(r == 0 ? '\r' : r == 1 ? '\n' : r == 2 ? '\0' : static_cast<char>('a' + r));
        // The first pair lands at offsets 255 and 256, so a reader starting at 0 finds the CR at
        // the end of one 256-byte piece and the LF at the start of the next.
        if (i % 255 == 254) {
            data += "\r\n";
        }
    }
    data += std::string(700, 'x') + "\r";
    OpenTempFile tmp(data);
    // Length 0 stands for an unlimited stream. The range { 255, 1 } holds the CR of the first pair
    // but not its LF, so the reader must not look past its limit to complete the pair.
    for (const auto &[start, length] : { std::pair<long long, long long> { 0, 0 }, { 3, 4000 }, { 255, 1 } }) {
        for (const int size : { 2, 3, 17, 256, 1000 }) {
            FileStream file(tmp.file.get(), start, length > 0, length, Object::null());
            const long long memLength = length > 0 ? length : static_cast<long long>(data.size()) - start;
            MemStream mem(data.data(), start, memLength, Object::null());
            file.reset();
            mem.reset();
            std::vector<char> a(static_cast<size_t>(size) + 1), b(static_cast<size_t>(size) + 1);
            for (int line = 0;; ++line) {
                const char *fromFile = file.getLine(a.data(), size);
                const char *fromMem = mem.getLine(b.data(), size);
                ASSERT_EQ(fromFile == nullptr, fromMem == nullptr) << "start " << start << " size " << size << " line " << line;
                if (!fromFile) {
                    break;
                }
                ASSERT_EQ(std::string(a.data()), std::string(b.data())) << "start " << start << " size " << size << " line " << line;
                // The strings above compare only up to the first zero byte; equal positions show
                // that both readers also consumed the same amount. Both count from offset 0 of the
                // data, so the numbers can be compared directly.
                ASSERT_EQ(file.getPos(), mem.getPos());
            }
        }
    }
}

TEST(FileStreamTest, SeekingFromTheEndAndMovingTheStart)
{
    const std::string data = pattern(100);
    OpenTempFile tmp(data);
    FileStream str(tmp.file.get(), 0, false, 0, Object::null());
    str.reset();
    // A negative direction counts back from the end: 100 - 10 gives 90. Going back further than
    // the file is long stops at 0, as the next seek shows.
    str.setPos(10, -1);
    EXPECT_EQ(str.getPos(), 90);
    EXPECT_EQ(str.getChar(), data[90]);
    str.setPos(1000, -1);
    EXPECT_EQ(str.getPos(), 0);
    str.setPos(42);
    EXPECT_EQ(str.getChar(), data[42]);
    str.setPos(500);
    EXPECT_EQ(str.getChar(), EOF);

    // The argument is added to the current start, 0 + 7, and reset() then returns to the new
    // start.
    str.moveStart(7);
    EXPECT_EQ(str.getStart(), 7);
    str.reset();
    EXPECT_EQ(str.getChar(), data[7]);
}

// The three streams share one open file, yet interleaved reads must not disturb one another, so
// each has to keep its own position.
TEST(FileStreamTest, CopiesAndSubStreamsReadIndependently)
{
    const std::string data = pattern(600);
    OpenTempFile tmp(data);
    FileStream str(tmp.file.get(), 100, true, 400, makeDict("Length", 400));
    std::unique_ptr<BaseStream> copy = str.copy();
    // The start is an offset in the file and is not relative to the parent. 550 even lies beyond
    // the parent's range, which ends at 500, and is still readable.
    std::unique_ptr<BaseStream> sub = str.makeSubStream(550, true, 10, Object::null());
    str.reset();
    copy->reset();
    sub->reset();
    EXPECT_EQ(str.getChar(), data[100]);
    EXPECT_EQ(str.getChar(), data[101]);
    EXPECT_EQ(copy->getChar(), data[100]);
    EXPECT_EQ(readRest(sub.get()), data.substr(550, 10));
    EXPECT_EQ(copy->getDict()->lookup("Length").getInt(), 400);
    EXPECT_NE(copy->getDict(), nullptr);
    EXPECT_EQ(copy->getDataLength(), 400);
    EXPECT_FALSE(str.getEncryptOnWrite());
    str.setEncryptOnWrite(true);
    EXPECT_TRUE(str.getEncryptOnWrite());
}

// The stream covers offsets 5 to 9 of the buffer, and seeks are held within 5 to 10: 2 becomes 5,
// 100 becomes 10, and 2 from the end is 8.
TEST(MemStreamTest, PositionsCountFromTheBuffer)
{
    const std::string data = "0123456789";
    MemStream str(data.data(), 5, 5, Object::null());
    EXPECT_EQ(str.getStreamType(), StreamType::other);
    str.reset();
    EXPECT_EQ(str.getPos(), 5);
    EXPECT_EQ(str.getChar(), '5');
    str.setPos(2);
    EXPECT_EQ(str.getPos(), 5);
    str.setPos(0, -1);
    EXPECT_EQ(str.getChar(), EOF);
    str.setPos(2, -1);
    EXPECT_EQ(readRest(&str), "89");
    str.setPos(100);
    EXPECT_EQ(str.getPos(), 10);

    unsigned char buf[8];
    str.reset();
    EXPECT_EQ(str.getChars(8, buf), 5);
    EXPECT_EQ(str.getChars(8, buf), 0);

    // Moving the start forward by 2 shortens the length from 5 to 3, so the end stays at 10. It
    // also repositions the stream, as the following read begins at the new start without a
    // reset().
    str.moveStart(2);
    EXPECT_EQ(str.getStart(), 7);
    EXPECT_EQ(str.getDataLength(), 3);
    EXPECT_EQ(readRest(&str), "789");
}

TEST(MemStreamTest, SubStreamsStayInsideTheData)
{
    const std::string data = "0123456789";
    MemStream str(data.data(), 0, 10, Object::null());
    struct Case
    {
        long long start;
        bool limited;
        long long length;
        std::string expected;
    };
    // A length that is too long is cut at the end of the data, a negative one means up to the end,
    // and an unlimited stream ignores it. A start past the end gives nothing; a start of -5
    // becomes 0 with the full length counted from there, giving "01".
    const std::vector<Case> cases = {
        { 2, true, 3, "234" },
        { 2, true, 50, "23456789" },
        { 2, false, 3, "23456789" },
        { 8, true, -1, "89" },
        { 40, true, 3, "" },
        { -5, true, 2, "01" },
    };
    for (const Case &c : cases) {
        std::unique_ptr<BaseStream> sub = str.makeSubStream(c.start, c.limited, c.length, Object::null());
        sub->reset();
        EXPECT_EQ(readRest(sub.get()), c.expected) << c.start << " " << c.length;
    }
    std::unique_ptr<BaseStream> copy = str.copy();
    copy->reset();
    EXPECT_EQ(readRest(copy.get()), data);
}

TEST(MemStreamTest, AutoFreeMemStreamOwnsItsBytes)
{
    std::vector<char> bytes = { 'a', 'b', 'c' };
    auto *str = new AutoFreeMemStream(std::move(bytes), makeDict("Length", 3));
    EXPECT_FALSE(str->isFilterRemovalBlocked());
    str->setFilterRemovalBlocked(true);
    EXPECT_TRUE(str->isFilterRemovalBlocked());
    std::unique_ptr<BaseStream> copy = str->copy();
    copy->reset();
    EXPECT_EQ(readRest(copy.get()), "abc");
    // This is the reset() of unique_ptr, which destroys the copy; the original must still deliver
    // its bytes afterwards.
    copy.reset();
    Object holder(static_cast<Stream *>(str));
    holder.streamReset();
    EXPECT_EQ(readRest(holder.getStream()), "abc");
}

// A seekable source over a string that records every read request.
class StringSource : public BaseSeekInputStream
{
public:
    StringSource(const std::string *dataA, long long startA, bool limitedA, long long lengthA)
        : BaseSeekInputStream(startA, limitedA, lengthA, Object::null()), data(dataA)
    {
    }

    // The copy reads the same string but begins with position 0 and an empty list of reads.
    std::unique_ptr<BaseStream> copy() override { return std::make_unique<StringSource>(data, start, limited, length); }
    std::unique_ptr<BaseStream> makeSubStream(long long startA, bool limitedA, long long lengthA, Object && /*dictA*/) override
    {
        return std::make_unique<StringSource>(data, startA, limitedA, lengthA);
    }

    long long position = 0;
    // Holds the sizes asked for, not the sizes delivered, so the tests can see how the base class
    // divides its reads.
    std::vector<long long> reads;

protected:
    long long sourceTell() override { return position; }
    void sourceSeek(long long p) override { position = p; }
    long long sourceRead(char *buffer, long long count) override
    {
        reads.push_back(count);
        // Reading at or beyond the end gives 0 bytes, which is how the base class learns that the
        // source is exhausted.
        if (position < 0 || position >= static_cast<long long>(data->size())) {
            return 0;
        }
        const long long n = std::min<long long>(count, static_cast<long long>(data->size()) - position);
        std::memcpy(buffer, data->data() + position, static_cast<size_t>(n));
        position += n;
        return n;
    }

private:
    // Not owned; the string must outlive this source and its copies.
    const std::string *data;
};

TEST(BaseSeekInputStreamTest, ReadsStayAlignedTo1024Bytes)
{
    const std::string data = pattern(5000);
    StringSource str(&data, 1000, false, 4000);
    // Stands for a position someone else left in the source. reset() must remember it before
    // seeking to 1000, and close() must put it back.
    str.position = 4321;
    ASSERT_TRUE(str.reset());
    EXPECT_EQ(str.position, 1000);
    EXPECT_EQ(readRest(&str), data.substr(1000));
    ASSERT_GE(str.reads.size(), 3u);
    // Starting at 1000, a read of 24 bytes reaches the boundary at 1024; from there on whole
    // blocks are requested.
    EXPECT_EQ(str.reads[0], 24);
    EXPECT_EQ(str.reads[1], 1024);
    EXPECT_EQ(str.reads[2], 1024);
    str.close();
    EXPECT_EQ(str.position, 4321);
}

TEST(BaseSeekInputStreamTest, LimitedRangeAndSeeking)
{
    const std::string data = pattern(3000);
    StringSource str(&data, 10, true, 1100);
    str.reset();
    std::vector<unsigned char> buf(2000);
    EXPECT_EQ(str.getChars(2000, buf.data()), 1100);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 1100), data.substr(10, 1100));
    EXPECT_EQ(str.getChar(), EOF);
    // The range ends at 10 + 1100 = 1110, so the last request is 1110 - 1024 = 86 bytes and not a
    // full block.
    EXPECT_EQ(str.reads.back(), 86);

    // Counting back begins at the length, 1100, without adding the start of 10, so the result is
    // 1095.
    str.setPos(5, -1);
    EXPECT_EQ(str.getPos(), 1095);
    EXPECT_EQ(str.getChar(), data[1095]);
    str.setPos(-3);
    EXPECT_EQ(str.getPos(), 0);
    str.moveStart(100);
    EXPECT_EQ(str.getStart(), 110);
    str.reset();
    EXPECT_EQ(str.getChar(), data[110]);
    std::unique_ptr<BaseStream> sub = str.makeSubStream(20, true, 3, Object::null());
    sub->reset();
    EXPECT_EQ(readRest(sub.get()), data.substr(20, 3));
}

TEST(EmbedStreamTest, ReplayDeliversTheRecordedBytes)
{
    const std::string data = pattern(50);
    auto outer = memStream(data);
    outer->reset();
    EmbedStream str(outer.get(), Object::null(), false, 0, true);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(str.getChar(), data[i]);
    }
    // Switches from passing bytes through to replaying those recorded so far, here ten, without
    // touching the outer stream.
    str.rewind();
    EXPECT_EQ(str.getPos(), 0);
    EXPECT_EQ(readRest(&str), data.substr(0, 10));

    str.rewind();
    unsigned char buf[4];
    EXPECT_EQ(str.getChars(4, buf), 4);
    EXPECT_EQ(std::string(buf, buf + 4), data.substr(0, 4));
    EXPECT_EQ(str.lookChar(), data[4]);
    EXPECT_EQ(str.getChars(4, buf), 4);
    EXPECT_EQ(std::string(buf, buf + 4), data.substr(4, 4));
    // 4 + 4 bytes are gone, so two of the ten recorded are left. After that, replay reports its
    // end as EOF, whereas a limited stream that is not replaying returns 0.
    EXPECT_EQ(str.getChars(4, buf), 2);
    EXPECT_EQ(str.getChars(4, buf), EOF);

    // Ends the replay and goes on with the outer stream, which still stands after the ten bytes,
    // so the next one is data[10].
    str.restore();
    EXPECT_EQ(str.getChar(), data[10]);
    EXPECT_EQ(str.getPos(), 11);
    EXPECT_EQ(str.getStreamType(), StreamType::other);
}

TEST(EmbedStreamTest, RecordingGrowsPastItsFirstBuffer)
{
    const std::string data = pattern(40000);
    auto outer = memStream(data);
    outer->reset();
    EmbedStream str(outer.get(), Object::null(), false, 0, true);
    // One large block followed by a single character checks that both ways of reading add to the
    // same recording, 30001 bytes in all.
    std::vector<unsigned char> buf(30000);
    EXPECT_EQ(str.getChars(30000, buf.data()), 30000);
    EXPECT_EQ(str.getChar(), data[30000]);
    str.rewind();
    EXPECT_EQ(readRest(&str), data.substr(0, 30001));
}

TEST(EmbedStreamTest, LimitedStreamDeliversExactlyItsLength)
{
    const std::string data = pattern(20);
    auto outer = memStream(data);
    outer->reset();
    EmbedStream str(outer.get(), Object::null(), true, 8);
    unsigned char buf[5];
    EXPECT_EQ(str.getChars(5, buf), 5);
    EXPECT_EQ(std::string(buf, buf + 5), data.substr(0, 5));
    EXPECT_EQ(readRest(&str), data.substr(5, 3));
    EXPECT_EQ(str.getChars(5, buf), 0);
    // The embedded stream must not read ahead: the outer stream has to continue right behind the
    // eight bytes.
    EXPECT_EQ(outer->getChar(), data[8]);
}

TEST(EmbedStreamTest, ResetReturnsToWhereItStarted)
{
    const std::string data = pattern(20);
    auto outer = memStream(data);
    outer->reset();
    // The embedded stream begins wherever the outer one stands when it is constructed, here at 3,
    // and reset() goes back to that place and not to the outer start.
    outer->discardChars(3);
    EmbedStream str(outer.get(), Object::null(), false, 0);
    EXPECT_TRUE(str.reset());
    str.getChar();
    str.getChar();
    EXPECT_TRUE(str.reset());
    EXPECT_EQ(str.getChar(), data[3]);

    ErrorCapture errors;
    str.setPos(0);
    EXPECT_EQ(str.getStart(), 0);
    str.moveStart(1);
    EXPECT_EQ(str.copy(), nullptr);
    EXPECT_EQ(str.makeSubStream(0, false, 0, Object::null()), nullptr);
    EXPECT_TRUE(errors.contains(internalError, "Internal: called setPos() on EmbedStream"));
    EXPECT_TRUE(errors.contains(internalError, "Internal: called getStart() on EmbedStream"));
    EXPECT_TRUE(errors.contains(internalError, "Internal: called moveStart() on EmbedStream"));
    EXPECT_TRUE(errors.contains(internalError, "Called copy() on EmbedStream"));
    EXPECT_TRUE(errors.contains(internalError, "Called makeSubStream() on EmbedStream"));
}

TEST(EmbedStreamTest, ResetFailsWhenTheSourceCannotGoBack)
{
    const std::string data = pattern(20);
    auto outer = memStream(data);
    outer->reset();
    outer->discardChars(5);
    EmbedStream str(outer.get(), Object::null(), false, 0);
    // The memory stream does not seek before its start, so a return to 5 ends at 19, and reset()
    // must notice this and fail.
    outer->moveStart(19);
    ErrorCapture errors;
    EXPECT_FALSE(str.reset());
    EXPECT_TRUE(errors.contains(internalError, "Failed to reset EmbedStream"));
}

TEST(BaseStreamStreamTest, ReadsTheStoredBytesBelowTheChain)
{
    const std::string data = "stored";
    auto *base = new MemStream(data.data(), 0, 6, makeDict("Length", 6));
    int destroyed = 0;
    // The wrapper reads beneath the filters, so it is not encrypted even though the chain contains
    // a crypt filter. It owns the chain, as the counter shows after the delete.
    BaseStreamStream *str = new BaseStreamStream(new PassFilter(base, StreamType::crypt, &destroyed));
    EXPECT_EQ(str->getStreamType(), StreamType::other);
    EXPECT_EQ(str->getBaseStream(), base);
    EXPECT_EQ(str->getDict(), base->getDict());
    EXPECT_FALSE(str->isEncrypted());
    EXPECT_TRUE(str->reset());
    EXPECT_EQ(readRest(str), "stored");
    EXPECT_EQ(str->getPos(), 6);
    // Unlike a filter, the wrapper can seek, because it passes the request to the base stream;
    // offset 2 of "stored" is 'o'.
    str->setPos(2);
    EXPECT_EQ(str->getChar(), 'o');
    delete str;
    EXPECT_EQ(destroyed, 1);
}

TEST(FileOutStreamTest, WritesThroughTheFile)
{
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        FileOutStream out(f, 0);
        out.put('%');
        const unsigned char bytes[] = { 'P', 'D', 'F' };
        out.write(bytes);
        out.printf("%i %i\r\n", 12, 0);
        // One byte from put(), three from write() and six from printf(), including CR and LF, make
        // ten.
        EXPECT_EQ(out.getPos(), 10);
        out.close();
    }
    // Closing and destroying the output stream leaves the FILE open, so the test can read it back
    // and closes it itself.
    std::rewind(f);
    char buf[32] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 10u);
    EXPECT_EQ(std::string(buf), "%PDF12 0\r\n");
    std::fclose(f);
}

} // namespace
