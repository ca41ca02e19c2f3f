/*
 * Declares the main-window test slots. QTest calls `init` before each function, and each `_data`
 * slot supplies the table rows for the function of the same name.
 */
#pragma once

#include <QObject>

class TMainFmTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void captionsAndNames_data();
    void captionsAndNames();
    void fonts_data();
    void fonts();
    void designSizes();
    void windowButtonsAndComponents();
    void menuBarEntriesAlignAndShowTheirState();
    void goButtonTriggersConvertAction();
    void progressBarColour();
    void tabOrder();
    void noHints();
    void listHiddenAtStart();
    void addLogLineFormat();
    void addLogLineSelectsAndScrolls();
    void storedOptionAcrossLifetimes();
    void sysCommandValueRule_data();
    void sysCommandValueRule();
    void websiteLinkOpensAddress();
    void raiseRequestActivatesWindow();
    void raiseRequestLeavesMinimisedWindow();
};
