#pragma once

#include <memory>

#include "annotations/AnnotMarkup.h"

// The sticky note: an icon standing for a comment, with its open state and
// review or marking state.
class VELDRIN_EXPORT AnnotText : public AnnotMarkup
{
public:
    enum AnnotTextState
    {
        stateUnknown = 0,
        stateMarked = 1,
        stateUnmarked = 2,
        stateAccepted = 3,
        stateRejected = 4,
        stateCancelled = 5,
        stateCompleted = 6,
        stateNone = 7
    };

    AnnotText(PDFDoc *docA, PDFRectangle *rectA);
    AnnotText(PDFDoc *docA, Object &&dictObject, const Object *refObject);
    ~AnnotText() override;
    void draw(Gfx *gfx, bool printing) override;

    bool getOpen() const { return open; }
    const GooString *getIcon() const { return icon.get(); }
    AnnotTextState getState() const { return state; }

    void setOpen(bool openA);
    void setIcon(GooString *newIcon);

    // The drawing of a built-in icon in its 24 by 24 square, without the
    // fill colour; empty for an unknown name.
    static std::string iconContent(const std::string &iconName);

private:
    void initialize(PDFDoc *docA, Dict *dict);

    bool open;
    std::unique_ptr<GooString> icon;
    AnnotTextState state;
};
