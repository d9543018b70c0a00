#pragma once

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "base/Error.h"
#include "base/Export.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/CMap.h"
#include "fonts/GlyphNameMap.h"
#include "fonts/UnicodeMap.h"

class GfxFont;
class GooString;

enum SysFontType
{
    sysFontPFA,
    sysFontPFB,
    sysFontTTF,
    sysFontTTC
};

struct FamilyStyleFontSearchResult
{
    std::string filepath;
    int faceIndex = 0;
};

struct UCharFontSearchResult
{
    std::string filepath;
    int faceIndex = 0;
    std::string family;
    std::string style;
};

// The process-wide parameters: everything the library takes from outside a
// document. Created from a data directory, which it scans once; answers
// lookups from all threads.
//
// Locks: three recursive mutexes. When an operation needs more than one it
// takes them in this order, and only in this order:
//   CMap cache  ->  Unicode-map store  ->  general
// getCMap holds the CMap-cache lock while a CMap file is found (general) and
// read; getUnicodeMap holds the store lock while a unicodeMap file is found
// (general) and parsed. Nothing takes another lock while holding the general
// one.
class VELDRIN_EXPORT GlobalParams
{
public:
    // An empty dataDir means the data directory fixed at build time.
    explicit GlobalParams(const std::string &dataDir = {});
    GlobalParams(const GlobalParams &) = delete;
    GlobalParams &operator=(const GlobalParams &) = delete;
    ~GlobalParams();

    // The directory of the 14 standard-font files (empty: none).
    static void setFontDir(const std::string &dir);
    static std::string getFontDir();

    // Registrations made by the scan of the data directory.
    void scanEncodingDirs();
    void parseNameToUnicode(const std::string &path);
    void addCIDToUnicode(std::string &&collection, std::string &&path);
    void addUnicodeMap(std::string &&encodingName, std::string &&path);
    void addCMapDir(std::string &&collection, std::string &&dir);

    // Glyph names; 0 when unknown.
    CharCode getMacRomanCharCode(const char *charName) const;
    // The ZapfDingbats names first, then the text names.
    Unicode mapNameToUnicodeAll(const char *charName) const;
    Unicode mapNameToUnicodeText(const char *charName) const;

    // Files of the data directory.
    std::shared_ptr<CharCodeToUnicode> getCIDToUnicode(const std::string &collection);
    // The caller closes the files.
    FILE *getUnicodeMapFile(const std::string &encodingName);
    FILE *findCMapFile(const GooString *collection, const GooString *cMapName);
    FILE *findToUnicodeFile(const std::string &name);
    std::shared_ptr<CMap> getCMap(const GooString *collection, const GooString *cMapName);

    // Unicode output maps; the maps live as long as this object.
    const UnicodeMap *getResidentUnicodeMap(const std::string &encodingName);
    const UnicodeMap *getUnicodeMap(const std::string &encodingName);
    const UnicodeMap *getUtf8Map();
    const UnicodeMap *getTextEncoding();
    std::string getTextEncodingName() const;
    std::vector<std::string> getEncodingNames();

    // Standard-font files.
    void setupBaseFonts(const char *dir);
    std::optional<std::string> findFontFile(const std::string &fontName);
    std::optional<std::string> findBase14FontFile(const std::string &base14Name, const GfxFont &font, GooString *substituteFontName = nullptr);
    void addFontFile(const std::string &fontName, const std::string &path);
    // System fonts are not enumerated on this platform.
    std::optional<std::string> findSystemFontFile(const GfxFont &font, SysFontType *type, int *fontNum, GooString *substituteFontName = nullptr,
                                                  const GooString *base14Name = nullptr);
    FamilyStyleFontSearchResult findSystemFontFileForFamilyAndStyle(const std::string &fontFamily, const std::string &fontStyle,
                                                                    const std::vector<std::string> &filesToIgnore = {});
    UCharFontSearchResult findSystemFontFileForUChar(Unicode uChar, const GfxFont &fontToEmulate);

    // Settings.
    void setTextEncoding(const char *encodingName);
    void setPrintCommands(bool printCommands);
    void setProfileCommands(bool profileCommands);
    void setErrQuiet(bool errQuiet);
    bool getPrintCommands() const { return printCommands; }
    bool getProfileCommands() const { return profileCommands; }
    bool getErrQuiet() const { return errQuiet; }

    // "yes" and "no"; false for any other text.
    static bool parseYesNo2(const char *token, bool *flag);

private:
    // Opens name in dir only when the name is a plain file name listed in the
    // directory and the entry is a regular file.
    FILE *openListedFile(const std::string &dir, const std::string &name);

    GlyphNameMap macRomanReverseMap;
    GlyphNameMap zapfDingbatsNameMap;
    GlyphNameMap textNameMap;
    std::map<std::string, std::string> cidToUnicodes;
    std::map<std::string, UnicodeMap> residentUnicodeMaps;
    std::map<std::string, std::string> unicodeMaps;
    std::multimap<std::string, std::string> cMapDirs;
    std::vector<std::string> toUnicodeDirs;
    // The file names listed in each CMap directory at the scan.
    std::map<std::string, std::set<std::string>> dirListings;
    std::map<std::string, std::string> fontFiles;
    std::string textEncoding;
    std::atomic<bool> printCommands = false;
    std::atomic<bool> profileCommands = false;
    std::atomic<bool> errQuiet = false;
    ToUnicodeMapCache cidToUnicodeCache;
    ToUnicodeMapCache unusedToUnicodeCache;
    UnicodeMapStore unicodeMapStore;
    CMapRecentCache cMapCache;
    std::atomic<const UnicodeMap *> utf8Map = nullptr;
    mutable std::recursive_mutex mutex;
    std::recursive_mutex unicodeMapStoreMutex;
    std::recursive_mutex cMapCacheMutex;
    std::string dataDir;
};

// The one GlobalParams; null until the first GlobalParamsIniter and after the
// last one ends.
VELDRIN_EXPORT extern std::unique_ptr<GlobalParams> globalParams;

// Creates globalParams for the first live initialiser and deletes it with the
// last one, so independent users (documents) share one object.
class VELDRIN_EXPORT GlobalParamsIniter
{
public:
    explicit GlobalParamsIniter(ErrorCallback errorCallback);
    GlobalParamsIniter(const GlobalParamsIniter &) = delete;
    GlobalParamsIniter &operator=(const GlobalParamsIniter &) = delete;
    ~GlobalParamsIniter();

    // The data directory of the next GlobalParams; false (and nothing
    // changes) while an initialiser exists.
    static bool setCustomDataDir(const std::string &dir);

private:
    static std::mutex mutex;
    static int count;
    static std::string customDataDir;
};
