#pragma once

#include <QString>
#include <QUrl>

namespace papyra::converter {

// The news file of the update check: section "NEWS" of an INI file.
struct TNewsInfo {
    qint32 Build = 0;
    QString UpdateMsg;
    QString UpPage;

    // Missing keys give their defaults; a "Build" that is not a 32-bit
    // number reads 0.
    static TNewsInfo read(const QString& path);
    // UpPage as a web address; empty unless it is an absolute http or https
    // URL with a host, so nothing else is ever handed to the desktop.
    QUrl updatePage() const;
};

} // namespace papyra::converter
