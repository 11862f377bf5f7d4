#!/bin/sh
# Installs the program into a scratch root and runs it from there; then
# builds the Debian package, unpacks it into a second root, does what its
# postinst does (the OCR runtime from Debian's Tesseract) and runs that.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

run_installed() {
    prefix=$1
    # PDFium and qpdf are the worker's alone.
    test -x "$prefix/usr/bin/vorlin-pdf-worker"
    for program in "$prefix/usr/bin/vorlin-reader" "$prefix/usr/bin/vorlin-convert" \
                   "$prefix/usr/lib/vorlin-reader/libvorlin-desktop.so"; do
        if readelf -d "$program" | grep -E 'NEEDED.*(pdfium|qpdf)'; then
            echo "$program needs a PDF library" >&2
            exit 1
        fi
    done
    rm -f "$root/smoke.json" "$root/muestra.docx"
    (cd "$root" && QT_QPA_PLATFORM=offscreen "$prefix/usr/bin/vorlin-reader" --smoke-test --smoke-report "$root/smoke.json")
    grep -q '"status": "ok"' "$root/smoke.json"
    grep -q '"ocr": "ok"' "$root/smoke.json"
    test -s "$root/smoke.png"
    "$prefix/usr/bin/vorlin-convert" "$source/resources/samples/muestra.txt" -o "$root/muestra.docx" >/dev/null
    test -s "$root/muestra.docx"
}

DESTDIR="$root/install" cmake --install "$build" --prefix /usr >/dev/null
test -f "$root/install/usr/lib/vorlin-reader/ocr-runtime/manifest.json"
test -f "$root/install/usr/share/applications/vorlin-reader.desktop"
test -f "$root/install/usr/share/icons/hicolor/scalable/apps/vorlin-reader.svg"
run_installed "$root/install"

(cd "$build" && cpack -G DEB -B "$root/deb" --config CPackConfig.cmake >/dev/null)
deb=$(ls "$root"/deb/vorlin-reader_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'tesseract-ocr-spa'
dpkg-deb -c "$deb" | grep -q './usr/lib/vorlin-reader/libpdfium.so'
dpkg-deb -c "$deb" | grep -q './usr/bin/vorlin-pdf-worker'
dpkg-deb -c "$deb" | grep -q './usr/share/metainfo/'
if dpkg-deb -c "$deb" | grep -q 'ocr-runtime/'; then
    echo "the package must not carry Debian's Tesseract" >&2
    exit 1
fi
dpkg-deb -e "$deb" "$root/control"
grep -q make-ocr-runtime "$root/control/postinst"
grep -q /usr/share/tesseract-ocr "$root/control/triggers"
dpkg-deb -x "$deb" "$root/package"
sh "$root/package/usr/lib/vorlin-reader/make-ocr-runtime.sh" "$root/package/usr/lib/vorlin-reader/ocr-runtime"
run_installed "$root/package"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/package/usr/share/applications/vorlin-reader.desktop"
fi
echo "installed program and package: self-check and conversion passed"
