#pragma once
// Texts between the translation table (UTF-8 std::string) and Qt (QString). Inside a QObject, a bare
// tr() would be Qt's own: windows call trq() for a key and qs() for any other text.

#include <QString>
#include <string>
#include <string_view>

#include "core/language.h"

namespace salvor {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string us(const QString& text) {
    return text.toStdString();
}
// The text of a language key of section "main".
inline QString trq(std::string_view key) {
    return qs(salvor::tr(key));
}

}  // namespace salvor
