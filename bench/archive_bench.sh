#!/bin/sh
# A folder of 200 mixed documents (120 text and Markdown files of about
# 6,000 words, 50 Word documents of about 10,000, 20 books, 10 scanned
# pages) converted by vorlin-convert -r
# with --trabajos 1 and 2, and through GNU parallel in two parts with one
# job each: documents per minute and the ratios. The text and Word
# documents alone are timed the same way. Run by hand:
#
#     bench/archive_bench.sh build/bin/vorlin-convert
#
# Prose comes from the shared corpus's longest novel when it is beside the
# checkout, else from the bundled sample.
set -eu
exe=$(realpath "${1:-build/bin/vorlin-convert}")
here=$(dirname "$(realpath "$0")")
novel="$here/../../shared/corpus/text/es-galdos-tristana.txt"
[ -f "$novel" ] || novel="$here/../resources/samples/muestra.txt"
[ -x "$exe" ] || { echo "archive_bench: $exe is not a program that can be run" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlin-archive-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A step that failed: its name, its exit status and the end of its error
# output; the benchmark stops there with that status.
failed() { # step status error-file
    echo "archive_bench: $1 failed (exit status $2)" >&2
    if [ -s "$3" ]; then
        echo "the end of its error output:" >&2
        tail -n 15 "$3" | sed 's/^/    /' >&2
    else
        echo "it wrote nothing on standard error" >&2
    fi
    exit "$2"
}
# A preparation step: its output is not shown unless it fails.
step() { # name command…
    name=$1; shift
    status=0
    "$@" >/dev/null 2>"$work/step-err" || status=$?
    [ "$status" -eq 0 ] || failed "$name" "$status" "$work/step-err"
}

step "making the documents (python3)" python3 - "$novel" "$work" <<'PY'
import os, sys, zipfile
novel, work = sys.argv[1], sys.argv[2]
words = open(novel, encoding="utf-8", errors="replace").read().split()
def chunk(i, n):
    start = (i * 997) % max(1, len(words) - n)
    return " ".join(words[start:start + n])
def put(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w", encoding="utf-8").write(text)
for i in range(120):
    suffix = ".md" if i % 3 == 0 else ".txt"
    body = "\n\n".join(chunk(i * 7 + p, 250) for p in range(24))
    put(os.path.join(work, "todo", "texto", str(i % 6), f"t{i}{suffix}"), ("# Capítulo\n\n" if suffix == ".md" else "") + body)
for i in range(50):
    put(os.path.join(work, "fuente-word", f"w{i}.txt"), "\n\n".join(chunk(i * 11 + p, 250) for p in range(40)))
for i in range(20):
    path = os.path.join(work, "todo", "libros", f"libro{i}.epub")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>', zipfile.ZIP_DEFLATED)
        items, spine = "", ""
        for c in range(5):
            items += f'<item id="c{c}" href="c{c}.xhtml" media-type="application/xhtml+xml"/>'
            spine += f'<itemref idref="c{c}"/>'
            paragraphs = "".join(f"<p>{chunk(i * 31 + c * 5 + p, 90)}</p>" for p in range(5))
            z.writestr(f"OEBPS/c{c}.xhtml", f'<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>{paragraphs}</body></html>', zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", f'<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">libro{i}</dc:identifier><dc:title>Libro {i}</dc:title><dc:language>es</dc:language></metadata><manifest>{items}</manifest><spine>{spine}</spine></package>', zipfile.ZIP_DEFLATED)
for i in range(10):
    put(os.path.join(work, "fuente-escaneo", f"s{i}.txt"), "\n\n".join(chunk(i * 13 + p, 60) for p in range(5)))
PY

# Word documents and scans made from text by the program itself (Word) and
# by poppler and img2pdf, which comes with ocrmypdf (a page printed,
# rasterised at 300 dpi, wrapped).
step "making the Word documents (vorlin-convert -r fuente-word)" \
    "$exe" -r "$work/fuente-word" -d "$work/todo/word"
mkdir -p "$work/todo/escaneos" "$work/tmp"
step "making the pages to scan (vorlin-convert -r fuente-escaneo -f pdf)" \
    "$exe" -r "$work/fuente-escaneo" -d "$work/tmp" -f pdf --modo-pdf=lectura
for pdf in "$work"/tmp/*.pdf; do
    stem=$(basename "$pdf" .pdf)
    step "rasterising $stem.pdf (pdftoppm)" \
        pdftoppm -r 300 -gray -png -f 1 -l 1 -singlefile "$pdf" "$work/tmp/$stem"
    step "wrapping $stem.png as a scan (img2pdf)" \
        /usr/bin/python3 -c 'import img2pdf, sys; open(sys.argv[2], "wb").write(img2pdf.convert(sys.argv[1]))' \
        "$work/tmp/$stem.png" "$work/todo/escaneos/$stem.pdf"
done
mkdir -p "$work/texto-y-word"
cp -r "$work/todo/texto" "$work/todo/word" "$work/texto-y-word/"
echo "documents: $(find "$work/todo" -type f | wc -l) in all, $(find "$work/texto-y-word" -type f | wc -l) text and Word"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

seconds() { python3 -c 'import time; print(time.monotonic())'; }
timed() { # label folder count command…
    label=$1; folder=$2; count=$3; shift 3
    rm -rf "$work/out"
    start=$(seconds)
    status=0
    "$@" >/dev/null 2>"$work/err" || status=$?
    end=$(seconds)
    [ "$status" -eq 0 ] || failed "the timed run \"$label\"" "$status" "$work/err"
    python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f'{sys.argv[3]:<46} {s:7.1f} s, {int(sys.argv[4])*60/s:6.1f} documents/min')" \
        "$start" "$end" "$label" "$count" | tee -a "$work/figures"
    tail -1 "$work/err"
}
for set in todo texto-y-word; do
    count=$(find "$work/$set" -type f | wc -l)
    timed "$set, --trabajos 1" "$set" "$count" "$exe" -r "$work/$set" -d "$work/out" --trabajos=1
    timed "$set, --trabajos 2" "$set" "$count" "$exe" -r "$work/$set" -d "$work/out" --trabajos=2
    timed "$set, GNU parallel -j2, two parts" "$set" "$count" \
        parallel --will-cite -j2 "$exe" -r "$work/$set" -d "$work/out" --trabajos=1 --parte={}/2 ::: 0 1
done
python3 - "$work/figures" <<'PY'
import re, sys
rate = {}
for line in open(sys.argv[1]):
    label, per = line[:46].strip(), float(re.search(r"([0-9.]+) documents/min", line).group(1))
    rate[label] = per
for s in ("todo", "texto-y-word"):
    one = rate[f"{s}, --trabajos 1"]
    print(f"{s}: --trabajos 2 / 1 = {rate[f'{s}, --trabajos 2'] / one:.2f}x; "
          f"GNU parallel / --trabajos 1 = {rate[f'{s}, GNU parallel -j2, two parts'] / one:.2f}x")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
