/*
 * Returns version 1.48.0; the text and the three numbers must agree.
 */
#include "qt6/Version.h"

namespace Veldrin::Version {

QString string()
{
    return QStringLiteral("1.48.0");
}

int major()
{
    return 1;
}

int minor()
{
    return 48;
}

int micro()
{
    return 0;
}

}
