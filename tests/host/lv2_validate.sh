#!/bin/bash
# The built LV2 bundle's description against the LV2 core descriptions as Debian
# installs them (lv2-dev with sordi's sord_validate): no error but one kind, kept on
# purpose, and the parameters carry their units.
#
# The kept kind: the schema lets only ports carry lv2:portProperty, but hosts
# read lv2:enumeration on a choice parameter to offer its choices as a menu; the
# LV2 parameters have no other way to say it. Each choice parameter may carry
# exactly that one property, and nothing else may be reported.
#
# usage: lv2_validate.sh BUNDLE
# Exits 77 (skipped) when lv2_validate is not installed.
set -euo pipefail

BUNDLE=$1
command -v lv2_validate >/dev/null || { echo "SKIP: lv2_validate is not installed (Debian packages lv2-dev, sordi)"; exit 77; }

# Debian's lv2_validate does not quote its arguments, and the bundle's name holds
# a space: validate a copy of the descriptions under a plain name.
WORK=$(mktemp -d /tmp/velk-lv2-validate.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cp "$BUNDLE"/*.ttl "$WORK/"

lv2_validate "$WORK"/*.ttl > "$WORK/report" 2>&1 || true
tail -n 1 "$WORK/report"
# One line per error: message, subject, predicate, object.
grep -A3 "^error" "$WORK/report" | grep -v "^--" | paste - - - - | sed 's/[ \t]\+/ /g' > "$WORK/errors" || true
kept="error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> https://ashenvelk.invalid/plugins/ashen-velk:[a-z0-9]* http://lv2plug.in/ns/lv2core#portProperty http://lv2plug.in/ns/lv2core#enumeration"
choices=$(grep -c "lv2:portProperty lv2:enumeration" "$WORK/dsp.ttl" || true)
others=$(grep -vx "$kept *" "$WORK/errors" || true)
if [ -n "$others" ] || [ "$(wc -l < "$WORK/errors")" -ne "$choices" ]; then
    echo "FAIL: lv2_validate reports errors beyond the $choices enumeration properties of the choice parameters:"
    printf '%s\n' "$others" | head -n 40
    exit 1
fi
echo "reported: only the enumeration property of each of the $choices choice parameters"

failures=0
unit() {
    local id=$1 expected=$2
    local found
    found=$(sed -n "/^plug:$id\$/,/^\$/p" "$WORK/dsp.ttl" | sed -n 's/^\tunits:unit \([^ ;.]*\).*/\1/p')
    [ "$found" = "$expected" ] || { echo "FAIL: $id has unit '$found', expected '$expected'"; failures=$((failures + 1)); }
}
unit cutoff units:hz
unit ar units:s
unit dtime units:ms
unit volume units:db
unit o2semi units:semitone12TET
unit o2fine units:cent
unit o1level ""
[ "$failures" -eq 0 ]
