"""archive.py: the Windows release's archives, the same bytes from every build of one commit.

  archive.py zip ZIP EPOCH             writes ZIP again: its entries sorted by name, each dated
                                       EPOCH (seconds, as SOURCE_DATE_EPOCH), .exe files and
                                       folders mode 755, others 644, no owner
  archive.py sources OUT DEPS EPOCH    writes OUT (.tar.xz): the folder OUT's name without
                                       .tar.xz, holding DEPS/sources (the Debian source packages
                                       built), DEPS/build-deps.sh, VERSIONS and SOURCES; sorted,
                                       dated EPOCH, owned by root
"""
import io
import lzma
import os
import sys
import tarfile
import time
import zipfile

# A zip's dates start in 1980.
ZIP_EARLIEST = 315532800


def mode_of(name):
    return 0o755 if name.endswith("/") or name.endswith(".exe") else 0o644


def rewrite_zip(path, epoch):
    with zipfile.ZipFile(path) as old:
        entries = {info.filename: old.read(info) for info in old.infolist()}
    # Every folder as an entry of its own, as unzip tools expect.
    for name in list(entries):
        parts = name.rstrip("/").split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            entries.setdefault("/".join(parts[:depth]) + "/", b"")
    date = time.gmtime(max(epoch, ZIP_EARLIEST))[:6]
    temporary = path + ".tmp"
    with zipfile.ZipFile(temporary, "w") as new:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date)
            info.create_system = 3  # Unix, so that the modes below are kept
            info.external_attr = (0o040000 if name.endswith("/") else 0o100000) | mode_of(name)
            info.external_attr <<= 16
            if name.endswith("/"):
                info.external_attr |= 0x10  # the MS-DOS folder bit
                new.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                new.writestr(info, entries[name], compresslevel=9)
    os.replace(temporary, path)


def write_sources(path, deps, epoch):
    top = os.path.basename(path).removesuffix(".tar.xz")
    members = [("sources/" + name, os.path.join(deps, "sources", name))
               for name in os.listdir(os.path.join(deps, "sources"))]
    members += [(name, os.path.join(deps, name)) for name in ("build-deps.sh", "VERSIONS", "SOURCES")]
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for folder in ("", "sources/"):
            info = tarfile.TarInfo(top + "/" + folder.rstrip("/") if folder else top)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, epoch
            tar.addfile(info)
        for name, source in sorted(members):
            with open(source, "rb") as file:
                data = file.read()
            info = tarfile.TarInfo(top + "/" + name)
            info.size, info.mtime = len(data), epoch
            info.mode = 0o755 if name.endswith(".sh") else 0o644
            tar.addfile(info, io.BytesIO(data))
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        file.write(lzma.compress(buffer.getvalue(), preset=6))
    os.replace(temporary, path)


def main(argv):
    if len(argv) == 4 and argv[1] == "zip":
        rewrite_zip(argv[2], int(argv[3]))
    elif len(argv) == 5 and argv[1] == "sources":
        write_sources(argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
