/*
 * Declares the test slots that QTest runs as separate cases, one for each single-instance
 * behaviour checked in the matching source.
 */
#pragma once

#include <QObject>

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void noInstanceMeansNoAnswer();
    void raiseRequestReachesListener();
    void staleSocketFileIsReplaced();
    void liveInstanceKeepsItsName();
    void secondProgramEndsAndFirstStays();
    void socketLiesWhereOnlyTheUserReaches();
    void peerOfAnotherUserIsNotServed();
    void answerOfAnotherUserIsNotTrusted();
};
