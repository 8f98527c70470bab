#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine with apt-get, checks what a user and
# an administrator would meet first (the programs, the manual, the settings and their modes, the
# print service run as its unit runs it), then removes and purges it, also when a check fails.
# Leaves the machine as it found it: what the package made and this test created (the account
# nivra, /var/lib/nivra) goes again. Needs root; skips when the package is already installed.
#   NIVRA_BUILD=DIR tests/package/install_test.sh    (the build to package; default build/)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "package test: SKIPPED: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' nivra-fp300 2>/dev/null | grep -q 'install ok installed'; then
  echo "package test: SKIPPED: nivra-fp300 is already installed here; this test installs and" \
       "purges it, so it leaves an installed copy alone"
  exit 0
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
# owner:group mode of a path, e.g. "root:nivra 2770".
mode_of() { stat -c '%U:%G %a' "$1"; }

deb="$("$here/scripts/package" | tail -1)" || { echo "package test: FAILED: build" >&2; exit 1; }
echo "package: $deb"

# What was here before, so that only what this test brought is taken away.
had_user=0 had_group=0 had_state=0
getent passwd nivra >/dev/null && had_user=1
getent group nivra >/dev/null && had_group=1
[ -e /var/lib/nivra ] && had_state=1
service_pid=""
tmp="$(mktemp -d)"
chmod 755 "$tmp"
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq nivra-fp300 >/dev/null 2>&1
  [ "$had_state" -eq 0 ] && rm -rf /var/lib/nivra
  [ "$had_user" -eq 0 ] && getent passwd nivra >/dev/null && deluser --quiet --system nivra >/dev/null 2>&1
  [ "$had_group" -eq 0 ] && getent group nivra >/dev/null && delgroup --quiet --system nivra >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

check "apt-get install" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
expect_output "nivra-fp300-cli --version" '^nivra-fp300-cli [0-9]' /usr/bin/nivra-fp300-cli --version
for page in nivra-fp300-cli virtual-printer nivra-fp300d nivra-fp300; do
  expect_output "man -w $page" "/usr/share/man/man1/$page\.1\.gz$" man -w "$page"
  # Turkish headings; the English ones, and a page naming itself under BAKINIZ, are refused.
  check "$page(1): Turkish headings, not itself under BAKINIZ" sh -c "
    page=\$(zcat /usr/share/man/man1/$page.1.gz)
    printf '%s\n' \"\$page\" | grep -qx '.SH AD' &&
    printf '%s\n' \"\$page\" | grep -qx '.SH BAKINIZ' &&
    ! printf '%s\n' \"\$page\" | grep -Eq '^\.SH (NAME|SYNOPSIS|DESCRIPTION|OPTIONS|FILES|SEE ALSO)' &&
    ! printf '%s\n' \"\$page\" | sed -n '/^\.SH BAKINIZ/,\$p' | grep -q '^\.BR $page '"
done
expect_output "the manual holds the program's help" 'x-report' \
  sh -c 'zcat /usr/share/man/man1/nivra-fp300-cli.1.gz'
expect_output "nivra-fp300d(1) names its settings file" '^\.I /etc/nivra/nivra-fp300d\.ini$' \
  sh -c 'zcat /usr/share/man/man1/nivra-fp300d.1.gz'
expect_output "nivra-fp300d(1) names its database" '^\.I /var/lib/nivra/nivra-fp300d\.db$' \
  sh -c 'zcat /usr/share/man/man1/nivra-fp300d.1.gz'
check "virtual-printer(1) does not name Selvane.Dat" \
  sh -c '! zcat /usr/share/man/man1/virtual-printer.1.gz | grep -q Selvane'
check "nivra-fp300(1) tells what to do about 'Unable to write to'" \
  sh -c 'zcat /usr/share/man/man1/nivra-fp300.1.gz | grep -q "Unable to write to" &&
         zcat /usr/share/man/man1/nivra-fp300.1.gz | grep -q "adduser KULLANICI nivra"'
# Every document a manual page points to is installed.
for page in /usr/share/man/man1/nivra-fp300*.1.gz /usr/share/man/man1/virtual-printer.1.gz; do
  for doc in $(zcat "$page" | grep -o '/usr/share/doc/nivra-fp300/[A-Za-z./-]*[A-Za-z]'); do
    check "$(basename "$page" .1.gz)(1) points to $doc, installed" test -f "$doc"
  done
done
expect_output "virtual-printer --help (Turkish)" '^Kullanım: .*--listen|--listen <adres:port>' \
  /usr/bin/virtual-printer --help
check "virtual-printer --help: no English headings" \
  sh -c '! /usr/bin/virtual-printer --help | grep -Eq "^(Usage|Options):|Displays help"'
expect_output "nivra-fp300d --help" '--listen' /usr/bin/nivra-fp300d --help
expect_output "nivra-fp300-cli --help names the installed settings file" '/etc/nivra/Selvane\.Dat' \
  /usr/bin/nivra-fp300-cli --help
check "desktop entry" test -f /usr/share/applications/nivra-fp300.desktop
check "service account in dialout" sh -c 'id -nG nivra | grep -qw dialout'

# The settings: the group nivra reads the service's and writes the operators' file.
expect_output "/etc/nivra root:nivra 2770" '^root:nivra 2770$' mode_of /etc/nivra
expect_output "nivra-fp300d.ini root:nivra 640" '^root:nivra 640$' mode_of /etc/nivra/nivra-fp300d.ini
expect_output "Selvane.Dat root:nivra 660" '^root:nivra 660$' mode_of /etc/nivra/Selvane.Dat
expect_output "nivra-fp300d.ini is a conffile" '^ /etc/nivra/nivra-fp300d\.ini [0-9a-f]{32}$' \
  dpkg-query -W -f='${Conffiles}\n' nivra-fp300
check "others cannot read the settings" \
  sh -c '! runuser -u nobody -- cat /etc/nivra/nivra-fp300d.ini && ! runuser -u nobody -- cat /etc/nivra/Selvane.Dat'
# A member of the group saves as the programs do: a new file beside the old, renamed over it.
check "a member of nivra replaces Selvane.Dat" runuser -u nivra -- sh -c '
  t=$(mktemp /etc/nivra/.Selvane.Dat.XXXXXX) && printf "[HUGINFP300]\nSERINO=X\n" > "$t" &&
  chmod 0660 "$t" && mv "$t" /etc/nivra/Selvane.Dat && grep -q SERINO=X /etc/nivra/Selvane.Dat'

# The unit and the scripts that handle it.
unit=/lib/systemd/system/nivra-fp300d.service
check "service unit" test -f "$unit"
expect_output "unit: User=nivra" '^User=nivra$' cat "$unit"
expect_output "unit: SupplementaryGroups=dialout" '^SupplementaryGroups=dialout$' cat "$unit"
expect_output "unit: UMask=0027" '^UMask=0027$' cat "$unit"
check "unit: systemd-analyze security --offline at 3.0 or lower" \
  systemd-analyze security --offline=true --threshold=30 "$unit"
systemd-analyze security --offline=true "$unit" 2>&1 | tail -1 | sed 's/^/systemd-analyze: /'
expect_output "postinst registers the unit" 'deb-systemd-helper update-state' \
  cat /var/lib/dpkg/info/nivra-fp300.postinst
expect_output "prerm stops the unit" 'deb-systemd-invoke stop' cat /var/lib/dpkg/info/nivra-fp300.prerm
expect_output "prerm disables the unit" 'deb-systemd-helper disable' \
  cat /var/lib/dpkg/info/nivra-fp300.prerm
expect_output "postrm purges the unit's state" 'deb-systemd-helper purge' \
  cat /var/lib/dpkg/info/nivra-fp300.postrm

# The unit's command line, run by hand as the unit runs it (account, groups, umask), on a free
# port instead of 8080; the shipped settings name the virtual printer at 127.0.0.1:4444.
exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
if [ "$had_state" -eq 0 ]; then install -d -o nivra -g nivra -m 0750 /var/lib/nivra; fi
# shellcheck disable=SC2086 # the unit's command line, split as systemd splits it (no quotes)
(umask 0027; exec runuser -u nivra -g nivra -G dialout -- $exec_start --listen 127.0.0.1:0) \
  >"$tmp/service.out" 2>&1 &
service_pid=$!
url=""
for _ in $(seq 100); do
  url="$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$tmp/service.out")"
  [ -n "$url" ] || ! kill -0 "$service_pid" 2>/dev/null && break
  sleep 0.1
done
check "the unit's command line starts with the shipped settings" test -n "$url"
[ -n "$url" ] || sed 's/^/    /' "$tmp/service.out"
expect_output "curl $url/health" '"status":"ok"' curl -s "$url/health"
if ! (exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null; then
  expect_output "the example printer is reported unreachable" '"reachable":false' \
    curl -s "$url/printers/kasa1?wait=20"
else
  echo "note: something listens on 127.0.0.1:4444; the unreachable printer is not checked"
fi
expect_output "the receipts database is nivra's, 640" '^nivra:nivra 640$' \
  mode_of /var/lib/nivra/nivra-fp300d.db
kill "$service_pid"; wait "$service_pid" 2>/dev/null; service_pid=""

check "lintian: no errors" lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root' | sed 's/^/lintian: /' || true

# Removal stops and disables the unit (enabled here by systemctl, which works offline too) and
# keeps the settings; a purge removes them and keeps the receipts.
wants=/etc/systemd/system/multi-user.target.wants/nivra-fp300d.service
systemctl enable nivra-fp300d.service >/dev/null 2>&1
check "the unit can be enabled" test -L "$wants"
check "apt-get remove" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq nivra-fp300
check "removed" sh -c '! test -e /usr/bin/nivra-fp300-cli'
check "remove disables the unit" sh -c "! test -e $wants"
check "remove keeps the settings" test -f /etc/nivra/nivra-fp300d.ini
expect_output "apt-get purge after remove, saying the receipts are kept" \
  'fiş kayıtları korundu: /var/lib/nivra' \
  env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq nivra-fp300
check "purge removes /etc/nivra" sh -c '! test -e /etc/nivra'
check "purge keeps the receipts" test -f /var/lib/nivra/nivra-fp300d.db
check "purge leaves no unit link or mask" \
  sh -c "! test -e $wants && ! test -e /etc/systemd/system/nivra-fp300d.service"

cleanup
trap - EXIT
check "the account this test brought is gone" \
  sh -c "[ $had_user -eq 1 ] || ! getent passwd nivra"
echo "package test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
