/*
 * Builds in memory the PDF that the media tests load, and helps them write bytes to a temporary
 * file and pick one subtype out of a page's annotations. mediaFixture() adds objects to a
 * PdfBuilder, notes the object numbers of the annotations worth finding again, and returns them
 * with the finished bytes. The order in which annotations are added becomes the order of the
 * page's /Annots array, and the tests index wrappers and links by it, so a new annotation in the
 * middle shifts their indices.
 */
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qt6/Annotation.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"

// A temporary file holding bytes; its path.
inline std::string writeTemp(const std::string &name, const std::string &bytes)
{
    const std::string path = tempPath(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    // A failed open writes nothing and still returns the path, so the caller notices only when it
    // reads the file.
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// The wrappers of one kind among a page's annotations.
template<typename T>
std::vector<T *> ofKind(const std::vector<std::unique_ptr<Veldrin::Annotation>> &annots, Veldrin::Annotation::SubType type)
{
    std::vector<T *> result;
    for (const auto &a : annots) {
        if (a->subType() == type) {
            // The subtype check is what makes this cast valid: T has to be the wrapper class that
            // belongs to type. The result only borrows the objects, so annots must outlive it.
            result.push_back(static_cast<T *>(a.get()));
        }
    }
    return result;
}

// One page carrying every media kind of annotation and every media action,
// built in memory. The object numbers let tests find each annotation.
struct MediaFixture
{
    std::string pdf;
    int movie = 0;
    int untitledMovie = 0;
    int screen = 0;
    int otherScreen = 0;
    int embeddedSound = 0;
    int externalSound = 0;
    int attachment = 0;
    int widget = 0;
    int richMedia = 0;
};

inline constexpr const char *fixtureClipBytes = "MP4DATA-0123456789";
// Twelve bytes, the number given as /Size 12 in the attachment stream's /Params; change both
// together.
inline constexpr const char *fixtureAttachmentBytes = "hello, world";
// Eight bytes, which at 2 channels of 16 bits make two sample frames.
inline constexpr const char *fixtureSoundBytes = "ABCDEFGH";

inline MediaFixture mediaFixture()
{
    MediaFixture f;
    PdfBuilder b;
    const auto ref = [](int num) { return std::to_string(num) + " 0 R"; };
    // The page tree and the page refer to each other, and the page also needs the finished
    // annotation list. Both get their numbers now with a null body, and b.set() fills them in at
    // the end.
    const int pages = b.add("null");
    const int page = b.add("null");
    const int content = b.addStream("", "");
    const int sound = b.addStream("/Type /Sound /R 8000 /C 2 /B 16 /E /Signed", fixtureSoundBytes, PdfBuilder::Compression::Flate);
    // Leaves out /C and /B, so a reader has to fall back to its defaults for channels and bits per
    // sample.
    const int externalSound = b.addStream("/Type /Sound /R 22050 /E /ALaw /F (clip.wav)", "");
    const int clip = b.addStream("/Type /EmbeddedFile", fixtureClipBytes, PdfBuilder::Compression::Flate);
    const int data = b.addStream("/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 12 /ModDate (D:20240102030405Z) >>",
                                 fixtureAttachmentBytes, PdfBuilder::Compression::Flate);
    const int asset = b.addStream("/Type /EmbeddedFile", "SWF");

    std::vector<int> annots;
    const auto annot = [&](const std::string &body) {
        const int num = b.add("<< /Type /Annot " + body + " >>");
        annots.push_back(num);
        return num;
    };
    const std::string rendition = "/R << /S /MR /C << /S /MCD /CT (video/mp4) /D << /Type /Filespec /F (clip.mp4) /EF << /F " + ref(clip)
                                  + " >> >> >> /P << /BE << /A false /C true /RC 2.5 >> >> /SP << /BE << /W 0 /F << /D [640 480] >> >> >> >>";

    f.movie = annot("/Subtype /Movie /Rect [10 700 110 780] /T (Intro) /Movie << /F (movie.mpg) /Aspect [320 240] /Rotate 90 /Poster true >>"
                    " /A << /ShowControls true /Mode /Palindrome /FWScale [2 1] >>");
    // Has nothing but a file name, so title, size, play mode, controls and poster all come from
    // defaults.
    f.untitledMovie = annot("/Subtype /Movie /Rect [120 700 220 780] /Movie << /F (other.mpg) >>");
    // The action's /AN names the annotation that holds it, so the number is taken before the
    // annotation exists. No object may be added between this line and the next call, or /AN would
    // point at that one.
    f.screen = b.nextNumber();
    annot("/Subtype /Screen /P " + ref(page) + " /Rect [10 500 210 650] /T <FEFF00530063007200650065006E00EE> /A << /S /Rendition /OP 0 /AN " + ref(f.screen) + " " + rendition
          + " >> /AA << /PO << /S /URI /URI (https://example.org/open) >> >>");
    f.otherScreen = b.nextNumber();
    annot("/Subtype /Screen /P " + ref(page) + " /Rect [220 500 420 650] /A << /S /Rendition /OP 1 /AN " + ref(f.otherScreen) + " >>");
    // Not a rendition action: the wrapper leaves this one out.
    annot("/Subtype /Screen /Rect [430 500 590 650] /A << /S /URI /URI (https://example.org/) >>");
    f.embeddedSound = annot("/Subtype /Sound /Rect [10 400 30 420] /Sound " + ref(sound) + " /Name /Mic");
    f.externalSound = annot("/Subtype /Sound /Rect [40 400 60 420] /Sound " + ref(externalSound));
    f.attachment = annot("/Subtype /FileAttachment /Rect [70 400 90 420] /Name /Paperclip /FS << /Type /Filespec /F (notes.txt)"
                         " /UF <FEFF006E00F60074006500730020002E007400780074> /Desc (Meeting notes) /EF << /F "
                         + ref(data) + " >> >>");
    f.widget = annot("/Subtype /Widget /Rect [100 300 200 330] /FT /Tx /T (w) /AA << /E << /S /URI /URI (https://example.org/enter) >>"
                     " /PO << /S /JavaScript /JS (open\\(\\)) >> >>");
    // The bare 7 and 8 sit where dictionaries are expected, so code that takes each array entry
    // for a dictionary meets a wrong type here.
    f.richMedia = annot("/Subtype /RichMedia /Rect [300 300 400 400] /RichMediaSettings << /Activation << /Condition /PO >>"
                        " /Deactivation << /Condition /PI >> >> /RichMediaContent << /Configurations [ << /Subtype /Video /Name (cfg)"
                        " /Instances [ << /Subtype /Flash /Params << /FlashVars (a=1) >> >> 7 << /Subtype /Sound >> ] >> 8 ]"
                        " /Assets << /Names [ (a.swf) << /Type /Filespec /F (a.swf) /EF << /F "
                        + ref(asset) + " >> >> ] >> >> >>");
    // Links, each carrying one media action.
    annot("/Subtype /Link /Rect [10 100 60 120] /H /O /A << /S /Movie /Annotation " + ref(f.movie) + " /Operation /Stop >>");
    annot("/Subtype /Link /Rect [70 100 120 120] /H /P /A << /S /Movie /T (Intro) >>");
    // The doubled backslashes leave \( and \) in the PDF string, which a reader turns into plain
    // parentheses: the script reads pause().
    annot("/Subtype /Link /Rect [130 100 180 120] /H /N /A << /S /Rendition /OP 2 /JS (pause\\(\\)) >>");
    annot("/Subtype /Link /Rect [190 100 240 120] /A << /S /Rendition /OP 1 /AN " + ref(f.screen) + " >>");
    annot("/Subtype /Link /Rect [250 100 300 120] /A << /S /Sound /Sound " + ref(sound) + " /Volume 0.5 /Synchronous true /Repeat true /Mix true >>");
    // No movie has this title, so a lookup by title must come back empty.
    annot("/Subtype /Link /Rect [310 100 360 120] /A << /S /Movie /T (Nothing like it) >>");

    std::string list;
    for (const int num : annots) {
        list += ref(num) + " ";
    }
    b.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 600 800] /Contents " + ref(content) + " /Annots [" + list + "] >>");
    b.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"));
    f.pdf = b.build();
    return f;
}
