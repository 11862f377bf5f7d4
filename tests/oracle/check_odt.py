#!/usr/bin/env python3
"""Checks OpenDocument text results as the office program sees them.

    check_odt.py --convert PATH/vorlin-convert --corpus DIR [FILE.odt|FILE.fodt ...]

Every file named (or every .odt and .fodt of DIR/odt when none is named;
exit 77 when that folder is absent) is converted to its own format, and its
result taken back with --quitar-enfasis. Then, for each one:

- the package's records, read raw from the ZIP bytes: the mimetype entry
  first, stored, naming a text document; every entry but content.xml,
  styles.xml and the mimetype with the source's name, place, method, times,
  extra field and compressed bytes;
- LibreOffice (headless) opens the result and prints it to PDF: a package
  it would have to repair does not load at all in headless mode;
- the text LibreOffice exports from the result is the text it exports from
  the source (both under the same file name, so that file-name fields agree);
- where words got emphasis and the source's PDF has no bold face, the
  result's PDF has one (pdffonts), unless one of the result's fonts has no
  bold face installed to show it with (a CJK fallback);
- undo gives back the source: every entry in its place with its method,
  times, extra field and bytes (a flat file: the same bytes).

LibreOffice, not our code, reads every file here; the ZIP records are read
with struct, not with the archive library the program uses.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import common

TEXT_TYPE = b"application/vnd.oasis.opendocument.text"
PARTS = {"content.xml", "styles.xml"}


def office_program():
    for name in ("soffice", "libreoffice"):
        found = shutil.which(name)
        if found:
            return found
    return None


def run_office(program, profile, files, to, outdir):
    """One LibreOffice run over `files`; what it printed."""
    done = subprocess.run([program, "--headless", "--norestore", "--nolockcheck",
                           f"-env:UserInstallation=file://{profile}", "--convert-to", to, "--outdir", outdir, *files],
                          capture_output=True, timeout=1800, preexec_fn=common._cap_address_space)
    return (done.stdout + done.stderr).decode("utf-8", "replace")


def pdf_fonts(path):
    done = subprocess.run(["pdffonts", path], capture_output=True, timeout=120)
    names = []
    for line in done.stdout.decode("utf-8", "replace").splitlines()[2:]:
        if line.strip():
            name = line.split()[0]
            names.append(name.split("+", 1)[1] if "+" in name[:8] else name)
    return names


def bold_families():
    """Installed families (spaces left out, lower case) that have a bold face."""
    done = subprocess.run(["fc-list", ":weight=bold", "family"], capture_output=True, timeout=120)
    families = set()
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        for family in line.split(","):
            families.add(family.replace(" ", "").replace("\\-", "-").lower())
    return families


def has_bold_face(font, families):
    squeezed = font.replace(" ", "").lower()
    return any(squeezed.startswith(family) for family in families if family)


def check_records(source, result, findings):
    try:
        src, res = common.read_zip(source), common.read_zip(result)
    except common.ZipFault as error:
        findings.add(f"result not readable record by record: {error}")
        return
    if not res or res[0].name != "mimetype" or res[0].method != 0 or res[0].extra or res[0].data() != TEXT_TYPE:
        findings.add("the result's first entry is not the stored mimetype of a text document")
    src_rest = [e for e in src if e.name != "mimetype"]
    res_rest = [e for e in res if e.name != "mimetype"]
    if [e.raw_name for e in src_rest] != [e.raw_name for e in res_rest]:
        findings.add("entries differ in names or order: " + ", ".join(e.name for e in res_rest[:8]))
        return
    for s, r in zip(src_rest, res_rest):
        if (r.method, r.dos_time, r.dos_date, r.extra) != (s.method, s.dos_time, s.dos_date, s.extra):
            findings.add(f"{s.name}: its record differs from the source's")
        if s.name not in PARTS and (r.crc, r.compressed()) != (s.crc, s.compressed()):
            findings.add(f"{s.name}: not a text part, yet its stored bytes changed")


def check_restored(source, restored, flat, findings):
    if not flat:
        common.check_restored(source, restored, findings)
    elif restored != source:
        findings.add("undo: the flat file's bytes differ from the source's")


def undo(exe, result, suffix, folder):
    ours, target = os.path.join(folder, "ours" + suffix), os.path.join(folder, "original" + suffix)
    with open(ours, "wb") as f:
        f.write(result)
    done = subprocess.run([exe, "--quitar-enfasis", ours, "-o", target], capture_output=True, timeout=300,
                          preexec_fn=common._cap_address_space)
    if done.returncode != 0 or not os.path.exists(target):
        return None, done.stderr.decode("utf-8", "replace")
    with open(target, "rb") as f:
        return f.read(), ""


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--convert", required=True)
    parser.add_argument("--corpus", default="")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args(argv)
    files = args.files
    if not files:
        folder = common.corpus_folder(args.corpus, "odt")
        if folder is None:
            print("shared corpus not present: skipped")
            return common.SKIP
        files = common.corpus_files(folder, ".odt") + common.corpus_files(folder, ".fodt")
    program = office_program()
    if program is None:
        print("LibreOffice is not installed (libreoffice-writer-nogui): skipped")
        return common.SKIP
    started = time.monotonic()
    families = bold_families()
    with tempfile.TemporaryDirectory(prefix="vorlin-odt-oracle-") as scratch:
        folders = {name: os.path.join(scratch, name) for name in ("src", "res", "work", "pdf-src", "pdf-res",
                                                                    "txt-src", "txt-res", "profile")}
        for folder in folders.values():
            os.mkdir(folder)
        findings = {}
        words = {}
        names = []
        # Each document under one name in both folders: doc-N.odt.
        for n, path in enumerate(files):
            suffix = os.path.splitext(path)[1].lower()
            name = f"doc-{n}{suffix}"
            label = os.path.basename(path)
            found = findings[label] = common.Findings()
            with open(path, "rb") as f:
                source = f.read()
            done = common.convert(args.convert, path, suffix)
            if done.returncode != 0 or done.output is None or done.report is None:
                found.add(f"conversion failed (exit {done.returncode}): {done.stderr.strip()[:300]}")
                continue
            words[label] = done.report.get("words", 0)
            shutil.copyfile(path, os.path.join(folders["src"], name))
            with open(os.path.join(folders["res"], name), "wb") as f:
                f.write(done.output)
            names.append((label, name))
            if suffix == ".odt":
                check_records(source, done.output, found)
            work = os.path.join(folders["work"], str(n))
            os.mkdir(work)
            restored, error = undo(args.convert, done.output, suffix, work)
            if restored is None:
                found.add(f"undo failed: {error.strip()[:300]}")
            else:
                check_restored(source, restored, suffix == ".fodt", found)

        profile = folders["profile"]
        for side in ("src", "res"):
            inputs = [os.path.join(folders[side], name) for _, name in names]
            if inputs:
                run_office(program, profile, inputs, "pdf", folders["pdf-" + side])
                run_office(program, profile, inputs, "txt:Text (encoded):UTF8", folders["txt-" + side])

        for label, name in names:
            found = findings[label]
            stem = os.path.splitext(name)[0]
            pdf_res = os.path.join(folders["pdf-res"], stem + ".pdf")
            pdf_src = os.path.join(folders["pdf-src"], stem + ".pdf")
            if not os.path.exists(pdf_res):
                found.add("LibreOffice did not load the result")
                continue
            texts = []
            for side in ("txt-src", "txt-res"):
                try:
                    with open(os.path.join(folders[side], stem + ".txt"), "rb") as f:
                        texts.append(f.read())
                except OSError:
                    texts.append(None)
            if texts[0] is None or texts[1] is None:
                found.add("LibreOffice exported no text")
            elif texts[0] != texts[1]:
                before, after = texts[0].decode("utf-8", "replace"), texts[1].decode("utf-8", "replace")
                at = next((i for i, (a, b) in enumerate(zip(before, after)) if a != b), min(len(before), len(after)))
                found.add(f"LibreOffice's text differs at {at}: {common.show(before[at:at + 40])} became "
                          f"{common.show(after[at:at + 40])}")
            if words.get(label, 0) > 0 and os.path.exists(pdf_src):
                src_fonts, res_fonts = pdf_fonts(pdf_src), pdf_fonts(pdf_res)
                bold = lambda fonts: any("bold" in font.lower() for font in fonts)
                if not bold(src_fonts) and not bold(res_fonts) and \
                        all(has_bold_face(font, families) for font in res_fonts):
                    found.add("no bold face in LibreOffice's PDF of the result: " + ", ".join(res_fonts))

    failed = []
    for path in files:
        label = os.path.basename(path)
        found = findings[label]
        print(f"{'FAIL' if found else 'ok  '} {label} words={words.get(label)}")
        if found:
            failed.append(label)
            print(found.summary())
    print(f"{len(files) - len(failed)} of {len(files)} OpenDocument files agree "
          f"({time.monotonic() - started:.0f} s)")
    if failed:
        print("failed: " + ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
