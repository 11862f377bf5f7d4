#!/bin/sh
# Makes the private OCR runtime folder from Debian's Tesseract: the engine,
# the Spanish, English and orientation data, and manifest.json with the
# SHA-256 of every file, so that the manifest always describes exactly what
# is installed. Used by the build, by `cmake --install` and by the package's
# postinst (again whenever Debian's Tesseract changes).
#   make-ocr-runtime.sh DESTINATION [ENGINE [TESSDATA]]
set -eu
dest=$1
engine=${2:-/usr/bin/tesseract}
tessdata=${3:-/usr/share/tesseract-ocr/5/tessdata}

staging="$dest.new"
rm -rf "$staging"
mkdir -p "$staging/bin" "$staging/tessdata"
cp "$engine" "$staging/bin/tesseract"
for language in spa eng osd; do
    cp "$tessdata/$language.traineddata" "$staging/tessdata/"
done

entries=""
for relative in bin/tesseract tessdata/spa.traineddata tessdata/eng.traineddata tessdata/osd.traineddata; do
    digest=$(sha256sum "$staging/$relative" | cut -d' ' -f1)
    entries="$entries${entries:+, }\"$relative\": \"$digest\""
done
printf '{"files": {%s}}\n' "$entries" > "$staging/manifest.json"

rm -rf "$dest"
mv "$staging" "$dest"
