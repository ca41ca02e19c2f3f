#pragma once

#include <QIcon>
#include <QList>

namespace papyra::converter {

// The converter's two images, drawn in code so the program carries no icon
// files: 0 an export-to-PDF symbol (button), 1 an automatic-updates symbol
// (menu entry).
class AppImages {
public:
    static QList<QIcon> imageList();
    static QIcon exportToPdf();
    static QIcon automaticUpdates();
};

} // namespace papyra::converter
