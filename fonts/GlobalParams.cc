/*
 * Holds the tables and files that font and text code share across documents, and hands them out by
 * name. The constructor fills the built-in glyph-name and Unicode maps, then scans the data
 * directory, which mostly records paths; CID maps, Unicode maps and CMaps are opened only when
 * asked for. Lookups by name go through the recorded tables and open only regular files. Standard
 * fonts are resolved separately and lazily, from the font directory that can be set before any
 * object exists. GlobalParamsIniter counts its users and creates or destroys the shared object at
 * the first and last of them.
 */
#include "fonts/GlobalParams.h"

#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "base/GooFile.h"
#include "base/GooString.h"
#include "fonts/FontEncodingTables.h"

#ifndef VELDRIN_DATA_DIR
// Used only when the build does not define the directory, and then only for objects created with
// an empty dataDir.
#    define VELDRIN_DATA_DIR "/usr/share/veldrin"
#endif

std::unique_ptr<GlobalParams> globalParams;

namespace {

// Guards baseFontDirectory. Both live outside the class so that the font directory can be set
// before globalParams exists and is kept when that object is destroyed and created again.
std::mutex fontDirMutex;
std::string baseFontDirectory;

// Pairs each standard font name with the file that setupBaseFonts looks for in a font directory.
const struct
{
    const char *name;
    const char *fileName;
} standardFontFiles[] = {
    {"Courier", "NimbusMonoPS-Regular.otf"},
    {"Courier-Bold", "NimbusMonoPS-Bold.otf"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic.otf"},
    {"Courier-Oblique", "NimbusMonoPS-Italic.otf"},
    {"Helvetica", "NimbusSans-Regular.otf"},
    {"Helvetica-Bold", "NimbusSans-Bold.otf"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic.otf"},
    {"Helvetica-Oblique", "NimbusSans-Italic.otf"},
    {"Symbol", "StandardSymbolsPS.otf"},
    {"Times-Bold", "NimbusRoman-Bold.otf"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic.otf"},
    {"Times-Italic", "NimbusRoman-Italic.otf"},
    {"Times-Roman", "NimbusRoman-Regular.otf"},
    {"ZapfDingbats", "D050000L.otf"},
};

std::string joinPath(const std::string &dir, const char *name)
{
    GooString path(dir);
    appendToPath(&path, name);
    return path.toStr();
}

// The entries of a directory in listing order, without "." and "..".
std::vector<std::string> listDirectory(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list, so callers treat a missing data
    // directory like an empty one and report nothing.
    if (!d) {
        return names;
    }
    while (struct dirent *entry = readdir(d)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            // The name is copied at once, because a later readdir may overwrite the entry.
            names.emplace_back(entry->d_name);
        }
    }
    closedir(d);
    return names;
}

bool isRegularFile(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as one; a path that cannot
    // be examined does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a data-directory file for reading; only regular files, so that a
// device or FIFO placed there cannot block or feed endless data.
FILE *openRegularFile(const std::string &path)
{
    // Checked before opening, because opening a FIFO for reading can already block until a writer
    // appears.
    if (!isRegularFile(path)) {
        return nullptr;
    }
    FILE *f = openFile(path.c_str(), "r");
    if (!f) {
        return nullptr;
    }
    struct stat st;
    // Checks the opened file itself, since the path may have come to name something else between
    // stat and open.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// Names from documents select CMap and ToUnicode files: only plain file names
// [A-Za-z0-9._+-]+ that do not start with '.' are looked up.
bool isSafeFileName(const std::string &name)
{
    // The leading dot rule excludes "." and "..", and the loop excludes the slash, so an accepted
    // name stays one component within its directory. For example "Identity-H" passes, "../x" fails
    // here and "a/b" fails at the slash.
    if (name.empty() || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool canOpen(const std::string &path)
{
    FILE *f = openFile(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    fclose(f);
    return true;
}

} // namespace

GlobalParams::GlobalParams(const std::string &dataDirA) : textEncoding("UTF-8"), cidToUnicodeCache(4), unusedToUnicodeCache(4), dataDir(dataDirA)
{
    // Counts down so that, for a name found at several codes, the lowest code is added last.
    // Unused codes are null and are skipped.
    for (int code = 255; code >= 0; --code) {
        if (macRomanEncoding[code]) {
            macRomanReverseMap.add(macRomanEncoding[code], code);
        }
    }
    for (int i = 0; i < zapfDingbatsNameTableSize; ++i) {
        zapfDingbatsNameMap.add(zapfDingbatsNameTable[i].name, static_cast<int>(zapfDingbatsNameTable[i].u));
    }
    // These entries go into the same map that the nameToUnicode files extend during the scan
    // below, so they have to be in place first.
    for (int i = 0; i < textNameTableSize; ++i) {
        textNameMap.add(textNameTable[i].name, static_cast<int>(textNameTable[i].u));
    }

    // getUnicodeMap asks these maps before the store, so a data file with one of these names does
    // not replace them there. Pointers to the entries are handed out; std::map keeps them valid
    // while other entries are added.
    residentUnicodeMaps.emplace("Latin1", UnicodeMap("Latin1", false, latin1UnicodeMapRanges));
    residentUnicodeMaps.emplace("ASCII7", UnicodeMap("ASCII7", false, ascii7UnicodeMapRanges));
    residentUnicodeMaps.emplace("Symbol", UnicodeMap("Symbol", false, symbolUnicodeMapRanges));
    residentUnicodeMaps.emplace("ZapfDingbats", UnicodeMap("ZapfDingbats", false, zapfDingbatsUnicodeMapRanges));
    residentUnicodeMaps.emplace("UTF-8", UnicodeMap("UTF-8", true, &mapUTF8));
    residentUnicodeMaps.emplace("UTF-16", UnicodeMap("UTF-16", true, &mapUTF16));

    scanEncodingDirs();
}

GlobalParams::~GlobalParams()
{
    // The quiet setting of the error module outlives this object, so it is switched back for
    // whoever reports errors next.
    if (errQuiet) {
        setErrorQuiet(false);
    }
}

void GlobalParams::setFontDir(const std::string &dir)
{
    std::lock_guard lock(fontDirMutex);
    baseFontDirectory = dir;
}

std::string GlobalParams::getFontDir()
{
    std::lock_guard lock(fontDirMutex);
    return baseFontDirectory;
}

// Registers four subdirectories of the data directory. The nameToUnicode files are parsed at once;
// for the others only names and paths are kept, the file or directory name serving as the lookup
// key.
void GlobalParams::scanEncodingDirs()
{
    const std::string root = dataDir.empty() ? std::string(VELDRIN_DATA_DIR) : dataDir;

    const std::string nameToUnicodeDir = joinPath(root, "nameToUnicode");
    for (const std::string &name : listDirectory(nameToUnicodeDir)) {
        const std::string path = joinPath(nameToUnicodeDir, name.c_str());
        if (isRegularFile(path)) {
            parseNameToUnicode(path);
        }
    }

    const std::string cidToUnicodeDir = joinPath(root, "cidToUnicode");
    for (std::string name : listDirectory(cidToUnicodeDir)) {
        // The path is built first, because the call below moves the name away. No file type is
        // checked here; getCIDToUnicode does so before loading.
        std::string path = joinPath(cidToUnicodeDir, name.c_str());
        addCIDToUnicode(std::move(name), std::move(path));
    }

    const std::string unicodeMapDir = joinPath(root, "unicodeMap");
    for (std::string name : listDirectory(unicodeMapDir)) {
        std::string path = joinPath(unicodeMapDir, name.c_str());
        addUnicodeMap(std::move(name), std::move(path));
    }

    const std::string cMapRoot = joinPath(root, "cMap");
    for (std::string name : listDirectory(cMapRoot)) {
        std::string dir = joinPath(cMapRoot, name.c_str());
        // addCMapDir locks the same mutex again, which works because it is recursive.
        std::lock_guard lock(mutex);
        // Stores a copy, so it must precede the move of dir into addCMapDir. The order of this
        // vector is the search order of findToUnicodeFile. An entry that is not a directory gets
        // an empty listing and therefore never yields a file.
        toUnicodeDirs.push_back(dir);
        addCMapDir(std::move(name), std::move(dir));
    }
}

// Each line holds a hexadecimal code and a glyph name: "0041 A" maps "A" to 0x41. Further words on
// the line are ignored. A line with fewer than two words, even a blank one, is reported with its
// number and reading goes on.
void GlobalParams::parseNameToUnicode(const std::string &path)
{
    FILE *f = openFile(path.c_str(), "r");
    if (!f) {
        error(ioError, -1, "Couldn't open 'nameToUnicode' file '{0:s}'", path.c_str());
        return;
    }
    char buf[256];
    int line = 1;
    while (getLine(buf, sizeof(buf), f)) {
        char *state = nullptr;
        const char *tok1 = strtok_r(buf, " \t\r\n", &state);
        const char *tok2 = tok1 ? strtok_r(nullptr, " \t\r\n", &state) : nullptr;
        if (tok2) {
            // A first token that is not hexadecimal gives the code 0.
            const auto u = static_cast<int>(strtoul(tok1, nullptr, 16));
            // Taken for each entry, so the lock is not held while the file is read or an error is
            // reported.
            std::lock_guard lock(mutex);
            textNameMap.add(tok2, u);
        } else {
            error(configError, -1, "Bad line in 'nameToUnicode' file ({0:s}:{1:d})", path.c_str(), line);
        }
        ++line;
    }
    fclose(f);
}

void GlobalParams::addCIDToUnicode(std::string &&collection, std::string &&path)
{
    std::lock_guard lock(mutex);
    // A later registration under the same name replaces the earlier path.
    cidToUnicodes.insert_or_assign(std::move(collection), std::move(path));
}

void GlobalParams::addUnicodeMap(std::string &&encodingName, std::string &&path)
{
    std::lock_guard lock(mutex);
    unicodeMaps.insert_or_assign(std::move(encodingName), std::move(path));
}

void GlobalParams::addCMapDir(std::string &&collection, std::string &&dir)
{
    std::set<std::string> listing;
    for (std::string &name : listDirectory(dir)) {
        listing.insert(std::move(name));
    }
    std::lock_guard lock(mutex);
    // Copies dir as the key, so it must come before the line that moves dir. The key has to equal
    // the stored directory string exactly, because openListedFile finds the listing by it.
    dirListings.insert_or_assign(dir, std::move(listing));
    // A multimap, so one collection can have several directories, which findCMapFile tries in the
    // order they were added.
    cMapDirs.emplace(std::move(collection), std::move(dir));
}

CharCode GlobalParams::getMacRomanCharCode(const char *charName) const
{
    return static_cast<CharCode>(macRomanReverseMap.lookup(charName));
}

Unicode GlobalParams::mapNameToUnicodeAll(const char *charName) const
{
    // A result of 0 means the name is not in this map, and the text names are tried next.
    if (const int u = zapfDingbatsNameMap.lookup(charName)) {
        return static_cast<Unicode>(u);
    }
    return static_cast<Unicode>(textNameMap.lookup(charName));
}

Unicode GlobalParams::mapNameToUnicodeText(const char *charName) const
{
    return static_cast<Unicode>(textNameMap.lookup(charName));
}

std::shared_ptr<CharCodeToUnicode> GlobalParams::getCIDToUnicode(const std::string &collection)
{
    // Held through the load, so threads asking for the same collection at once wait for one load
    // and then find the cached map.
    std::lock_guard lock(mutex);
    if (std::shared_ptr<CharCodeToUnicode> cached = cidToUnicodeCache.find(collection)) {
        return cached;
    }
    auto it = cidToUnicodes.find(collection);
    if (it == cidToUnicodes.end() || !isRegularFile(it->second)) {
        return nullptr;
    }
    std::shared_ptr<CharCodeToUnicode> map = CharCodeToUnicode::loadCIDToUnicodeFile(it->second.c_str(), collection);
    // A failed load is not cached, so the next request tries the file again.
    if (map) {
        cidToUnicodeCache.add(map);
    }
    return map;
}

FILE *GlobalParams::getUnicodeMapFile(const std::string &encodingName)
{
    std::lock_guard lock(mutex);
    auto it = unicodeMaps.find(encodingName);
    return it == unicodeMaps.end() ? nullptr : openRegularFile(it->second);
}

// Expects the caller to hold the general mutex, as both callers do. The listing dates from the
// scan: a file added to the directory later is not found, and an unlisted name is turned away
// without touching the file system.
FILE *GlobalParams::openListedFile(const std::string &dir, const std::string &name)
{
    auto listing = dirListings.find(dir);
    if (listing == dirListings.end() || !listing->second.contains(name)) {
        return nullptr;
    }
    return openRegularFile(joinPath(dir, name.c_str()));
}

FILE *GlobalParams::findCMapFile(const GooString *collection, const GooString *cMapName)
{
    // Only the CMap name is checked, because it becomes part of a path. The collection serves
    // purely as a map key, so an unknown one just gives an empty range. Neither pointer may be
    // null.
    if (!isSafeFileName(*cMapName)) {
        return nullptr;
    }
    std::lock_guard lock(mutex);
    auto range = cMapDirs.equal_range(*collection);
    for (auto it = range.first; it != range.second; ++it) {
        // A directory that lacks the file, or where it cannot be opened, does not end the search;
        // the first one that opens it wins.
        if (FILE *f = openListedFile(it->second, *cMapName)) {
            return f;
        }
    }
    return nullptr;
}

FILE *GlobalParams::findToUnicodeFile(const std::string &name)
{
    if (!isSafeFileName(name)) {
        return nullptr;
    }
    std::lock_guard lock(mutex);
    // The request names no collection, so every CMap directory is searched in scan order.
    for (const std::string &dir : toUnicodeDirs) {
        if (FILE *f = openListedFile(dir, name)) {
            return f;
        }
    }
    return nullptr;
}

std::shared_ptr<CMap> GlobalParams::getCMap(const GooString *collection, const GooString *cMapName)
{
    std::lock_guard lock(cMapCacheMutex);
    return cMapCache.find(collection, cMapName);
}

const UnicodeMap *GlobalParams::getResidentUnicodeMap(const std::string &encodingName)
{
    std::lock_guard lock(mutex);
    auto it = residentUnicodeMaps.find(encodingName);
    return it == residentUnicodeMaps.end() ? nullptr : &it->second;
}

// getResidentUnicodeMap has released the general lock by the time it returns. The store lock is
// therefore never requested while this call holds the general one, which the lock order in the
// header demands.
const UnicodeMap *GlobalParams::getUnicodeMap(const std::string &encodingName)
{
    if (const UnicodeMap *map = getResidentUnicodeMap(encodingName)) {
        return map;
    }
    std::lock_guard lock(unicodeMapStoreMutex);
    return unicodeMapStore.getUnicodeMap(encodingName);
}

const UnicodeMap *GlobalParams::getUtf8Map()
{
    const UnicodeMap *map = utf8Map.load();
    if (!map) {
        // Two threads may both get here, but both find the same built-in entry and store the same
        // pointer, so no lock is needed around the pair of steps. The constructor has registered
        // "UTF-8", so the resident lookup succeeds.
        map = getUnicodeMap("UTF-8");
        utf8Map.store(map);
    }
    return map;
}

const UnicodeMap *GlobalParams::getTextEncoding()
{
    // Works on a copy of the name, taken and unlocked before the map lookup begins. The name is
    // looked up at each call, so a change by setTextEncoding takes effect at the next one.
    return getUnicodeMap(getTextEncodingName());
}

std::string GlobalParams::getTextEncodingName() const
{
    std::lock_guard lock(mutex);
    return textEncoding;
}

// Built-in names come first, then those of the data directory, each group sorted by its map. A
// data file named like a built-in map makes that name appear twice.
std::vector<std::string> GlobalParams::getEncodingNames()
{
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto &map : residentUnicodeMaps) {
        names.push_back(map.first);
    }
    for (const auto &map : unicodeMaps) {
        names.push_back(map.first);
    }
    return names;
}

// Finds files for the standard fonts that have none registered yet. A configured font directory
// takes precedence over dir: once it is set it alone decides, and dir matters only while it is
// empty. Names that fail stay unregistered, so each later call probes and reports them again.
void GlobalParams::setupBaseFonts(const char *dir)
{
    const std::string fontDir = getFontDir();
    for (const auto &font : standardFontFiles) {
        {
            // This block ends the lock before files are probed. Names already present are skipped,
            // so a path registered earlier through addFontFile is kept.
            std::lock_guard lock(mutex);
            if (fontFiles.contains(font.name)) {
                continue;
            }
        }
        std::string path;
        if (dir) {
            const std::string candidate = joinPath(dir, font.fileName);
            if (canOpen(candidate)) {
                path = candidate;
            }
        }
        if (!fontDir.empty()) {
            path = joinPath(fontDir, font.fileName);
            if (!canOpen(path)) {
                error(configError, -1, "No display font for '{0:s}'", font.name);
                continue;
            }
        } else if (path.empty()) {
            error(configError, -1, "No display font for '{0:s}'", font.name);
            continue;
        }
        std::lock_guard lock(mutex);
        fontFiles.insert_or_assign(font.name, std::move(path));
    }
}

std::optional<std::string> GlobalParams::findFontFile(const std::string &fontName)
{
    // Run at every lookup, so a font directory set after an earlier failure is still picked up.
    // With one set, "Helvetica" resolves to NimbusSans-Regular.otf in it, provided that file
    // opens; names outside the standard table are found only if addFontFile registered them.
    setupBaseFonts(nullptr);
    std::lock_guard lock(mutex);
    auto it = fontFiles.find(fontName);
    if (it == fontFiles.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string> GlobalParams::findBase14FontFile(const std::string &base14Name, const GfxFont & /*font*/, GooString * /*substituteFontName*/)
{
    // The font is not consulted, and substituteFontName is left as the caller set it.
    return findFontFile(base14Name);
}

void GlobalParams::addFontFile(const std::string &fontName, const std::string &path)
{
    std::lock_guard lock(mutex);
    fontFiles.insert_or_assign(fontName, path);
}

std::optional<std::string> GlobalParams::findSystemFontFile(const GfxFont & /*font*/, SysFontType * /*type*/, int * /*fontNum*/, GooString * /*substituteFontName*/,
                                                            const GooString * /*base14Name*/)
{
    // The output parameters are not written, so callers may read them only when a path is
    // returned.
    return std::nullopt;
}

FamilyStyleFontSearchResult GlobalParams::findSystemFontFileForFamilyAndStyle(const std::string & /*fontFamily*/, const std::string & /*fontStyle*/,
                                                                              const std::vector<std::string> & /*filesToIgnore*/)
{
    error(unimplementedFeature, -1, "GlobalParams::findSystemFontFileForFamilyAndStyle not implemented for this platform");
    // The default result has an empty filepath and face index 0; the empty path is what tells
    // callers that nothing was found.
    return {};
}

UCharFontSearchResult GlobalParams::findSystemFontFileForUChar(Unicode /*uChar*/, const GfxFont & /*fontToEmulate*/)
{
    error(unimplementedFeature, -1, "GlobalParams::findSystemFontFileForUChar not implemented for this platform");
    return {};
}

void GlobalParams::setTextEncoding(const char *encodingName)
{
    std::lock_guard lock(mutex);
    // Null becomes an empty name, because a std::string must not be assigned a null pointer. The
    // name is not checked against the known encodings here.
    textEncoding = encodingName ? encodingName : "";
}

void GlobalParams::setPrintCommands(bool printCommandsA)
{
    printCommands = printCommandsA;
}

void GlobalParams::setProfileCommands(bool profileCommandsA)
{
    profileCommands = profileCommandsA;
}

void GlobalParams::setErrQuiet(bool errQuietA)
{
    // Kept here as well as in the error module, because getErrQuiet and the destructor read it.
    errQuiet = errQuietA;
    setErrorQuiet(errQuietA);
}

bool GlobalParams::parseYesNo2(const char *token, bool *flag)
{
    // The comparison is exact and case-sensitive. For any other text, such as "Yes", the flag
    // keeps its former value.
    if (strcmp(token, "yes") == 0) {
        *flag = true;
    } else if (strcmp(token, "no") == 0) {
        *flag = false;
    } else {
        return false;
    }
    return true;
}

// Guards the count, the custom directory and the creation and destruction of globalParams. Plain
// reads of globalParams do not take it, so code using the object must keep an initialiser alive
// meanwhile.
std::mutex GlobalParamsIniter::mutex;
int GlobalParamsIniter::count = 0;
std::string GlobalParamsIniter::customDataDir;

GlobalParamsIniter::GlobalParamsIniter(ErrorCallback errorCallback)
{
    std::lock_guard lock(mutex);
    // Only the first live initialiser has its callback installed; those created while it or
    // another exists just raise the count.
    if (count == 0) {
        globalParams = std::make_unique<GlobalParams>(customDataDir);
        setErrorCallback(errorCallback);
    }
    // Raised last, so if creating the object throws, the count stays 0 and the next initialiser
    // tries again.
    ++count;
}

GlobalParamsIniter::~GlobalParamsIniter()
{
    std::lock_guard lock(mutex);
    if (--count == 0) {
        globalParams.reset();
    }
}

bool GlobalParamsIniter::setCustomDataDir(const std::string &dir)
{
    std::lock_guard lock(mutex);
    // An existing object has already scanned its directory, so a change would not reach it. Once
    // accepted, the directory stays in force for each later GlobalParams until it is set again.
    if (count != 0) {
        return false;
    }
    customDataDir = dir;
    return true;
}
