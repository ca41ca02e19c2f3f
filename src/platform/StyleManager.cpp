#include "platform/StyleManager.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>

#include "platform/ApplicationTitle.h"

// Resources linked into a static library are registered only on request.
static void initStyleResources()
{
    Q_INIT_RESOURCE(styles);
}

namespace papyra::platform {

namespace {

const QString kFusion = QStringLiteral("Fusion");

// Style sheets that trySetStyle may apply; the status-bar skin is only read.
bool isApplicationStyle(const QString& name)
{
    return name == u"Windows11 Polar Light" || name == u"Windows10 SlateGray";
}

} // namespace

QString StyleManager::styleSheet(const QString& name)
{
    static const bool registered = (initStyleResources(), true);
    Q_UNUSED(registered);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QFile file(QStringLiteral(":/papyra/styles/%1.qss").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool StyleManager::trySetStyle(const QString& name, bool showErrorDialog)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QString sheet = isApplicationStyle(name) ? styleSheet(name) : QString();
    if (sheet.isEmpty() || !application) {
        if (showErrorDialog && application)
            QMessageBox::critical(nullptr, applicationTitle(),
                                  QStringLiteral("Style '%1' not found.").arg(name));
        return false;
    }
    // Fusion beneath the sheet looks the same on every desktop.
    if (application->style()->name().compare(kFusion, Qt::CaseInsensitive) != 0)
        application->setStyle(QStyleFactory::create(kFusion));
    application->setStyleSheet(sheet);
    return true;
}

} // namespace papyra::platform
