// Our stand-in for the maker's Hugin.Common: the terminal identity record, written from its
// documented surface only. It exists to prove the bridge and is never installed.
using System.Net;

namespace Hugin.Common
{
    public enum IPProtocol
    {
        IPV4 = 1,
    }

    public class DeviceInfo
    {
        public IPAddress IP { get; set; }
        public IPProtocol IPProtocol { get; set; }
        public int Port { get; set; }
        public string Brand { get; set; }
        public string Model { get; set; }
        public string TerminalNo { get; set; }
        public string Version { get; set; }
        public string SerialNum { get; set; }
    }
}
