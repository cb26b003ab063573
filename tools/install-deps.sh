#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the CI jobs need, and
# only those that are missing. The one list both the Makefile and CI use.
#   tools/install-deps.sh [GROUP...]   groups: build test lint bench fuzz qt6 package all
set -euo pipefail

declare -A groups=(
  [build]="build-essential cmake qtbase5-dev qtbase5-dev-tools librsvg2-bin libpng-dev zlib1g-dev"
  [lint]="clang-format clang-tidy"
  [test]="xvfb xauth xdotool x11-utils fonts-dejavu-core libx11-dev nodejs npm"
  [bench]="libbenchmark-dev time"
  [fuzz]="clang libclang-rt-14-dev"
  [qt6]="qt6-base-dev qt6-base-dev-tools libgl-dev"
  [package]="dpkg-dev file desktop-file-utils shared-mime-info man-db lintian appstream"
)

wanted=()
[ $# -eq 0 ] && set -- build test
for g in "$@"; do
  if [ "$g" = all ]; then
    for k in "${!groups[@]}"; do wanted+=(${groups[$k]}); done
  elif [ -n "${groups[$g]:-}" ]; then
    wanted+=(${groups[$g]})
  else
    echo "install-deps: unknown group '$g'" >&2; exit 2
  fi
done

missing=()
for p in "${wanted[@]}"; do
  # node and npm may come from elsewhere than Debian (one package holding both);
  # a working command on the PATH is enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Several builds may install at once; wait for the package lock instead of failing.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
