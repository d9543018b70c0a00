// The rich-media annotation and its nested records: a snapshot of the core
// annotation's settings and content taken when the page is wrapped.
#include <memory>

#include "annotations/AnnotRichMedia.h"
#include "document/FileSpec.h"
#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/EmbeddedFilePrivate.h"

namespace Veldrin {

namespace {

// Takes the new list over. Members of the old list are deleted unless the
// new list holds them too (handing back the list one got must not free it).
template<typename T>
void replaceOwnedList(QList<T *> &held, const QList<T *> &given)
{
    for (T *old : held) {
        // Example: with A and B held and B and C given, A is deleted, B survives and C joins. A
        // pointer may appear only once in a list, because each entry is deleted separately, here
        // and in the owners' destructors.
        if (!given.contains(old)) {
            delete old;
        }
    }
    // From here on the holder owns the given objects, and the caller must not delete them.
    held = given;
}

// The same for one owned object.
template<typename T>
void replaceOwned(T *&held, T *given)
{
    // Setting the pointer already held does nothing; without this test the object would be deleted
    // and then kept as a dangling pointer. Passing null deletes the held object and leaves the
    // slot empty.
    if (held != given) {
        delete held;
        held = given;
    }
}

}

// The nested records form a tree of ownership. The annotation owns its settings and content;
// settings own the activation and deactivation; content owns configurations and assets; a
// configuration owns its instances, an instance its params and an asset its embedded file. Each
// owner deletes its children, so deleting the annotation's record frees the whole tree, and one
// object must not be placed under two owners.
class RichMediaAnnotation::Params::Private
{
public:
    QString flashVars;
};

RichMediaAnnotation::Params::Params() : d(new Private) { }
RichMediaAnnotation::Params::~Params() { delete d; }
void RichMediaAnnotation::Params::setFlashVars(const QString &flashVars) { d->flashVars = flashVars; }
QString RichMediaAnnotation::Params::flashVars() const { return d->flashVars; }

class RichMediaAnnotation::Instance::Private
{
public:
    // Params go with their instance, so a pointer taken from params() must not outlive it.
    ~Private() { delete params; }

    // Also the type that remains when copyInstance meets a number it does not know.
    Instance::Type type = Instance::Type3D;
    Params *params = nullptr;
};

RichMediaAnnotation::Instance::Instance() : d(new Private) { }
RichMediaAnnotation::Instance::~Instance() { delete d; }
void RichMediaAnnotation::Instance::setType(Type type) { d->type = type; }
RichMediaAnnotation::Instance::Type RichMediaAnnotation::Instance::type() const { return d->type; }
// Takes ownership of the new params and deletes the former ones, unless they are the same object.
void RichMediaAnnotation::Instance::setParams(Params *params) { replaceOwned(d->params, params); }
RichMediaAnnotation::Params *RichMediaAnnotation::Instance::params() const { return d->params; }

class RichMediaAnnotation::Configuration::Private
{
public:
    // Deletes the objects but leaves the list's pointers in place, which is harmless because the
    // list itself is destroyed right after.
    ~Private() { qDeleteAll(instances); }

    Configuration::Type type = Configuration::Type3D;
    QString name;
    QList<Instance *> instances;
};

RichMediaAnnotation::Configuration::Configuration() : d(new Private) { }
RichMediaAnnotation::Configuration::~Configuration() { delete d; }
void RichMediaAnnotation::Configuration::setType(Type type) { d->type = type; }
RichMediaAnnotation::Configuration::Type RichMediaAnnotation::Configuration::type() const { return d->type; }
void RichMediaAnnotation::Configuration::setName(const QString &name) { d->name = name; }
QString RichMediaAnnotation::Configuration::name() const { return d->name; }
// Replaces the whole list rather than adding to it: instances missing from the new list are
// deleted.
void RichMediaAnnotation::Configuration::setInstances(const QList<Instance *> &instances) { replaceOwnedList(d->instances, instances); }
// The list is a copy, but its pointers still belong to the configuration. Changing the copy has no
// effect until it is passed to setInstances.
QList<RichMediaAnnotation::Instance *> RichMediaAnnotation::Configuration::instances() const { return d->instances; }

class RichMediaAnnotation::Asset::Private
{
public:
    // The asset owns its embedded file, including one that the application set.
    ~Private() { delete embeddedFile; }

    QString name;
    EmbeddedFile *embeddedFile = nullptr;
};

RichMediaAnnotation::Asset::Asset() : d(new Private) { }
RichMediaAnnotation::Asset::~Asset() { delete d; }
void RichMediaAnnotation::Asset::setName(const QString &name) { d->name = name; }
QString RichMediaAnnotation::Asset::name() const { return d->name; }
void RichMediaAnnotation::Asset::setEmbeddedFile(EmbeddedFile *embeddedFile) { replaceOwned(d->embeddedFile, embeddedFile); }
EmbeddedFile *RichMediaAnnotation::Asset::embeddedFile() const { return d->embeddedFile; }

class RichMediaAnnotation::Content::Private
{
public:
    // The two lists hold separate objects with no links between them, so the order of deletion
    // does not matter.
    ~Private()
    {
        qDeleteAll(configurations);
        qDeleteAll(assets);
    }

    QList<Configuration *> configurations;
    QList<Asset *> assets;
};

RichMediaAnnotation::Content::Content() : d(new Private) { }
RichMediaAnnotation::Content::~Content() { delete d; }
void RichMediaAnnotation::Content::setConfigurations(const QList<Configuration *> &configurations) { replaceOwnedList(d->configurations, configurations); }
QList<RichMediaAnnotation::Configuration *> RichMediaAnnotation::Content::configurations() const { return d->configurations; }
void RichMediaAnnotation::Content::setAssets(const QList<Asset *> &assets) { replaceOwnedList(d->assets, assets); }
QList<RichMediaAnnotation::Asset *> RichMediaAnnotation::Content::assets() const { return d->assets; }

class RichMediaAnnotation::Activation::Private
{
public:
    // Stays in force when the core reports a condition outside the known range.
    Activation::Condition condition = Activation::UserAction;
};

RichMediaAnnotation::Activation::Activation() : d(new Private) { }
RichMediaAnnotation::Activation::~Activation() { delete d; }
void RichMediaAnnotation::Activation::setCondition(Condition condition) { d->condition = condition; }
RichMediaAnnotation::Activation::Condition RichMediaAnnotation::Activation::condition() const { return d->condition; }

// Parallel to the activation record but with a condition enum of its own, so the two cannot be
// interchanged.
class RichMediaAnnotation::Deactivation::Private
{
public:
    Deactivation::Condition condition = Deactivation::UserAction;
};

RichMediaAnnotation::Deactivation::Deactivation() : d(new Private) { }
RichMediaAnnotation::Deactivation::~Deactivation() { delete d; }
void RichMediaAnnotation::Deactivation::setCondition(Condition condition) { d->condition = condition; }
RichMediaAnnotation::Deactivation::Condition RichMediaAnnotation::Deactivation::condition() const { return d->condition; }

class RichMediaAnnotation::Settings::Private
{
public:
    // Either pointer may still be null here, if the core annotation lacked that part or the
    // application never set it; deleting null does nothing.
    ~Private()
    {
        delete activation;
        delete deactivation;
    }

    Activation *activation = nullptr;
    Deactivation *deactivation = nullptr;
};

RichMediaAnnotation::Settings::Settings() : d(new Private) { }
RichMediaAnnotation::Settings::~Settings() { delete d; }
void RichMediaAnnotation::Settings::setActivation(Activation *activation) { replaceOwned(d->activation, activation); }
RichMediaAnnotation::Activation *RichMediaAnnotation::Settings::activation() const { return d->activation; }
void RichMediaAnnotation::Settings::setDeactivation(Deactivation *deactivation) { replaceOwned(d->deactivation, deactivation); }
RichMediaAnnotation::Deactivation *RichMediaAnnotation::Settings::deactivation() const { return d->deactivation; }

RichMediaAnnotationPrivate::RichMediaAnnotationPrivate() = default;

// The root of the ownership tree: everything reachable from settings() and content() ends with
// this record.
RichMediaAnnotationPrivate::~RichMediaAnnotationPrivate()
{
    delete settings;
    delete content;
}

RichMediaAnnotation::RichMediaAnnotation() : Annotation(*new RichMediaAnnotationPrivate) { }
RichMediaAnnotation::RichMediaAnnotation(RichMediaAnnotationPrivate &dd) : Annotation(dd) { }
RichMediaAnnotation::~RichMediaAnnotation() = default;
Annotation::SubType RichMediaAnnotation::subType() const { return ARichMedia; }
RichMediaAnnotation::Settings *RichMediaAnnotation::settings() const { return static_cast<const RichMediaAnnotationPrivate *>(d_ptr)->settings; }
// replaceOwned receives the record's pointer by reference, so it deletes the old settings and
// updates the member itself. Pointers into the old settings, such as their activation, become
// invalid too.
void RichMediaAnnotation::setSettings(Settings *settings) { replaceOwned(static_cast<RichMediaAnnotationPrivate *>(d_ptr)->settings, settings); }
RichMediaAnnotation::Content *RichMediaAnnotation::content() const { return static_cast<const RichMediaAnnotationPrivate *>(d_ptr)->content; }
void RichMediaAnnotation::setContent(Content *content) { replaceOwned(static_cast<RichMediaAnnotationPrivate *>(d_ptr)->content, content); }

namespace {

// Builds a separate copy for the caller to own; core must not be null. A part missing in the core
// stays null in the copy, so users of activation() and deactivation() have to check.
RichMediaAnnotation::Settings *copySettings(const AnnotRichMedia::Settings *core)
{
    auto *settings = new RichMediaAnnotation::Settings;
    if (const AnnotRichMedia::Activation *a = core->getActivation()) {
        auto *activation = new RichMediaAnnotation::Activation;
        const int condition = a->getCondition();
        // The number is cast directly, so the public enumerators must follow the core's order: 0,
        // 1 and 2 are taken over, while 3 or -1 leaves the default UserAction.
        if (condition >= 0 && condition < 3) {
            activation->setCondition(static_cast<RichMediaAnnotation::Activation::Condition>(condition));
        }
        settings->setActivation(activation);
    }
    if (const AnnotRichMedia::Deactivation *a = core->getDeactivation()) {
        auto *deactivation = new RichMediaAnnotation::Deactivation;
        const int condition = a->getCondition();
        // The same range check as for the activation, against the separate deactivation enum.
        if (condition >= 0 && condition < 3) {
            deactivation->setCondition(static_cast<RichMediaAnnotation::Deactivation::Condition>(condition));
        }
        settings->setDeactivation(deactivation);
    }
    return settings;
}

// Returns a new instance that the caller must hand to an owner; copyContent collects it for a
// configuration.
RichMediaAnnotation::Instance *copyInstance(const AnnotRichMedia::Instance *core)
{
    auto *instance = new RichMediaAnnotation::Instance;
    const int type = core->getType();
    // Types 0 to 3 map straight onto the public enum; a 4 would leave Type3D.
    if (type >= 0 && type < 4) {
        instance->setType(static_cast<RichMediaAnnotation::Instance::Type>(type));
    }
    // Absent params stay null, whereas params without flash vars become an object whose string is
    // empty, so the two cases remain distinguishable.
    if (const AnnotRichMedia::Params *p = core->getParams()) {
        auto *params = new RichMediaAnnotation::Params;
        if (p->getFlashVars()) {
            params->setFlashVars(UnicodeParsedString(p->getFlashVars()));
        }
        instance->setParams(params);
    }
    return instance;
}

// Copies configurations and assets into local lists and hands each list over once it is complete.
// Calling the setters item by item with one-element lists would not work, since each call deletes
// whatever the new list lacks.
RichMediaAnnotation::Content *copyContent(const AnnotRichMedia::Content *core)
{
    auto *content = new RichMediaAnnotation::Content;
    QList<RichMediaAnnotation::Configuration *> configurations;
    for (int i = 0; i < core->getConfigurationsCount(); ++i) {
        const AnnotRichMedia::Configuration *c = core->getConfiguration(i);
        // Null entries are skipped, so positions can shift: if the second of three configurations
        // is null, the third ends up at index 1.
        if (!c) {
            continue;
        }
        auto *configuration = new RichMediaAnnotation::Configuration;
        if (c->getName()) {
            configuration->setName(UnicodeParsedString(c->getName()));
        }
        const int type = c->getType();
        // As for instances, an unknown type number leaves the record's default in place.
        if (type >= 0 && type < 4) {
            configuration->setType(static_cast<RichMediaAnnotation::Configuration::Type>(type));
        }
        QList<RichMediaAnnotation::Instance *> instances;
        for (int j = 0; j < c->getInstancesCount(); ++j) {
            // Null instances are dropped, so the copy may hold fewer than getInstancesCount().
            if (const AnnotRichMedia::Instance *instance = c->getInstance(j)) {
                instances.append(copyInstance(instance));
            }
        }
        // The configuration owns the instances from here on; the local list merely goes out of
        // scope.
        configuration->setInstances(instances);
        configurations.append(configuration);
    }
    QList<RichMediaAnnotation::Asset *> assets;
    for (int i = 0; i < core->getAssetsCount(); ++i) {
        const AnnotRichMedia::Asset *a = core->getAsset(i);
        if (!a) {
            continue;
        }
        auto *asset = new RichMediaAnnotation::Asset;
        if (a->getName()) {
            asset->setName(UnicodeParsedString(a->getName()));
        }
        // Each asset gets an EmbeddedFile of its own, built on a new FileSpec, and takes ownership
        // of it.
        asset->setEmbeddedFile(new EmbeddedFile(*new EmbeddedFileData(std::make_unique<FileSpec>(a->getFileSpec()))));
        assets.append(asset);
    }
    // The content was created above with empty lists, so these calls delete nothing and only
    // transfer ownership.
    content->setConfigurations(configurations);
    content->setAssets(assets);
    return content;
}

}

// The annotation must be a rich-media one, as the cast is unchecked. Settings or content that the
// core lacks are not replaced by empty objects, so callers must test settings() and content()
// before use.
Annotation *createRichMediaAnnotationWrapper(::Annot *annot, ::Page * /*page*/, DocumentData * /*doc*/)
{
    auto *core = static_cast<AnnotRichMedia *>(annot);
    auto *d = new RichMediaAnnotationPrivate;
    if (core->getSettings()) {
        // Assigned directly rather than through replaceOwned, because the new record has nothing
        // to release yet.
        d->settings = copySettings(core->getSettings());
    }
    if (core->getContent()) {
        d->content = copyContent(core->getContent());
    }
    return new RichMediaAnnotation(*d);
}

}
