#!/usr/bin/env bash
# check_secrets.sh must find what leaked (and only that), name it with file and line, and refuse to
# pass when its inputs cannot show anything: a missing log, a run without debugging, an empty value.
set -uo pipefail
check="$(dirname "$0")/check_secrets.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

printf 'kivo: bridge page Started https://speech.localhost/robots.txt\nkivo: key action dictate\n' >"$work/stderr.log"
printf 'kivo: command get_state from main answered\n' >"$work/debug.log"
printf 'session cookie\tsess_Q2xlYW4uLi4\naccess token\ttok_a.b-c_d\ntranscript\txin chào thế giới\n' >"$work/secrets"

out="$("$check" "$work/secrets" "$work/stderr.log" "$work/debug.log")"
[[ $? -eq 0 ]] || fail "clean logs reported: $out"

echo 'kivo: fetch with Authorization DPoP tok_a.b-c_d' >>"$work/stderr.log"
echo 'kivo: heard "xin chào thế giới"' >>"$work/debug.log"
out="$("$check" "$work/secrets" "$work/stderr.log" "$work/debug.log")"
rc=$?
[[ $rc -eq 1 ]] || fail "leaks gave exit code $rc"
grep -qxF "LEAK: access token in $work/stderr.log:3" <<<"$out" || fail "access token not named: $out"
grep -qxF "LEAK: transcript in $work/debug.log:2" <<<"$out" || fail "transcript not named: $out"
grep -q "session cookie" <<<"$out" && fail "a secret that did not leak was named: $out"
# A secret is matched as a fixed string: its dot is not "any character".
printf 'x\tses.ion_1234\n' >"$work/pattern"
echo 'kivo: session_1234' >"$work/dots.log"
"$check" "$work/pattern" "$work/dots.log" >/dev/null || fail "a dot in a secret matched another character"

# Checks that could not see a leak must not pass.
declare -A cases=(
    ["missing log"]="$work/secrets $work/stderr.log $work/none.log"
    ["not a debug run"]="$work/secrets $work/plain.log"
    ["empty value"]="$work/empty $work/stderr.log"
    ["no logs"]="$work/secrets"
)
echo 'an ordinary line' >"$work/plain.log"
printf 'access token\t\n' >"$work/empty"
for name in "${!cases[@]}"; do
    # shellcheck disable=SC2086
    "$check" ${cases[$name]} >/dev/null 2>&1
    rc=$?
    [[ $rc -eq 2 ]] || fail "$name: exit code $rc, not 2"
done
[[ $status -eq 0 ]] && echo PASS
exit $status
