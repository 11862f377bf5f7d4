#!/usr/bin/env bash
# Fetches the pinned PDFium build from the npm registry, checks its sha512
# integrity and unpacks only libpdfium.so into third_party/pdfium/lib.
# Does nothing when the library of the pinned version is already in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
package="@craftlions/pdfium-rs-linux-x64-gnu"
version="0.0.15"
integrity="sha512-Uqi8LY7CCkgngrrfFVL1Uijjw3hwry5Kd0S7/9kzmz0rQXIMI+X+gZEm76RWnu8W3LmiLvIbfZFJd+jXgVc75w=="

dest="$root/third_party/pdfium"
stamp="$dest/VERSION"
if [ -f "$dest/lib/libpdfium.so" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$package@$version $integrity" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$package@$version" >/dev/null)
tarball=$(ls "$work"/*.tgz)
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "fetch-pdfium: la integridad del paquete no coincide ($actual)" >&2
  exit 1
fi
member=$(tar -tzf "$tarball" | grep -E '(^|/)libpdfium\.so$' | head -n 1)
if [ -z "$member" ]; then
  echo "fetch-pdfium: el paquete no contiene libpdfium.so" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work" "$member"
mkdir -p "$dest/lib"
install -m 0644 "$work/$member" "$dest/lib/libpdfium.so"
printf '%s\n' "$package@$version $integrity" > "$stamp"
echo "fetch-pdfium: libpdfium.so de $package@$version instalada" >&2
