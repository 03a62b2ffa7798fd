#!/usr/bin/env python3
"""Capture and decode one multicast DNS datagram for the announcement tests.

  mdns_records.py receive PORTFILE OUT SECONDS  bind 127.0.0.1 on a free port,
                                                write the port to PORTFILE, save
                                                the first datagram to OUT
  mdns_records.py tshark DATAGRAM               decode with tshark (through a pcap)
  mdns_records.py stdlib DATAGRAM               decode with this file's own reader

Both decoders print the same lines, one for the header and one per answer:
  header response=1 authoritative=1 id=0 questions=0 answers=4 authority=0 additional=0
  PTR _http._tcp.local ttl=4500 flush=0 -> VUX TVL station._http._tcp.local
  SRV VUX TVL station._http._tcp.local ttl=120 flush=1 -> 0 0 11111 host.local
  TXT VUX TVL station._http._tcp.local ttl=4500 flush=1 -> 'path=/'
  A host.local ttl=120 flush=1 -> 127.0.0.1
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TYPES = {1: "A", 12: "PTR", 16: "TXT", 33: "SRV"}
MDNS_PORT = 5353  # what makes tshark read the payload as mDNS


def receive(port_file, out, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(float(seconds))
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % s.getsockname()[1])
    # Renamed, so a reader never sees a half-written port.
    os.rename(port_file + ".new", port_file)
    try:
        data, _ = s.recvfrom(65535)
    except socket.timeout:
        sys.exit("no datagram within %s s" % seconds)
    with open(out, "wb") as f:
        f.write(data)


def pcap_of(data):
    """A capture file of one IPv4/UDP packet carrying `data` (link type raw IPv4)."""
    udp = struct.pack(">HHHH", MDNS_PORT, MDNS_PORT, 8 + len(data), 0) + data
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 255, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([224, 0, 0, 251]))
    packet = ip + udp
    header = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228)
    return header + struct.pack("<IIII", 0, 0, len(packet), len(packet)) + packet


def line(rtype, name, ttl, flush, value):
    return "%s %s ttl=%s flush=%s -> %s" % (rtype, name, ttl, flush, value)


def decode_tshark(data):
    with tempfile.NamedTemporaryFile(suffix=".pcap") as f:
        f.write(pcap_of(data))
        f.flush()
        pdml = subprocess.run(["tshark", "-r", f.name, "-T", "pdml"], check=True,
                              capture_output=True).stdout
    root = ET.fromstring(pdml)
    proto = root.find(".//proto[@name='mdns']")
    if proto is None:
        sys.exit("tshark found no mDNS message")

    def field(node, name):
        f = node.find("field[@name='%s']" % name)
        return None if f is None else f.get("show")

    def flag(name):
        return int(proto.find(".//field[@name='%s']" % name).get("show"))

    out = ["header response=%d authoritative=%d id=%d questions=%d answers=%d authority=%d additional=%d" % (
        flag("dns.flags.response"), flag("dns.flags.authoritative"), int(field(proto, "dns.id"), 16),
        flag("dns.count.queries"), flag("dns.count.answers"), flag("dns.count.auth_rr"),
        flag("dns.count.add_rr"))]
    answers = proto.find("field[@show='Answers']")
    for answer in (answers if answers is not None else []):
        name = answer.get("show").rsplit(": type ", 1)[0]
        rtype = TYPES.get(int(field(answer, "dns.resp.type")), field(answer, "dns.resp.type"))
        ttl, flush = field(answer, "dns.resp.ttl"), field(answer, "dns.resp.cache_flush")
        if rtype == "PTR":
            value = field(answer, "dns.ptr.domain_name")
        elif rtype == "SRV":
            value = " ".join(field(answer, "dns.srv." + k) for k in ("priority", "weight", "port", "target"))
        elif rtype == "TXT":
            value = " ".join(repr(t.get("show")) for t in answer.findall("field[@name='dns.txt']"))
        elif rtype == "A":
            value = field(answer, "dns.a")
        else:
            value = "?"
        out.append(line(rtype, name, ttl, flush, value))
    return out


def decode_stdlib(data):
    def name_at(pos):
        labels, jumped, end = [], False, None
        while True:
            n = data[pos]
            if n == 0:
                pos += 1
                break
            if n & 0xC0 == 0xC0:  # a compression pointer
                if not jumped:
                    end = pos + 2
                pos, jumped = struct.unpack(">H", data[pos:pos + 2])[0] & 0x3FFF, True
                continue
            labels.append(data[pos + 1:pos + 1 + n].decode())
            pos += 1 + n
        return ".".join(labels), (end if jumped else pos)

    ident, flags, qd, an, ns, ar = struct.unpack(">HHHHHH", data[:12])
    out = ["header response=%d authoritative=%d id=%d questions=%d answers=%d authority=%d additional=%d" % (
        flags >> 15, (flags >> 10) & 1, ident, qd, an, ns, ar)]
    pos = 12
    for _ in range(qd):
        _, pos = name_at(pos)
        pos += 4
    for _ in range(an):
        name, pos = name_at(pos)
        rtype, rclass, ttl, length = struct.unpack(">HHIH", data[pos:pos + 10])
        pos += 10
        rdata = data[pos:pos + length]
        if rtype == 12:
            value = name_at(pos)[0]
        elif rtype == 33:
            prio, weight, port = struct.unpack(">HHH", rdata[:6])
            value = "%d %d %d %s" % (prio, weight, port, name_at(pos + 6)[0])
        elif rtype == 16:
            strings, i = [], 0
            while i < len(rdata):
                strings.append(rdata[i + 1:i + 1 + rdata[i]].decode())
                i += 1 + rdata[i]
            value = " ".join(repr(s) for s in strings)
        elif rtype == 1:
            value = socket.inet_ntoa(rdata)
        else:
            value = "?"
        out.append(line(TYPES.get(rtype, str(rtype)), name, ttl, rclass >> 15, value))
        pos += length
    if pos != len(data):
        out.append("trailing %d bytes" % (len(data) - pos))
    return out


def main():
    cmd = sys.argv[1]
    if cmd == "receive":
        receive(*sys.argv[2:5])
        return
    data = open(sys.argv[2], "rb").read()
    print("\n".join(decode_tshark(data) if cmd == "tshark" else decode_stdlib(data)))


if __name__ == "__main__":
    main()
