#pragma once

#include "qt6/Export.h"

class Object;

namespace Veldrin {

class PageTransitionData;

// What PageTransition is built from: the page's transition dictionary.
struct PageTransitionParams
{
    Object *dictObj;
};

// How a viewer moves to the page in a presentation; the values are the
// core's codes.
class VELDRIN_QT6_EXPORT PageTransition
{
public:
    explicit PageTransition(const PageTransitionParams &params);
    PageTransition(const PageTransition &other);
    PageTransition &operator=(const PageTransition &other);
    ~PageTransition();

    int type() const;
    double durationReal() const;
    int alignment() const;
    int direction() const;
    int angle() const;
    double scale() const;
    bool isRectangular() const;

private:
    PageTransitionData *data;
};

}
