#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Builds PDF files in memory for test fixtures.
//
// Objects are given as PDF text. A file is a sequence of revisions: the first
// one is the original file, every later one an incremental update whose
// cross-reference section points to the previous one with Prev. Objects set
// after `endRevision` belong to the next revision. `build` ends the open
// revision and returns the file; `model` then describes every object as the
// newest revision defines it, which is what a reader must fetch.
//
// Offsets in the cross-reference sections count from the "%PDF-" header, also
// when junk is put before it.
//
//   PdfBuilder b;
//   int catalog = b.addMinimalDocument();
//   int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
//   int data = b.addStream("/Subtype /XML", "<x/>", PdfBuilder::Compression::Flate);
//   std::string pdf = b.build(PdfBuilder::XRefStyle::Stream);
class PdfBuilder
{
public:
    enum class XRefStyle
    {
        Table, // classic "xref" table and "trailer"
        Stream, // cross-reference stream
        Hybrid, // classic table whose trailer names an XRefStm for the compressed objects
    };
    enum class Compression
    {
        None,
        Flate,
    };
    enum class Kind
    {
        Plain,
        Stream,
        ObjectStream,
        XRefStream,
    };

    struct ObjectModel
    {
        int num = 0;
        int gen = 0;
        Kind kind = Kind::Plain;
        std::string body; // the object's text; for streams the dictionary as written
        std::string data; // stream data as stored (compressed when Flate)
        std::string decoded; // stream data before compression
        int objectStream = 0; // number of the object stream holding it; 0 when stored directly
        int index = 0; // index inside that object stream
        long long offset = -1; // offset of "num gen obj" from the header; -1 inside object streams
    };

    explicit PdfBuilder(std::string header = "%PDF-1.7");

    // Objects of the revision being built. `add` takes the next unused
    // number with generation 0. A stream's dictionary is given without the
    // brackets; Length (and Filter for Flate) are appended unless the
    // entries already name a Length.
    int nextNumber() const { return next_; }
    int add(std::string body);
    void set(int num, std::string body, int gen = 0);
    int addStream(std::string dictEntries, std::string data, Compression compression = Compression::None);
    void setStream(int num, std::string dictEntries, std::string data, Compression compression = Compression::None,
                   int gen = 0);
    // Packs plain objects of this revision (generation 0) into a new object
    // stream; they then get compressed entries. Returns its number.
    int addObjectStream(std::vector<int> const &members, Compression compression = Compression::None);
    // Frees the object in this revision (its generation grows by one).
    void remove(int num);
    void setRoot(int num);
    // Further trailer entries, e.g. "/Info 7 0 R /ID [<01> <01>]".
    void setTrailerEntries(std::string entries);
    // A catalog and a page tree with pageCount empty US-letter pages;
    // becomes the Root. Returns the catalog's number.
    int addMinimalDocument(int pageCount = 1);

    // Deliberate damage to the revision being built.
    void setWrongOffset(int num, long long delta); // its entry points delta bytes off
    void setWrongLength(int num, long long delta); // its Length says delta bytes more
    void setFirstSubsectionAtOne(); // classic table numbered from 1 while starting with entry 0
    void setPrevToRevision(int revision); // Prev names that revision's section (itself or later ones make loops)

    // Closes the revision being built: writes its objects and its
    // cross-reference section. Returns the revision's index.
    int endRevision(XRefStyle style = XRefStyle::Table);

    // Damage to the whole file.
    void setJunkBeforeHeader(std::string junk) { junk_ = std::move(junk); }
    void omitStartxref() { omitStartxref_ = true; }

    std::string build(XRefStyle lastStyle = XRefStyle::Table);

    // After build: where things ended up. Offsets count from the header.
    long long startxref() const { return sections_.empty() ? 0 : sections_.back(); }
    long long headerOffset() const { return static_cast<long long>(junk_.size()); }
    std::vector<long long> const &sectionOffsets() const { return sections_; }
    std::map<int, ObjectModel> const &model() const { return model_; }
    int size() const { return next_; }

private:
    struct Pending
    {
        ObjectModel object;
        std::string dictEntries; // streams: the dictionary's entries as given
        Compression compression = Compression::None;
        long long lengthDelta = 0;
        long long offsetDelta = 0;
        bool removed = false;
    };
    struct ObjectStreamGroup
    {
        int num;
        std::vector<int> members;
        Compression compression;
    };
    struct Revision
    {
        std::map<int, Pending> objects;
        std::vector<ObjectStreamGroup> objectStreams;
        int root = 0;
        std::string trailerEntries;
        bool firstSubsectionAtOne = false;
        int prevRevision = -1; // -1: the previous revision
    };
    struct Entry
    {
        int num;
        int gen;
        int type; // 0 free, 1 uncompressed, 2 compressed
        long long field2; // offset or object-stream number
    };

    void ensureStarted();
    Pending &pendingFor(int num);
    void writeObject(Pending &p);
    void writeObjectStream(ObjectStreamGroup const &group, Revision &rev, std::vector<Entry> &entries);
    void writeTable(Revision const &rev, std::vector<Entry> entries, std::string const &extra);
    Entry writeXRefStream(Revision const &rev, std::vector<Entry> entries, bool isMain);
    std::string trailerEntries(Revision const &rev, long long sectionOffset, int xrefStreamNum);
    void appendPatched(std::string const &text, size_t sectionStart);

    std::string header_;
    std::string junk_;
    bool omitStartxref_ = false;
    bool started_ = false;
    bool built_ = false;
    std::string out_;
    std::string result_;
    int next_ = 1;
    int root_ = 0;
    std::map<int, int> generations_; // current generation of every number ever used
    std::vector<Revision> revisions_;
    Revision current_;
    std::vector<long long> sections_;
    struct Patch
    {
        size_t pos;
        int sourceRevision;
        int targetRevision;
        int xrefStreamNum; // 0 for classic trailers
    };
    std::vector<Patch> patches_;
    std::map<int, ObjectModel> model_;
};
