/*
 * Writes PDF files for tests, revision by revision, with optional deliberate damage. The setters
 * only collect objects and options in current_; endRevision turns them into bytes in out_, adds
 * the cross-reference section and records its offset in sections_. Damage must therefore be
 * requested after the object is set and before its revision ends. model_ keeps what was really
 * written, as the expected result to compare with. build ends an open revision, fills in Prev
 * values that point forward, and returns a copy of the bytes.
 */
#include "tests/support/PdfBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

// Prev values that name a later section are written with this filler and
// patched once that section exists; leading zeros keep the width.
constexpr char prevPlaceholder[] = "/Prev 9999999999";

// Misuse of the builder ends the process at once, so callers need no path for a failed check.
[[noreturn]] void misuse(char const *what, int num)
{
    std::fprintf(stderr, "PdfBuilder: %s (object %d)\n", what, num);
    std::abort();
}

std::string flate(std::string const &data)
{
    // size is the buffer's capacity on the way in and the compressed length on the way out, so the
    // resize afterwards cuts off the unused tail.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<Bytef const *>(data.data()),
                  data.size(), Z_DEFAULT_COMPRESSION)
        != Z_OK) {
        misuse("zlib compression failed", 0);
    }
    out.resize(size);
    return out;
}

// width is a minimum: padded(17, 5) gives 00017, while a longer number is not cut.
std::string padded(long long value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

void appendBigEndian(std::string &out, unsigned long long value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// At least 1, even for zero: 255 needs 1 byte, 256 needs 2. The limit of 8 also keeps the shift
// below the 64 bits of the type.
int bytesFor(unsigned long long value)
{
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) {
        ++n;
    }
    return n;
}

} // namespace

PdfBuilder::PdfBuilder(std::string header) : header_(std::move(header)) { }

void PdfBuilder::ensureStarted()
{
    if (!started_) {
        // The comment line with bytes above 127 marks the file as binary, as PDF recommends. These
        // bytes come before any object, so all offsets include them.
        out_ = header_ + "\n%\xE2\xE3\xCF\xD3\n";
        started_ = true;
    }
}

int PdfBuilder::add(std::string body)
{
    int num = next_;
    set(num, std::move(body));
    return num;
}

// Setting a number again in the same revision replaces the whole pending object, including damage
// requested for it. next_ moves past num, so add after set(10, ...) gives 11 if no higher number
// is in use.
void PdfBuilder::set(int num, std::string body, int gen)
{
    if (num <= 0) {
        misuse("object numbers start at 1", num);
    }
    Pending p;
    p.object.num = num;
    p.object.gen = gen;
    p.object.body = std::move(body);
    current_.objects[num] = std::move(p);
    generations_[num] = gen;
    next_ = std::max(next_, num + 1);
}

int PdfBuilder::addStream(std::string dictEntries, std::string data, Compression compression)
{
    int num = next_;
    setStream(num, std::move(dictEntries), std::move(data), compression);
    return num;
}

void PdfBuilder::setStream(int num, std::string dictEntries, std::string data, Compression compression, int gen)
{
    set(num, "", gen);
    // set has just stored a fresh entry, so the lookup finds it and only the stream parts remain
    // to be filled in.
    Pending &p = current_.objects[num];
    p.object.kind = Kind::Stream;
    // The copy for decoded has to come first, because the next line may move data away.
    p.object.decoded = data;
    p.object.data = compression == Compression::Flate ? flate(data) : std::move(data);
    p.dictEntries = std::move(dictEntries);
    p.compression = compression;
}

// Members must already be set in the current revision, which the loop checks. Only the number is
// reserved here; the stream itself is put together by writeObjectStream when the revision ends.
int PdfBuilder::addObjectStream(std::vector<int> const &members, Compression compression)
{
    for (int m : members) {
        auto it = current_.objects.find(m);
        if (it == current_.objects.end() || it->second.removed || it->second.object.kind != Kind::Plain
            || it->second.object.gen != 0) {
            misuse("object streams hold plain objects of generation 0 set in the same revision", m);
        }
    }
    int num = next_++;
    generations_[num] = 0;
    current_.objectStreams.push_back({ num, members, compression });
    return num;
}

void PdfBuilder::remove(int num)
{
    // generations_ spans all revisions, so an object from an earlier revision can be removed too.
    auto g = generations_.find(num);
    if (g == generations_.end()) {
        misuse("removing an object that was never set", num);
    }
    Pending p;
    p.object.num = num;
    // A free entry holds the generation for the next use of the number: removing an object of
    // generation 0 writes 00001. 65535 is the highest the format allows.
    p.object.gen = std::min(g->second + 1, 65535);
    p.removed = true;
    g->second = p.object.gen;
    current_.objects[num] = std::move(p);
}

void PdfBuilder::setRoot(int num)
{
    current_.root = num;
}

void PdfBuilder::setTrailerEntries(std::string entries)
{
    current_.trailerEntries = std::move(entries);
}

int PdfBuilder::addMinimalDocument(int pageCount)
{
    // All numbers are worked out before any object is set, because pages and their parent refer to
    // each other. If the catalog is 1, the page tree is 2 and two pages are 3 and 4.
    int catalog = next_;
    int pages = catalog + 1;
    std::string kids;
    for (int i = 0; i < pageCount; ++i) {
        int page = pages + 1 + i;
        kids += (i ? " " : "") + std::to_string(page) + " 0 R";
        set(page, "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] >>");
    }
    set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
    setRoot(catalog);
    return catalog;
}

PdfBuilder::Pending &PdfBuilder::pendingFor(int num)
{
    auto it = current_.objects.find(num);
    if (it == current_.objects.end()) {
        misuse("damage asked for an object not set in this revision", num);
    }
    return it->second;
}

// Shifts only the offset in the cross-reference entry; the object's offset in the model stays the
// true one.
void PdfBuilder::setWrongOffset(int num, long long delta)
{
    pendingFor(num).offsetDelta = delta;
}

// The delta is added when writeObject makes up the Length entry. If dictEntries already contains
// /Length, that text stands and the delta is not used.
void PdfBuilder::setWrongLength(int num, long long delta)
{
    Pending &p = pendingFor(num);
    if (p.object.kind != Kind::Stream) {
        misuse("a wrong Length needs a stream", num);
    }
    p.lengthDelta = delta;
}

// The table's subsection that begins with object 0 is then headed "1 4" where "0 4" would be
// right; its entries stay the same.
void PdfBuilder::setFirstSubsectionAtOne()
{
    current_.firstSubsectionAtOne = true;
}

// Takes an index as returned by endRevision. The revision's own index makes Prev point at itself,
// and a later one is filled in by build.
void PdfBuilder::setPrevToRevision(int revision)
{
    current_.prevRevision = revision;
}

void PdfBuilder::writeObject(Pending &p)
{
    ObjectModel &o = p.object;
    if (o.kind == Kind::Stream) {
        o.body = "<< " + p.dictEntries;
        if (p.dictEntries.find("/Length") == std::string::npos) {
            o.body += " /Length " + std::to_string(static_cast<long long>(o.data.size()) + p.lengthDelta);
        }
        if (p.compression == Compression::Flate) {
            o.body += " /Filter /FlateDecode";
        }
        o.body += " >>";
    }
    // Taken before anything is appended, so it points at the object number.
    o.offset = static_cast<long long>(out_.size());
    out_ += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body;
    if (o.kind != Kind::Plain) {
        out_ += "\nstream\n" + o.data + "\nendstream";
    }
    out_ += "\nendobj\n";
}

// Writes the pairs of number and offset, then the bodies; offsets count from the first body.
// Members 4 and 5 with bodies "true" and "[1]" give the head "4 0 5 5 " plus a newline, so First
// is 9.
void PdfBuilder::writeObjectStream(ObjectStreamGroup const &group, Revision &rev, std::vector<Entry> &entries)
{
    std::string head;
    std::string objects;
    for (size_t i = 0; i < group.members.size(); ++i) {
        ObjectModel &m = rev.objects[group.members[i]].object;
        head += std::to_string(m.num) + " " + std::to_string(objects.size()) + " ";
        objects += m.body + "\n";
        m.objectStream = group.num;
        m.index = static_cast<int>(i);
        // For type 2 the two value fields change meaning: the index within the stream stands in
        // for the generation, and the stream's number for the offset.
        entries.push_back({ m.num, static_cast<int>(i), 2, group.num });
    }
    head += "\n";
    Pending p;
    p.object.num = group.num;
    p.object.kind = Kind::Stream;
    p.object.decoded = head + objects;
    p.object.data = group.compression == Compression::Flate ? flate(p.object.decoded) : p.object.decoded;
    p.dictEntries = "/Type /ObjStm /N " + std::to_string(group.members.size()) + " /First " + std::to_string(head.size());
    p.compression = group.compression;
    writeObject(p);
    // The kind changes only after writing, because writeObject builds the dictionary for
    // Kind::Stream alone.
    p.object.kind = Kind::ObjectStream;
    entries.push_back({ group.num, 0, 1, p.object.offset });
    // Added so that endRevision copies it to the model. Its loop that writes the objects is
    // already over, so the stream is not written twice.
    rev.objects[group.num] = std::move(p);
}

std::string PdfBuilder::trailerEntries(Revision const &rev, long long sectionOffset, int xrefStreamNum)
{
    std::string t = "/Size " + std::to_string(next_);
    if (root_ > 0) {
        t += " /Root " + std::to_string(root_) + " " + std::to_string(generations_[root_]) + " R";
    }
    int index = static_cast<int>(revisions_.size());
    // Without an explicit choice Prev names the revision before this one, and the first revision
    // gets none.
    int target = rev.prevRevision >= 0 ? rev.prevRevision : index - 1;
    if (target >= 0) {
        if (target < index) {
            t += " /Prev " + std::to_string(sections_[target]);
        } else if (target == index) {
            t += " /Prev " + std::to_string(sectionOffset);
        } else {
            // The text is not in out_ yet, so the patch first records where the section will
            // start; appendPatched turns this into the place of the digits.
            size_t at = out_.size();
            patches_.push_back({ at, index, target, xrefStreamNum });
            t += std::string(" ") + prevPlaceholder;
        }
    }
    if (!rev.trailerEntries.empty()) {
        t += " " + rev.trailerEntries;
    }
    return t;
}

void PdfBuilder::appendPatched(std::string const &text, size_t sectionStart)
{
    // A last patch that still holds the section's start belongs to this text. With the section at
    // 500 and the placeholder 40 bytes into it, the digits are at 500 + 40 + 6 = 546.
    if (!patches_.empty() && patches_.back().pos == sectionStart) {
        patches_.back().pos = out_.size() + text.find(prevPlaceholder) + std::string("/Prev ").size();
    }
    out_ += text;
}

void PdfBuilder::writeTable(Revision const &rev, std::vector<Entry> entries, std::string const &extra)
{
    std::sort(entries.begin(), entries.end(), [](Entry const &a, Entry const &b) { return a.num < b.num; });
    size_t sectionStart = out_.size();
    std::string text = "xref\n";
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        // Each run of consecutive numbers becomes one subsection: 0, 1, 2 and 5 give the headings
        // "0 3" and "5 1".
        while (j < entries.size() && entries[j].num == entries[j - 1].num + 1) {
            ++j;
        }
        int first = entries[i].num;
        if (first == 0 && rev.firstSubsectionAtOne) {
            first = 1;
        }
        text += std::to_string(first) + " " + std::to_string(j - i) + "\n";
        for (; i < j; ++i) {
            Entry const &e = entries[i];
            // Each entry must be exactly 20 bytes, which the padding and the two-byte line end
            // ensure, since readers may seek to an entry by its index.
            text += padded(e.field2, 10) + " " + padded(e.gen, 5) + (e.type == 0 ? " f" : " n") + "\r\n";
        }
    }
    std::string trailer = trailerEntries(rev, static_cast<long long>(sectionStart), 0);
    text += "trailer\n<< " + trailer + extra + " >>\n";
    appendPatched(text, sectionStart);
}

PdfBuilder::Entry PdfBuilder::writeXRefStream(Revision const &rev, std::vector<Entry> entries, bool isMain)
{
    // The number is taken before the trailer entries are built, so that Size covers this stream as
    // well.
    int num = next_++;
    generations_[num] = 0;
    long long offset = static_cast<long long>(out_.size());
    if (isMain) {
        // A main section lists itself. In a hybrid file the caller puts the returned entry into
        // the table instead.
        entries.push_back({ num, 0, 1, offset });
    }
    std::sort(entries.begin(), entries.end(), [](Entry const &a, Entry const &b) { return a.num < b.num; });
    unsigned long long largest = 0;
    for (Entry const &e : entries) {
        largest = std::max(largest, static_cast<unsigned long long>(e.field2));
    }
    // The middle column is just wide enough for the largest value. With 300 as the largest, an
    // object at offset 300 has the row 01 01 2c 00 00.
    int w1 = bytesFor(largest);
    std::string index;
    std::string data;
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].num == entries[j - 1].num + 1) {
            ++j;
        }
        index += (index.empty() ? "" : " ") + std::to_string(entries[i].num) + " " + std::to_string(j - i);
        for (; i < j; ++i) {
            appendBigEndian(data, static_cast<unsigned long long>(entries[i].type), 1);
            appendBigEndian(data, static_cast<unsigned long long>(entries[i].field2), w1);
            appendBigEndian(data, static_cast<unsigned long long>(entries[i].gen), 2);
        }
    }
    size_t sectionStart = out_.size();
    std::string dict = "<< /Type /XRef /W [1 " + std::to_string(w1) + " 2] /Index [" + index + "] ";
    dict += isMain ? trailerEntries(rev, offset, num) : "/Size " + std::to_string(next_);
    dict += " /Length " + std::to_string(data.size()) + " >>";
    std::string text = std::to_string(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
    appendPatched(text, sectionStart);

    ObjectModel m;
    m.num = num;
    m.kind = Kind::XRefStream;
    m.body = dict;
    m.data = data;
    m.decoded = data;
    m.offset = offset;
    // Stored directly, as this stream never enters rev.objects. Its body may still hold the Prev
    // placeholder, which build replaces.
    model_[num] = m;
    return { num, 0, 1, offset };
}

int PdfBuilder::endRevision(XRefStyle style)
{
    ensureStarted();
    Revision rev = std::move(current_);
    current_ = Revision {};
    int index = static_cast<int>(revisions_.size());
    if (rev.root > 0) {
        root_ = rev.root;
    }

    // Members of object streams are left out of the loop below; writeObjectStream writes them
    // inside their container.
    std::set<int> compressed;
    for (ObjectStreamGroup const &g : rev.objectStreams) {
        compressed.insert(g.members.begin(), g.members.end());
    }
    std::vector<Entry> entries;
    if (index == 0) {
        // Object 0 heads the list of free objects and appears only in the first revision.
        entries.push_back({ 0, 65535, 0, 0 });
    }
    for (auto &[num, p] : rev.objects) {
        if (p.removed) {
            entries.push_back({ num, p.object.gen, 0, 0 });
        } else if (!compressed.count(num)) {
            writeObject(p);
            entries.push_back({ num, p.object.gen, 1, p.object.offset + p.offsetDelta });
        }
    }
    for (ObjectStreamGroup const &g : rev.objectStreams) {
        writeObjectStream(g, rev, entries);
    }

    long long section = static_cast<long long>(out_.size());
    switch (style) {
    case XRefStyle::Table: {
        std::vector<Entry> direct;
        // A classic table has no form for type 2 entries, so only free and directly written
        // objects go in.
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(direct),
                     [](Entry const &e) { return e.type != 2; });
        writeTable(rev, direct, "");
        break;
    }
    case XRefStyle::Stream:
        writeXRefStream(rev, entries, true);
        break;
    case XRefStyle::Hybrid: {
        std::vector<Entry> direct;
        std::vector<Entry> packed;
        for (Entry const &e : entries) {
            (e.type == 2 ? packed : direct).push_back(e);
        }
        Entry stm = writeXRefStream(rev, packed, false);
        direct.push_back(stm);
        // startxref and a later Prev must lead to the table, which comes after the stream. The
        // table names the stream through XRefStm.
        section = static_cast<long long>(out_.size());
        writeTable(rev, direct, " /XRefStm " + std::to_string(stm.field2));
        break;
    }
    }
    sections_.push_back(section);
    if (!omitStartxref_) {
        out_ += "startxref\n" + std::to_string(section) + "\n%%EOF\n";
    }

    // The model follows the newest state: later revisions overwrite an object, and a removal
    // erases it.
    for (auto &[num, p] : rev.objects) {
        if (p.removed) {
            model_.erase(num);
        } else {
            model_[num] = p.object;
        }
    }
    // Comes last because trailerEntries takes the size of revisions_ as the index of the revision
    // being written.
    revisions_.push_back(std::move(rev));
    return index;
}

std::string PdfBuilder::build(XRefStyle lastStyle)
{
    // A first revision is written even when empty; after that one is added only if something is
    // waiting, so calling build twice adds nothing.
    bool pending = !current_.objects.empty() || !current_.objectStreams.empty() || current_.root > 0
        || !current_.trailerEntries.empty() || current_.prevRevision >= 0;
    if (revisions_.empty() || pending) {
        endRevision(lastStyle);
    }
    // Patches go into a copy, and out_ keeps its placeholders, so more revisions can be added
    // after a build.
    std::string file = out_;
    for (Patch const &p : patches_) {
        if (p.targetRevision >= static_cast<int>(sections_.size())) {
            misuse("Prev names a revision that was never written", p.targetRevision);
        }
        // Ten digits replace ten digits, so nothing behind them moves and the recorded offsets
        // still hold.
        std::string value = padded(sections_[p.targetRevision], 10);
        file.replace(p.pos, value.size(), value);
        if (p.xrefStreamNum > 0) {
            std::string &body = model_[p.xrefStreamNum].body;
            size_t at = body.find(prevPlaceholder);
            // On a repeated build the model's body already has the real value and no placeholder
            // is found. The 6 skips "/Prev ".
            if (at != std::string::npos) {
                body.replace(at + 6, value.size(), value);
            }
        }
    }
    // The junk goes in front after all offsets are fixed, so they count from the header and not
    // from the first byte of the file.
    return junk_ + file;
}
