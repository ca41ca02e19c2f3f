/*
 * Every 20 ms, accepts whichever QMessageBox is the active modal widget and appends its text to
 * texts.
 */
#include "BoxWatcher.h"

#include <QApplication>
#include <QMessageBox>

BoxWatcher::BoxWatcher()
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->accept();
        }
    });
    m_timer.start(20);
}
