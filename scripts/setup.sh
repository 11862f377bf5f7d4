#!/usr/bin/env bash
# Installs everything the project needs on Debian 12, idempotently:
# the Debian packages of debian-packages.txt and the pinned PDFium library.
# Runs as root (or through sudo when available). Fast when nothing is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "setup: se necesitan permisos de administrador para instalar: $*" >&2; exit 1; fi
}

wanted=$(grep -v '^[[:space:]]*#' "$here/debian-packages.txt" | awk 'NF {print $1}')
# npm: Debian's package only where no Node.js distribution already provides it.
command -v npm >/dev/null 2>&1 || wanted="$wanted npm"

missing=()
for p in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: instalando ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$here/fetch-pdfium.sh"
