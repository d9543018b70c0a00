#pragma once

#include <memory>

#include "annotations/Annot.h"

// When a 3D artwork is activated and deactivated, and how it is shown; the
// codes come from the names of the "3DA" dictionary.
struct VELDRIN_EXPORT Annot3DActivation
{
    enum ActivationTime
    {
        aTimeUndefined = 0,
        aTimePageOpened = 1,
        aTimePageVisible = 2,
        aTimeExplicit = 3
    };
    enum ActivationState
    {
        aStateUnknown = 0,
        aStateInstantiated = 1,
        aStateLive = 2
    };
    enum DeactivationTime
    {
        dTimeUndefined = 0,
        dTimePageClosed = 1,
        dTimePageInvisible = 2,
        dTimeExplicit = 3
    };
    enum DeactivationState
    {
        dStateUnknown = 0,
        dStateUninstantiated = 1,
        dStateInstantiated = 2,
        dStateLive = 3
    };

    explicit Annot3DActivation(Dict *dict);

    ActivationTime aTime;
    ActivationState aState;
    DeactivationTime dTime;
    DeactivationState dState;
    bool displayToolbar;
    bool displayNavigation;
};

// An embedded 3D artwork; the library reads when to activate it and never
// draws it (the document's appearance stands for it).
class VELDRIN_EXPORT Annot3D : public Annot
{
public:
    Annot3D(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~Annot3D() override;

    Annot3DActivation *getActivation() const { return activation.get(); }

private:
    void initialize(PDFDoc *docA, Dict *dict);

    std::unique_ptr<Annot3DActivation> activation;
};
