# Sourced by the scripts that choose settings of a development data directory:
# set_config_toml FILE TABLE KEY VALUE sets one existing key of a table of a
# config.toml the service wrote (VALUE in TOML form) while the service is
# stopped.
set_config_toml() {
  python3 - "$@" <<'PY'
import re, sys
path, table, key, value = sys.argv[1:]
text = open(path, encoding="utf-8").read()
head, sep, rest = text.partition("\n[" + table + "]\n")
if not sep:
    sys.exit("config.toml has no [%s] table" % table)
body, brk, tail = rest.partition("\n[")
body, count = re.subn(r"(?m)^" + re.escape(key) + r" = .*$", lambda _: key + " = " + value, body, count=1)
if count != 1:
    sys.exit("config.toml has no %s in [%s]" % (key, table))
open(path, "w", encoding="utf-8").write(head + sep + body + brk + tail)
PY
}
