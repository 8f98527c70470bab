// The VAT table and the abstract driver: defaults, default bodies, LocalIP.
#include "fakeprinter.h"

#include <QHostAddress>
#include <QStringList>
#include <gtest/gtest.h>

// Checks the VAT list and the base driver by direct calls, with no device attached. A driver takes
// its LocalIP while it is constructed, from a replaceable static address provider, so tests that
// swap the provider do it before constructing and hold a guard that puts the fixed address back.
// The default method bodies run from a table of cases on a driver that is already connected and
// holds an earlier error, which makes both a change and the lack of one visible. A small subclass
// records calls to show the order in which SendData works.
TEST(DeviceKDVList, LookupsReturnFirstMatchInListOrder)
{
    TKDVList list;
    EXPECT_EQ(list.findItemByID(1), nullptr);
    EXPECT_EQ(list.findItemByKDV(18), nullptr);
    // Rate 18 and ID 2 each occur twice on purpose. Looking up rate 18 must give the record with
    // ID 1, not 3, and looking up ID 2 must give rate 8, not 1.
    list.AddKDV(1, 18, 1);
    list.AddKDV(2, 8, 2);
    list.AddKDV(3, 18, 7);
    list.AddKDV(2, 1, 9);

    // ASSERT stops the test here, because the next line dereferences the same lookup.
    ASSERT_NE(list.findItemByKDV(18), nullptr);
    EXPECT_EQ(list.findItemByKDV(18)->ID, 1);
    EXPECT_EQ(list.findItemByID(2)->KDV, 8);
    EXPECT_EQ(list.findItemByID(3)->DepartmanID, 7);
    EXPECT_EQ(list.findItemByKDV(5), nullptr);
    EXPECT_EQ(list.findItemByID(4), nullptr);
    // The record stays owned by the list, so a change through the pointer sticks.
    list.findItemByID(3)->DepartmanID = 4;
    // Items counts from zero, so index 2 is the third record added, the one with ID 3, whose
    // department went from 7 to 4.
    EXPECT_EQ(list.Items(2)->DepartmanID, 4);
}

TEST(DeviceKDVList, ResetReturnsCountAndEmpties)
{
    TKDVList list;
    // Reset reports how many records it removed, so an empty list gives 0, both here and after the
    // list has been emptied below.
    EXPECT_EQ(list.Reset(), 0);
    for (int i = 1; i <= 5; ++i)
        list.AddKDV(i, i * 2, i);
    EXPECT_EQ(list.Reset(), 5);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.findItemByID(1), nullptr);
    EXPECT_EQ(list.Reset(), 0);
}

TEST(DeviceBase, NewDriverDefaults)
{
    TYNOKCBase d;
    EXPECT_FALSE(d.Connected());
    EXPECT_EQ(d.DeviceID(), QStringLiteral("0"));
    EXPECT_EQ(d.DeviceNo(), QStringLiteral("1"));
    EXPECT_EQ(d.ConnectionType(), pctTCPIP);
    EXPECT_EQ(d.IndirimTutari(), 0.0);
    EXPECT_EQ(d.IndirimYuzdesi(), 0.0);
    EXPECT_EQ(d.DeviceIPPort(), 0);
    EXPECT_EQ(d.DeviceStopBit(), 0);
    EXPECT_EQ(d.DeviceDataBit(), 0);
    EXPECT_EQ(d.DeviceBaudRate(), 0);
    EXPECT_TRUE(d.ErrorString().isEmpty());
    EXPECT_TRUE(d.MotherBoardID().isEmpty());
    EXPECT_TRUE(d.DeviceIPAddress().isEmpty());
    EXPECT_TRUE(d.DeviceSerialPort().isEmpty());
    EXPECT_EQ(d.LocalIP(), QStringLiteral("192.0.2.10")); // the test's address list
    // Pins the numeric values, so that reordering the enumerators is noticed wherever the numbers
    // themselves are used.
    EXPECT_EQ(int(pctTCPIP), 0);
    EXPECT_EQ(int(pctSerial), 1);

    // The derived driver starts with an empty VAT table as well: constructing it loads no rates.
    Rig rig(false);
    EXPECT_EQ(rig.driver->table().Count(), 0);
    EXPECT_FALSE(rig.driver->Connected());
}

// Restores the test address list whatever the test did to it.
struct AddressListGuard {
    // Being a destructor, it also runs when a failed assertion or an exception leaves the test
    // early, so later tests still see the fixed address.
    ~AddressListGuard()
    {
        TYNOKCBase::setLocalAddressProvider(
            [] { return QStringList { QStringLiteral("192.0.2.10") }; });
    }
};

TEST(DeviceBase, LocalIPIsFirstAddressInOsOrder)
{
    AddressListGuard guard;
    // The provider must be in place before the driver is constructed. With these two addresses the
    // first one wins; the list is neither sorted nor searched for a preferred network.
    TYNOKCBase::setLocalAddressProvider([] {
        return QStringList { QStringLiteral("10.1.2.3"), QStringLiteral("192.168.1.5") };
    });
    TYNOKCBase d;
    EXPECT_EQ(d.LocalIP(), QStringLiteral("10.1.2.3"));
}

TEST(DeviceBase, ConstructionFailsWithoutAnIPv4Address)
{
    AddressListGuard guard;
    TYNOKCBase::setLocalAddressProvider([] { return QStringList(); });
    // Written as try and catch rather than EXPECT_THROW because the message is checked too: it
    // must mention IPv4.
    try {
        TYNOKCBase d;
        FAIL() << "constructed without an address";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("IPv4")));
    }
    auto script = std::make_shared<PrinterScript>();
    // The derived driver runs the same base constructor, so it fails in the same way even though
    // it is given a printer.
    EXPECT_THROW(TestDriver { script }, std::runtime_error);
}

TEST(DeviceBase, SystemAddressListHoldsOnlyNonLoopbackIPv4)
{
    // On a machine without a network the list may be empty; the loop then checks nothing and the
    // test passes.
    for (const QString& a : TYNOKCBase::systemLocalAddresses()) {
        // Text that is not an address gives a null QHostAddress, whose protocol is not IPv4, so
        // malformed entries fail the next check.
        QHostAddress ip(a);
        EXPECT_EQ(ip.protocol(), QAbstractSocket::IPv4Protocol) << a.toStdString();
        EXPECT_FALSE(ip.isLoopback()) << a.toStdString();
    }
}

// One default body to run: the value it must return, and whether it empties an earlier ErrorString
// or leaves it alone.
struct DefaultBodyCase {
    const char* name;
    std::function<bool(TYNOKCBase&)> run;
    bool result;
    bool clearsError;
};

class DeviceBaseDefaults : public ::testing::TestWithParam<DefaultBodyCase> { };

TEST_P(DeviceBaseDefaults, ResultAndErrorString)
{
    const DefaultBodyCase& c = GetParam();
    TYNOKCBase d;
    // Starting connected gives the DisConnect case something to change.
    d.setConnected(true);
    // The earlier text tells clearing apart from leaving alone. StartDocument must empty it, while
    // ReadLogoLines returns false and must leave it as it is.
    d.setErrorString(QStringLiteral("önceki"));
    EXPECT_EQ(c.run(d), c.result);
    EXPECT_EQ(d.ErrorString(), c.clearsError ? QString() : QStringLiteral("önceki"));
}

// These two have static storage so that the lambdas below can reach them without capturing
// anything.
static QStringList g_list;
static TMemDataSet g_empty;

// Some lambdas join the return value with a check of the state, so an expected true covers both.
// The Send methods get null datasets, which the default bodies must accept.
INSTANTIATE_TEST_SUITE_P(Device, DeviceBaseDefaults,
    ::testing::Values(DefaultBodyCase { "Connect",
                          [](TYNOKCBase& d) { return d.Connect() && d.Connected(); }, true, true },
        DefaultBodyCase { "DisConnect",
            [](TYNOKCBase& d) { return d.DisConnect() && !d.Connected(); }, true, true },
        DefaultBodyCase {
            "ReadLogoLines", [](TYNOKCBase& d) { return d.ReadLogoLines(g_list); }, false, false },
        DefaultBodyCase { "WriteLogoLines", [](TYNOKCBase& d) { return d.WriteLogoLines(g_list); },
            false, false },
        DefaultBodyCase {
            "StartDocument", [](TYNOKCBase& d) { return d.StartDocument(); }, true, true },
        DefaultBodyCase {
            "CloseDocument", [](TYNOKCBase& d) { return d.CloseDocument(); }, true, true },
        DefaultBodyCase {
            "CancelDocument", [](TYNOKCBase& d) { return d.CancelDocument(); }, true, true },
        DefaultBodyCase {
            "SendKDV", [](TYNOKCBase& d) { return d.SendKDV(nullptr); }, true, false },
        DefaultBodyCase {
            "SendStok", [](TYNOKCBase& d) { return d.SendStok(nullptr); }, true, false },
        DefaultBodyCase {
            "SendData", [](TYNOKCBase& d) { return d.SendData(nullptr, nullptr); }, true, false },
        DefaultBodyCase { "XReport", [](TYNOKCBase& d) { return d.XReport(); }, true, false },
        DefaultBodyCase { "ZReport", [](TYNOKCBase& d) { return d.ZReport(); }, true, false },
        DefaultBodyCase {
            "FisKes", [](TYNOKCBase& d) { return d.FisKes(&g_empty, 1, 1); }, false, false },
        DefaultBodyCase { "KDVDepartmanlari",
            [](TYNOKCBase& d) {
                // Filled beforehand, so that an empty string afterwards proves the method cleared
                // it.
                QString s = QStringLiteral("eski");
                return d.KDVDepartmanlari(s) && s.isEmpty();
            },
            true, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceBase, DefaultConnectLeavesConnectedAsItWas)
{
    for (const bool before : { false, true }) {
        TYNOKCBase d;
        d.setConnected(before);
        d.setErrorString(QStringLiteral("önceki"));
        // The default body reports success without connecting: with a start value of false it
        // returns true and Connected stays false.
        EXPECT_TRUE(d.Connect());
        EXPECT_EQ(d.Connected(), before);
        EXPECT_TRUE(d.ErrorString().isEmpty());
    }
}

// SendData's default body dispatches to the object's own SendKDV and SendStok.
class DispatchDriver : public TYNOKCBase {
public:
    // The results the two overrides return, set for each case before SendData is called.
    bool kdvResult = true;
    bool stokResult = true;
    QStringList calls;
    bool SendKDV(TDataSet*) override
    {
        calls << QStringLiteral("SendKDV");
        return kdvResult;
    }
    bool SendStok(TDataSet*) override
    {
        calls << QStringLiteral("SendStok");
        return stokResult;
    }
};

TEST(DeviceBase, SendDataCallsSendStokOnlyAfterSendKDVSucceeded)
{
    struct Case {
        bool kdv, stok, result;
        QStringList calls;
    };
    // The second and third rows both fail but differ in their calls: a failing SendStok comes
    // after SendKDV, whereas a failing SendKDV keeps SendStok from being called, although it would
    // have succeeded.
    const Case cases[] = {
        { true, true, true, { "SendKDV", "SendStok" } },
        { true, false, false, { "SendKDV", "SendStok" } },
        { false, true, false, { "SendKDV" } },
    };
    for (const Case& c : cases) {
        // A new driver for each case starts with an empty call list.
        DispatchDriver d;
        d.kdvResult = c.kdv;
        d.stokResult = c.stok;
        EXPECT_EQ(d.SendData(nullptr, nullptr), c.result);
        EXPECT_EQ(d.calls, c.calls);
    }
}

TEST(DeviceBase, LoadKDVListAndDrawerDefaultsDoNothing)
{
    TYNOKCBase d;
    // Neither method's result is examined, so an unchanged error text and connection state are
    // what show that they did nothing.
    d.setErrorString(QStringLiteral("x"));
    d.LoadKDVList();
    d.paraCekmecesiAc();
    EXPECT_EQ(d.ErrorString(), QStringLiteral("x"));
    EXPECT_FALSE(d.Connected());
}
