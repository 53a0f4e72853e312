"""Writes an icon file that holds PNG images as they are: ico_from_png.py OUT.ico IMAGE.png..."""
import struct
import sys

images = [open(path, "rb").read() for path in sys.argv[2:]]
offset = 6 + 16 * len(images)
entries = b""
for data in images:
    width, height = struct.unpack(">II", data[16:24])
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<HHH", 0, 1, len(images)) + entries + b"".join(images))
