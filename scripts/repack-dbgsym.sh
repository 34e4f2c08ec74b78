#!/usr/bin/env bash
# Completes the -dbgsym packages CPack writes beside the Debian packages in
# DIR: their md5sums name the files by CPack's staging path instead of the
# path inside the package, and they carry no doc directory. Each one is
# rebuilt with relative md5sums and usr/share/doc/<package>-dbgsym linked
# to the doc directory of the package it holds the symbols of, as
# debhelper lays such packages out.
set -euo pipefail
dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
for ddeb in "$dir"/*-dbgsym_*.ddeb; do
  package=$(dpkg-deb -f "$ddeb" Package)
  rm -rf "$work/root"
  dpkg-deb -R "$ddeb" "$work/root"
  mkdir -p "$work/root/usr/share/doc"
  ln -s "${package%-dbgsym}" "$work/root/usr/share/doc/$package"
  (cd "$work/root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz -b "$work/root" "$ddeb" >/dev/null
done
