/*
 * Keeps the program's title in a function-local static, which the setter writes and the getter
 * reads.
 */
#include "platform/ApplicationTitle.h"

#include <QCoreApplication>

namespace papyra::platform {

namespace {

QString& storedTitle()
{
    static QString title;
    return title;
}

} // namespace

void setApplicationTitle(const QString& title)
{
    storedTitle() = title;
}

QString applicationTitle()
{
    const QString& title = storedTitle();
    // While the title is unset or empty, the program's name stands in.
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

} // namespace papyra::platform
