#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QString>

#include "base/CharTypes.h"
#include "base/Error.h"
#include "base/GooString.h"
#include "qt6/Export.h"

namespace Veldrin {

// PDF text strings (FE FF/FF FE + UTF-16, else PDFDocEncoding) as QStrings.
VELDRIN_QT6_EXPORT QString UnicodeParsedString(const GooString *s);
VELDRIN_QT6_EXPORT QString UnicodeParsedString(const std::string &s);
// FE FF + UTF-16BE; the empty string stays empty, without a mark.
VELDRIN_QT6_EXPORT std::unique_ptr<GooString> QStringToUnicodeGooString(const QString &s);
// The low byte of each UTF-16 code unit.
VELDRIN_QT6_EXPORT std::unique_ptr<GooString> QStringToGooString(const QString &s);
VELDRIN_QT6_EXPORT QString unicodeToQString(const Unicode *u, int len);
VELDRIN_QT6_EXPORT QString unicodeToQString(const std::vector<Unicode> &u);
VELDRIN_QT6_EXPORT QDateTime convertDate(const char *dateString);
// Null for an invalid date; otherwise the UTC time as a text string.
VELDRIN_QT6_EXPORT std::unique_ptr<GooString> dateTimeToPdfDate(const QDateTime &dateTime);

// A password as the core takes it: the bytes up to the first NUL.
VELDRIN_QT6_EXPORT GooString passwordBytes(const QByteArray &password);

// The core error callback: prefixes the position and passes the text to the
// application's debug function.
VELDRIN_QT6_EXPORT void forwardCoreError(ErrorCategory category, long long position, const char *message);

}
