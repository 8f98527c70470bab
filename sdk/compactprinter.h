#pragma once
// The fiscal printer as the driver sees it: one synchronous call per operation, each returning
// the printer's response text. Failures raise SdkError. The methods are virtual so a POS program
// or a test can stand a recording printer in its place.
#include "deviceinfo.h"
#include "links.h"
#include "sdkerror.h"
#include <QString>
#include <memory>

namespace sdk {

class Session;

class CompactPrinter {
public:
    CompactPrinter();
    virtual ~CompactPrinter();
    CompactPrinter(const CompactPrinter&) = delete;
    CompactPrinter& operator=(const CompactPrinter&) = delete;

    // Handshake over an open link; true when the printer accepts this terminal, false when it
    // refuses it. Transport faults raise. The link is borrowed and must outlive the printer's use.
    virtual bool Connect(CommLink* aCommObj, const DeviceInfo& aSInfo);

    // Queries: a refusal comes back as a response text (first character not '0').
    virtual QString GetVATRate(int aIndex);
    virtual QString GetDepartment(int aDeptId);
    virtual QString GetLogo(int aIndex);
    // "0|0|lastDocument|open|openDocument|zNumber": the last completed document, 1/0 whether a
    // document is open, the open document's number (0 when none) and the current Z number.
    virtual QString GetPrinterStatus();
    // Whether GetPrinterStatus answers: the typed receipt call takes the printer's counters
    // before a receipt and settles a lost answer from them only when it does.
    virtual bool hasStatusQuery() const { return true; }

    // Operations that program, print or change the printer raise SdkError(ErrPrinterRefused)
    // with the printer's reason when it refuses them.
    virtual QString SetDepartment(
        int aId, const QString& aName, int aVatId, double aPrice, int aWeighable);
    virtual QString SaveProduct(int aProductId, const QString& aProductName, int aDeptId,
        double aPrice, int aWeighable, const QString& aBarcode, int aSubCatId);
    virtual QString PrintDocumentHeader();
    virtual QString PrintJSONDocumentDeptOnly(const QString& aJsonStr);
    virtual QString CloseReceipt(bool aSlipCopy);
    virtual QString VoidReceipt();
    virtual QString OpenDrawer();
    virtual QString PrintXReport(int aCopy);
    virtual QString PrintZReport();
    virtual QString SetLogo(int aIndex, const QString& aLine);

    bool IsConnected() const;

private:
    std::unique_ptr<Session> m_session;
};

} // namespace sdk
