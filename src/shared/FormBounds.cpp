/*
 * Stores a form's geometry and window state as integers under a registry key made of kFormStoreKey
 * plus the form's object name, and restores the geometry from that same key. Both functions do
 * nothing when the key cannot be opened.
 */
#include "shared/FormBounds.h"

#include <memory>

#include <QRect>
#include <QWidget>

#include "platform/Registry.h"
#include "shared/ClientRoutines.h"

namespace papyra::shared {

namespace {

const QString kFormStoreKey = QStringLiteral("Software\\Velmora\\Papyra\\FormStore\\");

int windowStateNumber(const QWidget& form)
{
    const Qt::WindowStates state = form.windowState();
    // Minimized is tested first, so a form that is both minimized and maximized saves 1.
    if (state & Qt::WindowMinimized)
        return 1;
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return 2;
    return 0;
}

} // namespace

void SaveFormBounds(QWidget& form)
{
    const std::unique_ptr<platform::Registry> registry(CreateRegistryFull());
    registry->setRootKey(platform::HKEY_CURRENT_USER);
    if (!registry->openKey(kFormStoreKey + form.objectName(), true))
        return;
    const QRect bounds = form.geometry();
    registry->writeInteger(QStringLiteral("Left"), bounds.left());
    registry->writeInteger(QStringLiteral("Top"), bounds.top());
    // Right and Bottom lie one past the last pixel: a form at 100,50 sized 800x600 stores 900 and
    // 650, and LoadFormBounds turns them back into 800x600 by subtraction.
    registry->writeInteger(QStringLiteral("Right"), bounds.left() + bounds.width());
    registry->writeInteger(QStringLiteral("Bottom"), bounds.top() + bounds.height());
    registry->writeInteger(QStringLiteral("WindowState"), windowStateNumber(form));
    registry->closeKey();
}

void LoadFormBounds(QWidget& form)
{
    const std::unique_ptr<platform::Registry> registry(CreateRegistryFull());
    registry->setRootKey(platform::HKEY_CURRENT_USER);
    if (!registry->openKey(kFormStoreKey + form.objectName(), false))
        return;
    const int left = registry->readInteger(QStringLiteral("Left"));
    const int top = registry->readInteger(QStringLiteral("Top"));
    const int right = registry->readInteger(QStringLiteral("Right"));
    const int bottom = registry->readInteger(QStringLiteral("Bottom"));
    form.setGeometry(left, top, right - left, bottom - top);
    registry->closeKey();
}

} // namespace papyra::shared
