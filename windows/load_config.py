"""load_config.py EXE: enters EXE's .lcfg section (windows/load_config.cpp) as its load-config
directory in the PE header, which binutils 2.40's linker leaves empty. EXE is rewritten in place;
exits 1, changing nothing, if it has no such section or is no 64-bit PE program."""
import struct
import sys

LOAD_CONFIG = 10  # the data directory's entry for the load configuration


def main(path):
    with open(path, "rb") as file:
        image = bytearray(file.read())
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if image[header:header + 4] != b"PE\0\0":
        sys.exit(f"load_config.py: {path} is no PE file")
    sections, = struct.unpack_from("<H", image, header + 6)
    optional_size, = struct.unpack_from("<H", image, header + 20)
    optional = header + 24
    magic, = struct.unpack_from("<H", image, optional)
    directories, = struct.unpack_from("<I", image, optional + 108)
    if magic != 0x20B or directories <= LOAD_CONFIG:
        sys.exit(f"load_config.py: {path} is no 64-bit PE program")
    for index in range(sections):
        entry = optional + optional_size + 40 * index
        if image[entry:entry + 8].rstrip(b"\0") == b".lcfg":
            address, = struct.unpack_from("<I", image, entry + 12)
            raw, = struct.unpack_from("<I", image, entry + 20)
            size, = struct.unpack_from("<I", image, raw)  # the structure's own Size field
            struct.pack_into("<II", image, optional + 112 + 8 * LOAD_CONFIG, address, size)
            with open(path, "wb") as file:
                file.write(image)
            return
    sys.exit(f"load_config.py: {path} has no .lcfg section")


if __name__ == "__main__":
    main(sys.argv[1])
