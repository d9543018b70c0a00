/*
 * Declares a tree of owned objects: the annotation holds a Content and a Settings, a Content holds
 * Configurations and Assets, a Configuration holds Instances, and an Instance holds its Params.
 * The nodes below the annotation are constructed from a Dict, apart from Asset, which starts
 * empty. The getters lend raw pointers or references into this tree, so a result must not outlive
 * the annotation or be deleted by the caller. There are no setters: callers can read the
 * description but not change it through this interface.
 */
#pragma once

#include <memory>
#include <vector>

#include "annotations/Annot.h"

// Embedded interactive content (3D, Flash, sound, video) as a viewer needs
// to know it: when to activate it and what it consists of. The library never
// plays or draws it (the document's appearance stands for it).
class VELDRIN_EXPORT AnnotRichMedia : public Annot
{
public:
    // Declared ahead of Asset on purpose: without it, the friend declaration there would name a
    // class outside AnnotRichMedia instead of this nested one.
    class Content;

    class VELDRIN_EXPORT Params
    {
    public:
        explicit Params(Dict *dict);
        ~Params();
        Params(const Params &) = delete;
        Params &operator=(const Params &) = delete;

        const GooString *getFlashVars() const { return flashVars.get(); }

    private:
        std::unique_ptr<GooString> flashVars;
    };

    class VELDRIN_EXPORT Instance
    {
    public:
        // Configuration takes over this enum whole, so a kind added here appears there as well.
        enum Type
        {
            type3D = 0,
            typeFlash = 1,
            typeSound = 2,
            typeVideo = 3
        };

        explicit Instance(Dict *dict);
        ~Instance();
        Instance(const Instance &) = delete;
        Instance &operator=(const Instance &) = delete;

        Type getType() const { return type; }
        Params *getParams() const { return params.get(); }

    private:
        // Has no initializer here, so the constructor has to set it on every path.
        Type type;
        std::unique_ptr<Params> params;
    };

    class VELDRIN_EXPORT Configuration
    {
    public:
        // The same kinds as an instance's.
        using Type = Instance::Type;
        using enum Instance::Type;

        explicit Configuration(Dict *dict);
        ~Configuration();
        Configuration(const Configuration &) = delete;
        Configuration &operator=(const Configuration &) = delete;

        // Narrowed to int to match the index type of getInstance.
        int getInstancesCount() const { return static_cast<int>(instances.size()); }
        // Null outside 0..count-1, and where the entry was no dictionary.
        Instance *getInstance(int index) const;
        const GooString *getName() const { return name.get(); }
        Type getType() const { return type; }

    private:
        Type type;
        std::unique_ptr<GooString> name;
        // Slots can be null, so a loop up to the count has to test each pointer before using it.
        std::vector<std::unique_ptr<Instance>> instances;
    };

    class VELDRIN_EXPORT Asset
    {
    public:
        // Leaves both fields unset; with no setters, only the friend Content can fill them in.
        Asset();
        ~Asset();
        Asset(const Asset &) = delete;
        Asset &operator=(const Asset &) = delete;

        const GooString *getName() const { return name.get(); }
        // The address of a member and therefore never null; whether there is a file specification
        // has to be read from the Object itself.
        const Object *getFileSpec() const { return &fileSpec; }

    private:
        friend class Content;
        std::unique_ptr<GooString> name;
        Object fileSpec;
    };

    class VELDRIN_EXPORT Content
    {
    public:
        explicit Content(Dict *dict);
        ~Content();
        Content(const Content &) = delete;
        Content &operator=(const Content &) = delete;

        int getConfigurationsCount() const { return static_cast<int>(configurations.size()); }
        // Null outside 0..count-1, and where the entry was no dictionary.
        Configuration *getConfiguration(int index) const;
        int getAssetsCount() const { return static_cast<int>(assets.size()); }
        Asset *getAsset(int index) const;

    private:
        std::vector<std::unique_ptr<Configuration>> configurations;
        std::vector<std::unique_ptr<Asset>> assets;
    };

    class VELDRIN_EXPORT Activation
    {
    public:
        // Deactivation has an enum of the same name with a conditionUserAction of its own. Nesting
        // each in its class keeps the unscoped names from clashing.
        enum Condition
        {
            conditionPageOpened = 0,
            conditionPageVisible = 1,
            conditionUserAction = 2
        };

        explicit Activation(Dict *dict);
        Condition getCondition() const { return condition; }

    private:
        Condition condition;
    };

    class VELDRIN_EXPORT Deactivation
    {
    public:
        enum Condition
        {
            conditionPageClosed = 0,
            conditionPageInvisible = 1,
            conditionUserAction = 2
        };

        explicit Deactivation(Dict *dict);
        Condition getCondition() const { return condition; }

    private:
        Condition condition;
    };

    class VELDRIN_EXPORT Settings
    {
    public:
        explicit Settings(Dict *dict);
        ~Settings();
        Settings(const Settings &) = delete;
        Settings &operator=(const Settings &) = delete;

        // Null when no Activation is held, so test it before asking for the condition; the same
        // goes for getDeactivation.
        Activation *getActivation() const { return activation.get(); }
        Deactivation *getDeactivation() const { return deactivation.get(); }

    private:
        std::unique_ptr<Activation> activation;
        std::unique_ptr<Deactivation> deactivation;
    };

    // A new rich-media annotation without content or settings.
    AnnotRichMedia(PDFDoc *docA, PDFRectangle *rectA);
    AnnotRichMedia(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotRichMedia() override;

    Content *getContent() const { return content.get(); }
    Settings *getSettings() const { return settings.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    // Both pointers may be null, and callers of the getters have to allow for that.
    std::unique_ptr<Content> content;
    std::unique_ptr<Settings> settings;
};
