"""Shared pieces of the result checkers: ZIP archives read from their raw
records, the emphasis rule, and running vorlin-convert on one document.

Nothing here comes from the C++ engine: the archive is read record by record
with struct and zlib, and the rule is written from its statement with the
`regex` module.
"""

import argparse
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import regex

# ctest's SKIP_RETURN_CODE for the checkers that need the shared corpus.
SKIP = 77

# The address space of each conversion: a runaway fails instead of taking
# the machine.
ADDRESS_CAP = 4 << 30


class ZipFault(Exception):
    """The archive is not a ZIP file we can read record by record."""


class Entry:
    """One member of an archive: its central record, its local header and
    its stored bytes."""

    def __init__(self, raw, name, method, flags, dos_time, dos_date, crc, csize, usize, local_offset,
                 data_offset, local_method, local_time, local_date, extra):
        self.raw_name = raw
        self.name = name
        self.method = method
        self.flags = flags
        self.dos_time = dos_time
        self.dos_date = dos_date
        self.crc = crc
        self.csize = csize
        self.usize = usize
        self.local_offset = local_offset
        self.data_offset = data_offset
        self.local_method = local_method
        self.local_time = local_time
        self.local_date = local_date
        self.extra = extra
        self._archive = None

    def compressed(self):
        return self._archive[self.data_offset:self.data_offset + self.csize]

    def data(self):
        """The uncompressed bytes, checked against the recorded size and CRC."""
        raw = self.compressed()
        if len(raw) != self.csize:
            raise ZipFault(f"{self.name}: data runs past the end of the archive")
        if self.flags & 1:
            raise ZipFault(f"{self.name}: encrypted")
        if self.method == 0:
            out = bytes(raw)
        elif self.method == 8:
            inflater = zlib.decompressobj(-15)
            out = inflater.decompress(raw, self.usize + 1)
            if len(out) > self.usize or not inflater.eof:
                raise ZipFault(f"{self.name}: deflate stream does not match its recorded size")
        else:
            raise ZipFault(f"{self.name}: compression method {self.method}")
        if len(out) != self.usize:
            raise ZipFault(f"{self.name}: {len(out)} bytes, recorded {self.usize}")
        if zlib.crc32(out) != self.crc:
            raise ZipFault(f"{self.name}: CRC mismatch")
        return out


def _zip64_extra(extra, usize, csize, offset):
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, pos)
        body = extra[pos + 4:pos + 4 + size]
        if tag == 1:
            values = []
            for i in range(0, len(body) - 7, 8):
                values.append(struct.unpack_from("<Q", body, i)[0])
            it = iter(values)
            if usize == 0xFFFFFFFF:
                usize = next(it)
            if csize == 0xFFFFFFFF:
                csize = next(it)
            if offset == 0xFFFFFFFF:
                offset = next(it)
        pos += 4 + size
    return usize, csize, offset


def read_zip(data):
    """The entries of the archive in `data`, in central-directory order."""
    data = memoryview(data)
    tail_start = max(0, len(data) - (0xFFFF + 22))
    tail = bytes(data[tail_start:])
    at = tail.rfind(b"PK\x05\x06")
    if at < 0:
        raise ZipFault("no end of central directory record")
    eocd = tail_start + at
    (_, disk, cd_disk, count_here, count, cd_size, cd_offset, comment_len) = struct.unpack_from(
        "<IHHHHIIH", data, eocd)
    if disk != 0 or cd_disk != 0 or count_here != count:
        raise ZipFault("multi-disk archive")
    if count == 0xFFFF or cd_offset == 0xFFFFFFFF or cd_size == 0xFFFFFFFF:
        locator = eocd - 20
        if locator < 0 or bytes(data[locator:locator + 4]) != b"PK\x06\x07":
            raise ZipFault("ZIP64 end record expected")
        (end64,) = struct.unpack_from("<Q", data, locator + 8)
        if bytes(data[end64:end64 + 4]) != b"PK\x06\x06":
            raise ZipFault("bad ZIP64 end record")
        count, cd_size, cd_offset = struct.unpack_from("<QQQ", data, end64 + 32)
    entries = []
    pos = cd_offset
    for _ in range(count):
        if bytes(data[pos:pos + 4]) != b"PK\x01\x02":
            raise ZipFault(f"bad central record at {pos}")
        (_, _made, _need, flags, method, dos_time, dos_date, crc, csize, usize, name_len, extra_len,
         comment_len2, _disk, _iattr, _eattr, offset) = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, pos)
        raw_name = bytes(data[pos + 46:pos + 46 + name_len])
        extra = bytes(data[pos + 46 + name_len:pos + 46 + name_len + extra_len])
        usize, csize, offset = _zip64_extra(extra, usize, csize, offset)
        pos += 46 + name_len + extra_len + comment_len2
        if bytes(data[offset:offset + 4]) != b"PK\x03\x04":
            raise ZipFault(f"bad local header for {raw_name!r}")
        (_, _lneed, _lflags, lmethod, ltime, ldate, _lcrc, _lcsize, _lusize, lname_len, lextra_len) = \
            struct.unpack_from("<IHHHHHIIIHH", data, offset)
        lname = bytes(data[offset + 30:offset + 30 + lname_len])
        if lname != raw_name:
            raise ZipFault(f"local name {lname!r} differs from central name {raw_name!r}")
        try:
            name = raw_name.decode("utf-8")
        except UnicodeDecodeError:
            name = raw_name.decode("cp437")
        entry = Entry(raw_name, name, method, flags, dos_time, dos_date, crc, csize, usize, offset,
                      offset + 30 + lname_len + lextra_len, lmethod, ltime, ldate, extra)
        entry._archive = data
        entries.append(entry)
    return entries


def write_zip(members):
    """A ZIP archive of (name, bytes, method) members, for the self-test's
    fixtures. Fixed modification time: 2020-01-02 03:04:06."""
    dos_time = (3 << 11) | (4 << 5) | 3
    dos_date = ((2020 - 1980) << 9) | (1 << 5) | 2
    out = bytearray()
    central = bytearray()
    for member in members:
        name, data = member[0], member[1]
        method = member[2] if len(member) > 2 else 8
        stamp = member[3] if len(member) > 3 else dos_time
        raw = name.encode("utf-8")
        if method == 8:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            stored = packer.compress(data) + packer.flush()
        else:
            stored = data
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x800, method, stamp, dos_date, crc, len(stored),
                           len(data), len(raw), 0) + raw + stored
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x800, method, stamp, dos_date, crc,
                               len(stored), len(data), len(raw), 0, 0, 0, 0, 0, offset) + raw
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), cd_offset, 0)
    return bytes(out)


# The emphasis rule: a word is one letter followed by letters and marks; its
# length is counted in extended grapheme clusters of the word alone; its
# first ceil(length * percent / 100) clusters are emphasised.
WORD = regex.compile(r"\p{L}[\p{L}\p{M}]*")
CLUSTER = regex.compile(r"\X")
LETTER_OR_MARK = regex.compile(r"[\p{L}\p{M}]")
LETTER = regex.compile(r"\p{L}")
PERCENT = 40
MIN_LENGTH = 1


def emphasis_count(length, percent=PERCENT, min_length=MIN_LENGTH):
    if length < min_length:
        return 0
    return (length * percent + 99) // 100


def word_prefix(word, percent=PERCENT, min_length=MIN_LENGTH):
    """The emphasised code points of one word (empty when it is too short)."""
    clusters = CLUSTER.findall(word)
    return "".join(clusters[:emphasis_count(len(clusters), percent, min_length)])


def intervals(text, percent=PERCENT, min_length=MIN_LENGTH):
    """(start, end) code point offsets of the emphasised part of each word."""
    found = []
    for match in WORD.finditer(text):
        prefix = word_prefix(match.group(), percent, min_length)
        if prefix:
            found.append((match.start(), match.start() + len(prefix)))
    return found


def is_letter_or_mark(ch):
    return bool(LETTER_OR_MARK.match(ch))


def is_letter(ch):
    return bool(LETTER.match(ch))


def corpus_folder(argument, sub):
    """The corpus folder `sub` (docx, epub): VORLIN_CORPUS wins over the
    build's default; None when it is absent."""
    base = os.environ.get("VORLIN_CORPUS") or argument
    if not base:
        return None
    folder = os.path.join(base, sub)
    return folder if os.path.isdir(folder) else None


def corpus_files(folder, suffix):
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.endswith(suffix) and os.path.isfile(os.path.join(folder, name)))


def _cap_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_CAP, ADDRESS_CAP))


class Converted:
    def __init__(self, returncode, report, stderr, output):
        self.returncode = returncode
        self.report = report
        self.stderr = stderr
        self.output = output  # the result's bytes, None when nothing was written


def convert(exe, source, suffix, timeout=300, options=(), keep=None):
    """Runs `exe --json [OPTIONS] SOURCE -o <fresh folder>/result.SUFFIX`
    (into the folder `keep` when given, where the result then stays). The program
    may be rebuilt while we run: a missing or busy executable is retried for a
    while."""
    with tempfile.TemporaryDirectory(prefix="vorlin-oracle-") as scratch:
        folder = keep or scratch
        target = os.path.join(folder, "result" + suffix)
        deadline = time.monotonic() + 600
        while True:
            try:
                done = subprocess.run([exe, "--json", *options, source, "-o", target], capture_output=True,
                                      timeout=timeout, preexec_fn=_cap_address_space)
                break
            except (FileNotFoundError, PermissionError, OSError) as error:
                if time.monotonic() > deadline:
                    raise
                print(f"waiting for {exe}: {error}", file=sys.stderr)
                time.sleep(10)
        report = None
        stdout = done.stdout.decode("utf-8", "replace").strip()
        if stdout:
            try:
                report = json.loads(stdout.splitlines()[-1])
            except ValueError:
                report = None
        output = None
        if os.path.exists(target):
            with open(target, "rb") as f:
                output = f.read()
        return Converted(done.returncode, report, done.stderr.decode("utf-8", "replace"), output)


def check_restored(source, restored, findings):
    """Undo's archive against the source: every entry in its place, with its
    method, times, extra field and bytes."""
    try:
        src_entries, back = read_zip(source), read_zip(restored)
    except ZipFault as error:
        findings.add(f"undo: not readable: {error}")
        return
    if [e.raw_name for e in back] != [e.raw_name for e in src_entries]:
        findings.add("undo: entries differ in names or order: " + ", ".join(e.name for e in back[:8]))
        return
    for src, res in zip(src_entries, back):
        if (res.method, res.dos_time, res.dos_date, res.extra) != (src.method, src.dos_time, src.dos_date, src.extra):
            findings.add(f"undo: {src.name}: its record differs from the source's")
        if res.data() != src.data():
            findings.add(f"undo: {src.name}: its bytes differ from the source's")


class Findings:
    """The faults found in one document, with a short context each."""

    LIMIT = 12  # shown per document; the total is always given

    def __init__(self):
        self.items = []

    def add(self, message):
        self.items.append(message)

    def __bool__(self):
        return bool(self.items)

    def __len__(self):
        return len(self.items)

    def summary(self):
        shown = self.items[:self.LIMIT]
        more = len(self.items) - len(shown)
        return "\n".join("    " + line for line in shown) + (f"\n    … and {more} more" if more > 0 else "")


def show(text, limit=60):
    text = text if len(text) <= limit else text[:limit] + "…"
    return repr(text)


def run_checker(doc, sub, suffix, noun, check_file, describe, argv=None):
    """The command line every checker shares: the sources named, or every
    `suffix` file of the corpus folder `sub` (exit 77 when it is absent);
    one line per source, its findings, and a closing count. `describe` turns
    a source's figures into the words after its name."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--convert", required=True)
    parser.add_argument("--corpus", default="")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    files = args.files
    if not files:
        folder = corpus_folder(args.corpus, sub)
        if folder is None:
            print("shared corpus not present: skipped")
            return SKIP
        files = corpus_files(folder, suffix)
    started = time.monotonic()
    failed = []
    for path in files:
        began = time.monotonic()
        findings, notes, figures = check_file(args.convert, path)
        took = time.monotonic() - began
        label = os.path.basename(path)
        extra = describe(figures) if figures else ""
        print(f"{'FAIL' if findings else 'ok  '} {label}{extra} ({took:.1f} s)")
        for note in notes:
            print(f"    note: {note if len(note) <= 160 else note[:160] + '…'}")
        if findings:
            failed.append(label)
            print(findings.summary())
        sys.stdout.flush()
    print(f"{len(files) - len(failed)} of {len(files)} {noun} agree with the rule "
          f"({time.monotonic() - started:.0f} s)")
    if failed:
        print("failed: " + ", ".join(failed))
    return 1 if failed else 0
