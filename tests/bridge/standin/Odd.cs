// Printer types that go wrong on purpose, for the bridge's tests: each .NET exception the bridge
// maps, a type that lacks methods or has them with other signatures, and constructors that
// cannot be used. Not an SDK of anyone's.
using System;
using System.IO;
using System.Net.Sockets;
using Hugin.Common;

namespace Nivra.Odd
{
    public class OddException : Exception
    {
        public OddException(string message) : base(message) { }
    }

    // PrintXReport(n) raises the n-th exception of this list; the rest of the surface works.
    public class Throwing
    {
        public bool Connect(object aCommObj, DeviceInfo aSInfo) { return true; }

        public string PrintXReport(int aCopy)
        {
            switch (aCopy) {
            case 1: throw new IOException("Giriş/çıkış hatası");
            case 2: throw new TimeoutException("Yazarkasa yanıt vermedi");
            case 3: throw new SocketException(10061);
            case 4: throw new SocketException(11001);
            case 5: throw new SocketException(10054);
            case 6: throw new SocketException(10060);
            case 7: throw new SocketException(10057);
            case 8: throw new SocketException(10013);
            case 9: throw new EndOfStreamException("Akış bitti");
            case 10: throw new ObjectDisposedException("SerialPort");
            case 11: throw new UnauthorizedAccessException("Erişim engellendi");
            case 12: throw new ArgumentOutOfRangeException("aCopy", "Kopya sayısı geçersiz");
            case 13: throw new InvalidOperationException("Fiş açık: önce kapatın");
            case 14: throw new OddException("ŞİRKET İÇİ HATA ğüşıöç");
            case 15: throw new System.Net.WebException("Ağ hatası");
            }
            return "0|0|" + aCopy;
        }

        // Echoes what crossed the bridge, so the arguments' conversions can be checked.
        public string SetDepartment(int aId, string aName, int aVatId, decimal aPrice, int aWeighable)
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture,
                "{0}|{1}|{2}|{3}|{4}", aId, aName, aVatId, aPrice, aWeighable);
        }

        public string CloseReceipt(bool aSlipCopy) { return aSlipCopy ? "copy" : "no copy"; }
    }

    // Connects, but PrintXReport is missing and other methods take or return other types.
    public class Lacking
    {
        public bool Connect(object aCommObj, DeviceInfo aSInfo) { return true; }
        public string PrintZReport(string aWhat) { return aWhat; }
        public int GetLogo(int aIndex) { return aIndex; }
        public string SetDepartment(int aId, string aName, int aVatId, double aPrice, int aWeighable)
        {
            return "double";
        }
        public static string VoidReceipt() { return "static"; }
    }

    // Connect takes a serial port only, and says nothing back.
    public class SerialOnly
    {
        public void Connect(System.IO.Ports.SerialPort aCommObj, DeviceInfo aSInfo) { }
    }

    public class NoDefaultConstructor
    {
        public NoDefaultConstructor(int aPort) { }
    }

    public class ThrowingConstructor
    {
        public ThrowingConstructor() { throw new InvalidOperationException("Lisans bulunamadı"); }
    }
}
