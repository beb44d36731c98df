"""Reads the pixels of an 8-bit RGB or RGBA PNG (as our snapshot tools and ImageMagick's `import`
write them) without third-party modules, for tests that check what a screen shows.

    from png_pixels import Picture
    p = Picture("island.png")
    r, g, b = p.rgb(10, 20)            # x, y from the top-left corner
    p.near(10, 20, (40, 40, 40), 12)   # every channel within 12
"""
import struct
import zlib


class Picture:
    def __init__(self, path):
        data = open(path, "rb").read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError(path + " is not a PNG")
        at, idat, palette = 8, b"", None
        while at < len(data):
            length, kind = struct.unpack(">I4s", data[at:at + 8])
            body = data[at + 8:at + 8 + length]
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or interlace != 0 or colour not in (2, 3, 6):
                    raise ValueError("%s: depth %d colour type %d interlace %d not read here" % (path, depth, colour, interlace))
            elif kind == b"PLTE":
                palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
            elif kind == b"IDAT":
                idat += body
            at += 12 + length
        self.channels = {2: 3, 3: 1, 6: 4}[colour]
        self.palette = palette
        raw = zlib.decompress(idat)
        stride = self.width * self.channels
        rows, previous = [], bytearray(stride)
        for y in range(self.height):
            start = y * (stride + 1)
            kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            c = self.channels
            for i in range(stride):
                a = line[i - c] if i >= c else 0
                b = previous[i]
                d = previous[i - c] if i >= c else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + b) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 0xFF
                elif kind == 4:
                    p = a + b - d
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - d)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else d)) & 0xFF
            rows.append(line)
            previous = line
        self.rows = rows

    def rgb(self, x, y):
        c = self.channels
        px = self.rows[y][x * c:x * c + c]
        if c == 1:
            return self.palette[px[0]]
        return tuple(px[:3])

    def near(self, x, y, colour, tolerance):
        return all(abs(a - b) <= tolerance for a, b in zip(self.rgb(x, y), colour))
