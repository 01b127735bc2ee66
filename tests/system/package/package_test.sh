#!/usr/bin/env bash
# Builds kivo_<version>_<arch>.deb from an existing build (arguments: the CPack configuration, and
# where the program looks for its web-process extension relative to its own folder), then:
# lintian reports no error or warning; unpacked with dpkg -x into a temporary root (never
# installed on this machine), the program runs, its web-process extension is where it looks, the
# desktop entries, the AppStream metainfo and the icons are valid; the dependencies came from
# dpkg-shlibdeps; every version agrees; the manual page documents what --help lists. The
# temporary root is removed at the end.
set -uo pipefail
cpack_config="$1"
extensions_relative="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cpack --config "$cpack_config" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
}
debs=("$work"/out/kivo_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "FAIL: no single kivo_*.deb: ${debs[*]}"; exit 1; }
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
arch="$(dpkg-deb -f "$deb" Architecture)"
[[ "$(basename "$deb")" == "kivo_${version}_${arch}.deb" ]] || fail "file name $(basename "$deb")"
[[ "$arch" == "$(dpkg --print-architecture)" ]] || fail "architecture $arch"

# lintian: errors and warnings fail; informational tags are shown only.
lintian --fail-on error,warning --display-info "$deb" 2>&1 | grep -v "root privileges"
[[ ${PIPESTATUS[0]} -eq 0 ]] || fail "lintian"

# Dependencies computed from the binary's libraries, not written by hand.
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libxdo3 libssl3; do
    grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

root="$work/root"
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
kivo="$root/usr/bin/kivo"
[[ -x "$kivo" ]] || fail "no usr/bin/kivo"
[[ "$("$kivo" --version)" == "Kivo $version" ]] || fail "kivo --version says '$("$kivo" --version)', not Kivo $version"

# The bridge pages' web-process extension, where the program looks for it relative to its own
# folder: alone there (WebKit loads every module of the folder), exporting WebKit's entry point.
extensions="$(realpath -m "$root/usr/bin/$extensions_relative")"
[[ "$(ls -A "$extensions" 2>&1)" == "libkivo-relay.so" ]] ||
    fail "$extensions holds: $(ls -A "$extensions" 2>&1)"
nm -D --defined-only "$extensions/libkivo-relay.so" | grep -q " T webkit_web_extension_initialize$" ||
    fail "libkivo-relay.so does not export webkit_web_extension_initialize"

desktop="$root/usr/share/applications/kivo.desktop"
autostart="$root/etc/xdg/autostart/kivo.desktop"
desktop-file-validate "$desktop" "$autostart" || fail "desktop-file-validate"
grep -qx "X-GNOME-Autostart-enabled=true" "$autostart" || fail "autostart entry not enabled"
# Left behind by a removal without purge, the entry must do nothing.
grep -qx "TryExec=kivo" "$autostart" || fail "autostart entry without TryExec"
# A user can only switch the autostart off in their session's list when it is listed there.
grep -q "^NoDisplay=true" "$autostart" && fail "the autostart entry is hidden from users"
grep -qx "/etc/xdg/autostart/kivo.desktop" <(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles) ||
    fail "the autostart entry is not a conffile"

metainfo="$root/usr/share/metainfo/io.github.kivo.Kivo.metainfo.xml"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"
# The tree check also finds the desktop entry the metainfo launches.
appstreamcli validate-tree --no-net --strict "$root" || fail "appstreamcli validate-tree"

# The icon the entries name, in the hicolor theme at its sizes and as SVG.
icon="$(sed -n 's/^Icon=//p' "$desktop")"
for size in 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    file -b "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "icon $png: $(file -b "$png" 2>&1)"
    # The tile has rounded corners: what lies outside them must be transparent, not painted.
    corner="$(convert "$png" -format '%[fx:p{0,0}.a]' info: 2>&1)"
    [[ "$corner" == 0 ]] || fail "icon $png: corner alpha $corner"
done
svg="$root/usr/share/icons/hicolor/scalable/apps/$icon.svg"
grep -q "<svg" "$svg" 2>/dev/null || fail "no scalable icon $svg"

# Every version in the package agrees with the binary's.
changelog_version="$(zcat "$root/usr/share/doc/kivo/changelog.gz" | dpkg-parsechangelog -l - -S Version)"
[[ "$changelog_version" == "$version" ]] || fail "changelog is at $changelog_version"
release="$(grep -o '<release version="[^"]*"' "$metainfo" | head -n1 | cut -d'"' -f2)"
[[ "$release" == "$version" ]] || fail "metainfo's newest release is $release"

# The manual page documents every option and variable that --help lists.
man_text="$(MANWIDTH=200 man -l "$root/usr/share/man/man1/kivo.1.gz" 2>"$work/man.err" | col -b)"
[[ -s "$work/man.err" ]] && fail "man: $(cat "$work/man.err")"
grep -q "Kivo $version" <<<"$man_text" || fail "manual page is not for Kivo $version"
for name in $("$kivo" --help | grep -oE -- '--[a-z][a-z-]+|KIVO_[A-Z_]+' | sort -u); do
    grep -qF -- "$name" <<<"$man_text" || fail "manual page lacks $name"
done

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "PASS: $(basename "$deb")"
