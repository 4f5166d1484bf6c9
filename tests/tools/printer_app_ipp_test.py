"""vorn-printer-app over IPP with the whole chain behind it: ipptool's standard test
files, the document formats and job options it prints directly, and how a job meets a
printer that lacks paper or is out of reach."""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import printer_app_bed as bed  # noqa: E402
import testbed  # noqa: E402


def grey_png(width, rows):
    """An 8-bit greyscale PNG of `rows` (lists of grey values)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class PrinterAppIppTest(bed.PrinterAppCase):
    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_a_png_prints_its_rows_at_the_configured_darkness(self):
        # 384 wide: black top band of 40 rows, white below, 200 rows in all.
        rows = [[0] * 384] * 40 + [[255] * 384] * 160
        path = self.write("band.png", grey_png(384, rows))
        job = self.print_file(path, "image/png")
        self.wait_job_state(job, ("completed",))
        (record, (width, height, printed)), = self.printed()
        self.assertEqual(width, 384)
        self.assertEqual(record["intensity"], 93)
        self.assertGreater(len(bed.inked_rows(printed)), 10)
        print(height, bed.inked_rows(printed)[:3], bed.inked_rows(printed)[-3:])


if __name__ == "__main__":
    testbed.main()
