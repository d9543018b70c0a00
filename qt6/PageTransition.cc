/*
 * Reads a page's transition settings once through the core's class and keeps them as plain values
 * behind the public class's pointer. After construction the getters only read that private record,
 * so they need neither the dictionary nor the core object.
 */
#include "qt6/PageTransition.h"

#include "document/PageTransition.h"

namespace Veldrin {

class PageTransitionData
{
public:
    int type = 0;
    double duration = 1;
    int alignment = 0;
    int direction = 0;
    int angle = 0;
    double scale = 1;
    bool rectangular = false;
};

PageTransition::PageTransition(const PageTransitionParams &params) : data(new PageTransitionData)
{
    // The core object lives only as long as this constructor, so everything wanted from it has to
    // be copied out here.
    const ::PageTransition core(params.dictObj);
    data->type = core.getType();
    data->duration = core.getDuration();
    data->alignment = core.getAlignment();
    data->direction = core.getDirection();
    data->angle = core.getAngle();
    data->scale = core.getScale();
    data->rectangular = core.isRectangular();
}

// Each object owns its record alone; a copy allocates a new one, which lets the destructor delete
// without counting users.
PageTransition::PageTransition(const PageTransition &other) : data(new PageTransitionData(*other.data)) { }

PageTransition &PageTransition::operator=(const PageTransition &other)
{
    if (this != &other) {
        *data = *other.data;
    }
    return *this;
}

PageTransition::~PageTransition()
{
    delete data;
}

int PageTransition::type() const { return data->type; }
double PageTransition::durationReal() const { return data->duration; }
int PageTransition::alignment() const { return data->alignment; }
int PageTransition::direction() const { return data->direction; }
int PageTransition::angle() const { return data->angle; }
double PageTransition::scale() const { return data->scale; }
bool PageTransition::isRectangular() const { return data->rectangular; }

}
