"""windows_release.py ZIP SOURCES VERSION EPOCH: checks the Windows release as a Windows user,
an administrator and a licence reviewer would take it, and exits 1 naming each fault.

- ZIP holds one folder, rsaencrypt-VERSION-windows-x64/, with exactly the four programs, the
  documents and the licence texts, the latter byte for byte Debian's own copies; every entry
  dated EPOCH (UTC), in name order.
- Each program imports only Windows' KnownDLLs (which Windows always takes from System32), and
  none of CRYPT32, USER32 or WS2_32; its load configuration's DependentLoadFlags are
  LOAD_LIBRARY_SEARCH_SYSTEM32; its PE header has no link time.
- SOURCES holds, under one folder, each library's Debian source package whole (every file its
  .dsc lists, with the .dsc's SHA-256), at the versions that VERSIONS names, and the recipe;
  and the programs' own source in rsaencrypt/, of the commit that the zip's NOTICES.md names.

Needs Debian's python3 with python3-pefile."""
import hashlib
import os
import re
import sys
import tarfile
import time
import zipfile

import pefile

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11 (x64).
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}
# Known, but pulled in only by OpenSSL code that the programs never use.
UNUSED_DLLS = {"crypt32.dll", "user32.dll", "ws2_32.dll"}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
PROGRAMS = ["rsadecrypt.exe", "rsaencrypt.exe", "rsakeygen.exe", "rsaseal.exe"]
# Each licence text in the zip, and the Debian file it must equal.
LICENCES = {
    "Apache-2.0.txt": "/usr/share/common-licenses/Apache-2.0",
    "GPL-2.0.txt": "/usr/share/common-licenses/GPL-2",
    "GPL-3.0.txt": "/usr/share/common-licenses/GPL-3",
    "LGPL-3.0.txt": "/usr/share/common-licenses/LGPL-3",
    "libsodium.txt": "/usr/share/doc/libsodium23/copyright",
    "mingw-w64.txt": "/usr/share/doc/mingw-w64-common/copyright",
}
faults = []


def fault(text):
    faults.append(text)


def check_program(name, image):
    pe = pefile.PE(data=image)
    imports = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    for dll in sorted(imports - KNOWN_DLLS):
        fault(f"{name} imports {dll}, which is no KnownDLL")
    for dll in sorted(imports & UNUSED_DLLS):
        fault(f"{name} imports {dll}")
    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if config is None:
        fault(f"{name} has no load configuration")
    else:
        # DependentLoadFlags, at 0x4e of the 64-bit structure (pefile names it Reserved1).
        offset = config.struct.get_file_offset() + 0x4E
        flags = int.from_bytes(image[offset:offset + 2], "little")
        if config.struct.Size < 0x50 or flags != LOAD_LIBRARY_SEARCH_SYSTEM32:
            fault(f"{name}'s DependentLoadFlags are {flags:#x}, not {LOAD_LIBRARY_SEARCH_SYSTEM32:#x}")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        fault(f"{name}'s PE header records a link time")


def check_zip(path, version, epoch):
    top = f"rsaencrypt-{version}-windows-x64/"
    expected = [top, top + "LICENSE", top + "NOTICES.md", top + "README.md", top + "licenses/"]
    expected += [top + "licenses/" + name for name in LICENCES]
    expected += [top + "licenses/GCC-exception-3.1.txt"] + [top + name for name in PROGRAMS]
    with zipfile.ZipFile(path) as archive:
        entries = archive.infolist()
        names = [entry.filename for entry in entries]
        if sorted(names) != sorted(expected):
            fault(f"the zip holds {sorted(names)}, not {sorted(expected)}")
        if names != sorted(names):
            fault("the zip's entries are not in name order")
        date = time.gmtime(epoch - epoch % 2)[:6]  # a zip's times go in steps of 2 s
        for entry in entries:
            if entry.date_time != date:
                fault(f"{entry.filename} is dated {entry.date_time}, not {date}")
        for name, debian in LICENCES.items():
            if top + "licenses/" + name in names:
                with open(debian, "rb") as file:
                    if archive.read(top + "licenses/" + name) != file.read():
                        fault(f"licenses/{name} is not {debian}")
        readme = archive.read(top + "README.md").decode() if top + "README.md" in names else ""
        if "apt-get" in readme or "cmake" in readme:
            fault("README.md is not the one for Windows")
        for name in PROGRAMS:
            if top + name in names:
                check_program(name, archive.read(top + name))
        return archive.read(top + "NOTICES.md").decode() if top + "NOTICES.md" in names else ""


def check_sources(path, version, epoch, notices):
    top = f"rsaencrypt-{version}-windows-x64-sources/"
    if not os.path.exists(path):
        fault(f"there is no sources archive {path}")
        return
    with tarfile.open(path) as archive:
        members = {member.name: member for member in archive.getmembers()}
        for name, member in members.items():
            if not (name + "/").startswith(top):
                fault(f"the sources archive has {name} outside {top}")
            if member.mtime != epoch or member.uid != 0 or member.gid != 0:
                fault(f"the sources archive's {name} is not dated {epoch} and owned by root")

        def read(name):
            member = members.get(top + name)
            return archive.extractfile(member).read() if member else None

        # The programs' source, as built: a build of it names the commit that NOTICES.md names.
        commit = read("rsaencrypt/packaging/source_commit.txt")
        if commit is None or read("rsaencrypt/CMakeLists.txt") is None:
            fault("the sources archive lacks the programs' source, rsaencrypt/")
        elif f"commit `{commit.decode().split(',')[0].strip()}`" not in notices:
            fault(f"NOTICES.md does not name the commit of the source in the archive, {commit!r}")

        versions = read("VERSIONS")
        if versions is None or read("build-deps.sh") is None:
            fault("the sources archive lacks VERSIONS or build-deps.sh")
            return
        for line in versions.decode().splitlines():
            source, full = line.split(" ")
            upstream = re.sub(r"^\d+:", "", full)  # an epoch is not part of the file name
            dsc = read(f"sources/{source}_{upstream}.dsc")
            if dsc is None:
                fault(f"the sources archive has no {source}_{upstream}.dsc")
                continue
            listed = re.search(r"^Checksums-Sha256:\n((?: .*\n)+)", dsc.decode(), re.M)
            for digest, _, name in (row.split() for row in listed.group(1).splitlines()):
                data = read("sources/" + name)
                if data is None or hashlib.sha256(data).hexdigest() != digest:
                    fault(f"the sources archive lacks {name} as {source}'s .dsc lists it")


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    zip_path, sources_path, version, epoch = argv[1], argv[2], argv[3], int(argv[4])
    notices = check_zip(zip_path, version, epoch)
    check_sources(sources_path, version, epoch, notices)
    for text in faults:
        print("windows_release.py: " + text, file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main(sys.argv)
