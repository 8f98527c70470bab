#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine with apt-get, checks what a user
# would run first, and removes it again, also when a check fails. Needs root.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "package test: SKIPPED: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' nivra-fp300 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: FAILED: nivra-fp300 is already installed; remove it first" >&2
  exit 1
fi

passed=0 failed=0
check() {
  local what="$1"; shift
  if out="$("$@" 2>&1)"; then
    passed=$((passed + 1)); echo "ok: $what"
  else
    failed=$((failed + 1)); echo "FAILED: $what"; printf '%s\n' "$out" | sed 's/^/    /'
  fi
}
expect_output() {
  local what="$1" pattern="$2"; shift 2
  local out
  out="$("$@" 2>&1)" || true
  if printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
    passed=$((passed + 1)); echo "ok: $what"
  else
    failed=$((failed + 1)); echo "FAILED: $what (no match for $pattern)"
    printf '%s\n' "$out" | head -20 | sed 's/^/    /'
  fi
}

deb="$("$here/scripts/package" | tail -1)" || { echo "package test: FAILED: build" >&2; exit 1; }
echo "package: $deb"
remove() { DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq --purge nivra-fp300 >/dev/null 2>&1; }
trap remove EXIT

check "apt-get install" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
expect_output "nivra-fp300-cli --version" '^nivra-fp300-cli [0-9]' /usr/bin/nivra-fp300-cli --version
for page in nivra-fp300-cli virtual-printer nivra-fp300d nivra-fp300; do
  expect_output "man -w $page" "/usr/share/man/man1/$page\.1\.gz$" man -w "$page"
done
expect_output "the manual holds the program's help" 'x-report' \
  sh -c 'zcat /usr/share/man/man1/nivra-fp300-cli.1.gz'
expect_output "virtual-printer --help" '--listen' /usr/bin/virtual-printer --help
expect_output "nivra-fp300d --help" '--listen' /usr/bin/nivra-fp300d --help
check "service unit" test -f /lib/systemd/system/nivra-fp300d.service
check "service account" sh -c 'id -nG nivra | grep -qw dialout'
check "desktop entry" test -f /usr/share/applications/nivra-fp300.desktop
check "settings folder" test -d /etc/nivra
check "lintian: no errors" lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
lintian --tag-display-limit 0 "$deb" 2>&1 | sed 's/^/lintian: /' || true

remove
trap - EXIT
check "removed" sh -c '! test -e /usr/bin/nivra-fp300-cli'
echo "package test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
