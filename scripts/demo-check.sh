# Sourced by the demonstrations: `check NAME EXPECTED ACTUAL` prints PASS or
# FAIL and counts the failures in $failures.
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    printf 'PASS %s\n' "$1"
  else
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
# json_field JSON PATH: the value at the dotted PATH (list items by number),
# a text as it is, anything else as JSON; "<none>" when there is none.
json_field() {
  python3 -c '
import json, sys
v = json.loads(sys.argv[1])
for part in sys.argv[2].split("."):
    v = v[int(part)] if isinstance(v, list) else v[part]
print(v if isinstance(v, str) else json.dumps(v, sort_keys=True))' "$1" "$2" 2>/dev/null || echo "<none>"
}
