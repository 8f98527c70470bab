#!/usr/bin/env python3
"""Writes the seed inputs of the wire fuzz targets (frame, session, printer, server,
responses, receipt) into corpus/<target>/. The settings seeds are hand-made files. Run again only to
reset the seeds; what fuzzing found is committed beside them."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

HELLO, WELCOME, REFUSE, REQUEST, REPLY, BUSY, ERROR = 1, 2, 3, 4, 5, 6, 7


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def frame(kind, seq, payload=b""):
    head = struct.pack(">BHI", kind, seq, len(payload))
    body = head + bytes([crc8(head)]) + payload
    return b"\x02" + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def i32(v):
    return struct.pack(">i", v)


def text(s):
    b = s.encode("utf-8") if isinstance(s, str) else s
    return struct.pack(">I", len(b)) + b


def price(v):
    return text(v)


def request(cmd, *args):
    return bytes([cmd]) + b"".join(args)


def reply(status, t):
    return i32(status) + text(t)


def hello(terminal="FP300TEST01"):
    return (bytes([1]) + text("127.0.0.1") + i32(1) + i32(4444) + text("HUGIN")
            + text("HUGIN COMPACT") + text(terminal) + text("14.12.2026") + text("0A1B2C3D"))


RECEIPT = ("{\r\n  \"FiscalItems\": [\r\n{\r\n  \"ID\": 2,\r\n  \"Quantity\": 1.000,\r\n"
           "  \"Price\": 12.5000,\r\n  \"Name\": \"Ekmek \\\"tam\\\"\",\r\n  \"DeptID\": 2,\r\n"
           "  \"Status\": 1,\r\n  \"Adj\" : null\r\n}\r\n, {\r\n  \"ID\": 4,\r\n"
           "  \"Quantity\": 2.500,\r\n  \"Price\": 3.1000,\r\n  \"Name\": \"Süt\",\r\n"
           "  \"DeptID\": 4,\r\n  \"Status\": 1,\r\n  \"Adj\" : null\r\n}\r\n  ],\r\n"
           "\"Payments\": [\r\n{\r\n  \"Type\": 0,\r\n  \"Index\": 0,\r\n"
           "  \"PaidTotal\": 20.00,\r\n  \"viaByEFT\": false,\r\n  \"SequenceNo\": 0\r\n}\r\n"
           "], \r\n\"FooterNotes\" : null\r\n}\r\n")

REQUESTS = {
    "vat": request(1, i32(3)),
    "department": request(2, i32(1)),
    "logo": request(3, i32(0)),
    "set_department": request(4, i32(3), text("GIDA|\"x\""), i32(2), price("12.5"), i32(0)),
    "save_product": request(5, i32(7), text("Ekmek"), i32(2), price("1e-05"), i32(1),
                            text("869000000001"), i32(0)),
    "header": request(6),
    "json": request(7, text(RECEIPT)),
    "close": request(8, b"\x01"),
    "void": request(9),
    "drawer": request(10),
    "x": request(11, i32(1)),
    "z": request(12),
    "set_logo": request(13, i32(2), text("NİVRA MARKET")),
}


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    # frame: every kind, back to back, with garbage and cuts.
    for kind, payload, name in [
        (HELLO, hello(), "hello"), (WELCOME, text("FP300TEST01 HUGIN COMPACT"), "welcome"),
        (REFUSE, i32(101) + text("Terminal eşleşmiyor"), "refuse"),
        (REPLY, reply(0, "0|3|18"), "reply"), (BUSY, b"", "busy"),
        (ERROR, i32(-12) + text("Yazarkasa başka bir terminale bağlı"), "error"),
    ]:
        write("frame", name, frame(kind, 7, payload))
    for name, payload in REQUESTS.items():
        write("frame", "request_" + name, frame(REQUEST, 2, payload))
    write("frame", "garbage_then_frame", b"\xff\x00GARBAGE\x13\x37\xfe" + frame(REPLY, 3, reply(0, "0|0|")))
    write("frame", "truncated", frame(REPLY, 3, reply(0, "0|0|x"))[:-3])
    write("frame", "huge_length", b"\x02\x05\x00\x01\xff\xff\xff\xff\x00")
    write("frame", "stx_inside_payload", frame(REPLY, 4, reply(1, "\x02\x02\x02")) + frame(BUSY, 4))
    write("frame", "bad_price", frame(REQUEST, 2, request(4, i32(1), text("A"), i32(1), price("nan"), i32(0))))
    write("frame", "trailing_byte", frame(REQUEST, 2, request(6) + b"\x00"))

    # session: first byte = read size - 1, then the printer's byte stream.
    welcome = frame(WELCOME, 1, text("FP300TEST01 HUGIN COMPACT"))
    answers = [reply(0, "0|0|18"), reply(0, "0|1|GIDA|2|0.00|0"), reply(0, "0|0|NİVRA"),
               reply(0, "0|0|"), reply(0, "0|0|"), reply(0, "0|0|"), reply(0, "0|1|")]
    happy = welcome + b"".join(frame(REPLY, i + 2, a) for i, a in enumerate(answers))
    write("session", "happy_whole", b"\xff" + happy)
    write("session", "happy_bytewise", b"\x00" + happy)
    write("session", "refused_terminal", b"\x10" + frame(REFUSE, 1, i32(101) + text("Eşleşmiyor")))
    write("session", "busy_then_reply", b"\x20" + welcome + frame(BUSY, 2) + frame(BUSY, 2)
          + frame(REPLY, 2, reply(1, "1|6|Geçersiz KDV")))
    write("session", "error_frame", b"\x20" + welcome + frame(ERROR, 2, i32(-12) + text("meşgul")))
    write("session", "refusal_of_command", b"\x40" + welcome + b"".join(
        frame(REPLY, i + 2, reply(0 if i < 3 else 5, "1|5|Bozuk belge")) for i in range(7)))
    write("session", "garbage_and_repeat", b"\x08" + welcome + b"\xff\x00GARBAGE"
          + frame(REPLY, 2, reply(0, "0|0|1")) + frame(REPLY, 2, reply(0, "0|0|1")))
    write("session", "wrong_seq", b"\x30" + welcome + frame(REPLY, 9, reply(0, "0|0|")))
    write("session", "welcome_malformed", b"\x30" + frame(WELCOME, 1, b"\x00\x00"))
    write("session", "reply_kind_mismatch", b"\x30" + welcome + frame(WELCOME, 2, text("x")))

    # printer: frame sequences as a terminal sends them.
    def seq(*payloads):
        out = frame(HELLO, 1, hello())
        for i, p in enumerate(payloads):
            out += frame(REQUEST, i + 2, p)
        return out
    R = REQUESTS
    # The printer's sequences also go to the server target, which sends them over a real link.
    def both(name, data):
        write("printer", name, data)
        write("server", name, data)
    both("sale", seq(R["header"], R["json"], R["close"]))
    both("sale_void", seq(R["header"], R["json"], R["void"], R["z"]))
    both("queries", seq(R["vat"], R["department"], R["logo"], request(1, i32(99)),
                                    request(2, i32(-1)), request(3, i32(6))))
    both("programming", seq(R["set_department"], R["save_product"], R["set_logo"],
                                        R["department"]))
    both("reports", seq(R["x"], R["z"], request(11, i32(0)), R["drawer"]))
    both("z_with_document_open", seq(R["header"], R["z"], R["close"]))
    both("bad_json", seq(R["header"], request(7, text("{\"FiscalItems\": [ {\"ID\": 1e309}]}")),
                                     request(7, text("[]")), request(7, text("")), R["close"]))
    both("overpay_and_change", seq(R["header"], request(7, text(RECEIPT.replace("20.00", "999999999999.99"))),
                                              R["close"]))
    both("negative_and_zero", seq(R["header"], request(7, text(RECEIPT.replace("2.500", "-2.500").replace("12.5000", "0.0000"))), R["close"]))

    # server: conversations around the commands, frame by frame.
    vat = R["vat"]
    write("server", "repeats", frame(HELLO, 1, hello()) + frame(REQUEST, 2, R["header"])
          + frame(REQUEST, 2, R["header"]) + frame(REQUEST, 3, R["close"])
          + frame(REQUEST, 3, R["close"]) + frame(REQUEST, 3, R["x"]))
    write("server", "request_before_hello", frame(REQUEST, 1, vat) + frame(HELLO, 2, hello())
          + frame(REQUEST, 3, vat))
    write("server", "wrong_terminal_then_right", frame(HELLO, 1, hello("FP300YANLIS"))
          + frame(REQUEST, 2, vat) + frame(HELLO, 3, hello()) + frame(REQUEST, 4, vat))
    write("server", "hello_again_forgets_the_last_reply", frame(HELLO, 1, hello())
          + frame(REQUEST, 2, R["x"]) + frame(HELLO, 3, hello()) + frame(REQUEST, 2, R["x"]))
    write("server", "noise_and_foreign_kinds", frame(HELLO, 1, hello()) + b"\xff\x00GARBAGE"
          + frame(REQUEST, 2, vat) + frame(REPLY, 3, reply(0, "0|0|")) + frame(BUSY, 4)
          + frame(REQUEST, 5, request(99)) + frame(REQUEST, 5, vat))
    write("server", "bad_version", frame(HELLO, 1, bytes([9]) + hello()[1:]) + frame(REQUEST, 2, vat))
    write("server", "unfinished_frame", frame(HELLO, 1, hello()) + frame(REQUEST, 2, vat)
          + frame(REQUEST, 3, R["header"])[:-4])

    # responses: the printer's answers, one per line: 9 VAT rates, 8 departments, then logo.
    vat = ["0|%d|%d" % (i, r) for i, r in enumerate([0, 1, 8, 18, 20, 10, 0, 0, 0])]
    dep = ["0|1|DEPT %d|%d|0.00|0" % (d, d) for d in range(1, 9)]
    logo = ["0|%d|SATIR %d" % (i, i) for i in range(6)]
    write("responses", "factory", "\n".join(vat + dep + logo).encode())
    write("responses", "refusals", "\n".join(["1|6|Geçersiz KDV"] * 9 + ["1|7|x"] * 8 + ["1|8|y"] * 6).encode())
    write("responses", "quoted_bars", "\n".join(vat + ['0|1|"A|B ""C"""|3|1.00|0', '0|1| D E |  4 |0|0',
                                                       '0|0|', '0', '', '0|1|', '0|1|x|', '0|1|x|99'] + logo).encode())
    write("responses", "not_numbers", "\n".join(["0|0|", "0|1|on sekiz", "0|2|99999999999"]).encode())
    write("responses", "short_texts", "\n".join(["0", "0|", "0|1", "01234", "\u0130"] * 5).encode())

    # receipt: presence/type bytes, cash and card, then rows (see fuzz_receipt.cpp).
    def amount(v):
        return bytes([0, (v >> 8) & 0xFF, v & 0xFF])
    def row(p, q, k, name):
        b = name.encode("utf-16-be")
        return amount(p) + amount(q) + bytes([k, len(b) // 2]) + b
    write("receipt", "two_lines", bytes([0, 0]) + amount(50) + amount(0)
          + row(12, 1, 18, "Ekmek") + row(3, 2, 8, "Süt \"tam\""))
    write("receipt", "control_chars", bytes([0, 0]) + amount(10) + amount(5)
          + row(1, 1, 0, "a\x00b\x1f\r\n\t\"\\\u2028"))
    write("receipt", "missing_kdv_field", bytes([2, 0]) + amount(1) + amount(1) + row(1, 1, 1, "x"))
    write("receipt", "nan_price", bytes([0, 0]) + amount(1) + amount(0)
          + bytes([255]) + struct.pack(">d", float("nan")) + amount(1) + bytes([18, 0]))
    write("receipt", "inf_quantity", bytes([0, 0]) + amount(1) + amount(0)
          + amount(1) + bytes([255]) + struct.pack(">d", float("inf")) + bytes([18, 0]))
    write("receipt", "huge_values", bytes([0, 0]) + bytes([255]) + struct.pack(">d", 1.7976931348623157e308)
          + amount(0) + bytes([255]) + struct.pack(">d", 1.7976931348623157e308)
          + bytes([255]) + struct.pack(">d", 9.9999999999999999e307) + bytes([18, 0]))
    write("receipt", "text_typed_fields", bytes([0, 0xFF]) + amount(3) + amount(0) + row(2, 1, 18, "y"))


if __name__ == "__main__":
    main()
