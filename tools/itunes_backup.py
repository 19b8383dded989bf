#!/usr/bin/env python3
"""Writes iTunes-format backup folders for tests, and the committed fixtures of
tests/fixtures/itunes/.

As a module: `write_backup(folder, items, ...)` writes one backup folder (old layout with
Manifest.mbdb or new layout with Manifest.db; plain, with a legacy keybag, or with an
iOS 10.2+ keybag and an encrypted Manifest.db; optionally with per-row file-description
encryption) and returns a dict of the values a reader must find (the "expected" JSON).
Other generators (a simulated phone's content, for example) import it.

As a script: `tools/itunes_backup.py [output folder]` rewrites the fixture folders
(default tests/fixtures/itunes beside this file's repository);
`tools/itunes_backup.py --read <backup folder> <password>` prints, as JSON, what its own
reader finds in an iOS 10.2+ backup (tests check the program's writes with it);
`tools/itunes_backup.py --write <backup folder> <items.json>` writes one plain backup of the
files that the JSON file lists ({"domain", "path", "file": the file holding the content})
and of the folders above them, for tests that bring their own content. The list and the
files it names are read only when they are regular files (a link to one is followed); an
entry it cannot write (a field missing or not text, a path that is absolute, empty or
climbs with "..", two entries at one place or file ID, a file where another entry needs a
folder) is refused in words before anything is written. <backup folder> is one backup's
own folder, named like a UDID inside the folder of backups (for example
.../MobileSync/Backup/00008030-0000000000000001), not the folder of backups itself: it
must not exist yet or be empty, and any other folder is refused and left as it is. A
backup is written whole or not at all: into a hidden folder beside it, renamed to it when
complete; a write that fails (a full disk, a file-size limit) ends in words and leaves
nothing there. Stopped (Ctrl-C, a kill's SIGTERM, a closed terminal's SIGHUP), it removes
the hidden folder of a backup not yet in place, which no later stop interrupts, and says
so; once the backup is in place, a stop leaves it there whole. The listed
files are copied one at a time, chunk by chunk.
Needs Python 3 and Debian's python3-cryptography. Output is the same for the same seed.

Formats, in short (all numbers big-endian unless said otherwise):
  file id          SHA-1 hex of UTF-8(domain + "-" + path)
  stored file      old layout: <folder>/<id>; new layout: <folder>/<id[:2]>/<id>
  Manifest.mbdb    "mbdb" 05 00, then records: domain, path, link target, digest, key
                   (u16 length + bytes, FFFF = null), mode u16, inode 8 bytes,
                   uid, gid, mtime, ctime, birth u32, size u64, class u8,
                   property count u8, count x (name, value)
  Manifest.db      Files(fileID, domain, relativePath, flags, file), Properties(key, value);
                   file = NSKeyedArchiver binary plist of an MBFile
  keybag           records of tag(4) length(u32) value; numbers are u32
  class key wrap   RFC 3394 with the password key (PBKDF2 SHA-1, after PBKDF2
                   SHA-256 with DPSL/DPIC when present)
  file content     AES-256-CBC, zero IV, PKCS#7, key = unwrap(class key, item key[4:])
  Manifest.db      whole file AES-256-CBC, zero IV, PKCS#7 with the ManifestKey
  row encryption   AES-128-CBC of the archive with key SHA-1(password + salt)[:16] and
                   the fixed IV below, Base64 text in the file column
"""
import signal

# Ctrl-C's SIGINT, a kill's SIGTERM and a closed terminal's SIGHUP: run as a tool, a stop
# is held back from here until its handler is in place, at the end of this file.
STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

import base64
import contextlib
import datetime
import hashlib
import json
import os
import plistlib
import random
import shutil
import sqlite3
import stat
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap, aes_key_wrap

FILE_DESC_IV = bytes.fromhex("3F8A1C5E27D94B60A1E2C7F3095B6D48")
MODE_DIR = 0o40755
MODE_FILE = 0o100644
MODE_LINK = 0o120755
TEST_SERIAL = "F00000000001"  # the serial number of the test device in every fixture


def file_id(domain, path):
    return hashlib.sha1((domain + "-" + path).encode("utf-8")).hexdigest()


def stored_path(folder, fid, layout):
    if layout == "mbdb":
        return os.path.join(folder, fid)
    return os.path.join(folder, fid[:2], fid)


def cbc_stream(key, iv, pad=True):
    """(update, finish) of AES-CBC over bytes given piece by piece: update(piece) returns the
    ciphertext ready so far, finish() the rest, after PKCS#7 padding (`pad`) or zero bytes
    up to a whole block."""
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    padder = padding.PKCS7(128).padder() if pad else None
    given = 0

    def update(piece):
        nonlocal given
        given += len(piece)
        return enc.update(padder.update(piece) if padder else piece)

    def finish():
        return enc.update(padder.finalize() if padder else bytes(-given % 16)) + enc.finalize()

    return update, finish


def cbc_encrypt(key, iv, data, pad=True):
    update, finish = cbc_stream(key, iv, pad)
    return update(data) + finish()


def cbc_decrypt(key, data):
    dec = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    return dec.update(data) + dec.finalize()


def item(domain, path, kind="file", content=b"", **fields):
    """One entry. kind: file, dir or link. Optional fields: link, mode, inode, inode_high,
    uid, gid, mtime, ctime, birth, size, pclass, properties (list of (name, value) bytes
    or None), digest ("sha1", "empty", "none"), digest_form ("data", "mutable"),
    key ("null", "empty", or default), stored (False: no stored file), raw_file (bytes put
    into the file column instead of an archive), key_form ("uid": the key object's NS.data
    is a reference to a data object), no_pclass (True: the archive has no ProtectionClass),
    stored_form ("empty": a 0-byte stored file; "zeros": encrypted without padding after
    zero bytes up to a whole block), copy_error (True: a reader must refuse to copy it),
    source (the path of a regular file whose content is read, chunk by chunk, when the item
    is written, instead of `content`; its size and digest are taken from that read)."""
    it = {"domain": domain, "path": path, "kind": kind, "content": content}
    it.update(fields)
    return it


# ---------------------------------------------------------------- keybag

class Keybag:
    """A backup keybag with passcode-wrapped class keys 1..5 and one class (6) that is
    not passcode-wrapped. ios10 adds DPSL/DPIC (two-step key derivation)."""

    def __init__(self, rnd, password, ios10, iterations, dp_iterations):
        self.password = password
        self.ios10 = ios10
        self.salt = rnd.randbytes(20)
        self.iterations = iterations
        self.dpsl = rnd.randbytes(20)
        self.dpic = dp_iterations
        self.class_keys = {c: rnd.randbytes(32) for c in range(1, 7)}
        self.uuid = rnd.randbytes(16)
        self.class_uuids = {c: rnd.randbytes(16) for c in self.class_keys}
        self.hmck = rnd.randbytes(40)

    def password_key(self):
        secret = self.password.encode("utf-8")
        if self.ios10:
            secret = hashlib.pbkdf2_hmac("sha256", secret, self.dpsl, self.dpic, 32)
        return hashlib.pbkdf2_hmac("sha1", secret, self.salt, self.iterations, 32)

    def to_bytes(self):
        def rec(tag, value):
            return tag.encode("ascii") + struct.pack(">I", len(value)) + value

        def num(value):
            return struct.pack(">I", value)

        out = rec("VERS", num(4 if self.ios10 else 3)) + rec("TYPE", num(1))
        out += rec("UUID", self.uuid) + rec("HMCK", self.hmck) + rec("WRAP", num(0))
        out += rec("SALT", self.salt) + rec("ITER", num(self.iterations))
        if self.ios10:
            out += rec("DPWT", num(1)) + rec("DPIC", num(self.dpic)) + rec("DPSL", self.dpsl)
        pkey = self.password_key()
        for cls, key in self.class_keys.items():
            passcode = cls != 6
            wrapped = aes_key_wrap(pkey, key) if passcode else aes_key_wrap(self.hmck[:32], key)
            out += rec("UUID", self.class_uuids[cls]) + rec("CLAS", num(cls))
            out += rec("WRAP", num(2 if passcode else 1)) + rec("KTYP", num(0))
            out += rec("WPKY", wrapped)
        return out

    def wrap_for_class(self, cls, key):
        return struct.pack("<I", cls) + aes_key_wrap(self.class_keys[cls], key)


# ---------------------------------------------------------------- records

def mbdb_string(value):
    if value is None:
        return b"\xff\xff"
    return struct.pack(">H", len(value)) + value


def resolve(it, layout, keybag, rnd):
    """Fills the derived fields of an item: bytes of the strings, digest, key, size."""
    r = dict(it)
    kind = it["kind"]
    content = it.get("content", b"")
    r["mode"] = it.get("mode", {"file": MODE_FILE, "dir": MODE_DIR, "link": MODE_LINK}[kind])
    r["link"] = it.get("link")
    r["size"] = it.get("size", len(content) if kind == "file" else 0)
    r["pclass"] = it.get("pclass", 4 if kind == "file" else 0)
    r.setdefault("uid", 501)
    r.setdefault("gid", 501)
    r.setdefault("inode_high", 0)
    r.setdefault("mtime", 1600000000)
    r.setdefault("ctime", r["mtime"] + 1)
    r.setdefault("birth", r["mtime"] - 1)
    r.setdefault("properties", [])
    digest_kind = it.get("digest", "sha1" if kind == "file" else "none")
    r["digest_bytes"] = {"sha1": hashlib.sha1(content).digest(), "empty": b"", "none": None}[digest_kind]
    r["file_key"] = None
    key_kind = it.get("key")
    if key_kind == "empty":
        r["key_bytes"] = b""
    elif keybag is not None and kind == "file" and key_kind != "null":
        r["file_key"] = rnd.randbytes(32)
        r["key_bytes"] = keybag.wrap_for_class(r["pclass"], r["file_key"])
    else:
        r["key_bytes"] = None
    return r


def mbdb_bytes(records):
    out = b"mbdb\x05\x00"
    for r in records:
        out += mbdb_string(r["domain"].encode("utf-8"))
        out += mbdb_string(r["path"].encode("utf-8"))
        out += mbdb_string(None if r["link"] is None else r["link"].encode("utf-8"))
        out += mbdb_string(r["digest_bytes"]) + mbdb_string(r["key_bytes"])
        out += struct.pack(">HII", r["mode"], r["inode_high"], r["inode"] & 0xFFFFFFFF)
        out += struct.pack(">IIIII", r["uid"], r["gid"], r["mtime"], r["ctime"], r["birth"])
        out += struct.pack(">QB", r["size"], r["pclass"]) + bytes([len(r["properties"])])
        for name, value in r["properties"]:
            out += mbdb_string(name) + mbdb_string(value)
    return out


def mbfile_archive(r):
    """The NSKeyedArchiver MBFile archive of one record."""
    objects = ["$null", None, r["path"]]
    top = {"$class": None, "Birth": r["birth"]}
    if r["digest_bytes"] is not None and len(r["digest_bytes"]) > 0:
        if r.get("digest_form") == "mutable":
            objects.append({"NS.data": r["digest_bytes"], "$class": None})
            top["Digest"] = plistlib.UID(len(objects) - 1)
            digest_obj = objects[-1]
            objects.append({"$classes": ["NSMutableData", "NSData", "NSObject"],
                            "$classname": "NSMutableData"})
            digest_obj["$class"] = plistlib.UID(len(objects) - 1)
        else:
            objects.append(r["digest_bytes"])
            top["Digest"] = plistlib.UID(len(objects) - 1)
    if r["key_bytes"] is not None and len(r["key_bytes"]) > 0:
        key_obj = {"$class": None, "NS.data": r["key_bytes"]}
        if r.get("key_form") == "uid":
            objects.append(r["key_bytes"])
            key_obj["NS.data"] = plistlib.UID(len(objects) - 1)
        objects.append(key_obj)
        top["EncryptionKey"] = plistlib.UID(len(objects) - 1)
        objects.append({"$classes": ["NSMutableData", "NSData", "NSObject"],
                        "$classname": "NSMutableData"})
        key_obj["$class"] = plistlib.UID(len(objects) - 1)
    top.update({"Flags": 0, "GroupID": r["gid"], "InodeNumber": r["inode"],
                "LastModified": r["mtime"], "LastStatusChange": r["ctime"], "Mode": r["mode"],
                "ProtectionClass": r["pclass"], "RelativePath": plistlib.UID(2),
                "Size": r["size"], "UserID": r["uid"]})
    if r.get("no_pclass"):
        del top["ProtectionClass"]
    if r["link"] is not None:
        objects.append(r["link"])
        top["Target"] = plistlib.UID(len(objects) - 1)
    objects.append({"$classes": ["MBFile", "NSObject"], "$classname": "MBFile"})
    top["$class"] = plistlib.UID(len(objects) - 1)
    objects[1] = top
    archive = {"$archiver": "NSKeyedArchiver", "$objects": objects,
               "$top": {"root": plistlib.UID(1)}, "$version": 100000}
    return plistlib.dumps(archive, fmt=plistlib.FMT_BINARY, sort_keys=False)


def write_manifest_db(path, records, file_desc_key, salt):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT,"
               " flags INTEGER, file BLOB)")
    db.execute("CREATE INDEX FilesDomainIdx ON Files(domain)")
    db.execute("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)")
    if salt is not None:
        db.execute("INSERT INTO Properties VALUES ('salt', ?)", (salt,))
    for r in records:
        value = r["raw_file"] if "raw_file" in r else mbfile_archive(r)
        if file_desc_key is not None and "raw_file" not in r:
            value = base64.b64encode(cbc_encrypt(file_desc_key, FILE_DESC_IV, value)).decode("ascii")
        flags = 2 if r["mode"] & 0x4000 else (4 if r["link"] else 1)
        db.execute("INSERT OR REPLACE INTO Files VALUES (?,?,?,?,?)",
                   (file_id(r["domain"], r["path"]), r["domain"], r["path"], flags, value))
    db.commit()
    db.close()


# ---------------------------------------------------------------- property lists

def manifest_plist(keybag, manifest_key, encrypted, device, date):
    lockdown = {"DeviceName": device["name"], "ProductType": "iPhone12,1",
                "ProductVersion": "14.3", "SerialNumber": device["serial"],
                "UniqueDeviceID": device["udid"]}
    plist = {"Date": date, "IsEncrypted": encrypted, "Lockdown": lockdown, "Version": "10.0",
             "WasPasscodeSet": False}
    if keybag is not None:
        plist["BackupKeyBag"] = keybag.to_bytes()
    if manifest_key is not None:
        plist["ManifestKey"] = manifest_key
    return plist


class FolderRefused(Exception):
    """Why a backup is not written (a folder refused, a list it cannot use, a write that
    failed), in words."""


def blocking_part(folder):
    """The first part of the path `folder`, from its top, that is there but is no folder
    (a file, or a link that leads to none), as the path names it; None when there is none."""
    parts = os.path.normpath(folder).split(os.sep)
    for n in range(1, len(parts) + 1):
        part = os.sep.join(parts[:n]) or os.sep
        if os.path.lexists(part) and not os.path.isdir(part):
            return part
    return None


def in_the_way(folder):
    """What at `folder` keeps a new backup from being placed there, in words: anything but
    nothing or an empty folder (a folder holding files, as the folder of backups does, a
    file, a link). None when nothing does."""
    if not os.path.lexists(folder):
        return None
    if os.path.islink(folder):
        return "is a link"
    if not os.path.isdir(folder):
        return "is a file, not a folder"
    try:
        if os.listdir(folder):
            return "is a folder that holds files already (the folder of backups, or another backup?)"
    except OSError as e:
        return "cannot be read (%s)" % e.strerror
    return None


def refused_folder(folder, what):
    return FolderRefused("%s %s. A backup is written only into a folder that does not exist yet or is empty:"
                         " one backup's own folder, named like a UDID inside the folder of backups. It was"
                         " left as it is." % (folder, what))


class Stop:
    """Whether a stop has been taken: the first one, or the end of the tool's work."""
    taken = False


def stop(signum, frame):
    """The handler of STOP_SIGNALS when run as a tool: the first stop raises
    KeyboardInterrupt, which unwinds through the removal of a backup not yet in place; a
    later one, or one that came with it, does nothing (its handler stays, since Python
    reports a signal that finds its handler gone as an error), so that nothing interrupts
    the removal or the words after it."""
    if not Stop.taken:
        Stop.taken = True
        raise KeyboardInterrupt


def stops_done():
    """Its work is done, or stopped: a stop from here on changes nothing, also while Python
    ends, when it puts the default actions back."""
    Stop.taken = True
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)


@contextlib.contextmanager
def stops(how):
    """Holds stops back (signal.SIG_BLOCK) or lets them through (signal.SIG_UNBLOCK) while
    the block runs. At its end they are as they were before, and one held back meanwhile
    is handled then."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    try:
        signal.pthread_sigmask(how, STOP_SIGNALS)
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


class LastBackup:
    """The backup this run writes or wrote last, for its removal and for the words that a
    stop ends in: its folder, the hidden folder `work` it is written into, and where it
    stands: "writing" (its hidden folder is there), "placed" (whole at its folder) or
    "removed". None: no backup was begun."""
    folder = work = stands = None


def stopped_words():
    """What a stop left, in words."""
    if LastBackup.stands == "placed":
        return "stopped after the backup was written whole at %s, where it stays." % LastBackup.folder
    if LastBackup.stands == "removed":
        return "stopped before the end; the backup it was writing was removed."
    if LastBackup.stands == "writing":
        return ("stopped before the end; the backup it was writing could not be removed whole: %s is left."
                % LastBackup.work)
    return "stopped before the end, before it began to write a backup."


def new_work_folder(folder):
    """Makes the folder that a backup for `folder` is written into: a new hidden one beside
    it, which neither blocks a later backup nor is listed as one, and is renamed to `folder`
    when the backup is whole. `folder` must not exist yet or be an empty folder: anything
    else is refused with FolderRefused and left as it is, never a folder to replace. Notes
    the new folder in LastBackup."""
    what = in_the_way(folder)
    if what:
        raise refused_folder(folder, what)
    beside = os.path.dirname(os.path.abspath(folder))
    try:
        os.makedirs(beside, exist_ok=True)
    except OSError as e:
        blocking = blocking_part(os.path.dirname(folder) or ".")
        if blocking is not None:
            raise FolderRefused("%s is a file, not a folder, so %s cannot be made. Nothing was written."
                                % (blocking, folder))
        raise FolderRefused("%s cannot be made (%s). Nothing was written." % (folder, e.strerror))
    work = os.path.join(beside, ".itunes_backup-%s.partial" % os.urandom(8).hex())
    try:
        os.mkdir(work)
    except OSError as e:
        raise FolderRefused("the hidden folder %s, which the backup is written into before it is renamed to %s,"
                            " cannot be made (%s). Nothing was written." % (work, folder, e.strerror))
    LastBackup.folder, LastBackup.work, LastBackup.stands = folder, work, "writing"
    return work


def place_backup_folder(work, folder):
    """Renames the whole backup `work` to `folder` in one step, when `folder` is still
    absent or an empty folder: the rename replaces no other folder, file or link. Notes the
    backup placed in LastBackup."""
    what = in_the_way(folder)
    if not what:
        try:
            os.rename(work, os.path.abspath(folder))
            LastBackup.stands = "placed"
            return
        except OSError as e:
            what = in_the_way(folder) or "cannot be made (%s)" % e.strerror
    raise refused_folder(folder, what)


def remove_unplaced():
    """Removes the hidden folder of the last backup when it was not placed."""
    if LastBackup.stands == "writing":
        shutil.rmtree(LastBackup.work, ignore_errors=True)
        if not os.path.lexists(LastBackup.work):
            LastBackup.stands = "removed"


def replace_fixture(folder):
    """Removes the fixture folder `folder` when this tool wrote it: a folder (no link) whose
    Manifest.plist names this tool's test device. Anything else stays, and the writing
    of that fixture is then refused."""
    if os.path.islink(folder):
        return
    try:
        with open(os.path.join(folder, "Manifest.plist"), "rb") as f:
            serial = plistlib.load(f)["Lockdown"]["SerialNumber"]
    except Exception:  # no such file, or not one of this tool's
        return
    if serial == TEST_SERIAL:
        shutil.rmtree(folder)


def write_backup(folder, items, **options):
    """Writes a backup holding `items` (see item()) at `folder`, whole or not at all: into a
    new folder beside it (new_work_folder), renamed to `folder` once complete. A write that
    fails (a full disk, a file-size limit), a source that cannot be read or a stop removes
    what was written and leaves `folder` as it was; the failure is raised as FolderRefused
    in words (NotReadable for a source, KeyboardInterrupt for a stop). A stop is let
    through only while the files are written: the making of the hidden folder, its rename
    and its removal are done whole, each with its note in LastBackup. `folder` must not
    exist yet or be empty. The options are fill_backup_folder's. Returns the expected
    values as a dict (JSON-ready)."""
    with stops(signal.SIG_BLOCK):
        try:
            work = new_work_folder(folder)
            try:
                with stops(signal.SIG_UNBLOCK):
                    expected = fill_backup_folder(work, items, **options)
            except (OSError, sqlite3.Error) as e:
                raise FolderRefused("%s cannot be written (%s). Nothing was written."
                                    % (folder, getattr(e, "strerror", None) or e))
            place_backup_folder(work, folder)
        except BaseException:
            remove_unplaced()
            raise
    return expected


def store_content(r, dest):
    """Writes the stored file of the record `r` to `dest`: its content, or its source read
    chunk by chunk, encrypted with its file key when it has one (stored_form "empty": no
    bytes at all). Returns the content's length and SHA-1, taken from that same read."""
    digest, length = hashlib.sha1(), 0
    written = r.get("stored_form") != "empty"
    seal, finish = (lambda piece: piece, lambda: b"")
    if r["file_key"] is not None:
        seal, finish = cbc_stream(r["file_key"], bytes(16), r.get("stored_form") != "zeros")
    chunks = regular_chunks(r["source"]) if "source" in r else (piece for piece in [r["content"]])
    with open(dest, "wb") as out, contextlib.closing(chunks):
        for chunk in chunks:
            digest.update(chunk)
            length += len(chunk)
            if written:
                out.write(seal(chunk))
        if written:
            out.write(finish())
    return length, digest


def fill_backup_folder(folder, items, layout="db", encryption=None, password="", seed=1,
                       iterations=10, dp_iterations=10, file_desc_salt=False, xml_manifest=True,
                       device=None, manifest_padding=True):
    """Writes the backup of `items` into the empty folder `folder`. layout: "db" or "mbdb".
    encryption: None, "legacy" (keybag without DPSL/DPIC) or "ios10" (DPSL/DPIC keybag,
    ManifestKey, Manifest.db encrypted whole, with a PKCS#7 block at its end unless
    manifest_padding is False). file_desc_salt: put a salt into
    Properties and encrypt every row's archive (new layout with a password)."""
    rnd = random.Random(seed)
    device = device or {"name": "Test iPhone", "serial": TEST_SERIAL,
                        "udid": "00008030-%016X" % rnd.getrandbits(64)}
    keybag = Keybag(rnd, password, encryption == "ios10", iterations, dp_iterations) if encryption else None

    records, expected_items = [], []
    for inode, it in enumerate(items, 101):
        r = resolve(dict(it, inode=it.get("inode", inode)), layout, keybag, rnd)
        records.append(r)
        fid = file_id(r["domain"], r["path"])
        stored = r["kind"] == "file" and r.get("stored", True)
        sha1 = None
        if stored:
            dest = stored_path(folder, fid, layout)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            length, digest = store_content(r, dest)
            os.utime(dest, (r["mtime"], r["mtime"]))
            sha1 = digest.hexdigest()
            if "size" not in it:
                r["size"] = length
            if it.get("digest", "sha1") == "sha1":
                r["digest_bytes"] = digest.digest()
        expected_items.append({
            "id": fid, "domain": r["domain"], "path": r["path"], "linkTarget": r["link"],
            "digest": None if r["digest_bytes"] is None else r["digest_bytes"].hex(),
            "encryptionKey": None if r["key_bytes"] is None else r["key_bytes"].hex(),
            "mode": r["mode"], "inodeHigh": r["inode_high"], "inode": r["inode"],
            "userId": r["uid"], "groupId": r["gid"], "lastModified": r["mtime"],
            "lastStatusChange": r["ctime"], "birth": r["birth"], "size": r["size"],
            "protectionClass": r["pclass"],
            "properties": [[None if n is None else n.hex(), None if v is None else v.hex()]
                           for n, v in r["properties"]],
            "stored": stored,
            "sha1": sha1,
            "fileKey": None if r["file_key"] is None else r["file_key"].hex(),
            "rawFile": "raw_file" in r,
            **({"copyError": True} if r.get("copy_error") else {}),
        })

    manifest_db_key = None
    manifest_key = None
    if layout == "mbdb":
        with open(os.path.join(folder, "Manifest.mbdb"), "wb") as f:
            f.write(mbdb_bytes(records))
    else:
        salt = rnd.randbytes(16) if file_desc_salt else None
        fd_key = hashlib.sha1(password.encode("utf-8") + salt).digest()[:16] if salt else None
        db_path = os.path.join(folder, "Manifest.db")
        write_manifest_db(db_path, records, fd_key, salt)
        if encryption == "ios10":
            manifest_db_key = rnd.randbytes(32)
            manifest_key = keybag.wrap_for_class(4, manifest_db_key)
            with open(db_path, "rb") as f:
                plain = f.read()
            with open(db_path, "wb") as f:
                f.write(cbc_encrypt(manifest_db_key, bytes(16), plain, manifest_padding))

    date = datetime.datetime(2021, 3, 4, 5, 6, 7)
    plist = manifest_plist(keybag, manifest_key, encryption is not None, device, date)
    with open(os.path.join(folder, "Manifest.plist"), "wb") as f:
        plistlib.dump(plist, f, fmt=plistlib.FMT_XML if xml_manifest else plistlib.FMT_BINARY)
    status = {"BackupState": "new", "Date": date, "IsFullBackup": False,
              "SnapshotState": "finished", "UUID": "%032X" % rnd.getrandbits(128), "Version": "3.3"}
    status_path = os.path.join(folder, "Status.plist")
    with open(status_path, "wb") as f:
        plistlib.dump(status, f, fmt=plistlib.FMT_BINARY)
    os.utime(status_path, (1614834367, 1614834367))

    inode_counter = 0
    for r in records:
        if r["domain"] and "raw_file" not in r and r["inode"] > inode_counter:
            inode_counter = r["inode"] & 0xFFFFFFFF
    return {
        "layout": layout, "encryption": encryption, "password": password,
        "deviceName": device["name"], "udid": device["udid"],
        "statusMtime": 1614834367, "inodeCounter": inode_counter,
        "manifestDbKey": manifest_db_key.hex() if manifest_db_key else "",
        "classKeys": {str(c): k.hex() for c, k in keybag.class_keys.items()} if keybag else {},
        "passcodeClasses": [c for c in keybag.class_keys if c != 6] if keybag else [],
        "fileDescSalt": bool(file_desc_salt),
        "items": expected_items,
    }


# ---------------------------------------------------------------- reading, for tests

def unlock_keybag(data, password):
    """The class keys of a keybag's passcode-wrapped classes, by class number."""
    head, classes, pos = {}, [], 0
    while pos + 8 <= len(data):
        tag, length = data[pos:pos + 4].decode("ascii"), struct.unpack(">I", data[pos + 4:pos + 8])[0]
        value, pos = data[pos + 8:pos + 8 + length], pos + 8 + length
        if tag == "UUID" and "UUID" in head:
            classes.append({})
        (classes[-1] if classes else head)[tag] = value
    num = lambda v: struct.unpack(">I", v)[0]
    secret = password.encode("utf-8")
    if "DPSL" in head:
        secret = hashlib.pbkdf2_hmac("sha256", secret, head["DPSL"], num(head["DPIC"]), 32)
    pkey = hashlib.pbkdf2_hmac("sha1", secret, head["SALT"], num(head["ITER"]), 32)
    return {num(c["CLAS"]): aes_key_unwrap(pkey, c["WPKY"]) for c in classes
            if "WPKY" in c and num(c.get("WRAP", bytes(4))) & 2}


def read_backup(folder, password):
    """Reads an iOS 10.2+ backup folder with this module's own code (not the program's):
    by "domain-path", the SHA-1 of every stored file's plaintext (as long as the index's
    Size says), its stored key, that Size, and in an encrypted backup the length of the
    whole stored file decrypted without its PKCS#7 padding (-1: no valid padding)."""
    with open(os.path.join(folder, "Manifest.plist"), "rb") as f:
        plist = plistlib.load(f)
    db_path = os.path.join(folder, "Manifest.db")
    keys = unlock_keybag(plist["BackupKeyBag"], password) if plist.get("IsEncrypted") else {}
    if "ManifestKey" in plist:
        wrapped = plist["ManifestKey"]
        with open(db_path, "rb") as f:
            data = cbc_decrypt(aes_key_unwrap(keys[struct.unpack("<I", wrapped[:4])[0]], wrapped[4:]), f.read())
        page = struct.unpack(">H", data[16:18])[0]
        if data[-1] in range(1, 17) and (len(data) - data[-1]) % page == 0:
            data = data[:-data[-1]]
        db_path = os.path.join(folder, "..", os.path.basename(folder) + "-read.db")
        with open(db_path, "wb") as f:
            f.write(data)
    out = {}
    db = sqlite3.connect(db_path)
    for domain, path, blob in db.execute("SELECT domain, relativePath, file FROM Files WHERE flags=1"):
        archive = plistlib.loads(blob)
        objects = archive["$objects"]
        ref = lambda v: objects[v.data] if isinstance(v, plistlib.UID) else v
        top = ref(archive["$top"]["root"])
        key = ref(ref(top["EncryptionKey"])["NS.data"]) if "EncryptionKey" in top else b""
        stored = stored_path(folder, file_id(domain, path), "db")
        if not os.path.exists(stored):
            continue
        with open(stored, "rb") as f:
            data = f.read()
        found = {"key": key.hex(), "size": top["Size"]}
        if keys and key and len(data) % 16 == 0:
            cls = top.get("ProtectionClass", struct.unpack("<I", key[:4])[0])
            whole = cbc_decrypt(aes_key_unwrap(keys[cls], key[4:]), data)
            pad = whole[-1] if whole else 0
            found["unpadded"] = len(whole) - pad if 1 <= pad <= 16 and whole.endswith(bytes([pad]) * pad) else -1
            data = whole[:top["Size"]]
        elif keys:
            data = b""
        found["sha1"] = hashlib.sha1(data).hexdigest()
        out[domain + "-" + path] = found
    db.close()
    return out


# ---------------------------------------------------------------- the fixtures

def sized(rnd, n):
    return bytes(rnd.getrandbits(8) for _ in range(n))


def message_items(rnd, with_extras):
    """The home-layout files every fixture shares: sms.db, attachments, address book, in
    the sizes around the 8,192-byte chunk."""
    items = [
        item("HomeDomain", "", "dir"),
        item("HomeDomain", "Library", "dir"),
        item("HomeDomain", "Library/SMS", "dir"),
        item("HomeDomain", "Library/SMS/sms.db", content=sized(rnd, 8193), mtime=1600000100),
        item("HomeDomain", "Library/AddressBook", "dir"),
        item("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", content=sized(rnd, 8191)),
        item("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", content=sized(rnd, 1),
             pclass=3),
        item("MediaDomain", "Library/SMS", "dir"),
        item("MediaDomain", "Library/SMS/Attachments", "dir"),
        item("MediaDomain", "Library/SMS/Attachments/ab", "dir"),
        item("MediaDomain", "Library/SMS/Attachments/ab/12", "dir"),
        item("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_0001.jpg", content=sized(rnd, 8192),
             pclass=3),
        item("MediaDomain", "Library/SMS/Attachments/ab/12/empty.txt", content=b""),
    ]
    if with_extras:
        items += [
            item("AppDomain-com.example.notes", "Library/Preferences/com.example.notes.plist",
                 content=b"<plist/>"),
            item("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.HEIC", content=sized(rnd, 300)),
            item("HomeDomain", "Library/Notes/notes.sqlite", content=b"gone", stored=False),
            item("HomeDomain", "Library/SMS/link.db", "link", link="Library/SMS/sms.db"),
        ]
    return items


def sort_key(it):
    # The writer's order: domain, then path, by UTF-16 code units.
    return (it["domain"].encode("utf-16-be"), it["path"].encode("utf-16-be"))


def fixture_a(out):
    rnd = random.Random(23)
    items = message_items(rnd, True)
    props = [(b"name%03d" % i, None if i % 50 == 7 else (b"" if i % 50 == 8 else b"v%d" % i))
             for i in range(200)]
    for it in items:
        if it["path"] == "Library/SMS/sms.db":
            it["properties"] = props
            it["inode_high"] = 1
            it["inode"] = 2
        if it["path"] == "Library/AddressBook/AddressBook.sqlitedb":
            it["digest"] = "empty"
            it["key"] = "empty"
    items.append(item("MediaDomain", "Library/SMS/Attachments/ab/12/Café.jpg", content=b"cafe"))
    items.sort(key=sort_key)
    return write_backup(os.path.join(out, "a-mbdb"), items, layout="mbdb", seed=231)


def fixture_b(out):
    rnd = random.Random(24)
    items = message_items(rnd, True)
    for it in items:
        if it["path"] == "Library/SMS/sms.db":
            it["digest_form"] = "mutable"
    items.append(item("HomeDomain", "Library/Junk/blob.bin", content=b"x", raw_file=b"not a plist"))
    return write_backup(os.path.join(out, "b-plain-db"), items, seed=241, xml_manifest=False)


def fixture_c(out):
    rnd = random.Random(25)
    items = message_items(rnd, False)
    return write_backup(os.path.join(out, "c-filedesc-legacy"), items, encryption="legacy",
                        password="legacy-pass", seed=251, iterations=7, file_desc_salt=True)


def fixture_d(out):
    rnd = random.Random(26)
    items = message_items(rnd, True)
    return write_backup(os.path.join(out, "d-ios10"), items, encryption="ios10",
                        password="ios10-pass", seed=261, iterations=5, dp_iterations=9,
                        xml_manifest=False)


def fixture_e(out):
    """Encrypted as other tools write it: Manifest.db without its padding block, a key
    given by reference, a key without ProtectionClass, empty and short stored files."""
    rnd = random.Random(27)
    items = [it for it in message_items(rnd, False) if it["kind"] == "dir"]
    items += [
        item("HomeDomain", "Library/SMS/sms.db", content=sized(rnd, 5000), key_form="uid"),
        item("HomeDomain", "Library/SMS/sms.db-wal", content=sized(rnd, 100), pclass=3,
             no_pclass=True, stored_form="zeros"),
        item("HomeDomain", "Library/SMS/sms.db-shm", content=b"", stored_form="empty"),
        item("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", content=b"", key="null"),
        item("MediaDomain", "Library/SMS/Attachments/ab/12/short.jpg", content=sized(rnd, 40),
             size=4000, copy_error=True),
    ]
    return write_backup(os.path.join(out, "e-ios10-variants"), items, encryption="ios10",
                        password="variants-pass", seed=271, iterations=3, dp_iterations=4,
                        manifest_padding=False)


LIST_LIMIT = 64 * 1024 * 1024  # larger than any list of files
READ_CHUNK = 1024 * 1024
LISTED_FIELDS = {"domain": "where on the iPhone it goes, such as HomeDomain",
                 "path": "its path inside the domain, such as Library/SMS/sms.db",
                 "file": "the file of this computer that holds its content"}
ENTRY_EXAMPLE = '{"domain": "HomeDomain", "path": "Library/SMS/sms.db", "file": "/path/to/sms.db"}'


class NotReadable(Exception):
    """Why the file `path` is not read, in words that follow its name."""

    def __init__(self, path, words):
        super().__init__(words)
        self.path = path


def kind_of(mode):
    """What a file that is not a regular one is, in words."""
    for test, name in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a named pipe"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "a file of another kind"


def regular_stat(path):
    """The status of the regular file at `path` (a link to one followed); NotReadable when
    it cannot be reached or is no regular file."""
    try:
        asked = os.stat(path)
    except OSError as e:
        raise NotReadable(path, "cannot be read (%s)" % e.strerror)
    if not stat.S_ISREG(asked.st_mode):
        raise NotReadable(path, "is %s, not a regular file" % kind_of(asked.st_mode))
    return asked


def regular_chunks(path, limit=None):
    """The content of the regular file at `path`, chunk by chunk, exactly as large as it was
    when opened. A link to a regular file is followed: naming one is the caller's choice.
    Anything else (a folder, a named pipe, a device) is refused before it is opened and
    again through the opened handle, which is opened without waiting, so that nothing
    waits on a pipe or reads a device. Raises NotReadable (a file larger than `limit`,
    or one that changed while it was read, too)."""
    asked = regular_stat(path)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        raise NotReadable(path, "cannot be read (%s)" % e.strerror)
    try:
        opened = os.fstat(fd)
        if not stat.S_ISREG(opened.st_mode) or (opened.st_dev, opened.st_ino) != (asked.st_dev, asked.st_ino):
            raise NotReadable(path, "was replaced while it was opened")
        if limit is not None and opened.st_size > limit:
            raise NotReadable(path, "is larger than %d MiB" % (limit // (1024 * 1024)))
        left = opened.st_size
        while left > 0:
            chunk = os.read(fd, min(READ_CHUNK, left))
            if not chunk:
                break
            left -= len(chunk)
            yield chunk
        if left > 0 or os.read(fd, 1):
            raise NotReadable(path, "changed while it was read (it does not hold the %d bytes its size said)"
                              % opened.st_size)
    except OSError as e:
        raise NotReadable(path, "cannot be read (%s)" % e.strerror)
    finally:
        os.close(fd)


def read_regular(path, limit=None):
    """The whole content of the regular file at `path`, read as regular_chunks reads it."""
    return b"".join(regular_chunks(path, limit))


class JsonObject:
    """An object of a JSON list, kept as its pairs: a name given twice is seen, not dropped."""

    def __init__(self, pairs):
        self.pairs = pairs


def json_kind(value):
    if isinstance(value, JsonObject):
        return "an object"
    if isinstance(value, list):
        return "a list"
    if isinstance(value, str):
        return "text"
    if isinstance(value, bool):
        return "true" if value else "false"
    return "null" if value is None else "a number"


def path_problem(path):
    """What makes `path` no path inside a domain, in words; None when it is one."""
    if path.startswith("/"):
        return "is absolute (a path inside a domain starts with a folder's name, such as Library)"
    parts = path.split("/")
    if ".." in parts:
        return 'climbs out with ".."'
    if "" in parts or "." in parts:
        return 'has an empty or "." part'
    return None


def checked_entry(n, value, where):
    """(domain, path, file) of entry `n` (from 1) of the list `where`; FolderRefused with the
    words that name what is wrong with it, when anything is."""
    def refuse(what):
        raise FolderRefused("entry %d of %s %s. Nothing was written." % (n, where, what))

    if not isinstance(value, JsonObject):
        refuse("is %s, not an object such as %s" % (json_kind(value), ENTRY_EXAMPLE))
    fields = {}
    for name, field in value.pairs:
        if name not in LISTED_FIELDS:
            refuse('has "%s", which is not taken: an entry holds "domain", "path" and "file"' % name)
        if name in fields:
            refuse('gives "%s" twice' % name)
        if not isinstance(field, str):
            refuse('has %s as its "%s", not text' % (json_kind(field), name))
        fields[name] = field
    for name, meaning in LISTED_FIELDS.items():
        if name not in fields:
            refuse('has no "%s" (%s)' % (name, meaning))
        if not fields[name]:
            refuse('has an empty "%s" (%s)' % (name, meaning))
        if "\0" in fields[name]:
            refuse('has a NUL character in its "%s"' % name)
        try:
            fields[name].encode("utf-8")
        except UnicodeEncodeError:
            refuse('has a lone surrogate (a half of a character) in its "%s"' % name)
    problem = path_problem(fields["path"])
    if problem:
        refuse('has the path "%s", which %s' % (fields["path"], problem))
    return fields["domain"], fields["path"], fields["file"]


def check_places(entries, where):
    """Refuses two entries at one place of a domain, and an entry at the place of a folder
    that another entry's path goes through: the backup holds one of each place."""
    taken = {}
    for n, (domain, path, _) in enumerate(entries, 1):
        if (domain, path) in taken:
            raise FolderRefused("entries %d and %d of %s are both %s in %s, so one would be lost."
                                " Nothing was written." % (taken[(domain, path)], n, where, path, domain))
        taken[(domain, path)] = n
    for n, (domain, path, _) in enumerate(entries, 1):
        parts = path.split("/")
        for k in range(1, len(parts)):
            other = taken.get((domain, "/".join(parts[:k])))
            if other:
                raise FolderRefused("entry %d of %s is %s in %s, a folder that entry %d's %s is in: a file"
                                    " cannot also be a folder. Nothing was written."
                                    % (other, where, "/".join(parts[:k]), domain, n, path))


def check_file_ids(entries, where):
    """Refuses two places, in different domains, whose domain and path join into one file ID
    (HomeDomain with "Library-x.db" and HomeDomain-Library with "x.db"): the backup stores
    and indexes one file or folder under each ID. The places are the entries and the
    folders their paths go through, down to each domain's own."""
    seen = {}
    for n, (domain, path, _) in enumerate(entries, 1):
        parts = path.split("/")
        for k in range(len(parts) + 1):
            place = "/".join(parts[:k])
            what = ("entry %d (%s in %s)" % (n, path, domain) if k == len(parts)
                    else 'the folder "%s" in %s of entry %d' % (place, domain, n))
            fid = file_id(domain, place)
            first = seen.setdefault(fid, (domain, place, what))
            if first[:2] != (domain, place):
                raise FolderRefused("%s and %s of %s are stored under one file ID, %s (the SHA-1 of the domain, \"-\""
                                    " and the path), so one would be lost. Nothing was written."
                                    % (first[2], what, where, fid))


def listed_file_words(e, path):
    """The words of NotReadable `e` about a file that the list `path` names."""
    return "%s, listed in %s, %s. Nothing was written." % (e.path, path, e)


def listed_items(path):
    """The files of a JSON list as --write takes it and their folders, in the writer's order.
    A list that cannot be read, an entry that is not a file it can write and a listed file
    that is missing or no regular file are refused with FolderRefused, in words, before
    anything is written. The listed files are read when the backup is written, one at a
    time."""
    try:
        listed = json.loads(read_regular(path, LIST_LIMIT), object_pairs_hook=JsonObject)
    except NotReadable as e:
        raise FolderRefused("the list of files %s %s. Nothing was written." % (path, e))
    except RecursionError:
        raise FolderRefused("the list of files %s is nested too deeply to be read. Nothing was written." % path)
    except ValueError as e:
        raise FolderRefused("the list of files %s is not JSON (%s). Nothing was written." % (path, e))
    if not isinstance(listed, list):
        raise FolderRefused("the list of files %s holds %s, not a list of entries such as [%s]. Nothing was"
                            " written." % (path, json_kind(listed), ENTRY_EXAMPLE))
    entries = [checked_entry(n, value, path) for n, value in enumerate(listed, 1)]
    for _, _, file in entries:
        try:
            regular_stat(file)  # read when its turn comes; refused here already when it cannot be
        except NotReadable as e:
            raise FolderRefused(listed_file_words(e, path))
    check_places(entries, path)
    check_file_ids(entries, path)
    items, folders = [], set()
    for domain, place, file in entries:
        items.append(item(domain, place, source=file))
        parts = place.split("/")
        folders |= {(domain, "/".join(parts[:n])) for n in range(len(parts))}
    items += [item(domain, folder, "dir") for domain, folder in folders]
    return sorted(items, key=sort_key)


def write_listed(folder, path):
    """Writes the backup of the files that the JSON list `path` names at `folder`, as --write
    does; a listed file that cannot be read when its turn comes ends it in words, with
    nothing written."""
    items = listed_items(path)
    try:
        return write_backup(folder, items)
    except NotReadable as e:
        raise FolderRefused(listed_file_words(e, path))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--read":
        json.dump(read_backup(sys.argv[2], sys.argv[3]), sys.stdout, indent=1, sort_keys=True)
        return
    if len(sys.argv) == 4 and sys.argv[1] == "--write":
        json.dump(write_listed(sys.argv[2], sys.argv[3]), sys.stdout, indent=1, sort_keys=True)
        return
    # Anything else that reads as an option is a mistake, not a folder to write into.
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        asked = sys.argv[1:] in (["--help"], ["-h"])
        usage = __doc__[__doc__.index("As a script:"):__doc__.index("Formats, in short")].strip()
        print(usage, file=sys.stdout if asked else sys.stderr)
        sys.exit(0 if asked else 2)
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "fixtures", "itunes")
    os.makedirs(out, exist_ok=True)
    names = {fixture_a: "a-mbdb", fixture_b: "b-plain-db", fixture_c: "c-filedesc-legacy",
             fixture_d: "d-ios10", fixture_e: "e-ios10-variants"}
    for make, name in names.items():
        replace_fixture(os.path.join(out, name))
        expected = make(out)
        with open(os.path.join(out, name + ".json"), "w") as f:
            json.dump(expected, f, indent=1, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    for sig in STOP_SIGNALS:
        if signal.getsignal(sig) != signal.SIG_IGN:  # one that its caller ignores (nohup) stays ignored
            signal.signal(sig, stop)
    try:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)  # a stop held back so far is handled here
        try:
            main()
            words = None
        except FolderRefused as refused:
            words = str(refused)
        stops_done()
    except KeyboardInterrupt:
        stops_done()
        words = stopped_words()
    if words:
        print("itunes_backup.py: %s" % words, file=sys.stderr)
        sys.exit(1)
