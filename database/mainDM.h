#pragma once
// The data module: the connection to the firm's SQL Server database, configured from the
// settings file every time it opens. Nothing in the operator window opens it; a caller that
// does gets the driver's own error when it fails.
#include "connection.h"

#include <QObject>

class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(QObject* parent = nullptr);
    // Releases every query it still owns before the connection.
    ~TDM() override;

    database::Connection* const conn;
    database::WaitCursor* const adWC;
    database::DriverLink* const adMSSQL;
    // Bound to conn, no SQL text, closed.
    database::Query* const tempQ;

    // A new query owned by the module, bound to conn, with no SQL text. The caller may delete
    // it; the module deletes any left at its own destruction.
    database::Query* createQ();

    // Rebuilds conn's six parameter lines from the settings file; runs at every opening. A
    // setting that cannot be passed to the driver intact (see database::passesOdbcIntact)
    // raises DatabaseError naming the setting, with the lines left empty.
    void connBeforeConnect(QObject* Sender);
};

// Created at start-up by the operator window, right after the main window.
extern TDM* DM;
