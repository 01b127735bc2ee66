#!/usr/bin/env bash
# Fails when a secret reached the program's diagnostics. Usage:
#   check_secrets.sh SECRETS LOG...
# SECRETS has one secret a line, "what<TAB>value" (what: a name for the report, e.g. "access
# token"); each LOG is a file the run wrote with KIVO_DEBUG set (debug.log, standard error).
# Prints one "LEAK: what in file:line" per hit and exits 1 when anything leaked; exits 2 when the
# check itself cannot be trusted: a log is missing, no log has a "kivo: " line (the run was not
# a debug run), or a secret is empty.
set -uo pipefail
if [[ $# -lt 2 ]]; then
    echo "usage: $0 SECRETS LOG..." >&2
    exit 2
fi
secrets="$1"
shift
[[ -r "$secrets" ]] || { echo "check_secrets: cannot read $secrets" >&2; exit 2; }
for log in "$@"; do
    [[ -r "$log" ]] || { echo "check_secrets: no log $log" >&2; exit 2; }
done
grep -qs '^kivo: ' "$@" || { echo "check_secrets: no kivo: line in $*: not a debug run" >&2; exit 2; }

leaks=0
checked=0
while IFS=$'\t' read -r what value || [[ -n "$what" ]]; do
    [[ -z "$what" && -z "$value" ]] && continue
    if [[ -z "$value" ]]; then
        echo "check_secrets: empty value for '$what'" >&2
        exit 2
    fi
    checked=$((checked + 1))
    # Fixed strings: tokens with dots or dashes match exactly as given.
    for log in "$@"; do
        while IFS= read -r line; do
            echo "LEAK: $what in $log:$line"
            leaks=$((leaks + 1))
        done < <(grep -nF -- "$value" "$log" | cut -d: -f1)
    done
done <"$secrets"
if ((leaks > 0)); then
    echo "check_secrets: $leaks leak(s) of $checked secret(s)"
    exit 1
fi
echo "check_secrets: none of $checked secret(s) in $# log(s)"
