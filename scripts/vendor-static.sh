#!/usr/bin/env bash
# Refreshes static/lib/ — the browser libraries the page layout loads — from
# the npm registry at the pinned versions below. Only the distributed files
# the layout links are kept, each library in static/lib/<name>/ with its
# licence file(s). The result is committed: the server embeds static/ and
# never downloads anything at run time.
#
# Usage: scripts/vendor-static.sh            (rewrites static/lib/)
#        scripts/vendor-static.sh --check    (lists what would be copied)
set -euo pipefail
cd "$(dirname "$0")/.."

DEST=static/lib
CHECK=0
[ "${1:-}" = "--check" ] && CHECK=1

# name|npm package@version|files (relative to the package root; ":" gives the
# copy's own path, kept where a style sheet finds its fonts through "../";
# a trailing "/" copies a whole folder)
LIBS=(
  "jquery|jquery@3.4.1|dist/jquery.min.js LICENSE.txt"
  "jquery-ui|jquery-ui-dist@1.13.2|jquery-ui.min.js jquery-ui.min.css images/ LICENSE.txt"
  "bootstrap|bootstrap@3.4.1|dist/css/bootstrap.min.css:css/bootstrap.min.css dist/js/bootstrap.min.js dist/fonts/:fonts LICENSE"
  "select2|select2@4.0.13|dist/js/select2.full.min.js dist/css/select2.min.css LICENSE.md"
  "chartjs|chart.js@2.5.0|dist/Chart.min.js LICENSE.md"
  "datatables|datatables.net@1.13.11|js/jquery.dataTables.min.js License.txt"
  "datatables-bs|datatables.net-bs@1.13.11|js/dataTables.bootstrap.min.js css/dataTables.bootstrap.min.css License.txt"
  "datatables-buttons|datatables.net-buttons@2.4.2|js/dataTables.buttons.min.js js/buttons.html5.min.js js/buttons.print.min.js License.txt"
  "datatables-buttons-bs|datatables.net-buttons-bs@2.4.2|js/buttons.bootstrap.min.js css/buttons.bootstrap.min.css License.txt"
  "datatables-responsive|datatables.net-responsive@2.5.0|js/dataTables.responsive.min.js License.txt"
  "datatables-responsive-bs|datatables.net-responsive-bs@2.5.0|js/responsive.bootstrap.min.js css/responsive.bootstrap.min.css License.txt"
  "jszip|jszip@3.10.1|dist/jszip.min.js LICENSE.markdown"
  "pdfmake|pdfmake@0.2.10|build/pdfmake.min.js build/vfs_fonts.js LICENSE"
  "toastr|toastr@2.1.4|build/toastr.min.js build/toastr.min.css package.json:LICENSE.package.json README.md"
  "sweetalert|sweetalert@2.1.2|dist/sweetalert.min.js LICENSE.md"
  "jstree|jstree@3.3.16|dist/jstree.min.js dist/themes/default/ LICENSE-MIT"
  "timepicker|bootstrap-timepicker@0.5.2|js/bootstrap-timepicker.min.js css/bootstrap-timepicker.min.css LICENSE"
  "jquery-validation|jquery-validation@1.19.5|dist/jquery.validate.min.js LICENSE.md"
  "pace|pace-js@1.2.4|pace.min.js pace-theme-default.min.css LICENSE"
  "slimscroll|jquery-slimscroll@1.3.8|jquery.slimscroll.min.js package.json:LICENSE.package.json README.md"
  "floatthead|floatthead@2.2.5|dist/jquery.floatThead.min.js LICENSE"
  "bootstrap-toggle|bootstrap-toggle@2.2.2|js/bootstrap-toggle.min.js css/bootstrap-toggle.min.css LICENSE"
  "mousetrap|mousetrap@1.6.5|mousetrap.min.js LICENSE"
  "print-js|print-js@1.6.0|dist/print.js dist/print.css LICENSE"
  "font-awesome|font-awesome@4.7.0|css/font-awesome.min.css:css/font-awesome.min.css fonts/fontawesome-webfont.woff2:fonts/fontawesome-webfont.woff2 fonts/fontawesome-webfont.woff:fonts/fontawesome-webfont.woff README.md"
)

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

OUT="$WORK/lib"
mkdir -p "$OUT"
{
  echo "# Browser libraries vendored by scripts/vendor-static.sh (npm registry)."
  echo "# folder  package@version"
} >"$OUT/VERSIONS.txt"

for entry in "${LIBS[@]}"; do
  IFS='|' read -r name pkgref files <<<"$entry"
  pkgdir="$WORK/pkg/$name"
  mkdir -p "$pkgdir"
  tgz="$(cd "$pkgdir" && npm pack "$pkgref" --silent --loglevel=error | tail -n1)"
  tar xzf "$pkgdir/$tgz" -C "$pkgdir" --warning=no-unknown-keyword
  src="$pkgdir/package"
  mkdir -p "$OUT/$name"
  for f in $files; do
    from="${f%%:*}"
    to="${f#*:}"
    [ "$to" = "$f" ] && to="$(basename "$from")"
    if [ ! -e "$src/$from" ]; then
      echo "vendor-static: $pkgref has no $from" >&2
      exit 1
    fi
    if [ -d "$src/$from" ]; then
      mkdir -p "$OUT/$name/$to"
      # Folders hold images and fonts: skip source maps and editor files.
      (cd "$src/$from" && find . -type f ! -name '*.map' ! -name '*.less' ! -name '*.scss' -print0 |
        xargs -0 -I{} cp --parents {} "$OUT/$name/$to/")
    else
      mkdir -p "$(dirname "$OUT/$name/$to")"
      cp "$src/$from" "$OUT/$name/$to"
    fi
  done
  # Minified files point at source maps that are not shipped.
  find "$OUT/$name" -type f \( -name '*.js' -o -name '*.css' \) -print0 |
    xargs -0 sed -i -E 's#^(//|/\*)[#@] sourceMappingURL=[^ *]*( \*/)?$##'
  printf '%s  %s\n' "$name" "$pkgref" >>"$OUT/VERSIONS.txt"
done

if [ "$CHECK" = 1 ]; then
  (cd "$OUT" && find . -type f | sort)
  du -sh "$OUT"
  exit 0
fi

rm -rf "$DEST"
mkdir -p "$(dirname "$DEST")"
cp -r "$OUT" "$DEST"
du -sh "$DEST"
