#!/usr/bin/env python3
# Writes the seed archives of fuzz_zip_reader into corpus/zip_reader: stored, deflated, a folder,
# UTF-8 and GBK names, ZIP64 records, and an empty archive. Run again to remake them.
import io
import os
import zipfile

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zip_reader")
os.makedirs(here, exist_ok=True)


def write(name, build):
    buffer = io.BytesIO()
    build(buffer)
    with open(os.path.join(here, name), "wb") as f:
        f.write(buffer.getvalue())


def basic(buffer):
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr(zipfile.ZipInfo("stored.txt"), b"stored bytes")
        z.writestr("deflated.txt", b"deflated " * 20, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("sub/", b"")


def names(buffer):
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("\u5730\u56fe.map", b"utf8 name")
        z.writestr("QQ.map", b"gbk name")
    # The second name as GBK bytes without the UTF-8 flag, as archives made on Chinese Windows hold it.
    data = buffer.getvalue().replace(b"QQ.map", "\u5730.map".encode("gbk"))
    buffer.seek(0)
    buffer.truncate()
    buffer.write(data)


def zip64(buffer):
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("big.bin", "w", force_zip64=True) as f:
            f.write(b"\0" * 300)


def empty(buffer):
    with zipfile.ZipFile(buffer, "w"):
        pass


write("basic.zip", basic)
write("names.zip", names)
write("zip64.zip", zip64)
write("empty.zip", empty)
