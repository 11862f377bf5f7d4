#!/usr/bin/env bash
# Keeps the source folders layered: a file may include headers of its own
# folder and of the folders below it, never of a folder above or beside it.
#
#   core < archive < word, epub, odt < reading, ocr < pdf < service < app, ui
#
# The package formats (Word, books, OpenDocument) stand on the archive layer (ZIP and XML)
# and never on each other. The reading exports stand on the Word layer: they
# render the prepared Word file every route makes, so Word is their floor.
# The window (ui) talks to the service and the core only: no format, PDF or
# reading header.
# Only the archive layer reads ZIP structures: no other folder includes
# libzip or zlib (the core's one zlib stream owner and the PDF layer's
# streams aside) or spells a ZIP record's signature.
# Exits 1 and lists every offending include; 0 when the layering holds.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The folders each folder may include from (itself always).
declare -A allowed=(
  [core]=""
  [archive]="core"
  [word]="core archive"
  [epub]="core archive"
  [odt]="core archive"
  [reading]="core archive word"
  [ocr]="core"
  [pdf]="core ocr"
  [service]="core archive word epub odt reading ocr pdf"
  [app]="core archive word epub odt reading ocr pdf service"
  [ui]="core service"
)

status=0
while IFS= read -r file; do
  folder=${file#src/}
  folder=${folder%%/*}
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "check-layers: $file: la carpeta src/$folder no tiene capa asignada" >&2
    status=1
    continue
  fi
  while IFS=: read -r line target; do
    [ "$target" = "$folder" ] && continue
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "check-layers: $file:$line incluye $target/, que no está debajo de $folder/" >&2
         status=1 ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$file" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1:\2/')
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

while IFS= read -r hit; do
  echo "check-layers: $hit: solo src/archive lee estructuras ZIP" >&2
  status=1
done < <(grep -rnE '#[[:space:]]*include[[:space:]]*<(zip|zlib)\.h>|PK\\x0[1-8]|0x0[0-9]0[0-9]4b50' src \
           --include='*.h' --include='*.cpp' |
         grep -vE '^src/(archive|pdf)/|^src/core/zlib_stream\.(h|cpp):')

[ $status -eq 0 ] && echo "check-layers: las capas se respetan"
exit $status
