#!/usr/bin/env python3
"""Pins the time of creation that widl writes into a type library.

widl gives the library two custom data items that hold the time of the build: the text
"Created by WIDL version <v> at <date>" and the same moment as a number of seconds. Both
make every build of the same IDL different. This sets the number to 0 and writes the date
of time 0 into the text (the 24 characters of C's ctime format, so that every offset in the
file stays as it is).

    pin-widl-date.py <file.tlb>
"""
import re
import struct
import sys
import uuid

# The custom data identifiers that interface compilers use for these items.
CREATED_TEXT = uuid.UUID("DE77BA65-517C-11D1-A2DA-0000F8773CE9")
CREATED_TIME = uuid.UUID("DE77BA63-517C-11D1-A2DA-0000F8773CE9")
VT_BSTR = 8
VT_UI4 = 19

DATE = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")
PINNED_DATE = b"Thu Jan  1 00:00:00 1970"

HEADER = struct.Struct("<21i")  # the fixed part of an MSFT type library header
SEGMENT = struct.Struct("<4i")  # offset, length and two reserved words of a segment
GUID_TABLE, CUSTOM_DATA, CUSTOM_DATA_GUIDS = 5, 11, 12  # indexes in the segment directory


class FormatError(Exception):
    pass


def pin(data: bytearray) -> int:
    """Pins the creation time in `data`; returns how many items were changed."""
    if data[:4] != b"MSFT":
        raise FormatError("not an MSFT type library")
    header = HEADER.unpack_from(data, 0)
    var_flags, type_count, custom_data_offset = header[5], header[8], header[16]
    directory = HEADER.size + (4 if var_flags & 0x100 else 0) + 4 * type_count
    segments = [SEGMENT.unpack_from(data, directory + SEGMENT.size * i)[0] for i in range(15)]
    guids, values, entries = (segments[GUID_TABLE], segments[CUSTOM_DATA],
                              segments[CUSTOM_DATA_GUIDS])
    changed = 0
    entry = custom_data_offset
    seen = set()
    while entry != -1:
        if entry in seen or entries < 0:
            raise FormatError("the library's custom data list is damaged")
        seen.add(entry)
        guid_offset, value_offset, entry = struct.unpack_from("<3i", data, entries + entry)
        guid = uuid.UUID(bytes_le=bytes(data[guids + guid_offset:guids + guid_offset + 16]))
        value = values + value_offset
        (vt,) = struct.unpack_from("<H", data, value)
        if guid == CREATED_TIME and vt == VT_UI4:
            struct.pack_into("<I", data, value + 2, 0)
            changed += 1
        elif guid == CREATED_TEXT and vt == VT_BSTR:
            (length,) = struct.unpack_from("<i", data, value + 2)
            start = value + 6
            text = bytes(data[start:start + length])
            match = DATE.search(text)
            if not match:
                raise FormatError(f"no date in {text!r}")
            data[start + match.start():start + match.end()] = PINNED_DATE
            changed += 1
    return changed


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: pin-widl-date.py <file.tlb>", file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        pin(data)
    except (FormatError, struct.error) as error:
        print(f"pin-widl-date.py: {path}: {error}", file=sys.stderr)
        return 1
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
