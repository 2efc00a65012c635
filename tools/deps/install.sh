#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the tools and their tests need and
# the machine lacks; does nothing (and needs no root) when all are present. The
# core program and its libraries need none of them. Before it asks for root it
# says what it will install and why (the comment above each group in
# packages.txt).
set -euo pipefail
cd "$(dirname "$0")"

# One package a line in packages.txt; a '#' line says what the packages below it are for.
wanted=()
declare -A why=()
reason=""
while IFS= read -r line; do
  if [[ $line =~ ^[[:space:]]*#[[:space:]]?(.*)$ ]]; then
    reason=${BASH_REMATCH[1]}
    continue
  fi
  line=${line%%#*}
  for p in $line; do
    wanted+=("$p")
    why[$p]=$reason
  done
done < packages.txt

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: ${#missing[@]} Debian package(s) of tools/deps/packages.txt are missing and will be installed with apt-get:"
for p in "${missing[@]}"; do
  printf '  %-20s %s\n' "$p" "${why[$p]}"
done
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "deps: need root or sudo to install them (or install them yourself and run make again)" >&2; exit 1; }
  echo "deps: apt-get needs root: running it through sudo"
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}" </dev/null
