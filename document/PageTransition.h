#pragma once

#include "base/Export.h"

class Object;

// The styles of a page's Trans dictionary (its S entry).
enum PageTransitionType
{
    transitionReplace = 0,
    transitionSplit = 1,
    transitionBlinds = 2,
    transitionBox = 3,
    transitionWipe = 4,
    transitionDissolve = 5,
    transitionGlitter = 6,
    transitionFly = 7,
    transitionPush = 8,
    transitionCover = 9,
    transitionUncover = 10,
    transitionFade = 11,
};

// A page's transition dictionary as plain values for a presentation viewer.
class VELDRIN_EXPORT PageTransition
{
public:
    // A null pointer or a non-dictionary leaves the defaults and ok false.
    explicit PageTransition(Object *trans);

    bool isOk() const { return ok; }
    int getType() const { return type; }
    double getDuration() const { return duration; }
    // 0 horizontal, 1 vertical.
    int getAlignment() const { return alignment; }
    // 0 inward, 1 outward.
    int getDirection() const { return direction; }
    int getAngle() const { return angle; }
    double getScale() const { return scale; }
    bool isRectangular() const { return rectangular; }

private:
    int type = transitionReplace;
    double duration = 1.0;
    int alignment = 0;
    int direction = 0;
    int angle = 0;
    double scale = 1.0;
    bool rectangular = false;
    bool ok = true;
};
