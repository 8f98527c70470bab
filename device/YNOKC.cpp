#include "YNOKC.h"

#include "boardserial.h"
#include "receipt.h"
#include "sdk/text.h"

#include "sdk/codec.h"
#include "sdk/compactprinter.h"
#include "sdk/contract.h"
#include "sdk/deviceinfo.h"
#include "sdk/links.h"
#include "sdk/sdkerror.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <arpa/inet.h>
#include <cmath>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdexcept>

namespace {

const QString kNotConnected = QStringLiteral("Bağlı Değil");

constexpr int kTcpReceiveTimeoutMs = 4500;
constexpr int kSerialReadTimeoutMs = 500;
// The device is asked for VAT indexes 0 to 8; the list stores them as IDs 1 to 9.
constexpr int kVatIndexCount = 9;
// Departments are numbered from 1 to 8, without the shift that VAT indexes need.
constexpr int kDepartmentCount = 8;
// Logo lines are numbered from 0 to 5 in the printer calls.
constexpr int kLogoLineCount = 6;

// A static inside a function is built at its first use, so the provider can be set from other
// static initialisers too. It starts empty, which means the real network interfaces are used.
TYNOKCBase::LocalAddressProvider& addressProvider()
{
    static TYNOKCBase::LocalAddressProvider provider;
    return provider;
}

QString messageOf(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Gives 0 for an exception that is not an SdkError, so an error text with code 0 points to a
// failure outside the SDK's own coded errors.
int sdkCodeOf(const std::exception& e)
{
    const auto* sdkError = dynamic_cast<const sdk::SdkError*>(&e);
    return sdkError ? sdkError->code() : 0;
}

// An accepted answer that does not read is an error the caller sees (LoadKDVList does not
// swallow it): the piece that did not read is named, with its control characters shown.
template <typename T> void raiseIfMalformed(const sdk::Parsed<T>& p)
{
    if (p.malformed())
        throw std::runtime_error(QStringLiteral("'%1' geçerli bir tamsayı değil")
                                     .arg(sdk::printableText(p.offending))
                                     .toUtf8()
                                     .toStdString());
}

void checkFinite(double v, const char* what)
{
    // Refuses NaN and both infinities; the message names the amount and shows its value.
    if (!std::isfinite(v))
        throw std::invalid_argument(QStringLiteral("Fiş kesilemedi: %1 sonlu bir sayı değil (%2)")
                                        .arg(QLatin1StringView(what), QString::number(v))
                                        .toUtf8()
                                        .toStdString());
}

// A format character would reach the fiscal journal unseen; control characters are left to the
// printer, which refuses them itself.
void checkName(const QString& name, int record)
{
    // A negative result means that no such character was found; otherwise c holds the one to name
    // in the message.
    char32_t c = 0;
    if (sdk::findFormatCharacter(name, &c) < 0)
        return;
    throw std::invalid_argument(
        QStringLiteral("Fiş kesilemedi: %1. kaydın CINSI alanında görünmeyen biçim karakteri var "
                       "(%2)")
            .arg(record)
            .arg(sdk::codePointText(c))
            .toUtf8()
            .toStdString());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TKDVList

TKDVList::~TKDVList()
{
    Reset();
}

void TKDVList::AddKDV(std::int32_t ID, std::int32_t KDV, std::int32_t DepartmanID)
{
    // Each record has its own heap allocation, so a PKDV already handed out stays valid while more
    // are added. Reset ends that.
    m_items.push_back(std::make_unique<TKDV>(TKDV { ID, KDV, DepartmanID }));
}

PKDV TKDVList::findItemByID(std::int32_t ID) const
{
    for (const auto& item : m_items)
        if (item->ID == ID)
            return item.get();
    return nullptr;
}

// The first match wins. When two VAT indexes carry the same rate, LoadKDVList has added the lower
// one first, so its ID and department are used.
PKDV TKDVList::findItemByKDV(std::int32_t KDV) const
{
    for (const auto& item : m_items)
        if (item->KDV == KDV)
            return item.get();
    return nullptr;
}

// Returns how many records were removed. Any PKDV obtained earlier dangles afterwards.
std::int32_t TKDVList::Reset()
{
    const auto count = std::int32_t(m_items.size());
    m_items.clear();
    return count;
}

// ---------------------------------------------------------------------------------------------
// TYNOKCBase

TYNOKCBase::TYNOKCBase()
{
    // A provider, when set, replaces the system lookup entirely, even if it returns nothing. It
    // has to be set before the driver is constructed, since the address is read only here.
    const QStringList addresses = addressProvider() ? addressProvider()() : systemLocalAddresses();
    if (addresses.isEmpty())
        throw std::runtime_error(
            "Sürücü oluşturulamadı: bu bilgisayarın IPv4 adresi yok (LocalIP okunamadı)");
    // With several network interfaces the first address listed is taken; there is no further
    // choice among them.
    FLocalIP = addresses.first();
    FKDVList = std::make_unique<TKDVList>();
}

TYNOKCBase::~TYNOKCBase() = default;

void TYNOKCBase::setLocalAddressProvider(LocalAddressProvider provider)
{
    // Shared by all drivers in the process. Passing an empty function brings the system lookup
    // back.
    addressProvider() = std::move(provider);
}

QStringList TYNOKCBase::systemLocalAddresses()
{
    QStringList result;
    ifaddrs* list = nullptr;
    // A failed lookup looks the same to the constructor as a computer without an address: it gets
    // an empty list and throws.
    if (::getifaddrs(&list) != 0)
        return result;
    const auto freeList = qScopeGuard([list] { ::freeifaddrs(list); });
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read. Interfaces that are down or flagged as loopback are passed over.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)
            || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const in_addr ip = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        // 127.0.0.0/8 is loopback even on an interface not flagged so.
        if ((ntohl(ip.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &ip, text, sizeof text))
            result.append(QString::fromLatin1(text));
    }
    return result;
}

bool TYNOKCBase::Connect()
{
    // Clears the error state and reports success without setting Fconnected; no device is involved
    // at this level.
    FErrorString.clear();
    FLastErrorCode = 0;
    return true;
}

bool TYNOKCBase::DisConnect()
{
    Fconnected = false;
    FErrorString.clear();
    FLastErrorCode = 0;
    return true;
}

// Did nothing, so it does not claim success.
bool TYNOKCBase::ReadLogoLines(QStringList&)
{
    return false;
}
bool TYNOKCBase::WriteLogoLines(QStringList&)
{
    return false;
}

bool TYNOKCBase::StartDocument()
{
    FErrorString.clear();
    FLastErrorCode = 0;
    return true;
}

bool TYNOKCBase::CloseDocument()
{
    FErrorString.clear();
    FLastErrorCode = 0;
    return true;
}

bool TYNOKCBase::CancelDocument()
{
    FErrorString.clear();
    FLastErrorCode = 0;
    return true;
}

bool TYNOKCBase::SendKDV(TDataSet*)
{
    return true;
}
bool TYNOKCBase::SendStok(TDataSet*)
{
    return true;
}

bool TYNOKCBase::SendData(TDataSet* KDVQ, TDataSet* StokQ)
{
    // VAT goes first, and a failure there keeps the stock from being sent.
    if (!SendKDV(KDVQ))
        return false;
    return SendStok(StokQ);
}

bool TYNOKCBase::XReport()
{
    return true;
}
bool TYNOKCBase::ZReport()
{
    return true;
}
void TYNOKCBase::LoadKDVList() { }
void TYNOKCBase::paraCekmecesiAc() { }
bool TYNOKCBase::FisKes(TDataSet*, double, double)
{
    return false;
}

bool TYNOKCBase::KDVDepartmanlari(QString& S)
{
    S.clear();
    return true;
}

// ---------------------------------------------------------------------------------------------
// THuginFP300

THuginFP300::THuginFP300()
    : THuginFP300(std::make_unique<sdk::CompactPrinter>())
{
}

// Takes ownership of the printer. A null one is accepted here, and Connect then reports it.
THuginFP300::THuginFP300(std::unique_ptr<sdk::CompactPrinter> printer)
    : FCompactPrinter(std::move(printer))
{
}

THuginFP300::~THuginFP300()
{
    try {
        DisConnect();
    } catch (...) {
        // A link that fails to close must not end the program from a destructor.
    }
    // The printer goes before the links it may still point at.
    FCompactPrinter.reset();
    // DisConnect returns early when not connected, so a link left open by a failed Connect is
    // released only here.
    releaseLinks();
}

// Called from the destructor and before a new Connect, so errors while closing are swallowed; the
// objects are destroyed even when closing them throws.
void THuginFP300::releaseLinks() noexcept
{
    if (FSocket) {
        try {
            FSocket->Disconnect(true);
        } catch (...) {
        }
        FSocket.reset();
    }
    if (FComPort) {
        try {
            FComPort->Close();
        } catch (...) {
        }
        FComPort.reset();
    }
}

// The first eight hex digits, in upper case, of the MD5 of the ID: "abc" gives "90015098". Each
// UTF-16 unit outside ASCII is hashed as "?", so IDs that differ only in such characters get the
// same number.
QString THuginFP300::TerminalSerialNumber(const QString& motherBoardID)
{
    QByteArray bytes;
    bytes.reserve(motherBoardID.size());
    for (const QChar c : motherBoardID)
        bytes.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().toUpper().left(8));
}

bool THuginFP300::Connect()
{
    FLastErrorCode = 0;
    // A second Connect is refused and leaves the working link alone; the caller has to DisConnect
    // first.
    if (Fconnected) {
        FErrorString = QStringLiteral("Zaten Bağlı");
        return false;
    }
    // Also the case after a successful DisConnect, which destroys the printer object.
    if (!FCompactPrinter) {
        FErrorString = QStringLiteral("Printer Oluşturulamadı");
        return false;
    }
    FErrorString.clear();

    // Errors while building the record reach the caller; no port is opened before it is done.
    sdk::DeviceInfo info;
    info.setIP(sdk::IPAddress::Parse(FLocalIP));
    info.setIPProtocol(sdk::IPProtocol::IPV4);
    info.setBrand(QStringLiteral("HUGIN"));
    info.setModel(QStringLiteral("HUGIN COMPACT"));
    info.setPort(FIPPort);
    info.setTerminalNo(FDeviceID);
    // The version sent is today's date in the default locale's short format, so the text varies
    // with the day and the locale.
    info.setVersion(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    info.setSerialNum(TerminalSerialNumber(FMotherBoardID));

    Fconnected = false;
    // A failed Connect before this one may have left its link open.
    releaseLinks();

    // Any connection type other than pctTCPIP takes the serial branch.
    if (FConnectionType == pctTCPIP) {
        FSocket = std::make_unique<sdk::Socket>(sdk::SocketType::Stream, sdk::ProtocolType::Tcp);
        FSocket->setReceiveTimeout(kTcpReceiveTimeoutMs);
        try {
            FSocket->Connect(FIPAddress, FIPPort);
            // The printer's own answer becomes the result. It may be false without an exception;
            // Connect then returns false with an empty error text and code 0. The printer gets a
            // plain pointer, so FSocket has to stay alive while the printer uses it.
            Fconnected = FCompactPrinter->Connect(FSocket.get(), info);
            FErrorString.clear();
            FLastErrorCode = 0;
        } catch (const std::exception& e) {
            FErrorString = QStringLiteral("TCP/IP Bağlantı Hatası: ") + messageOf(e);
            FLastErrorCode = sdkCodeOf(e);
        }
    } else {
        FComPort = std::make_unique<sdk::SerialPort>();
        FComPort->setReadTimeout(kSerialReadTimeoutMs);
        FComPort->setPortName(FSerialPort);
        FComPort->setBaudRate(FBaudRate);
        try {
            FComPort->Open();
            // As with TCP, the port is opened first and stays owned by the driver; the printer
            // only borrows it.
            Fconnected = FCompactPrinter->Connect(FComPort.get(), info);
            FErrorString.clear();
            FLastErrorCode = 0;
        } catch (const std::exception& e) {
            FErrorString = QStringLiteral("Seri Port Bağlantı Hatası") + messageOf(e);
            FLastErrorCode = sdkCodeOf(e);
        }
    }
    return Fconnected;
}

bool THuginFP300::DisConnect()
{
    FLastErrorCode = 0;
    if (!Fconnected) {
        FErrorString = kNotConnected;
        return false;
    }
    if (!FCompactPrinter) {
        FErrorString = QStringLiteral("Printer Oluşturulamamış");
        return false;
    }
    // An exception from either close reaches the caller with Fconnected still true and the objects
    // in place; the destructor catches it and releases the links itself.
    if (FSocket)
        FSocket->Disconnect(true);
    if (FComPort)
        FComPort->Close();
    FSocket.reset();
    FComPort.reset();
    // Without a printer object, a later Connect on this driver fails with "Printer
    // Oluşturulamadı".
    FCompactPrinter.reset();
    Fconnected = false;
    return true;
}

// The shared pattern of the one-call operations: guard, call, response text or error message.
template <typename Call> bool THuginFP300::singleCall(Call call)
{
    FLastErrorCode = 0;
    // Connected is a writable property; without a printer object there is nothing to call.
    if (!Fconnected || !FCompactPrinter) {
        FErrorString = kNotConnected;
        return false;
    }
    try {
        // On success FErrorString holds the printer's response, so a caller must judge by the
        // return value and not by whether the text is empty.
        FErrorString = call(*FCompactPrinter);
        return true;
    } catch (const std::exception& e) {
        FErrorString = messageOf(e);
        FLastErrorCode = sdkCodeOf(e);
        return false;
    }
}

bool THuginFP300::StartDocument()
{
    return singleCall([](sdk::CompactPrinter& p) { return p.PrintDocumentHeader(); });
}

bool THuginFP300::CloseDocument()
{
    return singleCall([](sdk::CompactPrinter& p) { return p.CloseReceipt(true); });
}

bool THuginFP300::CancelDocument()
{
    return singleCall([](sdk::CompactPrinter& p) { return p.VoidReceipt(); });
}

bool THuginFP300::XReport()
{
    return singleCall([](sdk::CompactPrinter& p) { return p.PrintXReport(1); });
}

bool THuginFP300::ZReport()
{
    return singleCall([](sdk::CompactPrinter& p) { return p.PrintZReport(); });
}

void THuginFP300::paraCekmecesiAc()
{
    // The result is dropped because the method returns nothing; a failure shows only in
    // FErrorString and FLastErrorCode.
    singleCall([](sdk::CompactPrinter& p) { return p.OpenDrawer(); });
}

bool THuginFP300::ReadLogoLines(QStringList& SL)
{
    FErrorString.clear();
    FLastErrorCode = 0;
    if (!Fconnected || !FCompactPrinter) {
        FErrorString = kNotConnected;
        return false;
    }
    // Lines are added to whatever SL already holds. An answer that is not valid is skipped, so a
    // position in SL need not equal the logo line number. Printer exceptions are not caught here.
    for (int i = 0; i < kLogoLineCount; ++i) {
        const auto logo = sdk::parseLogoLine(FCompactPrinter->GetLogo(i));
        if (logo.valid())
            SL.append(logo.value.line);
    }
    return true;
}

bool THuginFP300::WriteLogoLines(QStringList& SL)
{
    FErrorString.clear();
    FLastErrorCode = 0;
    if (!Fconnected || !FCompactPrinter) {
        FErrorString = kNotConnected;
        return false;
    }
    // The count is fixed first: the answers appended below are never written as lines.
    const qsizetype n = SL.size();
    // Lines beyond the sixth are ignored. The responses follow the caller's own lines: a list of
    // two ends up with four entries, and a list of eight with fourteen.
    for (qsizetype i = 0; i < n && i < kLogoLineCount; ++i) {
        const QString line = SL.at(i);
        SL.append(FCompactPrinter->SetLogo(int(i), line));
    }
    return true;
}

void THuginFP300::LoadKDVList()
{
    FKDVList->Reset();
    m_departmentFor.assign(size_t(kVatIndexCount) + 1, false);
    if (!Fconnected || !FCompactPrinter)
        return;
    for (int i = 0; i < kVatIndexCount; ++i) {
        const auto rate = sdk::parseVatRate(FCompactPrinter->GetVATRate(i));
        raiseIfMalformed(rate);
        if (rate.valid())
            FKDVList->AddKDV(i + 1, rate.value.rate, i + 1);
    }
    for (int d = 1; d <= kDepartmentCount; ++d) {
        const auto vatNo = sdk::readDepartmentVatNumber(FCompactPrinter->GetDepartment(d));
        raiseIfMalformed(vatNo);
        if (!vatNo.valid() || !vatNo.value)
            continue;
        if (PKDV record = FKDVList->findItemByID(*vatNo.value)) {
            record->DepartmanID = d;
            if (*vatNo.value > 0 && size_t(*vatNo.value) < m_departmentFor.size())
                m_departmentFor[size_t(*vatNo.value)] = true;
        }
    }
}

bool THuginFP300::hasDepartmentFor(int vatId) const
{
    return vatId > 0 && size_t(vatId) < m_departmentFor.size() && m_departmentFor[size_t(vatId)];
}

// Both datasets are ignored: departments and products are made from FKDVList. Calls made before a
// failure are not undone, so an error can leave the device partly programmed.
bool THuginFP300::SendData(TDataSet*, TDataSet*)
{
    FErrorString.clear();
    FLastErrorCode = 0;
    if (!Fconnected || !FCompactPrinter) {
        FErrorString = kNotConnected;
        return false;
    }
    try {
        // Programs the departments from the list as it stands; rate 18 gets the name "DEPT 18". An
        // empty list sends nothing here, and the reload below then fills it from the device.
        for (int i = 0; i < FKDVList->Count(); ++i) {
            const TKDV& r = *FKDVList->Items(i);
            FCompactPrinter->SetDepartment(
                r.DepartmanID, QStringLiteral("DEPT %1").arg(r.KDV), r.ID, 1, 1);
        }
        // Reads the device's own view back, so the products below use the departments it now
        // reports. The reload destroys the old records, which is why the next loop fetches its
        // references afresh. A malformed answer throws and is caught below.
        LoadKDVList();
        for (int i = 0; i < FKDVList->Count(); ++i) {
            const TKDV& r = *FKDVList->Items(i);
            FCompactPrinter->SaveProduct(
                r.ID, QStringLiteral("URUN %1").arg(r.KDV), r.DepartmanID, 1, 1, QString(), 0);
        }
        return true;
    } catch (const std::exception& e) {
        FErrorString = messageOf(e);
        FLastErrorCode = sdkCodeOf(e);
        return false;
    }
}

bool THuginFP300::KDVDepartmanlari(QString& S)
{
    // Returns with S and the error text untouched, so the caller sees just the false.
    if (!Fconnected || !FCompactPrinter)
        return false;
    S.clear();
    for (int d = 1; d <= kDepartmentCount; ++d) {
        // Asked before anything is appended: a failing call leaves S with whole lines only.
        const QString response = FCompactPrinter->GetDepartment(d);
        // The line break goes before each response, so a filled S starts with an empty line.
        S.append(QLatin1StringView("\r\n"));
        S.append(response);
    }
    return true;
}

// Cuts one receipt from the dataset: walks the records into a document in memory, checks its size,
// and only then talks to the printer. A missing, closed or empty dataset and a missing connection
// give false without an error text; unusable values throw.
bool THuginFP300::FisKes(TDataSet* Q, double Nakit, double VISA)
{
    if (!Q || !Q->Active())
        return false;
    const int recordCount = Q->RecordCount();
    if (recordCount <= 0)
        return false;
    if (!Fconnected || !FCompactPrinter)
        return false;
    // A non-finite amount would reach the printer as text that is not JSON.
    checkFinite(Nakit, "Nakit");
    checkFinite(VISA, "VISA");

    device::ReceiptWriter writer(recordCount);
    int itemCount = 0;
    // Each field is looked up when a record first needs it, so a missing one raises exactly
    // where a per-record lookup would; after that the found field is reused.
    TField* priceField = nullptr;
    TField* rateField = nullptr;
    TField* quantityField = nullptr;
    TField* nameField = nullptr;
    const auto field = [Q](TField*& slot, const char16_t* name) -> TField& {
        if (!slot)
            slot = &Q->FieldByName(QString::fromUtf16(name));
        return *slot;
    };
    // Keeps bound controls from following the cursor through the walk. The guard below pairs this
    // with exactly one EnableControls on every way out.
    Q->DisableControls();
    {
        // The caller's dataset is left as a normal walk leaves it: on its first record, controls
        // on, whatever happens below.
        const auto controlsBack = qScopeGuard([Q] { Q->EnableControls(); });
        // Declared after controlsBack and so run before it: the cursor is back on the first record
        // before the controls wake up.
        auto backToFirst = qScopeGuard([Q] {
            try {
                Q->First();
            } catch (...) {
                // The walk's own error is the one to report.
            }
        });
        // Counts from 1 and includes skipped records, so that the number in checkName's message is
        // the record's place in the dataset.
        int record = 0;
        Q->First();
        while (!Q->Eof()) {
            ++record;
            const double price = field(priceField, u"KDVDAHILFIYATI").AsFloat();
            // Zero and negative prices are passed over and not counted. NaN compares false here,
            // so it goes on to checkFinite, which refuses it.
            if (price <= 0) {
                Q->Next();
                continue;
            }
            ++itemCount;
            const PKDV kdv = FKDVList->findItemByKDV(field(rateField, u"KDV").AsInteger());
            if (!kdv) {
                Q->Next();
                continue;
            }
            const double quantity = field(quantityField, u"MIKTARI").AsFloat();
            checkFinite(quantity, "MIKTARI");
            const double itemPrice = field(priceField, u"KDVDAHILFIYATI").AsFloat();
            checkFinite(itemPrice, "KDVDAHILFIYATI");
            const QString name = field(nameField, u"CINSI").AsString();
            checkName(name, record);
            writer.addItem(kdv->ID, quantity, itemPrice, name, kdv->DepartmanID);
            Q->Next();
        }
        // The guard swallows errors, which suits an abandoned walk. After a complete one it is
        // switched off, so that an error from the First below is seen.
        backToFirst.dismiss();
        // A dataset that cannot go back (a forward-only query) raises here; its controls still
        // come back on.
        Q->First();
    }

    writer.finish(Nakit, VISA);
    // No record had a price above zero, so nothing has been sent to the printer.
    if (itemCount <= 0)
        return false;
    // Found out before the header: a document that cannot be sent must not be opened.
    if (!device::documentFitsRequest(writer.text()))
        throw std::invalid_argument(
            QStringLiteral("Fiş kesilemedi: belge yazarkasaya gönderilemeyecek kadar büyük "
                           "(%1 bayt; bir istekte en çok %2 bayt gider)")
                .arg(device::documentRequestSize(writer.text()))
                .arg(sdk::kMaxPayload)
                .toUtf8()
                .toStdString());
    // Both calls stand outside any try, so a printer error reaches the caller as an exception and
    // not through FErrorString. The header has to open the document before its content is sent.
    FCompactPrinter->PrintDocumentHeader();
    FCompactPrinter->PrintJSONDocumentDeptOnly(writer.text());
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace device {

QString readTrimmedFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Takes the first line only, at most 4096 bytes of it, without the surrounding white space. A
    // file that cannot be opened gives an empty text, which a caller cannot tell from a blank
    // first line.
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

} // namespace device

QString GetMotherBoardSerial()
{
    // Empty when the file is missing or this user may not read it; no error is raised.
    return device::readTrimmedFile(QLatin1StringView(device::kBoardSerialPath));
}
