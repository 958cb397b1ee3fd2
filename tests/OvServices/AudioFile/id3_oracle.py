#!/usr/bin/python3
"""Writes and describes ID3 tags with mutagen, as an independent reference.

  id3_oracle.py write <1|2|3|4> <path>   writes a tag followed by b"AUDIO"
  id3_oracle.py dump <1|2|3|4> <path>    prints the frames and info entries
                                         mutagen reads from the file

Dump lines: "SIZE <n>", "FRAME <id> key=hex ...", "INFO <key> hex"; values
are UTF-8 (or raw bytes) in hexadecimal.
"""
import struct
import sys

import mutagen.id3 as m

NORM = "".join(" %08X" % v for v in (1000, 1200, 30000, 31000, 250, 260, 32000, 32500, 15000, 15100))
SMPB = " 00000000 00000840 000001C0 0000000000A2C5A0 00000000 00000000"
LOUD = "8180 01 02 04 70 06 82"
PICTURE = bytes(range(256)) * 2  # large enough for 7-bit sizes to differ
OBJECT = b"\x00\x01binary\xff" * 20


def frames_v2(version):
    enc_wide = 3 if version == 4 else 1
    year = m.TDRC(encoding=0, text=["1999"]) if version == 4 else m.TYER(encoding=0, text=["1999"])
    return [
        m.TIT2(encoding=enc_wide, text=["T\u00eftle \u2713"]),
        m.TPE1(encoding=1, text=["\u00c4rtist"]),
        m.TALB(encoding=0, text=["Album"]),
        m.TCON(encoding=0, text=["Rock" if version == 4 else "(17)"]),
        m.TRCK(encoding=0, text=["3/12"]),
        year,
        m.TBPM(encoding=0, text=["120"]),
        m.TCOM(encoding=2 if version == 4 else 1, text=["Composer"]),
        m.TKEY(encoding=0, text=["Am"]),
        m.TCOP(encoding=0, text=["2001 Someone"]),
        m.TENC(encoding=0, text=["encoder 1.0"]),
        m.TEXT(encoding=0, text=["Lyricist"]),
        m.COMM(encoding=0, lang="eng", desc="JuknNORM", text=[NORM]),
        m.COMM(encoding=1, lang="deu", desc="", text=["Ein Kommentar"]),
        m.COMM(encoding=0, lang="eng", desc="JuknSMPB", text=[SMPB]),
        m.COMM(encoding=0, lang="eng", desc="JuknLOUD", text=[LOUD]),
        m.TXXX(encoding=enc_wide, desc="custom", text=["value"]),
        m.WXXX(encoding=0, desc="site", url="http://example.com/x"),
        m.WOAR(url="http://artist.example.com/"),
        m.APIC(encoding=0, mime="image/png", type=3, desc="cover", data=PICTURE),
        m.GEOB(encoding=1, mime="application/octet-stream", filename="f.bin", desc="obj", data=OBJECT),
        m.PRIV(owner="owner@example", data=b"\x01\x02\x03"),
        m.USLT(encoding=0, lang="eng", desc="lyr", text="la la"),
        m.PCNT(count=5),
    ]


def frames_v22():
    return [
        m.TT2(encoding=1, text=["T\u00eftle"]),
        m.TP1(encoding=0, text=["Artist"]),
        m.TAL(encoding=0, text=["Album"]),
        m.TCO(encoding=0, text=["(17)"]),
        m.TRK(encoding=0, text=["3"]),
        m.TYE(encoding=0, text=["1999"]),
        m.COM(encoding=0, lang="eng", desc="JuknNORM", text=[NORM]),
        m.COM(encoding=0, lang="eng", desc="", text=["A comment"]),
        m.TXX(encoding=0, desc="custom", text=["value"]),
        m.WXX(encoding=0, desc="site", url="http://example.com/x"),
        m.WAR(url="http://artist.example.com/"),
        m.PIC(encoding=0, mime="PNG", type=3, desc="cover", data=PICTURE),
        m.GEO(encoding=0, mime="application/octet-stream", filename="f.bin", desc="obj", data=OBJECT),
        m.ULT(encoding=0, lang="eng", desc="lyr", text="la la"),
        m.CNT(count=5),
    ]


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def write(version, path):
    if version == 1:
        tags = m.ID3()
        tags.add(m.TIT2(encoding=0, text=["Title"]))
        tags.add(m.TPE1(encoding=0, text=["Artist " * 6]))  # longer than the field
        tags.add(m.TALB(encoding=0, text=["Album"]))
        tags.add(m.TDRC(encoding=0, text=["1999"]))
        tags["COMM"] = m.COMM(encoding=0, lang="eng", desc="", text=["A comment"])  # the key its v1 writer looks up
        tags.add(m.TRCK(encoding=0, text=["7"]))
        tags.add(m.TCON(encoding=0, text=["Rock"]))
        data = m.MakeID3v1(tags)
    elif version == 2:
        # mutagen reads but does not write 2.2 tags: the frame bodies are its
        # own, the headers are laid out here.
        body = b""
        for f in frames_v22():
            payload = f._writeData()
            body += f.FrameID.encode() + struct.pack(">I", len(payload))[1:] + payload
        body += b"\0" * 50
        data = b"ID3\x02\x00\x00" + syncsafe(len(body)) + body
    else:
        tags = m.ID3()
        for f in frames_v2(version):
            tags.add(f)
        tags.save(path, v2_version=version, v1=0, padding=lambda info: 300)
        with open(path, "rb") as fh:
            data = fh.read()
    with open(path, "wb") as fh:
        fh.write(data + b"AUDIO")


def hexs(s):
    return (s if isinstance(s, bytes) else s.encode("utf-8")).hex()


def describe(frame_id, f):
    first = frame_id[0]
    if frame_id in ("TXXX", "TXX"):
        return {"identifier": f.desc, "text": f.text[0]}
    if first == "T":
        return {"text": f.genres[0] if frame_id in ("TCON", "TCO") else str(f.text[0])}
    if frame_id in ("WXXX", "WXX"):
        return {"identifier": f.desc, "text": f.url}
    if first == "W":
        return {"text": f.url}
    if frame_id in ("COMM", "COM", "USLT", "ULT"):
        text = f.text if isinstance(f.text, str) else f.text[0]
        return {"language": f.lang, "identifier": f.desc, "text": text}
    if frame_id in ("APIC", "PIC"):
        return {"MIME": f.mime, "picturetype": "%d" % f.type, "identifier": f.desc, "data": f.data}
    if frame_id in ("GEOB", "GEO"):
        return {"MIME": f.mime, "filename": f.filename, "identifier": f.desc, "data": f.data}
    if frame_id == "PRIV":
        return {"identifier": f.owner, "data": f.data}
    return {"data": f._writeData()}


INFO_ROWS = [("TALB", "album"), ("TCOM", "composer"), ("TPE1", "artist"), ("TEXT", "lyricist"),
             ("TBPM", "tempo"), ("TIT2", "title"), ("TKEY", "key signature"), ("TCOP", "copyright"),
             ("TRCK", "track number"), ("TENC", "encoding application"), ("TYER", "year"), ("TCON", "genre")]


def dump(version, path):
    with open(path, "rb") as fh:
        data = fh.read()
    if version == 1:
        frames = m.ParseID3v1(data[:128])
        print("SIZE 128")
        names = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TDRC": "year", "TCON": "genre"}
        for fid, key in names.items():
            if fid in frames:
                value = frames[fid].genres[0] if fid == "TCON" else str(frames[fid].text[0])
                print("INFO %s %s" % (key, hexs(value)))
        comm = [f for k, f in frames.items() if k.startswith("COMM")]
        if comm:
            print("INFO comments %s" % hexs(comm[0].text[0]))
        return
    tags = m.ID3(path, translate=False)
    print("SIZE %d" % tags.size)
    for f in tags.values():
        fields = describe(f.FrameID, f)
        print("FRAME %s %s" % (f.FrameID, " ".join("%s=%s" % (k, hexs(v)) for k, v in sorted(fields.items()))))
    for fid, key in INFO_ROWS:
        if fid in tags:
            f = tags[fid]
            value = f.genres[0] if fid in ("TCON", "TCO") else str(f.text[0])
            if value:
                print("INFO %s %s" % (key, hexs(value)))
    # mutagen shows the frames of a 2.2 tag under their 2.3 names.
    for f in tags.getall("COMM"):
        if not f.desc.startswith("Jukn"):
            if f.text[0]:
                print("INFO comments %s" % hexs(f.text[0]))
            break


if __name__ == "__main__":
    {"write": write, "dump": dump}[sys.argv[1]](int(sys.argv[2]), sys.argv[3])
