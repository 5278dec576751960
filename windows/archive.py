"""archive.py: the Windows release's archives, the same bytes from every build of one commit.

  archive.py zip ZIP EPOCH             writes ZIP again: its entries sorted by name, each dated
                                       EPOCH (seconds, as SOURCE_DATE_EPOCH), .exe files and
                                       folders mode 755, others 644, no owner
  archive.py sources OUT DEPS EPOCH TREE COMMIT [KEY]
                                       writes OUT (.tar.xz): the folder OUT's name without
                                       .tar.xz, holding DEPS/sources (the Debian source packages
                                       built), DEPS/build-deps.sh, VERSIONS and SOURCES, the
                                       programs' source in rsaencrypt/ and, for a build with a key
                                       of its own, that public key KEY as public-key; sorted, dated
                                       EPOCH, owned by root, .sh files and git's executables 755

The programs' source is what git tracks in the checkout TREE, as COMMIT (the text --version
names) says it was built: the commit's files as git archive writes them, or, for "HASH, with
uncommitted changes", the tracked files as they are in TREE. Either way its
packaging/source_commit.txt holds COMMIT, for a build of the archive to name it.
"""
import io
import lzma
import os
import subprocess
import sys
import tarfile
import time
import zipfile

# A zip's dates start in 1980.
ZIP_EARLIEST = 315532800
# After the hash, what a build of a tree with changes says of it.
CHANGED = ", with uncommitted changes"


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


def read(path):
    with open(path, "rb") as file:
        return file.read()


def program_source(tree, commit):
    """The programs' source as it was built: {name: (data, executable) or a symlink's target}."""
    files = {}
    if not commit.endswith(CHANGED):
        made = subprocess.run(["git", "-C", tree, "archive", "--format=tar", commit],
                              capture_output=True, check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(made)) as tar:
            for member in tar.getmembers():
                if member.issym():
                    files[member.name] = member.linkname
                elif member.isfile():
                    files[member.name] = (tar.extractfile(member).read(), bool(member.mode & 0o100))
    else:
        listed = subprocess.run(["git", "-C", tree, "ls-files", "-z"], capture_output=True,
                                check=True).stdout.split(b"\0")
        for name in map(os.fsdecode, filter(None, listed)):
            path = os.path.join(tree, name)
            if os.path.islink(path):
                files[name] = os.readlink(path)
            elif os.path.isfile(path):  # else removed: one of the changes
                files[name] = (read(path), bool(os.stat(path).st_mode & 0o100))
    files["packaging/source_commit.txt"] = ((commit + "\n").encode(), False)
    return files


def write_sources(path, deps, epoch, tree, commit, key):
    top = os.path.basename(path).removesuffix(".tar.xz")
    # Each member by its name under top: (data, executable), a symlink's target, or None for a
    # folder.
    members = {"sources/" + name: (read(os.path.join(deps, "sources", name)), False)
               for name in os.listdir(os.path.join(deps, "sources"))}
    for name in ("build-deps.sh", "VERSIONS", "SOURCES"):
        members[name] = (read(os.path.join(deps, name)), name.endswith(".sh"))
    for name, member in program_source(tree, commit).items():
        members["rsaencrypt/" + name] = member
    if key:
        members["public-key"] = (read(key), False)
    for name in list(members):
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            members.setdefault("/".join(parts[:depth]), None)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        info = tarfile.TarInfo(top)
        info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, epoch
        tar.addfile(info)
        for name, member in sorted(members.items()):
            info = tarfile.TarInfo(top + "/" + name)
            info.mtime = epoch
            if member is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            elif isinstance(member, str):
                info.type, info.mode, info.linkname = tarfile.SYMTYPE, 0o777, member
                tar.addfile(info)
            else:
                data, executable = member
                info.size, info.mode = len(data), 0o755 if executable else 0o644
                tar.addfile(info, io.BytesIO(data))
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        file.write(lzma.compress(buffer.getvalue(), preset=6))
    os.replace(temporary, path)


def main(argv):
    if len(argv) == 4 and argv[1] == "zip":
        rewrite_zip(argv[2], int(argv[3]))
    elif len(argv) in (7, 8) and argv[1] == "sources":
        key = argv[7] if len(argv) == 8 else ""
        write_sources(argv[2], argv[3], int(argv[4]), argv[5], argv[6], key)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
