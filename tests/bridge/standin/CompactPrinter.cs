// Our stand-in for the maker's Hugin.POS.CompactPrinter.FP300: the documented CompactPrinter
// surface over our own wire protocol (docs/protocol.md), handed a .NET Socket or SerialPort. It
// exists only to prove the bridge against the virtual printer and is never installed.
//
// It speaks protocol version 1 (no sessions, no resume), as a simple foreign SDK would: a lost
// answer raises, and nobody can tell whether the command ran.
using System;
using System.Globalization;
using System.IO;
using System.IO.Ports;
using System.Net.Sockets;
using System.Text;
using Hugin.Common;

namespace Hugin.POS.CompactPrinter.FP300
{
    // The printer refused a command or could not take a frame; Message is its Turkish reason.
    public class PrinterException : Exception
    {
        public PrinterException(string message) : base(message) { }
    }

    // Moves bytes over whichever link the caller opened.
    interface ILink
    {
        void Write(byte[] bytes);
        // At least one byte; raises on the link's timeout.
        int Read(byte[] buffer);
    }

    class SocketLink : ILink
    {
        readonly Socket m_socket;
        public SocketLink(Socket s) { m_socket = s; }
        public void Write(byte[] bytes) { m_socket.Send(bytes); }
        public int Read(byte[] buffer)
        {
            int n = m_socket.Receive(buffer);
            if (n == 0)
                throw new IOException("The printer closed the connection");
            return n;
        }
    }

    class SerialLink : ILink
    {
        readonly SerialPort m_port;
        public SerialLink(SerialPort p) { m_port = p; }
        public void Write(byte[] bytes) { m_port.Write(bytes, 0, bytes.Length); }
        public int Read(byte[] buffer) { return m_port.Read(buffer, 0, buffer.Length); }
    }

    static class Wire
    {
        public const byte Stx = 0x02;
        public const byte Hello = 1, Welcome = 2, Refuse = 3, Request = 4, Reply = 5, Busy = 6,
                          Error = 7;
        public const int MaxPayload = 1 << 20;

        public static byte Crc8(byte[] b, int from, int count)
        {
            int crc = 0;
            for (int i = from; i < from + count; i++) {
                crc ^= b[i];
                for (int k = 0; k < 8; k++)
                    crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
            }
            return (byte)crc;
        }

        static readonly uint[] s_crcTable = MakeTable();
        static uint[] MakeTable()
        {
            var t = new uint[256];
            for (uint n = 0; n < 256; n++) {
                uint c = n;
                for (int k = 0; k < 8; k++)
                    c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[n] = c;
            }
            return t;
        }

        public static uint Crc32(byte[] b, int from, int count)
        {
            uint c = 0xFFFFFFFFu;
            for (int i = from; i < from + count; i++)
                c = s_crcTable[(c ^ b[i]) & 0xFF] ^ (c >> 8);
            return c ^ 0xFFFFFFFFu;
        }

        public static byte[] Frame(byte kind, int seq, byte[] payload)
        {
            var f = new byte[13 + payload.Length];
            f[0] = Stx;
            f[1] = kind;
            f[2] = (byte)(seq >> 8);
            f[3] = (byte)seq;
            PutInt(f, 4, payload.Length);
            f[8] = Crc8(f, 1, 7);
            Buffer.BlockCopy(payload, 0, f, 9, payload.Length);
            PutInt(f, 9 + payload.Length, (int)Crc32(f, 1, 8 + payload.Length));
            return f;
        }

        public static void PutInt(byte[] b, int at, int v)
        {
            b[at] = (byte)(v >> 24);
            b[at + 1] = (byte)(v >> 16);
            b[at + 2] = (byte)(v >> 8);
            b[at + 3] = (byte)v;
        }

        public static int GetInt(byte[] b, int at)
        {
            return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
        }
    }

    class Writer
    {
        readonly MemoryStream m_out = new MemoryStream();
        public Writer Byte(byte v) { m_out.WriteByte(v); return this; }
        public Writer Int(int v)
        {
            var b = new byte[4];
            Wire.PutInt(b, 0, v);
            m_out.Write(b, 0, 4);
            return this;
        }
        public Writer Bool(bool v) { return Byte(v ? (byte)1 : (byte)0); }
        public Writer Text(string s)
        {
            var b = Encoding.UTF8.GetBytes(s ?? "");
            Int(b.Length);
            m_out.Write(b, 0, b.Length);
            return this;
        }
        public Writer Price(decimal v) { return Text(v.ToString(CultureInfo.InvariantCulture)); }
        public byte[] Bytes() { return m_out.ToArray(); }
    }

    class Reader
    {
        readonly byte[] m_b;
        int m_at;
        public Reader(byte[] b) { m_b = b; }
        public int Int()
        {
            if (m_at + 4 > m_b.Length)
                throw new PrinterException("The printer sent a malformed answer");
            int v = Wire.GetInt(m_b, m_at);
            m_at += 4;
            return v;
        }
        public string Text()
        {
            int n = Int();
            if (n < 0 || m_at + n > m_b.Length)
                throw new PrinterException("The printer sent a malformed answer");
            var s = Encoding.UTF8.GetString(m_b, m_at, n);
            m_at += n;
            return s;
        }
        public bool AtEnd { get { return m_at == m_b.Length; } }
    }

    public class CompactPrinter
    {
        ILink m_link;
        int m_seq;
        byte[] m_in = new byte[0];
        readonly byte[] m_chunk = new byte[4096];

        public CompactPrinter() { }

        public bool Connect(object aCommObj, DeviceInfo aSInfo)
        {
            m_link = null;
            if (aCommObj is Socket)
                m_link = new SocketLink((Socket)aCommObj);
            else if (aCommObj is SerialPort)
                m_link = new SerialLink((SerialPort)aCommObj);
            else
                throw new ArgumentException("aCommObj must be a Socket or a SerialPort");
            if (aSInfo == null)
                throw new ArgumentNullException("aSInfo");
            m_in = new byte[0];
            var hello = new Writer()
                            .Byte(1)
                            .Text(aSInfo.IP == null ? "" : aSInfo.IP.ToString())
                            .Int((int)aSInfo.IPProtocol)
                            .Int(aSInfo.Port)
                            .Text(aSInfo.Brand)
                            .Text(aSInfo.Model)
                            .Text(aSInfo.TerminalNo)
                            .Text(aSInfo.Version)
                            .Text(aSInfo.SerialNum)
                            .Bytes();
            m_seq = 1;
            var link = m_link;
            m_link = null; // requests before an accepted handshake are refused below
            byte kind;
            byte[] answer = Exchange(link, Wire.Hello, hello, out kind);
            var r = new Reader(answer);
            switch (kind) {
            case Wire.Welcome:
                r.Text();
                m_link = link;
                return true;
            case Wire.Refuse:
                return false;
            case Wire.Error:
                r.Int();
                throw new PrinterException(r.Text());
            default:
                throw new PrinterException("The printer answered the handshake with frame kind " + kind);
            }
        }

        public string GetVATRate(int aIndex) { return Query(1, new Writer().Int(aIndex)); }
        public string GetDepartment(int aDeptId) { return Query(2, new Writer().Int(aDeptId)); }
        public string GetLogo(int aIndex) { return Query(3, new Writer().Int(aIndex)); }

        public string SetDepartment(int aId, string aName, int aVatId, decimal aPrice, int aWeighable)
        {
            return Command(4, new Writer().Int(aId).Text(aName).Int(aVatId).Price(aPrice).Int(aWeighable));
        }

        public string SaveProduct(int aProductId, string aProductName, int aDeptId, decimal aPrice,
            int aWeighable, string aBarcode, int aSubCatId)
        {
            return Command(5, new Writer().Int(aProductId).Text(aProductName).Int(aDeptId).Price(aPrice)
                           .Int(aWeighable).Text(aBarcode).Int(aSubCatId));
        }

        public string PrintDocumentHeader() { return Command(6, new Writer()); }
        public string PrintJSONDocumentDeptOnly(string aJsonStr) { return Command(7, new Writer().Text(aJsonStr)); }
        public string CloseReceipt(bool aSlipCopy) { return Command(8, new Writer().Bool(aSlipCopy)); }
        public string VoidReceipt() { return Command(9, new Writer()); }
        public string OpenDrawer() { return Command(10, new Writer()); }
        public string PrintXReport(int aCopy) { return Command(11, new Writer().Int(aCopy)); }
        public string PrintZReport() { return Command(12, new Writer()); }
        public string SetLogo(int aIndex, string aLine) { return Command(13, new Writer().Int(aIndex).Text(aLine)); }

        string Query(byte command, Writer args) { return Call(command, args, true); }
        string Command(byte command, Writer args) { return Call(command, args, false); }

        string Call(byte command, Writer args, bool query)
        {
            if (m_link == null)
                throw new InvalidOperationException("Not connected to the printer");
            var payload = new Writer().Byte(command).Bytes();
            var rest = args.Bytes();
            var all = new byte[payload.Length + rest.Length];
            Buffer.BlockCopy(payload, 0, all, 0, payload.Length);
            Buffer.BlockCopy(rest, 0, all, payload.Length, rest.Length);
            m_seq = (m_seq + 1) & 0xFFFF;
            byte kind;
            var answer = Exchange(m_link, Wire.Request, all, out kind);
            var r = new Reader(answer);
            if (kind == Wire.Error) {
                r.Int();
                throw new PrinterException(r.Text());
            }
            if (kind != Wire.Reply)
                throw new PrinterException("The printer answered with frame kind " + kind);
            int status = r.Int();
            string text = r.Text();
            if (status == 0 || query)
                return text;
            string reason = r.AtEnd ? "" : r.Text();
            throw new PrinterException(reason.Length > 0 ? reason : text);
        }

        // Sends one frame and returns the payload of the answer with its sequence number; Busy
        // frames and late answers to other numbers are skipped, garbage is resynchronised past.
        byte[] Exchange(ILink link, byte kind, byte[] payload, out byte answerKind)
        {
            link.Write(Wire.Frame(kind, m_seq, payload));
            for (;;) {
                byte k;
                int seq;
                byte[] p;
                if (TryTakeFrame(out k, out seq, out p)) {
                    if (seq != m_seq || k == Wire.Busy)
                        continue;
                    answerKind = k;
                    return p;
                }
                int n = link.Read(m_chunk);
                var grown = new byte[m_in.Length + n];
                Buffer.BlockCopy(m_in, 0, grown, 0, m_in.Length);
                Buffer.BlockCopy(m_chunk, 0, grown, m_in.Length, n);
                m_in = grown;
            }
        }

        bool TryTakeFrame(out byte kind, out int seq, out byte[] payload)
        {
            kind = 0;
            seq = 0;
            payload = null;
            for (;;) {
                int start = Array.IndexOf(m_in, Wire.Stx);
                if (start < 0) {
                    m_in = new byte[0];
                    return false;
                }
                if (start > 0)
                    Drop(start);
                if (m_in.Length < 9)
                    return false;
                int len = Wire.GetInt(m_in, 4);
                if (m_in[1] < Wire.Hello || m_in[1] > Wire.Error || len < 0 || len > Wire.MaxPayload
                    || Wire.Crc8(m_in, 1, 7) != m_in[8]) {
                    Drop(1);
                    continue;
                }
                if (m_in.Length < 13 + len)
                    return false;
                if ((uint)Wire.GetInt(m_in, 9 + len) != Wire.Crc32(m_in, 1, 8 + len)) {
                    Drop(1);
                    continue;
                }
                kind = m_in[1];
                seq = (m_in[2] << 8) | m_in[3];
                payload = new byte[len];
                Buffer.BlockCopy(m_in, 9, payload, 0, len);
                Drop(13 + len);
                return true;
            }
        }

        void Drop(int count)
        {
            var rest = new byte[m_in.Length - count];
            Buffer.BlockCopy(m_in, count, rest, 0, rest.Length);
            m_in = rest;
        }
    }
}
