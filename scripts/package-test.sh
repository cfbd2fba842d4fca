#!/usr/bin/env bash
# The Debian package and what it installs. Builds the package, checks its file
# list, its dependencies and lintian's report, unpacks it into a scratch root
# and runs from there what an operator runs: velunaris-ini and Morvask_SQLITE
# on a demo installation, the manual pages, systemd-analyze on the example
# units, and the units' and the crontab's command line with every exit code.
# Prints one line per check and a count; ends non-zero when a check failed.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
top=$PWD

scratch="$(mktemp -d /tmp/morvask-package.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok    $1"; }
fail() { failed=$((failed + 1)); echo "FAIL  $1"; [ -z "${2:-}" ] || printf '%s\n' "$2" | sed 's/^/      /'; }
# expect NAME COMMAND...: the command succeeds.
expect() { local name=$1; shift; local out; if out=$("$@" 2>&1); then ok "$name"; else fail "$name" "$out"; fi; }

echo "== the package"
if ! bash scripts/package.sh >"$scratch/package.log" 2>&1; then
  cat "$scratch/package.log"
  echo "FAIL  scripts/package.sh"
  exit 1
fi
deb=$(tail -n 1 "$scratch/package.log")
expect "package.sh prints the path of the .deb last" test -f "$deb"

version=$(sed -n 's/^project(Morvask VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expect "package version is the project's version ($version)" test "$(dpkg-deb -f "$deb" Version)" = "$version"

# Every file and link the package holds, nothing more and nothing less: the
# documents and DDL files are those of the checkout.
expected_files=$( {
  echo "usr/bin/MorvaskCheck_ORA
usr/bin/MorvaskCheck_PG
usr/bin/MorvaskCheck_SQLITE
usr/bin/Morvask_ORA
usr/bin/Morvask_PG
usr/bin/Morvask_SQLITE
usr/bin/bewgen
usr/bin/morvask-audit_ORA
usr/bin/morvask-audit_PG
usr/bin/morvask-audit_SQLITE
usr/bin/morvask-take
usr/bin/velunaris-ini
usr/libexec/morvask/morvask-run
usr/share/doc/morvask/README.md
usr/share/doc/morvask/changelog.gz
usr/share/doc/morvask/copyright
usr/share/doc/morvask/examples/morvask-export.service
usr/share/doc/morvask/examples/morvask-export.timer
usr/share/doc/morvask/examples/morvask.cron
usr/share/lintian/overrides/morvask
usr/share/man/man1/bewgen.1.gz
usr/share/man/man1/morvask-audit.1.gz
usr/share/man/man1/morvask-audit_ORA.1.gz -> morvask-audit.1.gz
usr/share/man/man1/morvask-audit_PG.1.gz -> morvask-audit.1.gz
usr/share/man/man1/morvask-audit_SQLITE.1.gz -> morvask-audit.1.gz
usr/share/man/man1/morvask-take.1.gz
usr/share/man/man1/velunaris-ini.1.gz
usr/share/man/man8/Morvask.8.gz
usr/share/man/man8/MorvaskCheck.8.gz
usr/share/man/man8/MorvaskCheck_ORA.8.gz -> MorvaskCheck.8.gz
usr/share/man/man8/MorvaskCheck_PG.8.gz -> MorvaskCheck.8.gz
usr/share/man/man8/MorvaskCheck_SQLITE.8.gz -> MorvaskCheck.8.gz
usr/share/man/man8/Morvask_ORA.8.gz -> Morvask.8.gz
usr/share/man/man8/Morvask_PG.8.gz -> Morvask.8.gz
usr/share/man/man8/Morvask_SQLITE.8.gz -> Morvask.8.gz
usr/share/morvask/monitoring/morvask.rules.yml"
  find docs -maxdepth 1 -name '*.md' | sed 's|^|usr/share/doc/morvask/|'
  find sql -name '*.sql' | sed 's|^|usr/share/doc/morvask/|'
} | sort)
expect "the package carries the documents and the DDL" \
  test "$(echo "$expected_files" | grep -c '/docs/.*\.md$\|/sql/.*\.sql$')" -ge 5
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' | sort)
if [ "$actual_files" = "$expected_files" ]; then
  ok "file list"
else
  fail "file list" "$(diff <(echo "$expected_files") <(echo "$actual_files") || true)"
fi
modes=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | grep -Ev '^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx) root/root ' || true)
expect "every entry is root's, with Debian's usual modes" test -z "$modes"
executables=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-rwx/ { print $6 }' | sort | tr '\n' ' ')
expect "executables are the programs and the wrapper alone" test "$executables" = \
  "./usr/bin/MorvaskCheck_ORA ./usr/bin/MorvaskCheck_PG ./usr/bin/MorvaskCheck_SQLITE ./usr/bin/Morvask_ORA ./usr/bin/Morvask_PG ./usr/bin/Morvask_SQLITE ./usr/bin/bewgen ./usr/bin/morvask-audit_ORA ./usr/bin/morvask-audit_PG ./usr/bin/morvask-audit_SQLITE ./usr/bin/morvask-take ./usr/bin/velunaris-ini ./usr/libexec/morvask/morvask-run "

# Dependencies from dpkg-shlibdeps: the C and C++ runtime, SQLite and libpq;
# the Oracle client is loaded at run time and is none of them.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort | tr '\n' ' ')
if [ "$names" = "libc6 libgcc-s1 libpq5 libsqlite3-0 libstdc++6 " ]; then
  ok "dependencies: $depends"
else
  fail "dependencies" "$depends"
fi
expect "every dependency has a minimum version from the libraries" \
  test "$(echo "$depends" | tr ',' '\n' | grep -vc '(>= ')" -eq 0

set +e
lintian_out=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" 2>&1)
lintian_code=$?
set -e
lintian_out=$(echo "$lintian_out" | grep -v '^running with root privileges' || true)
if [ "$lintian_code" -eq 0 ] && [ -z "$lintian_out" ]; then
  ok "lintian --pedantic reports nothing"
else
  fail "lintian --pedantic" "$lintian_out"
fi

echo "== the unpacked package"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
ini="$root/usr/bin/velunaris-ini"

# A demo installation as the manual page lays it out.
base="$scratch/srv/velunaris"
mkdir -p "$base/Velunaris_php/log" "$base/morvask/run" "$base/morvask/export"
run="$base/morvask/run"
(
  # As the shipped unit creates files: for the user and its group only (the
  # check warns about a database others can read).
  umask 027
  cd "$run"
  "$ini" set Velunaris.ini LOGIN zeit >/dev/null
  "$ini" set Velunaris.ini PASS demo-Passwort >/dev/null
  "$ini" set Velunaris.ini NET8 bew.db >/dev/null
  "$root/usr/bin/bewgen" --rows 40 --seed 7 --ddl "$root/usr/share/doc/morvask/sql/sqlite/zkr321bew.sql" bew.db
)
expect "installed velunaris-ini writes a sound settings file" "$ini" check "$run/Velunaris.ini"
expect "it creates the settings file with mode 0600" test "$(stat -c %a "$run/Velunaris.ini")" = 600
warn_600=$("$ini" check "$run/Velunaris.ini" 2>&1 >/dev/null)
chmod 0644 "$run/Velunaris.ini"
set +e
warn_644=$("$ini" check "$run/Velunaris.ini" 2>&1 >/dev/null)
code_644=$?
set -e
chmod 0600 "$run/Velunaris.ini"
expect "check is silent on a 0600 file" test -z "$warn_600"
expect "check warns on a 0644 file and still ends 0" \
  test "$code_644" -eq 0 -a -n "$(echo "$warn_644" | grep 'Warnung:.*lesbar (Modus 0644)')"
expect "velunaris-ini --help says the values are obfuscated, not protected" \
  grep -q "verschleiert" <("$ini" --help)

# The installed check on the demo installation, as the README says to run it
# before the timer is enabled: every line OK, exit 0, nothing written.
set +e
check_out=$(cd "$run" && "$root/usr/bin/MorvaskCheck_SQLITE" Velunaris.ini ../export); check_code=$?
set -e
expect "the installed check passes on the demo installation (exit 0, every line OK)" \
  test "$check_code" -eq 0 -a -z "$(echo "$check_out" | grep -v '^OK ' || true)"
expect "and writes neither the export file nor the protocol log" \
  test ! -e "$base/morvask/export/BEWDATA.dat" -a ! -e "$base/Velunaris_php/log/Kortivane#Log.txt"

# The example units and crontab, their paths moved into the scratch root and
# the scratch installation.
relocate() {
  sed -e "s|/srv/velunaris|$base|g" -e "s|/usr/libexec/|$root/usr/libexec/|g" -e "s|/usr/bin/|$root/usr/bin/|g" "$1"
}
examples="$root/usr/share/doc/morvask/examples"
units="$scratch/units"
mkdir -p "$units"
relocate "$examples/morvask-export.service" >"$units/morvask-export.service"
relocate "$examples/morvask-export.timer" >"$units/morvask-export.timer"
execstart=$(sed -n 's/^ExecStart=//p' "$examples/morvask-export.service")
workdir=$(sed -n 's/^WorkingDirectory=//p' "$examples/morvask-export.service")
expect "the service runs Morvask_SQLITE through the wrapper" \
  test "$execstart" = "/usr/libexec/morvask/morvask-run /usr/bin/Morvask_SQLITE Velunaris.ini ../export"
expect "the service runs as a user of its own" grep -qx 'User=morvask' "$examples/morvask-export.service"
expect "its working directory is two levels below the protocol log's Velunaris_php" \
  test "$(cd "$base" && realpath -m --relative-to=. "${workdir/\/srv\/velunaris/$base}/../../Velunaris_php/log")" = "Velunaris_php/log"
expect "the timer is not enabled by the package (no unit outside the examples)" \
  test -z "$(find "$root" -name '*.service' -o -name '*.timer' | grep -v '/examples/' || true)"

if command -v systemd-analyze >/dev/null; then
  verify=$(cd "$units" && MANPATH="$root/usr/share/man" \
           systemd-analyze verify morvask-export.service morvask-export.timer 2>&1; echo "exit $?")
  if [ "$verify" = "exit 0" ]; then ok "systemd-analyze verify: no complaint"; else fail "systemd-analyze verify" "$verify"; fi
else
  fail "systemd-analyze is not installed"
fi

# The unit's command as systemd would run it, in its working directory.
read -ra unit_cmd <<<"$(sed -n 's/^ExecStart=//p' "$units/morvask-export.service")"
unit_wd=$(sed -n 's/^WorkingDirectory=//p' "$units/morvask-export.service")
unit_umask=$(sed -n 's/^UMask=//p' "$units/morvask-export.service")
expect "the service creates files for its user and group only" test "$unit_umask" = 0027
expect "and ends a run that hangs" grep -qx 'TimeoutStartSec=1h' "$units/morvask-export.service"
unit_run() { (umask "$unit_umask" && cd "$unit_wd" && "$@" "${unit_cmd[@]}"); }

set +e
out=$(unit_run 2>&1); code=$?
set -e
expect "a complete run (exit 1) is the unit's success" test "$code" -eq 0
expect "and says its code on standard output" test "$out" = "Morvask_SQLITE: Exit-Code 1 (Lauf vollstaendig, Commit erfolgreich)"
expect "the run exported the demo's bookings" test "$(wc -l <"$base/morvask/export/BEWDATA.dat")" -gt 20
expect "and wrote the protocol log two levels up" grep -q "Programm beendet" "$base/Velunaris_php/log/Kortivane#Log.txt"
expect "BEWDATA.dat is 0640 under the unit's umask" test "$(stat -c %a "$base/morvask/export/BEWDATA.dat")" = 640
expect "the protocol log is 0640 under the unit's umask" test "$(stat -c %a "$base/Velunaris_php/log/Kortivane#Log.txt")" = 640

# Real failures of the installed program through the unit's command.
real_failure() {  # NAME CODE SETUP UNDO [PREFIX...]
  local name=$1 want=$2 setup=$3 undo=$4 out code
  shift 4
  eval "$setup"
  set +e
  out=$(unit_run "$@" 2>&1 >/dev/null); code=$?
  set -e
  eval "$undo"
  if [ "$code" -eq "$want" ] && echo "$out" | grep -q "Exit-Code $want "; then
    ok "exit $want ($name) fails the unit with $code"
  else
    fail "exit $want ($name) fails the unit" "status $code: $out"
  fi
}
real_failure "target folder missing" 90 'mv "$base/morvask/export" "$base/morvask/export.x"' \
  'mv "$base/morvask/export.x" "$base/morvask/export"'
real_failure "another run holds the export file" 93 : : flock "$base/morvask/export/BEWDATA.dat"
real_failure "login failed: no database file" 96 'mv "$run/bew.db" "$run/bew.x"' 'mv "$run/bew.x" "$run/bew.db"'
real_failure "settings file missing" 97 'mv "$run/Velunaris.ini" "$run/V.x"' 'mv "$run/V.x" "$run/Velunaris.ini"'

# The wrapper names a settings file that group or others can read, and runs.
chmod 0640 "$run/Velunaris.ini"
set +e
out=$(unit_run 2>&1); code=$?
set -e
chmod 0600 "$run/Velunaris.ini"
expect "a settings file readable by the group is named in the journal, the run goes on" \
  test "$code" -eq 0 -a -n "$(echo "$out" | grep 'Warnung: die Einstellungsdatei Velunaris.ini ist fuer Gruppe oder andere lesbar')"
expect "a 0600 settings file is not" test -z "$(unit_run 2>&1 | grep Warnung || true)"

# Every exit code through the wrapper: success for 1 alone, 0 included among failures.
stub="$scratch/stub"
printf '#!/bin/sh\nexit "$STUB_CODE"\n' >"$stub"
chmod +x "$stub"
mapping_faults=""
for code in 1 0 90 91 92 93 96 97 98; do
  set +e
  out=$(cd "$unit_wd" && STUB_CODE=$code "${unit_cmd[0]}" "$stub" "${unit_cmd[@]:2}" 2>&1); status=$?
  set -e
  if [ "$code" -eq 1 ]; then want_ok=yes; else want_ok=no; fi
  if [ "$status" -eq 0 ]; then got_ok=yes; else got_ok=no; fi
  [ "$want_ok" = "$got_ok" ] || mapping_faults+="exit $code gave status $status; "
  echo "$out" | grep -q "Exit-Code $code (" || mapping_faults+="exit $code not named: $out; "
  [ "$code" -eq 0 ] || [ "$code" -eq 1 ] || [ "$status" -eq "$code" ] || mapping_faults+="exit $code became $status; "
done
if [ -z "$mapping_faults" ]; then
  ok "wrapper: 1 succeeds; 0, 90, 91, 92, 93, 96, 97, 98 fail and are named"
else
  fail "wrapper: exit-code mapping" "$mapping_faults"
fi

# The crontab's line, run by a shell as cron does; logger is a stand-in that
# keeps what the wrapper hands the system log.
cron_line=$(grep -E '^[^#A-Z]' "$examples/morvask.cron" | grep -v '^$')
expect "the crontab runs as the user morvask" test "$(echo "$cron_line" | awk '{ print $6 }')" = morvask
expect "the crontab's job creates files for its user and group only" test "$(echo "$cron_line" | awk '{ print $7, $8 }')" = "umask 027"
cron_cmd=$(relocate <(echo "$cron_line") | cut -d' ' -f7-)
mkdir -p "$scratch/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/logger.txt" >"$scratch/bin/logger"
chmod +x "$scratch/bin/logger"
set +e
out=$(PATH="$scratch/bin:$PATH" sh -c "$cron_cmd" 2>&1); code=$?
set -e
expect "cron: a complete run ends 0 and prints nothing (no mail)" test "$code" -eq 0 -a -z "$out"
expect "cron: its line goes to the system log" \
  grep -qx -- "-t morvask-run -p user.info -- Morvask_SQLITE: Exit-Code 1 (Lauf vollstaendig, Commit erfolgreich)" "$scratch/logger.txt"
mv "$run/Velunaris.ini" "$run/V.x"
set +e
out=$(PATH="$scratch/bin:$PATH" sh -c "$cron_cmd" 2>&1); code=$?
set -e
mv "$run/V.x" "$run/Velunaris.ini"
expect "cron: a failed run (97) ends 97 and prints its code (mailed)" \
  test "$code" -eq 97 -a -n "$(echo "$out" | grep 'Morvask_SQLITE: Exit-Code 97 ')"
expect "cron: the failure goes to the system log as an error" grep -q -- "-p user.err -- Morvask_SQLITE: Exit-Code 97 " "$scratch/logger.txt"

echo "== the alert rules"
rules="$root/usr/share/morvask/monitoring/morvask.rules.yml"
if command -v promtool >/dev/null; then
  expect "promtool check rules accepts the installed alert rules" promtool check rules "$rules"
else
  fail "promtool is not installed (Debian package prometheus)"
fi
expect "the rules file names where it is installed, for rule_files" \
  grep -qx '#     - /usr/share/morvask/monitoring/morvask.rules.yml' "$rules"
expect "and points to the installed reliability notes" \
  test -f "$root$(grep -o '/usr/share/doc/morvask/docs/reliability.md' "$rules" | head -n 1)"
# The summary goes to node_exporter's textfile folder, which the unit may write.
metrics=/var/lib/prometheus/node-exporter/morvask.prom
expect "the service sets MORVASK_METRICS_FILE to the textfile collector's folder" \
  grep -qx "Environment=MORVASK_METRICS_FILE=$metrics" "$examples/morvask-export.service"
expect "and may write that folder, missing or not" \
  grep -qx 'ReadWritePaths=-/var/lib/prometheus/node-exporter' "$examples/morvask-export.service"
expect "the crontab sets it too" grep -qx "MORVASK_METRICS_FILE=$metrics" "$examples/morvask.cron"

echo "== the manual pages"
for page in man8/Morvask.8.gz man8/Morvask_SQLITE.8.gz man8/Morvask_PG.8.gz man8/Morvask_ORA.8.gz \
            man8/MorvaskCheck.8.gz man8/MorvaskCheck_SQLITE.8.gz man8/MorvaskCheck_PG.8.gz \
            man8/MorvaskCheck_ORA.8.gz man1/velunaris-ini.1.gz man1/bewgen.1.gz man1/morvask-take.1.gz \
            man1/morvask-audit.1.gz man1/morvask-audit_SQLITE.1.gz man1/morvask-audit_PG.1.gz \
            man1/morvask-audit_ORA.1.gz; do
  file="$root/usr/share/man/$page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || echo "man failed")
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null || true)
  if [ -z "$warnings" ] && echo "$text" | grep -q '^NAME' && echo "$text" | grep -q '^EXIT STATUS'; then
    ok "man -l $page"
  else
    fail "man -l $page" "$warnings"
  fi
done
morvask_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man8/Morvask.8.gz" 2>/dev/null)
ini_page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/velunaris-ini.1.gz" 2>/dev/null)
for page in morvask_page ini_page; do
  expect "$page says the values are obfuscated, not protected" \
    grep -q "obfuscated with a key that every copy of the program holds, not protected by it" <<<"${!page}"
done
# The exit codes of README.md and of Morvask(8) are the same list.
readme_codes=$(awk '/^### Exit codes/ { f = 1; next } /^#/ { f = 0 } f && /^\| [0-9]+ \|/ { print $2 }' README.md | sort -n | tr '\n' ' ')
man_codes=$(zcat "$root/usr/share/man/man8/Morvask.8.gz" |
            awk '/^\.SH EXIT STATUS/ { f = 1; next } /^\.SH/ { f = 0 } f && prev == ".TP" && /^\.B [0-9]+$/ { print $2 } { prev = $0 }' |
            sort -n | tr '\n' ' ')
expect "Morvask(8) lists README's exit codes ($readme_codes)" test -n "$readme_codes" -a "$readme_codes" = "$man_codes"
expect "the pages carry the project's version" \
  test "$(zcat "$root"/usr/share/man/man*/{Morvask.8,MorvaskCheck.8,velunaris-ini.1,bewgen.1,morvask-take.1,morvask-audit.1}.gz | grep -c "^\.TH .*\"Morvask $version\"")" -eq 6

echo "package tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
