#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class Page;
class PageAttrs;
class PDFDoc;
class XRef;
class FileSpec;
class Form;
class GooFile;
class LinkAction;
class LinkDest;
class NameTree;
class OCGs;
class Outline;
class PageLabelInfo;
class StructTreeRoot;
class ViewerPreferences;

// Reads "major.minor" as sscanf with "%d.%d" would (values out of the int
// range count as not read): the number of fields read.
int scanVersionNumbers(const char *text, int *major, int *minor);

// The document's root object. It walks the page tree lazily, one node per
// step, so opening costs nothing until a page is asked for, and reads the
// catalog-level entries on first use. Pages and cached entries belong to the
// catalog and stay valid as long as it lives. Public operations that touch
// the page list or a lazily read member hold the catalog's recursive mutex.
class VELDRIN_EXPORT Catalog
{
public:
    enum PageMode
    {
        pageModeUseNone = 0,
        pageModeUseOutlines = 1,
        pageModeUseThumbs = 2,
        pageModeFullScreen = 3,
        pageModeUseOC = 4,
        pageModeUseAttachments = 5,
        pageModeNull = 6,
    };
    enum PageLayout
    {
        pageLayoutNone = 0,
        pageLayoutSinglePage = 1,
        pageLayoutOneColumn = 2,
        pageLayoutTwoColumnLeft = 3,
        pageLayoutTwoColumnRight = 4,
        pageLayoutTwoPageLeft = 5,
        pageLayoutTwoPageRight = 6,
        pageLayoutNull = 7,
    };
    enum FormType
    {
        noForm = 0,
        acroForm = 1,
        xfaForm = 2,
    };
    enum MarkInfoFlags
    {
        markInfoNull = 1,
        markInfoMarked = 2,
        markInfoUserProperties = 4,
        markInfoSuspects = 8,
    };

    explicit Catalog(PDFDoc *docA);
    ~Catalog();
    Catalog(const Catalog &) = delete;
    Catalog &operator=(const Catalog &) = delete;

    // False when the Root object is not a dictionary.
    bool isOk() const { return ok; }

    // Page i (1-based), or null when the tree has fewer pages or the walk
    // fails before reaching it.
    Page *getPage(int i);
    // The Ref of page i's object, or null as for getPage. The address stays
    // valid as long as the catalog, also while other threads walk on.
    Ref *getPageRef(int i);
    // The page count from the top node's Count (0 on failure).
    int getNumPages();
    // The 1-based number of the page whose object is ref, or 0.
    int findPage(Ref ref);

    // Walk primitives; cachePageTree and cachePageTreeForRef take no lock.
    bool cachePageTree(int n);
    int cachePageTreeForRef(Ref ref);
    bool initPageList();
    bool cacheSubTree();

    // The entries as read on first use (null when absent).
    Object *getDests();
    Object *getNames();
    Object *getOutline();
    // The Metadata stream's bytes, or null when there is no stream.
    std::unique_ptr<GooString> readMetadata();
    PageMode getPageMode();
    PageLayout getPageLayout();
    // MarkInfoFlags bits.
    int getMarkInfo();
    FormType getFormType();

    const std::optional<std::string> &getBaseUri() const { return baseUri; }
    Object *getAcroForm() { return &acroFormObj; }
    Object *getViewerPreferencesObject() { return &viewerPreferences; }
    const Object &getAdditionalActionsNF() const { return additionalActions; }
    // The catalog's Version name; -1 each when absent or malformed.
    int getVersionMajor() const { return versionMajor; }
    int getVersionMinor() const { return versionMinor; }

    // Navigation, metadata and catalog edits (CatalogNames.cc). The members
    // they build belong to the catalog.
    enum DocumentAdditionalActionsType
    {
        documentWillClose = 0,
        documentWillSave = 1,
        documentDidSave = 2,
        documentWillPrint = 3,
        documentDidPrint = 4,
    };

    // Named destinations: a name the Dests dictionary holds is read there,
    // any other one in the Dests name tree.
    std::unique_ptr<LinkDest> findDest(const GooString *name);
    std::unique_ptr<LinkDest> createLinkDest(Object *value);
    int numDests();
    const char *getDestsName(int i);
    std::unique_ptr<LinkDest> getDestsDest(int i);
    std::unique_ptr<LinkDest> getDestNameTreeDest(int i);
    NameTree *getDestNameTree();

    NameTree *getEmbeddedFileNameTree();
    int numEmbeddedFiles();
    std::unique_ptr<FileSpec> embeddedFile(int i);
    bool hasEmbeddedFile(const std::string &fileName);
    // Embeds the bytes of file (which must outlive the document's saving)
    // under fileName, replacing an entry of that name.
    void addEmbeddedFile(GooFile *file, const std::string &fileName);

    NameTree *getJSNameTree();
    int numJS();
    std::string getJS(int i);

    // Page labels, or plain page numbers when the document has none.
    bool labelToIndex(GooString *label, int *index);
    bool indexToLabel(int index, GooString *label);

    PageLabelInfo *getPageLabelInfo();
    ViewerPreferences *getViewerPreferences();
    StructTreeRoot *getStructTreeRoot();
    // Null when the document has no valid OCProperties.
    OCGs *getOptionalContent();
    // The outline items over getOutline(), built on first use.
    Outline *getOutlineItems();
    std::unique_ptr<LinkAction> getOpenAction();
    std::unique_ptr<LinkAction> getAdditionalAction(DocumentAdditionalActionsType type);

    // Catalog edits, recorded in the cross-reference table.
    void addFormToAcroForm(Ref field);
    void removeFormFromAcroForm(Ref field);
    void setAcroFormModified();
    // The Outlines dictionary, created when the document has none.
    Object *getCreateOutline();

    // Defined in forms/CatalogForm.cc.
    // The form, built on first use when AcroForm is a dictionary; null
    // otherwise. Owned by the catalog.
    Form *getForm();
    // The form, creating an empty AcroForm first when there is none.
    Form *getCreateForm();

private:
    struct Navigation;
    struct NavigationDeleter
    {
        void operator()(Navigation *navigation) const;
    };
    Navigation &nav();
    NameTree *nameTree(std::unique_ptr<NameTree> &tree, const char *key);
    // Makes an empty AcroForm dictionary with Fields when there is none.
    void createAcroForm();

    struct RefHash
    {
        size_t operator()(Ref ref) const noexcept { return static_cast<size_t>(static_cast<unsigned int>(ref.num) ^ (static_cast<unsigned int>(ref.gen) << 1)); }
    };
    // One Pages node on the walk's stack.
    struct WalkNode
    {
        Object node;
        Object kids; // resolved on the first step at this node
        Ref ref;
        std::unique_ptr<PageAttrs> attrs;
        int kidIndex;
    };

    // The Root dictionary, or null after reporting its wrong type.
    Object rootDict();
    // The index of the Root's name entry key among names (null names never
    // match); -1 when it is none of them.
    int rootNameIndex(const char *key, std::span<const char *const> names);
    // Looks key up in the Root once, caching it in *entry.
    Object *lookupOnce(Object *entry, const char *key);
    // Appends a page made by the walk; false (page freed) when Count forbids
    // one more.
    bool appendPage(std::unique_ptr<Page> page, Ref ref);
    // Count is no number: a Pages entry that is itself a page still gives one.
    int recoverSinglePage(const Object &pages);
    // The numbers of the stacked nodes, for the loop test.
    bool isOnWalkStack(int objNum) const;

    PDFDoc *doc;
    XRef *xref;
    // A deque: pages and Refs handed out keep their addresses while the walk
    // appends.
    std::deque<std::pair<std::unique_ptr<Page>, Ref>> pageList;
    std::unordered_map<Ref, int, RefHash> pageIndexByRef;
    // Pages from before a restarted walk; callers may still hold them.
    std::vector<std::unique_ptr<Page>> retiredPages;
    bool walkSetUp = false;
    std::vector<WalkNode> walkStack;
    long long kidsVisited = 0;
    int pageCount = -1;
    Object dests;
    Object names;
    std::optional<std::string> baseUri;
    Object metadata;
    unsigned int markInfo = markInfoNull;
    Object outline;
    Object acroFormObj;
    Object viewerPreferences;
    bool ok = true;
    PageMode pageMode = pageModeNull;
    PageLayout pageLayout = pageLayoutNull;
    Object additionalActions;
    int versionMajor = -1;
    int versionMinor = -1;
    std::recursive_mutex mutex;
    std::unique_ptr<Navigation, NavigationDeleter> navigation;
    // The form's storage.
    struct FormDeleter
    {
        void operator()(Form *form) const;
    };
    std::unique_ptr<Form, FormDeleter> form;
    bool formBuilding = false;
};
