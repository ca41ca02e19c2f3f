/*
 * Declares the data function and test slot for launcher progress properties.
 */
#pragma once

#include <QObject>

class TaskbarProgressTest : public QObject {
    Q_OBJECT
private slots:
    void launcherProperties_data();
    void launcherProperties();
};
