/*
 * Qt Test finds these private slots by name through the meta-object and runs them in declaration
 * order. A slot ending in _data is not a test itself: it fills the row table for the slot that
 * shares its name.
 */
#pragma once
#include <QObject>

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    /* Runs before every test, and again before each data row, so one row starts with the same
       setup as the next. */
    void init();
    /* Runs after each test or row, even when it failed. */
    void cleanup();

    void captionFontAndPages();
    /* Rename both halves of such a pair together, since only the matching name links them. */
    void controlGeometry_data();
    void controlGeometry();
    void controlsAreMembers();
    void pictureButtons_data();
    void pictureButtons();
    void picturesDiffer();
    void pictureIconsMatchTheirPixmaps();
    void startUpGivesMenusTheWindowFont();
    void listsAreChoiceOnly();
    void noSettingsFileGivesDefaults();
    void loadFillsControls();
    void connectionTypeSelects_data();
    void connectionTypeSelects();
    void unknownStoredPortIsAddedAndSelected();
    void createCopiesControls();
    void showSelectsFirstPage();
    void motherBoardSerialReadOnce();
    void motherBoardSerialFailureIsShown();
    void saveWritesExactlyTheSection();
    void saveWritesEditedValues();
    void saveDialogEachTime();
    void saveBuildsNoDriver_data();
    void saveBuildsNoDriver();
    void taskDialogStoredProperties();
    void messageBoxResetsLeftovers();
    void footerAddressIsASetting();
    void saveFailureShowsErrorAndNoDialog();
    void portNotANumber_data();
    void portNotANumber();
    void strToInt_data();
    void strToInt();
    void radioGroupClamps_data();
    void radioGroupClamps();
    void sampleLines();
    void firstEditHasFocus();
    void boxesShowOutsideTextPlainInWindowFont_data();
    void boxesShowOutsideTextPlainInWindowFont();
};
