/*
 * Table-driven check of TaskbarProgress::launcherProperties, which turns a value and range into a
 * "progress" fraction and a "progress-visible" flag. Rows cover idle at zero, halfway, exactly
 * full, a value above the maximum expected at 1.0, and a range with minimum equal to maximum
 * expected at 0.0 and hidden.
 */
#include "TaskbarProgressTest.h"

#include <QTest>

#include "platform/TaskbarProgress.h"

using papyra::platform::TaskbarProgress;

void TaskbarProgressTest::launcherProperties_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<double>("progress");
    QTest::addColumn<bool>("visible");
    // Value 0 of 0..100 gives fraction 0.0 and is expected hidden.
    QTest::newRow("idle") << 0 << 0 << 100 << 0.0 << false;
    QTest::newRow("half") << 5 << 0 << 10 << 0.5 << true;
    QTest::newRow("full") << 7 << 0 << 7 << 1.0 << true;
    QTest::newRow("above maximum") << 12 << 0 << 7 << 1.0 << true;
    QTest::newRow("empty range") << 3 << 0 << 0 << 0.0 << false;
}

void TaskbarProgressTest::launcherProperties()
{
    QFETCH(int, value);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(double, progress);
    QFETCH(bool, visible);
    const QVariantMap properties = TaskbarProgress::launcherProperties(value, minimum, maximum);
    QCOMPARE(properties.value(QStringLiteral("progress")).toDouble(), progress);
    QCOMPARE(properties.value(QStringLiteral("progress-visible")).toBool(), visible);
}
